#include "platform/env.h"

#include "platform/status.h"
#include "platform/task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uclean.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

// Defined in task.cpp: the task's log and status lines.
void TaskInitInternal(const char* argv0);
void TaskTermInternal();

namespace {

struct IniCache {
  std::mutex mu;
  std::string explicit_path;  // from an "=path" argument
  std::string loaded_path;
  bool loaded = false;
  timespec mtime{};
  off_t size = -1;
  ino_t inode = 0;
  std::unordered_map<std::string, std::string> values;  // lower-case keys
  int holds = 0;  // EnvHoldSettings less EnvReleaseSettings
  DWORD version = 0;  // one more at every read of the file
  // A read that found the file empty or cut (a rewrite caught midway): its
  // file's stamp, so that the same state is not read again, and the line
  // that says so, written once the lock is let go.
  bool refused = false;
  timespec refused_mtime{};
  off_t refused_size = -1;
  ino_t refused_inode = 0;
  std::string refusal_line;
  std::atomic<bool> refusal_waits{false};
};

IniCache& cache() {
  static IniCache* c = new IniCache();
  return *c;
}

std::string Lower(const char* s) {
  std::string out(s ? s : "");
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string p = path;
  if (p.rfind("./", 0) == 0) p = p.substr(2);
  return std::string(cwd) + "/" + p;
}

std::string ResolveIniPathLocked(IniCache& c) {
  if (!c.explicit_path.empty()) return c.explicit_path;
  const char* env = std::getenv("QV_NOTESINI");
  if (env != nullptr && *env != '\0') return Absolute(env);
  return Absolute("notes.ini");
}

bool SameStamp(const struct stat& st, off_t size, ino_t inode, const timespec& mtime) {
  return size == st.st_size && inode == st.st_ino && mtime.tv_sec == st.st_mtim.tv_sec &&
         mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// The whole file in one piece, and the size its descriptor said before the
// read. False when it cannot be opened.
bool ReadWhole(const std::string& path, std::string* text, off_t* said) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  *said = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  text->clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Reads the file again when it changed since the last read. A file caught
// empty or cut while it is rewritten in place (no line end at its end,
// fewer bytes than its size said) keeps the settings read before, and says
// so once for that state of the file.
void CheckLocked(IniCache& c) {
  std::string path = ResolveIniPathLocked(c);
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  const bool same_file = c.loaded && path == c.loaded_path;
  if (same_file) {
    if (!exists && c.size == -1) return;
    if (exists && SameStamp(st, c.size, c.inode, c.mtime)) return;
    if (exists && c.refused && SameStamp(st, c.refused_size, c.refused_inode, c.refused_mtime)) return;
  }
  std::string text;
  off_t said = 0;
  if (exists && !ReadWhole(path, &text, &said)) exists = false;
  const bool cut = text.empty() || text.back() != '\n' || static_cast<off_t>(text.size()) < said;
  if (exists && cut && same_file && !c.values.empty()) {
    c.refused = true;
    c.refused_size = st.st_size;
    c.refused_inode = st.st_ino;
    c.refused_mtime = st.st_mtim;
    c.refusal_line = "NOTES.INI " + path + " was read " +
                     (text.empty() ? std::string("empty")
                                   : "cut (" + std::to_string(text.size()) + " of " + std::to_string(said) +
                                         " bytes, " + (text.back() != '\n' ? "no line end at its end" : "whole lines") + ")") +
                     " while it was rewritten; the settings read before stay";
    c.refusal_waits.store(true);
    return;
  }
  c.refused = false;
  c.values.clear();
  ++c.version;
  c.loaded = true;
  c.loaded_path = path;
  c.size = exists ? st.st_size : -1;
  c.mtime = exists ? st.st_mtim : timespec{};
  c.inode = exists ? st.st_ino : 0;
  if (!exists) return;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;  // "[Notes]", blank lines
    std::string key = Lower(Trim(line.substr(0, eq)).c_str());
    if (key.empty()) continue;
    std::string value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    c.values.emplace(key, value);  // emplace keeps the first occurrence
  }
}

// Before a read: the file is looked at unless a pass holds the settings
// read already from the same file.
void RefreshLocked(IniCache& c) {
  if (c.holds > 0 && c.loaded && ResolveIniPathLocked(c) == c.loaded_path) return;
  CheckLocked(c);
}

WORD CopyOut(const std::string& s, char* buf, WORD size) {
  if (buf == nullptr || size == 0) return 0;
  size_t n = s.size() < static_cast<size_t>(size - 1) ? s.size() : static_cast<size_t>(size - 1);
  std::memcpy(buf, s.data(), n);
  buf[n] = '\0';
  return static_cast<WORD>(n);
}

// The line of a refused read, written once the settings' lock is let go
// (writing a log line reads the settings); a read made while a line or the
// status file is written leaves it for the next read.
void SayRefusal(IniCache& c) {
  if (!c.refusal_waits.load() || TaskLogBusy()) return;
  std::string line;
  {
    std::lock_guard<std::mutex> g(c.mu);
    line.swap(c.refusal_line);
    c.refusal_waits.store(false);
  }
  if (!line.empty()) TaskLogMessage("%s: %s", 0, TaskName().c_str(), line.c_str());
}

}  // namespace

