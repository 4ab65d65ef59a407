// qvdb: the platform's command-line tool. Dispatches to the registered
// subcommands (one cmd_*.cpp each).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "command.h"
#include "platform/env.h"
#include "platform/status.h"

namespace qvdb {

namespace {
std::map<std::string, Command>& Registry() {
  static std::map<std::string, Command> commands;
  return commands;
}
}  // namespace

bool RegisterCommand(const Command& command) {
  return Registry().emplace(command.name, command).second;
}

const Command* FindCommand(const char* name) {
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : &it->second;
}

std::vector<Command> Commands() {
  std::vector<Command> out;
  for (const auto& [name, c] : Registry()) out.push_back(c);
  return out;
}

}  // namespace qvdb

namespace {

void Usage(std::FILE* to) {
  std::fprintf(to, "usage: qvdb COMMAND [ARGS...]\n\ncommands:\n");
  for (const qvdb::Command& c : qvdb::Commands())
    std::fprintf(to, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0 ||
      std::strcmp(argv[1], "-h") == 0) {
    Usage(stdout);
    return 0;
  }
  const qvdb::Command* command = qvdb::FindCommand(argv[1]);
  if (command == nullptr) {
    std::fprintf(stderr, "qvdb: unknown command '%s'\n\n", argv[1]);
    Usage(stderr);
    return 2;
  }
  if (command->needs_platform) {
    qv::STATUS s = qv::PlatformInit(argc, argv);
    if (s != qv::NOERROR) {
      char text[256];
      qv::StatusGetText(0, s, text, sizeof text);
      std::fprintf(stderr, "qvdb: cannot start the platform layer: %s\n", text);
      return 1;
    }
  }
  int rc = command->run(argc - 1, argv + 1);
  if (command->needs_platform) qv::PlatformTerm();
  return rc;
}
