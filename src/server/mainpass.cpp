// The main pass of a run: the process label, the processing gate, one pass
// of run_job (two for an iCalendar export), the mail-box walk, the cleanup
// and the shutdown line.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/tracked.h"
#include "export/mail_address.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/timedate.h"
#include "server/children.h"
#include "server/cmdline.h"
#include "server/export_output.h"
#include "server/jobcontext.h"
#include "server/jobrunner.h"
#include "server/progress.h"
#include "server/qvtext.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "server/task.h"
#include "server/taskpool.h"

namespace qv {

namespace {

// Characters of QRVAEnabled read as the processing level, and its value when
// the setting is absent.
constexpr WORD kDefaultProcessingLevel = 1;
// The shortest database argument a job accepts.
constexpr size_t kShortestDatabaseName = 4;
// Characters of QRVAInternetDomain looked at.
constexpr WORD kInternetDomainChars = 255;
// The closing line of an iCalendar export stream.
constexpr char kCalendarEnd[] = "END:VCALENDAR\r\n";
// Room for the elapsed time of the summary line.
constexpr size_t kQVElapsedTextSize = 48;
// Extra engine options of an HTML export: pictures and attachments go to
// disk, named by their digest.
constexpr char kHtmlExportOptions[] =
    " FormulaTrue=none ImageMD5AsName=YES AttachmentHandling=DISK ImageHandling=DISK "
    "ImageResourceToDisk=Yes ";

}  // namespace

const char* QVMailBoxName(int n) {
  static constexpr const char* kNames[kQVMailBoxCount] = {
      "mail1.box", "mail2.box", "mail3.box", "mail4.box", "mail5.box",
      "mail6.box", "mail7.box", "mail8.box", "mail9.box", "mail10.box"};
  return n >= 1 && n <= kQVMailBoxCount ? kNames[n - 1] : nullptr;
}

bool QVTakeDatabaseName(QVRunState* run, const char* name) {
  const size_t length = std::strlen(name);
  if (length > static_cast<size_t>(kQVRunNameChars)) {
    TaskLogMessage("%s: Database name longer than %d characters refused: '%s'", 0, kQVTaskName,
                   kQVRunNameChars, name);
    return false;
  }
  std::memcpy(run->database_name, name, length + 1);
  return true;
}

const char* QVProcessKindName(WORD kind) {
  switch (kind) {
    case kQVKindMailMonitor:
      return "Monitor process";
    case kQVKindLoad:
      return "Load process";
    case kQVKindConvert:
      return "Convert process";
    case kQVKindExport:
      return "Export process";
    case kQVKindArchive:
      return "Archive process";
    case kQVKindForward:
      return "Forward process";
    default:
      return nullptr;
  }
}

bool QVProcessingGate() {
  const WORD level = IniReadShortNumber("QRVAEnabled", kDefaultProcessingLevel);
  if (level == 0) {
    if (DebugLevel() > 0 && QVProcessingLevel > 0)
      TaskLogMessage("%s: Processing disabled", 0, kQVTaskName);
  } else if (DebugLevel() > 0) {
    if (QVProcessingLevel == 0) {
      TaskLogMessage("%s: Processing enabled", 0, kQVTaskName);
    } else if (level != QVProcessingLevel) {
      TaskLogMessage("%s: Processing level switched to %d", 0, kQVTaskName,
                     static_cast<int>(level));
    }
  }
  QVProcessingLevel = level;
  return level != 0;
}

STATUS run_job(QVJobContext* ctx, const char* file_name) {
  if (DebugLevel() > 2) {
    TaskLogMessage("%s: In run_job in child process '%s' with filename '%s'", 0, kQVDisplayName,
                   ctx->process_label, file_name != nullptr ? file_name : "");
  }
  // A named database. A name of four characters counts too: the main pass
  // accepts it as a database argument, and it must not send a job to the
  // mail boxes instead.
  if (file_name != nullptr && std::strlen(file_name) >= kShortestDatabaseName) {
    if (ctx->process_kind > 0 && FindTextNoCase(file_name, ".box") != nullptr) {
      TaskLogMessage("%s: Switching off Load mode for '%s'", 0, kQVDisplayName, file_name);
      ctx->process_kind = kQVKindMailMonitor;
    }
    ctx->first_item_mark = 1;
    const char* extra = ctx->output_format == kQVFormatHtm ? kHtmlExportOptions : nullptr;
    return ProcessDatabaseJob(ctx, file_name, extra);
  }

  // The mail-box walk: "mail1.box" up to the count, ending at the first one
  // that does not exist. A server with the single "mail.box" has no
  // "mail1.box": the walk then turns to "mail.box" in this pass, and the
  // count of 0 sends later walks of the process straight to it.
  if (ctx->mailbox_count == 0) {
    ProcessDatabaseJob(ctx, kQVSingleMailBox, nullptr);
    return NOERROR;
  }
  for (WORD n = 1; n <= ctx->mailbox_count; ++n) {
    const char* name = QVMailBoxName(n);
    STATUS status = ProcessDatabaseJob(ctx, name, nullptr);
    // A full disk or a temporary directory that takes no files stops every
    // box alike: the walk ends (the pass said why).
    if (ERR(status) == ERR_QV_DISK_FULL || ERR(status) == ERR_QV_TEMP_UNUSABLE) return status;
    // Any other failure of a box was said where it happened.
    if (status != kQVMailBoxMissing) continue;
    ctx->mailbox_count = static_cast<WORD>(n - 1);
    if (ctx->mailbox_count == 0) {
      // No mail1.box: a server with the single mail.box, which is no fault
      // (none at all is).
      if (DebugLevel() > 0)
        TaskLogMessage("%s: No '%s' in the data directory: processing '%s'", NOERROR, kQVDisplayName,
                       name, kQVSingleMailBox);
      if (ProcessDatabaseJob(ctx, kQVSingleMailBox, nullptr) == kQVMailBoxMissing && DebugLevel() > 0)
        TaskLogMessage("%s: Unable to open '%s'. %s", NOERROR, kQVDisplayName, kQVSingleMailBox,
                       "Disabling this mailbox");
      break;
    }
    if (DebugLevel() > 0) {
      TaskLogMessage("%s: Unable to open '%s'. %s", NOERROR, kQVDisplayName, name,
                     "Disabling this mailbox");
    }
  }
  return NOERROR;
}

STATUS QVRunPass(QVJobContext* ctx, const char* file_name, bool log_single_process) {
  auto log = [&] {
    if (log_single_process && DebugLevel() > 3) {
      TaskLogMessage(
          "%s: 1) About to run_job with no multiprocessing in process '%s' with filename '%s'", 0,
          kQVTaskName, ctx->process_label, file_name);
    }
  };
  if (!(ctx->process_kind == kQVKindExport && ctx->output_format == kQVFormatIcs)) {
    log();
    return run_job(ctx, file_name);
  }
  // An iCalendar export: the first pass collects the time zones of the
  // calendar items without writing, the second writes the items.
  ctx->collecting_timezones = 1;
  run_job(ctx, file_name);
  ctx->collecting_timezones = 0;
  log();
  const STATUS status = run_job(ctx, file_name);
  VexilDeallocateChain(ctx->session, ctx->timezones);
  ctx->timezones = nullptr;
  // The calendar is closed only when it holds an object: an export that
  // wrote none leaves no file.
  if (ctx->output_stream != nullptr && ctx->first_item_mark == 0) {
    if (std::fputs(kCalendarEnd, ctx->output_stream) == EOF || std::fflush(ctx->output_stream) != 0) {
      TaskLogMessage("%s: Could not end the calendar: %s", 0, kQVTaskName, std::strerror(errno));
      ctx->job_failed = 1;
      ctx->first_item_mark = 1;  // a calendar without its end is not kept
    }
  }
  QVCloseExportStream(ctx);
  return status;
}

namespace {

// A run that writes mail without an Internet domain to write the addresses
// of Notes names with: said once, at its start, since every address and
// message id it writes gets a placeholder domain. A load writes nothing.
void QVWarnWithoutInternetDomain(const QVJobContext* ctx) {
  if (ctx->process_kind == kQVKindLoad) return;
  char domain[kInternetDomainChars + 1] = {};
  if (IniReadText("QRVAInternetDomain", domain, kInternetDomainChars) > 0 && domain[0] != '\0')
    return;
  if (FindMailServerDomain(domain, sizeof domain) == 1) return;
  TaskLogMessage("%s: QRVAInternetDomain is not set in NOTES.INI: the addresses of Notes names in "
                 "the mail this run writes end in \"@notes.invalid\" and its message ids in "
                 "\"@message-id.invalid\"",
                 0, kQVTaskName);
}

// -load with several files and no multi-processing: each file is loaded in
// turn by this process, as the load children would each load one. A stop
// request ends the list.
void LoadInTurn(QVJobContext* ctx, QVRunState* run) {
  TaskLogMessage("%s: Loading %d databases in turn (with QRVAMultiProcess=1 a process each loads "
                 "them at once)",
                 0, kQVTaskName, run->load_file_count);
  for (int i = 0; i < run->load_file_count; ++i) {
    const char* file = run->load_files[i];
    if (!QVTakeDatabaseName(run, file)) {
      ctx->job_failed = 1;
      continue;
    }
    QVLabelFromArgument(file, ctx->process_label);
    run->job_status = QVRunPass(ctx, run->database_name, true);
    if (TaskShouldStop()) break;
  }
  // The run completed its loads as one.
  std::snprintf(ctx->process_label, sizeof ctx->process_label, "%s",
                QVProcessKindName(kQVKindLoad));
  run->initiated = true;
}

}  // namespace

void QVMainPass(QVJobContext* ctx, QVRunState* run) {
  if (!run->label_set) {
    const char* name = QVProcessKindName(ctx->process_kind);
    std::snprintf(ctx->process_label, sizeof ctx->process_label, "%s", name != nullptr ? name : "");
  }

  const WORD multi_process = ctx->config->multi_process;
  const bool manager = multi_process == 1 && !run->initiated;
  if (manager && ctx->process_kind == kQVKindMailMonitor) QVStartMonitors(ctx, run);
  // A load manager that could not start a child for every file fails.
  if (run->children.incomplete) ctx->job_failed = 1;

  if (TaskShouldStop()) return;
  TimeGetCurrent(&run->pass_start);
  run->pass_start_ms = QVMonotonicMs();
  if (!QVProcessingGate()) {
    // Said at every debug level: a run that does nothing says why.
    TaskLogMessage("%s: No pass: processing is off (QRVAEnabled=0)", 0, kQVTaskName);
    run->processing_off = true;
    return;
  }
  run->pass_ran = true;
  if (!manager) QVWarnWithoutInternetDomain(ctx);

  if (multi_process == 0) {
    if (ctx->process_kind == kQVKindLoad && run->load_file_count > 1) {
      LoadInTurn(ctx, run);
      return;
    }
    if (ctx->process_kind >= kQVKindLoad) {
      const char* argument = run->database_argument;
      if (argument == nullptr || argument[0] == '-' ||
          std::strlen(argument) < kShortestDatabaseName)
        return;
      if (!QVTakeDatabaseName(run, argument)) return;
    } else {
      run->database_name[0] = '\0';
    }
    run->job_status = QVRunPass(ctx, run->database_name, true);
    return;
  }

  if (manager) {
    run->managing = true;
    QVLookAtChildren(ctx, run);
    return;
  }

  // A child: initiated by -mbox or an action switch.
  if (!run->initiated) return;
  if (DebugLevel() > 3) {
    TaskLogMessage("%s: About to run_job in %s child process '%s' with filename '%s'", 0,
                   kQVTaskName, ctx->process_kind > 0 ? "LOAD" : "MBOX", ctx->process_label,
                   run->database_name);
  }
  if (ctx->process_kind > 0) {
    run->job_status = QVRunPass(ctx, run->database_name, false);
  } else {
    run->job_status = run_job(ctx, ctx->process_label);
  }
}

void QVLogMailPassSummary(const QVJobContext* ctx, const QVRunState* run) {
  if (ctx->process_kind != kQVKindMailMonitor || run->managing) return;
  if (!run->pass_ran && !run->processing_off) return;
  TIMEDATE now;
  TimeGetCurrent(&now);
  const long seconds = TimeDiffSeconds(&now, &run->pass_start);
  char elapsed[kQVElapsedTextSize];
  FormatElapsedText(seconds > 0 ? seconds : 0, elapsed, sizeof elapsed);
  const QVMailPassCounts& c = ctx->mail_pass;
  const std::int64_t ms = QVMonotonicMs() - run->pass_start_ms;
  char rate[32];
  QVRateText(ms > 0 ? c.memos * 1000.0 / static_cast<double>(ms) : 0.0, rate, sizeof rate);
  // What is left for a later pass: the memos a stop left held, or that the
  // pass did not run at all.
  char left[96] = "";
  if (run->processing_off) {
    std::snprintf(left, sizeof left, "; processing is off (QRVAEnabled=0)");
  } else if (c.stopped != 0) {
    std::snprintf(left, sizeof left, "; stopped: %lu %s held",
                  static_cast<unsigned long>(c.stay_held),
                  c.stay_held == 1 ? "memo stays" : "memos stay");
  }
  TaskLogMessage(
      "%s: Message Processor: %lu mail box%s walked, %lu memo%s looked at, %lu held, %lu "
      "converted, %lu released unconverted, %lu failed, in %s (%s memos a second)%s",
      0, kQVTaskName, static_cast<unsigned long>(c.mail_boxes), c.mail_boxes == 1 ? "" : "es",
      static_cast<unsigned long>(c.memos), c.memos == 1 ? "" : "s",
      static_cast<unsigned long>(c.held), static_cast<unsigned long>(c.converted),
      static_cast<unsigned long>(c.unconverted), static_cast<unsigned long>(c.failed), elapsed,
      rate, left);
}

void QVCleanup(QVJobContext* ctx) {
  QVCloseExportStream(ctx);
  QVCloseStream(&ctx->error_log);
  try {
    if (ctx->custom_form_db != NULLHANDLE) {
      DbClose(ctx->custom_form_db);
      ctx->custom_form_db = NULLHANDLE;
    }
    if (ctx->archive_target != NULLHANDLE) {
      DbClose(ctx->archive_target);
      ctx->archive_target = NULLHANDLE;
    }
    delete QVConfig;
    QVConfig = nullptr;
    ctx->config = nullptr;
    // The task pool with its report of blocks still held, then the session
    // with every engine object still alive.
    if (ctx->session != nullptr) {
      VexilQVDeallocate(ctx);
      LSXLsiSession* session = ctx->session;
      ctx->session = nullptr;
      QVSession = nullptr;
      delete session;
    }
  } catch (...) {
    // What was not released yet is forgotten, not released.
    TaskLogMessage("%s: Failure during cleanup. Aborted.", 0, kQVTaskName);
  }
  ctx->session = nullptr;
  ctx->config = nullptr;
  QVSession = nullptr;
  QVConfig = nullptr;
}

void QVShutdown(const QVJobContext* ctx, QVRunState* run) {
  QVCloseChildren(run);
  if (ctx->process_kind > 0) {
    // A job that did not run (a stop before the pass, a job not built) did
    // not complete either.
    if (run->initiated && run->pass_ran && ERR(run->job_status) != ERR_QV_NOT_IMPLEMENTED) {
      TaskLogMessage("%s: Shutdown after %s completed", 0, kQVTaskName, ctx->process_label);
    } else {
      TaskLogMessage("%s: Shutdown", 0, kQVTaskName);
    }
  } else if (run->initiated) {
    TaskLogMessage("%s: Monitor process %s shutdown", 0, kQVTaskName, ctx->process_label);
  } else {
    TaskLogMessage("%s: Monitor manager shutdown", 0, kQVTaskName);
  }
  TaskDeleteStatusLine(run->status_line);
  run->status_line = NULLHANDLE;
}

}  // namespace qv
