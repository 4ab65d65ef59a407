// Selecting the documents of a view of 20,000 documents sorted by a text
// column into a collection. BM_AddByView: each iteration adds the whole
// view to a new collection (AddByView: the view found, opened, read buffer
// after buffer and every document appended once), and, in the same run,
// opens the same view and reads its note ids with ViewReadEntries alone;
// it reports add time / read time, what selecting adds to reading the view.
// BM_AddByViewLateBound: LateBinding=Yes (one node, the view counted but no
// document appended) against the plain road of the same view.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "bench_data.h"
#include "platform/nnotes.h"

namespace {

using namespace qv;

constexpr int kDocuments = 20000;
constexpr char kDb[] = "select.nsf";

// The documents and the view "By Subject"; false when it cannot be built.
bool Build() {
  DBHANDLE db = NULLHANDLE;
  if (DbCreate(kDb, "select bench", nullptr) != NOERROR || DbOpen(kDb, &db) != NOERROR) return false;
  std::mt19937 rng(5);
  const char* words[] = {"report", "Budget", "minutes", "Zebra", "apple", "Quarterly"};
  bool ok = true;
  for (int i = 0; i < kDocuments && ok; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) {
      ok = false;
      break;
    }
    const std::string subject = std::string(words[rng() % std::size(words)]) + " " + std::to_string(rng() % 5000);
    ok = ItemSetText(note, "Form", "Memo", MAXWORD_LEN) == NOERROR &&
         ItemSetText(note, "Subject", subject.c_str(), MAXWORD_LEN) == NOERROR &&
         NSFNoteUpdate(note, 0) == NOERROR;
    NoteClose(note);
  }
  ok = ok && qvbench::SaveSortedView(db, "By Subject", "Subject") != 0;
  DbClose(db);
  return ok;
}

// Opens the view and reads its note ids buffer after buffer; the entries
// read.
DWORD ReadNoteIds() {
  DBHANDLE db = NULLHANDLE;
  if (DbOpen(kDb, &db) != NOERROR) return 0;
  NOTEID view_id = 0;
  const DWORD total = DesignFindViewByName(db, "By Subject", &view_id) == NOERROR
                          ? qvbench::ReadWholeView(db, view_id, VIEW_READ_NOTEID)
                          : 0;
  DbClose(db);
  return total;
}

// A new collection of the view's documents; its Count.
DWORD AddView(LSXLsiSession* session, const char* options) {
  VexilCollection collection(session);
  collection.AddByView(nullptr, kDb, "By Subject", nullptr, options);
  return collection.Count;
}

void Compare(benchmark::State& state, const char* options, bool against_read) {
  qvbench::TempData data;
  if (!Build()) {
    state.SkipWithError("cannot build the database");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  double measured_s = 0;
  double baseline_s = 0;
  for (auto _ : state) {
    double start = qvbench::ThreadSeconds();
    if (AddView(&session, options) != kDocuments) state.SkipWithError("the selection lost documents");
    measured_s += qvbench::ThreadSeconds() - start;
    start = qvbench::ThreadSeconds();
    const DWORD baseline = against_read ? ReadNoteIds() : AddView(&session, nullptr);
    if (baseline != kDocuments) state.SkipWithError("the baseline lost documents");
    baseline_s += qvbench::ThreadSeconds() - start;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["documents"] = kDocuments;
  state.counters["measured_ms"] = measured_s / n * 1000;
  state.counters["baseline_ms"] = baseline_s / n * 1000;
  state.counters["ratio"] = baseline_s > 0 ? measured_s / baseline_s : 0;
}

// AddByView against ViewReadEntries of the note ids alone.
void BM_AddByView(benchmark::State& state) { Compare(state, nullptr, true); }
BENCHMARK(BM_AddByView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// LateBinding=Yes against the plain road.
void BM_AddByViewLateBound(benchmark::State& state) { Compare(state, "LateBinding=Yes", false); }
BENCHMARK(BM_AddByViewLateBound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
