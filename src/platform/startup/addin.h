// The add-in entry point. The start-up library (main) initialises the
// platform layer and calls AddInMain with the module handle and the command
// line (argv[0] as given).
#pragma once
#include "platform/types.h"

qv::STATUS AddInMain(void* module, int argc, char* argv[]);
