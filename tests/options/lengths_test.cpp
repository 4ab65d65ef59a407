// Lengths, borders and attribute options: border widths in every unit,
// border, rule and text-colour records built from option strings, HTML
// attribute records (the corpus records rebuilt byte for byte, and records
// that do not fit their buffer), CSS text of length values (NaN and huge
// lengths among them) and the background colour of forms.
#include "options/lengths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "support/testing.h"

namespace qv {
namespace {

// ---------------------------------------------------------------------------
// Border widths.

TEST(BorderWidthTest, UnitsKeywordsAndPlainNumbers) {
  struct Case {
    const char* text;
    WORD width;
  };
  // Widths come out at 96 to the inch with the fraction cut off: 12pt is 12 * 96 / 72 = 16, and
  // 10mm is about 37.8 and gives 37. Negative widths become 0 and huge ones 0xFFFF. A plain 0, an
  // unknown unit and an empty text return the caller's default.
  const Case cases[] = {
      {"1in", 96},       {"2.54cm", 95},  {"12pt", 16},   {"3px", 3},       {"1em", 14},
      {"1ex", 14},       {"10mm", 37},    {"medium", 4},  {"thin", 2},      {"THICK", 6},
      {"5", 5},          {"0", 9},        {"abc", 9},     {"5x", 9},        {"", 9},
      {"2 points", 192},  // any text holding "in" is inches
      {"1.9px", 1},      {"-3px", 0},     {"-2in", 0},    {"99999999999in", 0xFFFF},
      {"99999999999", 0xFFFF},            {"700px", 700}, {"0.5in", 48},
  };
  // No readable row has the width 9, so a 9 can come from nothing but the default argument.
  for (const Case& c : cases) EXPECT_EQ(ParseBorderWidth(c.text, 9), c.width) << c.text;
  EXPECT_EQ(ParseBorderWidth(nullptr, 9), 9);
}

// ---------------------------------------------------------------------------
// Border records.

CDBorderInfo Border(const char* options, int initialise, CDBorderInfo start = CDBorderInfo()) {
  EXPECT_EQ(ParseBorderOptions(nullptr, SIG_CD_BORDERINFO, &start, options, initialise), 0);
  return start;
}

TEST(BorderOptionsTest, ThicknessPerSideFallsBackToTheCommonKey) {
  const CDBorderInfo b = Border("BorderThickness=thin BorderThicknessTop=4px", 1);
  EXPECT_EQ(b.thicknessTop, 4);
  EXPECT_EQ(b.thicknessLeft, 2);
  EXPECT_EQ(b.thicknessBottom, 2);
  EXPECT_EQ(b.thicknessRight, 2);
  // No key here names a shadow; 12 is the width that initialising writes, as the DROP_SHADOW row
  // with initialise 1 in the next test also shows.
  EXPECT_EQ(b.dropShadowWidth, 12);
}

TEST(BorderOptionsTest, StylesShadowsColourOuterSpaceAndPadding) {
  // These values differ from those that initialising gives, so the rows can tell a field that was
  // kept from one that was reset.
  CDBorderInfo existing;
  existing.dropShadowWidth = 5;
  existing.thicknessLeft = 3;
  existing.borderStyle = 2;
  struct Case {
    const char* options;
    int initialise;
    WORD style, top, left, shadow_flags, shadow;
  };
  // The two plain DROP_SHADOW rows differ only in initialise: with 1 the left thickness 3 and
  // shadow 5 become 0 and 12, with 0 they stay. Style none also clears the thicknesses, so a
  // thickness key after it sets them again. Effect NONE clears the shadow width, while unknown
  // styles and effects change nothing.
  const Case cases[] = {
      {"BorderStyle=NONE BorderThickness=2", 0, 0, 2, 2, 0, 5},  // later keys win
      {"BorderStyle=none", 0, 0, 0, 0, 0, 5},
      {"BorderStyle=Dashed", 0, 8, 0, 3, 0, 5},
      {"BorderStyle=Image", 0, 10, 0, 3, 0, 5},
      {"BorderStyle=bogus", 0, 2, 0, 3, 0, 5},
      {"BorderEffects=DROP_SHADOW", 1, 2, 0, 0, 1, 12},
      {"BorderEffects=DROP_SHADOW", 0, 2, 0, 3, 1, 5},
      {"BorderEffects=DROP_SHADOW BorderShadow=7", 0, 2, 0, 3, 1, 7},
      {"BorderEffects=NONE", 0, 2, 0, 3, 0, 0},
      {"BorderEffects=other", 0, 2, 0, 3, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const CDBorderInfo b = Border(c.options, c.initialise, existing);
    EXPECT_EQ(b.borderStyle, c.style);
    EXPECT_EQ(b.thicknessTop, c.top);
    EXPECT_EQ(b.thicknessLeft, c.left);
    // The mask leaves other flag bits out of the comparison, and the expected value 1 is the drop
    // shadow bit itself.
    EXPECT_EQ(b.borderFlags & kBorderDropShadow, c.shadow_flags);
    EXPECT_EQ(b.dropShadowWidth, c.shadow);
  }

  // Outer space and padding follow the rules for border widths: 1in is 96, -2 becomes 0 and
  // 99999999 stops at 0xFFFF. The unreadable x leaves the bottom padding at 0.
  CDBorderInfo b = Border("BorderColor=navy OuterTop=1in OuterRight=2 PaddingLeft=5 "
                          "PaddingTop=-2 PaddingRight=99999999 PaddingBottom=x",
                          1);
  EXPECT_EQ(b.color.flags, kColorFlagRgb);
  EXPECT_EQ(b.color.red, 0);
  EXPECT_EQ(b.color.green, 0);
  EXPECT_EQ(b.color.blue, 128);
  EXPECT_EQ(b.outerTop, 96);
  EXPECT_EQ(b.outerRight, 2);
  EXPECT_EQ(b.innerLeft, 5);
  EXPECT_EQ(b.innerTop, 0);
  EXPECT_EQ(b.innerRight, 0xFFFF);
  EXPECT_EQ(b.innerBottom, 0);
  // An unknown colour name must not set the RGB flag, or the record would claim a colour that
  // nobody gave.
  b = Border("BorderColor=nonsense", 0);
  EXPECT_EQ(b.color.flags, 0);
}

TEST(BorderOptionsTest, OtherSignaturesAndSpareBytesAreLeftAlone) {
  unsigned char record[60];
  // The fill pattern makes a stray write visible: a byte that is no longer 0xA5 was touched.
  std::memset(record, 0xA5, sizeof record);
  ParseBorderOptions(nullptr, SIG_CD_HRULE, record, "BorderStyle=SOLID", 1);
  for (unsigned char c : record) ASSERT_EQ(c, 0xA5);
  // Initialise is 0 here, so the style key alone decides which bytes change. Bytes 8 and 9 then
  // hold SOLID as the little-endian word 1.
  ParseBorderOptions(nullptr, SIG_CD_BORDERINFO, record, "BorderStyle=SOLID", 0);
  EXPECT_EQ(record[8], 1);
  EXPECT_EQ(record[9], 0);
  for (int i = 18; i < 24; ++i) EXPECT_EQ(record[i], 0xA5) << i;  // spare
  for (int i = 50; i < 60; ++i) EXPECT_EQ(record[i], 0xA5) << i;
}

// ---------------------------------------------------------------------------
// HTML-attribute records.

unsigned Word(const std::vector<unsigned char>& r, std::size_t at) { return r[at] | (r[at + 1] << 8); }

// A fresh record of capacity bytes: signature, length 26, zeros; four canary
// bytes follow it.
std::vector<unsigned char> FreshRecord(std::size_t capacity) {
  std::vector<unsigned char> r(capacity + 4, 0);
  r[0] = 0x7A;
  r[1] = 0xFF;
  r[2] = 26;
  // The canary starts exactly at capacity, so a write even one byte past the size given to the
  // parser changes it.
  for (std::size_t i = capacity; i < r.size(); ++i) r[i] = 0xC5;
  return r;
}

// Six length words start at offset 4, and the texts follow the fixed part back to back with no
// terminators. With lengths 3 and 1 the id is at 26 and the class at 29. The lengths are trusted
// as they stand, so a caller with foreign bytes must first check that their sum fits the record.
std::vector<std::string> Parts(const std::vector<unsigned char>& r) {
  std::vector<std::string> parts;
  std::size_t at = kHtmlAttributeFixed;
  for (int i = 0; i < kHtmlAttributeParts; ++i) {
    const unsigned n = Word(r, 4 + 2 * i);
    parts.emplace_back(reinterpret_cast<const char*>(r.data() + at), n);
    at += n;
  }
  return parts;
}

using PartList = std::vector<std::string>;

TEST(HtmlAttributeTest, PartsComeFromThePrefixedKeys) {
  struct Case {
    const char* prefix;
    const char* options;
    const char* extra;
    int result;
    PartList parts;
  };
  // The order of parts is id, class, style, title, other, name. TableName fills the name slot, but
  // TableHTMLName wins even when it comes first. Extra text joins the other part behind a blank,
  // also when that part is empty, hence " extra". Keys without the prefix are ignored, and the
  // result is 0 when no part receives text.
  const Case cases[] = {
      {"Table", "TableHTMLClass=grid TableName=t1", nullptr, 1, {"", "grid", "", "", "", "t1"}},
      {"Table", "TableHTMLName=n TableName=t1", nullptr, 1, {"", "", "", "", "", "n"}},
      {"", "HTMLID=a HTMLClass=b HTMLStyle='color: red' HTMLTitle=t HTMLOther=x=1 HTMLName=n",
       "onclick=go()", 1, {"a", "b", "color: red", "t", "x=1 onclick=go()", "n"}},
      {"Hotspot", "HTMLID=ignored", nullptr, 0, {"", "", "", "", "", ""}},
      {"Layer", "LayerHTMLID=", nullptr, 0, {"", "", "", "", "", ""}},
      {"Cell", "", "extra", 1, {"", "", "", "", " extra", ""}},
      {"Cell", "", "", 0, {"", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::vector<unsigned char> r = FreshRecord(4096);
    // Starting at -1 shows that the call really writes the answer, including the 0 for nothing
    // left out.
    int left_out = -1;
    EXPECT_EQ(ParseHtmlAttributeOptions(nullptr, r.data(), 4096, nullptr, c.prefix, c.options,
                                        c.extra, &left_out),
              c.result);
    EXPECT_EQ(left_out, 0);
    EXPECT_EQ(Parts(r), c.parts);
    std::size_t total = kHtmlAttributeFixed;
    for (const std::string& p : c.parts) total += p.size();
    // The stored length must shrink to the fixed part plus the texts and must not stay at the
    // capacity of 4096.
    EXPECT_EQ(Word(r, 2), total);
    EXPECT_EQ(Word(r, 0), SIG_CD_IDNAME);
  }
}

TEST(HtmlAttributeTest, EmptyValueCountsWhenThePartHadText) {
  std::vector<unsigned char> r = FreshRecord(4096);
  // Offset 6 is the second length word, 4 + 2 * 1, which belongs to the class. Clearing a part
  // that had a length is a change, so the result is 1 here, while an empty value on a fresh record
  // gives 0.
  r[6] = 3;  // class length stored as 3
  EXPECT_EQ(ParseHtmlAttributeOptions(nullptr, r.data(), 4096, nullptr, "", "HTMLClass=", nullptr),
            1);
  EXPECT_EQ(Word(r, 6), 0u);
}

TEST(HtmlAttributeTest, OldRecordSuppliesMissingPartsWithTheirLengths) {
  std::vector<unsigned char> old = FreshRecord(4096);
  ParseHtmlAttributeOptions(nullptr, old.data(), 4096, nullptr, "", "HTMLID=old HTMLTitle=tt",
                            nullptr);
  // The old record goes in as a separate argument and the result is built in a fresh one. The id
  // and title come from the old record and the class from the options, which makes 26 + 3 + 1 + 2
  // = 32 bytes.
  std::vector<unsigned char> r = FreshRecord(4096);
  EXPECT_EQ(ParseHtmlAttributeOptions(nullptr, r.data(), 4096, old.data(), "", "HTMLClass=c",
                                      nullptr),
            1);
  EXPECT_EQ(Parts(r), (PartList{"old", "c", "", "tt", "", ""}));
  EXPECT_EQ(Word(r, 2), 26u + 3 + 1 + 2);
  // An old record whose lengths run past its own length gives nothing.
  old[4] = 0xFF;
  // The id length now reads 0x0FFF, or 4095, while the old record gives its own length as 31.
  // Following it would copy bytes that are not part of the record.
  old[5] = 0x0F;
  r = FreshRecord(4096);
  ParseHtmlAttributeOptions(nullptr, r.data(), 4096, old.data(), "", "", nullptr);
  EXPECT_EQ(Parts(r), (PartList{"", "", "", "", "", ""}));
}

TEST(HtmlAttributeTest, PartsThatDoNotFitAreLeftOutWhole) {
  const std::string big(4095, 'b');
  const std::string options = "HTMLID=id1 HTMLClass=" + big + " HTMLStyle=s HTMLName=nm";
  struct Case {
    DWORD capacity;
    PartList parts;
    int left_out;
  };
  // With 4200 bytes all parts fit: 26 + 3 + 4095 + 1 + 5 + 2 = 4132. With 30, the id and style
  // fill the record exactly, 26 + 3 + 1, and the later parts are dropped. The answer in left_out
  // is a flag, not a count: it is 1 there although three parts are missing.
  const Case cases[] = {
      {4200, {"id1", big, "s", "", " more", "nm"}, 0},
      {200, {"id1", "", "s", "", " more", "nm"}, 1},  // the class does not fit, the rest does
      {30, {"id1", "", "s", "", "", ""}, 1},
      {26, {"", "", "", "", "", ""}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<unsigned char> r = FreshRecord(c.capacity);
    int left_out = -1;
    ParseHtmlAttributeOptions(nullptr, r.data(), c.capacity, nullptr, "", options.c_str(),
                              "more", &left_out);
    EXPECT_EQ(left_out, c.left_out);
    EXPECT_EQ(Parts(r), c.parts);
    // The vector is four bytes longer than the capacity passed in, so these reads stay inside it
    // even when the parser has filled the record to the end.
    for (std::size_t i = c.capacity; i < r.size(); ++i) ASSERT_EQ(r[i], 0xC5) << "written past the end";
  }
  // Too small even for the fixed part: nothing is written.
  std::vector<unsigned char> tiny = FreshRecord(10);
  int left_out = 0;
  EXPECT_EQ(ParseHtmlAttributeOptions(nullptr, tiny.data(), 10, nullptr, "", "HTMLID=x", nullptr,
                                      &left_out),
            0);
  EXPECT_EQ(left_out, 1);
  // Offset 10 is the first canary byte, directly behind the ten bytes that the parser was told it
  // may use.
  EXPECT_EQ(tiny[10], 0xC5);
}

// The option string that gives a record's six parts (each quoted with a
// quote character it does not hold).
std::string OptionsOf(const PartList& parts) {
  // The keys stand in the order of the length words in the record, because the loop uses one index
  // for both.
  static const char* kKeys[] = {"HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther=",
                                "HTMLName="};
  std::string options;
  for (int i = 0; i < kHtmlAttributeParts; ++i) {
    // An empty part needs no key: the rebuilt record starts with zero lengths, so leaving it out
    // gives the same bytes.
    if (parts[i].empty()) continue;
    char quote = 0;
    // The first quote not found in the text is taken: a style with 'Arial' in it is wrapped in
    // double quotes, so the inner quotes cannot end the value early.
    for (char q : {'\'', '"', '|', '~'})
      if (parts[i].find(q) == std::string::npos) {
        quote = q;
        break;
      }
    options += std::string(kKeys[i]) + quote + parts[i] + quote + " ";
  }
  return options;
}

TEST(HtmlAttributeTest, CorpusRecordsDecodeAndRebuildByteForByte) {
  int seen = 0;
  for (const testing::CorpusRichTextItem& it : testing::CorpusRichText()) {
    const auto* b = reinterpret_cast<const unsigned char*>(it.bytes.data());
    std::size_t at = 0;
    while (at + 4 <= it.bytes.size()) {
      // The second byte serves both as the high byte of the signature and as the kind of length.
      // 0xFF means that a word length follows, 0 that a four-byte length follows, and other values
      // are the length itself.
      const unsigned sig = b[at] | (b[at + 1] << 8);
      std::size_t len = b[at + 1];  // byte header
      if (b[at + 1] == 0xFF) {
        len = b[at + 2] | (b[at + 3] << 8);
      } else if (b[at + 1] == 0 && at + 6 <= it.bytes.size()) {
        len = b[at + 2] | (b[at + 3] << 8) | (b[at + 4] << 16) |
              (static_cast<std::size_t>(b[at + 5]) << 24);
      }
      // A length below 2 or past the end of the item stops the walk of this item. Without the
      // lower limit a length of 0 would leave the position where it is and the loop would never
      // end. A long header cut off at the end also arrives here with length 0.
      if (len < 2 || at + len > it.bytes.size()) break;
      // 0xFF7B records are read with the same layout of six lengths and texts.
      if (sig == SIG_CD_IDNAME || sig == 0xFF7B) {
        SCOPED_TRACE(it.origin);
        ++seen;
        const std::vector<unsigned char> stored(b + at, b + at + len);
        // This must hold before the length words are read, since Word does no bounds check of its
        // own.
        ASSERT_GE(len, kHtmlAttributeFixed);
        std::size_t total = kHtmlAttributeFixed;
        for (int i = 0; i < kHtmlAttributeParts; ++i) total += Word(stored, 4 + 2 * i);
        // The texts lie inside the record; the stored length may add a pad byte.
        ASSERT_LE(total, len);
        EXPECT_LE(len - total, 1u);
        const PartList parts = Parts(stored);
        // The capacity is exactly the stored length, so the rebuilt record has to fit where the
        // original did.
        std::vector<unsigned char> r = FreshRecord(len);
        // Taking over the signature lets a 0xFF7B record be rebuilt as what it is, instead of as
        // the signature that FreshRecord writes.
        r[0] = stored[0];
        r[1] = stored[1];
        ParseHtmlAttributeOptions(nullptr, r.data(), static_cast<DWORD>(len), nullptr, "",
                                  OptionsOf(parts).c_str(), nullptr);
        EXPECT_EQ(Parts(r), parts);
        EXPECT_EQ(Word(r, 2), total);
        // The comparison starts behind the signature and length words, because the stored length
        // may count the pad byte while the rebuilt one does not. It ends at total and so leaves
        // the pad byte out.
        EXPECT_TRUE(std::equal(r.begin() + 4, r.begin() + total, stored.begin() + 4));
      }
      // Records begin at even offsets, so an odd length is followed by one filler byte: a record
      // of 31 bytes moves the position by 32.
      at += len + (len & 1);
    }
  }
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "corpus absent";
  // If the walk stopped recognising these records, the loop would check nothing and still pass;
  // the minimum count prevents that.
  EXPECT_GT(seen, 40);
}

// ---------------------------------------------------------------------------
// Horizontal rules and text colour records.

TEST(RuleOptionsTest, RuleRecords) {
  struct Case {
    const char* options;
    int initialise;
    DWORD flags;
    WORD color, gradient;
  };
  // The existing record has both flags and two unusual colours set, so the rows show what
  // initialising resets and what it leaves.
  CDHorizontalRule existing;
  existing.flags = kRuleUseColor | kRuleFitToWindow;
  existing.color = 9;
  existing.gradientColor = 3;
  // Initialising rebuilds the flags, sets the size to 100 by 7 and keeps the colour numbers 9 and
  // 3. Named colours are stored as palette numbers, red as 2 and blue as 4, and switch on the flag
  // that goes with them. Color=NONE clears its flag and stores kRuleNoColor. Unreadable values
  // leave the record as it was.
  const Case cases[] = {
      {"", 1, kRuleFitToWindow, 9, 3},
      {"FitToWindow=No No3DShadow=yes", 1, kRuleNo3DShadow, 9, 3},
      {"FitToWindow=maybe", 0, kRuleUseColor | kRuleFitToWindow, 9, 3},
      {"Color=red", 1, kRuleFitToWindow | kRuleUseColor, 2, 3},
      {"Color=NONE", 0, kRuleFitToWindow, kRuleNoColor, 3},
      {"Color=bogus", 0, kRuleUseColor | kRuleFitToWindow, 9, 3},
      {"GradientColor=blue", 0, kRuleUseColor | kRuleFitToWindow | kRuleUseGradient, 9, 4},
      {"GradientColor=none", 0, kRuleUseColor | kRuleFitToWindow, 9, kRuleNoColor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    CDHorizontalRule r = existing;
    EXPECT_EQ(ApplyHorizontalRuleOptions(nullptr, SIG_CD_HRULE, &r, c.options, c.initialise), 0);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.color, c.color);
    EXPECT_EQ(r.gradientColor, c.gradient);
    EXPECT_EQ(r.width, c.initialise ? 100 : 0);
    EXPECT_EQ(r.height, c.initialise ? 7 : 0);
  }
}

TEST(RuleOptionsTest, TextColourRecords) {
  struct Case {
    const char* options;
    BYTE length;
    WORD flags;
    BYTE red, green, blue;
    WORD gradient_flags;
    BYTE gradient_blue;
  };
  // A gradient adds the bit 0x0010 and lengthens the record from 8 to 14 bytes; GradientColor=none
  // does neither. F0F0F0 is 240 in all three components and gets the same flags as System. The
  // nearly transparent rgba value ends like none, with its components dropped.
  const Case cases[] = {
      {"", 8, 0x0001, 0, 0, 0, 0, 0},
      {"Color=none", 8, 0x0005, 0, 0, 0, 0, 0},
      {"Color=System", 8, 0x0009, 240, 240, 240, 0, 0},
      {"Color=#102030", 8, 0x0001, 0x10, 0x20, 0x30, 0, 0},
      {"Color=red", 8, 0x0001, 255, 0, 0, 0, 0},
      {"Color=transparent", 8, 0x0004, 0, 0, 0, 0, 0},
      {"Color=rgba(1,2,3,0.01)", 8, 0x0005, 0, 0, 0, 0, 0},
      {"Color=F0F0F0", 8, 0x0009, 240, 240, 240, 0, 0},
      {"Color=bogus", 8, 0x0001, 0, 0, 0, 0, 0},
      {"GradientColor=navy", 14, 0x0011, 0, 0, 0, 0x0001, 128},
      {"Color=red GradientColor=navy", 14, 0x0011, 255, 0, 0, 0x0001, 128},
      {"GradientColor=none", 8, 0x0001, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    unsigned char r[14];
    // The fill shows two things: which bytes a short record leaves alone, and that zeros expected
    // inside the record were really written.
    std::memset(r, 0x77, sizeof r);
    EXPECT_EQ(ApplyHorizontalRuleOptions(nullptr, SIG_CD_COLOR, r, c.options, 1), 0);
    EXPECT_EQ(r[0], 0xD2);
    EXPECT_EQ(r[1], c.length);
    EXPECT_EQ(r[2] | (r[3] << 8), c.flags);
    EXPECT_EQ(r[4], c.red);
    EXPECT_EQ(r[5], c.green);
    EXPECT_EQ(r[6], c.blue);
    EXPECT_EQ(r[7], 0);
    if (c.length == 14) {
      EXPECT_EQ(r[8] | (r[9] << 8), c.gradient_flags);
      EXPECT_EQ(r[12], c.gradient_blue);
    } else {
      EXPECT_EQ(r[8], 0x77);  // beyond the 8-byte record nothing is written
    }
  }
  // A record with a gradient keeps it when only its colour changes.
  unsigned char r[14] = {};
  ApplyHorizontalRuleOptions(nullptr, SIG_CD_COLOR, r, "GradientColor=navy", 1);
  // Initialise is 0 in this second call; the length 14 and flags 0x0011 from the first call must
  // survive it. Lime is 0, 255, 0, so byte 5 shows that the colour itself did change.
  ApplyHorizontalRuleOptions(nullptr, SIG_CD_COLOR, r, "Color=lime", 0);
  EXPECT_EQ(r[1], 14);
  EXPECT_EQ(r[2] | (r[3] << 8), 0x0011);
  EXPECT_EQ(r[5], 255);
  // Other signatures are left alone.
  unsigned char other[16];
  std::memset(other, 0x33, sizeof other);
  ApplyHorizontalRuleOptions(nullptr, SIG_CD_BORDERINFO, other, "Color=red", 1);
  for (unsigned char b : other) EXPECT_EQ(b, 0x33);
}

// ---------------------------------------------------------------------------
// CSS of length values.

std::string Css(WORD flags, double length, BYTE units, const char* before = "") {
  // Puts the text in before into the buffer first, since LengthToCss appends to what it finds
  // there. The returned pointer must be the new terminator, so that a caller can go on writing
  // from it. The buffer takes 128 bytes, so before has to stay short.
  NotesLengthValue v;
  v.flags = flags;
  v.length = length;
  v.units = units;
  char out[128];
  std::strcpy(out, before);
  char* end = LengthToCss(&v, out);
  EXPECT_EQ(end, out + std::strlen(out));
  return out;
}

TEST(LengthCssTest, FlagsAndUnits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    WORD flags;
    double length;
    BYTE units;
    const char* css;
  };
  // Twips are divided by 1440 and printed with six decimals: 100 / 1440 is 0.069444in. Other units
  // are cut toward zero, so 3.7 gives 3 and -3.7 gives -3. Unknown units print no number and leave
  // no blank behind a keyword. NaN counts as 0, and values beyond the range of int stop at its
  // limits.
  const Case cases[] = {
      {kLengthAuto, 0, 0, "auto"},
      {kLengthInherit, 0, 0, "inherit"},
      {kLengthAuto | kLengthInherit, 0, 0, "auto inherit"},
      {0, 2880, kLengthUnitTwips, "2.000000in"},
      {0, 1440, kLengthUnitTwips, "1.000000in"},
      {0, 100, kLengthUnitTwips, "0.069444in"},
      {0, 50, kLengthUnitPercent, "50%"},
      {0, 3.7, kLengthUnitPixels, "3px"},
      {0, -3.7, kLengthUnitPixels, "-3px"},
      {0, 2, kLengthUnitEm, "2em"},
      {0, 2.5, kLengthUnitEx, "2ex"},
      {0, 4, kLengthUnitChars, "4ch"},
      {kLengthInherit, 3, kLengthUnitPixels, "inherit 3px"},
      {0, 5, 0, ""},
      {0, 5, 7, ""},
      {kLengthAuto, 5, 9, "auto"},
      // Stored lengths of any value convert within bounds.
      {0, nan, kLengthUnitPixels, "0px"},
      {0, 1e300, kLengthUnitPixels, "2147483647px"},
      {0, -1e300, kLengthUnitEm, "-2147483648em"},
      {0, inf, kLengthUnitPercent, "2147483647%"},
      {0, nan, kLengthUnitTwips, "0.000000in"},
  };
  for (const Case& c : cases) EXPECT_EQ(Css(c.flags, c.length, c.units), c.css) << c.css;
  // Huge twips stay a finite number of inches.
  const std::string huge = Css(0, 1e300, kLengthUnitTwips);
  EXPECT_EQ(huge.substr(huge.size() - 2), "in");
  EXPECT_EQ(huge.find("inf"), std::string::npos);
  EXPECT_LT(huge.size(), kLengthCssSize);
  // The text is appended to what the output holds.
  EXPECT_EQ(Css(0, 2880, kLengthUnitTwips, "width:"), "width:2.000000in");
  // A value with neither flag nor unit adds nothing, and the blank that ends the existing text
  // stays.
  EXPECT_EQ(Css(0, 0, 0, "keep "), "keep ");
}

// ---------------------------------------------------------------------------
// Form background.

class FormBackgroundTest : public testing::PlatformTest {
 protected:
  // The order matters: the database must exist before it can be opened, and the note needs the
  // open handle. A failed step keeps the test body from running on null handles.
  void SetUp() override {
    ASSERT_EQ(DbCreate("forms.nsf", "Forms", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("forms.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  }
  // The note is closed before the database it was created in.
  void TearDown() override {
    NoteClose(note_);
    DbClose(db_);
  }
  // $Info holding a form document record (stored form).
  void SetInfo(WORD paper, WORD ext, WORD flags, BYTE r, BYTE g, BYTE b, std::size_t keep = 24) {
    unsigned char rec[24] = {0x86, 24};
    rec[2] = paper & 0xFF;
    rec[3] = paper >> 8;
    rec[12] = ext & 0xFF;
    rec[13] = ext >> 8;
    rec[14] = flags & 0xFF;
    rec[15] = flags >> 8;
    rec[16] = r;
    rec[17] = g;
    rec[18] = b;
    // Removing the old item first leaves a single $Info when a test calls this in a loop. The
    // status is not checked, because on the first call there is nothing to delete.
    ItemDelete(note_, "$Info", 0);
    ASSERT_EQ(ItemAppend(note_, 0, "$Info", 0, TYPE_COMPOSITE, rec, static_cast<DWORD>(keep)),
              NOERROR);
  }
  std::string Color() {
    // Eight characters are exactly # with six hex digits and the terminator.
    char out[8];
    GetFormBackgroundColor(note_, out);
    return out;
  }
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(FormBackgroundTest, ColourTextsOfFormRecords) {
  EXPECT_EQ(Color(), "#ffffff");  // no $Info
  WORD index = 0;
  NotesColorValue value;
  // The call fails for a note without $Info but still fills both outputs, with index 1 and no
  // colour. The index starts at 0 so that the 1 is known to come from the call.
  EXPECT_EQ(GetFormBackgroundInfo(note_, &index, &value), ERR(ERR_ITEM_NOT_FOUND));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(value.flags, kColorFlagNoColor);
  EXPECT_EQ(GetFormBackgroundInfo(0, &index, &value), 546);

  struct Case {
    WORD paper, ext, flags;
    BYTE r, g, b;
    const char* color;
    WORD index;
    WORD value_flags;
  };
  // The ext number wins over paper, as in 1 and 4 giving blue with index 4, but 240 in ext hands
  // the choice to paper, so 2 gives red. Paper 300 is no usable number and falls back to index 1.
  // Components that are not all zero decide the text even without the RGB flag, while zeros with
  // the flag leave the colour to the number.
  const Case cases[] = {
      {1, 4, 0, 0, 0, 0, "#0000ff", 4, kColorFlagNoColor},
      {12, 75, 1, 0xE0, 0x81, 0xFF, "#e081ff", 75, kColorFlagRgb},
      {2, 240, 0, 0, 0, 0, "#ff0000", 2, kColorFlagNoColor},
      {300, 240, 0, 0, 0, 0, "#000000", 1, kColorFlagNoColor},
      {1, 1, 1, 0, 0, 0, "#ffffff", 1, kColorFlagRgb},
      {1, 1, 0, 0x10, 0, 0, "#100000", 1, kColorFlagNoColor},  // components without the flag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    SetInfo(c.paper, c.ext, c.flags, c.r, c.g, c.b);
    EXPECT_EQ(Color(), c.color);
    // Resetting the index keeps a result of the previous row from passing for this one.
    index = 0;
    EXPECT_EQ(GetFormBackgroundInfo(note_, &index, &value), 0);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(value.flags, c.value_flags);
    if (c.value_flags == kColorFlagRgb) {
      EXPECT_EQ(value.red, c.r);
    }
  }
}

TEST_F(FormBackgroundTest, ShortInfoCountsAsMissing) {
  // The lengths run from an empty item to one byte short of the full 24. The stored values would
  // give index 4 and an RGB colour if they were read, so white and index 1 prove that they were
  // not.
  for (std::size_t keep : {0, 2, 10, 23}) {
    SCOPED_TRACE(keep);
    SetInfo(4, 4, 1, 9, 9, 9, keep);
    EXPECT_EQ(Color(), "#ffffff");
    WORD index = 0;
    NotesColorValue value;
    // Unlike a note without $Info, a short one returns 0; only the outputs match the missing case.
    EXPECT_EQ(GetFormBackgroundInfo(note_, &index, &value), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(value.flags, kColorFlagNoColor);
  }
}

}  // namespace
}  // namespace qv
