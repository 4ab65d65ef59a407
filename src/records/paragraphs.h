// Paragraph definitions as text and as changes.
//
// A paragraph-style string ("LEFTMARGIN=1.5 Justify=center +KEEP_WITH_NEXT
// BULLET") is the option-string form of a paragraph definition. The parser
// turns it into a definition plus what says which attributes were given and
// which flags are to be added or removed (RTParagraphChange); the applier
// merges such a change into an existing definition; the matcher tests a
// definition against a parsed pattern; the describer writes a definition back
// in the same language (or as an HTML paragraph tag or list style).
//
// Definitions here are CDPABDEFEXT in host form; a record shorter than the
// whole layout is read through a zero-filled copy (LoadParagraphDefinition).
// Lengths are twips (1,440 per inch). Nothing here allocates.
#pragma once
#include <cstdint>

#include "platform/types.h"
#include "records/pabdef.h"
#include "records/rtnotes.h"

namespace qv {

struct RTActionContext;

// Indices of the given marks: which attribute a style string named.
enum ParagraphGiven : int {
  kGivenLeftMargin = 0,
  kGivenRightMargin = 1,
  kGivenFirstLineMargin = 2,
  kGivenSpacingAbove = 3,
  kGivenSpacingBelow = 4,
  kGivenLineSpacing = 5,
  kGivenTabs = 6,
  kGivenTabInterval = 7,
  kGivenJustification = 8,
  kGivenFlags = 9,          // the definition's flag words hold the answer
  kGivenAdd = 10,           // something to add
  kGivenRemove = 11,        // something to remove
  kGivenLeftExtension = 12,       // left-margin offset or percent
  kGivenRightExtension = 13,      // right-margin offset or percent
  kGivenFirstLineExtension = 14,  // first-line offset or percent
  kGivenShiftLeftOffset = 15,
  kGivenShiftRightOffset = 16,
  kGivenShiftLeftPercent = 17,
  kGivenShiftRightPercent = 18,
  kGivenListAdd = 19,
  kGivenListRemove = 20,
};
static_assert(kGivenListRemove + 1 == kParagraphGivenMarks, "one mark per attribute");

// Paragraph flags (the flags word).
constexpr WORD kPabPaginateBefore = 0x0001;
constexpr WORD kPabKeepWithNext = 0x0002;
constexpr WORD kPabKeepTogether = 0x0004;
constexpr WORD kPabPropagate = 0x0008;
constexpr WORD kPabHideRead = 0x0010;
constexpr WORD kPabHideEdit = 0x0020;
constexpr WORD kPabHidePrint = 0x0040;
constexpr WORD kPabDisplayRight = 0x0080;
constexpr WORD kPabChanged = 0x0100;  // set on every definition a change was applied to
constexpr WORD kPabHideCopy = 0x0200;
constexpr WORD kPabBullet = 0x0400;
constexpr WORD kPabHideIf = 0x0800;   // hidden by a formula
constexpr WORD kPabNumbered = 0x1000;
constexpr WORD kPabHidePreviewRead = 0x2000;
constexpr WORD kPabHidePreviewEdit = 0x4000;
constexpr WORD kPabHideNotes = 0x8000;
constexpr WORD kPabListFlags = kPabBullet | kPabNumbered;
// The hide-when bits (read, edit, print, preview read and edit, Notes, copy).
constexpr WORD kPabHideFlags = 0xEA70;

// Second flag word.
constexpr WORD kPab2HideWeb = 0x0001;
constexpr WORD kPab2ListChecked = 0x0002;
constexpr WORD kPab2LeftOffset = 0x0004;
constexpr WORD kPab2LeftPercent = 0x0008;
constexpr WORD kPab2FirstOffset = 0x0010;
constexpr WORD kPab2FirstPercent = 0x0020;
constexpr WORD kPab2RightOffset = 0x0040;
constexpr WORD kPab2RightPercent = 0x0080;
constexpr WORD kPab2LeftDefault = 0x0100;   // the left margin is the default one
constexpr WORD kPab2FirstDefault = 0x0200;  // the first-line margin is the default one
constexpr WORD kPab2RightUnset = 0x0400;    // cleared when a right offset or percent is given
constexpr WORD kPab2RightToLeft = 0x4000;
constexpr WORD kPab2MoreFlags = 0x8000;     // the flags3 word is present
// The list-style bits of the second word (with the list flags of the first).
constexpr WORD kPab2ListBits = 0x3802;

constexpr DWORD kPabExtensionHasFlags3 = 0x1;

// Record lengths of a host definition: plain, with the margin extension,
// with the third flag word.
constexpr WORD kPabPlainLength = 72;
constexpr WORD kPabExtendedLength = 84;
constexpr WORD kPabFullLength = sizeof(CDPABDEFEXT);
static_assert(kPabFullLength == 92, "whole definition");
// Beyond this length a definition carries the margin extension.
constexpr WORD kPabExtensionFrom = kPabPlainLength;

// List-type bits of the list words of a change.
constexpr DWORD kListAny = 0x1;  // LIST_TYPE: any list
constexpr DWORD kListBullet = 0x2;
constexpr DWORD kListNumbered = 0x4;
constexpr DWORD kListChecked = 0x8;
constexpr DWORD kListCircle = 0x10;
constexpr DWORD kListSquare = 0x20;
constexpr DWORD kListUnchecked = 0x40;
constexpr DWORD kListLowerAlpha = 0x80;
constexpr DWORD kListLowerRoman = 0x100;
constexpr DWORD kListUpperAlpha = 0x200;
constexpr DWORD kListUpperRoman = 0x400;
constexpr DWORD kListTypes = 0x7FE;  // every named type

// Twips per inch, and the percent scale of margins: percent x 12,024 / 100
// twips; a percent of 12 stands for the default 1,440 twips.
constexpr int kTwipsPerInch = 1440;
constexpr int kPercentTwips = 12024;
constexpr int kDefaultMarginPercent = 12;
// Default margins, tab interval and the indentation a list adds.
constexpr WORD kDefaultLeftMargin = kTwipsPerInch;
constexpr WORD kDefaultTabInterval = kTwipsPerInch / 2;
constexpr std::int32_t kListIndentTwips = kTwipsPerInch / 4;
constexpr std::int32_t kListIndentPercent = 3;

// The plain default paragraph definition (host form, 72 bytes, id 0): one
// inch left margins and a half-inch tab interval, every flag clear.
inline CDPABDEFEXT PlainParagraphDefinition() {
  CDPABDEFEXT definition{};
  definition.signature = SIG_CD_PABDEFINITION;
  definition.length = kPabPlainLength;
  definition.leftMargin = kDefaultLeftMargin;
  definition.firstLineLeftMargin = kDefaultLeftMargin;
  definition.tabs[0] = kDefaultTabInterval;
  return definition;
}

// The id InitDefaultParagraph takes as "any".
constexpr WORD kAnyParagraphId = 4095;
// Mode bits of InitDefaultParagraph.
constexpr WORD kPabSearchBackward = 0x1;
constexpr WORD kPabSearchForward = 0x2;
constexpr WORD kPabSearchFromCurrent = 0x4;
constexpr WORD kPabSearchFirstMatch = 0x8;

// Property ids of DescribePab beside the style string.
constexpr WORD kDescribeParagraphType = 2658;  // "ul", "ol" or "p"
constexpr WORD kDescribeListType = 2659;       // CSS list-style-type
// Room DescribePab needs at most (twenty tabs and every flag word).
constexpr DWORD kPabDescriptionSize = 1024;

// Fills def (zeroed first) with the first bytes of a definition record of
// length bytes (at most the whole layout). Null or short data leaves zeros.
void LoadParagraphDefinition(const void* record, DWORD length, CDPABDEFEXT* def);
// The same from a record node of signature 0xFF82.
inline void LoadParagraphDefinition(const RTRecordNode* node, CDPABDEFEXT* def) {
  LoadParagraphDefinition(node != nullptr ? node->data : nullptr,
                          node != nullptr ? node->length : 0, def);
}

// Parses first into definition[0] and given[0] and second (when neither null
// nor empty) into definition[1] and given[1]. For each string the definition's
// flags and flags2 words are cleared; its other fields keep what the caller
// put there unless the string names them. The six flag words are added to;
// both given arrays and list words are cleared first; the shift values are
// read from the first string only (and left alone when it names none).
// 1028 when first is null, else 0.
STATUS ParseParagraphString(const char* first, const char* second, CDPABDEFEXT definition[2],
                            WORD* flags_add, WORD* flags_remove, WORD* flags2_add,
                            WORD* flags2_remove, WORD* flags3_add, WORD* flags3_remove,
                            DWORD list_add[2], DWORD list_remove[2],
                            std::int32_t* shift_left_offset, std::int32_t* shift_right_offset,
                            std::int32_t* shift_left_percent, std::int32_t* shift_right_percent,
                            DWORD given[2][kParagraphGivenMarks]);
STATUS ParseParagraphString(const char* first, const char* second, RTParagraphChange* change);

// True when two definitions are the same apart from their ids: equal record
// lengths (when compare_lengths), equal bytes over the whole layout with the
// length and id fields cleared (tab fields skipped unless compare_tabs), and
// neither hidden by a formula (0x0800).
int PabsAreEqual(const CDPABDEFEXT* a, const CDPABDEFEXT* b, int compare_lengths,
                 int compare_tabs);

// Merges a parsed change into target. new_values is the definition the
// string was parsed into, given its marks; flags2_add and flags2_remove are
// extended as the margins are worked out, and new_values and given change
// too, so that applying one change to many definitions gives each the same
// result (marks 15 and 17, which a list indentation sets for one call, get
// their values back). margin_kind keeps the margin extension (offsets and
// percents) in step with the margins; imported marks the definition as one
// made by the HTML import. Margins, offsets, percents and tab positions are
// clamped to their fields.
void ApplyPabChanges(CDPABDEFEXT* target, CDPABDEFEXT* new_values, WORD flags_add,
                     WORD flags_remove, WORD* flags2_add, WORD* flags2_remove, WORD flags3_add,
                     WORD flags3_remove, DWORD list_add, DWORD list_remove,
                     std::int32_t shift_left_offset, std::int32_t shift_right_offset,
                     std::int32_t shift_left_percent, std::int32_t shift_right_percent,
                     DWORD* given, int margin_kind, int imported);
// The same with string `which` of a parse result.
inline void ApplyPabChanges(CDPABDEFEXT* target, RTParagraphChange* change, int which,
                            int margin_kind, int imported) {
  ApplyPabChanges(target, &change->definition[which], change->flagsAdd, change->flagsRemove,
                  &change->flags2Add, &change->flags2Remove, change->flags3Add,
                  change->flags3Remove, change->listTypesAdd[which],
                  change->listTypesRemove[which], change->shiftLeftOffset,
                  change->shiftRightOffset, change->shiftLeftPercent,
                  change->shiftRightPercent, change->given[which], margin_kind, imported);
}

// 1 when definition agrees with pattern in every attribute that given marks
// (the list words as parsed with the pattern), else 0.
int PabMatchesMask(const CDPABDEFEXT* definition, const CDPABDEFEXT* pattern, DWORD list_add,
                   DWORD list_remove, const DWORD* given);
inline int PabMatchesMask(const CDPABDEFEXT* definition, const RTParagraphChange* change,
                          int which) {
  return PabMatchesMask(definition, &change->definition[which], change->listTypesAdd[which],
                        change->listTypesRemove[which], change->given[which]);
}

// Writes the definition into output (kPabDescriptionSize bytes): for
// kDescribeParagraphType the paragraph tag, for kDescribeListType the list
// style (empty for a paragraph outside a list), for any other id the
// paragraph-style string, leaving out attributes at their defaults when
// brief. Returns output.
char* DescribePab(const CDPABDEFEXT* definition, char* output, int brief, WORD property_id);

// The list type of a definition as one list-type bit (kListBullet ...), or
// 0 when it is no list paragraph; a list paragraph whose second-word bits
// name no type counts as bullet or numbered by its first word.
DWORD PabListType(const CDPABDEFEXT* definition);

// Resets the context's paragraph template (paragraphDefinition) to the
// default paragraph, stores the requested id and, by the mode bits, replaces
// the template by a copy of the item's definition with that id (4095: any)
// not below the template's id: searching backward and/or forward from the
// current record or from the list's end or start, the last qualifying record
// in walking order winning unless kPabSearchFirstMatch stops at the first.
// Always 0.
STATUS InitDefaultParagraph(WORD requested_id, WORD mode, RTActionContext* ctx);

// The loaded record list of the item an action works on (its chunk's item,
// else its emit state's), or null.
RTRecordList* ActionRecordList(RTActionContext* ctx);

// Raises the context's highest paragraph-definition id to the largest id of
// the item's paragraph-definition records.
void UpdateMaxParagraphId(RTActionContext* ctx);

}  // namespace qv
