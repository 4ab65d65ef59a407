// The table and cell property arms: whether a table fits the window (read,
// and set through 34), a cell's colour, whether a target cell is merged,
// and a row's label (read and set, with the label a row without one gets).
// Read arms leave their value in the session slot the property table
// names (chunk/chunk_properties.cpp).
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTActionContext;

// 1 for the codes whose target-start step is here (2601, 42).
int IsTablePropertyStartAction(WORD code);
// 1 for the codes whose per-record step is here (33, 34, 38, 41, 42).
int IsTablePropertyRecordAction(WORD code);
// 1 for the code whose end-of-target step is here (42).
int IsTablePropertyEndAction(WORD code);

// The target-start step at the record that begins a target.
STATUS TablePropertyAtTarget(const BYTE* record, WORD signature, DWORD length,
                             RTActionContext* ctx);
// The per-record step; a changed record comes back in *out / *out_length.
STATUS TablePropertyRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                           const void** out, DWORD* out_length);
// The end-of-target step.
STATUS TablePropertyAtEnd(RTActionContext* ctx);

// The cell colour the colour read (38) works on: the palette index (1,
// white, before the read) and the RGB value (0: none yet, red in the
// lowest byte). They share the session's numeric value slots with the
// other property reads.
DWORD& CellColourIndex(LSXLsiSession* session);
DWORD& CellColourValue(LSXLsiSession* session);

}  // namespace qv
