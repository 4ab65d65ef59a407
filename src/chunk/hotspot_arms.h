// The per-target work of hotspots (2423): a hotspot of the session's kind
// and code type, with the code the method left in the message buffer,
// built before a target (Insert) or behind it (Append).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;
class VexilRTItem;

// True for the codes served here.
bool IsHotspotArmAction(WORD code);

// The hotspot at a target: before it (behind false) for the Insert method,
// behind it (behind true) for the Append method; the other side does
// nothing. The label is the second text (number 4 its length), the options
// the option text. 0 or the builder's status.
STATUS HotspotArmAtTarget(RTActionContext* ctx, bool behind);

// The font of the hotspot's text: the item's ActionHotspotFont, "DARKGREEN
// +UNDERLINE" when it has none. 0 or the parser's status.
STATUS PrepareHotspotFont(RTActionContext* ctx, const VexilRTItem* item);

}  // namespace qv
