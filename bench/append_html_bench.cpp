// AppendHTML of a 1 MB page read from an entry of the session's package
// (the package loaded once, as a host importing many pages of one package
// has it) into a fresh item, against ImportHTMLFromText of the same bytes
// into a fresh item's output list in the same run. The page is paragraphs
// and divisions of styled text, which the import converts whole. The
// counters are MB per second of the appends and the time of an append /
// the time of an import. Without the baseline the benchmark fails.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "htmlimport/html_import.h"
#include "platform/nsf.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "run_note.h"
#include "zip/zip_storage.h"

namespace {

constexpr size_t kPageBytes = 1 << 20;
// One empty text run: the Body a fresh memo starts with.
const std::string kEmptyRun("\x85\xFF\x08\x00\x01\x00\x00\x0A", 8);

std::string Page() {
  std::string html = "<html><head><title>Bench</title></head><body>";
  for (int i = 0; html.size() < kPageBytes; ++i) {
    const std::string n = std::to_string(i);
    html += i % 3 == 0 ? "<div style=\"margin-left:" + std::to_string(i % 7) + "px\">" : "<p>";
    html += "Paragraph " + n + " holds <b>bold</b>, <i>italic</i> and <u>underlined</u> words.";
    html += i % 3 == 0 ? "</div>" : "</p>";
  }
  return html + "</body></html>";
}

void FreeList(qv::LSXLsiSession* session, qv::RTRecordList*& list) {
  if (list == nullptr) return;
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

void BM_AppendHtmlFromPackage(benchmark::State& state) {
  const std::string page = Page();
  qvbench::TempData data;
  qvbench::RunNote base(data, "append.nsf", kEmptyRun, 1 << 15);
  if (base.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  qv::LSXLsiSession session;
  const std::string zip = data.File("package.zip");
  {
    qv::zipstorage writer(&session);
    if (writer.Create(0, nullptr) != 0 ||
        writer.AddFromMemory("pages/page.htm", reinterpret_cast<const qv::BYTE*>(page.data()),
                             static_cast<qv::DWORD>(page.size()), 1, 1, 0) != 0 ||
        writer.Finish() != 0 || writer.SaveToFile(zip.c_str()) != 0) {
      state.SkipWithError("the package could not be written");
      return;
    }
  }
  const std::string options = "Package=" + zip;
  bool failed = false;
  double append_seconds = 0;
  for (auto _ : state) {
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    if (qv::NoteCreate(base.db(), &note) != qv::NOERROR) {
      failed = true;
      break;
    }
    qv::ItemAppend(note, 0, "Body", 0, qv::TYPE_COMPOSITE, kEmptyRun.data(),
                   static_cast<qv::DWORD>(kEmptyRun.size()));
    qv::VexilRTItem* item = qvbench::ConnectedItem(&session, note, "Body");
    qv::VexilRTChunk* chunk = item != nullptr ? item->DefineChunk("Everything") : nullptr;
    if (chunk == nullptr) {
      failed = true;
    } else {
      const auto start = std::chrono::steady_clock::now();
      if (chunk->AppendHTML("FILE", "pages/page.htm", options.c_str()) != qv::NOERROR)
        failed = true;
      append_seconds += qvbench::Seconds(start);
    }
    delete item;
    qv::NoteClose(note);
  }
  // The baseline: the same bytes imported as text as many times.
  double import_seconds = 0;
  qv::VexilRTItem* item = qvbench::ConnectedItem(&session, base.note(), "Body");
  for (benchmark::IterationCount k = 0; k < state.iterations() && item != nullptr; ++k) {
    auto* action = new qv::RTActionContext();
    qv::InitActionContext(action, &session, item);
    const auto start = std::chrono::steady_clock::now();
    qv::STATUS status = qv::InitRecordBuffer(&action->emit);
    if (status == qv::NOERROR)
      status = qv::ImportHTMLFromText(page.data(), static_cast<qv::DWORD>(page.size()), options.c_str(),
                                      action, nullptr, qv::kImportFull);
    import_seconds += qvbench::Seconds(start);
    qv::FreeRecordBufferHandles(&action->emit, 0);
    FreeList(&session, item->state->outputRecords);
    delete action;
    if (status != qv::NOERROR) failed = true;
  }
  delete item;
  if (failed || import_seconds <= 0) {
    state.SkipWithError("an append or the import baseline failed");
    return;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(page.size());
  state.counters["mb_per_s"] = static_cast<double>(page.size()) * rounds / append_seconds / 1e6;
  state.counters["over_import"] = append_seconds / import_seconds;
}
BENCHMARK(BM_AppendHtmlFromPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
