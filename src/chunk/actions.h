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

namespace qv {

// The codes the engine names (the property and query actions, then the
// insertion and change operations, then the graphic, attachment, matching
// and repair operations).
constexpr WORD kActionEnumerate = 1;  // target enumeration
constexpr WORD kActionSortKeys = 2;   // the sort keys of Sort
constexpr WORD kActionSortByRow = 11;
constexpr WORD kActionHideFormula = 25;
constexpr WORD kActionMergeMargins = 35;
constexpr WORD kActionParagraphIdBase = 37;  // the paragraph-id base of a copy
constexpr WORD kActionCleanUpRecords = 49;   // also the text operations' record clean-up
constexpr WORD kActionGenerateInPlace = 89;
constexpr WORD kActionAnchor = 2351;
constexpr WORD kActionLink = 2353;
constexpr WORD kActionNewLines = 2354;
constexpr WORD kActionCopyChunk = 2356;
constexpr WORD kActionCopyItem = 2357;
constexpr WORD kActionCopySubform = 2358;
constexpr WORD kActionText = 2361;
constexpr WORD kActionChangeFont = 2363;
constexpr WORD kActionChangeParagraph = 2364;
constexpr WORD kActionRemove = 2366;
constexpr WORD kActionHighlight = 2372;
constexpr WORD kActionHighlightText = 2373;
constexpr WORD kActionLinkMatching = 2386;
constexpr WORD kActionMakeLink = 2387;
constexpr WORD kActionMakeLinkOtherForm = 2388;
constexpr WORD kActionRemoveHotspots = 2389;
constexpr WORD kActionRemoveLinks = 2390;
constexpr WORD kActionRemoveSections = 2391;
constexpr WORD kActionReplaceText = 2392;
constexpr WORD kActionFindText = 2398;
constexpr WORD kActionReplaceTextInFont = 2399;
constexpr WORD kActionSection = 2404;
constexpr WORD kActionMergeCells = 2405;
constexpr WORD kActionSplitCells = 2406;
constexpr WORD kActionPageBreak = 2409;
constexpr WORD kActionChangeTable = 2413;
constexpr WORD kActionParagraph = 2417;
constexpr WORD kActionGenerate = 2419;
constexpr WORD kActionImageResource = 2424;
constexpr WORD kActionRemoveFields = 2430;
constexpr WORD kActionLayer = 2442;
constexpr WORD kActionCopyForm = 2808;
constexpr WORD kActionCopyPage = 2809;
constexpr WORD kActionLinkMatchingOutput = 2816;
constexpr WORD kActionLinkMatchingInWalk = 2819;

// Sub-actions the engine names.
constexpr DWORD kSubActionExists = 2315;      // stop at the first target record
constexpr DWORD kSubActionFirstRecord = 2316;
constexpr DWORD kSubActionLastRecord = 2321;
constexpr DWORD kSubActionRange = 2427;       // first and last target record
constexpr DWORD kSubActionKeywordMatching = 2804;
constexpr DWORD kSubActionCollectOnly = 2818;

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
