// Layout regions, keyword records and layers: the markup of each as tables
// of cases, damaged and hostile records, and the corpus bodies holding
// them (form-layout.xml's region, embedded_view.xml's layers) read back by
// html5lib, tinycss2, xmllint and headless Chromium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "render/fields/layout.h"
#include "render/link_records.h"
#include "render/render_output.h"
#include "render/section_records.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::Begin;
using testing::ByteRecord;
using testing::End;
using testing::HostBytes;
using testing::HostRecord;
using testing::Para;
using testing::PutDword;
using testing::PutWord;
using testing::StreamRender;
using testing::TextRun;
using testing::WordRecord;

// Byte records hold their host offsets less the two header bytes.
HostRecord Region(WORD left, WORD width, WORD height, DWORD flags = 0) {
  // Body offsets 0, 2, 4 and 6 stand for host offsets 2, 4, 6 and 8, and the 16 bytes after the
  // flags stay zero. Measures are in twips; the cases expect 15 twips to a pixel, so a width of
  // 1500 comes out as 100px.
  HostBytes body(26, 0);
  PutWord(body, 0, left);
  PutWord(body, 2, width);
  PutWord(body, 4, height);
  PutDword(body, 6, flags);
  return ByteRecord(0xB7, body);
}
HostRecord LayoutEnd() { return ByteRecord(0xB9, HostBytes(16, 0)); }

// With the defaults an element is 100px wide and 20px high (1500 / 15 and 300 / 15). The cases
// fill it with designated initializers, which C++ accepts only in declaration order, so moving a
// member breaks the cases that name several of them.
struct Box {
  WORD x = 1440, y = 0, w = 1500, h = 300;
  WORD colour = 0;  // colour flags
  BYTE rgb[3] = {0, 0, 0};
  DWORD flags = 0;
};
// An element record (text 0xB8, field 0xBA, graphic 0xC0, button 0xC2) of
// 44 bytes, its own text after them, or cut to size bytes.
HostRecord Element(WORD sig, const Box& b, const std::string& own = "", std::size_t size = 44) {
  // The fixed part is 42 bytes, 44 with the header; fields not written below stay zero. The same
  // layout serves each signature, so a case can swap text for field or graphic and compare the
  // positions alone.
  HostBytes body(42, 0);
  PutWord(body, 2, b.x);
  PutWord(body, 4, b.y);
  PutWord(body, 6, b.w);
  PutWord(body, 8, b.h);
  PutDword(body, 10, 0x0A000001);  // face 1, 10 points
  PutWord(body, 16, b.colour);
  body[18] = b.rgb[0];
  body[19] = b.rgb[1];
  body[20] = b.rgb[2];
  PutDword(body, 22, b.flags);
  body.insert(body.end(), own.begin(), own.end());
  // size counts the two header bytes but not own. The default 44 gives 42 + own.size(), which
  // changes nothing; 30 leaves 28 bytes, so the flags at 22 to 25 survive and the last 14 bytes of
  // the fixed part are gone. A size below 2 would wrap around.
  body.resize(size - 2 + own.size());
  return ByteRecord(sig, body);
}
constexpr WORD kText = 0xB8;
constexpr WORD kField = 0xBA;
constexpr WORD kGraphic = 0xC0;

// A paragraph definition hidden when read, and its reference.
HostRecord HiddenDefinition(WORD id) {
  // The id ties the definition to a ReferenceRecord with the same number, which the caller places
  // itself. Flag 0x0010 is the only change from the default definition.
  CDPABDEFEXT d = testing::DefaultDefinition(id);
  d.flags = 0x0010;
  return testing::DefinitionRecord(d);
}

// A keyword record: the font, the choice count (or a claimed one), the
// flags, the states, the lengths and the texts.
HostRecord Keyword(const std::vector<std::string>& choices, const std::string& states, WORD flags,
                   int claimed = -1) {
  // The body is built strictly in order, since each part starts where the one before it ends:
  // eight fixed bytes, one state character for each choice, two zero bytes, one length word for
  // each choice, then the texts without separators.
  HostBytes body;
  PutDword(body, 0, 0x0A000001);
  // A claimed count replaces the true one in this word only; states, lengths and texts still
  // follow the choices given. That mismatch is what the damaged cases rely on, for example a count
  // of 2 over a single choice.
  PutWord(body, 4, claimed < 0 ? static_cast<unsigned>(choices.size()) : static_cast<unsigned>(claimed));
  PutWord(body, 6, flags);
  body.insert(body.end(), states.begin(), states.end());
  body.resize(body.size() + 2, 0);
  for (const std::string& c : choices) {
    // The two bytes are added first so that the length word lands at the new end of the body.
    body.resize(body.size() + 2);
    PutWord(body, body.size() - 2, static_cast<unsigned>(c.size()));
  }
  for (const std::string& c : choices) body.insert(body.end(), c.begin(), c.end());
  return WordRecord(0xFF8F, body);
}
// A placeholder record with its size in twips.
HostRecord Placeholder(WORD width, WORD height) {
  // Width and height are the only fields set. A width of 1440 twips is expected back as 96px.
  HostBytes body(60, 0);
  PutWord(body, 8, width);
  PutWord(body, 10, height);
  return WordRecord(0xFFEA, body);
}

