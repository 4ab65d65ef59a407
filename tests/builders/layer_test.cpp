// Layers: CSS-like lengths, the layer's records, its paragraph with the hide
// formula, and the fonts of its text.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builders/layer.h"
#include "builders_support.h"
#include "core/optstring.h"
#include "options/describe.h"
#include "options/lengths.h"
#include "records/paragraphs.h"
#include "support/host_records.h"
#include "support/testing.h"

namespace qv::builders_test {
namespace {

using testing::GetWord;

// Every case starts from a fresh NotesLengthValue, so an expected 0 in the units means that
// ApplyLayerSize left them alone. The last argument tells the two uses apart: for a number without
// a unit the builder form (1) keeps the units as they were, while the property form (0) makes them
// pixels.
TEST(ApplyLayerSizeTest, Lengths) {
  struct Case {
    const char* text;
    int builder;
    WORD flags;
    double length;
    BYTE units;
  };
  // Inches are turned into twips at 1440 to the inch, so "2in" gives 2 * 1440 = 2880; the other
  // units keep the number as written. In the last rows the number ends at the first character that
  // is not plain decimal, yet the unit is still found: "1e300px" reads as 1 with pixels and
  // "0x10px" as 0 with pixels.
  const Case cases[] = {
      {"2in", 1, 0, 2880, kLengthUnitTwips},
      {"auto", 1, kLengthAuto, 0, 0},
      {"inherit", 1, kLengthInherit, 0, 0},
      {"10px", 1, 0, 10, kLengthUnitPixels},
      {"50%", 1, 0, 50, kLengthUnitPercent},
      {"1.5em", 1, 0, 1.5, kLengthUnitEm},
      {"3ex", 1, 0, 3, kLengthUnitEx},
      {"4ch", 1, 0, 4, kLengthUnitChars},
      {"12", 1, 0, 12, 0},  // no unit: the units stay
      {"12", 0, 0, 12, kLengthUnitPixels},
      {"-5px", 1, 0, -5, kLengthUnitPixels},
      // Only plain decimal numbers reach the length.
      {"nan", 1, 0, 0, 0},
      {"inf", 1, 0, 0, kLengthUnitTwips},  // "in" is the unit; the number is 0
      {"0x10px", 1, 0, 0, kLengthUnitPixels},
      {"1e300px", 1, 0, 1, kLengthUnitPixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.builder ? " builder" : " property"));
    NotesLengthValue v;
    ApplyLayerSize(&v, c.text, c.builder);
    EXPECT_EQ(v.flags, c.flags);
    // "nan" and "inf" are texts that the C library's number parsing accepts, so the table has to
    // show that neither gets through as a value.
    EXPECT_TRUE(std::isfinite(v.length));
    EXPECT_DOUBLE_EQ(v.length, c.length);
    EXPECT_EQ(v.units, c.units);
  }
}

// The value starts with 7 and em because the zeros of a fresh value could not tell "kept" from
// "cleared". The property form of "auto" sets the flag and leaves the number and the unit behind
// it.
TEST(ApplyLayerSizeTest, PropertyAutoChangesOnlyTheFlag) {
  NotesLengthValue v;
  v.length = 7;
  v.units = kLengthUnitEm;
  ApplyLayerSize(&v, "auto", 0);
  EXPECT_EQ(v.flags, kLengthAuto);
  EXPECT_DOUBLE_EQ(v.length, 7);
  EXPECT_EQ(v.units, kLengthUnitEm);
}

// Host-form offsets of the layer records.
constexpr std::size_t kPosScheme = 2, kPosZ = 4, kPosTop = 8, kPosLeft = 32;
// Width and height lie 24 bytes apart, as do top and left above, so LengthAt can read whole values
// at these offsets.
constexpr std::size_t kBoxWidth = 8, kBoxHeight = 32;

// The bytes are copied out rather than read through a cast pointer, because a record offset need
// not be aligned for the double inside. The record must hold at least sizeof v bytes from the
// offset on; nothing here checks it.
NotesLengthValue LengthAt(const RTRecordNode* n, std::size_t at) {
  NotesLengthValue v;
  std::memcpy(&v, n->data + at, sizeof v);
  return v;
}

class LayerTest : public ActionTest {
 protected:
  // The tests that loop over cases call this again after TearDown, so everything a layer build
  // depends on is put back here and not only in the fixture's constructor.
  void SetUp() override {
    ActionTest::SetUp();
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
    ctx_->paragraphDefinition = testing::DefaultDefinition(1, 84);
    // The next new paragraph definition takes the id after this one: 6 + 1 = 7, the id that the
    // hide formula test looks for.
    ctx_->maxParagraphId = 6;
    // This is the byte count of the formula waiting in the message buffer. At 0 a layer gets no
    // hide formula record, which the record lists of most tests here count on.
    session_->messageWord = 0;
  }
};

// The first part of the position text is the top and the second the left. With no size given,
// width and height both come out as 100 pixels, and the builder's first argument becomes the
// z-index.
TEST_F(LayerTest, PositionTextWithoutOptions) {
  ASSERT_EQ(BuildLayer(3, ctx_.get(), nullptr, "10px;20px"), NOERROR);
  const std::vector<WORD> expected = {0xDD,   0x6C, 0x6B,   0x6A, 0x81,
                                      0xFF82, 0x83, 0xFF85, 0xDE};
  EXPECT_EQ(Signatures(), expected);
  const RTRecordNode* pos = Find(0x6B);
  // With no scheme named the byte is 1; the options test below shows 0 for static, 2 for relative
  // and 3 for fixed.
  EXPECT_EQ(static_cast<BYTE>(pos->data[kPosScheme]), 1);
  std::int32_t z;
  std::memcpy(&z, pos->data + kPosZ, 4);
  EXPECT_EQ(z, 3);
  EXPECT_DOUBLE_EQ(LengthAt(pos, kPosTop).length, 10);
  EXPECT_EQ(LengthAt(pos, kPosTop).units, kLengthUnitPixels);
  EXPECT_DOUBLE_EQ(LengthAt(pos, kPosLeft).length, 20);
  const RTRecordNode* box = Find(0x6A);
  EXPECT_DOUBLE_EQ(LengthAt(box, kBoxWidth).length, 100);
  EXPECT_EQ(LengthAt(box, kBoxWidth).units, kLengthUnitPixels);
  EXPECT_DOUBLE_EQ(LengthAt(box, kBoxHeight).length, 100);
  // BEGIN and END of the layer carry version 2.
  EXPECT_EQ(GetWord(Nodes().front()->data, 2), 2u);
  // An END record names, at offset 4, the signature of the group it closes, here the layer's own
  // 0x6C.
  EXPECT_EQ(GetWord(Nodes().back()->data, 4), 0x6Cu);
  EXPECT_EQ(item_->modified, 1);
}

// An option wins over the matching part of the position text, and parts without an option still
// count. "left=2in" over "1px;1px" gives 2880 twips, while "width=auto" over 300px leaves length 0
// with the auto flag.
TEST_F(LayerTest, OptionsOverThePositionText) {
  struct Case {
    const char* options;
    const char* position;
    BYTE scheme;
    double left;
    BYTE leftUnits;
    double width;
    WORD widthFlags;
  };
  // The scheme can be given as Scheme= or as position=. In the last row the third part, 3px, does
  // not reach the width, which stays at the default 100.
  const Case cases[] = {
      {"left=2in", "1px;1px", 1, 2880, kLengthUnitTwips, 100, 0},
      {"width=auto Scheme=relative", "auto;auto;300px;150px;", 2, 0, 0, 0, kLengthAuto},
      {"position=fixed", "auto;auto;300px;150px;", 3, 0, 0, 300, 0},
      {"Scheme=static", "1px;2px;3px", 0, 2, kLengthUnitPixels, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The fixture is rebuilt by hand for each case, so that Find sees the records of this layer
    // alone. The pairs stay balanced with the calls the framework makes around the test.
    TearDown();
    SetUp();
    ASSERT_EQ(BuildLayer(0, ctx_.get(), c.options, c.position), NOERROR);
    const RTRecordNode* pos = Find(0x6B);
    EXPECT_EQ(static_cast<BYTE>(pos->data[kPosScheme]), c.scheme);
    EXPECT_DOUBLE_EQ(LengthAt(pos, kPosLeft).length, c.left);
    EXPECT_EQ(LengthAt(pos, kPosLeft).units, c.leftUnits);
    const RTRecordNode* box = Find(0x6A);
    EXPECT_DOUBLE_EQ(LengthAt(box, kBoxWidth).length, c.width);
    EXPECT_EQ(LengthAt(box, kBoxWidth).flags, c.widthFlags);
  }
}

// A waiting formula adds one record, 0xFFBB, directly after the paragraph definition and before
// the paragraph that uses it. Definition, formula and reference must all carry the same new id, 7,
// or the formula would hide nothing or another paragraph.
TEST_F(LayerTest, HideFormulaFollowsTheDefinition) {
  const char formula[] = {1, 2, 3, 4, 5};
  std::memcpy(session_->messageBuffer, formula, sizeof formula);
  session_->messageWord = sizeof formula;
  ASSERT_EQ(BuildLayer(0, ctx_.get(), nullptr, nullptr), NOERROR);
  const std::vector<WORD> expected = {0xDD,   0x6C,   0x6B, 0x6A,   0x81,
                                      0xFF82, 0xFFBB, 0x83, 0xFF85, 0xDE};
  EXPECT_EQ(Signatures(), expected);
  CDPABDEFEXT d;
  LoadParagraphDefinition(Find(0xFF82), &d);
  EXPECT_EQ(d.id, 7);
  EXPECT_NE(d.flags & kPabHideByFormula, 0);
  const RTRecordNode* hide = Find(0xFFBB);
  EXPECT_EQ(GetWord(hide->data, 4), 7u);
  // A header of 14 bytes comes before the formula, so the record is 14 + 5 = 19 bytes long, and
  // the formula's bytes are copied unchanged.
  EXPECT_EQ(hide->length, 14u + sizeof formula);
  EXPECT_EQ(std::memcmp(hide->data + 14, formula, sizeof formula), 0);
  EXPECT_EQ(GetWord(Find(0x83)->data, 2), 7u);
  session_->messageWord = 0;
}

TEST_F(LayerTest, BackgroundImageAndColour) {
  ASSERT_EQ(BuildLayer(0, ctx_.get(),
                       "BackgroundImage=sky.gif BackgroundColor=#102030 "
                       "BackgroundRepeat=horizontal BackgroundReplica=0123456789ABCDEF",
                       nullptr),
            NOERROR);
  // The background is a BEGIN and END pair of its own inside the layer, after the box record and
  // before the layer's text.
  const std::vector<WORD> expected = {0xDD,   0x6C,   0x6B, 0x6A, 0xDD,   0x72,   0xFFF6,
                                      0x63,   0xDE,   0x81, 0xFF82, 0x83, 0xFF85, 0xDE};
  EXPECT_EQ(Signatures(), expected);
  const RTRecordNode* resource = Find(0xFFF6);
  EXPECT_EQ(GetWord(resource->data, 8), 3u);
  EXPECT_EQ(GetWord(resource->data, 10), 19u);
  // This is the length of the name "sky.gif", 7 bytes without a terminator.
  EXPECT_EQ(GetWord(resource->data, 12), 7u);
  EXPECT_EQ(GetWord(resource->data, 28), 0xCDEFu);  // replica id, low word first
  // The name starts at 36 because the 8 bytes of the replica id lie between it and the 28-byte
  // header.
  EXPECT_EQ(std::string(resource->data + 36, 7), "sky.gif");
  EXPECT_EQ(static_cast<BYTE>(Find(0x63)->data[2]), 3);
}

// The pen's 18pt sizes the layer's text without touching the item's default, which stays at 10. A
// TextFont= option beats the pen and also changes the default, so both sizes become 12.
TEST_F(LayerTest, LayerFontsUnderPermanentPen) {
  struct Case {
    const char* name;
    const char* options;
    const char* position;
    BYTE textSize;
    BYTE defaultSizeAfter;
  };
  const Case cases[] = {
      // The position text is never read as a font.
      {"position text", nullptr, "auto;auto;300px;150px;", 18, 10},
      {"TextFont= sets the item's default", "TextFont=12pt", "1px;1px", 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    item_->permanentPen = 1;
    item_->permanentPenFont = "18pt";
    ASSERT_EQ(BuildLayer(0, ctx_.get(), c.options, c.position), NOERROR);
    EXPECT_EQ(static_cast<BYTE>(Find(0xFF85)->data[7]), c.textSize);
    EXPECT_EQ(item_->state->defaultTextHeader[7], c.defaultSizeAfter);
  }
}

TEST_F(LayerTest, TextOption) {
  ASSERT_EQ(BuildLayer(0, ctx_.get(), "Text='Hello there'", nullptr), NOERROR);
  const RTRecordNode* text = Find(0xFF85);
  // The quotes are dropped and the space between the words is kept; the text follows an 8-byte
  // header.
  EXPECT_EQ(std::string(text->data + 8, text->length - 8), "Hello there");
}

}  // namespace
}  // namespace qv::builders_test

namespace qv::builders_test {
namespace {

// The positions described from every layer of the notes-cd corpus, given
// back as a new layer's options (its z-index as the builder's argument),
// make a layer that describes back to the same text.
TEST_F(LayerTest, DescribedCorpusLayersBuildLayersThatDescribeTheSame) {
  auto describe = [](const RTRecordNode* position) {
    DescribeRequest all;
    all.property = all.all = layer_property::kAll;
    DescribedText out;
    DescribeLayerPosition(position, all, &out);
    return std::string(out.text());
  };
  std::vector<std::string> texts;
  {
    // The reading session and its converter live only in this block. Nothing but the described
    // strings leaves it, so the rebuilding of the fixture below cannot disturb them.
    LSXLsiSession reader;
    VexilRTItem converter(&reader);
    for (const testing::CorpusRichTextItem& item : testing::CorpusRichText()) {
      testing::HostList list(testing::HostRecords(&converter, item.bytes));
      for (const RTRecordNode& node : list.nodes())
        if (node.signature == SIG_CD_POSITIONING) texts.push_back(describe(&node));
    }
  }
  if (texts.empty()) GTEST_SKIP() << "corpus absent";
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TearDown();
    SetUp();
    char z[kOptionValueBufferSize] = {};
    // The description has to contain a z-index, since the builder takes it as an argument and not
    // from the options.
    ASSERT_NE(GetOptionValue(text.c_str(), "ZIndex=", z), 0);
    // The z-index is narrowed to a short, so only values within -32768 to 32767 can describe back
    // to the same text.
    ASSERT_EQ(BuildLayer(static_cast<short>(std::atoi(z)), ctx_.get(), text.c_str(), nullptr),
              NOERROR);
    const RTRecordNode* position = Find(SIG_CD_POSITIONING);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(describe(position), text);
  }
}

}  // namespace
}  // namespace qv::builders_test
