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
constexpr WORD kGraphicFirst = 2801, kGraphicLast = 2828;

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
    {kActionEnumerate, "target enumeration", 0},
    {kActionSortKeys, "Sort: sort keys", kKeepsItemStatus | kEndArm},
    {4, "", kRebuilds},
    {6, "", kRebuilds},
    {8, "", kRebuilds},
    {9, "GetTextValue", 0},
    {10, "SetTextValue", kRebuilds},
    {kActionSortByRow, "SortByRow", kKeepsItemStatus},
    {17, "", kRebuilds},
    {19, "", kRebuilds},
    {21, "", kRebuilds},
    {23, "", kRebuilds},
    {kActionHideFormula, "hide formula", kRebuilds | kEndArm},
    {30, "", kRebuilds},
    {32, "", kRebuilds},
    {34, "", kRebuilds},
    {kActionMergeMargins, "MergeCells: margins", kNotBuilt},
    {36, "", kEndArm},
    {kActionParagraphIdBase, "paragraph-id base of a copy", 0},
    {40, "", kRebuilds},
    {42, "", kRebuilds | kEndArm},
    {44, "", kRebuilds},
    {48, "SetPropertyNumber", kRebuilds | kEndArm},
    {kActionCleanUpRecords, "SetPropertyNumber: record clean-up", kRebuilds},
    {54, "", kRebuilds},
    {55, "", kRebuilds},
    {68, "ConvertBitmaps", kRebuilds},
    {69, "ExpandPabDefs", kRebuilds},
    {71, "SwitchRTFieldsToHTMLEditor", kRebuilds},
    {72, "SwitchRTFieldToNotSaveAsMIME", kRebuilds},
    {73, "AddImageToZip", 0},
    {76, "AddAttachmentsToZip", 0},
    {77, "GetRichTextStat", 0},
    {80, "GetTextMD5", 0},
    {81, "GetRichTextMD5", 0},
    {88, "AppendRenderedNote", kRebuilds},
    {kActionGenerateInPlace, "GenerateXML in place", kRebuilds | kEndArm},

    {kActionAnchor, "anchor", kEndArmOnAppend},
    {2352, "import file", kEndArmOnAppend},
    {kActionLink, "link", kEndArmOnAppend},
    {kActionNewLines, "new lines", kEndArmOnAppend},
    {2355, "AppendRow", kEndArmOnAppend},
    {kActionCopyChunk, "chunk copy", kWholeMargins | kEndArmOnAppend},
    {kActionCopyItem, "item copy", kWholeMargins | kEndArmOnAppend},
    {kActionCopySubform, "subform body copy", kEndArmOnAppend},
    {2359, "table", kEndArmOnAppend},
    {2360, "tabs", kEndArmOnAppend},
    {kActionText, "text", kEndArmOnAppend},
    {2362, "ChangeDoclinks", 0},
    {kActionChangeFont, "ChangeFont", kNotBuilt | kDropUnmodified},
    {kActionChangeParagraph, "ChangeParagraph", kNotBuilt},
    {2365, "", kReadOnly},
    {kActionRemove, "Remove", kEndArmOnAppend},
    {2367, "ExportGraphic", kReadOnly},
    {2368, "FontInUse", kReadOnly},
    {2369, "", kReadOnly},
    {2370, "", kReadOnly},
    {2371, "", kReadOnly},
    {kActionHighlight, "Highlight", kNotBuilt | kDropUnmodified},
    {kActionHighlightText, "HighlightText", kNotBuilt | kWildcards | kDropUnmodified},
    {kActionLinkMatching, "link matching", kKeepsMark, kSubActionKeywordMatching},
    {kActionMakeLink, "MakeLink", kEndArm},
    {kActionMakeLinkOtherForm, "MakeLink, other form", kEndArm},
    {kActionRemoveHotspots, "RemoveHotspots", kNotBuilt},
    {kActionRemoveLinks, "RemoveLinks", kNotBuilt},
    {kActionRemoveSections, "RemoveSections", kNotBuilt},
    {kActionReplaceText, "ReplaceText", kWildcards | kDropUnmodified},
    {2393, "SetCellBorders", 0},
    {2394, "SetCellColor", kEndArm},
    {2396, "Sort", 0},
    {kActionFindText, "find text", kReadOnly | kWildcards},
    {kActionReplaceTextInFont, "replace text in a font", kWildcards | kDropUnmodified},
    {2400, "", kReadOnly},
    {2401, "", kReadOnly},
    {2402, "", kReadOnly},
    {2403, "", kReadOnly},
    {kActionSection, "MakeSection", kEndArm},
    {kActionMergeCells, "MergeCells", kNotBuilt},
    {kActionSplitCells, "SplitCells", kNotBuilt},
    {2407, "GetCellBorder", kReadOnly},
    {2408, "", kReadOnly},
    {kActionPageBreak, "page break", kEndArmOnAppend},
    {2411, "field", kEndArmOnAppend},
    {kActionChangeTable, "ChangeTable", kNotBuilt},
    {2414, "GetTableProperties", kReadOnly},
    {kActionParagraph, "paragraph", kEndArmOnAppend},
    {2418, "", kReadOnly},
    {kActionGenerate, "GenerateXML", kReadOnly | kEndArm},
    {2420, "", kReadOnly},
    {2421, "GetHTMLValue", kReadOnly},
    {2422, "SetHTMLValue", kEndArm},
    {2423, "hotspot", kEndArmOnAppend},
    {kActionImageResource, "image resource", kEndArmOnAppend},
    {2427, "", kReadOnly},
    {kActionRemoveFields, "RemoveFields", kNotBuilt},
    {2431, "", kReadOnly},
    {2432, "", kReadOnly},
    {2435, "", kReadOnly},
    {2436, "GetTargetProperties", kReadOnly},
    {2437, "", kEndArm},
    {2438, "AppendGraphic", kEndArmOnAppend},
    {kActionLayer, "AppendLayer", kEndArmOnAppend},
    {2443, "", kEndArmOnAppend},
    {2444, "", kReadOnly},
    {2447, "SetImageHotspot", kEndArm},
    {2448, "AppendHTML", kEndArmOnAppend},

    {2804, "", kReadOnly},
    {2807, "ExportGraphic", 0},
    {kActionCopyForm, "form body copy", kEndArmOnAppend},
    {kActionCopyPage, "page body copy", kEndArmOnAppend},
    {2812, "file attachment", kEndArmOnAppend},
    {2814, "RefreshAttachmentIcon", 0},
    {2815, "RenameAttachment", 0},
    {kActionLinkMatchingOutput, "link-matching output", kKeepsMark},
    {2818, "", kReadOnly},
    {kActionLinkMatchingInWalk, "link matching in the walk", 0, kSubActionCollectOnly},
    {2822, "FixupGraphics", 0},
    {2823, "VerifyGraphics", kReadOnly},
    {2825, "GetEncodedValue", kReadOnly},
    {2826, "ExtractOLEFile", kReadOnly},
    {2827, "ResetGraphicDimensions", 0},
    {2828, "Fixup", 0},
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