// An HTML-properties record with an id and a style.
HostRecord IdName(const std::string& id, const std::string& style) {
  // The two lengths come first, at 0 and 4, and the texts follow the 22 fixed bytes with no
  // terminator, id before style. Either may be empty: its length is then zero and it adds no
  // bytes.
  HostBytes body(22, 0);
  PutWord(body, 0, static_cast<unsigned>(id.size()));
  PutWord(body, 4, static_cast<unsigned>(style.size()));
  body.insert(body.end(), id.begin(), id.end());
  body.insert(body.end(), style.begin(), style.end());
  return WordRecord(0xFF7A, body);
}
// A length value (host form, 24 bytes) into body at.
void PutLength(HostBytes& body, std::size_t at, double value, BYTE unit, WORD flags = 0) {
  // The value sits 8 bytes in and the unit 16 bytes in, counted from at. memcpy does not grow the
  // body, so it must already reach at + 24. The cases expect unit 1 to give inches from twips
  // (1440 becomes 1.000000in) and unit 2 to give pixels unchanged.
  PutWord(body, at, flags);
  std::memcpy(body.data() + at + 8, &value, sizeof value);
  body[at + 16] = unit;
}
HostRecord Positioning(BYTE scheme, DWORD z, double top, double left, BYTE unit = 1,
                       std::size_t size = 120) {
  // The full 118 bytes are filled before the cut, so the writes stay in bounds for a short record
  // too. With size 10 the scheme and z-index remain whole in the 8 bytes left, but only the first
  // two bytes of the top length do.
  HostBytes body(118, 0);
  body[0] = scheme;
  PutDword(body, 2, z);
  PutLength(body, 6, top, unit);
  PutLength(body, 30, left, unit);
  body.resize(size - 2);
  return ByteRecord(0x6B, body);
}
HostRecord BoxSize(double width, BYTE width_unit, double height, BYTE height_unit,
                   WORD width_flags = 0) {
  // Two length values lie back to back, width at 6 and height at 30, each 24 bytes. Only the width
  // takes flags here; the auto case passes flag 1 with unit 0.
  HostBytes body(166, 0);
  PutLength(body, 6, width, width_unit, width_flags);
  PutLength(body, 30, height, height_unit);
  return ByteRecord(0x6A, body);
}
HostRecord LayerRecord() { return ByteRecord(0x6C, HostBytes(18, 0)); }

std::vector<HostRecord> Layer(const std::vector<HostRecord>& header,
                              const std::vector<HostRecord>& content) {
  // The paragraph break after the header records divides them from the content. Cases that need a
  // layer without that break, or without content, list their records by hand instead of calling
  // this.
  std::vector<HostRecord> r = {Begin(0x6C), LayerRecord()};
  r.insert(r.end(), header.begin(), header.end());
  r.push_back(Para());
  r.insert(r.end(), content.begin(), content.end());
  r.push_back(End(0x6C));
  return r;
}

std::vector<HostRecord> Cat(std::vector<std::vector<HostRecord>> parts) {
  std::vector<HostRecord> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The search resumes one character after each hit, so overlapping hits count separately. Counting
// div openings does not pick up closing tags, because the slash parts the bracket from the name.
std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The trailing space matters: RunCases appends each case's own options straight after this string.
const std::string kPlainOptions =
    "AddNewlines=No ForceFontSize=No ForceFontFace=No WAICompliant=No ";

// One render and what to look for in its output. The present pieces need not touch one another, so
// a case that cares about adjacency puts both parts in one piece; absent pieces may not occur
// anywhere, before or after the present ones.
struct Case {
  const char* name;
  const char* options;
  std::vector<HostRecord> records;
  std::vector<std::string> present;         // in this order
  std::vector<std::string> absent = {};
  const char* log = nullptr;                // a line that must be written
};

// Each case gets its own renderer and log capture, so no output or counter carries over to the
// next one. A render that returns nonzero ends this function through ASSERT_EQ and the remaining
// cases do not run, while a missing piece only records a failure.
void RunCases(const std::vector<Case>& cases, const char* generation = "HTML") {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    StreamRender r(kPlainOptions + c.options, generation);
    ASSERT_EQ(r.RenderWithDefinitions(c.records), 0);
    const std::string out = r.Out();
    // The search position moves past each piece found, which enforces the order and makes a piece
    // listed twice need two occurrences. A missing piece leaves the position alone, so the later
    // pieces are still checked.
    std::size_t at = 0;
    for (const std::string& piece : c.present) {
      const std::size_t found = out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << piece << "\nin: " << out;
      if (found != std::string::npos) at = found + piece.size();
    }
    for (const std::string& piece : c.absent) EXPECT_EQ(out.find(piece), std::string::npos) << piece << "\nin: " << out;
    // This holds for each case, including those that expect no div at all, where both counts are
    // zero.
    EXPECT_EQ(Count(out, "<div"), Count(out, "</div>")) << out;
    if (c.log != nullptr) EXPECT_TRUE(log.Contains(c.log)) << log.Text();
  }
}

