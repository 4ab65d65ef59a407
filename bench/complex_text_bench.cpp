// The plain-text test the Message Processor asks of every memo under
// QRVADetectPlainText=1: ComplexText of 2,000 corpus-like memos (the carved
// record runs of the notes-cd corpus in turn, each a note of its own),
// against Exists on the same chunks in the same iteration. Each memo is
// read as the task reads it: a new item connected to the note and its
// "Everything" chunk, its records loaded before either timing. Reported:
// the time of each per memo, their ratio and the share of complex memos.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "run_note.h"

namespace {

constexpr int kMemos = 2000;
constexpr std::size_t kItemLimit = 40000;

void BM_ComplexTextOfMemos(benchmark::State& state) {
  const std::vector<std::string> runs = CarvedRuns();
  if (runs.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  std::vector<std::unique_ptr<qvbench::RunNote>> notes;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string file = "memos" + std::to_string(i) + ".nsf";
    notes.push_back(std::make_unique<qvbench::RunNote>(data, file.c_str(), runs[i], kItemLimit));
    if (notes.back()->note() == qv::NULLHANDLE) {
      state.SkipWithError("no database");
      return;
    }
  }
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  double exists_s = 0, complex_s = 0;
  long complex_memos = 0;
  for (auto _ : state) {
    for (int m = 0; m < kMemos; ++m) {
      state.PauseTiming();
      qv::VexilRTItem* item =
          qvbench::ConnectedItem(&session, notes[m % notes.size()]->note(), "Body");
      qv::VexilRTChunk* chunk = item->DefineChunk("Everything");
      // The records loaded once, outside both timings.
      bool ok = chunk != nullptr && chunk->Exists() == 1;
      state.ResumeTiming();
      double complex = 0;
      ok = ok && qvbench::TimeStep([&] { return chunk->Exists() == 1; }, &exists_s);
      ok = ok && qvbench::TimeStep(
                     [&] {
                       complex = chunk->GetPropertyNumber("ComplexText");
                       return chunk->status == qv::NOERROR;
                     },
                     &complex_s);
      complex_memos += complex != 0 ? 1 : 0;
      state.PauseTiming();
      delete item;
      state.ResumeTiming();
      if (!ok) {
        state.SkipWithError("a memo's property read failed");
        return;
      }
    }
  }
  const double n = static_cast<double>(state.iterations()) * kMemos;
  if (n == 0) return;
  state.counters["exists_us"] = exists_s / n * 1e6;
  state.counters["complex_text_us"] = complex_s / n * 1e6;
  state.counters["complex_over_exists"] = exists_s > 0 ? complex_s / exists_s : 0;
  state.counters["complex_share"] = complex_memos / n;
}
BENCHMARK(BM_ComplexTextOfMemos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
