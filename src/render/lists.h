// Lists. Rich text has no list structure: a list is a run of paragraphs
// whose definition carries the bulleted (0x0400) or numbered (0x1000) list
// flag, and nesting is only the first-line left margin (FLLM) and the
// paragraph id. The paragraph-reference arm rebuilds ul, ol and li from
// that flat run with these steps: the closing rules where it closes the
// previous paragraph's block, the list item where it opens the new one.
//
// The render context keeps the open lists in blocks.list_depth and
// blocks.list_stack (the list definition each was opened for, the top at
// list_depth - 1); the closing tags themselves are on the open-element
// stack, which decides what a close writes. A cell or table end closes the
// lists left open in it through the same depth and stack.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

struct RTRecordNode;
class StartTag;

// The list rules of closing the previous block, for the reference with
// remapped id pab, tried after the block rules (an open "</div>" or
// "</p>"): a table that follows keeps the open list item; under an open
// "</ol>" or "</ul>" the lists the new paragraph does not belong to by
// indentation are closed, innermost first, never past an open table cell.
// Returns true when the reference is dropped (an empty paragraph behind a
// table end inside a numbered list): current_node is then on the empty
// text record and nothing else of the arm runs for the reference.
bool CloseListsBefore(XMLProperties* props, RTRecordNode* reference, WORD pab);

// The block of a list paragraph (reference with remapped id pab, a
// numbered or bulleted list of the style sheet's list definitions): closes
// the previous item or the deeper lists as the indentation asks, opens a
// new "<ol"/"<ul" with its type attribute and indentation when the
// paragraph starts a list, and opens its "<li" (not when a table or
// graphic comes first) with the type, spacing and marker font (the font of
// the item's first text run) of the CSS modes. Pushes the closing tags.
void OpenListItem(XMLProperties* props, const RTRecordNode* reference, WORD pab);

// Adds, to the style of a list's start tag being built, its margins:
// "margin-top:0;margin-bottom:0;" and the left padding and margin of the
// list's definition (its indentation relative to the enclosing list, or to
// the page at the outer level). Nothing when
// class_text (may be null) already sets both "padding-left" and
// "margin-left". 0; 1028 when reference is null or no list definition of
// its paragraph id stands before it.
STATUS WriteListOpening(XMLProperties* props, StartTag& tag, const RTRecordNode* reference,
                        const char* class_text);

}  // namespace qv
