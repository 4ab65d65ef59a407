// The sort methods as a host calls them: SortByRow with two secondary keys
// over a table of 2,000 rows (three key runs, each a key pass and a
// rewrite), and Sort of run10's paragraphs (the corpus's largest carved
// run, "Paragraph *"), each against one target enumeration (action 1,
// range sub-action) of the same chunk in the same iteration. The item
// keeps its records (CacheRecords): no step stores the body, and every
// iteration starts from the stored body again. Reported: the time of each
// per iteration and the method as a ratio to the enumeration; a run whose
// enumeration or method did not run fails.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "chunk_step.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "core/globals.h"
#include "corpus_runs.h"
#include "platform/cdtext.h"
#include "records/action_codes.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;
constexpr int kRows = 2000;

// One method on a chunk of a note's Body against the enumeration of it.
template <typename Method>
void RunMethod(benchmark::State& state, qv::NOTEHANDLE note, const char* definition,
               Method method) {
  qvbench::RunAgainstEnumeration(state, note, definition, "method",
                                 [&](qv::VexilRTChunk* chunk) { return method(chunk) == 0; });
}

// A table of 2,000 rows of three columns: a word of few values (many
// ties), a number, and a scrambled number. A cell's stored row number is a
// byte: past the first row (the title row, 0) they run 1 to 255 and over.
std::string TableBody() {
  std::string text = "TABLEBEGIN LeftMargin=1440\n";
  const char* words[] = {"pear", "apple", "fig", "banana", "cherry"};
  for (int r = 0; r < kRows; ++r) {
    const std::string values[] = {words[(r * 7) % 5], std::to_string((r * 13) % 97),
                                  std::to_string((r * 2711) % kRows)};
    for (int c = 0; c < 3; ++c)
      text += "TABLECELL Row=" + std::to_string(r == 0 ? 0 : 1 + (r - 1) % 255) + " Column=" + std::to_string(c) +
              " LeftMargin=" + std::to_string(1440 * (c + 1)) +
              " RightMargin=" + std::to_string(1440 * (c + 2)) +
              "\nPARAGRAPH\nTEXT FontID=0x0A000001 \"" + values[c] + "\"\n";
  }
  text += "TABLEEND\n";
  std::vector<qv::BYTE> stored;
  std::string error;
  if (qv::CdTextToRecords(text, &stored, &error) != qv::NOERROR) return "";
  return std::string(stored.begin(), stored.end());
}

void BM_SortByRowTwoSecondaryKeys(benchmark::State& state) {
  const std::string stored = TableBody();
  qvbench::TempData data;
  qvbench::RunNote body(data, "sortbyrow.nsf", stored, kItemLimit);
  if (stored.empty() || body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no table");
    return;
  }
  RunMethod(state, body.note(), "Table 1", [](qv::VexilRTChunk* chunk) {
    return chunk->SortByRow(1, 1, 0, 0,
                            "SecondaryCol1=3 SecondaryNumeric1=Yes SecondaryCol2=2 "
                            "SecondaryNumeric2=Yes SecondaryReverse2=Yes");
  });
}
BENCHMARK(BM_SortByRowTwoSecondaryKeys)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SortMethodRun10Paragraphs(benchmark::State& state) {
  const std::string run = CarvedRun("run10-");
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  qvbench::RunNote body(data, "sortrun10.nsf", run, kItemLimit);
  if (body.note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return;
  }
  RunMethod(state, body.note(), "Paragraph *",
            [](qv::VexilRTChunk* chunk) { return chunk->Sort("TEXT", 0, 0); });
}
BENCHMARK(BM_SortMethodRun10Paragraphs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