void EnvHoldSettings() {
  IniCache& c = cache();
  std::lock_guard<std::mutex> g(c.mu);
  ++c.holds;
}

void EnvReleaseSettings() {
  IniCache& c = cache();
  std::lock_guard<std::mutex> g(c.mu);
  if (c.holds > 0) --c.holds;
}

void EnvCheckSettings() {
  IniCache& c = cache();
  {
    std::lock_guard<std::mutex> g(c.mu);
    CheckLocked(c);
  }
  SayRefusal(c);
}

DWORD EnvSettingsVersion() {
  IniCache& c = cache();
  DWORD version = 0;
  {
    std::lock_guard<std::mutex> g(c.mu);
    RefreshLocked(c);
    version = c.version;
  }
  SayRefusal(c);
  return version;
}

std::string NotesIniPath() {
  IniCache& c = cache();
  std::lock_guard<std::mutex> g(c.mu);
  return ResolveIniPathLocked(c);
}

std::string EnvGetString(const char* name, bool* found) {
  IniCache& c = cache();
  std::string value;
  {
    std::lock_guard<std::mutex> g(c.mu);
    RefreshLocked(c);
    auto it = c.values.find(Lower(name));
    if (found) *found = it != c.values.end();
    if (it != c.values.end()) value = it->second;
  }
  SayRefusal(c);
  return value;
}

long EnvGetNumber(const char* name) {
  bool found = false;
  std::string v = EnvGetString(name, &found);
  if (!found) return 0;
  return std::strtol(Trim(v).c_str(), nullptr, 10);
}

WORD EnvGetText(const char* name, char* buf, WORD size) {
  bool found = false;
  std::string v = EnvGetString(name, &found);
  if (!found) {
    if (buf && size) buf[0] = '\0';
    return 0;
  }
  return CopyOut(v, buf, size);
}

STATUS EnvSetText(const char* name, const char* value) {
  IniCache& c = cache();
  std::lock_guard<std::mutex> g(c.mu);
  std::string path = ResolveIniPathLocked(c);
  std::vector<std::string> lines;
  {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  std::string key = Lower(name);
  std::string newline = std::string(name) + "=" + (value ? value : "");
  bool replaced = false;
  for (auto& line : lines) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (Lower(Trim(line.substr(0, eq)).c_str()) == key) {
      line = newline;
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(newline);
  // A new file of its own beside the settings (never a name another may
  // plant a link under), renamed into place when whole and keeping the mode
  // the settings had. Made with mkostemp itself: the files' mode of the
  // other writers is read from these very settings, under this lock.
  std::string tmp = path + ".XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return ERR_QV_IO;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 0666);
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  bool written = true;
  for (std::size_t at = 0; written && at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  written = ::close(fd) == 0 && written;
  c.loaded = false;  // read again on the next access
  if (!written || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return ERR_QV_IO;
  }
  return NOERROR;
}

STATUS EnvSetNumber(const char* name, long value) {
  return EnvSetText(name, std::to_string(value).c_str());
}

std::string DataDirectory() {
  bool found = false;
  std::string dir = Trim(EnvGetString("Directory", &found));
  if (!found || dir.empty()) {
    std::string ini = NotesIniPath();
    size_t slash = ini.rfind('/');
    // The folder of NOTES.INI: "." for a bare file name, "/" at the root.
    dir = slash == std::string::npos ? std::string(".") : ini.substr(0, slash == 0 ? 1 : slash);
  }
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

WORD PathGetDataDir(char* buf, WORD size) { return CopyOut(DataDirectory(), buf, size); }

STATUS PlatformInit(int argc, char** argv) {
  static std::mutex init_mu;
  std::lock_guard<std::mutex> g(init_mu);
  {
    IniCache& c = cache();
    std::lock_guard<std::mutex> g2(c.mu);
    for (int i = 1; argv != nullptr && i < argc; ++i) {
      if (argv[i] != nullptr && argv[i][0] == '=' && argv[i][1] != '\0') {
        c.explicit_path = Absolute(argv[i] + 1);
        c.loaded = false;
        break;
      }
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  u_init(&err);
  if (U_FAILURE(err)) return ERR_QV_UNKNOWN_CSET;
  TaskInitInternal(argc > 0 && argv != nullptr ? argv[0] : nullptr);
  return NOERROR;
}

void PlatformTerm() {
  TaskTermInternal();
  IniCache& c = cache();
  std::lock_guard<std::mutex> g(c.mu);
  c.explicit_path.clear();
  c.loaded = false;
}

}  // namespace qv
