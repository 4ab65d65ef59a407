// Rendering a body made of corpus items to HTML against the walk of its
// records: the stored item of a corpus DXL file, and one measurement that
// stores the body as a note's item, loads its records, renders them whole
// into a render context whose flushes go to /dev/null, then walks the same
// records reading every byte (the baseline). Reported: MB of stored records
// per second and render time / walk time; an error when the render fails
// or the baseline did not run.
#pragma once
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "absent_input.h"
#include "core/tracked.h"
#include "platform/base64.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "render_pass.h"
#include "run_note.h"

namespace qvbench {

// The stored value of the named item of a corpus DXL file ("" when absent).
inline std::string DxlItem(const char* file, const char* item) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(QV_CORPUS_DIR) / "notes-cd" / "dxl";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.path().filename() != file) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string head = std::string("<item name='") + item + "'";
    const std::string open = "<rawitemdata type='1'>";
    const std::size_t at = text.find(head);
    const std::size_t start = at == std::string::npos ? at : text.find(open, at);
    const std::size_t end = start == std::string::npos ? start : text.find("</rawitemdata>", start);
    if (end == std::string::npos) return "";
    std::string bytes;
    const std::size_t from = start + open.size();
    if (!qv::Base64Decode(std::string_view(text).substr(from, end - from), &bytes)) return "";
    return bytes;
  }
  return "";
}

inline std::size_t StoredBytes(const qv::RTRecordNode* first) {
  std::size_t bytes = 0;
  for (const qv::RTRecordNode* n = first; n != nullptr; n = n->next) bytes += n->length;
  return bytes;
}

// Measures the body (stored records; "" skips as an absent corpus) rendered
// with the options against its walk, in a database of the given name.
inline void MeasureCorpusRender(benchmark::State& state, const std::string& body,
                                const char* options, const char* database) {
  if (body.empty()) {
    SkipAbsentInput(state, "corpus");
    return;
  }
  TempData data;
  qv::LSXLsiSession session;
  RunNote note(data, database, body, kItemValueLimit);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  qv::VexilRTItem* item = ItemOnHeldNote(&session, note.note(), "Body");
  qv::STATUS status = 0;
  qv::RTRecordList* list = qv::LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
  if (list == nullptr || status != qv::NOERROR) {
    state.SkipWithError("load failed");
    delete item;
    return;
  }
  qv::RTRecordNode* first = list->head;
  qv::RTRecordNode* last = first;
  for (qv::RTRecordNode* n = first; n != nullptr; n = n->next) last = n;
  {
    RenderPass pass(&session, options);
    auto render = [&]() { return qv::PrXMLStr(pass.Start(item, first, last), 0, 0, 0) == 0; };
    if (!pass.ready() || first == nullptr || !render()) {
      state.SkipWithError("render failed");
    } else {
      double render_s = 0;
      double walk_s = 0;
      for (auto _ : state) {
        if (!TimeStep(render, &render_s)) state.SkipWithError("render failed");
        TimeStep([&] { ReadEveryByte(first); return true; }, &walk_s);
      }
      if (walk_s <= 0) {
        state.SkipWithError("the baseline walk did not run");
      } else {
        const double n = static_cast<double>(state.iterations());
        state.counters["MB_per_s"] = StoredBytes(first) * n / render_s / 1e6;
        state.counters["render_over_walk"] = render_s / walk_s;
      }
    }
  }
  qv::FreeItemRecords(&session, list);
  QV_FREE(&session, list);
  delete item;
}

}  // namespace qvbench