// The opening tag expected for Region(1440, 1500, 300). Left is 0px because regions are measured
// from 1440 twips: (1440 - 1440) / 15.
const std::string kRegion1440 =
    "<div class=\"RTLayout\" style=\"position:relative;top:0px;left:0px;z-index:1; "
    "background-color:rgb(255,255,255);width:100px;height:20px; \">";

// Regions, fields and graphics are measured from 1440 twips and never go negative, while text
// elements are measured from zero. At 2000 twips a field is at (2000 - 1440) / 15, cut to 37px,
// and a text at 2000 / 15, cut to 133px. At 1200 twips the field would be at -16 and is held at
// 0px.
TEST(LayoutRegions, Positions) {
  // In the colour case the pieces follow the order of the five elements, and most include the end
  // of the style attribute so that an extra declaration shows up. The second text ends right after
  // its direction, so it must have no border, though it shares flag 1 with the first.
  RunCases({
      {"a region at 1,000 twips is at left 0px; 7,200 by 1,440 twips is 480 by 96 pixels", "",
       {Region(1000, 7200, 1440), LayoutEnd(), TextRun("after")},
       {"<div class=\"RTLayout\" style=\"position:relative;top:0px;left:0px;z-index:1; "
        "background-color:rgb(255,255,255);width:480px;height:96px; \"></div>after"}},
      {"a region at 2,880 twips is at left 96px, grey with flag 0x8", "",
       {Region(2880, 1500, 300, 0x8), LayoutEnd()},
       {"position:relative;top:0px;left:96px;z-index:1; background-color:rgb(240,240,240);"}},
      {"a text element at 1,200 twips is at left 80px", "",
       {Region(1440, 1500, 300), Element(kText, {.x = 1200, .y = 600}), TextRun("t"), LayoutEnd()},
       {kRegion1440,
        "<div class=\"RTLayoutTxt\" style=\"position:absolute;top:40px;left:80px;z-index:2; "
        "width:100px;height:20px; ",
        ">t</div></div>"}},
      {"field and graphic elements at 1,200 twips are at left 0px", "",
       {Region(1440, 1500, 300), Element(kField, {.x = 1200, .y = 600}), TextRun("f"),
        Element(kGraphic, {.x = 1200, .y = 600}), TextRun("g"), LayoutEnd()},
       {"<div class=\"RTLayoutFld\" style=\"position:absolute;top:40px;left:0px;z-index:2; "
        "width:100px;height:20px; ",
        "f</div>",
        "<div class=\"RTLayoutImg\" style=\"position:absolute;top:40px;left:0px;z-index:2; ",
        "g</div></div>"}},
      {"at 2,000 twips a field element is at left 37px, a text element in a region at 1,440 at "
       "133px",
       "",
       {Region(1440, 1500, 300), Element(kField, {.x = 2000}), Element(kText, {.x = 2000}),
        LayoutEnd()},
       {"RTLayoutFld\" style=\"position:absolute;top:0px;left:37px;",
        "RTLayoutTxt\" style=\"position:absolute;top:0px;left:133px;"}},
      {"with SupportOutlook= a field element has top auto and a width but no height",
       "SupportOutlook=Yes",
       {Region(1440, 1500, 300), Element(kField, {.x = 2000, .w = 1500}), LayoutEnd()},
       {"RTLayoutFld\" style=\"position:absolute;top:auto;left:37px;z-index:2;width:100px;"},
       {"RTLayoutFld\" style=\"position:absolute;top:auto;left:37px;z-index:2;width:100px;height"}},
      {"colours, alignment, direction and a border", "",
       {Region(1440, 1500, 300),
        Element(kText, {.colour = 1, .rgb = {1, 2, 3}, .flags = 0x20000000 | 0x80000000 | 0x01000000 | 1}),
        Element(kText, {.colour = 1 | 4, .flags = 0x40000000 | 0x02000000 | 1 | 0x10000000}),
        Element(kGraphic, {.colour = 1, .rgb = {9, 8, 7}}), Element(kGraphic, {.colour = 8}),
        Element(kField, {.colour = 1, .flags = 0x40000000}), LayoutEnd()},
       {"background-color:rgb(1,2,3); text-align:center; vertical-align:middle; direction: "
        "ltr;border:1px solid black;\">",
        "text-align:right; direction: rtl;\">", "background-color:rgb(9,8,7); \">",
        "background-color:transparent; \">", "background-color:transparent; text-align:right; \">"}},
  });
}

