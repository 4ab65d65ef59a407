// The database jobs of the job runner (load, convert, export, archive and
// forward): the scope all or rule through a search whose callback handles
// each document, one document by its universal id, or a view or folder
// (jobarm_view.cpp); each ends with its summary.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "options/dbhelpers.h"
#include "core/errhook.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/search.h"
#include "platform/status.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/jobdoc.h"
#include "server/jobrunner.h"
#include "server/process_note.h"
#include "server/progress.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/searchcb.h"
#include "server/settings.h"
#include "server/task.h"

namespace qv {

namespace {

// A search job sees every version of every document, deletion notices too.
constexpr WORD kSearchFlags = SEARCH_ALL_VERSIONS | SEARCH_DELETION_NOTICES;
constexpr WORD kSearchClasses = NOTE_CLASS_DOCUMENT | SEARCH_CLASS_DELETION_STUB;
constexpr DWORD kJobOpenFlags = OPEN_RAW_MIME;
// A rule's setting: "QRVAScope" and the rule's name; its value, at most 132
// characters, becomes a selection formula.
constexpr char kRulePrefix[] = "QRVAScope";
constexpr WORD kRuleChars = 132;
constexpr char kSelect[] = "SELECT ";
constexpr char kRuleEnding[] = "; \"\"";
// What a rule without a value ends the job with.
constexpr STATUS kRuleMissing = ERR_ITEM_NOT_FOUND;

// The rule's formula compiled into *formula; the failed step's status
// (with its line) otherwise.
STATUS CompileRule(const QVJobContext* ctx, DHANDLE* formula) {
  char setting[sizeof kRulePrefix + kQVPathSize];
  std::snprintf(setting, sizeof setting, "%s%s", kRulePrefix, ctx->rule_or_view);
  char value[kRuleChars + 1] = {};
  if (IniReadText(setting, value, kRuleChars) == 0) {
    TaskLogMessage("%s: Unable to find '%s' rule in NOTES.INI", 0, kQVDisplayName, setting);
    return kRuleMissing;
  }
  char text[sizeof kSelect + kRuleChars + sizeof kRuleEnding];
  std::snprintf(text, sizeof text, "%s%s%s", FindTextNoCase(value, kSelect) != nullptr ? "" : kSelect,
                value, kRuleEnding);
  STATUS compile_error = NOERROR;
  const STATUS status = FormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)),
                                       formula, nullptr, &compile_error, nullptr, nullptr, nullptr,
                                       nullptr);
  if (status != NOERROR) {
    *formula = NULLHANDLE;
    TaskLogMessage("%s: Unable to use '%s' rule. '%s' does not compile", status, kQVDisplayName,
                   setting, text);
  }
  return status;
}

// Scope all and rule: one search over the database, each document handled
// by the search callback as it is found.
STATUS RunSearchJob(QVJobContext* ctx, QVJobCall* call) {
  if (DebugLevel() > 0) TaskLogMessage("DBG %s: Step 1", 0, kQVDisplayName);
  DHANDLE formula = NULLHANDLE;
  if (ctx->scope == kQVScopeRule) {
    const STATUS status = CompileRule(ctx, &formula);
    if (status != NOERROR) return status;
  }
  if (DebugLevel() > 0) TaskLogMessage("DBG %s: Step 2", 0, kQVDisplayName);
  QVLendJobFields(ctx, call->db, call->note_properties, call->extra_options);
  // The scope's total for the progress lines: the documents the search
  // will count, found by the same search without their handling.
  DWORD total = 0;
  DbSearch(call->db, formula, kSearchFlags, kSearchClasses, QVMonthsCutoffPtr, CountSearchMatch,
           &total, nullptr);
  QVProgressBegin(ctx, call->database_name, total, ctx->converted_from_rich_text);
  STATUS status = DbSearch(call->db, formula, kSearchFlags, kSearchClasses, QVMonthsCutoffPtr,
                           JobSearchCallback, ctx, nullptr);
  QVProgressEnd(ctx);
  if (formula != NULLHANDLE) MemFree(formula);
  if (DebugLevel() > 0) TaskLogMessage("DBG %s: Step 3", status, kQVDisplayName);
  QVClearJobFields(ctx);
  if (status == kQVDocumentLimitReached) {
    status = NOERROR;
  } else if (status != NOERROR) {
    call->stopped = status == kQVStopRequested;
    TaskLogMessage("%s: Unable to process documents in this scope for %s", status, kQVDisplayName,
                   call->database_name);
  }
  QVWriteSummary(ctx, call->database_name, QVSecondsSince(&call->start), true);
  return status;
}

