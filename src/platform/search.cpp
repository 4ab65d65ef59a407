// Database search: the notes of one database in note-id order, filtered by
// class and modification time, tested with a compiled formula and reported
// one by one with their search-match records.
#include "platform/search.h"

#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf_internal.h"
#include "platform/status.h"

#include <vector>

namespace qv {
namespace {

using nsf::Db;
using nsf::Stmt;

// One row of the candidate list, read before any callback runs: callbacks
// change and save notes, which must not disturb the walk.
struct Candidate {
  NOTEID id = 0;
  WORD note_class = 0;
  bool deleted = false;
  ORIGINATORID oid;
  TIMEDATE modified;
};

constexpr int kOidSize = 28;

ORIGINATORID ReadOid(const BYTE* p) {
  ORIGINATORID oid;
  oid.File = nsf::GetTime(p);
  oid.Note = nsf::GetTime(p + 8);
  oid.Sequence = nsf::GetD(p + 16);
  oid.SequenceTime = nsf::GetTime(p + 20);
  return oid;
}

STATUS ReadDbPart(Db* db, TIMEDATE* part) {
  Stmt q(db->sql, "SELECT dbid_hi, dbid_lo FROM dbinfo WHERE id = 1");
  if (!q.ok() || q.step() != SQLITE_ROW) return ERR_QV_CORRUPT;
  part->Innards[1] = static_cast<DWORD>(sqlite3_column_int64(q.s, 0));
  part->Innards[0] = static_cast<DWORD>(sqlite3_column_int64(q.s, 1));
  return NOERROR;
}

STATUS ReadCandidates(Db* db, WORD class_mask, bool with_stubs, const TIMEDATE* since,
                      std::vector<Candidate>* out) {
  const WORD classes = static_cast<WORD>(class_mask & ~SEARCH_CLASS_DELETION_STUB);
  Stmt q(db->sql,
         "SELECT note_id, note_class, deleted, oid, modified FROM notes "
         "WHERE (note_class & ?1) != 0 AND (deleted = 0 OR ?2) AND modified_key >= ?3 "
         "ORDER BY note_id");
  if (!q.ok()) return nsf::SqlStatus(q.rc);
  sqlite3_bind_int(q.s, 1, classes);
  sqlite3_bind_int(q.s, 2, with_stubs ? 1 : 0);
  sqlite3_bind_int64(q.s, 3, since != nullptr ? nsf::TimeKey(*since) : 0);
  while (q.step() == SQLITE_ROW) {
    if (sqlite3_column_bytes(q.s, 3) != kOidSize || sqlite3_column_bytes(q.s, 4) != 8)
      return ERR_QV_CORRUPT;
    Candidate c;
    c.id = static_cast<NOTEID>(sqlite3_column_int64(q.s, 0));
    c.note_class = static_cast<WORD>(sqlite3_column_int(q.s, 1));
    c.deleted = sqlite3_column_int(q.s, 2) != 0;
    c.oid = ReadOid(static_cast<const BYTE*>(sqlite3_column_blob(q.s, 3)));
    c.modified = nsf::GetTime(static_cast<const BYTE*>(sqlite3_column_blob(q.s, 4)));
    out->push_back(c);
  }
  return q.rc == SQLITE_DONE ? NOERROR : nsf::SqlStatus(q.rc);
}

// Runs the formula on one note. A note the formula cannot decide within the
// evaluation bounds (ERR_QV_FORMULA_LIMIT) does not match; any other failure
// (a function we do not evaluate, no memory, a note that vanished) is
// returned and ends the search, so that a broken selection is never taken
// for an empty result.
STATUS Evaluate(DBHANDLE db, DHANDLE compute, NOTEID id, bool* matches) {
  *matches = false;
  NOTEHANDLE note = NULLHANDLE;
  STATUS s = NoteOpen(db, id, 0, &note);
  if (ERR(s) == ERR_QV_NOT_FOUND) return NOERROR;  // deleted since the list was read
  if (s != NOERROR) return s;
  DHANDLE result = NULLHANDLE;
  BOOL m = 0;
  s = ComputeEvaluate(compute, note, &result, nullptr, &m, nullptr, nullptr);
  if (result != NULLHANDLE) MemFree(result);
  NoteClose(note);
  if (ERR(s) == ERR_QV_FORMULA_LIMIT) return NOERROR;
  if (s != NOERROR) return s;
  *matches = m != 0;
  return NOERROR;
}

}  // namespace

STATUS DbSearch(DBHANDLE db, DHANDLE formula, WORD flags, WORD class_mask, const TIMEDATE* since,
                SearchCallback callback, void* context, TIMEDATE* until) {
  if (until != nullptr) *until = TIMEDATE{};
  Db* d = nullptr;
  STATUS s = nsf::GetOpenDb(db, &d);
  if (s != NOERROR) return s;
  if (callback == nullptr) return ERR_QV_BAD_ARGUMENT;

  // The time the search starts: a later search from it sees every change
  // made while this one ran.
  const TIMEDATE started = nsf::NowTimeDate();

  DHANDLE compute = NULLHANDLE;
  if (formula != NULLHANDLE) {
    const void* bytes = MemLock(formula);
    if (bytes == nullptr) return ERR_QV_INVALID_HANDLE;
    s = ComputeStart(0, bytes, &compute);
    MemUnlock(formula);
    if (s != NOERROR) return s;
  }

  TIMEDATE db_part;
  std::vector<Candidate> candidates;
  const bool with_stubs =
      (class_mask & SEARCH_CLASS_DELETION_STUB) != 0 || (flags & SEARCH_DELETION_NOTICES) != 0;
  s = ReadDbPart(d, &db_part);
  if (s == NOERROR) s = ReadCandidates(d, class_mask, with_stubs, since, &candidates);

  for (const Candidate& c : candidates) {
    if (s != NOERROR) break;
    SEARCH_MATCH match;
    match.DbPart = db_part;
    match.NotePart = c.modified;
    match.NoteID = c.id;
    match.OriginatorID = c.oid;
    match.NoteClass = c.note_class;
    if (c.deleted) {
      match.NoteClass |= SEARCH_CLASS_DELETION_STUB;
      match.MatchFlags = SEARCH_MATCH_DELETED;
    } else {
      bool matches = true;
      if (compute != NULLHANDLE) s = Evaluate(db, compute, c.id, &matches);
      if (s != NOERROR) break;
      if (!matches) continue;
      match.MatchFlags = SEARCH_MATCH_MATCHES;
    }
    s = callback(context, &match, nullptr);
  }
  if (compute != NULLHANDLE) ComputeStop(compute);
  if (s == NOERROR && until != nullptr) *until = started;
  return s;
}

}  // namespace qv
