// qvdb's subcommands. Each command lives in its own cmd_*.cpp and registers
// itself with QVDB_COMMAND; main() finds it by name.
#pragma once
#include <vector>

namespace qvdb {

// Runs a command: argc/argv start with the command's own name. Returns the
// process exit code.
using CommandFn = int (*)(int argc, char** argv);

struct Command {
  const char* name;
  const char* usage;    // arguments, e.g. "FILE..."
  const char* summary;  // one line
  // What `qvdb NAME --help` adds: every argument and option explained, and
  // an example (lines of at most 80 characters, each ending in "\n").
  const char* details;
  CommandFn run;
  bool needs_platform;  // main() starts the platform layer (NOTES.INI, log) first
};

bool RegisterCommand(const Command& command);
const Command* FindCommand(const char* name);
std::vector<Command> Commands();  // sorted by name

}  // namespace qvdb

#define QVDB_CONCAT2(a, b) a##b
#define QVDB_CONCAT(a, b) QVDB_CONCAT2(a, b)
// QVDB_COMMAND("name", "usage", "summary", "details", function, needs_platform)
#define QVDB_COMMAND(name, usage, summary, details, fn, needs_platform) \
  static const bool QVDB_CONCAT(qvdb_registered_, __LINE__) =         \
      ::qvdb::RegisterCommand({name, usage, summary, details, fn, needs_platform})
