// The pass-through destination of the output sink (passthru_mode and
// passthru_target of the render context).
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Emits the length bytes of text of the buffer into the target action's
// output records: a paragraph, the kept paragraph definition when its id
// is not above the highest id of the rendered records (a new one, id that
// maximum + 1, left margins 1440 twips, tab interval 720, flags 0x0101), a
// reference to it, an HTML-begin record, the text as text records in the
// item's text header, an HTML-end record. Empties the buffer. Returns 0 or
// the first failed emission's status.
STATUS FlushToPassthru(XMLProperties* props, DWORD length);

}  // namespace qv
