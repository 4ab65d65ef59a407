/*
 * Hands error texts to the host's message routine and trace lines to the task log, the latter
 * gated by one process-wide level that callers refresh or set.
 */
#include "core/errhook.h"

#include <cstdarg>
#include <cstdio>

#include "platform/env.h"
#include "platform/task.h"

namespace qv {

short SuppressMessagesFlag = 0;

namespace {
WORD g_debug_level = 0;
}  // namespace

void RaiseErrorText(const char* text) {
  if (HostGetRoutine(kHostRoutineSelector) == nullptr) return;
  // The routine may come and go between calls: take it afresh for the call.
  auto routine = reinterpret_cast<HostMessageRoutine>(HostGetRoutine(kHostRoutineSelector));
  if (routine == nullptr) return;
  routine(text != nullptr ? text : "", kHostErrorTextCode);
}

WORD DebugLevel() { return g_debug_level; }

WORD RefreshDebugLevel() {
  const long level = EnvGetNumber("QRVADebug");
  // Clamped before the cast, which would otherwise wrap: 65536 would become level 0 instead of
  // 65535.
  g_debug_level = static_cast<WORD>(level < 0 ? 0 : level > 0xFFFF ? 0xFFFF : level);
  return g_debug_level;
}

void SetDebugLevel(WORD level) { g_debug_level = level; }

void EngineTrace(WORD threshold, const char* format, ...) {
  if (!TraceEnabled(threshold)) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 1023 characters plus the NUL.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  TaskLogMessage("%s", 0, line);
}

}  // namespace qv
