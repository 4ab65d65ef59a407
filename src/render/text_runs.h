// Text runs of the document body. A text record (0xFF85, or 0xFFE4 for a
// right-to-left or Unicode run) is an 8-byte header holding the run's font
// followed by LMBCS text. ProcessXMLText writes one run, together with the
// following text records of the same font, as HTML: the font markup that
// changes from the previous run (WriteFontTags), the characters as HTML,
// tabs and in-paragraph line breaks, and bare web, mail and Skype addresses
// as links (CloseAutoLink ends them); then it closes the inline elements it
// opened.
//
// A font is the 4-byte font id of the record header: face id, attribute
// bits, palette colour, point size (in that byte order).
#pragma once
#include <cstddef>

#include "platform/types.h"
#include "records/emitter.h"
#include "records/fontparts.h"
#include "records/rtnotes.h"
#include "session/xmlprops.h"

namespace qv {

struct RTRecordNode;

constexpr DWORD kTextHeaderSize = 8;  // signature, length, font id
// The longest LMBCS character: one outside the Basic Multilingual Plane,
// two UTF-16 groups of three bytes. A longer measure counts as one byte.
constexpr DWORD kMaxLmbcsChar = 6;

// The attribute bits of a font (kFontBold, kFontStrike, kFontSuper ...) are
// those of records/fontparts.h: the effect bit alone is a shadow, with
// superscript an emboss, with subscript an extrusion.

inline BYTE FontFace(DWORD font) { return static_cast<BYTE>(font & 0xFF); }
inline BYTE FontAttributes(DWORD font) { return static_cast<BYTE>((font >> 8) & 0xFF); }
inline BYTE FontColour(DWORD font) { return static_cast<BYTE>((font >> 16) & 0xFF); }
inline BYTE FontSize(DWORD font) { return static_cast<BYTE>((font >> 24) & 0xFF); }
inline DWORD MakeFont(BYTE face, BYTE attributes, BYTE colour, BYTE size) {
  return static_cast<DWORD>(face) | (static_cast<DWORD>(attributes) << 8) |
         (static_cast<DWORD>(colour) << 16) | (static_cast<DWORD>(size) << 24);
}

// The face name a font's face id is written with (the item's font table;
// a symbol face as SymbolFont= with ReplaceWingdings=, a face of
// InitialFont1= .. InitialFont5= as its substitute), and its symbol table
// (1 Wingdings, 2 Wingdings 2, 3 Wingdings 3, 4 Webdings, 5 Symbol; 0 none)
// in *symbol_table (may be null). The text stays until the next look-up of
// another face.
const char* FontFaceName(XMLProperties* props, BYTE face, short* symbol_table);

// The document's base font of a render: face 1 (0xFF when SubstituteFont1=
// names a list of faces), plain, colour 0, 10 points.
DWORD DefaultBaseFont(const XMLProperties* props);

// Writes the run at current_node (a text record, or a BEGIN before one) and
// the text records of the same font that follow it. Leaves current_node on
// the last record it consumed (the END of a BEGIN it stepped over). With
// blank_run, a run of blanks and tabs alone is written as one line break.
// Returns 0: a write that does not fit leaves 263 in output_status.
STATUS ProcessXMLText(XMLProperties* props, WORD datatype, int blank_run);

// Room for the markup of one font change.
constexpr size_t kFontMarkupSize = 1024;

// A run whose font markup is wanted, and how it is wanted.
struct FontRun {
  DWORD font = 0;                // the run's font id
  const BYTE* colour = nullptr;  // the colour record that follows the run, or null
  bool force = false;            // size, face and colour even when they equal the base font
  bool rtl = false;              // a right-to-left run
  bool no_decoration = false;    // text decoration left out
  // A button's caption (ProcessXMLButton): with its background colour
  // record (0x0072, the record's bytes) the span form opens the button
  // element itself, "<button disabled=\"disabled\" type=\"button\" " (with
  // TextButtons= "<div class='buttonbg' bgcolor='#e4e4e4'><span ", in an
  // EPUB page a "<span " framed as a button face), styled
  // with the grey face, the edge (rounded: 6px corners) and the colour, and
  // pushes its closing tags. Without the colour record the run is a text run.
  const BYTE* button_colour = nullptr;
  bool button_rounded = false;
};

// Writes the markup that switches from the previous run's font to the
// run's: span form by default, font tags with StandardFontTags= or
// HybridFontTags=. The closing tags the markup owes are pushed; the run's
// font becomes the previous run's. With built (built_size bytes with its
// NUL) the markup is only built: it is left in built, cut to fit, and the
// closing tags a change owes are popped without being written. Returns 0.
STATUS WriteFontTags(XMLProperties* props, const FontRun& run, char* built = nullptr,
                     size_t built_size = 0);

// Ends an open automatic link: "\">", the URL again as the link's text, and
// "</a>". Nothing happens when no link is open. A link whose start lies
// behind the cursor (a flush intervened) is only forgotten. The writers and
// the sink's flush protocol end a link with it before the buffer is flushed.
void CloseAutoLink(XMLProperties* props);

// 1 when every byte of the text is a blank or a tab (also for no text).
int IsBlankText(const char* text, DWORD length);

// HTML font size 1 to 7 of a point size by the render's font_sizes.
int FontSizeToHtmlSize(const XMLProperties* props, WORD points);

// The language tag of entry `entry` of the note's $TextProperties item,
// lower-cased, into output (size bytes). 0; 546 when the note has no such
// item or entry; 257 when the item is not rich text.
STATUS GetTextPropertyLanguage(NOTEHANDLE note, DWORD entry, char* output, size_t size);

}  // namespace qv
