// The view job: the documents of a view or folder (or "($All)" for a job
// without a scope) in view order, read in batches of note ids. Categories
// are passed over, a document listed under several categories is handled
// once, -start: passes over the first documents that would be handed to
// the converter, and -max: ends the job after that many were handed over.
#include <cstdio>
#include <cstring>

#include "options/dbhelpers.h"
#include "core/errhook.h"
#include "platform/design.h"
#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "platform/view.h"
#include "server/jobcontext.h"
#include "server/jobdoc.h"
#include "server/jobrunner.h"
#include "server/process_note.h"
#include "server/progress.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/searchcb.h"
#include "server/task.h"

namespace qv {

namespace {

constexpr char kAllView[] = "($All)";
constexpr char kAllViewShown[] = "All Documents";
// Views and folders that are neither hidden from the web nor of another
// kind of design.
constexpr char kViewFlagPattern[] = "-G40n^";
constexpr DWORD kJobOpenFlags = OPEN_RAW_MIME;
// The stop request and the status line every this many processed documents.
constexpr DWORD kViewStopPollInterval = 100;

// One view job over its collection.
struct ViewJob {
  QVJobContext* ctx;
  QVJobCall* call;
  STATUS status = NOERROR;
  bool timing = false;  // the start time was taken at the first batch
};

// Counts a document of the view that cannot be had (its id or its note) as
// looked at, skipped and an error, as the search scopes do.
void CountUnreadable(QVJobContext* ctx) {
  ++ctx->processed;
  ++ctx->skipped;
  ++ctx->errors;
  QVMemoryRoundupAfterDocument(ctx);
}

// One entry of a batch. False when the job ends here (a stop).
bool RunEntry(ViewJob* job, NOTEID id, DWORD position, DWORD batch_size) {
  QVJobContext* ctx = job->ctx;
  QVJobCall* call = job->call;
  if ((id & VIEW_CATEGORY_ID) != 0) {
    TaskLogMessage("%s: #%ld is deleted.", 0, kQVTaskName, static_cast<long>(position));
    return true;
  }
  if (TaskShouldStop()) {
    job->status = kQVStopRequested;
    TaskLogMessage("%s: Terminated!", job->status, kQVTaskName);
    return false;
  }
  BOOL first_time = 1;
  if (IdTableInsert(call->seen, id, &first_time) == NOERROR && !first_time) return true;

  ORIGINATORID oid{};
  STATUS s = NoteGetInfoById(call->db, id, &oid, nullptr, nullptr);
  if (s != NOERROR) {
    TaskLogMessage("%s: Unable to find #%ldth note with note id 0x%xd.", s, kQVTaskName,
                   static_cast<long>(position), id);
    CountUnreadable(ctx);
    return true;
  }
  const UNID unid{oid.File, oid.Note};
  char unid_text[kUnidTextSize];
  FormatUNIDText(&unid, unid_text, false, false);
  if (QVExistingFileSkips(ctx, unid_text)) {
    ++ctx->processed;
    return true;
  }

  NOTEHANDLE note = NULLHANDLE;
  s = NoteOpenEx(call->db, id, kJobOpenFlags, &note);
  if (s != NOERROR) {
    TaskLogMessage("%s: Unable to open #%ldth note with note id 0x%xd.", s, kQVTaskName,
                   static_cast<long>(position), id);
    CountUnreadable(ctx);
    return true;
  }
  ctx->current_unid = unid;
  ctx->current_note = note;
  const bool mime = GetItemDataType(note, "Body") == TYPE_MIME_PART;
  char subject[kQVSubjectSize] = {};
  if (DebugLevel() > 1 || ctx->report_interval == 1) {
    QVReadSubject(note, subject);
    if (ctx->error_log != nullptr) {
      std::fprintf(ctx->error_log, "%s:  Loading document %ld from '%s'. Note: %s Subject: %s\n",
                   kQVTaskName, static_cast<long>(ctx->processed + 1), call->database_name,
                   unid_text, subject);
      std::fflush(ctx->error_log);
    }
    if (DebugLevel() > 1 || ctx->error_log == nullptr) {
      TaskLogMessage("%s:  Loading document %ld from '%s'. Note: %s Subject: %s", 0, kQVTaskName,
                     static_cast<long>(ctx->processed + 1), call->database_name, unid_text,
                     subject);
    }
  }

  ctx->draft_mark = 0;
  const bool skipped = ClassifyNote(ctx, note) != 0;
  // -start: the first documents that would be handed over are passed over,
  // uncounted: the job begins with the document after them.
  const bool passed_over = !skipped && ctx->passed_over < ctx->documents_to_pass_over;
  WORD status = NOERROR;
  if (passed_over) {
    ++ctx->passed_over;
  } else {
    ++ctx->processed;
    if (!skipped) status = QVHandOver(ctx, id, mime, subject);
    if (status == kQVStopRequested) {
      job->status = kQVStopRequested;
      if (DebugLevel() > 0) TaskLogMessage("%s: Terminated", 0, kQVTaskName);
    }
    QVMemoryRoundupAfterDocument(ctx);
    if (ctx->report_interval > 0 &&
        (ctx->processed % ctx->report_interval == 0 || DebugLevel() > 1)) {
      TaskLogMessage("%s: Loaded %ld documents from '%s' (%d/%d in current batch). %ld seconds elapsed.",
                     0, kQVTaskName, static_cast<long>(ctx->processed), call->database_name,
                     static_cast<int>(position + 1), static_cast<int>(batch_size),
                     static_cast<long>(QVSecondsSince(&call->start)));
    }
    QVProgressAfterItem(ctx, ctx->processed, ctx->converted_from_rich_text,
                        QVProgressUnit::kDocuments, false);
  }
  NoteClose(note);
  ctx->current_note = NULLHANDLE;

  if (!passed_over && ctx->processed % kViewStopPollInterval == 0) {
    if (TaskShouldStop()) {
      job->status = kQVStopRequested;
      return false;
    }
  }
  return job->status != kQVStopRequested;
}

// One batch of note ids. False when the job ends with it.
bool RunBatch(ViewJob* job, const NOTEID* ids, DWORD count) {
  QVJobContext* ctx = job->ctx;
  if (!job->timing) {
    job->timing = true;
    TimeGetCurrent(&job->call->start);
  }
  TaskLogMessage("%s: Cycling through batch of %ld documents...", 0, kQVTaskName,
                 static_cast<long>(count));
  QVProgressAddTotal(ctx, count);
  for (DWORD i = 0; i < count && !QVLimitReached(ctx); ++i) {
    NOTEID id;
    std::memcpy(&id, ids + i, sizeof id);
    if (!RunEntry(job, id, i, count)) return false;
  }
  return true;
}

}  // namespace

STATUS QVRunViewJob(QVJobContext* ctx, QVJobCall* call) {
  const bool named = ctx->view_name[0] != '\0';
  const char* view = named ? ctx->view_name : kAllView;
  const char* shown = named ? ctx->view_name : kAllViewShown;
  NOTEID view_id = 0;
  STATUS status = DesignFindNote(call->db, view, NOTE_CLASS_VIEW, kViewFlagPattern, &view_id);
  if (status != NOERROR) {
    TaskLogMessage("%s: Unable to open %s view for '%s'", status, kQVDisplayName, shown,
                   call->database_name);
    return status;
  }
  TaskLogMessage("%s: Opening the %s view for loading in %s...", 0, kQVTaskName, shown,
                 call->database_name);
  status = ViewOpenCollection(call->db, call->db, view_id, 0, &call->collection);
  if (status != NOERROR) {
    call->collection = 0;
    TaskLogMessage("%s: Failed to open collection", status, kQVTaskName);
    return status;
  }
  status = IdTableCreate(sizeof(NOTEID), &call->seen);
  if (status != NOERROR) {
    call->seen = NULLHANDLE;
    return status;
  }

  ctx->skipped = 0;
  QVLendJobFields(ctx, call->db, call->note_properties, call->extra_options);
  QVProgressBegin(ctx, call->database_name, 0, ctx->converted_from_rich_text);

  ViewJob job{ctx, call};
  COLLECTIONPOSITION position;
  position.Tumbler[0] = 1;
  bool first = true;
  WORD signal = 0;
  do {
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    signal = 0;
    status = ViewReadEntries(call->collection, &position, first ? VIEW_NAV_CURRENT : VIEW_NAV_NEXT,
                             first ? 0 : 1, VIEW_NAV_NEXT, 0xFFFFFFFF, VIEW_READ_NOTEID, &buffer,
                             nullptr, nullptr, &returned, &signal);
    first = false;
    if (status != NOERROR) {
      TaskLogMessage("%s: Failed to read collection...", status, kQVTaskName);
      QVClearJobFields(ctx);
      QVProgressEnd(ctx);
      return status;
    }
    bool go_on = true;
    if (buffer != NULLHANDLE) {
      if (returned > 0)
        go_on = RunBatch(&job, static_cast<const NOTEID*>(MemLock(buffer)), returned);
      MemUnlock(buffer);
      MemFree(buffer);
    }
    if (!go_on || job.status == kQVStopRequested || TaskShouldStop()) {
      job.status = kQVStopRequested;
      break;
    }
  } while ((signal & VIEW_SIGNAL_MORE) != 0 && !QVLimitReached(ctx));

  QVClearJobFields(ctx);
  QVProgressEnd(ctx);
  call->stopped = job.status == kQVStopRequested;
  QVWriteSummary(ctx, call->database_name, QVSecondsSince(&call->start), false);
  QVSetStatus("%s: Loaded '%s'.", kQVTaskName, call->database_name);
  return NOERROR;
}

}  // namespace qv
