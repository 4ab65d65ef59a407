// The copy arms of the insertion stages: another chunk's, item's or design
// element's records emitted at the target (before it for an Insert, after
// it for an Append), and the paragraph-id base that the copy methods read
// before they copy.
#pragma once
#include "chunk/actions.h"
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// True for the codes whose arm is CopySourceAtTarget: 2356 (chunk), 2357
// (item), 2358 (subform body), 2808 (form body), 2809 (page body).
bool IsCopyAction(WORD code);

// Emits the source's records at the insertion point: the walk's node,
// record counter and range are kept across the copy; with the context's
// second number set (keep paragraphs) the copy goes on under the
// paragraph definition in force at the target. The first number is the
// paragraph-id base. The status of AppendSourceRecords.
STATUS CopySourceAtTarget(RTActionContext* ctx);

// Action 37: the highest paragraph-definition id of the context's item (50
// when it has none) into the session's paragraph-id base. Always 0.
STATUS StoreParagraphIdBase(RTActionContext* ctx);

}  // namespace qv
