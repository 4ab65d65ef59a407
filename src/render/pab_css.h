// The CSS declaration text of one paragraph definition: margins, first-line
// indent, width, spacing, alignment, direction, page break, list style and
// tab stops, converted from twips and percentages.
//
// The text is a sequence of declarations, each ending in "; " or ";", with
// no braces. A left-margin declaration stands first ("margin-left: " or
// "padding-left: 0.25in; margin-left: "); a list definition's list style is
// "list-style-type: " followed by its type word.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTRecordNode;
struct XMLProperties;

// Builds the declaration text of the paragraph definition (0xFF82) into the
// context's declaration scratch (props->pab.declaration), which the caller
// has emptied. Reads the scan's table and layer depths, the cell of the
// current table level (and may find it backwards from the scan's first
// node), the last cell margins, the item's default table width and the
// render options; sets props->pab.force_direction at a right-to-left
// definition and props->pab.list_image_written at a list image. A
// declaration that does not fit the scratch is left out whole (the text
// stays below kDeclarationSize). With MoveStylesInline= on, a trailing blank
// of a text longer than one character is dropped. Writes no output.
void BuildPabDeclarations(XMLProperties* props, const RTRecordNode* definition);

}  // namespace qv
