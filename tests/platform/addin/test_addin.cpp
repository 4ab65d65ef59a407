// A small add-in for the process tests, started through the start-up main().
// The first argument after the options picks what it does:
//   log             logs a line with a status text and sets its status line
//   spawn           starts a copy of itself ("child") and waits for it to end
//                   with zero-timeout looks
//   child           logs one line and ends
//   hold NAME       takes the named mutex, says so in the file "holding" of
//                   the data directory and then waits to be killed
//   take NAME       waits (at most 20 s) for the named mutex, logs the wait
//                   result in hex, releases it
//   wait            sets its status line and waits until a stop is requested
#include "platform/env.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/startup/addin.h"

#include <cstring>
#include <string>

using namespace qv;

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
  DHANDLE module = NULLHANDLE, line = NULLHANDLE;
  TaskGetDefaults(&module, &line);

  if (mode == "log") {
    TaskSetStatusText(line, "Logged a line");
    TaskLogMessage("TestAddin: logging with a status", ERR_QV_NOT_FOUND);
    return NOERROR;
  }
  if (mode == "child") {
    TaskLogMessage("TestAddin: child running", 0);
    return NOERROR;
  }
  if (mode == "spawn") {
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return ERR_QV_IO;
    std::string ini(1, '=');
    ini += NotesIniPath();
    const char* args[] = {self, ini.c_str(), "child", nullptr};
    HANDLE child = ProcessStartNoWait(self, args);
    if (child == nullptr) {
      TaskLogMessage("TestAddin: failed to spawn", ERR_QV_IO);
      return ERR_QV_IO;
    }
    int looks = 0;
    DWORD r = WAIT_TIMEOUT;
    while (looks < 600 && (r = WaitForSingleObject(child, 0)) == WAIT_TIMEOUT) {
      ++looks;
      TaskWait(50);
    }
    TaskLogMessage("TestAddin: child look 0x%lx exit %d", 0, static_cast<unsigned long>(r),
                   ProcessExitCode(child));
    CloseHandle(child);
    return r == WAIT_OBJECT_0 ? NOERROR : ERR_QV_IO;
  }
  if (mode == "hold") {
    HANDLE m = CreateMutexA(nullptr, 0, name.c_str());
    if (m == nullptr || WaitForSingleObject(m, 20000) != WAIT_OBJECT_0) return ERR_QV_LOCKED;
    TaskLogMessage("TestAddin: holding %s", 0, name.c_str());
    std::string marker = DataDirectory() + "/holding";
    OSFileWriteAll(marker.c_str(), "1", 1);
    while (true) TaskWait(1000);  // until killed (a stop request is ignored)
  }
  if (mode == "take") {
    HANDLE m = CreateMutexA(nullptr, 0, name.c_str());
    if (m == nullptr) return ERR_QV_LOCKED;
    DWORD existed = GetLastError();
    DWORD r = WaitForSingleObject(m, 20000);
    TaskLogMessage("TestAddin: existed %lu wait 0x%lx", 0, static_cast<unsigned long>(existed),
                   static_cast<unsigned long>(r));
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(m);
    CloseHandle(m);
    return NOERROR;
  }
  if (mode == "wait") {
    TaskSetStatusText(line, "Waiting for a stop");
    while (!TaskWait(1000)) {
    }
    TaskLogMessage("TestAddin: stopped", 0);
    return NOERROR;
  }
  return ERR_QV_BAD_ARGUMENT;
}
