// Opening and reading a view of 20,000 documents sorted by a text column:
// each iteration opens the collection (the index is built in memory) and
// reads every entry with the universal id, class and indent level, buffer
// after buffer. The same run reads the same documents in note-id order
// (each note opened and its Subject read, as a caller without a view does)
// and reports view time / note-id-order time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_data.h"
#include "platform/nnotes.h"

namespace {

using namespace qv;

constexpr int kDocuments = 20000;

// A data directory of its own for the run, gone afterwards.
class BenchData {
 public:
  BenchData() {
    char templ[] = "/tmp/qvviewbench-XXXXXX";
    if (mkdtemp(templ) != nullptr) dir_ = templ;
    std::ofstream(dir_ + "/notes.ini") << "Directory=" << dir_ << "\n";
    setenv("QV_NOTESINI", (dir_ + "/notes.ini").c_str(), 1);
  }
  ~BenchData() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

// The documents and a view sorted by Subject; the view's note id.
NOTEID Build(DBHANDLE db, std::vector<NOTEID>* ids) {
  std::mt19937 rng(7);
  const char* words[] = {"report", "Budget", "résumé", "Zebra", "apple", "minutes"};
  for (int i = 0; i < kDocuments; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) return 0;
    std::string subject = std::string(words[rng() % std::size(words)]) + " " + std::to_string(rng() % 5000);
    std::string lmbcs(subject.size() * 3, '\0');
    lmbcs.resize(CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, subject.data(), static_cast<DWORD>(subject.size()),
                                   lmbcs.data(), static_cast<DWORD>(lmbcs.size())));
    ItemSetText(note, "Form", "Memo", MAXWORD_LEN);
    ItemSetText(note, "Subject", lmbcs.c_str(), MAXWORD_LEN);
    if (NSFNoteUpdate(note, 0) != NOERROR) return 0;
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    ids->push_back(id);
    NoteClose(note);
  }
  return qvbench::SaveSortedView(db, "By Subject", "Subject");
}

// Opens the view and reads every entry; the number of entries read.
DWORD ReadView(DBHANDLE db, NOTEID view_id) {
  return qvbench::ReadWholeView(db, view_id, VIEW_READ_UNID | VIEW_READ_NOTECLASS | VIEW_READ_INDENTLEVEL);
}

// Opens every note in note-id order and reads its Subject.
DWORD ReadNotes(DBHANDLE db, const std::vector<NOTEID>& ids) {
  DWORD total = 0;
  char subject[128];
  for (NOTEID id : ids) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db, id, 0, &note) != NOERROR) continue;
    total += ItemGetText(note, "Subject", subject, sizeof subject) > 0 ? 1 : 0;
    NoteClose(note);
  }
  return total;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_OpenAndReadView(benchmark::State& state) {
  BenchData data;
  DBHANDLE db = NULLHANDLE;
  std::vector<NOTEID> ids;
  NOTEID view = 0;
  if (DbCreate("view.nsf", "view bench", nullptr) != NOERROR || DbOpen("view.nsf", &db) != NOERROR ||
      (view = Build(db, &ids)) == 0) {
    state.SkipWithError("cannot build the database");
    return;
  }
  double view_s = 0, notes_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (ReadView(db, view) != kDocuments) state.SkipWithError("the view lost entries");
    view_s += Seconds(start);
    start = std::chrono::steady_clock::now();
    if (ReadNotes(db, ids) != kDocuments) state.SkipWithError("notes could not be read");
    notes_s += Seconds(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["documents"] = kDocuments;
  state.counters["view_ms"] = view_s / n * 1000;
  state.counters["notes_in_id_order_ms"] = notes_s / n * 1000;
  state.counters["view_over_notes"] = notes_s > 0 ? view_s / notes_s : 0;
  DbClose(db);
}
BENCHMARK(BM_OpenAndReadView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
