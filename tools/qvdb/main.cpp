// qvdb: the platform's command-line tool. Dispatches to the registered
// subcommands (one cmd_*.cpp each).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "dbtool.h"
#include "platform/env.h"
#include "platform/os.h"
#include "platform/status.h"

namespace {

void Usage(std::FILE* to) {
  std::fprintf(to, "usage: qvdb COMMAND [ARGS...]\n       qvdb COMMAND --help | qvdb help COMMAND\n\ncommands:\n");
  for (const qvdb::Command& c : qvdb::Commands())
    std::fprintf(to, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
}

void CommandUsage(const qvdb::Command& c) {
  std::printf("usage: qvdb %s %s\n\n%s.\n\n%s", c.name, c.usage, c.summary, c.details);
}

bool IsHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "help") == 0 || IsHelp(argv[1])) {
    if (argc == 2) {
      Usage(stdout);
      return 0;
    }
    const qvdb::Command* c = qvdb::FindCommand(argv[2]);
    if (c == nullptr || argc > 3) {
      std::fprintf(stderr, "qvdb help: no command '%s'\n\n", qvdb::Printable(argv[2]).c_str());
      Usage(stderr);
      return 2;
    }
    CommandUsage(*c);
    return 0;
  }
  const qvdb::Command* command = qvdb::FindCommand(argv[1]);
  if (command == nullptr) {
    std::fprintf(stderr, "qvdb: unknown command '%s'\n\n", qvdb::Printable(argv[1]).c_str());
    Usage(stderr);
    return 2;
  }
  // "--help" or "-h" anywhere after the command asks for its usage; nothing
  // else is done (no platform start, no file touched).
  for (int i = 2; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      CommandUsage(*command);
      return 0;
    }
  }
  if (command->needs_platform) {
    qv::STATUS s = qv::PlatformInit(argc, argv);
    if (s != qv::NOERROR) {
      char text[256];
      qv::StatusGetText(0, s, text, sizeof text);
      std::fprintf(stderr, "qvdb: cannot start the platform layer: %s\n", text);
      return 1;
    }
    // A data directory that is not there is a mistyped path: it is never
    // made as a side effect of a database or a setting written into it.
    const std::string dir = qv::DataDirectory();
    if (!qv::OSDirExists(dir.c_str())) {
      std::fprintf(stderr,
                   "qvdb: the data directory '%s' does not exist (NOTES.INI '%s'); make it first: "
                   "mkdir -p '%s'\n",
                   qvdb::Printable(dir).c_str(), qvdb::Printable(qv::NotesIniPath()).c_str(),
                   qvdb::Printable(dir).c_str());
      qv::PlatformTerm();
      return 1;
    }
  }
  int rc = command->run(argc - 1, argv + 1);
  if (command->needs_platform) qv::PlatformTerm();
  return rc;
}
