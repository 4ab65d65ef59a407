// qvdb status: the status lines of the running tasks (their status files
// in the data directory).
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "command.h"
#include "dbtool.h"
#include "platform/env.h"
#include "platform/task.h"

namespace qvdb {
namespace {

int Status(int argc, char** argv) {
  if (argc != 1) return Fail("status", "usage: qvdb status");
  std::error_code ec;
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(qv::DataDirectory(), ec)) {
    // A status file's temporary is never shown; a task killed before it
    // could remove its file: its line is dropped (both files removed below).
    const std::string name = e.path().filename().string();
    if (qv::TaskIsStatusTemporary(name) || e.path().extension() != ".status") continue;
    if (!qv::TaskStatusWriterRuns(name)) continue;
    std::string text;
    if (!ReadWholeFile(e.path().string(), &text)) continue;
    std::printf("== %s\n%s", e.path().filename().string().c_str(), text.c_str());
    if (!text.empty() && text.back() != '\n') std::printf("\n");
    ++n;
  }
  if (ec) return Fail("status", "cannot read the data directory");
  // What killed tasks left (their status files and the temporaries of
  // those files) goes, the running user's own only.
  qv::TaskRemoveStaleStatusFiles();
  if (n == 0) std::printf("no task is running\n");
  return 0;
}

}  // namespace
QVDB_COMMAND("status", "", "show the status lines of running tasks",
             "No arguments. Prints the status line of each process of the task running\n"
             "in the data directory: the mail box or database it works on, how many of\n"
             "its memos or documents it looked at, of how many, and the rate.\n"
             "\n"
             "Example:\n"
             "  qvdb status\n",
             Status, true);
}  // namespace qvdb
