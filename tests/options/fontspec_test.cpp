// Font specs: the font texts of every kind with the parts and given-masks
// they set, the descriptions written for font ids, and font ids written
// and read back with the faces of the item's table (those of the corpus
// $Fonts items among them).
#include "options/fontspec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "options/colors.h"
#include "records/fonttable.h"
#include "records/rtitemstate.h"
#include "support/testing.h"

namespace qv {
namespace {

// A stored font-table record of the faces (id, name).
std::string FontTableRecord(const std::vector<std::pair<BYTE, std::string>>& faces) {
  std::string r;
  // Words are stored low byte first, so 0xFF8B becomes the bytes 8B FF.
  auto word = [&r](unsigned v) {
    r.push_back(static_cast<char>(v & 0xFF));
    r.push_back(static_cast<char>(v >> 8));
  };
  word(0xFF8B);
  // The header takes 6 bytes and each face 34: id, a zero byte and a 32-byte name. Three faces
  // give 6 + 3 * 34 = 108.
  word(static_cast<unsigned>(6 + 34 * faces.size()));
  word(static_cast<unsigned>(faces.size()));
  for (const auto& [id, name] : faces) {
    r.push_back(static_cast<char>(id));
    r.push_back(0);
    char n[32] = {};
    // At most 31 characters are copied into the zeroed buffer, so the name always ends with a zero
    // and fills its 32 bytes.
    std::strncpy(n, name.c_str(), 31);
    r.append(n, 32);
  }
  return r;
}

// session_ is declared before item_ and outlives it, since the item is built on the session and
// deleted in TearDown.
class FontSpecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    item_ = new VexilRTItem(&session_);
    // The record contains zero bytes, so its length is taken from its own header and not from the
    // string. "Arial" is also the start of "Arial Black", which makes the parser choose the longer
    // name where both fit.
    LoadFontTableFromRecord(item_->state,
                            FontTableRecord({{5, "Arial"}, {6, "Arial Black"}, {7, "Verdana"}}).c_str());
  }
  void TearDown() override { delete item_; }

  // Without an item there is no font table to look names up in. The status is checked here, so
  // callers look just at the result.
  RTFontSpec Parse(const char* spec, const char* second = nullptr, bool with_item = true) {
    RTFontSpec out;
    EXPECT_EQ(ParseFontSpec(spec, second, with_item ? item_ : nullptr, &out), 0);
    return out;
  }
  // A null record means that the font id has no colour record of its own.
  std::string Text(DWORD id, const void* record, WORD property) {
    char out[kFontTextSize];
    EXPECT_EQ(FontToText(id, record, item_, out, property), 0);
    return out;
  }

  LSXLsiSession session_;
  VexilRTItem* item_ = nullptr;
};

// What a spec is expected to give in slot 0 (fields not named stay 0).
struct SpecCase {
  // The mask is needed because 0 is a real value: "Georgia, serif 9" sets face 0 and has F in its
  // mask, while "250" leaves the face at 0 without giving it.
  const char* spec;
  RTFontPart font;
  RTFontGiven given;
};

// The result flags are the colour flags left after the removals. For "HIGHLIGHTBLUE PLAIN" 0x2000
// is set and 0xE000 removed, which leaves 0; for "+HIGHLIGHTYELLOW -HIGHLIGHTPINK" 0x8000 stays.
RTFontPart Font(BYTE face, BYTE attributes, BYTE color, BYTE size, BYTE add = 0, BYTE remove = 0,
                WORD color_flags = 0, WORD remove_flags = 0, DWORD rgb = 0, WORD result = 0) {
  RTFontPart f;
  f.face = face;
  f.attributes = attributes;
  f.color = color;
  f.pointSize = size;
  f.addAttributes = add;
  f.removeAttributes = remove;
  f.colorFlags = color_flags;
  f.removeColorFlags = remove_flags;
  f.rgb = rgb;
  f.resultColorFlags = result;
  return f;
}

// Given-mask from letters: F face, S size, C colour, A attributes set,
// + attributes added, - attributes removed, s colour flags set, a colour
// flags added, r colour flags removed.
RTFontGiven Given(const char* letters) {
  RTFontGiven g;
  // A letter outside the list is ignored without a failure, so a typing error in a table row shows
  // up just as a mask that does not match.
  for (const char* p = letters; *p; ++p) {
    switch (*p) {
      case 'F': g.face = 1; break;
      case 'S': g.size = 1; break;
      case 'C': g.color = 1; break;
      case 'A': g.attributesSet = 1; break;
      case '+': g.attributesAdded = 1; break;
      case '-': g.attributesRemoved = 1; break;
      case 's': g.colorFlagsSet = 1; break;
      case 'a': g.colorFlagsAdded = 1; break;
      case 'r': g.colorFlagsRemoved = 1; break;
    }
  }
  return g;
}

// Text colours are written red first, so "#0000ff" is blue and must turn into 0xFF0000 here.
constexpr DWORD kBlue = 0xFF0000;  // RGB value of blue: red in the low byte
constexpr DWORD kRed = 0x0000FF;

// The last usable number is the size: "10 12" gives 12, while 0, 250 and the 20-digit number give
// none. A colour word counts only after the last number, so "BLUE 10pt" loses its colour and "10pt
// BLUE" keeps it. After a # or RGB colour no size is read, so the 10 in "RGB255,0,0 10" is
// dropped. A COLOR index that is too large stops at 0xFF. Superscript and subscript with a plus
// also remove 0x80, and embossed is 0x90, which includes the shadow bit.
const SpecCase kSpecCases[] = {
    {"BLUE +UNDERLINE", Font(0, 0, 4, 0, 0x04, 0, 0, 0, kBlue), Given("C+")},
    {"Plain 10pt", Font(0, 0, 0, 10, 0, 0, 0, 0xE000), Given("SAsr")},
    {"Arial Black 12", Font(6, 0, 0, 12), Given("FS")},
    {"Arial 12", Font(5, 0, 0, 12), Given("FS")},
    {"Helvetica, sans-serif", Font(1, 0, 0, 0), Given("F")},
    {"Sans-Serif", Font(0, 0, 0, 0), Given("")},
    {"Courier, monospace", Font(4, 0, 0, 0), Given("F")},
    {"Georgia, serif 9", Font(0, 0, 0, 9), Given("FS")},
    {"Verdana, sans-serif", Font(7, 0, 0, 0), Given("F")},  // a table face wins
    {"COLOR12 BOLD", Font(0, 0x01, 12, 0), Given("CA")},
    {"RGB255,0,0 10", Font(0, 0, 2, 0, 0, 0, 0, 0, kRed), Given("C")},
    {"Arial 12 Bold RGB255,0,0", Font(5, 0x01, 2, 12, 0, 0, 0, 0, kRed), Given("FSCA")},
    {"250", Font(0, 0, 0, 0), Given("")},
    {"0", Font(0, 0, 0, 0), Given("")},
    {"10 12", Font(0, 0, 0, 12), Given("S")},
    {"+SUPERSCRIPT", Font(0, 0, 0, 0, 0x10, 0x80), Given("+-")},
    {"+SUBSCRIPT", Font(0, 0, 0, 0, 0x20, 0x80), Given("+-")},
    {"EMBOSS", Font(0, 0x90, 0, 0), Given("A")},
    {"-SHADOW", Font(0, 0, 0, 0, 0, 0x80), Given("-")},
    {"BOLDITALIC", Font(0, 0, 0, 0), Given("")},
    {"-SYSTEMCOLOR", Font(0, 0, 0, 0, 0, 0, 0, 0x0009), Given("r")},
    {"SYSTEMCOLOR", Font(0, 0, 0, 0, 0, 0, 0x0009, 0, 0, 0x0009), Given("s")},
    {"+HIGHLIGHTYELLOW -HIGHLIGHTPINK",
     Font(0, 0, 0, 0, 0, 0, 0x8000, 0x4000, 0, 0x8000), Given("ar")},
    {"-ITALIC HIGHLIGHTYELLOW", Font(0, 0, 0, 0, 0, 0x02, 0x8000, 0, 0, 0x8000), Given("-s")},
    {"BLUE 10pt", Font(0, 0, 0, 10), Given("S")},  // the colour word comes before the number
    {"#0000ff 10pt", Font(0, 0, 4, 0, 0, 0, 0, 0, kBlue), Given("C")},
    {"10pt BLUE", Font(0, 0, 4, 10, 0, 0, 0, 0, kBlue), Given("SC")},
    {"10pt #0000ff", Font(0, 0, 4, 10, 0, 0, 0, 0, kBlue), Given("SC")},
    {"PLAIN BOLD", Font(0, 0, 0, 0, 0, 0, 0, 0xE000), Given("Asr")},
    {"PLAIN +BOLD", Font(0, 0, 0, 0, 0x01, 0, 0, 0xE000), Given("A+sr")},
    {"HIGHLIGHTBLUE PLAIN", Font(0, 0, 0, 0, 0, 0, 0x2000, 0xE000), Given("Asr")},
    {"Bold Strikethrough Shadowed Underline", Font(0, 0x8D, 0, 0), Given("A")},
    {"Embossed Extruded", Font(0, 0xB0, 0, 0), Given("A")},
    {"COLOR99999999999999", Font(0, 0, 0xFF, 0), Given("C")},
    {"99999999999999999999", Font(0, 0, 0, 0), Given("")},
    {"x COLOR 12", Font(0, 0, 0, 12), Given("S")},  // COLOR must touch its number
    {"", Font(0, 0, 0, 0), Given("")},
};

// Fields are compared one by one so that a failure names the field; the trace set by the caller
// names the spec.
void ExpectPart(const RTFontPart& got, const RTFontPart& want) {
  EXPECT_EQ(got.face, want.face);
  EXPECT_EQ(got.attributes, want.attributes);
  EXPECT_EQ(got.color, want.color);
  EXPECT_EQ(got.pointSize, want.pointSize);
  EXPECT_EQ(got.addAttributes, want.addAttributes);
  EXPECT_EQ(got.removeAttributes, want.removeAttributes);
  EXPECT_EQ(got.colorFlags, want.colorFlags);
  EXPECT_EQ(got.removeColorFlags, want.removeColorFlags);
  EXPECT_EQ(got.rgb, want.rgb);
  EXPECT_EQ(got.resultColorFlags, want.resultColorFlags);
}

// This comparison catches a part that has the right value but was wrongly marked as given, or not
// marked at all.
void ExpectGiven(const RTFontGiven& got, const RTFontGiven& want) {
  EXPECT_EQ(got.face, want.face);
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.color, want.color);
  EXPECT_EQ(got.attributesSet, want.attributesSet);
  EXPECT_EQ(got.attributesAdded, want.attributesAdded);
  EXPECT_EQ(got.attributesRemoved, want.attributesRemoved);
  EXPECT_EQ(got.colorFlagsSet, want.colorFlagsSet);
  EXPECT_EQ(got.colorFlagsAdded, want.colorFlagsAdded);
  EXPECT_EQ(got.colorFlagsRemoved, want.colorFlagsRemoved);
}

TEST_F(FontSpecTest, SpecsGiveTheirPartsAndMasks) {
  // The rows avoid colour names whose meaning depends on the style, so both styles must give the
  // same results. Green, which does depend on it, has its own test.
  for (ColorNameStyle style : {ColorNameStyle::kWeb, ColorNameStyle::kNotes}) {
    SetColorNameStyle(style);
    for (const SpecCase& c : kSpecCases) {
      SCOPED_TRACE(c.spec);
      const RTFontSpec s = Parse(c.spec);
      ExpectPart(s.font[0], c.font);
      ExpectGiven(s.given[0], c.given);
      // With no second spec the second slot must keep its default values.
      ExpectPart(s.font[1], RTFontPart());
      ExpectGiven(s.given[1], RTFontGiven());
    }
  }
  // The style is shared by the whole process, so it is put back for the tests that follow.
  SetColorNameStyle(ColorNameStyle::kWeb);
}

TEST_F(FontSpecTest, GreenFollowsTheColourNameStyle) {
  SetColorNameStyle(ColorNameStyle::kNotes);
  EXPECT_EQ(Parse("Bold Green").font[0].color, 3);
  // Web comes last here, so the test ends with the style that the others leave behind.
  SetColorNameStyle(ColorNameStyle::kWeb);
  EXPECT_EQ(Parse("Bold Green").font[0].color, 9);
}

TEST_F(FontSpecTest, WithoutAnItemOnlyGenericFamiliesSetAFace) {
  // "Arial Black" is known only from the item's table, so no face is given, but the size is still
  // read.
  RTFontSpec s = Parse("Arial Black 12", nullptr, false);
  EXPECT_EQ(s.given[0].face, 0u);
  EXPECT_EQ(s.font[0].pointSize, 12);
  // The unknown name is passed over and the generic family after it gives face 1. With the table
  // loaded, the named face would win, as it does for Verdana.
  s = Parse("Arial, sans-serif", nullptr, false);
  EXPECT_EQ(s.font[0].face, 1);
  EXPECT_EQ(s.given[0].face, 1u);
}

TEST_F(FontSpecTest, SecondSpecFillsTheSecondSlot) {
  // The two specs are read independently: the added bold stays in slot 0, and slot 1 takes its
  // face, size and colour from the second text.
  const RTFontSpec s = Parse("+BOLD", "Arial 10 RED");
  EXPECT_EQ(s.font[0].addAttributes, 0x01);
  EXPECT_EQ(s.given[1].face, 1u);
  EXPECT_EQ(s.font[1].face, 5);
  EXPECT_EQ(s.font[1].pointSize, 10);
  // The colour word follows the last number.
  EXPECT_EQ(s.font[1].color, 2);
  EXPECT_EQ(s.given[1].color, 1u);
}

TEST_F(FontSpecTest, MissingSpecIsRefusedWithoutTouchingTheSlots) {
  RTFontSpec s;
  s.font[0].face = 42;
  s.given[1].size = 7;
  // The slots are filled beforehand with values that clearing would wipe out. A missing first spec
  // is refused before anything is written, and the valid second spec is not read either.
  EXPECT_EQ(ParseFontSpec(nullptr, "BOLD", item_, &s), 1028);
  EXPECT_EQ(s.font[0].face, 42);
  EXPECT_EQ(s.given[1].size, 7u);
}

TEST_F(FontSpecTest, OnlyTheFirst99BytesAreRead) {
  std::string spec(95, 'x');
  // After 95 filler bytes and a space, "12" is at bytes 97 and 98, a space is byte 99, and BOLD
  // starts at byte 100, just past the part that is read.
  spec += " 12 BOLD";
  const RTFontSpec s = Parse(spec.c_str());
  EXPECT_EQ(s.font[0].pointSize, 12);  // "12" ends at byte 98
  EXPECT_EQ(s.given[0].attributesSet, 0u);
}

