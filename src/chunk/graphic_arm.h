// Action 2438: a graphic that names its image (a URL or an attachment of the
// note) next to each target, and the method that asks for it.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// Before a target's first record, for the Insert form (the chunk's
// placement flag clear): before the item's very first record a paragraph
// and an empty text run, then the graphic (BuildGraphic with the first
// number as source kind, the option text as source, the second text as
// options). 0 or the failing status; the item counts as modified.
STATUS GraphicBeforeTarget(RTActionContext* ctx);

// Behind a target's last record, for the Append form: the graphic. 0 or
// the failing status; the item counts as modified.
STATUS GraphicAfterTarget(RTActionContext* ctx);

}  // namespace qv
