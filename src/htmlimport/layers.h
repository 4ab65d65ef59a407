// Layers of the HTML import: a positioned div becomes a rich-text layer
// (its position, offsets, size, background colour, stacking order, HTML
// class and id, and the paragraph style of its box) and its children are
// converted into the layer.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

struct RTActionContext;

// Room of a layer's option text; a word that does not fit is left out
// whole (logged).
constexpr size_t kLayerOptionTextSize = 2048;

// 1 when the element is a positioned box: a z-index other than 999, or a
// position, left, top, bottom or right (with use_style_sheets through the
// style rules too; without, from the style attribute only, and never the
// box of a collapsible section's content, class "sctnc", but for right).
int IsPositionedLayer(HTMLImport* import, HtmlNode* element, int use_style_sheets);

// 1 when the div becomes a layer: positioned (style attribute only) and
// its CSS visibility does not begin with "hid".
int DivIsLayer(HTMLImport* import, HtmlNode* div);

// Writes the layer's option text (size bytes) for the element: its CSS
// position, left, top, right, bottom, width, height and background-color
// (not for a "sctnc" div) under their CSS names, then LayerHTMLClass= and
// LayerHTMLID=, every value quoted so that it stays one value.
void LayerOptionText(HTMLImport* import, HtmlNode* element, char* text, size_t size);

// Builds the layer of the element at the queue's cursor (BuildLayer) and
// leaves the cursor inside it, before its END, so that the element's
// children land in the layer. The status of BuildLayer, 263 without memory
// for the option text; the paragraph style's parse goes into stepStatus.
STATUS ConvertHTMLLayer(RTActionContext* action, HTMLImport* import, HtmlNode* element);

// At the end of a div that became a layer: the cursor moves behind the
// layer's END, so that what follows the div comes after the layer.
void ConvertLayerEnd(HTMLImport* import);

}  // namespace qv
