// The per-target work of the simple insertions (new lines, text,
// paragraphs) and of removal: before a target's first record, behind its
// last record, and on each of its records.
#pragma once
#include "options/text.h"
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The most line-break characters one insertion of new lines holds.
constexpr DWORD kNewLinesLimit = 32;

// Insert-before work of new lines, text and paragraphs at a target's first
// record (the chunk's placement flag is 0); nothing for other codes or for
// an appending chunk. 0 or the status of the failing emission.
STATUS InsertBeforeTarget(const BYTE* record, WORD signature, DWORD length,
                          RTActionContext* ctx);

// Append work of new lines, text, paragraphs and removal behind a target's
// last record (record; at the end of the item the default text header);
// the caller has checked the placement flag. 0 or the failing status.
STATUS AppendNewLinesAfter(RTActionContext* ctx);
STATUS AppendTextAfter(RTActionContext* ctx);
STATUS AppendParagraphAfter(RTActionContext* ctx);
STATUS AppendAfterRemoval(WORD signature, RTActionContext* ctx);

// Removal of one record of a target: *drop set unless the record is part of
// the frame of an Inside target. A dropped paragraph definition is kept in
// the session's saved definitions (a reference behind the removed range may
// still name it); inside a table cell it also becomes the definition of the
// cell's column. 0.
STATUS RemoveTargetRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                          bool* drop);

}  // namespace qv
