// Seeded runs of the colour and font-spec parsers over texts made of the
// pieces they look for (colour words, RGB and RGBA forms, COLOR, '#', hex
// digits, signs, commas, long digit runs ...). Every text lies in a buffer
// of exactly its size, so a read past its end is caught by the sanitizers;
// each result is checked against what the parsers can give.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "options/colors.h"
#include "options/fontspec.h"
#include "options/lengths.h"

namespace qv {
namespace {

const char* const kPieces[] = {
    "RGB",   "rgba(", "rgb(",  "COLOR", "#",     "#F00",   "FF0000", "Bad",  "WindowText",
    "green", "Light", "Blue",  "transparent",    "BOLD",   "+",      "-",    "PLAIN",
    "SUPERSCRIPT",    "HIGHLIGHTYELLOW",         "SYSTEMCOLOR",      "sans-serif", "Arial",
    "Default Sans Serif", " ", " ",   ",",      ",",      "(",      ")",    "%",  ".",
    "0",     "7",     "12",    "240",   "255",   "300",    "99999999999999999999", "-5",
    "10pt",  "in",    "cm",    "px",    "em",    "thin",   "\n",     "DarkGrey", "x"};

std::string RandomText(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string s;
  for (int n = count(rng); n > 0; --n) s += kPieces[pick(rng)];
  return s;
}

// A copy of the text in a buffer of exactly its size.
std::unique_ptr<char[]> Exact(const std::string& s) {
  std::unique_ptr<char[]> p(new char[s.size() + 1]);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

bool ParserFlags(WORD flags) {
  return flags == kColorRgb || flags == kColorTransparent || flags == kColorRgbTransparent ||
         flags == kColorRgbSystem;
}

TEST(ValueParsersSeededTest, RandomTextsStayInBoundsAndGiveValidResults) {
  LSXLsiSession session;
  auto* item = new VexilRTItem(&session);
  std::mt19937 rng(20240611);
  for (int run = 0; run < 20000; ++run) {
    const std::string s = RandomText(rng);
    SCOPED_TRACE(s);
    const auto text = Exact(s);
    SetColorNameStyle(run % 2 ? ColorNameStyle::kNotes : ColorNameStyle::kWeb);

    WORD index = 33;
    DWORD rgb = 0;
    WORD flags = 0xBEEF;
    const STATUS status = ParseColorValue(text.get(), &index, &rgb, &flags);
    ASSERT_TRUE(status == 0 || status == 1028);
    if (status != 0) {
      EXPECT_EQ(index, 0);
      EXPECT_EQ(rgb, 0u);
    }
    EXPECT_TRUE(flags == 0xBEEF || ParserFlags(flags)) << flags;
    // An index below 240 that is not a WINDOWTEXT hand-over names its RGB.
    if (status == 0 && index < kPaletteSize && flags == 0xBEEF && index != 33) {
      EXPECT_EQ(rgb, PaletteRgb(index));
    }

    flags = 0xBEEF;
    ParseRgbaColor(text.get(), &flags);
    EXPECT_TRUE(ParserFlags(flags)) << flags;

    RTFontSpec spec;
    ASSERT_EQ(ParseFontSpec(text.get(), text.get(), item, &spec), 0);
    for (int slot = 0; slot < 2; ++slot) {
      const RTFontPart& f = spec.font[slot];
      const RTFontGiven& g = spec.given[slot];
      EXPECT_EQ(g.size != 0, f.pointSize != 0);
      EXPECT_LE(f.pointSize, kFontSizeMax);
      EXPECT_EQ(f.resultColorFlags & ~f.colorFlags, 0);
      if (!g.face) {
        EXPECT_EQ(f.face, 0);
      }
    }
    ParseBorderWidth(text.get(), 77);

    char out[kFontTextSize];
    const DWORD id = static_cast<DWORD>(rng());
    FontToText(id, nullptr, item, out, kFontPropertyFont);
    EXPECT_LT(std::strlen(out), kFontTextSize);
  }
  delete item;
  SetColorNameStyle(ColorNameStyle::kWeb);
}

}  // namespace
}  // namespace qv
