// Bounded text building for the mail helpers: header-safe UTF-8 entries
// and appends that never cut a character.
#pragma once
#include <cstddef>

#include "LSXLsiSession.h"
#include "platform/types.h"

namespace qv {

// Translates the LMBCS text into UTF-8 at out (room bytes, NUL included),
// makes control characters other than TAB blanks and drops a character
// the room cut short. Returns the length written.
DWORD HeaderSafeUtf8(LSXLsiSession* session, const char* lmbcs, char* out, DWORD room);

// Makes each NUL within the first length bytes of text a blank: a NUL
// inside a stored text (its line separator, or damage) would otherwise cut
// the text where it is read as a C string.
void BlankNuls(char* text, DWORD length);

// The length after cutting length bytes of UTF-8 back to whole characters.
DWORD WholeUtf8Length(const char* text, DWORD length);

// The bytes of the UTF-8 sequence starting at text (1 for a stray byte),
// never more than available.
size_t Utf8SequenceLength(const char* text, size_t available);

// Appends text at out + *n when all of it and a NUL fit capacity; else
// nothing. Returns whether it was appended.
bool AppendWhole(char* out, DWORD* n, DWORD capacity, const char* text);
// Appends as much of the UTF-8 text as fits capacity (with a NUL), cut at
// whole characters.
void AppendCut(char* out, DWORD* n, DWORD capacity, const char* text);

}  // namespace qv
