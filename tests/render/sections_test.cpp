// Sections: the styled form outside and inside hotspots (container taken
// over or appended, the eleven header styles' edge cases, colour, title and
// style records), the classic form with and without script, closing in
// order, the same output for every flush size, and damaged bars.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "platform/cdtext.h"
#include "platform/status.h"
#include "render/section_records.h"
#include "render/sections/sections.h"

namespace qv {
namespace {

using testing::Begin;
using testing::Colour;
using testing::End;
using testing::HostRecord;
using testing::HotspotBegin;
using testing::HotspotEnd;
using testing::HotspotSection;
using testing::Para;
using testing::SectionBar;
using testing::SectionStyle;
using testing::StreamRender;
using testing::TextRun;
using namespace testing;  // the bar flags

// A definition has to come before the references to it, so record lists start with Def(1) and then
// Ref(1).
HostRecord Def(WORD id) { return DefinitionRecord(DefaultDefinition(id)); }
HostRecord Ref(WORD id) { return ReferenceRecord(id); }
// A definition with a left margin: its paragraphs get a class of the
// style sheet when styles are not moved inline.
HostRecord Indented(WORD id) {
  CDPABDEFEXT d = DefaultDefinition(id);
  // Both margins get the same value, so the first line starts where the other lines do.
  d.leftMargin = 2160;
  d.firstLineLeftMargin = 2160;
  return DefinitionRecord(d);
}

// A bar at level 0 on its own paragraph, then a paragraph of content.
std::vector<HostRecord> LevelZero(const std::vector<HostRecord>& bar_group,
                                  const std::string& content = "inside") {
  // The bar group sits between the first reference and the next paragraph, so the paragraph that
  // holds the bar is empty apart from it. The content then starts a paragraph of its own, with the
  // same definition.
  return Then(Then({Def(1), Ref(1)}, bar_group), {Para(), Ref(1), TextRun(content)});
}

// Switches off added newlines, forced fonts and accessibility extras, so that the expected pieces
// can be written without them. The blank at the end matters: options are appended directly, giving
// for example "WAICompliant=No UsePTags=Yes".
const std::string kPlain = "AddNewlines=No ForceFontSize=No ForceFontFace=No WAICompliant=No ";

// Renders the records in a fresh context, so section numbers start at 1 again for each call. The
// checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a function that
// returns a value; after a failure the output so far still comes back and the caller's checks run
// too.
std::string Render(const std::string& options, const std::vector<HostRecord>& records,
                   const char* generation = "HTML") {
  StreamRender r(kPlain + options, generation);
  EXPECT_EQ(r.RenderWithDefinitions(records), 0);
  // The sink's hold must be back at zero once the render has ended, whatever sections were opened
  // on the way.
  EXPECT_EQ(r.p()->sink.hold, 0);
  return r.Out();
}

// The pieces must appear in this order.
::testing::AssertionResult InOrder(const std::string& out, const std::vector<std::string>& pieces) {
  // The position where the next search starts. It moves past each piece found, so pieces cannot
  // overlap and a piece listed twice must occur twice: "ab" then "b" is not found in "ab", but is
  // in "abb".
  size_t at = 0;
  for (const std::string& piece : pieces) {
    const size_t found = out.find(piece, at);
    if (found == std::string::npos) {
      // The whole output goes into the message, since the missing piece may well be there, but
      // earlier than the list wants it.
      return ::testing::AssertionFailure() << "missing (in order) " << piece << "\nin " << out;
    }
    at = found + piece.size();
  }
  return ::testing::AssertionSuccess();
}

// The parsed sections of an output. With read false the reader is not installed and value is null,
// so callers must test read before they index value.
struct SectionRead {
  bool read = false;
  nlohmann::json value;
};
SectionRead ReadSections(const std::string& html) {
  const ReaderResult r = RunReader("sections", html);
  // 77 means that the reader is not installed, which is not a failure of the renderer. Other codes
  // than 0 are reported below.
  if (r.code == 77) return {};
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  return {true, nlohmann::json::parse(r.out)};
}

// One row of a table test. The options are added to kPlain by Render, the present pieces must
// follow one another in the output, and the absent ones may not occur anywhere in it.
struct Case {
  const char* name;
  const char* options;
  std::vector<HostRecord> records;
  std::vector<std::string> present;  // in this order
  std::vector<std::string> absent = {};
};

// Checks each case twice: by the pieces of its text, and by what an HTML parser makes of the whole
// output. The second check catches unbalanced divs and repeated ids that a search for pieces would
// pass over.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Render(c.options, c.records);
    EXPECT_TRUE(InOrder(out, c.present));
    for (const std::string& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << a << "\n" << out;
    const SectionRead read = ReadSections(out);
    // Without the reader the text checks above have still run, so the loop goes on to the next
    // case instead of skipping the test.
    if (!read.read) continue;
    EXPECT_TRUE(read.value["errors"].empty()) << read.value.dump() << "\n" << out;
    EXPECT_TRUE(read.value["duplicate_ids"].empty()) << read.value.dump();
  }
}

// Style 2 in the top four bits, 0x20000000, and the colour flag, 0x04000000, give 0x24000000. The
// flag makes SectionBar put a colour word at offset 8, so the title starts at offset 10 instead of
// 8.
const DWORD kSingle = BarStyle(2) | kBarColourWord;

// The bars here stand outside hotspots, so no record marks where a section ends: its content and
// container divs are closed when the text ends, as the first case shows with its last piece. The
// expected pieces also pin the quotes and blanks of the markup, which differ from style to style;
// a change of one blank in the writer can fail a case here.
TEST(Sections, StyledEdgeCases) {
  // The header class joins the colour and the font id: SectionBar's default font 0x0A000001 is
  // 167772161 in decimal, so colour 1, 2, 3 gives sctnh-010203167772161. Without its RGB flag a
  // colour record gives 000000 there, while the borders still use its bytes. A style record wins
  // over the bar: low bits 0 to 3 select styles 7 to 10, so 0x13 gives style 10 although the bar
  // says 4. Alpha---Beta---Gamma is split at the dashes, with the third part in the middle cell.
  RunCases({
      {"default options: expanded, static, the paragraph div becomes the container", "",
       LevelZero({SectionBar(kSingle, "Title"), Colour(0x10, 0x20, 0x30)}),
       {"<div align='left' class='RTSection2' id='sctn1'>", "<div id='sctn1h' class='sctnh-102030",
        "&#x25BC;", "Title", "</div><div class='sctnc2' id='sctn1c' style=\"border-style:none none solid none; border-color:#102030;",
        " padding:0 0 1px 0; border-width:0 0 1px 0;margin-bottom:8px;\" >", "inside", "</div></div>"},
       {"onClick", "display:", "&#x25B6;"}},
      {"UsePTags: the p turns into the container, no empty paragraph", "UsePTags=Yes",
       LevelZero({SectionBar(kSingle, "T"), Colour(1, 2, 3)}),
       {"<body style='background: #ffffff;'><div class='RTSection2' id='sctn1'><div id='sctn1h'"},
       {"</p><div class='RTSection"}},
      {"a paragraph div with a class stays; the container follows it", "MoveStylesInline=No",
       Then(Then({Def(99), Indented(3), Ref(3)}, {SectionBar(kSingle, "T"), Colour(1, 2, 3)}),
            {Para(), Ref(3), TextRun("inside")}),
       {"class=\"pabid3\"></div><div class='RTSection2' id='sctn1'>"}},
      {"text before the bar in its paragraph is kept; the container follows it", "",
       Then(Then({Def(1), Ref(1), TextRun("kept text")},
                 {SectionBar(kSingle, "T"), Colour(1, 2, 3)}),
            {Para(), Ref(1), TextRun("inside")}),
       {"kept text", "<div class='RTSection2' id='sctn1'>"}},
      {"no title, style 9: an empty title and the minimum slant of 1.9em", "",
       LevelZero({SectionBar(kSingle, ""), Colour(1, 2, 3), SectionStyle(2)}),
       {"><table class='RTSection9' cellspacing='0' cellpadding='0' "
        "style=\"border:none;padding:0;border-spacing:0;width:40%;\"><tr><td bgcolor='#010203' style='",
        "border: none; background-color:#010203;'>&#x25BC;</td><td style=\"",
        "width:10%; border-bottom: 1.9em solid #010203;border-right: 30px solid "
        "transparent;\"></td></tr></table></div>"}},
      {"style 7: the gradient table and its cell", "",
       LevelZero({SectionBar(kSingle, "T"), Colour(1, 2, 3), SectionStyle(0)}),
       {"><table class='RTSection7' cellspacing='0' cellpadding='0' style='width:95%;border:none;padding:0;"
        "border-spacing:0;border-collapse:collapse;'><tr style='vertical-align:top;'><td  bgcolor='#010203' "
        "style=\"background:linear-gradient(to right, #010203, #ffffff); background-color:#010203;\">"}},
      {"style 7 in white: one blank before the cell's bgcolor", "",
       LevelZero({SectionBar(kSingle, "T"), Colour(0xff, 0xff, 0xff), SectionStyle(0)}),
       {"<td bgcolor='#ffffff' style=\"background:linear-gradient(to right, #ffffff, #000000); "
        "background-color:#ffffff;\">"}},
      {"colour record without RGB flag: class sctnh-000000, colour still used", "",
       LevelZero({SectionBar(kSingle, "T"), Colour(0xAA, 0xBB, 0xCC, 0)}),
       {"class='sctnh-000000167772161'", "border-color:#aabbcc"}},
      {"style record low bits 3 gives style 10 over the bar's border", "",
       LevelZero({SectionBar(BarStyle(4) | kBarColourWord, "T"), Colour(1, 2, 3),
                  SectionStyle(0x13)}),
       {"class='RTSection10'", "class='sctnht'"}},
      {"style record two records after the bar counts; three after does not", "",
       LevelZero({SectionBar(kSingle, "T"), Colour(1, 2, 3), SectionStyle(1)}),
       {"class='RTSection8'"}},
      {"post-reply title of three parts: A, then C in the middle, B on the right", "",
       LevelZero({SectionBar(kSingle, "Alpha---Beta---Gamma"), Colour(1, 2, 3), SectionStyle(3)}),
       {"width='22%'", "Alpha", "width='53%'", "Gamma", "align='right'", "Beta"}},
      {"post-reply title of one part: the two other cells are empty", "",
       LevelZero({SectionBar(kSingle, "Only"), Colour(1, 2, 3), SectionStyle(3)}),
       {"Only", "font-family: sans-serif; '></span></td>", "font-family: sans-serif; '></span></div>"}},
      {"collapsed with script: hidden content, right marker, hidden title shown", "UseJavaScript=Yes",
       LevelZero({SectionBar(kSingle | kBarCollapseRead | kBarTitleHidden, "Hid"), Colour(1, 2, 3)}),
       {"onClick=\"expandCollapseSection(1)\"", "id=\"sctnc1c\">&#x25B6;</span>",
        "<span style=\"display:inline;\" id=\"sctnt1c\">Hid</span>", "style=\"display:none;"}},
      {"expanded with script: hidden-while-expanded title is hidden", "UseJavaScript=Yes",
       LevelZero({SectionBar(kSingle | kBarExpanded | kBarTitleHidden, "Hid"), Colour(1, 2, 3)}),
       {"<span style=\"display:none;\" id=\"sctnt1c\">Hid</span>", "style=\"display:block;"}},
      {"without script a hidden-while-expanded title is shown", "",
       LevelZero({SectionBar(kSingle | kBarTitleHidden, "Hid"), Colour(1, 2, 3)}),
       {"<span style=\"display:inline;\" id=\"sctnt1c\">Hid</span>"}},
      {"pseudo script: class hooks, no onClick", "UseJavaScript=Pseudo",
       LevelZero({SectionBar(kSingle, "T"), Colour(1, 2, 3)}),
       {"class='expandCollapseSection_1 sctnh-"}, {"onClick"}},
      {"style 1 with SuppressSectionLines: no lines", "SuppressSectionLines=Yes",
       LevelZero({SectionBar(BarStyle(1) | kBarColourWord, "T"), Colour(1, 2, 3)}),
       {"class='sctnh-010203167772161' >", "border-style:none; padding:0 0 2px 0;"}},
  });
}

// Inside a hotspot the same bars get other markup: style 2 draws a top and a bottom line on the
// content where the level 0 form draws the bottom one, and the header gets no style of its own.
// Here the hotspot's end record closes the section, so sections can nest.
TEST(Sections, InsideHotspots) {
  // There is no style record in this group, so the bar's own style 2 stays in force. The case with
  // a separator builds its own group because it needs style 10.
  const std::vector<HostRecord> single = {SectionBar(kSingle, "In"), Colour(1, 2, 3)};
  // In the nested case the two closing pieces must be found one after the other behind "inner":
  // one pair of divs for the inner section and one pair for the outer. Numbers are given in the
  // order in which sections open, so the outer section is 1 and the inner one 2, whichever closes
  // first.
  RunCases({
      {"style 2 inside a hotspot: no header style, solid top and bottom lines", "",
       Then({Def(1), Ref(1)}, HotspotSection(single, {Para(), Ref(1), TextRun("content")})),
       {"class='sctnh-010203167772161' >", "border-style:solid none solid none; border-color:#010203;",
        "content", "</div></div>"}},
      {"one separator inside a hotspot: the right cell holds the second part", "",
       Then({Def(1), Ref(1)},
            HotspotSection({SectionBar(kSingle, "Left---Right"), Colour(1, 2, 3), SectionStyle(3)},
                           {Para(), Ref(1), TextRun("content")})),
       {"Left", "; '></span></td>", "align='right'", "Right"}},
      {"a section outside and one inside get consecutive numbers", "",
       Then(LevelZero({SectionBar(kSingle, "Out"), Colour(1, 2, 3)}),
            Then({Para(), Ref(1)}, HotspotSection(single, {Para(), Ref(1), TextRun("content")}))),
       {"id='sctn1'", "id='sctn2'", "id='sctn2c'"}},
      {"nested hotspot sections close inside out", "",
       Then({Def(1), Ref(1)},
            HotspotSection(single, Then({Para(), Ref(1), TextRun("outer")},
                                        HotspotSection(single, {Para(), Ref(1), TextRun("inner")})))),
       {"id='sctn1'", "outer", "id='sctn2'", "inner", "</div></div>", "</div></div>"}},
  });
}

// Stored fixtures of bars outside any hotspot (the section builder puts
// every bar in one), rendered with the options of each case.
TEST(Sections, StoredBarsOutsideHotspots) {
  // A row of the fixture table: the name of a stored file without its extension, the generation,
  // and the options added to kPlain. RunCases cannot serve here, as it renders records built in
  // the test and has no field for the generation.
  struct FixtureCase {
    const char* fixture;
    const char* generation;
    const char* options;
    std::vector<std::string> present;  // in this order
    std::vector<std::string> absent;
  };
  // The single-border bar is a collapsed one, which shows with script alone: then the marker is
  // &#x25B6; and the content gets display:none. Without script a reader could not open it, so the
  // same bar is written open and "display:none" must be absent. With QuorvantaSections=No the
  // classic form is used and no RTSection class may appear.
  const std::vector<FixtureCase> cases = {
      {"single-border", "HTML", "",
       {"Before the section.", "class='RTSection2' id='sctn1'", "<div id='sctn1h'",
        "Quarterly figures", "id='sctn1c'", "North did well.", "</div></div>"},
       {"display:none", "onClick"}},
      {"single-border", "HTML", "UseJavaScript=Yes",
       {"onClick=\"expandCollapseSection(1)\"", "id=\"sctnc1c\">&#x25B6;</span>",
        "Quarterly figures", "style=\"display:none;", "North did well.", "</div></div>"},
       {}},
      {"single-border", "XHTML", "QuorvantaSections=No UseJavaScript=Yes",
       {"Quarterly figures", "North did well."},
       {"class='RTSection"}},
      {"post-reply", "HTML", "",
       {"class='RTSection10'", "width='22%'", "From me", "width='53%'", "Re: figures",
        "align='right'", "Yesterday", "The reply."},
       {}},
      {"no-title-slanted", "HTML", "",
       {"class='RTSection9'", "class='sctnh-000000167772161'",
        "border-bottom: 1.9em solid #aabbcc", "Under a slanted tab."},
       {}},
  };
  for (const FixtureCase& c : cases) {
    // The fixture's name alone would not tell the single-border cases apart, so the options are
    // part of the trace.
    SCOPED_TRACE(std::string(c.fixture) + " " + c.options);
    const std::string text = testing::ReadFile(std::string(QV_SOURCE_DIR) +
                                               "/tests/fixtures/render/sections/" + c.fixture +
                                               ".cdt");
    std::vector<BYTE> stored;
    std::string error;
    // Turns the fixture's text into stored record bytes. This is fatal on failure, since nothing
    // after it makes sense without records, and the converter's own message goes into the report.
    ASSERT_EQ(CdTextToRecords(text, &stored, &error), NOERROR) << error;
    StreamRender r(kPlain + c.options, c.generation);
    // The conversion to host form gets the render's own item, so the StreamRender has to exist
    // before the records do.
    const std::vector<HostRecord> records =
        testing::HostRecords(&r.item(), std::string(stored.begin(), stored.end()));
    ASSERT_EQ(r.Render(records), 0);
    const std::string out = r.Out();
    EXPECT_TRUE(InOrder(out, c.present));
    for (const std::string& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << a << "\n" << out;
    const SectionRead read = ReadSections(out);
    if (!read.read) continue;
    EXPECT_TRUE(read.value["errors"].empty()) << read.value.dump() << "\n" << out;
    EXPECT_TRUE(read.value["duplicate_ids"].empty()) << read.value.dump();
  }
}

// Compares the parsed text of header and content divs instead of markup. A div closed too early or
// too late would move text from one section to another, which shows here even when the tags
// balance.
TEST(Sections, ContentLiesInItsSection) {
  // Two sections in a row and one inside another: each content div holds
  // its own text, the header its title.
  const std::vector<HostRecord> bar = {SectionBar(kSingle | kBarExpanded, "Head"), Colour(1, 2, 3)};
  // The order is: section 1 with "first", then "between" outside any section, then section 2 with
  // "second" and, inside its content, section 3 with "third".
  const std::vector<HostRecord> records = Then(
      Then({Def(1), Ref(1)}, HotspotSection(bar, {Para(), Ref(1), TextRun("first")})),
      Then({Para(), Ref(1), TextRun("between"), Para(), Ref(1)},
           HotspotSection(bar, Then({Para(), Ref(1), TextRun("second")},
                                    HotspotSection(bar, {Para(), Ref(1), TextRun("third")})))));
  // The same records must give the same structure in the static form, with script handlers, and
  // with p elements in place of paragraph divs.
  for (const char* options : {"", "UseJavaScript=Yes", "UsePTags=Yes"}) {
    SCOPED_TRACE(options);
    const std::string out = Render(options, records);
    const SectionRead read = ReadSections(out);
    // The checks of this test all need the parsed form, so without the reader the test is skipped
    // as a whole.
    if (!read.read) GTEST_SKIP() << "html5lib is not installed";
    EXPECT_TRUE(read.value["errors"].empty()) << read.value.dump() << out;
    const nlohmann::json& s = read.value["sections"];
    // Fatal, because the lines below index three sections and a const JSON array may not be
    // indexed past its end.
    ASSERT_EQ(s.size(), 3u) << out;
    // The reader gives the marker entity &#x25BC; as its character, directly followed by the
    // title. The bar is flagged as expanded, so the marker is the same with and without script.
    EXPECT_EQ(s[0]["header"], "▼Head");
    EXPECT_EQ(s[0]["content"], "first");
    // The content of an outer section includes the inner section's header and content: "second",
    // then "▼Head", then "third". "between" belongs to none of the three.
    EXPECT_EQ(s[1]["content"], "second▼Headthird");
    EXPECT_EQ(s[2]["content"], "third");
  }
}

// No record ends this section, so the end of the table cell has to. Divs left open past the cell
// would wrongly enclose the text after the table.
TEST(Sections, LevelZeroSectionClosesWithItsCell) {
  // A bar at level 0 inside a table cell: the cell's end closes the
  // section's divs before "</td>".
  HostBytes cell(16, 0);
  PutWord(cell, 4, 1440);  // the cell's right edge
  cell[12] = 1;            // row and column spans
  cell[13] = 1;
  // The bar, its content and their paragraphs lie between the cell record 0xA4 and the table's end
  // 0xA5. The text "after" follows the table and must come out behind the section.
  const std::vector<HostRecord> records = {
      Def(1), Ref(1), ByteRecord(0xA3, HostBytes(14, 0)), ByteRecord(0xA4, cell), Ref(1),
      SectionBar(kSingle, "InCell"), Colour(1, 2, 3), Para(), Ref(1), TextRun("cell text"),
      ByteRecord(0xA5, {0, 0}), Para(), Ref(1), TextRun("after")};
  const std::string out = Render("", records);
  // The order proves the nesting: both closing divs must be found after the cell's text and before
  // "</td>".
  EXPECT_TRUE(InOrder(out, {"<td", "RTSection2", "cell text", "</div></div>", "</td>", "after"}));
  const SectionRead read = ReadSections(out);
  if (!read.read) GTEST_SKIP() << "html5lib is not installed";
  EXPECT_TRUE(read.value["errors"].empty()) << read.value.dump() << out;
  ASSERT_EQ(read.value["sections"].size(), 1u);
  // The reader leaves out blanks, so "cell text" is compared as "celltext". The word "after"
  // missing here shows that the section ended with its cell.
  EXPECT_EQ(read.value["sections"][0]["content"], "celltext");
}

// QuorvantaSections=No selects the older markup: a rule without script, or two blocks of which one
// is shown with script. It does not use the RTSection classes of the styled form.
TEST(Sections, ClassicForm) {
  // The bar is flagged as expanded, so with script the block with the collapse link starts as
  // display:block and the one with the expand link as display:none.
  const std::vector<HostRecord> in_hotspot =
      Then({Def(1), Ref(1)}, HotspotSection({SectionBar(kSingle | kBarExpanded, "Classic"), Colour(1, 2, 3)},
                                            {Para(), Ref(1), TextRun("content")}));
  // Without SectionIncludeTitle the title is dropped and "Classic" must be absent. An open tag
  // given in the options takes the place of the rule and brings the title with it, even without
  // that option. The value "yes" counts in small letters as well.
  RunCases({
      {"no script: a rule", "QuorvantaSections=No", in_hotspot, {"<hr>", "content"}, {"<h3>", "Classic"}},
      {"no script, with the title", "QuorvantaSections=No SectionIncludeTitle=yes", in_hotspot,
       {"<hr><h3>Classic</h3>", "content"}},
      {"script: the expand block hidden while expanded, the collapse block holds the content",
       "QuorvantaSections=No UseJavaScript=Yes", in_hotspot,
       {"<div id=\"sctnt1c\" style=\"display:none;\">", "onclick=\"expandCollapseSection(1)\"",
        "alt='expand section'", "Classic</h3></a></div>", "<div id=\"sctn1c\" style=\"display:block;\">",
        "alt='collapse section'", "content", "</div>"}},
      {"pseudo script: class hooks", "QuorvantaSections=No UseJavaScript=Pseudo", in_hotspot,
       {"class=\"expandCollapseSection_1\""}, {"onclick"}},
      {"local symbols: relative icons", "QuorvantaSections=No UseJavaScript=Yes LocalDominoSymbols=Yes",
       in_hotspot, {"src='icons/expand.gif'", "src='icons/collapse.gif'"}},
      {"open and close tags given: the title follows the open tag",
       "QuorvantaSections=No SectionOpenTag='<h4 class=s>' SectionCloseTag='</h4>'", in_hotspot,
       {"<h4 class=s>Classic</h4>", "content"}, {"<hr"}},
  });
  // Level 0 without script writes the rule the same way.
  const std::string out = Render("QuorvantaSections=No SectionIncludeTitle=Yes",
                                 LevelZero({SectionBar(kSingle, "Zero")}), "XHTML");
  // XHTML needs the empty element closed, so the rule is "<hr />" here and "<hr>" in the HTML
  // cases above.
  EXPECT_NE(out.find("<hr /><h3>Zero</h3>"), std::string::npos) << out;
  // The hotspot form is repeated as XHTML to show that the rule and the title do not depend on
  // where the bar stands.
  const std::string x = Render("QuorvantaSections=No SectionIncludeTitle=Yes", in_hotspot, "XHTML");
  EXPECT_NE(x.find("<hr /><h3>Classic</h3>"), std::string::npos) << x;
}

// Output leaves the buffer whenever the threshold is passed, so a flush can fall inside a
// section's markup. A writer that goes back to change text already flushed would then give another
// result. The test renders one long text at three thresholds and compares the outputs byte by
// byte.
TEST(Sections, TheSameOutputForEveryFlushSize) {
  // The filler texts make the output long enough to be flushed many times at the small threshold:
  // 1200 here, 5116 in the growing paragraphs, 2700 after level 0 bars and 7500 in hotspots, 16516
  // bytes in all before any markup.
  std::vector<HostRecord> records = {Def(1), Ref(1), TextRun(std::string(1200, 'x'))};
  for (int i = 0; i < 8; ++i) {
    // The remainder runs through the four style records, so styles 7 to 10 occur twice each: i = 0
    // and 4 give style 7, i = 3 and 7 give style 10.
    const std::vector<HostRecord> bar = {SectionBar(kSingle, "S" + std::to_string(i)),
                                         Colour(1, 2, 3), SectionStyle(i % 4)};
    // The filler grows by 97 bytes a turn, from 300 to 979, so the bars fall at uneven distances
    // and the flushes meet them at different places. Each turn uses another letter, from a to h,
    // which makes a difference easy to find.
    records = Then(records, {Para(), Ref(1), TextRun(std::string(300 + 97 * i, 'a' + i))});
    // Bars 0, 3 and 6 stand at level 0, the other five in hotspots, so that both ways of opening
    // and closing a section meet the flushes.
    if (i % 3 == 0) {
      records = Then(records, Then({Para(), Ref(1)}, bar));
      records = Then(records, {Para(), Ref(1), TextRun(std::string(900, 'z'))});
    } else {
      records = Then(records, {Para(), Ref(1)});
      records = Then(records, HotspotSection(bar, {Para(), Ref(1), TextRun(std::string(1500, 'c'))}));
    }
  }
  for (const char* options : {"", "UsePTags=Yes", "UseJavaScript=Yes QuorvantaSections=No"}) {
    SCOPED_TRACE(options);
    std::string outputs[3];
    // The last run, with 0, is the one that the two others are compared with. 2000 is passed
    // several times by the filler alone, 8192 twice.
    const DWORD thresholds[3] = {2000, 8192, 0};
    for (int k = 0; k < 3; ++k) {
      StreamRender r(kPlain + options);
      // Set after the context is prepared and before the render, as this is the value that the
      // render works with.
      r.p()->flush_threshold = thresholds[k];
      r.rc().OpenStream();
      ASSERT_EQ(r.RenderWithDefinitions(records), 0);
      EXPECT_EQ(r.p()->sink.hold, 0);
      outputs[k] = r.All();
    }
    EXPECT_EQ(outputs[0], outputs[2]);
    EXPECT_EQ(outputs[1], outputs[2]);
    // One output is enough for the parser, since the comparisons above already require the three
    // to be equal.
    const SectionRead read = ReadSections(outputs[0]);
    if (!read.read) continue;
    EXPECT_TRUE(read.value["errors"].empty()) << read.value.dump();
    EXPECT_TRUE(read.value["duplicate_ids"].empty());
  }
}

// Every section style at the outer level and inside its hotspot, and the
// classic form, as chapters of an EPUB book that epubcheck reads without an
// error or warning (without epubcheck, xmllint reads each chapter): the
// section markup of an EPUB page carries no presentational attribute
// (bgcolor, cellspacing, cellpadding, width, align), their colours, spacing
// and widths are declarations there.
TEST(Sections, EpubSectionsPassEpubcheck) {
  // One chapter of the book: its name serves as title and trace, and its records are rendered with
  // the options that the EPUB loop adds to.
  struct Page {
    std::string name;
    const char* options;
    std::vector<HostRecord> records;
    std::vector<std::string> present;  // in this order
  };
  // The order counts: each style adds its outer page and then its hotspot page, so style s lies at
  // 2 * s and 2 * s + 1, and the changes below find their pages by that index. Styles 0 to 10 fill
  // places 0 to 21; further pages must be added after them.
  std::vector<Page> pages;
  for (unsigned style = 0; style <= 10; ++style) {
    // Styles 7-10 come from the style record, the others from the bar.
    std::vector<HostRecord> bar = {SectionBar(BarStyle(style < 7 ? style : 2) | kBarColourWord,
                                              style == 10 ? "From---When---Subject" : "Title"),
                                   Colour(0x10, 0x20, 0x30)};
    // Style 9, for instance, is a bar of style 2 followed by SectionStyle(2), which wins over the
    // bar.
    if (style >= 7) bar.push_back(SectionStyle(style - 7));
    const std::string cls = "class='RTSection" + std::to_string(style) + "'";
    pages.push_back({"outer" + std::to_string(style), "", LevelZero(bar), {cls, "inside"}});
    pages.push_back({"hotspot" + std::to_string(style), "",
                     Then({Def(1), Ref(1)}, HotspotSection(bar, {Para(), Ref(1), TextRun("content")})),
                     {cls, "content"}});
  }
  pages.push_back({"gradient-white", "",
                   LevelZero({SectionBar(kSingle, "T"), Colour(0xff, 0xff, 0xff), SectionStyle(0)}),
                   {"background:linear-gradient(to right, #ffffff, #000000); background-color:#ffffff;padding:0;"}});
  pages.push_back({"classic", "QuorvantaSections=No SectionIncludeTitle=Yes",
                   Then({Def(1), Ref(1)}, HotspotSection({SectionBar(kSingle, "Classic"), Colour(1, 2, 3)},
                                                         {Para(), Ref(1), TextRun("content")})),
                   {"<hr /><h3>Classic</h3>", "content"}});
  // What the attributes said, as declarations.
  pages[2 * 7].present.insert(pages[2 * 7].present.begin() + 1, "padding:0;\">");  // the gradient cell
  // Replaces the pieces set in the loop, so the class is no longer looked for on this page; the
  // sizes and colours are checked instead.
  pages[2 * 9].present = {"border-spacing:0;width:40%;", "background-color:#102030;padding:0;",
                          "transparent;padding:0;"};               // the slanted tab
  // The title is "From---When---Subject" and the cells come as From, Subject, When, so the second
  // part stands last, in the right-aligned div.
  pages[2 * 10].present = {"width:22%;", "From", "width:53%;", "background-color:#e0f1ff;", "Subject",
                           "width:192px;", "<div style='text-align:right;'>", "When"};
  // The odd index picks the hotspot page of style 10, whose table and first cell are written
  // differently from those of the outer page.
  pages[2 * 10 + 1].present = {"<table class='sctnht' style='width:100%;border-spacing:0;",
                               "<td style='width:16px;", "width:22%;", "width:192px;"};
  std::vector<std::pair<std::string, std::string>> chapters;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    // The options the EPUB generator gives.
    StreamRender r(kPlain + "UseXMLEntities=Yes RelativePtSize=P " + page.options, "XHTML");
    // Set after the context is prepared and before the render, so that the page's markup is
    // written with declarations instead of attributes.
    SetRenderOption(r.p(), ropt::EPubPage, true);
    // Without the body's paragraph definitions: the paragraph writer's own
    // alignment attribute is not the sections' to answer for.
    ASSERT_EQ(r.Render(page.records), 0);
    const std::string out = r.Out();
    EXPECT_TRUE(InOrder(out, page.present));
    // The blank before width and align keeps the search to attributes, and the equals sign leaves
    // out declarations such as "width:22%;", which are wanted here.
    for (const char* html4 : {"bgcolor", "cellspacing", "cellpadding", " width=", " align=", "<font"}) {
      EXPECT_EQ(out.find(html4), std::string::npos) << html4 << " in " << out;
    }
    chapters.push_back({page.name, out});
  }
  // All 24 pages go to the checker in one run, as one book, which saves starting it for each page.
  const testing::EpubCheck check = testing::CheckAsEpub(chapters);
  // The checks of the markup have already run for each page by now, so a missing checker skips no
  // more than the book check.
  if (check.code == 77) GTEST_SKIP() << "neither epubcheck nor xmllint is installed";
  ASSERT_EQ(check.code, 0) << check.err;
  // Compared with an empty list instead of testing empty(), so that a failure prints the findings
  // themselves.
  EXPECT_EQ(check.findings, std::vector<std::string>{}) << check.checker;
}

// The header div and the post-reply header's table, row, cells, spans and
// right-aligned div, pinned whole: the header's class of a colour record
// with its RGB flag has always been followed by a blank (two before the
// next attribute), and the cells' widths are attributes outside EPUB and
// the first declaration of the style inside.
TEST(Sections, WholeHeaderTags) {
  // A row of the tag table. The want text is one unbroken piece of the output, style is the
  // section style from 0 to 10, and epub chooses both the XHTML generation and the page option.
  struct TagCase {
    const char* name;
    const char* options;
    bool epub;
    bool in_hotspot;
    unsigned style;
    std::string want;
  };
  // The three title cells of a style 10 header in a hotspot, behind the cell of the marker. The
  // title A---B---C puts A in the 22% cell, C in the 53% cell and B in the right one of 192.
  const std::string post_cells_hotspot =
      "<td width='22%' style='padding: 0.0000in 0.0403in; border-top: 1px solid #102030; border-left: none; "
      "border-right: 1px solid #102030; border-bottom: 1px solid #102030;'>A</td><td width='53%' "
      "style='padding: 0.0000in 0.0403in; border: 1px solid #102030; border-right: none;vertical-align:middle;' "
      "bgcolor='#e0f1ff'><span style='font-size: 10pt; color: rgb(66,66,130); font-family: sans-serif; '>C</span>"
      "</td><td width='192' style='padding: 0.0000in 0.0403in; border: 1px solid #102030; border-left: "
      "none;vertical-align:middle;' bgcolor='#e0f1ff'><div align='right'><span style='font-size: 10pt; color: "
      "rgb(66,66,130); font-family: sans-serif; '>B</span></div></td></tr></table></div>";
  // The class ends in 167772161, the decimal form of the bar's font id, after the colour 102030.
  // Where a handler or hook is written depends on the script option: an onClick attribute between
  // id and class, or a further class in front. Style 10 in a hotspot appears twice, so that its
  // attributes can be compared with the EPUB declarations.
  const std::vector<TagCase> cases = {
      {"style 0 in a hotspot: bgcolor after the class's two blanks, then the style", "", false, true, 0,
       "<div id='sctn1h' class='sctnh-102030167772161'  bgcolor='#102030' style=\"border-style:solid; "
       "border-color: #102030; padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;\">"},
      {"style 0 with script: the handler between id and class", "UseJavaScript=Yes", false, false, 0,
       "<div id='sctn1h' onClick=\"expandCollapseSection(1)\" class='sctnh-102030167772161'  "
       "style=\"border-style:solid; border-color: #102030; padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;\">"},
      {"style 7 in a hotspot with the pseudo script: the hook in the class", "UseJavaScript=Pseudo", false, true,
       7,
       "<div id='sctn1h' class='expandCollapseSection_1 sctnh-102030167772161'  bgcolor='#102030' "
       "style=\"background:linear-gradient(to right, #102030, #ffffff); background-color:#102030;\">"},
      {"style 10 in a hotspot", "", false, true, 10,
       "<div id='sctn1h' class='sctnh-102030167772161'  style=\"margin-top:2px;\"><table class='sctnht' "
       "width='100%' cellspacing='0' style='border-collapse:collapse;'><tr style='vertical-align:middle;'><td "
       "width='16' style='padding: 0.0000in 0.0403in; border-top: 1px solid #102030; border-left: 1px solid "
       "#102030; border-right: none; border-bottom: 1px solid #102030;'><span style=\"color:#102030;\">&#x25BC;"
       "</span><br></td>" + post_cells_hotspot},
      {"style 10 outside a hotspot", "", false, false, 10,
       "<table class='sctnht' style='width:100%; border-spacing:0;border-collapse:collapse;'><tr "
       "style='vertical-align:middle;'><td style='width:16px;padding:0.0000in 0.0403in; "
       "border-color:#102030;border-style:solid none solid solid; border-width:1px 0 1px 1px;'>"},
      {"style 10 in a hotspot of an EPUB page", "", true, true, 10,
       "<table class='sctnht' style='width:100%;border-spacing:0;border-collapse:collapse;'><tr "
       "style='vertical-align:middle;'><td style='width:16px;padding: 0.0000in 0.0403in; border-top: 1px solid "
       "#102030; border-left: 1px solid #102030; border-right: none; border-bottom: 1px solid #102030;'><span "
       "style=\"color:#102030;\">&#x25BC;</span><br /></td><td style='width:22%;padding: 0.0000in 0.0403in; "
       "border-top: 1px solid #102030; border-left: none; border-right: 1px solid #102030; border-bottom: 1px "
       "solid #102030;'>A</td><td style='width:53%;padding: 0.0000in 0.0403in; border: 1px solid #102030; "
       "border-right: none;vertical-align:middle;background-color:#e0f1ff;'><span style='font-size: 10pt; color: "
       "rgb(66,66,130); font-family: sans-serif; '>C</span></td><td style='width:192px;padding: 0.0000in "
       "0.0403in; border: 1px solid #102030; border-left: none;vertical-align:middle;background-color:#e0f1ff;'>"
       "<div style='text-align:right;'><span style='font-size: 10pt; color: rgb(66,66,130); font-family: "
       "sans-serif; '>B</span></div></td>"},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The title in three parts is given to each style, but it shows in the expected tags of style
    // 10 alone, as the other texts end before the title.
    std::vector<HostRecord> bar = {
        SectionBar(BarStyle(c.style < 7 ? c.style : 2) | kBarColourWord, "A---B---C"),
        Colour(0x10, 0x20, 0x30)};
    if (c.style >= 7) bar.push_back(SectionStyle(c.style - 7));
    // The same bar group is used either way, so a difference between the level 0 and hotspot rows
    // comes from its place and not from its records.
    const std::vector<HostRecord> records =
        c.in_hotspot ? Then({Def(1), Ref(1)}, HotspotSection(bar, {Para(), Ref(1), TextRun("content")}))
                     : LevelZero(bar);
    StreamRender r(kPlain + c.options, c.epub ? "XHTML" : "HTML");
    SetRenderOption(r.p(), ropt::EPubPage, c.epub);
    ASSERT_EQ(r.RenderWithDefinitions(records), 0);
    // A plain search for the whole text, unlike InOrder: nothing may stand between the attributes,
    // so a lost or doubled blank fails the case.
    EXPECT_NE(r.Out().find(c.want), std::string::npos) << r.Out();
  }
}

// Damaged records must not make the render fail or leave its state open. A bar is either left out,
// logged and counted, or still rendered as a section, and what comes out has to parse.
TEST(Sections, DamagedInput) {
  // With the 4 bytes of the word record's header this makes 10 bytes, which ends inside the bar's
  // font id.
  HostBytes short_bar(6, 0);  // a 10-byte bar
  HostBytes flagged_bar;      // a 12-byte bar that claims a colour word
  // The flag promises a word at offset 8, but the body ends after the font id at exactly 8 bytes,
  // so both the colour word and the title are missing.
  PutDword(flagged_bar, 0, kBarColourWord);
  PutDword(flagged_bar, 4, 0x0A000001);
  // What a damaged input should lead to: log is a text that must be logged, or null when the log
  // is not checked; section tells whether styled markup appears; left_out is the count of records
  // skipped.
  struct Damaged {
    const char* name;
    std::vector<HostRecord> records;
    const char* log;
    bool section;
    DWORD left_out = 0;
  };
  std::vector<HostRecord> nested;
  // Opens 60 hotspots inside one another, each with a bar and a paragraph, and closes none. The
  // bars have no Begin and End group around them, unlike those of HotspotSection.
  for (int i = 0; i < 60; ++i) {
    nested = Then(nested, {Begin(0xFFAD), HotspotBegin(0xFFAD, 12, 8), SectionBar(kSingle, "N"),
                           Para(), Ref(1), TextRun("n")});
  }
  // Closes all 60 again, so the nesting is deep but balanced and the level must return to 0.
  for (int i = 0; i < 60; ++i) nested = Then(nested, {HotspotEnd(0xAE), End(0xAE)});
  // The short bar is the one case whose section disappears because its record is rejected. The
  // last case has no section to begin with: its stray end must pass without effect between the two
  // texts.
  const Damaged cases[] = {
      {"a 10-byte bar", LevelZero({WordRecord(0xFFAC, short_bar)}), "too few for a section", false, 1},
      {"a title without its NUL", LevelZero({SectionBar(kSingle, "NoEnd", false)}), nullptr, true},
      {"a colour flag on a 12-byte bar", LevelZero({WordRecord(0xFFAC, flagged_bar)}), nullptr, true},
      {"60 nested section hotspots", Then({Def(1), Ref(1)}, nested), nullptr, true},
      {"a hotspot end without a section", {Def(1), Ref(1), TextRun("a"), HotspotEnd(0xAE), TextRun("b")},
       nullptr, false},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands before the render so that messages written while the records are processed are
    // caught.
    LogCapture log;
    StreamRender r(kPlain);
    ASSERT_EQ(r.RenderWithDefinitions(c.records), 0);
    // Zero shows that opened hotspots were all closed, and also that a stray end did not take the
    // level down to -1.
    EXPECT_EQ(r.p()->hotspot.level, 0);
    EXPECT_EQ(r.p()->sink.hold, 0);
    if (c.log != nullptr) EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    const std::string out = r.Out();
    // Compares two truth values, so the check works in both directions: markup that is missing
    // fails, and so does markup for a bar that should have been left out.
    EXPECT_EQ(out.find("RTSection") != std::string::npos, c.section) << out;
    EXPECT_EQ(r.p()->stream.left_out_count, c.left_out);
    const SectionRead read = ReadSections(out);
    if (read.read) EXPECT_TRUE(read.value["errors"].empty()) << read.value.dump() << out;
  }
}

}  // namespace
}  // namespace qv
