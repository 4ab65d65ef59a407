// Action codes of the chunk engine and their descriptor rows. Every code the
// engine treats apart has one row (chunk/actions.cpp) carrying its name and
// every trait the driver and the stages ask of it: whether a call rebuilds
// the item, whether its change work is built yet, whether its search text
// takes wildcards, whether cell paragraphs are fitted by level, whether a
// dropped record leaves the item unmodified, whether re-emitted matching
// output keeps the emitter's mark, and whether a failed walk leaves the
// item's status word alone.
#pragma once
#include "platform/types.h"
#include "records/action_codes.h"

namespace qv {

// Sub-actions the engine names.
constexpr DWORD kSubActionExists = 2315;      // stop at the first target record
constexpr DWORD kSubActionFirstRecord = 2316;
constexpr DWORD kSubActionLastRecord = 2321;
constexpr DWORD kSubActionRange = 2427;       // first and last target record
constexpr DWORD kSubActionKeywordMatching = 2804;
constexpr DWORD kSubActionCollectOnly = 2818;
constexpr DWORD kSubActionRenderNote = 2829;  // the render-note pass over a form body

// Where a code acts at the end of a target (chunk/insert_at_end.cpp).
enum ActionEndArm : BYTE {
  kEndArmNone,  // not at all
  kEndArmAlways,
  kEndArmWhenAppending,  // only when the chunk appends (its append flag is set)
};

// One action descriptor. code and rebuilds are the descriptor proper; the
// rest are the code's traits, each asked of the row by the one place that
// acts on it.
struct rtaction_info {
  DWORD code;
  DWORD rebuilds;            // a call rebuilds the item (before the sub-action rule)
  const char* name;          // the method or operation the code serves ("" when unnamed)
  bool notBuilt;             // refused before anything loads: the change work is not built yet
  bool wildcardSensitive;    // the search text may hold '*' and '?'
  bool marginsByLevel;       // cell paragraphs are fitted to their cells level by level
  bool dropKeepsUnmodified;  // a dropped record does not count as a change of the item
  bool keepsEmitterMark;     // re-emitted link-matching output keeps the emitter's mark
  bool keepsItemStatus;      // a failed walk leaves the item's status word alone
  ActionEndArm endArm;       // acts at the end of a target
  DWORD readOnlySubAction;   // with this sub-action (non-zero) the call only reads
};

// The descriptor row of a code of the insertion and change operations
// (2351 to 2449) or of the graphic, attachment, matching and repair
// operations (2801 to 2828); null for any other code.
const rtaction_info* ActionDescriptor(WORD code);

// The row of any code: its descriptor row, the row of a property or query
// action the engine treats apart, or the row every other code shares (no
// name, read-only, every trait off but margins by level).
const rtaction_info& ActionRow(WORD code);

// 1 for a change operation whose work the engine does not do yet (it
// answers ERR_QV_NOT_IMPLEMENTED before loading anything), else 0.
int ActionNotBuilt(WORD code);

// 1 when a call with the code and sub-action rebuilds the item, else 0.
int ActionRebuilds(WORD code, DWORD sub_action);

}  // namespace qv
