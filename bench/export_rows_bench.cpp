// A JSON data export of the largest carved run repeated by paragraph (one
// row per paragraph, each with a formula entry over the paragraph's
// properties), in rows per second, as a ratio to the baseline run
// alongside: the same body exported once without repetition, in the same
// iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "absent_input.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

constexpr std::size_t kItemLimit = 40000;

// The rows an export wrote: its closing "Count" member.
long CountOf(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::string text;
  char piece[4096];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) text.append(piece, n);
  std::fclose(f);
  const std::size_t at = text.rfind("\"Count\":");
  return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + 8, nullptr, 10);
}

void BM_ExportRowsByParagraph(benchmark::State& state) {
  const std::string run = LargestCarvedRun();
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  qvbench::RunNote note(data, "rows.nsf", run, kItemLimit);
  if (note.note() == qv::NULLHANDLE ||
      qv::ItemSetText(note.note(), "Subject", "largest run", qv::MAXWORD_LEN) != qv::NOERROR ||
      qv::NSFNoteUpdate(note.note(), 0) != qv::NOERROR) {
    state.SkipWithError("no database");
    return;
  }
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  auto* collection = new qv::VexilCollection(&session);
  session.AddToCOLLList(collection);
  if (collection->AddDocBackend(note.note()) != 1) {
    state.SkipWithError("the collection did not take the note");
    return;
  }
  const std::string repeated = data.File("rows.json");
  const std::string once = data.File("once.json");
  const char* list = "Subject,@ChunkNum(TextLen)=Length";
  double rows_s = 0;
  double once_s = 0;
  double rows = 0;
  bool ok = true;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ok = ok && collection->ExportToJSON(repeated.c_str(), list, "RepeatBy=Chunk RepeatChunk=Paragraph", 0,
                                        nullptr) == 1 &&
         collection->status == 0;
    rows_s += qvbench::Seconds(start);
    rows += static_cast<double>(CountOf(repeated));
    start = std::chrono::steady_clock::now();
    ok = ok && collection->ExportToJSON(once.c_str(), "Subject", "", 0, nullptr) == 1 && collection->status == 0;
    once_s += qvbench::Seconds(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rows_per_s"] = rows_s > 0 ? rows / rows_s : 0;
  state.counters["baseline_exports_per_s"] = once_s > 0 ? n / once_s : 0;
  state.counters["repeated_over_baseline"] = once_s > 0 ? rows_s / once_s : 0;
  if (!ok) state.SkipWithError("export failed");
  delete collection;
}

BENCHMARK(BM_ExportRowsByParagraph)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
