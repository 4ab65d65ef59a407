// The paragraph style sheet: the scan of a render (hidden paragraphs, hide
// formulas, joined definitions, what the document holds), the style block
// and its limits, named-style rules and the lookups on the paragraph
// tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "builders/paragraph_table.h"
#include "core/tracked.h"
#include "options/colors.h"
#include "records/actioncontext.h"
#include "records/pabdef.h"
#include "render/stream_test_support.h"
#include "render/stylesheet.h"
#include "support/host_records.h"

namespace qv {
namespace {

using testing::DefaultDefinition;
using testing::DefinitionRecord;
using testing::HostBytes;
using testing::HostList;
using testing::HostRecord;
using testing::PutWord;
using testing::ReferenceRecord;
using testing::TextRun;

// Lays out small runs of records, renders them with PrXMLStr and compares the style block, or
// calls the lookups on tables the test fills itself. The record builders give one record per call,
// and SheetRender turns a list of them into output: it attaches the run, builds the paragraph
// table if asked, renders, and leaves the tables open to inspection through p(). Tests that need a
// bare context use testing::StreamRender instead. The leading space of these options keeps them
// apart from the case's own, which they follow in SheetRender.
const std::string kQuiet =
    " AddNewlines=No ForceFontSize=No ForceFontFace=No WAICompliant=No MoveStylesInline=No ";

constexpr WORD kHideRead = 0x0010;
// Marks a paragraph that has a hide formula; without it a formula record for the same id hides
// nothing, as one of the scan cases checks.
constexpr WORD kHideIf = 0x0800;
constexpr WORD kBullet = 0x0400;
constexpr WORD kNumbered = 0x1000;

// A definition with a left margin (2,160 twips: "margin-left: 0.50in; ").
HostRecord Def(WORD id, WORD flags = 0, WORD lm = 2160, WORD justification = 0) {
  CDPABDEFEXT d = DefaultDefinition(id);
  // For a plain paragraph outside a table the margin is measured from 1,440 twips: 2,160 gives
  // (2,160 - 1,440) / 1,440 = 0.50in, 2,880 gives 1.00in, and 1,440 gives no margin-left at all.
  d.leftMargin = lm;
  // Kept equal to the left margin, so that the rule holds no indent for the first line.
  d.firstLineLeftMargin = lm;
  d.flags = flags;
  d.justification = justification;
  return DefinitionRecord(d);
}

// A definition hidden from the web (second flag word 0x0001).
HostRecord WebHidden(WORD id) {
  CDPABDEFEXT d = DefaultDefinition(id);
  d.leftMargin = 2160;
  d.firstLineLeftMargin = 2160;
  d.flags2 = 0x0001;
  return DefinitionRecord(d);
}

// A paragraph hide-formula record (0xFFBB) for the id with these bytes.
HostRecord Hide(WORD id, const std::string& formula_bytes) {
  HostBytes body;
  PutWord(body, 0, id);
  // The formula starts at body offset 10, which is 14 in the record after the 4 bytes of signature
  // and length.
  body.resize(10, 0);
  body.insert(body.end(), formula_bytes.begin(), formula_bytes.end());
  return testing::WordRecord(0xFFBB, body);
}
// A formula reference (0x00BC): the destination uses the source's formula.
HostRecord FormulaRef(WORD source, WORD destination) {
  HostBytes body;
  PutWord(body, 0, source);
  PutWord(body, 2, destination);
  return testing::ByteRecord(0xBC, body);
}
// A pre-table record with its flags and row-display kind.
HostRecord PreTable(BYTE kind, DWORD flags = 0) {
  HostBytes body(20, 0);
  // The flags go in as two words, low half first: 0x80 becomes 0x0080 at 0 and 0 at 2.
  PutWord(body, 0, flags & 0xFFFF);
  PutWord(body, 2, flags >> 16);
  body[16] = kind;
  return testing::WordRecord(0xFFFB, body);
}
// The type is the first word of the body; the scan counts type 12 as a section and type 2 not.
HostRecord Hotspot(WORD type) {
  HostBytes body(16, 0);
  PutWord(body, 0, type);
  return testing::WordRecord(0xFFAD, body);
}
// A named-style record: flags, paragraph id, name and a font id.
HostRecord NamedStyle(const std::string& name, DWORD flags = 0, DWORD font = 0, WORD id = 1) {
  // The record is written whole, with its own signature and length words, so the offsets below
  // count from the start of the record.
  HostBytes b(52, 0);
  PutWord(b, 0, 0x00A6);
  PutWord(b, 2, 52);
  PutWord(b, 4, flags & 0xFFFF);
  PutWord(b, 8, id);
  // The name has bytes 10 to 47, and the zeros after it end it; a longer one would run into the
  // font id at 48.
  std::copy(name.begin(), name.end(), b.begin() + 10);
  PutWord(b, 48, font & 0xFFFF);
  PutWord(b, 50, font >> 16);
  return {0x00A6, b};
}
// Margins are in twips. ByteRecord writes a 2-byte header, so body offsets 2 and 4 are record
// offsets 4 and 6.
HostRecord Cell(WORD left = 0, WORD right = 0) {
  HostBytes body(20, 0);  // from offset 2
  PutWord(body, 2, left);
  PutWord(body, 4, right);
  return testing::ByteRecord(0xA4, body);
}

// A render of a run through PrXMLStr, with the paragraph table built first
// (joining definitions that render alike) unless asked otherwise.
class SheetRender {
 public:
  // The case's options come before kQuiet and the first setting of a name counts:
  // "MoveStylesInline=Yes" in a case holds against the No in kQuiet.
  explicit SheetRender(const std::string& options) : r_(options + kQuiet) { r_.rc().OpenStream(); }
  // Needs at least one record, since the first and last nodes are taken without a check. With
  // build_table false the ids stay unmapped, so definitions that render alike keep a rule of their
  // own.
  STATUS Render(const std::vector<HostRecord>& records, bool build_table = true,
                int mode = kRenderFull) {
    list_ = std::make_unique<HostList>(records);
    list_->Attach(&r_.item());
    XMLProperties* p = r_.p();
    if (build_table) {
      RTActionContext ctx;
      ctx.session = &r_.rc().session();
      ctx.emit.session = &r_.rc().session();
      ctx.emit.item = &r_.item();
      EXPECT_EQ(BuildParagraphTable(&ctx, p), 0);
    }
    p->current_node = list_->node(0);
    p->last_node = list_->node(list_->nodes().size() - 1);
    return PrXMLStr(p, 0, 0, mode);
  }
  // The style block as written, then the text of what follows it without
  // its markup and line ends (the frame and the paragraph blocks).
  std::string Out() {
    const std::string all = r_.All();
    const size_t end = all.find("</style>");
    // 8 is the length of "</style>". Without a style block body is 0 and the whole output is
    // stripped, so a hidden paragraph leaves an empty string.
    const size_t body = end == std::string::npos ? 0 : end + 8;
    std::string out = all.substr(0, body);
    bool in_tag = false;
    for (size_t i = body; i < all.size(); ++i) {
      if (all[i] == '<') {
        in_tag = true;
      } else if (all[i] == '>') {
        in_tag = false;
      } else if (!in_tag && all[i] != '\r' && all[i] != '\n') {
        out.push_back(all[i]);
      }
    }
    return out;
  }
  XMLProperties* p() { return r_.p(); }
  testing::StreamRender& r() { return r_; }
  HostList& list() { return *list_; }

