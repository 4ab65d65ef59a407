#include "platform/os.h"

#include "platform/env.h"
#include "platform/handles.h"
#include "platform/status.h"
#include "platform/test_hooks.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace qv {
namespace {

thread_local DWORD t_last_error = 0;

// Handles a named mutex can have open at once, over all processes.
constexpr int kMutexHandleSlots = 256;
// How long an opener waits for a mutex object's creator to set it up before
// it takes the object for one left half made by a creator that died.
constexpr int kMutexSetUpLooks = 100;
constexpr useconds_t kMutexSetUpLookUs = 10000;
// Tries to create or open a named mutex while its name keeps changing under
// the caller (an object unlinked by its last closer, a stale one replaced).
constexpr int kMutexOpenAttempts = 1000;

// The shared part of a named mutex. Its set-up, the handle slots and the
// unlinking of its name happen under an exclusive flock of the object, so
// that an opener never takes a name its last closer is removing.
struct SharedMutex {
  std::atomic<std::uint32_t> ready;  // 1 once the creator set the mutex up
  pthread_mutex_t mutex;
  // The process of each open handle, 0 for a free slot. A process that died
  // without closing keeps its slots until the next open or close finds it
  // gone.
  pid_t handles[kMutexHandleSlots];
};

struct MutexObject {
  SharedMutex* shared = nullptr;
  std::string name;  // of the shared memory object
  int fd = -1;       // kept open for the flock of the close
  int slot = -1;
};
struct ProcessObject {
  pid_t pid = -1;
  bool ended = false;
  int exit_code = -1;
};

void LockObject(int fd) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}
void UnlockObject(int fd) { flock(fd, LOCK_UN); }

// Frees the slots of processes that ended without closing their handles.
// Returns the slots still in use. Called under the object's flock.
int ForgetEndedProcesses(SharedMutex* s) {
  int used = 0;
  for (pid_t& pid : s->handles) {
    if (pid == 0) continue;
    if (kill(pid, 0) != 0 && errno == ESRCH) {
      pid = 0;
    } else {
      ++used;
    }
  }
  return used;
}

void ReleaseMutexObject(void* o) {
  auto* m = static_cast<MutexObject*>(o);
  if (m->shared) {
    // The name goes with the last handle, as a Windows mutex does; a process
    // killed without closing is forgotten at the next open or close.
    LockObject(m->fd);
    if (m->slot >= 0) m->shared->handles[m->slot] = 0;
    if (ForgetEndedProcesses(m->shared) == 0) shm_unlink(m->name.c_str());
    UnlockObject(m->fd);
    munmap(m->shared, sizeof(SharedMutex));
  }
  if (m->fd >= 0) close(m->fd);
  delete m;
}

void ReleaseProcessObject(void* o) {
  auto* p = static_cast<ProcessObject*>(o);
  if (!p->ended && p->pid > 0) {
    int st = 0;
    waitpid(p->pid, &st, WNOHANG);  // reap when it already ended
  }
  delete p;
}

void ReleaseCriticalSection(void* o) { delete static_cast<std::recursive_mutex*>(o); }

void RegisterKinds() {
  static std::once_flag once;
  std::call_once(once, [] {
    HandleRegisterKind(kHandleMutex, ReleaseMutexObject);
    HandleRegisterKind(kHandleProcess, ReleaseProcessObject);
  });
}

DHANDLE ToDh(HANDLE h) { return static_cast<DHANDLE>(reinterpret_cast<std::uintptr_t>(h)); }
HANDLE ToHandle(DHANDLE h) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h)); }

