// Sorting a chunk's targets: the rows of run10's table (the corpus's 210 x 9
// table, "Table 1"), sorted by their first column's text, and the
// paragraphs of a body of 5,000 paragraphs holding numbers in no order,
// sorted by their text; each the key pass and the rewrite, as the sort
// methods run them, against one target enumeration (action 1, range
// sub-action) of the same chunk in the same iteration. The item keeps its
// records (CacheRecords): no step stores the body, and every iteration
// starts from the stored body again. Reported: the time of each per
// iteration and the sort as a ratio to the enumeration; a run whose
// enumeration did not run fails.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "chunk_step.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "core/globals.h"
#include "corpus_runs.h"
#include "records/action_codes.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr int kParagraphs = 5000;

// The sort of one chunk on a note's Body, and the enumeration it is
// measured against: rows (the row key pass over "Row *") or targets.
struct SortRun {
  const char* definition;
  bool rows;
};

void RunSort(benchmark::State& state, qv::NOTEHANDLE note, const SortRun& run) {
  qvbench::RunAgainstEnumeration(state, note, run.definition, "sort", [&](qv::VexilRTChunk* chunk) {
    if (run.rows)
      chunk->AlterRichText(qv::kActionSortByRow, 0, 0, 0, 0, nullptr, "TEXT", "Row *", nullptr);
    else
      chunk->AlterRichText(qv::kActionSortKeys, 0, 0, 0, 0, nullptr, "TEXT", nullptr, nullptr);
    if (chunk->status != qv::NOERROR) return false;
    chunk->AlterRichText(qv::kActionSort, 0, 0, 0, 0, "", nullptr, run.rows ? "Row *" : nullptr,
                         nullptr);
    return chunk->status == qv::NOERROR;
  });
}

void BM_SortRowsOfRun10Table(benchmark::State& state) {
  const std::string run = CarvedRun("run10-");
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  qvbench::RunNote body(data, "sortrows.nsf", run, kItemLimit);
  if (body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  RunSort(state, body.note(), {"Table 1", true});
}
BENCHMARK(BM_SortRowsOfRun10Table)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_SortParagraphs(benchmark::State& state) {
  // 5,000 paragraphs, each a number of a fixed scramble of 0 to 4,999.
  std::string stored;
  for (int i = 0; i < kParagraphs; ++i)
    stored += qvbench::OneParagraphBody("item " + std::to_string((i * 2711) % kParagraphs));
  qvbench::TempData data;
  qvbench::RunNote body(data, "sortparagraphs.nsf", stored, kItemLimit);
  if (body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  RunSort(state, body.note(), {"Paragraph *", false});
}
BENCHMARK(BM_SortParagraphs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
