// Extension manager: the registrations of host-event callbacks and their
// dispatch.
#include "platform/extmgr.h"
#include "platform/test_hooks.h"

#include "platform/status.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qv {
namespace {

// Keeps a process-wide list of host-event callbacks and calls the matching ones when the host
// raises an event. Registering and deregistering edit the list under the registry's mutex; a
// dispatch copies its matches under that mutex and then calls them without it. A thread-local
// stack of recursion ids, pushed and popped around each call, keeps a callback from being entered
// again by events raised while it runs.
struct Registration {
  DHANDLE handle;
  WORD event_id;
  WORD flags;
  EMHookCallback callback;
  WORD recursion_id;
};

struct Registry {
  std::mutex mu;
  std::vector<Registration> entries;  // registration order
  // Starts at 1 because dispatch takes id 0 as "no recursion guard"; the wrap back to 0 marks the
  // ids as used up.
  WORD next_recursion_id = 1;
  DHANDLE next_handle = 1;
  int passing_before_failure = -1;  // the test hook's count; -1: none asked
  STATUS failure = NOERROR;
};

Registry& registry() {
  static Registry* r = new Registry();  // callbacks may run during exit
  return *r;
}

// Recursion ids whose callbacks are running on this thread.
thread_local std::vector<WORD> active_recursion_ids;

// A registration with neither flag counts as an "after" one, and flags 3 asks for both calls.
bool WantsNotification(WORD flags, WORD notification_type) {
  const bool before = (flags & EM_REG_BEFORE) != 0;
  if (notification_type == EM_BEFORE) return before;
  return (flags & EM_REG_AFTER) != 0 || !before;
}

}  // namespace

STATUS HookNewRecursionId(WORD* recursion_id) {
  if (recursion_id == nullptr) return ERR_QV_BAD_ARGUMENT;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  if (r.next_recursion_id == 0) return ERR_QV_TOO_LARGE;  // 65,535 handed out
  *recursion_id = r.next_recursion_id++;
  return NOERROR;
}

STATUS HookRegister(WORD event_id, WORD flags, EMHookCallback callback,
                    WORD recursion_id, DHANDLE* registration) {
  // Cleared before the checks, so a failed call leaves NULLHANDLE behind.
  if (registration != nullptr) *registration = NULLHANDLE;
  if (callback == nullptr || registration == nullptr) return ERR_QV_BAD_ARGUMENT;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  // With a count of 2, two registrations pass (2, 1, 0) and the third returns the failure.
  // Resetting to -1 makes that a single failure. Calls refused for bad arguments do not use up the
  // count.
  if (r.passing_before_failure == 0) {
    r.passing_before_failure = -1;
    return r.failure;
  }
  if (r.passing_before_failure > 0) --r.passing_before_failure;
  DHANDLE h = r.next_handle++;
  r.entries.push_back(Registration{h, event_id, flags, callback, recursion_id});
  *registration = h;
  return NOERROR;
}

void PlatformFailHookRegisterAfter(int passing, STATUS status) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.passing_before_failure = passing < 0 ? -1 : passing;
  r.failure = status;
}

STATUS HookDeregister(DHANDLE registration) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = std::find_if(r.entries.begin(), r.entries.end(),
                         [&](const Registration& e) { return e.handle == registration; });
  if (it == r.entries.end()) return ERR_QV_INVALID_HANDLE;
  r.entries.erase(it);
  return NOERROR;
}

STATUS HookDispatch(WORD event_id, WORD notification_type, STATUS status,
                    const std::uint64_t* args) {
  // A snapshot in registration order: a callback registered during the dispatch is not called by
  // it, and one deregistered meanwhile still is.
  std::vector<Registration> calls;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    for (const Registration& e : r.entries)
      if (e.event_id == event_id && WantsNotification(e.flags, notification_type))
        calls.push_back(e);
  }
  // Callbacks run without the lock: they may register, deregister or raise
  // further events (which do not reach them again on this thread).
  STATUS result = EM_CONTINUE;
  for (const Registration& e : calls) {
    if (e.recursion_id != 0 &&
        std::find(active_recursion_ids.begin(), active_recursion_ids.end(),
                  e.recursion_id) != active_recursion_ids.end())
      continue;
    EMEventRecord record;
    record.EventId = event_id;
    record.NotificationType = notification_type;
    record.Status = status;
    record.Args = args;
    // Pushed even when the id is 0, which keeps push and pop paired; the test above ignores 0.
    active_recursion_ids.push_back(e.recursion_id);
    result = e.callback(&record);
    active_recursion_ids.pop_back();
    if (notification_type == EM_BEFORE && result != EM_CONTINUE) break;
  }
  return result;
}

}  // namespace qv
