// How a connect operation puts text into an item: the editing layer above
// the item installs the appender (its text insertion at the end of the
// item's default chunk). A program that links the chunk's text insertion has
// it installed before main runs.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTItem;

// Appends length bytes of LMBCS text (NULs are line breaks) at the end of
// the connected item's default chunk, in the item's text font: 0, or the
// status of the insertion that failed (text already appended stays in the
// item's records).
using ItemTextAppender = STATUS (*)(VexilRTItem* item, const char* text, DWORD length);

// The process-wide appender; null until the editing layer installs it.
ItemTextAppender& ItemTextAppendHook();

}  // namespace qv
