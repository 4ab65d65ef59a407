// Element attributes from HTML-properties records and box CSS from border
// records, as the table, graphic, layer and paragraph renderers take them.
#include "render/element_attributes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "options/lengths.h"
#include "render/start_tag.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::HostBytes;
using testing::HostList;
using testing::HostRecord;
using testing::RenderContext;

// An HTML-properties record of six texts (id, class, style, title, other,
// name); claimed, when given, replaces the lengths written in the header.
HostRecord Attributes(const std::vector<std::string>& texts, std::vector<int> claimed = {},
                      WORD sig = SIG_CD_IDNAME) {
  HostBytes body(22, 0);
  for (size_t i = 0; i < 6; ++i) {
    const std::string t = i < texts.size() ? texts[i] : "";
    const int n = i < claimed.size() ? claimed[i] : static_cast<int>(t.size());
    testing::PutWord(body, 2 * i, static_cast<unsigned>(n));
    body.insert(body.end(), t.begin(), t.end());
  }
  return testing::WordRecord(sig, body);
}

// The attributes written for one record, in a render context of options.
std::string Written(const std::string& options, const HostRecord& record,
                    const char* other = nullptr, std::string* style = nullptr,
                    STATUS* status = nullptr) {
  RenderContext rc(options);
  HostList list({record});
  char buffer[256] = "unchanged";
  const STATUS st = WriteElementAttributes(list.node(0), rc.p(), other,
                                           style != nullptr ? buffer : nullptr, sizeof buffer);
  if (style != nullptr) *style = buffer;
  if (status != nullptr) *status = st;
  return rc.Buffer();
}

// The same attributes added to a start tag ("<x" ... ">" taken off the
// tag's text). author, when given, is asked whether the author's text
// names it.
std::string Added(const std::string& options, const HostRecord& record,
                  const char* other = nullptr, const char* author = nullptr,
                  bool* author_has = nullptr) {
  RenderContext rc(options);
  HostList list({record});
  StartTag tag(rc.p(), "x", list.node(0));
  AddElementAttributes(list.node(0), rc.p(), other, &tag, nullptr, 0);
  if (author != nullptr) *author_has = tag.AuthorHas(author);
  EXPECT_TRUE(tag.Write());
  const std::string written = rc.Buffer();
  EXPECT_EQ(written.substr(0, 2), "<x");
  EXPECT_EQ(written.back(), '>');
  return written.substr(2, written.size() - 3);
}

TEST(ElementAttributes, Texts) {
  struct Case {
    const char* name;
    std::string options;
    std::vector<std::string> texts;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"id and class", "", {"t1", "grid"}, " id=\"t1\" class=\"grid\""},
      {"every text, name after id", "", {"i", "c", "s:1", "t", "", "n"},
       " id=\"i\" name=\"n\" class=\"c\" style=\"s:1\" title=\"t\""},
      {"a title with quotes", "", {"", "", "", "a \"b\""}, " title=\"a &quot;b&quot;\""},
      {"markup in an id", "", {"a<b>&"}, " id=\"a&lt;b&gt;&amp;\""},
      {"no texts", "", {}, ""},
      {"engine keys leave the other attributes", "", {"", "", "", "", "Caption='Q1' border=1"},
       " border=1"},
      {"every engine key", "",
       {"", "", "", "", "OrsanDataTable=1 OrsanTH=x src=a.gif OrsanTHEAD=1 OrsanTBODY=1 "
                        "OrsanTFOOT=1 width=3"},
       " width=3"},
      {"other attributes with their own blank", "", {"", "", "", "", " data-x=1"}, " data-x=1"},
      {"auto quote", "AutoQuoteHTMLParams=Yes", {"", "", "", "", "width=10 align=center"},
       " width=\"10\" align=\"center\""},
      {"auto quote leaves a quoted value", "AutoQuoteHTMLParams=Yes",
       {"", "", "", "", "width='10'"}, " width='10'"},
      {"auto quote: a quote inside a value", "AutoQuoteHTMLParams=Yes",
       {"", "", "", "", "alt=it's"}, " alt=\"it&quot;s\""},
      {"auto quote keeps the engine keys", "AutoQuoteHTMLParams=Yes",
       {"", "", "", "", "Caption=Q1"}, " Caption=\"Q1\""},
      // An author's text can never end the start tag.
      {"markup in the other attributes", "", {"", "", "", "", "x\"><script>"},
       " x\"&gt;&lt;script&gt;\""},
      {"and with auto quote", "AutoQuoteHTMLParams=Yes", {"", "", "", "", "a=\"x\"><b"},
       " a=\"x\"&gt;&lt;b"},
      {"an open auto-quoted value closed", "AutoQuoteHTMLParams=Yes",
       {"", "", "", "", "onclick=go<"}, " onclick=\"go&lt;\""},
      {"an open quote closed", "", {"", "", "", "", "title='abc"}, " title='abc'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(c.options, Attributes(c.texts)), c.expected);
    // Added to a start tag, the same bytes.
    EXPECT_EQ(Added(c.options, Attributes(c.texts)), c.expected);
  }
}

