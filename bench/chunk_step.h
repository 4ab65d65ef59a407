// One step on a chunk of a note's Body against the target enumeration
// (action 1, range sub-action) of the same chunk in the same iteration.
// Each timed run starts from a fresh connection to the stored body whose
// item keeps its records (CacheRecords), so no step stores the body and
// every iteration starts from the stored body again. Reported: the time of
// each per iteration ("enumerate_us", "<name>_us") and the step as a ratio
// to the enumeration ("<name>_over_enumerate"); a run whose enumeration did
// not run fails.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "core/globals.h"
#include "records/action_codes.h"
#include "run_note.h"

namespace qvbench {

// `step` takes the chunk and answers whether it ran; `name` names it in
// the counters and in the error of a run where it failed.
template <typename Step>
void RunAgainstEnumeration(benchmark::State& state, qv::NOTEHANDLE note, const char* definition,
                           const std::string& name, Step step) {
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  qv::SessionGlobals* g = session.globals;
  qv::VexilRTItem* item = nullptr;
  qv::VexilRTChunk* chunk = nullptr;
  auto enumerate = [&]() {
    g->resultCount = g->listedMessageCount = 0;
    return qv::RunChunkAction(chunk, qv::kActionEnumerate, qv::kSubActionRange, 0, 0, 0, nullptr,
                              nullptr, nullptr, nullptr) == qv::NOERROR &&
           g->resultCount != 0;
  };
  auto fresh = [&]() {
    delete item;
    item = ConnectedItem(&session, note, "Body");
    item->cacheRecords = 1;
    chunk = item->DefineChunk(definition);
    return chunk != nullptr;
  };
  auto run = [&]() { return step(chunk); };
  const std::string failed = "the " + name + " failed";
  double enumerate_s = 0, step_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = fresh();
    state.ResumeTiming();
    if (!ready || !TimeStep(enumerate, &enumerate_s)) {
      state.SkipWithError("the enumeration did not run");
      break;
    }
    state.PauseTiming();
    const bool again = fresh();
    state.ResumeTiming();
    if (!again || !TimeStep(run, &step_s)) {
      state.SkipWithError(failed.c_str());
      break;
    }
  }
  delete item;
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  if (enumerate_s <= 0) {
    state.SkipWithError("the enumeration did not run");
    return;
  }
  state.counters["enumerate_us"] = enumerate_s / n * 1e6;
  state.counters[name + "_us"] = step_s / n * 1e6;
  state.counters[name + "_over_enumerate"] = step_s / enumerate_s;
}

}  // namespace qvbench
