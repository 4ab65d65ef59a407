// The action descriptors, one row per code of the two operation ranges,
// and the rebuild rule of every code.
#include "chunk/actions.h"

#include <array>

namespace qv {
namespace {

constexpr WORD kInsertFirst = 2351, kInsertLast = 2449;
constexpr WORD kGraphicFirst = 2801, kGraphicLast = 2828;
constexpr WORD kInsertRows = kInsertLast - kInsertFirst + 1;
constexpr WORD kGraphicRows = kGraphicLast - kGraphicFirst + 1;

// The operations of the two ranges that only read the item.
constexpr WORD kReadOnlyOperations[] = {2365, 2367, 2368, 2369, 2370, 2371, 2398, 2400, 2401, 2402,
                                        2403, 2407, 2408, 2414, 2418, 2419, 2420, 2421, 2427, 2431,
                                        2432, 2435, 2436, 2444, 2804, 2818, 2823, 2825, 2826};

// The property and query actions (4 to 89) that change the item.
constexpr WORD kRebuildingQueries[] = {4,  6,  8,  10, 17, 19, 21, 23, 25, 30, 32, 34, 40,
                                       42, 44, 48, 49, 54, 55, 68, 69, 71, 72, 88, 89};

// Change operations of the simple edits whose per-record work is not built
// yet: the engine refuses them before it loads anything, so that a method
// never reports a change it did not make. An operation leaves this list
// when its work lands.
constexpr WORD kChangesNotBuilt[] = {35,   2363, 2364, 2372, 2373, 2389,
                                     2390, 2391, 2405, 2406, 2413, 2430};

constexpr bool Listed(const WORD* list, int count, WORD code) {
  for (int i = 0; i < count; ++i)
    if (list[i] == code) return true;
  return false;
}

template <WORD First, WORD Count>
constexpr std::array<rtaction_info, Count> Rows() {
  std::array<rtaction_info, Count> rows{};
  for (WORD i = 0; i < Count; ++i) {
    const WORD code = static_cast<WORD>(First + i);
    rows[i] = {code, Listed(kReadOnlyOperations, std::size(kReadOnlyOperations), code) ? 0u : 1u};
  }
  return rows;
}

constexpr auto kInsertActions = Rows<kInsertFirst, kInsertRows>();
constexpr auto kGraphicActions = Rows<kGraphicFirst, kGraphicRows>();

}  // namespace

const rtaction_info* ActionDescriptor(WORD code) {
  if (code >= kInsertFirst && code <= kInsertLast) return &kInsertActions[code - kInsertFirst];
  if (code >= kGraphicFirst && code <= kGraphicLast) return &kGraphicActions[code - kGraphicFirst];
  return nullptr;
}

int ActionNotBuilt(WORD code) {
  return Listed(kChangesNotBuilt, std::size(kChangesNotBuilt), code) ? 1 : 0;
}

int ActionRebuilds(WORD code, DWORD sub_action) {
  // Keyword matching only collects keywords; so does the in-walk matching
  // pass asked to collect.
  if (code == kActionLinkMatching && sub_action == kSubActionKeywordMatching) return 0;
  if (code == kActionLinkMatchingInWalk && sub_action == kSubActionCollectOnly) return 0;
  if (const rtaction_info* row = ActionDescriptor(code)) return static_cast<int>(row->rebuilds);
  if (code >= 4 && code <= 89)
    return Listed(kRebuildingQueries, std::size(kRebuildingQueries), code) ? 1 : 0;
  return 0;  // property identifiers used as codes, and every other code
}

}  // namespace qv