// Which records belong to an element. A bare text element takes the text runs up to the next
// paragraph break; one with its own text ignores the run that follows. Hiding applies to the
// element's div as well as its text, and must not reach past the region's end: the text after it
// has to appear.
TEST(LayoutRegions, ContentAndHiddenElements) {
  // Choices split at the bar into label and value: Red|r gives label Red and value r, while Green
  // without a bar serves as both. Around the bar in " Blue | b" the spaces are dropped, but the
  // leading one stays. State 010 checks the second choice alone, and flag 0x0001 makes radio
  // buttons.
  RunCases({
      {"a 44-byte text element shows every text record of its paragraph", "",
       {Region(1440, 1500, 300), Element(kText, {}), TextRun("one "), TextRun("two<&>"), Para(),
        TextRun("after"), LayoutEnd()},
       {">one", "two&lt;&amp;&gt;</div></div>"},
       {"after"}},
      {"a longer text element shows its own text and not the text record after it", "",
       {Region(1440, 1500, 300), Element(kText, {}, "own"), TextRun("following"), LayoutEnd()},
       {">own</div></div>"},
       {"following"}},
      {"a hidden text, field or graphic element leaves no trace", "",
       {HiddenDefinition(7), Region(1440, 1500, 300), Element(kText, {.x = 3000}),
        testing::ReferenceRecord(7), TextRun("secret"), Element(kField, {.x = 3000}),
        testing::ReferenceRecord(7), TextRun("secret"), Element(kGraphic, {.x = 3000}),
        HiddenDefinition(7), TextRun("secret"), LayoutEnd(), TextRun("after")},
       {kRegion1440, "</div>after"},
       {"RTLayoutTxt", "RTLayoutFld", "RTLayoutImg", "secret"}},
      {"a keyword record in a field element: every choice labelled, a break between", "",
       {Region(1440, 1500, 300), Element(kField, {}),
        Keyword({"Red|r", "Green", " Blue | b"}, "010", 0x0001), LayoutEnd()},
       {"<label><input disabled=\"disabled\" type=\"radio\" name=\"grp", "value=\"r\" />", "Red</label><br />",
        "value=\"Green\" checked=\"checked\" />", "Green</label><br />", "value=\"b\" />",
        " Blue</label></div></div></div>"}},
      {"markup in a choice is escaped", "",
       {Region(1440, 1500, 300), Element(kField, {}), Keyword({"<b>\"x\"|\"><i>"}, "0", 0),
        LayoutEnd()},
       {"value=\"&quot;&gt;&lt;i&gt;\"", "&lt;b&gt;&quot;x&quot;</label>"},
       {"<b>", "<i>"}},
      {"a region without its end closes its divs at the end of the run", "",
       {Region(1440, 1500, 300), Element(kText, {}), TextRun("t"), Element(kField, {})},
       {kRegion1440, ">t</div>", "RTLayoutFld", "</div></div>"}},
  });
}

// Kept apart from the tables because it reads the renderer's own counter as well as its output.
// Both elements are cut to 30 bytes.
TEST(LayoutRegions, DamagedElements) {
  testing::LogCapture log;
  StreamRender r(kPlainOptions);
  ASSERT_EQ(r.RenderWithDefinitions({Region(1440, 1500, 300), Element(kText, {}, "", 30),
                                     TextRun("lost"), Element(kGraphic, {}, "", 30), LayoutEnd(),
                                     TextRun("after")}),
            0);
  // The region's opening tag must be followed directly by its closing tag, which proves that
  // neither element left a div and that the text run belonging to the first one vanished with it.
  EXPECT_NE(r.Out().find(kRegion1440 + "</div>after"), std::string::npos) << r.Out();
  EXPECT_TRUE(log.Contains("layout text at record 2 is shorter than an element; left out"))
      << log.Text();
  // The two cut elements are counted, the lost text run is not.
  EXPECT_EQ(r.p()->stream.left_out_count, 2u);
}

// The column count less one sits in the flags from bit 1 up: 2 << 1 means three columns, so six
// choices break once, before the fourth, and zero means one column with a break before each later
// choice. Flag 0x20 goes with the transparent, borderless box.
TEST(KeywordRecords, Choices) {
  // With flags zero the choices are check boxes in one column.
  const HostRecord three = Keyword({"a", "b", "c"}, "000", 0);
  // Beside a placeholder the inputs take its size, the height less 4px: 360 twips is 24 - 4 =
  // 20px, and 30 twips would be 2 - 4 = -2, held at 0px. Option names count positions in the whole
  // list, so state 101 gives option1 and option3 and no option2.
  RunCases({
      {"standalone, three check boxes in one column: a break before the second and third", "",
       {three},
       {"<div style=\"display:inline-block;vertical-align:text-top;background:#f0f0f0;position:"
        "relative;text-indent:0;top:auto;left:auto;width:auto;padding:2px;border:1px solid "
        "#a0a0a0\"><label><input disabled=\"disabled\" type=\"checkbox\" name=\"grp1\" value=\"a\" "
        "/>a</label><br>",
        "b</label><br>", "c</label></div>"}},
      {"three columns: no break", "", {Keyword({"a", "b", "c"}, "000", 2 << 1 | 0x20)},
       {"background:transparent;", "border:none\">", "a</label><label>", "b</label><label>",
        "c</label></div>"},
       {"<br"}},
      {"six choices in three columns: one break, before the fourth", "",
       {Keyword({"a", "b", "c", "d", "e", "f"}, "000000", 2 << 1)},
       {"c</label><br><label>", "f</label></div>"}},
      {"the stream's keyword record with a placeholder: the chosen choices as sized text inputs",
       "",
       {Keyword({"x|1", "y|2", "z|3"}, "101", 0), Placeholder(1440, 360)},
       {"<label><input disabled=\"disabled\" type=\"text\" name=\"option1\" value=\"1\" "
        "style=\"width:96px;height:20px;\" />x</label>",
        "<label><input disabled=\"disabled\" type=\"text\" name=\"option3\" value=\"3\" "
        "style=\"width:96px;height:20px;\" />z</label>"},
       {"option2", "<div"}},
      {"a placeholder lower than 60 twips gives inputs no negative height", "",
       {Keyword({"x"}, "1", 0), Placeholder(1440, 30)}, {"style=\"width:96px;height:0px;\""}},
      {"a keyword record claiming 65,535 choices in 20 bytes writes nothing", "",
       {Keyword({}, "", 0, 65535), TextRun("after")}, {"after"}, {"<label", "<div"},
       "claims 65535 choices"},
  });
}

