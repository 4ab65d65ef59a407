#include "server/monitor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/env.h"
#include "platform/os.h"
#include "platform/task.h"
#include "server/qvtexts.h"

namespace qv {

namespace {

constexpr long kFirstDelaySeconds = 1;
constexpr long kLongestDelaySeconds = 300;
// A monitor the manager started that has not taken its box after this long
// is no longer waited for.
constexpr long kStartingGraceSeconds = 300;
// The longest record: five fields of a line.
constexpr size_t kRecordSize = 128;

enum class State { kNone, kStarting, kRunning, kEnded, kDead };

struct Record {
  State state = State::kNone;
  long pid = 0;
  long since = 0;
  long deaths = 0;  // monitors in a row that died
  long retry = 0;   // when the next may start after a death
  long checked = 0;  // when a pass last checked every page of the box (0: never)
};

const char* StateName(State state) {
  switch (state) {
    case State::kStarting:
      return "starting";
    case State::kRunning:
      return "running";
    case State::kEnded:
      return "ended";
    case State::kDead:
      return "dead";
    case State::kNone:
      break;
  }
  return "none";
}

// "<data directory>/<box>.monitor": the box name in lower case, every
// character outside [a-z0-9._-] (a folder's separator among them) as "_".
std::string MonitorPath(const char* box) {
  std::string name;
  for (const char* p = box; *p != '\0'; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                    c == '_';
    name += ok ? c : '_';
  }
  return DataDirectory() + "/" + name + ".monitor";
}

// Opens (creating it exclusively, in the files' mode, when missing) the box's monitor
// file: -1, with a line, when it cannot be had or is not this user's own
// regular file.
int OpenMonitorFile(const char* box) {
  const std::string path = MonitorPath(box);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OSNewFileMode());
  if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    TaskLogMessage("%s: Cannot open the monitor file %s of %s (%s); %s passed over", 0,
                   kQVTaskName, path.c_str(), box, std::strerror(errno), box);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    TaskLogMessage("%s: The monitor file %s of %s is not this user's own file; %s passed over", 0,
                   kQVTaskName, path.c_str(), box, box);
    close(fd);
    return -1;
  }
  return fd;
}

// The record of the file; a damaged one is logged and read as none.
Record ReadRecord(int fd, const char* box) {
  Record r;
  char text[kRecordSize + 1] = {};
  const ssize_t n = pread(fd, text, kRecordSize, 0);
  if (n <= 0) return r;  // new, or emptied
  char state[16] = {};
  char end = 0;
  Record read;
  // Six fields; a record written before the time of the last full check was
  // kept has five (that time then reads as never).
  int fields = std::sscanf(text, "%15s %ld %ld %ld %ld %ld%c", state, &read.pid, &read.since,
                           &read.deaths, &read.retry, &read.checked, &end);
  if (fields != 7) {
    read.checked = 0;
    fields = std::sscanf(text, "%15s %ld %ld %ld %ld%c", state, &read.pid, &read.since, &read.deaths,
                         &read.retry, &end) + 1;
  }
  for (State s : {State::kStarting, State::kRunning, State::kEnded, State::kDead})
    if (fields == 7 && end == '\n' && std::strcmp(state, StateName(s)) == 0) read.state = s;
  if (read.state == State::kNone || read.pid < 0 || read.deaths < 0) {
    TaskLogMessage("%s: The monitor file of %s is damaged; it starts afresh", 0, kQVTaskName, box);
    return r;
  }
  return read;
}

void WriteRecord(int fd, const Record& r) {
  char text[kRecordSize];
  const int n = std::snprintf(text, sizeof text, "%s %ld %ld %ld %ld %ld\n", StateName(r.state), r.pid,
                              r.since, r.deaths, r.retry, r.checked);
  if (pwrite(fd, text, static_cast<size_t>(n), 0) != n || ftruncate(fd, n) != 0) {
    TaskLogMessage("%s: Cannot write the monitor file: %s", 0, kQVTaskName, std::strerror(errno));
  }
}

