// The target-type table, one row per type 1 to 46 in code order. The byte
// offsets the scope test reads (the hotspot type word of a hotspot begin,
// the row and column bytes of a cell, the hotspot's flag word) are part of
// the rows, so the table is complete before the program starts.
#include "chunk/target_table.h"

#include <initializer_list>

#include "builders/chunkdef.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv {
namespace {

// Offsets in host-form records: a hotspot begin has its type word at byte
// 4 and its 32-bit flag word at byte 8; a table cell its row byte at 2 and
// its column byte at 3, right after its 2-byte header.

// Hotspot flag bits the flag tests read.
constexpr DWORD kHotspotFlagFormula = 0x40000;  // a popup with this flag is computed text
// Only the URL link row requires this bit. The hyperlink row lists the same types 11 and 32
// without a flag test, so a link hotspot with the bit set fits both rows.
constexpr DWORD kHotspotFlagUrl = 0x1000;       // a link hotspot with this flag is a URL link

using R = RTTargetTypeRow;

// Builds a row for a target that is some kind of hotspot. These rows share their start, end and
// inside records and differ in the type numbers, the two flag masks and at most one extra inside
// record. The masks let two rows split one type: with type 1, a flag word of 0x40000 hits the
// popup row's exclusion mask and meets the computed text row's requirement, while a flag word of 0
// does the reverse.
constexpr R Hotspot(WORD type, std::initializer_list<WORD> kinds, DWORD exclusion = 0,
                    DWORD requirement = 0, WORD extra_inside = 0) {
  // Value-initialising sets each field and array slot to zero, so whatever is not assigned below
  // reads as "none" or "no test". For hotspots that leaves singleRecord, continuation and
  // layerLike at 0.
  R r{};
  r.type = type;
  const WORD starts[4] = {SIG_CD_V4HOTSPOTBEGIN, SIG_CD_HOTSPOTBEGIN, SIG_CD_V5HOTSPOTBEGIN,
                          SIG_CD_V6HOTSPOTBEGIN_CONTINUATION};
  // A BEGIN may bracket exactly the records that can start a hotspot, so both lists get the same
  // four signatures.
  for (int i = 0; i < 4; ++i) r.starts[i] = r.bracketed[i] = starts[i];
  r.hotspotTypeCount = static_cast<WORD>(kinds.size());
  int n = 0;
  // The array holds six type numbers. A longer list would write past it during constant
  // evaluation, which the compiler rejects, so no run-time bound is needed.
  for (WORD k : kinds) r.hotspotTypes[n++] = k;
  // With no type numbers the offset stays 0 along with the count. The general hotspot row uses
  // this to state no type restriction.
  r.hotspotTypeAt = kinds.size() != 0 ? layout::CDHOTSPOTBEGIN::kTypeAt : 0;
  // One offset serves both masks, and it stays 0 when neither is given, so a row without flag
  // tests names no word to read.
  r.flagWordAt = (exclusion | requirement) != 0 ? layout::CDHOTSPOTBEGIN::kFlagsAt : 0;
  r.exclusionMask = exclusion;
  r.requirementMask = requirement;
  r.ends[0] = SIG_CD_V4HOTSPOTEND;
  r.ends[1] = SIG_CD_HOTSPOTEND;
  const WORD inside[5] = {SIG_CD_V4HOTSPOTBEGIN, SIG_CD_HOTSPOTBEGIN, SIG_CD_V4HOTSPOTEND,
                          SIG_CD_HOTSPOTEND, extra_inside};
  // When no extra record is given, the fifth slot receives 0, which list searches treat as the end
  // of the list. The section row puts SIG_CD_BAR there.
  for (int i = 0; i < 5; ++i) r.inside[i] = inside[i];
  r.counted = 1;
  return r;
}

// Copies a braced list to the front of a fixed-size row array and leaves the rest as it was. Two
// end records in the seven-slot array leave five zero slots, which end a search early. A list
// longer than the array fails to compile when the table is built.
template <int N>
constexpr void Fill(WORD (&to)[N], std::initializer_list<WORD> from) {
  int i = 0;
  for (WORD w : from) to[i++] = w;
}

// Builds a row for a target not chosen by hotspot type, so the hotspot and flag fields stay zero.
// The last four arguments are plain numbers told apart by position alone, and swapping two still
// compiles. Text passes 1, 1, 1, 0 and stylized text 1, 0, 1, 0: apart from the type code, that
// second number is their sole difference.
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

// Takes the row by value and returns the changed copy, so it can wrap Row inside the constant
// table. Each marker's position carries meaning, so an absent one must be passed as null: the
// XHTML row has a null second marker to keep "</html>" in third place.
constexpr R WithMarkers(R r, const char* a, const char* b, const char* c, const char* d) {
  r.markers[0] = a;
  r.markers[1] = b;
  r.markers[2] = c;
  r.markers[3] = d;
  return r;
}

// Adds the byte offset of the cell's own number. The Row and Column targets list identical
// records, so apart from the type code this offset is what separates them.
constexpr R WithCell(R r, WORD at) {
  r.cellPositionAt = at;
  return r;
}

// The text effect records can start a text target but are missing from TEXT_KIND, so most text
// rows do not count them as bracketed, ending or inside records. The XML row is the exception and
// uses this longer list for its inside records.
#define TEXT_STARTS \
  { SIG_CD_TEXT, SIG_CD_TEXTEFFECT, SIG_CD_BIDI_TEXT, SIG_CD_BIDI_TEXTEFFECT }
#define TEXT_KIND \
  { SIG_CD_TEXT, SIG_CD_BIDI_TEXT }
#define PARAGRAPH_STARTS \
  { SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE }
// No paragraph record appears here: these lists name the cell and table records that bound a
// paragraph run.
#define PARAGRAPH_ENDS \
  { SIG_CD_TABLEEND, SIG_CD_NESTEDTABLEEND, SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL }
#define PARAGRAPH_INSIDE \
  { SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_PABDEFINITION, SIG_CD_PABFORMREF, SIG_CD_PABHIDE }
#define FIELD_STARTS \
  { SIG_CD_FIELD, SIG_CD_EXT2_FIELD, SIG_CD_EMBEDDEDCTL }
// Holds the same three signatures as FIELD_STARTS in another order. Membership searches give the
// same answer for either.
#define FIELD_BRACKETED \
  { SIG_CD_FIELD, SIG_CD_EMBEDDEDCTL, SIG_CD_EXT2_FIELD }
// Adds SIG_CD_EXT_FIELD, which belongs to a field but is not among the records that start one.
#define FIELD_KIND \
  { SIG_CD_FIELD, SIG_CD_EXT_FIELD, SIG_CD_EXT2_FIELD, SIG_CD_EMBEDDEDCTL }

// Position matters, because lookup goes by index and not by a search on the type. A new type needs
// its row at index code minus 1. If a row were left out, the last element would be zero-filled
// with type 0, and the order check below would stop the build.
constexpr R kRows[kTargetTypeCount - 1] = {
    Row(kTargetTable, {SIG_CD_TABLEBEGIN, SIG_CD_PRETABLEBEGIN, SIG_CD_NESTEDTABLEBEGIN},
        {SIG_CD_TABLEBEGIN, SIG_CD_PRETABLEBEGIN, SIG_CD_NESTEDTABLEBEGIN},
        {SIG_CD_TABLEEND, SIG_CD_NESTEDTABLEEND},
        {SIG_CD_TABLEBEGIN, SIG_CD_TABLEEND, SIG_CD_TABLECELL, SIG_CD_PRETABLEBEGIN,
         SIG_CD_NESTEDTABLEBEGIN, SIG_CD_NESTEDTABLECELL, SIG_CD_NESTEDTABLEEND,
         SIG_CD_CELLBACKGROUND},
        1, 0, 0, 0),
    Hotspot(kTargetHotspot, {}),
    Hotspot(kTargetButton, {3}),
    Hotspot(kTargetSection, {12, 7, 13}, 0, 0, SIG_CD_BAR),
    WithCell(Row(kTargetRow, {SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL},
                 {SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL},
                 {SIG_CD_TABLECELL, SIG_CD_TABLEEND, SIG_CD_NESTEDTABLECELL, SIG_CD_NESTEDTABLEEND},
                 {SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL}, 0, 0, 1, 0),
             layout::CDTABLECELL::kRowAt),
    WithCell(Row(kTargetColumn, {SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL},
                 {SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL},
                 {SIG_CD_TABLECELL, SIG_CD_TABLEEND, SIG_CD_NESTEDTABLECELL, SIG_CD_NESTEDTABLEEND},
                 {SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL}, 0, 0, 1, 0),
             layout::CDTABLECELL::kColumnAt),
    Hotspot(kTargetFile, {4, 10}),
    Row(kTargetDoclink, {SIG_CD_LINKEXPORT2, SIG_CD_LINK2}, {SIG_CD_LINKEXPORT2, SIG_CD_LINK2},
        {SIG_CD_LINKEXPORT2, SIG_CD_LINK2}, {}, 1, 1, 1, 0),
    Row(kTargetText, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 1, 1, 0),
    Row(kTargetStylizedText, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 0, 1, 0),
    Row(kTargetRawText, TEXT_KIND, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 1, 1, 0),
    Row(kTargetRecord, {}, {}, {}, {}, 1, 1, 0, 0),
    Row(kTargetOleObject, {SIG_CD_OLEBEGIN}, {SIG_CD_OLEBEGIN}, {SIG_CD_OLEEND},
        {SIG_CD_OLEBEGIN, SIG_CD_OLEEND}, 1, 0, 0, 0),
    Row(kTargetAnchor, {SIG_CD_ANCHOR}, {SIG_CD_ANCHOR}, {SIG_CD_ANCHOR}, {SIG_CD_ANCHOR}, 1, 1, 1,
        0),
    Row(kTargetGraphic, {SIG_CD_GRAPHIC}, {SIG_CD_GRAPHIC},
        {SIG_CD_GRAPHIC, SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_HOTSPOTEND, SIG_CD_V4HOTSPOTEND,
         SIG_CD_MAPELEMENT, SIG_CD_LARGE_PARAGRAPH},
        {}, 1, 0, 1, 0),
    Hotspot(kTargetHyperlink, {11, 32}),
    Hotspot(kTargetActionHotspot, {2}),
    Hotspot(kTargetPopup, {1, 22}, kHotspotFlagFormula),
    Row(kTargetField, FIELD_STARTS, FIELD_BRACKETED, FIELD_KIND, FIELD_KIND, 1, 1, 0, 0),
    Row(kTargetEvent, {SIG_CD_EVENT}, {SIG_CD_EVENT},
        {SIG_CD_END, SIG_CD_FIELD, SIG_CD_EMBEDDEDCTL, SIG_CD_TEXT, SIG_CD_AREAELEMENT,
         SIG_CD_BIDI_TEXT},
        {}, 1, 0, 1, 0),
    Row(kTargetParagraph, PARAGRAPH_STARTS, {}, PARAGRAPH_ENDS, PARAGRAPH_INSIDE, 1, 0, 1, 0),
    WithMarkers(Row(kTargetXml, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_STARTS, 1, 0, 0, 0),
                "<?xml", "<xml", "<!-- /xml", "</xml>"),
    Hotspot(kTargetSubform, {14}),
    Hotspot(kTargetComputedText, {1}, 0, kHotspotFlagFormula),
    WithMarkers(Row(kTargetHtml, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 0, 0, 0), "<html",
                "<!DOCTYPE html ", "</html>", nullptr),
    WithMarkers(Row(kTargetXhtml, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 0, 0, 0),
                "<!DOCTYPE xhtml ", nullptr, "</html>", nullptr),
    Row(kTargetHorizontalRule, {SIG_CD_HRULE}, {SIG_CD_HRULE}, {SIG_CD_HRULE}, {SIG_CD_HRULE}, 1, 1,
        1, 0),
    Row(kTargetPassthruHtml, {SIG_CD_HTMLBEGIN}, {SIG_CD_HTMLBEGIN}, {SIG_CD_HTMLEND},
        {SIG_CD_HTMLBEGIN, SIG_CD_HTMLEND}, 1, 0, 0, 0),
    Row(kTargetLayer, {SIG_CD_LAYER}, {SIG_CD_LAYER}, {SIG_CD_LAYER},
        {SIG_CD_LAYER, SIG_CD_IDNAME, SIG_CD_POSITIONING, SIG_CD_BOXSIZE, SIG_CD_BACKGROUNDCOLOR,
         SIG_CD_BACKGROUNDPROPERTIES},
        1, 0, 0, 1),
    Row(kTargetLayoutRegion, {SIG_CD_LAYOUT}, {SIG_CD_LAYOUT}, {SIG_CD_LAYOUTEND},
        {SIG_CD_LAYOUT, SIG_CD_LAYOUTEND}, 1, 0, 0, 0),
    Hotspot(kTargetUrlLink, {11, 32}, 0, kHotspotFlagUrl),
    Row(kTargetImageMap, {SIG_CD_MAPELEMENT}, {SIG_CD_MAPELEMENT}, {SIG_CD_MAPELEMENT},
        {SIG_CD_MAPELEMENT}, 1, 0, 0, 1),
    Row(kTargetGraphicHotspot, {SIG_CD_AREAELEMENT}, {SIG_CD_AREAELEMENT}, {SIG_CD_AREAELEMENT},
        {SIG_CD_AREAELEMENT}, 1, 0, 0, 1),
    Row(kTargetIgnored, {SIG_CD_IGNORE}, {SIG_CD_IGNORE}, {SIG_CD_IGNORE}, {SIG_CD_IGNORE}, 1, 0, 0,
        0),
    Row(kTargetNonBlankText, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 1, 1, 0),
    Row(kTargetParagraphList, PARAGRAPH_STARTS, {}, PARAGRAPH_ENDS, PARAGRAPH_INSIDE, 1, 0, 1, 0),
    WithMarkers(Row(kTargetDelimitedHtml, TEXT_STARTS, TEXT_KIND, TEXT_KIND, TEXT_KIND, 1, 0, 0, 0),
                "<html", "[<", ">]", nullptr),
    Row(kTargetPageBreak, {SIG_CD_PARAGRAPH}, {}, {}, {}, 1, 1, 1, 0),
    Row(kTargetTaggedText, {SIG_CD_SPANBEGIN}, {}, {SIG_CD_SPANEND}, {}, 1, 0, 0, 0),
    Row(kTargetTextParagraph, PARAGRAPH_STARTS, {}, PARAGRAPH_ENDS, PARAGRAPH_INSIDE, 1, 0, 1, 0),
    Row(kTargetBulletList, PARAGRAPH_STARTS, {}, PARAGRAPH_ENDS, PARAGRAPH_INSIDE, 1, 0, 1, 0),
    Row(kTargetNumberList, PARAGRAPH_STARTS, {}, PARAGRAPH_ENDS, PARAGRAPH_INSIDE, 1, 0, 1, 0),
    Row(kTargetPreSectionParagraph, PARAGRAPH_STARTS, {},
        {SIG_CD_TABLEEND, SIG_CD_NESTEDTABLEEND, SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL,
         SIG_CD_BEGIN, SIG_CD_HOTSPOTBEGIN, SIG_CD_V4HOTSPOTBEGIN},
        {SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_PABDEFINITION, SIG_CD_PABFORMREF,
         SIG_CD_PABHIDE, SIG_CD_BEGIN, SIG_CD_HOTSPOTBEGIN, SIG_CD_V4HOTSPOTBEGIN},
        1, 0, 1, 0),
    Row(kTargetPreTableParagraph, PARAGRAPH_STARTS, {},
        {SIG_CD_TABLEEND, SIG_CD_NESTEDTABLEEND, SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL,
         SIG_CD_PRETABLEBEGIN, SIG_CD_TABLEBEGIN, SIG_CD_NESTEDTABLEBEGIN},
        {SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_PABDEFINITION, SIG_CD_PABFORMREF,
         SIG_CD_PABHIDE, SIG_CD_PRETABLEBEGIN, SIG_CD_TABLEBEGIN, SIG_CD_NESTEDTABLEBEGIN},
        1, 0, 1, 0),
    Row(kTargetPreRTFieldParagraph, PARAGRAPH_STARTS, {},
        {SIG_CD_TABLEEND, SIG_CD_NESTEDTABLEEND, SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL,
         SIG_CD_PRETABLEBEGIN, SIG_CD_TABLEBEGIN, SIG_CD_NESTEDTABLEBEGIN},
        {SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_PABDEFINITION, SIG_CD_PABFORMREF,
         SIG_CD_PABHIDE, SIG_CD_PRETABLEBEGIN, SIG_CD_TABLEBEGIN, SIG_CD_CELLBACKGROUND},
        1, 0, 1, 0),
    // A rich-text field may be an old release's field record too.
    Row(kTargetRTField, {SIG_CD_FIELD, SIG_CD_EXT2_FIELD, SIG_CD_EMBEDDEDCTL, SIG_CD_FIELD_PRE_36},
        FIELD_BRACKETED,
        {SIG_CD_FIELD, SIG_CD_EXT_FIELD, SIG_CD_EXT2_FIELD, SIG_CD_EMBEDDEDCTL,
         SIG_CD_FIELD_PRE_36},
        {SIG_CD_FIELD, SIG_CD_EXT_FIELD, SIG_CD_EXT2_FIELD, SIG_CD_EMBEDDEDCTL,
         SIG_CD_FIELD_PRE_36},
        1, 1, 0, 0),
};

#undef TEXT_STARTS
#undef TEXT_KIND
#undef PARAGRAPH_STARTS
#undef PARAGRAPH_ENDS
#undef PARAGRAPH_INSIDE
#undef FIELD_STARTS
#undef FIELD_BRACKETED
#undef FIELD_KIND

// Checks that index i holds type i + 1, so index 0 must hold type 1. It runs at compile time.
constexpr bool RowsInCodeOrder() {
  for (int i = 0; i < kTargetTypeCount - 1; ++i)
    if (kRows[i].type != i + 1) return false;
  return true;
}
// Without this check a misplaced row would still compile, and lookups would return another type's
// rules.
static_assert(RowsInCodeOrder(), "one row per target type 1 to 46, in code order");

}  // namespace

// Returns a pointer into the constant table, valid for the whole run and not to be freed. Callers
// must handle null for codes without a row.
const RTTargetTypeRow* TargetTypeRow(WORD type) {
  // Type 0 has to be caught before the subtraction below, which would otherwise give index -1.
  if (type == 0 || type >= kTargetTypeCount) return nullptr;
  // Type 5, for example, gives index 4, the table-row target.
  return &kRows[type - 1];
}

int IsCodeInList(const WORD* list, WORD count, WORD code) {
  if (list == nullptr) return 0;
  // The zero test comes before the comparison, so a search for code 0 never matches, even in a
  // list padded with zeros. In an end list of one signature and six zeros, a failed search stops
  // at index 1 instead of running to 7.
  for (WORD i = 0; i < count && list[i] != 0; ++i)
    if (list[i] == code) return 1;
  // An empty list matches nothing, so a caller that takes an empty list to mean "no restriction"
  // has to test for that before asking here.
  return 0;
}

}  // namespace qv
