// The per-target work of tables (2359, and 2443 of AlterRichText), tab runs
// (2360) and form fields (2411): before a target's first record for the
// Insert methods, behind its last record for the Append methods.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The most tab characters one run holds, before a target and behind it.
constexpr DWORD kTabRunLimit = 32;

// True for the codes served here.
bool IsTableFieldArmAction(WORD code);

// Work at a target's first record (the chunk's placement flag is 0): before
// the item's very first record a table or a field gets a paragraph and an
// empty text run first; then the table (columns in the first number, rows
// in the second), the tab run or the field of the chunk's work buffers
// (named by the option text, its font the second text). Nothing for an
// appending chunk. 0 or the failing status.
STATUS TableFieldArmBeforeTarget(RTActionContext* ctx);

// Work behind a target's last record (the caller has checked the placement
// flag): the table, the tab run or the field; for 2443 the table is built
// without the fit switch the table methods set. 0 or the failing status.
STATUS TableFieldArmAfterTarget(RTActionContext* ctx);

}  // namespace qv
