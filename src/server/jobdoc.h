// What every scope of a database job does with one document, and the lines
// a job ends with: the hand-over to the per-note converter with its count of
// failed documents, the document limit, the files -skip:existing looks for,
// the per-document and progress lines, the memory roundup, and the summary
// with its breakdown of the skipped documents.
//
// Every scope counts alike: processed is every document the job looked at
// (opened or tried), skipped the part of them not converted (with errors,
// drafts, calendar items, Sametime items, "already in MIME" and deletion
// notices as its reasons), converted from rich text the documents whose
// conversion went through, failed the documents the converter failed on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/types.h"
#include "server/qvtext.h"

namespace qv {

struct QVJobContext;

// The status a search callback ends its search with when the document limit
// is reached: a normal end, never returned by the job runner.
constexpr STATUS kQVDocumentLimitReached = 0x3FF0;
// The subject of a note in the job's lines, as ReadLogText gives it (UTF-8,
// at most 80 characters), or the text below when it is absent or empty.
constexpr WORD kQVSubjectSize = kLogTextSize;
inline constexpr char kQVNoSubject[] = "<No Subject Found>";
// Characters of QRVAMemoryRoundup read, and the interval when it is absent.
constexpr WORD kQVRoundupSettingChars = 10;
constexpr WORD kQVDefaultRoundup = 500;
// The report interval that adds the engine's memory figures to a progress
// line, and the progress lines an error log still gets at interval 1.
constexpr DWORD kQVReportWithMemory = 101;
constexpr DWORD kQVReportWithLogEvery = 1000;
// Elapsed-text slot ("%ld:%02ld:%02ld HH:MM:SS" of any 64-bit count).
constexpr std::size_t kQVElapsedSize = 48;

// The note's Subject into subject (kQVSubjectSize bytes), or kQVNoSubject.
void QVReadSubject(NOTEHANDLE note, char* subject);

// The universal id text of the context's current universal id.
void QVCurrentUnidText(const QVJobContext* ctx, char* text);

// The job database and what the converter borrows (the gate arguments
// null, 1, 0, the note properties, the extra options), lent for a whole
// job; cleared again with the current note.
void QVLendJobFields(QVJobContext* ctx, DBHANDLE db, void* note_properties,
                     const char* extra_options);
void QVClearJobFields(QVJobContext* ctx);

// True when a document limit is set and that many documents were handed to
// the converter.
bool QVLimitReached(const QVJobContext* ctx);

// Hands the context's current note (open in ctx->job_db, with the job's
// note properties and extra options set) to the per-note converter and
// counts the result: every call counts as handed over; 0 and 673 (a stop:
// the document itself went through) count as converted from rich text when
// body_mime is false; any other status counts as failed, logs "Failed to
// process load logic for Note 0x%x '%s'" with the note id and subject (read
// here when subject is empty) and writes "<UNID> Error <status>" into an
// open error log. A note another process changed meanwhile (kQVNoteChanged)
// counts as skipped and returns 0. Returns the converter's status.
WORD QVHandOver(QVJobContext* ctx, NOTEID id, bool body_mime, char* subject);

// -skip:existing for the document of unid_text: true when the job is an
// export in a format that writes one file per note (eml, htm, mht) and that
// file ("<unid>.eml", ".htm", ".mht") exists in the output directory. For
// another kind or format it is false, and the first call of the run logs
// that the switch has no effect. False without the switch or an output
// directory. A document passed over counts skipped, its reason "its file
// exists" (the caller counts it looked at).
bool QVExistingFileSkips(QVJobContext* ctx, const char* unid_text);

// The per-document lines of a search or unid job: before the hand-over (an
// error log at report interval 1 gets the "Preparing to" line) and after it
// (the "Converted"/"Processed" line into the error log and, with the debug
// level above 1 or no error log, into the task's log). position is the
// document's place in the job (the first is 1).
void QVLogPreparing(QVJobContext* ctx, DWORD position, const char* unid_text,
                    const char* subject);
void QVLogHandedOver(QVJobContext* ctx, DWORD position, const char* unid_text, char* subject);

// The memory roundup after a document: every QVMemoryRoundup processed
// documents the session gives back its pooled excess.
void QVMemoryRoundupAfterDocument(QVJobContext* ctx);
// The progress line of a search or unid job ("documents checked so far"),
// with the engine's memory figures at report interval 101.
void QVProgressAfterDocument(QVJobContext* ctx);

// The elapsed text of a summary: "H:MM:SS HH:MM:SS" from an hour on,
// "M:SS MM:SS" from two minutes on, else "<s> seconds".
void QVElapsedText(std::int64_t seconds, char* text, std::size_t size);
// Documents per minute, in 64 bits: 0 when no second has passed.
std::uint64_t QVRatePerMinute(DWORD processed, std::int64_t seconds);
// Seconds since start (TimeGetCurrent's clock).
std::int64_t QVSecondsSince(const TIMEDATE* start);

// The summary of a job over database_name: the summary line (" %ld failed."
// at its end when documents failed) and, when documents were skipped, the
// breakdown of why; with to_error_log the open error log gets both as
// "Note: " lines.
void QVWriteSummary(QVJobContext* ctx, const char* database_name, std::int64_t seconds,
                    bool to_error_log);
// The breakdown text ("DB '%s': Of %ld skipped, ...") into text.
void QVBreakdownText(const QVJobContext* ctx, const char* database_name, char* text,
                     std::size_t size);

}  // namespace qv
