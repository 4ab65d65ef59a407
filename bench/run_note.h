// A note whose Body holds a stored record run, cut into item values at
// record boundaries, in a new database of the benchmark's data directory;
// closed with the object. Beside it, the set-up steps the benchmarks over
// such a body share: the corpus run's note, an item on a note the benchmark
// holds, the load and store the engine's runs are compared with, a plain
// walk over loaded records, and the clock.
#pragma once
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <memory>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "bench_data.h"
#include "core/tracked.h"
#include "corpus_runs.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qvbench {

class RunNote {
 public:
  // item_limit: item values are cut before they pass it.
  RunNote(const TempData& data, const char* file, const std::string& run, std::size_t item_limit) {
    const std::string path = data.File(file);
    if (qv::DbCreate(path.c_str(), file, nullptr) != qv::NOERROR ||
        qv::DbOpen(path.c_str(), &db_) != qv::NOERROR || qv::NoteCreate(db_, &note_) != qv::NOERROR)
      return;
    for (const std::string& piece : ItemPieces(run, item_limit))
      qv::ItemAppend(note_, 0, "Body", 0, qv::TYPE_COMPOSITE, piece.data(),
                     static_cast<qv::DWORD>(piece.size()));
  }
  ~RunNote() {
    if (note_ != qv::NULLHANDLE) qv::NoteClose(note_);
    if (db_ != qv::NULLHANDLE) qv::DbClose(db_);
  }
  RunNote(const RunNote&) = delete;
  RunNote& operator=(const RunNote&) = delete;
  // Null when the database or note could not be made.
  qv::NOTEHANDLE note() const { return note_; }
  // The note's database (null when it could not be made).
  qv::DBHANDLE db() const { return db_; }

 private:
  qv::DBHANDLE db_ = qv::NULLHANDLE;
  qv::NOTEHANDLE note_ = qv::NULLHANDLE;
};

// Seconds from start to now on the steady clock.
inline double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The note holding the largest carved run as its Body (item values cut
// before item_limit) in the file of the data directory; the run itself into
// *run when asked. Null, the benchmark told why, without the corpus or a
// database.
inline std::unique_ptr<RunNote> CorpusRunNote(benchmark::State& state, const TempData& data,
                                              const char* file, std::size_t item_limit,
                                              std::string* run = nullptr) {
  std::string bytes = LargestCarvedRun();
  if (bytes.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return nullptr;
  }
  auto body = std::make_unique<RunNote>(data, file, bytes, item_limit);
  if (body->note() == qv::NULLHANDLE) {
    state.SkipWithError("no database");
    return nullptr;
  }
  if (run != nullptr) *run = std::move(bytes);
  return body;
}

// A new item of the session naming an item of a note the benchmark holds:
// the item never closes the note and is not connected (the benchmark loads
// its records itself). Deleted by the caller.
inline qv::VexilRTItem* ItemOnHeldNote(qv::LSXLsiSession* session, qv::NOTEHANDLE note,
                                       const char* item_name) {
  auto* item = new qv::VexilRTItem(session);
  item->noteHandle = note;
  item->state->callerOwnsHandles = 1;
  item->itemName = QV_STRDUP(session, item_name, 0);
  return item;
}

// A new item of the session connected to the item of a note the benchmark
// holds (the item never closes the note). Deleted by the caller.
inline qv::VexilRTItem* ConnectedItem(qv::LSXLsiSession* session, qv::NOTEHANDLE note,
                                      const char* item_name) {
  auto* item = new qv::VexilRTItem(session);
  item->ConnectBackend(note, item_name, 0);
  return item;
}

// One timed step of an iteration: step() run, its time added to *seconds.
// False when the step failed.
template <typename Step>
bool TimeStep(Step step, double* seconds) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = step();
  *seconds += Seconds(start);
  return ok;
}

// A copy of the held note converted to MIME in place, the conversion's time
// added to *seconds; the copy closed, the held note left as it is. False
// when the copy or the conversion failed.
inline bool ConvertCopyInPlace(qv::LSXLsiSession* session, qv::NOTEHANDLE held, double* seconds) {
  qv::NOTEHANDLE copy = qv::NULLHANDLE;
  if (qv::NoteCopy(held, &copy) != qv::NOERROR) return false;
  bool ok = false;
  {
    qv::VexilRTItem item(session);
    ok = item.ConnectBackend(copy, "Body", 0) == qv::NOERROR && item.isConnected &&
         TimeStep(
             [&] {
               item.ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
               return item.status == 0;
             },
             seconds);
  }
  qv::NoteClose(copy);
  return ok;
}

// TimeStep in processor time of the thread (ThreadSeconds): for a step that
// only computes, so that a ratio of two steps holds on a busy machine.
template <typename Step>
bool TimeStepOnThread(Step step, double* seconds) {
  const double start = ThreadSeconds();
  const bool ok = step();
  *seconds += ThreadSeconds() - start;
  return ok;
}

// The item's records loaded and committed back as its item: the plain load
// and store an engine run over the same records is compared with. True when
// both succeeded (the records stored and let go).
inline bool LoadAndStore(qv::VexilRTItem* item) {
  qv::STATUS status = 0;
  qv::RTRecordList* list = qv::LoadItemRecords(item, nullptr, 0, 0, nullptr, &status);
  if (list == nullptr || status != qv::NOERROR) return false;
  item->state->loadedRecords = list;
  item->Commit();
  return item->state->loadedRecords == nullptr;
}

// A plain walk from first over the linked records reading every byte of
// each; the sum of the bytes (kept from the optimiser).
inline unsigned long ReadEveryByte(const qv::RTRecordNode* first) {
  unsigned long sum = 0;
  for (const qv::RTRecordNode* n = first; n != nullptr; n = n->next) {
    for (qv::DWORD i = 0; i < n->length; ++i) sum += static_cast<unsigned char>(n->data[i]);
  }
  benchmark::DoNotOptimize(sum);
  return sum;
}

}  // namespace qvbench
