// The server task's signal handler, installed at start-up when
// QRVASignalHandling asks for it.
#pragma once

namespace qv {

// The name the handler logs for a signal number: "SIGHUP", "SIGINT",
// "SIGILL", "SIGFPE", "SIGSEGV", "SIGTERM" or "SIGABRT"; "UNKNOWN" for any
// other.
const char* QVSignalName(int signal_number);

// Logs "Quorvanta: Signal %s raised out of QVSignalHandler" with the
// signal's name through the async-signal-safe log writer, then:
// - SIGSEGV, SIGFPE, SIGILL, SIGABRT: restores the default action and raises
//   the signal again, so the process ends by the fault (a faulting
//   instruction is not run again and again);
// - SIGHUP, SIGINT, SIGTERM: the first one requests a stop (the task ends its pass
//   through its cleanup at its next poll); a second one restores the default
//   action and raises it, ending the process;
// - any other signal: only the line.
// Async-signal-safe.
void QVSignalHandler(int signal_number);

// Installs QVSignalHandler by the value of QRVASignalHandling: nothing at 0
// or below; above 0 for SIGABRT, SIGFPE, SIGHUP, SIGILL, SIGINT and SIGTERM, and
// above 1 for SIGSEGV too. Prepares the async-signal-safe log writer first.
void QVInstallSignalHandlers(long signal_handling);

// The same for a process the task does not own (the mail hook inside the
// messaging host): only the fault signals, SIGABRT, SIGFPE and SIGILL above
// 0 and SIGSEGV above 1, so that a fault is logged and the process still
// ends by it; the host's own SIGHUP, SIGINT and SIGTERM are left to the host.
void QVInstallFaultSignalHandlers(long signal_handling);

}  // namespace qv
