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

class StartTag;

// The paragraph-reference arm of the record loop, with current_node on the
// reference. nested_datatype is the construct the calling PrXMLStr renders
// (a hotspot body closes its open link before the block); *first_in_cell
// (the caller's own, per call) says whether the paragraph is the first of a
// cell and got no block element. Leaves current_node on the next record to
// render.
void RenderParagraphReference(XMLProperties* props, WORD nested_datatype, int* first_in_cell);

// The line height of the block opened for the paragraph of `reference`: a
// first text run of 3 points or less gets 3 x size - 2 pixels (at least 1);
// the block after such a paragraph gets "normal" once. In the
// table-and-hotspot variant a first text followed by a table or hotspot
// before the next text gets "normal". Added as a declaration to the style
// of a start tag being built.
void AddLineHeight(XMLProperties* props, StartTag& tag, const RTRecordNode* reference,
                   bool table_variant);

// The paragraph definition in force at node for the remapped paragraph id
// pab: the last definition of the item's definition list (the generation
// walk's, else the paragraph table's) that lies at or before node and whose
// remapped id is pab (with remapped false: whose own id is pab). Null
// without one or without a list; *index (may be null) gets its position in
// the list. A binary search: no walk over the records.
const RTRecordNode* DefinitionBefore(const XMLProperties* props, const RTRecordNode* node,
                                     WORD pab, WORD* index = nullptr, bool remapped = true);

// The paragraph definition in force for the paragraph being written (the
// one its reference named), or null when none was found.
const RTRecordNode* ParagraphDefinitionInForce(const XMLProperties* props);

}  // namespace qv
