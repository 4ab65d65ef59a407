// A JSON data export of carved corpus bodies with Body rendered inline, in
// documents per second, as a ratio to the baseline run alongside: the page
// of each of the same items made by GenerateHTML, in the same iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "absent_input.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "corpus_runs.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

// Compares exporting rich text as part of a collection with rendering the same bodies directly.
// Each usable run becomes a saved note in its own database, and those notes are added to one
// collection. In each iteration the collection exports them all to one file, then each note's Body
// is connected and rendered on its own. Both halves use wall-clock time, so file writing counts
// against the export.
constexpr std::size_t kItemLimit = 40000;
constexpr std::size_t kBodies = 24;

void BM_ExportRichTextInline(benchmark::State& state) {
  const std::vector<std::string> runs = CarvedRuns();
  if (runs.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  std::vector<std::unique_ptr<qvbench::RunNote>> notes;
  // The cap counts notes that were made, not runs tried, so a skipped run leaves its place to a
  // later one. The file name uses i, which keeps names distinct even after a skip.
  for (std::size_t i = 0; i < runs.size() && notes.size() < kBodies; ++i) {
    const std::string file = "body" + std::to_string(i) + ".nsf";
    auto note = std::make_unique<qvbench::RunNote>(data, file.c_str(), runs[i], kItemLimit);
    if (note->note() == qv::NULLHANDLE || qv::NSFNoteUpdate(note->note(), 0) != qv::NOERROR) continue;
    notes.push_back(std::move(note));
  }
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  auto* collection = new qv::VexilCollection(&session);
  session.AddToCOLLList(collection);
  for (const auto& note : notes) collection->AddDocBackend(note->note());
  const std::string path = data.File("bodies.json");
  double export_s = 0;
  double pages_s = 0;
  // With no usable note, ok starts false: the loop then exports nothing and the benchmark ends in
  // an error. After a failed export the later ones are skipped in the same way.
  bool ok = !notes.empty();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ok = ok && collection->ExportToJSON(path.c_str(), "Body", "", 0, nullptr) == 1 && collection->status == 0;
    export_s += qvbench::Seconds(start);
    start = std::chrono::steady_clock::now();
    for (const auto& note : notes) {
      qv::VexilRTItem item(&session);
      if (item.ConnectBackend(static_cast<qv::DWORD>(note->note()), "Body", 0) != 0 || item.defaultChunk == nullptr)
        continue;
      char* page = item.defaultChunk->GenerateHTML("", "XHTML", "", 0);
      if (page != nullptr) QV_FREE(&session, page);
    }
    pages_s += qvbench::Seconds(start);
  }
  // Three iterations over 24 notes count as 72 documents, the shared numerator of both rates.
  const double documents = static_cast<double>(state.iterations() * notes.size());
  state.counters["documents"] = static_cast<double>(notes.size());
  state.counters["documents_per_s"] = export_s > 0 ? documents / export_s : 0;
  state.counters["baseline_pages_per_s"] = pages_s > 0 ? documents / pages_s : 0;
  state.counters["export_over_baseline"] = pages_s > 0 ? export_s / pages_s : 0;
  if (!ok) state.SkipWithError("export failed");
  delete collection;
}

BENCHMARK(BM_ExportRichTextInline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
