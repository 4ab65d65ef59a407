// The per-record arms of two read-only actions over a chunk's targets: the
// text statistics (77: bytes, characters or words of text, added into the
// session's result count) and whether a text run uses a font (2368: "1"
// into the session's first scratch text).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// 1 for the codes whose per-record work is here.
int IsQueryArmAction(WORD code);

// The arm of the code for the record at the context's current node.
STATUS QueryRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx);

}  // namespace qv
