// The per-record arms of the table and cell operations: cell borders
// (2393, read back by 2407), cell colours (2394), merging (35, 2405) and
// splitting (2406) cells, changing a table's own records (2413), the HTML
// attributes of tables and cells (2421, 2422; 2421 also reads a hotspot's
// attributes for an element kind that is neither table nor cell) and the
// property texts of a table or another target (2414, 2436).
//
// The operations that change cells work on the cells of the table a target
// is (or lies in); merging and changing a table leave the tables nested in
// it alone. Records of the loaded item are never changed in place: a
// changed record is a copy, so that a walk that fails leaves the item as it
// was.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// 1 for the codes whose work is here.
int IsTableOpAction(WORD code);

// The arm of the code for a record of a target (its node is the context's
// current node). *out and *out_length name the record the common exit
// emits (a changed copy, or the record as it came); *drop drops it.
STATUS TableOpRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     const void** out, DWORD* out_length, bool* drop);

// The end-of-target work: the cell-colour record of the target's last cell
// (2394) and the attribute record of a cell that had none (2422).
STATUS TableOpAfterTarget(RTActionContext* ctx);

// After a walk that ended with status: a merge whose last cell never came
// fails with 257 (logged). Returns the call's status.
STATUS TableOpsAfterWalk(RTActionContext* ctx, STATUS status);

// Frees the working state of the call (with the context).
void ReleaseTableOps(RTActionContext* ctx);

// The attribute kinds of the HTML-attribute methods, by name (any case):
// NAME 1, ID 2, CLASS 3, STYLE 4, TITLE 5, OTHER 6; -1 for any other name.
int HtmlAttributeKind(const char* name);
// Element kinds: "Table" 1, "Cell" 2, anything else (or null) 0 (both).
int HtmlElementKind(const char* name);

}  // namespace qv
