// The MIME-part generator (GenerateHTMLToMime, HTML, written to a stream on
// /dev/null) over the carved record runs of the notes-cd corpus: per body
// (bodies/s) and over the largest run (MB of stored records per second),
// each beside the range run of target enumeration over Everything on the
// same loaded item in the same iteration, the cost of one walk without
// rendering. Reported: the times, the rates and generate / range.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "core/globals.h"
#include "corpus_runs.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr double kMegabyte = 1024.0 * 1024.0;

// One body: its note, an item on it and the item's default chunk.
struct Body {
  std::unique_ptr<qvbench::RunNote> note;
  qv::VexilRTItem* item = nullptr;
  qv::VexilRTChunk* everything = nullptr;
  std::size_t bytes = 0;
};

struct Timing {
  double generate_s = 0;
  double range_s = 0;
  bool ok = true;
};

// One generation of each body and one range run of each, timed apart.
void RunBodies(qv::LSXLsiSession& session, std::vector<Body>& bodies, std::FILE* sink,
               Timing* t) {
  qv::SessionGlobals* g = session.globals;
  int icons[4] = {};
  char name[64];
  for (Body& b : bodies) {
    qv::DWORD length = 0;
    auto start = std::chrono::steady_clock::now();
    b.everything->GenerateHTMLToMime(0, 1, "HTML", "", 0, nullptr, &length, 2, name, sink,
                                     nullptr, nullptr, nullptr, nullptr, icons, nullptr,
                                     nullptr, nullptr, 0);
    t->generate_s += qvbench::Seconds(start);
    if (b.everything->status != qv::NOERROR) t->ok = false;
    g->resultCount = g->listedMessageCount = 0;
    start = std::chrono::steady_clock::now();
    if (qv::RunChunkAction(b.everything, qv::kActionEnumerate, qv::kSubActionRange, 0, 0, 0,
                           nullptr, nullptr, nullptr, nullptr) != qv::NOERROR)
      t->ok = false;
    t->range_s += qvbench::Seconds(start);
  }
}

void Generate(benchmark::State& state, bool largest_only) {
  const std::vector<std::string> runs = CarvedRuns(largest_only);
  if (runs.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  std::FILE* sink = std::fopen("/dev/null", "w");
  {
    qv::LSXLsiSession session;
    session.InitializeGlobalVariables();
    std::vector<Body> bodies(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::string file = "generate" + std::to_string(i) + ".nsf";
      bodies[i].note = std::make_unique<qvbench::RunNote>(data, file.c_str(), runs[i], kItemLimit);
      bodies[i].bytes = runs[i].size();
      if (bodies[i].note->note() == qv::NULLHANDLE) {
        state.SkipWithError("no database");
        std::fclose(sink);
        return;
      }
      bodies[i].item = new qv::VexilRTItem(&session);
      bodies[i].item->ConnectBackend(bodies[i].note->note(), "Body", 0);
      bodies[i].everything = bodies[i].item->DefineChunk("Everything");
    }
    Timing warm;
    RunBodies(session, bodies, sink, &warm);  // loads every body once
    if (!warm.ok) {
      state.SkipWithError("generation failed");
    } else {
      Timing t;
      for (auto _ : state) RunBodies(session, bodies, sink, &t);
      const double n = static_cast<double>(state.iterations());
      std::size_t bytes = 0;
      for (const Body& b : bodies) bytes += b.bytes;
      state.counters["bodies"] = static_cast<double>(bodies.size());
      state.counters["generate_ms"] = t.generate_s / n * 1e3;
      state.counters["range_ms"] = t.range_s / n * 1e3;
      state.counters["bodies_per_s"] = t.generate_s > 0 ? bodies.size() * n / t.generate_s : 0;
      state.counters["MB_per_s"] = t.generate_s > 0 ? bytes * n / kMegabyte / t.generate_s : 0;
      state.counters["generate_over_range"] = t.range_s > 0 ? t.generate_s / t.range_s : 0;
      if (!t.ok) state.SkipWithError("generation failed");
    }
    for (Body& b : bodies) delete b.item;
  }
  std::fclose(sink);
}

void BM_GenerateMimePerCorpusBody(benchmark::State& state) { Generate(state, false); }
void BM_GenerateMimeLargestRun(benchmark::State& state) { Generate(state, true); }

BENCHMARK(BM_GenerateMimePerCorpusBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GenerateMimeLargestRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
