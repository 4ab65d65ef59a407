// qvdb log [N]: the last N lines (default 50) of the log.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "dbtool.h"
#include "platform/task.h"

namespace qvdb {
namespace {

// Reads the whole log into memory, searches backwards for line ends until it has passed the wanted
// number of lines, and prints from there. A log that cannot be read is reported as not there yet,
// with exit 0.
int Log(int argc, char** argv) {
  if (argc > 2) return Fail("log", "usage: qvdb log [LINES]");
  long lines = 50;
  if (argc == 2) {
    char* end = nullptr;
    lines = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || lines <= 0) return Fail("log", "LINES must be a positive number");
  }
  std::string text;
  if (!ReadWholeFile(qv::TaskLogFilePath(), &text)) {
    std::printf("no log yet (%s)\n", qv::TaskLogFilePath().c_str());
    return 0;
  }
  // Start of the last `lines` lines.
  size_t at = text.size();
  // The final line end closes the last line and must not count as one more.
  if (at > 0 && text[at - 1] == '\n') --at;
  for (long n = 0; n < lines; ++n) {
    size_t nl = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    if (nl == std::string::npos) {
      at = 0;
      break;
    }
    // For "a\nb\nc\n" and two lines, at goes from 5 to 3, then to 2, just past the line end, and
    // "b\nc\n" is printed.
    at = n + 1 < lines ? nl : nl + 1;
  }
  if (at > 0 && text[at] == '\n') ++at;
  std::fwrite(text.data() + at, 1, text.size() - at, stdout);
  return 0;
}

}  // namespace
QVDB_COMMAND("log", "[LINES]", "show the end of the log",
             "  LINES   how many lines of qv.log (in the data directory) to show; 50\n"
             "          when not given\n"
             "\n"
             "Example:\n"
             "  qvdb log 20\n",
             Log, true);
}  // namespace qvdb