// The list and combo controls' calls: a select list wraps the options.
TEST(KeywordRecords, SelectLists) {
  // A direct call to RenderLayoutField with its mode and style, bypassing the hotspot that
  // ChoiceControls goes through. The output is compared whole, so stray markup fails the case.
  struct SelectCase {
    const char* name;
    int mode;
    int style;
    std::vector<HostRecord> records;
    std::string expected;
  };
  // In mode 2, style 2 lists every option and style 1 only the chosen ones; mode 1 lists the
  // chosen one and adds a height, 420 twips giving 28 - 4 = 24px. Zero choices write nothing at
  // all, whereas a count of 2 over data for one still opens and closes an empty select.
  const std::vector<SelectCase> cases = {
      {"mode 2 with a placeholder 1,440 by 300 twips: 96 pixels wide, size 1", 2, 2,
       {Keyword({"Red|r", "Blue|b"}, "01", 0x0001), Placeholder(1440, 300)},
       "<select style=\"display:inline-block;width:96px;\" size=\"1\" disabled=\"disabled\" "
       "multiple=\"multiple\"><option value=\"r\">Red</option><option selected=\"selected\" "
       "value=\"b\">Blue</option></select>"},
      {"mode 2, style 1: only the chosen options", 2, 1,
       {Keyword({"Red|r", "Blue|b"}, "01", 0x8000), Placeholder(1440, 300)},
       "<select style=\"display:inline-block;width:96px;\" size=\"1\" disabled=\"disabled\" "
       "multiple=\"multiple\"><option selected=\"selected\" value=\"b\">Blue</option></select>"},
      {"mode 1 with a placeholder: a sized select list", 1, 0,
       {Keyword({"Red|r", "Blue|b"}, "10", 0x0001), Placeholder(1440, 420)},
       "<select style=\"display:inline-block;width:96px;height:24px;\" disabled=\"disabled\">"
       "<option selected=\"selected\" value=\"r\">Red</option></select>"},
      {"no choices: nothing", 2, 2, {Keyword({}, "", 0), Placeholder(1440, 300)}, ""},
      {"choice lengths past the record: the choices that fit", 2, 2,
       {Keyword({"Red|r"}, "1", 0, 2), Placeholder(1440, 300)},
       "<select style=\"display:inline-block;width:96px;\" size=\"1\" disabled=\"disabled\" "
       "multiple=\"multiple\"></select>"},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    StreamRender r(kPlainOptions);
    // The list stays in scope until the call is done, since node(0), the keyword record, is handed
    // over as a pointer into it.
    testing::HostList list(c.records);
    MoveCursorToEnd(r.p());
    EXPECT_EQ(RenderLayoutField(r.p(), list.node(0), c.mode, c.style), 0);
    EXPECT_EQ(r.Out(), c.expected);
  }
  // With neither a node argument nor a current node there is nothing to render, and the call must
  // report 257 rather than 0.
  StreamRender r(kPlainOptions);
  r.p()->current_node = nullptr;
  EXPECT_EQ(RenderLayoutField(r.p(), nullptr, 0, 0), 257);
}

