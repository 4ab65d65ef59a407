// The document frame: head links and scripts, the script header of the
// interactive constructs, the body start tag in its forms, the paper colour
// of a note and the copy of pass-through HTML.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/formula.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "render/frame.h"
#include "render/render_output.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::HostRecord;
using testing::StreamRender;
using testing::TextRun;

// A fragment's body tag sets `background:`, while the tag of a whole document sets
// `background-color:` (see full_body below). The two forms are deliberately kept apart, so this
// text is expected wherever the fragment form is written, with or without Generation=Full.
constexpr const char* kWhiteBody = "<body style='background: #ffffff;'>";
// The head is left open here: closing it is the frame's work, so whole-document expectations
// continue with links, scripts or `</head>` straight after this text.
const std::string kHead = "<html><head>";

// One render of an empty record list. Since no records are given, expected holds the start text
// and what the frame itself adds, including the end tags.
struct FrameCase {
  const char* name;
  std::string options;
  std::string start;  // what the generator wrote before the render
  std::string expected;
};

// AddNewlines=No is appended to every case, so a line feed in an expected text belongs to the
// element it follows and not to that option. A case that needs AddNewlines= must go into a test of
// its own, such as the one after BodyStartTagForms.
void RunFrameCases(const std::vector<FrameCase>& cases) {
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(c.options + " AddNewlines=No");
    // Written before Render, because the frame appends to what is already in the output; Out()
    // then returns both parts in order.
    r.rc().Write(c.start);
    EXPECT_EQ(r.Render({}), 0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

// With a usable AjaxID= a fragment is wrapped in a div, and the end tag changes with it to
// `</div>`. A name that is empty or holds a blank or a quote is refused, and the body form comes
// back. A bgcolor= value that could break out of the style attribute is likewise replaced by the
// paper colour, which is #ffffff here as no note is attached.
TEST(DocumentFrame, BodyStartTagForms) {
  const std::string full = "Generation=Full ";
  // Ends inside the style attribute, so each case supplies the colour, the closing quote and the
  // end tags.
  const std::string full_body = "<html><head></head><body style='background-color: ";
  RunFrameCases({
      {"a fragment without options", "", "", std::string(kWhiteBody) + "</body>"},
      {"AjaxID= names the division", "AjaxID=main", "", "<div id='main'></div>"},
      {"AjaxID= with a blank", "AjaxID='a b'", "", std::string(kWhiteBody) + "</body>"},
      {"AjaxID= with a quote", "AjaxID=\"a'b\"", "", std::string(kWhiteBody) + "</body>"},
      {"AjaxID= empty", "AjaxID=''", "", std::string(kWhiteBody) + "</body>"},
      {"OpeningBody= in a fragment", "OpeningBody='<!--o-->'", "",
       "<!--o-->" + std::string(kWhiteBody) + "</body>"},
      {"OpeningBody= before the division", "OpeningBody='<!--o-->' AjaxID=m", "",
       "<!--o--><div id='m'></div>"},
      {"a whole document", full, kHead, full_body + "#ffffff;'></body></html>"},
      {"bgcolor= #ff0000", full + "bgcolor=#ff0000", kHead,
       full_body + "#ff0000;'></body></html>"},
      {"bgcolor= red", full + "bgcolor=red", kHead, full_body + "red;'></body></html>"},
      {"bgcolor= <x> gives the paper colour", full + "bgcolor='<x>'", kHead,
       full_body + "#ffffff;'></body></html>"},
      {"bgcolor= that would end the attribute", full + "bgcolor=\"red' onclick='x\"", kHead,
       full_body + "#ffffff;'></body></html>"},
      {"OpeningBody= in a whole document", full + "OpeningBody='<div class=x>'", kHead,
       "<html><head></head><div class=x>" + std::string(kWhiteBody) + "</body></html>"},
      {"AjaxID= only in a fragment", full + "AjaxID=main", kHead,
       full_body + "#ffffff;'></body></html>"},
      {"WrapMailFields= leaves the body tag out", full + "WrapMailFields=Yes", kHead,
       "<html><head></head></html>"},
  });
}

// The separator is a bare line feed for AddNewlines=CRLF as well as for Yes, and quoted-printable
// output gets none even when new lines are asked for.
TEST(DocumentFrame, ALineFeedAfterTheHeadWithAddNewlines) {
  struct Case {
    const char* options;
    std::string expected;
  } cases[] = {
      {"AddNewlines=Yes", "</head>\n<body style='background-color: #ffffff;'>"},
      {"AddNewlines=CRLF", "</head>\n<body style='background-color: #ffffff;'>"},
      {"AddNewlines=Yes ContentTransferEncoding=quoted-printable",
       "</head><body style='background-color: #ffffff;'>"},
      {"AddNewlines=No", "</head><body style='background-color: #ffffff;'>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // WriteDocumentFrame is called directly on a context with nothing written before it, so the
    // buffer starts at `</head>` and has no end tags, unlike the results of RunFrameCases.
    testing::RenderContext rc(std::string("Generation=Full ") + c.options);
    WriteDocumentFrame(rc.p());
    EXPECT_EQ(rc.Buffer(), c.expected);
  }
}

// Numbered options form a chain that ends at the first absent or empty one: with IncludeJavaScript
// and IncludeJavaScript3 but no second, only a.js is written, and IncludeCSSLink2 without
// IncludeCSSLink writes nothing. In attribute values a quote becomes `&quot;` while an ampersand
// is left alone. A HeadTag= that already holds `</head>` keeps the frame from writing a second
// one.
TEST(DocumentFrame, HeadLinksScriptsAndGlobalStyle) {
  const std::string full = "Generation=Full ";
  const std::string body = "<body style='background-color: #ffffff;'></body></html>";
  RunFrameCases({
      {"IncludeCSSLink2= alone writes no link", full + "IncludeCSSLink2=b.css", kHead,
       kHead + "</head>" + body},
      {"two chained style-sheet links", full + "IncludeCSSLink=a.css IncludeCSSLink2=b.css", kHead,
       kHead + "<link type=\"text/css\" href=\"a.css\"/>\n<link type=\"text/css\" href=\"b.css\"/>\n"
               "</head>" + body},
      {"the exported style sheet", full + "ExportStylesheet=s.css", kHead,
       kHead + "<link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\"/>\n</head>" + body},
      {"scripts stop at the first missing one",
       full + "IncludeJavaScript=a.js IncludeJavaScript3=c.js", kHead,
       kHead + "<script type=\"text/javascript\" src=\"a.js\"></script>\n</head>" + body},
      {"a quote in a name does not end its attribute; an ampersand stays",
       full + "IncludeCSSLink=a\"b.css?x&y IncludeJavaScript=s\".js", kHead,
       kHead + "<link type=\"text/css\" href=\"a&quot;b.css?x&y\"/>\n"
               "<script type=\"text/javascript\" src=\"s&quot;.js\"></script>\n</head>" + body},
      {"an empty link counts as absent", full + "IncludeCSSLink='' IncludeCSSLink2=b.css", kHead,
       kHead + "</head>" + body},
      {"Onload=", full + "Onload='init();'", kHead,
       kHead + "<script type=\"text/javascript\">\n<!--\nwindow.onload = function() {init();}\n"
               "//-->\n</script>\n</head>" + body},
      {"OpeningGlobalStyle= first", full + "OpeningGlobalStyle='<style>p{}</style>'", kHead,
       kHead + "<style>p{}</style></head>" + body},
      {"HeadTag= holding its own head", full + "HeadTag='<head><title>t</title></head>'", kHead,
       kHead + body},
      {"HeadTag= without an end tag", full + "HeadTag='<head>'", kHead, kHead + "</head>" + body},
      {"TabbedCSSHeader= without a tabbed table", full + "TabbedCSSHeader='<!--tabs-->'", kHead,
       kHead + "</head>" + body},
      {"a fragment writes no head", "IncludeCSSLink=a.css Onload=f() OpeningGlobalStyle=x", "",
       std::string(kWhiteBody) + "</body>"},
  });
}

// The anchor must not depend on the start tag: the three option sets give a body tag, a div and no
// body tag at all, and each output has to hold the anchor.
TEST(DocumentFrame, EpubPageGetsTheTopAnchorInEveryForm) {
  for (const char* options : {"", "AjaxID=main", "WrapMailFields=Yes"}) {
    SCOPED_TRACE(options);
    StreamRender r(options);
    SetRenderOption(r.p(), ropt::EPubPage, true);
    EXPECT_EQ(r.Render({}), 0);
    EXPECT_NE(r.Out().find("<p><a id=\"_TOP_\"></a></p>"), std::string::npos);
  }
}

// The starting values 24, 5 and 7 all differ from the expected 10, 0 and 1, so the test fails if
// the frame leaves any of the three bytes as it found them.
TEST(DocumentFrame, FrameSetsTheItemsDefaultFont) {
  StreamRender r("");
  r.item().defaultFont[0] = 24;
  r.item().defaultFont[1] = 5;
  r.item().defaultFont[3] = 7;
  EXPECT_EQ(r.Render({}), 0);
  EXPECT_EQ(r.item().defaultFont[0], 10);
  EXPECT_EQ(r.item().defaultFont[1], 0);
  EXPECT_EQ(r.item().defaultFont[3], 1);
}

// Only the whole document records its colour in page_background. The fragment leaves the field
// empty although its own body tag carries #ffffff as well.
TEST(DocumentFrame, PageBackgroundAfterTheBodyTag) {
  StreamRender whole("Generation=Full");
  EXPECT_EQ(whole.Render({}), 0);
  EXPECT_STREQ(whole.p()->stream.page_background, "#ffffff");
  StreamRender fragment("");
  EXPECT_EQ(fragment.Render({}), 0);
  EXPECT_STREQ(fragment.p()->stream.page_background, "");
}

// ---------------------------------------------------------------------------
// The script header.

std::string Header(const std::string& options, const DocumentConstructs& c) {
  // The constructs are handed in directly, so no records with tabs or sections are needed, and the
  // buffer holds the header alone.
  testing::RenderContext rc(options);
  WriteCssJsHeader(rc.p(), c);
  return rc.Buffer();
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". The pieces passed in below cannot overlap themselves, so for them this is the
// plain number of occurrences.
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The order of the fields matters to the cases below: the first stands for tabs, the second for
// click tables and the fourth for sections, as the tests that set a single one show.
constexpr DocumentConstructs kAll{1, 1, 1, 1};

TEST(ScriptHeader, EveryConstructInOneScriptElement) {
  const std::string h = Header("UseJavaScript=Yes OpenFormElement=Yes", kAll);
  // rfind with position 0 can match only at the very start, so this checks a prefix: the style
  // sheet of the tabs comes before the script.
  EXPECT_EQ(h.rfind("\n<style type=\"text/css\">\nul#tabnav {\n", 0), 0u) << h;
  EXPECT_EQ(Count(h, "<script"), 1u);
  for (const char* f : {"function switchTab(numberOfTabs, tbl, i){",
                        "function expandCollapseSection(i){",
                        "function clickTblForward(numberOfRows, tbl, i){",
                        "function switchCaption(numberOfCaptions, tbl, i){", "function toEditMode(){",
                        "function loadTormelquisteDesign(){", "loadTormelquisteDesign();"}) {
    // The definition and the call of loadTormelquisteDesign are told apart by their last
    // characters, `(){` against `();`, so each is counted once without matching the other.
    EXPECT_EQ(Count(h, f), 1u) << f;
  }
  // The default colours of tabs and captions.
  EXPECT_NE(h.find(".style.background='#e0e0e0';"), std::string::npos);
  EXPECT_NE(h.find(".style.color='#0e0e0e';"), std::string::npos);
  EXPECT_NE(h.find(".style.background='#f7f7f7';"), std::string::npos);
  EXPECT_NE(h.find(".style.color='#000000';"), std::string::npos);
  EXPECT_NE(h.find("('ctbl'+tbl+'row'+f).style.background='#c0c0c0';"), std::string::npos);
  EXPECT_NE(h.find("('ctbl'+tbl+'row'+i).style.background='#f0f0f0';"), std::string::npos);
  // 19 is the length of the expected tail, `\n}\n//-->\n</script>\n`; it has to change together
  // with that text.
  EXPECT_EQ(h.substr(h.size() - 19), "\n}\n//-->\n</script>\n") << h;
}

// The whole text is compared, so a replaced header must bring nothing else with it, not even an
// empty script element. The click table's script shows the row after the clicked one and wraps at
// the end: with 3 rows, i=1 shows row 2, and i=3 shows row 1 through the `i==numberOfRows && f==1`
// half of the condition.
TEST(ScriptHeader, TableOfCases) {
  struct Case {
    const char* name;
    const char* options;
    DocumentConstructs constructs;
    std::string expected;
  } cases[] = {
      {"nothing to write", "UseJavaScript=Yes", {}, ""},
      {"constructs without their options", "UseJavaScript=No", kAll, ""},
      {"a replaced section header", "UseJavaScript=Yes SectionCSSHeader='<!--s-->'",
       {0, 0, 0, 1}, "<!--s-->"},
      {"a replaced tab header", "UseJavaScript=Yes TabbedCSSHeader='<!--t-->'", {1, 0, 0, 0},
       "<!--t-->"},
      {"a click table",
       "UseJavaScript=Yes",
       {0, 1, 0, 0},
       "\n<script type=\"text/javascript\">\n<!--\nfunction clickTblForward(numberOfRows, tbl, i){\n"
       " if (document.getElementById){\n  for (f=1;f<numberOfRows+1;f++){\n"
       "    if ((i==numberOfRows && f==1)||(f == i+1)){\n"
       "      document.getElementById('ktbl'+tbl+'row'+f).style.display='block';\n    } else {\n"
       "      document.getElementById('ktbl'+tbl+'row'+f).style.display='none';\n    }\n  }\n }\n}"
       "\n//-->\n</script>\n"},
      {"pseudo scripts write none", "UseJavaScript=Pseudo", {0, 1, 1, 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Header(c.options, c.constructs), c.expected);
  }
}

// All constructs are present, yet only the style sheet of the tabs is left. It ends at `</style>`
// without a line feed, 9 characters with the one before it, whereas the script element is followed
// by one.
TEST(ScriptHeader, PseudoScriptsKeepTheTabStyle) {
  const std::string h = Header("UseJavaScript=Pseudo", kAll);
  EXPECT_EQ(h.rfind("\n<style type=\"text/css\">", 0), 0u);
  EXPECT_EQ(h.substr(h.size() - 9), "\n</style>");
  EXPECT_EQ(h.find("<script"), std::string::npos);
}

// In the script i is the tab passed to switchTab and f the loop's counter, so the selected colour
// has to appear with `link'+i` and the unselected one with `link'+f`. Swapped colours would fail
// here even though both values were written.
TEST(ScriptHeader, TabColoursFromTheOptions) {
  const std::string h =
      Header("UseJavaScript=Yes CSSTabSelTextColor=#123456 CSSTabNoSelBackgroundColor=#abcdef",
             {1, 0, 0, 0});
  EXPECT_NE(h.find("('t'+tbl+'link'+i).style.color='#123456';"), std::string::npos);
  EXPECT_NE(h.find("('t'+tbl+'link'+f).style.background='#abcdef';"), std::string::npos);
}

// window.onload holds a single handler, and with Onload= the frame's head already assigns it. A
// second assignment from this header would silently replace the document's own, so only the
// functions are written then.
TEST(ScriptHeader, FormScriptsLoadOnlyWithoutAnOnloadOfTheirOwn) {
  const std::string plain = Header("OpenFormElement=Yes", {});
  EXPECT_EQ(plain.rfind("\n<script type=\"text/javascript\">\n<!--\nfunction toEditMode(){", 0), 0u);
  EXPECT_NE(plain.find("\nwindow.onload = function(){\nloadTormelquisteDesign();\n}\n//-->"),
            std::string::npos);
  const std::string own = Header("OpenFormElement=Yes Onload=start()", {});
  EXPECT_NE(own.find("function toReadMode(){"), std::string::npos);
  EXPECT_EQ(own.find("window.onload"), std::string::npos);
}

// The header clears the buffer behind the cursor only up to 212 bytes before
// its end; a cursor already past that point clears nothing (a full buffer
// of a render without flushes).
TEST(ScriptHeader, AFullBufferIsNotClearedPastItsEnd) {
  // The last argument is the buffer's size. The clearing stops at 1000 - 212 = 788, and the 900
  // characters written next put the cursor beyond that, where a length computed as limit minus
  // cursor would be negative.
  testing::RenderContext rc("OpenFormElement=Yes OutputToEvent=No", "HTML", 0, 1000);
  rc.Write(std::string(900, 'x'));
  // Byte 900 ends the text, so the marker fills bytes 901 to 999, the rest of the buffer.
  std::memset(rc.p()->output_buffer + 901, 'y', 99);
  WriteCssJsHeader(rc.p(), {});
  const std::string text = rc.Buffer();
  EXPECT_EQ(text.substr(0, 900), std::string(900, 'x'));
  // The header finds too little room and cannot be flushed, which the render reports in
  // output_status instead of writing past the buffer.
  EXPECT_EQ(rc.p()->output_status, 263);
  // Nothing behind the text was cleared.
  for (size_t i = text.size() + 1; i < 1000; ++i) ASSERT_EQ(rc.p()->output_buffer[i], 'y') << i;
  // The opposite case, with the cursor at 3 and nothing to write: the clearing happens even when
  // no header follows. Byte 787 is the last one cleared and byte 788 the first one kept, which
  // pins the limit exactly.
  testing::RenderContext roomy("", "HTML", 0, 1000);
  roomy.Write("abc");
  std::memset(roomy.p()->output_buffer + 4, 'y', 996);
  WriteCssJsHeader(roomy.p(), {});
  EXPECT_EQ(roomy.p()->output_buffer[4], '\0');
  EXPECT_EQ(roomy.p()->output_buffer[1000 - 213], '\0');
  EXPECT_EQ(roomy.p()->output_buffer[1000 - 212], 'y');
}

// ---------------------------------------------------------------------------
// Paper colour.

class PaperColour : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("paper.nsf", "Paper", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("paper.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  }
  // GoogleTest calls this even after a fatal failure in SetUp, so either handle may still be null.
  // The note is closed before the database it belongs to.
  void TearDown() override {
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  // The length argument cuts only what is stored; the record's own length byte still says 8. With
  // 4 the item ends just before the three colour bytes, which is how a truncated record is made.
  void ColourRecord(BYTE red, BYTE green, BYTE blue, size_t length = 8) {
    const BYTE record[8] = {0xD2, 8, 1, 0, red, green, blue, 0};
    ASSERT_EQ(ItemAppend(note_, 0, "$PaperColorEx", 0, TYPE_COMPOSITE, record,
                         static_cast<DWORD>(length)),
              NOERROR);
  }
  std::string Hex() {
    char out[kPageBackgroundSize] = {};
    GetPaperColorHex(note_, out);
    return out;
  }
  // Declared before the handles and destroyed after TearDown has run, so the data directory still
  // exists while the note and the database are being closed.
  testing::TempDataDir data_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// The two functions order the colour differently: the hex text begins with red, the number keeps
// red in its lowest byte. So 0x12, 0x34, 0x56 gives "#123456" but 0x563412. White is the answer
// whenever there is no usable colour: no item, an index such as 240 or -3, a text instead of a
// number, or a null note handle.
TEST_F(PaperColour, FromThePaletteAndFromTheColourRecord) {
  EXPECT_EQ(Hex(), "#ffffff");
  EXPECT_EQ(GetPaperColorRgb(note_), 0xFFFFFFu);
  struct Case {
    double index;
    const char* hex;
    DWORD rgb;
  } cases[] = {
      {2, "#ff0000", 0x0000FF}, {4, "#0000ff", 0xFF0000}, {0, "#000000", 0},
      {1, "#ffffff", 0xFFFFFF}, {240, "#ffffff", 0xFFFFFF}, {-3, "#ffffff", 0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ASSERT_EQ(ItemSetNumber(note_, "$PaperColor", c.index), NOERROR);
    EXPECT_EQ(Hex(), c.hex);
    EXPECT_EQ(GetPaperColorRgb(note_), c.rgb);
  }
  ASSERT_EQ(ItemSetText(note_, "$PaperColor", "red", MAXWORD_LEN), NOERROR);
  EXPECT_EQ(Hex(), "#ffffff");
  // The colour record wins over the palette.
  ASSERT_EQ(ItemSetNumber(note_, "$PaperColor", 2), NOERROR);
  // Palette entry 2 is still set and would give #ff0000, so the result shows which of the two
  // items is preferred.
  ColourRecord(0x12, 0x34, 0x56);
  EXPECT_EQ(Hex(), "#123456");
  EXPECT_EQ(GetPaperColorRgb(note_), 0x563412u);
  EXPECT_EQ(GetPaperColorRgb(NULLHANDLE), 0xFFFFFFu);
}

// A record too short for its colour bytes counts as absent. The result is white at first, and once
// a palette index is set that index is used, although the short record is still in the note.
TEST_F(PaperColour, AColourRecordCutShortIsNotRead) {
  ColourRecord(0x12, 0x34, 0x56, 4);
  EXPECT_EQ(Hex(), "#ffffff");
  ASSERT_EQ(ItemSetNumber(note_, "$PaperColor", 2), NOERROR);
  EXPECT_EQ(Hex(), "#ff0000");
}

TEST_F(PaperColour, TheBodyTagTakesThePaperColour) {
  ASSERT_EQ(ItemSetNumber(note_, "$PaperColor", 2), NOERROR);
  StreamRender fragment("AddNewlines=No");
  fragment.item().noteHandle = note_;
  EXPECT_EQ(fragment.Render({}), 0);
  EXPECT_EQ(fragment.Out(), "<body style='background: #ff0000;'></body>");
  // The refused bgcolor= falls back to the note's own colour, red, and not to a fixed white; the
  // earlier cases could not tell these apart. The output starts at `</head>` because nothing was
  // written before this render.
  StreamRender whole("Generation=Full bgcolor='<x>' AddNewlines=No");
  whole.item().noteHandle = note_;
  EXPECT_EQ(whole.Render({}), 0);
  EXPECT_EQ(whole.Out(), "</head><body style='background-color: #ff0000;'></body>");
}

TEST_F(PaperColour, BackgroundImagesAreNotRenderedYet) {
  StreamRender r("");
  EXPECT_EQ(RenderBodyBackground(&r.rc().session(), NULLHANDLE, 0, r.p()), 0);
  EXPECT_EQ(RenderBodyBackground(&r.rc().session(), note_, 0, r.p()), 0);
  ASSERT_EQ(ItemSetText(note_, "$Background", "x", MAXWORD_LEN), NOERROR);
  EXPECT_EQ(RenderBodyBackground(&r.rc().session(), note_, 0, r.p()), 0);
}

// ---------------------------------------------------------------------------
// Pass-through HTML.

HostRecord HtmlBegin() { return testing::WordRecord(0xFFCC, {0, 0, 0, 0}); }
// The copy has to stop on this record without passing it; TableOfCases checks for its signature,
// 0xFFCD.
HostRecord HtmlEnd() { return testing::WordRecord(0xFFCD, {0, 0, 0, 0}); }

// The NUL is added as a counted string of one character, since a literal holding it would be cut
// there when converted to std::string.
std::string Nul(const std::string& a, const std::string& b) { return a + std::string(1, '\0') + b; }

// A computed-text hotspot begin holding the compiled formula.
HostRecord ComputedText(const std::string& formula, WORD type = 22, DWORD flags = 0x40010) {
  DHANDLE h = NULLHANDLE;
  WORD length = 0;
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(FormulaCompile(nullptr, 0, formula.data(), static_cast<WORD>(formula.size()), &h,
                           &length, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // The bytes are copied while the handle is locked; the pointer is no longer valid after the
  // unlock and the free that follow.
  const std::string compiled(static_cast<const char*>(MemLock(h)), length);
  MemUnlock(h);
  MemFree(h);
  testing::HostBytes body;
  testing::PutWord(body, 0, type);
  // The flags are stored low word first: 0x40010 becomes 0x0010 here and 0x0004 in the next word.
  // The case that passes 0x10 leaves that upper word zero, and its hotspot is then not taken as
  // computed text.
  testing::PutWord(body, 4, flags & 0xFFFF);
  testing::PutWord(body, 6, flags >> 16);
  testing::PutWord(body, 8, length);
  // Pads the fixed part to 12 bytes, so that the formula starts right behind it.
  body.resize(12, 0);
  body.insert(body.end(), compiled.begin(), compiled.end());
  return testing::WordRecord(0xFFA9, body);
}

// The copy of one run, called as the record loop calls it.
std::string CopyRun(const std::string& options, const std::vector<HostRecord>& records,
                    WORD* stopped_at = nullptr) {
  testing::RenderContext rc(options);
  testing::HostList list(records);
  XMLProperties* p = rc.p();
  p->current_node = list.node(0);
  // The list must not be empty, as size() - 1 would wrap around; every case has at least the begin
  // and the end record.
  p->last_node = list.node(records.size() - 1);
  // Set beforehand so that the check after the call proves the copy resets it.
  p->stream.break_suppressed = 1;
  EXPECT_EQ(CopyPassthruHtml(p, 0), 0);
  EXPECT_EQ(p->stream.break_suppressed, 0);
  if (stopped_at != nullptr) *stopped_at = p->current_node != nullptr ? p->current_node->signature : 0;
  return rc.Buffer();
}

// A NUL stands for a break. Between two letters or two digits it becomes a blank; next to a point
// or at either end of the text it becomes the line end chosen by AddNewlines=, or nothing without
// that option. Thus NUL, "a", NUL with AddNewlines=Yes gives "\na\n". Paragraph records follow
// NewlineOnParagraph= instead.
TEST(PassThroughHtml, TableOfCases) {
  struct Case {
    const char* name;
    const char* options;
    std::vector<HostRecord> records;
    std::string expected;
  } cases[] = {
      {"markup copied as it stands", "", {HtmlBegin(), TextRun("<b>x</b>"), HtmlEnd()}, "<b>x</b>"},
      {"a NUL between letters", "", {HtmlBegin(), TextRun(Nul("a", "b")), HtmlEnd()}, "a b"},
      {"a NUL between digits", "", {HtmlBegin(), TextRun(Nul("1", "2")), HtmlEnd()}, "1 2"},
      {"a NUL before a point, CRLF", "AddNewlines=CRLF",
       {HtmlBegin(), TextRun(Nul("a", ".")), HtmlEnd()}, "a\r\n."},
      {"a NUL before a point, Yes", "AddNewlines=Yes",
       {HtmlBegin(), TextRun(Nul("a", ".")), HtmlEnd()}, "a\n."},
      {"a NUL before a point without new lines", "",
       {HtmlBegin(), TextRun(Nul("a", ".")), HtmlEnd()}, "a."},
      {"a NUL first and last", "AddNewlines=Yes",
       {HtmlBegin(), TextRun(Nul("", "a") + std::string(1, '\0')), HtmlEnd()}, "\na\n"},
      {"paragraphs with NewlineOnParagraph=", "NewlineOnParagraph=Yes",
       {HtmlBegin(), TextRun("a"), testing::Para(), TextRun("b"), HtmlEnd()}, "a\r\nb"},
      {"paragraphs without it", "",
       {HtmlBegin(), TextRun("a"), testing::Para(), TextRun("b"), HtmlEnd()}, "ab"},
      {"other records are skipped", "",
       {HtmlBegin(), TextRun("a"), testing::Colour(1, 2, 3), TextRun("b"), HtmlEnd()}, "ab"},
      {"a computed text", "",
       {HtmlBegin(), TextRun("<p>"), ComputedText("\"<b>\" + @Text(6 * 7)"), TextRun("</p>"),
        HtmlEnd()},
       "<p><b>42</p>"},
      {"a computed text of a popup hotspot", "",
       {HtmlBegin(), ComputedText("\"x\"", 1), HtmlEnd()}, "x"},
      {"a hotspot that is not computed text", "",
       {HtmlBegin(), ComputedText("\"x\"", 22, 0x10), TextRun("y"), HtmlEnd()}, "y"},
      {"a formula that cannot be evaluated gives its source", "",
       {HtmlBegin(), ComputedText("@DbLookup(\"\"; \"\"; \"v\"; \"k\"; 1)"), HtmlEnd()},
       "@DbLookup(\"\"; \"\"; \"v\"; \"k\"; 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WORD stopped_at = 0;
    EXPECT_EQ(CopyRun(c.options, c.records, &stopped_at), c.expected);
    // The end record stays the current node, also after skipped records and computed texts, so the
    // caller's loop goes on from a known place.
    EXPECT_EQ(stopped_at, 0xFFCD);
  }
}

// Here the record loop itself finds the run. Escaping must be back on directly after the end
// record, and a run that lacks one ends with the last record of the render.
TEST(PassThroughHtml, TheRunInTheRender) {
  struct Case {
    const char* name;
    std::vector<HostRecord> records;
    std::string expected;
  } cases[] = {
      {"text behind the run is escaped", {HtmlBegin(), TextRun("<i>"), HtmlEnd(), TextRun("<i>")},
       "<i>&lt;i&gt;"},
      {"a run without its end record", {TextRun("a"), HtmlBegin(), TextRun("<hr>")}, "a<hr>"},
      {"a run behind the last record of the call", {HtmlBegin()}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These options leave out the body tag and the font markup, so the output is nothing but the
    // text of the records.
    StreamRender r("WrapMailFields=Yes ForceFontSize=No ForceFontFace=No AddNewlines=No");
    EXPECT_EQ(r.Render(c.records), 0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

TEST(PassThroughHtml, MultiByteCharactersStayWholeAcrossFlushes) {
  // Every piece goes through the sink's UTF-8 translation whole.
  StreamRender r("WrapMailFields=Yes CharsetNum=171 Translation=Yes AddNewlines=No");
  r.rc().OpenStream();
  // The expected text is 800 bytes of UTF-8, ten times this threshold, so flushes fall inside the
  // run and not just at its end.
  r.p()->flush_threshold = 80;
  std::string text;
  const std::string e_acute = testing::Lmbcs("\xC3\xA9");
  for (int i = 0; i < 200; ++i) text += "ab" + e_acute;
  EXPECT_EQ(r.Render({HtmlBegin(), TextRun(text), HtmlEnd()}), 0);
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "ab\xC3\xA9";
  std::string all = r.All();
  // The sink may put line ends of its own between lines. The text itself holds none, so removing
  // all of them loses nothing, while a split character would still show as a difference.
  all.erase(std::remove(all.begin(), all.end(), '\n'), all.end());
  all.erase(std::remove(all.begin(), all.end(), '\r'), all.end());
  EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace qv
