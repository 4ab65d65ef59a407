// Start-up of an add-in program: initialises the platform layer (NOTES.INI,
// data directory, log, ICU), sets TEMP when it is unset, turns SIGUSR1 into a
// stop request, calls AddInMain and shuts the layer down.
#include "platform/env.h"
#include "platform/handles.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/startup/addin.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void OnStopSignal(int) { qv::TaskRequestStop(); }

}  // namespace

int main(int argc, char* argv[]) {
  using namespace qv;
  STATUS status = PlatformInit(argc, argv);
  if (status != NOERROR) {
    char text[256];
    StatusGetText(0, status, text, sizeof text);
    std::printf("\r\n%s\r\n\r\n", text);
    std::fflush(stdout);
    return 1;
  }
  if (std::getenv("TEMP") == nullptr) setenv("TEMP", OSTempDir().c_str(), 1);

  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
  // A file-size limit fails the write (EFBIG) instead of killing the task
  // in the middle of a save.
  signal(SIGXFSZ, SIG_IGN);

  // The task's module handle and its default status line, named after it.
  DHANDLE module = HandleAlloc(kHandleModule, nullptr);
  DHANDLE line = TaskCreateStatusLine(TaskName().c_str());
  TaskSetDefaults(module, line);

  status = AddInMain(reinterpret_cast<void*>(static_cast<std::uintptr_t>(module)), argc, argv);

  PlatformTerm();
  HandleFree(module);
  // 0 when all went well, 2 for a refused command line or NOTES.INI, 1 for
  // anything else that failed.
  if (ERR(status) == NOERROR) return TaskFilesRefused() ? 1 : 0;
  return ERR(status) == ERR_QV_USAGE ? 2 : 1;
}
