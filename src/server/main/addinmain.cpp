// The server task's add-in entry: the start-up main() of the platform calls
// it once per process with the module handle and the process's arguments,
// and the process ends when it returns.
#include "platform/startup/addin.h"
#include "server/task.h"

qv::STATUS AddInMain(void* /*module*/, int argc, char* argv[]) { return qv::QVRunTask(argc, argv); }
