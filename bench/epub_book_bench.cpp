// The EPUB book of the largest carved run (ExportToEPub into a file) beside
// ExportToHTML of the same body into a file, in the same iteration.
// Reported: MB of stored records per second for each and book / html.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr double kMegabyte = 1024.0 * 1024.0;

void BM_EPubBookOfLargestRun(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  qvbench::RunNote note(data, "book.nsf", run, kItemLimit);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  auto* item = new qv::VexilRTItem(&session);
  item->ConnectBackend(note.note(), "Body", 0);
  const std::string book = data.File("book.epub");
  const std::string page = data.File("page.html");
  double book_s = 0;
  double html_s = 0;
  bool ok = true;
  auto one = [&](bool timed) {
    auto start = std::chrono::steady_clock::now();
    item->ExportToEPub(book.c_str(), nullptr, "", 0, nullptr);
    ok = ok && item->status == qv::NOERROR;
    if (timed) book_s += qvbench::Seconds(start);
    start = std::chrono::steady_clock::now();
    item->ExportToHTML(page.c_str(), "XHTML", "", 0, nullptr);
    ok = ok && item->status == qv::NOERROR;
    if (timed) html_s += qvbench::Seconds(start);
  };
  one(false);  // loads the body once
  for (auto _ : state) one(true);
  const double n = static_cast<double>(state.iterations());
  state.counters["book_MB_per_s"] = book_s > 0 ? run.size() * n / kMegabyte / book_s : 0;
  state.counters["html_MB_per_s"] = html_s > 0 ? run.size() * n / kMegabyte / html_s : 0;
  state.counters["book_over_html"] = html_s > 0 ? book_s / html_s : 0;
  if (!ok) state.SkipWithError("export failed");
  delete item;
}

BENCHMARK(BM_EPubBookOfLargestRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
