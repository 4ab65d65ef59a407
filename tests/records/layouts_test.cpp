// The engine's names of the stored layouts (records/layouts.h) against the
// platform's conversion, which walks the same table at run time: every
// field's host and stored offset and every structure's host and stored
// size agree, and a view reads what the platform's conversion put at a
// field, 0 past the record's length.
#include "records/layouts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/canon.h"
#include "records/signatures.h"

namespace qv {
namespace {

struct FieldOffset {
  const char* name;
  DWORD host_offset;
  DWORD stored_offset;
};

struct LayoutOffsets {
  const char* name;
  WORD code;
  DWORD size;
  DWORD stored_size;
  std::vector<FieldOffset> fields;
};

// Every row of the table as the engine's layouts give it.
std::vector<LayoutOffsets> EngineLayouts() {
  return {
#define QV_LAYOUT(name, code, verified, view, fields)                                  \
  {#name, layout::name::kStructure, layout::name::kSize, layout::name::kStoredSize, [] { \
     using Host = layout_host::name;                                                   \
     using Stored = layout_stored::name;                                               \
     return std::vector<FieldOffset>{fields};                                          \
   }()},
#define QV_FIELD(kind, field, accessor) {#field, offsetof(Host, field), offsetof(Stored, field)},
#define QV_ARRAY(kind, count, field, accessor) \
  {#field, offsetof(Host, field), offsetof(Stored, field)},
#define QV_KIND(kind, name)
#include "platform/layouts.def"
#undef QV_LAYOUT
#undef QV_FIELD
#undef QV_ARRAY
#undef QV_KIND
  };
}

TEST(Layouts, EveryOffsetAndSizeIsThePlatformsHostAndStoredForm) {
  const std::vector<LayoutOffsets> layouts = EngineLayouts();
  EXPECT_EQ(layouts.size(), CanonStructCount());
  for (const LayoutOffsets& l : layouts) {
    SCOPED_TRACE(l.name);
    const CanonStruct* s = CanonFindStruct(l.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, l.code);
    EXPECT_EQ(s->host_size, l.size);
    EXPECT_EQ(s->canon_size, l.stored_size);
    ASSERT_EQ(s->field_count, l.fields.size());
    for (size_t i = 0; i < l.fields.size(); ++i) {
      EXPECT_STREQ(s->fields[i].name, l.fields[i].name);
      EXPECT_EQ(s->fields[i].host_offset, l.fields[i].host_offset) << l.fields[i].name;
      EXPECT_EQ(s->fields[i].canon_offset, l.fields[i].stored_offset) << l.fields[i].name;
    }
  }
}

// A table cell and a hotspot begin converted from stored bytes by the
// platform read back through their views; a record cut short reads 0 for
// each field it does not hold whole.
TEST(Layouts, AViewReadsTheConvertedFieldsAndZeroPastTheRecord) {
  // Stored cell: byte header, row 2, column 5, left 100, right 200,
  // fraction 300, border 0x11, flags 0x40, v42 border 0x2222, spans 3 and 4,
  // background 7.
  const BYTE stored_cell[] = {0xA4, 18,   2,    5,    100,  0, 200, 0, 0x2C,
                              1,    0x11, 0x40, 0x22, 0x22, 3, 4,   7, 0};
  BYTE host[64] = {};
  const char* cursor = reinterpret_cast<const char*>(stored_cell);
  ASSERT_EQ(CanonRead(&cursor, CANON_CDTABLECELL, host, 1), 0);
  RTRecordNode node;
  node.signature = SIG_CD_TABLECELL;
  node.data = reinterpret_cast<char*>(host);
  node.length = CellView::kSize;
  const CellView cell(&node);
  EXPECT_TRUE(cell.Whole());
  EXPECT_EQ(cell.header().signature(), 0xA4);
  EXPECT_EQ(cell.row(), 2);
  EXPECT_EQ(cell.column(), 5);
  EXPECT_EQ(cell.left_margin(), 100);
  EXPECT_EQ(cell.right_margin(), 200);
  EXPECT_EQ(cell.fractional_width(), 300);
  EXPECT_EQ(cell.border(), 0x11);
  EXPECT_EQ(cell.flags(), 0x40);
  EXPECT_EQ(cell.v42_border(), 0x2222);
  EXPECT_EQ(cell.row_span(), 3);
  EXPECT_EQ(cell.column_span(), 4);
  EXPECT_EQ(cell.background_color(), 7);

  node.length = layout::CDTABLECELL::kRowSpanAt + 1;  // the row span, not the column span
  const CellView cut(&node);
  EXPECT_FALSE(cut.Whole());
  EXPECT_EQ(cut.row_span(), 3);
  EXPECT_EQ(cut.column_span(), 0);
  EXPECT_EQ(cut.background_color(), 0);
  EXPECT_EQ(cut.Word(layout::CDTABLECELL::kRowSpanAt), 0);  // runs one byte past the end
  EXPECT_EQ(CellView(nullptr).row(), 0);

  // Stored hotspot begin: word header, type 4, flags 0x10008, data length 3,
  // then its data "abc" (the variable part, after the host fixed part).
  const BYTE stored_hotspot[] = {0xA9, 0xFF, 15, 0, 4, 0, 8, 0, 1, 0, 3, 0, 'a', 'b', 'c'};
  BYTE hotspot[32] = {};
  cursor = reinterpret_cast<const char*>(stored_hotspot);
  ASSERT_EQ(CanonRead(&cursor, CANON_CDHOTSPOTBEGIN, hotspot, 1), 0);
  std::memcpy(hotspot + HotspotBeginView::kSize, "abc", 3);
  const HotspotBeginView begin(hotspot, HotspotBeginView::kSize + 3);
  EXPECT_EQ(begin.type(), 4);
  EXPECT_EQ(begin.flags(), 0x10008u);
  EXPECT_EQ(begin.data_length(), 3);
  DWORD got = 0;
  const char* data = begin.Bytes(layout::CDHOTSPOTBEGIN::kSize, 10, &got);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(std::string(data, got), "abc");
  EXPECT_EQ(begin.Bytes(HotspotBeginView::kSize + 3, 1, &got), nullptr);
  EXPECT_EQ(got, 0u);
}

// Arrays read by index, 0 past their last element; a nested structure
// reads as its own view at its place in the record.
TEST(Layouts, ArraysAndNestedStructuresReadInPlace) {
  BYTE host[layout::CDPABDEFINITION::kSize] = {};
  host[layout::CDPABDEFINITION::kTabAt + 2 * 19] = 0x34;  // the last tab stop
  host[layout::CDPABDEFINITION::kTabAt + 2 * 19 + 1] = 0x12;
  const ParagraphDefinitionView pab(host, sizeof host);
  EXPECT_EQ(pab.tab(19), 0x1234);
  EXPECT_EQ(pab.tab(20), 0);
  BYTE text[layout::CDLAYOUTTEXT::kSize] = {};
  const DWORD red_at = layout::CDLAYOUTTEXT::kElementHeaderAt +
                       layout::ELEMENTHEADER::kBackgroundColorAt +
                       layout::COLOR_VALUE::kComponent1At;
  text[red_at] = 0xC8;
  EXPECT_EQ(LayoutTextView(text, sizeof text).element_header().background_color().component1(),
            0xC8);
  EXPECT_EQ(LayoutTextView(text, red_at).element_header().background_color().component1(), 0);
}

// The family predicates of records/signatures.def: each is true for the
// rows that name its family and for no other signature, a signature outside
// the table included.
TEST(SignatureFamilies, EachPredicateHoldsForItsRowsAlone) {
  struct Row {
    WORD value;
    SignatureFamily family;
  };
  const Row rows[] = {
#define QV_SIGNATURE(name, value, kind, family) {value, SignatureFamily::k##family},
#define QV_SIGNATURE_FAMILY(family, what)
#include "records/signatures.def"
#undef QV_SIGNATURE
#undef QV_SIGNATURE_FAMILY
  };
  struct Predicate {
    SignatureFamily family;
    bool (*holds)(WORD);
  };
  const Predicate predicates[] = {
#define QV_SIGNATURE(name, value, kind, family)
#define QV_SIGNATURE_FAMILY(family, what) {SignatureFamily::k##family, Is##family},
#include "records/signatures.def"
#undef QV_SIGNATURE
#undef QV_SIGNATURE_FAMILY
  };
  std::vector<SignatureFamily> expected(0x10000, SignatureFamily::kNone);
  for (const Row& r : rows) expected[r.value] = r.family;
  for (const Predicate& p : predicates) {
    int members = 0;
    for (unsigned sig = 0; sig <= 0xFFFF; ++sig) {
      const bool member = expected[sig] == p.family;
      ASSERT_EQ(p.holds(static_cast<WORD>(sig)), member) << std::hex << sig;
      members += member ? 1 : 0;
    }
    EXPECT_GE(members, 2) << "a family of one record is no family";
  }
  // The families the engine relies on, by their members.
  EXPECT_TRUE(IsText(SIG_CD_BIDI_TEXT));
  EXPECT_TRUE(IsTableCell(SIG_CD_NESTEDTABLECELL));
  EXPECT_TRUE(IsHotspotBegin(SIG_CD_V5HOTSPOTBEGIN));
  EXPECT_FALSE(IsHotspotBegin(SIG_CD_V6HOTSPOTBEGIN_CONTINUATION));
  EXPECT_FALSE(IsResource(SIG_CD_HREFBORDER));
}

}  // namespace
}  // namespace qv
