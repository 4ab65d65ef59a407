/*
 * Gives the task's process-wide values their single storage and their values at load.
 */
#include "server/jobcontext.h"

namespace qv {

LSXLsiSession* QVSession = nullptr;
QVServerConfig* QVConfig = nullptr;
TIMEDATE QVMonthsCutoff;
TIMEDATE* QVMonthsCutoffPtr = nullptr;
WORD QVProcessingLevel = 1;
WORD QVMemoryRoundup = 0;

}  // namespace qv
