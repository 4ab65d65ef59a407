// Design lookups in a database of 2,000 and 10,000 documents and twenty
// design notes, as the htm export and the Message Processor make them for
// each memo: a name the database does not hold (each lookup a new name, so
// that no remembered answer serves it), a form found by name, and one
// missing name asked again (remembered). Each against a baseline run
// alongside: a document opened and closed by its id (without a baseline the
// run fails). Time per lookup flat from 2,000 to 10,000 documents means no
// lookup reads the documents.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_data.h"
#include "platform/design.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "run_note.h"

namespace {

using namespace qv;

constexpr int kForms = 20;

bool SaveNote(DBHANDLE db, WORD note_class, const std::string& title, NOTEID* id) {
  NOTEHANDLE note = NULLHANDLE;
  if (NoteCreate(db, &note) != NOERROR) return false;
  NoteSetInfo(note, _NOTE_CLASS, &note_class);
  if (note_class == NOTE_CLASS_DOCUMENT) {
    ItemSetText(note, "Form", "Memo", MAXWORD_LEN);
    ItemSetText(note, "Subject", title.c_str(), MAXWORD_LEN);
  } else {
    ItemSetText(note, "$TITLE", title.c_str(), MAXWORD_LEN);
    ItemSetText(note, "$Flags", "", MAXWORD_LEN);
  }
  const bool ok = NSFNoteUpdate(note, 0) == NOERROR;
  if (ok && id != nullptr) NoteGetInfo(note, _NOTE_ID, id);
  NoteClose(note);
  return ok;
}

void BM_DesignLookupOverDocuments(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  qvbench::TempData data;
  const std::string path = data.File("design.nsf");
  DBHANDLE db = NULLHANDLE;
  if (DbCreate(path.c_str(), "Design", nullptr) != NOERROR || DbOpen(path.c_str(), &db) != NOERROR) {
    state.SkipWithError("no database");
    return;
  }
  bool made = DbTransactionBegin(db) == NOERROR;
  NOTEID document = 0;
  for (int i = 0; made && i < documents; ++i)
    made = SaveNote(db, NOTE_CLASS_DOCUMENT, "memo " + std::to_string(i), &document);
  for (int i = 0; made && i < kForms; ++i)
    made = SaveNote(db, NOTE_CLASS_FORM, "Form " + std::to_string(i), nullptr);
  made = made && DbTransactionCommit(db) == NOERROR;
  if (!made) {
    DbClose(db);
    state.SkipWithError("the database could not be filled");
    return;
  }
  double missing_s = 0;
  double found_s = 0;
  double again_s = 0;
  double baseline_s = 0;
  bool baseline_ran = true;
  long long asked = 0;
  for (auto _ : state) {
    NOTEID id = 0;
    const std::string name = "banner-" + std::to_string(asked++) + ".gif";
    const bool ok =
        qvbench::TimeStep([&] { return DesignFindNote(db, name.c_str(), NOTE_CLASS_FORM, "*", &id) == ERR_QV_NOT_FOUND; },
                          &missing_s) &&
        qvbench::TimeStep([&] { return DesignFindNote(db, "Form 7", NOTE_CLASS_FORM, "*", &id) == NOERROR; },
                          &found_s) &&
        qvbench::TimeStep([&] { return DesignFindNote(db, "logo.gif", NOTE_CLASS_FORM, "*", &id) == ERR_QV_NOT_FOUND; },
                          &again_s);
    if (!ok) {
      state.SkipWithError("a lookup failed");
      break;
    }
    baseline_ran = qvbench::TimeStep(
                       [&] {
                         NOTEHANDLE note = NULLHANDLE;
                         if (NoteOpen(db, document, 0, &note) != NOERROR) return false;
                         NoteClose(note);
                         return true;
                       },
                       &baseline_s) &&
                   baseline_ran;
  }
  DbClose(db);
  if (!baseline_ran || baseline_s <= 0) {
    state.SkipWithError("the baseline did not run");
    return;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["missing_us"] = missing_s / n * 1e6;
  state.counters["found_us"] = found_s / n * 1e6;
  state.counters["remembered_us"] = again_s / n * 1e6;
  state.counters["baseline_us"] = baseline_s / n * 1e6;
  state.counters["missing_over_baseline"] = missing_s / baseline_s;
  state.counters["found_over_baseline"] = found_s / baseline_s;
}
BENCHMARK(BM_DesignLookupOverDocuments)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
