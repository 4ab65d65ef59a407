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

namespace qvdb {
namespace {

// Whether the process that wrote a status file ("<task>-<pid>.status") still
// runs. A name without a process id counts as running.
bool WriterRuns(const std::filesystem::path& file) {
  std::string stem = file.stem().string();
  // "<task>-<pid>.status.tmp": the stem still carries ".status".
  if (file.extension() == ".tmp") stem = std::filesystem::path(stem).stem().string();
  const size_t dash = stem.rfind('-');
  if (dash == std::string::npos || dash + 1 >= stem.size()) return true;
  char* end = nullptr;
  const long pid = std::strtol(stem.c_str() + dash + 1, &end, 10);
  if (end == nullptr || *end != '\0' || pid <= 0) return true;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

int Status(int argc, char** argv) {
  if (argc != 1) return Fail("status", "usage: qvdb status");
  std::error_code ec;
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(qv::DataDirectory(), ec)) {
    // A task killed between writing its next line and renaming it into place
    // leaves "<task>-<pid>.status.tmp" behind: removed once its writer is gone,
    // never shown.
    if (e.path().extension() == ".tmp" && e.path().stem().extension() == ".status") {
      if (!WriterRuns(e.path())) std::filesystem::remove(e.path(), ec);
      ec.clear();
      continue;
    }
    if (e.path().extension() != ".status") continue;
    // A task killed before it could remove its file: its line is dropped.
    if (!WriterRuns(e.path())) {
      std::filesystem::remove(e.path(), ec);
      ec.clear();
      continue;
    }
    std::string text;
    if (!ReadWholeFile(e.path().string(), &text)) continue;
    std::printf("== %s\n%s", e.path().filename().string().c_str(), text.c_str());
    if (!text.empty() && text.back() != '\n') std::printf("\n");
    ++n;
  }
  if (ec) return Fail("status", "cannot read the data directory");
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
