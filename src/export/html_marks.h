// The delimiters of hand-written HTML in an exported item ("[<" and ">]")
// highlighted before the page is rendered, so the page shows where such
// HTML starts and ends.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTItem;

// Highlights every "[<" and then every ">]" of the item through its default
// chunk (HighlightText, two characters each) in "Bold Black", each mark a
// run of its own, and loads the records again when the highlighting left
// them unloaded. For the two runs the item's HighlightFont, AutoMergeText
// and AutoSave are set to "Bold Black", 0 and 0 (an export saves no note),
// and the chunk's search switches to their defaults (accent sensitive,
// nothing else), so marks are found whatever the host set; all of them are
// put back afterwards. The highlights stay in the loaded records (saving
// them is the caller's). Returns 0, or the status of the highlight or of
// the reload that failed; 1028 without an item, its state or its default
// chunk.
STATUS MarkDelimitedHtml(VexilRTItem* item);

}  // namespace qv