// The list and combo controls of a hotspot: their keyword record's choices
// in a select list sized by the placeholder.
TEST(KeywordRecords, ChoiceControls) {
  // The style is a dword at 0 and the control type a word at 12: type 1 is the list box and type 2
  // the combo box in the cases below.
  const auto control = [](WORD type, DWORD style) {
    HostBytes body(32, 0);
    PutDword(body, 0, style);
    PutWord(body, 12, type);
    return WordRecord(0xFFF7, body);
  };
  // The list is taken by value, so the begin record can go in front without touching the caller's.
  // The text after the hotspot's end shows that output continues right behind the select.
  const auto in_control = [](std::vector<HostRecord> inside) {
    inside.insert(inside.begin(), testing::HotspotBegin(0xFFAD, 28, 0));
    inside.push_back(testing::HotspotEnd());
    inside.push_back(TextRun("after"));
    return inside;
  };
  const HostRecord choices = Keyword({"Red|r", "Blue|b"}, "01", 0);
  // The expected selects match the direct calls in SelectLists: the combo box looks like mode 2
  // with style 2, the list box like mode 1. Here the control record comes last, after the choices
  // and the placeholder it draws on.
  RunCases({
      {"a combo box of style 0x1: every choice, the chosen one selected", "",
       in_control({choices, Placeholder(1440, 300), control(2, 1)}),
       {"<select style=\"display:inline-block;width:96px;\" size=\"1\" disabled=\"disabled\" "
        "multiple=\"multiple\"><option value=\"r\">Red</option><option selected=\"selected\" "
        "value=\"b\">Blue</option></select>after"}},
      {"a list box: the chosen choice", "", in_control({choices, Placeholder(1440, 420), control(1, 0)}),
       {"<select style=\"display:inline-block;width:96px;height:24px;\" disabled=\"disabled\">"
        "<option selected=\"selected\" value=\"b\">Blue</option></select>after"}},
  });
}

// Header records each add declarations to a single style attribute, which is written even when it
// is empty. The first case shows the units: 1440 twips is 1.000000in and 720 is 0.500000in.
// Paragraph definitions and references do not count as content, so such a layer closes at once.
TEST(Layers, Markup) {
  RunCases({
      {"scheme 2, z-index 5, top 1,440 and left 720 twips", "",
       Layer({Positioning(2, 5, 1440, 720)}, {TextRun("in")}),
       {"<div style=\"position: relative; top: 1.000000in; left: 0.500000in; z-index: 5; \">",
        "in", "</div>"}},
      {"scheme 1 and schemes above 3 are absolute", "",
       Cat({Layer({Positioning(1, 0, 0, 0, 2)}, {TextRun("a")}),
            Layer({Positioning(9, 0, 0, 0, 2)}, {TextRun("b")})}),
       {"position: absolute; top: 0px; left: 0px; z-index: 0; ", "a</div>",
        "position: absolute; ", "b</div>"}},
      {"an auto width without a unit is auto", "",
       Layer({BoxSize(0, 0, 12, 2, 1)}, {TextRun("x")}),
       {"<div style=\"width: auto; height: 12px; \">x</div>"}},
      {"the HTML-properties style comes first in the one style attribute", "",
       Layer({IdName("Layer_1", "color:red"), Positioning(1, 1, 81, 95, 2),
              ByteRecord(0x72, {1, 0, 10, 20, 30, 0})},
             {TextRun("x")}),
       {"<div id=\"Layer_1\" style=\"color:red; position: absolute; top: 81px; left: 95px; "
        "z-index: 1; background-color: rgb(10,20,30); \">x</div>"}},
      {"paragraph records alone: an empty div, rendering goes on after the END", "",
       Cat({Layer({Positioning(1, 1, 0, 0, 2)},
                  {testing::ReferenceRecord(1), testing::DefinitionRecord(testing::DefaultDefinition(1))}),
            {TextRun("after")}}),
       {"z-index: 1; \"></div>after"}},
      {"the header's paragraph break is no content", "",
       Cat({{Begin(0x6C), LayerRecord(), Para(), End(0x6C)}, {TextRun("after")}}),
       {"<div style=\"\"></div>after"}},
      {"a layer whose END comes in its header is empty; what follows stays outside", "",
       {Begin(0x6C), LayerRecord(), IdName("L", ""), End(0x6C), TextRun("after")},
       {"<div id=\"L\" style=\"\"></div>after"}},
  });
}

// A bad value costs only its own declaration: with a top that is not a number, left and z-index
// remain. A record too short to hold all its fields is dropped whole, even though the scheme and
// z-index are still readable in it. Huge values are held at 2147483647, the largest 32-bit signed
// integer.
TEST(Layers, HostileHeaders) {
  RunCases({
      {"a 10-byte positioning record writes no declaration", "",
       Layer({Positioning(2, 5, 1440, 720, 1, 10)}, {TextRun("x")}), {"<div style=\"\">x</div>"},
       {}, "positioning record too short"},
      {"not a number, and a unit of 200: left out", "",
       Layer({Positioning(2, 5, std::numeric_limits<double>::quiet_NaN(), 720, 1)}, {TextRun("x")}),
       {"position: relative; left: 0.500000in; z-index: 5; \">x</div>"}, {"nan", "top"},
       "not a number"},
      {"a unit of 200", "", Layer({Positioning(2, 5, 3, 4, 200)}, {TextRun("x")}),
       {"position: relative; z-index: 5; \">x</div>"}, {"top", "left"}, "unknown unit"},
      {"1e300 stays a bounded number", "", Layer({Positioning(2, 5, 1e300, 1e300, 2)}, {TextRun("x")}),
       {"top: 2147483647px; left: 2147483647px;"}},
  });
}

