// The start of a run: the task's status line, signal handlers, banner, job
// context, configuration record and engine session, and the output format
// and directory settings; then the command line, the main pass, the cleanup
// and the shutdown line.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/tempdir.h"
#include "platform/env.h"
#include "platform/task.h"
#include "platform/startup/addin.h"
#include "core/tempfiles.h"
#include "server/cmdcheck.h"
#include "server/cmdline.h"
#include "server/jobcontext.h"
#include "server/qvtexts.h"
#include "server/settings.h"
#include "server/signals.h"
#include "server/task.h"

namespace qv {

namespace {

// The name of the task's own status line.
constexpr char kStatusLineName[] = "Quorvanta";
constexpr char kCallerName[] = "AddIn";
// Characters of QRVADelvaneFmt read.
constexpr WORD kFormatSettingChars = 5;

}  // namespace

void QVSetStatus(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  DHANDLE line = NULLHANDLE;
  TaskGetDefaults(nullptr, &line);
  TaskSetStatusText(line, text);
}

void QVCloseStream(std::FILE** stream) {
  if (*stream == nullptr) return;
  if (*stream == stdout) {
    std::fflush(stdout);
  } else {
    std::fclose(*stream);
  }
  *stream = nullptr;
}

bool QVStartTask(QVJobContext* ctx, QVRunState* run) {
  RefreshDebugLevel();

  // The task's own status line replaces the default one and becomes the
  // default.
  DHANDLE module = NULLHANDLE, line = NULLHANDLE;
  TaskGetDefaults(&module, &line);
  TaskDeleteStatusLine(line);
  run->status_line = TaskCreateStatusLine(kStatusLineName);
  TaskSetDefaults(module, run->status_line);

  QVInstallSignalHandlers(EnvGetNumber("QRVASignalHandling"));
  if (DebugLevel() > 0) TaskLogMessage("%s: Version %s", 0, kQVDisplayName, kQVVersion);

  *ctx = QVJobContext{};
  QVSession = nullptr;
  if (QVConfig == nullptr) {
    QVConfig = new (std::nothrow) QVServerConfig{};
    if (QVConfig == nullptr) return false;
    ReadServerSettings(QVConfig);
    ctx->mailbox_count = kQVMailBoxCount;
  }
  ctx->config = QVConfig;

  // Temporary files a killed task left in the temporary directory go.
  const int stale = RemoveStaleTempFiles(EngineTempDirectory());
  if (stale > 0 && DebugLevel() > 0)
    TaskLogMessage("%s: Removed %d temporary files of ended processes", 0, kQVTaskName, stale);
  // Status files (and their temporaries) of killed processes go too.
  const int stale_status = TaskRemoveStaleStatusFiles();
  if (stale_status > 0 && DebugLevel() > 0)
    TaskLogMessage("%s: Removed %d status files of ended processes", 0, kQVTaskName, stale_status);

  if (IniReadNumber("QRVAMultiProcess") == 0) TaskLogMessage("%s: Program started", 0, kQVTaskName);

  std::snprintf(ctx->caller_name, sizeof ctx->caller_name, "%s", kCallerName);
  QVSetStatus("%s: Ready.", kQVTaskName);

  // The engine session of the process; one without its globals cannot work.
  LSXLsiSession* session = new (std::nothrow) LSXLsiSession();
  if (session != nullptr && session->globals == nullptr) {
    delete session;
    session = nullptr;
  }
  if (session == nullptr) {
    TaskLogMessage("%s: Aborting because VexilSession could not be created", 0, kQVDisplayName);
    return false;
  }
  ctx->session = session;
  QVSession = session;
  session->SetQVNameSpace(nullptr);

  char format[kFormatSettingChars + 1];
  if (IniReadText("QRVADelvaneFmt", format, kFormatSettingChars) > 0) {
    QVOutputFormatFromText(format, &ctx->output_format);
  }

  // The whole setting, so that a directory too long for its slot is
  // refused rather than cut.
  bool found = false;
  std::string dir = EnvGetString("QRVADelvaneDir", &found);
  if (found && !dir.empty() && !QVSetOutputDirectory(ctx, dir.c_str())) return false;
  return true;
}

STATUS QVRunTask(int argc, char* argv[]) {
  switch (QVCheckCommandLine(argc, argv)) {
    case QVCommandCheck::kHelp:
      return NOERROR;
    case QVCommandCheck::kRefused:
      return ERR_QV_USAGE;
    case QVCommandCheck::kRun:
      break;
  }
  QVJobContext ctx{};
  QVRunState run{};
  bool refused = false;
  if (QVStartTask(&ctx, &run)) {
    // What the check could not see ahead (a directory that cannot be made,
    // a target database that does not open) still ends the parse here.
    refused = !QVParseCommandLine(&ctx, &run, argc, argv);
    if (!refused) QVMainPass(&ctx, &run);
  }
  QVLogMailPassSummary(&ctx, &run);
  QVCleanup(&ctx);
  QVShutdown(&ctx, &run);
  if (refused) return ERR_QV_USAGE;
  if (ctx.job_failed != 0) return kQVRunFailed;
  return run.job_status;
}

}  // namespace qv
