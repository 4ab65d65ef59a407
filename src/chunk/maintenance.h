// The element maintenance methods of a chunk (chunk/maintenance_methods.cpp):
// attachment names and icons, picture sizes, rich-text field switches, text
// replacement by kind of content and the MIME no-change.
#pragma once
#include "chunk/replace_arms.h"
#include "platform/types.h"

namespace qv {

// The kinds of content the scope text names, tested case-sensitively: null
// or empty, the text runs (1); else "EVERYTHING" 31, "NONTEXT" 2, "FORMULA"
// 4, "HIDEWHEN" 8, "URL" 16, and 1 for a "TEXT" that stands at the start of
// the scope or after a character other than 'N' (any of its occurrences,
// so "NONTEXT TEXT" names both). 0 when a non-empty scope names none.
DWORD ReplaceScopeBits(const char* scope);

}  // namespace qv
