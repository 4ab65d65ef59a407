// The measuring arms over a chunk's targets and the paragraph-definition
// expansion: the MD5 digest of the text (80) and of the rich text (81,
// paragraph definitions and style names left out, paragraph ids zeroed,
// so that renumbered definitions digest alike), the text length (82) and
// the rich-text length (83) added into the session's result count, and
// the expansion of paragraph definitions shorter than the whole host
// layout (69).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// 1 for the codes whose per-record work is here.
int IsDigestArmAction(WORD code);

// Before the walk of 80 or 81: a tracked digest context, started (263 when
// it cannot be had). 0 for every other code.
STATUS PrepareDigest(RTActionContext* ctx);
// After the walk of 80 or 81: when the walk succeeded, the digest as 32
// lower-case hexadecimal digits into the session's message buffer (its
// length word 32), the step's status the call's; the context is released
// in every case.
STATUS FinishDigest(RTActionContext* ctx, STATUS status);

// The arm of the code for the record at the context's current node; *out
// and *out_length name a replacing record (69).
STATUS DigestArmRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                       const void** out, DWORD* out_length);

}  // namespace qv
