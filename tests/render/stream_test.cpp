// The stream renderer: the record loop and its arms, text runs and their
// fonts, automatic links, line breaks, the plain-text path, the closing
// pass and failures of the output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/globals.h"
#include "options/fontspec.h"
#include "options/text.h"
#include "records/fonttable.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "render/sink/sink.h"
#include "platform/task.h"
#include "render/link_records.h"
#include "render/paragraphs.h"
#include "render/stream_test_support.h"
#include "render/text_runs.h"

namespace qv {
namespace {

using testing::kPlainOptions;
using testing::Bare;
using testing::Begin;
using testing::Colour;
using testing::End;
using testing::HostRecord;
using testing::HotspotEnd;
using testing::NamedRecord;
using testing::Para;
using testing::StreamRender;
using testing::TextRun;
using testing::WebLinkBegin;

std::string Nul(const std::string& a, const std::string& b) { return a + std::string(1, '\0') + b; }

struct Case {
  const char* name;
  const char* options;
  std::vector<HostRecord> records;
  std::string expected;
};

// Options of the cases: no line cutting on the final flush, fonts written
// only where they differ from the base font, and no body start tag.
void RunCases(const std::vector<Case>& cases, const char* generation = "HTML") {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(std::string(c.options) + " " + kPlainOptions, generation);
    EXPECT_EQ(r.Render(c.records), 0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

TEST(StreamRenderer, RecordsOfTheLoop) {
  RunCases({
      {"a paragraph break between texts", "",
       {TextRun("line one"), Para(), TextRun("line two")}, "line one<br>line two"},
      {"two breaks give an empty line", "",
       {TextRun("line one"), Para(), Para(), TextRun("line two")}, "line one<br><br>line two"},
      {"a line break inside a paragraph", "", {TextRun(Nul("a", "b"))}, "a<br>b"},
      {"a line break that ends a paragraph shows its empty line", "",
       {TextRun(Nul("a", "")), Para(), TextRun("b")}, "a<br><br><br>b"},
      {"markup in the text is escaped", "", {TextRun("[<script>x</script>]")},
       "[&lt;script&gt;x&lt;/script&gt;]"},
      {"a marker of a collection export is ordinary text", "",
       {TextRun("[<!--$hNote=123-->]")}, "[&lt;!--$hNote=123--&gt;]"},
      {"an empty BEGIN/END pair is skipped", "",
       {Begin(0x0099), End(0x0099), TextRun("x")}, "x"},
      {"a BEGIN around text renders it in the same call", "",
       {Begin(0xFF85), TextRun("in"), End(0xFF85), TextRun("out")}, "inout"},
      {"a group's contents render in a nested call", "",
       {Begin(0xFFAB), TextRun("in"), End(0xFFAB), TextRun("out")}, "inout"},
      {"a section END takes the empty text after it", "",
       {Begin(0xFFAC), TextRun("s"), End(0xFFAC), TextRun(""), TextRun("after")}, "safter"},
      {"an anchor", "", {NamedRecord(0xFFCB, "top"), TextRun("x")}, "<div id=\"top\"></div>x"},
      {"an anchor name is bounded by its record", "",
       {NamedRecord(0xFFCB, "a\"b", 300)}, "<div id=\"a&quot;b\"></div>"},
      {"a table's cells, each in column 0, in rows of their own", "",
       {TextRun("a"), Bare(0xA3), Bare(0xA4), TextRun("b"), Bare(0xA4), TextRun("c"), Bare(0xA5),
        TextRun("d")},
       "a<table cellspacing='0' cellpadding='0' style='border-spacing:0;border:none;table-layout:fixed; "
       "overflow-wrap:break-word;'><tr><td width='0' style=\"vertical-align:top;border:none;\">b<br></td></tr><tr>"
       "<td width='0' style=\"vertical-align:top;border:none;\">c<br></td></tr></table>d"},
      {"a paragraph reference after a break opens a block", "",
       {TextRun("a"), Para(), testing::ReferenceRecord(1), TextRun("b")}, "a<div>b</div>"},
      {"a paragraph of blanks between references is one line", "",
       {TextRun("a"), Para(), testing::ReferenceRecord(1), TextRun(""), Para(),
        testing::ReferenceRecord(1), TextRun(" "), Para(), testing::ReferenceRecord(1),
        TextRun("b")},
       "a<div></div><div><br></div><div>b</div>"},
      {"a graphic is skipped", "", {TextRun("a"), Bare(0x0099), TextRun("b")}, "ab"},
      {"XHTML breaks", "", {TextRun("a"), Para(), TextRun("b")}, "a<br>b"},
  });
  RunCases({{"XHTML line break", "", {TextRun("a"), Para(), TextRun("b")}, "a<br />b"}},
           "XHTML");
}

TEST(StreamRenderer, FontsOfTextRuns) {
  const char* wing = SymbolCharToEntity('J', 1, 1);
  ASSERT_NE(wing, nullptr);
  RunCases({
      {"a run in the base font writes no span", "", {TextRun("plain")}, "plain"},
      {"bold after plain text", "", {TextRun("plain "), TextRun("bold", 1, 0x01)},
       "plain&nbsp;<b>bold</b>"},
      {"bold after plain text without kept blanks", "PreserveSpaces=No",
       {TextRun("plain "), TextRun("bold", 1, 0x01)}, "plain <b>bold</b>"},
      {"bold as strong with WAICompliant=", "WAICompliant=Yes", {TextRun("bold", 1, 0x01)},
       "<strong>bold</strong>"},
      {"two records of one font make one span", "", {TextRun("one", 6), TextRun("two", 6)},
       "<span style=\"font-family: Arial;\">onetwo</span>"},
      {"a 13-point superscript run at the base size", "", {TextRun("x", 1, 0x10, 0, 13)},
       "<span style=\"font-size:10pt; \"><sup>x</sup></span>"},
      {"a colour record's own colour", "", {TextRun("red"), Colour(255, 0, 0)},
       "<span style=\"color:rgb(255,0,0); \">red</span>"},
      {"underline and strike-through", "", {TextRun("u", 1, 0x0C)},
       "<span style=\"text-decoration:underline line-through; \">u</span>"},
      {"font tags", "StandardFontTags=Yes", {TextRun("big", 1, 0x01, 0, 18)},
       "<font color='#000000' size='5' face='sans-serif'><b>big</b></font>"},
      {"hybrid font tags write strong", "HybridFontTags=Yes", {TextRun("big", 1, 0x01, 0, 18)},
       "<font color='#000000' size='5' face='sans-serif'><strong>big</strong></font>"},
      {"a right-to-left run", "", {TextRun("r", 1, 0, 0, 10, 0xFFE4)},
       "<span style=\"direction:rtl;\">r</span>"},
      {"a run after a right-to-left run says left-to-right", "",
       {TextRun("r", 1, 0, 0, 10, 0xFFE4), TextRun("l", 6)},
       "<span style=\"direction:rtl;\">r</span>"
       "<span style=\"font-family: Arial;direction:ltr;\">l</span>"},
      {"a highlight without a colour", "", {TextRun("h"), Colour(0, 0, 0, 0x8000)},
       "<span style=\"background:rgba(255,255,194,0.7);\">h</span>"},
      {"AddFontColor= adds a font element", "AddFontColor=Yes",
       {TextRun("red"), Colour(255, 0, 0)},
       "<span style=\"color:rgb(255,0,0); \"><font color='#ff0000'>red</font></span>"},
      {"a Wingding run writes the symbol table's entities", "ReplaceWingdings=Yes",
       {TextRun("J", 5)},
       std::string("<span style=\"font-family: Courier New,monospace;\">&") + wing + ";</span>"},
      {"a tab fills up to the next tab stop", "PreserveTabs=Yes", {TextRun("ab\tc")},
       "ab&#8194;&#8194;&#8194;&#8194;c"},
      {"a tab at a tab stop", "PreserveTabs=Yes", {TextRun("\tc")}, "&#8194;&#8194;&#8194;c"},
  });
}

// Runs that take turns between fonts: each span opens with the style of its
// own run, whether the same style was written before or not, and a run
// whose font equals an earlier one's but whose surroundings differ (a link,
// a right-to-left run before it) says what differs.
TEST(StreamRenderer, RunsTakingTurnsBetweenFontsKeepTheirStyles) {
  const auto in_link = [](const std::vector<HostRecord>& inside) {
    std::vector<HostRecord> r = {Begin(0xFFAD), WebLinkBegin("http://e.com/")};
    r.insert(r.end(), inside.begin(), inside.end());
    r.push_back(HotspotEnd());
    r.push_back(End(0xAE));
    return r;
  };
  const auto join = [](std::vector<std::vector<HostRecord>> parts) {
    std::vector<HostRecord> r;
    for (const auto& part : parts) r.insert(r.end(), part.begin(), part.end());
    return r;
  };
  RunCases({
      {"bold between plain runs of one face", "",
       {TextRun("a", 6), TextRun("b", 6, 0x01), TextRun("c", 6), TextRun("d", 6, 0x02)},
       "<span style=\"font-family: Arial;\">a</span>"
       "<span style=\"font-family: Arial;\"><b>b</b></span>"
       "<span style=\"font-family: Arial;\">c</span>"
       "<span style=\"font-family: Arial;\"><i>d</i></span>"},
      {"underline and strike-through between plain runs", "",
       {TextRun("a", 6), TextRun("b", 6, 0x04), TextRun("c", 6), TextRun("d", 6, 0x08),
        TextRun("e", 6, 0x04)},
       "<span style=\"font-family: Arial;\">a</span>"
       "<span style=\"text-decoration:underline; font-family: Arial;\">b</span>"
       "<span style=\"font-family: Arial;\">c</span>"
       "<span style=\"text-decoration:line-through; font-family: Arial;\">d</span>"
       "<span style=\"text-decoration:underline; font-family: Arial;\">e</span>"},
      {"superscript and subscript", "",
       {TextRun("a", 6, 0x10), TextRun("b", 6, 0x20), TextRun("c", 6, 0x10), TextRun("d", 6)},
       "<span style=\"font-size:8pt; font-family: Arial;\"><sup>a</sup></span>"
       "<span style=\"font-size:8pt; font-family: Arial;\"><sub>b</sub></span>"
       "<span style=\"font-size:8pt; font-family: Arial;\"><sup>c</sup></span>"
       "<span style=\"font-family: Arial;\">d</span>"},
      {"colour records", "",
       {TextRun("a", 6), Colour(255, 0, 0), TextRun("b", 6), Colour(0, 255, 0), TextRun("c", 6),
        Colour(255, 0, 0), TextRun("d", 6), Colour(255, 0, 0, 0)},
       "<span style=\"color:rgb(255,0,0); font-family: Arial;\">a</span>"
       "<span style=\"color:rgb(0,255,0); font-family: Arial;\">b</span>"
       "<span style=\"color:rgb(255,0,0); font-family: Arial;\">c</span>"
       "<span style=\"font-family: Arial;\">d</span>"},
      {"highlights of one colour", "",
       {TextRun("a", 6), Colour(0, 0, 0, 0x8001), TextRun("b", 6), Colour(0, 0, 0, 0x4001),
        TextRun("c", 6), Colour(0, 0, 0, 0x8001), TextRun("d", 6), Colour(0, 0, 0, 0x0001)},
       "<span style=\"background:rgba(255,255,194,0.7);font-family: Arial;\">a</span>"
       "<span style=\"background:rgba(255,224,230,0.7);font-family: Arial;\">b</span>"
       "<span style=\"background:rgba(255,255,194,0.7);font-family: Arial;\">c</span>"
       "<span style=\"font-family: Arial;\">d</span>"},
      {"palette colours and sizes", "",
       {TextRun("a", 6, 0, 2), TextRun("b", 6, 0, 3), TextRun("c", 6, 0, 2, 12),
        TextRun("d", 6, 0, 2), TextRun("e", 6, 0, 2, 12)},
       "<span style=\"color:rgb(255,0,0); font-family: Arial;\">a</span>"
       "<span style=\"color:rgb(0,255,0); font-family: Arial;\">b</span>"
       "<span style=\"font-size:12pt; color:rgb(255,0,0); font-family: Arial;\">c</span>"
       "<span style=\"color:rgb(255,0,0); font-family: Arial;\">d</span>"
       "<span style=\"font-size:12pt; color:rgb(255,0,0); font-family: Arial;\">e</span>"},
      {"sizes as percentages", "RelativePtSize=Yes",
       {TextRun("a", 6, 0, 0, 12), TextRun("b", 6, 0x01, 0, 12), TextRun("c", 6, 0, 0, 14)},
       "<span style=\"font-size:120%; font-family: Arial;\">a</span>"
       "<span style=\"font-size:120%; font-family: Arial;\"><b>b</b></span>"
       "<span style=\"font-size:140%; font-family: Arial;\">c</span>"},
      {"faces", "", {TextRun("a", 6), TextRun("b", 1), TextRun("c", 6, 0x01), TextRun("d", 5)},
       "<span style=\"font-family: Arial;\">a</span>b"
       "<span style=\"font-family: Arial;\"><b>c</b></span>"
       "<span style=\"font-family: Courier New,monospace;\">&#x264E;</span>"},
      {"a run of the same face after a right-to-left run", "",
       {TextRun("a", 6), TextRun("r", 6, 0x01, 0, 10, 0xFFE4), TextRun("b", 6)},
       "<span style=\"font-family: Arial;\">a</span>"
       "<span style=\"font-family: Arial;direction:rtl;\"><b>r</b></span>"
       "<span style=\"font-family: Arial;direction:ltr;\">b</span>"},
      {"the same font in and out of a link", "",
       join({{TextRun("a", 6)}, in_link({TextRun("b", 6)}), {TextRun("c", 6, 0x01)},
             in_link({TextRun("d", 6, 0x01)}), {TextRun("e", 6)}}),
       "<span style=\"font-family: Arial;\">a</span><a href=\"http://e.com/\" target=\"_self\">"
       "<span style=\"text-decoration:none;font-family: Arial;\">b</span></a>"
       "<span style=\"font-family: Arial;\"><b>c</b></span>"
       "<a href=\"http://e.com/\" target=\"_self\">"
       "<span style=\"text-decoration:none; font-family: Arial;\"><b>d</b></span></a>"
       "<span style=\"font-family: Arial;\">e</span>"},
      {"more fonts in turn than are kept", "",
       {TextRun("a", 6, 0, 0, 11), TextRun("b", 6, 0, 0, 12), TextRun("c", 6, 0, 0, 13),
        TextRun("d", 6, 0, 0, 14), TextRun("e", 6, 0, 0, 15), TextRun("f", 6, 0, 0, 11),
        TextRun("g", 6, 0, 0, 15), TextRun("h", 6, 0, 0, 12)},
       "<span style=\"font-size:11pt; font-family: Arial;\">a</span>"
       "<span style=\"font-size:12pt; font-family: Arial;\">b</span>"
       "<span style=\"font-size:13pt; font-family: Arial;\">c</span>"
       "<span style=\"font-size:14pt; font-family: Arial;\">d</span>"
       "<span style=\"font-size:15pt; font-family: Arial;\">e</span>"
       "<span style=\"font-size:11pt; font-family: Arial;\">f</span>"
       "<span style=\"font-size:15pt; font-family: Arial;\">g</span>"
       "<span style=\"font-size:12pt; font-family: Arial;\">h</span>"},
      {"text effects", "CSS3=Yes",
       {TextRun("a", 6, 0x80), TextRun("b", 6, 0x90), TextRun("c", 6, 0x81), TextRun("d", 6, 0xA0),
        TextRun("e", 6, 0x90)},
       "<span style=\"text-shadow:1px 0px 1px rgba(0,0,0,.2);font-family: Arial;\">a</span>"
       "<span style=\"text-shadow: -1px -1px 1px rgba(0,0,0,.2);font-family: Arial;\">b</span>"
       "<span style=\"text-shadow:1px 0px 1px rgba(0,0,0,.2);font-family: Arial;\"><b>c</b></span>"
       "<span style=\"text-shadow:2px 2px 1px rgba(0,0,0,.2);font-family: Arial;\">d</span>"
       "<span style=\"text-shadow: -1px -1px 1px rgba(0,0,0,.2);font-family: Arial;\">e</span>"},
      {"suppressed faces", "SuppressFonts=Faces",
       {TextRun("a", 6, 0, 0, 12), TextRun("b", 1, 0, 0, 12), TextRun("c", 6, 0, 0, 12)},
       "<span style=\"font-size:12pt; \">a</span><span style=\"font-size:12pt; \">b</span>"
       "<span style=\"font-size:12pt; \">c</span>"},
  });
}

// A face name is written inside an attribute value: its quotes and markup
// characters as references, the bytes between them as they are.
TEST(StreamRenderer, FaceNamesAreEscapedInTheirAttribute) {
  const struct {
    const char* face;
    const char* options;
    const char* expected;
  } cases[] = {
      {"O'Neil & <Sons> \"Sans\"", "",
       "<span style=\"font-family: O&#39;Neil &amp; &lt;Sons&gt; &quot;Sans&quot;;\">x</span>"},
      {"&'Mono'", "StandardFontTags=Yes",
       "<font color='#000000' size='2' face='&amp;&#39;Mono&#39;'>x</font>"},
      {"Plain Face", "", "<span style=\"font-family: Plain Face;\">x</span>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    StreamRender r(std::string(c.options) + " " + kPlainOptions);
    RTItemState* s = r.item().state;
    RTFontFace face{7, 0, ""};
    std::snprintf(face.name, sizeof face.name, "%s", c.face);
    s->fontTable[s->fontCount] = face;
    s->fontCount = static_cast<WORD>(s->fontCount + 1);
    EXPECT_EQ(r.Render({TextRun("x", 7)}), 0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

// A text effect set by a font spec is described and rendered as the same
// effect: the effect bit alone is a shadow, with superscript an emboss, with
// subscript an extrusion. A superscript or subscript with the effect bit is
// no <sup> or <sub>.
TEST(StreamRenderer, TextEffectsRenderAsTheirFontSpecsSayThem) {
  const std::string shadow = "text-shadow:1px 0px 1px ";
  const std::string emboss = "text-shadow: -1px -1px 1px ";
  const std::string extrude = "text-shadow:2px 2px 1px ";
  struct EffectCase {
    const char* spec;
    BYTE attributes;
    const char* description;
    std::string style;  // of the span, before the shade
  };
  const EffectCase cases[] = {
      {"SHADOW", 0x80, "Shadowed", shadow},
      {"EMBOSS", 0x90, "Embossed", emboss},
      {"EXTRUDE", 0xA0, "Extruded", extrude},
      {"Bold EXTRUDE", 0xA1, "Bold Extruded", extrude},
      {"Embossed Extruded", 0xB0, "Embossed Extruded", emboss},
  };
  // The CSS3= features of the render: the shade is rgba with its rgba bit.
  const struct {
    WORD features;
    const char* shade;
  } css3[] = {{kCss3All, "rgba(0,0,0,.2)"}, {kCss3Text, "#888888"}};
  for (const EffectCase& c : cases) {
    for (const auto& o : css3) {
      SCOPED_TRACE(std::string(c.spec) + " " + o.shade);
      StreamRender r(kPlainOptions);
      r.p()->css3_features = o.features;
      RTFontSpec spec;
      ASSERT_EQ(ParseFontSpec(c.spec, nullptr, &r.item(), &spec), 0);
      const BYTE attributes = spec.font[0].attributes;
      EXPECT_EQ(attributes, c.attributes);
      char description[kFontTextSize];
      ASSERT_EQ(FontToText(MakeFont(1, attributes, 0, 10), nullptr, &r.item(), description,
                           kFontPropertyAttributes),
                0);
      EXPECT_STREQ(description, c.description);
      ASSERT_EQ(r.Render({TextRun("e", 1, attributes)}), 0);
      const std::string bold = (attributes & 0x01) ? "<b>e</b>" : "e";
      EXPECT_EQ(r.Out(), "<span style=\"" + c.style + o.shade + ";\">" + bold + "</span>");
    }
  }
  // Without the text feature of CSS3= the effect says nothing.
  StreamRender r(kPlainOptions);
  r.p()->css3_features = kCss3All & ~kCss3Text;
  ASSERT_EQ(r.Render({TextRun("e", 1, 0x90)}), 0);
  EXPECT_EQ(r.Out(), "e");
}

TEST(StreamRenderer, AutomaticLinks) {
  const std::string long_url = "http://" + std::string(600, 'a');
  RunCases({
      {"a mail address takes the full stop", "MakeURLHotspots=Yes",
       {TextRun("write mailto:joe@example.com. now")},
       "write <a href=\"mailto:joe@example.com.\">mailto:joe@example.com.</a> now"},
      {"a web address in parentheses", "MakeURLHotspots=Yes",
       {TextRun("(see http://example.com/x)")},
       "(see <a href=\"http://example.com/x\">http://example.com/x</a>)"},
      {"an ampersand in the address", "MakeURLHotspots=Yes",
       {TextRun("go http://e.com/?a=1&b=2 x")},
       "go <a href=\"http://e.com/?a=1&amp;b=2\">http://e.com/?a=1&amp;b=2</a> x"},
      {"no links without the option", "", {TextRun("http://example.com/x")},
       "http://example.com/x"},
      {"a link ends with its run", "MakeURLHotspots=Yes",
       {TextRun("http://a.example/"), TextRun(" b", 6)},
       "<a href=\"http://a.example/\">http://a.example/</a><span style=\"font-family: Arial;\"> "
       "b</span>"},
      {"a link past 512 bytes ends like any other", "MakeURLHotspots=Yes", {TextRun(long_url)},
       "<a href=\"" + long_url.substr(0, 512) + "\">" + long_url.substr(0, 512) + "</a>" +
           long_url.substr(512)},
      {"a scheme in capitals, written as it came", "MakeURLHotspots=Yes",
       {TextRun("Has HTTPS://Example.com/ and SKYPE:joe now")},
       "Has <a href=\"HTTPS://Example.com/\">HTTPS://Example.com/</a> and "
       "<a href=\"SKYPE:joe\">SKYPE:joe</a> now"},
      {"no link without a letter or digit after the scheme, or too near the end",
       "MakeURLHotspots=Yes", {TextRun("so much: http:// and mailto:? Say http://a")},
       "so much: http:// and mailto:? Say http://a"},
      {"a scheme is read inside one record", "MakeURLHotspots=Yes",
       {TextRun("see https"), TextRun("://example.com/x now")}, "see https://example.com/x now"},
      {"a record without a colon before one with a link", "MakeURLHotspots=Yes",
       {TextRun("hush, shh "), TextRun("mailto:ann@example.com")},
       "hush, shh&nbsp;<a href=\"mailto:ann@example.com\">mailto:ann@example.com</a>"},
  });
}

// The bytes before a link are passed over in blocks: a scheme (and a
// character of several bytes) is found wherever it stands in a long record,
// among letters that only may start one.
TEST(StreamRenderer, AutomaticLinkAnywhereInALongRecord) {
  const std::string filler = "shh, Sam ms hums the MS song; ";
  for (size_t at = 0; at <= 40; ++at) {
    const std::string before = (filler + filler).substr(0, at);
    const std::string after = filler.substr(0, 40 - at) + "z";
    for (const bool links : {true, false}) {
      SCOPED_TRACE(std::to_string(at) + (links ? " links" : " no links"));
      StreamRender r(std::string(links ? "MakeURLHotspots=Yes " : "") + kPlainOptions);
      EXPECT_EQ(r.Render({TextRun(before + "(http://e.com/x)" + after)}), 0);
      const std::string url = links ? "<a href=\"http://e.com/x\">http://e.com/x</a>"
                                    : "http://e.com/x";
      EXPECT_EQ(r.Out(), before + "(" + url + ")" + after);
    }
    // The same URL ending the record: its scheme among the record's last
    // bytes.
    for (const bool links : {true, false}) {
      SCOPED_TRACE(std::to_string(at) + (links ? " links, at the end" : " no links, at the end"));
      StreamRender r(std::string(links ? "MakeURLHotspots=Yes " : "") + kPlainOptions);
      EXPECT_EQ(r.Render({TextRun(before + "http://e.com/x")}), 0);
      const std::string url = links ? "<a href=\"http://e.com/x\">http://e.com/x</a>"
                                    : "http://e.com/x";
      EXPECT_EQ(r.Out(), before + url);
    }
  }
}

TEST(StreamRenderer, AnAutomaticLinkWithAQueryReadsAsXhtml) {
  StreamRender r("MakeURLHotspots=Yes", "XHTML");
  ASSERT_EQ(r.Render({TextRun("go http://e.com/?a=1&b=2 x")}), 0);
  const std::string doc = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" + r.Out() +
                          "</p></body></html>";
  char path[] = "/tmp/qv_link_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
  ::close(fd);
  testing::ProgramRun run = testing::RunProgram("xmllint", {"--noout", path});
  if (run.code == 127) GTEST_SKIP() << "xmllint is not installed";
  testing::ProgramRun xpath =
      testing::RunProgram("xmllint", {"--xpath", "string(//*[local-name()='a']/@href)", path});
  unlink(path);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(xpath.out.substr(0, xpath.out.find_last_not_of("\n") + 1), "http://e.com/?a=1&b=2");
}

TEST(StreamRenderer, PlainText) {
  RunCases(
      {
          {"a tab as three blanks", "PreserveTabs=Yes", {TextRun("a\tb")}, "a   b"},
          {"a tab kept for the round trip", "PreserveTabs=Yes SupportRoundtrip=Yes",
           {TextRun("a\tb")}, "a<kbd class='NotesTab'>   </kbd>b"},
          {"a line break", "", {TextRun(Nul("a", "b"))}, "a\r\nb"},
          {"a lone CR as a line break", "", {TextRun("a\rb\r")}, "a\r\nb\r\n"},
          {"CR LF kept, the CR before it a line break", "", {TextRun("a\r\r\nb")},
           "a\r\n\r\nb"},
          {"a lone LF as a line break", "", {TextRun(std::string("?\0\ncrea", 7))},
           "?\r\n\r\ncrea"},
          // U+4E00 in the Unicode group holds a NUL byte, which would end the
          // output's text: it goes in the LMBCS encoder's form of the character.
          {"a character with a NUL byte", "", {TextRun(std::string("a\x14\x4e\x00z", 5))},
           "a\x10\x88\xEAz"},
          {"a paragraph break", "", {TextRun("a"), Para(), TextRun("b")}, "a\r\nb"},
          {"a graphic's caption", "",
           {TextRun("a"), Bare(0x0099), NamedRecord(0xFFCA, "Fig. 1"), TextRun("b")}, "a[Fig 1]b"},
          {"a caption bounded by its record", "",
           {Bare(0x0099), NamedRecord(0xFFCA, "F1", 4000)}, "[F1]"},
          {"markup stays text", "", {TextRun("<b>")}, "<b>"},
      },
      "Plain Text");
}

TEST(StreamRenderer, PlainTextTabWithoutTabSpaces) {
  StreamRender r(kPlainOptions, "Plain Text");
  r.p()->tab_spaces = 0;
  EXPECT_EQ(r.Render({TextRun("a\tb")}), 0);
  EXPECT_EQ(r.Out(), "a b");
}

TEST(StreamRenderer, ClosingPassAndTheDataTable) {
  {
    StreamRender r(kPlainOptions);
    r.p()->stream.data_table_open = 1;
    r.p()->stream.data_row_open = 1;
    r.p()->stream.closing_text = "<!--end-->";
    EXPECT_EQ(r.Render({TextRun("ignored")}, kRenderClosing), 0);
    EXPECT_EQ(r.Out(), "</tr></table><!--end-->");
  }
  {
    StreamRender r(kPlainOptions);
    r.p()->stream.closing_text = "<!--end-->";
    EXPECT_EQ(r.Render({}, kRenderClosing), 0);
    EXPECT_EQ(r.Out(), "<!--end-->");
  }
  {
    // The closing tag of an open data table is written again at the end.
    StreamRender r(kPlainOptions);
    r.rc().Write("x</table>");
    r.p()->stream.data_table_open = 1;
    EXPECT_EQ(r.Render({TextRun("y")}), 0);
    EXPECT_EQ(r.Out(), "xy</table>");
  }
}

TEST(StreamRenderer, DocumentStartTagsAreClosed) {
  StreamRender r(kPlainOptions);
  r.rc().Write("<html><head></head><body>");
  EXPECT_EQ(r.Render({}), 0);
  EXPECT_EQ(r.Out(), "<html><head></head><body></body></html>");
  StreamRender r2(kPlainOptions);
  r2.rc().Write("<html><body>");
  EXPECT_EQ(r2.Render({TextRun("one", 6), Para(), TextRun("two", 1, 0x02)}, kRenderContinued), 0);
  EXPECT_EQ(r2.Out(),
            "<html><body><span style=\"font-family: Arial;\">one</span><br><i>two</i></body></html>");
}

TEST(StreamRenderer, DeepNestingRendersWithoutACrash) {
  testing::LogCapture log;
  std::vector<HostRecord> records;
  constexpr int kDepth = 100000;
  records.reserve(2 * kDepth + 1);
  for (int i = 0; i < kDepth; ++i) records.push_back(Begin(0xFFAB));
  records.push_back(TextRun("deep"));
  for (int i = 0; i < kDepth; ++i) records.push_back(End(0xFFAB));
  records.push_back(TextRun("after"));
  StreamRender r(kPlainOptions);
  EXPECT_EQ(r.Render(records), 0);
  EXPECT_EQ(r.Out(), "deepafter");
  EXPECT_TRUE(log.Contains("rendered flat"));
}

TEST(StreamRenderer, AFullBufferEndsTheRenderWithItsStatus) {
  StreamRender r("OutputToEvent=No", "HTML", 2000);
  ASSERT_EQ(r.p()->flush_threshold, 0u);
  std::vector<HostRecord> records;
  for (int i = 0; i < 400; ++i) {
    records.push_back(TextRun("abcdefghij"));
    records.push_back(Para());
  }
  EXPECT_EQ(r.Render(records), 263);
  EXPECT_LT(r.Out().size(), 2000u);
}

TEST(StreamRenderer, AStreamThatRefusesTheTextFailsTheRender) {
  StreamRender r;
  r.p()->output_file = std::fopen("/dev/full", "w");
  ASSERT_NE(r.p()->output_file, nullptr);
  EXPECT_NE(r.Render({TextRun("text that cannot be written")}), 0);
}

// A damaged character (a lead byte whose second byte is NUL) is logged once
// for its record, however many pieces the record's text is written in
// (tabs cut it here), and once again for the next record.
TEST(StreamRenderer, DamagedCharactersAreLoggedOnceARecord) {
  const std::string damaged("x\x08\0", 3);
  struct Case {
    const char* name;
    std::vector<HostRecord> records;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"one record in three pieces", {TextRun("a" + damaged + "\tb" + damaged + "\tc" + damaged)}, 1},
      {"two records of one run", {TextRun("a" + damaged + "\tb" + damaged), TextRun("c" + damaged)}, 2},
      {"a sound record", {TextRun("a\tb")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    StreamRender r(kPlainOptions);
    EXPECT_EQ(r.Render(c.records), 0);
    const std::string text = log.Text();
    std::size_t lines = 0;
    for (std::size_t at = text.find("damaged characters"); at != std::string::npos;
         at = text.find("damaged characters", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.lines) << text;
  }
}

TEST(StreamRenderer, ElementsNotBuiltYetAreNamedInTheLog) {
  testing::LogCapture log;
  StreamRender r;
  EXPECT_EQ(r.Render({TextRun("a"), Bare(0x0099), Bare(0xA3), Bare(0xA4), TextRun("b"),
                      Bare(0xA5)}),
            0);
  EXPECT_TRUE(log.Contains("PXMLGr: graphic at record 2 left out: no image data"));
}

TEST(TextRuns, Helpers) {
  EXPECT_EQ(IsBlankText(" \t ", 3), 1);
  EXPECT_EQ(IsBlankText(" x", 2), 0);
  EXPECT_EQ(IsBlankText("", 0), 1);
  testing::RenderContext rc("");
  XMLProperties* p = rc.p();
  const struct {
    WORD points;
    int size;
  } sizes[] = {{6, 1}, {8, 1}, {9, 2}, {10, 2}, {12, 3}, {14, 4}, {18, 5}, {20, 6}, {24, 6}, {25, 7}};
  for (const auto& s : sizes) EXPECT_EQ(FontSizeToHtmlSize(p, s.points), s.size) << s.points;
}

TEST(TextRuns, LineBreakForms) {
  testing::RenderContext html("");
  WriteLineBreak(html.p(), 0, 0);
  WriteLineBreak(html.p(), 0, 1);
  html.p()->stream.float_written = 1;
  WriteLineBreak(html.p(), 1, 0);
  EXPECT_EQ(html.Buffer(), "<br><br style=\"line-height:1px;\"><br style=\"clear:both;\">");
  EXPECT_EQ(html.p()->stream.float_written, 0);
  testing::RenderContext xhtml("", "XHTML");
  WriteLineBreak(xhtml.p(), 0, 0);
  WriteLineBreak(xhtml.p(), 0, 1);
  xhtml.p()->stream.float_written = 1;
  WriteLineBreak(xhtml.p(), 1, 0);
  EXPECT_EQ(xhtml.Buffer(), "<br /><br style=\"line-height:1px;\" /><br style=\"clear:both;\"/>");
  testing::RenderContext tags("StandardFontTags=Yes");
  tags.p()->stream.float_written = 1;
  WriteLineBreak(tags.p(), 1, 0);
  EXPECT_EQ(tags.Buffer(), "<br clear=\"all\">");
}

TEST(TextRuns, EmptyParagraphs) {
  struct EmptyCase {
    const char* name;
    std::vector<HostRecord> records;
    int empty;
  };
  const std::vector<EmptyCase> cases = {
      {"blanks and tabs", {testing::ReferenceRecord(1), TextRun(" \t "), Para()}, 1},
      {"colour and language records", {TextRun(" "), Colour(1, 2, 3), Bare(0xFFE5), Para()}, 1},
      {"text", {TextRun(" x"), Para()}, 0},
      {"a graphic", {TextRun(" "), Bare(0x0099)}, 0},
      {"a BEGIN around text", {Begin(0xFF85), TextRun(" "), End(0xFF85)}, 1},
      {"a BEGIN of something else", {TextRun(""), Begin(0xFF8A)}, 0},
      {"the end of the list", {TextRun("  ")}, 1},
  };
  for (const EmptyCase& c : cases) {
    testing::HostList list(c.records);
    EXPECT_EQ(IsEmptyParagraph(list.node(0)), c.empty) << c.name;
  }
  EXPECT_EQ(IsEmptyParagraph(nullptr), 1);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The signatures of a list's nodes.
std::vector<WORD> Signatures(const RTRecordList* list) {
  std::vector<WORD> out;
  for (const RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    out.push_back(n->signature);
  }
  return out;
}

TEST(StreamRenderer, PassThroughOutputBecomesHtmlRecords) {
  StreamRender direct("AddNewlines=No");
  const std::vector<HostRecord> run = {TextRun("one <two>", 6), Para(), TextRun("three")};
  ASSERT_EQ(direct.Render(run), 0);
  const std::string html = direct.Out();

  StreamRender r("AddNewlines=No");
  RTActionContext ctx;
  ctx.session = &r.rc().session();
  ctx.emit.session = &r.rc().session();
  ctx.emit.item = &r.item();
  ASSERT_EQ(InitRecordBuffer(&ctx.emit), 0);
  r.p()->sink.passthru_mode = 1;
  r.p()->sink.passthru_target = &ctx;
  CDPABDEFEXT d = testing::DefaultDefinition(7);
  std::vector<HostRecord> with_definition = {testing::DefinitionRecord(d)};
  with_definition.insert(with_definition.end(), run.begin(), run.end());
  ASSERT_EQ(r.Render(with_definition), 0);
  EXPECT_EQ(r.Out(), "");
  const RTRecordList* out = r.item().state->outputRecords;
  EXPECT_EQ(Signatures(out),
            (std::vector<WORD>{0x0081, 0xFF82, 0x0083, 0xFFCC, 0xFF85, 0xFFCD}));
  const RTRecordNode* def = out->head->next;
  ASSERT_GE(def->length, 92u);
  EXPECT_EQ(testing::GetWord(def->data, 2), 92u);
  EXPECT_EQ(testing::GetWord(def->data, 4), 8u);  // the highest id of the run + 1
  EXPECT_EQ(testing::GetWord(def->next->data, 2), 8u);
  const RTRecordNode* text = def->next->next->next;
  EXPECT_EQ(std::string(text->data + 8, text->length - 8), html);

  // A later flush of the same render refers to the kept definition.
  r.rc().Write("more");
  ASSERT_EQ(FlushOutputNow(r.p(), 0), 0);
  EXPECT_EQ(Signatures(out), (std::vector<WORD>{0x0081, 0xFF82, 0x0083, 0xFFCC, 0xFF85, 0xFFCD,
                                                0x0081, 0x0083, 0xFFCC, 0xFF85, 0xFFCD}));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A $TextProperties value in stored form: the table record, then one entry
// record per (id, language).
std::string TextProperties(const std::vector<std::pair<DWORD, std::string>>& entries) {
  std::string v;
  auto word = [&](unsigned w) {
    v.push_back(static_cast<char>(w & 0xFF));
    v.push_back(static_cast<char>(w >> 8));
  };
  word(0xFF70);
  word(6);
  word(static_cast<unsigned>(entries.size()));
  for (const auto& [id, language] : entries) {
    const size_t at = v.size();
    word(0xFF80);
    word(156);
    v.append(128, '\0');
    std::string lang = language;
    lang.resize(8, '\0');
    v += lang;
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<char>((id >> (8 * i)) & 0xFF));
    v.append(12, '\0');
    EXPECT_EQ(v.size() - at, 156u);
  }
  return v;
}

HostRecord TaggedTextBegin(DWORD index) {
  testing::HostBytes body{0, 0};
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>((index >> (8 * i)) & 0xFF));
  return testing::ByteRecord(0x6F, body);
}

class TaggedText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("lang.nsf", "Lang", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("lang.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  void Properties(const std::string& value, WORD type = TYPE_COMPOSITE) {
    ASSERT_EQ(ItemAppend(note_, 0, "$TextProperties", 0, type, value.data(),
                         static_cast<DWORD>(value.size())),
              NOERROR);
  }
  testing::TempDataDir data_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(TaggedText, LanguageOfAnEntry) {
  char out[16] = {};
  EXPECT_EQ(GetTextPropertyLanguage(note_, 1, out, sizeof out), 546);
  Properties(TextProperties({{1, "EN-US"}, {4, "de"}}));
  EXPECT_EQ(GetTextPropertyLanguage(note_, 1, out, sizeof out), 0);
  EXPECT_STREQ(out, "en-us");
  EXPECT_EQ(GetTextPropertyLanguage(note_, 4, out, sizeof out), 0);
  EXPECT_STREQ(out, "de");
  EXPECT_EQ(GetTextPropertyLanguage(note_, 2, out, sizeof out), 546);
  // An entry count past the value's end reads only what is there.
  std::string cut = TextProperties({{1, "fr"}});
  cut[4] = 9;
  ItemDelete(note_, "$TextProperties", 0);
  Properties(cut);
  EXPECT_EQ(GetTextPropertyLanguage(note_, 1, out, sizeof out), 0);
  EXPECT_EQ(GetTextPropertyLanguage(note_, 2, out, sizeof out), 546);
  ItemDelete(note_, "$TextProperties", 0);
  Properties("plain", TYPE_TEXT);
  EXPECT_EQ(GetTextPropertyLanguage(note_, 1, out, sizeof out), 257);
}

TEST_F(TaggedText, RunsCarryTheirLanguage) {
  Properties(TextProperties({{1, "FR"}, {2, "x\"y"}}));
  struct LangCase {
    const char* name;
    std::vector<HostRecord> records;
    std::string expected;
  };
  const std::vector<LangCase> cases = {
      {"a tagged run", {TaggedTextBegin(1), TextRun("oui"), Bare(0x6E), TextRun("no")},
       "<span lang=\"fr\" style=\"\">oui</span>no"},
      {"a language tag that is not letters, digits and hyphens is left out",
       {TaggedTextBegin(2), TextRun("a")}, "a"},
      {"an entry the item does not have", {TaggedTextBegin(3), TextRun("a")}, "a"},
  };
  for (const LangCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(kPlainOptions);
    r.item().noteHandle = note_;
    EXPECT_EQ(r.Render(c.records), 0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

TEST(StreamRenderer, AContinuedRenderAndItsClosingPassGiveTheFullRender) {
  const std::vector<HostRecord> run = {TextRun("one", 6), Para(), TextRun("two", 1, 0x01),
                                       Begin(0xFFAB), TextRun("three"), End(0xFFAB)};
  for (const char* generation : {"HTML", "Plain Text"}) {
    SCOPED_TRACE(generation);
    StreamRender full(kPlainOptions, generation);
    full.rc().Write("<html><body>");
    ASSERT_EQ(full.Render(run), 0);
    StreamRender parts(kPlainOptions, generation);
    parts.rc().Write("<html><body>");
    ASSERT_EQ(parts.Render(run, kRenderContinued), 0);
    ASSERT_EQ(parts.Render({}, kRenderClosing), 0);
    EXPECT_EQ(parts.Out(), full.Out());
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST_F(TaggedText, UniqueIdOfADocumentFolder) {
  ORIGINATORID oid{};
  NoteGetInfo(note_, _NOTE_OID, &oid);
  char originator[40];
  std::snprintf(originator, sizeof originator, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  struct IdCase {
    const char* options;
    std::string expected;
  };
  const std::vector<IdCase> cases = {
      {"UniqueIDCalculated=c:\\exports\\doc42", "doc42"},
      {"UniqueIDCalculated=a/b/name", "name"},
      {"UniqueIDCalculated=..", originator},
      {"UniqueIDCalculated=x\\.", originator},
      {"UniqueIDFormula='\"..\"'", originator},
      {"UniqueIDFormula='\"folder\"'", "folder"},
      {"", originator},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.options);
    StreamRender r(kPlainOptions);
    r.item().noteHandle = note_;
    r.p()->attachment_handling = kHandlingDisk;
    r.rc().session().globals->currentOperationOptions = c.options;
    EXPECT_EQ(r.Render({TextRun("x")}), 0);
    EXPECT_EQ(std::string(r.p()->stream.unique_id), c.expected);
    r.rc().session().globals->currentOperationOptions = nullptr;
  }
}

TEST(StreamRenderer, FontsGetInternalStyleMappingsOnce) {
  StreamRender r(kPlainOptions);
  const DWORD arial_bold = MakeFont(6, 0x01, 0, 10);
  ASSERT_EQ(r.Render({TextRun("a", 6, 0x01), TextRun("b"), TextRun("c", 6, 0x01)}), 0);
  StyleMapping_Info* m = r.item().GetStyleMappingByFontID(arial_bold, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->styleName, "<span style=\"font-family: Arial;\"><b>");
  EXPECT_STREQ(m->faceName, "</b></span>");
  int count = 0;
  for (StyleMapping_Info* n = r.item().state->internalStyleMappings; n != nullptr; n = n->next) {
    ++count;
  }
  EXPECT_EQ(count, 2);  // Arial bold and the base font
  // The mappings change nothing of the output.
  EXPECT_EQ(r.Out(), "<span style=\"font-family: Arial;\"><b>a</b></span>b"
                     "<span style=\"font-family: Arial;\"><b>c</b></span>");
}

}  // namespace
}  // namespace qv
