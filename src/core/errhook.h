// The engine's error hook and debug level.
//
// Failures are formatted into one line and handed to the host through
// RaiseErrorText; the operation still returns its status word. Trace lines go
// to the server log when the debug level reaches their threshold.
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

// Process-wide: the SuppressMessages value of the most recently constructed
// item. It starts at 0 and is never reset by a session.
extern short SuppressMessagesFlag;

// Hands text to the host's message routine with code 6, looking the routine
// up on every call; without a routine it does nothing.
void RaiseErrorText(const char* text);

// The debug level of the process: QRVADebug of NOTES.INI (keys ignore case,
// so QrvaDebug is the same setting; negative counts as 0), one value read by
// every trace of the engine and of the server task through DebugLevel().
// RefreshDebugLevel reads the setting afresh into it and returns it: the
// task at start-up and for each note its gate sees, the engine at each
// render and MIME conversion. A change of the setting thus reaches every
// reader at the next refresh, the same for all. 0 until the first refresh.
WORD DebugLevel();
WORD RefreshDebugLevel();
// Sets the level without reading the setting (tests).
void SetDebugLevel(WORD level);

// True when the debug level reaches the threshold.
inline bool TraceEnabled(WORD threshold) { return DebugLevel() >= threshold; }

// Logs one trace line with status 0 when the debug level reaches threshold.
void EngineTrace(WORD threshold, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qv
