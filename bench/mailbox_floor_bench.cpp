// The copy floor of the Message Processor: every document of a mail box
// found by the same search, opened with NoteOpenEx, written back unchanged
// with NSFNoteUpdate and closed, through the same platform layer. It runs
// only over the box that bench/mailbox_bench.py names in QV_BENCH_MAILBOX
// (a copy of the box the task converts), in its own process, so that the
// script can set its time and peak memory beside the task's pass. The box
// check runs the same way, and so does the copy floor of an export
// (bench/export_bench.py).
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <cstdio>
#include <cstdlib>

#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/search.h"
#include "platform/status.h"
#include "server/searchcb.h"

namespace {

// Opens the database, finds its documents by the Message Processor's
// search, hands each to per_note opened as the task opens mail, and closes
// it. The number of documents handed over; -1 when the database does not
// open or cannot be searched.
template <typename PerNote>
long EachDocument(const char* path, PerNote per_note) {
  qv::DBHANDLE db = qv::NULLHANDLE;
  qv::DHANDLE ids = qv::NULLHANDLE;
  if (qv::DbOpen(path, &db) != qv::NOERROR) return -1;
  if (qv::IdTableCreate(sizeof(qv::NOTEID), &ids) != qv::NOERROR ||
      qv::DbSearch(db, qv::NULLHANDLE, 0, qv::NOTE_CLASS_DOCUMENT, nullptr, qv::SearchMatchToIDTable, &ids,
                   nullptr) != qv::NOERROR) {
    if (ids != qv::NULLHANDLE) qv::IdTableFree(ids);
    qv::DbClose(db);
    return -1;
  }
  long notes = 0;
  qv::NOTEID id = 0;
  for (bool first = true; qv::IdTableScan(ids, first, &id); first = false) {
    qv::NOTEHANDLE note = qv::NULLHANDLE;
    if (qv::NoteOpenEx(db, id, qv::OPEN_RAW_MIME, &note) != qv::NOERROR) continue;
    per_note(note);
    qv::NoteClose(note);
    ++notes;
  }
  qv::IdTableFree(ids);
  qv::DbClose(db);
  return notes;
}

void BM_MailBoxCopyFloor(benchmark::State& state) {
  const char* box = std::getenv("QV_BENCH_MAILBOX");
  if (box == nullptr) {
    qvbench::SkipAbsentInput(state, "QV_BENCH_MAILBOX not set: bench/mailbox_bench.py runs this");
    return;
  }
  long notes = 0;
  for (auto _ : state) {
    notes = EachDocument(box, [](qv::NOTEHANDLE note) { qv::NSFNoteUpdate(note, qv::UPDATE_FORCE); });
    if (notes < 0) {
      state.SkipWithError("the mail box does not open");
      return;
    }
  }
  state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_MailBoxCopyFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

// The check the Message Processor makes of a box before it writes into it
// (DbCheck: whole log frames, SQLite's quick check), with the open and
// close around it, over the same kind of copy: bench/mailbox_bench.py sets
// its time beside the pass's.
void BM_MailBoxCheck(benchmark::State& state) {
  const char* box = std::getenv("QV_BENCH_MAILBOX");
  if (box == nullptr) {
    qvbench::SkipAbsentInput(state, "QV_BENCH_MAILBOX not set: bench/mailbox_bench.py runs this");
    return;
  }
  qv::DWORD checked = 0;
  for (auto _ : state) {
    qv::DBHANDLE db = qv::NULLHANDLE;
    if (qv::DbOpen(box, &db) != qv::NOERROR) {
      state.SkipWithError("the mail box does not open");
      return;
    }
    const qv::STATUS status = qv::DbCheck(db);
    qv::DbClose(db);
    if (status != qv::NOERROR) {
      state.SkipWithError("the mail box failed its check");
      return;
    }
    ++checked;
  }
  state.counters["checked"] = checked;
}
BENCHMARK(BM_MailBoxCheck)->Iterations(1)->Unit(benchmark::kMillisecond);

// The copy floor of an export: every document of the database that
// bench/export_bench.py names in QV_BENCH_MAILBOX found by the same search,
// opened, the value of each of its Body items written to one file
// (QV_BENCH_EXPORT_FILE) and closed, through the same platform layer.
void BM_ExportCopyFloor(benchmark::State& state) {
  const char* database = std::getenv("QV_BENCH_MAILBOX");
  const char* file = std::getenv("QV_BENCH_EXPORT_FILE");
  if (database == nullptr || file == nullptr) {
    qvbench::SkipAbsentInput(state, "QV_BENCH_MAILBOX or QV_BENCH_EXPORT_FILE not set: bench/export_bench.py runs this");
    return;
  }
  long notes = 0;
  for (auto _ : state) {
    std::FILE* out = std::fopen(file, "wb");
    if (out == nullptr) {
      state.SkipWithError("the floor's file cannot be made");
      return;
    }
    notes = EachDocument(database, [out](qv::NOTEHANDLE note) {
      qv::BLOCKID item{}, value{};
      qv::WORD type = 0;
      qv::DWORD length = 0;
      for (qv::STATUS s = qv::NSFItemInfo(note, "Body", 0, &item, &type, &value, &length); s == qv::NOERROR;
           s = qv::NSFItemInfoNext(note, item, "Body", 0, &item, &type, &value, &length)) {
        if (const void* bytes = qv::MemLock(value)) {
          std::fwrite(bytes, 1, length, out);
          qv::MemUnlock(value);
        }
      }
    });
    if (std::fclose(out) != 0 || notes < 0) {
      state.SkipWithError("the database does not open or the floor's file was not written");
      return;
    }
  }
  state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_ExportCopyFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
