// The data exports of a collection of 20,000 documents of ten items (texts,
// a text list, numbers and a time) to a file on disk, as JSON, XML and CSV.
// Each iteration exports once and, in the same run, opens the same notes
// and reads the same ten items (NSFItemInfo, the value locked): documents
// per second of the export and its time as a ratio to that floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "LSXLsiSession.h"
#include "VexilCollection.h"
#include "bench_data.h"
#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/timedate.h"

namespace {

using namespace qv;

// Measures how much work a data export adds to merely opening notes and finding their items. Build
// saves the documents and collects their ids in a table, and the collection is filled from it
// before timing starts. In each iteration the collection writes one file in the chosen format, and
// then ReadItems walks the same collection's document list for the floor. Both halves are timed
// with ThreadSeconds, and the benchmark's argument picks the format.
constexpr int kDocuments = 20000;
constexpr char kItems[] = "Subject,From,Categories,PostedDate,Size,Ratio,Status,Location,Note,Priority";
// The same ten names as in kItems. The export takes them as one comma-separated list and the floor
// takes them one by one, so the two lists must change together or the ratio compares different
// work.
const char* const kItemNames[] = {"Subject", "From", "Categories", "PostedDate", "Size",
                                  "Ratio", "Status", "Location", "Note", "Priority"};

// Values vary with i: document 3 has Size 1003, Ratio 0.25, Status "Open" and Priority 3. The
// ampersand, comma, quotes, angle brackets and tab in the texts are characters that one or another
// of the output formats has to escape or quote. Ratio divides by i + 1 so that document 0 gives 1
// and not a division by zero.
bool Build(DBHANDLE db, DHANDLE ids) {
  for (int i = 0; i < kDocuments; ++i) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteCreate(db, &note) != NOERROR) return false;
    TIMEDATE when;
    TimeGetCurrent(&when);
    const std::string n = std::to_string(i);
    bool ok = ItemSetText(note, "Form", "Memo", MAXWORD_LEN) == NOERROR &&
              ItemSetText(note, "Subject", ("Quarterly figures & plans " + n).c_str(), MAXWORD_LEN) == NOERROR &&
              ItemSetText(note, "From", ("CN=Person " + n + "/O=Acme").c_str(), MAXWORD_LEN) == NOERROR &&
              ItemTextListAppend(note, "Categories", "Finance", 7, 1) == NOERROR &&
              ItemTextListAppend(note, "Categories", "Travel, \"abroad\"", 17, 1) == NOERROR &&
              ItemSetTime(note, "PostedDate", &when) == NOERROR &&
              ItemSetNumber(note, "Size", 1000.0 + i) == NOERROR &&
              ItemSetNumber(note, "Ratio", 1.0 / (i + 1)) == NOERROR &&
              ItemSetText(note, "Status", i % 2 ? "Open" : "Closed", MAXWORD_LEN) == NOERROR &&
              ItemSetText(note, "Location", "Room <4>", MAXWORD_LEN) == NOERROR &&
              ItemSetText(note, "Note", "Line one\tand two", MAXWORD_LEN) == NOERROR &&
              ItemSetNumber(note, "Priority", i % 5) == NOERROR && NSFNoteUpdate(note, 0) == NOERROR;
    // Asked for after the save, which is what gives a new note its id.
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
    if (!ok || IdTableInsert(ids, id, nullptr) != NOERROR) return false;
  }
  return true;
}

// The floor: every note opened by its universal id, as the export opens
// it, and its ten items found and read.
bool ReadItems(DBHANDLE db, const VexilCollection& c) {
  // Follows the collection's own linked list, not the ID table, so the floor visits the documents
  // the export visits. The collection must be filled first; an empty list would return true at
  // once.
  for (const vexil_collection* node = c.firstDoc; node != nullptr; node = node->next) {
    NOTEID id = 0;
    NOTEHANDLE note = NULLHANDLE;
    if (NoteGetInfoByUnid(db, &node->link.noteUnid, &id, nullptr, nullptr, nullptr) != NOERROR ||
        NoteOpenEx(db, id, 0x2000000, &note) != NOERROR)
      return false;
    for (const char* name : kItemNames) {
      BLOCKID item{};
      BLOCKID value{};
      WORD type = 0;
      DWORD length = 0;
      if (NSFItemInfo(note, name, 0, &item, &type, &value, &length) != NOERROR) return false;
      const void* bytes = MemLock(value);
      // Keeps the compiler from treating the locked pointer as unused. The value is located and
      // locked, but its bytes are not gone through.
      benchmark::DoNotOptimize(bytes);
      MemUnlock(value);
    }
    NoteClose(note);
  }
  return true;
}

void BM_ExportRecords(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  qvbench::TempData data;
  DBHANDLE db = NULLHANDLE;
  DHANDLE ids = NULLHANDLE;
  // The steps run left to right and stop at the first failure, so Build is reached only with an
  // open database and a created table.
  if (DbCreate("export.nsf", "export bench", nullptr) != NOERROR || DbOpen("export.nsf", &db) != NOERROR ||
      IdTableCreate(sizeof(NOTEID), &ids) != NOERROR || !Build(db, ids)) {
    state.SkipWithError("cannot build the database");
    return;
  }
  LSXLsiSession session;
  session.InitializeGlobalVariables();
  auto* collection = new VexilCollection(&session);
  session.AddToCOLLList(collection);
  if (collection->AddIDTable(db, ids) != kDocuments) {
    state.SkipWithError("the collection did not take every document");
    return;
  }
  const std::string path = data.File(format == 0 ? "out.json" : format == 1 ? "out.xml" : "out.csv");
  double export_s = 0;
  double floor_s = 0;
  for (auto _ : state) {
    double start = qvbench::ThreadSeconds();
    // Stays 0 unless one of the three formats runs, so an unknown argument is reported as a failed
    // export.
    int whole = 0;
    if (format == 0) whole = collection->ExportToJSON(path.c_str(), kItems, "", 0, nullptr);
    if (format == 1) whole = collection->ExportToXML(path.c_str(), kItems, "", 0, nullptr);
    if (format == 2) whole = collection->ExportToCSV(path.c_str(), kItems, "FieldTitles=Yes", nullptr);
    export_s += qvbench::ThreadSeconds() - start;
    // Success needs both the return value and the full count, so an export that stopped early is
    // not reported as a fast one. The check comes after the time is taken and is not part of it.
    if (whole != 1 || collection->EntriesProcessed != kDocuments) state.SkipWithError("the export failed");
    start = qvbench::ThreadSeconds();
    if (!ReadItems(db, *collection)) state.SkipWithError("the floor failed");
    floor_s += qvbench::ThreadSeconds() - start;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["documents"] = kDocuments;
  // With 2 iterations, 40,000 documents are divided by the summed export time; 8 seconds would
  // give 5,000 per second.
  state.counters["docs_per_s"] = export_s > 0 ? kDocuments * n / export_s : 0;
  state.counters["floor_docs_per_s"] = floor_s > 0 ? kDocuments * n / floor_s : 0;
  state.counters["export_over_floor"] = floor_s > 0 ? export_s / floor_s : 0;
  state.SetLabel(format == 0 ? "JSON" : format == 1 ? "XML" : "CSV");
  delete collection;
  IdTableFree(ids);
  DbClose(db);
}
// Each argument is a run of its own that builds its database afresh: 0 is JSON, 1 is XML and 2 is
// CSV.
BENCHMARK(BM_ExportRecords)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
