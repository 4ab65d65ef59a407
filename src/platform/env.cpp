#include "platform/env.h"

#include "platform/status.h"
#include "platform/task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uclean.h>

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

// Reads the file again when it changed since the last read.
void CheckLocked(IniCache& c) {
  std::string path = ResolveIniPathLocked(c);
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (c.loaded && path == c.loaded_path) {
    if (!exists && c.size == -1) return;
    if (exists && c.size == st.st_size && c.inode == st.st_ino &&
        c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec)
      return;
  }
  c.values.clear();
  ++c.version;
  c.loaded = true;
  c.loaded_path = path;
  c.size = exists ? st.st_size : -1;
  c.mtime = exists ? st.st_mtim : timespec{};
  c.inode = exists ? st.st_ino : 0;
  if (!exists) return;
  std::ifstream in(path, std::ios::binary);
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
  std::lock_guard<std::mutex> g(c.mu);
  CheckLocked(c);
}

DWORD EnvSettingsVersion() {
  IniCache& c = cache();
  std::lock_guard<std::mutex> g(c.mu);
  RefreshLocked(c);
  return c.version;
}

std::string NotesIniPath() {
  IniCache& c = cache();
  std::lock_guard<std::mutex> g(c.mu);
  return ResolveIniPathLocked(c);
}

std::string EnvGetString(const char* name, bool* found) {
  IniCache& c = cache();
  std::lock_guard<std::mutex> g(c.mu);
  RefreshLocked(c);
  auto it = c.values.find(Lower(name));
  if (found) *found = it != c.values.end();
  return it == c.values.end() ? std::string() : it->second;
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
  std::string tmp = path + ".tmp";
  bool written = false;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) out << line << "\n";
    out.flush();
    written = out.good();
  }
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
