// A JSON data export of a document whose list item holds 10,000 values,
// repeated by list value (one row per value), in rows per second, as a
// ratio to the baseline run alongside: the same document exported once
// without repetition, in the same iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "bench_data.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

// Measures what repeating a document by list value costs. One note with a long text list is saved
// and added to a collection, which in each iteration exports it twice with the same item list,
// once repeated and once plain. RowsOf then reads the repeated file back, so the row rate rests on
// what was written and not on the expected number. Setup failures and normal runs share the
// cleanup at the end.
constexpr int kValues = 10000;

// The rows an export by list value wrote: its row positions.
long RowsOf(const std::string& path) {
  // A file that cannot be opened counts as no rows. The whole text is gathered before the search,
  // so a marker split between two 4,096-byte pieces is still found.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::string text;
  char piece[4096];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) text.append(piece, n);
  std::fclose(f);
  long rows = 0;
  for (std::size_t at = text.find("\"@itempos\":"); at != std::string::npos; at = text.find("\"@itempos\":", at + 1))
    ++rows;
  return rows;
}

void BM_ExportRowsByListValue(benchmark::State& state) {
  qvbench::TempData data;
  qv::DBHANDLE db = qv::NULLHANDLE;
  qv::NOTEHANDLE note = qv::NULLHANDLE;
  const std::string path = data.File("list.nsf");
  bool made = qv::DbCreate(path.c_str(), "list", nullptr) == qv::NOERROR &&
              qv::DbOpen(path.c_str(), &db) == qv::NOERROR && qv::NoteCreate(db, &note) == qv::NOERROR &&
              qv::ItemSetText(note, "Subject", "many values", qv::MAXWORD_LEN) == qv::NOERROR;
  for (int i = 0; made && i < kValues; ++i) {
    // The digits of 0 to 9,999 take 38,890 bytes, and a two-byte length for each value brings that
    // to 58,890. Raising kValues much would pass the limit.
    const std::string value = std::to_string(i);  // short: the whole list stays under 64 KB
    made = qv::ItemTextListAppend(note, "Many", value.c_str(), static_cast<qv::WORD>(value.size()), 1) == qv::NOERROR;
  }
  made = made && qv::NSFNoteUpdate(note, 0) == qv::NOERROR;
  qv::LSXLsiSession session;
  session.InitializeGlobalVariables();
  auto* collection = new qv::VexilCollection(&session);
  session.AddToCOLLList(collection);
  if (!made || collection->AddDocBackend(note) != 1) {
    state.SkipWithError("no document of many values");
  } else {
    const std::string repeated = data.File("rows.json");
    const std::string once = data.File("once.json");
    double rows_s = 0;
    double once_s = 0;
    double rows = 0;
    bool ok = true;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      ok = ok && collection->ExportToJSON(repeated.c_str(), "Many,Subject", "RepeatBy=Items IncludeRepeatInfo=Yes", 0,
                                          nullptr) == 1 &&
           collection->status == 0;
      rows_s += qvbench::Seconds(start);
      // Counted after rows_s is updated, so reading the file back is not timed. The count relies
      // on the row positions requested by IncludeRepeatInfo=Yes.
      rows += static_cast<double>(RowsOf(repeated));
      start = std::chrono::steady_clock::now();
      ok = ok && collection->ExportToJSON(once.c_str(), "Many,Subject", "", 0, nullptr) == 1 &&
           collection->status == 0;
      once_s += qvbench::Seconds(start);
    }
    const double n = static_cast<double>(state.iterations());
    // Average rows per export: 30,000 rows over 3 iterations give 10,000, which should match
    // kValues.
    state.counters["rows"] = n > 0 ? rows / n : 0;
    state.counters["rows_per_s"] = rows_s > 0 ? rows / rows_s : 0;
    // Counts whole exports, not rows, so it is not directly comparable with rows_per_s; the ratio
    // below compares the times.
    state.counters["baseline_exports_per_s"] = once_s > 0 ? n / once_s : 0;
    state.counters["repeated_over_baseline"] = once_s > 0 ? rows_s / once_s : 0;
    if (!ok) state.SkipWithError("export failed");
  }
  // The collection goes first, while its session, note and database still exist. The handles are
  // tested because setup may have stopped before they were opened.
  delete collection;
  if (note != qv::NULLHANDLE) qv::NoteClose(note);
  if (db != qv::NULLHANDLE) qv::DbClose(db);
}

BENCHMARK(BM_ExportRowsByListValue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
