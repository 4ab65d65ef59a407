// Services of other subsystems that the session calls.
#pragma once
#include "platform/types.h"

namespace qv {

// The element census of the record subsystem: adds to the 25 counters the
// number of elements of each kind found in all rich-text items of the note
// (letter i of mask, when 'N', keeps kind i from being counted). 257 for a
// zero note handle, else 0.
STATUS CountElementKinds(NOTEHANDLE note, const char* mask, DWORD* counters);

}  // namespace qv
