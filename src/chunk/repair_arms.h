// Rich-text repair (action 2828, VexilRTChunk::Fixup), per record, by the
// kind in the sub-action:
// - 11: check-mark list paragraphs get "[ ] " or "[x] " before their first
//   text; keyword lists, and keyword controls held in a hotspot, become
//   their choices as text;
// - 12 and 13: a text bracket standing just before a hotspot's bracket is
//   dropped, one standing just inside a hotspot moves behind the hotspot's
//   begin, hotspot ends that close nothing are dropped, link hotspots still
//   open before a doclink are closed there; 13 also takes the check-mark
//   formatting out of paragraph definitions;
// - any other kind: table structure. A table that ends before its first
//   cell, or that a paragraph follows before any cell, goes; a cell or end
//   outside every table goes; a cell or end of the other table kind than
//   the table it stands in (old and nested table records mixed) is given
//   that table's kind; a stray table data extension goes with the border
//   and bracket records behind it.
// Every repair counts one in the session's result count. The looks along
// the list that a repair needs are answered from what one forward scan
// per pass has seen, so a pass stays linear in the item's records.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The repair kinds the arm knows apart.
constexpr DWORD kRepairDoclinks = 10;
constexpr DWORD kRepairCheckmarks = 11;
constexpr DWORD kRepairHotspots = 12;
constexpr DWORD kRepairHotspotsAndCheckmarks = 13;

// The arm for the record at the context's current node. *drop: the record
// does not go out as it stands (it was dropped, or went out rewritten). 0,
// or the status of an emission that failed.
STATUS RepairRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                    bool* drop);

}  // namespace qv
