// The HTML page writer with MarkDelimitedHTML=Yes over the largest carved
// run (run10) as a memo's Body, written to /dev/null, against the same
// export without the option in the same run. The marks cost two highlight
// walks of the item, the records stored back into the open note and loaded
// again. Both are timed in the thread's CPU time (a busy machine's other
// work left out). Reported: both rates (MB of stored records per second)
// and marked / plain.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "absent_input.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

using namespace qv;

constexpr std::size_t kItemLimit = 40000;
constexpr double kMegabyte = 1024.0 * 1024.0;

void BM_ExportToHTMLMarkDelimited(benchmark::State& state) {
  const std::string run = CarvedRun("run10-");
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  const std::string plain = "BasePathname='" + data.File("page.htm") + "'";
  const std::string marked = plain + " MarkDelimitedHTML=Yes";
  qvbench::RunNote note(data, "marks.nsf", run, kItemLimit);
  if (note.note() == NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  VexilRTItem item(&session);
  if (item.ConnectBackend(note.note(), "Body", 0) != NOERROR) {
    state.SkipWithError("the body does not connect");
    return;
  }
  double plain_s = 0;
  double marked_s = 0;
  bool first = true;  // loads the body once
  for (auto _ : state) {
    double start = qvbench::ThreadSeconds();
    item.ExportToHTML("/dev/null", "HTML", plain.c_str(), 0, nullptr);
    const double p = qvbench::ThreadSeconds() - start;
    const STATUS plain_status = item.status;
    start = qvbench::ThreadSeconds();
    item.ExportToHTML("/dev/null", "HTML", marked.c_str(), 0, nullptr);
    const double m = qvbench::ThreadSeconds() - start;
    if (plain_status != NOERROR || item.status != NOERROR) {
      state.SkipWithError("an export failed");
      return;
    }
    if (!first) {
      plain_s += p;
      marked_s += m;
    }
    first = false;
  }
  const double n = static_cast<double>(state.iterations()) - 1;
  if (n <= 0 || plain_s <= 0 || marked_s <= 0) {
    state.SkipWithError("needs two iterations or more");
    return;
  }
  const double bytes = static_cast<double>(run.size());
  state.counters["plain_MB_per_s"] = bytes * n / kMegabyte / plain_s;
  state.counters["marked_MB_per_s"] = bytes * n / kMegabyte / marked_s;
  state.counters["marked_over_plain"] = marked_s / plain_s;
}

BENCHMARK(BM_ExportToHTMLMarkDelimited)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace
