// Font-spec masks: specs copied into font ids, style changes applied to
// text runs with and without colour values, and runs tested against specs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builders/fontmask.h"
#include "options/colors.h"
#include "options/fontspec.h"

namespace qv {
namespace {

// Members stand in the order of a run's four font bytes, so a Font row can be spread into a BYTE
// f[4] as index 0 face, 1 attributes, 2 colour index, 3 point size.
struct Font {
  BYTE face, attributes, color, size;
};

// A failed parse is recorded by EXPECT but doesn't stop the test, because a function that returns
// a value can't use ASSERT. SCOPED_TRACE in the calling loops then tells which spec it was.
RTFontSpec Spec(const char* text) {
  RTFontSpec s;
  EXPECT_EQ(ParseFontSpec(text, nullptr, nullptr, &s), 0);
  return s;
}

std::string Hex(const BYTE f[4]) {
  // Four two-digit bytes, three blanks and the terminator take 12 of the 16 bytes. Comparing texts
  // lets a failure show all four bytes at once.
  char out[16];
  std::snprintf(out, sizeof out, "%02x %02x %02x %02x", f[0], f[1], f[2], f[3]);
  return out;
}

TEST(FontMaskTest, CopyFontAttributesTakesEveryGivenPart) {
  struct Case {
    const char* spec;
    Font before;
    Font after;
    DWORD rgb;
    WORD highlight;
  };
  // A bare style replaces the attribute byte, while a sign changes just its own bits: on an italic
  // run (0x02) "Bold" gives 0x01 and "+Bold" gives 0x03. A named colour yields both an index and
  // an RGB value, COLOR4 the index alone. Red sits in the low byte of the RGB value, so RGB255,0,0
  // is 0xFF and also lands on index 2.
  const Case cases[] = {
      {"Bold", {1, 0x02, 0, 10}, {1, 0x01, 0, 10}, 0, 0},
      {"+Bold", {1, 0x02, 0, 10}, {1, 0x03, 0, 10}, 0, 0},
      {"-Italic", {1, 0x03, 0, 10}, {1, 0x01, 0, 10}, 0, 0},
      {"14pt", {1, 0x02, 5, 10}, {1, 0x02, 5, 14}, 0, 0},
      {"Blue", {1, 0x02, 0, 10}, {1, 0x02, 4, 10}, RgbValue(0, 0, 255), 0},
      {"COLOR4", {1, 0x02, 0, 10}, {1, 0x02, 4, 10}, 0, 0},
      {"RGB255,0,0", {1, 0, 0, 10}, {1, 0, 2, 10}, 0xFF, 0},
      {"HIGHLIGHTYELLOW", {1, 0, 0, 10}, {1, 0, 0, 10}, 0, 0x8000},
      {"monospace", {1, 0, 0, 10}, {4, 0, 0, 10}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const RTFontSpec s = Spec(c.spec);
    // Bytes the spec doesn't give must come through unchanged, so each row starts from a full font
    // and compares all four bytes.
    BYTE f[4] = {c.before.face, c.before.attributes, c.before.color, c.before.size};
    const BYTE want[4] = {c.after.face, c.after.attributes, c.after.color, c.after.size};
    DWORD rgb = 0;
    WORD highlight = 0;
    EXPECT_EQ(CopyFontAttributes(f, &rgb, &highlight, &s.font[0], &s.given[0]), 0);
    EXPECT_EQ(Hex(f), Hex(want));
    // The top byte of the DWORD is no colour component, so it is masked off on both sides.
    EXPECT_EQ(rgb & 0xFFFFFF, c.rgb & 0xFFFFFF);
    EXPECT_EQ(highlight, c.highlight);
  }
}

TEST(FontMaskTest, RemovingAnEffectKeepsTheStyleThatSharesItsBits) {
  struct Case {
    const char* name;
    BYTE attributes;
    const char* spec;
    BYTE after;
    int effect;
  };
  // Superscript is 0x10, subscript 0x20 and shadow 0x80, while emboss is 0x90 and extrude 0xA0, so
  // the styles overlap. A removal may act only when the whole pattern is there: clearing the bits
  // of 0x90 from a superscript run would wipe out its 0x10, and clearing 0x80 from an embossed run
  // would leave plain superscript.
  const Case cases[] = {
      {"emboss off a superscript run", 0x10, "-EMBOSS", 0x10, 0},
      {"shadow off an embossed run", 0x90, "-SHADOW", 0x90, 1},
      {"subscript off a subscript run", 0x20, "-SUBSCRIPT", 0x00, 0},
      {"extrude off a subscript run", 0x20, "-EXTRUDE", 0x20, 0},
      {"emboss off a shadowed run", 0x80, "-EMBOSS", 0x80, 1},
      {"extrude off a shadowed run", 0x80, "-EXTRUDE", 0x80, 1},
      {"superscript off an embossed run", 0x90, "-SUPERSCRIPT", 0x90, 1},
      {"extrude off an embossed run", 0x91, "-EXTRUDE", 0x91, 1},
      {"subscript off an extruded run", 0xA0, "-SUBSCRIPT", 0xA0, 1},
      {"shadow off an extruded run", 0xA0, "-SHADOW", 0xA0, 1},
      {"emboss off an extruded run", 0xA0, "-EMBOSS", 0xA0, 1},
      {"emboss off an embossed run", 0x91, "-EMBOSS", 0x01, 0},
      {"shadow off a shadowed run", 0x84, "-SHADOW", 0x04, 0},
      {"bold added, italic removed", 0x02, "+BOLD -ITALIC", 0x01, 0},
      {"shadow set", 0x01, "SHADOW", 0x80, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RTFontSpec s = Spec(c.spec);
    BYTE f[4] = {1, c.attributes, 0, 10};
    // Starting at -1 tells an output that was never written from a real 0 or 1.
    int effect = -1;
    int needed = -1;
    ApplyStyleMask(f, nullptr, &needed, &effect, &s.font[0], &s.given[0]);
    EXPECT_EQ(f[1], c.after);
    // The effect output follows bit 0x80 of the resulting attributes: 0x91 left as it is reports
    // 1, and 0x91 reduced to 0x01 reports 0.
    EXPECT_EQ(effect, c.effect);
  }
}

TEST(FontMaskTest, StyleChangesSetTheRunsColour) {
  struct Case {
    const char* name;
    const char* spec;
    bool has_value;
    NotesColorValue before;
    NotesColorValue after;
    int needed;
    BYTE index;
  };
  // Flag 0x0001 marks an RGB value, and 0x8000 and 0x4000 are the yellow and pink highlights.
  // Index 0 clears the RGB flag of an RGB run but turns a system colour into RGB 0,0,0. Any other
  // index leaves an RGB value alone and changes just the font byte.
  const Case cases[] = {
      {"RGB on a run without colour value", "RGB255,0,0", false, {}, {}, 1, 2},
      {"highlight on a run without colour value", "HIGHLIGHTYELLOW", false, {}, {}, 1, 0},
      {"index on a run without colour value", "COLOR4", false, {}, {}, 0, 4},
      {"RGB replaces a system colour", "RGB0,128,255", true, {0x0009 | 0x0004, 240, 240, 240, 0},
       {0x0001, 0, 128, 255, 0}, 1, 0},
      {"index 0 on a system colour", "Black", true, {0x0009, 240, 240, 240, 0},
       {0x0001, 0, 0, 0, 0}, 1, 0},
      {"index 0 on an RGB colour", "Black", true, {0x0001, 1, 2, 3, 0}, {0x0000, 1, 2, 3, 0}, 0,
       0},
      {"index on an RGB colour leaves it", "COLOR4", true, {0x0001, 1, 2, 3, 0},
       {0x0001, 1, 2, 3, 0}, 1, 4},
      {"highlight added", "+HIGHLIGHTPINK", true, {0x0001, 1, 2, 3, 0}, {0x4001, 1, 2, 3, 0}, 1,
       0},
      {"highlight removed", "-HIGHLIGHTPINK", true, {0x4001, 1, 2, 3, 0}, {0x0001, 1, 2, 3, 0},
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RTFontSpec s = Spec(c.spec);
    BYTE f[4] = {1, 0, 0, 10};
    NotesColorValue value = c.before;
    int needed = -1;
    int effect = -1;
    ApplyStyleMask(f, c.has_value ? &value : nullptr, &needed, &effect, &s.font[0], &s.given[0]);
    // With a colour value present, needed is 1 as long as any flag is left in it. Black on
    // {0x0001, 1, 2, 3} leaves flags 0, so the value is no longer needed although its components
    // still read 1, 2, 3.
    EXPECT_EQ(needed, c.needed);
    EXPECT_EQ(f[2], c.index);
    if (c.has_value) {
      EXPECT_EQ(value.flags, c.after.flags);
      EXPECT_EQ(value.red, c.after.red);
      EXPECT_EQ(value.green, c.after.green);
      EXPECT_EQ(value.blue, c.after.blue);
    }
  }
  // The style's own colour value is built for a run that has none.
  RTFontSpec s = Spec("RGB12,34,56");
  BYTE f[4] = {1, 0, 0, 10};
  int needed = 0;
  // A null effect pointer is accepted. The result is read back from the spec itself, which is why
  // s isn't const here.
  ApplyStyleMask(f, nullptr, &needed, nullptr, &s.font[0], &s.given[0]);
  EXPECT_EQ(s.font[0].colorValue.flags, 1);
  EXPECT_EQ(s.font[0].colorValue.red, 12);
  EXPECT_EQ(s.font[0].colorValue.green, 34);
  EXPECT_EQ(s.font[0].colorValue.blue, 56);
}

TEST(FontMaskTest, RunsMatchSpecsInEveryGivenPart) {
  struct Case {
    const char* name;
    const char* spec;
    Font font;
    bool has_value;
    NotesColorValue value;
    int style_match;
    int font_match;
  };
  // An unsigned style must equal the attribute byte, so "Bold" rejects 0x03. With several added
  // styles one bit is enough: "+Bold +Italic" accepts 0x02. A removed style matches when its bit
  // is absent.
  const Case cases[] = {
      {"RGB ff0000 matches index 2", "COLOR2", {1, 0, 0, 10}, true, {0x0001, 0xFF, 0, 0, 0}, 1, 0},
      {"RGB 00ff00 does not match index 2", "COLOR2", {1, 0, 0, 10}, true, {0x0001, 0, 0xFF, 0, 0},
       0, 0},
      {"index runs compare indices", "COLOR2", {1, 0, 2, 10}, true, {0x0000, 0, 0, 0, 0}, 1, 1},
      {"without colour value the index", "COLOR2", {1, 0, 2, 10}, false, {}, 1, 1},
      {"RGB spec and no colour value", "RGB255,0,0", {1, 0, 2, 10}, false, {}, 0, 1},
      {"named colour and no colour value", "Red", {1, 0, 2, 10}, false, {}, 0, 1},
      {"bold set", "Bold", {1, 0x01, 0, 10}, false, {}, 1, 1},
      {"bold set, run bold italic", "Bold", {1, 0x03, 0, 10}, false, {}, 0, 0},
      {"any added bit", "+Bold +Italic", {1, 0x02, 0, 10}, false, {}, 1, 1},
      {"removed bit present", "-Italic", {1, 0x02, 0, 10}, false, {}, 0, 0},
      {"size", "12pt", {1, 0, 0, 12}, false, {}, 1, 1},
      {"other size", "12pt", {1, 0, 0, 10}, false, {}, 0, 0},
      {"highlight set", "HIGHLIGHTYELLOW", {1, 0, 0, 10}, true, {0x8001, 0, 0, 0, 0}, 1, 1},
      {"highlight set, run without", "HIGHLIGHTYELLOW", {1, 0, 0, 10}, true,
       {0x0001, 0, 0, 0, 0}, 0, 1},
      {"highlight set, no colour value", "HIGHLIGHTYELLOW", {1, 0, 0, 10}, false, {}, 0, 1},
      {"highlight removed, run without", "-HIGHLIGHTYELLOW", {1, 0, 0, 10}, true,
       {0x0001, 0, 0, 0, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTFontSpec s = Spec(c.spec);
    const BYTE f[4] = {c.font.face, c.font.attributes, c.font.color, c.font.size};
    // Both functions get the same four bytes, but only StyleMatchesMask sees the colour value.
    // FontMatchesMask therefore judges colour by index alone and passes over highlights, which is
    // where the two expected columns differ.
    EXPECT_EQ(StyleMatchesMask(f, c.has_value ? &c.value : nullptr, &s.font[0], &s.given[0]),
              c.style_match);
    EXPECT_EQ(FontMatchesMask(f, &s.font[0], &s.given[0]), c.font_match);
  }
}

}  // namespace
}  // namespace qv
