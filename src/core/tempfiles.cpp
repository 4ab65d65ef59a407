// Temporary files carry the id of the process that writes them: a process
// killed while it had one open leaves it behind, and the next task removes
// it once that process is gone.
#include "core/tempfiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/tempdir.h"
#include "platform/os.h"
#include "platform/status.h"

namespace qv {

STATUS TempFileFailureStatus(int error) {
  return IsDiskFullError(error) ? ERR_QV_DISK_FULL : ERR_QV_TEMP_UNUSABLE;
}

namespace {

// "qv-<pid>-" before a file's own name.
constexpr char kTempPrefix[] = "qv-";

long OwnPid() {
  // The id is the same for the process's life: looked up once.
  static const long pid = static_cast<long>(getpid());
  return pid;
}

bool ProcessGone(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The id a temporary file's name carries, and where its own name starts;
// false for a name of another form.
bool ParseName(const char* name, long* pid, const char** own) {
  const size_t prefix = sizeof kTempPrefix - 1;
  if (std::strncmp(name, kTempPrefix, prefix) != 0) return false;
  const char* digits = name + prefix;
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long id = std::strtol(digits, &end, 10);
  if (errno != 0 || *end != '-') return false;
  *pid = id;
  *own = end + 1;
  return true;
}

}  // namespace

bool TempFilePath(char* out, size_t size, const char* dir, const char* name) {
  const int n = std::snprintf(out, size, "%s%s%ld-%s", dir, kTempPrefix, OwnPid(), name);
  return n >= 0 && static_cast<size_t>(n) < size;
}

int MakeTempFile(const char* kind, std::string* path) {
  return MakeTempFileIn(EngineTempDirectory(), kind, path);
}

int MakeTempFileIn(const std::string& dir, const char* kind, std::string* path) {
  std::string text = dir + kTempPrefix + std::to_string(OwnPid()) + "-" + kind + "XXXXXX";
  const int fd = mkostemp(text.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  *path = std::move(text);
  return fd;
}

const char* TempFileOwnName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  long pid = 0;
  const char* own = nullptr;
  return ParseName(name, &pid, &own) ? own : name;
}

int RemoveStaleTempFiles(const char* dir) {
  DIR* folder = opendir(dir);
  if (folder == nullptr) return 0;
  int removed = 0;
  const std::string base(dir);
  while (const dirent* entry = readdir(folder)) {
    long pid = 0;
    const char* own = nullptr;
    if (!ParseName(entry->d_name, &pid, &own) || !ProcessGone(pid)) continue;
    // Only the running user's own files: a shared temporary directory holds
    // other users' files of the same form, never ours to remove.
    const std::string path = base + entry->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (unlink(path.c_str()) == 0) ++removed;
  }
  closedir(folder);
  return removed;
}

}  // namespace qv
