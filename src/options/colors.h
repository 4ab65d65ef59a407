// Colour values: colour texts read into a Notes palette index, an RGB value
// and colour flags, and palette indices written back as names, hex or CSS.
//
// Notes rich text names a colour in two ways: an index into the fixed
// 240-colour palette, and (in later record versions) a colour value with
// flags and explicit red, green and blue bytes. An RGB value here is 32 bits
// with red in the low byte, then green, then blue (red + green * 256 +
// blue * 65,536); the top byte is 0 unless a component above 255 spilled.
//
// The word GREEN and the names ColorToText writes for indices 0-15 depend
// on the process-wide colour-name style (Notes or Web). A new rich-text item
// sets it to Web; the item's ClientPreference property sets it afterwards.
// The engine is not reentrant, so the style is one plain process value.
#pragma once
#include <cstddef>

#include "platform/types.h"
#include "records/fontparts.h"

namespace qv {

constexpr WORD kPaletteSize = 240;

// The flags word of a Notes colour value.
constexpr WORD kColorFlagRgb = 0x0001;       // red, green, blue are valid
constexpr WORD kColorFlagNoColor = 0x0004;   // transparent
constexpr WORD kColorFlagSystem = 0x0008;    // the system's default colour
constexpr WORD kColorFlagGradient = 0x0010;  // a second (gradient) colour follows
constexpr WORD kColorFlagHighlightBlue = 0x2000;
constexpr WORD kColorFlagHighlightPink = 0x4000;
constexpr WORD kColorFlagHighlightYellow = 0x8000;
constexpr WORD kColorFlagHighlights =
    kColorFlagHighlightBlue | kColorFlagHighlightPink | kColorFlagHighlightYellow;

// Flag words the parsers produce.
constexpr WORD kColorRgb = kColorFlagRgb;                                   // 1
constexpr WORD kColorTransparent = kColorFlagNoColor;                       // 4
constexpr WORD kColorRgbTransparent = kColorFlagRgb | kColorFlagNoColor;    // 5: alpha below 10%
constexpr WORD kColorRgbSystem = kColorFlagRgb | kColorFlagSystem;          // 9: 240, 240, 240
constexpr unsigned kSystemColorComponent = 240;


// The RGB value of three components; components above 255 spill into the
// next byte (unsigned arithmetic, modulo 2^32).
constexpr DWORD RgbValue(DWORD red, DWORD green, DWORD blue) {
  return red + green * 256u + blue * 65536u;
}
constexpr BYTE RgbRed(DWORD rgb) { return static_cast<BYTE>(rgb & 0xFF); }
constexpr BYTE RgbGreen(DWORD rgb) { return static_cast<BYTE>((rgb >> 8) & 0xFF); }
constexpr BYTE RgbBlue(DWORD rgb) { return static_cast<BYTE>((rgb >> 16) & 0xFF); }

// The RGB value of palette entry index; 0 for an index of 240 or more.
DWORD PaletteRgb(WORD index);

// The process-wide colour-name style.
enum class ColorNameStyle { kWeb, kNotes };
void SetColorNameStyle(ColorNameStyle style);
ColorNameStyle CurrentColorNameStyle();

// The colour-name table: 143 CSS-like names with six hex digits each,
// consulted after the basic names when a whole one-word text is a colour.
struct ColorNameRow {
  const char* name;
  const char* hex;  // rrggbb
};
constexpr int kColorNameRows = 143;
extern const ColorNameRow kColorNameTable[kColorNameRows];

// Reads a colour text: a basic name (Black ... Silver), COLOR n, WINDOWTEXT,
// "transparent", #rgb, #rrggbb, rgb, RGBr,g,b, rgb(r, g, b), rgba(r,g,b,a)
// or a name of the colour-name table. On entry *index holds the caller's
// current colour (WINDOWTEXT keeps it); index and RGB are set to 0 first.
// flags (may be null) is written only by the numeric forms (1, 5 or 9), by
// "transparent" (4) and by the name table (1). 0 when the text was
// understood (a null or empty text too), 1028 when not. index and rgb must
// not be null.
STATUS ParseColorValue(const char* text, WORD* index, DWORD* rgb, WORD* flags);

// The RGB value of a numeric colour text (RGB and RGBA forms, #rrggbb,
// #rgb, six hex digits; anything else through ParseColorValue). flags (may
// be null) becomes 1, or 5 for an RGBA alpha below 10%, or 9 for 240, 240,
// 240. A null text gives 0.
DWORD ParseRgbaColor(const char* text, WORD* flags);

// Forms of ColorToText.
constexpr int kColorTextName = 0;  // basic names by style, others hex
constexpr int kColorTextCss = 1;   // rgb(r,g,b) (any form other than 0 and 2)
constexpr int kColorTextHex = 2;   // #rrggbb
constexpr std::size_t kColorTextSize = 18;  // "rgb(255,255,255)" and its terminator

// Writes palette index as text in the form into output (kColorTextSize
// bytes). Indices of 240 and more write black. Always 0.
STATUS ColorToText(WORD index, char* output, int form);

}  // namespace qv
