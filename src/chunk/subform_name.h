// The name a hotspot begin record (0xFFAD) gives: the subform a subform
// reference inserts, or the resource a hotspot names. Self-contained over
// the record's bytes, so that readers outside the per-record engine (the
// form flattening) can ask it too.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// The hotspot type of a subform reference.
constexpr WORD kHotspotTypeSubform = 14;
// The longest name an evaluated subform formula gives (bytes, NUL apart).
constexpr DWORD kSubformNameLimit = 132;

// Writes into output (capacity bytes, always NUL-terminated when capacity
// is not 0) the name of the hotspot begin record (host form, length bytes
// with its header): for a record whose flags mark its data as a compiled
// formula, the formula's result on evaluation_note when that is not 0 (at
// most kSubformNameLimit bytes), else "Formula: " and the formula's text,
// or "[Formula]" when it cannot be turned into text; for any other record
// its data up to the first NUL. With subform_only only subform references
// (type 14) answer. A record that is not a hotspot begin 0xFFAD, has no
// data, or whose data length runs past the record gives an empty text (the
// last with a log line: nothing is read past the record).
// True when the text written is not empty.
bool SubformNameOf(LSXLsiSession* session, NOTEHANDLE evaluation_note, const BYTE* record,
                   DWORD length, bool subform_only, char* output, DWORD capacity);

}  // namespace qv
