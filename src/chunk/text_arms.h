// The per-record arms of the text, font and content actions over a chunk's
// targets: the text read (9: the first run, or all runs joined, into the
// session's message buffer), the text set (10: the targets' text replaced
// by one run in the first run's font, changed by the call's font spec),
// the font description of the first run (13, into scratch text 3), the
// language tag of the first text (74, into scratch text 3), the text
// direction (95), and the content tests (2304 anything but empty text
// and paragraph structure, 2305 a text record with text, 2647 as 2304),
// which add 1 to the property counter and stop the walk.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTItem;
struct RTActionContext;

// 1 for the codes whose per-record work is here.
int IsTextArmAction(WORD code);

// Before the walk of a text set: the call's font spec (second_text), or
// with none and the item's permanent pen on, its pen font, parsed into the
// context. 0, or the parser's status.
STATUS PrepareTextArm(RTActionContext* ctx, VexilRTItem* item, const char* second_text);

// The arm of the code for the record at the context's current node; *drop
// set for a record the rebuilt item leaves out.
STATUS TextArmRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     bool* drop);

}  // namespace qv
