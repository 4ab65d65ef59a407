// NOTES.INI settings, the data directory and the layer's lifetime.
#pragma once
#include "platform/types.h"
#include <string>

namespace qv {

// Starts the layer: finds NOTES.INI ("=path" argument, else QV_NOTESINI, else
// ./notes.ini), the data directory, the log and ICU. Safe to call twice.
STATUS PlatformInit(int argc, char** argv);
void PlatformTerm();

// NOTES.INI: keys without regard to case, first occurrence wins; the file is
// read again when its modification time changes.
long EnvGetNumber(const char* name);                     // 0 when absent
WORD EnvGetText(const char* name, char* buf, WORD size);  // length, 0 when absent
void EnvSetText(const char* name, const char* value);     // writes the file
void EnvSetNumber(const char* name, long value);
std::string NotesIniPath();

// The data directory, without a trailing separator. Returns the length.
WORD PathGetDataDir(char* buf, WORD size);
std::string DataDirectory();

}  // namespace qv
