#include "platform/task.h"

#include "platform/env.h"
#include "platform/handles.h"
#include "platform/os.h"
#include "platform/status.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

struct StatusLine {
  std::string name;
  std::string text;
};

struct TaskState {
  std::mutex mu;
  std::string name = "qv";
  // Log file
  std::FILE* log = nullptr;
  std::string log_path;
  int echo = -1;  // -1: when stderr is a terminal
  // Capture
  bool capturing = false;
  std::string captured;
  // Status lines in creation order (handle -> line)
  std::map<DHANDLE, StatusLine*> lines;
  DHANDLE default_line = NULLHANDLE;
  // The status file: when it was last written, whether a text set since
  // waits to be written, and how often it was written.
  timespec status_written{};
  bool status_pending = false;
  unsigned long status_writes = 0;
  // Whether this process put its status file in place (so that the end
  // removes its own file only), and whether a refusal to write it was said.
  bool status_placed = false;
  bool status_refusal_said = false;
  // The log path whose refusal was said, so that it is said once.
  std::string log_refused_path;
  DHANDLE module = NULLHANDLE;
  // Roles reported as not implemented
  std::set<std::string> not_implemented;
  HostMessageRoutine host_routines[8] = {};
};

TaskState& state() {
  static TaskState* s = new TaskState();
  return *s;
}

std::atomic<bool> g_stop{false};
// Set when a file of the task was not written because a link or another
// file had its name: the run then ends with a failure.
std::atomic<bool> g_files_refused{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void ReleaseLine(void* object) { delete static_cast<StatusLine*>(object); }

void RegisterKind() {
  static std::once_flag once;
  std::call_once(once, [] { HandleRegisterKind(kHandleStatusLine, ReleaseLine); });
}

// Set on a thread while it holds the task's lock and reads settings (the
// data directory, the files' mode): a settings read there must not log,
// since logging takes that lock.
thread_local int t_files_busy = 0;
struct FilesBusy {
  FilesBusy() { ++t_files_busy; }
  ~FilesBusy() { --t_files_busy; }
};

std::string StatusFilePathLocked(TaskState& s) {
  FilesBusy busy;
  return DataDirectory() + "/" + s.name + "-" + std::to_string(getpid()) + ".status";
}

// The least time between two writes of the status file for a changed text.
constexpr long kStatusWriteIntervalNs = 1000000000L;

timespec MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// Whether two texts differ in their numbers only ("at doc#41" and "at
// doc#42"): a count that moves on is written at most once a second, any
// other change at once.
bool SameButForNumbers(const std::string& a, const char* b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  const size_t n = a.size();
  while (i < n || *b != '\0') {
    if (i < n && digit(a[i]) && digit(*b)) {
      while (i < n && digit(a[i])) ++i;
      while (digit(*b)) ++b;
      continue;
    }
    if (i >= n || *b == '\0' || a[i] != *b) return false;
    ++i;
    ++b;
  }
  return true;
}

void WriteLineLocked(TaskState& s, const std::string& text);

// A status file that cannot be written is said once; one refused for a link
// or another file under its name fails the run.
void StatusRefusedLocked(TaskState& s, const std::string& path, const char* why, bool unsafe) {
  if (unsafe) g_files_refused.store(true);
  if (s.status_refusal_said) return;
  s.status_refusal_said = true;
  WriteLineLocked(s, s.name + ": Could not write the status file " + path + ": " + why);
}

// The status file is written under a temporary name of its own (random
// letters, made new, never through a link) and renamed into place; a link
// planted under the status file's own name is left as it is.
void WriteStatusFileLocked(TaskState& s) {
  FilesBusy busy;
  s.status_pending = false;
  s.status_written = MonotonicNow();
  ++s.status_writes;
  std::string path = StatusFilePathLocked(s);
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    StatusRefusedLocked(s, path, "a symbolic link or other file has its name; left as it is", true);
    return;
  }
  static constexpr char kTmpSuffix[] = ".status.tmp";
  std::string tmp = path.substr(0, path.size() - std::strlen(".status")) + ".XXXXXX" + kTmpSuffix;
  const int fd = OSFileCreateUnique(tmp.data(), static_cast<int>(std::strlen(kTmpSuffix)));
  if (fd < 0) {
    StatusRefusedLocked(s, path, std::strerror(errno), false);
    return;
  }
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
    std::remove(tmp.c_str());
    return;
  }
  for (const auto& [h, line] : s.lines) std::fprintf(f, "%s\t%s\n", line->name.c_str(), line->text.c_str());
  const bool written = std::fflush(f) == 0 && !std::ferror(f);
  if (std::fclose(f) != 0 || !written || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return;
  }
  s.status_placed = true;
}

