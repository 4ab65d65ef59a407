// Imported HTML tables: a generated table of 255 rows by 20 columns
// imported as text into a fresh item, against CleanHTMLText of the same
// page in the same run (over_clean), in MB per second; and the same table
// of 85 rows imported in the same run: per_row_ratio (the 255-row import's
// time per row / the 85-row import's) stays near 1 when a cell costs the
// same however many came before it. And the page the renderer writes for
// the corpus run run10 (a table of coloured cells) imported, against
// CleanHTMLText of the same page in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <chrono>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "VexilRTChunk.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "corpus_runs.h"
#include "htmlimport/html_import.h"
#include "options/htmlclean.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "run_note.h"

namespace {

// Generates plain tables in memory, or renders a stored run to HTML, and then times importing the
// page against cleaning it. Both benchmarks share ImportSeconds and CleanSeconds, which return the
// seconds of one pass and raise a common failed flag that is checked once the loop is over. One
// connected item serves all the imports of a benchmark, so ImportSeconds has to empty its output
// records after each pass. Pages are built before the loop, which keeps their cost out of the
// totals.
std::string TablePage(int rows, int columns) {
  std::string html = "<html><body><p>before</p><table border=\"1\" width=\"100%\">";
  for (int r = 0; r < rows; ++r) {
    html += "<tr>";
    for (int c = 0; c < columns; ++c)
      html += "<td>cell " + std::to_string(r) + "." + std::to_string(c) + "</td>";
    html += "</tr>";
  }
  return html + "</table><p>after</p></body></html>";
}

// A null list is left alone, so an import that produced no records needs no special case.
// Otherwise the contents go first, then the list, and the caller's field is set to null through
// the reference.
void FreeList(qv::LSXLsiSession* session, qv::RTRecordList*& list) {
  if (list == nullptr) return;
  qv::FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

double ImportSeconds(qv::LSXLsiSession* session, qv::VexilRTItem* item, const std::string& page,
                     bool* failed) {
  auto* action = new qv::RTActionContext();
  qv::InitActionContext(action, session, item);
  // The clock starts after the action context is set up and stops before anything is released, so
  // allocation and cleanup of the context do not count as import time.
  const auto start = std::chrono::steady_clock::now();
  qv::STATUS status = qv::InitRecordBuffer(&action->emit);
  if (status == qv::NOERROR)
    status = qv::ImportHTMLFromText(page.data(), static_cast<qv::DWORD>(page.size()), "", action,
                                    nullptr, qv::kImportFull);
  const double seconds = qvbench::Seconds(start);
  qv::FreeRecordBufferHandles(&action->emit, 0);
  // Without this the next import into the same item would start with the records of this one still
  // attached to its state.
  FreeList(session, item->state->outputRecords);
  delete action;
  if (status != qv::NOERROR) *failed = true;
  return seconds;
}

double CleanSeconds(qv::LSXLsiSession* session, const std::string& page, bool* failed) {
  qv::HTMLImport* import = qv::NewHtmlImport(session);
  const auto start = std::chrono::steady_clock::now();
  if (import == nullptr || qv::CleanHTMLText(page.data(), static_cast<qv::DWORD>(page.size()),
                                             "indent", nullptr, import, nullptr) != qv::NOERROR)
    *failed = true;
  const double seconds = qvbench::Seconds(start);
  qv::FreeHtmlImport(import);
  // Runs after the seconds are taken, so releasing the tables is not charged to the cleaning.
  qv::ReleaseCleanerTables();
  return seconds;
}

void BM_HtmlImportTable(benchmark::State& state) {
  const std::string large = TablePage(255, 20);
  // A third of the large table's rows with the same columns: 1,700 cells against 5,100, so only
  // the number of rows before a cell differs much.
  const std::string small = TablePage(85, 20);
  qvbench::TempData data;
  qvbench::RunNote note(data, "tables.nsf", "", 1 << 15);
  if (note.note() == qv::NULLHANDLE) {
    state.SkipWithError("no note");
    return;
  }
  qv::LSXLsiSession session;
  qv::VexilRTItem* item = qvbench::ConnectedItem(&session, note.note(), "Body");
  double large_seconds = 0, small_seconds = 0, clean_seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    large_seconds += ImportSeconds(&session, item, large, &failed);
    small_seconds += ImportSeconds(&session, item, small, &failed);
    clean_seconds += CleanSeconds(&session, large, &failed);
  }
  delete item;
  if (failed || clean_seconds <= 0 || small_seconds <= 0) {
    state.SkipWithError("an import or the cleaning baseline failed");
    return;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["mb_per_s"] = static_cast<double>(large.size()) * rounds / large_seconds / 1e6;
  state.counters["over_clean"] = large_seconds / clean_seconds;
  // Worked example: 0.51 s for 255 rows and 0.17 s for 85 are both 0.002 s per row, a ratio of 1.
  // If the time grew with the square of the rows, the large import would take nine times as long
  // and the ratio would be 3.
  state.counters["per_row_ratio"] = (large_seconds / 255) / (small_seconds / 85);
}
BENCHMARK(BM_HtmlImportTable)->Unit(benchmark::kMillisecond)->UseRealTime();

// run10 rendered to HTML once, then imported and cleaned in each round.
void BM_HtmlImportColouredPage(benchmark::State& state) {
  const std::string run = CarvedRun("run10-");
  if (run.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qvbench::TempData data;
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  // The run is rendered from one note and imported into another, so the import never touches the
  // body it was rendered from.
  qvbench::RunNote source(data, "run10.nsf", run, 40000);
  qvbench::RunNote target(data, "import.nsf", "", 1 << 15);
  if (source.note() == qv::NULLHANDLE || target.note() == qv::NULLHANDLE) {
    state.SkipWithError("no note");
    return;
  }
  std::string page;
  {
    auto* item = new qv::VexilRTItem(&session);
    item->ConnectBackend(source.note(), "Body", 0);
    qv::VexilRTChunk* chunk = item->DefineChunk("Everything");
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* memory = open_memstream(&text, &length);
    static const char kOptions[] = "SupportRoundtrip=Yes";
    // The length passed leaves out the terminator: the array has 21 bytes and the option text 20.
    char* rest = chunk->GenerateHTML("", "HTML", kOptions, sizeof kOptions - 1, nullptr, memory,
                                     nullptr, nullptr);
    if (rest != nullptr) QV_FREE(&session, rest);
    // A memory stream's buffer and length are only dependable after a flush or close, so the
    // stream is closed before the text is copied into page.
    std::fclose(memory);
    if (text != nullptr) page.assign(text, length);
    // The buffer of open_memstream comes from malloc and is released with free, unlike the string
    // GenerateHTML returned, which goes back through the session.
    std::free(text);
    delete item;
  }
  // The tag is searched for without its closing bracket so that a table with attributes matches.
  // An empty page also ends here.
  if (page.find("<table") == std::string::npos) {
    state.SkipWithError("run10 rendered without a table");
    return;
  }
  qv::VexilRTItem* item = qvbench::ConnectedItem(&session, target.note(), "Body");
  double import_seconds = 0, clean_seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    import_seconds += ImportSeconds(&session, item, page, &failed);
    clean_seconds += CleanSeconds(&session, page, &failed);
  }
  delete item;
  if (failed || clean_seconds <= 0 || import_seconds <= 0) {
    state.SkipWithError("the import or the cleaning baseline failed");
    return;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["mb_per_s"] = static_cast<double>(page.size()) * rounds / import_seconds / 1e6;
  state.counters["over_clean"] = import_seconds / clean_seconds;
}
BENCHMARK(BM_HtmlImportColouredPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
