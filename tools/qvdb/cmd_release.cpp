// qvdb release DB NOTE...|--all: mail the server task held goes back to its
// routing state, unconverted (see held_command.h).
#include "command.h"
#include "held_command.h"

namespace qvdb {
namespace {

int Release(int argc, char** argv) { return HeldMailCommand(false, argc, argv); }

}  // namespace
QVDB_COMMAND("release", "DB NOTEID|UNID...|--all",
             "release mail held for nQVDelvane64, unconverted, as the task releases it", Release, true);
}  // namespace qvdb
