// A note whose Body holds a stored record run, cut into item values at
// record boundaries, in a new database of the benchmark's data directory;
// closed with the object.
#pragma once
#include <string>

#include "bench_data.h"
#include "corpus_runs.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"

namespace qvbench {

class RunNote {
 public:
  // item_limit: item values are cut before they pass it.
  RunNote(const TempData& data, const char* file, const std::string& run,
          std::size_t item_limit) {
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

 private:
  qv::DBHANDLE db_ = qv::NULLHANDLE;
  qv::NOTEHANDLE note_ = qv::NULLHANDLE;
};

}  // namespace qvbench