// One try of a unid job: the document found, opened, classified and handed
// over. The open's status when the document cannot be had, else the
// converter's (0 for a skipped document).
STATUS RunUnidOnce(QVJobContext* ctx) {
  ++ctx->processed;
  char unid_text[kUnidTextSize];
  QVCurrentUnidText(ctx, unid_text);
  if (QVExistingFileSkips(ctx, unid_text)) return NOERROR;
  NOTEID id = 0;
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NoteGetInfoByUnid(ctx->job_db, &ctx->current_unid, &id, nullptr, nullptr, nullptr);
  if (status == NOERROR) status = NoteOpenEx(ctx->job_db, id, kJobOpenFlags, &note);
  if (status != NOERROR) {
    ++ctx->skipped;
    ++ctx->errors;
    TaskLogMessage("%s: Unable to open note by unid.", status, kQVTaskName);
    const QVServerConfig* config = ctx->config;
    if (config != nullptr && config->logging_level > 2 && ctx->error_log != nullptr) {
      std::fprintf(ctx->error_log, "%s Error %ld\n", unid_text, static_cast<long>(status));
      ++ctx->error_log_lines;
    }
    return status;
  }
  ctx->current_note = note;
  const bool mime = GetItemDataType(note, "Body") == TYPE_MIME_PART;
  ctx->draft_mark = 0;
  if (ClassifyNote(ctx, note) == 0) {
    char subject[kQVSubjectSize] = {};
    if (ctx->report_interval == 1 && ctx->error_log != nullptr) {
      QVReadSubject(note, subject);
      QVLogPreparing(ctx, ctx->processed, unid_text, subject);
    }
    status = QVHandOver(ctx, id, mime, subject);
    if (ctx->output_stream != nullptr && (DebugLevel() > 1 || ctx->report_interval == 1))
      std::fflush(ctx->output_stream);
    QVLogHandedOver(ctx, ctx->processed, unid_text, subject);
  }
  NoteClose(note);
  ctx->current_note = NULLHANDLE;
  QVMemoryRoundupAfterDocument(ctx);
  QVProgressAfterDocument(ctx);
  return status;
}

// Scope unid: the one document, QRVARedoUnid times (once when 0), while
// the document limit allows.
STATUS RunUnidJob(QVJobContext* ctx, QVJobCall* call) {
  WORD repeat = IniReadNumber("QRVARedoUnid");
  if (repeat == 0) repeat = 1;
  STATUS status = NOERROR;
  QVLendJobFields(ctx, call->db, call->note_properties, call->extra_options);
  QVProgressBegin(ctx, call->database_name, repeat, ctx->converted_from_rich_text);
  for (WORD n = 0; n < repeat && !QVLimitReached(ctx); ++n) {
    if (TaskShouldStop()) {
      TaskLogMessage("%s: Interrupted by user!", status, kQVTaskName);
      call->stopped = true;
      break;
    }
    const DWORD failed_before = ctx->failed;
    status = RunUnidOnce(ctx);
    if (status == kQVStopRequested) {
      TaskLogMessage("%s: Terminated!", status, kQVTaskName);
      call->stopped = true;
      break;
    }
    // A document that cannot be had ends the job; one that failed in the
    // converter is tried again.
    if (status != NOERROR && ctx->failed == failed_before) break;
  }
  QVClearJobFields(ctx);
  QVProgressEnd(ctx);
  QVWriteSummary(ctx, call->database_name, QVSecondsSince(&call->start), true);
  return status;
}

// The memory roundup interval of a database job: QRVAMemoryRoundup, 500
// when absent.
WORD ReadMemoryRoundup() {
  char text[kQVRoundupSettingChars + 1] = {};
  if (IniReadText("QRVAMemoryRoundup", text, kQVRoundupSettingChars) == 0) return kQVDefaultRoundup;
  return static_cast<WORD>(std::strtoul(text, nullptr, 10));
}

}  // namespace

STATUS QVRunDatabaseJob(QVJobContext* ctx, QVJobCall* call) {
  QVMemoryRoundup = ReadMemoryRoundup();
  QVSetStatus("%s: Loading %s", kQVTaskName, ctx->process_label);
  const bool view_job = ctx->scope == kQVScopeView || ctx->scope == kQVScopeNone;
  if (!view_job && ctx->documents_to_pass_over > 0 &&
      (ctx->notices_given & kQVNoticeStartIgnored) == 0) {
    ctx->notices_given |= kQVNoticeStartIgnored;
    TaskLogMessage("%s: -start: applies to view and folder jobs only; this job begins with its first document",
                   0, kQVTaskName);
  }
  switch (ctx->scope) {
    case kQVScopeAll:
    case kQVScopeRule:
      return RunSearchJob(ctx, call);
    case kQVScopeUnid:
      return RunUnidJob(ctx, call);
    default:
      return QVRunViewJob(ctx, call);
  }
}

}  // namespace qv
