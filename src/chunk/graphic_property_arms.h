// The per-record arms of the graphic properties: the size, unit, format,
// extension, storage, stored position, data length, digest and alternate
// text of the graphic at a chunk's target (actions 29, 31, 39, 50-53, 67,
// 78, 86, 90-94), its part name (56), and the three changes of its graphic
// record (30 height, 32 width, 40 pixel flag). Each read leaves its value
// in the session slot the property table names for it
// (chunk/chunk_properties.cpp reads it) and, but for the data length, takes
// the first record that answers (the result-taken flag).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// 1 for the codes whose per-record step is here.
int IsGraphicPropertyAction(WORD code);

// The per-record step; *drop set for a graphic record a change re-emitted
// in its changed form.
STATUS GraphicPropertyRecord(const BYTE* record, WORD signature, DWORD length,
                             RTActionContext* ctx, bool* drop);

}  // namespace qv
