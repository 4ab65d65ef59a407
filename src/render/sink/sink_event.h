// The event destination of the output sink: the ActOnText event of the
// collection bound to the render, else of its chunk.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Whether the render has an object whose event can take text: a
// collection, or a chunk with an ActOnText callback (without one the text
// stays in the buffer, the generator's result).
bool TextEventBound(const XMLProperties* props);

// Hands length bytes of text to the event, in pieces of at most 65,535
// bytes. Returns 0.
STATUS RaiseTextEvent(XMLProperties* props, const char* text, DWORD length);

}  // namespace qv
