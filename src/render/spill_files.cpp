// Spill file paths carry the id of the process that writes them: a process
// killed while a MIME part was spilled leaves its file behind, and the next
// task removes it once that process is gone.
#include "render/spill_files.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qv {
namespace {

// "qv-spill-<pid>-" before the spill's own name.
constexpr char kSpillPrefix[] = "qv-spill-";

bool ProcessGone(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

bool SpillFilePath(char* out, size_t size, const char* dir, const char* name) {
  // The id is the same for the process's life: looked up once.
  static const long pid = static_cast<long>(getpid());
  const int n = std::snprintf(out, size, "%s%s%ld-%s", dir, kSpillPrefix, pid, name);
  return n >= 0 && static_cast<size_t>(n) < size;
}

int RemoveStaleSpillFiles(const char* dir) {
  DIR* folder = opendir(dir);
  if (folder == nullptr) return 0;
  int removed = 0;
  const size_t prefix = sizeof kSpillPrefix - 1;
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, kSpillPrefix, prefix) != 0) continue;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(name + prefix, &end, 10);
    if (errno != 0 || end == name + prefix || *end != '-' || !ProcessGone(pid)) continue;
    if (unlink((std::string(dir) + name).c_str()) == 0) ++removed;
  }
  closedir(folder);
  return removed;
}

}  // namespace qv
