// The target-type table, one row per type 1 to 46 in code order. The byte
// offsets the scope test reads (the hotspot type word of a hotspot begin,
// the row and column bytes of a cell, the hotspot's flag word) are part of
// the rows, so the table is complete before the program starts.
#include "chunk/target_table.h"

#include <initializer_list>

#include "builders/chunkdef.h"

namespace qv {
namespace {

// Offsets in host-form records: a hotspot begin has its type word at byte
// 4 and its 32-bit flag word at byte 8; a table cell its row byte at 2 and
// its column byte at 3, right after its 2-byte header.
constexpr WORD kHotspotTypeAt = 4;
constexpr WORD kHotspotFlagsAt = 8;
constexpr WORD kCellRowAt = 2;
constexpr WORD kCellColumnAt = 3;

// Hotspot flag bits the flag tests read.
constexpr DWORD kHotspotFlagFormula = 0x40000;  // a popup with this flag is computed text
constexpr DWORD kHotspotFlagUrl = 0x1000;       // a link hotspot with this flag is a URL link

using R = RTTargetTypeRow;

constexpr R Hotspot(WORD type, std::initializer_list<WORD> kinds, DWORD exclusion = 0,
                    DWORD requirement = 0, WORD extra_inside = 0) {
  R r{};
  r.type = type;
  const WORD starts[4] = {0xFFAD, 0xFFA9, 0xFF7E, 0xFF74};
  for (int i = 0; i < 4; ++i) r.starts[i] = r.bracketed[i] = starts[i];
  r.hotspotTypeCount = static_cast<WORD>(kinds.size());
  int n = 0;
  for (WORD k : kinds) r.hotspotTypes[n++] = k;
  r.hotspotTypeAt = kinds.size() != 0 ? kHotspotTypeAt : 0;
  r.flagWordAt = (exclusion | requirement) != 0 ? kHotspotFlagsAt : 0;
  r.exclusionMask = exclusion;
  r.requirementMask = requirement;
  r.ends[0] = 0x00AE;
  r.ends[1] = 0x00AA;
  const WORD inside[5] = {0xFFAD, 0xFFA9, 0x00AE, 0x00AA, extra_inside};
  for (int i = 0; i < 5; ++i) r.inside[i] = inside[i];
  r.counted = 1;
  return r;
}

template <int N>
constexpr void Fill(WORD (&to)[N], std::initializer_list<WORD> from) {
  int i = 0;
  for (WORD w : from) to[i++] = w;
}

constexpr R Row(WORD type, std::initializer_list<WORD> starts, std::initializer_list<WORD> bracketed,
                std::initializer_list<WORD> ends, std::initializer_list<WORD> inside,
                DWORD counted, DWORD single, DWORD continuation, DWORD layer_like) {
  R r{};
  r.type = type;
  Fill(r.starts, starts);
  Fill(r.bracketed, bracketed);
  Fill(r.ends, ends);
  Fill(r.inside, inside);
  r.counted = counted;
  r.singleRecord = single;
  r.continuation = continuation;
  r.layerLike = layer_like;
  return r;
}

constexpr R WithMarkers(R r, const char* a, const char* b, const char* c, const char* d) {
  r.markers[0] = a;
  r.markers[1] = b;
  r.markers[2] = c;
  r.markers[3] = d;
  return r;
}

constexpr R WithCell(R r, WORD at) {
  r.cellPositionAt = at;
  return r;
}

#define TEXT_STARTS {0xFF85, 0xFFC3, 0xFFE4, 0xFFE5}
#define TEXT_KIND {0xFF85, 0xFFE4}
#define PARAGRAPH_STARTS {0x0081, 0x0083}
#define PARAGRAPH_ENDS {0x00A5, 0x00D1, 0x00A4, 0x00D0}
#define PARAGRAPH_INSIDE {0x0081, 0x0083, 0xFF82, 0x00BC, 0xFFBB}
#define FIELD_STARTS {0xFF8A, 0xFFFE, 0xFFF7}
#define FIELD_BRACKETED {0xFF8A, 0xFFF7, 0xFFFE}
#define FIELD_KIND {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}

constexpr R kRows[kTargetTypeCount - 1] = {
    Row(kTargetTable, {0x00A3, 0xFFFB, 0x00CF}, {0x00A3, 0xFFFB, 0x00CF}, {0x00A5, 0x00D1},
        {0x00A3, 0x00A5, 0x00A4, 0xFFFB, 0x00CF, 0x00D0, 0x00D1, 0x00D3}, 1, 0, 0, 0),
    Hotspot(kTargetHotspot, {}),
    Hotspot(kTargetButton, {3}),
    Hotspot(kTargetSection, {12, 7, 13}, 0, 0, 0xFFAC),
    WithCell(Row(kTargetRow, {0x00A4, 0x00D0}, {0x00A4, 0x00D0}, {0x00A4, 0x00A5, 0x00D0, 0x00D1},
                 {0x00A4, 0x00D0}, 0, 0, 1, 0),
             kCellRowAt),
    WithCell(Row(kTargetColumn, {0x00A4, 0x00D0}, {0x00A4, 0x00D0}, {0x00A4, 0x00A5, 0x00D0, 0x00D1},
                 {0x00A4, 0x00D0}, 0, 0, 1, 0),
             kCellColumnAt),
    Hotspot(kTargetFile, {4, 10}),
    Row(kTargetDoclink, {0xFF92, 0xFF91}, {0xFF92, 0xFF91}, {0xFF92, 0xFF91}, {}, 1, 1, 1, 0),
    Row(kTargetText, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 1, 1, 0),
    Row(kTargetStylizedText, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 0, 1, 0),
    Row(kTargetRawText, TEXT_KIND, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 1, 1, 0),
    Row(kTargetRecord, {}, {}, {}, {}, 1, 1, 0, 0),
    Row(kTargetOleObject, {0xFFA7}, {0xFFA7}, {0xFFA8}, {0xFFA7, 0xFFA8}, 1, 0, 0, 0),
    Row(kTargetAnchor, {0xFFCB}, {0xFFCB}, {0xFFCB}, {0xFFCB}, 1, 1, 1, 0),
    Row(kTargetGraphic, {0x0099}, {0x0099}, {0x0099, 0xFF85, 0x0081, 0x00AA, 0x00AE, 0xFFF4, 0xFF68},
        {}, 1, 0, 1, 0),
    Hotspot(kTargetHyperlink, {11, 32}),
    Hotspot(kTargetActionHotspot, {2}),
    Hotspot(kTargetPopup, {1, 22}, kHotspotFlagFormula),
    Row(kTargetField, FIELD_STARTS, FIELD_BRACKETED, FIELD_KIND, FIELD_KIND, 1, 1, 0, 0),
    Row(kTargetEvent, {0xFFF9}, {0xFFF9}, {0x00DE, 0xFF8A, 0xFFF7, 0xFF85, 0xFFF5, 0xFFE4}, {}, 1, 0,
        1, 0),
    Row(kTargetParagraph, PARAGRAPH_STARTS, {}, PARAGRAPH_ENDS, PARAGRAPH_INSIDE, 1, 0, 1, 0),
    WithMarkers(Row(kTargetXml, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_STARTS, 1, 0, 0, 0),
                "<?xml", "<xml", "<!-- /xml", "</xml>"),
    Hotspot(kTargetSubform, {14}),
    Hotspot(kTargetComputedText, {1}, 0, kHotspotFlagFormula),
    WithMarkers(Row(kTargetHtml, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 0, 0, 0), "<html",
                "<!DOCTYPE html ", "</html>", nullptr),
    WithMarkers(Row(kTargetXhtml, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 0, 0, 0),
                "<!DOCTYPE xhtml ", nullptr, "</html>", nullptr),
    Row(kTargetHorizontalRule, {0xFFC9}, {0xFFC9}, {0xFFC9}, {0xFFC9}, 1, 1, 1, 0),
    Row(kTargetPassthruHtml, {0xFFCC}, {0xFFCC}, {0xFFCD}, {0xFFCC, 0xFFCD}, 1, 0, 0, 0),
    Row(kTargetLayer, {0x006C}, {0x006C}, {0x006C}, {0x006C, 0xFF7A, 0x006B, 0x006A, 0x0072, 0x0063}, 1,
        0, 0, 1),
    Row(kTargetLayoutRegion, {0x00B7}, {0x00B7}, {0x00B9}, {0x00B7, 0x00B9}, 1, 0, 0, 0),
    Hotspot(kTargetUrlLink, {11, 32}, 0, kHotspotFlagUrl),
    Row(kTargetImageMap, {0xFFF4}, {0xFFF4}, {0xFFF4}, {0xFFF4}, 1, 0, 0, 1),
    Row(kTargetGraphicHotspot, {0xFFF5}, {0xFFF5}, {0xFFF5}, {0xFFF5}, 1, 0, 0, 1),
    Row(kTargetIgnored, {0x0059}, {0x0059}, {0x0059}, {0x0059}, 1, 0, 0, 0),
    Row(kTargetNonBlankText, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 1, 1, 0),
    Row(kTargetParagraphList, PARAGRAPH_STARTS, {}, PARAGRAPH_ENDS, PARAGRAPH_INSIDE, 1, 0, 1, 0),
    WithMarkers(Row(kTargetDelimitedHtml, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 0, 0, 0),
                "<html", "[<", ">]", nullptr),
    Row(kTargetPageBreak, {0x0081}, {}, {}, {}, 1, 1, 1, 0),
    Row(kTargetTaggedText, {0x006F}, {}, {0x006E}, {}, 1, 0, 0, 0),
    Row(kTargetTextParagraph, PARAGRAPH_STARTS, {}, PARAGRAPH_ENDS, PARAGRAPH_INSIDE, 1, 0, 1, 0),
    Row(kTargetBulletList, PARAGRAPH_STARTS, {}, PARAGRAPH_ENDS, PARAGRAPH_INSIDE, 1, 0, 1, 0),
    Row(kTargetNumberList, PARAGRAPH_STARTS, {}, PARAGRAPH_ENDS, PARAGRAPH_INSIDE, 1, 0, 1, 0),
    Row(kTargetPreSectionParagraph, PARAGRAPH_STARTS, {},
        {0x00A5, 0x00D1, 0x00A4, 0x00D0, 0x00DD, 0xFFA9, 0xFFAD},
        {0x0081, 0x0083, 0xFF82, 0x00BC, 0xFFBB, 0x00DD, 0xFFA9, 0xFFAD}, 1, 0, 1, 0),
    Row(kTargetPreTableParagraph, PARAGRAPH_STARTS, {},
        {0x00A5, 0x00D1, 0x00A4, 0x00D0, 0xFFFB, 0x00A3, 0x00CF},
        {0x0081, 0x0083, 0xFF82, 0x00BC, 0xFFBB, 0xFFFB, 0x00A3, 0x00CF}, 1, 0, 1, 0),
    Row(kTargetPreRTFieldParagraph, PARAGRAPH_STARTS, {},
        {0x00A5, 0x00D1, 0x00A4, 0x00D0, 0xFFFB, 0x00A3, 0x00CF},
        {0x0081, 0x0083, 0xFF82, 0x00BC, 0xFFBB, 0xFFFB, 0x00A3, 0x00D3}, 1, 0, 1, 0),
    Row(kTargetRTField, FIELD_STARTS, FIELD_BRACKETED, FIELD_KIND, FIELD_KIND, 1, 1, 0, 0),
};

#undef TEXT_STARTS
#undef TEXT_KIND
#undef PARAGRAPH_STARTS
#undef PARAGRAPH_ENDS
#undef PARAGRAPH_INSIDE
#undef FIELD_STARTS
#undef FIELD_BRACKETED
#undef FIELD_KIND

constexpr bool RowsInCodeOrder() {
  for (int i = 0; i < kTargetTypeCount - 1; ++i)
    if (kRows[i].type != i + 1) return false;
  return true;
}
static_assert(RowsInCodeOrder(), "one row per target type 1 to 46, in code order");

}  // namespace

const RTTargetTypeRow* TargetTypeRow(WORD type) {
  if (type == 0 || type >= kTargetTypeCount) return nullptr;
  return &kRows[type - 1];
}

int IsCodeInList(const WORD* list, WORD count, WORD code) {
  if (list == nullptr) return 0;
  for (WORD i = 0; i < count && list[i] != 0; ++i)
    if (list[i] == code) return 1;
  return 0;
}

}  // namespace qv
