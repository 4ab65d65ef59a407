/*
 * Turns a wait setting into a bounded wait on a named mutex, and hands the result back as a pair:
 * an open handle and a 1 or 0. The caller keeps both and passes them to the unlock, which picks
 * its path by the number. Lock and unlock must run on the same thread, because Windows lets only
 * the owning thread release a mutex.
 */
#include "server/notelock.h"

#include "platform/env.h"
#include "platform/task.h"
#include "server/qvtexts.h"

namespace qv {

QVNoteLockGuard QVNoteLockGuardOfHook;

// The flag is copied once, so the destructor leaves the section exactly when this constructor
// entered it, even if the shared flag changes in between.
QVNoteLockGuardScope::QVNoteLockGuardScope() : active_(QVNoteLockGuardOfHook.active) {
  if (active_) EnterCriticalSection(&QVNoteLockGuardOfHook.section);
}

QVNoteLockGuardScope::~QVNoteLockGuardScope() {
  if (active_) LeaveCriticalSection(&QVNoteLockGuardOfHook.section);
}

namespace {

constexpr DWORD kMillisecondsPerSecond = 1000;

// QRVASemaphoreWait in milliseconds, 0 when the lock is off.
DWORD WaitMilliseconds() {
  static bool cap_told = false;
  long seconds = EnvGetNumber("QRVASemaphoreWait");
  if (seconds <= 0) return 0;
  if (seconds > kQVNoteLockWaitCapSeconds) {
    if (!cap_told) {
      cap_told = true;
      TaskLogMessage("%s: QRVASemaphoreWait of %ld seconds is cut to %ld seconds", 0,
                     kQVDisplayName, seconds, kQVNoteLockWaitCapSeconds);
    }
    seconds = kQVNoteLockWaitCapSeconds;
  }
  // At the cap this gives 3600 * 1000 = 3600000, which fits a DWORD and stays below INFINITE, so
  // the wait ends.
  return static_cast<DWORD>(seconds) * kMillisecondsPerSecond;
}

void CloseLock(HANDLE* lock) {
  CloseHandle(*lock);
  *lock = nullptr;
}

}  // namespace

int LockNoteSemaphore(HANDLE* lock) {
  *lock = nullptr;
  const DWORD wait = WaitMilliseconds();
  if (wait == 0) return 0;

  QVNoteLockGuardScope guard;
  // Created without an owner and then waited for: creation and wait make
  // one hold, which the unlock gives back whole.
  HANDLE mutex = CreateMutexA(nullptr, 0, kQVDisplayName);
  if (mutex == nullptr) {
    TaskLogMessage("%s: Unable to attach to semephore - proceeding with processing", 0,
                   kQVDisplayName);
    return 0;
  }
  // Must directly follow the creation: a later system call, logging included, could overwrite the
  // error code.
  if (GetLastError() == ERROR_ALREADY_EXISTS)
    TaskLogMessage("%s: Attached semephore, but not initial owner", 0, kQVDisplayName);
  *lock = mutex;
  const long pid = static_cast<long>(GetCurrentProcessId());
  const long tid = static_cast<long>(GetCurrentThreadId());

  switch (WaitForSingleObject(mutex, wait)) {
    case WAIT_OBJECT_0:
      return 1;
    case WAIT_TIMEOUT:
      TaskLogMessage("%s: Locked semaphore timeout - proceeding [pid=%ld tid=%ld]", 0,
                     kQVDisplayName, pid, tid);
      // After a time-out the thread owns nothing, so the handle is closed without a release.
      CloseLock(lock);
      return 0;
    case WAIT_ABANDONED:
      // The holder ended while holding it: the mutex is this thread's now
      // and consistent again, so the hold is kept and serves this note.
      TaskLogMessage("%s: Locked semaphore thread abandoned - proceeding [pid=%ld tid=%ld]", 0,
                     kQVDisplayName, pid, tid);
      return 1;
    default:
      TaskLogMessage("%s: Failed to lock semaphore", 0, kQVDisplayName);
      CloseLock(lock);
      return 0;
  }
}

void UnlockNoteSemaphore(HANDLE* lock, int locked) {
  if (locked == 0) {
    if (*lock != nullptr) {
      TaskLogMessage("%s: Semaphore not locked, but semaphore handle exists.", 0, kQVDisplayName);
      *lock = nullptr;
    }
    return;
  }
  QVNoteLockGuardScope guard;
  if (*lock != nullptr) {
    // Released before closing, since closing a handle does not give up ownership. A failed release
    // is logged and the handle still closed.
    if (!ReleaseMutex(*lock))
      TaskLogMessage("%s: Unable to release semaphore", 0, kQVDisplayName);
    CloseLock(lock);
  }
}

}  // namespace qv
