// The registry of qvdb's commands (command.h): filled by each cmd_*.cpp as
// it is loaded, read by the program's main() and by the test programs that
// run the fixture commands in their own process.
#include "command.h"

#include <map>
#include <string>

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
