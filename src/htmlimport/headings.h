// Headings of the HTML import: h1 to h6 start a paragraph of their own and
// set the heading font of their text; their end gives back the font, colour
// and paragraph that were in force before them.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct RTActionContext;

// The point size of a heading level's text (1 to 6): the level's font from
// H1Fmt= .. H6Fmt= when its size is 1 to 64, else 20, 16, 12, 10, 9, 7.
BYTE HeadingPointSize(const HTMLImport* import, int level);

// The pre-children action of h1 to h6.
void ConvertHeadingStart(RTActionContext* action, HTMLImport* import, HtmlNode* node);
// The post-children action of h1 to h6.
void ConvertHeadingEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node);

}  // namespace qv