// 100 layers nested in one another: every div opened is closed, in order.
TEST(Layers, HundredNestedLayers) {
  std::vector<HostRecord> records;
  for (int i = 0; i < 100; ++i) {
    records.push_back(Begin(0x6C));
    records.push_back(LayerRecord());
    // The z-index equals the depth, so each level has a distinct style. Because no end record is
    // written in this loop, each new layer begins inside the content of the one before it.
    records.push_back(Positioning(2, static_cast<DWORD>(i), 1, 1, 2));
    records.push_back(Para());
    records.push_back(TextRun("x" + std::to_string(i)));
  }
  // The ends come together after the innermost text, closing the layers from the inside out; the
  // final text run then lies outside them all.
  for (int i = 0; i < 100; ++i) records.push_back(End(0x6C));
  records.push_back(TextRun("after"));
  testing::LogCapture log;
  StreamRender r(kPlainOptions);
  ASSERT_EQ(r.RenderWithDefinitions(records), 0);
  const std::string out = r.Out();
  // The count and text checks come before the reader is called, so they run even where html5lib or
  // tinycss2 is missing. Equal counts alone do not prove correct nesting; the empty error list
  // from the parser covers that.
  EXPECT_EQ(Count(out, "<div"), Count(out, "</div>"));
  EXPECT_NE(out.find("x99"), std::string::npos);
  EXPECT_NE(out.find("after"), std::string::npos);
  const testing::ReaderResult read = testing::RunReader("boxes", out);
  if (read.code == 77) GTEST_SKIP() << "html5lib or tinycss2 is not installed";
  const nlohmann::json j = nlohmann::json::parse(read.out);
  EXPECT_TRUE(j["errors"].empty()) << j["errors"].dump();
}

// A corpus body rendered whole, with its boxes as html5lib and tinycss2
// read them.
struct Boxes {
  std::string html;
  nlohmann::json elements;
  nlohmann::json errors;
  bool read = false;
};
Boxes RenderBoxes(const std::string& origin, const char* generation = "HTML") {
  Boxes b;
  std::string bytes;
  // If several items share an origin, the last one is used.
  for (const testing::CorpusRichTextItem& ci : testing::CorpusRichText()) {
    if (ci.origin == origin) bytes = ci.bytes;
  }
  if (bytes.empty()) return b;
  StreamRender r(kPlainOptions, generation);
  r.rc().OpenStream();
  r.p()->flush_threshold = kFlushMimeOutput;
  // Converting the records needs the item of this very renderer, so the renderer has to exist
  // first.
  const std::vector<HostRecord> records = testing::HostRecords(&r.item(), bytes);
  testing::LogCapture log;
  // The checks here are EXPECT, not ASSERT, because ASSERT returns without a value and does not
  // compile in a function that returns Boxes.
  EXPECT_EQ(r.RenderWithDefinitions(records), 0);
  b.html = r.All();
  const testing::ReaderResult read = testing::RunReader("boxes", b.html);
  // Code 77 is the reader's sign that a needed package is absent; the html is still returned for
  // tests that need nothing more.
  if (read.code == 77) return b;
  EXPECT_EQ(read.code, 0) << read.out << read.err;
  const nlohmann::json j = nlohmann::json::parse(read.out);
  b.elements = j["elements"];
  b.errors = j["errors"];
  b.read = true;
  return b;
}
std::vector<nlohmann::json> WithClass(const nlohmann::json& elements, const std::string& cls) {
  std::vector<nlohmann::json> out;
  for (const auto& e : elements) {
    // The whole class attribute is compared, so RTLayout does not also pick up RTLayoutTxt, and an
    // element with a second class would not match. Elements without a class compare as empty.
    if (e["attrs"].value("class", "") == cls) out.push_back(e);
  }
  return out;
}

