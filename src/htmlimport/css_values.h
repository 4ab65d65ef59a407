// CSS values in rich-text units: lengths in inches, font sizes in whole
// points, font families as face ids of the target item, and the font that
// an element's style attribute or a style-sheet rule describes.
//
// Lengths and font sizes read the number at the start of the value (blanks,
// a sign, digits, a fraction). A number that does not fit a float gives the
// caller's default (a length) or leaves the size as it was (a font size); a
// font size above 255 points gives 255 and a negative one leaves the size
// as it was, so the size byte of a font id never wraps.
#pragma once
#include "htmlimport/import_context.h"
#include "records/fontparts.h"

namespace qv {

class VexilRTItem;
struct RTActionContext;
struct StyleRule;

// A length in inches, or default_inches when the text is none. The first
// unit of "in", "cm", "mm", "pt", "pc", "px", "em", "ex" found in the text
// (a plain substring search: "thin" and "inherit" are 0 inches) counts when
// it lies in the first word; px take the number's whole part. Without a
// unit a text that begins and ends with a digit is a pixel count (below 1
// the default, unless the import allows zero sizes). The import's unit
// factors are used (null import: the defaults, 15 twips a pixel, 0.15 inch
// an em).
float ParseCSSLength(const HTMLImport* import, const char* text, float default_inches);

// The point size of a CSS size keyword ("xx-small" ... "xx-large",
// "smaller", "larger") from the import's size table (basePtSize, then
// Size1 to Size7); the current size for another or no keyword.
BYTE CSSFontSizeKeyword(const HTMLImport* import, const char* keyword, BYTE current);

// How a pica font size counts: from an element's style attribute the
// number x 0.77 x 12 (as pixels); in a style-sheet rule the whole number x
// 12.
enum class PicaSize { kAsPixels, kWholePicas };

// The point size a CSS font-size value gives: by its first unit found
// (without regard to case) px (x 0.77), pt, pc, em (x basePtSize, at least
// 2), else a keyword, else a percentage of percent_of, else the whole
// number. current when the value is none or gives no size.
BYTE CSSFontSizePoints(const HTMLImport* import, const char* value, BYTE current,
                       BYTE percent_of, PicaSize pica);

// The face id of a font face name, one helper for font elements, CSS
// families and text runs: the generic names ("sans-serif", "Default Sans
// Serif", "Swiss" 1; "serif", "Default Serif", "Roman" 0; "Default
// MultiLingual" 2; "Courier", "Default Monospace" 4; "Default User
// Interface" 3), else the import's face cache (names without regard to
// case), else the face defined in the item's font table (DefineFont) and
// cached: in the next free of the ten places, an eleventh name in the
// tenth. faceIndex is the place used. -1 for an empty name, or a new name
// without an item.
int ImportFaceId(HTMLImport* import, VexilRTItem* item, const char* name);
// The face of a CSS font-family value: its first 32 characters up to the
// first ',', without trailing and then leading blanks and quotes, through
// ImportFaceId.
int CSSFamilyFace(HTMLImport* import, VexilRTItem* item, const char* value);

// The font an element's own style attribute gives (the style sheets are
// not asked; a section container gives none): font-family, font-size (a
// percentage of the item's default text size), color (font colour, and the
// colour value's flags and RGB bytes when colour is given) and
// text-decoration; a first child u sets underline unless a decoration was
// given, s or strike strike-through (which "none" clears), em bold. With
// reset the font starts as face 1, plain, colour 0, 10 points and the
// colour value cleared. The target item is the action's.
void ApplyInlineCSSFont(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                        ImportFontId* font, NotesColorValue* colour, int reset);

// The font one style-sheet rule gives: its subject element (h1 to h6 the
// heading font or size, a colour 4, pre face 4), then its declarations in
// list order: font-family, text-decoration, font-weight, font-style,
// font-size, color (a colour given only as RGB takes the nearest of the 240
// palette colours; rgb, when given, receives the colour used) and the font
// shorthand. A heading without a weight and without a configured heading
// font ends bold. 1 when anything was applied; 0 without a rule, a selector
// or a font.
int ApplyCSSFont(HTMLImport* import, RTActionContext* action, StyleRule* rule,
                 ImportFontId* font, DWORD* rgb);

}  // namespace qv
