// qvdb release DB NOTE...|--all: mail the server task held goes back to its
// routing state, unconverted (see held_command.h).
#include "command.h"
#include "held_command.h"

namespace qvdb {
namespace {

int Release(int argc, char** argv) { return HeldMailCommand(false, argc, argv); }

}  // namespace
QVDB_COMMAND("release", "DB NOTEID|UNID...|--all [-v]",
             "release mail held for nQVDelvane64, unconverted, as the task releases it",
             "  DB           the mail box\n"
             "  NOTEID|UNID  the memos, as qvdb list shows them (0x10A) or by universal\n"
             "               id; a line for each\n"
             "  --all        every document of the database; only the counts are\n"
             "               printed\n"
             "  -v           with --all, a line for each memo as well\n"
             "\n"
             "Example:\n"
             "  qvdb release mail.box 0x104\n",
             Release, true);
}  // namespace qvdb
