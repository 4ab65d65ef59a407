// Restyling and replacing over the largest carved run of the notes-cd
// corpus (about 15,000 records): HighlightText of a frequent word and the
// replacement of it (2392 through AlterRichText, text runs only), each on
// the run's records as loaded, against the range run of target enumeration
// over Everything of the same records in the same iteration. The item keeps
// its records (CacheRecords), so that no step stores the body and every
// iteration starts from the stored run again. Reported: the time of each
// per call and the two edits as ratios to the enumeration.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "core/globals.h"
#include "records/action_codes.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr char kWord[] = "the";
constexpr char kReplacement[] = "T#E";

void BM_RestyleCorpusRun(benchmark::State& state) {
  qvbench::TempData data;
  const std::unique_ptr<qvbench::RunNote> body =
      qvbench::CorpusRunNote(state, data, "restyle.nsf", kItemLimit);
  if (body == nullptr) return;
  const qv::NOTEHANDLE note = body->note();
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  qv::SessionGlobals* g = session.globals;
  qv::VexilRTItem* item = nullptr;
  qv::VexilRTChunk* everything = nullptr;
  // The stored run loaded afresh into a new item by the range run.
  auto range_run = [&]() {
    g->resultCount = g->listedMessageCount = 0;
    return qv::RunChunkAction(everything, qv::kActionEnumerate, qv::kSubActionRange, 0, 0, 0,
                              nullptr, nullptr, nullptr, nullptr) == qv::NOERROR;
  };
  auto fresh = [&]() {
    delete item;
    item = qvbench::ConnectedItem(&session, note, "Body");
    item->cacheRecords = 1;
    everything = item->DefineChunk("Everything");
    return everything != nullptr && range_run();
  };
  auto highlight = [&]() {
    return everything->HighlightText(kWord, 0) == qv::NOERROR;
  };
  auto replace = [&]() {
    everything->AlterRichText(qv::kActionReplaceText, 0, std::strlen(kWord), 1, 0, kReplacement,
                              kWord, nullptr, nullptr);
    return everything->status == qv::NOERROR;
  };
  double range_s = 0, highlight_s = 0, replace_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = fresh();
    state.ResumeTiming();
    if (!ready || !qvbench::TimeStep(range_run, &range_s) ||
        !qvbench::TimeStep(highlight, &highlight_s)) {
      state.SkipWithError("highlight failed");
      break;
    }
    state.PauseTiming();
    const bool again = fresh();
    state.ResumeTiming();
    if (!again || !qvbench::TimeStep(replace, &replace_s)) {
      state.SkipWithError("replacement failed");
      break;
    }
  }
  delete item;
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["range_us"] = range_s / n * 1e6;
  state.counters["highlight_us"] = highlight_s / n * 1e6;
  state.counters["replace_us"] = replace_s / n * 1e6;
  state.counters["highlight_over_range"] = range_s > 0 ? highlight_s / range_s : 0;
  state.counters["replace_over_range"] = range_s > 0 ? replace_s / range_s : 0;
}
BENCHMARK(BM_RestyleCorpusRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