bool Lock(int fd) {
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

void Release(QVBoxHold* hold) {
  if (hold->fd < 0) return;
  flock(hold->fd, LOCK_UN);
  close(hold->fd);
  hold->fd = -1;
}

long Now() { return static_cast<long>(std::time(nullptr)); }

bool ProcessLives(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH); }

}  // namespace

long QVRespawnDelaySeconds(long deaths) {
  long delay = kFirstDelaySeconds;
  for (long n = 1; n < deaths && delay < kLongestDelaySeconds; ++n) delay *= 2;
  return delay < kLongestDelaySeconds ? delay : kLongestDelaySeconds;
}

bool QVHoldMailBox(const char* box, QVBoxHold* hold) {
  hold->fd = -1;
  hold->box = box;
  hold->unusable = false;
  const int fd = OpenMonitorFile(box);
  if (fd < 0) {
    hold->unusable = true;
    return false;
  }
  if (!Lock(fd)) {
    Record r = ReadRecord(fd, box);
    TaskLogMessage("%s: %s is monitored by process %ld; passed over", 0, kQVTaskName, box, r.pid);
    close(fd);
    return false;
  }
  Record r = ReadRecord(fd, box);
  // The last pass ended cleanly when it recorded its end, and a monitor the
  // manager started since came after such an end (no death counted).
  hold->last_pass_clean =
      r.state == State::kEnded || (r.state == State::kStarting && r.deaths == 0);
  hold->checked = r.checked;
  r.state = State::kRunning;
  r.pid = static_cast<long>(getpid());
  r.since = Now();
  WriteRecord(fd, r);
  hold->fd = fd;
  return true;
}

void QVRecordFullCheck(QVBoxHold* hold) {
  if (hold->fd < 0) return;
  Record r = ReadRecord(hold->fd, hold->box);
  hold->checked = Now();
  r.checked = hold->checked;
  WriteRecord(hold->fd, r);
}

void QVLetGoMailBox(QVBoxHold* hold) {
  if (hold->fd < 0) return;
  Record r;
  r.state = State::kEnded;
  r.pid = static_cast<long>(getpid());
  r.since = Now();
  r.checked = hold->checked;
  WriteRecord(hold->fd, r);
  Release(hold);
}

QVBoxLook QVLookAtMailBox(const char* box, QVBoxHold* hold, long* holder, long* delay) {
  hold->fd = -1;
  hold->box = box;
  *holder = 0;
  *delay = 0;
  const int fd = OpenMonitorFile(box);
  if (fd < 0) return QVBoxLook::kRefused;
  Record r = ReadRecord(fd, box);
  if (!Lock(fd)) {
    *holder = r.pid;
    close(fd);
    return QVBoxLook::kLiving;
  }
  const long now = Now();
  bool died = r.state == State::kRunning;  // free, yet never ended
  if (r.state == State::kStarting) {
    // A monitor on its way to its box lives; one that ended before its pass
    // (the processing switched off, a stop) did not die in it.
    if (ProcessLives(r.pid) && now - r.since < kStartingGraceSeconds) {
      *holder = r.pid;
      close(fd);
      return QVBoxLook::kLiving;
    }
    r.state = State::kEnded;
  }
  if (died) {
    r.state = State::kDead;
    r.since = now;
    r.deaths += 1;
    r.retry = now + QVRespawnDelaySeconds(r.deaths);
    WriteRecord(fd, r);
  }
  if (r.state == State::kDead && now < r.retry) {
    *delay = r.retry - now;
    flock(fd, LOCK_UN);
    close(fd);
    return QVBoxLook::kDelayed;
  }
  hold->fd = fd;
  return QVBoxLook::kStart;
}

void QVRecordMonitorStart(QVBoxHold* hold, long pid) {
  if (hold->fd < 0) return;
  Record r = ReadRecord(hold->fd, hold->box);
  r.state = State::kStarting;
  r.pid = pid;
  r.since = Now();
  WriteRecord(hold->fd, r);
  Release(hold);
}

void QVLetGoMailBoxUnstarted(QVBoxHold* hold) { Release(hold); }

}  // namespace qv
