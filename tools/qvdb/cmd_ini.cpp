// qvdb ini get|set|list: NOTES.INI settings.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "dbtool.h"
#include "platform/env.h"

namespace qvdb {
namespace {

// Picks the action by the first argument together with the exact argument count, so a known mode
// with too few or too many arguments falls through to the usage message. get and set work on one
// setting through the environment calls, while list copies the file's bytes to standard output
// without parsing them.
int Ini(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "get" && argc == 3) {
    bool found = false;
    // found, not an empty v, tells that a setting is missing.
    std::string v = qv::EnvGetString(argv[2], &found);
    if (!found) return Fail("ini", std::string("no setting ") + argv[2]);
    std::printf("%s\n", v.c_str());
    return 0;
  }
  if (mode == "set" && argc == 4) {
    std::string key = argv[2];
    // NOTES.INI holds one NAME=VALUE per line: a '=' in the name would move the start of the
    // value, and a line end in either would start another line.
    if (key.empty() || key.find_first_of("=\r\n") != std::string::npos ||
        std::strpbrk(argv[3], "\r\n") != nullptr)
      return Fail("ini", "a setting name may not be empty or hold '=' or line ends");
    qv::STATUS s = qv::EnvSetText(argv[2], argv[3]);
    if (s != qv::NOERROR) return Fail("ini", "cannot write " + Quoted(qv::NotesIniPath()), s);
    return 0;
  }
  if (mode == "list" && argc == 2) {
    std::string text;
    if (!ReadWholeFile(qv::NotesIniPath(), &text)) return Fail("ini", CannotRead(qv::NotesIniPath()));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  return Fail("ini", "usage: qvdb ini get NAME | set NAME VALUE | list");
}

}  // namespace
QVDB_COMMAND("ini", "get NAME | set NAME VALUE | list", "read and write NOTES.INI settings",
             "  get NAME         print the value of the setting NAME\n"
             "  set NAME VALUE   write the setting (NOTES.INI at $QV_NOTESINI, else\n"
             "                   ./notes.ini)\n"
             "  list             print NOTES.INI as it stands\n"
             "\n"
             "Example:\n"
             "  qvdb ini set QRVADebug 1\n",
             Ini, true);
}  // namespace qvdb
