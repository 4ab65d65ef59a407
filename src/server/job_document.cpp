// One document of a database job, in every scope: the hand-over to the
// per-note converter and its counts, the document limit, -skip:existing,
// the per-document and progress lines and the memory roundup.
#include <cstdio>

#include "core/tracked.h"
#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/status.h"
#include "platform/task.h"
#include "server/export_output.h"
#include "server/jobcontext.h"
#include "server/jobdoc.h"
#include "server/process_note.h"
#include "server/progress.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"

namespace qv {

namespace {

// The word of a per-document line: a convert job converts, the others
// process.
const char* PrepareWord(const QVJobContext* ctx) {
  return ctx->process_kind == kQVKindConvert ? "convert" : "process";
}
const char* DoneWord(const QVJobContext* ctx) {
  return ctx->process_kind == kQVKindConvert ? "Converted" : "Processed";
}

}  // namespace

// The buffer's size is not passed, so subject must have room for kQVSubjectSize bytes.
void QVReadSubject(NOTEHANDLE note, char* subject) {
  ReadLogText(note, "Subject", subject, kQVSubjectSize, kQVNoSubject);
}

// Reads the id from ctx->current_unid and not from the note, so a unid job can name its document
// before it is opened or when it cannot be.
void QVCurrentUnidText(const QVJobContext* ctx, char* text) {
  FormatUNIDText(&ctx->current_unid, text, false, false);
}

// The two pointers are kept, not copied: what they point to must last until QVClearJobFields.
// current_note is not set here, since it changes with each document.
void QVLendJobFields(QVJobContext* ctx, DBHANDLE db, void* note_properties,
                     const char* extra_options) {
  ctx->job_db = db;
  ctx->gate_pointer = nullptr;
  ctx->message_processor_mark = 1;
  ctx->gate_value = 0;
  ctx->note_properties = note_properties;
  ctx->extra_engine_options = extra_options;
}

// Drops the handles and pointers without closing or freeing anything; they stay the caller's. The
// counters are left alone because QVWriteSummary reads them afterwards.
void QVClearJobFields(QVJobContext* ctx) {
  ctx->job_db = NULLHANDLE;
  ctx->current_note = NULLHANDLE;
  ctx->note_properties = nullptr;
  ctx->extra_engine_options = nullptr;
}

bool QVLimitReached(const QVJobContext* ctx) {
  // An export that met a full disk ends as at the document limit: the
  // documents after it would only fail the same way, each with its lines.
  if (ctx->export_disk_full != 0) return true;
  // A limit of 0 means no limit. Hand-overs are counted, not documents looked at: with a limit of
  // 3 the job ends after the third hand-over, however many documents were skipped before reaching
  // the converter.
  return ctx->document_limit > 0 && ctx->handed_over >= ctx->document_limit;
}

// The converter gets only ctx, so job_db and current_note must be set before this call. subject
// may come in empty; on a failure it is filled in place, and the caller's later log line can reuse
// it.
WORD QVHandOver(QVJobContext* ctx, NOTEID id, bool body_mime, char* subject) {
  // Raised before the conversion, so a document that fails or is left to another process uses up
  // the document limit too.
  ++ctx->handed_over;
  // The converter returns NOERROR for a note it passed over as well; only a grown skipped counter
  // tells the two apart.
  const DWORD skipped_before = ctx->skipped;
  const WORD status = ProcessOneNote(ctx);
  // The first pass of an iCalendar export only collects time zones: the
  // second pass counts each document.
  if (ctx->collecting_timezones != 0) return status;
  // A note the converter passed over (an iCalendar export's other forms)
  // was counted skipped there.
  if (status == NOERROR && ctx->skipped != skipped_before) return status;
  // A note another process saved meanwhile is its: skipped here.
  if (status == kQVNoteChanged) {
    ++ctx->skipped;
    // Counted beside skipped so that the breakdown can name the reason; without it the document
    // would show up as unexplained.
    ++ctx->left_to_others;
    return NOERROR;
  }
  if (status == NOERROR || status == kQVStopRequested) {
    // A stop request counts as a success here, but its status is still returned so that the caller
    // can end the job.
    if (!body_mime) ++ctx->converted_from_rich_text;
    return status;
  }
  ++ctx->failed;
  if (subject[0] == '\0') QVReadSubject(ctx->current_note, subject);
  TaskLogMessage("%s: Failed to process load logic for Note 0x%x '%s'", status, kQVTaskName, id,
                 subject);
  if (ctx->error_log != nullptr) {
    char unid_text[kUnidTextSize];
    QVCurrentUnidText(ctx, unid_text);
    std::fprintf(ctx->error_log, "%s Error %ld\n", unid_text, static_cast<long>(status));
    std::fflush(ctx->error_log);
    ++ctx->error_log_lines;
  }
  // The flag makes QVLimitReached true from now on, and testing it first keeps the closing line
  // from being logged twice.
  if (ctx->process_kind == kQVKindExport && ERR(status) == ERR_QV_DISK_FULL && ctx->export_disk_full == 0) {
    ctx->export_disk_full = 1;
    const char* where = ctx->output_dir[0] != '\0'    ? ctx->output_dir
                        : ctx->export_path[0] != '\0' ? ctx->export_path
                                                      : "standard output";
    // The number written relies on failed having been raised above for this document: 10
    // processed, 2 skipped and 1 failed give 7.
    TaskLogMessage("%s: Export stopped: the disk of %s is full or a file-size limit was reached; %ld "
                   "documents were written, the rest were not tried",
                   status, kQVTaskName, where,
                   static_cast<long>(ctx->processed - ctx->skipped - ctx->failed));
  }
  return status;
}

// Needs only the id text, so a unid job asks before it opens the note. True means the document is
// already counted and the caller must not hand it over.
bool QVExistingFileSkips(QVJobContext* ctx, const char* unid_text) {
  if (ctx->config == nullptr || ctx->config->skip_existing_files == 0 ||
      ctx->output_dir[0] == '\0')
    return false;
  const char* extension =
      ctx->process_kind == kQVKindExport ? QVPerNoteExtension(ctx->output_format) : nullptr;
  if (extension == nullptr) {
    // The bit in notices_given limits this line to one per job context, as the function runs for
    // each document.
    if ((ctx->notices_given & kQVNoticeSkipIgnored) == 0) {
      ctx->notices_given |= kQVNoticeSkipIgnored;
      TaskLogMessage(
          "%s: -skip:existing has no effect here: only an export to eml, htm or mht writes a "
          "file per document",
          0, kQVTaskName);
    }
    return false;
  }
  char path[kQVPathSize + kUnidTextSize + 8];
  // Nothing is put between directory and id, so output_dir has to bring its own trailing
  // separator. The name must match what the export writes, or existing files are not found.
  std::snprintf(path, sizeof path, "%s%s%s", ctx->output_dir, unid_text, extension);
  if (!OSFileExists(path)) return false;
  ++ctx->skipped;
  ++ctx->existing_files;
  return true;
}

void QVLogPreparing(QVJobContext* ctx, DWORD position, const char* unid_text,
                    const char* subject) {
  if (ctx->collecting_timezones != 0) return;
  if (ctx->report_interval != 1 || ctx->error_log == nullptr) return;
  std::fprintf(ctx->error_log, "%s:  Preparing to %s document %ld. %s Subject: %s\n", kQVTaskName,
               PrepareWord(ctx), static_cast<long>(position), unid_text, subject);
  // Flushed before the conversion starts, so that if the process dies in it, the last line names
  // the document at hand.
  std::fflush(ctx->error_log);
}

void QVLogHandedOver(QVJobContext* ctx, DWORD position, const char* unid_text, char* subject) {
  if (ctx->collecting_timezones != 0) return;
  if (DebugLevel() <= 1 && ctx->report_interval != 1) return;
  // With an interval of 1 and an error log, QVLogPreparing has already written the subject there;
  // it is then neither read nor repeated here.
  const bool short_line = ctx->report_interval == 1 && ctx->error_log != nullptr;
  if (!short_line && subject[0] == '\0') QVReadSubject(ctx->current_note, subject);
  if (ctx->error_log != nullptr) {
    std::fprintf(ctx->error_log, "%s:  %s document %ld. %s %s %s\n", kQVTaskName, DoneWord(ctx),
                 static_cast<long>(position), unid_text, short_line ? "" : "Subject:",
                 short_line ? "" : subject);
    std::fflush(ctx->error_log);
    ++ctx->error_log_lines;
  }
  // With an error log open, the task log gets this line only from debug level 2 on; without one it
  // is the only place for it.
  if (DebugLevel() > 1 || ctx->error_log == nullptr) {
    TaskLogMessage("%s:  %s document %ld. %s Subject: %s", 0, kQVTaskName, DoneWord(ctx),
                   static_cast<long>(position), unid_text, short_line ? "" : subject);
  }
}

void QVMemoryRoundupAfterDocument(QVJobContext* ctx) {
  // An interval of 0 turns the roundup off, and testing it first keeps the modulo from dividing by
  // zero. With 500, it runs after documents 500, 1000 and so on.
  if (QVMemoryRoundup > 0 && ctx->processed % QVMemoryRoundup == 0 && ctx->session != nullptr)
    VexilFreeUpExcess(ctx->session, 1, 0);
}

void QVProgressAfterDocument(QVJobContext* ctx) {
  if (ctx->collecting_timezones != 0) return;
  QVProgressAfterItem(ctx, ctx->processed, ctx->converted_from_rich_text,
                      QVProgressUnit::kDocuments, false);
  const DWORD r = ctx->report_interval;
  const DWORD n = ctx->processed;
  // The test for 0 must come first, as n % 0 is undefined. With an interval of 100, document 250
  // ends here and document 300 goes on.
  if (r == 0 || n % r != 0) return;
  // At an interval of 1 the error log already has a line for each document, so the task log gets
  // this one only at multiples of kQVReportWithLogEvery.
  if (!(r > 1 || ctx->error_log == nullptr || n % kQVReportWithLogEvery == 0)) return;
  TaskLogMessage("%s: %ld documents checked so far, of which %ld were converted and %ld skipped.",
                 0, kQVTaskName, static_cast<long>(n), static_cast<long>(ctx->conversions),
                 static_cast<long>(ctx->skipped));
  // This one interval value doubles as a switch: it sets the rhythm and also asks for the memory
  // figures.
  if (r == kQVReportWithMemory && ctx->session != nullptr) {
    DWORD blocks = 0, bytes = 0, named_blocks = 0, named_bytes = 0;
    VexilMemoryStats(ctx->session, &blocks, &bytes, &named_blocks, &named_bytes);
    TaskLogMessage("%s: total_blocks=%ld total_size=%ld total_named_blocks=%ld total_named_size=%ld",
                   0, kQVTaskName, static_cast<long>(blocks), static_cast<long>(bytes),
                   static_cast<long>(named_blocks), static_cast<long>(named_bytes));
  }
}

}  // namespace qv
