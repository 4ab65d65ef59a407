// Paragraph blocks: what a paragraph-definition reference closes and opens,
// in the inline-style, class and HTML-attribute forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/paragraphs.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::HostRecord;
using testing::Bare;
using testing::Para;
using testing::StreamRender;
using testing::TextRun;

// The blank at the end matters: cases append their own options straight behind it, and without it
// the first name would run into WrapMailFields=Yes.
const std::string kBase =
    "AddNewlines=No ForceFontSize=No ForceFontFace=No WAICompliant=No WrapMailFields=Yes ";

// A paragraph definition: justification, second flag word, flag word.
HostRecord Def(WORD id, WORD justification = 0, WORD flags2 = 0, WORD flags = 0) {
  // Justification 0 is left, 1 right, 2 full, 3 centre and 4 none. In the second flag word 0x4000
  // means right-to-left, and in the flag word 0x0010 hides the paragraph.
  CDPABDEFEXT d = testing::DefaultDefinition(id);
  d.justification = justification;
  d.flags2 = flags2;
  d.flags = flags;
  return testing::DefinitionRecord(d);
}
// A definition with a left margin (twips; 2,160 is half an inch right of
// the page's zero position) and a spacing before it.
HostRecord Indented(WORD id, WORD left_margin, WORD spacing_above = 0) {
  CDPABDEFEXT d = testing::DefaultDefinition(id);
  d.leftMargin = left_margin;
  // The first line gets the same margin as the rest, so no text-indent appears in the expected
  // styles.
  d.firstLineLeftMargin = left_margin;
  d.spacingAbove = spacing_above;
  return testing::DefinitionRecord(d);
}
HostRecord Ref(WORD id) { return testing::ReferenceRecord(id); }
// The definition that opens the item: a reference right behind it counts as
// the first of the item in the class and HTML-attribute forms.
HostRecord Lead() { return Def(99); }

// An id-name record (0xFF7A) with its id and class texts; claimed_class
// overrides the class length written.
HostRecord IdName(const std::string& id, const std::string& cls, int claimed_class = -1) {
  // The body starts with the two lengths as words, is filled with zeros to 22 bytes, and then
  // holds both texts without terminators. An id "i" with the class "note" makes 22 + 1 + 4 = 27
  // bytes, and the reader finds the class behind the id by the first length.
  testing::HostBytes body;
  testing::PutWord(body, 0, static_cast<unsigned>(id.size()));
  testing::PutWord(body, 2,
                   claimed_class < 0 ? static_cast<unsigned>(cls.size())
                                     : static_cast<unsigned>(claimed_class));
  // Has to come before the texts are added, since they start at byte 22 whatever their lengths
  // are.
  body.resize(22, 0);
  body.insert(body.end(), id.begin(), id.end());
  body.insert(body.end(), cls.begin(), cls.end());
  return testing::WordRecord(0xFF7A, body);
}

// Opens a table by itself; the cases that want a row and cell put a bare 0xA4 record behind it.
HostRecord TableBegin() { return testing::ByteRecord(0xA3, {0, 0, 0, 0}); }

