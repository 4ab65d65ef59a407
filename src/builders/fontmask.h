// Font-spec masks: a parsed font spec (RTFontPart with its RTFontGiven)
// applied to a Notes font id, or a font id tested against one.
//
// A font id is four bytes: face, attribute bits, colour index, point size.
// A text run may also carry a colour value (the six bytes after the header
// of its colour record): flags (0x0001 RGB, 0x0004 no colour, 0x0008 system
// colour, 0xF000 highlights), red, green, blue.
#pragma once
#include "platform/types.h"
#include "records/fontparts.h"

namespace qv {

// Copies every given part of the font style into font_id, in the order face, size,
// colour (byte 2, and the style's RGB into *rgb), colour flags set (their
// highlight bits into *highlight), attributes set, added, removed. rgb and
// highlight may be null. Always 0.
STATUS CopyFontAttributes(BYTE font_id[4], DWORD* rgb, WORD* highlight, const RTFontPart* part,
                          const RTFontGiven* given);

// Applies a style change to a text run: face and size; the highlight and
// system-colour flags of color (may be null); the colour (into color, or
// into part->colorValue when the run has no colour value and the style an
// RGB colour); attributes set and added, and removed except where the run
// keeps another effect that shares the bits (removing emboss from a
// superscript run keeps it superscript). *color_needed (may be null) tells
// whether the run needs a colour record; *effect (may be null) whether the
// attributes end with the effect bit 0x80. Always 0.
STATUS ApplyStyleMask(BYTE font_id[4], NotesColorValue* color, int* color_needed, int* effect,
                      RTFontPart* part, const RTFontGiven* given);

// 1 when the run (font id and colour value or null) agrees with the style in
// every given part, else 0. A run whose colour value and the style differ in
// their RGB flag match by colour when the value holds the style's RGB or the
// standard colour of the style's index.
int StyleMatchesMask(const BYTE font_id[4], const NotesColorValue* color, const RTFontPart* part,
                     const RTFontGiven* given);

// The same for face, size, colour index and the attribute parts alone.
int FontMatchesMask(const BYTE font_id[4], const RTFontPart* part, const RTFontGiven* given);

}  // namespace qv
