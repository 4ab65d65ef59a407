// Paragraph blocks. A paragraph-definition reference (0x0083) at the start of
// a paragraph closes the block of the paragraph before and opens the block of
// its own: "<div>" or "<p>" (UsePTags=) with the definition's CSS inline
// (MoveStylesInline=, the default) or as the class "pabidN" of the style
// sheet, or with HTML attributes (StandardFontTags=), or a named style's
// element (RestoreCSSRefs=). A reference in the middle of a paragraph opens
// nothing, and the paragraphs of a hidden definition are skipped.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// The paragraph-reference arm of the record loop, with current_node on the
// reference. nested_datatype is the construct the calling PrXMLStr renders
// (a hotspot body closes its open link before the block); *first_in_cell
// (the caller's own, per call) says whether the paragraph is the first of a
// cell and got no block element. Leaves current_node on the next record to
// render. Returns true when the calling nested call must return (the run
// ended behind the reference).
bool RenderParagraphReference(XMLProperties* props, WORD nested_datatype, WORD nesting_level,
                              int* first_in_cell);

}  // namespace qv
