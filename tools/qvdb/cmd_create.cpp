// qvdb create: a new, empty database.
#include <cstring>
#include <string>

#include "command.h"
#include "dbtool.h"
#include "platform/dbpath.h"

namespace qvdb {
namespace {

int Create(int argc, char** argv) {
  std::string path;
  std::string title;
  std::string replica;
  for (int i = 1; i < argc; ++i) {
    // An option counts only when a value follows it. A final "--title" with nothing after it fails
    // this test and the path test below, since it begins with '-', and is reported as an
    // unexpected argument.
    if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (std::strcmp(argv[i], "--replica-id") == 0 && i + 1 < argc) {
      replica = argv[++i];
    } else if (path.empty() && argv[i][0] != '-') {
      // The first bare word becomes the path; a second one finds path already set and is refused.
      path = argv[i];
    } else {
      return Fail("create", "unexpected argument '" + Printable(argv[i]) + "' (see qvdb create --help)");
    }
  }
  if (path.empty()) return Fail("create", "usage: qvdb create DB [--title T] [--replica-id HEX16]");
  // Filled in only when a replica id was given. The DbCreate call passes nullptr otherwise, so the
  // unset value is never read. An empty --replica-id counts as not given.
  qv::TIMEDATE rid;
  if (!replica.empty() && !ParseReplicaId(replica, &rid))
    return Fail("create", "replica id must be 16 hexadecimal digits");
  // Checked ahead of DbCreate so that a name already in use gets its own message and the existing
  // file is not handed to the create call.
  if (qv::DbPathExists(path.c_str())) return DbFail("create", path, "already exists");
  qv::STATUS s = qv::DbCreate(path.c_str(), ToLmbcs(title).c_str(), replica.empty() ? nullptr : &rid);
  if (s != qv::NOERROR) return DbFail("create", path, "cannot create the database", s);
  return 0;
}

}  // namespace
QVDB_COMMAND("create", "DB [--title T] [--replica-id HEX16]", "create an empty database",
             "  DB                  the new database, relative to the data directory (or\n"
             "                      absolute); an existing one is refused\n"
             "  --title T           its title\n"
             "  --replica-id HEX16  its replica id, 16 hexadecimal digits (a new one\n"
             "                      when not given); give a database the replica id of\n"
             "                      another to make it a replica of that one\n"
             "\n"
             "Example:\n"
             "  qvdb create mail.box --title \"Mail\"\n",
             Create, true);
}  // namespace qvdb
