// Rendering buttons and popups to HTML: form-buttonform.xml's body (five
// buttons) repeated 200 times and doc-span.xml's body (one popup) repeated
// 1,000 times, each rendered whole with the default options into a render
// context whose flushes go to /dev/null; then the same records walked,
// every byte read: the baseline. Reported: MB of stored records per second
// and render time / walk time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "LSXLsiSession.h"
#include "absent_input.h"
#include "platform/base64.h"
#include "render_pass.h"
#include "run_note.h"

namespace {

// The stored value of the named item of a corpus DXL file ("" when absent).
std::string DxlItem(const char* file, const char* item) {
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

// Argument 0: 1,000 buttons; 1: 1,000 popups.
void BM_RenderHotspotElements(benchmark::State& state) {
  const bool buttons = state.range(0) == 0;
  const std::string one = buttons ? DxlItem("form-buttonform.xml", "$Body")
                                  : DxlItem("doc-span.xml", "Body");
  if (one.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  std::string body;
  for (int i = 0; i < (buttons ? 200 : 1000); ++i) body += one;
  qvbench::TempData data;
  qv::LSXLsiSession session;
  qvbench::RunNote note(data, "hotspots.nsf", body, kItemValueLimit);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  qvbench::LoadedItem body_records(&session, note.note(), "Body");
  if (!body_records.loaded()) {
    state.SkipWithError("load failed");
    return;
  }
  qvbench::RenderPass pass(&session, "");
  qvbench::RenderAgainstWalk(state, &pass, body_records.item(), body_records.first(), body_records.last());
}
BENCHMARK(BM_RenderHotspotElements)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
