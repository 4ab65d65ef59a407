// The EPUB 3 book of a collection of 1,000 memos (ExportToEPub with its
// table of contents), in documents per second, as a ratio to the baseline
// run alongside: GenerateHTML of the same memos' bodies into memory, in
// the same iteration. Steps are timed in processor time of the thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "platform/idtable.h"
#include "platform/nsf.h"

namespace {

using namespace qv;

// Stores small memos in a database, then times two ways of turning them into output: one book for
// the whole collection, and one page per memo. Build saves the memos and puts their note ids in an
// ID table. The collection takes that table once before timing, while GenerateEachBody scans it
// again in each iteration, so the table and the database stay open until the loop has ended. Both
// sides are held to kMemos, so neither can look fast by leaving memos out.
constexpr int kMemos = 1000;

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
    // The id is read after NSFNoteUpdate because a new note gets its id when it is first saved.
    // The note is closed before ok is tested, so a memo that failed to save does not keep its
    // handle.
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
    if (!ok || IdTableInsert(ids, id, nullptr) != NOERROR) return false;
  }
  return true;
}

// The baseline: every memo's Body generated as HTML into memory.
bool GenerateEachBody(LSXLsiSession* session, DBHANDLE db, DHANDLE ids) {
  NOTEID id = 0;
  int generated = 0;
  // The first call starts the scan at the beginning of the table; later calls continue from the id
  // left by the call before.
  for (bool first = true; IdTableScan(ids, first, &id); first = false) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db, id, 0, &note) != NOERROR) return false;
    bool ok = false;
    {
      // The inner block ends the life of item before NoteClose, so it never outlives the note it
      // is connected to.
      VexilRTItem item(session);
      item.ConnectBackend(note, "Body", 0);
      VexilRTChunk* chunk = item.DefineChunk("Everything");
      char* text = nullptr;
      std::size_t length = 0;
      std::FILE* memory = open_memstream(&text, &length);
      char* rest = chunk != nullptr ? chunk->GenerateHTML("", "XHTML", "", 0, nullptr, memory, nullptr, nullptr)
                                    : nullptr;
      if (rest != nullptr) QV_FREE(session, rest);
      // A memory stream settles text and length when it is flushed or closed, so length is tested
      // only after fclose. The buffer comes from malloc and goes back through free, unlike rest,
      // which goes through QV_FREE.
      std::fclose(memory);
      ok = chunk != nullptr && chunk->status == NOERROR && length > 0;
      std::free(text);
    }
    NoteClose(note);
    if (!ok) return false;
    ++generated;
  }
  return generated == kMemos;
}

void BM_EpubCollection(benchmark::State& state) {
  qvbench::TempData data;
  DBHANDLE db = NULLHANDLE;
  DHANDLE ids = NULLHANDLE;
  if (DbCreate("memos.nsf", "epub bench", nullptr) != NOERROR || DbOpen("memos.nsf", &db) != NOERROR ||
      IdTableCreate(sizeof(NOTEID), &ids) != NOERROR || !Build(db, ids)) {
    state.SkipWithError("cannot build the database");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  VexilCollection collection(&session);
  if (collection.AddIDTable(db, ids) != kMemos) {
    state.SkipWithError("the collection did not take every memo");
    return;
  }
  const std::string dir = data.File("out");
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/memos.epub";
  double book_s = 0;
  double baseline_s = 0;
  for (auto _ : state) {
    double start = qvbench::ThreadSeconds();
    if (collection.ExportToEPub(path.c_str(), "Title=Subject", 0) != 1) {
      state.SkipWithError("the export failed");
      return;
    }
    book_s += qvbench::ThreadSeconds() - start;
    start = qvbench::ThreadSeconds();
    if (!GenerateEachBody(&session, db, ids)) {
      state.SkipWithError("the baseline failed");
      return;
    }
    baseline_s += qvbench::ThreadSeconds() - start;
  }
  // Memos over all iterations: 2 iterations of 1,000 give 2,000, so 4 seconds of export would be
  // reported as 500 memos per second.
  const double n = static_cast<double>(state.iterations()) * kMemos;
  state.counters["memos_per_s"] = book_s > 0 ? n / book_s : 0;
  state.counters["baseline_memos_per_s"] = baseline_s > 0 ? n / baseline_s : 0;
  state.counters["book_over_baseline"] = baseline_s > 0 ? book_s / baseline_s : 0;
  IdTableFree(ids);
  DbClose(db);
}
BENCHMARK(BM_EpubCollection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
