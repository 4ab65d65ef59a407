// The copy floor of the Message Processor: every document of a mail box
// found by the same search, opened with NoteOpenEx, written back unchanged
// with NSFNoteUpdate and closed, through the same platform layer. It runs
// only over the box that bench/mailbox_bench.py names in QV_BENCH_MAILBOX
// (a copy of the box the task converts), in its own process, so that the
// script can set its time and peak memory beside the task's pass. The box
// check runs the same way.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <cstdlib>

#include "platform/idtable.h"
#include "platform/nsf.h"
#include "platform/search.h"
#include "platform/status.h"
#include "server/searchcb.h"

namespace {

void BM_MailBoxCopyFloor(benchmark::State& state) {
  const char* box = std::getenv("QV_BENCH_MAILBOX");
  if (box == nullptr) {
    qvbench::SkipAbsentInput(state, "QV_BENCH_MAILBOX not set: bench/mailbox_bench.py runs this");
    return;
  }
  qv::DWORD notes = 0;
  for (auto _ : state) {
    qv::DBHANDLE db = qv::NULLHANDLE;
    qv::DHANDLE ids = qv::NULLHANDLE;
    if (qv::DbOpen(box, &db) != qv::NOERROR || qv::IdTableCreate(sizeof(qv::NOTEID), &ids) != qv::NOERROR ||
        qv::DbSearch(db, qv::NULLHANDLE, 0, qv::NOTE_CLASS_DOCUMENT, nullptr,
                     qv::SearchMatchToIDTable, &ids, nullptr) != qv::NOERROR) {
      state.SkipWithError("the mail box does not open");
      return;
    }
    qv::NOTEID id = 0;
    for (bool first = true; qv::IdTableScan(ids, first, &id); first = false) {
      qv::NOTEHANDLE note = qv::NULLHANDLE;
      if (qv::NoteOpenEx(db, id, qv::OPEN_RAW_MIME, &note) != qv::NOERROR) continue;
      qv::NSFNoteUpdate(note, qv::UPDATE_FORCE);
      qv::NoteClose(note);
      ++notes;
    }
    qv::IdTableFree(ids);
    qv::DbClose(db);
  }
  state.counters["notes"] = notes;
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

}  // namespace
