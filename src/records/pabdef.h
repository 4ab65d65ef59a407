// Paragraph definitions in host form.
//
// CDPABDEFEXT is the host form of a paragraph-definition record (signature
// 0xFF82) followed by the margin extension and a third flag word: 92 bytes,
// the longest paragraph definition the converter makes. The record emitter's
// column slots and templates hold one each; a paragraph-style string is
// parsed into two of them and the companions of RTParagraphChange.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace qv {

constexpr int kPabTabStops = 20;

struct CDPABDEFEXT {
  WORD signature = 0;  // 0xFF82
  WORD length = 0;     // record length
  WORD id = 0;         // referred to by paragraph-reference records
  WORD justification = 0;  // 0 left, 1 right, 2 full, 3 centre, 4 none
  WORD lineSpacing = 0;    // 0 single, 1 one and a half, 2 double
  WORD spacingAbove = 0;
  WORD spacingBelow = 0;
  WORD leftMargin = 0;           // twips
  WORD rightMargin = 0;          // twips
  WORD firstLineLeftMargin = 0;  // twips
  WORD tabCount = 0;             // 0 to 20
  short tabs[kPabTabStops] = {};  // twips; with no tabs the first is the default interval
  WORD flags = 0;
  DWORD tabTypes = 0;  // 2 bits per tab: 0 left, 1 right, 2 decimal, 3 centre
  WORD flags2 = 0;
  WORD reserved = 0;
  WORD leftMarginOffset = 0;      // twips
  WORD leftMarginPercent = 0;
  WORD firstLineOffset = 0;       // twips
  WORD firstLinePercent = 0;
  WORD rightMarginOffset = 0;     // twips
  WORD rightMarginPercent = 0;
  DWORD extensionFlags = 0;       // 0x1: flags3 is present
  DWORD flags3 = 0;               // 0x1 hide when embedded, 0x2 hide on mobile, 0x4 layer uses right margin
};

// Byte offsets the emitter reads and writes in a paragraph-definition record
// (which may be shorter than the whole layout).
constexpr DWORD kPabIdAt = offsetof(CDPABDEFEXT, id);
constexpr DWORD kPabLeftMarginAt = offsetof(CDPABDEFEXT, leftMargin);
constexpr DWORD kPabRightMarginAt = offsetof(CDPABDEFEXT, rightMargin);
constexpr DWORD kPabFirstLineAt = offsetof(CDPABDEFEXT, firstLineLeftMargin);
constexpr DWORD kPabFlagsAt = offsetof(CDPABDEFEXT, flags);

static_assert(sizeof(CDPABDEFEXT) == 92, "host paragraph definition with its extension");
static_assert(kPabIdAt == 4 && kPabLeftMarginAt == 14 && kPabRightMarginAt == 16 &&
                  kPabFirstLineAt == 18 && kPabFlagsAt == 62,
              "paragraph-definition record layout");
static_assert(offsetof(CDPABDEFEXT, tabTypes) == 64 && offsetof(CDPABDEFEXT, flags2) == 68 &&
                  offsetof(CDPABDEFEXT, leftMarginOffset) == 72 &&
                  offsetof(CDPABDEFEXT, extensionFlags) == 84 && offsetof(CDPABDEFEXT, flags3) == 88,
              "margin extension layout");

// Paragraph flags the record emitter adds to a definition fitted into a
// table cell: keep together (0x0004), display right (0x0080) and 0x0100.
constexpr WORD kPabCellFlags = 0x0184;

// Attributes a paragraph-style string can name (one mark each in the given
// arrays of RTParagraphChange).
constexpr int kParagraphGivenMarks = 21;

// What a paragraph-style string parse leaves beside its definitions: flag
// words to add and remove, list types, margin shifts and the given marks of
// each of the two strings.
struct RTParagraphChange {
  CDPABDEFEXT definition[2];
  WORD flagsAdd = 0;
  WORD flagsRemove = 0;
  WORD flags2Add = 0;
  WORD flags2Remove = 0;
  WORD flags3Add = 0;
  WORD flags3Remove = 0;
  DWORD listTypesAdd[2] = {};
  DWORD listTypesRemove[2] = {};
  std::int32_t shiftLeftOffset = 0;   // twips; negative moves left
  std::int32_t shiftRightOffset = 0;  // twips
  std::int32_t shiftLeftPercent = 0;
  std::int32_t shiftRightPercent = 0;
  DWORD given[2][kParagraphGivenMarks] = {};
};

}  // namespace qv
