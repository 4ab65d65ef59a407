// Target types of chunk definitions by name: the 47 display names of the
// definition language, looked up by code, by whole name and by prefix.
#pragma once
#include "platform/types.h"

namespace qv {

// The name of a target-type code, or default_text for a code of 47 or more.
const char* TargetTypeName(WORD code, const char* default_text);
// The code of the name equal to text (letter case ignored); 0 when none.
WORD TargetTypeFromName(const char* text);
// The code of the first name, in code order, that text begins with (letter
// case ignored); 0 when none. "TextParagraph" gives Text (9).
WORD TargetTypeFromPrefix(const char* text);

}  // namespace qv
