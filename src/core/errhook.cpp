#include "core/errhook.h"

#include <cstdarg>
#include <cstdio>

#include "platform/env.h"
#include "platform/task.h"

namespace qv {

WORD EngineDebugLevel = 0;
short SuppressMessagesFlag = 0;

void RaiseErrorText(const char* text) {
  if (HostGetRoutine(kHostRoutineSelector) == nullptr) return;
  // The routine may come and go between calls: take it afresh for the call.
  auto routine = reinterpret_cast<HostMessageRoutine>(HostGetRoutine(kHostRoutineSelector));
  if (routine == nullptr) return;
  routine(text != nullptr ? text : "", kHostErrorTextCode);
}

WORD GetDebugLevel() {
  long level = EnvGetNumber("QrvaDebug");
  if (level < 0) return 0;
  return static_cast<WORD>(level > 0xFFFF ? 0xFFFF : level);
}

WORD RefreshEngineDebugLevel() {
  EngineDebugLevel = GetDebugLevel();
  return EngineDebugLevel;
}

void EngineTrace(WORD threshold, const char* format, ...) {
  if (!TraceEnabled(threshold)) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  TaskLogMessage("%s", 0, line);
}

}  // namespace qv