 private:
  testing::StreamRender r_;
  std::unique_ptr<HostList> list_;
};

// expected is what SheetRender::Out returns: the style block word for word, then the bare text.
struct ScanCase {
  const char* name;
  const char* options;
  std::vector<HostRecord> records;
  std::string expected;
  bool build_table = true;
};

// Cases with an empty expected string check two things at once: the hidden paragraph has no rule
// and its text is not written.
TEST(ParagraphStyleSheet, ScanTableOfCases) {
  const std::string one = testing::CompiledFormula("1");
  const std::string zero = testing::CompiledFormula("0");
  const std::vector<ScanCase> cases = {
      {"joined definitions give one rule", "",
       {Def(5), ReferenceRecord(5), TextRun("a"), testing::Para(), Def(7), ReferenceRecord(7),
        TextRun("b")},
       "<style type=\"text/css\">div.pabid5 {margin-left: 0.50in; }</style>ab"},
      {"without the table each definition has its rule", "",
       {Def(5), ReferenceRecord(5), TextRun("a"), testing::Para(), Def(7), ReferenceRecord(7),
        TextRun("b")},
       "<style type=\"text/css\">div.pabid5 {margin-left: 0.50in; }"
       "div.pabid7 {margin-left: 0.50in; }</style>ab",
       false},
      {"hidden when read: no rule", "", {Def(5, kHideRead), ReferenceRecord(5), TextRun("a")}, ""},
      {"hidden when read, hidden paragraphs shown", "RespectHiddenFormulas=No",
       {Def(5, kHideRead), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">div.pabid5 {margin-left: 0.50in; }</style>a"},
      {"hidden when printed counts in preview only", "PreviewMode=Yes",
       {Def(5, kHideRead), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">div.pabid5 {margin-left: 0.50in; }</style>a"},
      {"hidden from Notes clients", "", {Def(5, 0x8000), ReferenceRecord(5), TextRun("a")}, ""},
      {"hidden from Notes clients, in web mode", "WebMode=Yes",
       {Def(5, 0x8000), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">div.pabid5 {margin-left: 0.50in; }</style>a"},
      {"hidden from the web, in web mode", "WebMode=Yes",
       {WebHidden(5), ReferenceRecord(5), TextRun("a")}, ""},
      {"hidden from the web, for Notes clients", "",
       {WebHidden(5), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">div.pabid5 {margin-left: 0.50in; }</style>a"},
      {"a hide formula that is true", "",
       {Def(5, kHideIf), Hide(5, one), ReferenceRecord(5), TextRun("a")}, ""},
      {"a hide formula that is false", "",
       {Def(5, kHideIf), Hide(5, zero), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">div.pabid5 {margin-left: 0.50in; }</style>a"},
      {"a hide formula of another system leaves the paragraph shown", "",
       {Def(5, kHideIf), Hide(5, "\x01\x02\x03\x04garbage"), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">div.pabid5 {margin-left: 0.50in; }</style>a"},
      {"a true formula without the flag hides nothing", "",
       {Def(5), Hide(5, one), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">div.pabid5 {margin-left: 0.50in; }</style>a"},
      {"a formula reference takes the source's formula", "",
       {Def(5, kHideIf, 2880), Hide(5, one), Def(6, kHideIf), FormulaRef(5, 6), ReferenceRecord(6),
        TextRun("a")},
       "", false},
      {"p blocks", "UsePTags=Yes", {Def(5), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">p.pabid5 {margin-left: 0.50in; margin-top: 0em; "
       "margin-bottom: 0em; }</style>a"},
      {"a direction forced", "ForceDirection=Yes", {Def(5), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">div.pabid5 {margin-left: 0.50in; direction: ltr;}</style>a"},
      {"a numbered list", "UsePTags=Yes", {Def(5, kNumbered, 1440), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">ol.pabid5 {padding-left: 0.25in; margin-left: 0.75in; "
       "margin-top: 0; margin-bottom: 0; list-style-type: decimal; }</style>a"},
      {"a bulleted list", "", {Def(5, kBullet, 1440), ReferenceRecord(5), TextRun("a")},
       "<style type=\"text/css\">ul.pabid5 {padding-left: 0.25in; margin-left: 0.75in; "
       "margin-top: 0; margin-bottom: 0; list-style-type: disc; }</style>a"},
      {"an empty style block is removed", "", {Def(5, 0, 1440), ReferenceRecord(5), TextRun("a")},
       "a"},
      {"font tags write no rules", "StandardFontTags=Yes", {Def(5), ReferenceRecord(5), TextRun("a")},
       "a"},
      {"inline styles write no block", "MoveStylesInline=Yes",
       {Def(5), ReferenceRecord(5), TextRun("a")}, "a"},
      {"a definition named by a style keeps no rule", "RestoreCSSRefs=Yes",
       {Def(5), NamedStyle("p.quote"), ReferenceRecord(5), TextRun("a")}, "a"},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    SheetRender r(c.options);
    ASSERT_EQ(r.Render(c.records, c.build_table), 0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

TEST(ParagraphStyleSheet, LineFeedsBetweenRules) {
  // Seen before the final flush, which gives line feeds the form the
  // option asks for.
  SheetRender r("AddNewlines=Yes");
  ASSERT_EQ(r.Render({Def(5), ReferenceRecord(5), Def(6, 0, 2880), ReferenceRecord(6), TextRun("a")},
                     false, kRenderContinued),
            0);
  EXPECT_EQ(r.Out(),
            "<style type=\"text/css\">\ndiv.pabid5 {margin-left: 0.50in; }\n"
            "div.pabid6 {margin-left: 1.00in; }\n</style>a");
}

TEST(ParagraphStyleSheet, HiddenAndFlaggedIdsStayForTheParagraphRenderer) {
  SheetRender r("");
  // Id 6 has no reference record, so the scan settles it from the definition and the hide record
  // alone; a formula result of 2 hides as 1 does.
  ASSERT_EQ(r.Render({Def(5, kHideRead), ReferenceRecord(5), TextRun("a"), Def(6, kHideIf),
                      Hide(6, testing::CompiledFormula("2")), Def(8), ReferenceRecord(8), TextRun("b")},
                     false),
            0);
  EXPECT_EQ(IsHiddenPabId(r.p(), 5), 1);
  EXPECT_EQ(IsHiddenPabId(r.p(), 6), 1);
  EXPECT_EQ(IsHiddenPabId(r.p(), 8), 0);
  EXPECT_EQ(IsFlaggedPabId(r.p(), 6), 1);
  EXPECT_EQ(IsFlaggedPabId(r.p(), 5), 0);
  // Starts at 99 so that the 0 below must have been written by the lookup.
  WORD index = 99;
  EXPECT_EQ(FindPabIndex(r.p(), 6, &index), 1);
  EXPECT_EQ(index, 0);
  // Id 5 is hidden by its flag and has no formula, so it is hidden without being in the list of
  // flagged ids.
  EXPECT_EQ(FindPabIndex(r.p(), 5, &index), 0);
  // The rules and their texts are gone with the render.
  EXPECT_EQ(r.p()->pab.pab_rule_count, 0);
  EXPECT_EQ(r.p()->pab.style_name_count, 0);
}

// Each record is rendered with a plain text run and nothing else, so a mark that is set comes from
// that record.
TEST(ParagraphStyleSheet, WhatTheDocumentHolds) {
  struct Case {
    const char* name;
    const char* options;
    HostRecord record;
    int tabbed, click, caption, sections;
  } cases[] = {
      {"caption table", "", PreTable(8), 0, 0, 1, 0},
      {"click table", "", PreTable(1), 0, 1, 0, 0},
      {"tabbed table", "", PreTable(4), 1, 0, 0, 0},
      {"kind 5 with its flag", "", PreTable(5, 0x80), 1, 0, 0, 0},
      {"kind 5 without it", "", PreTable(5), 0, 0, 0, 0},
      {"kind 5 expanded", "ExpandAll=Yes", PreTable(5), 1, 0, 0, 0},
      {"section bar", "", testing::WordRecord(0xFFAC, HostBytes(8, 0)), 0, 0, 0, 1},
      {"section hotspot", "", Hotspot(12), 0, 0, 0, 1},
      {"other hotspot", "", Hotspot(2), 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetRender r(c.options);
    ASSERT_EQ(r.Render({c.record, TextRun("a")}, false), 0);
    const PabTables& t = r.p()->pab;
    EXPECT_EQ(t.has_tabbed_tables, c.tabbed);
    EXPECT_EQ(t.has_click_tables, c.click);
    EXPECT_EQ(t.has_caption_tables, c.caption);
    EXPECT_EQ(t.has_sections, c.sections);
  }
}

TEST(ParagraphStyleSheet, DefinitionsInsideTableCells) {
  // Cell margins of 1,440 and 720 twips: a paragraph at 2,160 inside it is
  // 0.50 in in from the cell; the table depth is the scan's own.
  SheetRender r("");
  // 0xA3 opens the table and 0xA5 closes it. Definition 5 is measured from the cell's left margin,
  // (2,160 - 1,440) / 1,440 = 0.50in; definition 6 follows the table and at 2,880 comes to 1.00in.
  ASSERT_EQ(r.Render({testing::Bare(0xA3), Cell(1440, 720), Def(5), ReferenceRecord(5),
                      TextRun("a"), testing::Bare(0xA5), Def(6, 0, 2880), ReferenceRecord(6),
                      TextRun("b")},
                     false),
            0);
  EXPECT_NE(r.Out().find("div.pabid5 {margin-left: 0.50in; }"), std::string::npos)
      << r.Out();
  EXPECT_NE(r.Out().find("div.pabid6 {margin-left: 1.00in; "), std::string::npos) << r.Out();
  // The render's own table level is back at 0 once the run is done.
  EXPECT_EQ(r.p()->stream.table_level, 0);
}

TEST(ParagraphStyleSheet, FullTablesRenderAndSayWhatWasLeftOut) {
  // 2,049 definitions with distinct tab stops: more rules than the table
  // takes and more distinct texts than are interned.
  std::vector<HostRecord> records;
  for (int i = 0; i < 2049; ++i) {
    CDPABDEFEXT d = DefaultDefinition(static_cast<WORD>(i + 1));
    d.tabCount = 1;
    // Tab positions run from 3 to 6,147, all different and within a short, so no two definitions
    // share a declaration text.
    d.tabs[0] = static_cast<short>(3 * (i + 1));
    records.push_back(DefinitionRecord(d));
    records.push_back(ReferenceRecord(static_cast<unsigned>(i + 1)));
    records.push_back(TextRun("t"));
  }
  testing::LogCapture log;
  SheetRender r("SupportRoundtrip=Yes");
  ASSERT_EQ(r.Render(records, false), 0);
  const std::string out = r.Out();
  size_t rules = 0;
  // Out strips the tags behind the style block, so a match here is a rule and not the class of a
  // rendered div.
  for (size_t at = out.find("div.pabid"); at != std::string::npos; at = out.find("div.pabid", at + 1)) {
    ++rules;
  }
  // As many rules come out as there are slots for texts: a definition whose text found no slot has
  // no rule.
  EXPECT_EQ(rules, static_cast<size_t>(kStyleNameSlots));
  EXPECT_NE(out.find("</style>"), std::string::npos);
  EXPECT_TRUE(log.Contains("more than 2048 paragraph rules in one render"));
  EXPECT_TRUE(log.Contains("more than 1023 declaration texts in one render"));
}

// A border key counts by its first four characters: a longer key finds the
// text stored under its four, a shorter one only a key as short.
TEST(ParagraphStyleSheet, BorderKeysCountByTheirFirstFourCharacters) {
  SheetRender r("");
  XMLProperties* p = r.p();
  ASSERT_EQ(StoreBorderClass(p, "1234", "four"), 0);
  // A key of two characters ends within the four that are compared, so "12" is found by "12" and
  // not by "1200".
  ASSERT_EQ(StoreBorderClass(p, "12", "two"), 0);
  const struct {
    const char* key;
    const char* want;  // null: none
  } cases[] = {
      {"1234", "four"}, {"12345", "four"}, {"12", "two"},  {"1200", nullptr},
      {"123", nullptr}, {"1", nullptr},    {"", nullptr},  {"2234", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const char* found = FindBorderClass(p, c.key);
    if (c.want == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      EXPECT_STREQ(found, c.want);
    }
  }
}

TEST(ParagraphStyleSheet, BorderRulesFollowTheParagraphRules) {
  SheetRender r("");
  XMLProperties* p = r.p();
  char key[16];
  for (int i = 0; i < 21; ++i) {
    // Keys "2222" to "2242", 21 in all: the table is full before the last, which is dropped while
    // the call still returns 0.
    std::snprintf(key, sizeof key, "%04d", 2222 + i);
    ASSERT_EQ(StoreBorderClass(p, key, i == 0 ? "border:2px solid black" : "border:none"), 0);
  }
  // Counts as key "2222", so the lookup below must still give the text stored first.
  ASSERT_EQ(StoreBorderClass(p, "22229", "border:9px solid black"), 0);  // the same four characters
  EXPECT_EQ(p->pab.border_class_count, kBorderClassesPerRender);
  EXPECT_STREQ(FindBorderClass(p, "2222"), "border:2px solid black");
  EXPECT_EQ(FindBorderClass(p, "2242"), nullptr);
  // The classes stored before the render are still there when it writes the style block.
  ASSERT_EQ(r.Render({Def(5), ReferenceRecord(5), TextRun("a")}, false), 0);
  const std::string out = r.Out();
  const size_t paragraph = out.find("div.pabid5 {margin-left: 0.50in; }");
  const size_t border = out.find("td.brdr2222 {border:2px solid black}td.brdr2223 {border:none}");
  ASSERT_NE(paragraph, std::string::npos) << out;
  ASSERT_NE(border, std::string::npos) << out;
  EXPECT_LT(paragraph, border);
  EXPECT_EQ(out.find("td.brdr2242"), std::string::npos);
  EXPECT_EQ(p->pab.border_class_count, 0);  // emptied with the render
}

TEST(ParagraphStyleSheet, AlignmentAttributes) {
  testing::StreamRender r(kQuiet);
  XMLProperties* p = r.p();
  // The justification values are 3 for centre, 1 for right and 2 for neither; the last gives a
  // left attribute if want_left asks for it and nothing otherwise.
  HostList list({Def(5, 0, 1440, 3), Def(6, 0, 1440, 1), Def(7, 0, 1440, 2), TextRun("x")});
  // A tracked block of the session, so it can stay in p->pab_table; the list lent by
  // RenderWithDefinitions is taken back before that method returns.
  p->pab_table = static_cast<RTRecordNode**>(QV_ALLOC(&r.rc().session(), 3 * sizeof(RTRecordNode*), 1));
  p->pab_table[0] = list.node(0);
  p->pab_table[1] = list.node(1);
  p->pab_table[2] = list.node(2);
  p->pab_table_count = 3;
  // The text run is last, so all three definitions stand before it and are in force.
  p->current_node = list.node(3);
  struct Case {
    WORD id;
    int want_left;
    const char* expected;
  } cases[] = {
      {5, 0, " align='center'"}, {6, 0, " align='right'"}, {7, 1, " align='left'"},
      {7, 0, ""},                {99, 1, " align='left'"}, {99, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(PabAlignAttribute(p, c.id, c.want_left), c.expected) << c.id;
  }
  // A definition after the current node is not in force yet.
  p->current_node = list.node(0);
  // Definition 6 comes after the current node, so the answer is that of an unknown id, not "
  // align='right'".
  EXPECT_STREQ(PabAlignAttribute(p, 6, 1), " align='left'");
  // The current node itself counts: definition 5 is in force from its own record on.
  EXPECT_STREQ(PabAlignAttribute(p, 5, 0), " align='center'");
  p->current_node = nullptr;
  EXPECT_STREQ(PabAlignAttribute(p, 5, 1), " align='left'");
}

TEST(ParagraphStyleSheet, ConsolidationMapAndListLookups) {
  testing::StreamRender r(kQuiet);
  XMLProperties* p = r.p();
  LSXLsiSession* s = &r.rc().session();
  // Keys and values are parallel arrays with pab_id_count entries: 7 goes to 5, while 5 and 9
  // stand for themselves.
  p->pab_id_keys = static_cast<WORD*>(QV_ALLOC(s, 3 * sizeof(WORD), 1));
  p->pab_id_values = static_cast<WORD*>(QV_ALLOC(s, 3 * sizeof(WORD), 1));
  const WORD keys[] = {5, 7, 9};
  const WORD values[] = {5, 5, 9};
  for (int i = 0; i < 3; ++i) {
    p->pab_id_keys[i] = keys[i];
    p->pab_id_values[i] = values[i];
  }
  p->pab_id_count = 3;
  EXPECT_EQ(RemapPabId(p, 7), 5);
  EXPECT_EQ(RemapPabId(p, 5), 5);
  EXPECT_EQ(RemapPabId(p, 8), 8);

  HostList list({Def(5, kBullet), Def(9, kNumbered), Def(11, kBullet)});
  // Two different definitions take slots 0 and 1, and the repeat takes none, which is why slot 2
  // is still null further down.
  RememberPabDefinition(p, list.node(0));
  RememberPabDefinition(p, list.node(1));
  RememberPabDefinition(p, list.node(0));  // already there
  EXPECT_EQ(FindPabDefinition(p, 7), list.node(0));
  EXPECT_EQ(FindBulletListPab(p, 7), list.node(0));
  // The kind must match as well: 7 is mapped to 5, and definition 5 is a bulleted list.
  EXPECT_EQ(FindNumberedListPab(p, 7), nullptr);
  EXPECT_EQ(FindNumberedListPab(p, 9), list.node(1));
  EXPECT_EQ(FindPabDefinition(p, 11), nullptr);
  EXPECT_EQ(p->pab.list_definitions[2], nullptr);

  // All 512 slots used: the next one is not kept.
  for (int i = 2; i < kListDefinitionSlots; ++i) p->pab.list_definitions[i] = list.node(1);
  testing::LogCapture log;
  RememberPabDefinition(p, list.node(2));
  EXPECT_EQ(FindPabDefinition(p, 11), nullptr);
  EXPECT_TRUE(log.Contains("more than 512 list definitions"));
}

TEST(ParagraphStyleSheet, InternedTexts) {
  testing::StreamRender r(kQuiet);
  XMLProperties* p = r.p();
  const char* a = InternStyleName(p, "margin-left: 0.50in; ");
  // The text comes from another buffer, so equal pointers show that texts are matched by content
  // and not by address.
  const char* b = InternStyleName(p, std::string("margin-left: 0.50in; ").c_str());
  const char* c = InternStyleName(p, "margin-left: 0.51in; ");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(p->pab.style_name_count, 2);
  // Starts at 2 because two slots are taken; the numbers are all different and use up the rest.
  for (int i = 2; i < kStyleNameSlots; ++i) InternStyleName(p, std::to_string(i).c_str());
  // A full table gives an empty text and not null.
  EXPECT_STREQ(InternStyleName(p, "one more"), "");
  EXPECT_EQ(InternStyleName(p, "margin-left: 0.50in; "), a);  // found ones still are
  ReleaseParagraphStyleSheet(p);
  EXPECT_EQ(p->pab.style_name_count, 0);
}

TEST(ParagraphStyleSheet, PlainParagraphsOfCells) {
  auto def = [](WORD id, WORD justification, WORD flags, WORD flags2, WORD offset, WORD percent) {
    CDPABDEFEXT d = DefaultDefinition(id, 92);
    d.justification = justification;
    d.flags = flags;
    // The cases set these bits: 0x0004 for an offset, 0x0008 for a percentage, 0x0100 for the
    // default left margin and 0x0400 for the default right margin. So 0x0504 lets an offset of 300
    // pass, and 0x0004 alone fails.
    d.flags2 = flags2;
    d.leftMarginOffset = offset;
    d.leftMarginPercent = percent;
    return DefinitionRecord(d);
  };
  struct Case {
    const char* name;
    std::vector<HostRecord> records;  // the cell first
    int expected;
  } cases[] = {
      {"no definition", {Cell(), TextRun("a")}, 1},
      {"an offset of 20 twips", {Cell(), def(1, 0, 0, 0x0404, 20, 0)}, 1},
      {"an offset of 21 twips", {Cell(), def(1, 0, 0, 0x0404, 21, 0)}, 0},
      {"a default left margin", {Cell(), def(1, 0, 0, 0x0504, 300, 0)}, 1},
      {"a percentage of 0", {Cell(), def(1, 0, 0, 0x0408, 0, 0)}, 1},
      {"a percentage of 5", {Cell(), def(1, 0, 0, 0x0408, 0, 5)}, 0},
      {"centred", {Cell(), def(1, 3, 0, 0x0404, 0, 0)}, 0},
      {"a list", {Cell(), def(1, 0, kBullet, 0x0404, 0, 0)}, 0},
      {"no default right margin", {Cell(), def(1, 0, 0, 0x0004, 0, 0)}, 0},
      {"the reference's earlier definition", {def(3, 0, 0, 0x0404, 0, 0), Cell(), ReferenceRecord(3)}, 1},
      {"the reference's earlier definition, centred",
       {def(3, 3, 0, 0x0404, 0, 0), Cell(), ReferenceRecord(3)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StreamRender r(kQuiet);
    HostList list(c.records);
    // Looks for the first cell, which is not node 0 where a definition comes first. The loop has
    // no other end, so a case needs a cell record.
    size_t cell = 0;
    while (list.node(cell)->signature != 0xA4) ++cell;
    EXPECT_EQ(IsPlainCellParagraph(r.p(), list.node(cell)), c.expected);
  }
  testing::StreamRender r(kQuiet);
  HostList text({TextRun("a")});
  EXPECT_EQ(IsPlainCellParagraph(r.p(), text.node(0)), 0);
}

TEST(ParagraphStyleSheet, NamedStyleRules) {
  testing::StreamRender r(kQuiet);
  XMLProperties* p = r.p();
  const DWORD font = 0x0A020001;  // face 1, colour 2, 10 point
  // "[x" and "." give no rule. "div." gives one for the element alone, and ".note" one with a
  // class and an empty element name.
  HostList list({NamedStyle("p.quote", 1, font, 4), NamedStyle(".note"), NamedStyle("[x"),
                 NamedStyle("."), NamedStyle("H1"), NamedStyle("div."), TextRun("a")});
  p->current_node = list.node(0);
  EXPECT_EQ(CollectNamedStyleRules(p), 0);
  ASSERT_NE(p->style_sheet, nullptr);
  std::vector<std::string> seen;
  for (const StyleRule* rule = p->style_sheet->elementRules; rule != nullptr; rule = rule->next) {
    std::string text = rule->selector->elementName;
    for (const StyleCondition* c = rule->selector->conditions; c != nullptr; c = c->next) {
      // Writes a selector as one string: "p.quote" becomes "p[class=quote/3]", 3 being the
      // condition's kind.
      text += "[" + std::string(c->name) + "=" + c->value + "/" + std::to_string(c->kind) + "]";
    }
    seen.push_back(text);
    if (text == "p[class=quote/3]") {
      EXPECT_EQ(rule->namedStyle, 4);
      EXPECT_EQ(rule->fontId, font);
      // The colour comes from the colour byte of the font id, 2, looked up in the palette.
      EXPECT_EQ(rule->colour, PaletteRgb(2));
    } else {
      // The other records have neither the flag nor a font, and the rule's font id stays 0.
      EXPECT_EQ(rule->fontId, 0u);
    }
  }
  // The list is in order of element name without regard to case, not in record order: the empty
  // name first, then div, H1 and p.
  EXPECT_EQ(seen, (std::vector<std::string>{"[class=note/3]", "div", "H1", "p[class=quote/3]"}));
  // A class selector is kept among the element rules; the lists for ids and classes stay null.
  EXPECT_EQ(p->style_sheet->idRules, nullptr);
  EXPECT_EQ(p->style_sheet->classRules, nullptr);
}

// The test calls no collector itself: with RestoreCSSRefs=Yes the render does it, and unlike the
// paragraph rules the result outlives the render.
TEST(ParagraphStyleSheet, NamedStylesAreCollectedByTheRender) {
  SheetRender r("RestoreCSSRefs=Yes");
  ASSERT_EQ(r.Render({NamedStyle("p.quote"), TextRun("a")}, false), 0);
  ASSERT_NE(r.p()->style_sheet, nullptr);
  ASSERT_NE(r.p()->style_sheet->elementRules, nullptr);
  EXPECT_STREQ(r.p()->style_sheet->elementRules->selector->elementName, "p");
}

}  // namespace
}  // namespace qv
