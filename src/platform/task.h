// Add-in task services: log, status lines, stop requests, host routine.
//
// Files of a task, all in the data directory (the task name is the file name
// of argv[0] given to PlatformInit, or what TaskSetName set):
//   qv.log                   the log: one line per message, with a time stamp
//                            and the process and thread ids
//   <task>-<pid>.status      the process's status lines, rewritten on change
//                            ("name<TAB>text" per line) through a temporary
//                            "<task>-<pid>.<random>.status.tmp", removed at
//                            PlatformTerm
//   <task>.stop              the stop file: while it exists every process of
//                            the task sees TaskShouldStop() true
#pragma once
#include "platform/status.h"
#include "platform/types.h"

#include <string>

namespace qv {

// One line in the log; ": <status text>" is appended when status is not 0.
// The status is taken as an unsigned int: the parameter before "..." must be
// one that is not widened when passed, or reading the arguments is undefined.
void TaskLogMessage(const char* format, unsigned int status, ...)
    __attribute__((format(printf, 1, 3)));

// Status lines, kept in memory and in the status file. The file is
// rewritten (a whole new file put in place) when a line is created, deleted
// or changed. A text that differs from the last in its numbers only (a
// count moving on) is written at most once a second: set sooner, it waits
// for the next change, for TaskWait or for TaskFlushStatus. A task that sets
// its line for every note so writes the file about once a second.
DHANDLE TaskCreateStatusLine(const char* name);
void TaskSetStatusText(DHANDLE line, const char* text);
void TaskDeleteStatusLine(DHANDLE line);
// Writes a text still waiting, now (the end of a pass, before an idle wait).
void TaskFlushStatus();
// How many times this process wrote its status file (for tests).
unsigned long TaskStatusFileWrites();
// The module handle and the default status line of the task (0 when none).
void TaskGetDefaults(DHANDLE* module, DHANDLE* line);
void TaskSetDefaults(DHANDLE module, DHANDLE line);
// The text of a status line ("" when the handle is not a status line).
std::string TaskStatusText(DHANDLE line);

// The task name used for the status and stop files.
void TaskSetName(const char* task_name);
inline void TaskSetDefaults(const char* task_name) { TaskSetName(task_name); }
std::string TaskName();
std::string TaskStopFilePath();
std::string TaskStatusFilePath();
std::string TaskLogFilePath();

// True after SIGUSR1, TaskRequestStop, or while the stop file exists.
bool TaskShouldStop();
// Sleeps in steps of at most 100 ms; returns true (early) on a stop request.
bool TaskWait(DWORD milliseconds);
// Whether the process that wrote a status file still runs, by its name
// ("<task>-<pid>.status", or its temporary "<task>-<pid>.<random>.status.tmp"
// or "<task>-<pid>.status.tmp"); a name without a process id counts as
// running.
bool TaskStatusWriterRuns(const std::string& file_name);
// Whether the name is a status file's temporary.
bool TaskIsStatusTemporary(const std::string& file_name);
// Removes from the data directory the status files and their temporaries of
// processes that are gone, only those the running user owns; returns how
// many went.
int TaskRemoveStaleStatusFiles();
// True while this thread writes a log line or the status file (and reads
// the settings for it): a line must then wait, or the thread would wait on
// itself.
bool TaskLogBusy();
// True once a file of the task (the log, the status file) was not written
// because a link or another file had its name: the run ends with a failure.
bool TaskFilesRefused();
// Async-signal-safe: the start-up's SIGUSR1 handler calls it.
void TaskRequestStop();
void TaskClearStopRequest();  // for tests

// The host's message routine: HostGetRoutine(3) returns it, or null.
using HostMessageRoutine = int (*)(const char* text, int code);
void* HostGetRoutine(int which);
void HostSetRoutine(int which, HostMessageRoutine routine);  // for tests and hosts

// Log lines from signal handlers. TaskLogSignalSafe is async-signal-safe: it
// appends the text as one line to the log file with open/write/close, with
// the same time stamp and ids as TaskLogMessage, and copies it to stderr when
// the log echoes there; it is not seen by a log capture. It uses the log path,
// local time offset and echo choice that TaskPrepareSignalSafeLog last kept
// (call that where the handler is installed, and again when the data
// directory changes); before any preparation the line goes to stderr only.
void TaskPrepareSignalSafeLog();
void TaskLogSignalSafe(const char* text);

// Log capture for tests: every line logged while a capture is on is kept
// (the message text with its status text, without time stamp).
void LogCaptureBegin();
std::string LogCaptureText();  // all captured lines, each ending in "\n"
void LogCaptureEnd();
// Copies every log line to stderr too (default: when stderr is a terminal).
void LogSetEcho(bool to_stderr);

}  // namespace qv
