// The three per-record stages of a target (called by the record walk) and
// the resume range they share with the driver.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;
struct RTRecordNode;

// The target-start stage, with the target's first record: emits the resume
// range first (a rebuilding call), then the target-start work of the action.
// 0 to go on, else the status that ends the walk.
STATUS InsertAtTarget(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx);

// The per-record stage, for every record of an open target and for
// single-record targets: the arm of the action code, then the common exit
// (the record, or what the arm made of it, emitted in a rebuilding call).
// 0 to go on, 546 to stop the walk without error, else an error.
STATUS ActOnRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx);

// The end stage (chunk/insert_at_end.cpp): after a target's last record,
// and once at the end of the item when an end insertion is pending (with
// the item's default text header as an 8-byte text record). Dispatches on
// the action code: the target listing ends at its last target, the
// generate actions render the target (2419 into the render context, 89 back
// into the item as pass-through HTML records); new lines, text, paragraphs
// and removal append their records (chunk/insertions.h); codes whose arm is not built
// yet answer ERR_QV_NOT_IMPLEMENTED where the arm would act, and codes
// outside the table 0.
STATUS InsertAtEnd(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx);

// Emits, unchanged, the records of the resume range from its node up to
// (not including) stop, or to the end of the list when stop is null; the
// range is cleared when that succeeds.
STATUS EmitResumeRange(RTActionContext* ctx, const RTRecordNode* stop);

}  // namespace qv
