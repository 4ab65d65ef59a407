// Sorting a collection of 20,000 documents with two levels of category:
// each iteration runs SortCollection (which computes the titles and
// categories, opening every note, then sorts the categories, each
// category's documents and the rest) and, on the same collection, the
// titles and categories alone (SetTitleAndCats: the same note opens). It
// reports sort time / titles time: what the sort adds to the note opens it
// cannot do without. Both steps are timed in processor time of the thread.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "bench_data.h"
#include "platform/idtable.h"
#include "platform/nsf.h"

namespace {

using namespace qv;

constexpr int kDocuments = 20000;
constexpr char kOptions[] = "Cat1Sort=desc Cat2Sort=num TitleSort=case";

// Documents with a Subject of words and numbers, and two category items:
// 40 first-level values (some differing only in case) and 12 second-level
// numbers; every 50th document has no first-level category.
bool Build(DBHANDLE db, DHANDLE ids) {
  std::mt19937 rng(11);
  const char* words[] = {"report", "Budget", "minutes", "Zebra", "apple", "Quarterly"};
  for (int i = 0; i < kDocuments; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) return false;
    const std::string subject = std::string(words[rng() % std::size(words)]) + " " + std::to_string(rng() % 5000);
    const std::string category =
        i % 50 == 0 ? "" : (rng() % 2 ? "Group " : "group ") + std::to_string(rng() % 20);
    const std::string part = std::to_string(rng() % 12) + " part";
    bool ok = ItemSetText(note, "Form", "Memo", MAXWORD_LEN) == NOERROR &&
              ItemSetText(note, "Subject", subject.c_str(), MAXWORD_LEN) == NOERROR &&
              ItemSetText(note, "Category", category.c_str(), MAXWORD_LEN) == NOERROR &&
              ItemSetText(note, "SubCategory", part.c_str(), MAXWORD_LEN) == NOERROR &&
              NSFNoteUpdate(note, 0) == NOERROR;
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
    if (!ok || IdTableInsert(ids, id, nullptr) != NOERROR) return false;
  }
  return true;
}

void BM_SortCollection(benchmark::State& state) {
  qvbench::TempData data;
  DBHANDLE db = NULLHANDLE;
  DHANDLE ids = NULLHANDLE;
  if (DbCreate("sort.nsf", "sort bench", nullptr) != NOERROR || DbOpen("sort.nsf", &db) != NOERROR ||
      IdTableCreate(sizeof(NOTEID), &ids) != NOERROR || !Build(db, ids)) {
    state.SkipWithError("cannot build the database");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  VexilCollection collection(&session);
  if (collection.AddIDTable(db, ids) != kDocuments) {
    state.SkipWithError("the collection did not take every document");
    return;
  }
  double sort_s = 0;
  double titles_s = 0;
  for (auto _ : state) {
    double start = qvbench::ThreadSeconds();
    if (collection.SortCollection("Subject", "Category", "SubCategory", kOptions) != 1)
      state.SkipWithError("the sort failed");
    sort_s += qvbench::ThreadSeconds() - start;
    start = qvbench::ThreadSeconds();
    if (collection.SetTitleAndCats("Subject", "Category", "SubCategory", kOptions) != 0)
      state.SkipWithError("the titles failed");
    titles_s += qvbench::ThreadSeconds() - start;
  }
  DWORD listed = 0;
  for (const vexil_collection* n = collection.firstDoc; n != nullptr; n = n->next) ++listed;
  if (listed != kDocuments) state.SkipWithError("the sort lost documents");
  const double n = static_cast<double>(state.iterations());
  state.counters["documents"] = kDocuments;
  state.counters["sort_ms"] = sort_s / n * 1000;
  state.counters["titles_ms"] = titles_s / n * 1000;
  state.counters["sort_over_titles"] = titles_s > 0 ? sort_s / titles_s : 0;
  IdTableFree(ids);
  DbClose(db);
}
BENCHMARK(BM_SortCollection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
