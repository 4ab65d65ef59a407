// The arm of the job runner that is not built yet: the database jobs of the
// four scopes. It logs one line per call, naming what it would have run, and
// answers not implemented, so that the run takes its failure road and ends
// with its cleanup and shutdown line.
#include "platform/status.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/jobrunner.h"
#include "server/qvtexts.h"

namespace qv {

namespace {

const char* JobName(WORD kind) {
  switch (kind) {
    case kQVKindLoad:
      return "Load";
    case kQVKindConvert:
      return "Convert";
    case kQVKindExport:
      return "Export";
    case kQVKindArchive:
      return "Archive";
    case kQVKindForward:
      return "Forward";
    default:
      return "Unknown";
  }
}

const char* ScopeName(WORD scope) {
  switch (scope) {
    case kQVScopeAll:
      return "all";
    case kQVScopeRule:
      return "rule";
    case kQVScopeView:
      return "view";
    case kQVScopeUnid:
      return "unid";
    default:
      return "none";
  }
}

}  // namespace

STATUS QVRunDatabaseJob(QVJobContext* ctx, QVJobCall* call) {
  TaskLogMessage("%s: %s job (scope %s) on '%s': not implemented", 0, kQVTaskName,
                 JobName(ctx->process_kind), ScopeName(ctx->scope), call->database_name);
  return ERR_QV_NOT_IMPLEMENTED;
}

}  // namespace qv
