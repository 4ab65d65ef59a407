// Paragraph style from CSS: the box and text properties of a block element
// (paragraph, div, blockquote, heading, list item, cell) written as a
// paragraph-style text that ParseParagraphString reads, and the margins and
// paddings enclosing elements contribute to it.
#pragma once
#include <cstddef>

#include "htmlimport/import_context.h"

namespace qv {

// Modes of InheritedCSSLength.
constexpr int kInheritNearest = 0;  // the first element upward that has the property
constexpr int kInheritSum = 2;      // the sum over the element and all its ancestors

// Room a paragraph-style text needs at most (every item, each value of the
// document bounded by its key's room).
constexpr size_t kParagraphCSSTextSize = 1024;

// A length of a paragraph property in inches: a per cent value counts
// 7.5 inches at 100 per cent, any other goes through ParseCSSLength (0 when
// it reads none); bounded to what a margin field holds, never infinite.
float ParagraphCSSLength(const HTMLImport* import, const char* value);

// The property's length (inches) over node and its ancestors by mode (see
// the constants). An element without the property that is not a table
// cell is passed over; at a cell without it, nearest gives 0 and sum stops
// when stop_at_cells is set. 0 for a null node.
float InheritedCSSLength(HTMLImport* import, HtmlNode* node, const char* property, int mode,
                         int stop_at_cells);

// Writes the element's paragraph-style text into text (size bytes; emptied
// first): -LIST_TYPE, spacing below and above, line spacing, alignment,
// direction, left margins with the page's one inch, the first line, the
// right margin; every number with two decimals in inches.
void ApplyParagraphCSS(HTMLImport* import, HtmlNode* element, char* text, size_t size);

}  // namespace qv
