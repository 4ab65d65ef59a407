// The declaration text of paragraph definitions: margins, offsets and
// percentages, indents, spacing, direction, list types and images, tab
// stops, and the hand-over for inline styles.
#include <gtest/gtest.h>
#include <gd.h>

#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/image.h"
#include "records/list_box_images.h"
#include "records/pabdef.h"
#include "render/pab_css.h"
#include "render/stream_test_support.h"
#include "support/host_records.h"

namespace qv {
namespace {

using testing::DefaultDefinition;
using testing::DefinitionRecord;
using testing::HostList;
using testing::HostRecord;

// A definition: left margin, first-line margin, right margin, the two flag
// words, and the record's length (72 plain, 92 with the extension).
CDPABDEFEXT Def(WORD lm, WORD fllm, WORD rm = 0, WORD flags = 0, WORD flags2 = 0,
                WORD length = 72) {
  CDPABDEFEXT d = DefaultDefinition(1, length);
  d.leftMargin = lm;
  d.firstLineLeftMargin = fllm;
  // Right margins count from the left edge of the page, and the expected texts give the distance
  // back from 10,800 twips: 9,360 becomes (10800 - 9360) / 1440 = 1.00in, while 12,000 lies past
  // that point and gives no text.
  d.rightMargin = rm;
  d.flags = flags;
  d.flags2 = flags2;
  d.tabs[0] = 0;
  return d;
}
// Spacings count in half lines. A line value of 1 gives 1 + 1/2 = 1.5em and 2 gives 2em, written
// as 200% for a list; the spaces above and below are plain halves, so 2 becomes 1em and 1 becomes
// 0.5em.
CDPABDEFEXT Spaced(CDPABDEFEXT d, WORD line, WORD before, WORD after) {
  d.lineSpacing = line;
  d.spacingAbove = before;
  d.spacingBelow = after;
  return d;
}
// Sets the numbers alone. They take effect when the second flag word has 0x0008 (left) or 0x0080
// (right) and the record is 92 long; on a 72-long record the 80 per cent is passed over and the
// right margin in twips is used.
CDPABDEFEXT Percent(CDPABDEFEXT d, WORD left, WORD right) {
  d.leftMarginPercent = left;
  d.rightMarginPercent = right;
  return d;
}

// Both bits belong in the first flag word. For a numbered list the second flag word picks letters
// or roman numerals, and 0 there gives decimal.
constexpr WORD kBullet = 0x0400;
constexpr WORD kNumbered = 0x1000;

// The texts of the definitions, built in order in one context (state that
// carries from one definition to the next carries here too).
std::vector<std::string> Texts(const std::string& options, const std::vector<CDPABDEFEXT>& defs) {
  // MoveStylesInline=No keeps the blank that a text may end in, which the inline hand-over cuts
  // off; the expected texts below rely on it.
  testing::StreamRender r("MoveStylesInline=No " + options);
  std::vector<HostRecord> records;
  for (const CDPABDEFEXT& d : defs) records.push_back(DefinitionRecord(d));
  HostList list(records);
  std::vector<std::string> out;
  for (size_t i = 0; i < defs.size(); ++i) {
    // Emptied before each call so that an entry holds just what its own definition wrote. The rest
    // of the context stays as the previous definition left it, which is what the carry-over test
    // needs.
    r.p()->pab.declaration[0] = '\0';
    BuildPabDeclarations(r.p(), list.node(i));
    out.emplace_back(r.p()->pab.declaration);
  }
  return out;
}
// One definition in a context of its own, so nothing from an earlier one can show in the text.
std::string Text(const std::string& options, const CDPABDEFEXT& d) { return Texts(options, {d})[0]; }

struct Case {
  const char* name;
  const char* options;
  CDPABDEFEXT def;
  std::string expected;
};

// What a disc list writes behind its left margin; for Outlook the two zero margins are left out.
// The left margin has a step at 288 twips (0.20in) from the zero position: from there it is
// written as it is, below it 0.75in is added and 0.25in of padding goes in front, so 1,727 gives
// 287 / 1440 + 0.75 = 0.95in.
const std::string kDiscList = "margin-top: 0; margin-bottom: 0; list-style-type: disc; ";

// A right percentage of 80 is written as 100 - 80 = 20%, but 5 stays 5%, and 0 and 100 write
// nothing. A list's left percentage is shared between margin and padding: 12 gives 5% and 7%, 5
// gives 0% and 5%, while 2 goes wholly to the margin.
TEST(ParagraphDeclarations, TextsOfDefinitions) {
  // Lengths are twips, 1,440 to the inch, and a left margin of 1,440 is the zero position. So
  // 2,160 gives (2160 - 1440) / 1440 = 0.50in, and a first line at 1,800 gives (1800 - 2160) /
  // 1440 = -0.25in; with RelativeIndents=No the same first line is written as 1800 / 1440 =
  // 1.25in.
  const std::vector<Case> cases = {
      {"the default paragraph", "", Def(1440, 1440), ""},
      {"an indent hanging left", "", Def(2160, 1800), "margin-left: 0.50in; text-indent: -0.25in; "},
      {"relative indents off", "RelativeIndents=No", Def(2160, 1800),
       "margin-left: 0.50in; text-indent: 1.25in; "},
      {"a bulleted list at the margin", "", Def(1440, 1440, 0, kBullet),
       "padding-left: 0.25in; margin-left: 0.75in; " + kDiscList},
      {"the same list for Outlook", "SupportOutlook=Yes", Def(1440, 1440, 0, kBullet),
       "padding-left: 0.25in; margin-left: 0.75in; list-style-type: disc; "},
      {"a list indented 1.2 in", "", Def(1728, 1728, 0, kBullet),
       "margin-left: 0.20in; " + kDiscList},
      {"a list indented one twip less", "", Def(1727, 1727, 0, kBullet),
       "padding-left: 0.25in; margin-left: 0.95in; " + kDiscList},
      {"lower-alpha numbering", "", Def(1440, 1440, 0, kNumbered, 0x1802),
       "padding-left: 0.25in; margin-left: 0.75in; margin-top: 0; margin-bottom: 0; "
       "list-style-type: lower-alpha; "},
      {"upper-alpha numbering", "", Def(1440, 1440, 0, kNumbered, 0x1800),
       "padding-left: 0.25in; margin-left: 0.75in; margin-top: 0; margin-bottom: 0; "
       "list-style-type: upper-alpha; "},
      {"upper-roman numbering", "", Def(1440, 1440, 0, kNumbered, 0x0802),
       "padding-left: 0.25in; margin-left: 0.75in; margin-top: 0; margin-bottom: 0; "
       "list-style-type: upper-roman; "},
      {"lower-roman numbering", "", Def(1440, 1440, 0, kNumbered, 0x1002),
       "padding-left: 0.25in; margin-left: 0.75in; margin-top: 0; margin-bottom: 0; "
       "list-style-type: lower-roman; "},
      {"decimal numbering", "", Def(1440, 1440, 0, kNumbered),
       "padding-left: 0.25in; margin-left: 0.75in; margin-top: 0; margin-bottom: 0; "
       "list-style-type: decimal; "},
      {"a right margin of 80 per cent", "", Percent(Def(1440, 1440, 0, 0, 0x0080, 92), 0, 80),
       "margin-right:20%; "},
      {"a right margin of 5 per cent", "", Percent(Def(1440, 1440, 0, 0, 0x0080, 92), 0, 5),
       "margin-right:5%; "},
      {"a right margin of 100 per cent", "", Percent(Def(1440, 1440, 0, 0, 0x0080, 92), 0, 100), ""},
      {"a right margin of 0 per cent", "", Percent(Def(1440, 1440, 0, 0, 0x0080, 92), 0, 0), ""},
      {"the percentage flag on a plain record takes the basic rule", "",
       Percent(Def(1440, 1440, 8640, 0, 0x0080), 0, 80), "margin-right: 1.50in; "},
      {"a list at 5 per cent", "", Percent(Def(1440, 1440, 0, kBullet, 0x0008, 92), 5, 0),
       "margin-left:0%; padding-left:5%; " + kDiscList},
      {"a list at 12 per cent", "", Percent(Def(1440, 1440, 0, kBullet, 0x0008, 92), 12, 0),
       "margin-left:5%; padding-left:7%; " + kDiscList},
      {"a list at 2 per cent", "", Percent(Def(1440, 1440, 0, kBullet, 0x0008, 92), 2, 0),
       "margin-left:2%; " + kDiscList},
      {"a paragraph at 10 per cent", "", Percent(Def(1440, 1440, 0, 0, 0x0008, 92), 10, 0),
       "margin-left:10%; "},
      {"double spacing in p blocks", "UsePTags=Yes", Spaced(Def(1440, 1440), 2, 0, 0),
       "line-height: 2em; margin-top: 0em; margin-bottom: 0em; "},
      {"one and a half spacing, space before and after", "", Spaced(Def(1440, 1440), 1, 2, 1),
       "line-height: 1.5em; margin-top: 1em; margin-bottom: 0.5em; "},
      {"list spacing", "", Spaced(Def(1440, 1440, 0, kBullet), 2, 1, 0),
       "padding-left: 0.25in; margin-left: 0.75in; margin-top: 0; margin-bottom: 0; "
       "line-height: 200%; margin-top: 0.5em; list-style-type: disc; "},
      {"a page break before", "", Def(1440, 1440, 0, 0x0001), "page-break-before:always; "},
      {"font tags: no break and no spacing for paragraphs", "StandardFontTags=Yes",
       Spaced(Def(1440, 1440, 0, 0x0001), 2, 2, 2), ""},
      {"font tags: lists keep margins, spacing and style", "StandardFontTags=Yes",
       Spaced(Def(1440, 1440, 0, kBullet | 0x0001), 2, 0, 0),
       "padding-left: 0.25in; margin-left: 0.75in; margin-top: 0; margin-bottom: 0; "
       "line-height: 200%; list-style-type: disc; "},
      {"the right margin inside the default table width", "", Def(1440, 1440, 9360),
       "margin-right: 1.00in; "},
      {"a right margin past the reach of the table width", "", Def(1440, 1440, 12000), ""},
      {"a width with default margins", "", Def(1440, 1440, 5760, 0, 0x0100), "width: 3.00in; "},
      {"the right margin left to the default", "", Def(1440, 1440, 9360, 0, 0x0400), ""},
      {"a left offset", "", [] {
         // The offset takes the place of leftMargin once 0x0004 is set: (2880 - 1440) / 1440 =
         // 1.00in, although leftMargin stays at the zero position.
         CDPABDEFEXT d = Def(1440, 1440, 0, 0, 0x0004, 92);
         d.leftMarginOffset = 2880;
         return d;
       }(),
       "margin-left: 1.00in; "},
      {"a left offset with a first-line offset", "", [] {
         // 0x0010 adds the first-line offset, which counts against the left one: (2160 - 2880) /
         // 1440 = -0.50in.
         CDPABDEFEXT d = Def(1440, 1440, 0, 0, 0x0014, 92);
         d.leftMarginOffset = 2880;
         d.firstLineOffset = 2160;
         return d;
       }(),
       "margin-left: 1.00in; text-indent: -0.50in; "},
      {"a first-line offset of 0 with relative indents off", "RelativeIndents=No", [] {
         // The first-line offset is left at 0, yet its flag is set, so an indent is still written:
         // (0 - 1440) / 1440 = -1.00in.
         CDPABDEFEXT d = Def(1440, 1440, 0, 0, 0x0014, 92);
         d.leftMarginOffset = 2880;
         return d;
       }(),
       "margin-left: 1.00in; text-indent: -1.00in; "},
      {"an EPUB paragraph centred", "", [] {
         // No EPUB option is set in this case, so justification 3 adds nothing to the text; with
         // ropt::EPubPage the same definition gives a text-align, as a later test shows.
         CDPABDEFEXT d = Def(1440, 1440);
         d.justification = 3;
         return d;
       }(),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(c.options, c.def), c.expected);
  }
}

TEST(ParagraphDeclarations, StateCarriedFromOneDefinitionToTheNext) {
  const std::string checked = std::string("list-style-image: url('") + kCheckedBoxImage + "'); ";
  // 0x0002 in the second flag word asks for the checked box. The plain list behind it has to write
  // an empty url, because the image of the previous definition would otherwise be carried on.
  const std::vector<std::string> lists =
      Texts("", {Def(1440, 1440, 0, kBullet, 0x0002), Def(1440, 1440, 0, kBullet)});
  EXPECT_EQ(lists[0], "padding-left: 0.25in; margin-left: 0.75in; " + kDiscList + checked);
  EXPECT_EQ(lists[1], "padding-left: 0.25in; margin-left: 0.75in; " + kDiscList +
                          "list-style-image: url(''); ");
  // 0x2000 asks for the unchecked box and also turns the disc into a circle.
  EXPECT_EQ(Texts("", {Def(1440, 1440, 0, kBullet, 0x2000)})[0],
            "padding-left: 0.25in; margin-left: 0.75in; margin-top: 0; margin-bottom: 0; "
            "list-style-type: circle; list-style-image: url('" +
                std::string(kUncheckedBoxImage) + "'); ");
  // Outlook: the check graphic option instead of the box; without one no image.
  EXPECT_EQ(Texts("SupportOutlook=Yes CSSCheckBulletGraphic=check.gif",
                  {Def(1440, 1440, 0, kBullet, 0x0002)})[0],
            "padding-left: 0.25in; margin-left: 0.75in; list-style-type: disc; "
            "list-style-image: url('check.gif'); ");
  EXPECT_EQ(Texts("SupportOutlook=Yes", {Def(1440, 1440, 0, kBullet, 0x0002)})[0],
            "padding-left: 0.25in; margin-left: 0.75in; list-style-type: disc; ");

  // A left-to-right definition writes no direction until a right-to-left one has gone before it;
  // after that it must say ltr, as the third text does while the equal first one is empty.
  const std::vector<std::string> directions =
      Texts("", {Def(1440, 1440), Def(1440, 1440, 0, 0, 0x4000), Def(1440, 1440)});
  EXPECT_EQ(directions[0], "");
  EXPECT_EQ(directions[1], "direction: rtl;");
  EXPECT_EQ(directions[2], "direction: ltr;");

  // EPUB pages align by declaration.
  CDPABDEFEXT centred = Def(1440, 1440);
  centred.justification = 3;
  testing::StreamRender r("MoveStylesInline=No");
  // Set on the context itself, and before the build, because the alignment is decided while the
  // text is built.
  SetRenderOption(r.p(), ropt::EPubPage, true);
  HostList list({DefinitionRecord(centred)});
  BuildPabDeclarations(r.p(), list.node(0));
  EXPECT_STREQ(r.p()->pab.declaration, "text-align: center;");
}

TEST(ParagraphDeclarations, TabStopsForRoundTrips) {
  // Each stop is written as a letter and its position in inches with three decimals, so 4,320
  // twips centred is "C3.000 ". The whole list appears with SupportRoundtrip= alone.
  CDPABDEFEXT two = Def(1440, 1440);
  two.tabCount = 2;
  two.tabs[0] = 1440;
  two.tabs[1] = 4320;
  two.tabTypes = 0x3 << 2;  // the second stop centred
  EXPECT_EQ(Text("SupportRoundtrip=Yes", two), "--notestabs:L1.000 C3.000 ;");
  EXPECT_EQ(Text("", two), "");

  // Twenty stops: the kinds of stops 17 to 20 are those of stops 1 to 4.
  CDPABDEFEXT twenty = Def(1440, 1440);
  twenty.tabCount = 20;
  for (int i = 0; i < 20; ++i) twenty.tabs[i] = static_cast<short>((i + 1) * 720);
  // Two bits per stop, the first stop lowest: 0 left, 1 right, 2 decimal, 3 centre. Sixteen kinds
  // fill 32 bits, and stop 17 starts again at the first pair, which is why the string below ends
  // in RDCL.
  twenty.tabTypes = 0x1 | (0x2 << 2) | (0x3 << 4);  // right, decimal, centre, then left
  const std::string kinds = "RDCLLLLLLLLLLLLLRDCL";
  std::string expected = "--notestabs:";
  char stop[16];
  for (int i = 0; i < 20; ++i) {
    std::snprintf(stop, sizeof stop, "%c%5.3f ", kinds[i], (i + 1) * 0.5);
    expected += stop;
  }
  EXPECT_EQ(Text("SupportRoundtrip=Yes", twenty), expected + ";");
}

TEST(ParagraphDeclarations, InlineStylesLoseTheTrailingBlank) {
  // With inline styles the text goes into a style attribute, so "margin-left: 0.50in; " loses its
  // last blank.
  testing::StreamRender r("MoveStylesInline=Yes");
  HostList list({DefinitionRecord(Def(2160, 2160))});
  BuildPabDeclarations(r.p(), list.node(0));
  EXPECT_STREQ(r.p()->pab.declaration, "margin-left: 0.50in;");
}

// An image that does not fit is dropped as a whole declaration, never cut in the middle, and the
// text in front of it stays intact.
TEST(ParagraphDeclarations, AnImageTooLongForTheTextIsLeftOut) {
  const std::string image(2100, 'a');
  const std::string text = Text("CSSBulletGraphic=" + image, Def(1440, 1440, 0, kBullet));
  EXPECT_EQ(text, "padding-left: 0.25in; margin-left: 0.75in; " + kDiscList);
  // One that fits is written whole.
  const std::string fits(1800, 'b');
  EXPECT_EQ(Text("CSSBulletGraphic=" + fits, Def(1440, 1440, 0, kBullet)),
            "padding-left: 0.25in; margin-left: 0.75in; " + kDiscList + "list-style-image: url('" +
                fits + "'); ");
}

TEST(ParagraphDeclarations, BoxImagesAreSevenBySevenGifs) {
  struct Box {
    const char* uri;
    bool centre_filled;
  };
  for (const Box& box : {Box{kUncheckedBoxImage, false}, Box{kCheckedBoxImage, true}}) {
    const std::string uri = box.uri;
    const std::string prefix = "data:image/gif;base64,";
    ASSERT_EQ(uri.compare(0, prefix.size(), prefix), 0);
    std::string gif;
    // The asserts stop the test here on a bad prefix or bad base64, since the decoding below needs
    // whole GIF bytes.
    ASSERT_TRUE(Base64Decode(uri.substr(prefix.size()), &gif));
    ASSERT_EQ(gif.compare(0, 6, "GIF89a"), 0);
    gdImagePtr im = image::Decode(reinterpret_cast<const BYTE*>(gif.data()), gif.size());
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(gdImageSX(im), 7);
    EXPECT_EQ(gdImageSY(im), 7);
    const int transparent = gdImageGetTransparent(im);
    // The transparent colour may itself be stored as black, so its palette index is ruled out
    // before the colour parts are looked at.
    auto black = [&](int x, int y) {
      const int c = gdImageGetPixel(im, x, y);
      return c != transparent && gdImageRed(im, c) == 0 && gdImageGreen(im, c) == 0 &&
             gdImageBlue(im, c) == 0;
    };
    // One pass checks all four edges of the frame, row and column 0 and 6.
    for (int i = 0; i < 7; ++i) {
      EXPECT_TRUE(black(i, 0) && black(i, 6) && black(0, i) && black(6, i)) << i;
    }
    // The pixel just inside the corner stays clear in both images, so a solid black square would
    // not pass as a checked box.
    EXPECT_FALSE(black(1, 1));
    EXPECT_EQ(black(3, 3), box.centre_filled);
    EXPECT_EQ(black(2, 4), box.centre_filled);
    // The decoded image belongs to the test and is freed once per turn of the loop.
    gdImageDestroy(im);
  }
  EXPECT_EQ(std::string(kCheckedBoxImage).size(), 350u);
}

}  // namespace
}  // namespace qv
