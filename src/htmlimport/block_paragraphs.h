// Block paragraphs of the HTML import: div, p, blockquote and center start
// a rich-text paragraph (paragraph record, definition from the element's
// CSS, reference, border record, an empty text run) unless they stand
// where the paragraph in force serves them; the ends of div, pre, p and
// blockquote start the paragraph of the text that follows.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct RTActionContext;

// The pre-children action of div, p, blockquote and center. May set
// skipChildren (a section title written by the system's own renderer).
void ConvertBlockStart(RTActionContext* action, HTMLImport* import, HtmlNode* node);

// The post-children actions.
void ConvertDivEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node);
void ConvertPreEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node);
void ConvertParagraphEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node);
void ConvertBlockquoteEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node);

// The point size a CSS font-size value sets for a block (the current size
// current): px x 0.77, pt, pc x 12, em x basePtSize (at least 2), rounded
// half up; a keyword from the size table; a per cent of current; else the
// whole number of points.
BYTE BlockFontSize(const HTMLImport* import, const char* value, BYTE current);

// Maximum tabs of a paragraph definition, and how many the tab-type word
// can type (the rest are left-aligned).
constexpr int kBlockTabLimit = 20;
constexpr int kBlockTypedTabs = 16;

// Applies a --notestabs value ("L1 R2.5 D3 C4": type letter and inches)
// to a definition: at most kBlockTabLimit tabs, the tokens after them
// ignored (logged), tokens whose number is not finite skipped, positions
// clamped to the field.
void ApplyNotesTabs(const char* value, CDPABDEFEXT* definition);

}  // namespace qv
