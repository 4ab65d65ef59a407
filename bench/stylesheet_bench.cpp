// The paragraph style sheet of a render: the largest carved run of the
// notes-cd corpus (about 15,000 records, 209 KB stored) converted to host
// form once; each iteration renders it through PrXMLStr with the style block
// written (MoveStylesInline=No) into a context whose flushes go to
// /dev/null, and, on its own, the style-sheet scan with its block. The same
// run walks the same records, reading each record's bytes; the counters are
// MB of stored records per second and time / walk time.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/tracked.h"
#include "corpus_runs.h"
#include "records/rtnotes.h"
#include "render/stream.h"
#include "render/stylesheet.h"
#include "render_pass.h"
#include "renderer_page.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace {

// state.range(0): 0 the whole render, 1 the style sheet alone.
void BM_ParagraphStyleSheet(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  const bool sheet_only = state.range(0) != 0;
  qv::LSXLsiSession session;
  auto* item = new qv::VexilRTItem(&session);
  {
    qvbench::HostRun host(item, run);
    qvbench::RenderPass render(&session, "MoveStylesInline=No");
    const bool ready = !host.nodes.empty() && render.ready();
    auto pass = [&]() {
      qv::XMLProperties* props = render.Start(item, &host.nodes.front(), &host.nodes.back());
      if (!sheet_only) return qv::PrXMLStr(props, 0, 0, 0) == 0;
      const bool ok = qv::WriteParagraphStyleSheet(props) == 0;
      qv::ReleaseParagraphStyleSheet(props);
      return ok;
    };
    if (!ready || !pass()) {
      state.SkipWithError("render failed");
    } else {
      bool ok = true;
      const auto start = std::chrono::steady_clock::now();
      for (auto _ : state) ok = pass() && ok;
      const double passes = qvbench::Seconds(start);
      if (!ok) state.SkipWithError("render failed");
      // As many walks over the same records, timed apart.
      const auto walk_start = std::chrono::steady_clock::now();
      for (benchmark::IterationCount k = 0; k < state.iterations(); ++k)
        qvbench::ReadEveryByte(&host.nodes.front());
      const double walks = qvbench::Seconds(walk_start);
      const double count = static_cast<double>(state.iterations());
      state.counters["records"] = static_cast<double>(host.nodes.size());
      state.counters["walk_ms"] = walks / count * 1e3;
      state.counters["MB_per_s"] = run.size() * count / passes / 1e6;
      state.counters["over_walk"] = walks > 0 ? passes / walks : 0;
    }
  }
  delete item;
}
BENCHMARK(BM_ParagraphStyleSheet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
