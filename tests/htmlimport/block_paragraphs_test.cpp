// Block paragraphs of the HTML import: the paragraph-style text of a block
// element, its border text, the tree queries the paragraph logic asks, and
// the records an import of div, p, blockquote and center leaves in the item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_import_support.h"
#include "htmlimport/block_paragraphs.h"
#include "htmlimport/border_css.h"
#include "htmlimport/option_words.h"
#include "htmlimport/paragraph_css.h"
#include "htmlimport/tree_lookups.h"
#include "import_test_support.h"
#include "records/paragraphs.h"

namespace qv::testing {
namespace {

// Checks the import of block elements at several depths. Two helpers clean a small page, look up
// the element with id x and return the option text worked out for it, and table-driven tests
// compare that text with the expected words. Other tests call the tree queries, the tab reader and
// the font size conversion directly. The fixture further down runs whole imports and turns the
// stored records into short words, so that one string shows their order. A page has to be cleaned
// before its elements can be looked up by id.
std::string Page(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

// The paragraph text of the element with id "x".
std::string ParagraphText(const std::string& body, int table_depth = 0) {
  ImportRun run;
  EXPECT_EQ(run.Clean(Page(body)), NOERROR);
  // The depth is set by hand after the cleaning: a test that puts the element in a table cell
  // passes 1 along with the table markup, and the others leave it at 0.
  run->tableDepth = table_depth;
  char text[kParagraphCSSTextSize];
  ApplyParagraphCSS(run.get(), ById(run.root(), "x"), text, sizeof text);
  return text;
}

// Works like ParagraphText but asks for the border options. zero_width goes straight through to
// the calculation: with 0 a table without a border gets four thicknesses of '0' and a style, with
// 1 it gets no text.
std::string BorderText(const std::string& body, int zero_width) {
  ImportRun run;
  EXPECT_EQ(run.Clean(Page(body)), NOERROR);
  char text[kBorderTextSize];
  CalcBorderSetFromHTML(run.get(), ById(run.root(), "x"), text, sizeof text, zero_width);
  return text;
}

// The two full comparisons fix the order and the defaults of the words. The table after them
// searches for parts only, so a row stays valid when an unrelated word of the text changes.
TEST(ParagraphCssTest, TextOfABlockElement) {
  // The bare p inside a div, exactly.
  EXPECT_EQ(ParagraphText("<div><p id=\"x\">a</p></div>"),
            "-LIST_TYPE Above='double' Justify='left' -RTL LeftMargin='1.00in' "
            "LeftMarginOffset='1.00in' LeftMarginFirst='1.00in' FirstLeftMarginOffset='1.00in' "
            "RightMarginPercent='100%'");
  // The same p in a cell: no spacing above, no page margin in the offsets.
  EXPECT_EQ(ParagraphText("<table><tr><td><p id=\"x\">a</p></td></tr></table>", 1),
            "-LIST_TYPE Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='0.00in' "
            "LeftMarginFirst='1.00in' FirstLeftMarginOffset='0.00in' RightMarginPercent='100%'");

  // Strings in present begin with a space where they must match a whole key. The search is
  // case-sensitive, so an absent "DOUBLE" is not tripped by the default Above='double'.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Left margins build on the 1.00in of the bare p: a blockquote gives 1.00 + 0.25 = 1.25in, 50
  // per cent gives 1.00 + 3.75 = 4.75in, and the nested divs give 1.00 + 0.5 + 0.25 = 1.75in. The
  // margin-bottom rows straddle the spacing steps: 0.05in writes no word, 0.1in and 0.2in write
  // '1.5', and 0.25in writes DOUBLE, so a shifted step fails a row.
  const Case cases[] = {
      {"MsoNormal has no spacing above", "<div><p id=\"x\" class=\"msonormal\">a</p></div>", {},
       {"Above"}},
      {"margin-bottom 0.2in", "<p id=\"x\" style=\"margin-bottom:0.2in\">a</p>",
       {" Below='1.5'"}, {"DOUBLE"}},
      {"margin-bottom 0.05in", "<p id=\"x\" style=\"margin-bottom:0.05in\">a</p>", {},
       {"Below"}},
      {"margin-bottom 0.25in", "<p id=\"x\" style=\"margin-bottom:0.25in\">a</p>",
       {" Below=DOUBLE"}, {}},
      {"margin-bottom 0.1in is above 0.1 in single precision",
       "<p id=\"x\" style=\"margin-bottom:0.1in\">a</p>", {" Below='1.5'"}, {}},
      {"margin-top 1.5em", "<p id=\"x\" style=\"margin-top:1.5em\">a</p>", {" Above=DOUBLE"}, {}},
      {"line-height 0.25in", "<p id=\"x\" style=\"line-height:0.25in\">a</p>",
       {" InterLine='1.5'"}, {}},
      {"blockquote indents a quarter inch", "<blockquote id=\"x\">a</blockquote>",
       {" LeftMargin='1.25in' LeftMarginOffset='1.25in'"}, {}},
      {"margin-right 20 per cent", "<p id=\"x\" style=\"margin-right:20%\">a</p>",
       {" RightMarginPercent='80'"}, {}},
      {"text-indent 1.5in: half an inch beyond the margin",
       "<p id=\"x\" style=\"text-indent:1.5in\">a</p>",
       {" LeftMarginFirst='1.50in' FirstLeftMarginOffset='1.50in'"}, {}},
      {"margin-left 50 per cent counts 3.75 inches",
       "<p id=\"x\" style=\"margin-left:50%\">a</p>", {" LeftMargin='4.75in'"}, {}},
      {"margins of the enclosing divs add up",
       "<div style=\"margin-left:0.5in\"><div style=\"margin-left:0.25in\"><p id=\"x\">a</p>"
       "</div></div>",
       {" LeftMargin='1.75in' LeftMarginOffset='1.25in'"}, {}},
      {"center", "<center id=\"x\">a</center>", {" Justify='center'"}, {}},
      {"align attribute as it stands", "<p id=\"x\" align=\"right\">a</p>", {" Justify='right'"},
       {}},
      {"an apostrophe in text-align is quoted, not a key of its own",
       "<p id=\"x\" style=\"text-align:x' Below=DOUBLE '\">a</p>",
       {" Justify=\"x' Below=DOUBLE '\" -RTL"}, {}},
      {"a 40-digit margin stays within the field",
       "<p id=\"x\" style=\"margin-left:" + std::string(40, '9') + "in\">a</p>",
       {"-LIST_TYPE"}, {"inf", "nan"}},
      {"a huge per cent stays within the field",
       "<p id=\"x\" style=\"margin-left:1e300%\">a</p>", {" LeftMargin='45.51in'"}, {"inf"}},
  };
  // The text is built once per row and printed with each failed search, since a missing part says
  // little without the words around it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = ParagraphText(c.body);
    for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << text;
  }
}

// The value is never escaped. The quote is the first of apostrophe, double quote, bar and tilde
// that the value does not hold, so each row adds the quote chosen in the row before and pushes the
// choice one further.
TEST(ParagraphCssTest, OptionWordsQuoteAndLeaveOutWhole) {
  struct Case {
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {"red", " K='red'"},
      {"a'b", " K=\"a'b\""},
      {"a'b\"c", " K=|a'b\"c|"},
      {"a'b\"c|d", " K=~a'b\"c|d~"},
      {"a'b\"c|d~e", ""},  // no quote left: left out
  };
  for (const Case& c : cases) {
    // The buffer is not initialised here. The last row adds no word and still compares the text as
    // empty, so the calls themselves must leave a terminated string.
    char buffer[64];
    OptionWords words = StartOptionWords(buffer, sizeof buffer);
    AddOptionWord(&words, "K", c.value);
    EXPECT_STREQ(buffer, c.text) << c.value;
  }
  // A word that does not fit is left out whole; what was there stays.
  char small[16];
  // The first word takes 6 characters and the second 15. Alone the second would just fit, 15 and
  // the terminator filling the 16 bytes, but after the first it would need 22. The row therefore
  // shows that the space already used is counted.
  OptionWords words = StartOptionWords(small, sizeof small);
  // The result is 1 for a word that was added and 0 for one that was left out, which is how a
  // caller learns of the loss.
  EXPECT_EQ(AddOptionWord(&words, "A", "1"), 1);
  EXPECT_EQ(AddOptionWord(&words, "B", "0123456789"), 0);
  EXPECT_STREQ(small, " A='1'");
}

// Whole texts are compared, so each row also shows that no further word was written and in which
// order the words come.
TEST(BorderCssTest, BorderTexts) {
  struct Case {
    const char* what;
    std::string body;
    int zeroWidth;
    std::string text;
  };
  // Lengths turn into pixels at 96 to the inch: a margin-left of 0.5in gives OuterLeft='48'. The
  // double quotes of the colour rows are written as entities because the style attribute itself
  // stands in double quotes; the cleaned value holds the plain characters, which leaves only the
  // tilde to quote with.
  const Case cases[] = {
      {"table without border, flag 0", "<table id=\"x\"><tr><td>a</td></tr></table>", 0,
       " BorderThicknessBottom='0' BorderThicknessTop='0' BorderThicknessLeft='0' "
       "BorderThicknessRight='0' BorderStyle='SOLID'"},
      {"table without border, flag 1", "<table id=\"x\"><tr><td>a</td></tr></table>", 1, ""},
      {"empty border attribute, flag 1", "<table id=\"x\" border><tr><td>a</td></tr></table>", 1,
       " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' "
       "BorderThicknessRight='1' BorderStyle='SOLID'"},
      {"img hspace 4", "<img id=\"x\" hspace=\"4\" src=\"a.gif\">", 1,
       " OuterLeft='4' OuterRight='4'"},
      {"img margin-left half an inch", "<img id=\"x\" style=\"margin-left:0.5in\" src=\"a.gif\">",
       1, " OuterLeft='48'"},
      {"bottom and right 12 px",
       "<p id=\"x\" style=\"border-bottom-width:12px;border-right-width:12px\">a</p>", 1,
       " BorderEffects='DROP_SHADOW' BorderStyle='none'"},
      {"img top 2px dashed",
       "<img id=\"x\" style=\"border-top-width:2px;border-top-style:dashed\" src=\"a.gif\">", 1,
       " BorderThicknessTop='2px' BorderStyle='dashed'"},
      {"box-shadow none still shadows", "<p id=\"x\" style=\"box-shadow:none\">a</p>", 1,
       " BorderEffects='DROP_SHADOW'"},
      {"hidden is none, no padding",
       "<table id=\"x\" border=\"2\" style=\"border-style:hidden;padding-left:9px\"><tr><td>a"
       "</td></tr></table>",
       1,
       " BorderThicknessBottom='2' BorderThicknessTop='2' BorderThicknessLeft='2' "
       "BorderThicknessRight='2' BorderStyle='none'"},
      {"padding of the enclosing div",
       "<div style=\"padding-left:12px\"><p id=\"x\" style=\"border-style:solid\">a</p></div>", 1,
       " BorderStyle='solid' PaddingLeft='12'"},
      {"the div's margin stops the search",
       "<div style=\"margin-left:12px\"><p id=\"x\" style=\"border-style:solid\">a</p></div>", 1,
       " BorderStyle='solid'"},
      {"colours holding every quote but one",
       "<p id=\"x\" style=\"border-color:a'b'&quot;c&quot;|d;border-style:solid\">a</p>", 1,
       " BorderColor=~a'b'\"c\"|d~ BorderStyle='solid'"},
      {"colour holding all four quotes is left out",
       "<p id=\"x\" style=\"border-color:a'b'&quot;c&quot;|d~e;border-style:solid\">a</p>", 1,
       " BorderStyle='solid'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BorderText(c.body, c.zeroWidth), c.text);
  }
  // A 10 KB colour is left out whole.
  const std::string big = BorderText(
      "<p id=\"x\" style=\"border-color:" + std::string(10240, 'a') + ";border-style:solid\">a</p>",
      1);
  // The style comes after the colour in the text and is still written, so a word that does not fit
  // is skipped without ending the list.
  EXPECT_EQ(big, " BorderStyle='solid'");
}

// Styles are mapped to a smaller set of names: inset becomes emboss, ridge becomes extrude and
// dotted becomes solid. A result of 0 does not mean an empty text, as the last two rows get a
// CellBorderStyle all the same.
TEST(BorderCssTest, CellBorderOptions) {
  struct Case {
    const char* what;
    std::string table;
    std::string text;
    int result;
  };
  const Case cases[] = {
      {"hash colour keeps its first word",
       "<tr><td style=\"border-color:#ff0000 #00ff00;border-style:inset\">a</td></tr>",
       " CellBorderColor='#ff0000' CellBorderStyle='emboss'", 1},
      {"rgb colour ends at its parenthesis",
       "<tr><td style=\"border-color:rgb(1, 2, 3) red;border-style:ridge\">a</td></tr>",
       " CellBorderColor='rgb(1, 2, 3)' CellBorderStyle='extrude'", 1},
      {"none is passed over",
       "<tr><td style=\"border-color:NONE;border-top-color:blue;border-style:solid\">a</td></tr>",
       " CellBorderColor='blue' CellBorderStyle='solid'", 1},
      {"colour from the first cell, style from the second",
       "<tr><td style=\"border-color:red\">a</td><td style=\"border-style:dotted\">b</td></tr>",
       " CellBorderColor='red' CellBorderStyle='solid'", 1},
      {"unknown style with a zero width",
       "<tr><td style=\"border-style:double;border-width:0\">a</td></tr>",
       " CellBorderStyle='none'", 0},
      {"unknown style without a width", "<tr><td style=\"border-style:double\">a</td></tr>",
       " CellBorderStyle='solid'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportRun run;
    ASSERT_EQ(run.Clean(Page("<table id=\"x\">" + c.table + "</table>")), NOERROR);
    // Starting from an empty string means that a call that wrote nothing would be compared as
    // empty text and not as whatever the stack held.
    char text[kBorderTextSize] = "";
    EXPECT_EQ(ApplyCellBorderCSS(run.get(), ById(run.root(), "x"), text, sizeof text), c.result);
    EXPECT_EQ(std::string(text), c.text);
  }
}

// The queries run on one tree that the test changes as it goes. Nodes are fetched by id before
// that id is removed, because ById could not find them afterwards.
TEST(TreeQueriesTest, AttributesAndAncestors) {
  ImportRun run;
  ASSERT_EQ(run.Clean(Page("<table valign=\"bottom\"><tr valign=\"top\"><td id=\"a\">a</td></tr>"
                           "<tr><td id=\"b\">b</td></tr></table>"
                           "<p id=\"p1\">x</p><p id=\"p2\" align=\"left\" dir=\"ltr\">x</p>"
                           "<p id=\"p3\" align=\"left\" class=\"k\">x</p>"
                           "<p id=\"p4\" align>x</p><div><div><p id=\"deep\">x</p></div></div>")),
            NOERROR);
  HtmlNode* root = run.root();
  // A std::string must not be built from a null pointer, and the marker keeps a missing attribute
  // apart from an empty one.
  auto value = [](const char* v) { return std::string(v != nullptr ? v : "(null)"); };
  // The nearest element wins: cell a takes "top" from its own row although the table says
  // "bottom". The row of cell b has no valign, so its lookup goes on to the table, and p1 lies
  // outside any table and gets null.
  EXPECT_EQ(value(GetInheritedAttribute(ById(root, "a"), "valign", "tr", "table")), "top");
  EXPECT_EQ(value(GetInheritedAttribute(ById(root, "b"), "valign", "tr", "table")), "bottom");
  EXPECT_EQ(value(GetInheritedAttribute(ById(root, "p1"), "valign", "tr", "table")), "(null)");

  // The names and values are three allowed pairs. An element may lack some of them, but an
  // attribute outside the pairs, or one with another value, makes the answer 0.
  auto plain = [&](const char* id) {
    return HasOnlyAttributes(ById(root, id), "align", "left", "dir", "ltr", "style",
                             "line-height:normal;", 1);
  };
  // Every test element carries its id, which is none of the pairs.
  EXPECT_EQ(plain("p1"), 0);
  HtmlNode* p2 = ById(root, "p2");
  RemoveHtmlAttr(p2, FindHtmlAttr(p2, "id"));
  // Without its id p2 holds just two of the three pairs, align and dir, and passes although it has
  // no style.
  EXPECT_EQ(HasOnlyAttributes(p2, "align", "left", "dir", "ltr", "style", "line-height:normal;", 0),
            1);
  HtmlNode* p3 = ById(root, "p3");
  RemoveHtmlAttr(p3, FindHtmlAttr(p3, "id"));
  // The align of p3 matches its pair, so it is the class alone that makes this 0.
  EXPECT_EQ(HasOnlyAttributes(p3, "align", "left", "dir", "ltr", "style", "line-height:normal;", 1),
            0);
  HtmlNode* p4 = ById(root, "p4");
  RemoveHtmlAttr(p4, FindHtmlAttr(p4, "id"));
  // An attribute without a value matches no pair.
  EXPECT_EQ(HasOnlyAttributes(p4, "align", "left", "dir", "ltr", "style", "line-height:normal;", 1),
            0);
  // The same valueless align that fails the pair test just above does not count against the
  // default direction, so the two queries cannot replace each other.
  EXPECT_EQ(HasOnlyDefaultDirection(p4), 1);
  HtmlNode* bare = ById(root, "deep");
  RemoveHtmlAttr(bare, FindHtmlAttr(bare, "id"));
  // An element with no attributes at all passes as well.
  EXPECT_EQ(HasOnlyAttributes(bare, "align", "left", "dir", "ltr", "style", "line-height:normal;", 1),
            1);
  EXPECT_EQ(CountAncestorsByName(bare, "div", nullptr), 2);
  // Either name counts and letter case is ignored: the two divs and the body make 3, while the
  // query before, with no second name, stops at 2.
  EXPECT_EQ(CountAncestorsByName(bare, "DIV", "body"), 3);
  EXPECT_EQ(FindAncestorByName(bare, "body", nullptr) != nullptr, true);
  EXPECT_EQ(FindAncestorByName(bare, "", nullptr), nullptr);
}

// Positions are stored at 1440 to the inch, so "L1" gives 1440 and "R2.5" gives 3600. Each list
// starts from a fresh definition, which keeps the tabs of the list before out of the counts.
TEST(BlockParagraphsTest, TabsAndFontSizes) {
  CDPABDEFEXT def = PlainParagraphDefinition();
  ApplyNotesTabs("L1 R2.5", &def);
  EXPECT_EQ(def.tabCount, 2);
  EXPECT_EQ(def.tabs[0], 1440);
  EXPECT_EQ(def.tabs[1], 3600);
  // Each tab has two bits, the first tab in the lowest pair: left is 0 and right is 1, so the
  // second tab gives 1 << 2 = 4. The mask looks at these two tabs only.
  EXPECT_EQ(def.tabTypes & 0xF, 0x4u);  // left, right

  std::string many;
  // The thousand tabs repeat seven positions, C0 to C6. The count still reaches the limit, so
  // equal positions are not merged.
  for (int i = 0; i < 1000; ++i) many += "C" + std::to_string(i % 7) + " ";
  def = PlainParagraphDefinition();
  ApplyNotesTabs(many.c_str(), &def);
  EXPECT_EQ(def.tabCount, kBlockTabLimit);
  // A centre tab is 3 in its pair of bits, and sixteen pairs fill the 32-bit field. Later tabs
  // keep their positions but have no bits left for a type.
  EXPECT_EQ(def.tabTypes, 0xFFFFFFFFu);  // 16 centre tabs; the 17th to 20th are left

  def = PlainParagraphDefinition();
  // The first position is far too large and is held at 32767, the second is -5 * 1440 = -7200, and
  // the two that are not finite numbers add no tab.
  ApplyNotesTabs("L1e30in R-5in Dnan Linf", &def);
  EXPECT_EQ(def.tabCount, 2);
  EXPECT_EQ(def.tabs[0], 32767);
  EXPECT_EQ(def.tabs[1], -7200);

  ImportRun run;
  // Sizes come back in points. Pixels count 72/96, so 12px is 9; em and per cent scale the last
  // argument, so 1.5em of 10 is 15; a pica is 12 points, so 2pc is 24. Too large a size ends at
  // 255.
  EXPECT_EQ(BlockFontSize(run.get(), "12px", 10), 9);
  EXPECT_EQ(BlockFontSize(run.get(), "1.5em", 10), 15);
  EXPECT_EQ(BlockFontSize(run.get(), "150%", 10), 15);
  EXPECT_EQ(BlockFontSize(run.get(), "2pc", 10), 24);
  EXPECT_EQ(BlockFontSize(run.get(), "1e300pt", 10), 255);
}

class BlockImportTest : public HtmlImportTest {
 protected:
  // The records the import added, paragraph definitions as "D<id>",
  // references as "R<id>", paragraphs as "P", borders as "B".
  std::vector<std::string> Shape() {
    std::vector<std::string> words;
    for (const HostRecord& r : StoredRecords(StoredBody())) {
      // The definition is compared by its whole signature word, while the reference and the
      // paragraph are compared by the low byte, because the high byte of such short records holds
      // their length.
      if (r.signature == SIG_CD_PABDEFINITION) {
        CDPABDEFEXT def;
        LoadParagraphDefinition(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), &def);
        words.push_back("D" + std::to_string(def.id));
      } else if ((r.signature & 0xFF) == SIG_CD_PABREFERENCE) {
        // The id follows the two signature bytes, low byte first.
        words.push_back("R" + std::to_string(r.bytes[2] | (r.bytes[3] << 8)));
      } else if ((r.signature & 0xFF) == SIG_CD_PARAGRAPH) {
        words.push_back("P");
      } else if (r.signature == SIG_CD_BORDERINFO) {
        words.push_back("B");
      } else {
        words.push_back(StoredWord(r));
      }
    }
    return words;
  }
  // Reads the definitions back in stored order, for tests that check fields the short words of
  // Shape leave out.
  std::vector<CDPABDEFEXT> Definitions() {
    std::vector<CDPABDEFEXT> defs;
    for (const HostRecord& r : StoredRecords(StoredBody())) {
      if (r.signature != SIG_CD_PABDEFINITION) continue;
      defs.emplace_back();
      LoadParagraphDefinition(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), &defs.back());
    }
    return defs;
  }
  static std::string Join(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
  }
};

// Each row gives the whole record sequence of a page, so an extra or missing paragraph record
// fails it as surely as a wrong one.
TEST_F(BlockImportTest, RecordsOfBlocks) {
  struct Case {
    const char* what;
    std::string html;
    std::string options;
    std::string shape;
  };
  // Ids start at 1 in each row. Two equal paragraphs give "D1 R1" and later a bare "R1", as the
  // second finds its definition already stored. Text that follows a block with other settings
  // needs a definition of its own and gives "D2 R2".
  const Case cases[] = {
      {"two equal p share one definition", Page("x<p>a</p><p>b</p>"), "",
       "T1.0.0.10:x P D1 R1 T1.0.0.10:a P R1 T1.0.0.10:b"},
      {"a plain first p of the body keeps the paragraph in force", Page("<p>a</p>"), "",
       "T1.0.0.10:a"},
      {"the first block queues no paragraph record", Page("<p class=\"k\">a</p>b"), "",
       // The p's end marks the first record again instead of a paragraph
       // record: the text after it stays in the same paragraph.
       "D1 R1 T1.0.0.10:a R1 T1.0.0.10:b"},
      {"div with only a ul starts no paragraph: the list's own follows",
       Page("x<div><ul><li>a</li></ul></div>"), "", "T1.0.0.10:x P D1 R1 T1.0.0.10:a"},
      {"text after a div gets a paragraph of its own", Page("x<div class=\"k\">a</div>b"), "",
       "T1.0.0.10:x P D1 R1 T1.0.0.10:a P D2 R2 T1.0.0.10:b"},
      {"blockquote", Page("x<blockquote>q</blockquote>y"), "",
       "T1.0.0.10:x P D1 R1 T1.0.0.10:q P D2 R2 T1.0.0.10:y"},
      {"a bordered p", Page("x<p style=\"border:1px solid red\">b</p>"), "",
       "T1.0.0.10:x P D1 R1 B T1.0.0.10:b"},
      {"a 12 px p sets 9 points", Page("x<p style=\"font-size:12px\">b</p>"), "",
       "T1.0.0.10:x P D1 R1 T1.0.0.9:b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ImportText(c.html, c.options), NOERROR);
    EXPECT_EQ(Join(Shape()), c.shape);
  }
}

TEST_F(BlockImportTest, PageBreaksAndTabs) {
  ASSERT_EQ(ImportText(Page("<p style=\"page-break-after:always\">a</p>x<p>b</p>"
                            "<p style=\"--notestabs: L1 R2.5\">c</p>"),
                       "SupportRoundtrip=Yes"),
            NOERROR);
  const std::vector<CDPABDEFEXT> defs = Definitions();
  ASSERT_GE(defs.size(), 2u) << Join(Shape());
  bool page_break = false, tabs = false;
  // The test looks through all definitions instead of naming one, so it does not depend on the
  // order in which they are stored. The lowest flag bit is taken as the page break, and the tabs
  // are 1 and 2.5 inches at 1440 each.
  for (const CDPABDEFEXT& d : defs) {
    page_break = page_break || (d.flags & 1) != 0;
    tabs = tabs || (d.tabCount == 2 && d.tabs[0] == 1440 && d.tabs[1] == 3600);
  }
  EXPECT_TRUE(page_break) << Join(Shape());
  EXPECT_TRUE(tabs) << Join(Shape());
}

}  // namespace
}  // namespace qv::testing

namespace qv::testing {
namespace {

// These pages carry values too many, too long or too large for the fields they go to. The exact
// records are not compared: the import has to succeed, and the stored item has to stay readable
// from end to end.
TEST_F(BlockImportTest, BadInputStaysInsideItsFields) {
  std::string tabs;
  for (int i = 0; i < 1000; ++i) tabs += "R" + std::to_string(i) + " ";
  std::string nested;
  // html, body and the divs reach the cleaner's nesting limit.
  const int levels = kHtmlNestingLimit - 3;
  // Every level adds an inch, so this page strains the summing of the margins as well as the depth
  // of the tree.
  for (int i = 0; i < levels; ++i) nested += "<div style=\"margin-left:1in\">";
  nested += "deep";
  for (int i = 0; i < levels; ++i) nested += "</div>";
  const std::string cases[] = {
      Page("x<p style=\"--notestabs:" + tabs + "\">many tabs</p>"),
      Page("x<p style=\"--notestabs:L1e30in R-5in\">far tabs</p>"),
      Page("x<p style=\"border-style:solid;border-color:a'b'&quot;c&quot;|d~e\">quotes</p>"),
      Page("x<p style=\"border-style:solid;border-color:" + std::string(10240, 'c') +
           "\">long colour</p>"),
      Page("x<p style=\"margin-left:" + std::string(40, '9') + "in;margin-top:" +
           std::string(40, '9') + "px\">wide</p>"),
      Page("x" + nested),
  };
  for (const std::string& html : cases) {
    // The trace is cut to 80 characters because some of these pages are more than 10 KB long.
    SCOPED_TRACE(html.substr(0, 80));
    VexilRTItem* item = FreshItem();
    ASSERT_EQ(ImportTextInto(item, html, "SupportRoundtrip=Yes", nullptr, kImportFull), NOERROR);
    NOTEID note_id = 0;
    NoteGetInfo(note_, _NOTE_ID, &note_id);
    const std::vector<HostRecord> stored = StoredRecords(StoredBody());
    // Two readers walk the same item, the test's own and the one of the command line tool working
    // from the database file. A record with a wrong length would throw a walk off, so equal counts
    // show that both reached the end by the same steps.
    EXPECT_EQ(chunk_test::DumpedRecords(data_.File("chunk.nsf"), note_id, "Body").size(),
              stored.size())
        << "qvdb dump walks the item whole";
    // Checked for each page, though only the first one offers more tabs than the limit.
    for (const CDPABDEFEXT& d : Definitions()) EXPECT_LE(d.tabCount, kBlockTabLimit);
  }
}

}  // namespace
}  // namespace qv::testing