// An EPUB page has no name attribute: a name becomes the element's id when
// it has none and the name can be an id (a link to the name still finds
// the element), else it is left out; written or added to a tag alike.
TEST(ElementAttributes, EpubPageNamesBecomeIds) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a name without an id is the id", {"", "c", "", "", "", "sec-1.a_b"},
       " id=\"sec-1.a_b\" class=\"c\""},
      {"beside an id the name is left out", {"i", "", "", "", "", "n"}, " id=\"i\""},
      {"a name no id can be is left out", {"", "", "", "", "", "2 words"}, ""},
      {"markup in a name is no id", {"", "", "", "", "", "a\"><b"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRecord record = Attributes(c.texts);
    {
      RenderContext rc("");
      SetRenderOption(rc.p(), ropt::EPubPage, true);
      HostList list({record});
      EXPECT_EQ(WriteElementAttributes(list.node(0), rc.p(), nullptr, nullptr, 0), 0);
      EXPECT_EQ(rc.Buffer(), c.expected);
    }
    RenderContext rc("");
    SetRenderOption(rc.p(), ropt::EPubPage, true);
    HostList list({record});
    StartTag tag(rc.p(), "x", list.node(0));
    AddElementAttributes(list.node(0), rc.p(), nullptr, &tag, nullptr, 0);
    EXPECT_TRUE(tag.Write());
    EXPECT_EQ(rc.Buffer(), "<x" + c.expected + ">");
  }
}

// In a start tag the other attributes are the author's: the tag finds
// their names (the engine's own attributes are not the author's), and a
// long text given in pieces is whole.
TEST(ElementAttributes, AddedAsTheAuthorsText) {
  const HostRecord r = Attributes({"i", "", "", "t", "Width=3 data-x='a b' align"});
  bool has = false;
  EXPECT_EQ(Added("", r, nullptr, "width", &has), " id=\"i\" title=\"t\" Width=3 data-x='a b' align");
  EXPECT_TRUE(has);
  Added("", r, nullptr, "align", &has);
  EXPECT_TRUE(has);
  Added("", r, nullptr, "id", &has);
  EXPECT_FALSE(has);
  Added("", r, nullptr, "b'", &has);
  EXPECT_FALSE(has);
  // The caller's text in place of the record's, cleaned of the engine keys.
  Added("", r, "Caption='Q' cellpadding=2", "cellpadding", &has);
  EXPECT_TRUE(has);
  const std::string wide(6000, 'a');
  EXPECT_EQ(Added("", Attributes({}), ("x=" + wide + " src=y k").c_str(), "k", &has),
            " x=" + wide + " k");
  EXPECT_TRUE(has);
}

TEST(ElementAttributes, CallerTextAndStyleBuffer) {
  const HostRecord r = Attributes({"i", "", "color: red; \"x\"", "", "border=9"});
  std::string style;
  EXPECT_EQ(Written("", r, nullptr, &style), " id=\"i\" border=9");
  EXPECT_EQ(style, "color: red; &quot;x&quot;");
  // The caller's text replaces the record's, cleaned of the engine keys.
  EXPECT_EQ(Written("", r, "Caption=\"T\" cellpadding=2", &style), " id=\"i\" cellpadding=2");
  EXPECT_EQ(Written("", Attributes({}), "", &style), "");
  EXPECT_EQ(style, "");
  // A long text is copied into a block of its own.
  const std::string wide(6000, 'a');
  STATUS status = 1;
  EXPECT_EQ(Written("", Attributes({}), ("x=" + wide + " src=y").c_str(), nullptr, &status),
            " x=" + wide);
  EXPECT_EQ(status, 0);
}

