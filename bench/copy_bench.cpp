// Copying rich text into a chunk: AppendRTItemInternal of the largest
// carved run of the notes-cd corpus (about 15,000 records) into an empty
// body of another note (the source loaded, every record copied through the
// copier and emitted, the target committed), against a load and store of
// the same source records in the same run. Reported: each time per pass and
// their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr qv::WORD kBase = 50;  // a paragraph-id base given: no reading run

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CopyCorpusRunIntoEmptyBody(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    state.SkipWithError("corpus not present");
    return;
  }
  qvbench::TempData data;
  qvbench::RunNote source_body(data, "source.nsf", run, kItemLimit);
  const std::string empty_text("\x85\xFF\x08\x00\x01\x00\x00\x0A", 8);
  qvbench::RunNote target_body(data, "target.nsf", empty_text, kItemLimit);
  if (source_body.note() == qv::NULLHANDLE || target_body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  {
    qv::LSXLsiSession session;
    session.InitializeGlobalVariables();
    auto* source = new qv::VexilRTItem(&session);
    source->ConnectBackend(source_body.note(), "Body", 0);
    auto* target = new qv::VexilRTItem(&session);
    target->ConnectBackend(target_body.note(), "Body", 0);
    qv::VexilRTChunk* everything = target->DefineChunk("Everything");
    // A third item on the source body for the load and store.
    auto* copy = new qv::VexilRTItem(&session);
    copy->ConnectBackend(source_body.note(), "Body", 0);

    auto load_store = [&]() {
      qv::STATUS status = 0;
      qv::RTRecordList* list = qv::LoadItemRecords(copy, nullptr, 0, 0, nullptr, &status);
      if (list == nullptr || status != qv::NOERROR) return false;
      copy->state->loadedRecords = list;
      copy->Commit();
      return copy->state->loadedRecords == nullptr;
    };
    auto empty_target = [&]() {
      // A blank body again; the chunk's item reloads it.
      target->CreateBackend(target_body.note(), "Body", 1);
      everything = target->DefineChunk("Everything");
    };

    if (everything == nullptr || !load_store() ||
        everything->AppendRTItemInternal(source, 1, kBase) != qv::NOERROR) {
      state.SkipWithError("copy failed");
    } else {
      double copy_s = 0, store_s = 0;
      for (auto _ : state) {
        state.PauseTiming();
        delete everything;
        empty_target();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        if (everything->AppendRTItemInternal(source, 1, kBase) != qv::NOERROR) {
          state.SkipWithError("copy failed");
          break;
        }
        copy_s += Seconds(start);
        start = std::chrono::steady_clock::now();
        if (!load_store()) {
          state.SkipWithError("load and store failed");
          break;
        }
        store_s += Seconds(start);
      }
      const double n = static_cast<double>(state.iterations());
      state.counters["copy_us"] = copy_s / n * 1e6;
      state.counters["load_store_us"] = store_s / n * 1e6;
      state.counters["copy_over_load_store"] = store_s > 0 ? copy_s / store_s : 0;
    }
    delete everything;
    delete copy;
    delete target;
    delete source;
  }
}
BENCHMARK(BM_CopyCorpusRunIntoEmptyBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
