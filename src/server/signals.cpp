/*
 * Logs fatal and stop signals and decides whether the process ends at once or through the task's
 * own stop. Install registers QVSignalHandler for the chosen signals; the handler builds its line
 * with Append, logs it and then either requests a stop or raises the signal again under its
 * default action. An atomic counter, shared by the three stop signals, tells the first from later
 * ones.
 */
#include "server/signals.h"

#include "platform/task.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace qv {

namespace {

// Stop signals (SIGHUP, SIGINT, SIGTERM) handled so far in this process.
std::atomic<int> g_stop_signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

// Ends the process by the signal's default action.
void RaiseWithDefault(int signal_number) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // Must precede the raise, or the signal would come back to QVSignalHandler instead of ending the
  // process.
  sigaction(signal_number, &dfl, nullptr);
  // Blocked while this handler runs: delivered as soon as it returns.
  raise(signal_number);
}

// Stands in for snprintf, which is not async-signal-safe. Text that does not fit is dropped, and
// one byte is kept for the zero.
void Append(char* out, std::size_t cap, std::size_t* at, const char* text) {
  while (*text != '\0' && *at + 1 < cap) out[(*at)++] = *text++;
  out[*at] = '\0';
}

}  // namespace

const char* QVSignalName(int signal_number) {
  switch (signal_number) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    case SIGTERM: return "SIGTERM";
    case SIGABRT: return "SIGABRT";
    default: return "UNKNOWN";
  }
}

void QVSignalHandler(int signal_number) {
  // The interrupted code may be about to check errno, so the handler puts it back before
  // returning.
  const int saved_errno = errno;
  char line[96];
  std::size_t at = 0;
  Append(line, sizeof line, &at, "Quorvanta: Signal ");
  Append(line, sizeof line, &at, QVSignalName(signal_number));
  Append(line, sizeof line, &at, " raised out of QVSignalHandler");
  TaskLogSignalSafe(line);

  switch (signal_number) {
    case SIGSEGV:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
      RaiseWithDefault(signal_number);
      break;
    case SIGHUP:  // a closed terminal or session ends the task as a stop does
    case SIGINT:
    case SIGTERM:
      // fetch_add returns the count before the addition, so only the first stop signal sees 0.
      // SIGINT followed by SIGTERM counts as two.
      if (g_stop_signals.fetch_add(1) == 0)
        TaskRequestStop();
      else
        RaiseWithDefault(signal_number);
      break;
    default:
      break;
  }
  errno = saved_errno;
}

namespace {

void Install(long signal_handling, bool with_stop_signals) {
  if (signal_handling <= 0) return;
  TaskPrepareSignalSafeLog();
  struct sigaction sa {};
  sa.sa_handler = QVSignalHandler;
  sigemptyset(&sa.sa_mask);
  // Lets restartable system calls resume after the handler instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  const int signals[] = {SIGABRT, SIGFPE, SIGHUP, SIGILL, SIGINT, SIGSEGV, SIGTERM};
  for (int s : signals) {
    if (s == SIGSEGV && signal_handling <= 1) continue;
    if ((s == SIGHUP || s == SIGINT || s == SIGTERM) && !with_stop_signals) continue;
    sigaction(s, &sa, nullptr);
  }
}

}  // namespace

void QVInstallSignalHandlers(long signal_handling) { Install(signal_handling, true); }

void QVInstallFaultSignalHandlers(long signal_handling) { Install(signal_handling, false); }

}  // namespace qv
