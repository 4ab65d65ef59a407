// The div element of the HTML import: a positioned div becomes a layer, a
// div in one of the shapes of a collapsible section becomes a section, any
// other div a block paragraph.
#pragma once
#include <cstddef>

#include "htmlimport/import_context.h"

namespace qv {

struct RTActionContext;

// Room of a section's option text (border style and colour).
constexpr size_t kSectionOptionTextSize = 256;

// Writes the option text of a section div into text (size bytes):
// "BorderStyle='PostReply'" when the second header text is not empty, else
// "BorderStyle='None'"; an "RTSection" class (without regard to case) gives
// "BorderStyle='#rest of the class'" instead; then the border colour: the
// gradient or background colour of the first cell of a table in an
// RTSection div, the section content's border-color, the color of an hr
// below the div, else the bar colour (when not 0), else #008080. Every
// value from the document goes through the option writer.
void SectionOptionText(HTMLImport* import, HtmlNode* div, const char* second_header,
                       DWORD bar_colour, char* text, size_t size);

// The pre-children action of div: a layer (the children go into it), a
// hidden positioned div (no paragraph; the children are walked), a section
// (its bar built, the cursor inside it), else the block paragraph.
void ConvertDivisionStart(RTActionContext* action, HTMLImport* import, HtmlNode* div);
// The post-children action of div: the layer's cursor moved behind it, the
// section a div opened closed (its hotspot end), else the block end.
void ConvertDivisionEnd(RTActionContext* action, HTMLImport* import, HtmlNode* div);

}  // namespace qv
