// The Python that runs the tests' readers.
#pragma once
#include <filesystem>
#include <string>

namespace qv::testing {

// Debian's /usr/bin/python3, which holds the readers the tests use
// (html5lib, tinycss2, icalendar, Pillow), when there is one, else
// "python3" from PATH. Named by its path, a version manager's shim that may
// stand first on PATH (a shell script starting several more before the
// interpreter, for each reader run) is not started at all.
inline std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

}  // namespace qv::testing
