// Copying rich text into a chunk: AppendRTItemInternal of the largest
// carved run of the notes-cd corpus (about 15,000 records) into an empty
// body of another note (the source loaded, every record copied through the
// copier and emitted, the target committed), against a load and store of
// the same source records in the same run. Reported: each time per pass and
// their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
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

void BM_CopyCorpusRunIntoEmptyBody(benchmark::State& state) {
  qvbench::TempData data;
  const std::unique_ptr<qvbench::RunNote> source_body =
      qvbench::CorpusRunNote(state, data, "source.nsf", kItemLimit);
  if (source_body == nullptr) return;
  const std::string empty_text("\x85\xFF\x08\x00\x01\x00\x00\x0A", 8);
  qvbench::RunNote target_body(data, "target.nsf", empty_text, kItemLimit);
  if (target_body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  {
    qv::LSXLsiSession session;
    session.InitializeGlobalVariables();
    qv::VexilRTItem* source = qvbench::ConnectedItem(&session, source_body->note(), "Body");
    qv::VexilRTItem* target = qvbench::ConnectedItem(&session, target_body.note(), "Body");
    qv::VexilRTChunk* everything = target->DefineChunk("Everything");
    // A third item on the source body for the load and store.
    qv::VexilRTItem* copy = qvbench::ConnectedItem(&session, source_body->note(), "Body");

    auto empty_target = [&]() {
      // A blank body again; the chunk's item reloads it.
      target->CreateBackend(target_body.note(), "Body", 1);
      everything = target->DefineChunk("Everything");
    };

    if (everything == nullptr || !qvbench::LoadAndStore(copy) ||
        everything->AppendRTItemInternal(source, 1, kBase) != qv::NOERROR) {
      state.SkipWithError("copy failed");
    } else {
      double copy_s = 0, store_s = 0;
      for (auto _ : state) {
        state.PauseTiming();
        delete everything;
        empty_target();
        state.ResumeTiming();
        auto copy_in = [&] {
          return everything->AppendRTItemInternal(source, 1, kBase) == qv::NOERROR;
        };
        if (!qvbench::TimeStep(copy_in, &copy_s)) {
          state.SkipWithError("copy failed");
          break;
        }
        if (!qvbench::TimeStep([&] { return qvbench::LoadAndStore(copy); }, &store_s)) {
          state.SkipWithError("load and store failed");
          break;
        }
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
BENCHMARK(BM_CopyCorpusRunIntoEmptyBody)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace
