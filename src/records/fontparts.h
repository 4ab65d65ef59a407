// The attribute bits of a Notes font id, and parsed font specs and colour
// values as plain records: what the option parsers fill, what the action
// context keeps for an action and what the font-mask operations apply. The
// parsers are those of options/fontspec.h and options/colors.h.
#pragma once
#include "platform/types.h"

namespace qv {

// Attribute bits of a Notes font id (its second byte).
constexpr BYTE kFontBold = 0x01;
constexpr BYTE kFontItalic = 0x02;
constexpr BYTE kFontUnderline = 0x04;
constexpr BYTE kFontStrikeThrough = 0x08;
constexpr BYTE kFontSuperscript = 0x10;
constexpr BYTE kFontSubscript = 0x20;
constexpr BYTE kFontEffect = 0x80;  // with 0x80 set the effect is one of:
constexpr BYTE kFontShadow = 0x80;
constexpr BYTE kFontEmboss = 0x90;
constexpr BYTE kFontExtrude = 0xA0;
constexpr BYTE kFontEffectBits = 0xB0;  // the bits that tell the effects apart
// The shorter names the renderer uses.
constexpr BYTE kFontStrike = kFontStrikeThrough;
constexpr BYTE kFontSuper = kFontSuperscript;
constexpr BYTE kFontSub = kFontSubscript;

// A colour value as rich-text records carry it (host form, 6 bytes).
struct NotesColorValue {
  WORD flags = 0;
  BYTE red = 0;
  BYTE green = 0;
  BYTE blue = 0;
  BYTE unused = 0;
};
static_assert(sizeof(NotesColorValue) == 6, "a colour value is 6 bytes");

// What one spec text says. The first four fields are laid out as a font id,
// so an apply step can copy them as one.
struct RTFontPart {
  BYTE face = 0;
  BYTE attributes = 0;        // attributes to set
  BYTE color = 0;             // palette index
  BYTE pointSize = 0;
  BYTE addAttributes = 0;
  BYTE removeAttributes = 0;
  WORD colorFlags = 0;        // colour flags to set or add
  WORD removeColorFlags = 0;
  DWORD rgb = 0;              // as ParseColorValue gives it
  WORD resultColorFlags = 0;  // the flags set or added less those removed
  // A colour value the style applier builds from rgb for a text run that
  // has none (flags 1, red, green, blue, 0).
  NotesColorValue colorValue;
};

// Which parts of an RTFontPart the text gave.
struct RTFontGiven {
  DWORD face = 0;
  DWORD size = 0;
  DWORD color = 0;
  DWORD attributesSet = 0;
  DWORD attributesAdded = 0;
  DWORD attributesRemoved = 0;
  DWORD colorFlagsSet = 0;
  DWORD colorFlagsAdded = 0;
  DWORD colorFlagsRemoved = 0;
};

// A parsed font spec: slot 0 from the first text, slot 1 from the second.
struct RTFontSpec {
  RTFontPart font[2];
  RTFontGiven given[2];
};

}  // namespace qv
