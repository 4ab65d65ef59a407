// One run of the server task: its start-up, the run's own state beside the
// job context, the main pass (the processing gate, one pass over the named
// database or the mail boxes) and the cleanup with its shutdown line.
//
// A run makes exactly one pass and ends: start-up, command line, process
// label, gate, pass, cleanup, shutdown line. Every failure on the way leads to
// the cleanup, and the shutdown line is always written.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/os.h"
#include "platform/types.h"

namespace qv {

struct QVJobContext;

// The run's database name holds at most this many characters (and a zero).
constexpr int kQVRunNameChars = 259;
// The output directory holds at most this many characters before its
// trailing separator.
constexpr int kQVOutputDirChars = 130;

// A manager's children: one monitor per mail box, or one load process per
// file, by slot.
constexpr int kQVChildSlots = 10;
struct QVChildren {
  HANDLE slot[kQVChildSlots];     // the child's process, null when empty
  const char* name[kQVChildSlots];  // its mail box or file
  int started;                    // children this run started
  // A -load file past the tenth, or one whose child could not start: the
  // load manager fails.
  bool incomplete;
};

// What the run knows beside the job context: written by the start-up and the
// command line, read by the main pass, the cleanup and the shutdown line.
struct QVRunState {
  DHANDLE status_line;  // the task's own status line ("Quorvanta")
  // An action switch or -mbox initiated its mode (for an action switch: its
  // database argument was the last argument of the command line).
  bool initiated;
  bool label_set;  // the command line set the process label
  // The argument after the last action switch or -load (null when that
  // switch was the last argument): the database of a job without
  // multi-processing.
  const char* database_argument;
  // The files after -load (the first is the database argument): without
  // multi-processing the main pass loads each in turn.
  char* const* load_files;
  int load_file_count;
  // The database of the run: the database argument of an initiated switch,
  // the mail box name of -mbox, or empty.
  char database_name[kQVRunNameChars + 1];
  // The main pass ran (past the processing gate), when it started, and
  // the status of its last job: 0, or what the job runner returned for a
  // named database.
  bool pass_ran;
  TIMEDATE pass_start;
  std::int64_t pass_start_ms;  // the same moment on the monotonic clock (QVMonotonicMs)
  // The processing gate (QRVAEnabled=0) kept the pass from running.
  bool processing_off;
  STATUS job_status;
  bool managing;        // a manager run: it looks at children, walks nothing
  QVChildren children;  // of a manager
};

// What a run returns when one of its database jobs failed: its database,
// rule, view or document could not be had, it was stopped, or a document
// failed (the start-up's main() exits with 1).
constexpr STATUS kQVRunFailed = 257;

// The whole run behind the add-in entry: start-up, command line, main pass,
// cleanup and shutdown line. argv is the process's own (argv[0] the program
// path; a "=path" NOTES.INI argument matches no switch and is passed over).
// The command line is checked first: "--help" prints the usage and returns
// 0, a refused line returns ERR_QV_USAGE with nothing started. Otherwise
// ERR_QV_USAGE when the parse ended with an error, kQVRunFailed when a
// database job failed (its database, rule, view or document could not be
// had, it was stopped, or a document failed), the status of a job that
// failed otherwise, else 0 (a pass of the Message Processor returns 0
// whatever its mail did).
STATUS QVRunTask(int argc, char* argv[]);

// Start-up: debug level, the task's status line, signal handlers, banner,
// the zero-filled job context with the configuration record and the engine
// session, the output format and output directory settings. False when the
// run must go straight to the cleanup (no configuration record, no session,
// an output directory that cannot be made).
bool QVStartTask(QVJobContext* ctx, QVRunState* run);

// The main pass after the command line: the process label, the processing
// gate (QRVAEnabled, with a stop request looked at first) and one pass.
void QVMainPass(QVJobContext* ctx, QVRunState* run);

// The processing gate: reads QRVAEnabled (1 when absent), logs a change of
// level against the process-wide previous level and keeps the new one.
// True when the pass may run (level above 0).
bool QVProcessingGate();

// One pass of run_job over file_name ("" walks the mail boxes); an iCalendar
// export makes two, the first without its output stream, and then ends the
// stream with "END:VCALENDAR\n" when the stream was opened. Returns the
// status of the (last) run_job.
STATUS QVRunPass(QVJobContext* ctx, const char* file_name, bool log_single_process);

// Runs the job runner once for a named database (a name of at least four
// characters; a name holding ".box" turns the run into the Message
// Processor), or walks the mail boxes: "mail1.box" up to the mail box count,
// ending at the first one that does not exist; "mail.box" when the count is
// 0, and in the same pass when "mail1.box" does not exist. Returns the job
// runner's status for a named database, 0 for the walk.
STATUS run_job(QVJobContext* ctx, const char* file_name);

// The cleanup: closes the output stream, the error log, the custom form
// database and the archive target, releases the configuration record, frees
// the task pool with its report and destroys the engine session. A failure
// raised on the way is logged ("Failure during cleanup. Aborted.") and what
// was not released yet is forgotten.
void QVCleanup(QVJobContext* ctx);

// The Message Processor's summary line, when the run's final kind is 0 and
// its pass ran (not in a manager, which walks nothing): mail boxes walked,
// memos looked at, held, converted, released unconverted and failed, and
// the pass's time.
void QVLogMailPassSummary(const QVJobContext* ctx, const QVRunState* run);

// The shutdown line by the final process kind and the initiated mark (an
// action's "completed" only when its job ran: not when it is not built),
// then the task's status line is deleted.
void QVShutdown(const QVJobContext* ctx, QVRunState* run);

// Takes name as the run's database name. A name longer than 259 characters
// is refused with a line, never cut: false, and the run goes to the cleanup.
bool QVTakeDatabaseName(QVRunState* run, const char* name);

// The numbered mail box n ("mail1.box" to "mail10.box"); null outside 1 to
// 10.
const char* QVMailBoxName(int n);

// The name of a process kind ("Monitor process", "Load process", ...); null
// for the codes that are not used.
const char* QVProcessKindName(WORD kind);

// Sets the task's default status line to the formatted text.
void QVSetStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Closes an output stream or error log and clears it; standard output is
// flushed, never closed.
void QVCloseStream(std::FILE** stream);

}  // namespace qv
