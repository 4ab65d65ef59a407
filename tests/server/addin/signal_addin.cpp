// A small add-in for the signal tests, started through the start-up main().
// It installs the task's signal handler as QRVASignalHandling says, then by
// its first argument after the options:
//   wait            sets its status line and waits until a stop is requested
//   spin            sets its status line and never looks for a stop request
//   raise NAME      raises SIGSEGV, SIGFPE, SIGILL or SIGABRT (NAME without SIG)
//   fault           writes into a read-only page
// It writes no core files.
#include "platform/env.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/startup/addin.h"
#include "server/signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

using namespace qv;

namespace {

int SignalByName(const std::string& name) {
  if (name == "SEGV") return SIGSEGV;
  if (name == "FPE") return SIGFPE;
  if (name == "ILL") return SIGILL;
  if (name == "ABRT") return SIGABRT;
  return 0;
}

}  // namespace

STATUS AddInMain(void* /*module*/, int argc, char* argv[]) {
  std::string mode;
  std::string name;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '=') continue;  // the NOTES.INI argument
    if (mode.empty())
      mode = argv[i];
    else if (name.empty())
      name = argv[i];
  }
  struct rlimit no_core {};
  setrlimit(RLIMIT_CORE, &no_core);
  QVInstallSignalHandlers(EnvGetNumber("QRVASignalHandling"));
  DHANDLE module = NULLHANDLE, line = NULLHANDLE;
  TaskGetDefaults(&module, &line);

  if (mode == "wait") {
    TaskSetStatusText(line, "Waiting for a stop");
    while (!TaskWait(100)) {
    }
    TaskLogMessage("SignalAddin: stopped", 0);
    return NOERROR;
  }
  if (mode == "spin") {
    TaskSetStatusText(line, "Spinning");
    while (true) pause();
  }
  if (mode == "raise" && SignalByName(name) != 0) {
    raise(SignalByName(name));
    TaskLogMessage("SignalAddin: survived", 0);
    return NOERROR;
  }
  if (mode == "fault") {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return ERR_QV_NO_MEMORY;
    *static_cast<volatile char*>(page) = 1;
    TaskLogMessage("SignalAddin: survived", 0);
    return NOERROR;
  }
  return ERR_QV_BAD_ARGUMENT;
}
