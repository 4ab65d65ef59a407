// The note lock: one named mutex of the operating system, named after the
// display name, that serialises the conversion of one note at a time across
// every process of the task and of the mail hook. It never blocks for long:
// when it cannot be had within QRVASemaphoreWait seconds the note is
// converted without it.
#pragma once
#include "platform/os.h"

namespace qv {

// The longest wait QRVASemaphoreWait can ask for; a larger value is cut to
// it (logged once per process).
constexpr long kQVNoteLockWaitCapSeconds = 3600;

// The guard the mail hook's attach step sets up: while active, both lock
// operations run inside the critical section, so that the hook's threads of
// one process call the mutex one at a time. A task process never sets it.
struct QVNoteLockGuard {
  CRITICAL_SECTION section;
  bool active = false;
};
extern QVNoteLockGuard QVNoteLockGuardOfHook;

// Enters the hook's critical section for its lifetime when the guard is
// active; does nothing in a task process.
class QVNoteLockGuardScope {
 public:
  QVNoteLockGuardScope();
  ~QVNoteLockGuardScope();
  QVNoteLockGuardScope(const QVNoteLockGuardScope&) = delete;
  QVNoteLockGuardScope& operator=(const QVNoteLockGuardScope&) = delete;

 private:
  bool active_;
};

// Takes the note lock for the calling thread. QRVASemaphoreWait (read at
// every call) seconds 0 or less: returns 0 at once, with nothing created or
// logged. Otherwise creates or opens the mutex (logging "Attached
// semephore, but not initial owner" when it existed) and waits for it:
// 1 when the thread now holds it exactly once (also when it was taken over
// from a holder that died, logged as abandoned); 0 after a time-out or a
// failure (logged), with the handle closed. *lock holds the open handle on
// 1 and is null on 0.
int LockNoteSemaphore(HANDLE* lock);

// Gives back the hold LockNoteSemaphore returned 1 for (locked non-zero):
// releases the mutex once ("Unable to release semaphore" when that fails)
// and closes the handle. With locked 0 a handle still set is logged and
// forgotten, not closed. *lock is null afterwards.
void UnlockNoteSemaphore(HANDLE* lock, int locked);

}  // namespace qv
