// Colour values: colour texts in both colour-name styles, the numeric forms
// with their flags, overflowing numbers, the texts written for palette
// indices, and every palette index read back from each written form.
#include "options/colors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"

namespace qv {
namespace {

constexpr WORD kUntouched = 0xBEEF;  // flags the parser must not write

// Restores the Web style (what a new item sets) after each test.
class ColorTest : public ::testing::Test {
 protected:
  void TearDown() override { SetColorNameStyle(ColorNameStyle::kWeb); }
};

// rrggbb written as people read it, to the RGB value (red in the low byte).
constexpr DWORD Rgb(DWORD rrggbb) { return RgbValue(rrggbb >> 16, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF); }

enum StyleSel { kBoth, kWebStyle, kNotesStyle };

struct ParseCase {
  const char* text;
  StyleSel style;
  WORD incoming;
  STATUS status;
  WORD index;
  DWORD rgb;
  WORD flags;  // kUntouched: left as the caller set them
};

const ParseCase kParseCases[] = {
    // The forms of red.
    {"#F00", kBoth, 5, 0, 2, Rgb(0xFF0000), kColorRgb},
    {"#FF0000", kBoth, 5, 0, 2, Rgb(0xFF0000), kColorRgb},
    {"FF0000", kBoth, 5, 0, 2, Rgb(0xFF0000), kColorRgb},
    {"F00", kBoth, 5, 0, 2, Rgb(0xFF0000), kColorRgb},
    {"RGB255,0,0", kBoth, 5, 0, 2, Rgb(0xFF0000), kColorRgb},
    {"rgb(255, 0, 0)", kBoth, 5, 0, 2, Rgb(0xFF0000), kColorRgb},
    {"RED", kBoth, 5, 0, 2, Rgb(0xFF0000), kUntouched},
    {"#FF000080", kBoth, 5, 0, 2, Rgb(0xFF0000), kColorRgb},  // extra digits ignored
    {"#12345", kBoth, 5, 1028, 0, 0, kUntouched},
    // Alpha below 10% is no colour; 50% is a colour.
    {"rgba(0,0,255,0.05)", kBoth, 5, 0, 0, 0, kColorRgbTransparent},
    {"rgba(0,0,255,50%)", kBoth, 5, 0, 4, Rgb(0x0000FF), kColorRgb},
    {"rgba(0,0,255)", kBoth, 5, 0, 4, Rgb(0x0000FF), kColorRgb},  // no alpha given
    // 240, 240, 240 is the system colour.
    {"#F0F0F0", kBoth, 5, 0, 0, Rgb(0xF0F0F0), kColorRgbSystem},
    {"RGB240,240,240", kBoth, 5, 0, 0, Rgb(0xF0F0F0), kColorRgbSystem},
    // GREEN by style; LIME in both.
    {"green", kWebStyle, 5, 0, 9, Rgb(0x008000), kUntouched},
    {"green", kNotesStyle, 5, 0, 3, Rgb(0x00FF00), kUntouched},
    {"lime", kBoth, 5, 0, 3, Rgb(0x00FF00), kUntouched},
    {"dark green", kNotesStyle, 5, 0, 3, Rgb(0x00FF00), kUntouched},  // GREEN as a word
    // The name table after the basic names, and only as the whole text.
    {"LightBlue", kBoth, 5, 0, 0, Rgb(0xADD8E6), kColorRgb},
    {"Light Blue", kBoth, 5, 0, 4, Rgb(0x0000FF), kUntouched},
    {"DarkGrey", kBoth, 5, 1028, 0, 0, kUntouched},
    {"DarkGray", kBoth, 5, 0, 0, Rgb(0xA9A9A9), kColorRgb},
    {"DarkRed", kBoth, 5, 0, 8, Rgb(0x800000), kUntouched},  // palette 8, not the table
    {"mediumpurple", kBoth, 5, 0, 0, Rgb(0x9370D8), kColorRgb},
    {"Feldspar", kBoth, 5, 0, 0, Rgb(0xD19275), kColorRgb},
    {"Darkorange", kBoth, 5, 0, 0, Rgb(0xFF8C00), kColorRgb},
    {"RebeccaPurple", kBoth, 5, 1028, 0, 0, kUntouched},
    // COLOR n only where several words are read.
    {"COLOR12", kBoth, 5, 1028, 0, 0, kUntouched},
    {"x COLOR12", kBoth, 5, 0, 12, Rgb(0x808000), kUntouched},
    {"COLOR 12", kBoth, 5, 0, 12, Rgb(0x808000), kUntouched},
    {"COLOR 300", kBoth, 5, 0, 300, 0, kUntouched},
    {"WindowText", kBoth, 77, 0, 77, Rgb(0xC282FF), kUntouched},
    {"WindowText", kBoth, 250, 0, 250, 0, kUntouched},
    {"transparent", kBoth, 5, 0, 0, 0, kColorTransparent},
    {"TRANSPARENT", kBoth, 5, 0, 0, 0, kColorTransparent},
    // Three or six hex digits are a colour even when they read as a word.
    {"Bad", kBoth, 5, 0, 0, Rgb(0xBBAADD), kColorRgb},
    {"", kBoth, 5, 0, 0, 0, kUntouched},
    {"nonsense", kBoth, 5, 1028, 0, 0, kUntouched},
    // Hex pairs read up to their first non-hex character.
    {"#1z2z3z", kBoth, 5, 0, 0, RgbValue(1, 2, 3), kColorRgb},
    {"#zzzzzz", kBoth, 5, 0, 0, 0, kColorRgb},
    // Components above 255 spill into the next byte; numbers saturate.
    {"RGB256,0,0", kBoth, 5, 0, 0, 0x100, kColorRgb},
    {"RGB0,0,65536", kBoth, 5, 0, 0, 0, kColorRgb},  // 65536 * 65536 wraps to 0
    {"RGB99999999999999999999,0,0", kBoth, 5, 0, 0, 0x7FFFFFFF, kColorRgb},
    {"COLOR 99999999999999", kBoth, 5, 0, 0xFFFF, 0, kUntouched},
    {"rgba(1,2,3,0.0000000000000000000001)", kBoth, 5, 0, 0, 0, kColorRgbTransparent},
    {"rgba(1,2,3,999999999999999999999999)", kBoth, 5, 0, 0, RgbValue(1, 2, 3), kColorRgb},
    // The comma search gives up at a blank: only red is read.
    {"rgb(9 ,8,7)", kBoth, 5, 0, 0, 9, kColorRgb},
};

TEST_F(ColorTest, ColourTextsParseInEitherStyle) {
  for (const ParseCase& c : kParseCases) {
    for (ColorNameStyle style : {ColorNameStyle::kWeb, ColorNameStyle::kNotes}) {
      if ((c.style == kWebStyle && style != ColorNameStyle::kWeb) ||
          (c.style == kNotesStyle && style != ColorNameStyle::kNotes))
        continue;
      SetColorNameStyle(style);
      SCOPED_TRACE(std::string(c.text) + (style == ColorNameStyle::kWeb ? " (Web)" : " (Notes)"));
      WORD index = c.incoming;
      DWORD rgb = 0xDEADBEEF;
      WORD flags = kUntouched;
      EXPECT_EQ(ParseColorValue(c.text, &index, &rgb, &flags), c.status);
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(rgb, c.rgb);
      EXPECT_EQ(flags, c.flags);
    }
  }
}

TEST_F(ColorTest, NullTextAndNullFlagsAreAccepted) {
  WORD index = 9;
  DWORD rgb = 1;
  EXPECT_EQ(ParseColorValue(nullptr, &index, &rgb, nullptr), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(rgb, 0u);
  // Without flags an RGBA colour keeps its components however faint.
  EXPECT_EQ(ParseColorValue("rgba(0,0,255,0.05)", &index, &rgb, nullptr), 0);
  EXPECT_EQ(rgb, Rgb(0x0000FF));
  EXPECT_EQ(index, 4);
}

TEST_F(ColorTest, RgbaColorReadsNumericFormsAndFallsBackToNames) {
  struct Case {
    const char* text;
    DWORD rgb;
    WORD flags;
  };
  const Case cases[] = {
      {"rgba(10, 20, 30, 0.5)", RgbValue(10, 20, 30), kColorRgb},
      {"RGBA(10,20,30,5%)", 0, kColorRgbTransparent},
      {"RGB( 1, 2, 3)", RgbValue(1, 2, 3), kColorRgb},
      {"#abc", Rgb(0xAABBCC), kColorRgb},
      {"#aabbccdd", Rgb(0xAABBCC), kColorRgb},
      {"aabbcc", Rgb(0xAABBCC), kColorRgb},
      {"navy", Rgb(0x000080), kColorRgb},       // through ParseColorValue
      {"LightBlue", Rgb(0xADD8E6), kColorRgb},  // the name table
      {"f0f0f0", Rgb(0xF0F0F0), kColorRgbSystem},
      {"#12345", 0, kColorRgb},
      {"", 0, kColorRgb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WORD flags = kUntouched;
    EXPECT_EQ(ParseRgbaColor(c.text, &flags), c.rgb);
    EXPECT_EQ(flags, c.flags);
  }
  EXPECT_EQ(ParseRgbaColor(nullptr, nullptr), 0u);
}

struct TextCase {
  WORD index;
  int form;
  const char* notes;
  const char* web;
};

const TextCase kTextCases[] = {
    {9, kColorTextName, "DarkGreen", "Green"},
    {3, kColorTextName, "Green", "Lime"},
    {15, kColorTextName, "LightGray", "Silver"},
    {0, kColorTextName, "Black", "Black"},
    {16, kColorTextName, "#ffffff", "#ffffff"},
    {17, kColorTextName, "#ceefff", "#ceefff"},
    {240, kColorTextName, "#000000", "#000000"},
    {17, kColorTextHex, "#ceefff", "#ceefff"},
    {15, kColorTextHex, "#C0C0C0", "#C0C0C0"},
    {0, kColorTextHex, "#000000", "#000000"},
    {0xFFFF, kColorTextHex, "#000000", "#000000"},
    {250, kColorTextCss, "rgb(0,0,0)", "rgb(0,0,0)"},
    {5, kColorTextCss, "rgb(255,0,255)", "rgb(255,0,255)"},
    {239, kColorTextCss, "rgb(0,0,0)", "rgb(0,0,0)"},
    {75, 7, "rgb(255,129,224)", "rgb(255,129,224)"},  // any other form is CSS
};

TEST_F(ColorTest, PaletteIndicesBecomeNamesHexAndCss) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(::testing::Message() << c.index << " form " << c.form);
    char text[kColorTextSize];
    SetColorNameStyle(ColorNameStyle::kNotes);
    EXPECT_EQ(ColorToText(c.index, text, c.form), 0);
    EXPECT_STREQ(text, c.notes);
    SetColorNameStyle(ColorNameStyle::kWeb);
    ColorToText(c.index, text, c.form);
    EXPECT_STREQ(text, c.web);
  }
}

TEST_F(ColorTest, EveryPaletteIndexReadsBackFromEveryForm) {
  for (ColorNameStyle style : {ColorNameStyle::kWeb, ColorNameStyle::kNotes}) {
    SetColorNameStyle(style);
    for (WORD i = 0; i < kPaletteSize; ++i) {
      for (int form : {kColorTextName, kColorTextCss, kColorTextHex}) {
        char text[kColorTextSize];
        ColorToText(i, text, form);
        WORD index = 0;
        DWORD rgb = 0;
        ASSERT_EQ(ParseColorValue(text, &index, &rgb, nullptr), 0) << text;
        EXPECT_EQ(rgb, PaletteRgb(i)) << text << " of " << i;
        // The index found is the first palette entry of that colour.
        EXPECT_EQ(PaletteRgb(index), PaletteRgb(i)) << text;
        EXPECT_LE(index, i) << text;
      }
    }
  }
}

TEST_F(ColorTest, NameTableHasNoDuplicatesAndSixHexDigits) {
  for (int i = 0; i < kColorNameRows; ++i) {
    const ColorNameRow& row = kColorNameTable[i];
    EXPECT_EQ(std::strlen(row.hex), 6u) << row.name;
    for (int j = i + 1; j < kColorNameRows; ++j)
      EXPECT_STRCASENE(row.name, kColorNameTable[j].name);
  }
}

TEST_F(ColorTest, NewItemSelectsWebStyle) {
  SetColorNameStyle(ColorNameStyle::kNotes);
  LSXLsiSession session;
  auto* item = new VexilRTItem(&session);
  EXPECT_EQ(CurrentColorNameStyle(), ColorNameStyle::kWeb);
  WORD index = 0;
  DWORD rgb = 0;
  ParseColorValue("green", &index, &rgb, nullptr);
  EXPECT_EQ(index, 9);
  delete item;
}

}  // namespace
}  // namespace qv
