// Add-in task services: log, status lines, stop requests, host routine.
#pragma once
#include "platform/types.h"

namespace qv {

// One line in the log; the status text is appended when status is not 0.
void TaskLogMessage(const char* format, STATUS status, ...)
    __attribute__((format(printf, 1, 3)));

DHANDLE TaskCreateStatusLine(const char* name);
void TaskSetStatusText(DHANDLE line, const char* text);
void TaskDeleteStatusLine(DHANDLE line);
void TaskSetDefaults(const char* task_name);

// True after SIGUSR1, a programmatic request, or when the stop file exists.
bool TaskShouldStop();
// Sleeps in steps of at most 100 ms; returns true when a stop was requested.
bool TaskWait(DWORD milliseconds);
void TaskRequestStop();

// The host's message routine: HostGetRoutine(3) returns it, or null.
using HostMessageRoutine = int (*)(const char* text, int code);
void* HostGetRoutine(int which);
void HostSetRoutine(int which, HostMessageRoutine routine);  // for tests and hosts

// Log capture for tests: every line logged while a capture is on is kept.
void LogCaptureBegin();
const char* LogCaptureText();  // all captured lines, each ending in "\n"
void LogCaptureEnd();
void LogSetEcho(bool to_stderr);

}  // namespace qv
