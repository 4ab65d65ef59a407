// The engine's error hook and debug level.
//
// Failures are formatted into one line and handed to the host through
// RaiseErrorText; the operation still returns its status word. Trace lines go
// to the server log when EngineDebugLevel reaches their threshold.
#pragma once
#include "platform/types.h"

namespace qv {

// The host message routine is looked up with this selector; texts are handed
// to it with this code.
constexpr int kHostRoutineSelector = 3;
constexpr int kHostErrorTextCode = 6;

// Trace thresholds (levels are cumulative).
constexpr WORD kTraceFileSaving = 1;      // file saving and MIME-conversion details
constexpr WORD kTraceOversizedRecords = 2;  // oversized record lengths while reading
constexpr WORD kTraceSteps = 3;           // step traces of reader and renderer
constexpr WORD kTraceElements = 4;        // per-element traces of the HTML passes
constexpr WORD kTraceRewriteEnd = 5;      // end-of-element traces of the rewrite pass

// Process-wide: the last level read by GetDebugLevel (stored by each entry
// point that can trace) and the SuppressMessages value of the most recently
// constructed item. Both start at 0 and are never reset by a session.
extern WORD EngineDebugLevel;
extern short SuppressMessagesFlag;

// Hands text to the host's message routine with code 6, looking the routine
// up on every call; without a routine it does nothing.
void RaiseErrorText(const char* text);

// The engine debug level from NOTES.INI QrvaDebug (0 when absent). NOTES.INI
// keys ignore case, so this is the setting the server task reads as
// QRVADebug; the task reads it once at start-up (server/jobcontext.h), the
// engine at each entry point that can trace.
WORD GetDebugLevel();

// Reads the level afresh into EngineDebugLevel and returns it.
WORD RefreshEngineDebugLevel();

// True when EngineDebugLevel reaches the threshold.
inline bool TraceEnabled(WORD threshold) { return EngineDebugLevel >= threshold; }

// Logs one trace line with status 0 when EngineDebugLevel reaches threshold.
void EngineTrace(WORD threshold, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qv
