// The copy floor of the Message Processor: every document of a mail box
// found by the same search and opened with NoteOpenEx, its items copied into
// a new note of the same box, that note stored with NSFNoteUpdate (its own
// transaction, as the pass saves each memo) and both closed, through the
// same platform layer. It measures reading a memo and storing a memo of the
// same size: a save of the opened memo unchanged would write next to nothing
// now that a save writes only the rows that changed. It runs only over the
// box that bench/mailbox_bench.py names in QV_BENCH_MAILBOX (a copy of the
// box the task converts), in its own process, so that the script can set
// its time and peak memory beside the task's pass. The box check runs the
// same way, and so does the copy floor of an export (bench/export_bench.py).
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/search.h"
#include "platform/status.h"
#include "server/searchcb.h"

namespace {

// Finds the documents of the open database by the Message Processor's
// search and hands each to per_note opened as the task opens mail. The
// number of documents handed over; -1 when the database cannot be searched.
template <typename PerNote>
long EachDocumentOf(qv::DBHANDLE db, PerNote per_note) {
  qv::DHANDLE ids = qv::NULLHANDLE;
  if (qv::IdTableCreate(sizeof(qv::NOTEID), &ids) != qv::NOERROR ||
      qv::DbSearch(db, qv::NULLHANDLE, 0, qv::NOTE_CLASS_DOCUMENT, nullptr, qv::SearchMatchToIDTable, &ids,
                   nullptr) != qv::NOERROR) {
    if (ids != qv::NULLHANDLE) qv::IdTableFree(ids);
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
  return notes;
}

// EachDocumentOf over the database opened for it and closed after; -1 when
// it does not open.
template <typename PerNote>
long EachDocument(const char* path, PerNote per_note) {
  qv::DBHANDLE db = qv::NULLHANDLE;
  if (qv::DbOpen(path, &db) != qv::NOERROR) return -1;
  const long notes = EachDocumentOf(db, per_note);
  qv::DbClose(db);
  return notes;
}

// Copies every item of the note (name, flags, type and value) into a new
// note of db and stores it; false when an item or the save fails.
bool StoreCopyOf(qv::DBHANDLE db, qv::NOTEHANDLE note) {
  qv::NOTEHANDLE copy = qv::NULLHANDLE;
  if (qv::NoteCreate(db, &copy) != qv::NOERROR) return false;
  bool copied = true;
  char name[256];
  qv::BLOCKID item{}, value{};
  qv::WORD type = 0;
  qv::DWORD length = 0;
  for (qv::STATUS s = qv::NSFItemInfo(note, nullptr, 0, &item, &type, &value, &length); copied && s == qv::NOERROR;
       s = qv::NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &length)) {
    qv::WORD flags = 0;
    const auto* bytes = static_cast<const unsigned char*>(qv::MemLock(value));
    // The value starts with its type word; ItemAppend takes what follows.
    copied = bytes != nullptr && length >= sizeof(qv::WORD) &&
             qv::ItemDescribe(note, item, &flags, name, sizeof name) == qv::NOERROR &&
             qv::ItemAppend(copy, flags, name, 0, type, bytes + sizeof(qv::WORD), length - sizeof(qv::WORD)) ==
                 qv::NOERROR;
    if (bytes != nullptr) qv::MemUnlock(value);
  }
  copied = copied && qv::NSFNoteUpdate(copy, qv::UPDATE_FORCE) == qv::NOERROR;
  qv::NoteClose(copy);
  return copied;
}

void BM_MailBoxCopyFloor(benchmark::State& state) {
  const char* box = std::getenv("QV_BENCH_MAILBOX");
  if (box == nullptr) {
    qvbench::SkipAbsentInput(state, "QV_BENCH_MAILBOX not set: bench/mailbox_bench.py runs this");
    return;
  }
  long notes = 0;
  for (auto _ : state) {
    long stored = 0;
    qv::DBHANDLE db = qv::NULLHANDLE;
    if (qv::DbOpen(box, &db) != qv::NOERROR) {
      state.SkipWithError("the mail box does not open");
      return;
    }
    notes = EachDocumentOf(db, [db, &stored](qv::NOTEHANDLE note) {
      if (StoreCopyOf(db, note)) ++stored;
    });
    qv::DbClose(db);
    if (notes < 0) {
      state.SkipWithError("the mail box cannot be searched");
      return;
    }
    if (stored != notes) {
      state.SkipWithError("a copy of a memo was not stored");
      return;
    }
  }
  state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_MailBoxCopyFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

// The check the Message Processor makes of a box before it writes into it
// (DbCheck: whole log frames, SQLite's quick check) over the same kind of
// copy, on the handle the pass then uses: the check alone ("check_ms"; the
// open and close are the pass's own), then every memo opened as the pass
// opens them on that handle ("read_ms"). Both in CPU time of the process:
// on a shared machine its wall time says more about the neighbours. BM_MailBoxRead opens the memos of
// another copy without the check: bench/mailbox_bench.py sets the check's
// time, and what it adds to the reading of the box, beside the pass's.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void CheckAndRead(benchmark::State& state, bool check) {
  const char* box = std::getenv("QV_BENCH_MAILBOX");
  if (box == nullptr) {
    qvbench::SkipAbsentInput(state, "QV_BENCH_MAILBOX not set: bench/mailbox_bench.py runs this");
    return;
  }
  qv::DWORD checked = 0;
  double check_seconds = 0;
  double read_seconds = 0;
  long notes = 0;
  for (auto _ : state) {
    qv::DBHANDLE db = qv::NULLHANDLE;
    if (qv::DbOpen(box, &db) != qv::NOERROR) {
      state.SkipWithError("the mail box does not open");
      return;
    }
    const double start = CpuSeconds();
    const qv::STATUS status = check ? qv::DbCheck(db) : qv::NOERROR;
    const double checked_at = CpuSeconds();
    notes = status == qv::NOERROR ? EachDocumentOf(db, [](qv::NOTEHANDLE) {}) : -1;
    const double read_at = CpuSeconds();
    qv::DbClose(db);
    if (notes < 0) {
      state.SkipWithError("the mail box failed its check or cannot be searched");
      return;
    }
    check_seconds = checked_at - start;
    read_seconds = read_at - checked_at;
    state.SetIterationTime(check_seconds + read_seconds);
    checked += check ? 1 : 0;
  }
  state.counters["checked"] = checked;
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["check_ms"] = check_seconds * 1e3;
  state.counters["read_ms"] = read_seconds * 1e3;
}
void BM_MailBoxCheck(benchmark::State& state) { CheckAndRead(state, true); }
void BM_MailBoxRead(benchmark::State& state) { CheckAndRead(state, false); }
BENCHMARK(BM_MailBoxCheck)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MailBoxRead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The box check at each of its depths over the box bench/box_check_bench.py
// names in QV_BENCH_MAILBOX, on a handle opened for it: argument 0 every
// page (what a pass does after an unclean end or once per period), 1 the
// log and the header only (a pass after a clean end). "check_ms" is the
// check's CPU time. BM_MailBoxOpenClose is the baseline run beside it: the
// same box opened and closed, with nothing checked ("open_ms").
void BM_MailBoxCheckDepth(benchmark::State& state) {
  const char* box = std::getenv("QV_BENCH_MAILBOX");
  if (box == nullptr) {
    qvbench::SkipAbsentInput(state, "QV_BENCH_MAILBOX not set: bench/box_check_bench.py runs this");
    return;
  }
  const qv::DbCheckDepth depth = state.range(0) == 0 ? qv::DbCheckDepth::kEveryPage : qv::DbCheckDepth::kLogAndHeader;
  double check_seconds = 0;
  for (auto _ : state) {
    qv::DBHANDLE db = qv::NULLHANDLE;
    if (qv::DbOpen(box, &db) != qv::NOERROR) {
      state.SkipWithError("the mail box does not open");
      return;
    }
    const double start = CpuSeconds();
    const qv::STATUS status = qv::DbCheck(db, depth);
    check_seconds = CpuSeconds() - start;
    qv::DbClose(db);
    if (status != qv::NOERROR) {
      state.SkipWithError("the mail box failed its check");
      return;
    }
    state.SetIterationTime(check_seconds);
  }
  state.counters["check_ms"] = check_seconds * 1e3;
}
BENCHMARK(BM_MailBoxCheckDepth)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MailBoxOpenClose(benchmark::State& state) {
  const char* box = std::getenv("QV_BENCH_MAILBOX");
  if (box == nullptr) {
    qvbench::SkipAbsentInput(state, "QV_BENCH_MAILBOX not set: bench/box_check_bench.py runs this");
    return;
  }
  double open_seconds = 0;
  for (auto _ : state) {
    const double start = CpuSeconds();
    qv::DBHANDLE db = qv::NULLHANDLE;
    if (qv::DbOpen(box, &db) != qv::NOERROR) {
      state.SkipWithError("the mail box does not open");
      return;
    }
    qv::DbClose(db);
    open_seconds = CpuSeconds() - start;
    state.SetIterationTime(open_seconds);
  }
  state.counters["open_ms"] = open_seconds * 1e3;
}
BENCHMARK(BM_MailBoxOpenClose)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