// "/qv-<uid>-<device>-<inode>-<name>": named objects belong to one user
// and one data directory (the device and inode of its folder), so that two
// servers on one machine never share one; every character of the name
// outside [A-Za-z0-9._-] becomes "_".
std::string ShmName(const char* name) {
  struct stat dir {};
  if (::stat(DataDirectory().c_str(), &dir) != 0) dir = {};
  char scope[80];
  std::snprintf(scope, sizeof scope, "/qv-%lu-%lx-%lx-", static_cast<unsigned long>(getuid()),
                static_cast<unsigned long>(dir.st_dev), static_cast<unsigned long>(dir.st_ino));
  std::string out = scope;
  for (const char* p = name; *p && out.size() < 240; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out;
}

void InitMutex(SharedMutex* shared) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&shared->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

// What one attempt of CreateMutexA came to.
enum class OpenResult { kOpened, kRetry, kFailed };

// One attempt to create or open the object named shm: on kOpened *out holds
// the mapped object with a slot of this process, and *created tells whether
// the mutex is new (no handle of a living process was open).
OpenResult OpenMutexObject(const std::string& shm, MutexObject* out, bool* created,
                           int* set_up_looks) {
  *created = true;
  int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    *created = false;
    fd = shm_open(shm.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) return OpenResult::kRetry;  // its last closer removed it
  }
  if (fd < 0) return OpenResult::kFailed;
  LockObject(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    // Another user's object, or one others may write: never used.
    UnlockObject(fd);
    close(fd);
    return OpenResult::kFailed;
  }
  if (st.st_nlink == 0) {  // unlinked by its last closer after this open
    UnlockObject(fd);
    close(fd);
    return OpenResult::kRetry;
  }
  const bool sized = st.st_size >= static_cast<off_t>(sizeof(SharedMutex));
  if (*created && ftruncate(fd, sizeof(SharedMutex)) != 0) {
    shm_unlink(shm.c_str());
    UnlockObject(fd);
    close(fd);
    return OpenResult::kFailed;
  }
  if (!*created && !sized) {
    // Its creator has not set it up yet, or died before it did: after a
    // while it is taken for stale and replaced.
    if (++*set_up_looks >= kMutexSetUpLooks) shm_unlink(shm.c_str());
    UnlockObject(fd);
    close(fd);
    if (*set_up_looks < kMutexSetUpLooks) usleep(kMutexSetUpLookUs);
    return OpenResult::kRetry;
  }
  void* mem = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mem == MAP_FAILED) {
    if (*created) shm_unlink(shm.c_str());
    UnlockObject(fd);
    close(fd);
    return OpenResult::kFailed;
  }
  auto* shared = static_cast<SharedMutex*>(mem);
  // An object whose every handle belonged to processes that have ended is
  // gone for Windows: it is set up afresh, and its creator is this call.
  if (*created || shared->ready.load() != 1 || ForgetEndedProcesses(shared) == 0) {
    *created = true;
    std::memset(shared->handles, 0, sizeof shared->handles);
    InitMutex(shared);
    shared->ready.store(1);
  }
  int slot = -1;
  for (int i = 0; i < kMutexHandleSlots && slot < 0; ++i)
    if (shared->handles[i] == 0) slot = i;
  if (slot < 0) {
    UnlockObject(fd);
    munmap(mem, sizeof(SharedMutex));
    close(fd);
    return OpenResult::kFailed;
  }
  shared->handles[slot] = getpid();
  UnlockObject(fd);
  out->shared = shared;
  out->name = shm;
  out->fd = fd;
  out->slot = slot;
  return OpenResult::kOpened;
}

