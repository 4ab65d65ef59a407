// Element describers: table, graphic, rule, layer and image-map records
// written back as option text (the texts the option reader reads back,
// quotes included), done flags shared by the records of one target, bare
// values, and records too short for what they claim (nothing read past
// them, under ASan).
#include "options/describe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/optstring.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "support/host_records.h"

namespace qv {
namespace {

using testing::HostBytes;
using testing::HostRecord;
using testing::PutDword;
using testing::PutWord;

// One record as a node of its own (next may be linked by the caller).
struct Node {
  // Copies the record's bytes, so a temporary HostRecord may be passed in. node.data then points
  // into this object's own buffer. A copied Node would still point at the bytes of the one it was
  // copied from, so build each Node in place.
  explicit Node(const HostRecord& r) : bytes(r.bytes) {
    node.signature = r.signature;
    node.length = static_cast<DWORD>(bytes.size());
    node.data = reinterpret_cast<char*>(bytes.data());
  }
  // Owns what node.data points at. Resizing it after construction could move the buffer and leave
  // node.data dangling, so tests change the HostRecord first and wrap it in a Node last.
  HostBytes bytes;
  RTRecordNode node;
};

// Size is the layout's full kSize, header included; the header's own size is passed along so that
// the body can allow for it. The layout offsets therefore count from the start of r.bytes, and the
// builders below use them without adjustment. byte_header has to suit the signature: table begin,
// positioning, timer and colour records take the byte form here, the others the word form.
HostRecord Fixed(WORD sig, DWORD size, bool byte_header, const std::string& tail = {}) {
  return byte_header ? testing::ByteRecord(sig, testing::FixedBody(size, layout::BSIG::kSize, tail))
                     : testing::WordRecord(sig, testing::FixedBody(size, layout::WSIG::kSize, tail));
}

// Takes up to six parts in stored order: id, class, style, title, extra, name. They are joined
// without separators, so the length words alone say where one ends and the next begins. {"id",
// "cl", "", "tt"} gives the tail "idcltt" with lengths 2, 2, 0 and 2.
HostRecord HtmlAttributes(const std::vector<std::string>& parts) {
  std::string tail;
  for (const std::string& p : parts) tail += p;
  HostRecord r = Fixed(SIG_CD_IDNAME, layout::CDIDNAME::kSize, false, tail);
  // The order of these offsets must match the order of the parts in the tail. Swapping two of them
  // would hand one part's length to another and shift each value that follows.
  const DWORD at[] = {layout::CDIDNAME::kLengthAt,   layout::CDIDNAME::kwClassLenAt,
                      layout::CDIDNAME::kwStyleLenAt, layout::CDIDNAME::kwTitleLenAt,
                      layout::CDIDNAME::kwExtraLenAt, layout::CDIDNAME::kwNameLenAt};
  // Parts not given get no length written, so a short list describes a record whose later
  // attributes are empty. Each length is one 16-bit word, which limits a part to 65535 bytes.
  for (std::size_t i = 0; i < parts.size() && i < 6; ++i)
    PutWord(r.bytes, at[i], static_cast<unsigned>(parts[i].size()));
  return r;
}

// The two background colours are DWORDs with red in the low byte: 0x0000FF is pure red and
// 0x030201 comes out as rgb(1,2,3). The cell border colour is instead a structure with one byte
// per component, hence the three separate arguments.
HostRecord PreTable(DWORD flags, BYTE view, DWORD body, DWORD table, BYTE red = 0, BYTE green = 0,
                    BYTE blue = 0) {
  namespace L = layout::CDPRETABLEBEGIN;
  HostRecord r = Fixed(SIG_CD_PRETABLEBEGIN, L::kSize, false);
  PutDword(r.bytes, L::kFlagsAt, flags);
  r.bytes[L::kViewerTypeAt] = view;
  PutDword(r.bytes, L::kStyleColor1At, body);
  PutDword(r.bytes, L::kStyleColor2At, table);
  const DWORD colour = L::kInnerBorderColorAt;
  r.bytes[colour + layout::COLOR_VALUE::kComponent1At] = red;
  r.bytes[colour + layout::COLOR_VALUE::kComponent2At] = green;
  r.bytes[colour + layout::COLOR_VALUE::kComponent3At] = blue;
  return r;
}

// Only the flags vary. In the cases below they choose width, colour style and border style: 0x0001
// fits the table with margins, 0x0004 is a groove border and 0x0008 a ridge.
HostRecord TableBegin(WORD flags) {
  HostRecord r = Fixed(SIG_CD_TABLEBEGIN, layout::CDTABLEBEGIN::kSize, true);
  PutWord(r.bytes, layout::CDTABLEBEGIN::kFlagsAt, flags);
  return r;
}

// The text follows the fixed part with no terminator, and the length word alone marks its end.
// Bad-input tests overwrite that word afterwards to make the record claim more than it holds.
HostRecord Caption(const std::string& text) {
  HostRecord r = Fixed(SIG_CD_CAPTION, layout::CDCAPTION::kSize, false, text);
  PutWord(r.bytes, layout::CDCAPTION::kwLengthAt, static_cast<unsigned>(text.size()));
  return r;
}

HostRecord AltText(const std::string& text) {
  HostRecord r = Fixed(SIG_CD_ALTTEXT, layout::CDALTTEXT::kSize, false, text);
  PutWord(r.bytes, layout::CDALTTEXT::kwLengthAt, static_cast<unsigned>(text.size()));
  return r;
}

// Flag bits as the cases below use them: 0x1 use the colour, 0x2 use the gradient, 0x4 fit to
// window, 0x8 no 3D shadow. colour and gradient are palette indexes, not RGB values; 2 is written
// as #ff0000 and 4 as #0000ff.
HostRecord Rule(DWORD flags, WORD width, WORD height, WORD colour, WORD gradient) {
  namespace L = layout::CDHRULE;
  HostRecord r = Fixed(SIG_CD_HRULE, L::kSize, false);
  PutDword(r.bytes, L::kFlagsAt, flags);
  PutWord(r.bytes, L::kWidthAt, width);
  PutWord(r.bytes, L::kHeightAt, height);
  PutWord(r.bytes, L::kColorAt, colour);
  PutWord(r.bytes, L::kGradientColorAt, gradient);
  return r;
}

// A negative z keeps its bit pattern through the cast, so -3 is stored as 0xFFFFFFFD and must be
// described as -3 again.
HostRecord Positioning(BYTE scheme, int z, double left_offset, double right_offset) {
  namespace L = layout::CDPOSITIONING;
  HostRecord r = Fixed(SIG_CD_POSITIONING, L::kSize, true);
  r.bytes[L::kSchemeAt] = scheme;
  PutDword(r.bytes, L::kZIndexAt, static_cast<DWORD>(z));
  // The doubles are copied bytewise because their offsets in a packed record need not be aligned
  // for a double.
  std::memcpy(r.bytes.data() + L::kBrowserLeftOffsetAt, &left_offset, sizeof left_offset);
  std::memcpy(r.bytes.data() + L::kBrowserRightOffsetAt, &right_offset, sizeof right_offset);
  return r;
}

HostRecord MapName(const std::string& name) {
  HostRecord r = Fixed(SIG_CD_MAPELEMENT, layout::CDMAPELEMENT::kSize, false, name);
  PutWord(r.bytes, layout::CDMAPELEMENT::kMapNameLengthAt, static_cast<unsigned>(name.size()));
  return r;
}

// Both values go in unchecked, so a test can store a shape number that has no word of its own.
HostRecord MapArea(WORD shape, WORD tab_index) {
  HostRecord r = Fixed(SIG_CD_AREAELEMENT, layout::CDAREAELEMENT::kSize, false);
  PutWord(r.bytes, layout::CDAREAELEMENT::kShapeAt, shape);
  PutWord(r.bytes, layout::CDAREAELEMENT::kTabIndexAt, tab_index);
  return r;
}

// A describer writes everything it has when property equals all, and all differs between the
// property families, so it must come from the same family as property. A null done means no flags
// are kept between calls.
DescribeRequest Request(int property, int all, BYTE* done, bool bare = false) {
  DescribeRequest r;
  r.property = property;
  r.all = all;
  r.done = done;
  r.bare = bare;
  return r;
}

// The key includes its equals sign. Absence gets a text of its own, so a missing key cannot pass
// for a present but empty value such as Caption=''.
std::string ReadBack(const std::string& text, const char* key) {
  char value[kOptionValueBufferSize] = {};
  if (GetOptionValue(text.c_str(), key, value) == 0) return "<absent>";
  return value;
}

// ---------------------------------------------------------------------------
// Tables.

TEST(DescribeTableTest, PlainTableFromItsPreTableThenItsTableBegin) {
  // The two records describe one table and share done. The first writes width, row display and
  // both background colours; the second then skips width and row display, which it could also
  // supply, and adds what is still open. The black cell border is left to the second record.
  Node pre(PreTable(0, 0, 0, 0));
  Node begin(TableBegin(0));
  BYTE done[kDescribeDoneFlags] = {};
  DescribedText out;
  const DescribeRequest all = Request(table_property::kAll, table_property::kAll, done);
  EXPECT_EQ(DescribeTableOptionsEx(&pre.node, all, &out), 0);
  EXPECT_EQ(DescribeTableOptions(&begin.node, all, &out), 0);
  EXPECT_STREQ(out.text(),
               "TableWidth=FIXED RowDisplay=BASIC TableBodyColor=rgb(0,0,0) TableColor=rgb(0,0,0) "
               "TableColorStyle=NONE CellBorderColor=RGB0,0,0 ");
}

// Each case asks for one property of one record and compares the exact text. Not bare, the text is
// key, value and a trailing space; bare drops the key, and a row display shrinks to its single
// word without the Transition or TabSide that goes with it.
TEST(DescribeTableTest, OnePropertyBareAndNot) {
  struct Case {
    HostRecord record;
    int property;
    bool bare;
    const char* text;
  };
  namespace tp = table_property;
  // How the values are chosen: width flags 0x41 hold bit 0x01 (fit) and bit 0x40 (window), while
  // 0x01 alone gives margins. Viewer types 1, 2 and 6 are all ANIMATED and differ in the
  // transition. Type 5 turns from PROGRAMMABLE into PROGRAMMABLE_TABBED with flag 0x80, and a type
  // with no word of its own, such as 99, falls back to BASIC.
  const Case cases[] = {
      {PreTable(0x41, 0, 0, 0), tp::kTableWidth, true, "FIT_TO_WINDOW"},
      {PreTable(0x01, 0, 0, 0), tp::kTableWidth, false, "TableWidth=FIT_WITH_MARGINS "},
      {PreTable(0, 1, 0, 0), tp::kRowDisplay, false,
       "RowDisplay=ANIMATED Transition=ADVANCE_ON_CLICK "},
      {PreTable(0, 2, 0, 0), tp::kRowDisplay, true, "ANIMATED"},
      {PreTable(0, 6, 0, 0), tp::kRowDisplay, false,
       "RowDisplay=ANIMATED Transition=ONCE_ON_CLICK "},
      {PreTable(0x200, 4, 0, 0), tp::kRowDisplay, false, "RowDisplay=TABBED TabSide=BOTTOM "},
      {PreTable(0x200, 4, 0, 0), tp::kRowDisplay, true, "TABBED"},
      {PreTable(0x80, 5, 0, 0), tp::kRowDisplay, false, "RowDisplay=PROGRAMMABLE_TABBED "},
      {PreTable(0, 5, 0, 0), tp::kRowDisplay, true, "PROGRAMMABLE"},
      {PreTable(0, 8, 0, 0), tp::kRowDisplay, true, "CAPTIONS"},
      {PreTable(0, 99, 0, 0), tp::kRowDisplay, true, "BASIC"},
      // Red is a palette entry; an RGB value no entry has is written as rgb().
      {PreTable(0, 0, 0x0000FF, 0), tp::kTableBodyColor, false, "TableBodyColor=#ff0000 "},
      {PreTable(0, 0, 0, 0x030201), tp::kTableColor, true, "rgb(1,2,3)"},
      {PreTable(0, 0, 0, 0, 0, 0, 0), tp::kCellBorderColor, false, "CellBorderColor=RGB0,0,0 "},
      {PreTable(0, 0, 0, 0, 10, 20, 30), tp::kCellBorderColor, true, "RGB10,20,30 "},
      {PreTable(0, 0, 0, 0), tp::kBorderEffects, false, "BorderEffects=NONE "},
      {PreTable(0x4, 0, 0, 0), tp::kBorderEffects, true, "DROP_SHADOW"},
      {TableBegin(0x0001), tp::kTableWidth, false, "TableWidth=FIT_WITH_MARGINS "},
      {TableBegin(0x0000), tp::kRowDisplay, true, "BASIC"},
      {TableBegin(0x0880), tp::kTableColorStyle, false, "TableColorStyle=Alternating_Rows "},
      {TableBegin(0x2100), tp::kTableColorStyle, true, "Right_Top"},
      {TableBegin(0x0004), tp::kCellBorderStyle, false, "CellBorderStyle=GROOVE "},
      {TableBegin(0x0008), tp::kCellBorderStyle, true, "RIDGE"},
      {TableBegin(0x0000), tp::kCellBorderStyle, false, "CellBorderStyle=SOLID "},
      {TableBegin(0x0000), tp::kCellBorderColor, true, "RGB0,0,0"},
  };
  for (const Case& c : cases) {
    Node n(c.record);
    // Fresh flags for each case; a flag left over from an earlier case would suppress the text
    // under test.
    BYTE done[kDescribeDoneFlags] = {};
    DescribedText out;
    const DescribeRequest request = Request(c.property, tp::kAll, done, c.bare);
    // The two table signatures have separate describers, and a describer writes nothing for a
    // signature that is not its own, so the call has to follow the record.
    if (n.node.signature == SIG_CD_PRETABLEBEGIN)
      DescribeTableOptionsEx(&n.node, request, &out);
    else
      DescribeTableOptions(&n.node, request, &out);
    EXPECT_STREQ(out.text(), c.text) << c.property << (c.bare ? " bare" : "");
    // done is indexed by the property number itself, and a property asked for by its own index is
    // marked too, bare or not.
    EXPECT_EQ(done[c.property], 1) << c.property;
  }
}

TEST(DescribeTableTest, AllLeavesOutWhatOnlyItsOwnIndexWrites) {
  // A solid border, no drop shadow, a black cell border: only asked by
  // their own index. The animated row display marks the transition done.
  Node pre(PreTable(0, 3, 0, 0));
  // Viewer type 3 is written as ANIMATED with the transition ONCE. The transition is written along
  // with the row display, which is why its own flag is expected to be set below.
  Node begin(TableBegin(0));
  BYTE done[kDescribeDoneFlags] = {};
  DescribedText out;
  const DescribeRequest all = Request(table_property::kAll, table_property::kAll, done);
  DescribeTableOptionsEx(&pre.node, all, &out);
  EXPECT_EQ(std::string(out.text()).find("BorderEffects"), std::string::npos);
  EXPECT_EQ(done[table_property::kTransition], 1);
  // Skipped and marked are separate matters: the missing drop shadow is marked done although
  // nothing was written, while the black cell border stays unmarked, so the table begin record
  // that follows can still supply it.
  EXPECT_EQ(done[table_property::kBorderEffects], 1);
  EXPECT_EQ(done[table_property::kCellBorderColor], 0);
  DescribeTableOptions(&begin.node, all, &out);
  EXPECT_EQ(std::string(out.text()).find("CellBorderStyle"), std::string::npos);
  EXPECT_EQ(done[table_property::kCellBorderStyle], 1);
  EXPECT_EQ(ReadBack(out.text(), "RowDisplay="), "ANIMATED");
  EXPECT_EQ(ReadBack(out.text(), "Transition="), "ONCE");
}

// Unlike the other table properties, the row cycle does not heed its done flag: two calls with the
// same flags write the pair twice. The bare call passes null flags and gets the number alone, with
// no trailing space.
TEST(DescribeTableTest, RowCycleIsWrittenAgainForEveryTimerRecord) {
  namespace L = layout::CDTIMERINFO;
  HostRecord r = Fixed(SIG_CD_TIMERINFO, L::kSize, true);
  PutDword(r.bytes, L::kIntervalAt, 2500);
  Node n(r);
  BYTE done[kDescribeDoneFlags] = {};
  DescribedText out;
  const DescribeRequest all = Request(table_property::kAll, table_property::kAll, done);
  DescribeRowCycle(&n.node, all, &out);
  DescribeRowCycle(&n.node, all, &out);
  EXPECT_STREQ(out.text(), "RowCycleMilliseconds=2500 RowCycleMilliseconds=2500 ");
  DescribedText bare;
  DescribeRowCycle(&n.node, Request(table_property::kRowCycleMilliseconds, table_property::kAll,
                                    nullptr, true),
                   &bare);
  EXPECT_STREQ(bare.text(), "2500");
}

TEST(DescribeTableTest, TabOptions) {
  namespace L = layout::CDTABLEDATAEXTENSION;
  // The 14 extra bytes are the label font part, which lies behind the fixed part. Its length must
  // also be stored in kwcTabLabelFontAt, or the describer would find no font to write.
  HostRecord r = Fixed(SIG_CD_TABLEDATAEXTENSION, L::kSize + 14, false);
  // 720 is half of 1440 units to the inch, so the indent is written as 0.50.
  PutWord(r.bytes, L::kwTabsIndentWidthXAt, 720);
  PutWord(r.bytes, L::kwEqualSizeTabsWidthXAt, 1);
  PutWord(r.bytes, L::kwcTabLabelFontAt, 14);
  PutDword(r.bytes, L::kSize, 0x0C000101);  // 12 point bold, face 1
  Node n(r);
  BYTE done[kDescribeDoneFlags] = {};
  DescribedText out;
  DescribeTabOptions(&n.node, nullptr, Request(table_property::kAll, table_property::kAll, done),
                     &out);
  const std::string text = out.text();
  // rfind with position 0 succeeds only for a match at the very start, so this checks the prefix.
  // The rest of the font text is not pinned, apart from the 12pt looked for below.
  EXPECT_EQ(text.rfind("TabIndent=\"0.50\" TabsEqual=Yes TabFont='Bold ", 0), 0u) << text;
  EXPECT_EQ(ReadBack(text, "TabIndent="), "0.50");
  EXPECT_NE(ReadBack(text, "TabFont=").find("12pt"), std::string::npos) << text;

  // Zero indent and flags: only by their own index; a record without the
  // font part writes no font, but marks it done.
  HostRecord plain = Fixed(SIG_CD_TABLEDATAEXTENSION, L::kSize, false);
  Node p(plain);
  BYTE done2[kDescribeDoneFlags] = {};
  DescribedText all_text;
  DescribeTabOptions(&p.node, nullptr, Request(table_property::kAll, table_property::kAll, done2),
                     &all_text);
  EXPECT_STREQ(all_text.text(), "");
  EXPECT_EQ(done2[table_property::kTabFont], 1);
  // Both calls append to one text, so the expected string is the first call's "TabsEqual=No "
  // followed by the second call's bare "0.00".
  DescribedText own;
  DescribeTabOptions(&p.node, nullptr,
                     Request(table_property::kTabsEqual, table_property::kAll, nullptr), &own);
  DescribeTabOptions(&p.node, nullptr,
                     Request(table_property::kTabsIndent, table_property::kAll, nullptr, true),
                     &own);
  EXPECT_STREQ(own.text(), "TabsEqual=No 0.00");
}

// ---------------------------------------------------------------------------
// HTML attributes, captions and alternate texts.

TEST(DescribeHtmlTest, QuotedSoThatTheReaderReadsTheValueBack) {
  // The six parts cover each outcome at once. A plain value gets single quotes, one holding a
  // single quote gets double quotes, one holding both gets bars, and the two empty parts are left
  // out.
  Node n(HtmlAttributes({"t1", "", "color:red", "It's", "", "na\"me'"}));
  BYTE done[kDescribeDoneFlags] = {};
  DescribedText out;
  DescribeHtmlAttributes(&n.node, "Table", table_property::kHtmlId,
                         Request(table_property::kAll, table_property::kAll, done), &out);
  EXPECT_STREQ(out.text(),
               "TableHTMLId='t1' TableHTMLStyle='color:red' TableHTMLTitle=\"It's\" "
               "TableHTMLName=|na\"me'| ");
  EXPECT_EQ(ReadBack(out.text(), "TableHTMLTitle="), "It's");
  EXPECT_EQ(ReadBack(out.text(), "TableHTMLName="), "na\"me'");
  // Only parts that were written are marked. The empty class and extra parts (1 and 4) stay open
  // under the "all" request.
  for (int i : {0, 2, 3, 5}) EXPECT_EQ(done[table_property::kHtmlId + i], 1) << i;
  for (int i : {1, 4}) EXPECT_EQ(done[table_property::kHtmlId + i], 0) << i;

  // A second record of the same target writes nothing once one part is done.
  Node again(HtmlAttributes({"other"}));
  DescribedText second;
  DescribeHtmlAttributes(&again.node, "Table", table_property::kHtmlId,
                         Request(table_property::kAll, table_property::kAll, done), &second);
  EXPECT_STREQ(second.text(), "");
}

TEST(DescribeHtmlTest, OwnIndexWritesAnEmptyPartAndBareWritesTheValue) {
  // The prefix and the base index come from the caller, not from the record, so one record can
  // serve as Graphic here and as Layer below. The offset from kHtmlId picks the part: +1 is the
  // empty class, still written as '' when asked for by name, and +4 is the extra part, x=1.
  Node n(HtmlAttributes({"id", "", "", "", "x=1", ""}));
  DescribedText own;
  DescribeHtmlAttributes(&n.node, "Graphic", graphic_property::kHtmlId,
                         Request(graphic_property::kHtmlId + 1, graphic_property::kAll, nullptr),
                         &own);
  EXPECT_STREQ(own.text(), "GraphicHTMLClass='' ");
  DescribedText bare;
  DescribeHtmlAttributes(&n.node, "Layer", layer_property::kHtmlId,
                         Request(layer_property::kHtmlId + 4, layer_property::kAll, nullptr, true),
                         &bare);
  EXPECT_STREQ(bare.text(), "x=1");
}

TEST(DescribeHtmlTest, CaptionAndAltTextQuotes) {
  struct Case {
    const char* text;
    const char* caption;
  };
  // The quote is the first of ' " | ~ that the value does not contain: a'b"c|d uses up the first
  // three and gets the tilde. An empty caption is written even under the "all" request, unlike an
  // empty HTML part.
  const Case cases[] = {
      {"plain", "Caption='plain' "},
      {"It's", "Caption=\"It's\" "},
      {"It's \"x\"", "Caption=|It's \"x\"| "},
      {"a'b\"c|d", "Caption=~a'b\"c|d~ "},
      {"", "Caption='' "},
  };
  for (const Case& c : cases) {
    Node n(Caption(c.text));
    DescribedText out;
    DescribeCaption(&n.node, Request(graphic_property::kAll, graphic_property::kAll, nullptr), &out);
    EXPECT_STREQ(out.text(), c.caption);
    EXPECT_EQ(ReadBack(out.text(), "Caption="), c.text);
    // The alternate text is checked through the option reader, which proves that the quote chosen
    // for it can be undone. The bare form must be the stored text itself, with no quotes added.
    Node a(AltText(c.text));
    DescribedText alt;
    DescribeAltText(&a.node, Request(graphic_property::kAltText, graphic_property::kAll, nullptr),
                    &alt);
    EXPECT_EQ(ReadBack(alt.text(), "AltText="), c.text);
    DescribedText bare;
    DescribeAltText(&a.node,
                    Request(graphic_property::kAltText, graphic_property::kAll, nullptr, true), &bare);
    EXPECT_STREQ(bare.text(), c.text);
  }
}

TEST(DescribeHtmlTest, LongValuesAreWrittenWhole) {
  const std::string value(65000, 'v');  // a part length is 16 bits
  Node n(HtmlAttributes({"", "", value}));
  DescribedText out;
  // Text already present must survive the growth that the long value forces, so the expected
  // result starts with it.
  out.Append("Before ");
  DescribeHtmlAttributes(&n.node, "Section", section_property::kHtmlId,
                         Request(section_property::kAll, section_property::kAll, nullptr), &out);
  EXPECT_EQ(std::string(out.text()), "Before SectionHTMLStyle='" + value + "' ");
  EXPECT_FALSE(out.failed());
}

// ---------------------------------------------------------------------------
// Rules, layers and maps.

TEST(DescribeRuleTest, Cases) {
  struct Case {
    DWORD flags;
    WORD width, height, colour, gradient;
    int property;
    const char* text;
  };
  namespace rp = rule_property;
  // With fit to window (0x4) the width is a percentage, so 100 gives 100%. Without it the width is
  // in 1440ths of an inch, as the height is: 1440 gives 1.0 and 144 gives 0.1. Under "all",
  // options that are off are left out; asked for by their own index they are written as No or
  // none.
  const Case cases[] = {
      {0x5, 100, 0, 2, 0, rp::kAll, "FitToWindow='Yes' Color='#ff0000' Width='100%' Height='0.0' "},
      {0x0, 1440, 144, 0, 0, rp::kAll, "Width='1.0' Height='0.1' "},
      {0x0, 0, 0, 0, 0, rp::kFitToWindow, "FitToWindow='No' "},
      {0x0, 0, 0, 0, 0, rp::kNo3DShadow, "No3DShadow='No' "},
      {0x8, 0, 0, 0, 0, rp::kNo3DShadow, "No3DShadow='Yes' "},
      {0x0, 0, 0, 0, 0, rp::kUseColor, "Color='none' "},
      {0x2, 0, 0, 0, 4, rp::kUseGradient, "GradientColor='#0000ff' "},
      {0x0, 0, 0, 0, 0, rp::kUseGradient, "GradientColor='none' "},
      {0x4, 50, 0, 0, 0, rp::kWidth, "Width='50%' "},
  };
  for (const Case& c : cases) {
    Node n(Rule(c.flags, c.width, c.height, c.colour, c.gradient));
    BYTE done[kDescribeDoneFlags] = {};
    DescribedText out;
    DescribeHorizontalRule(&n.node, Request(c.property, rp::kAll, done), &out);
    EXPECT_STREQ(out.text(), c.text) << c.property;
  }
}

TEST(DescribeRuleTest, TheTextColourBehindTheRuleSaysSystemOrNone) {
  // The describer looks at the record after the rule. Colour flags 0x0008 and 0x0004 there
  // override the rule's own colour with a word; with 0x0001 the rule's palette entry 2 stands and
  // gives #ff0000.
  for (const auto& [flags, word] : {std::pair<WORD, const char*>{0x0008, "system"},
                                    std::pair<WORD, const char*>{0x0004, "none"},
                                    std::pair<WORD, const char*>{0x0001, "#ff0000"}}) {
    Node rule(Rule(0x1, 0, 0, 2, 0));
    HostRecord colour = Fixed(SIG_CD_COLOR, layout::CDCOLOR::kSize, true);
    PutWord(colour.bytes, layout::CDCOLOR::kColorAt + layout::COLOR_VALUE::kFlagsAt, flags);
    Node next(colour);
    // Linked by hand, since a Node starts out alone. Both nodes live in the same loop pass, so the
    // pointer stays valid for the call.
    rule.node.next = &next.node;
    DescribedText out;
    DescribeHorizontalRule(&rule.node, Request(rule_property::kUseColor, rule_property::kAll, nullptr),
                           &out);
    EXPECT_EQ(ReadBack(out.text(), "Color="), word);
  }
}

TEST(DescribeLayerTest, SchemesOffsetsAndLengths) {
  struct Case {
    BYTE scheme;
    const char* word;
  };
  // Scheme 9 has no word of its own and is written as absolute, the same as scheme 1.
  for (const Case& c : {Case{0, "static"}, Case{1, "absolute"}, Case{2, "relative"},
                        Case{3, "fixed"}, Case{9, "absolute"}}) {
    Node n(Positioning(c.scheme, 0, 0, 0));
    DescribedText out;
    DescribeLayerPosition(&n.node, Request(layer_property::kScheme, layer_property::kAll, nullptr),
                          &out);
    EXPECT_EQ(ReadBack(out.text(), "Scheme="), c.word);
  }
  // The offsets are written as whole numbers: 12.9 is cut to 12, not rounded to 13, and a NaN,
  // which has no integer value, comes out as 0.
  HostRecord r = Positioning(2, -3, 12.9, std::numeric_limits<double>::quiet_NaN());
  namespace L = layout::CDPOSITIONING;
  const DWORD top = L::kTopAt;
  PutWord(r.bytes, top + layout::LENGTH_VALUE::kFlagsAt, 0);
  // Unit 1 is inches, stored in 1440ths: 2880 / 1440 gives 2.000000in.
  const double two_inches = 2880;
  std::memcpy(r.bytes.data() + top + layout::LENGTH_VALUE::kLengthAt, &two_inches, sizeof(double));
  r.bytes[top + layout::LENGTH_VALUE::kUnitsAt] = 1;
  // Far beyond the range of an int. In unit 2, pixels, the length is held at the largest 32-bit
  // value, 2147483647, since converting such a double directly would be undefined.
  const double huge = 1e300;
  const DWORD left = L::kLeftAt;
  std::memcpy(r.bytes.data() + left + layout::LENGTH_VALUE::kLengthAt, &huge, sizeof(double));
  r.bytes[left + layout::LENGTH_VALUE::kUnitsAt] = 2;
  Node n(r);
  BYTE done[kDescribeDoneFlags] = {};
  DescribedText out;
  DescribeLayerPosition(&n.node, Request(layer_property::kAll, layer_property::kAll, done), &out);
  EXPECT_STREQ(out.text(),
               "ZIndex=-3 Scheme=relative BrowserLeftOffset=12 BrowserRightOffset=0 "
               "Top='2.000000in' Left='2147483647px' ");
  // The flags set by the first call cover all that it wrote, so a repeat with the same done adds
  // nothing.
  DescribedText again;
  DescribeLayerPosition(&n.node, Request(layer_property::kAll, layer_property::kAll, done), &again);
  EXPECT_STREQ(again.text(), "");
}

TEST(DescribeMapTest, NamesAndAreas) {
  Node name(MapName("It's a map"));
  DescribedText out;
  DescribeMapName(&name.node, map_property::kName, &out);
  DescribeMapName(&name.node, map_property::kShape, &out);  // not a name code
  EXPECT_STREQ(out.text(), "MapName=\"It's a map\" ");
  EXPECT_EQ(ReadBack(out.text(), "MapName="), "It's a map");

  struct Case {
    WORD shape;
    int code;
    const char* text;
  };
  // The code decides which parts are written and the shape only the word: 1 gives rectangle, and
  // shape 7 does not stop the tab index from being written. A name code writes nothing for an
  // area. The leading "other " shows that existing text is kept.
  const Case cases[] = {
      {3, map_property::kShapeAndTabIndex, "other Shape=polygon TabIndex=0 "},
      {2, map_property::kShape, "other Shape=circle "},
      {4, map_property::kShape, "other Shape=default "},
      {1, map_property::kShape, "other Shape=rectangle "},
      {7, map_property::kTabIndex, "other TabIndex=0 "},
      {3, map_property::kName, "other "},
  };
  for (const Case& c : cases) {
    Node area(MapArea(c.shape, 0));
    DescribedText text;
    text.Append("other ");
    DescribeMapArea(&area.node, c.code, &text);
    EXPECT_STREQ(text.text(), c.text);
  }
}

// ---------------------------------------------------------------------------
// Records that lie about their lengths or end early.

TEST(DescribeBadInputTest, LengthsPastTheRecordWriteNothingForThem) {
  // The title claims more than the record holds: id and class are written,
  // the title and what follows it are not.
  HostRecord html = HtmlAttributes({"id", "cl", "", "tt"});
  // A part's position is the sum of the lengths before it. Id and class take 4 bytes, so the title
  // starts where only 2 bytes are left but claims 5000. Its end is unknown, and so is the start of
  // anything after it.
  PutWord(html.bytes, layout::CDIDNAME::kwTitleLenAt, 5000);
  Node n(html);
  DescribedText out;
  DescribeHtmlAttributes(&n.node, "Table", table_property::kHtmlId,
                         Request(table_property::kAll, table_property::kAll, nullptr), &out);
  EXPECT_STREQ(out.text(), "TableHTMLId='id' TableHTMLClass='cl' ");

  HostRecord caption = Caption("abc");
  // One more than the three bytes present, the smallest overrun there is; the map name below uses
  // 0xFFFF, the largest a length word can claim.
  PutWord(caption.bytes, layout::CDCAPTION::kwLengthAt, 4);
  Node c(caption);
  HostRecord map = MapName("m");
  PutWord(map.bytes, layout::CDMAPELEMENT::kMapNameLengthAt, 0xFFFF);
  Node m(map);
  DescribedText none;
  DescribeCaption(&c.node, Request(graphic_property::kAll, graphic_property::kAll, nullptr), &none);
  DescribeMapName(&m.node, map_property::kName, &none);
  EXPECT_STREQ(none.text(), "");
}

TEST(DescribeBadInputTest, EveryDescriberOverEveryShorterCopyOfItsRecord) {
  // Flags and values are picked to take the describers past their early exits: 0x45 asks for fit
  // to window plus drop shadow, with viewer type 4 for tabs, and 0x0885 joins fit, groove border
  // and alternating rows.
  std::vector<HostRecord> records = {
      HtmlAttributes({"a", "b", "c", "d", "e", "f"}), Caption("cap"), AltText("alt"),
      PreTable(0x45, 4, 0xFF, 0xFF00, 1, 2, 3),        TableBegin(0x0885),
      Rule(0xF, 10, 20, 2, 3),                         Positioning(1, 5, 1.5, 2.5),
      MapName("map"),                                  MapArea(3, 7)};
  namespace L = layout::CDTABLEDATAEXTENSION;
  HostRecord tabs = Fixed(SIG_CD_TABLEDATAEXTENSION, L::kSize + 14, false);
  PutWord(tabs.bytes, L::kwcTabLabelFontAt, 14);
  records.push_back(tabs);
  HostRecord timer = Fixed(SIG_CD_TIMERINFO, layout::CDTIMERINFO::kSize, true);
  records.push_back(timer);
  for (const HostRecord& whole : records) {
    // Runs from no bytes up to and including the full length, so cuts fall inside the header, the
    // fixed part and the tail, and the whole record is tried as well.
    for (std::size_t length = 0; length <= whole.bytes.size(); ++length) {
      // Each copy in a buffer of exactly its length, so that ASan sees any
      // read past it.
      HostRecord cut{whole.signature, HostBytes(whole.bytes.begin(), whole.bytes.begin() + length)};
      Node n(cut);
      // An empty record is given a null pointer while its signature stays set, so a describer that
      // matches on the signature alone must still check the data before it reads.
      if (length == 0) n.node.data = nullptr;
      // The table family's range is used for each describer, so the others also meet property
      // numbers that are not meant for them.
      for (int property = 0; property <= table_property::kAll; ++property) {
        for (bool bare : {false, true}) {
          BYTE done[kDescribeDoneFlags] = {};
          DescribedText out;
          const DescribeRequest r = Request(property, table_property::kAll, done, bare);
          const DescribeRequest g = Request(property, graphic_property::kAll, done, bare);
          // All the describers run on each record, whatever its signature. The return value must
          // be 0 whether a record is described, cut short or not theirs, so it does not tell
          // whether anything was written.
          EXPECT_EQ(DescribeHtmlAttributes(&n.node, "Table", table_property::kHtmlId, r, &out), 0);
          EXPECT_EQ(DescribeCaption(&n.node, g, &out), 0);
          EXPECT_EQ(DescribeAltText(&n.node, g, &out), 0);
          EXPECT_EQ(DescribeRowCycle(&n.node, r, &out), 0);
          EXPECT_EQ(DescribeTableOptions(&n.node, r, &out), 0);
          EXPECT_EQ(DescribeTableOptionsEx(&n.node, r, &out), 0);
          EXPECT_EQ(DescribeTabOptions(&n.node, nullptr, r, &out), 0);
          EXPECT_EQ(DescribeHorizontalRule(&n.node, Request(property, rule_property::kAll, done), &out),
                    0);
          EXPECT_EQ(DescribeLayerPosition(&n.node, Request(property, layer_property::kAll, done),
                                          &out),
                    0);
          EXPECT_EQ(DescribeMapName(&n.node, property, &out), 0);
          EXPECT_EQ(DescribeMapArea(&n.node, property, &out), 0);
        }
      }
    }
  }
}

// Three ways of having nothing to do: a record of another type, no node at all and no output to
// write to. Each returns 0, and the output stays empty with length 0.
TEST(DescribeBadInputTest, NullsAndOtherSignaturesWriteNothing) {
  Node caption(Caption("x"));
  DescribedText out;
  const DescribeRequest all = Request(table_property::kAll, table_property::kAll, nullptr);
  EXPECT_EQ(DescribeTableOptions(&caption.node, all, &out), 0);
  EXPECT_EQ(DescribeHorizontalRule(nullptr, all, &out), 0);
  EXPECT_EQ(DescribeCaption(&caption.node, all, nullptr), 0);
  EXPECT_STREQ(out.text(), "");
  EXPECT_EQ(out.length(), 0u);
}

}  // namespace
}  // namespace qv
