// Layers: a positioned box with its own paragraph and text, and the
// CSS-like lengths its records hold.
#pragma once
#include "platform/types.h"
#include "records/signatures.h"

namespace qv {

struct RTActionContext;
struct NotesLengthValue;

constexpr WORD kLayerVersion = 2;
constexpr WORD kLayerBackgroundVersion = 1;
// The paragraph-definition flag of a paragraph with a hide formula.
constexpr WORD kPabHideByFormula = 0x0800;

// Reads one CSS-like length into value: "auto" and "inherit" (anywhere, any
// case) add their flags; the leading plain decimal number (no exponent, no
// "nan", "inf" or hexadecimal) becomes the length; a flagged value has units
// 0, else the first of px, %, in (length times 1,440, in twips), ch, em, ex
// found decides the units, or they stay. builder clear (the chunk's layer
// size property): the units start as pixels and a text that is exactly
// "auto" or "inherit" changes only the flags. A null text changes nothing.
void ApplyLayerSize(NotesLengthValue* value, const char* text, int builder);

// Emits a layer at the walk's position: BEGIN, the layer record, the
// LayerHTML attributes, positioning (scheme, z_index, top and left from the
// position text's first two fields, then the options), box size (100px,
// then the text's third and fourth fields, then width= and height=), the
// background image and colour, a new paragraph (with the hide formula held
// in the session's message buffer), the layer's text and END. TextFont=
// sets the item's default text font; without it, under PermanentPen, the
// layer's text takes the item's PermanentPenFont. No font is read from the
// position text. Returns the status of END, of a failing paragraph
// reference, or 1028 without context, session or item, or for a hide
// formula too long for its record (nothing emitted).
STATUS BuildLayer(short z_index, RTActionContext* ctx, const char* options,
                  const char* position);

}  // namespace qv
