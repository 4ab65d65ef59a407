#include "server/jobrunner.h"

#include <cstring>
#include <ctime>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "platform/dbcheck.h"
#include "platform/idtable.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "platform/view.h"
#include "server/export_output.h"
#include "server/jobcontext.h"
#include "server/monitor.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "server/task.h"
#include "server/taskpool.h"

namespace qv {

namespace {

// The name space the session keeps its name cache in: its name table, then
// its text area.
constexpr DWORD kQVNameSpaceSize = kNameAreaSize + kNameTextAreaSize;
static_assert(kQVNameSpaceSize == 7396);

// Tag of the pool blocks this file takes.
const char* const kPoolTag = FileNameFromPath(__FILE__);

// The counters one call starts from zero.
void ResetCallCounters(QVJobContext* ctx) {
  ctx->processed = 0;
  ctx->drafts = 0;
  ctx->calendar_items = 0;
  ctx->not_calendar_items = 0;
  ctx->existing_files = 0;
  ctx->sametime_items = 0;
  ctx->not_rich_text = 0;
  ctx->marked_for_deletion = 0;
  ctx->left_to_others = 0;
  ctx->errors = 0;
  ctx->failed = 0;
  ctx->handed_over = 0;
  ctx->note_start_ticks = 0;
  ctx->note_ticks = 0;
  std::memset(ctx->note_time_text, 0, sizeof ctx->note_time_text);
}

// The check of a mail box before its pass. Its log and header every pass,
// at a cost that does not grow with the box; every page of it (with a line
// saying why, from QRVADebug=1 on) when its last pass did not end cleanly, or when the last such
// check is older than QRVABoxCheckHours. A damaged page the pass meets
// later is refused by the read that meets it.
STATUS CheckMailBox(const QVJobContext* ctx, DBHANDLE db, QVBoxHold* hold) {
  constexpr long kSecondsPerHour = 3600;
  constexpr WORD kDefaultHours = 24;
  const WORD hours = ctx->config != nullptr && ctx->config->box_check_hours != 0 ? ctx->config->box_check_hours
                                                                                 : kDefaultHours;
  const long now = static_cast<long>(std::time(nullptr));
  const char* why = nullptr;
  if (hold->checked == 0)
    why = "no pass has checked it whole yet";
  else if (!hold->last_pass_clean)
    why = "its last pass did not end cleanly";
  else if (now - hold->checked >= hours * kSecondsPerHour || now < hold->checked)
    why = "its last full check is older than QRVABoxCheckHours";
  if (why == nullptr) return DbCheck(db, DbCheckDepth::kLogAndHeader);
  if (DebugLevel() > 0)
    TaskLogMessage("%s: Checking every page of the mail box '%s': %s", 0, kQVTaskName, hold->box, why);
  const STATUS s = DbCheck(db, DbCheckDepth::kEveryPage);
  if (s == NOERROR) QVRecordFullCheck(hold);
  return s;
}

}  // namespace

STATUS ProcessDatabaseJob(QVJobContext* ctx, const char* database_name, const char* extra_options) {
  QVJobCall call{};
  call.database_name = database_name != nullptr ? database_name : "";
  call.extra_options = extra_options;
  QVMemBlock* properties = nullptr;
  QVMemBlock* name_space = nullptr;
  STATUS status = NOERROR;

  ResetCallCounters(ctx);
  QVMemoryRoundup = 0;
  if (ctx->process_kind > 1) TimeGetCurrent(&call.start);

  status = DbOpen(call.database_name, &call.db);
  if (status != NOERROR) {
    call.db = NULLHANDLE;
    if (ctx->process_kind > 0) {
      TaskLogMessage("%s: Failed to load %s.", status, kQVTaskName, call.database_name);
    } else if (ERR(status) == ERR_NOEXIST || ERR(status) == ERR_ITEM_NOT_FOUND) {
      status = kQVMailBoxMissing;
    } else {
      // A box that is there but cannot be used is said at every debug
      // level, and fails the run.
      TaskLogMessage("%s: Unable to open the mail box '%s'; passed over", status, kQVTaskName,
                     call.database_name);
      ctx->job_failed = 1;
    }
  }

  if (status == NOERROR) {
    properties = VexilQVAllocate(ctx, __LINE__, kPoolTag, kQVNotePropertiesSize);
    if (properties == nullptr) {
      TaskLogMessage("%s: Failed to allocate space for properties", 0, kQVDisplayName);
      status = kQVOutOfMemory;
    } else {
      std::memset(properties->locked, 0, kQVNotePropertiesSize);
      call.note_properties = properties->locked;
    }
  }

  if (status == NOERROR) {
    name_space = VexilQVAllocate(ctx, __LINE__, kPoolTag, kQVNameSpaceSize);
    if (name_space != nullptr && ctx->session != nullptr) {
      ctx->session->SetQVNameSpace(name_space->locked);
      ctx->session->ClearQVNameSpace();
    } else {
      TaskLogMessage("%s: Failed to allocate space for optimizing names", 0, kQVDisplayName);
      VexilQVRelease(ctx, name_space);
      name_space = nullptr;
    }

    if (ctx->process_kind > 0 && FindTextNoCase(call.database_name, ".box") != nullptr) {
      TaskLogMessage("%s: Switching off Load mode for '%s' because it is a mail.box", 0,
                     kQVDisplayName, call.database_name);
      ctx->process_kind = kQVKindMailMonitor;
    }

    if (ctx->process_kind == kQVKindMailMonitor) {
      // One process at a time on a mail box: a box another process holds
      // is passed over, and the walk goes on.
      QVBoxHold hold;
      if (QVHoldMailBox(call.database_name, &hold)) {
        // The box is checked before anything is written into it: a damaged
        // box is left exactly as found.
        status = CheckMailBox(ctx, call.db, &hold);
        if (status != NOERROR) {
          TaskLogMessage("%s: The mail box '%s' failed its check; nothing written into it", status,
                         kQVTaskName, call.database_name);
          ctx->job_failed = 1;
        } else {
          // Objects no note owns are what a writer killed before its save
          // left: they go before the pass writes.
          DWORD dropped = 0;
          const STATUS swept = DbDropLeftoverObjects(call.db, &dropped);
          if (dropped != 0) {
            TaskLogMessage("%s: Dropped %lu objects of the mail box '%s' that no note owns (left by a "
                           "writer stopped before its save)",
                           0, kQVTaskName, static_cast<unsigned long>(dropped), call.database_name);
          } else if (swept != NOERROR) {
            TaskLogMessage("%s: Could not drop the objects of the mail box '%s' that no note owns", swept,
                           kQVTaskName, call.database_name);
          }
          status = QVRunMessageProcessor(ctx, &call);
        }
        QVLetGoMailBox(&hold);
      } else if (hold.unusable) {
        // Its line is said; a box left unworked for a broken monitor file
        // is a failure, not a box another process works.
        ctx->job_failed = 1;
      }
    } else {
      status = QVRunDatabaseJob(ctx, &call);
    }
  }

  // A database job that could not run, was stopped or failed on a document
  // makes the run fail; a pass of the Message Processor does not.
  if (ctx->process_kind > 1 && (status != NOERROR || call.stopped || ctx->failed > 0))
    ctx->job_failed = 1;

  // End of the call, on every path.
  ctx->note_properties = nullptr;
  VexilQVRelease(ctx, properties);
  if (name_space != nullptr) {
    ctx->session->UnsetQVNameSpace();
    VexilQVRelease(ctx, name_space);
  }
  if (call.note_ids != NULLHANDLE) IdTableFree(call.note_ids);
  if (call.collection != 0) ViewCloseCollection(call.collection);
  if (call.seen != NULLHANDLE) IdTableFree(call.seen);
  if (call.db != NULLHANDLE) DbClose(call.db);
  QVCloseStream(&ctx->error_log);
  if (!(ctx->process_kind == kQVKindExport && ctx->output_format == kQVFormatIcs)) {
    QVCloseExportStream(ctx);
  }
  return status;
}

}  // namespace qv