TEST_F(FontSpecTest, FontIdsAreDescribedInWords) {
  // Bytes 2 and 3 hold the flags, low byte first, so 00 40 is 0x4000. The lowest bit of byte 2
  // says that bytes 4 to 6 hold red, green and blue.
  BYTE pink[8] = {0xD2, 8, 0x00, 0x40, 0, 0, 0, 0};  // highlight pink, no RGB
  BYTE rgb[8] = {0xD2, 8, 0x01, 0x00, 0x12, 0x34, 0x56, 0};
  // Both kinds of information at once: 01 80 is 0x8001, a yellow highlight together with an RGB
  // colour.
  BYTE yellow_rgb[8] = {0xD2, 8, 0x01, 0x80, 0xFE, 0xDC, 0xBA, 0};
  struct Case {
    DWORD id;
    const void* record;
    WORD property;
    const char* text;
  };
  // "Plain" is written only when there is neither an attribute nor a highlight. Shadow, emboss and
  // extrude share bit 0x80: alone it reads "Shadowed", with 0x10 "Embossed", with 0x20 "Extruded",
  // and 0xB0 gives both of the last two. A colour index outside the palette, such as 250, reads as
  // black. An unknown face or property gives an empty text and still returns 0.
  const Case cases[] = {
      {MakeFontId(5, 0x01, 4, 10), nullptr, kFontPropertyFont, "Bold #0000ff 10pt Arial"},
      {MakeFontId(1, 0, 0, 10), nullptr, kFontPropertyFont, "Plain #000000 10pt Default Sans Serif"},
      {MakeFontId(4, 0, 15, 8), nullptr, kFontPropertyFont, "Plain #C0C0C0 8pt Default Monospace"},
      {MakeFontId(0, 0, 17, 9), nullptr, kFontPropertyFont, "Plain #ceefff 9pt Default Serif"},
      {MakeFontId(0, 0, 250, 9), nullptr, kFontPropertyColor, "#000000"},
      {MakeFontId(0, 0x90, 0, 10), nullptr, kFontPropertyAttributes, "Embossed"},
      {MakeFontId(0, 0x80, 0, 10), nullptr, kFontPropertyAttributes, "Shadowed"},
      {MakeFontId(0, 0xA0, 0, 10), nullptr, kFontPropertyAttributes, "Extruded"},
      {MakeFontId(0, 0xB0, 0, 10), nullptr, kFontPropertyAttributes, "Embossed Extruded"},
      {MakeFontId(0, 0x30, 0, 10), nullptr, kFontPropertyAttributes, "Superscript Subscript"},
      {MakeFontId(0, 0x0E, 0, 10), nullptr, kFontPropertyAttributes, "Italic Underline Strikethrough"},
      {MakeFontId(0, 0, 0, 10), pink, kFontPropertyAttributes, "HighlightPink"},
      {MakeFontId(0, 0, 0, 10), pink, kFontPropertyFont, "HighlightPink #000000 10pt Default Serif"},
      // An RGB colour record says more than the palette index.
      {MakeFontId(6, 0, 0, 12), rgb, kFontPropertyFont, "Plain #123456 12pt Arial Black"},
      {MakeFontId(6, 0, 4, 12), rgb, kFontPropertyColor, "#123456"},
      {MakeFontId(6, 0x01, 0, 12), yellow_rgb, kFontPropertyFont,
       "Bold HighlightYellow #fedcba 12pt Arial Black"},
      {MakeFontId(7, 0, 0, 14), nullptr, kFontPropertyFace, "Verdana"},
      {MakeFontId(200, 0, 0, 14), nullptr, kFontPropertyFace, ""},  // no such face
      {MakeFontId(7, 0, 0, 14), nullptr, kFontPropertyPointSize, "14pt"},
      {MakeFontId(7, 0, 0, 14), nullptr, 9999, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(c.id, c.record, c.property), c.text);
  }
}

// Font ids written by FontToText and read back by ParseFontSpec give the
// face, the attributes, the colour and the highlights; the size is not read
// after a '#' colour. A description longer than a spec is read (many words
// and a long face name) loses its end; false for those.
bool ExpectRoundTrip(const VexilRTItem* item, BYTE face, BYTE attributes, BYTE color,
                     const BYTE* record) {
  // The size is always 10, because it is not read back and changing it would test nothing.
  const DWORD id = MakeFontId(face, attributes, color, 10);
  char text[kFontTextSize];
  FontToText(id, record, item, text, kFontPropertyFont);
  // The length is checked before anything is expected, so a text that would be cut off is reported
  // to the caller and not counted as a failure.
  if (std::strlen(text) > kFontSpecLimit) return false;
  SCOPED_TRACE(text);
  RTFontSpec s;
  EXPECT_EQ(ParseFontSpec(text, nullptr, item, &s), 0);
  const RTFontPart& f = s.font[0];
  EXPECT_EQ(s.given[0].face, 1u);
  EXPECT_EQ(f.face, face);
  // The highlights are in the upper flag byte: 0xA0 in record[3] becomes 0xA000, which is yellow
  // (0x8000) and blue (0x2000).
  const WORD highlights = record != nullptr ? (record[3] << 8) & kColorFlagHighlights : 0;
  // Highlights alone are written without "Plain": the attributes are then
  // not given (and stay as they are when the font text is applied).
  EXPECT_EQ(s.given[0].attributesSet, (attributes != 0 || highlights == 0) ? 1u : 0u);
  EXPECT_EQ(f.attributes, attributes);
  EXPECT_EQ(s.given[0].color, 1u);
  const bool rgb_record = record != nullptr && (record[2] & 0x01) != 0;
  // An RGB value in the record wins over the palette colour. The colour index is not compared,
  // since the text holds the colour only as a # value.
  EXPECT_EQ(f.rgb, rgb_record ? RgbValue(record[4], record[5], record[6]) : PaletteRgb(color));
  EXPECT_EQ(f.resultColorFlags & kColorFlagHighlights, highlights);
  // The text does contain "10pt", but it comes after the # colour and so is not read as a size.
  EXPECT_EQ(s.given[0].size, 0u);
  return true;
}

