// The task's own messages in a mail body: a text that stands in for a body
// that could not be converted or is missing.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTItem;

// Appends text to the connected item on a chunk "Everything": the text with
// its terminator (which ends the line) in the font spec (null: the item's
// text font), then a paragraph break. The chunk is destroyed again. 0, 1028
// without an item or text, the status of defining the chunk (257 when it
// cannot be defined) or of the first append that failed.
STATUS WriteBodyMessage(VexilRTItem* item, const char* text, const char* font);

}  // namespace qv
