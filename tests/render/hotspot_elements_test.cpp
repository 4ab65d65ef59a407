// Popups, computed text, buttons and the script note of hotspots: the
// markup of each as a table of cases, damaged records, and the corpus
// bodies holding them (form-buttonform.xml's buttons, doc-span.xml's
// popup), read back by html5lib.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/view.h"
#include "render/corpus_text_support.h"
#include "render/fields/embedded.h"
#include "render/hotspots/hotspot.h"
#include "render/link_records.h"
#include "render/stream_test_support.h"
#include "support/xml_reader.h"

namespace qv {
namespace {

using testing::Then;
using testing::kPlainOptions;
using testing::Begin;
using testing::ByteRecord;
using testing::End;
using testing::HostBytes;
using testing::HostRecord;
using testing::HotspotBegin;
using testing::HotspotEnd;
using testing::PutWord;
using testing::StreamRender;
using testing::TextRun;
using testing::WordRecord;

// A button record (0xFFAB): flags at 4, the font at 12, the caption from 16.
HostRecord Button(const std::string& caption, WORD flags = 0, BYTE size = 10) {
  // WordRecord puts a four-byte header in front, so every offset in the body is four less than in
  // the record: the font at record offset 12 starts at body offset 8, and the caption at 16
  // follows its four bytes. The last font byte is the point size.
  HostBytes body;
  PutWord(body, 0, flags);
  body.resize(8, 0);
  body.push_back(1);
  body.push_back(0);
  body.push_back(0);
  body.push_back(size);
  body.insert(body.end(), caption.begin(), caption.end());
  return WordRecord(0xFFAB, body);
}
// A button face colour (0x0072) with its RGB flag.
HostRecord Face(BYTE r, BYTE g, BYTE b) {
  // The RGB flag takes the first two bytes and the colour bytes follow it. This signature has the
  // short byte header, so it goes through ByteRecord, unlike the button record.
  HostBytes body;
  PutWord(body, 0, 1);
  body.push_back(r);
  body.push_back(g);
  body.push_back(b);
  body.push_back(0);
  return ByteRecord(0x72, body);
}
// An event record (0xFFF9) with the action's language at 10.
HostRecord Event(WORD language) {
  // Body offset 6 is record offset 10 after the four-byte header. In the cases below language 4 is
  // written as JavaScript and 3 as LotusScript.
  HostBytes body(28, 0);
  PutWord(body, 6, language);
  return WordRecord(0xFFF9, body);
}

// Puts a hotspot inside an outer begin and end pair. The order is outer begin, hotspot begin,
// content, hotspot end, outer end; both end records carry end_sig, which for signature 0xFFA9 is
// 0xAA.
std::vector<HostRecord> Wrapped(WORD sig, const HostRecord& begin,
                                const std::vector<HostRecord>& inside, WORD end_sig) {
  std::vector<HostRecord> r = {Begin(sig), begin};
  r.insert(r.end(), inside.begin(), inside.end());
  r.push_back(HotspotEnd(end_sig));
  r.push_back(End(end_sig));
  return r;
}

// One row of a table: the records go in, and expected is the complete output, not a part of it.
struct Case {
  const char* name;
  const char* options;
  std::vector<HostRecord> records;
  std::string expected;
  const char* log = nullptr;  // a log line that must be written
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture has to exist before the render runs, since the lines a case looks for are
    // written during Render.
    testing::LogCapture log;
    StreamRender r(kPlainOptions + c.options);
    ASSERT_EQ(r.Render(c.records), 0);
    EXPECT_EQ(r.Out(), c.expected);
    if (c.log != nullptr) EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    // These hold for every case, damaged records included: no hotspot is still open, nothing holds
    // the sink, and no element was counted as left out. A case in which a control is dropped
    // therefore belongs in ControlsLeftOut, which expects a count of 1.
    EXPECT_EQ(r.p()->hotspot.level, 0);
    EXPECT_EQ(r.p()->sink.hold, 0);
    EXPECT_EQ(r.p()->stream.left_out_count, 0u);
  }
}

// The style of a popup with neither the no-border flag nor the highlight flag. It begins with a
// space because the cases put it directly after the title attribute.
const std::string kBorderStyle = " style=\"text-decoration: none;border:1px solid black;\"";

TEST(HotspotElements, Popups) {
  // Flag 0x8 takes away the border and the grey background. Flag 0x100000 highlights in yellow and
  // wins over 0x8, as the case with 0x100008 shows. Flag 0x10 says that the data is a formula;
  // when it cannot be evaluated the text stays, without an abbr. The case with 400 claims more
  // data than the record holds, and the title ends with the bytes that are there. The std::string
  // with length 16 keeps the NUL after the 15 characters of its text, which a plain literal would
  // lose.
  RunCases({
      {"a plain popup", "",
       {HotspotBegin(0xFFA9, 1, 0, "Tip"), TextRun("x"), HotspotEnd(0xAA)},
       "<abbr bgcolor=\"#c0c0c0\" title=\"Tip\"" + kBorderStyle + ">x</abbr>"},
      {"type 22", "",
       {HotspotBegin(0xFFA9, 22, 0, "Tip"), TextRun("x"), HotspotEnd(0xAA)},
       "<abbr bgcolor=\"#c0c0c0\" title=\"Tip\"" + kBorderStyle + ">x</abbr>"},
      {"StandardFontTags= leaves the style out", "StandardFontTags=Yes",
       {HotspotBegin(0xFFA9, 1, 0, "Tip"), TextRun("x"), HotspotEnd(0xAA)},
       "<abbr bgcolor=\"#c0c0c0\" title=\"Tip\">x</abbr>"},
      {"highlighted, whatever its border", "",
       {HotspotBegin(0xFFA9, 1, 0x100008, "Tip"), TextRun("x"), HotspotEnd(0xAA)},
       "<abbr bgcolor=\"#ffff00\" title=\"Tip\" style=\"text-decoration: "
       "none;background-color:#ffff00;\">x</abbr>"},
      {"no border", "",
       {HotspotBegin(0xFFA9, 1, 0x8, "Tip"), TextRun("x"), HotspotEnd(0xAA)},
       "<abbr title=\"Tip\" style=\"text-decoration: none;\">x</abbr>"},
      {"no data: nothing of its own", "",
       {HotspotBegin(0xFFA9, 1, 0, ""), TextRun("x"), HotspotEnd(0xAA)}, "x"},
      {"the text ends at its NUL", "",
       {HotspotBegin(0xFFA9, 1, 0, std::string("I am text popup\0", 16)), TextRun("x"),
        HotspotEnd(0xAA)},
       "<abbr bgcolor=\"#c0c0c0\" title=\"I am text popup\"" + kBorderStyle + ">x</abbr>"},
      {"markup in the text", "",
       {HotspotBegin(0xFFA9, 1, 0, "a\"><b>&"), TextRun("x"), HotspotEnd(0xAA)},
       "<abbr bgcolor=\"#c0c0c0\" title=\"a&quot;&gt;&lt;b&gt;&amp;\"" + kBorderStyle +
           ">x</abbr>"},
      {"data past the record", "",
       {HotspotBegin(0xFFA9, 1, 0, "Tip", 400), TextRun("x"), HotspotEnd(0xAA)},
       "<abbr bgcolor=\"#c0c0c0\" title=\"Tip\"" + kBorderStyle + ">x</abbr>"},
      {"a formula that cannot be evaluated: no abbr", "",
       {HotspotBegin(0xFFA9, 1, 0x10, "\x01\x02garbage"), TextRun("x"), HotspotEnd(0xAA)}, "x",
       "PXMLH: the popup at record 1 gets no title: its formula cannot be evaluated"},
  });
}

TEST(HotspotElements, ComputedText) {
  // The formulas are compiled while the test runs, so the platform that evaluates them also made
  // them. The first one joins two strings and gives Gru.
  const std::string result = testing::CompiledFormula("\"Gr\" + \"u\"");
  const std::string empty = testing::CompiledFormula("\"\"");
  // Without formula bytes the hotspots below would have no data, and the cases would no longer
  // test a computed text.
  ASSERT_FALSE(result.empty());
  // The flags 0x40010 are the computed flag 0x40000 with the formula flag 0x10. The result
  // replaces the text of the run and keeps its font, so a bold run gives a bold result. An empty
  // result falls back to the stored text, as a failed evaluation does, but only for the failure is
  // a log line required. In the garbage text the escape \x02 ends before the g, which is not a
  // hexadecimal digit.
  RunCases({
      {"the result in the run's place", "",
       {HotspotBegin(0xFFA9, 1, 0x40010, result), TextRun("stored"), HotspotEnd(0xAA),
        TextRun(" after")},
       "Gru after"},
      {"the run's font stays", "",
       {HotspotBegin(0xFFA9, 1, 0x40010, result), TextRun("stored", 1, 1), HotspotEnd(0xAA)},
       "<b>Gru</b>"},
      {"wrapped", "",
       Wrapped(0xFFA9, HotspotBegin(0xFFA9, 22, 0x40010, result), {TextRun("stored")}, 0xAA),
       "Gru"},
      {"an empty result: the stored text", "",
       {HotspotBegin(0xFFA9, 1, 0x40010, empty), TextRun("stored"), HotspotEnd(0xAA)},
       "stored"},
      {"no text record: the result alone", "",
       {HotspotBegin(0xFFA9, 1, 0x40010, result), HotspotEnd(0xAA)}, "Gru"},
      {"a formula compiled elsewhere: the stored text", "",
       {HotspotBegin(0xFFA9, 1, 0x40010, "\x01\x02garbage"), TextRun("stored"),
        HotspotEnd(0xAA)},
       "stored",
       "PXMLH: the computed text at record 1 shows its stored text: its formula cannot be "
       "evaluated"},
  });
}

TEST(HotspotElements, ScriptNotes) {
  // The note follows the text of the hotspot. An event record names the language; without one the
  // flag 0x100 stands for LotusScript, and with neither the note names no language.
  RunCases({
      {"JavaScript event", "",
       {HotspotBegin(0xFFAD, 2, 0x200000), Event(4), TextRun("x"), HotspotEnd()},
       "x<i> (disabled JavaScript script)</i>"},
      {"LotusScript event", "",
       {HotspotBegin(0xFFAD, 2, 0x200000), Event(3), TextRun("x"), HotspotEnd()},
       "x<i> (disabled LotusScript script)</i>"},
      {"script flag", "",
       {HotspotBegin(0xFFAD, 2, 0x100), TextRun("x"), HotspotEnd()},
       "x<i> (disabled LotusScript script)</i>"},
      {"neither", "", {HotspotBegin(0xFFAD, 2, 0), TextRun("x"), HotspotEnd()},
       "x<i> (disabled script)</i>"},
  });
}

// The style sets background-color twice. In CSS the later declaration wins, so a browser draws the
// face colour from the record, and #e4e4e4 is what remains if that one is not there. The constant
// is the opening tag for the face colour 212,208,200 that most cases use.
const std::string kButtonOpen =
    "<button disabled=\"disabled\" type=\"button\" style=\"background-color:#e4e4e4;border-radius: "
    "0px;background-color: rgb(212,208,200);\">";

TEST(HotspotElements, Buttons) {
  // The face colour record decides the form: with it the output is a button element, without it a
  // text run in the button's own font, here 12pt. Each button record in a hotspot takes the face
  // colour after it. An empty caption changes the note to (disabled button), and so does a record
  // of 12 bytes, which ends before the font and the caption; having no face either, it is written
  // without a button element. Flag 0x1000 rounds the edge to 6 pixels. A text run inside the
  // button's hotspot is not written, so the wrapped case shows Go but not caption.
  RunCases({
      {"a button with its face colour", "",
       {HotspotBegin(0xFFAD, 3, 0), Button("Go"), Face(212, 208, 200), HotspotEnd()},
       kButtonOpen + "Go<i> (disabled)</i></button>"},
      {"two buttons", "",
       {HotspotBegin(0xFFAD, 3, 0), Button("A"), Face(212, 208, 200), Button("B"),
        Face(212, 208, 200), HotspotEnd()},
       kButtonOpen + "A<i> (disabled)</i></button>" + kButtonOpen +
           "B<i> (disabled)</i></button>"},
      {"no caption", "",
       {HotspotBegin(0xFFAD, 3, 0), Button(""), Face(212, 208, 200), HotspotEnd()},
       kButtonOpen + "<i>(disabled button)</i></button>"},
      {"TextButtons=", "TextButtons=Yes",
       {HotspotBegin(0xFFAD, 3, 0), Button("Go"), Face(212, 208, 200), HotspotEnd()},
       "<div class='buttonbg' bgcolor='#e4e4e4'><span style=\"background-color:#e4e4e4;"
       "border-radius: 0px;background-color: rgb(212,208,200);\">[Go<i> (disabled)</i>]"
       "</span></div>"},
      {"rounded edge", "",
       {HotspotBegin(0xFFAD, 3, 0), Button("Go", 0x1000), Face(1, 2, 3), HotspotEnd()},
       "<button disabled=\"disabled\" type=\"button\" style=\"background-color:#e4e4e4;"
       "border-radius: 6px;background-color: rgb(1,2,3);\">Go<i> (disabled)</i></button>"},
      {"without a face colour: a text run", "",
       {HotspotBegin(0xFFAD, 3, 0), Button("Go", 0, 12), HotspotEnd()},
       "<span style=\"font-size:12pt; \">Go<i> (disabled)</i></span>"},
      {"markup in the caption", "",
       {HotspotBegin(0xFFAD, 3, 0), Button("<x>&"), Face(212, 208, 200), HotspotEnd()},
       kButtonOpen + "&lt;x&gt;&amp;<i> (disabled)</i></button>"},
      {"first form, wrapped, text after", "",
       Then(Wrapped(0xFFA9, HotspotBegin(0xFFA9, 3, 0),
                    {Button("Go"), Face(212, 208, 200), TextRun("caption")}, 0xAA),
            {TextRun("after")}),
       kButtonOpen + "Go<i> (disabled)</i></button>after"},
      {"a 12-byte button record", "",
       {HotspotBegin(0xFFAD, 3, 0), WordRecord(0xFFAB, HostBytes(8, 0)), HotspotEnd()},
       "<i>(disabled button)</i>"},
  });
}


// An embedded-control record (0xFFF7): style at 4, type at 16; size bytes
// in all (36 for a whole record).
HostRecord Control(WORD type, DWORD style = 0, size_t size = 36) {
  // The body is the record without its four-byte header, so style is at body offset 0 and type at
  // 12. The style is stored as two words, the low one first.
  HostBytes body(32, 0);
  PutWord(body, 0, style & 0xFFFF);
  PutWord(body, 2, style >> 16);
  PutWord(body, 12, type);
  // Cuts the record short for the damaged cases. A size of 10 leaves a body of 6 bytes: the style
  // is still whole, but the type at record offset 16 is gone. The size must be at least 4, because
  // the subtraction is unsigned and would wrap round.
  body.resize(size - 4);
  return WordRecord(0xFFF7, body);
}
// A placeholder (0xFFEA): flags at 8, width at 12, height at 14.
HostRecord Placeholder(WORD width, WORD height, DWORD flags = 0x4000) {
  // Width and height are in twips. Flags and sizes lie four bytes further on in the record than in
  // the body, after the header. In the embedded view cases 0x4001 in place of the default 0x4000
  // makes the box take the full width.
  HostBytes body(60, 0);
  PutWord(body, 4, flags & 0xFFFF);
  PutWord(body, 6, flags >> 16);
  PutWord(body, 8, width);
  PutWord(body, 10, height);
  return WordRecord(0xFFEA, body);
}
// A keyword record with an empty body. Its presence alone matters: it makes a date and time
// control one that cannot be written.
HostRecord Keyword() { return WordRecord(0xFF8F, HostBytes(8, 0)); }

// Puts the records into one control hotspot and adds a text run behind its end, so that each
// expected text also shows that output goes on normally after the control.
std::vector<HostRecord> InControl(const std::vector<HostRecord>& inside, WORD type = 28) {
  std::vector<HostRecord> r = {HotspotBegin(0xFFAD, type, 0)};
  r.insert(r.end(), inside.begin(), inside.end());
  r.push_back(HotspotEnd());
  r.push_back(TextRun("after"));
  return r;
}

// An input tag left open at the end, so that a case can add its value, class or style and then the
// closing characters.
const std::string kText = "<input type=\"text\" disabled=\"disabled\"";

TEST(HotspotElements, Controls) {
  // Style 0x4 makes a password field and 0x1 a text area. Texts before and after the control
  // record are joined into one value without a separator, and a NUL in a text area becomes a line
  // break, written as &#10;. A placeholder gives a text field its size in inches: 1440 by 720
  // twips are 1.00in by 0.50in. A colour drops the first two characters of its text, so xx00ff80
  // gives #00ff80; if the rest is not hexadecimal the value is left out and the control stays.
  RunCases({
      {"edit", "", InControl({Control(0), TextRun("v")}), kText + " value=\"v\" />after"},
      {"OpenFormElement=", "OpenFormElement=Yes", InControl({Control(0)}),
       kText + " class=\"domino-field\" />after"},
      {"type 35", "", InControl({Control(0)}, 35), kText + " />after"},
      {"password", "", InControl({Control(0, 0x4)}),
       "<input type=\"password\" disabled=\"disabled\" />after"},
      {"a text area with two texts", "",
       InControl({Control(0, 0x1), TextRun(std::string("a<br />\0b", 9)), TextRun("c")}),
       "<textarea readonly=\"readonly\" rows=\"1\" cols=\"60\">a&lt;br /&gt;&#10;bc</textarea>"
       "after"},
      {"one value attribute for two texts, one style", "",
       InControl({TextRun("a"), Placeholder(1440, 720), Control(0), TextRun("b")}),
       kText + " style=\"width:1.00in;height:0.50in;\" value=\"ab\" />after"},
      {"date and time", "", InControl({Control(3)}), kText + " />after"},
      {"colour", "", InControl({TextRun("xx00ff80"), Control(7)}),
       "<input type=\"color\" disabled=\"disabled\" value=\"#00ff80\" style=\"width:96px;"
       "padding:0;\" />after"},
      {"colour with its placeholder", "",
       InControl({TextRun("xx00ff80"), Placeholder(1440, 300), Control(7)}),
       "<input type=\"color\" disabled=\"disabled\" value=\"#00ff80\" style=\"width:96px;"
       "height:16px;padding:0;\" />after"},
      {"a placeholder under 60 twips", "",
       InControl({TextRun("xx00ff80"), Placeholder(1440, 30), Control(7)}),
       "<input type=\"color\" disabled=\"disabled\" value=\"#00ff80\" style=\"width:96px;"
       "height:0px;padding:0;\" />after"},
      {"colour that is not hexadecimal", "", InControl({TextRun("ab\"><script>"), Control(7)}),
       "<input type=\"color\" disabled=\"disabled\" style=\"width:96px;padding:0;\" />after"},
      {"zone Z=5", "", InControl({TextRun("Z=5$DO=0"), Control(6)}),
       kText + " value=\"GMT-05:00\" style=\"width:96px;\" />after"},
      {"zone Z=-1", "", InControl({TextRun("Z=-1"), Control(6)}),
       kText + " value=\"GMT+01:00\" style=\"width:96px;\" />after"},
      {"zone with markup", "", InControl({TextRun("Z=\"><x"), Control(6)}),
       kText + " value=\"GMT\" style=\"width:96px;\" />after"},
      {"a zone text without Z=", "", InControl({TextRun("a<b"), Control(6)}),
       kText + " value=\"a&lt;b\" style=\"width:96px;\" />after"},
  });
}

// An EPUB page has no form controls (its XHTML has no forms module): a
// button is a span framed as a button face, an embedded control a framed
// span of what it shows; nothing of its text is lost.
TEST(HotspotElements, EpubPageWritesControlsAsText) {
  // The rest of an opening span tag, up to and including its closing bracket, so that the expected
  // text can follow it directly.
  const std::string frame =
      "style=\"display:inline-block;border:1px solid #a0a0a0;padding:1px 2px;\">";
  // A local type without options, because every case here runs with the same options and differs
  // in its records only.
  struct EpubCase {
    const char* name;
    std::vector<HostRecord> records;
    std::string expected;
  };
  // A button has its own outset border in place of the frame. Colour and zone put their width
  // first and the frame's declarations after it in the same style attribute. A password gives an
  // empty frame, since its characters must not be readable in the page, and a NUL in a text area
  // becomes a br element.
  const EpubCase cases[] = {
      {"a button",
       {HotspotBegin(0xFFAD, 3, 0), Button("Go"), Face(212, 208, 200), HotspotEnd()},
       "<span style=\"display:inline-block;border:2px outset #e4e4e4;padding:1px 6px;"
       "background-color:#e4e4e4;border-radius: 0px;background-color: rgb(212,208,200);\">"
       "Go<i> (disabled)</i></span>"},
      {"an edit control", InControl({Control(0), TextRun("v<")}), "<span " + frame + "v&lt;</span>"},
      {"a password shows no characters", InControl({Control(0, 0x4), TextRun("secret")}),
       "<span " + frame + "</span>"},
      {"a text area keeps its lines",
       InControl({Control(0, 0x1), TextRun(std::string("a\0b", 3)), TextRun("c")}),
       "<span " + frame + "a<br />bc</span>"},
      {"a colour", InControl({TextRun("xx00ff80"), Control(7)}),
       "<span style=\"width:96px;padding:0;display:inline-block;border:1px solid #a0a0a0;"
       "padding:1px 2px;\">#00ff80</span>"},
      {"a zone", InControl({TextRun("Z=5$DO=0"), Control(6)}),
       "<span style=\"width:96px;display:inline-block;border:1px solid #a0a0a0;padding:1px 2px;\">"
       "GMT-05:00</span>"},
      {"a zone text without Z=", InControl({TextRun("a<b"), Control(6)}),
       "<span style=\"width:96px;display:inline-block;border:1px solid #a0a0a0;padding:1px 2px;\">"
       "a&lt;b</span>"},
  };
  for (const EpubCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(kPlainOptions, "XHTML");
    // The option is set on the finished render and before Render, which reads it while it writes
    // the controls.
    SetRenderOption(r.p(), ropt::EPubPage, true);
    ASSERT_EQ(r.Render(c.records), 0);
    const std::string out = r.Out();
    // A search instead of a comparison of the whole output, because the page may have markup of
    // its own around the control.
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    // Looks through the whole output, so a form element outside the expected span is found as
    // well.
    for (const char* control : {"<button", "<input", "<textarea", "<select", "<fieldset", "<label"})
      EXPECT_EQ(out.find(control), std::string::npos) << control;
    EXPECT_EQ(r.p()->stream.left_out_count, 0u);
  }
}

TEST(HotspotElements, ControlsLeftOut) {
  struct Bad {
    const char* name;
    std::vector<HostRecord> records;
    const char* log;
  };
  // A control is dropped when its type is unknown (9), when a list (1) comes without its keyword
  // record, when a date and time control (3) comes with one, or when its control record is missing
  // or too short. Text inside the hotspot goes with it: the x of the last case is not in the
  // output.
  const std::vector<Bad> cases = {
      {"type 9", InControl({Control(9)}), "(type 9) is not in the output: its type"},
      {"a choice list without its keyword record", InControl({Control(1)}),
       "(type 1) is not in the output"},
      {"date and time with a keyword record", InControl({Keyword(), Control(3)}),
       "PXMLH: the embedded control at record 1 (type 3) is not in the output"},
      {"a 10-byte control", InControl({Control(0, 0, 10)}), "its records are incomplete"},
      {"no control record", InControl({TextRun("x")}), "its records are incomplete"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    StreamRender r(kPlainOptions);
    ASSERT_EQ(r.Render(c.records), 0);
    // Nothing of the control may remain, not even an empty tag, while the text behind it is
    // written as usual. The loss is reported in two ways, by a log line with the reason and by one
    // count in left_out_count.
    EXPECT_EQ(r.Out(), "after");
    EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    EXPECT_EQ(r.p()->stream.left_out_count, 1u);
    EXPECT_EQ(r.p()->hotspot.level, 0);
  }
}

// The body item of a corpus file ("form-buttonform.xml:$Body"): its bytes,
// or an empty text when the corpus is absent.
std::string CorpusBody(const std::string& origin) {
  // Compares the whole origin, file name and item name together. An origin that no item has also
  // gives the empty text, so a mistyped one makes its test skip and not fail.
  for (const testing::CorpusRichTextItem& ci : testing::CorpusRichText()) {
    if (ci.origin == origin) return ci.bytes;
  }
  return "";
}

// One element as html5lib reads it.
struct Element {
  // The attributes stay a JSON object, so a test can ask for any of them by name.
  nlohmann::json attrs;
  std::string text;  // without white space
  std::vector<std::string> italic;
};
struct ElementRead {
  // Stays false as well when the reader's output cannot be parsed; that failure has already been
  // recorded by then.
  bool read = false;  // html5lib is installed
  std::vector<std::string> errors;
  std::vector<Element> elements;
};
// Runs the external reader on the text and turns its JSON answer into elements of the given tag.
// Exit code 77 means that html5lib is not installed; the result then has read false, and the
// caller skips its test.
ElementRead ReadElements(const std::string& html, const std::string& tag) {
  ElementRead out;
  const testing::ReaderResult r = testing::RunReader("elements", html, {tag});
  if (r.code == 77) return out;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // The last argument turns exceptions off: bad JSON gives a discarded value, which the next line
  // reports together with the raw output.
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  if (j.is_discarded()) {
    ADD_FAILURE() << "reader output: " << r.out << r.err;
    return out;
  }
  out.read = true;
  for (const auto& e : j["errors"]) out.errors.push_back(e.get<std::string>());
  for (const auto& e : j["elements"]) {
    Element el{e["attrs"], e["text"].get<std::string>(), {}};
    for (const auto& i : e["italic"]) el.italic.push_back(i.get<std::string>());
    out.elements.push_back(el);
  }
  return out;
}

// Renders a corpus body as a whole document; the output and the log.
struct CorpusRender {
  std::string html;
  std::string log;
  DWORD left_out = 0;
};
// Prepares a render for a complete document, splits the body into records with the render's own
// item and renders them with their definitions. The result has strings of its own, since the
// render and the log capture end with this function.
CorpusRender RenderCorpus(const std::string& bytes, const std::string& options) {
  StreamRender r(options);
  r.rc().OpenStream();
  r.p()->flush_threshold = kFlushMimeOutput;
  const std::vector<HostRecord> records = testing::HostRecords(&r.item(), bytes);
  testing::LogCapture log;
  EXPECT_EQ(r.RenderWithDefinitions(records), 0);
  return {r.All(), log.Text(), r.p()->stream.left_out_count};
}

TEST(HotspotElements, CorpusButtons) {
  const std::string body = CorpusBody("form-buttonform.xml:$Body");
  if (body.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  // The same expectations hold for both kinds of markup. A skip inside the loop ends the whole
  // test, including the TextButtons check after it.
  for (const char* options : {"", "XHTML=Yes"}) {
    SCOPED_TRACE(options);
    const CorpusRender out = RenderCorpus(body, options);
    const ElementRead read = ReadElements(out.html, "button");
    if (!read.read) GTEST_SKIP() << "html5lib is not installed";
    // The message is built only when the expectation fails, that is when there is at least one
    // error, so errors[0] exists whenever it is read.
    EXPECT_TRUE(read.errors.empty()) << read.errors[0] << "\n" << out.html;
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(read.elements.size(), 5u) << out.html;
    EXPECT_EQ(read.elements[0].text, "Iamabutton(disabled)");
    for (const Element& b : read.elements) {
      EXPECT_TRUE(b.attrs.contains("disabled"));
      ASSERT_EQ(b.italic.size(), 1u);
      EXPECT_EQ(b.italic[0], "(disabled)");
      // The output's line cutting may break the style's declarations.
      std::string style;
      for (char ch : b.attrs["style"].get<std::string>()) {
        if (ch != '\n' && ch != '\r' && ch != ' ') style += ch;
      }
      EXPECT_NE(style.find("background-color:rgb(212,208,200);"), std::string::npos) << style;
    }
    EXPECT_EQ(out.left_out, 0u);
  }
  // With TextButtons=Yes the captions stand in brackets, and no button element may be left in the
  // page.
  const CorpusRender text = RenderCorpus(body, "TextButtons=Yes");
  EXPECT_NE(text.html.find("[I am a button<i> (disabled)</i>]"), std::string::npos) << text.html;
  const ElementRead read = ReadElements(text.html, "button");
  EXPECT_TRUE(read.elements.empty());
}

// The form's third button, "Process", and the text and table around it
// stand in paragraphs hidden from Notes clients and from the web: only a
// render that does not respect hiding (RespectHiddenFormulas=No) shows
// them. Every button shown is a disabled button with its caption and
// italic note, and the render leaves nothing out.
TEST(HotspotElements, CorpusFormulaConsoleButtons) {
  const std::string body = CorpusBody("_2a Formula Console.form:$Body");
  if (body.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  // Hides the outer Case inside this test. The rows differ in options, in the buttons expected and
  // in whether the hidden text must show.
  struct Case {
    const char* options;
    std::vector<std::string> buttons;
    bool hidden_text;  // the text of the hidden paragraphs is there
  };
  // The reader returns text without white space, so the caption and the note in italics run
  // together.
  const std::vector<std::string> two = {"Evaluate(disabled)", "Evaluate(disabled)"};
  const std::vector<std::string> three = {"Evaluate(disabled)", "Evaluate(disabled)",
                                          "Process(disabled)"};
  const Case cases[] = {
      {"", two, false},
      {"XHTML=Yes", two, false},
      {"WebMode=Yes", two, false},
      {"RespectHiddenFormulas=No", three, true},
      {"RespectHiddenFormulas=No XHTML=Yes", three, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const CorpusRender out = RenderCorpus(body, c.options);
    const ElementRead read = ReadElements(out.html, "button");
    if (!read.read) GTEST_SKIP() << "html5lib is not installed";
    EXPECT_TRUE(read.errors.empty()) << read.errors[0];
    // The captions are collected first and compared as a list, which checks their number and their
    // order at once.
    std::vector<std::string> texts;
    for (const Element& b : read.elements) {
      texts.push_back(b.text);
      EXPECT_TRUE(b.attrs.contains("disabled")) << b.text;
      EXPECT_EQ(b.italic, std::vector<std::string>{"(disabled)"}) << b.text;
    }
    EXPECT_EQ(texts, c.buttons) << out.html;
    // Tests both directions: the labels must be there when hiding is not respected and must be
    // absent when it is.
    for (const char* text : {"Date/Time Input:", "Formula:", "LotusScript:", "Comparison:"})
      EXPECT_EQ(out.html.find(text) != std::string::npos, c.hidden_text) << text;
    EXPECT_EQ(out.left_out, 0u) << out.log;
  }
}

// The corpus's computed text, each formula compiled by another system:
// every computed text shows its own stored text, with a log line for each,
// and the render leaves nothing out.
TEST(HotspotElements, CorpusComputedText) {
  for (const char* origin : {"form-default.xml:$Body", "Default Form.form:$Body", "NamesList.page:$Body",
                             "Navigation Header.page:$Body"}) {
    SCOPED_TRACE(origin);
    const std::string body = CorpusBody(origin);
    if (body.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
    // The render is set up here and not through RenderCorpus, because the test also needs the
    // records, from which it works out the stored texts to expect.
    StreamRender r("");
    r.rc().OpenStream();
    r.p()->flush_threshold = kFlushMimeOutput;
    const std::vector<HostRecord> records = testing::HostRecords(&r.item(), body);
    // The text of the first text record of each computed text (first form,
    // type 1 or 22, computed and formula flags).
    std::vector<std::string> stored;
    for (size_t i = 0; i < records.size(); ++i) {
      const HostRecord& h = records[i];
      // A record under 16 bytes is passed over before its type at 4 and its flags at 8 to 11 are
      // read.
      if (h.signature != 0xFFA9 || h.bytes.size() < 16) continue;
      const unsigned type = testing::GetWord(h.bytes.data(), 4);
      const DWORD flags = testing::GetWord(h.bytes.data(), 8) | (testing::GetWord(h.bytes.data(), 10) << 16);
      // Both bits must be set. Testing for a non-zero result alone would also take a popup whose
      // title is a formula, which has 0x10 without 0x40000.
      if ((type != 1 && type != 22) || (flags & 0x40010) != 0x40010) continue;
      std::string text;
      // Searches up to the hotspot's end record, so that a computed text without a text of its own
      // does not pick up the text behind it.
      for (size_t k = i + 1; k < records.size() && records[k].signature != 0xAA; ++k) {
        // The text of a 0xFF85 record starts at offset 8, so a record of 8 bytes or fewer has none
        // and the search goes on.
        if (records[k].signature == 0xFF85 && records[k].bytes.size() > 8) {
          text.assign(records[k].bytes.begin() + 8, records[k].bytes.end());
          break;
        }
      }
      // A hotspot without stored text adds an empty string. It still counts toward the number of
      // log lines, and an empty string is found in any text.
      stored.push_back(testing::SqueezeUtf8(testing::Utf8Of(text)));
    }
    testing::LogCapture log;
    ASSERT_EQ(r.RenderWithDefinitions(records), 0);
    EXPECT_EQ(r.p()->stream.left_out_count, 0u) << log.Text();
    // A body in which no computed text is found would pass the checks below without testing
    // anything.
    ASSERT_FALSE(stored.empty());
    size_t lines = 0;
    const std::string logged = log.Text();
    // Counts the log lines by their common phrase; there must be exactly one for each computed
    // text collected above. This is checked before html5lib is needed.
    for (size_t at = logged.find("shows its stored text"); at != std::string::npos;
         at = logged.find("shows its stored text", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, stored.size()) << logged;
    const testing::ReaderResult read = testing::RunReader("html", r.All());
    if (read.code == 77) GTEST_SKIP() << "html5lib is not installed";
    // The reader writes the page's text after the word TEXT and a space, and anything before that
    // is a parse error. The mark must therefore stand at position 0, and the text starts 5
    // characters later.
    const size_t at = read.out.find("TEXT ");
    ASSERT_NE(at, std::string::npos) << read.out.substr(0, 1000);
    EXPECT_EQ(at, 0u) << read.out.substr(0, at);  // no parse error
    const std::string text = read.out.substr(at + 5);
    for (const std::string& own : stored) EXPECT_NE(text.find(own), std::string::npos) << own << "\n" << text;
  }
}

// embedded_date.xml's two scripted areas (second form, type 2, a formula
// without events or script flag) stand in paragraphs hidden from Notes
// clients and the web: a render that does not respect hiding shows each
// note, " (disabled script)" in italics, after the next run ("here").
TEST(HotspotElements, CorpusScriptNotes) {
  const std::string body = CorpusBody("embedded_date.xml:$Body");
  if (body.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  for (const char* options : {"", "RespectHiddenFormulas=No"}) {
    SCOPED_TRACE(options);
    const CorpusRender out = RenderCorpus(body, options);
    // Any option text that is not empty counts as showing the hidden paragraphs, so a further row
    // in the loop would need its own flag.
    const bool shown = *options != '\0';
    const testing::ReaderResult read = testing::RunReader("html", out.html);
    if (read.code == 77) GTEST_SKIP() << "html5lib is not installed";
    ASSERT_EQ(read.out.find("TEXT "), 0u) << read.out.substr(0, 1000);  // no parse error
    const std::string text = read.out.substr(5);
    // The reader's text has no white space, so the run before the note, the note itself and the
    // run after it form one word. Finding it proves that the note stands in the right place.
    const std::string note = "Clickhere(disabledscript)formoreinformation.";
    size_t notes = 0;
    for (size_t at = text.find(note); at != std::string::npos; at = text.find(note, at + 1)) ++notes;
    EXPECT_EQ(notes, shown ? 2u : 0u) << text;
    EXPECT_EQ(text.find("Dragany") != std::string::npos, shown);
    EXPECT_EQ(out.left_out, 0u);
  }
}

TEST(HotspotElements, CorpusPopup) {
  const std::string body = CorpusBody("doc-span.xml:Body");
  if (body.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const CorpusRender out = RenderCorpus(body, "");
  const ElementRead read = ReadElements(out.html, "abbr");
  if (!read.read) GTEST_SKIP() << "html5lib is not installed";
  EXPECT_TRUE(read.errors.empty()) << read.errors[0];
  ASSERT_EQ(read.elements.size(), 1u) << out.html;
  // The stored popup text ends with a NUL. The title must stop before it, and the last check makes
  // sure that no NUL reaches any part of the page.
  EXPECT_EQ(read.elements[0].attrs["title"], "I am text popup");
  EXPECT_EQ(read.elements[0].text, "dsfdf");
  EXPECT_EQ(out.html.find('\0'), std::string::npos);
}

// A database beside the render holding the views (each with the titles of
// its three columns, the second hidden), and a note of it whose item the
// render renders.
class EmbeddedViews : public ::testing::Test {
 protected:
  // The render must exist first, because views.nsf is created in its data directory. The item gets
  // the note's handle, which leads the render to the database. An ASSERT in here ends this
  // function only; the test itself goes on with the failure recorded.
  void Open(StreamRender& r, const std::vector<std::string>& views) {
    ASSERT_EQ(DbCreate("views.nsf", "views.nsf", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("views.nsf", &db_), NOERROR);
    for (const std::string& name : views) AddView(name);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    r.item().noteHandle = note_;
  }
  // Closes the note before its database. The tests with loops call this themselves after each
  // round and then set both handles to NULLHANDLE; otherwise the call gtest makes at the end would
  // close them a second time.
  void TearDown() override {
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  void AddView(const std::string& name) {
    // The last title has characters that need escaping in HTML. The array must outlive the
    // ViewFormatBuild call, since the specs point into its strings.
    const std::string titles[] = {"Who", "Hidden", "Subject <&>"};
    ViewColumnSpec specs[3];
    for (int i = 0; i < 3; ++i) {
      specs[i].ItemName = "Subject";
      specs[i].Title = titles[i].c_str();
      // Widths 10, 20 and 30. The header cells are 4 pixels for each unit, so the first column is
      // 40 wide in the output and the third 120.
      specs[i].DisplayWidth = static_cast<WORD>(10 * (i + 1));
    }
    // Neither the title nor the width of the second column may appear in the output.
    specs[1].Flags1 = VIEW_COLUMN_HIDDEN;
    DHANDLE format = NULLHANDLE;
    DWORD length = 0;
    ASSERT_EQ(ViewFormatBuild(0, specs, 3, &format, &length), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
    // The class makes the stored note a view; it is set before the note is updated.
    const WORD view_class = NOTE_CLASS_VIEW;
    NoteSetInfo(note, _NOTE_CLASS, &view_class);
    ASSERT_EQ(ItemSetText(note, "$TITLE", name.c_str(), MAXWORD_LEN), NOERROR);
    // The 11 is the length of the name $ViewFormat. The format built above stays locked during the
    // call, and is unlocked and freed after it because it belongs to this function.
    ASSERT_EQ(ItemAppend(note, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT,
                         MemLock(format), length),
              NOERROR);
    MemUnlock(format);
    MemFree(format);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  }
  // NULLHANDLE means not open, and TearDown leaves such a handle alone.
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// An embedded-view record (0xFFED): flags at 4, the single category at 12.
HostRecord ViewRecord(DWORD flags, WORD category = 0) {
  // Record offsets 4 and 12 are body offsets 0 and 8, after the four-byte header. In the cases
  // below flag 0x100 adds a margin cell and a category of 1 drops the first column.
  HostBytes body(28, 0);
  PutWord(body, 0, flags & 0xFFFF);
  PutWord(body, 2, flags >> 16);
  PutWord(body, 8, category);
  return WordRecord(0xFFED, body);
}

// The end of a header cell's opening tag; a case puts the td with its width in front and the title
// behind.
const std::string kHeaderCell =
    "style='border-right:1px solid grey;border-bottom:2px solid grey;' bgcolor='#e0ffbf'>";
// Leaves the table and its first row open; titles, or the end of the expected text, closes them.
const std::string kViewTable =
    "<table style='border:none;padding:0;border-spacing:0;width:100%;"
    "border-collapse:collapse;'><tr>";

TEST_F(EmbeddedViews, Markup) {
  struct Case {
    const char* name;
    std::vector<HostRecord> records;
    std::string expected;
  };
  // The cells of the two columns shown and the closing tags of row, table and div. The hidden
  // column between them leaves no trace.
  const std::string titles = "<td width='40' " + kHeaderCell + "Who</td><td width='120' " +
                             kHeaderCell + "Subject &lt;&amp;&gt;</td></tr></table></div>";
  // The margin is a cell 10 pixels wide before the titles. With a single category the column Who
  // is missing, because its value is the same in all rows shown. A placeholder with 4320 twips
  // gives a height of 3.00in. The name with a length of 300 is cut to the bytes present and still
  // finds People. Without an embedded-view record nothing is written, not even the div.
  const std::vector<Case> cases = {
      {"a view", {HotspotBegin(0xFFAD, 19, 0, "People"), ViewRecord(0), HotspotEnd()},
       "<div>" + kViewTable + titles},
      {"the selection margin",
       {HotspotBegin(0xFFAD, 19, 0, "People"), ViewRecord(0x100), HotspotEnd()},
       "<div>" + kViewTable + "<td width='10' " + kHeaderCell + "&nbsp;</td>" + titles},
      {"a single category",
       {HotspotBegin(0xFFAD, 19, 0, "People"), ViewRecord(0, 1), HotspotEnd()},
       "<div>" + kViewTable + "<td width='120' " + kHeaderCell +
           "Subject &lt;&amp;&gt;</td></tr></table></div>"},
      {"a full width placeholder",
       {HotspotBegin(0xFFAD, 19, 0, "People"), Placeholder(100, 4320, 0x4001), ViewRecord(0),
        HotspotEnd()},
       "<div style=\"width:99%;height:3.00in;\">" + kViewTable + titles},
      {"first form", {HotspotBegin(0xFFA9, 19, 0, "People"), ViewRecord(0), HotspotEnd(0xAA)},
       "<div>" + kViewTable + titles},
      {"no embedded-view record", {HotspotBegin(0xFFAD, 19, 0, "People"), HotspotEnd()}, ""},
      {"a name past the record",
       {HotspotBegin(0xFFAD, 19, 0, "People", 300), ViewRecord(0), HotspotEnd()},
       "<div>" + kViewTable + titles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(kPlainOptions);
    Open(r, {"People"});
    std::vector<HostRecord> records = c.records;
    records.push_back(TextRun("after"));
    ASSERT_EQ(r.Render(records), 0);
    EXPECT_EQ(r.Out(), c.expected + "after");
    EXPECT_EQ(r.p()->hotspot.level, 0);
    EXPECT_EQ(r.p()->stream.left_out_count, 0u);
    // Each round has a database of its own. Closing it, clearing the handles and deleting the file
    // let the next Open create views.nsf again; the render must still be alive here, as it
    // supplies the path.
    TearDown();
    note_ = NULLHANDLE;
    db_ = NULLHANDLE;
    std::remove((r.rc().data().path() + "/views.nsf").c_str());
  }
}

TEST_F(EmbeddedViews, MissingViews) {
  StreamRender r(kPlainOptions);
  Open(r, {});
  testing::LogCapture log;
  // The log shows the name cut to 131 characters. A view that is not found writes nothing and,
  // unlike a control that cannot be written, does not count as left out.
  ASSERT_EQ(r.Render({HotspotBegin(0xFFAD, 19, 0, std::string(300, 'v')), ViewRecord(0),
                      HotspotEnd(), TextRun("after")}),
            0);
  EXPECT_EQ(r.Out(), "after");
  EXPECT_TRUE(log.Contains("Unable to find specified view '" + std::string(131, 'v') + "'"))
      << log.Text();
  EXPECT_EQ(r.p()->stream.left_out_count, 0u);
}

TEST_F(EmbeddedViews, Corpus) {
  for (const char* file : {"embedded_view.xml:$Body", "embedded_date.xml:$Body"}) {
    SCOPED_TRACE(file);
    const std::string body = CorpusBody(file);
    if (body.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
    // The same body runs once with its four views in the database and once with none, in which
    // case no header cell and no box may appear.
    for (bool present : {true, false}) {
      SCOPED_TRACE(present);
      StreamRender r("");
      Open(r, present ? std::vector<std::string>{"($Inbox)", "Calendar", "TodoByStatus", "People"}
                      : std::vector<std::string>{});
      r.rc().OpenStream();
      r.p()->flush_threshold = kFlushMimeOutput;
      const std::vector<HostRecord> records = testing::HostRecords(&r.item(), body);
      testing::LogCapture log;
      ASSERT_EQ(r.RenderWithDefinitions(records), 0);
      const std::string html = r.All();
      const ElementRead read = ReadElements(html, "td");
      if (!read.read) GTEST_SKIP() << "html5lib is not installed";
      EXPECT_TRUE(read.errors.empty()) << read.errors[0];
      // Each view: one header cell of each shown title.
      size_t views = 0;
      size_t subjects = 0;
      for (const Element& cell : read.elements) {
        if (cell.text == "Who") ++views;
        if (cell.text == "Subject<&>") ++subjects;
      }
      // Every view shows both titles or neither, so the two counts must agree even where the
      // number of views is wrong.
      EXPECT_EQ(subjects, views);
      EXPECT_EQ(views, present ? 4u : 0u) << html;
      // Each view a box 99% wide and as high as its placeholder says
      // (3.00in in embedded_date, 2.75in in embedded_view), its colours and
      // border with it, holding one row of the shown titles; "($Inbox)"
      // (its record's flag 0x100) with the selection margin's cell first.
      const std::string size = std::string("width:99%;height:") +
                               (std::string(file).rfind("embedded_date", 0) == 0 ? "3.00in;" : "2.75in;");
      std::vector<std::string> boxes;
      // A second run of the reader, this time for the div elements. Other divs of the page are
      // passed over by their missing 99% width.
      for (const Element& div : ReadElements(html, "div").elements) {
        const std::string style = div.attrs.value("style", "");
        if (style.find("width:99%") == std::string::npos) continue;
        EXPECT_NE(style.find(size), std::string::npos) << style;
        boxes.push_back(div.text);
      }
      // The box of ($Inbox) has the same text as the others, because the space in its margin cell
      // is white space, which the reader drops.
      EXPECT_EQ(boxes, std::vector<std::string>(present ? 4 : 0, "WhoSubject<&>"));
      // The views in the body's order, and whether each box starts with the
      // margin cell.
      std::vector<bool> inbox, margin;
      for (const HostRecord& h : records) {
        // Takes both hotspot forms with type 19. The length is tested first, since the type is
        // read at offset 4 and the name starts at 16.
        if ((h.signature != 0xFFAD && h.signature != 0xFFA9) || h.bytes.size() < 16 ||
            testing::GetWord(h.bytes.data(), 4) != 19) {
          continue;
        }
        const std::string name(h.bytes.begin() + 16, h.bytes.end());
        // Compares the beginning only, because name holds everything up to the end of the record.
        inbox.push_back(name.rfind("($Inbox)", 0) == 0);
      }
      // Remembers a margin cell until the Who cell of the same view follows, and is then cleared,
      // so that one view's margin is not credited to the next.
      bool margin_cell = false;
      for (const Element& cell : read.elements) {
        if (cell.attrs.value("bgcolor", "") != "#e0ffbf") continue;
        if (cell.attrs.value("width", "") == "10") margin_cell = true;
        if (cell.text == "Who") {
          margin.push_back(margin_cell);
          margin_cell = false;
        }
      }
      EXPECT_EQ(inbox.size(), 4u);
      // Both lists follow the order of the body, so this checks that the margin stands at ($Inbox)
      // and at no other view.
      EXPECT_EQ(margin, present ? inbox : std::vector<bool>{});
      if (!present) EXPECT_TRUE(log.Contains("Unable to find specified view")) << log.Text();
      TearDown();
      note_ = NULLHANDLE;
      db_ = NULLHANDLE;
      std::remove((r.rc().data().path() + "/views.nsf").c_str());
    }
  }
}

// The corpus bodies holding buttons, popups, computed text, script notes and
// embedded views, rendered as whole pages, in HTML and XHTML (the embedded
// views from a database holding them): html5lib reads every page without an
// error, xmllint reads every XHTML page, and headless Chromium loads every
// page and draws every button on its face colour.
TEST_F(EmbeddedViews, CorpusPagesInReadersAndChromium) {
  struct Page {
    const char* origin;
    const char* options;
    const char* generation;
    size_t buttons;  // the buttons Chromium draws
  };
  const Page pages[] = {
      {"form-buttonform.xml:$Body", "", "HTML", 5},
      {"form-buttonform.xml:$Body", "", "XHTML", 5},
      {"form-buttonform.xml:$Body", "TextButtons=Yes", "XHTML", 0},
      {"_2a Formula Console.form:$Body", "", "HTML", 2},
      {"_2a Formula Console.form:$Body", "RespectHiddenFormulas=No", "XHTML", 3},
      {"doc-span.xml:Body", "", "XHTML", 0},
      {"embedded_view.xml:$Body", "", "HTML", 0},
      {"embedded_view.xml:$Body", "", "XHTML", 0},
      {"embedded_date.xml:$Body", "", "XHTML", 0},
      {"form-default.xml:$Body", "", "XHTML", 0},
      {"Default Form.form:$Body", "", "XHTML", 0},
      {"NamesList.page:$Body", "", "XHTML", 0},
      {"Navigation Header.page:$Body", "", "XHTML", 0},
  };
  // mkdtemp writes the final name into this array, so it has to be a writable buffer and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/qv_hotspot_pages_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // Both maps point into the pages array, which lives until the end of the test.
  std::map<std::string, const Page*> named;
  std::map<std::string, const Page*> xhtml_of;  // the XHTML documents for xmllint
  for (const Page& page : pages) {
    SCOPED_TRACE(std::string(page.origin) + " " + page.options + " " + page.generation);
    const std::string body = CorpusBody(page.origin);
    if (body.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
    StreamRender r(page.options, page.generation);
    Open(r, {"($Inbox)", "Calendar", "TodoByStatus", "People"});
    r.rc().OpenStream();
    r.p()->flush_threshold = kFlushMimeOutput;
    const std::vector<HostRecord> records = testing::HostRecords(&r.item(), body);
    ASSERT_EQ(r.RenderWithDefinitions(records), 0);
    EXPECT_EQ(r.p()->stream.left_out_count, 0u);
    // The number of pages so far gives each one its own name: p0.html, p1.html and so on.
    const std::string name = "p" + std::to_string(named.size()) + ".html";
    named[name] = &page;
    // The rendered body in a document, as a caller of the generator puts
    // it; an XHTML body also in an XHTML document (whose doctype names the
    // entities it uses) for xmllint.
    const std::string html = r.All();
    testing::WriteFile(dir + "/" + name, "<!DOCTYPE html>\n<html><head><title>" + name + "</title></head>" + html + "</html>\n");
    if (std::string(page.generation) == "XHTML") {
      const std::string xhtml = dir + "/" + name + ".xhtml";
      testing::WriteFile(xhtml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
                                "Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                                "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" + name + "</title></head>" +
                                html + "</html>\n");
      // The key is the full path, the same text that is passed to XmlLint and looked up in its
      // errors.
      xhtml_of[xhtml] = &page;
    }
    TearDown();
    note_ = NULLHANDLE;
    db_ = NULLHANDLE;
    std::remove((r.rc().data().path() + "/views.nsf").c_str());
  }
  // One xmllint run over every XHTML document.
  std::vector<std::string> xhtml_files;
  for (const auto& [file, page] : xhtml_of) xhtml_files.push_back(file);
  const testing::XmlLintRun lint = testing::XmlLint(xhtml_files);
  // Exit code 127 means that xmllint was not found; its checks are then left out and the test goes
  // on.
  if (lint.code != 127) {
    for (const auto& [file, page] : xhtml_of) {
      SCOPED_TRACE(std::string(page->origin) + " " + page->options + " " + page->generation);
      // The message is built only on failure, when the file has an entry, so at() finds one.
      EXPECT_EQ(lint.errors.count(file), 0u) << lint.errors.at(file).substr(0, 2000);
    }
    EXPECT_EQ(lint.code, 0) << lint.err.substr(0, 2000);
  }
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py";
  const testing::ProgramRun html = testing::RunProgram(testing::Python(), {script, "html-many", dir});
  // Without html5lib these checks are passed over rather than the test skipped, so that the
  // browser check still runs.
  if (html.code != 77) {
    ASSERT_EQ(html.code, 0) << html.err;
    const nlohmann::json read = nlohmann::json::parse(html.out);
    // There must be one result for each .html page; the .xhtml copies in the same directory are
    // not among them.
    EXPECT_EQ(read.size(), named.size());
    for (const auto& [name, page] : read.items()) EXPECT_TRUE(page["errors"].empty()) << name << page["errors"];
  }
  const testing::ProgramRun drawn =
      testing::RunProgram(testing::Python(), {script, "chromium-computed", dir, "button", "background-color"});
  // The pages kept, to be looked at, when QV_SCREENSHOT_DIR is set.
  if (const char* keep = std::getenv("QV_SCREENSHOT_DIR")) {
    for (const auto& [name, page] : named) {
      std::filesystem::copy_file(dir + "/" + name, std::string(keep) + "/hotspots-" + name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  // The directory is removed before the skip and the checks on the browser's result, so neither
  // can leave it behind. The result is already in drawn.
  std::filesystem::remove_all(dir);
  if (drawn.code == 77) GTEST_SKIP() << "chromium is not installed";
  ASSERT_EQ(drawn.code, 0) << drawn.out << drawn.err;
  const nlohmann::json buttons = nlohmann::json::parse(drawn.out);
  EXPECT_EQ(buttons.size(), named.size());
  for (const auto& [name, list] : buttons.items()) {
    SCOPED_TRACE(std::string(named[name]->origin) + " " + named[name]->options + " " + named[name]->generation);
    ASSERT_TRUE(list.is_array()) << list;  // the page loaded
    EXPECT_EQ(list.size(), named[name]->buttons) << list;
    // The second value of each entry is the computed background, in the browser's spelling with
    // spaces. It is the record's face colour, not #e4e4e4, because the later declaration wins.
    for (const auto& b : list) EXPECT_EQ(b[1], "rgb(212, 208, 200)") << b;
  }
}

// 60 popups nested in one another: past the render's nesting limit the
// rest render flat; every abbr opened is closed.
TEST(HotspotElements, NestedPopups) {
  std::vector<HostRecord> records;
  // All begins come first and all ends after them, so popup 59 lies inside the 59 others.
  for (int i = 0; i < 60; ++i) {
    records.push_back(HotspotBegin(0xFFA9, 1, 0, "t" + std::to_string(i)));
    records.push_back(TextRun("x"));
  }
  for (int i = 0; i < 60; ++i) records.push_back(HotspotEnd(0xAA));
  StreamRender r(kPlainOptions);
  ASSERT_EQ(r.Render(records), 0);
  const std::string out = r.Out();
  std::size_t opened = 0;
  std::size_t closed = 0;
  for (std::size_t at = out.find("<abbr"); at != std::string::npos; at = out.find("<abbr", at + 1)) {
    ++opened;
  }
  for (std::size_t at = out.find("</abbr>"); at != std::string::npos;
       at = out.find("</abbr>", at + 1)) {
    ++closed;
  }
  // The limit itself is not tested, just that some popups were written and that opening and
  // closing tags balance. The search for the opening tag cannot match a closing one, which has a
  // slash after the bracket.
  EXPECT_GT(opened, 0u);
  EXPECT_EQ(closed, opened) << out;
  const ElementRead read = ReadElements(out, "abbr");
  if (!read.read) GTEST_SKIP() << "html5lib is not installed";
  EXPECT_TRUE(read.errors.empty()) << read.errors[0];
}

// A computed text over Subject, compiled by the platform, on a note whose
// Subject is "Grüße".
TEST_F(EmbeddedViews, ComputedTextOfTheNote) {
  StreamRender r(kPlainOptions);
  Open(r, {});
  // Item text is stored in the platform's own character set, so the UTF-8 literal is converted
  // first, and the length passed below is that of the converted bytes.
  const std::string subject = testing::Lmbcs("Grüße");
  ASSERT_EQ(ItemAppend(note_, ITEM_SUMMARY, "Subject", 7, TYPE_TEXT, subject.data(),
                       static_cast<DWORD>(subject.size())),
            NOERROR);
  // Open sets noteHandle only. The formula reads Subject from the note given here.
  r.item().evaluationNoteHandle = note_;
  ASSERT_EQ(r.Render({HotspotBegin(0xFFA9, 1, 0x40010, testing::CompiledFormula("Subject")),
                      TextRun("stored"), HotspotEnd(0xAA)}),
            0);
  // The result of the formula replaces the stored text and is written like ordinary text, with its
  // two non-ASCII letters as entities.
  EXPECT_EQ(r.Out(), "Gr&uuml;&szlig;e");
}

}  // namespace
}  // namespace qv
