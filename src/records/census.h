// Read-only inspections of a note's rich text by kind of element: the census
// of the 25 element kinds the HTML rendering treats specially, the finder of
// the first element a caller cannot take (named in words), the merged cell
// that covers a table cell, and the hotspot signature tests.
//
// The census and the finders walk stored item values, but every offset they
// test is that of the record's host form: each tested record is read through
// its host layout (the canon table's conversion) first, and a record too
// short to hold the bytes a kind reads does not count for that kind.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTItem;
struct RTActionContext;

// The element kinds of the census, by counter index.
enum ElementKind : int {
  kKindDocLink = 0,             // link records; link resources of type 2
  kKindUnevenCellBorders = 1,   // table cells whose four border widths differ
  kKindTabbedTable = 2,         // tabbed tables, animated tables with their flag
  kKindHorizontalRule = 3,
  kKindDollarBody = 4,          // the note holds a "$Body" item (once per note)
  kKindLayoutRegion = 5,
  kKindButton = 6,              // hotspot type 3
  kKindActionHotspot = 7,       // hotspot type 2
  kKindGraphicInnerBorder = 8,  // a graphic's border with inner widths
  kKindGraphicBorder = 9,       // a graphic's border that is not plain
  kKindTableBorder = 10,        // a table's border that is not plain or has inner widths
  kKindNamedElementLink = 11,   // link resources of type 3
  kKindPopup = 12,              // hotspot type 1 without computed text, type 22
  kKindHighColorFlags = 13,     // colour records with any of the bits 0xF000
  kKindCollapsedSection = 14,   // sections with a border style of 1 or 2 that are not expanded
  kKindOtherSection = 15,       // other sections; data-flag records of element type 128
  kKindComputedText = 16,       // hotspot type 1 with the computed-text flag
  kKindKeepTogether = 17,       // paragraph definitions with bit 0x0002 of their second flags
  kKindEmbeddedControl = 18,    // hotspot types 28 and 35; keyword records
  kKindHiddenParagraph = 19,    // paragraph definitions hidden by flag or second flags
  kKindParagraphFlag0800 = 20,  // paragraph definitions with flag 0x0800
  kKindStorageLink = 21,
  kKindCaptionTable = 22,       // pre-table records of viewer type 8
  kKindMinimumRowHeight = 23,   // colour records with bit 0x0010; cells with cell flag 0x10
  kKindTableRowHeight = 24,     // pre-table records with a minimum row height
};
constexpr int kCensusKinds = 25;

// 1 for the hotspot begins 0xFF74, 0xFF7E, 0xFFA9 and 0xFFAD, else 0.
int IsAnyHotspotBegin(WORD signature);
// 1 for those four and the hotspot ends 0x7F, 0xAA and 0xAE, else 0.
int IsHotspotBeginOrEnd(WORD signature);

// The census's walk state: the kind mask (bit i set: kind i counted), the
// counters it adds to, and whether the record at hand lies inside a graphic
// or a pre-table (between a BEGIN for 0x99 or 0xFFFB and the next END or
// other BEGIN).
struct CensusContext {
  DWORD countedKinds = 0;
  DWORD* counters = nullptr;
  int insideGraphic = 0;
  int insidePreTable = 0;
};

// The counted kinds of a mask text: kind i is left out when the mask's
// character i is 'N'; a null or shorter mask counts the rest.
DWORD CensusKindsOfMask(const char* mask);

// The census's record callback: counts one stored record (length bytes,
// header included) into the context by the kind table. Always 0.
STATUS CountElementKindsStep(const BYTE* record, WORD signature, DWORD length, void* context);

// Adds the element kinds of every rich-text item of the note to counters
// (25 of them; counting adds to what they hold), leaving out the kinds the
// mask (or null) names. Items of other types are passed over; an item whose
// records run past its value keeps what was counted before the fault and is
// named in the log. 257 for note 0 or null counters; the note's own status
// for a handle the platform does not know; else 0.
STATUS CountElementKinds(NOTEHANDLE note, const char* mask, DWORD* counters);

// The kind names FindForbiddenElement reports.
constexpr int kForbiddenNameSize = 32;

// Whether the item's body (every same-named item of its note) holds an
// element of the kinds the kind string chooses: "*" every kind, "+" buttons,
// action hotspots and embedded objects, or digits (2 tabbed or animated
// table, 3 button or action hotspot, 4 embedded object, 6 section, 7 popup,
// 8 computed text, 9 layout region). 1 when it does, with the first such
// element's kind name ("Button", "Layout region" ...) in name (at least
// kForbiddenNameSize bytes, or null); 0 when none; 257 for a null item, an
// item without a note or name, or an empty kind string. A same-named item
// that is not rich text sets the item's own error code 20026 and is passed
// over; a record whose stored length is below its header or past its item
// ends that item's walk with a log line.
WORD FindForbiddenElement(VexilRTItem* item, const char* kinds, char* name);

// The merged cell that covers table cell target_record (a record number of
// the walk over every same-named item of the context's chunk's item, from
// 1): on 0 the context's mergedRow and mergedColumn hold its row and
// column, 1-based, or both 0 when no merged cell covers the target. 257 for
// a context without a chunk item or note; an item of the name that is not
// rich text sets the chunk's own error code 20026 and is passed over.
STATUS FindMergedCellPosition(WORD target_record, RTActionContext* ctx);
// Its record callback: 0 to go on, 257 to stop.
STATUS FindMergedCellStep(const BYTE* record, WORD signature, DWORD length, void* context);

}  // namespace qv
