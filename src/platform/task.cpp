#include "platform/task.h"

#include "platform/env.h"
#include "platform/handles.h"
#include "platform/status.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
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
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void ReleaseLine(void* object) { delete static_cast<StatusLine*>(object); }

void RegisterKind() {
  static std::once_flag once;
  std::call_once(once, [] { HandleRegisterKind(kHandleStatusLine, ReleaseLine); });
}

std::string StatusFilePathLocked(TaskState& s) {
  return DataDirectory() + "/" + s.name + "-" + std::to_string(getpid()) + ".status";
}

void WriteStatusFileLocked(TaskState& s) {
  std::string path = StatusFilePathLocked(s);
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return;
  for (const auto& [h, line] : s.lines) std::fprintf(f, "%s\t%s\n", line->name.c_str(), line->text.c_str());
  std::fclose(f);
  std::rename(tmp.c_str(), path.c_str());
}

void WriteLineLocked(TaskState& s, const std::string& text) {
  if (s.capturing) {
    s.captured += text;
    s.captured += '\n';
  }
  std::string path = TaskLogFilePath();
  if (s.log == nullptr || path != s.log_path) {
    if (s.log) std::fclose(s.log);
    s.log = std::fopen(path.c_str(), "ab");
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
  if (s.log) {
    std::fprintf(s.log, "%s [%ld:%ld] %s\n", stamp, static_cast<long>(getpid()), tid, text.c_str());
    std::fflush(s.log);
  }
  bool echo = s.echo < 0 ? isatty(2) != 0 : s.echo != 0;
  if (echo) std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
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
    std::remove(StatusFilePathLocked(s).c_str());
    if (s.log) std::fclose(s.log);
    s.log = nullptr;
    s.log_path.clear();
  }
  for (DHANDLE h : handles) HandleFree(h);
}

void TaskLogMessage(const char* format, STATUS status, ...) {
  char buf[4096];
  buf[0] = '\0';
  if (format != nullptr) {
    va_list ap;
    va_start(ap, status);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
  }
  std::string text(buf);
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

STATUS PlatformNotImplemented(const char* role) {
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
  it->second->text = text ? text : "";
  WriteStatusFileLocked(s);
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

bool TaskShouldStop() {
  if (g_stop.load()) return true;
  return access(TaskStopFilePath().c_str(), F_OK) == 0;
}

bool TaskWait(DWORD milliseconds) {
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

void TaskRequestStop() { g_stop.store(true); }
void TaskClearStopRequest() { g_stop.store(false); }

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
