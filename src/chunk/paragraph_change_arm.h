// Change paragraph (2364) of part of an item. A definition that has the
// attributes of the call's second paragraph string is changed under a new
// id, so that paragraphs outside the targets keep the stored one: a
// definition record in a target goes out changed under its new id (the
// stored one is saved for the references behind the targets, which the
// emitter precedes by it); a reference in a target is re-pointed to the
// changed copy of its definition (made and emitted in front of it the first
// time); a paragraph in a target without a reference of its own, and a
// target that starts inside a paragraph, get a reference to the changed
// copy of the definition in force. The first paragraph behind a changed
// target that has no reference of its own gets the stored id back, so
// that it does not take the change over. The whole item is changed in
// place by the restyle arms.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;
struct RTRecordList;
struct RTRecordNode;

// 1 when every level of the chunk's walk selects Everything.
int TargetsWholeItem(const RTActionContext* ctx);

// Before the walk: the default definition and the first new id (above
// every definition and reference id the item holds).
void PrepareParagraphChange(RTActionContext* ctx, const RTRecordList* list);

// The arm for a record of a target. *drop: the record went out changed.
// 257 with the message "ORSAN: Unable to save additional obsoleted PAB
// definitions." when 1,000 definitions are saved already, or when the new
// ids run out; the call then leaves the item as it was.
STATUS ChangeParagraphRecord(const BYTE* record, WORD signature, DWORD length,
                             RTActionContext* ctx, bool* drop);

// At a target's start: a target whose first record is no paragraph,
// paragraph reference, paragraph definition or table cell gets a reference
// to the changed copy of the definition in force.
STATUS ChangeParagraphAtTarget(WORD signature, RTActionContext* ctx);

// For each record copied unchanged behind a target: after the first
// paragraph record whose paragraph has no reference of its own, the
// stored id in force comes back; a reference there ends the wait.
STATUS RestoreParagraphAfter(const RTRecordNode* node, RTActionContext* ctx);

}  // namespace qv
