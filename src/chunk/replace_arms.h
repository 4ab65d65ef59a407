// Replacing a search text in the records other than text runs (actions
// 2392 and 2399, as the call's scope bits ask): hotspot data, link
// records, section titles, paragraph hide formulas, button labels and
// table labels.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// Scope bits of the replacement (number 3 of the call).
constexpr DWORD kReplaceScopeText = 1;  // text runs (chunk/restyle_arms.cpp)
constexpr DWORD kReplaceScopeNonText = 2;
constexpr DWORD kReplaceScopeFormula = 4;
constexpr DWORD kReplaceScopeHideWhen = 8;
constexpr DWORD kReplaceScopeUrl = 16;
constexpr DWORD kReplaceScopeEverything = 31;

// The replacement in the record at the context's current node when it is
// one of the kinds its scope names. A record whose text changes goes out
// rebuilt (*drop set): the text's length word and the record's length set,
// one zero byte added to an odd length, a hotspot's flag 0x10000 cleared.
// A record with no match, one whose offsets or lengths do not hold, and a
// formula this platform did not compile pass as stored (the latter two
// with a log line). A result that does not fit (the replaced text past the
// scratch text, the record past 65,535 bytes) or a formula that cannot be
// read or compiled again stops the walk with its status and a log line.
STATUS ReplaceInRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                       bool* drop);

}  // namespace qv
