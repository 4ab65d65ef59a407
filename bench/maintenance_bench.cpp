// The text replacement of the element maintenance over the largest carved
// run of the notes-cd corpus (run10, about 15,000 records): ReplaceTextA of
// a frequent word with the scope "EVERYTHING" (text runs, labels, titles,
// formulas, hide formulas and URLs), against the target enumeration of the
// same chunk in the same iteration (chunk_step.h).
#include <benchmark/benchmark.h>

#include <memory>

#include "chunk_step.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr char kWord[] = "the";
constexpr char kReplacement[] = "T#E";

void BM_ReplaceTextEverything(benchmark::State& state) {
  qvbench::TempData data;
  const std::unique_ptr<qvbench::RunNote> body =
      qvbench::CorpusRunNote(state, data, "maintenance.nsf", kItemLimit);
  if (body == nullptr) return;
  qvbench::RunAgainstEnumeration(state, body->note(), "Everything", "replace",
                                 [](qv::VexilRTChunk* chunk) {
                                   return chunk->ReplaceTextA(kWord, sizeof kWord - 1, kReplacement,
                                                              sizeof kReplacement - 1,
                                                              "EVERYTHING") == qv::NOERROR;
                                 });
}
BENCHMARK(BM_ReplaceTextEverything)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
