// Font specs: the short texts by which callers describe a change of font
// ("BLUE +UNDERLINE", "Plain 10pt", "Arial 12 Bold RGB255,0,0",
// "-ITALIC HIGHLIGHTYELLOW"), read into an RTFontSpec, and the writer that
// describes a Notes font id in words the reader takes back.
//
// A Notes font id is four bytes: face id, attribute bits, colour index,
// point size (in that order in memory; as a 32-bit value the face is the
// low byte).
#pragma once
#include <cstddef>

#include "platform/types.h"
#include "records/fontparts.h"

namespace qv {

class VexilRTItem;

// The font attribute bits (kFontBold ...) are those of records/fontparts.h.

// The four bytes of a font id as a 32-bit value and back.
constexpr DWORD MakeFontId(BYTE face, BYTE attributes, BYTE color, BYTE point_size) {
  return static_cast<DWORD>(face) | (static_cast<DWORD>(attributes) << 8) |
         (static_cast<DWORD>(color) << 16) | (static_cast<DWORD>(point_size) << 24);
}
constexpr BYTE FontIdFace(DWORD id) { return static_cast<BYTE>(id & 0xFF); }
constexpr BYTE FontIdAttributes(DWORD id) { return static_cast<BYTE>((id >> 8) & 0xFF); }
constexpr BYTE FontIdColor(DWORD id) { return static_cast<BYTE>((id >> 16) & 0xFF); }
constexpr BYTE FontIdPointSize(DWORD id) { return static_cast<BYTE>(id >> 24); }

// A spec is read in its first kFontSpecLimit bytes.
constexpr std::size_t kFontSpecLimit = 99;
// Point sizes a spec can give.
constexpr int kFontSizeMin = 1;
constexpr int kFontSizeMax = 200;

// Reads spec into slot 0 and second (may be null) into slot 1 of fonts[2]
// and given[2], both slots cleared first. item (may be null) supplies its
// font table for face names; without it only the generic families
// (sans-serif, serif, cursive, fantasy, monospace) set a face. 0, or 1028
// when spec is null (nothing is then cleared or written).
STATUS ParseFontSpec(const char* spec, const char* second, const VexilRTItem* item,
                     RTFontPart fonts[2], RTFontGiven given[2]);
inline STATUS ParseFontSpec(const char* spec, const char* second, const VexilRTItem* item,
                            RTFontSpec* out) {
  return ParseFontSpec(spec, second, item, out->font, out->given);
}

// Property ids of FontToText: what it describes.
constexpr WORD kFontPropertyFont = 2317;        // attributes, colour, size, face
constexpr WORD kFontPropertyColor = 2318;       // colour only
constexpr WORD kFontPropertyFace = 2319;        // face name only
constexpr WORD kFontPropertyPointSize = 2328;   // size only
constexpr WORD kFontPropertyAttributes = 2333;  // attributes only
constexpr std::size_t kFontTextSize = 256;      // room FontToText needs

// Describes font_id as words ParseFontSpec reads back ("Bold #0000ff 10pt
// Arial", "Plain #000000 10pt Default Sans Serif") into output
// (kFontTextSize bytes). color_record (may be null) is the text colour
// record beside the text (host form, 8 bytes: byte signature, length,
// colour value): its highlight flags are written as words, and when it
// carries an RGB colour that colour is written instead of the palette
// index's. The face name comes from item's font table (none without an
// item). An unknown property id writes an empty text. Always 0.
STATUS FontToText(DWORD font_id, const void* color_record, const VexilRTItem* item, char* output,
                  WORD property_id);

}  // namespace qv