void RoundTripAllFaces(const VexilRTItem* item) {
  // With 15 attribute sets, 10 colours and 3 records, each face goes through 450 combinations.
  const BYTE attribute_sets[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x80, 0x90,
                                 0xA0, 0xB0, 0x0F, 0x33, 0x8F, 0x9F};
  const BYTE colors[] = {0, 1, 4, 9, 15, 16, 17, 75, 200, 239};
  const BYTE highlight[8] = {0xD2, 8, 0x00, 0xA0, 0, 0, 0, 0};
  const BYTE rgb_record[8] = {0xD2, 8, 0x01, 0x40, 0x0A, 0x0B, 0x0C, 0};
  const BYTE* records[] = {nullptr, highlight, rgb_record};
  int checked = 0;
  int total = 0;
  for (WORD i = 0; i < item->state->fontCount; ++i) {
    // FontToText names the first face of an id: round trips start there.
    char first[40];
    // Two table entries may share an id, and the description then uses the first name. Later
    // entries with another name are skipped, as their own name would never be written.
    FindFontFace(item->state, item->state->fontTable[i].faceId, first);
    if (std::strcmp(first, item->state->fontTable[i].name) != 0) continue;
    for (BYTE a : attribute_sets)
      for (BYTE c : colors)
        for (const BYTE* r : records) {
          ++total;
          checked += ExpectRoundTrip(item, item->state->fontTable[i].faceId, a, c, r) ? 1 : 0;
        }
  }
  // Only the longest combinations (five attribute words, two highlights and
  // a long face name) pass the length a spec is read in.
  EXPECT_GT(checked, total * 9 / 10);
}

TEST_F(FontSpecTest, FontIdsReadBackFromTheirDescription) {
  // Descriptions write colours as # values and not as names, so the results must be the same in
  // both styles.
  for (ColorNameStyle style : {ColorNameStyle::kWeb, ColorNameStyle::kNotes}) {
    SetColorNameStyle(style);
    RoundTripAllFaces(item_);
  }
  SetColorNameStyle(ColorNameStyle::kWeb);
}

TEST_F(FontSpecTest, CorpusFacesReadBackFromTheirDescription) {
  int tables = 0;
  for (const testing::CorpusRichTextItem& it : testing::CorpusRichText()) {
    // The length is tested first because size() - 7 would wrap around for a shorter origin. Just
    // the items whose origin ends in ":$Fonts" hold a font table.
    if (it.origin.size() < 7 || it.origin.substr(it.origin.size() - 7) != ":$Fonts") continue;
    SCOPED_TRACE(it.origin);
    LoadFontTableFromRecord(item_->state, it.bytes.c_str());
    // A count no higher than that of the fixed faces would mean that the record added none, and
    // the round trips would then show nothing about it.
    ASSERT_GT(item_->state->fontCount, kFixedFontFaces);
    RoundTripAllFaces(item_);
    ++tables;
  }
  // With no font table found nothing was checked, so the test counts as skipped and not as passed.
  if (tables == 0) GTEST_SKIP() << "corpus absent";
}

}  // namespace
}  // namespace qv
