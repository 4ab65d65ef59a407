// The engine's temporary directory.
#include "core/tempdir.h"

#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/os.h"

namespace qv {

const char* EngineTempDirectory() {
  static char dir[kTempDirectorySize];
  char value[kTempDirectorySize] = {};
  if (EnvGetText("QuorvantaTempDirectory", value, sizeof value) == 0 &&
      EnvGetText("$OrsanTempDirectory", value, sizeof value) == 0) {
    std::string text = OSGetEnvironment("TEMP");
    if (text.empty()) text = OSGetEnvironment("TMP");
    if (text.empty()) text = OSTempDir();
    // strncpy adds no terminator when the text fills the space, so the next line sets it.
    std::strncpy(value, text.c_str(), sizeof value - 1);
    value[sizeof value - 1] = '\0';
  }
  // Trailing separators of either kind are dropped so that exactly one "/" can be added below:
  // "/tmp//" becomes "/tmp/".
  size_t len = std::strlen(value);
  while (len > 1 && (value[len - 1] == '/' || value[len - 1] == '\\')) value[--len] = '\0';
  // A lone separator is dropped too, so the root directory gives "/" and not "//".
  if (len == 1 && (value[0] == '/' || value[0] == '\\')) len = 0;
  // Leaves two bytes for the separator and the terminator.
  if (len > sizeof dir - 2) len = sizeof dir - 2;
  std::memcpy(dir, value, len);
  dir[len] = '/';
  dir[len + 1] = '\0';
  return dir;
}

}  // namespace qv
