// The per-note converter: one note of a job, or one mail of the Message
// Processor, passed through the processing gate, prepared (forms rendered,
// a missing body written), converted to MIME in place, stamped and saved,
// forwarded or copied to the archive.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qv {

struct QVJobContext;

// The process kind of the journal note writer and the mail hook's journal.
constexpr WORD kQVKindJournal = 11;
// Result of a note the processing gate refused.
constexpr WORD kQVNoteRefused = 257;
// Result when the server asked the task to stop (looked at every hundredth
// processed document).
constexpr WORD kQVStopRequested = 673;
// Result of a note another process saved (or deleted) between its opening
// here and the taking of the note lock: it is left to that process, neither
// converted nor saved, and counts as skipped.
constexpr WORD kQVNoteChanged = 0x3FF1;
constexpr DWORD kQVStopPollInterval = 100;
// The note-properties block that holds the engine option text.
constexpr std::size_t kQVOptionTextSize = 2048;
// The task's version stamp on converted Message Processor notes.
inline constexpr char kQVVersionItem[] = "$QRVAVersion";
// The temporary item a form is rendered into.
inline constexpr char kQVRenderedItem[] = "$QVBody";

// Converts the job context's current note (open in the job database) for
// the context's process kind, using the context's note-properties block
// (kQVOptionTextSize bytes) for the engine option text. The caller opened
// the note and closes it afterwards.
//
// The note lock is taken first (QRVASemaphoreWait, and for the task's own
// calls QRVALockAddin) and given back at the end of the note; with it held,
// a note another process changed since it was opened returns
// kQVNoteChanged untouched. Kinds 0 (Message Processor), 2, 3, 6 and 7
// convert the note's Body to MIME in place; kind 11 (journal) writes the
// journal report of the note into the Body of ctx->journal_note (not saved:
// the journal writer saves it); kind 5 (export) writes the note to the
// export's output (its own file, or the job's stream) whole or not at all,
// and the first pass of an iCalendar export only collects the note's time
// zone (AddTimezoneInfo) and returns 0. Results: 257 when the processing
// gate refused the note; 673 when the server asked the task to stop (polled
// when the processed count is a multiple of 100, after the note's disposal);
// the item's status when the conversion failed (the note in memory may have
// lost its Body: nothing is stamped, saved, forwarded or copied); 0 for
// Message Processor and convert notes after their disposal (also when their
// save failed, which is logged); the transfer's status for a forward; the
// archive copy's first failing status, else that of its close; otherwise
// the status of the last step that failed on the way (the connection of
// the item, the appends of a message into the body).
WORD ProcessOneNote(QVJobContext* ctx);

// Looks for the form in the configuration's custom form databases in order:
// a database that does not open has its slot emptied for the rest of the
// process. 1 when the form was found and its note opened into
// *stored_form_note, with its database left open in ctx->custom_form_db;
// else 0 with nothing left open.
int OpenCustomForm(QVJobContext* ctx, NOTEHANDLE* stored_form_note, const char* form);

// The time zone of the context's current note for an iCalendar export:
// its StartTimeZone's name (after the last "=", cut to 31 characters) added
// as a new head of ctx->timezones unless a zone of that exact name is
// there. A text without "=" adds nothing. Returns 0.
WORD AddTimezoneInfo(QVJobContext* ctx);

// The engine option text of the context's current job into out (size bytes,
// always zero-terminated): the extra engine options, QRVAMIMEProperties, the
// htm export's path items, SupportOutlook=, ResourcePath=, CVTB=, ProcName=
// and BlankTabLabel=, the job items (LogImprovements=, CacheContext=,
// journal and export items) and DefaultBCC=. A piece that does not fit
// whole is left out (and logged), so the text never passes its block and
// never ends inside a value. Returns the length.
std::size_t BuildNoteOptionText(const QVJobContext* ctx, char* out, std::size_t size);

// Appends the formatted text to the option text (length *length, capacity
// size) when it fits whole with its zero; else leaves the text as it is,
// logs what was left out, and returns false.
bool AppendOptionText(char* out, std::size_t size, std::size_t* length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace qv
