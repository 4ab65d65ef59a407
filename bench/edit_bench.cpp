// Text appended at the end of the largest carved run of the notes-cd corpus
// (about 15,000 records) against the action-49 rebuild of the same item in
// the same run: each is one whole editing run (load, walk, emission,
// commit), the append adding one text run behind the last record. Reported:
// the time of each per call and the append as a ratio to the rebuild.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "chunk/actions.h"
#include "chunk/edit_frame.h"
#include "corpus_runs.h"
#include "platform/nsf.h"
#include "records/rtitemstate.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AppendTextToCorpusRun(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    state.SkipWithError("corpus not present");
    return;
  }
  qvbench::TempData data;
  qvbench::RunNote body(data, "edit.nsf", run, kItemLimit);
  const qv::NOTEHANDLE note = body.note();
  if (note == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  {
    qv::LSXLsiSession session;
    session.InitializeGlobalVariables();
    auto* item = new qv::VexilRTItem(&session);
    item->ConnectBackend(note, "Body", 0);
    qv::VexilRTChunk* everything = item->defaultChunk;
    auto rebuild = [&]() {
      return qv::RunEditFrame(everything, qv::kActionCleanUpRecords, 0, 0, 0, 0, nullptr,
                              nullptr) == qv::NOERROR;
    };
    auto append = [&]() { return everything->AppendText("Hello", 5, nullptr) == qv::NOERROR; };
    // A first rebuild leaves the body as every later one finds it.
    if (everything == nullptr || !rebuild() || !append()) {
      state.SkipWithError("edit failed");
    } else {
      double rebuild_s = 0, append_s = 0;
      for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!rebuild()) {
          state.SkipWithError("rebuild failed");
          break;
        }
        rebuild_s += Seconds(start);
        start = std::chrono::steady_clock::now();
        if (!append()) {
          state.SkipWithError("append failed");
          break;
        }
        append_s += Seconds(start);
      }
      const double n = static_cast<double>(state.iterations());
      state.counters["rebuild_ms"] = rebuild_s / n * 1e3;
      state.counters["append_ms"] = append_s / n * 1e3;
      state.counters["append_over_rebuild"] = rebuild_s > 0 ? append_s / rebuild_s : 0;
    }
    delete item;
  }
}
BENCHMARK(BM_AppendTextToCorpusRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
