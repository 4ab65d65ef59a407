// qvdb check DB: says whether a database is sound, what is damaged when it
// is not, and what qvdb repair would mend (the torn tail of a write that
// never committed, objects no note owns). Reads only.
#include <cstdio>
#include <string>

#include "command.h"
#include "dbtool.h"
#include "platform/dbcheck.h"

namespace qvdb {
namespace {

int Check(int argc, char** argv) {
  if (argc != 2) return Fail("check", "usage: qvdb check DB");
  const std::string path = argv[1];
  // A name that CheckName refuses ends the command here, before any attempt to open the file.
  if (!CheckName("check", "database", path)) return 1;
  qv::DBHANDLE db = qv::NULLHANDLE;
  qv::STATUS s = qv::DbOpen(path.c_str(), &db);
  // DbOpen can succeed on a directory, so a good status alone does not prove there is a database.
  // This is the one early return that holds an open handle, hence its own DbClose.
  if (s == qv::NOERROR && qv::DbIsDirectory(db)) {
    qv::DbClose(db);
    return DbFail("check", path, "is a directory, not a database");
  }
  // ERR reduces the status to its error code before the comparison, so damage to the file reads
  // differently from, say, a missing one.
  if (s != qv::NOERROR) {
    return DbFail("check", path,
                  qv::ERR(s) == qv::ERR_QV_CORRUPT ? "damaged: SQLite cannot read it" : "cannot open", s);
  }
  qv::DbFindings found;
  s = qv::DbExamine(db, &found);
  // Closed before the status or the findings are looked at, so none of the returns below has a
  // handle left to release.
  qv::DbClose(db);
  if (s != qv::NOERROR) return DbFail("check", path, "cannot check the database", s);
  // Damage outranks the rest: it returns before the torn tail or leftover objects are mentioned.
  if (found.damaged) {
    return DbFail("check", path,
                  "damaged: " + found.damage + "; qvdb repair cannot mend damage: restore it from a backup");
  }
  std::printf("%s: sound\n", Quoted(path).c_str());
  // Neither this nor leftover objects makes the database unsound. With torn_bytes at 512 and no
  // leftovers, the output is the "sound" line plus one more, and the exit status is still 0.
  if (found.torn_bytes != 0) {
    std::printf("%s: its write-ahead log ends in %llu bytes of a write that never committed "
                "(no note is in them; qvdb repair or the next write leaves them behind)\n",
                Quoted(path).c_str(), static_cast<unsigned long long>(found.torn_bytes));
  }
  if (found.leftover_objects != 0) {
    std::printf("%s: %s that no note owns (left by a writer killed before its save; qvdb repair drops "
                "them)\n",
                Quoted(path).c_str(), Counted(found.leftover_objects, "object", "objects").c_str());
  }
  return 0;
}

}  // namespace
QVDB_COMMAND("check", "DB", "check a database: sound, damaged, or what qvdb repair would mend",
             "  DB   the database (a mail box, or any database qvdb made). Reads only:\n"
             "       SQLite's full integrity check of every page, its write-ahead log\n"
             "       read frame by frame, and the objects no note owns. Exit 0 when\n"
             "       the database is sound (a line for each thing qvdb repair would\n"
             "       mend), 1 when it is damaged (what was found) or cannot be read\n"
             "\n"
             "Example:\n"
             "  qvdb check mail.box\n",
             Check, true);
}  // namespace qvdb
