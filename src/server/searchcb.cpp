/*
 * Handles the matches of a database search: collects their note ids, counts them, or runs each
 * through a job. For a job, a match passes the stop check and the existing-file check before its
 * note is opened; the note is then classified, handed over if it is wanted, and closed. The job
 * context carries the counters, the current note and the draft mark between these steps, so one
 * note must be finished before the next begins. A status other than NOERROR goes back to the
 * search when the job is to stop or its document limit is reached.
 */
#include "server/searchcb.h"

#include <cstdio>
#include <strings.h>

#include "core/errhook.h"
#include "options/dbhelpers.h"
#include "platform/idtable.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/jobdoc.h"
#include "server/process_note.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"

namespace qv {

namespace {

// Open flags of a job's note: MIME parts as they are stored.
constexpr DWORD kJobOpenFlags = OPEN_RAW_MIME;
// The Form read to tell calendar and Sametime documents: 80 characters.
constexpr WORD kFormSize = 81;
// PostedDate as text: 4,095 characters.
constexpr DWORD kPostedDateSize = 4096;
// The error log's lines of skipped documents are written from this
// QRVALoggingLevel on.
constexpr WORD kSkipLinesLevel = 3;

constexpr const char* kCalendarForms[] = {"Task", "Appointment", "Notice", "TaskNotice",
                                          "(ReplyNotice)"};
constexpr const char* kSametimeForms[] = {"STMeeting", "STOnlineDialog"};

// The form must equal a listed name in full, without regard to ASCII case.
template <std::size_t N>
bool FormIn(const char* form, const char* const (&forms)[N]) {
  for (const char* f : forms)
    if (strcasecmp(form, f) == 0) return true;
  return false;
}

// A skip by the reason counter: counted, and named in the error log when
// the logging level asks for it. Returns 1 (skipped).
int Skip(QVJobContext* ctx, NOTEHANDLE note, DWORD* reason, const char* what) {
  // reason points to one of the context's own counters, so the note counts once under its reason
  // and once in the total. Without a configuration the level is 1, below kSkipLinesLevel, and no
  // line is written.
  ++*reason;
  ++ctx->skipped;
  const QVServerConfig* config = ctx->config;
  const WORD level = config != nullptr ? config->logging_level : 1;
  if (level >= kSkipLinesLevel && ctx->error_log != nullptr) {
    ORIGINATORID oid{};
    NoteGetInfo(note, _NOTE_OID, &oid);
    const UNID unid{oid.File, oid.Note};
    char unid_text[kUnidTextSize];
    FormatUNIDText(&unid, unid_text, false, false);
    std::fprintf(ctx->error_log, "%s %s\n", unid_text, what);
    ++ctx->error_log_lines;
  }
  return 1;
}

}  // namespace

// context points to the handle of the id table, which the caller must have created. A failed
// insert is handed back to the search.
STATUS SearchMatchToIDTable(void* context, const SEARCH_MATCH* match, const void* /*summary*/) {
  if ((match->MatchFlags & SEARCH_MATCH_MATCHES) == 0) return NOERROR;
  const STATUS status = IdTableInsert(*static_cast<DHANDLE*>(context), match->NoteID, nullptr);
  return status != NOERROR ? ERR(status) : NOERROR;
}

STATUS CountSearchMatch(void* context, const SEARCH_MATCH* match, const void* /*summary*/) {
  // For a deleted entry only the stub class decides; its match flag is not looked at.
  const bool counted = (match->MatchFlags & SEARCH_MATCH_DELETED) != 0
                           ? (match->NoteClass & SEARCH_CLASS_DELETION_STUB) != 0
                           : (match->MatchFlags & SEARCH_MATCH_MATCHES) != 0;
  if (counted) ++*static_cast<DWORD*>(context);
  return NOERROR;
}

// Each path after the open must reach the NoteClose below; the early returns all come before a
// note is open.
STATUS JobSearchCallback(void* context, const SEARCH_MATCH* found, const void* /*summary*/) {
  QVJobContext* ctx = static_cast<QVJobContext*>(context);
  const SEARCH_MATCH match = *found;
  // The mark belongs to one note; without this reset a draft would pass it on to the next match.
  ctx->draft_mark = 0;
  if ((match.MatchFlags & SEARCH_MATCH_DELETED) != 0) {
    // A stub counts as processed and skipped without being opened. Other deleted entries leave the
    // counters alone.
    if ((match.NoteClass & SEARCH_CLASS_DELETION_STUB) != 0) {
      ++ctx->processed;
      ++ctx->skipped;
      ++ctx->marked_for_deletion;
    }
    return NOERROR;
  }
  if ((match.MatchFlags & SEARCH_MATCH_MATCHES) == 0) return NOERROR;
  // Asked before the count goes up, so the match at which the job stops is not counted as
  // processed.
  if (TaskShouldStop()) {
    TaskLogMessage("%s: Terminated!", kQVStopRequested, kQVTaskName);
    return kQVStopRequested;
  }
  ++ctx->processed;
  {
    const UNID unid{match.OriginatorID.File, match.OriginatorID.Note};
    char unid_text[kUnidTextSize];
    FormatUNIDText(&unid, unid_text, false, false);
    // Needs only the id, so a document skipped here costs no open. The limit is checked here too,
    // as this return passes by the check at the end.
    if (QVExistingFileSkips(ctx, unid_text)) return QVLimitReached(ctx) ? kQVDocumentLimitReached : NOERROR;
  }

  NOTEHANDLE note = NULLHANDLE;
  // One note that does not open does not end the job: it counts both as skipped and as an error,
  // and the search goes on.
  if (NoteOpenEx(ctx->job_db, match.NoteID, kJobOpenFlags, &note) != NOERROR) {
    ++ctx->skipped;
    ++ctx->errors;
    return NOERROR;
  }
  // The calls below that get only the context find their note and its id here, so both are set
  // before any of them runs.
  ctx->current_note = note;
  ctx->current_unid = UNID{match.OriginatorID.File, match.OriginatorID.Note};
  const bool mime = GetItemDataType(note, "Body") == TYPE_MIME_PART;
  if (DebugLevel() > 1)
    TaskLogMessage("DBG %s: in_mime=%s", 0, kQVDisplayName, mime ? "True" : "False");

  WORD status = NOERROR;
  if (ClassifyNote(ctx, note) == 0) {
    char unid_text[kUnidTextSize];
    QVCurrentUnidText(ctx, unid_text);
    char subject[kQVSubjectSize] = {};
    // The subject is read only when each document is reported and an error log is open; otherwise
    // the calls below get an empty text.
    if (ctx->report_interval == 1 && ctx->error_log != nullptr) {
      QVReadSubject(note, subject);
      QVLogPreparing(ctx, ctx->processed, unid_text, subject);
    }
    status = QVHandOver(ctx, match.NoteID, mime, subject);
    QVLogHandedOver(ctx, ctx->processed, unid_text, subject);
  }
  // Runs for skipped notes as well as for those handed over, while the note is still open.
  QVMemoryRoundupAfterDocument(ctx);
  QVProgressAfterDocument(ctx);
  NoteClose(note);
  // Cleared so that no later call uses the closed handle.
  ctx->current_note = NULLHANDLE;

  // Only the stop request ends the search here; any other failing status of one document lets the
  // job go on to the next.
  if (status == kQVStopRequested) {
    TaskLogMessage("%s: Terminated!", kQVStopRequested, kQVTaskName);
    return kQVStopRequested;
  }
  return QVLimitReached(ctx) ? kQVDocumentLimitReached : NOERROR;
}

// Returns 0 for a note the job takes and 1 for one it leaves out. A null context or note gives 1
// without being counted, as there is nothing to count it on.
int ClassifyNote(QVJobContext* ctx, NOTEHANDLE note) {
  if (ctx == nullptr || note == NULLHANDLE) return 1;
  char form[kFormSize] = {};
  if (ItemGetText(note, "Form", form, sizeof form) == 0) form[0] = '\0';
  // Either sign is enough: the item, whatever its type, or one of the listed forms.
  const bool calendar =
      GetItemDataType(note, "CalendarDateTime") != 0 || FormIn(form, kCalendarForms);

  // These kinds look at the Body type alone. A Body already stored as MIME is skipped here, as
  // only rich text, text and text lists pass.
  if (ctx->process_kind < kQVKindExport) {
    const WORD type = GetItemDataType(note, "Body");
    if (type == TYPE_COMPOSITE || type == TYPE_TEXT || type == TYPE_TEXT_LIST) return 0;
    char what[32];
    std::snprintf(what, sizeof what, "Not rich text [%d]", static_cast<int>(type));
    return Skip(ctx, note, &ctx->not_rich_text, what);
  }
  // Kinds above the export take each note; the rules below are for exports only.
  if (ctx->process_kind != kQVKindExport) return 0;

  const QVServerConfig* config = ctx->config;
  // Without a configuration all three settings count as off, so such notes are left out.
  const bool include_calendar = config != nullptr && config->include_calendar_msgs != 0;
  const bool include_sametime = config != nullptr && config->include_sametime_msgs != 0;
  const bool include_drafts = config != nullptr && config->include_draft_msgs != 0;
  // An iCalendar export is an export of calendar notes: the setting that
  // keeps them out of mail exports does not apply to it.
  if (calendar && !include_calendar && ctx->output_format != kQVFormatIcs)
    return Skip(ctx, note, &ctx->calendar_items, "Calendar note");
  if (!include_sametime && FormIn(form, kSametimeForms))
    return Skip(ctx, note, &ctx->sametime_items, "Sametime note");
  char posted[kPostedDateSize] = {};
  // A note with a PostedDate was sent, so it is no draft. The calendar test must follow, since
  // calendar notes without that date would otherwise be treated as drafts: one in an iCalendar
  // export passes here even with include_calendar off.
  if (ItemToText(note, "PostedDate", posted, sizeof posted, ',') > 0 && posted[0] != '\0') return 0;
  if (calendar) return 0;
  if (include_drafts) {
    // Tells the later steps for this note that it is a draft; JobSearchCallback clears it at the
    // next match.
    ctx->draft_mark = 1;
    return 0;
  }
  return Skip(ctx, note, &ctx->drafts, "Draft note");
}

}  // namespace qv
