// The job runner: the work of one pass on one database or mail box. By the
// job context's process kind it runs the Message Processor (kind 0: the mail
// this task held in a mail box is released and converted in place) or a
// database job (kinds 2, 3, 5, 6, 7 by the scope). The frame here opens the
// database, lends the task-pool blocks, switches a mail box to the Message
// Processor and, on every path, gives everything back.
#pragma once
#include "platform/types.h"

namespace qv {

struct QVJobContext;

// The status of a mail box that does not exist (the mail-box walk ends at
// it): a missing database (259) or no such file (546) under the Message
// Processor.
constexpr STATUS kQVMailBoxMissing = 11721;
// Status of a block that the task pool cannot give.
constexpr STATUS kQVOutOfMemory = 263;
// Task-pool blocks of one call: the note properties lent to the per-note
// converter, and the name space lent to the engine session (its name table
// and its text area).
constexpr DWORD kQVNotePropertiesSize = 2048;

// What one call of the job runner holds while an arm works. The arm may
// leave a note-id table or a view collection here; the frame frees them.
struct QVJobCall {
  const char* database_name;
  DBHANDLE db;
  const char* extra_options;  // option text for the per-note converter, or null
  void* note_properties;      // the zeroed note properties block, lent per note
  TIMEDATE start;             // when the job started (kinds above 1)
  DHANDLE note_ids;           // note-id table of the Message Processor
  HCOLLECTION collection;     // view collection of a view job
  DHANDLE seen;               // note ids a view job has handled (a document under
                              // several categories is handled once)
  bool stopped;               // the job ended on a stop request
};

// Runs one database or mail box (relative to the data directory unless
// absolute). Returns 11721 when a mail box of the Message Processor does
// not exist, the status of a failed open, 263 when the note properties block
// cannot be had, else the arm's status. The counters processed, drafts,
// calendar items, Sametime items, not rich text, marked for deletion,
// errors, failed, handed over and the note timing start from zero;
// converted from rich text, skipped and conversions go on counting over the
// calls of a process. A database job that could not run, was stopped or
// failed on a document marks the run failed (ctx->job_failed); so does a
// mail box that exists but cannot be opened, or fails its check (DbCheck,
// made before the Message Processor writes anything: the box is then left
// as found, with a line naming it). On
// return the database is closed, the blocks are back in the pool, the error
// log is closed and so is the output stream, unless it is the stream of an
// iCalendar export (kind 5, format 2), which the main pass ends.
STATUS ProcessDatabaseJob(QVJobContext* ctx, const char* database_name, const char* extra_options);

// The two arms of the job runner, called with the database open, the note
// properties lent and the name space attached.
// Kind 0: the Message Processor over the mail box. Each held memo is
// converted and saved released; one whose conversion failed for a reason of
// the mail itself goes on released and unconverted; one whose conversion met
// a transient failure (the box locked, busy or read-only, I/O, a full disk,
// a temporary directory that takes no files, memory) stays held and whole,
// its passes counted in kQVTransientTriesItem, until its tries are used up.
// A memo that cannot be read, or was saved by another process meanwhile, is
// said and passed over. Every failure gets its line and makes the run fail
// (ctx->job_failed). Returns ERR_QV_DISK_FULL, ERR_QV_TEMP_UNUSABLE or the
// status of the run of transient failures that ended the pass early, else 0
// (or the status of a failed search).
STATUS QVRunMessageProcessor(QVJobContext* ctx, QVJobCall* call);
// Kinds 2, 3, 5, 6 and 7: the database job of the context's scope (all,
// rule, one universal id, a view or folder; a job without a scope loads
// "($All)"), ending with its summary. The run is marked failed
// (ctx->job_failed) when the database's rule, view or document cannot be
// had, the job was stopped, or a document failed. Returns the status of a
// failed step (the search's, the view's, the unid's), else 0 or the status
// of the last document.
STATUS QVRunDatabaseJob(QVJobContext* ctx, QVJobCall* call);
// The view or folder scope, and a job without a scope.
STATUS QVRunViewJob(QVJobContext* ctx, QVJobCall* call);

}  // namespace qv
