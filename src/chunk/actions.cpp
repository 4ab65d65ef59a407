// The action rows: one per code the engine treats apart, written once below
// with the code's name and traits; the descriptor table of the two operation
// ranges and the rows of the property and query actions are made from them
// at compile time.
#include "chunk/actions.h"

#include <array>

namespace qv {
namespace {

constexpr WORD kQueryFirst = 1, kQueryLast = 95;
constexpr WORD kInsertFirst = 2351, kInsertLast = 2449;
constexpr WORD kGraphicFirst = 2801, kGraphicLast = 2829;  // 2829: the rendered-note copy

// The traits a code is written with. A code of the two operation ranges
// rebuilds the item unless it is kReadOnly; any other code only reads it
// unless it is kRebuilds.
enum Trait : unsigned {
  kReadOnly = 1u << 0,
  kRebuilds = 1u << 1,
  kNotBuilt = 1u << 2,  // per-record work not built: refused before loading
  kWildcards = 1u << 3,
  kWholeMargins = 1u << 4,  // cell paragraphs not fitted by level (another item's rich text)
  kDropUnmodified = 1u << 5,
  kKeepsMark = 1u << 6,
  kKeepsItemStatus = 1u << 7,
  kEndArm = 1u << 8,          // acts at the end of a target
  kEndArmOnAppend = 1u << 9,  // the same only when the chunk appends
};

struct Entry {
  WORD code;
  const char* name;
  unsigned traits;
  DWORD readOnlySubAction = 0;
};

constexpr Entry kEntries[] = {
#define QV_NAMED_ACTION(name, code, text, traits, sub) {name, text, traits, sub},
#define QV_ACTION(code, text, traits, sub) {code, text, traits, sub},
#define QV_ACTION_CODE(name, code)
#include "records/actions.def"
#undef QV_NAMED_ACTION
#undef QV_ACTION
#undef QV_ACTION_CODE
};

constexpr bool InRange(WORD code, WORD first, WORD last) { return code >= first && code <= last; }
constexpr bool InOperationRanges(WORD code) {
  return InRange(code, kInsertFirst, kInsertLast) || InRange(code, kGraphicFirst, kGraphicLast);
}

constexpr rtaction_info MakeRow(WORD code) {
  rtaction_info row{code,  InOperationRanges(code) ? 1u : 0u,
                    "",    false,
                    false, true,
                    false, false,
                    false, kEndArmNone,
                    0};
  for (const Entry& e : kEntries) {
    if (e.code != code) continue;
    if (e.traits & kReadOnly) row.rebuilds = 0;
    if (e.traits & kRebuilds) row.rebuilds = 1;
    row.name = e.name;
    row.notBuilt = (e.traits & kNotBuilt) != 0;
    row.wildcardSensitive = (e.traits & kWildcards) != 0;
    row.marginsByLevel = (e.traits & kWholeMargins) == 0;
    row.dropKeepsUnmodified = (e.traits & kDropUnmodified) != 0;
    row.keepsEmitterMark = (e.traits & kKeepsMark) != 0;
    row.keepsItemStatus = (e.traits & kKeepsItemStatus) != 0;
    row.endArm = (e.traits & kEndArm)           ? kEndArmAlways
                 : (e.traits & kEndArmOnAppend) ? kEndArmWhenAppending
                                                : kEndArmNone;
    row.readOnlySubAction = e.readOnlySubAction;
  }
  return row;
}

template <WORD First, WORD Last>
constexpr std::array<rtaction_info, Last - First + 1> Rows() {
  std::array<rtaction_info, Last - First + 1> rows{};
  for (WORD i = 0; i < rows.size(); ++i) rows[i] = MakeRow(static_cast<WORD>(First + i));
  return rows;
}

// Every written code lies in a range that has rows, and is written once.
constexpr bool EntriesSound() {
  for (const Entry& e : kEntries) {
    if (!InRange(e.code, kQueryFirst, kQueryLast) && !InOperationRanges(e.code)) return false;
    int same = 0;
    for (const Entry& f : kEntries) same += f.code == e.code ? 1 : 0;
    if (same != 1) return false;
    if ((e.traits & kReadOnly) && (e.traits & kRebuilds)) return false;
  }
  return true;
}
static_assert(EntriesSound(), "each action code is written once, in a range that has rows");

constexpr auto kQueryRows = Rows<kQueryFirst, kQueryLast>();
constexpr auto kInsertRows = Rows<kInsertFirst, kInsertLast>();
constexpr auto kGraphicRows = Rows<kGraphicFirst, kGraphicLast>();
constexpr rtaction_info kOtherRow = MakeRow(0);

}  // namespace

const rtaction_info* ActionDescriptor(WORD code) {
  if (InRange(code, kInsertFirst, kInsertLast)) return &kInsertRows[code - kInsertFirst];
  if (InRange(code, kGraphicFirst, kGraphicLast)) return &kGraphicRows[code - kGraphicFirst];
  return nullptr;
}

const rtaction_info& ActionRow(WORD code) {
  if (const rtaction_info* row = ActionDescriptor(code)) return *row;
  if (InRange(code, kQueryFirst, kQueryLast)) return kQueryRows[code - kQueryFirst];
  return kOtherRow;
}

int ActionNotBuilt(WORD code) { return ActionRow(code).notBuilt ? 1 : 0; }

int ActionRebuilds(WORD code, DWORD sub_action) {
  const rtaction_info& row = ActionRow(code);
  // Keyword matching only collects keywords; so does the in-walk matching
  // pass asked to collect.
  if (row.readOnlySubAction != 0 && row.readOnlySubAction == sub_action) return 0;
  return static_cast<int>(row.rebuilds);
}

}  // namespace qv
