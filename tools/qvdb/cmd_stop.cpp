// qvdb stop TASK: asks a running task to stop (its stop file in the data
// directory, which TaskShouldStop looks for).
#include <cstdio>
#include <string>

#include "command.h"
#include "dbtool.h"
#include "platform/env.h"

namespace qvdb {
namespace {

int Stop(int argc, char** argv) {
  if (argc != 2) return Fail("stop", "usage: qvdb stop TASK");
  std::string task = argv[1];
  if (!CheckName("stop", "task", task)) return 1;
  // A task name, never a path.
  if (task.empty() || task.find_first_of("/\\") != std::string::npos || task[0] == '.')
    return Fail("stop", Quoted(task) + " is not a task name");
  std::string path = qv::DataDirectory() + "/" + task + ".stop";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Fail("stop", "cannot write " + path);
  std::fclose(f);
  std::printf("asked %s to stop (%s)\n", task.c_str(), path.c_str());
  return 0;
}

}  // namespace
QVDB_COMMAND("stop", "TASK", "ask a running task to stop", Stop, true);
}  // namespace qvdb
