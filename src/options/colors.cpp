// Colour values: see colors.h.
#include "options/colors.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/optstring.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "options/values_internal.h"

namespace qv {

using values::EqualsNoCase;
using values::HexDigitValue;
using values::IsHexDigit;
using values::StartsNoCase;

namespace {

// The one piece of mutable state here, shared by reading and writing: WordCounts consults it to
// decide which GREEN row applies, and ColorToText uses it to pick a name table. It is read at the
// moment of each call, so a text written under one style and read under the other can change its
// meaning.
ColorNameStyle g_color_name_style = ColorNameStyle::kWeb;

// The Notes palette, each entry written rrggbb (red first).
constexpr DWORD kPaletteRrggbb[kPaletteSize] = {
    0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff, 0xff00ff, 0xffff00, 0x00ffff,  // 0-7
    0x800000, 0x008000, 0x000080, 0x800080, 0x808000, 0x008080, 0x808080, 0xc0c0c0,  // 8-15
    0xffffff, 0xceefff, 0xc2ffff, 0xd0ffff, 0xbfffe0, 0xdfffe0, 0xffffe0, 0xffefc2,  // 16-23
    0xfff1e0, 0xffe0e0, 0xffe0e8, 0xffe0f1, 0xffe0ff, 0xf5e0ff, 0xe6e0ff, 0xffffff,  // 24-31
    0xdce1ff, 0xb0e1ff, 0x7fffff, 0xb4f1f1, 0x91ffc2, 0xd5ffc1, 0xffffa4, 0xffe2a1,  // 32-39
    0xffe1c0, 0xffbfbf, 0xffbfd2, 0xffbfe1, 0xfdc1ff, 0xe4c0ff, 0xcec0ff, 0xf7f7f7,  // 40-47
    0xb6c0ff, 0x81c2ff, 0x35ffff, 0x80f1f1, 0x7fff7f, 0xcaff82, 0xffff7f, 0xffe082,  // 48-55
    0xffc082, 0xff9f9f, 0xff9fc2, 0xff9fe2, 0xff9fff, 0xcf9fff, 0xa99fff, 0xefefef,  // 56-63
    0x9f9fff, 0x719fff, 0x00ffff, 0x74e0e0, 0x32ff41, 0xc7ff42, 0xffff42, 0xffbf00,  // 64-71
    0xef9152, 0xff8080, 0xff82c0, 0xff81e0, 0xff7fff, 0xc282ff, 0xa082ff, 0xe1e1e1,  // 72-79
    0x8080ff, 0x4181ff, 0x18e1ff, 0x40e1e1, 0x00ff00, 0xb2ff00, 0xffff00, 0xe0a100,  // 80-87
    0xff8121, 0xff8161, 0xff60a1, 0xff62c0, 0xff5fff, 0xaf60ff, 0x8860ff, 0xd2d2d2,  // 88-95
    0x4040ff, 0x1e42ff, 0x18bfff, 0x00e1e1, 0x00e100, 0xade100, 0xe0e000, 0xbf8200,  // 96-103
    0xff8000, 0xff8141, 0xff4282, 0xff40c1, 0xf942ff, 0xa040ff, 0x7040ff, 0xc0c0c0,  // 104-111
    0x351fff, 0x101fff, 0x0081ff, 0x00bfbf, 0x00c200, 0x96c100, 0xc2c100, 0xc08141,  // 112-119
    0xe16200, 0xff4141, 0xff0042, 0xff00c2, 0xff22ff, 0x972bf5, 0x5922ff, 0xb2b2b2,  // 120-127
    0x251fe0, 0x0020e1, 0x0062e2, 0x00a1a1, 0x00a000, 0x829f00, 0x80803f, 0xa06000,  // 128-135
    0xc24100, 0xbf2100, 0xc20041, 0xff0081, 0xff00ff, 0x8000ff, 0x4100ff, 0xa2a2a2,  // 136-143
    0x0000c2, 0x0000ff, 0x0041bf, 0x3f8080, 0x3f803f, 0x508200, 0x626000, 0x804000,  // 144-151
    0xe21f00, 0xc24040, 0xa20040, 0xa10060, 0xe000e0, 0x7f00df, 0x4100c2, 0x8f8f8f,  // 152-159
    0x0000a0, 0x0000e1, 0x003fa1, 0x006262, 0x006000, 0x3c6000, 0x414000, 0x802f00,  // 160-167
    0xff0000, 0xa02020, 0xa10022, 0x800040, 0x9f00a1, 0x7f00c0, 0x0f009f, 0x808080,  // 168-175
    0x000060, 0x1212c2, 0x004282, 0x004242, 0x004200, 0x234000, 0x3f3200, 0x602000,  // 176-183
    0xc22000, 0xc02222, 0x800000, 0x7f001f, 0x800080, 0x400082, 0x000080, 0x5f5f5f,  // 184-191
    0x000040, 0x121fa1, 0x004260, 0x002121, 0x002100, 0x1f2000, 0x412000, 0x4f2000,  // 192-199
    0xe00000, 0xa10000, 0x610000, 0x62001f, 0x5f0040, 0x420062, 0x120062, 0x4f4f4f,  // 200-207
    0xa1b1d0, 0x75a1e0, 0x6ab0d2, 0x7cc2c0, 0x68c182, 0x97c081, 0xbcc27f, 0xcfb271,  // 208-215
    0xd2b1b1, 0xe09f9f, 0xe0a1c0, 0xde9fe2, 0xeb91ef, 0xc89fe2, 0xbc8ff1, 0x2f2f2f,  // 216-223
    0x4f607f, 0x5262a1, 0x106280, 0x3f8282, 0x1f623f, 0x3e613c, 0x5e6037, 0x604110,  // 224-231
    0x824242, 0xa16062, 0x814162, 0x813160, 0x622160, 0x522162, 0x623f81, 0x000000,  // 232-239
};

// rrggbb to an RGB value with red in the low byte.
constexpr DWORD RedLow(DWORD rrggbb) {
  // Swaps the byte order of a table entry: 0xceefff has red 0xCE, green 0xEF and blue 0xFF and
  // becomes 0xFFEFCE. Without the swap, palette values would not compare equal to the ones
  // ParseRgba builds.
  return RgbValue((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
}

// Holds the palette converted to the red-low order used everywhere else, so lookups and
// comparisons need no conversion at run time.
struct Palette {
  DWORD rgb[kPaletteSize] = {};
  // Being constexpr, the constructor fills the table during compilation; the array's empty
  // initializer gives it a defined value before the loop starts.
  constexpr Palette() {
    for (WORD i = 0; i < kPaletteSize; ++i) rgb[i] = RedLow(kPaletteRrggbb[i]);
  }
};
constexpr Palette kPalette;
// Guards the byte order at compile time: entry 2 is written 0xff0000 above and must come out as
// 0x0000FF.
static_assert(kPalette.rgb[2] == 0x0000FF, "palette entry 2 is red, red in the low byte");

// The basic colour words, in the order the word searches try them (the
// first hit decides). Some count in one colour-name style only.
enum class Style { kAny, kWebOnly, kNotesOnly };
// One row ties an upper-case word to a palette index from 0 to 15, and the style says when the row
// takes part in a search.
struct BasicWord {
  const char* word;
  WORD index;
  Style style;
};
// Table order decides, not the position in the text: RED ON WHITE gives WHITE, index 1, because
// that row comes before RED. GREEN stands twice, as 9 for Web and 3 for Notes; the style filter
// lets just one of the two rows count at a time.
constexpr BasicWord kBasicWords[] = {
    {"BLACK", 0, Style::kAny},        {"WHITE", 1, Style::kAny},
    {"DARKBLUE", 10, Style::kAny},    {"NAVY", 10, Style::kAny},
    {"DARKCYAN", 13, Style::kAny},    {"TEAL", 13, Style::kAny},
    {"DARKGREEN", 9, Style::kAny},    {"GREEN", 9, Style::kWebOnly},
    {"DARKMAGENTA", 11, Style::kAny}, {"PURPLE", 11, Style::kAny},
    {"DARKRED", 8, Style::kAny},      {"MAROON", 8, Style::kAny},
    {"DARKYELLOW", 12, Style::kAny},  {"OLIVE", 12, Style::kAny},
    {"RED", 2, Style::kAny},          {"GREEN", 3, Style::kNotesOnly},
    {"LIME", 3, Style::kAny},         {"BLUE", 4, Style::kAny},
    {"MAGENTA", 5, Style::kAny},      {"FUCHSIA", 5, Style::kAny},
    {"CYAN", 7, Style::kAny},         {"AQUA", 7, Style::kAny},
    {"YELLOW", 6, Style::kAny},       {"LIGHTGRAY", 15, Style::kAny},
    {"LIGHTGREY", 15, Style::kAny},   {"SILVER", 15, Style::kAny},
    {"GRAY", 14, Style::kAny},        {"GREY", 14, Style::kAny},
};

// Names of indices 0-15 written by ColorToText in each style.
constexpr const char* kNotesNames[16] = {
    "Black",   "White",    "Red",      "Green",       "Blue",       "Magenta",
    "Yellow",  "Cyan",     "DarkRed",  "DarkGreen",   "DarkBlue",   "DarkMagenta",
    "DarkYellow", "DarkCyan", "Gray",  "LightGray"};
// Green is entry 9 here but entry 3 in kNotesNames, which agrees with the two GREEN rows of
// kBasicWords. Change these tables together, or a written name stops standing for the index it
// came from.
constexpr const char* kWebNames[16] = {
    "Black", "White", "Red",    "Lime",   "Blue", "Fuchsia", "Yellow", "Aqua",
    "Maroon", "Green", "Navy",  "Purple", "Olive", "Teal",   "Gray",   "Silver"};

// Hex texts of indices 0-15 (15 is written in upper case).
constexpr const char* kHexTexts[16] = {
    "#000000", "#ffffff", "#ff0000", "#00ff00", "#0000ff", "#ff00ff", "#ffff00", "#00ffff",
    "#800000", "#008000", "#000080", "#800080", "#808000", "#008080", "#808080", "#C0C0C0"};

// Applies the current style to a row, so with the style at kWeb the GREEN row for index 3 is
// passed over and the one for index 9 is used.
bool WordCounts(const BasicWord& w) {
  switch (w.style) {
    case Style::kWebOnly: return g_color_name_style == ColorNameStyle::kWeb;
    case Style::kNotesOnly: return g_color_name_style == ColorNameStyle::kNotes;
    case Style::kAny: return true;
  }
  // Reached just for a value outside the three enumerators; such a row would count in both styles.
  return true;
}

// The basic word of the text (a whole word by letters), or null.
const BasicWord* FindBasicWord(const char* text) {
  // The loop variable has to be a reference: the address returned must point into the static
  // table, not at a copy that dies with the loop.
  for (const BasicWord& w : kBasicWords)
    if (WordCounts(w) && FindWholeWordByLetters(text, w.word) != nullptr) return &w;
  return nullptr;
}

// Reads exactly length characters without looking for the terminator, so callers compare the
// text's length first. A length of 0 would give true.
bool AllHex(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (!IsHexDigit(text[i])) return false;
  return true;
}

// A hex pair read up to its first character that is not a hex digit.
DWORD HexPair(const char* p) {
  DWORD v = 0;
  // Each digit shifts the value by 16: "1f" gives 1 * 16 + 15 = 31, "7g" stops at 7 and "g7" gives
  // 0. The result stays within 0 to 255.
  for (int i = 0; i < 2 && IsHexDigit(p[i]); ++i) v = v * 16 + static_cast<DWORD>(HexDigitValue(p[i]));
  return v;
}

// Just the space character counts; a tab is neither skipped between components nor taken as the
// end of one.
bool IsBlank(char c) { return c == ' '; }

// From a component's start, the position after the next comma; null when a
// blank or the end comes first.
const char* AfterComma(const char* p) {
  while (*p != '\0' && *p != ',' && !IsBlank(*p)) ++p;
  // "10,20" yields the position of "20", while "10 ,20" yields null, since the blank before the
  // comma ends the search.
  return *p == ',' ? p + 1 : nullptr;
}

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// The components of an RGB or RGBA form after its prefix. Missing
// components stay 0; *alpha is set only when an alpha is there.
void ReadComponents(const char* p, bool with_alpha, std::int32_t* red, std::int32_t* green,
                    std::int32_t* blue, bool* has_alpha, double* alpha) {
  // The opening parenthesis is optional and a closing one is not checked, so "(10, 20, 30)" and
  // "10,20,30" read alike. Blanks are skipped before and after the parenthesis.
  p = SkipBlanks(p);
  if (*p == '(') ++p;
  p = SkipBlanks(p);
  *red = values::ReadInteger(p);
  // Stopping at a missing comma relies on the caller having set the components to 0: "RGB 10"
  // becomes red 10 with green and blue 0.
  if ((p = AfterComma(p)) == nullptr) return;
  p = SkipBlanks(p);
  *green = values::ReadInteger(p);
  if ((p = AfterComma(p)) == nullptr) return;
  p = SkipBlanks(p);
  *blue = values::ReadInteger(p);
  // For a plain RGB form a fourth component is ignored, and an RGBA form without one leaves
  // *has_alpha false, which the caller treats as opaque.
  if (!with_alpha || (p = AfterComma(p)) == nullptr) return;
  p = SkipBlanks(p);
  *has_alpha = true;
  // A percentage when the rest of the text holds '%', else a fraction.
  *alpha = values::ReadDecimal(p);
  // Both notations end up on a scale of 0 to 100: 0.5 becomes 50, and 50% stays 50.
  if (std::strchr(p, '%') == nullptr) *alpha *= 100;
}

// Declared ahead because the two parsers refer to each other: ParseRgba calls it in fallback mode,
// and it reaches ParseRgba through Numeric and SingleWord with fallback off.
STATUS ParseColor(const char* text, WORD* index, DWORD* rgb, WORD* flags);

// The numeric forms. Without fallback a text of no numeric form gives 0
// (ParseColorValue sends only numeric texts here), so the two parsers never
// call each other more than once.
DWORD ParseRgba(const char* text, WORD* flags_out, bool fallback) {
  // The flags are stored before the text is looked at, so a null text or one of no numeric form
  // still leaves the caller with 1.
  WORD flags = kColorRgb;
  if (flags_out != nullptr) *flags_out = flags;
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  std::int32_t red = 0, green = 0, blue = 0;
  DWORD rgb = 0;
  if (StartsNoCase(text, "RGB")) {
    // An RGBA text also starts with RGB, so the longer prefix is tested separately to skip four
    // characters instead of three.
    const bool with_alpha = StartsNoCase(text, "RGBA");
    bool has_alpha = false;
    double alpha = 100;
    ReadComponents(text + (with_alpha ? 4 : 3), with_alpha, &red, &green, &blue, &has_alpha,
                   &alpha);
    // Components are not clamped. Red 300 with green and blue 0 gives 0x12C, which reads back as
    // red 44 and green 1.
    rgb = RgbValue(static_cast<DWORD>(red), static_cast<DWORD>(green), static_cast<DWORD>(blue));
    // Less than 10% opacity counts as no colour for a caller that takes flags.
    if (has_alpha && alpha < 10 && flags_out != nullptr) {
      // "rgba(255,0,0,0.05)" has alpha 5 and gives flags 5 with value 0. A caller passing null
      // flags gets 255 instead, as it could not be told about the transparency.
      flags = kColorRgbTransparent;
      rgb = 0;
    }
  } else if (text[0] == '#' && (length >= 7 || length == 4)) {
    // Characters after the seventh are ignored, and a pair with a character that is no hex digit
    // is read as far as HexPair gets, not refused.
    if (length >= 7) {
      red = static_cast<std::int32_t>(HexPair(text + 1));
      green = static_cast<std::int32_t>(HexPair(text + 3));
      blue = static_cast<std::int32_t>(HexPair(text + 5));
    } else {
      // Each digit is doubled, so "#f80" becomes ff, 88, 00. The pairs carry no terminator, which
      // works because HexPair reads at most two characters. ParseColor expands this form itself,
      // so the branch serves direct ParseRgbaColor calls.
      const char doubled[3][2] = {{text[1], text[1]}, {text[2], text[2]}, {text[3], text[3]}};
      red = static_cast<std::int32_t>(HexPair(doubled[0]));
      green = static_cast<std::int32_t>(HexPair(doubled[1]));
      blue = static_cast<std::int32_t>(HexPair(doubled[2]));
    }
    rgb = RgbValue(static_cast<DWORD>(red), static_cast<DWORD>(green), static_cast<DWORD>(blue));
  } else if (length == 6 && AllHex(text, 6)) {
    // Besides plain rrggbb texts, this branch reads the hex column of kColorNameTable and the
    // three-digit texts that ParseColor has doubled.
    red = static_cast<std::int32_t>(HexPair(text));
    green = static_cast<std::int32_t>(HexPair(text + 2));
    blue = static_cast<std::int32_t>(HexPair(text + 4));
    rgb = RgbValue(static_cast<DWORD>(red), static_cast<DWORD>(green), static_cast<DWORD>(blue));
  } else if (fallback) {
    // The local index starts at 0, so WINDOWTEXT resolves to palette entry 0 here. The status is
    // not passed on: a text that is not understood returns 0 with the flags still 1, and a palette
    // word such as RED also keeps flags 1.
    WORD index = 0;
    ParseColor(text, &index, &rgb, &flags);
    if (flags_out != nullptr) *flags_out = flags;
    return rgb;
  } else {
    return 0;
  }
  // Compares the components, not rgb, and demands flags of 1, so a 240, 240, 240 colour already
  // marked transparent keeps 5 instead of becoming 9. "#f0f0f0" qualifies too, as 0xF0 is 240.
  if (red == static_cast<std::int32_t>(kSystemColorComponent) && green == red && blue == red &&
      flags == kColorRgb)
    flags = kColorRgbSystem;
  if (flags_out != nullptr) *flags_out = flags;
  return rgb;
}

// A numeric colour: its RGB value and the first palette entry equal to it.
STATUS Numeric(const char* text, WORD* index, DWORD* rgb, WORD* flags) {
  *rgb = ParseRgba(text, flags, false);
  *index = 0;
  // The search runs upwards and stops at the first hit because the palette repeats colours: ff0000
  // is entry 2 and entry 168, and gives 2. With no exact match the index stays 0, so index 0 alone
  // does not mean black; the RGB value does.
  for (WORD i = 0; i < kPaletteSize; ++i) {
    if (kPalette.rgb[i] == *rgb) {
      *index = i;
      break;
    }
  }
  return NOERROR;
}

// Takes no flags pointer: a colour named by palette index leaves the caller's flags word as it
// was.
STATUS FromIndex(WORD index_value, WORD* index, DWORD* rgb) {
  *index = index_value;
  *rgb = PaletteRgb(index_value);
  return NOERROR;
}

// Texts of several words (or starting with RGB): basic words, COLOR n, then
// an RGB or RGBA form anywhere in the text.
STATUS WordSearch(const char* text, WORD* index, DWORD* rgb, WORD* flags) {
  // Basic words go first, so a text holding both a basic word and an RGB form is decided by the
  // word.
  if (const BasicWord* w = FindBasicWord(text)) return FromIndex(w->index, index, rgb);
  if (const char* at = FindWholeWordByLetters(text, "COLOR")) {
    // Skips the five letters of COLOR, then clamps the number to the WORD range before the cast.
    // Without the clamp 65538 would wrap to 2 and read as red; now it gives index 65535, whose RGB
    // value is 0.
    const std::int32_t n = values::ReadInteger(at + 5);
    return FromIndex(static_cast<WORD>(n < 0 ? 0 : (n > 0xFFFF ? 0xFFFF : n)), index, rgb);
  }
  // Numeric gets the text from the hit onwards, because ParseRgba recognises the prefix just at
  // the start of what it is given.
  for (const char* word : {"RGB", "RGBA"})
    if (const char* at = FindWholeWordByLetters(text, word)) return Numeric(at, index, rgb, flags);
  return kStatusBadArgument;
}

// One word: basic words, WINDOWTEXT, then the colour-name table.
STATUS SingleWord(const char* text, WORD incoming, WORD* index, DWORD* rgb, WORD* flags) {
  // Basic words win over the table below: DARKBLUE gives palette index 10 (000080), not the
  // table's 00008B.
  if (const BasicWord* w = FindBasicWord(text)) return FromIndex(w->index, index, rgb);
  // Uses the saved index because ParseColor has already overwritten *index with 0.
  if (FindWholeWordByLetters(text, "WINDOWTEXT") != nullptr) return FromIndex(incoming, index, rgb);
  // Unlike Numeric, a hit here does not look for an equal palette entry: the index stays 0 and the
  // colour is carried by the RGB value and flags alone.
  for (const ColorNameRow& row : kColorNameTable) {
    if (EqualsNoCase(text, row.name)) {
      *index = 0;
      *rgb = ParseRgba(row.hex, flags, false);
      return NOERROR;
    }
  }
  return kStatusBadArgument;
}

// Sorts a text by its form and hands it on: numeric forms to Numeric, texts with spaces or an RGB
// prefix to WordSearch, the rest to SingleWord. The order of the tests matters, since a three- or
// six-character text made of hex digits is taken as a number before its letters are tried as a
// name.
STATUS ParseColor(const char* text, WORD* index, DWORD* rgb, WORD* flags) {
  // Must be read before the next line clears it; WINDOWTEXT is the one form that needs the old
  // value.
  const WORD incoming = *index;
  *index = 0;
  *rgb = 0;
  // An absent text succeeds with index and RGB 0, and the flags are not written.
  if (text == nullptr || text[0] == '\0') return NOERROR;
  std::size_t length = std::strlen(text);
  // Room for '#', six digits and the terminator. text may point into this buffer from here on, so
  // it has to live until the function returns.
  char expanded[8];
  if (length == 4 && text[0] == '#') {
    // #rgb reads as #rrggbb.
    expanded[0] = '#';
    // Digit i fills positions 1 + 2i and 2 + 2i: "#f80" becomes "#ff8800".
    for (int i = 0; i < 3; ++i) expanded[1 + 2 * i] = expanded[2 + 2 * i] = text[1 + i];
    expanded[7] = '\0';
    text = expanded;
    // Kept in step with the expanded text, or the test for seven characters below would send it to
    // the word search.
    length = 7;
  }
  if (EqualsNoCase(text, "transparent")) {
    if (flags != nullptr) *flags = kColorTransparent;
    return NOERROR;
  }
  if (text[0] == '#') {
    if (length >= 7) return Numeric(text, index, rgb, flags);
    // A '#' text of another length is no number here; "#12345" finds no word either and ends as
    // kStatusBadArgument.
    return WordSearch(text, index, rgb, flags);
  }
  if (std::strchr(text, ' ') != nullptr || StartsNoCase(text, "RGB"))
    return WordSearch(text, index, rgb, flags);
  if (length == 3 && AllHex(text, 3)) {
    // The same doubling without '#': "f80" becomes "ff8800", which ParseRgba reads through its
    // six-digit branch.
    for (int i = 0; i < 3; ++i) expanded[2 * i] = expanded[2 * i + 1] = text[i];
    expanded[6] = '\0';
    return Numeric(expanded, index, rgb, flags);
  }
  if (length == 6 && AllHex(text, 6)) return Numeric(text, index, rgb, flags);
  return SingleWord(text, incoming, index, rgb, flags);
}

}  // namespace

// Searched from the top by SingleWord without regard to case. Keep the rows equal to
// kColorNameRows: with fewer, the remaining rows would hold null names that the search still
// visits. Each hex text must be a form ParseRgba reads without fallback; five digits, for
// instance, would yield 0.
const ColorNameRow kColorNameTable[kColorNameRows] = {
    {"AliceBlue", "F0F8FF"},
    {"AntiqueWhite", "FAEBD7"},
    {"Aqua", "00FFFF"},
    {"Aquamarine", "7FFFD4"},
    {"Azure", "F0FFFF"},
    {"Beige", "F5F5DC"},
    {"Bisque", "FFE4C4"},
    {"Black", "000000"},
    {"BlanchedAlmond", "FFEBCD"},
    {"Blue", "0000FF"},
    {"BlueViolet", "8A2BE2"},
    {"Brown", "A52A2A"},
    {"BurlyWood", "DEB887"},
    {"CadetBlue", "5F9EA0"},
    {"Chartreuse", "7FFF00"},
    {"Chocolate", "D2691E"},
    {"Coral", "FF7F50"},
    {"CornflowerBlue", "6495ED"},
    {"Cornsilk", "FFF8DC"},
    {"Crimson", "DC143C"},
    {"Cyan", "00FFFF"},
    {"DarkBlue", "00008B"},
    {"DarkCyan", "008B8B"},
    {"DarkGoldenRod", "B8860B"},
    {"DarkGray", "A9A9A9"},
    {"DarkGreen", "006400"},
    {"DarkKhaki", "BDB76B"},
    {"DarkMagenta", "8B008B"},
    {"DarkOliveGreen", "556B2F"},
    {"Darkorange", "FF8C00"},
    {"DarkOrchid", "9932CC"},
    {"DarkRed", "8B0000"},
    {"DarkSalmon", "E9967A"},
    {"DarkSeaGreen", "8FBC8F"},
    {"DarkSlateBlue", "483D8B"},
    {"DarkSlateGray", "2F4F4F"},
    {"DarkTurquoise", "00CED1"},
    {"DarkViolet", "9400D3"},
    {"DeepPink", "FF1493"},
    {"DeepSkyBlue", "00BFFF"},
    {"DimGray", "696969"},
    {"DodgerBlue", "1E90FF"},
    {"Feldspar", "D19275"},
    {"FireBrick", "B22222"},
    {"FloralWhite", "FFFAF0"},
    {"ForestGreen", "228B22"},
    {"Fuchsia", "FF00FF"},
    {"Gainsboro", "DCDCDC"},
    {"GhostWhite", "F8F8FF"},
    {"Gold", "FFD700"},
    {"GoldenRod", "DAA520"},
    {"Gray", "808080"},
    {"Green", "008000"},
    {"GreenYellow", "ADFF2F"},
    {"HoneyDew", "F0FFF0"},
    {"HotPink", "FF69B4"},
    {"IndianRed", "CD5C5C"},
    {"Indigo", "4B0082"},
    {"Ivory", "FFFFF0"},
    {"Khaki", "F0E68C"},
    {"Lavender", "E6E6FA"},
    {"LavenderBlush", "FFF0F5"},
    {"LawnGreen", "7CFC00"},
    {"LemonChiffon", "FFFACD"},
    {"LightBlue", "ADD8E6"},
    {"LightCoral", "F08080"},
    {"LightCyan", "E0FFFF"},
    {"LightGoldenRodYellow", "FAFAD2"},
    {"LightGreen", "90EE90"},
    {"LightGrey", "D3D3D3"},
    {"LightPink", "FFB6C1"},
    {"LightSalmon", "FFA07A"},
    {"LightSeaGreen", "20B2AA"},
    {"LightSkyBlue", "87CEFA"},
    {"LightSlateBlue", "8470FF"},
    {"LightSlateGray", "778899"},
    {"LightSteelBlue", "B0C4DE"},
    {"LightYellow", "FFFFE0"},
    {"Lime", "00FF00"},
    {"LimeGreen", "32CD32"},
    {"Linen", "FAF0E6"},
    {"Magenta", "FF00FF"},
    {"Maroon", "800000"},
    {"MediumAquaMarine", "66CDAA"},
    {"MediumBlue", "0000CD"},
    {"MediumOrchid", "BA55D3"},
    {"MediumPurple", "9370D8"},
    {"MediumSeaGreen", "3CB371"},
    {"MediumSlateBlue", "7B68EE"},
    {"MediumSpringGreen", "00FA9A"},
    {"MediumTurquoise", "48D1CC"},
    {"MediumVioletRed", "C71585"},
    {"MidnightBlue", "191970"},
    {"MintCream", "F5FFFA"},
    {"MistyRose", "FFE4E1"},
    {"Moccasin", "FFE4B5"},
    {"NavajoWhite", "FFDEAD"},
    {"Navy", "000080"},
    {"OldLace", "FDF5E6"},
    {"Olive", "808000"},
    {"OliveDrab", "6B8E23"},
    {"Orange", "FFA500"},
    {"OrangeRed", "FF4500"},
    {"Orchid", "DA70D6"},
    {"PaleGoldenRod", "EEE8AA"},
    {"PaleGreen", "98FB98"},
    {"PaleTurquoise", "AFEEEE"},
    {"PaleVioletRed", "D87093"},
    {"PapayaWhip", "FFEFD5"},
    {"PeachPuff", "FFDAB9"},
    {"Peru", "CD853F"},
    {"Pink", "FFC0CB"},
    {"Plum", "DDA0DD"},
    {"PowderBlue", "B0E0E6"},
    {"Purple", "800080"},
    {"Red", "FF0000"},
    {"RosyBrown", "BC8F8F"},
    {"RoyalBlue", "4169E1"},
    {"SaddleBrown", "8B4513"},
    {"Salmon", "FA8072"},
    {"SandyBrown", "F4A460"},
    {"SeaGreen", "2E8B57"},
    {"SeaShell", "FFF5EE"},
    {"Sienna", "A0522D"},
    {"Silver", "C0C0C0"},
    {"SkyBlue", "87CEEB"},
    {"SlateBlue", "6A5ACD"},
    {"SlateGray", "708090"},
    {"Snow", "FFFAFA"},
    {"SpringGreen", "00FF7F"},
    {"SteelBlue", "4682B4"},
    {"Tan", "D2B48C"},
    {"Teal", "008080"},
    {"Thistle", "D8BFD8"},
    {"Tomato", "FF6347"},
    {"Turquoise", "40E0D0"},
    {"Violet", "EE82EE"},
    {"VioletRed", "D02090"},
    {"Wheat", "F5DEB3"},
    {"White", "FFFFFF"},
    {"WhiteSmoke", "F5F5F5"},
    {"Yellow", "FFFF00"},
    {"YellowGreen", "9ACD32"},
};

// The bound check matters because COLOR n can pass on an index up to 65535.
DWORD PaletteRgb(WORD index) { return index < kPaletteSize ? kPalette.rgb[index] : 0; }

// Takes effect for the whole process from the next call on; texts already written are not touched.
void SetColorNameStyle(ColorNameStyle style) { g_color_name_style = style; }

ColorNameStyle CurrentColorNameStyle() { return g_color_name_style; }

STATUS ParseColorValue(const char* text, WORD* index, DWORD* rgb, WORD* flags) {
  // Stand in for a null index or rgb, so ParseColor can write without checking. With a null index,
  // WINDOWTEXT starts from 0 and gives palette entry 0.
  WORD index_scratch = 0;
  DWORD rgb_scratch = 0;
  return ParseColor(text, index != nullptr ? index : &index_scratch,
                    rgb != nullptr ? rgb : &rgb_scratch, flags);
}

// Turns the fallback on, so colour names and palette words are accepted as well as numeric forms.
DWORD ParseRgbaColor(const char* text, WORD* flags) { return ParseRgba(text, flags, true); }

STATUS ColorToText(WORD index, char* output, int form) {
  // With no buffer nothing is written, and the call still reports success.
  if (output == nullptr) return NOERROR;
  const DWORD rgb = PaletteRgb(index);
  // Names exist for the first 16 entries alone; a higher index asked for by name falls through to
  // the hex form below.
  if (form == kColorTextName && index < 16) {
    const char* const* names =
        g_color_name_style == ColorNameStyle::kNotes ? kNotesNames : kWebNames;
    std::snprintf(output, kColorTextSize, "%s", names[index]);
  } else if (form == kColorTextName || form == kColorTextHex) {
    // The fixed texts keep the upper-case spelling of index 15: it gives "#C0C0C0", while index
    // 111, the same colour, is formatted as "#c0c0c0".
    if (index < 16)
      std::snprintf(output, kColorTextSize, "%s", kHexTexts[index]);
    else
      std::snprintf(output, kColorTextSize, "#%02x%02x%02x", RgbRed(rgb), RgbGreen(rgb),
                    RgbBlue(rgb));
  } else {
    // The longest result, "rgb(255,255,255)", takes 16 characters and a terminator, so it fits in
    // kColorTextSize. Index 4 gives "rgb(0,0,255)".
    std::snprintf(output, kColorTextSize, "rgb(%u,%u,%u)", RgbRed(rgb), RgbGreen(rgb),
                  RgbBlue(rgb));
  }
  return NOERROR;
}

}  // namespace qv
