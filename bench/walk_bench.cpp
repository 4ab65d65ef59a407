// The action engine over the largest carved run of the notes-cd corpus
// (about 15,000 records), loaded once into an item: each iteration times a
// plain NextRecord loop over the loaded list, the range run of target
// enumeration over Everything (every record a target record) on the loaded
// records, the action-49 rebuild of the whole item (clean-up, walk,
// emission, commit), and a load and store of the same body. Reported: each
// time per pass, and the range run and the rebuild as ratios to the plain
// loop, the rebuild also to the load and store. Then text appended at the
// end of the same run, as a ratio to the rebuild. Then the count of the
// run's paragraphs and a step through them from the first to the last, each
// as a ratio to one range run over Everything of the same item.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "chunk/actions.h"
#include "chunk/edit_frame.h"
#include "chunk/process.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "corpus_runs.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;

void BM_WalkCorpusRun(benchmark::State& state) {
  qvbench::TempData data;
  const std::unique_ptr<qvbench::RunNote> body =
      qvbench::CorpusRunNote(state, data, "walk.nsf", kItemLimit);
  if (body == nullptr) return;
  const qv::NOTEHANDLE note = body->note();
  {
    qv::LSXLsiSession session;
    session.InitializeGlobalVariables();
    qv::VexilRTItem* item = qvbench::ConnectedItem(&session, note, "Body");
    qv::VexilRTChunk* everything = item->DefineChunk("Everything");
    // A second item on the same body for the load and store.
    qv::VexilRTItem* copy = qvbench::ConnectedItem(&session, note, "Body");
    qv::SessionGlobals* g = session.globals;

    auto range_run = [&]() {
      g->resultCount = g->listedMessageCount = 0;
      return qv::RunChunkAction(everything, qv::kActionEnumerate, qv::kSubActionRange, 0, 0, 0,
                                nullptr, nullptr, nullptr, nullptr) == qv::NOERROR;
    };
    auto rebuild = [&]() {
      return qv::RunChunkAction(everything, qv::kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr) == qv::NOERROR;
    };
    auto plain_loop = [&]() {
      qv::RTRecordList* list = item->state->loadedRecords;
      std::size_t count = 0;
      for (qv::RTRecordNode* n = qv::NextRecord(list, nullptr); n != nullptr;
           n = qv::NextRecord(list, n))
        count += n->length != 0;
      benchmark::DoNotOptimize(count);
      return count;
    };

    // A first rebuild leaves the body as every later one finds it.
    if (everything == nullptr || !rebuild() || !range_run() || !qvbench::LoadAndStore(copy)) {
      state.SkipWithError("walk failed");
    } else {
      range_run();  // loads the rebuilt records again
      const std::size_t records = plain_loop();
      double loop_s = 0, range_s = 0, rebuild_s = 0, store_s = 0;
      for (auto _ : state) {
        // The rebuild commits and lets its records go: load them again.
        state.PauseTiming();
        range_run();
        state.ResumeTiming();
        qvbench::TimeStep(plain_loop, &loop_s);
        if (!qvbench::TimeStep(range_run, &range_s)) {
          state.SkipWithError("range run failed");
          break;
        }
        const qv::DWORD listed = g->listedMessageCount;
        if (!qvbench::TimeStep(rebuild, &rebuild_s)) {
          state.SkipWithError("rebuild failed");
          break;
        }
        if (!qvbench::TimeStep([&] { return qvbench::LoadAndStore(copy); }, &store_s)) {
          state.SkipWithError("load and store failed");
          break;
        }
        if (listed != records) {
          std::fprintf(stderr, "listed %u of %zu\n", listed, records);
          state.SkipWithError("range run missed records");
          break;
        }
      }
      const double n = static_cast<double>(state.iterations());
      state.counters["records"] = static_cast<double>(records);
      state.counters["loop_us"] = loop_s / n * 1e6;
      state.counters["range_us"] = range_s / n * 1e6;
      state.counters["rebuild_us"] = rebuild_s / n * 1e6;
      state.counters["load_store_us"] = store_s / n * 1e6;
      state.counters["range_over_loop"] = loop_s > 0 ? range_s / loop_s : 0;
      state.counters["rebuild_over_loop"] = loop_s > 0 ? rebuild_s / loop_s : 0;
      state.counters["rebuild_over_load_store"] = store_s > 0 ? rebuild_s / store_s : 0;
    }
    delete copy;
    delete item;
  }
}
BENCHMARK(BM_WalkCorpusRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Text appended at the end of the same run against the action-49 rebuild
// of the same item in the same run: each is one whole editing run (load,
// walk, emission, commit), the append adding one text run behind the last
// record (when the body's text spans raise the text clean-up flag, a second,
// rebuilding run follows; an empty text asks for none). Reported: the time
// of each per call and the appends as ratios to the rebuild.
void BM_AppendTextToCorpusRun(benchmark::State& state) {
  qvbench::TempData data;
  const std::unique_ptr<qvbench::RunNote> body =
      qvbench::CorpusRunNote(state, data, "edit.nsf", kItemLimit);
  if (body == nullptr) return;
  const qv::NOTEHANDLE note = body->note();
  {
    qv::LSXLsiSession session;
    session.InitializeGlobalVariables();
    qv::VexilRTItem* item = qvbench::ConnectedItem(&session, note, "Body");
    qv::VexilRTChunk* everything = item->defaultChunk;
    auto rebuild = [&]() {
      return qv::RunEditFrame(everything, qv::kActionCleanUpRecords, 0, 0, 0, 0, nullptr,
                              nullptr) == qv::NOERROR;
    };
    auto append = [&]() { return everything->AppendText("Hello", 5, nullptr) == qv::NOERROR; };
    // An empty text asks for no clean-up pass: one run only.
    auto append_empty = [&]() { return everything->AppendText("", 0, nullptr) == qv::NOERROR; };
    // A first rebuild leaves the body as every later one finds it.
    if (everything == nullptr || !rebuild() || !append()) {
      state.SkipWithError("edit failed");
    } else {
      double rebuild_s = 0, append_s = 0, empty_s = 0;
      for (auto _ : state) {
        if (!qvbench::TimeStep(rebuild, &rebuild_s)) {
          state.SkipWithError("rebuild failed");
          break;
        }
        if (!qvbench::TimeStep(append, &append_s) || !qvbench::TimeStep(append_empty, &empty_s)) {
          state.SkipWithError("append failed");
          break;
        }
      }
      const double n = static_cast<double>(state.iterations());
      state.counters["rebuild_ms"] = rebuild_s / n * 1e3;
      state.counters["append_ms"] = append_s / n * 1e3;
      state.counters["append_empty_ms"] = empty_s / n * 1e3;
      state.counters["append_over_rebuild"] = rebuild_s > 0 ? append_s / rebuild_s : 0;
      state.counters["append_empty_over_rebuild"] = rebuild_s > 0 ? empty_s / rebuild_s : 0;
    }
    delete item;
  }
}
BENCHMARK(BM_AppendTextToCorpusRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The paragraphs of the same run counted (GetCount: one walk that marks
// the paragraphs it meets) and stepped through (GetNextTarget from
// "Paragraph 1" until no next one: one existence run per step), each as a
// ratio to one range run over Everything of the same item in the same run.
void BM_CountAndStepCorpusRun(benchmark::State& state) {
  qvbench::TempData data;
  const std::unique_ptr<qvbench::RunNote> body =
      qvbench::CorpusRunNote(state, data, "count.nsf", kItemLimit);
  if (body == nullptr) return;
  {
    qv::LSXLsiSession session;
    session.InitializeGlobalVariables();
    qv::VexilRTItem* item = qvbench::ConnectedItem(&session, body->note(), "Body");
    qv::VexilRTChunk* everything = item->DefineChunk("Everything");
    qv::SessionGlobals* g = session.globals;
    auto range_run = [&]() {
      g->resultCount = g->listedMessageCount = 0;
      return qv::RunChunkAction(everything, qv::kActionEnumerate, qv::kSubActionRange, 0, 0, 0,
                                nullptr, nullptr, nullptr, nullptr) == qv::NOERROR;
    };
    long count = 0;
    auto count_run = [&]() {
      count = everything->GetCount("Paragraph");
      return count > 0;
    };
    long steps = 0;
    auto step_run = [&]() {
      qv::VexilRTChunk* chunk = item->DefineChunk("Paragraph 1");
      if (chunk == nullptr) return false;
      steps = 1;
      while (chunk->GetNextTarget() == 1) ++steps;
      delete chunk;
      return true;
    };
    if (everything == nullptr || !range_run()) {
      state.SkipWithError("walk failed");
    } else {
      double range_s = 0, count_s = 0, step_s = 0;
      for (auto _ : state) {
        if (!qvbench::TimeStep(range_run, &range_s) || !qvbench::TimeStep(count_run, &count_s) ||
            !qvbench::TimeStep(step_run, &step_s)) {
          state.SkipWithError("count or step failed");
          break;
        }
        if (steps != count) {
          std::fprintf(stderr, "stepped %ld of %ld paragraphs\n", steps, count);
          state.SkipWithError("the step did not end at the count");
          break;
        }
      }
      const double n = static_cast<double>(state.iterations());
      state.counters["paragraphs"] = static_cast<double>(count);
      state.counters["range_ms"] = range_s / n * 1e3;
      state.counters["count_ms"] = count_s / n * 1e3;
      state.counters["step_ms"] = step_s / n * 1e3;
      state.counters["count_over_range"] = range_s > 0 ? count_s / range_s : 0;
      state.counters["step_over_range"] = range_s > 0 ? step_s / range_s : 0;
    }
    delete item;
  }
}
BENCHMARK(BM_CountAndStepCorpusRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
