// Rich-text repair over the largest carved run of the notes-cd corpus
// (run10, about 15,000 records and 1,890 table cells): the table repair
// (Fixup of kind 0) and the hotspot repair of kind 13 (action 2828 through
// AlterRichText), each on the run's records as loaded, against the range run
// of target enumeration over Everything of the same records in the same
// iteration. A repair pass answers its looks along the list from one
// forward scan, so each stays a small multiple of the plain walk. The item
// keeps its records (CacheRecords), so that no step stores the body and
// every iteration starts from the stored run again. Reported: the time of
// each per call and the two repairs as ratios to the enumeration.
#include <benchmark/benchmark.h>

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
constexpr qv::DWORD kHotspotRepair = 13;

void BM_RepairCorpusRun(benchmark::State& state) {
  qvbench::TempData data;
  const std::unique_ptr<qvbench::RunNote> body =
      qvbench::CorpusRunNote(state, data, "repair.nsf", kItemLimit);
  if (body == nullptr) return;
  const qv::NOTEHANDLE note = body->note();
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  qv::SessionGlobals* g = session.globals;
  qv::VexilRTItem* item = nullptr;
  qv::VexilRTChunk* everything = nullptr;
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
  auto tables = [&]() {
    everything->Fixup(0, nullptr);
    return everything->status == qv::NOERROR;
  };
  auto hotspots = [&]() {
    everything->AlterRichText(qv::kActionFixup, kHotspotRepair, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr);
    return everything->status == qv::NOERROR;
  };
  double range_s = 0, tables_s = 0, hotspots_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = fresh();
    state.ResumeTiming();
    if (!ready || !qvbench::TimeStep(range_run, &range_s) ||
        !qvbench::TimeStep(tables, &tables_s)) {
      state.SkipWithError("table repair failed");
      break;
    }
    state.PauseTiming();
    const bool again = fresh();
    state.ResumeTiming();
    if (!again || !qvbench::TimeStep(hotspots, &hotspots_s)) {
      state.SkipWithError("hotspot repair failed");
      break;
    }
  }
  delete item;
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["range_us"] = range_s / n * 1e6;
  state.counters["tables_us"] = tables_s / n * 1e6;
  state.counters["hotspots_us"] = hotspots_s / n * 1e6;
  state.counters["tables_over_range"] = range_s > 0 ? tables_s / range_s : 0;
  state.counters["hotspots_over_range"] = range_s > 0 ? hotspots_s / range_s : 0;
}
BENCHMARK(BM_RepairCorpusRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
