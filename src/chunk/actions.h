// Action codes of the chunk engine and the action descriptors: whether a
// call with a given code rebuilds the item (emits a new record list,
// replaces the item's records by it and commits the item) or only reads it.
#pragma once
#include "platform/types.h"

namespace qv {

// Codes and sub-actions the engine itself names.
constexpr WORD kActionEnumerate = 1;       // target enumeration
constexpr WORD kActionSortKeys = 2;
constexpr WORD kActionSortByRow = 11;
constexpr WORD kActionCleanUpRecords = 49;  // also the text operations' record clean-up
constexpr WORD kActionLinkMatching = 2386;
constexpr WORD kActionLinkMatchingInWalk = 2819;
constexpr WORD kActionNewLines = 2354;
constexpr WORD kActionText = 2361;
constexpr WORD kActionRemove = 2366;
constexpr WORD kActionParagraph = 2417;
constexpr DWORD kSubActionExists = 2315;      // stop at the first target record
constexpr DWORD kSubActionFirstRecord = 2316;
constexpr DWORD kSubActionLastRecord = 2321;
constexpr DWORD kSubActionRange = 2427;       // first and last target record
constexpr DWORD kSubActionKeywordMatching = 2804;
constexpr DWORD kSubActionCollectOnly = 2818;

// One action descriptor: the code and whether it rebuilds the item.
struct rtaction_info {
  DWORD code;
  DWORD rebuilds;
};

// The descriptor row of a code of the insertion and change operations
// (2351 to 2449) or of the graphic, attachment, matching and repair
// operations (2801 to 2828); null for any other code.
const rtaction_info* ActionDescriptor(WORD code);

// 1 for a change operation whose work the engine does not do yet (it
// answers ERR_QV_NOT_IMPLEMENTED before loading anything), else 0.
int ActionNotBuilt(WORD code);

// 1 when a call with the code and sub-action rebuilds the item, else 0.
int ActionRebuilds(WORD code, DWORD sub_action);

}  // namespace qv