TEST(LayoutCorpus, FormLayoutRegion) {
  const Boxes b = RenderBoxes("form-layout.xml:$Body");
  if (b.html.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  if (!b.read) GTEST_SKIP() << "html5lib or tinycss2 is not installed";
  EXPECT_TRUE(b.errors.empty()) << b.errors.dump() << b.html;
  const auto regions = WithClass(b.elements, "RTLayout");
  // The size checks are ASSERT because the indexing below would otherwise run past the end of the
  // vector. Results keep the order of the reader's element list.
  ASSERT_EQ(regions.size(), 1u) << b.html;
  EXPECT_EQ(regions[0]["style"]["width"], "712px");
  EXPECT_EQ(regions[0]["style"]["height"], "300px");
  const auto texts = WithClass(b.elements, "RTLayoutTxt");
  ASSERT_EQ(texts.size(), 1u);
  // The reader's text is compared in a form without spaces, here and for the button label below.
  EXPECT_EQ(texts[0]["text"], "Iamlayouttext");
  EXPECT_EQ(texts[0]["style"]["top"], "40px");
  EXPECT_EQ(texts[0]["style"]["left"], "225px");
  const auto fields = WithClass(b.elements, "RTLayoutFld");
  ASSERT_EQ(fields.size(), 2u) << b.html;  // the field and the layout button
  EXPECT_EQ(fields[0]["style"]["top"], "62px");
  EXPECT_EQ(fields[0]["style"]["left"], "420px");
  const auto images = WithClass(b.elements, "RTLayoutImg");
  ASSERT_EQ(images.size(), 2u);
  for (const auto& image : images) EXPECT_EQ(image["imgs"], 1) << b.html;
  bool button = false;
  for (const auto& e : b.elements) {
    // rfind with position 0 can only match at the start, which makes this a prefix test: text may
    // follow the label.
    if (e["tag"] == "button" && e["text"].get<std::string>().rfind("Iamalayoutbutton", 0) == 0) {
      button = true;
      EXPECT_TRUE(e["attrs"].contains("disabled"));
    }
  }
  EXPECT_TRUE(button) << b.html;
  EXPECT_NE(fields[1]["text"].get<std::string>().find("Iamalayoutbutton"), std::string::npos);
}

TEST(LayoutCorpus, EmbeddedViewLayers) {
  const Boxes b = RenderBoxes("embedded_view.xml:$Body");
  if (b.html.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  if (!b.read) GTEST_SKIP() << "html5lib or tinycss2 is not installed";
  EXPECT_TRUE(b.errors.empty()) << b.errors.dump();
  // Keyed by id, so a repeated id would overwrite the earlier entry; the count of 1 below proves
  // that the id exists, not that it is unique.
  std::map<std::string, nlohmann::json> layers;
  for (const auto& e : b.elements) {
    const std::string id = e["attrs"].value("id", "");
    if (e["tag"] == "div" && id.rfind("Layer", 0) == 0) layers[id] = e["style"];
  }
  struct Expected {
    const char* id;
    const char* top;
    const char* left;
    const char* z;
    const char* width;
    const char* height;
  };
  // Values are compared as written, units included, so 96% must not have been turned into pixels.
  // Layer_2 lies 403 - 95 = 308 pixels right of Layer_1, the figure the browser check uses again.
  for (const Expected& x : {Expected{"Layer_1", "81px", "95px", "1", "295px", "161px"},
                            Expected{"Layer_2", "81px", "403px", "2", "295px", "161px"},
                            Expected{"Layer_3", "81px", "711px", "3", "308px", "161px"},
                            Expected{"Layer", "260px", "95px", "6", "96%", "232px"}}) {
    SCOPED_TRACE(x.id);
    ASSERT_EQ(layers.count(x.id), 1u) << b.html;
    const nlohmann::json& s = layers[x.id];
    // A property that is missing reads as an empty string and fails the comparison, so each absent
    // declaration is reported by itself.
    EXPECT_EQ(s.value("position", ""), "absolute");
    EXPECT_EQ(s.value("top", ""), x.top);
    EXPECT_EQ(s.value("left", ""), x.left);
    EXPECT_EQ(s.value("z-index", ""), x.z);
    EXPECT_EQ(s.value("width", ""), x.width);
    EXPECT_EQ(s.value("height", ""), x.height);
  }
  EXPECT_EQ(Count(b.html, "<div"), Count(b.html, "</div>"));

  // The browser places Layer_2 308 pixels right of Layer_1.
  const testing::ReaderResult rects =
      testing::RunReader("chromium-boxes", b.html, {"Layer_1", "Layer_2"});
  // Skipping here comes after the style and div checks, which have already run by then.
  if (rects.code == 77) GTEST_SKIP() << "Chromium is not installed";
  ASSERT_EQ(rects.code, 0) << rects.out << rects.err;
  const nlohmann::json j = nlohmann::json::parse(rects.out);
  EXPECT_EQ(j["Layer_2"]["left"].get<double>() - j["Layer_1"]["left"].get<double>(), 308.0);
}

// XHTML output of both bodies reads as XML.
TEST(LayoutCorpus, XhtmlReadsAsXml) {
  for (const char* origin : {"form-layout.xml:$Body", "embedded_view.xml:$Body"}) {
    SCOPED_TRACE(origin);
    const Boxes b = RenderBoxes(origin, "XHTML");
    // GTEST_SKIP returns from the whole test, so when the first body is absent the second is not
    // tried. The read member is not consulted, since only the html is needed.
    if (b.html.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
    // A rendered body may lack its own body element; one is added then, so that the document has a
    // single root with the usual structure.
    const std::string body =
        b.html.find("<body") != std::string::npos ? b.html : "<body>" + b.html + "</body>";
    const std::string doc = "<html xmlns=\"http://www.w3.org/1999/xhtml\">" + body + "</html>";
    // A writable array and not a string constant, because mkstemp replaces the six X characters in
    // place, and the same array then names the file for xmllint and unlink.
    char path[] = "/tmp/qv_layout_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    ::close(fd);
    // With --noout xmllint prints no document and its exit code carries the result. No DTD is
    // supplied, so an undeclared named entity such as nbsp counts as an error too.
    const testing::ProgramRun run = testing::RunProgram("xmllint", {"--noout", path});
    // Removed before the result is looked at, so neither the skip nor a failed check leaves the
    // file behind.
    unlink(path);
    if (run.code == 127) GTEST_SKIP() << "xmllint is not installed";
    EXPECT_EQ(run.code, 0) << run.err << doc;
  }
}

}  // namespace
}  // namespace qv
