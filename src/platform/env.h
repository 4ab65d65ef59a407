// NOTES.INI settings, the data directory and the layer's lifetime.
#pragma once
#include "platform/types.h"
#include <string>

namespace qv {

// Starts the layer: finds NOTES.INI (an argument "=path", else the
// environment variable QV_NOTESINI, else ./notes.ini), the data directory,
// the log, the task name (from argv[0]) and ICU. Safe to call twice.
STATUS PlatformInit(int argc, char** argv);
void PlatformTerm();

// NOTES.INI: a text file of key=value lines (an optional "[Notes]" line).
// Keys are compared without regard to case and the first occurrence wins; the
// file is read again, whole, whenever its modification time (or size)
// changes. A read that finds the file empty or cut (no line end at its end,
// fewer bytes than its size said: a rewrite in place caught midway) keeps
// the settings read before and logs a line saying so.
long EnvGetNumber(const char* name);  // leading integer of the value, 0 when absent
// Copies the value into buf, at most size-1 characters and always a
// terminating NUL (size is the buffer's size in bytes). Returns the length
// copied, 0 when the setting is absent (or empty).
WORD EnvGetText(const char* name, char* buf, WORD size);
// Writes the setting into the file: replaces its first line or appends one.
// ERR_QV_IO, with the file as it was, when the file cannot be written (its
// folder missing or not writable).
STATUS EnvSetText(const char* name, const char* value);
STATUS EnvSetNumber(const char* name, long value);
// A pass over many notes holds the settings: while held (holds nest), a read
// takes the values as last read without looking at the file, and
// EnvCheckSettings, called by the pass at its checkpoints, looks at the file
// once and reads it again when it changed. EnvSetText of this process is
// seen at the next read, held or not.
void EnvHoldSettings();
void EnvReleaseSettings();
void EnvCheckSettings();
// A number that changes whenever a read could give another value than the
// reads before it: the file was read again (changed, or written by this
// process) or another file is in use. It looks at the file as a read does
// (not while held), so a caller may keep what it derived from the settings
// for as long as the number stays the same.
DWORD EnvSettingsVersion();
// The full path of the NOTES.INI in use (it need not exist).
std::string NotesIniPath();
// The value as a string; found tells whether the setting exists.
std::string EnvGetString(const char* name, bool* found = nullptr);

// The data directory, without a trailing separator: "Directory=" of the INI,
// else the INI's own directory. PathGetDataDir copies at most size-1
// characters (NUL-terminated) and returns the length.
WORD PathGetDataDir(char* buf, WORD size);
std::string DataDirectory();

}  // namespace qv
