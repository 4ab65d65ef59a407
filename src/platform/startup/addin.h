// The add-in entry point. The start-up library (main) initialises the
// platform layer and calls AddInMain with the module handle and the command
// line (argv[0] as given).
#pragma once
#include "platform/status.h"
#include "platform/types.h"

// AddInMain returns ERR_QV_USAGE (platform/status.h) for a command line or
// NOTES.INI it refused: the start-up makes it the process's exit status 2.
// Any other status but 0 gives exit status 1.
qv::STATUS AddInMain(void* module, int argc, char* argv[]);
