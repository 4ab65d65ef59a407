// qvdb status: the status lines of the running tasks (their status files
// in the data directory).
#include <cstdio>
#include <filesystem>
#include <string>

#include "command.h"
#include "dbtool.h"
#include "platform/env.h"

namespace qvdb {
namespace {

int Status(int argc, char** argv) {
  if (argc != 1) return Fail("status", "usage: qvdb status");
  std::error_code ec;
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(qv::DataDirectory(), ec)) {
    if (e.path().extension() != ".status") continue;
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
QVDB_COMMAND("status", "", "show the status lines of running tasks", Status, true);
}  // namespace qvdb
