// qvdb repair DB: mends what can be mended without losing a committed note
// (the torn tail of a write that never committed, objects no note owns),
// keeping a copy of the database as it was; refuses damage, saying what it
// found.
#include <cstdio>
#include <string>

#include "command.h"
#include "dbtool.h"
#include "platform/dbcheck.h"

namespace qvdb {
namespace {

// Opens the database, lets DbRepair do the work, and turns its status and DbRepairResult into a
// message and an exit code. The tests run from the special to the general: damage, a busy
// database, other failures, then success. On success an empty backup name means that nothing
// needed repair.
int Repair(int argc, char** argv) {
  if (argc != 2) return Fail("repair", "usage: qvdb repair DB");
  const std::string path = argv[1];
  if (!CheckName("repair", "database", path)) return 1;
  qv::DBHANDLE db = qv::NULLHANDLE;
  qv::STATUS s = qv::DbOpen(path.c_str(), &db);
  // DbOpen can succeed on a directory, so this is tested before DbRepair gets the handle.
  if (s == qv::NOERROR && qv::DbIsDirectory(db)) {
    qv::DbClose(db);
    return DbFail("repair", path, "is a directory, not a database");
  }
  if (s != qv::NOERROR) {
    return DbFail("repair", path,
                  qv::ERR(s) == qv::ERR_QV_CORRUPT ? "refused: damaged (SQLite cannot read it); nothing changed"
                                                   : "cannot open",
                  s);
  }
  qv::DbRepairResult result;
  s = qv::DbRepair(db, &result);
  qv::DbClose(db);
  // Both conditions are needed, because the message quotes found.damage. A corrupt status without
  // a finding goes on to the general failure below, which passes the status along.
  if (qv::ERR(s) == qv::ERR_QV_CORRUPT && result.found.damaged) {
    std::string what = "refused: damaged: " + result.found.damage;
    // checkpointed decides what the user is told: if set, the file has been changed and the copy
    // holds the earlier state; if not, the file is as it was.
    what += result.checkpointed ? " (found after the repair; the copy " + Quoted(result.backup) + " is as it was)"
                                : "; nothing changed. Restore it from a backup";
    return DbFail("repair", path, what);
  }
  if (qv::ERR(s) == qv::ERR_QV_LOCKED)
    return DbFail("repair", path, "another process keeps it busy; stop the task and try again; nothing changed", s);
  if (s != qv::NOERROR) {
    std::string what = "failed";
    // The copy is named only if one was made, as a failure can come before that step.
    if (!result.backup.empty()) what += " (the copy " + Quoted(result.backup) + " is the database as it was)";
    return DbFail("repair", path, what, s);
  }
  if (result.backup.empty()) {
    std::printf("%s: sound; nothing to repair\n", Quoted(path).c_str());
    return 0;
  }
  std::printf("%s: copy as it was: %s\n", Quoted(path).c_str(), Quoted(result.backup).c_str());
  // Each finding is printed only if it is not zero, so a repair may show one, both or neither
  // between the copy's name and the closing line.
  if (result.found.torn_bytes != 0) {
    std::printf("%s: left behind %llu bytes at the end of the write-ahead log that never committed\n",
                Quoted(path).c_str(), static_cast<unsigned long long>(result.found.torn_bytes));
  }
  if (result.dropped_objects != 0) {
    std::printf("%s: dropped %s that no note owned\n", Quoted(path).c_str(),
                Counted(result.dropped_objects, "object", "objects").c_str());
  }
  std::printf("%s: repaired; its log is written into the file and the file is sound\n", Quoted(path).c_str());
  return 0;
}

}  // namespace
QVDB_COMMAND("repair", "DB", "repair what a crash leaves in a database, never losing a committed note",
             "  DB   the database. Mends the torn tail of a write that never committed\n"
             "       (a power loss, a full disk or a file-size limit leaves one at the\n"
             "       end of the write-ahead log) and drops objects no note owns (left\n"
             "       by a writer killed before its save). A copy of the database as it\n"
             "       was is kept beside it first (DB.<time>.bak and DB.<time>.bak-wal);\n"
             "       then the log is written into the file and emptied, and the file is\n"
             "       checked whole again. Damage (a page SQLite faults, a committed\n"
             "       write the log lost) is refused with what was found: nothing is\n"
             "       changed, restore the database from a backup. Exit 0 when sound or\n"
             "       repaired, 1 otherwise. Stop the task first: another process using\n"
             "       the database keeps the repair from running\n"
             "\n"
             "Example:\n"
             "  qvdb repair mail.box\n",
             Repair, true);
}  // namespace qvdb
