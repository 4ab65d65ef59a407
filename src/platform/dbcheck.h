// What the check of a database file finds, its repair, and the objects a
// killed writer left without a note.
#pragma once
#include "platform/status.h"
#include "platform/types.h"

#include <cstdint>
#include <string>

namespace qv {

struct DbFindings {
  // Damage: pages SQLite's integrity check faults, or a write-ahead log that
  // lost a committed write. `damage` says what was found.
  bool damaged = false;
  std::string damage;
  // Bytes at the end of the write-ahead log that belong to a write that
  // never committed (a torn tail after the last commit): SQLite reads the
  // file without them, and the next write or checkpoint leaves them behind.
  std::uint64_t torn_bytes = 0;
  // Objects that no note owns: the attachments of a writer killed between
  // writing them and saving their note.
  DWORD leftover_objects = 0;
};

// The administrator's check: the log read frame by frame, SQLite's full
// integrity check and the count of leftover objects. Reads only.
STATUS DbExamine(DBHANDLE db, DbFindings* findings);

// Drops the objects no note owns, in one transaction; *dropped says how many.
STATUS DbDropLeftoverObjects(DBHANDLE db, DWORD* dropped);

struct DbRepairResult {
  DbFindings found;         // what the check found before the repair
  std::string backup;       // the copy of the file as it was ("" when none was made)
  DWORD dropped_objects = 0;
  bool checkpointed = false;  // the log was written into the file and emptied
};

// Repairs what can be repaired without losing a committed write: the torn
// tail of the log and leftover objects. A copy of the file as it stood (and
// of its log) is made first beside it, "<file>.<stamp>.bak" and
// "<file>.<stamp>.bak-wal"; then the leftover objects are dropped, the log
// is written into the file and emptied, and the file is checked whole again.
// Damage is never "repaired": ERR_QV_CORRUPT with the findings, nothing
// changed. ERR_QV_LOCKED when another process keeps the file busy.
STATUS DbRepair(DBHANDLE db, DbRepairResult* result);

}  // namespace qv
