// Web archives of a collection of 1,000 memos: the capsule (every memo in
// one .mht) and one .mht per memo, in documents per second, each as a
// ratio to the baseline run alongside: SaveAsMimeInternal of the same
// memos' bodies, one web archive each, in the same iteration. Steps are
// timed in processor time of the thread.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "platform/idtable.h"
#include "platform/nsf.h"

namespace {

using namespace qv;

constexpr int kMemos = 1000;

// Fills db with the memos and inserts each saved note's id in ids, stopping at the first call that
// fails. A true result therefore means every memo was saved and listed.
bool Build(DBHANDLE db, DHANDLE ids) {
  for (int i = 0; i < kMemos; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) return false;
    const std::string subject = "Memo " + std::to_string(i);
    const std::string body = qvbench::OneParagraphBody("Minutes of meeting " + std::to_string(i));
    bool ok = ItemSetText(note, "Form", "Memo", MAXWORD_LEN) == NOERROR &&
              ItemSetText(note, "Subject", subject.c_str(), MAXWORD_LEN) == NOERROR &&
              ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, body.data(),
                         static_cast<DWORD>(body.size())) == NOERROR &&
              NSFNoteUpdate(note, 0) == NOERROR;
    // The id is asked for even after a failed save. It is not used then, because ok is tested
    // before the insert, and the note is closed first so neither outcome leaves it open.
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
    if (!ok || IdTableInsert(ids, id, nullptr) != NOERROR) return false;
  }
  return true;
}

// The baseline: every memo's Body saved as a web archive of its own.
bool SaveEachBody(LSXLsiSession* session, DBHANDLE db, DHANDLE ids, const std::string& dir) {
  NOTEID id = 0;
  int saved = 0;
  // The scan takes id as its position: the first call starts the table, and each later one moves
  // on from the id found before. The body must leave id unchanged.
  for (bool first = true; IdTableScan(ids, first, &id); first = false) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db, id, 0, &note) != NOERROR) return false;
    bool ok = false;
    {
      // The inner block ends the item before NoteClose, so its destructor runs while the note it
      // is connected to is still open.
      VexilRTItem item(session);
      item.ConnectBackend(note, "Body", 0);
      // The note id keeps the names apart within one pass. A second pass produces the same names
      // again.
      const std::string file = dir + "/base_" + std::to_string(id) + ".mht";
      item.SaveAsMimeInternal(file.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr,
                              nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, 0);
      // The outcome is read from the item's own fields, as the save's result is not looked at.
      ok = item.isConnected != 0 && item.status == 0;
    }
    NoteClose(note);
    if (!ok) return false;
    ++saved;
  }
  // A table that yielded fewer ids would make the baseline look faster, so a short count fails it.
  return saved == kMemos;
}

void BM_ArchiveExport(benchmark::State& state) {
  const bool capsule = state.range(0) == 1;
  qvbench::TempData data;
  DBHANDLE db = NULLHANDLE;
  DHANDLE ids = NULLHANDLE;
  if (DbCreate("memos.nsf", "archive bench", nullptr) != NOERROR ||
      DbOpen("memos.nsf", &db) != NOERROR || IdTableCreate(sizeof(NOTEID), &ids) != NOERROR ||
      !Build(db, ids)) {
    state.SkipWithError("cannot build the database");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  VexilCollection collection(&session);
  // The rates below divide by kMemos, so a collection holding any other number would falsify them.
  if (collection.AddIDTable(db, ids) != kMemos) {
    state.SkipWithError("the collection did not take every memo");
    return;
  }
  const std::string dir = data.File("out");
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/memos.mht";
  const char* options = capsule ? "Capsule=Yes" : "Capsule=2";
  double export_s = 0;
  double baseline_s = 0;
  for (auto _ : state) {
    double start = qvbench::ThreadSeconds();
    if (collection.ExportToWebArchive(path.c_str(), nullptr, "HTML", nullptr, 0, options, 0,
                                      nullptr, nullptr, nullptr) != 1) {
      state.SkipWithError("the export failed");
      return;
    }
    export_s += qvbench::ThreadSeconds() - start;
    start = qvbench::ThreadSeconds();
    if (!SaveEachBody(&session, db, ids, dir)) {
      state.SkipWithError("the baseline failed");
      return;
    }
    baseline_s += qvbench::ThreadSeconds() - start;
  }
  // The count must equal one export's memos although two exports have run, so it is compared with
  // kMemos and not with n.
  if (collection.EntriesProcessed != kMemos) state.SkipWithError("the export lost memos");
  // Two iterations give n = 2000; 4 seconds of export would then read as 500 memos per second.
  const double n = static_cast<double>(state.iterations()) * kMemos;
  state.counters["memos_per_s"] = export_s > 0 ? n / export_s : 0;
  state.counters["baseline_memos_per_s"] = baseline_s > 0 ? n / baseline_s : 0;
  state.counters["export_over_baseline"] = baseline_s > 0 ? export_s / baseline_s : 0;
  IdTableFree(ids);
  DbClose(db);
}
// The iteration count is fixed at two. UseRealTime affects only the library's own time column,
// while the counters come from ThreadSeconds.
BENCHMARK(BM_ArchiveExport)
    ->Arg(1)
    ->Arg(2)
    ->ArgNames({"capsule"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
