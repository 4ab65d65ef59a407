// The engine's temporary directory, where spill files and work files go.
#pragma once

namespace qv {

// Room for the directory's text, its separator included.
constexpr unsigned kTempDirectorySize = 512;

// The engine's temporary directory, ending in "/": NOTES.INI
// QuorvantaTempDirectory, else $OrsanTempDirectory, else the environment's
// TEMP, else TMP, else the system's temporary directory. Read afresh at
// every call into one process-wide text (the engine is not reentrant).
const char* EngineTempDirectory();

}  // namespace qv
