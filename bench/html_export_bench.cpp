// The HTML page writer with the memo header (ExportToHTML with
// "WrapMailFields=yes BasePathname=..."), writing to /dev/null, over the
// carved record runs of the notes-cd corpus as memo bodies (bodies/s) and
// over the largest run (MB of stored records per second), each against the
// chunk's own MIME generation of the same body as HTML into the same kind
// of stream in the same run (the plain render the page is made of).
// Reported: the rates and export / generation: what the page frame, the
// memo header and its two images beside the page add.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "absent_input.h"
#include "bench_data.h"
#include "corpus_runs.h"
#include "generate_null.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "platform/timedate.h"
#include "run_note.h"

namespace {

using namespace qv;

constexpr std::size_t kItemLimit = 40000;
constexpr double kMegabyte = 1024.0 * 1024.0;

// One memo: its note, an item on its Body and the item's chunk.
struct Memo {
  std::unique_ptr<qvbench::RunNote> note;
  std::unique_ptr<VexilRTItem> item;
  VexilRTChunk* everything = nullptr;
  std::size_t bytes = 0;
};

void MemoItems(NOTEHANDLE note) {
  ItemSetText(note, "Form", "Memo", MAXWORD_LEN);
  ItemSetText(note, "From", "CN=Anna Berg/O=Acme", MAXWORD_LEN);
  ItemSetText(note, "SendTo", "CN=Bob Stone/O=Acme", MAXWORD_LEN);
  ItemSetText(note, "CopyTo", "carl@example.com", MAXWORD_LEN);
  ItemSetText(note, "Subject", "Corpus memo a<b&c", MAXWORD_LEN);
  TIMEDATE posted{};
  TimeGetCurrent(&posted);
  ItemSetTime(note, "PostedDate", &posted);
}

void Export(benchmark::State& state, bool largest_only) {
  const std::vector<std::string> runs = CarvedRuns(largest_only);
  if (runs.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  const std::string options = "WrapMailFields=yes BasePathname='" + data.File("page.htm") + "'";
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  std::vector<Memo> memos(runs.size());
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string file = "export" + std::to_string(i) + ".nsf";
    memos[i].note = std::make_unique<qvbench::RunNote>(data, file.c_str(), runs[i], kItemLimit);
    if (memos[i].note->note() == NULLHANDLE) {
      state.SkipWithError("no database");
      return;
    }
    MemoItems(memos[i].note->note());
    memos[i].item = std::make_unique<VexilRTItem>(&session);
    memos[i].item->ConnectBackend(memos[i].note->note(), "Body", 0);
    memos[i].everything = memos[i].item->DefineChunk("Everything");
    memos[i].bytes = runs[i].size();
    bytes += runs[i].size();
  }
  double export_s = 0;
  double generate_s = 0;
  // One pass of each: loads every body once and writes the header images.
  bool first = true;
  for (auto _ : state) {
    for (Memo& m : memos) {
      auto start = std::chrono::steady_clock::now();
      m.item->ExportToHTML("/dev/null", "HTML", options.c_str(), 0, nullptr);
      const double e = qvbench::Seconds(start);
      start = std::chrono::steady_clock::now();
      const STATUS generated = qvbench::GenerateToNull(m.everything, "HTML");
      const double g = qvbench::Seconds(start);
      if (m.item->status != NOERROR || generated != NOERROR) {
        state.SkipWithError("a page or generation failed");
        return;
      }
      if (!first) {
        export_s += e;
        generate_s += g;
      }
    }
    first = false;
  }
  const double n = static_cast<double>(state.iterations()) - 1;
  if (n <= 0 || export_s <= 0 || generate_s <= 0) {
    state.SkipWithError("needs two iterations or more");
    return;
  }
  state.counters["bodies"] = static_cast<double>(memos.size());
  state.counters["bodies_per_s"] = memos.size() * n / export_s;
  state.counters["MB_per_s"] = bytes * n / kMegabyte / export_s;
  state.counters["generation_MB_per_s"] = bytes * n / kMegabyte / generate_s;
  state.counters["export_over_generation"] = export_s / generate_s;
}

void BM_ExportToHTMLPerCorpusBody(benchmark::State& state) { Export(state, false); }
void BM_ExportToHTMLLargestRun(benchmark::State& state) { Export(state, true); }

BENCHMARK(BM_ExportToHTMLPerCorpusBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_ExportToHTMLLargestRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(11);

}  // namespace