// Lengths are bounded by the record: a text running past its end is cut
// there, the texts after it are absent, and nothing is read past the record
// (the test records are exact heap blocks: ASan sees any read beyond).
TEST(ElementAttributes, LengthsPastTheRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<int> claimed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a class past the end is cut", {"i", "cls"}, {1, 900}, " id=\"i\" class=\"cls\""},
      {"texts after it are absent", {"i", "c", "", "t"}, {1, 60000, 0, 1}, " id=\"i\" class=\"ct\""},
      {"an id of every length", {"abc"}, {0xFFFF}, " id=\"abc\""},
      {"other attributes past the end", {"", "", "", "", "w=1"}, {0, 0, 0, 0, 400}, " w=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written("", Attributes(c.texts, c.claimed)), c.expected);
    EXPECT_EQ(Added("", Attributes(c.texts, c.claimed)), c.expected);
  }
  // A record shorter than its header has no texts.
  EXPECT_EQ(Written("", testing::WordRecord(SIG_CD_IDNAME, {3, 0, 0})), "");
  RenderContext rc("");
  EXPECT_EQ(WriteElementAttributes(nullptr, rc.p(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(rc.Buffer(), "");
}

// A border record: style, four widths (top, left, bottom, right), drop
// shadow and its width, paddings and margins (top, left, bottom, right) and
// an RGB colour when given.
struct Border {
  WORD style = 1;
  WORD widths[4] = {1, 1, 1, 1};
  bool shadow = false;
  WORD shadow_width = 12;
  WORD inner[4] = {};
  WORD outer[4] = {};
  bool rgb = false;
  BYTE colour[3] = {};
};
HostRecord BorderRecord(const Border& b, size_t cut = 0) {
  CDBorderInfo r;
  r.borderStyle = b.style;
  r.thicknessTop = b.widths[0];
  r.thicknessLeft = b.widths[1];
  r.thicknessBottom = b.widths[2];
  r.thicknessRight = b.widths[3];
  r.borderFlags = b.shadow ? kBorderDropShadow : 0;
  r.dropShadowWidth = b.shadow_width;
  r.innerTop = b.inner[0];
  r.innerLeft = b.inner[1];
  r.innerBottom = b.inner[2];
  r.innerRight = b.inner[3];
  r.outerTop = b.outer[0];
  r.outerLeft = b.outer[1];
  r.outerBottom = b.outer[2];
  r.outerRight = b.outer[3];
  if (b.rgb) {
    r.color.flags = kColorFlagRgb;
    r.color.red = b.colour[0];
    r.color.green = b.colour[1];
    r.color.blue = b.colour[2];
  }
  HostRecord h{SIG_CD_BORDERINFO, HostBytes(sizeof r)};
  std::memcpy(h.bytes.data(), &r, sizeof r);
  h.bytes.resize(sizeof r - cut);
  return h;
}

// The box text under the CSS3= bits css3 and the options.
std::string Box(WORD css3, const std::string& options, const HostRecord& record) {
  RenderContext rc(options);
  rc.p()->css3_features = css3;
  HostList list({record});
  char out[kBoxCssSize];
  return WriteBorderBoxCss(list.node(0), rc.p(), out, sizeof out);
}

TEST(BorderBoxCss, Boxes) {
  constexpr WORD kNoBox = kCss3Rgba;
  Border solid;
  Border sides;
  sides.widths[0] = 2;
  sides.widths[1] = 0;
  sides.widths[2] = 2;
  sides.widths[3] = 0;
  Border shadow;
  shadow.shadow = true;
  Border shadow_unequal = shadow;
  shadow_unequal.widths[0] = 3;
  Border wide_shadow = shadow;
  for (WORD& w : wide_shadow.widths) w = 12;
  Border coloured;
  coloured.style = 7;
  coloured.rgb = true;
  coloured.colour[0] = 10;
  coloured.colour[1] = 20;
  coloured.colour[2] = 30;
  Border spaced;
  spaced.style = 0;
  spaced.inner[0] = spaced.inner[1] = spaced.inner[2] = spaced.inner[3] = 4;
  spaced.outer[0] = 1;
  spaced.outer[3] = 2;
  Border odd_style;
  odd_style.style = 42;
  struct Case {
    const char* name;
    WORD css3;
    std::string options;
    Border border;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"solid, one width", kNoBox, "", solid, " border-style:solid;border-width:1px;"},
      {"solid with the CSS3 box", kCss3All, "", solid, " border-style:solid;border-width: 1px 1px 1px 1px;"},
      {"top and bottom only", kNoBox, "", sides,
       " border-style:solid none solid none;border-width: 2px 0px 2px 0px;"},
      {"drop shadow without the CSS3 box", kNoBox, "", shadow,
       " border-style:inset;border-color:rgba(211,211,211,0.5);border-width: 1px 6px 6px 1px;"},
      {"and without rgba", kCss3Text, "", shadow,
       " border-style:inset;border-color:rgb(211,211,211);border-width: 1px 6px 6px 1px;"},
      {"drop shadow with the CSS3 box", kCss3All, "LogImprovements=Yes", shadow,
       " border-style:inset;box-shadow: 6px 6px 4px #888888;border-width: 1px 1px 1px 1px;"},
      {"a wide drop shadow", kNoBox, "", wide_shadow,
       " border-style:inset;border-color:rgba(211,211,211,0.5);border-width:12px;"},
      {"a shadow with unequal widths", kNoBox, "", shadow_unequal,
       " border-style:inset inset inset inset;border-color:rgba(211,211,211,0.5);"
       "border-width:0px 6px 6px 0px;"},
      {"and with the CSS3 box", kCss3All, "", shadow_unequal,
       " border-style:inset inset inset inset;box-shadow: 6px 6px 4px #888888;"},
      {"a dotted coloured border", kNoBox, "", coloured,
       " border-style:dotted;border-color:rgb(10,20,30);border-width:1px;"},
      {"no style, margins and paddings", kNoBox, "", spaced,
       " border-style:none;border-width:1px;margin: 1px 2px 0px 0px;padding:4px;"},
      {"a style number out of range", kNoBox, "", odd_style, " border-style:solid;border-width:1px;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Box(c.css3, c.options, BorderRecord(c.border)), c.expected);
  }
}

TEST(BorderBoxCss, NoRecordAndShortRecords) {
  EXPECT_EQ(Box(kCss3All, "", BorderRecord(Border{}, 1)), " ");
  EXPECT_EQ(Box(kCss3All, "", BorderRecord(Border{}, 52)), " ");
  RenderContext rc("");
  char out[kBoxCssSize];
  EXPECT_STREQ(WriteBorderBoxCss(nullptr, rc.p(), out, sizeof out), " ");
  // A box text cut by a small buffer stays terminated.
  HostList list({BorderRecord(Border{})});
  char small[8];
  EXPECT_STREQ(WriteBorderBoxCss(list.node(0), rc.p(), small, sizeof small), " border");
}

TEST(BorderBoxCss, ShadowCountsAnImprovement) {
  RenderContext rc("LogImprovements=Yes");
  Border shadow;
  shadow.shadow = true;
  HostList list({BorderRecord(shadow)});
  char out[kBoxCssSize];
  WriteBorderBoxCss(list.node(0), rc.p(), out, sizeof out);
  EXPECT_EQ(rc.p()->stream.improvement_count, 1);
}

// A paragraph framed by a border record: its block carries the box.
TEST(BorderBoxCss, FramedParagraphs) {
  Border spaced;
  spaced.outer[0] = 3;
  spaced.outer[3] = 5;
  const HostRecord def = testing::DefinitionRecord(testing::DefaultDefinition(1));
  struct Case {
    const char* name;
    std::string options;
    Border border;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"inline styles", "", Border{},
       "<div style=\" border-style:solid;border-width:1px;\" align='left'>a</div>"},
      {"with its outer spacing", "", spaced,
       "<div style=\" border-style:solid;border-width:1px;margin: 3px 5px 0px 0px;\" vspace=\"3\" "
       "hspace=\"5\" align='left'>a</div>"},
      {"classes (the item's first paragraph has no alignment)", "MoveStylesInline=No", Border{},
       "<div style=\" border-style:solid;border-width:1px;\">a</div>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StreamRender r(
        "AddNewlines=No ForceFontSize=No ForceFontFace=No WrapMailFields=Yes " + c.options);
    r.p()->css3_features = kCss3Rgba;
    EXPECT_EQ(r.RenderWithDefinitions(
                  {def, testing::ReferenceRecord(1), BorderRecord(c.border), testing::TextRun("a")}),
              0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

}  // namespace
}  // namespace qv
