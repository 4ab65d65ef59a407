// The row copy (action 2355): the records of a template row of the chunk's
// own item, found by an enumeration run before, copied in as a new row:
// behind the last row of a Table target when appending (the table's
// announced row count goes up by one), in front of each Row target when
// inserting, behind each Row target when appending. With the third number
// zero the copied cells are rebuilt from the session's column texts; else
// the row is copied as it stands. The template range is the call's first
// two numbers, or else the session's last enumerated range.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

int IsRowCopyAction(WORD code);

// The per-record arm: for a Table target with the append flag, the own
// table's announced row count, and the copy in front of the own table's
// end. out is the record to emit instead (its length unchanged).
STATUS RowCopyRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     const void** out);

// The target-start arm: a Row target with the append flag clear gets the
// copy in front of it.
STATUS RowCopyAtTargetStart(RTActionContext* ctx);

// The end arm: a Row target with the append flag gets the copy behind it.
STATUS RowCopyAfterTarget(RTActionContext* ctx);

}  // namespace qv
