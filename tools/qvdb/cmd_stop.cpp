// qvdb stop TASK: asks a running task to stop (its stop file in the data
// directory, which TaskShouldStop looks for).
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "command.h"
#include "dbtool.h"
#include "platform/env.h"
#include "platform/os.h"

namespace qvdb {
namespace {

// The name the server task runs under: its program's file name.
constexpr char kServerTask[] = "nQVDelvane64";

// The task names a stop file is read by: the server task's, and those of the
// tasks running now ("<task>-<pid>.status" in the data directory).
std::set<std::string> TaskNames() {
  std::set<std::string> names = {kServerTask};
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(qv::DataDirectory(), ec)) {
    if (e.path().extension() != ".status") continue;
    std::string stem = e.path().stem().string();
    size_t dash = stem.rfind('-');
    if (dash == std::string::npos || dash + 1 == stem.size()) continue;
    bool pid = true;
    for (size_t i = dash + 1; i < stem.size(); ++i)
      pid = pid && std::isdigit(static_cast<unsigned char>(stem[i])) != 0;
    if (pid && dash > 0) names.insert(stem.substr(0, dash));
  }
  return names;
}

int Stop(int argc, char** argv) {
  if (argc != 2) return Fail("stop", "usage: qvdb stop TASK");
  std::string task = argv[1];
  if (!CheckName("stop", "task", task)) return 1;
  // A task name, never a path.
  if (task.empty() || task.find_first_of("/\\") != std::string::npos || task[0] == '.')
    return Fail("stop", Quoted(task) + " is not a task name");
  // A stop file under a name no task reads would stop nothing.
  const std::set<std::string> names = TaskNames();
  if (names.count(task) == 0) {
    std::string known;
    for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
    return Fail("stop", "no task is named " + Quoted(task) + " (names are exact; known: " + known + ")");
  }
  std::string path = qv::DataDirectory() + "/" + task + ".stop";
  // Made new, never through a link planted under its name.
  const int fd = qv::OSFileCreateNew(path.c_str());
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::printf("%s was asked to stop already (%s)\n", task.c_str(), path.c_str());
      return 0;
    }
    if (error == EEXIST)
      return Fail("stop", "refused to write " + path + ": a symbolic link or other file has its name; left as it is");
    return Fail("stop", "cannot write " + path + ": " + std::strerror(error));
  }
  close(fd);
  std::printf("asked %s to stop (%s)\n", task.c_str(), path.c_str());
  return 0;
}

}  // namespace
QVDB_COMMAND("stop", "TASK", "ask a running task (nQVDelvane64) to stop",
             "  TASK   the task's name, exactly: nQVDelvane64 (or the name of a task\n"
             "         running now); writes TASK.stop into the data directory, which\n"
             "         every process of the task sees at its next poll. Remove the file\n"
             "         before the next start\n"
             "\n"
             "Example:\n"
             "  qvdb stop nQVDelvane64\n",
             Stop, true);
}  // namespace qvdb
