// Horizontal rules: one hr element per rule record, with the alignment of
// its paragraph, old-style or CSS sizes, noshade and its colour or gradient.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/colors.h"
#include "options/lengths.h"
#include "render/stream_test_support.h"

namespace qv {
namespace {

using testing::HostBytes;
using testing::HostRecord;
using testing::StreamRender;
using testing::TextRun;

// RunCases appends a case's own options directly to this text, so the space at its end keeps the
// last setting here apart from the first one of the case.
const std::string kBase =
    "AddNewlines=No ForceFontSize=No ForceFontFace=No WAICompliant=No WrapMailFields=Yes ";

// A rule record (16 bytes): flags, width, height, colour index.
HostRecord Rule(DWORD flags = kRuleFitToWindow, WORD width = 100, WORD height = 7,
                WORD colour = 0) {
  // With kRuleFitToWindow in flags the width is a percentage, without it a length in twips. The
  // colour index has an effect only together with kRuleUseColor.
  CDHorizontalRule r;
  r.flags = flags;
  r.width = width;
  r.height = height;
  r.color = colour;
  // The buffer gets its full size before the copy writes into it.
  HostRecord h{SIG_CD_HRULE, HostBytes(sizeof r)};
  std::memcpy(h.bytes.data(), &r, sizeof r);
  return h;
}
// A colour record with one value, or with a second (gradient) value.
HostRecord Colour(WORD flags, BYTE r, BYTE g, BYTE b) {
  // The flags word is stored low byte first, followed by the three colour bytes and a zero byte.
  return testing::ByteRecord(SIG_CD_COLOR, {static_cast<BYTE>(flags), static_cast<BYTE>(flags >> 8),
                                            r, g, b, 0});
}
HostRecord Gradient(WORD flags, BYTE r, BYTE g, BYTE b, BYTE r2, BYTE g2, BYTE b2) {
  // The gradient flag is ORed into the low flags byte of the first value. The second value has
  // flags of its own, fixed to RGB, so a case can pair a first value without a colour with a real
  // second one.
  return testing::ByteRecord(
      SIG_CD_COLOR, {static_cast<BYTE>(flags | kColorFlagGradient), static_cast<BYTE>(flags >> 8),
                     r, g, b, 0, kColorFlagRgb, 0, r2, g2, b2, 0});
}
HostRecord Def(WORD id, WORD justification, WORD flags2 = 0) {
  CDPABDEFEXT d = testing::DefaultDefinition(id);
  d.justification = justification;
  d.flags2 = flags2;
  return testing::DefinitionRecord(d);
}

std::string Palette(WORD index) {
  // Expected colours come from ColorToText itself, so the cases check where a palette colour is
  // written and do not depend on the palette's values.
  char text[kColorTextSize] = {};
  ColorToText(index, text, kColorTextCss);
  return text;
}

// The last three members have defaults, so most cases stop after expected. They are filled by
// position: a case that sets mime_part must also write out generation and epub.
struct Case {
  const char* name;
  std::string options;
  std::vector<HostRecord> records;
  std::string expected;
  const char* generation = "HTML";
  bool epub = false;
  bool mime_part = false;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new render for every case keeps options, output and page mode from carrying over. The EPUB
    // and MIME settings are made after construction and before the records are rendered.
    StreamRender r(kBase + c.options, c.generation);
    SetRenderOption(r.p(), ropt::EPubPage, c.epub);
    r.p()->mime_part_mode = c.mime_part ? 1 : 0;
    EXPECT_EQ(r.RenderWithDefinitions(c.records), 0);
    EXPECT_EQ(r.Out(), c.expected);
  }
}

TEST(HorizontalRule, SizesAndAttributes) {
  // Heights and absolute widths are twips, 15 to a pixel with the remainder dropped: 29 gives 1,
  // 30 gives 2, 105 gives 7 and a width of 1440 gives 96. A height of 7 would come out as 0 but is
  // raised to 1 pixel, while a height of 0 stays 0.
  RunCases({
      {"the builder's default rule: 7 twips are still a pixel", "", {Rule()},
       "<hr style=\"width: 100%;height: 1px;\">"},
      {"29 and 105 twips", "", {Rule(kRuleFitToWindow, 100, 29), Rule(kRuleFitToWindow, 50, 105)},
       "<hr style=\"width: 100%;height: 1px;\"><hr style=\"width: 50%;height: 7px;\">"},
      {"0 twips stay 0 pixels", "", {Rule(kRuleFitToWindow, 100, 0)},
       "<hr style=\"width: 100%;height: 0px;\">"},
      {"a width in twips", "", {Rule(0, 1440, 30)}, "<hr style=\"width: 96px;height: 2px;\">"},
      {"old style", "StandardFontTags=Yes", {Rule()}, "<hr width=\"100%\" size=\"1\">"},
      {"old style in pixels", "StandardFontTags=Yes", {Rule(0, 720, 45)},
       "<hr width=\"48\" size=\"3\">"},
      {"old style with a colour: the colour alone in the style", "StandardFontTags=Yes",
       {Rule(kRuleFitToWindow | kRuleUseColor, 100, 7, 2)},
       "<hr width=\"100%\" size=\"1\" style=\"background-color:" + Palette(2) + ";\">"},
      {"no shade", "", {Rule(kRuleFitToWindow | kRuleNo3DShadow)},
       "<hr noshade='noshade' style=\"width: 100%;height: 1px;\">"},
      {"no shade in a MIME part", "", {Rule(kRuleFitToWindow | kRuleNo3DShadow)},
       "<hr style=\"width: 100%;height: 1px;\">", "HTML", false, true},
      {"XHTML", "", {Rule()}, "<hr style=\"width: 100%;height: 1px;\" />", "XHTML"},
      {"EPUB: no align, old style or noshade, always a style", "StandardFontTags=Yes",
       {Def(1, 3), testing::ReferenceRecord(1), TextRun("a"),
        Rule(kRuleFitToWindow | kRuleNo3DShadow)},
       "<p><a id=\"_TOP_\"></a></p><div><p>a</p><hr style=\"width: 100%;height: 1px;\"></div>", "HTML",
       true},
  });
}

TEST(HorizontalRule, Colours) {
  const DWORD coloured = kRuleFitToWindow | kRuleUseColor;
  // A colour record after the rule overrides the palette index, even with another record between
  // them. RGB 0,0,0 is the exception: it counts as black only when the index is 0, otherwise the
  // index decides. A gradient needs both the second value in the colour record and
  // kRuleUseGradient on the rule; with the record alone, its first value becomes a plain colour.
  RunCases({
      {"a palette colour", "", {Rule(coloured, 100, 7, 4)},
       "<hr style=\"background-color:" + Palette(4) + ";width: 100%;height: 1px;\">"},
      {"the colour record's RGB", "", {Rule(coloured, 100, 7, 4), Colour(kColorFlagRgb, 1, 2, 3)},
       "<hr style=\"background-color:rgb(1,2,3);width: 100%;height: 1px;\">"},
      {"black RGB with a non-zero index gives the index's colour", "",
       {Rule(coloured, 100, 7, 4), Colour(kColorFlagRgb, 0, 0, 0)},
       "<hr style=\"background-color:" + Palette(4) + ";width: 100%;height: 1px;\">"},
      {"black RGB with index 0 is black", "",
       {Rule(coloured, 100, 7, 0), Colour(kColorFlagRgb, 0, 0, 0)},
       "<hr style=\"background-color:rgb(0,0,0);width: 100%;height: 1px;\">"},
      {"the colour record one record further", "",
       {Rule(coloured, 100, 7, 4), TextRun(""), Colour(kColorFlagRgb, 9, 9, 9)},
       "<hr style=\"background-color:rgb(9,9,9);width: 100%;height: 1px;\">"},
      {"no colour chosen (0xFFFF)", "", {Rule(coloured, 100, 7, 0xFFFF)},
       "<hr style=\"width: 100%;height: 1px;\">"},
      {"an index past the palette", "", {Rule(coloured, 100, 7, 240)},
       "<hr style=\"width: 100%;height: 1px;\">"},
      {"a gradient record without the gradient flag: a plain colour", "",
       {Rule(coloured, 100, 7, 4), Gradient(kColorFlagRgb, 10, 20, 30, 40, 50, 60)},
       "<hr style=\"background-color:rgb(10,20,30);width: 100%;height: 1px;\">"},
      {"a gradient", "",
       {Rule(coloured | kRuleUseGradient, 100, 7, 4),
        Gradient(kColorFlagRgb, 10, 20, 30, 40, 50, 60)},
       "<hr style=\"background:linear-gradient(to bottom, rgb(10,20,30), rgb(40,50,60));"
       "width: 100%;height: 1px;\">"},
      {"a gradient from transparent", "",
       {Rule(coloured | kRuleUseGradient, 100, 7, 4),
        Gradient(kColorFlagNoColor, 0, 0, 0, 40, 50, 60)},
       "<hr style=\"background:linear-gradient(to bottom, rgba(255,255,255,.0), rgb(40,50,60));"
       "width: 100%;height: 1px;\">"},
      {"and without rgba", "CSS3=No",
       {Rule(coloured | kRuleUseGradient, 100, 7, 4),
        Gradient(kColorFlagNoColor, 0, 0, 0, 40, 50, 60)},
       "<hr style=\"background:linear-gradient(to bottom, rgb(240,240,240), rgb(40,50,60));"
       "width: 100%;height: 1px;\">"},
  });
}

TEST(HorizontalRule, Alignment) {
  // The %s marks where the align attribute goes; it is replaced by the helper below, not by a
  // format function.
  const std::string hr = "<hr%s style=\"width: 100%;height: 1px;\">";
  // Works on a copy, so hr keeps its marker for the next call. An empty align just removes the
  // marker.
  auto with = [&](const std::string& align) {
    std::string s = hr;
    return s.replace(s.find("%s"), 2, align);
  };
  // The rule repeats the alignment of the block it stands in. In the right-to-left case
  // justification 1 comes out as left, because flags2 0x4000 turns the direction round. A
  // reference to an unknown definition still opens a div, but gives the rule no align.
  RunCases({
      {"no paragraph reference", "", {TextRun("a"), Rule()}, "a" + with("")},
      {"centred, inside the open block", "",
       {Def(1, 3), testing::ReferenceRecord(1), TextRun("a"), Rule()},
       "<div align='center'>a" + with(" align='center'") + "</div>"},
      {"right to left", "",
       {Def(1, 1, 0x4000), testing::ReferenceRecord(1), Rule()},
       "<div style=\"direction: rtl;\" align='left'>" + with(" align='left'") + "</div>"},
      {"a reference without its definition", "",
       {testing::ReferenceRecord(7), Rule()}, "<div>" + with("") + "</div>"},
  });
}

// A rule record shorter than its layout writes nothing and is logged.
TEST(HorizontalRule, ShortRecord) {
  testing::LogCapture log;
  StreamRender r(kBase);
  // Six bytes of the sixteen a whole rule has: the record ends inside its flags, before width,
  // height and colour.
  HostRecord six{SIG_CD_HRULE, HostBytes{0xC9, 0xFF, 6, 0, 4, 0}};
  // The text on both sides shows that the render goes on after the skipped record. Records are
  // counted from 1 in the log, so the short one is number 2.
  EXPECT_EQ(r.RenderWithDefinitions({TextRun("a"), six, TextRun("b")}), 0);
  EXPECT_EQ(r.Out(), "ab");
  EXPECT_TRUE(log.Contains("horizontal rule at record 2 shorter than its layout skipped"));
}

}  // namespace
}  // namespace qv