struct Case {
  const char* name;
  std::string options;
  std::vector<HostRecord> records;
  std::string expected;
  // Put into the stream before rendering. A value of 1 stands for a float already written, which
  // the first paragraph then has to clear; left out of a case, it is 0.
  int float_written = 0;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context for each case, so that directions, line heights and the style sheet of one
    // case cannot reach the next.
    StreamRender r(kBase + c.options);
    // Must be set before the render call, which reads it while writing the first block.
    r.p()->stream.float_written = c.float_written;
    EXPECT_EQ(r.RenderWithDefinitions(c.records), 0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

// A reference opens a new block only behind a paragraph break: without the break "b" joins "a" in
// one div, and a break without a reference gives a br inside the open block. With UsePTags= each p
// states its zero margins, because browsers give p elements margins of their own. A reference to
// an id with no definition still opens a block, aligned left.
TEST(ParagraphBlocks, InlineStyles) {
  // Small first runs set the line height: 2 points give 4px and 0 points give 1px. The next
  // paragraph resets it with line-height:normal, and the one after that needs nothing. In
  // right-to-left paragraphs the sides are swapped, so justification 1 is written as left and 0 as
  // right. Once such a paragraph has been defined, later definitions state direction: ltr, which
  // is why "d" and "e" carry it and "a" does not.
  RunCases({
      {"the first paragraph opens its block", "", {Def(1), Ref(1), TextRun("a")},
       "<div align='left'>a</div>"},
      {"a reference after text of its paragraph changes nothing", "",
       {Def(1), Def(2, 3), Ref(1), TextRun("a"), Ref(2), TextRun("b")},
       "<div align='left'>ab</div>"},
      {"each paragraph its block", "",
       {Def(1), Def(2, 3), Ref(1), TextRun("a"), Para(), Ref(2), TextRun("b")},
       "<div align='left'>a</div><div align='center'>b</div>"},
      {"paragraphs without references are lines of one block", "",
       {Def(1), Ref(1), TextRun("a"), Para(), TextRun("b")}, "<div align='left'>a<br>b</div>"},
      {"no element for an empty class text without AllowEmptyDivs=", "AllowEmptyDivs=No",
       {Def(1), Ref(1), TextRun("a"), Para(), Ref(1), TextRun("b")}, "ab"},
      {"p elements with UsePTags= carry the whole declaration text", "UsePTags=Yes",
       {Def(1), Ref(1), TextRun("a"), Para(), Ref(1), TextRun("b")},
       "<p style=\"margin-top: 0em; margin-bottom: 0em;\" align='left'>a</p>"
       "<p style=\"margin-top: 0em; margin-bottom: 0em;\" align='left'>b</p>"},
      {"a declaration text", "",
       {Indented(1, 2160, 1), Ref(1), TextRun("a")},
       "<div style=\"margin-left: 0.50in; margin-top: 0.5em;\" align='left'>a</div>"},
      {"in braces with UseCurlyBracesInline=", "UseCurlyBracesInline=Yes",
       {Indented(1, 2160, 1), Ref(1), TextRun("a")},
       "<div style=\"{margin-left: 0.50in; margin-top: 0.5em;}\" align='left'>a</div>"},
      // A table begin without cells: its content goes straight into the
      // table element.
      {"inside a table the one-inch left margin is dropped", "",
       {TableBegin(), Indented(1, 2880, 1), Ref(1), TextRun("a")},
       "<table cellspacing='0' cellpadding='0' border='0' style='border-spacing:0;table-layout:fixed; overflow-wrap:break-word;'><div style=\"margin-top: 0.5em;\" align='left'>a</div></table>"},
      {"and in braces", "UseCurlyBracesInline=Yes",
       {TableBegin(), Indented(1, 2880, 1), Ref(1), TextRun("a")},
       "<table cellspacing='0' cellpadding='0' border='0' style='border-spacing:0;table-layout:fixed; overflow-wrap:break-word;'><div style=\"{margin-top: 0.5em;}\" align='left'>a</div></table>"},
      {"outside a table a one-inch margin stays", "",
       {Indented(1, 2880, 1), Ref(1), TextRun("a")},
       "<div style=\"margin-left: 1.00in; margin-top: 0.5em;\" align='left'>a</div>"},
      {"a one-inch margin alone in a table gives an unstyled block", "",
       {TableBegin(), Indented(1, 2880), Ref(1), TextRun("a")},
       "<table cellspacing='0' cellpadding='0' border='0' style='border-spacing:0;table-layout:fixed; overflow-wrap:break-word;'><div align='left'>a</div></table>"},
      {"a 2-point first run, then normal once", "",
       {Def(1), Ref(1), TextRun("tiny", 1, 0, 0, 2), Para(), Ref(1), TextRun("big"), Para(),
        Ref(1), TextRun("more")},
       "<div style=\"line-height:4px;\" align='left'><span style=\"font-size:2pt; \">tiny</span></div>"
       "<div style=\"line-height:normal;\" align='left'>big</div><div align='left'>more</div>"},
      {"a 0-point first run gets one pixel", "",
       {Def(1), Ref(1), TextRun("z", 1, 0, 0, 0)},
       "<div style=\"line-height:1px;\" align='left'><span style=\"font-size:0pt; \">z</span></div>"},
      {"a table behind the first text", "",
       {Def(1), Ref(1), TextRun("a"), TableBegin(), Bare(0xA4), TextRun("b")},
       "<div style=\"line-height:normal;\" align='left'>a</div><table cellspacing='0' cellpadding='0' style='border-spacing:0;border:none;table-layout:fixed; overflow-wrap:break-word;'><tr><td width='0' style=\"vertical-align:top;border:none;\">b</td></tr></table>"},
      {"right and right-to-left", "",
       {Def(1, 1), Def(2, 1, 0x4000), Def(3, 0, 0x4000), Def(4, 2), Def(5, 4), Ref(1), TextRun("a"),
        Para(), Ref(2), TextRun("b"), Para(), Ref(3), TextRun("c"), Para(), Ref(4), TextRun("d"),
        Para(), Ref(5), TextRun("e")},
       "<div align='right'>a</div><div style=\"direction: rtl;\" align='left'>b</div>"
       "<div style=\"direction: rtl;\" align='right'>c</div>"
       "<div style=\"direction: ltr;\" align='justify'>d</div>"
       "<div style=\"direction: ltr;\">e</div>"},
      {"an empty paragraph takes its line from its break", "",
       {Def(1), Ref(1), TextRun("a"), Para(), Ref(1), Para(), Ref(1), TextRun("b")},
       "<div align='left'>a</div><div align='left'><br></div><div align='left'>b</div>"},
      {"a paragraph of blanks is one line", "",
       {Def(1), Ref(1), TextRun("a"), Para(), Ref(1), TextRun("   "), Para(), Ref(1),
        TextRun("b")},
       "<div align='left'>a</div><div align='left'><br></div><div align='left'>b</div>"},
      {"a reference without its definition", "",
       {Def(1), Ref(1), TextRun("a"), Para(), Ref(7), TextRun("b")},
       "<div align='left'>a</div><div align='left'>b</div>"},
  });
}

// Each of many definitions styles its own paragraphs, wherever its rule
// stands in the render's table of rules (the first, a middle one, the last).
TEST(ParagraphBlocks, ManyDefinitionsEachStyleTheirParagraphs) {
  constexpr WORD kDefinitions = 21;
  std::vector<HostRecord> records;
  for (WORD id = 1; id <= kDefinitions; ++id) {
    // Each id gets a margin of its own, a tenth of an inch per id from the zero position: id 7 has
    // 1440 + 1008 twips, which is 0.70in. A mix-up between any two definitions would therefore
    // show in the output.
    records.push_back(Indented(id, static_cast<WORD>(1440 + 144 * id)));
  }
  std::string expected;
  // The references run backwards, so the order of use is the reverse of the order of definition.
  // Reading the definitions in step with the paragraphs would give wrong margins. The loop ends
  // when id reaches 0, which an unsigned WORD can hold.
  for (WORD id = kDefinitions; id >= 1; --id) {
    records.push_back(Ref(id));
    records.push_back(TextRun("t"));
    records.push_back(Para());
    char margin[16];
    // Worked out in whole numbers to match the two decimals of the style without rounding: id 21
    // gives 21 / 10 = 2 and 21 % 10 * 10 = 10, so "2.10in".
    std::snprintf(margin, sizeof margin, "%d.%02din", id / 10, id % 10 * 10);
    expected += std::string("<div style=\"margin-left: ") + margin + ";\" align='left'>t</div>";
  }
  StreamRender r(kBase);
  EXPECT_EQ(r.RenderWithDefinitions(records), 0);
  EXPECT_EQ(r.Out(), expected);
}

// The definition in force is the last one of the id at or before the
// reference: a definition given again later aligns only the paragraphs
// behind it; ids small and large (past the few the forward walk keeps)
// alike.
TEST(ParagraphBlocks, ARedefinedIdStylesOnlyTheParagraphsBehindIt) {
  // One full paragraph: the reference, its text, and the break that lets the next reference open a
  // new block.
  auto para = [](WORD id, const char* text, std::vector<HostRecord>* records) {
    records->push_back(Ref(id));
    records->push_back(TextRun(text));
    records->push_back(Para());
  };
  for (const WORD id : {WORD{1}, WORD{63}, WORD{64}, WORD{500}}) {
    SCOPED_TRACE(id);
    // The id under test starts left and 7 starts right, so the two can be told apart in the
    // output; 7 is there to show that giving one id again leaves the other alone.
    std::vector<HostRecord> records = {Def(id, 0), Def(7, 1)};
    para(id, "a", &records);
    para(7, "b", &records);
    // From here the id is centred. "a" must stay left because its reference stands in front of
    // this record, while "c" and "e" follow it.
    records.push_back(Def(id, 3));
    para(id, "c", &records);
    para(7, "d", &records);
    // Now 7 changes as well: "b" and "d" keep the right alignment and "f" is centred.
    records.push_back(Def(7, 3));
    para(id, "e", &records);
    para(7, "f", &records);
    StreamRender r(kBase);
    EXPECT_EQ(r.RenderWithDefinitions(records), 0);
    // Kept as a string because the output grows across renders; the check of the second item
    // compares against this text plus the new blocks.
    const std::string first =
        "<div align='left'>a</div><div align='right'>b</div><div align='center'>c</div>"
        "<div align='right'>d</div><div align='center'>e</div><div align='center'>f</div>";
    EXPECT_EQ(r.Out(), first);
    // A second item rendered by the same render context (as many
    // definitions, its records numbered from 1 again) takes its own.
    std::vector<HostRecord> second = {Def(7, 1), Def(id, 3)};
    // The first item ended with 7 centred, so "g" aligned right shows that the second item's own
    // definition is used and not the one left from before.
    para(7, "g", &second);
    para(id, "h", &second);
    // These two stand behind all references of the item and must style nothing. If the last
    // definition of an id were taken without regard to position, "g" would be centred and "h"
    // left.
    second.push_back(Def(7, 3));
    second.push_back(Def(id, 0));
    EXPECT_EQ(r.RenderWithDefinitions(second), 0);
    EXPECT_EQ(r.Out(), first + "<div align='right'>g</div><div align='center'>h</div>");
  }
}

TEST(ParagraphBlocks, HiddenParagraphs) {
  // The bit goes into the flag word, the last argument of Def, and not into the second one.
  const WORD hide_read = 0x0010;
  // A hidden paragraph leaves neither its text nor an empty block. In the chain case a second
  // reference to the hidden id keeps "y" hidden, and the reference to id 1 ends the hiding without
  // a paragraph break, so "b" gets its own block. In the table case the hiding stops at the next
  // cell, so "c" is written. With RespectHiddenFormulas=No both paragraphs appear.
  RunCases({
      {"hidden, then visible", "",
       {Def(1, 0, 0, hide_read), Def(2), Ref(1), TextRun("secret"), Para(), Ref(2),
        TextRun("shown")},
       "<div align='left'>shown</div>"},
      {"a hidden paragraph between two visible ones", "",
       {Def(1), Def(2, 0, 0, hide_read), Ref(1), TextRun("a"), Para(), Ref(2), TextRun("secret"),
        Para(), Ref(1), TextRun("b")},
       "<div align='left'>a</div><div align='left'>b</div>"},
      {"a hidden paragraph's reference chain", "",
       {Def(1), Def(2, 0, 0, hide_read), Ref(1), TextRun("a"), Para(), Ref(2), TextRun("x"),
        Ref(2), TextRun("y"), Ref(1), TextRun("b")},
       "<div align='left'>a</div><div align='left'>b</div>"},
      {"hidden paragraphs shown", "RespectHiddenFormulas=No",
       {Def(1, 0, 0, hide_read), Def(2), Ref(1), TextRun("secret"), Para(), Ref(2),
        TextRun("shown")},
       "<div align='left'>secret</div><div align='left'>shown</div>"},
      {"a hidden paragraph at the end of a table cell", "",
       {Def(1, 0, 0, hide_read), TableBegin(), Ref(1), TextRun("secret"), Bare(0xA4), TextRun("c")},
       "<table cellspacing='0' cellpadding='0' style='border-spacing:0;border:none;table-layout:fixed; overflow-wrap:break-word;'><tr><td width='0' style=\"vertical-align:top;border:none;\">c</td></tr></table>"},
  });
}

TEST(ParagraphBlocks, ClassesOfTheStyleSheet) {
  // Turns from style attributes to a style sheet, whose rules are named "pabid" plus the
  // definition's id.
  const std::string classes = "MoveStylesInline=No ";
  // 2,160 twips give (2160 - 1440) / 1440 = 0.50in. The blank before the closing brace is the
  // declaration text's own, which this form keeps.
  const std::string sheet3 = "<style type=\"text/css\">div.pabid3 {margin-left: 0.50in; }</style>";
  // A definition gets a rule and a class only if its declaration text is not empty, so the plain
  // and the centred ones are left with just the align attribute. The class of an id-name record
  // takes the place of pabid3, provided nothing such as a graphic stands between it and the
  // reference. SuppressDivInfo= drops the class from the block but still writes the sheet. A
  // claimed length of 5,000 ends at the record, giving "ab".
  RunCases({
      {"a class per definition with a rule", classes,
       {Lead(), Indented(3, 2160), Ref(3), TextRun("a"), Para(), Ref(3), TextRun("b")},
       sheet3 + "<div align='left' class=\"pabid3\">a</div><div align='left' class=\"pabid3\">b</div>"},
      {"no class for an empty declaration text", classes,
       {Lead(), Def(3), Ref(3), TextRun("a")}, "<div align='left'>a</div>"},
      {"a cleared float", classes, {Lead(), Indented(3, 2160), Ref(3), TextRun("a")},
       sheet3 + "<div style=\"clear:both;\" align='left' class=\"pabid3\">a</div>", 1},
      {"right-to-left right alignment", classes,
       {Lead(), Def(2, 1, 0x4000), Ref(2), TextRun("a"), Para(), Ref(2), TextRun("b")},
       "<style type=\"text/css\">div.pabid2 {direction: rtl;}</style>"
       "<div align='left' class=\"pabid2\">a</div><div align='left' class=\"pabid2\">b</div>"},
      {"the first record of the item: no alignment", classes,
       {Indented(3, 2160), Ref(3), TextRun("a")}, sheet3 + "<div class=\"pabid3\">a</div>"},
      {"no definition: left and no class", classes,
       {Lead(), Indented(3, 2160), Ref(3), TextRun("a"), Para(), Ref(8), TextRun("b")},
       sheet3 + "<div align='left' class=\"pabid3\">a</div><div align='left'>b</div>"},
      {"SuppressDivInfo= drops the class", classes + "SuppressDivInfo=Yes",
       {Lead(), Indented(3, 2160), Ref(3), TextRun("a")}, sheet3 + "<div align='left'>a</div>"},
      {"centred", classes, {Lead(), Def(3, 3), Ref(3), TextRun("a")},
       "<div align='center'>a</div>"},
      {"the class of an id-name record", classes + "CheckParaIDs=Yes",
       {Lead(), Indented(3, 2160), Ref(3), IdName("i", "note"), TextRun("a")},
       sheet3 + "<div class=\"note\" align='left'>a</div>"},
      {"a class text holding a quote is escaped", classes + "CheckParaIDs=Yes",
       {Lead(), Def(3), Ref(3), IdName("i", "a\"b><x'"), TextRun("a")},
       "<div class=\"a&quot;b&gt;&lt;x&#39;\" align='left'>a</div>"},
      {"a class length past its record is cut there", classes + "CheckParaIDs=Yes",
       {Lead(), Def(3), Ref(3), IdName("i", "ab", 5000), TextRun("a")},
       "<div class=\"ab\" align='left'>a</div>"},
      {"an id-name record behind a graphic is not the paragraph's", classes + "CheckParaIDs=Yes",
       {Lead(), Indented(3, 2160), Ref(3), testing::WordRecord(0x0099, {}), IdName("i", "x"),
        TextRun("a")},
       sheet3 + "<div align='left' class=\"pabid3\">a</div>"},
  });
}

TEST(ParagraphBlocks, EpubPagesWriteNoClassAlignment) {
  StreamRender r(kBase + "MoveStylesInline=No");
  // The option must be on before rendering. It moves the centring from the align attribute into
  // the declaration text, so a definition that otherwise has no rule now gets pabid3 and its
  // class.
  SetRenderOption(r.p(), ropt::EPubPage, true);
  EXPECT_EQ(r.RenderWithDefinitions({Lead(), Def(3, 3), Ref(3), TextRun("a")}), 0);
  // An EPUB page takes its alignment from the declaration text.
  EXPECT_EQ(r.Out(),
            "<style type=\"text/css\">div.pabid3 {text-align: center;}</style>"
            "<p><a id=\"_TOP_\"></a></p><div><div class=\"pabid3\">a</div></div>");
}

// With inline styles too: XHTML 1.1 has no align attribute, the style
// declaration aligns the block.
TEST(ParagraphBlocks, EpubPagesWriteNoInlineAlignment) {
  // kBase does not set MoveStylesInline=, so this render uses the inline form.
  StreamRender r(kBase);
  SetRenderOption(r.p(), ropt::EPubPage, true);
  EXPECT_EQ(r.RenderWithDefinitions({Lead(), Def(3, 3), Ref(3), TextRun("a")}), 0);
  const std::string out = r.Out();
  // Searches the output rather than comparing it whole, because the rule concerns one attribute
  // anywhere on the page; the text is printed if the search fails.
  EXPECT_EQ(out.find("align="), std::string::npos) << out;
  EXPECT_NE(out.find("text-align: center;"), std::string::npos) << out;
}

TEST(ParagraphBlocks, HtmlAttributes) {
  // StandardFontTags= is the switch to the form that writes alignment and breaks as plain HTML,
  // without class names or a sheet.
  const std::string attributes = "StandardFontTags=Yes ";
  // A left paragraph starts with a br inside its div, the other alignments do not, and
  // justification 4 gives the br without a div. A float is cleared once, at the end of the first
  // paragraph, so "b" has no clearing break. With AllowEmptyDivs=No a left block names its
  // alignment, so that the div is not left without attributes. Lead() is needed in the cases that
  // expect a block, since a reference that counts as the item's first opens nothing.
  RunCases({
      {"left: a block and a line break", attributes, {Lead(), Def(1), Ref(1), TextRun("a")},
       "<div><br>a</div>"},
      {"a clearing break closes a floated paragraph", attributes,
       {Lead(), Def(1), Ref(1), TextRun("a"), Para(), Ref(1), TextRun("b")},
       "<div><br>a<br clear=\"all\"></div><div><br>b</div>", 1},
      {"right, centre, full, none", attributes,
       {Lead(), Def(1, 1), Def(2, 3), Def(3, 2), Def(4, 4), Ref(1), TextRun("a"), Para(), Ref(2),
        TextRun("b"), Para(), Ref(3), TextRun("c"), Para(), Ref(4), TextRun("d")},
       "<div align='right'>a</div><div align='center'>b</div><div align='justify'>c</div><br>d"},
      {"right-to-left", attributes,
       {Lead(), Def(1, 0, 0x4000), Def(2, 1, 0x4000), Ref(1), TextRun("a"), Para(), Ref(2),
        TextRun("b")},
       "<div style='direction: rtl;' align='right'><br>a</div>"
       "<div align='right' style='direction: rtl;'>b</div>"},
      {"left with AllowEmptyDivs= off", attributes + "AllowEmptyDivs=No",
       {Lead(), Def(1), Ref(1), TextRun("a")}, "<div align='left'><br>a</div>"},
      {"the first record of the item opens nothing", attributes, {Def(1), Ref(1), TextRun("a")},
       "a"},
  });
}

TEST(ParagraphBlocks, AReferenceInATableCellOpensABlockWithoutABreak) {
  // Neither case defines id 1, so the blocks carry no align attribute. The paragraph break is what
  // puts the br into the first block; without it the block stays empty.
  RunCases({
      // Inside a table a reference opens a block without a break; the first
      // block's "<div></div>" goes only where it would start the output, so
      // in a cell it stays.
      {"no break between", "", {TableBegin(), Bare(0xA4), Ref(1), Ref(1), TextRun("a")},
       "<table cellspacing='0' cellpadding='0' style='border-spacing:0;border:none;table-layout:fixed; overflow-wrap:break-word;'><tr><td width='0' style=\"vertical-align:top;border:none;\"><div></div><div>a</div></td></tr></table>"},
      {"a break between", "", {TableBegin(), Bare(0xA4), Ref(1), Para(), Ref(1), TextRun("a")},
       "<table cellspacing='0' cellpadding='0' style='border-spacing:0;border:none;table-layout:fixed; overflow-wrap:break-word;'><tr><td width='0' style=\"vertical-align:top;border:none;\"><div><br></div><div>a</div></td></tr></table>"},
  });
}

// A named style's rule (RestoreCSSRefs=) for the paragraph id.
void AddRule(XMLProperties* p, WORD id, const char* element, const char* cls) {
  // Gives each text its own new[] copy, so the rule does not point into string literals or into
  // the caller's memory. Nothing is freed in this function; the copies pass to the rule.
  auto copy = [](const char* text) {
    char* c = new char[std::strlen(text) + 1];
    std::strcpy(c, text);
    return c;
  };
  // Created on the first call, so further rules can be added to the same sheet.
  if (p->style_sheet == nullptr) p->style_sheet = new StyleSheet;
  auto* rule = new StyleRule;
  rule->selector = new StyleSelector;
  // A rule without an element takes the name from StyleEmptyName() instead of a null pointer; the
  // block then stays a div and only the class is used.
  rule->selector->elementName = element != nullptr ? copy(element) : StyleEmptyName();
  // Without a class no condition is attached, and the element name is all the rule has to offer.
  if (cls != nullptr) {
    auto* condition = new StyleCondition;
    condition->name = copy("class");
    condition->value = copy(cls);
    condition->kind = 3;
    rule->selector->conditions = condition;
  }
  // This ties the rule to the paragraphs that refer to the id. In the test below id 1 has a rule
  // and id 2 has none.
  rule->namedStyle = id;
  // Put at the front of the list: the old head has to be saved in next before it is replaced, or
  // the earlier rules would be lost.
  rule->next = p->style_sheet->elementRules;
  p->style_sheet->elementRules = rule;
}

TEST(ParagraphBlocks, NamedStyleRules) {
  // An element name is used as a tag only if it is a plain name; one with a blank and an equals
  // sign falls back to div and keeps its class. The name of 17 letters is not used either, and as
  // that rule has no class, an unstyled div remains. Class values are escaped, so a quote cannot
  // end the attribute.
  struct RuleCase {
    const char* name;
    const char* element;
    const char* cls;
    std::string options;
    std::string expected;
  } cases[] = {
      {"element and class", "blockquote", "q", "",
       "<blockquote class=\"q\" align='left'>a</blockquote><div align='left'>b</div>"},
      {"a class alone", nullptr, "note", "",
       "<div class=\"note\" align='left'>a</div><div align='left'>b</div>"},
      {"an element that is not a plain tag name gives its class alone", "img onerror=x", "c", "",
       "<div class=\"c\" align='left'>a</div><div align='left'>b</div>"},
      {"a class value is escaped", nullptr, "a\"b", "",
       "<div class=\"a&quot;b\" align='left'>a</div><div align='left'>b</div>"},
      {"an element name too long for the stack", "abcdefghijklmnopq", nullptr, "",
       "<div align='left'>a</div><div align='left'>b</div>"},
      {"classes: the element and class", "blockquote", "q", "MoveStylesInline=No",
       "<blockquote class=\"q\" align='left'>a</blockquote><div align='left'>b</div>"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(kBase + c.options);
    // The rule has to be in the sheet before rendering, since blocks look it up as their
    // references are met.
    AddRule(r.p(), 1, c.element, c.cls);
    // The second paragraph has no rule, so it checks that the named element is closed with its own
    // tag and that the next block is a plain div again.
    EXPECT_EQ(r.RenderWithDefinitions(
                  {Lead(), Def(1), Def(2), Ref(1), TextRun("a"), Para(), Ref(2), TextRun("b")}),
              0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

TEST(ParagraphBlocks, LastParagraphIdAndFirstInCell) {
  StreamRender r(kBase);
  EXPECT_EQ(r.RenderWithDefinitions({Def(1), Def(4), Ref(1), TextRun("a"), Para(), Ref(4)}), 0);
  // The last reference has no text behind it and writes no block here, yet its id is the one
  // remembered.
  EXPECT_EQ(r.p()->blocks.last_pab_id, 4);
  // Without ForceParagraphs= the first paragraph of the run gets no block.
  StreamRender loose(kBase + "ForceParagraphs=No");
  // No definition is given, so "b" gets a bare div. Its reference comes behind a break and opens a
  // block even with ForceParagraphs=No.
  EXPECT_EQ(loose.RenderWithDefinitions({Ref(1), TextRun("a"), Para(), Ref(1), TextRun("b")}), 0);
  EXPECT_EQ(loose.Out(), "a<div>b</div>");
}

// The scan starts at the reference and runs to the paragraph break. Blanks, tabs, colour and
// language records do not count as content; a graphic, a field or the BEGIN of something else
// does. Reaching the end of the list without a break also means empty, so a last paragraph holding
// just a tab gives 1.
TEST(ParagraphBlocks, IsEmptyParagraph) {
  struct EmptyCase {
    const char* name;
    std::vector<HostRecord> records;
    int expected;
  } cases[] = {
      {"blanks and tabs, colour and language records",
       {Ref(1), TextRun(" \t "), testing::Colour(1, 2, 3), testing::ByteRecord(0x6F, {0, 0, 0, 0, 0, 0}),
        TextRun(" "), Para()},
       1},
      {"a graphic", {Ref(1), TextRun(" "), testing::WordRecord(0x0099, {}), Para()}, 0},
      {"a field", {Ref(1), testing::WordRecord(0xFF8A, {}), Para()}, 0},
      {"a BEGIN of something else", {Ref(1), testing::Begin(0xFFAD), Para()}, 0},
      {"the end of the list", {Ref(1), TextRun("\t")}, 1},
  };
  for (const EmptyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The records need no render context, only their links. The list must outlive the call,
    // because the node handed over belongs to it.
    testing::HostList list(c.records);
    EXPECT_EQ(IsEmptyParagraph(list.node(0)), c.expected);
  }
}

}  // namespace
}  // namespace qv
