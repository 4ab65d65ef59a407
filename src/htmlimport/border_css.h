// Borders, inner padding and outer space of block elements, headings,
// tables and images from HTML attributes and CSS box properties, written as
// option texts: the border record's (ParseBorderOptions reads it) and the
// cell-border options of a table (ParseTableOptions reads them). Nothing is
// queued here; the callers decide which records the texts go into.
#pragma once
#include <cstddef>

#include "htmlimport/import_context.h"

namespace qv {

// Room a border text needs for every word with values of ordinary length;
// a longer value is left out whole (logged).
constexpr size_t kBorderTextSize = 512;

// Writes the element's border, padding and (for an img) outer-space
// options into text (size bytes, emptied first). With zero_width set, a
// thickness whose value begins with the digit 0 is left out.
void CalcBorderSetFromHTML(HTMLImport* import, HtmlNode* element, char* text, size_t size,
                           int zero_width);

// Appends the first usable cell-border colour and the first usable
// cell-border style among the rows and cells under node (a table, a row
// group, a row or a cell; the cells of nested tables never count) to the
// text (size bytes, terminated). 1 when the text then holds both
// CellBorderColor= and CellBorderStyle=, else 0.
int ApplyCellBorderCSS(HTMLImport* import, HtmlNode* node, char* text, size_t size);

}  // namespace qv
