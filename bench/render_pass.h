// The render context of the benchmarks that render loaded records to HTML:
// the session's render properties read from an option string, a main output
// buffer and flushes into /dev/null; each pass starts from a reset context.
// Beside it, the records of a note's item loaded for such a render, the
// measurement of a render against the plain walk of the same records, and
// that measurement for a body of stored records (a corpus item's, or built).
#pragma once
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "absent_input.h"
#include "core/tracked.h"
#include "platform/base64.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace qvbench {

class RenderPass {
 public:
  RenderPass(qv::LSXLsiSession* session, const char* options)
      : session_(session), buffer_(qv::kMainOutputSize, '\0') {
    props_ = static_cast<qv::XMLProperties*>(QV_ALLOC(session, sizeof(qv::XMLProperties), 1));
    sink_ = std::fopen("/dev/null", "w");
    ready_ = props_ != nullptr && sink_ != nullptr &&
             session->PreprocessXMLProperties(props_, 0, 0, "HTML", options, 0, 0, nullptr) == 0;
  }
  ~RenderPass() {
    if (props_ != nullptr) {
      props_->output_file = nullptr;
      session_->CleanupXMLProperties(props_);
      QV_FREE(session_, props_);
    }
    if (sink_ != nullptr) std::fclose(sink_);
  }
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;

  // False when the properties, the sink or the option string failed.
  bool ready() const { return ready_; }
  // The properties reset for a render of the item's records first to last
  // into an empty main buffer.
  qv::XMLProperties* Start(qv::VexilRTItem* item, qv::RTRecordNode* first, qv::RTRecordNode* last) {
    session_->ResetXMLProperties(props_);
    buffer_[0] = '\0';
    props_->session = session_;
    props_->output_buffer = buffer_.data();
    props_->output_capacity = qv::kMainOutputSize;
    props_->output_cursor = buffer_.data();
    props_->output_file = sink_;
    props_->item = item;
    props_->current_node = first;
    props_->last_node = last;
    return props_;
  }
  // The main output buffer (kMainOutputSize bytes).
  char* buffer() { return buffer_.data(); }

 private:
  qv::LSXLsiSession* session_;
  std::string buffer_;
  qv::XMLProperties* props_ = nullptr;
  std::FILE* sink_ = nullptr;
  bool ready_ = false;
};

// The records of an item of a note the benchmark holds, loaded and let go
// with the object. Declared before the RenderPass that renders them, so that
// the render context goes first.
class LoadedItem {
 public:
  LoadedItem(qv::LSXLsiSession* session, qv::NOTEHANDLE note, const char* item_name)
      : session_(session), item_(ItemOnHeldNote(session, note, item_name)) {
    qv::STATUS status = 0;
    list_ = qv::LoadItemRecords(item_, nullptr, 0, 0, nullptr, &status);
    if (list_ != nullptr && status != qv::NOERROR) Free();
  }
  ~LoadedItem() {
    Free();
    delete item_;
  }
  LoadedItem(const LoadedItem&) = delete;
  LoadedItem& operator=(const LoadedItem&) = delete;

  // False when the load failed.
  bool loaded() const { return list_ != nullptr; }
  qv::VexilRTItem* item() const { return item_; }
  // The first and the last record (null when the item holds none).
  qv::RTRecordNode* first() const { return list_ != nullptr ? list_->head : nullptr; }
  qv::RTRecordNode* last() const {
    qv::RTRecordNode* last = first();
    while (last != nullptr && last->next != nullptr) last = last->next;
    return last;
  }

 private:
  void Free() {
    if (list_ == nullptr) return;
    qv::FreeItemRecords(session_, list_);
    QV_FREE(session_, list_);
    list_ = nullptr;
  }
  qv::LSXLsiSession* session_;
  qv::VexilRTItem* item_;
  qv::RTRecordList* list_ = nullptr;
};

// The stored bytes of the records first to last.
inline std::size_t StoredBytes(const qv::RTRecordNode* first, const qv::RTRecordNode* last) {
  std::size_t bytes = 0;
  for (const qv::RTRecordNode* n = first; n != nullptr; n = n->next) {
    bytes += n->length;
    if (n == last) break;
  }
  return bytes;
}

// The baseline: every byte of the records first to last read once.
inline unsigned long ReadRange(const qv::RTRecordNode* first, const qv::RTRecordNode* last) {
  unsigned long sum = 0;
  for (const qv::RTRecordNode* n = first; n != nullptr; n = n->next) {
    for (qv::DWORD i = 0; i < n->length; ++i) sum += static_cast<unsigned char>(n->data[i]);
    if (n == last) break;
  }
  benchmark::DoNotOptimize(sum);
  return sum;
}

// Each iteration renders the item's records first to last through pass
// (the timed render), then reads every byte of the same records (the
// baseline). Reported: MB of stored records rendered per second and render
// time / walk time. The render seconds per iteration into
// *render_per_iteration when asked. False, the benchmark failed with the
// reason, when the first render failed or the baseline did not run.
inline bool RenderAgainstWalk(benchmark::State& state, RenderPass* pass, qv::VexilRTItem* item,
                              qv::RTRecordNode* first, qv::RTRecordNode* last,
                              double* render_per_iteration = nullptr) {
  auto render = [&]() { return qv::PrXMLStr(pass->Start(item, first, last), 0, 0, 0) == 0; };
  if (!pass->ready() || first == nullptr || !render()) {
    state.SkipWithError("render failed");
    return false;
  }
  double render_s = 0;
  double walk_s = 0;
  for (auto _ : state) {
    if (!TimeStep(render, &render_s)) state.SkipWithError("render failed");
    TimeStep([&] { ReadRange(first, last); return true; }, &walk_s);
  }
  if (walk_s <= 0) {
    state.SkipWithError("the baseline walk did not run");
    return false;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = StoredBytes(first, last) * n / render_s / 1e6;
  state.counters["render_over_walk"] = render_s / walk_s;
  if (render_per_iteration != nullptr) *render_per_iteration = render_s / n;
  return true;
}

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

// The body (stored records) as the Body item of a note in a database of the
// given name, rendered whole with the options against the walk of its
// records (RenderAgainstWalk). An empty body skips as an absent corpus.
inline void RenderBodyAgainstWalk(benchmark::State& state, const std::string& body,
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
  LoadedItem records(&session, note.note(), "Body");
  if (!records.loaded()) {
    state.SkipWithError("load failed");
    return;
  }
  RenderPass pass(&session, options);
  RenderAgainstWalk(state, &pass, records.item(), records.first(), records.last());
}

}  // namespace qvbench
