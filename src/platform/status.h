// Status words of the platform layer and their texts.
#pragma once
#include "platform/types.h"

namespace qv {

constexpr STATUS NOERROR = 0;
// Platform numbers the engine compares against (after masking).
constexpr STATUS ERR_NOEXIST = 259;         // database file does not exist
constexpr STATUS ERR_ITEM_NOT_FOUND = 546;  // no such item / no more
constexpr STATUS ERR_NOT_FOUND_IN_VIEW = 1028;  // no entry of a view's index matches a key

// Our own statuses: a block clear of every number the engine raises itself.
constexpr STATUS ERR_QV_BASE = 0x3000;
constexpr STATUS ERR_QV_NOT_IMPLEMENTED = ERR_QV_BASE + 1;
constexpr STATUS ERR_QV_INVALID_HANDLE = ERR_QV_BASE + 2;
constexpr STATUS ERR_QV_NO_MEMORY = ERR_QV_BASE + 3;
constexpr STATUS ERR_QV_BAD_ARGUMENT = ERR_QV_BASE + 4;
constexpr STATUS ERR_QV_TOO_LARGE = ERR_QV_BASE + 5;
constexpr STATUS ERR_QV_IO = ERR_QV_BASE + 6;
constexpr STATUS ERR_QV_NOT_A_DATABASE = ERR_QV_BASE + 7;
constexpr STATUS ERR_QV_SERVER_NOT_REACHABLE = ERR_QV_BASE + 8;
constexpr STATUS ERR_QV_CORRUPT = ERR_QV_BASE + 9;
constexpr STATUS ERR_QV_BUFFER_TOO_SMALL = ERR_QV_BASE + 10;
constexpr STATUS ERR_QV_CSET_UNMAPPABLE = ERR_QV_BASE + 11;
constexpr STATUS ERR_QV_UNKNOWN_CSET = ERR_QV_BASE + 12;
constexpr STATUS ERR_QV_FORMULA_SYNTAX = ERR_QV_BASE + 13;
constexpr STATUS ERR_QV_FORMULA_UNSUPPORTED = ERR_QV_BASE + 14;
constexpr STATUS ERR_QV_FORMULA_LIMIT = ERR_QV_BASE + 15;
constexpr STATUS ERR_QV_FORMULA_NOT_OURS = ERR_QV_BASE + 16;
constexpr STATUS ERR_QV_QUERY_UNSUPPORTED = ERR_QV_BASE + 17;
constexpr STATUS ERR_QV_NOT_FOUND = ERR_QV_BASE + 18;
constexpr STATUS ERR_QV_DATABASE = ERR_QV_BASE + 19;  // SQLite failure
constexpr STATUS ERR_QV_LOCKED = ERR_QV_BASE + 20;
constexpr STATUS ERR_QV_STOP_REQUESTED = ERR_QV_BASE + 21;
constexpr STATUS ERR_QV_NOT_SEALED = ERR_QV_BASE + 22;
constexpr STATUS ERR_QV_READ_ONLY = ERR_QV_BASE + 23;
constexpr STATUS ERR_QV_UNKNOWN_STRUCTURE = ERR_QV_BASE + 24;
constexpr STATUS ERR_QV_FORMULA_ERROR = ERR_QV_BASE + 25;  // formula value error (wrong type, bad argument)
constexpr STATUS ERR_QV_FORMULA_INDEX = ERR_QV_BASE + 26;  // formula list subscript outside the list
constexpr STATUS ERR_QV_DISK_FULL = ERR_QV_BASE + 27;  // the disk or a file-size limit took no more
// A save refused: the stored note was changed since this copy was opened.
constexpr STATUS ERR_QV_NOTE_CHANGED = ERR_QV_BASE + 28;
// The temporary directory cannot take the files a conversion writes there.
constexpr STATUS ERR_QV_TEMP_UNUSABLE = ERR_QV_BASE + 29;
// Rich-text conversions and filter modules.
// Damaged stored bitmaps (platform/graphic.h says which check each names).
constexpr STATUS ERR_QV_BITMAP_HEADER = ERR_QV_BASE + 0x40;
constexpr STATUS ERR_QV_NO_MODULE = ERR_QV_BASE + 0x41;          // no built-in module of the name
constexpr STATUS ERR_QV_FILTER_INPUT = ERR_QV_BASE + 0x42;       // a filter cannot read its input
constexpr STATUS ERR_QV_BITMAP_RECORD = ERR_QV_BASE + 0x43;
constexpr STATUS ERR_QV_BITMAP_LINE_COUNT = ERR_QV_BASE + 0x44;
constexpr STATUS ERR_QV_BITMAP_RUN = ERR_QV_BASE + 0x45;
constexpr STATUS ERR_QV_BITMAP_SHORT_LINE = ERR_QV_BASE + 0x46;
constexpr STATUS ERR_QV_BITMAP_INDEX = ERR_QV_BASE + 0x47;
// The add-in entry point refused its command line or NOTES.INI: the
// start-up makes it the process's exit status 2 (platform/startup/addin.h).
constexpr STATUS ERR_QV_USAGE = ERR_QV_BASE + 0xFF;
// Further own statuses are added here, below ERR_QV_BASE + 0x100.

// The text of a status (masked); flags is 0. Copies at most size-1
// characters and a NUL; returns the length written.
WORD StatusGetText(WORD flags, STATUS status, char* buffer, WORD size);

// The form that the last refusal with ERR_QV_QUERY_UNSUPPORTED or
// ERR_QV_FORMULA_UNSUPPORTED on this thread named (the operator "NEAR", the
// function "@DbLookup"): StatusGetText gives those statuses' texts with it,
// so that whoever reports one names what was refused. Each refusal sets it.
void PlatformSetUnsupportedForm(const char* form);

// For a role that is not built yet: logs "<role>: not implemented" once per
// role and returns ERR_QV_NOT_IMPLEMENTED.
STATUS PlatformNotImplemented(const char* role);
// The role of this thread's last PlatformNotImplemented call ("" before
// any), so that each failure it caused can name what is missing.
const char* PlatformLastNotImplemented();

}  // namespace qv