// The log, opened to append, never through a link planted under its name.
std::FILE* OpenLogLocked(TaskState& s, const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, OSNewFileMode());
  if (fd < 0) {
    if (errno == ELOOP) {
      g_files_refused.store(true);
      if (s.log_refused_path != path) {
        s.log_refused_path = path;
        std::fprintf(stderr, "%s: Refused to write the log %s: it is a symbolic link, left as it is\n",
                     s.name.c_str(), path.c_str());
      }
    }
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "ab");
  if (f == nullptr) close(fd);
  return f;
}

void WriteLineLocked(TaskState& s, const std::string& text) {
  FilesBusy busy;
  if (s.capturing) {
    s.captured += text;
    s.captured += '\n';
  }
  std::string path = TaskLogFilePath();
  if (s.log == nullptr || path != s.log_path) {
    if (s.log) std::fclose(s.log);
    s.log = OpenLogLocked(s, path);
    s.log_path = path;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  long tid = static_cast<long>(syscall(SYS_gettid));
  bool logged = false;
  if (s.log) {
    const int written = std::fprintf(s.log, "%s [%ld:%ld] %s\n", stamp, static_cast<long>(getpid()),
                                     tid, text.c_str());
    logged = written > 0 && std::fflush(s.log) == 0;
    if (!logged) {
      // A log that took no line (a full disk) is opened again for the next.
      std::fclose(s.log);
      s.log = nullptr;
    }
  }
  // A line the log cannot take goes to stderr instead of nowhere.
  bool echo = s.echo < 0 ? isatty(2) != 0 : s.echo != 0;
  if (echo || !logged) std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

// The length of the well-formed UTF-8 sequence at text (1 to 4), or 0 when
// the bytes there are not one (a stray or cut byte, an overlong form, a
// surrogate, a code point past U+10FFFF).
size_t Utf8SequenceLength(const unsigned char* text) {
  const unsigned char b = text[0];
  if (b < 0x80) return 1;
  size_t length = 0;
  unsigned min = 0, code = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, min = 0x80, code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, min = 0x800, code = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, min = 0x10000, code = b & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;  // also the terminating zero
    code = (code << 6) | (text[i] & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// A line of the log is one line of UTF-8: a control character in it (a
// text that came from outside) is written as an escape, never as a line
// break, and so is a byte that is not part of a well-formed UTF-8 character
// (a text handed over in another character set).
std::string OneLine(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    if (b >= 0x80) {
      const size_t n = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(c));
      if (n > 0) {
        out.append(c, n);
        c += n - 1;
      } else {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", b);
        out += escape;
      }
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b < 0x20 && b != '\t') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", b);
      out += escape;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace

void TaskInitInternal(const char* argv0) {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (argv0 != nullptr && *argv0 != '\0') {
    const char* base = std::strrchr(argv0, '/');
    s.name = base ? base + 1 : argv0;
    if (s.name.empty()) s.name = "qv";
  }
}

void TaskTermInternal() {
  TaskState& s = state();
  std::vector<DHANDLE> handles;
  {
    std::lock_guard<std::mutex> g(s.mu);
    for (const auto& [h, line] : s.lines) handles.push_back(h);
    s.lines.clear();
    s.default_line = NULLHANDLE;
    if (s.status_placed) std::remove(StatusFilePathLocked(s).c_str());
    s.status_placed = false;
    if (s.log) std::fclose(s.log);
    s.log = nullptr;
    s.log_path.clear();
  }
  for (DHANDLE h : handles) HandleFree(h);
}

void TaskLogMessage(const char* format, unsigned int status_word, ...) {
  const auto status = static_cast<STATUS>(status_word);
  char buf[4096];
  buf[0] = '\0';
  if (format != nullptr) {
    va_list ap;
    va_start(ap, status_word);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
  }
  std::string text = OneLine(buf);
  if (ERR(status) != 0) {
    char st[512];
    StatusGetText(0, status, st, sizeof st);
    text += ": ";
    text += st;
  }
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  WriteLineLocked(s, text);
}

namespace {
thread_local std::string t_last_not_implemented;
}  // namespace

const char* PlatformLastNotImplemented() { return t_last_not_implemented.c_str(); }

STATUS PlatformNotImplemented(const char* role) {
  t_last_not_implemented = role != nullptr ? role : "?";
  TaskState& s = state();
  bool first = false;
  {
    std::lock_guard<std::mutex> g(s.mu);
    first = s.not_implemented.insert(role ? role : "?").second;
  }
  if (first) TaskLogMessage("%s: not implemented", 0, role ? role : "?");
  return ERR_QV_NOT_IMPLEMENTED;
}

DHANDLE TaskCreateStatusLine(const char* name) {
  RegisterKind();
  auto* line = new StatusLine{name ? name : "", ""};
  DHANDLE h = HandleAlloc(kHandleStatusLine, line);
  if (h == NULLHANDLE) {
    delete line;
    return NULLHANDLE;
  }
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.lines[h] = line;
  WriteStatusFileLocked(s);
  return h;
}

void TaskSetStatusText(DHANDLE line, const char* text) {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.lines.find(line);
  if (it == s.lines.end()) return;
  const char* now_text = text ? text : "";
  if (it->second->text == now_text) return;
  const bool count_only = SameButForNumbers(it->second->text, now_text);
  it->second->text = now_text;
  const timespec now = MonotonicNow();
  const long long since = (now.tv_sec - s.status_written.tv_sec) * 1000000000LL +
                          (now.tv_nsec - s.status_written.tv_nsec);
  if (!count_only || since >= kStatusWriteIntervalNs) {
    WriteStatusFileLocked(s);
  } else {
    s.status_pending = true;
  }
}

void TaskFlushStatus() {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.status_pending) WriteStatusFileLocked(s);
}

unsigned long TaskStatusFileWrites() {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.status_writes;
}

void TaskDeleteStatusLine(DHANDLE line) {
  TaskState& s = state();
  {
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.lines.find(line);
    if (it == s.lines.end()) return;
    s.lines.erase(it);
    if (s.default_line == line) s.default_line = NULLHANDLE;
    WriteStatusFileLocked(s);
  }
  HandleFree(line);
}

std::string TaskStatusText(DHANDLE line) {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.lines.find(line);
  return it == s.lines.end() ? std::string() : it->second->text;
}

void TaskGetDefaults(DHANDLE* module, DHANDLE* line) {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (module) *module = s.module;
  if (line) *line = s.default_line;
}

void TaskSetDefaults(DHANDLE module, DHANDLE line) {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.module = module;
  s.default_line = line;
}

void TaskSetName(const char* task_name) {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (task_name != nullptr && *task_name != '\0') s.name = task_name;
}

std::string TaskName() {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.name;
}

std::string TaskStopFilePath() { return DataDirectory() + "/" + TaskName() + ".stop"; }

std::string TaskStatusFilePath() {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return StatusFilePathLocked(s);
}

std::string TaskLogFilePath() { return DataDirectory() + "/qv.log"; }

namespace {
// Whether the reason of the stop was logged in this process.
std::atomic<bool> g_stop_said{false};
// Whether a stop file that is no regular file was said in this process.
std::atomic<bool> g_stop_link_said{false};

// Whether the stop file is there: a regular file of the name itself. A
// link planted under the name is not followed and asks for nothing (said
// once).
bool StopFilePresent() {
  const std::string path = TaskStopFilePath();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  if (!g_stop_link_said.exchange(true))
    TaskLogMessage("%s: %s is not a regular file (a symbolic link?): not taken as the stop file", 0,
                   TaskName().c_str(), path.c_str());
  return false;
}
}  // namespace

bool TaskShouldStop() {
  const bool asked = g_stop.load();
  if (!asked && !StopFilePresent()) return false;
  // The first time a stop is seen, the log says where it came from: a run
  // that ends early for a stop file left behind must not look like one that
  // ended by itself.
  if (!g_stop_said.exchange(true)) {
    if (asked) {
      TaskLogMessage("%s: Stop requested (SIGUSR1 or the task itself)", 0, TaskName().c_str());
    } else {
      TaskLogMessage("%s: Stop file %s found; stopping", 0, TaskName().c_str(),
                     TaskStopFilePath().c_str());
    }
  }
  return true;
}

bool TaskWait(DWORD milliseconds) {
  TaskFlushStatus();
  DWORD left = milliseconds;
  while (true) {
    if (TaskShouldStop()) return true;
    if (left == 0) return false;
    DWORD step = left < 100 ? left : 100;
    timespec ts{static_cast<time_t>(step / 1000), static_cast<long>(step % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
      if (g_stop.load()) return true;
    }
    left -= step;
  }
}

namespace {

bool EndsWith(const std::string& text, const char* end) {
  const size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

}  // namespace

bool TaskIsStatusTemporary(const std::string& file_name) { return EndsWith(file_name, ".status.tmp"); }

bool TaskStatusWriterRuns(const std::string& file_name) {
  std::string stem = file_name;
  if (EndsWith(stem, ".tmp")) stem.resize(stem.size() - 4);
  if (!EndsWith(stem, ".status")) return true;
  stem.resize(stem.size() - 7);
  const size_t dash = stem.rfind('-');
  if (dash == std::string::npos || dash + 1 >= stem.size()) return true;
  char* end = nullptr;
  const long pid = std::strtol(stem.c_str() + dash + 1, &end, 10);
  // The digits end the stem, or a temporary's random letters follow them.
  if (end == stem.c_str() + dash + 1 || pid <= 0 || (*end != '\0' && *end != '.')) return true;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

int TaskRemoveStaleStatusFiles() {
  const std::string dir = DataDirectory();
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return 0;
  int removed = 0;
  while (const dirent* e = readdir(folder)) {
    const std::string name = e->d_name;
    if (!EndsWith(name, ".status") && !TaskIsStatusTemporary(name)) continue;
    if (TaskStatusWriterRuns(name)) continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    // Another user's file is not ours to remove, nor what is not a file.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (unlink(path.c_str()) == 0) ++removed;
  }
  closedir(folder);
  return removed;
}

bool TaskFilesRefused() { return g_files_refused.load(); }

bool TaskLogBusy() { return t_files_busy > 0; }

void TaskRequestStop() { g_stop.store(true); }
void TaskClearStopRequest() {
  g_stop.store(false);
  g_stop_said.store(false);
}

void* HostGetRoutine(int which) {
  if (which < 0 || which >= 8) return nullptr;
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return reinterpret_cast<void*>(s.host_routines[which]);
}

void HostSetRoutine(int which, HostMessageRoutine routine) {
  if (which < 0 || which >= 8) return;
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.host_routines[which] = routine;
}

namespace {

// What the signal-safe writer needs, kept ahead of time: nothing it does may
// allocate, lock or look at the environment.
struct SignalLog {
  std::atomic<bool> ready{false};
  char path[4096] = {};
  long utc_offset = 0;  // seconds east of UTC when prepared
  unsigned mode = 0600;  // the files' mode when prepared
  bool echo = false;
};
SignalLog g_signal_log;

// Appends text (without its NUL) to out at *at, never past cap - 1.
void PutText(char* out, size_t cap, size_t* at, const char* text) {
  while (*text != '\0' && *at + 1 < cap) out[(*at)++] = *text++;
}

// Appends a decimal number, zero-padded to width digits (0: no padding).
void PutNumber(char* out, size_t cap, size_t* at, long value, int width) {
  char digits[24];
  int n = 0;
  unsigned long v = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 20);
  while (n < width && n < 20) digits[n++] = '0';
  if (value < 0 && *at + 1 < cap) out[(*at)++] = '-';
  while (n > 0 && *at + 1 < cap) out[(*at)++] = digits[--n];
}

// Year, month and day of a count of days since 1970-01-01 (proleptic
// Gregorian calendar), without the C library's time-zone machinery.
void CivilFromDays(long days, long* year, int* month, int* day) {
  days += 719468;
  long era = (days >= 0 ? days : days - 146096) / 146097;
  long doe = days - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

void TaskPrepareSignalSafeLog() {
  std::string path = TaskLogFilePath();
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  bool echo;
  {
    TaskState& s = state();
    std::lock_guard<std::mutex> g(s.mu);
    echo = s.echo < 0 ? isatty(2) != 0 : s.echo != 0;
  }
  g_signal_log.ready.store(false);
  std::snprintf(g_signal_log.path, sizeof g_signal_log.path, "%s", path.c_str());
  g_signal_log.utc_offset = tm.tm_gmtoff;
  g_signal_log.echo = echo;
  g_signal_log.mode = OSNewFileMode();
  g_signal_log.ready.store(true);
}

void TaskLogSignalSafe(const char* text) {
  bool ready = g_signal_log.ready.load();
  char line[1024];
  size_t at = 0;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  long local = static_cast<long>(ts.tv_sec) + (ready ? g_signal_log.utc_offset : 0);
  long days = local / 86400;
  long secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  long year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  // "YYYY-MM-DD hh:mm:ss [pid:tid] text\n", as TaskLogMessage writes it.
  PutNumber(line, sizeof line, &at, year, 4);
  PutText(line, sizeof line, &at, "-");
  PutNumber(line, sizeof line, &at, month, 2);
  PutText(line, sizeof line, &at, "-");
  PutNumber(line, sizeof line, &at, day, 2);
  PutText(line, sizeof line, &at, " ");
  PutNumber(line, sizeof line, &at, secs / 3600, 2);
  PutText(line, sizeof line, &at, ":");
  PutNumber(line, sizeof line, &at, secs / 60 % 60, 2);
  PutText(line, sizeof line, &at, ":");
  PutNumber(line, sizeof line, &at, secs % 60, 2);
  size_t stamp_end = at;
  PutText(line, sizeof line, &at, " [");
  PutNumber(line, sizeof line, &at, static_cast<long>(getpid()), 0);
  PutText(line, sizeof line, &at, ":");
  PutNumber(line, sizeof line, &at, static_cast<long>(syscall(SYS_gettid)), 0);
  PutText(line, sizeof line, &at, "] ");
  size_t text_start = at;
  PutText(line, sizeof line, &at, text != nullptr ? text : "");
  line[at++] = '\n';

  int saved_errno = errno;
  if (ready) {
    int fd = open(g_signal_log.path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, g_signal_log.mode);
    if (fd >= 0) {
      ssize_t ignored = write(fd, line, at);
      (void)ignored;
      close(fd);
    }
  }
  if (!ready || g_signal_log.echo) {
    // The echo leaves out the ids, as the ordinary echo does.
    ssize_t ignored = write(2, line, stamp_end);
    ignored = write(2, " ", 1);
    ignored = write(2, line + text_start, at - text_start);
    (void)ignored;
  }
  errno = saved_errno;
}

void LogCaptureBegin() {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.capturing = true;
  s.captured.clear();
}

std::string LogCaptureText() {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.captured;
}

void LogCaptureEnd() {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.capturing = false;
  s.captured.clear();
}

void LogSetEcho(bool to_stderr) {
  TaskState& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.echo = to_stderr ? 1 : 0;
}

}  // namespace qv
