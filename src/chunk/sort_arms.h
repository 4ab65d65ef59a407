// The sort passes of a chunk: the key passes over targets (2) and over the
// rows of a table (11) build one sort entry per target or row (its record
// range and key text) and hand them to the chunk; the rewrite (2396) sorts
// the chunk's entries and copies each entry's records, from the item as it
// stood before the walk, into the place of the target of the same rank;
// 2397 drops the targets' records.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;
class VexilRTChunk;

// 1 for the codes of the sort passes.
int IsSortAction(WORD code);

// The arm of the code for a record of a target. *drop drops it.
STATUS SortRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                  bool* drop);

// After a walk that ended with status: a rewrite without two entries or
// without a key fails with 1026. Returns the call's status.
STATUS SortAfterWalk(RTActionContext* ctx, STATUS status);

// The end of a call: a key pass that succeeded hands its entries to the
// chunk (whose earlier ones go); a failed one frees its own and leaves the
// chunk's. A rewrite releases the chunk's entries.
void FinishSortPass(RTActionContext* ctx, VexilRTChunk* chunk, STATUS status);

// The longest text key, in bytes (cut on a whole character).
constexpr DWORD kSortKeyLimit = 1023;

}  // namespace qv
