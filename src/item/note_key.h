// Note-id texts: the key-text form that names a note by its id.
#pragma once
#include "platform/types.h"

namespace qv {

// A note id in hexadecimal: at most 16 characters (a first "N" and the
// character after it are a prefix and skipped), or 18 characters beginning
// with "N" (a two-character prefix and 16 digits). False for another length,
// a character that is not a hexadecimal digit, no digit at all, or a value
// beyond 32 bits.
bool ReadNoteIdText(const char* text, NOTEID* id);

}  // namespace qv
