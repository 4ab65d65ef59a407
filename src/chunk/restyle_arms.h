// The per-record arms of the actions that restyle or rewrite the text of a
// chunk's targets: change font (2363), highlight (2372), highlight a search
// text (2373), replace a search text (2392, 2399), take the language tag
// off (2824). A text run (a text record, a text effect, or a BEGIN
// bracketing text) goes to the text-span action, which re-emits it whole;
// with number 1 set, 2363 and 2372 also change the font of section title
// bars and buttons. Change paragraph
// (2364) changes the paragraph definitions of the whole item in place, and
// those of part of an item under new ids (chunk/paragraph_change_arm.h); find
// (2398) leaves the last occurrence of a search text in the session's first
// scratch text; text to links (2385) makes each occurrence in plain text a
// link.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTItem;
struct RTActionContext;

// 1 for the codes whose per-record work is here.
int IsRestyleArmAction(WORD code);

// The font specs of these codes, before anything is loaded: 2363 its option
// text (the change) and second text (the runs it applies to); 2372 and 2373
// the item's HighlightFont; 2392 and 2399 the item's PermanentPenFont when
// its PermanentPen is on, else no change; 2364 its two paragraph strings
// (the change, and what a definition must have to be changed). The parse
// status.
STATUS PrepareRestyleArguments(RTActionContext* ctx, const VexilRTItem* item,
                               const char* option_text, const char* second_text);

// The arm for the record at the context's current node. *drop: the record
// went out already (with its run) or in a changed form.
STATUS RestyleRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     bool* drop);

}  // namespace qv
