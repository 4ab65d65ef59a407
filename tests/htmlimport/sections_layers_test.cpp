// Layers and collapsible sections of the HTML import: which divs are
// positioned boxes, the option text of a layer, the shapes of a section's
// HTML that ConvertHTMLSection recognises and what it extracts, the
// option text of a section, and the records an import of layers and
// sections leaves in the item (the content inside, what follows after,
// every hotspot paired).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_import_support.h"
#include "htmlimport/css_stylesheet.h"
#include "htmlimport/divisions.h"
#include "htmlimport/layers.h"
#include "htmlimport/sections.h"
#include "import_test_support.h"
#include "records/layouts.h"
#include "support/testing.h"

namespace qv::testing {
namespace {

// Both strings are pasted in unescaped, so a case can pass unclosed or odd markup and the import
// meets it as written.
std::string Page(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

// These are the UTF-8 bytes of U+25BC, as escapes so that the literal does not depend on the
// source file's encoding. Cases append text with + and not inside one literal, because a \x escape
// swallows as many hex digits as follow it.
const std::string kDown = "\xE2\x96\xBC";   // the expanded twistie
const std::string kRight = "\xE2\x96\xB6";  // the collapsed twistie

// Each row is cleaned in an ImportRun of its own, so a rule parsed for one row cannot reach the
// next. The two sctnc1 rows differ only in z-index:3, which turns the expected answer from 0 to 1.
TEST(LayerTest, PositionedBoxes) {
  struct Case {
    const char* what;
    std::string div;
    // Passed straight on as the last argument of IsPositionedLayer. The last two rows have the
    // same markup and differ only here: with 1 the position from the rule counts, with 0 it does
    // not.
    int sheets;
    int layer;
  };
  const Case cases[] = {
      {"z-index 999 without position", "<div id=\"x\" style=\"z-index:999\">a</div>", 0, 0},
      {"z-index 5", "<div id=\"x\" style=\"z-index:5\">a</div>", 0, 1},
      {"position", "<div id=\"x\" style=\"position:absolute\">a</div>", 0, 1},
      {"right alone", "<div id=\"x\" style=\"right:3px\">a</div>", 0, 1},
      {"sctnc with position", "<div id=\"x\" class=\"sctnc1\" style=\"position:absolute\">a</div>",
       0, 0},
      {"sctnc with z-index 3",
       "<div id=\"x\" class=\"sctnc1\" style=\"position:absolute;z-index:3\">a</div>", 0, 1},
      {"plain div", "<div id=\"x\" style=\"color:red\">a</div>", 0, 0},
      {"position from a rule, sheets asked",
       "<style>.p{position:relative}</style><div id=\"x\" class=\"p\">a</div>", 1, 1},
      {"position from a rule, sheets not asked",
       "<style>.p{position:relative}</style><div id=\"x\" class=\"p\">a</div>", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportRun run;
    ASSERT_EQ(run.Clean(Page(c.div)), NOERROR);
    // This repeats the rule inside the style element of the two style-sheet rows and is handed to
    // ParseStyleSheet directly. If the rule changes in a row, it has to change here too.
    const std::string rule = ".p{position:relative}";
    if (c.div.find("<style>") != std::string::npos)
      ParseStyleSheet(run.get(), nullptr, rule.data(), static_cast<DWORD>(rule.size()));
    EXPECT_EQ(IsPositionedLayer(run.get(), ById(run.root(), "x"), c.sheets), c.layer);
  }
  // Both divs are positioned, so only visibility can separate them. The value is spelled Hidden
  // with a capital, which makes the test depend on a comparison that ignores case.
  ImportRun run;
  ASSERT_EQ(run.Clean(Page("<div id=\"x\" style=\"position:absolute;visibility:Hidden\">a</div>"
                           "<div id=\"y\" style=\"position:absolute;visibility:visible\">a</div>")),
            NOERROR);
  EXPECT_EQ(DivIsLayer(run.get(), ById(run.root(), "x")), 0);
  EXPECT_EQ(DivIsLayer(run.get(), ById(run.root(), "y")), 1);
}

// Returns what LayerOptionText writes for the element with id x. The buffer starts uninitialised,
// so the conversion to a string relies on LayerOptionText ending its text with a zero. EXPECT is
// used because ASSERT needs a function that returns void.
std::string LayerText(const std::string& div) {
  ImportRun run;
  EXPECT_EQ(run.Clean(Page(div)), NOERROR);
  char text[kLayerOptionTextSize];
  LayerOptionText(run.get(), ById(run.root(), "x"), text, sizeof text);
  return text;
}

TEST(LayerTest, OptionTexts) {
  // The class holds an apostrophe, so its value is wrapped in double quotes while the others keep
  // single ones. z-index helps to make the div a layer but gets no key of its own in the text.
  EXPECT_EQ(LayerText("<div id=\"x\" class=\"a'b\" style=\"position:absolute;left:10px;top:20px;"
                      "width:100px;height:50px;background-color:red;z-index:4\">a</div>"),
            " position='absolute' left='10px' top='20px' width='100px' height='50px' "
            "background-color='red' LayerHTMLClass=\"a'b\" LayerHTMLID='x'");
  // A section's content box gives no position, only its class and id.
  EXPECT_EQ(LayerText("<div id=\"x\" class=\"sctnc1\" style=\"position:absolute;z-index:2\">a</div>"),
            " LayerHTMLClass='sctnc1' LayerHTMLID='x'");
  // Eight values of 1 KB holding every quote character: each is left out
  // whole or kept whole, the text stays within its room and every key
  // written stays one word.
  std::string big = "a'b&quot;c|d~e";
  while (big.size() < 1024) big += "x";
  // The style joins eight declarations whose values are 1024 characters each in the source. The
  // double quote is written as an entity, so it does not end the style attribute early.
  std::string style;
  for (const char* key :
       {"position", "left", "top", "right", "bottom", "width", "height", "background-color"})
    style += std::string(key) + ":" + big + ";";
  const std::string text = LayerText("<div id=\"x\" style=\"" + style + "\">a</div>");
  // size() leaves out the terminating zero, so a text that fits its buffer is strictly shorter
  // than the buffer.
  EXPECT_LT(text.size(), kLayerOptionTextSize);
  // Dropping all eight values does not stop the writing: the id, which comes last, is still there.
  EXPECT_EQ(text, " LayerHTMLID='x'");
  // (An apostrophe in a CSS value opens a CSS string: these have none.)
  const std::string fits(1000, 'y');
  // With left, top and the id the text has 8 + 1000, 7 + 1000 and 16 characters, 2031 in all. The
  // width would add 1009 more and bring it to 3040, which is past the room.
  const std::string two = LayerText("<div id=\"x\" style=\"left:" + fits + ";top:" + fits +
                                    ";width:" + fits + "\">a</div>");
  // Two of the three fit whole; the third is left out whole.
  EXPECT_EQ(two, " left='" + fits + "' top='" + fits + "' LayerHTMLID='x'");
}

// A copy of what ConvertHTMLSection returned and wrote, so that a test can look at it after the
// run and its tree are gone.
struct SectionOut {
  int answer = 0;
  std::string first, title, second;
  // A preset and not a result: the conversion gets the address of this field, and a class without
  // a font number must leave the value as it is.
  DWORD font = 0x0A000001;
  // Red is in the low byte, so the class colour ff8000 is expected as 0x0080FF.
  DWORD colour = 0;
};

SectionOut Section(const std::string& body, const char* id = "x") {
  ImportRun run;
  EXPECT_EQ(run.Clean(Page(body)), NOERROR);
  SectionOut out;
  // The buffers start as empty strings, so they can be copied into the result even when the
  // conversion answers 0 and writes nothing.
  char first[kImportSectionHeaderSize] = "", title[kImportSectionTitleSize] = "", second[kImportSectionHeaderSize] = "";
  WORD flags = 0;
  out.answer = ConvertHTMLSection(run.get(), ById(run.root(), id), first, title, second, &out.font,
                                  &out.colour, &flags);
  out.first = first;
  out.title = title;
  out.second = second;
  return out;
}

// The digits after sctnh- are split by position: the first six are the colour in hex, the rest is
// the font number in decimal. In sctnh-ff800012345 that gives ff8000 and 12345.
TEST(SectionTest, ShapesOfASection) {
  // The renderer's head: colour and font from the class, the title after
  // the glyph.
  SectionOut s = Section("<div id=\"x\" class=\"RTSection1\"><div class=\"sctnh-ff800012345\">" +
                         kDown + "Title</div><div class=\"sctnc1\">c</div></div>");
  EXPECT_EQ(s.answer, 1);
  EXPECT_EQ(s.title, "Title");
  EXPECT_EQ(s.colour, 0x0080FFu);
  EXPECT_EQ(s.font, 12345u);

  struct Case {
    const char* what;
    std::string body;
    int answer;
    // For a table these are the cells after the image, in the order first, title, second. With two
    // cells the second stays empty; with three, From, Subject and Date fill all of them.
    std::string first, title, second;
  };
  // Several rows sit just on either side of a limit. A glyph with blanks inside a span is still a
  // section, with an empty title, while the same glyph directly in the head is none. sctnh-0000ff0
  // reads as colour 0000ff and font 0.
  const Case cases[] = {
      {"six colour characters without font",
       "<div id=\"x\"><div class=\"sctnh-00ff00\">" + kRight + " T</div></div>", 1, "", "T", ""},
      {"glyph alone in a span, the title after it",
       "<div id=\"x\"><div class=\"sctnh-0000ff0\"><span>" + kDown + "</span> The title</div></div>",
       1, "", "The title", ""},
      {"glyph in a div nested in the head is no head form",
       "<div id=\"x\"><div class=\"sctnh-0000ff0\"><div>" + kDown + "T</div></div></div>", 0, "",
       "", ""},
      {"a glyph alone in the head (its parent no span) is no head form",
       "<div id=\"x\"><div class=\"sctnh-0000ff0\">" + kDown + "   </div></div>", 0, "", "", ""},
      {"a glyph with blanks after it in a span, no title", "<div id=\"x\"><div class=\"sctnh-0000ff0\">"
       "<span>" + kDown + "  </span></div></div>", 1, "", "", ""},
      {"collapsed table, two cells after the image",
       "<div id=\"x\"><table><tr><td><img src=\"/icons/x_a_collapse.gif\"></td><td>From</td>"
       "<td>Subject</td></tr></table></div>",
       1, "From", "Subject", ""},
      {"collapsed table, three cells after the image",
       "<div id=\"x\"><table><tr><td><img alt=\"Inactive - section collapsed\" src=\"t.gif\"></td>"
       "<td>From</td><td>Subject</td><td>Date</td></tr></table></div>",
       1, "From", "Subject", "Date"},
      {"table whose first cell holds the glyph",
       "<div id=\"x\"><table><tr><td><span>" + kDown + "</span>Tabled</td></tr></table></div>", 1,
       "", "Tabled", ""},
      {"image beside the title in a p",
       "<div id=\"x\"><p><img src=\"a_a_collapse.gif\"> Beside</p></div>", 1, "", "Beside", ""},
      {"a div of plain text", "<div id=\"x\"><p>just text</p></div>", 0, "", "", ""},
      {"a class RTSection1 that is no section", "<div id=\"x\" class=\"RTSection1\">text</div>", 0,
       "", "", ""},
      {"lone glyphs", "<div id=\"x\">" + kDown + kRight + kDown + "</div>", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SectionOut out = Section(c.body);
    EXPECT_EQ(out.answer, c.answer);
    // Where no section is expected the strings are not compared, so these rows promise nothing
    // about what the buffers hold after an answer of 0.
    if (c.answer == 0) continue;
    EXPECT_EQ(out.first, c.first);
    EXPECT_EQ(out.title, c.title);
    EXPECT_EQ(out.second, c.second);
  }
  // The preset font stays when the class has no font number.
  const SectionOut plain =
      Section("<div id=\"x\"><div class=\"sctnh-00ff00\">" + kRight + " T</div></div>");
  EXPECT_EQ(plain.font, 0x0A000001u);
  // 00ff00 reads the same in either byte order, so this checks only that a colour was found. The
  // order itself is checked by ff8000 above.
  EXPECT_EQ(plain.colour, 0x00FF00u);
}

// second and colour stand for what an earlier conversion would have found, so the option text can
// be tested without running ConvertHTMLSection first.
std::string SectionText(const std::string& body, const char* second = "", DWORD colour = 0) {
  ImportRun run;
  EXPECT_EQ(run.Clean(Page(body)), NOERROR);
  char text[kSectionOptionTextSize];
  SectionOptionText(run.get(), ById(run.root(), "x"), second, colour, text, sizeof text);
  return text;
}

TEST(SectionTest, OptionTexts) {
  struct Case {
    const char* what;
    std::string body;
    // A non-empty text here gives the border style PostReply, as the row with Date shows.
    std::string second;
    // The bar colour with red in the low byte: 0x332211 is written as #112233. In the rows with 0
    // the colour comes from an hr, from the first cell or, when neither has one, from the default
    // #008080.
    DWORD colour;
    std::string text;
  };
  // The digits after RTSection become the style, so RTSection3 gives #3, and a div without that
  // class gives None or PostReply. In the last row all that follows RTSection is taken as one
  // value, and its apostrophes make the quotes around it double.
  const Case cases[] = {
      {"RTSection without colour source", "<div id=\"x\" class=\"RTSection3\">a</div>", "", 0,
       " BorderStyle='#3' BorderColor='#008080'"},
      {"bar colour", "<div id=\"x\">a</div>", "", 0x332211, " BorderStyle='None' BorderColor='#112233'"},
      {"post reply", "<div id=\"x\">a</div>", "Date", 0, " BorderStyle='PostReply' BorderColor='#008080'"},
      {"colour of an hr below", "<div id=\"x\"><hr color=\"red\">a</div>", "", 0,
       " BorderStyle='None' BorderColor='red'"},
      {"gradient of the first cell",
       "<div id=\"x\" class=\"RTSection7\"><table><tr><td style=\"background:linear-gradient("
       "to right, #a0b0c0 0%, white)\">t</td></tr></table></div>",
       "", 0, " BorderStyle='#7' BorderColor='#a0b0c0'"},
      {"background colour of the first cell",
       "<div id=\"x\" class=\"RTSection7\"><table><tr><td style=\"background-color:rgb(1,2,3)\">t"
       "</td></tr></table></div>",
       "", 0, " BorderStyle='#7' BorderColor='rgb(1,2,3)'"},
      {"quotes in the class stay inside the value",
       "<div id=\"x\" class=\"RTSection1' Expanded='1\">a</div>", "", 0,
       " BorderStyle=\"#1' Expanded='1\" BorderColor='#008080'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SectionText(c.body, c.second.c_str(), c.colour), c.text);
  }
}

// Shape shows order and nesting as one readable line, ExpectWhole checks that the item can be
// walked and its hotspots pair up. Both read the stored item again, so they describe the latest
// import.
class DivisionImportTest : public HtmlImportTest {
 protected:
  // The records as words: BEGIN/END with what they bracket ("{L", "L}"),
  // layer "LAYER", hotspot begin "H<type>", hotspot end "E", section bar
  // "BAR:<title>", text runs as StoredWord writes them; paragraph records
  // and definitions are left out.
  std::vector<std::string> Shape() {
    std::vector<std::string> words;
    for (const HostRecord& r : StoredRecords(StoredBody())) {
      const WORD sig = r.signature;
      // Reads a little-endian word, or 0 when the record ends before it, so a short record cannot
      // cause a read past its bytes.
      auto word_at = [&](size_t at) {
        return at + 2 <= r.bytes.size() ? static_cast<WORD>(r.bytes[at] | (r.bytes[at + 1] << 8))
                                        : WORD{0};
      };
      // Only the low byte of the signature is compared here, while the branches for the layer and
      // the bar compare the whole value.
      if ((sig & 0xFF) == SIG_CD_BEGIN || (sig & 0xFF) == SIG_CD_END) {
        const WORD what = word_at(layout::CDBEGINRECORD::kSignatureAt);
        const bool begin = (sig & 0xFF) == SIG_CD_BEGIN;
        // The name comes from the signature stored inside the bracket record. A bracket around
        // something else becomes a question mark, as the graphic in the collapsed table does.
        const char* name = what == SIG_CD_LAYER                       ? "L"
                           : IsHotspotBegin(what) || IsHotspotEnd(what) ? "H"
                           : what == SIG_CD_BAR                         ? "B"
                                                                        : "?";
        words.push_back(begin ? std::string("{") + name : std::string(name) + "}");
      } else if (sig == SIG_CD_LAYER) {
        words.push_back("LAYER");
      } else if (IsHotspotBegin(sig)) {
        words.push_back("H" + std::to_string(word_at(layout::CDHOTSPOTBEGIN::kTypeAt)));
      } else if (IsHotspotEnd(sig)) {
        words.push_back("E");
      } else if (sig == SIG_CD_BAR) {
        // The title is read from this offset up to its first zero byte.
        const size_t at = 14;
        words.push_back("BAR:" + std::string(reinterpret_cast<const char*>(r.bytes.data()) + at));
      } else if (IsText(sig)) {
        const std::string w = StoredWord(r);
        // Keeps what follows the first colon and drops runs whose text is empty. A word without a
        // colon is kept whole, since npos + 1 is 0.
        if (w.size() > w.find(':') + 1) words.push_back(w.substr(w.find(':') + 1));
      }
    }
    return words;
  }
  // One blank goes between words, so a run that itself ends in a blank shows as two: "inside " and
  // "bold" become "inside  bold".
  static std::string Join(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
  }
  // Two readers must agree on the number of records: the qvdb dump, which finds the note by its
  // id, and StoredRecords. After that the hotspots are counted.
  void ExpectWhole() {
    NOTEID note_id = 0;
    NoteGetInfo(note_, _NOTE_ID, &note_id);
    const std::vector<HostRecord> stored = StoredRecords(StoredBody());
    EXPECT_EQ(chunk_test::DumpedRecords(data_.File("chunk.nsf"), note_id, "Body").size(),
              stored.size())
        << "qvdb dump walks the item whole";
    int open = 0;
    for (const HostRecord& r : stored) {
      // A link's group opens with an empty hotspot (type 32) that has no
      // end of its own; the link's hotspot after it has.
      const bool empty_hotspot = r.signature == SIG_CD_V5HOTSPOTBEGIN && r.bytes.size() >= 6 &&
                                 (r.bytes[4] | (r.bytes[5] << 8)) == 32;
      // Without the exception each link group would leave the count one too high: the empty
      // hotspot has no end, so only the link's own begin and end may count.
      if (IsHotspotBegin(r.signature) && !empty_hotspot) ++open;
      if (IsHotspotEnd(r.signature)) {
        // Each end is checked as it comes, because the total alone could hide an end placed before
        // its begin: -1 and then +1 is 0 again.
        EXPECT_GT(open, 0) << "a hotspot end without its begin";
        --open;
      }
    }
    EXPECT_EQ(open, 0) << "a hotspot left open";
  }
};

TEST_F(DivisionImportTest, LayersHoldTheirContent) {
  struct Case {
    const char* what;
    std::string html;
    std::string shape;
  };
  // A layer reads as its opening bracket, the layer record, the content and the closing bracket.
  // In the nested row the text c stands after the inner closing bracket and before the outer one,
  // so it belongs to the outer layer.
  const Case cases[] = {
      {"a layer's text inside it, what follows after it",
       Page("x<div style=\"position:absolute;left:10px;top:20px;z-index:5\">inside "
            "<b>bold</b></div>after"),
       // (the blank before the b ends the first run)
       "x {L LAYER inside  bold L} after"},
      {"nested layers",
       Page("x<div style=\"position:absolute\">a<div style=\"position:absolute\">b</div>c</div>d"),
       "x {L LAYER a {L LAYER b L} c L} d"},
      {"a hidden positioned div: no layer, its text walked",
       Page("x<div style=\"position:absolute;visibility:hidden\">in</div>after"), "x in after"},
      {"z-index 999 alone is no layer", Page("x<div style=\"z-index:999\">in</div>after"),
       "x in after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ImportText(c.html), NOERROR);
    EXPECT_EQ(Join(Shape()), c.shape);
    // Has to run before the next case, which replaces the item it reads.
    ExpectWhole();
  }
}

TEST_F(DivisionImportTest, SectionsHoldTheirContent) {
  // The class holds colour ff0000 and font 167772161, which is 0x0A000001. The blank between glyph
  // and title does not reach the bar's title. The row with two sections repeats the same ids, so
  // recognition must not need them to be unique.
  const std::string rendered =
      "<div class='RTSection1' id='sctn1'><div id='sctn1h' class='sctnh-ff0000167772161'>" +
      kDown + " My title</div><div class='sctnc1' id='sctn1c'>content</div></div>";
  struct Case {
    const char* what;
    std::string html;
    std::string shape;
  };
  // The bar joins the first header, the second header and then the title with three hyphens, so
  // the cells Ann, Re: it, Monday give Ann---Monday---Re: it. The cells' texts also stay in the
  // section's content.
  const Case cases[] = {
      {"the renderer's section", Page("x" + rendered + "after"),
       "x {H H12 {B BAR:My title B} content E H} after"},
      {"two sections in a row", Page("x" + rendered + rendered + "after"),
       "x {H H12 {B BAR:My title B} content E H} {H H12 {B BAR:My title B} content E H} after"},
      {"collapsed table with headers",
       Page("x<div><table><tr><td><img src=\"i_a_collapse.gif\"></td><td>Ann</td><td>Re: it</td>"
            "<td>Monday</td></tr></table><p>body</p></div>after"),
       // The twistie picture stays in the content as a graphic of its URL.
       "x {H H12 {B BAR:Ann---Monday---Re: it B} {? ?} Ann Re: it Monday body E H} after"},
      {"an RTSection1 div that is no section closes nothing",
       Page("x<div class=\"RTSection1\">text</div>after"), "x text after"},
      {"a section inside a layer",
       Page("x<div style=\"position:absolute\">" + rendered + "</div>after"),
       "x {L LAYER {H H12 {B BAR:My title B} content E H} L} after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ImportText(c.html), NOERROR);
    EXPECT_EQ(Join(Shape()), c.shape);
    ExpectWhole();
  }
}

// Only success and pairing are checked here, not the exact words, since the inputs are chosen for
// their number, depth or odd characters.
TEST_F(DivisionImportTest, BadInputStaysPaired) {
  const std::string section = "<div class='RTSection1'><div class='sctnh-0000ff0'>" + kDown +
                              "T</div><div class='sctnc1'>c</div></div>";
  std::string many;
  for (int i = 0; i < 500; ++i) many += section;
  std::string nested;
  // Each level closes its head div at once but leaves the section div open, so 80 closing tags
  // afterwards balance the 80 levels.
  for (int i = 0; i < 80; ++i)
    nested += "<div class='RTSection1'><div class='sctnh-0000ff0'>" + kDown + "T</div>";
  for (int i = 0; i < 80; ++i) nested += "</div>";
  std::string layer_values;
  for (const char* key :
       {"position", "left", "top", "right", "bottom", "width", "height", "background-color"})
    layer_values += std::string(key) + ":" + std::string(1024, '\'') + "&quot;|~;";
  // The last page has no section at all: its link brings in the group with the empty hotspot that
  // ExpectWhole has to skip.
  const std::string cases[] = {
      Page("x" + many + "after"),
      Page("x" + nested + "after"),
      Page("x<div class=\"RTSection1\">a</div><div class=\"RTSection1\"><p>b</p></div>after"),
      Page("x" + kDown + "<span>" + kRight + "</span><div>" + kDown + "</div>" + kDown),
      Page("x<div style=\"" + layer_values + "\">in</div>after"),
      Page("<input value=\"v\"><a href=\"http://a.example/\">one</a><a name=\"n\">two</a>"),
  };
  for (const std::string& html : cases) {
    // The trace is cut at 120 characters because the page with 500 sections would bury the
    // message.
    SCOPED_TRACE(html.substr(0, 120));
    ASSERT_EQ(ImportText(html), NOERROR);
    ExpectWhole();
  }
}

}  // namespace
}  // namespace qv::testing