DWORD TakeMutex(SharedMutex* s, DWORD milliseconds) {
  int rc;
  if (milliseconds == INFINITE) {
    rc = pthread_mutex_lock(&s->mutex);
  } else {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_timedlock(&s->mutex, &ts);
  }
  if (rc == 0) return WAIT_OBJECT_0;
  if (rc == EOWNERDEAD) {
    // The previous owner died holding it: the caller holds it now.
    pthread_mutex_consistent(&s->mutex);
    return WAIT_ABANDONED;
  }
  if (rc == ETIMEDOUT) return WAIT_TIMEOUT;
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

DWORD LookAtProcess(ProcessObject* p, DWORD milliseconds) {
  if (p->ended) return WAIT_OBJECT_0;
  DWORD waited = 0;
  while (true) {
    int st = 0;
    pid_t r = waitpid(p->pid, &st, WNOHANG);
    if (r == p->pid) {
      p->ended = true;
      p->exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
      return WAIT_OBJECT_0;
    }
    if (r < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (milliseconds != INFINITE && waited >= milliseconds) return WAIT_TIMEOUT;
    DWORD step = 10;
    usleep(step * 1000);
    waited += step;
  }
}

bool StartsWithTempDefault(const std::string& p) {
  static const char kPrefix[] = "c:/temp/";
  if (p.size() < 8) return false;
  for (size_t i = 0; i < 8; ++i) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

HANDLE CreateMutexA(void* /*attributes*/, BOOL initial_owner, const char* name) {
  RegisterKinds();
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::string shm = ShmName(name);
  auto* obj = new MutexObject{};
  bool created = true;
  int set_up_looks = 0;
  OpenResult r = OpenResult::kRetry;
  for (int attempt = 0; attempt < kMutexOpenAttempts && r == OpenResult::kRetry; ++attempt)
    r = OpenMutexObject(shm, obj, &created, &set_up_looks);
  if (r != OpenResult::kOpened) {
    delete obj;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  DHANDLE h = HandleAlloc(kHandleMutex, obj);
  if (h == NULLHANDLE) {
    ReleaseMutexObject(obj);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (initial_owner) TakeMutex(obj->shared, INFINITE);
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return ToHandle(h);
}

std::string NamedObjectName(const char* name) { return ShmName(name != nullptr ? name : ""); }

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  DHANDLE h = ToDh(handle);
  if (auto* m = static_cast<MutexObject*>(HandleLookup(h, kHandleMutex))) return TakeMutex(m->shared, milliseconds);
  if (auto* p = static_cast<ProcessObject*>(HandleLookup(h, kHandleProcess))) return LookAtProcess(p, milliseconds);
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto* m = static_cast<MutexObject*>(HandleLookup(ToDh(mutex), kHandleMutex));
  if (m == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (pthread_mutex_unlock(&m->shared->mutex) != 0) {
    SetLastError(ERROR_NOT_OWNER);
    return 0;
  }
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  DHANDLE h = ToDh(handle);
  HandleKind k = HandleKindOf(h);
  if (k != kHandleMutex && k != kHandleProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return HandleFree(h) == NOERROR ? 1 : 0;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

namespace {
std::mutex g_module_name_mu;
std::string g_module_name;  // set by the test hook; empty: /proc/self/exe
}  // namespace

void PlatformSetModuleFileName(const char* path) {
  std::lock_guard<std::mutex> g(g_module_name_mu);
  g_module_name = path != nullptr ? path : "";
}

DWORD GetModuleFileNameA(void* /*module*/, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  std::vector<char> path(4096);
  ssize_t n = 0;
  {
    std::lock_guard<std::mutex> g(g_module_name_mu);
    if (!g_module_name.empty()) {
      n = static_cast<ssize_t>(std::min(g_module_name.size(), path.size() - 1));
      std::memcpy(path.data(), g_module_name.data(), static_cast<size_t>(n));
    }
  }
  if (n == 0) n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  DWORD len = static_cast<DWORD>(n) < size - 1 ? static_cast<DWORD>(n) : size - 1;
  std::memcpy(buffer, path.data(), len);
  buffer[len] = '\0';
  return len;
}

bool IsDiskFullError(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

std::string OSTempDir() {
  for (const char* var : {"TMPDIR", "TMP", "TEMP"}) {
    const char* v = std::getenv(var);
    // A Windows-style value (as the start-up may find in TEMP) is not a path here.
    if (v != nullptr && v[0] == '/') {
      std::string d = v;
      while (d.size() > 1 && d.back() == '/') d.pop_back();
      return d;
    }
  }
  return "/tmp";
}

std::string OSGetEnvironment(const char* name) {
  const char* v = name != nullptr ? std::getenv(name) : nullptr;
  return v != nullptr ? std::string(v) : std::string();
}

DWORD GetTempPathA(DWORD size, char* buffer) {
  std::string d = OSTempDir();
  if (d.back() != '/') d += '/';
  if (buffer == nullptr || size <= d.size()) return static_cast<DWORD>(d.size() + 1);
  std::memcpy(buffer, d.c_str(), d.size() + 1);
  return static_cast<DWORD>(d.size());
}

UINT GetTempFileNameA(const char* path, const char* prefix, UINT unique, char* buffer) {
  if (path == nullptr || buffer == nullptr) return 0;
  std::string dir = OSFilePath(path);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : std::string();
  static std::atomic<UINT> counter{0};
  UINT start = unique ? unique : (static_cast<UINT>(getpid()) * 7919u + counter++ * 104729u);
  for (UINT attempt = 0; attempt < 0x10000; ++attempt) {
    UINT number = (unique ? unique : start + attempt) & 0xFFFF;
    if (number == 0) continue;
    char name[64];
    std::snprintf(name, sizeof name, "%s%X.tmp", pre.c_str(), number);
    std::string full = dir + "/" + name;
    if (full.size() >= MAX_PATH) return 0;
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OSNewFileMode());
    if (fd >= 0) {
      close(fd);
      std::memcpy(buffer, full.c_str(), full.size() + 1);
      return number;
    }
    if (errno != EEXIST || unique) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  return 0;
}

HANDLE ProcessStartNoWait(const char* program, const char* const argv[]) {
  RegisterKinds();
  if (program == nullptr) return nullptr;
  std::vector<char*> args;
  if (argv != nullptr)
    for (const char* const* a = argv; *a != nullptr; ++a) args.push_back(const_cast<char*>(*a));
  if (args.empty()) args.push_back(const_cast<char*>(program));
  args.push_back(nullptr);
  pid_t pid = -1;
  std::string path = OSFilePath(program);
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto* p = new ProcessObject{pid, false, -1};
  DHANDLE h = HandleAlloc(kHandleProcess, p);
  if (h == NULLHANDLE) {
    delete p;
    return nullptr;
  }
  return ToHandle(h);
}

int ProcessExitCode(HANDLE process) {
  auto* p = static_cast<ProcessObject*>(HandleLookup(ToDh(process), kHandleProcess));
  return p && p->ended ? p->exit_code : -1;
}

long ProcessId(HANDLE process) {
  auto* p = static_cast<ProcessObject*>(HandleLookup(ToDh(process), kHandleProcess));
  return p ? static_cast<long>(p->pid) : -1;
}

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  if (cs) cs->impl = new std::recursive_mutex();
}
void EnterCriticalSection(CRITICAL_SECTION* cs) {
  if (cs && cs->impl) static_cast<std::recursive_mutex*>(cs->impl)->lock();
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (cs && cs->impl) static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}
void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (cs && cs->impl) {
    ReleaseCriticalSection(cs->impl);
    cs->impl = nullptr;
  }
}

std::string OSFilePath(const char* path) {
  if (path == nullptr) return std::string();
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (StartsWithTempDefault(p)) p = OSTempDir() + "/" + p.substr(8);
  return p;
}

std::FILE* OSFileOpen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  std::string m;
  for (const char* c = mode; *c; ++c)
    if (*c != 't' && *c != 'b') m += *c;
  m += 'b';
  return std::fopen(OSFilePath(path).c_str(), m.c_str());
}

int OSFileDelete(const char* path) { return std::remove(OSFilePath(path).c_str()) == 0 ? 0 : -1; }

bool OSFileExists(const char* path) {
  struct stat st {};
  return path != nullptr && ::stat(OSFilePath(path).c_str(), &st) == 0;
}

bool OSDirExists(const char* path) {
  struct stat st {};
  return path != nullptr && ::stat(OSFilePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OSDirCreate(const char* path) {
  if (path == nullptr) return -1;
  if (::mkdir(OSFilePath(path).c_str(), OSNewFolderMode()) == 0 || errno == EEXIST) return 0;
  return -1;
}

int OSDirCreatePath(const char* path) {
  if (path == nullptr) return -1;
  const std::string full = OSFilePath(path);
  // Each missing folder from the top down, in the mode of every folder the
  // system makes.
  for (std::size_t at = full.find('/', 1);; at = full.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? full : full.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), OSNewFolderMode()) != 0 && errno != EEXIST) return -1;
    if (at == std::string::npos) break;
  }
  struct stat st {};
  return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

namespace {

// Owner-only unless the setting widens it; bits beyond read and write are
// never taken from it, nor is anything narrower than the owner's own.
unsigned FileModeFromSettings() {
  bool found = false;
  const std::string text = EnvGetString("QRVAFileMode", &found);
  if (!found) return 0600;
  const unsigned long mode = std::strtoul(text.c_str(), nullptr, 8);
  return 0600 | (static_cast<unsigned>(mode) & 0066);
}

struct ModeCache {
  std::mutex mu;
  DWORD version = 0;
  bool known = false;
  unsigned mode = 0600;
};

}  // namespace

unsigned OSNewFileMode() {
  static ModeCache cache;
  const DWORD version = EnvSettingsVersion();
  std::lock_guard<std::mutex> g(cache.mu);
  if (!cache.known || cache.version != version) {
    cache.mode = FileModeFromSettings();
    cache.version = version;
    cache.known = true;
  }
  return cache.mode;
}

unsigned OSNewFolderMode() {
  const unsigned file = OSNewFileMode();
  return file | 0100 | ((file & 040) != 0 ? 010 : 0) | ((file & 04) != 0 ? 01 : 0);
}

namespace {

// A file opened for writing in the files' mode, never through a link.
int OpenForWriting(const char* path, int flags) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return ::open(OSFilePath(path).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, OSNewFileMode());
}

}  // namespace

int OSFileCreateNew(const char* path) { return OpenForWriting(path, O_EXCL); }

int OSFileCreateUnique(char* tmpl, int suffix_length) {
  // mkostemps creates with O_EXCL (a link under the name is never followed)
  // and mode 0600; a wider mode of the setting is given after.
  const int fd = mkostemps(tmpl, suffix_length, O_CLOEXEC);
  if (fd < 0) return -1;
  const unsigned mode = OSNewFileMode();
  if (mode != 0600) ::fchmod(fd, mode);
  return fd;
}

int OSFileCreateOrTruncate(const char* path) { return OpenForWriting(path, O_TRUNC); }

bool OSFolderIsSafe(const char* path, std::string* why) {
  struct stat st {};
  if (path == nullptr || ::stat(OSFilePath(path).c_str(), &st) != 0) {
    *why = std::strerror(path == nullptr ? EINVAL : errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = "not a folder";
    return false;
  }
  if (st.st_uid == geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  *why = "another user's folder that others may write into";
  return false;
}

long long OSFileSize(const char* path) {
  struct stat st {};
  if (path == nullptr || ::stat(OSFilePath(path).c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

int OSFileWriteAll(const char* path, const void* data, std::size_t size) {
  if (path == nullptr) return -1;
  // A new file of its own beside the target, renamed over it when whole:
  // a link under the target's name is replaced, never written through, and
  // a write cut short leaves the earlier file as it was.
  const std::string target = OSFilePath(path);
  std::string work = target + ".XXXXXX";
  const int fd = OSFileCreateUnique(work.data(), 0);
  if (fd < 0) return -1;
  const char* bytes = static_cast<const char*>(data);
  bool ok = true;
  for (std::size_t done = 0; ok && done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(work.c_str(), target.c_str()) == 0) return 0;
  const int error = errno;
  std::remove(work.c_str());
  errno = error;
  return -1;
}

}  // namespace qv
