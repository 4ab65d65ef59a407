// The element property change (action 2437 through AlterRichText): the
// records of graphics, paragraphs, rules, layers and URL links rewritten
// from option strings, what an element lacks added where its records are
// read, and the option strings that cannot fit a record.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builders/chunkdef.h"
#include "chunk_test_support.h"
#include "options/lengths.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

// Small rich-text bodies are built from record text, changed through a chunk, and read back as
// records to see what changed, what was added and what stayed. The constants and builder functions
// give the source, Encode and ItemOver turn it into an item, Change runs the action, and
// StoredBody with OfSignature brings the result back in host form. A second fixture renders the
// item to HTML before and after a change and has a Python script list the elements that differ. A
// stored body is a snapshot, so it has to be read again after each change.
const std::string kText = "TEXT FontID=0x0A000001 \"x\"\n";
const std::string kPar = "PARAGRAPH\n";
// The definition carries the number 1 that kRef names, so a body that uses kRef has kDef somewhere
// before its first reference.
const std::string kDef = "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\n";
const std::string kRef = "PABREFERENCE PABID=1\n";
// The three records of one graphic without a BEGIN and END around them. Tests that need the
// bracket add kBegin and kEnd themselves, and one test leaves them out to see them added.
const std::string kGraphic =
    "GRAPHIC DestSize.width=15 DestSize.height=15 Version=1\n"
    "IMAGEHEADER ImageType=1 Width=1 Height=1 ImageDataSize=4 SegCount=1\n"
    "IMAGESEGMENT DataSize=4 SegSize=4 \"GIF8\"\n";
const std::string kBegin = "BEGIN Signature=153\n";
const std::string kEnd = "END Signature=153\n";

// The length word is counted from the text, so the record stays consistent for whatever text a
// test passes.
std::string AltText(const std::string& t) {
  return "ALTTEXT wLength=" + std::to_string(t.size()) + " \"" + t + "\"\n";
}
std::string Caption(const std::string& t) {
  return "CAPTION wLength=" + std::to_string(t.size()) + " FontID=0x0A000001 \"" + t + "\"\n";
}
// An attribute record of the six texts ID, Class, Style, Title, Other, Name.
std::string Attributes(const std::vector<std::string>& parts) {
  // The texts stand one behind the other with no separator, and only the six lengths tell where
  // one ends. The caller must pass six parts, empty ones included, since parts[0] to parts[5] are
  // read without a check.
  std::string text;
  for (const std::string& p : parts) text += p;
  return "IDNAME Length=" + std::to_string(parts[0].size()) +
         " wClassLen=" + std::to_string(parts[1].size()) +
         " wStyleLen=" + std::to_string(parts[2].size()) +
         " wTitleLen=" + std::to_string(parts[3].size()) +
         " wExtraLen=" + std::to_string(parts[4].size()) +
         " wNameLen=" + std::to_string(parts[5].size()) + " \"" + text + "\"\n";
}

// The six texts of an attribute record (host form).
std::vector<std::string> AttributeTexts(const HostRecord& r) {
  std::vector<std::string> out;
  // The first text begins right behind the fixed part, and each further one where the last ended.
  // With lengths 3 and 4 the texts start at kSize, kSize + 3 and kSize + 7.
  DWORD at = layout::CDIDNAME::kSize;
  for (int i = 0; i < 6; ++i) {
    WORD n = 0;
    // The six lengths are 16-bit words in a row from byte 4, so they lie at 4, 6, 8, 10, 12 and
    // 14. An empty text has length 0 and leaves the position where it was.
    std::memcpy(&n, r.bytes.data() + 4 + 2 * i, 2);
    out.emplace_back(reinterpret_cast<const char*>(r.bytes.data()) + at, n);
    at += n;
  }
  return out;
}

// Where a caption's text begins (host form).
constexpr DWORD kCaptionText = layout::CDCAPTION::kSize;

// The text after a record's fixed head, its length from the word at 4.
std::string HeadText(const HostRecord& r, DWORD head) {
  WORD n = 0;
  std::memcpy(&n, r.bytes.data() + 4, 2);
  // Checked before the text is read, so a length word that disagrees with the record gives a test
  // failure instead of a read past the end. The failure does not stop the test; the caller goes on
  // with an empty text.
  if (r.bytes.size() < head + n) {
    ADD_FAILURE() << "a text past its record: " << n << " bytes after " << head << " of "
                  << r.bytes.size();
    return "";
  }
  return std::string(reinterpret_cast<const char*>(r.bytes.data()) + head, n);
}

// The records of the signature, in host form.
std::vector<HostRecord> OfSignature(VexilRTItem* item, const std::string& stored, WORD signature) {
  // The records keep their stored order, so index 0 is the first of its kind in the item. Tests
  // rely on this to tell the first graphic's records from the second's.
  std::vector<HostRecord> out;
  for (const HostRecord& r : testing::HostRecords(item, stored))
    if (r.signature == signature) out.push_back(r);
  return out;
}

// Short names let an expected body be written as one line of signatures, in which a missing, added
// or misplaced record shows at once.
const WORD T = SIG_CD_TEXT, B = SIG_CD_BEGIN, E = SIG_CD_END, G = SIG_CD_GRAPHIC,
           IH = SIG_CD_IMAGEHEADER, IS = SIG_CD_IMAGESEGMENT, A = SIG_CD_ALTTEXT,
           C = SIG_CD_CAPTION, ID = SIG_CD_IDNAME, BO = SIG_CD_BORDERINFO, P = SIG_CD_PARAGRAPH,
           R = SIG_CD_PABREFERENCE, D = SIG_CD_PABDEFINITION;

class ElementChangesTest : public ChunkTest {
 protected:
  // The outcome is read from the chunk's status after the call, not from a return value. The type
  // picks which kind of element is changed and the options say how; the other arguments stay zero
  // or null.
  STATUS Change(VexilRTChunk* chunk, DWORD type, const std::string& options) {
    chunk->AlterRichText(kActionChangeElement, type, 0, 0, 0, options.c_str(), nullptr, nullptr,
                         nullptr);
    return chunk->status;
  }
};

// Both graphics lie inside the chunk, yet just the first alternate text and the first caption take
// the new values. Attribute records behave differently: a later test changes them in both
// graphics.
TEST_F(ElementChangesTest, OnlyTheWalksFirstAlternateTextAndCaptionChange) {
  VexilRTItem* item = ItemOver(Encode(kBegin + kGraphic + AltText("one") + Caption("cap") + kEnd +
                                      kText + kBegin + kGraphic + AltText("two") +
                                      Caption("second") + kEnd));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // The alternate text grows from 3 to 10 characters, so its record must be rebuilt longer, while
  // CAP is as long as cap and tests a rewrite in place of equal size.
  ASSERT_EQ(Change(chunk, kTargetGraphic, "AltText='a new text' Caption=CAP"), NOERROR);
  const std::string stored = StoredBody();
  const std::vector<HostRecord> alts = OfSignature(item, stored, A);
  ASSERT_EQ(alts.size(), 2u);
  EXPECT_EQ(HeadText(alts[0], 12), "a new text");
  EXPECT_EQ(HeadText(alts[1], 12), "two");
  const std::vector<HostRecord> captions = OfSignature(item, stored, C);
  ASSERT_EQ(captions.size(), 2u);
  // The same length: the text rewritten, the record as long as before.
  EXPECT_EQ(HeadText(captions[0], kCaptionText), "CAP");
  EXPECT_EQ(captions[0].bytes.size(), kCaptionText + 3u);
  EXPECT_EQ(HeadText(captions[1], kCaptionText), "second");
  // The order is the same as in the source: existing records were rewritten, and no second
  // alternate text or caption was added beside them.
  EXPECT_EQ(Signatures(stored),
            (std::vector<WORD>{B, G, IH, IS, A, C, E, T, B, G, IH, IS, A, C, E}));
  delete item;
}

TEST_F(ElementChangesTest, CaptionPositionFontAndColour) {
  struct Case {
    const char* options;
    const char* text;
    BYTE position;
    BYTE attributes;
    BYTE size;
    BYTE rgb[3];
  };
  // The source font 0x0A000001 has 10 in its high byte, which is the size 10 expected wherever the
  // options name no size. A font option that names only a style and a colour, such as 'Italic
  // Blue', must therefore leave 10 in place.
  for (const Case& c : {Case{"Caption='a longer caption' CaptionPosition=center", "a longer caption",
                             1, 0, 10, {0, 0, 0}},
                        Case{"CaptionPosition=BOTTOMS CaptionFont='Bold 14pt RGB255,0,0'", "cap", 0,
                             1, 14, {255, 0, 0}},
                        Case{"CaptionFont='Italic Blue'", "cap", 0, 2, 10, {0, 0, 255}}}) {
    SCOPED_TRACE(c.options);
    // The caption starts at position 1, so the 0 expected for BOTTOMS can come only from the
    // change and not from a default.
    VexilRTItem* item = ItemOver(Encode(kBegin + kGraphic +
                                        "CAPTION wLength=3 Position=1 FontID=0x0A000001 \"cap\"\n" +
                                        kEnd));
    VexilRTChunk* chunk = Chunk(item, "Graphic 1");
    ASSERT_EQ(Change(chunk, kTargetGraphic, c.options), NOERROR);
    const std::vector<HostRecord> captions = OfSignature(item, StoredBody(), C);
    ASSERT_EQ(captions.size(), 1u);
    const HostRecord& r = captions[0];
    EXPECT_EQ(HeadText(r, kCaptionText), c.text);
    // Without a position in the options, the record must keep its 1. The position in that row of
    // the table is then only a filler.
    const bool position_asked = std::strstr(c.options, "CaptionPosition") != nullptr;
    EXPECT_EQ(r.bytes[6], position_asked ? c.position : 1);
    // The font ID lies at bytes 8 to 11 in host form: the style bits are in byte 9 and the point
    // size is in byte 11. 'Bold 14pt' gives 1 and 14, 'Italic' gives 2.
    EXPECT_EQ(r.bytes[9], c.attributes);
    EXPECT_EQ(r.bytes[11], c.size);
    // The colour is compared only when a font was asked for. The zeros in the first row stand for
    // no colour request, not for black.
    if (std::strstr(c.options, "CaptionFont") != nullptr) {
      EXPECT_EQ(r.bytes[12], 1);
      EXPECT_EQ(r.bytes[14], c.rgb[0]);
      EXPECT_EQ(r.bytes[15], c.rgb[1]);
      EXPECT_EQ(r.bytes[16], c.rgb[2]);
    }
    delete item;
  }
}

// The second graphic has an attribute record with six empty texts. It must be filled like the
// first one, not taken as absent and joined by a new record.
TEST_F(ElementChangesTest, GraphicHtmlClassAloneKeepsTheOtherFiveTexts) {
  VexilRTItem* item = ItemOver(Encode(kBegin + kGraphic +
                                      Attributes({"pic", "old", "width:1px", "t", "o=1", "nm"}) +
                                      kEnd + kText + kBegin + kGraphic +
                                      Attributes({"", "", "", "", "", ""}) + kEnd));
  VexilRTChunk* chunk = Chunk(item, "Graphic *");
  ASSERT_EQ(Change(chunk, kTargetGraphic, "GraphicHTMLClass=wide"), NOERROR);
  const std::vector<HostRecord> attributes = OfSignature(item, StoredBody(), ID);
  ASSERT_EQ(attributes.size(), 2u);  // both rebuilt, none added
  // Replacing old by wide makes the second text one byte longer, which moves the four texts behind
  // it. They read correctly only if the class length was updated along with the text.
  EXPECT_EQ(AttributeTexts(attributes[0]),
            (std::vector<std::string>{"pic", "wide", "width:1px", "t", "o=1", "nm"}));
  EXPECT_EQ(AttributeTexts(attributes[1]), (std::vector<std::string>{"", "wide", "", "", "", ""}));
  delete item;
}

// Graphics without a bracket: each gets its BEGIN before it and its END
// right after its own records, what it lacks inside.
TEST_F(ElementChangesTest, EachAddedBeginGetsItsEndAfterItsGraphic) {
  VexilRTItem* item = ItemOver(Encode(kDef + kRef + kGraphic + kText + kGraphic + kText));
  VexilRTChunk* chunk = Chunk(item, "Paragraph 1");
  // None of the three requested records exists yet, so each has to be created, and in both
  // graphics. For a missing alternate text the change is not limited to the first graphic.
  ASSERT_EQ(Change(chunk, kTargetGraphic, "AltText=pic BorderStyle=SOLID GraphicHTMLID=g1"), NOERROR);
  const std::string stored = StoredBody();
  // The new records follow the last image segment as alternate text, attributes, border. That is
  // not the order of the options, where the border comes before the attributes, so the stored
  // order does not follow the option string.
  EXPECT_EQ(Signatures(stored), (std::vector<WORD>{D, R, B, G, IH, IS, A, ID, BO, E, T, B, G, IH,
                                                   IS, A, ID, BO, E, T}));
  for (const HostRecord& a : OfSignature(item, stored, A)) EXPECT_EQ(HeadText(a, 12), "pic");
  const std::vector<HostRecord> borders = OfSignature(item, stored, BO);
  ASSERT_EQ(borders.size(), 2u);
  EXPECT_EQ(BorderInfoView(borders[0].bytes.data(), 60).border_style(), 1);
  delete item;
}

TEST_F(ElementChangesTest, BordersOfGraphicsAndParagraphs) {
  const std::string border =
      "BORDERINFO BorderStyle=2 BorderWidthTop=1 BorderWidthLeft=1 BorderWidthBottom=1 "
      "BorderWidthRight=1\n";
  VexilRTItem* item = ItemOver(Encode(kBegin + kGraphic + border + kEnd + kPar + kDef + kRef +
                                      kText + kPar + kRef + border + kText + kPar + kRef));
  VexilRTChunk* graphics = Chunk(item, "Graphic 1");
  // Only the thickness is named. The border's style 2 has to survive, and the border of the
  // paragraph further on is outside this chunk and must keep its width of 1.
  ASSERT_EQ(Change(graphics, kTargetGraphic, "BorderThickness=4"), NOERROR);
  std::vector<HostRecord> borders = OfSignature(item, StoredBody(), BO);
  ASSERT_EQ(borders.size(), 2u);
  EXPECT_EQ(BorderInfoView(borders[0].bytes.data(), 60).border_width_top(), 4);
  EXPECT_EQ(BorderInfoView(borders[0].bytes.data(), 60).border_style(), 2);
  EXPECT_EQ(BorderInfoView(borders[1].bytes.data(), 60).border_width_top(), 1);
  // Paragraphs: a new border behind the reference of the paragraph without
  // one, the existing one updated, none behind a reference that ends the
  // item.
  VexilRTChunk* paragraphs = Chunk(item, "Paragraph *");
  ASSERT_EQ(Change(paragraphs, kTargetParagraph, "BorderStyle=DASHED BorderColor=red"), NOERROR);
  const std::string stored = StoredBody();
  // The first paragraph gains a BO behind its R, the second keeps its single BO, and the last R
  // stands at the end with nothing added.
  EXPECT_EQ(Signatures(stored), (std::vector<WORD>{B, G, IH, IS, BO, E, P, D, R, BO, T, P, R, BO,
                                                   T, P, R}));
  borders = OfSignature(item, stored, BO);
  ASSERT_EQ(borders.size(), 3u);
  // Index 0 is the graphic's border, which this loop leaves out. Indexes 1 and 2 are the added and
  // the updated paragraph border, and both must show style 8 for DASHED and a full red component.
  for (size_t i = 1; i < 3; ++i) {
    const BorderInfoView v(borders[i].bytes.data(), 60);
    EXPECT_EQ(v.border_style(), 8) << i;
    EXPECT_EQ(v.color().component1(), 255) << i;
  }
  delete item;
}

TEST_F(ElementChangesTest, RulesLayersAndLinks) {
  const std::string rule = "HORIZONTALRULE Width=100 Height=7 Color=2\n" + Attributes({"r", "", "", "", "", ""});
  VexilRTItem* item = ItemOver(Encode(kText + rule + kText));
  ASSERT_EQ(Change(Chunk(item, "Everything"), kTargetHorizontalRule, "Color=blue HRHTMLClass=line"),
            NOERROR);
  std::string stored = StoredBody();
  // The rule starts with colour 2, and blue is stored as colour index 4, not as RGB parts as in a
  // caption or border.
  EXPECT_EQ(HorizontalRuleView(OfSignature(item, stored, SIG_CD_HRULE)[0].bytes.data(), 16).color(), 4);
  EXPECT_EQ(AttributeTexts(OfSignature(item, stored, ID)[0]),
            (std::vector<std::string>{"r", "line", "", "", "", ""}));
  delete item;

  // A URL link: the target frame after its begin, its attributes before
  // its end.
  const std::string link =
      "V4HOTSPOTBEGIN Type=11 Flags=4104 DataLength=21 \"http://example.com/a\\x00\"\n" + kText +
      "V4HOTSPOTEND\n";
  // Two equal links with text between them: the chunk names only the first, so the second shows
  // whether the change stays inside its chunk.
  item = ItemOver(Encode(kText + link + kText + link));
  ASSERT_EQ(Change(Chunk(item, "URLLink 1"), kTargetUrlLink, "Target=_blank ID=first"), NOERROR);
  stored = StoredBody();
  // The second link still has nothing but its begin, text and end, while the first has gained a
  // target and an attribute record.
  EXPECT_EQ(Signatures(stored),
            (std::vector<WORD>{T, SIG_CD_V4HOTSPOTBEGIN, SIG_CD_TARGET, T, ID,
                               SIG_CD_V4HOTSPOTEND, T, SIG_CD_V4HOTSPOTBEGIN, T,
                               SIG_CD_V4HOTSPOTEND}));
  EXPECT_EQ(HeadText(OfSignature(item, stored, SIG_CD_TARGET)[0], 12), "_blank");
  EXPECT_EQ(AttributeTexts(OfSignature(item, stored, ID)[0])[0], "first");
  // Again: the frame text replaced, the attributes rebuilt, no second one.
  ASSERT_EQ(Change(Chunk(item, "URLLink 1"), kTargetUrlLink, "Target=main Class=c"), NOERROR);
  stored = StoredBody();
  EXPECT_EQ(OfSignature(item, stored, ID).size(), 1u);
  EXPECT_EQ(HeadText(OfSignature(item, stored, SIG_CD_TARGET)[0], 12), "main");
  // The ID set by the first call is still there after the second one, which named only a class.
  // Options build on what the record already holds.
  EXPECT_EQ(AttributeTexts(OfSignature(item, stored, ID)[0]),
            (std::vector<std::string>{"first", "c", "", "", "", ""}));
  delete item;
}

TEST_F(ElementChangesTest, LayerPositionSizeBackgroundAndAttributes) {
  const std::string layer =
      "BEGIN Signature=108\nLAYER\n"
      "POSITIONING Scheme=1 ZIndex=1 Top.Length=10 Top.Units=2 Left.Length=20 Left.Units=2\n"
      "BOXSIZE Width.Length=100 Width.Units=2 Height.Length=50 Height.Units=2\n"
      "BACKGROUNDPROPERTIES Repeat=1\n" + kDef + kRef + kText + "END Signature=108\n";
  VexilRTItem* item = ItemOver(Encode(kText + layer));
  VexilRTChunk* chunk = Chunk(item, "Layer 1");
  // One option string reaches four kinds of record: the positioning, the box size, the background
  // and an attribute record that the layer does not have yet.
  ASSERT_EQ(Change(chunk, kTargetLayer,
                   "ZIndex=7 Top=30px Left=2in Width=50% BackgroundRepeat=tile Scheme=Relative "
                   "LayerHTMLID=box"),
            NOERROR);
  std::string stored = StoredBody();
  const std::vector<WORD> sigs = Signatures(stored);
  // The size is checked first because the next check reads index 3. The records before it are the
  // text, the BEGIN and the layer record.
  ASSERT_GE(sigs.size(), 4u);
  EXPECT_EQ(sigs[3], ID);  // right behind the layer record
  const std::vector<HostRecord> pos = OfSignature(item, stored, SIG_CD_POSITIONING);
  ASSERT_EQ(pos.size(), 1u);
  const PositioningView p(pos[0].bytes.data(), static_cast<DWORD>(pos[0].bytes.size()));
  EXPECT_EQ(p.z_index(), 7);
  EXPECT_EQ(p.scheme(), 2);
  EXPECT_EQ(p.top().length(), 30.0);
  // Inches are stored as twips, 1440 to the inch, so 2in becomes 2880 and the unit changes with
  // it. Pixels above stay as given, 30px as 30.
  EXPECT_EQ(p.left().length(), 2880.0);
  EXPECT_EQ(p.left().units(), kLengthUnitTwips);
  const std::vector<HostRecord> box = OfSignature(item, stored, SIG_CD_BOXSIZE);
  const BoxSizeView b(box[0].bytes.data(), static_cast<DWORD>(box[0].bytes.size()));
  // Width and height both end at 50, but the width is now a percentage and the height is the
  // untouched value of the source. The unit check is what tells the change apart.
  EXPECT_EQ(b.width().length(), 50.0);
  EXPECT_EQ(b.width().units(), kLengthUnitPercent);
  EXPECT_EQ(b.height().length(), 50.0);
  EXPECT_EQ(OfSignature(item, stored, SIG_CD_BACKGROUNDPROPERTIES)[0].bytes[2], 4);
  EXPECT_EQ(AttributeTexts(OfSignature(item, stored, ID)[0])[0], "box");
  delete item;

  // A layer without a background record gets none; the log says so.
  const std::string bare =
      "BEGIN Signature=108\nLAYER\nPOSITIONING Scheme=1\n" + kDef + kRef + kText +
      "END Signature=108\n";
  item = ItemOver(Encode(bare));
  const std::string before = StoredBody();
  // The capture has to exist before the change runs, since the message is written during the call.
  testing::LogCapture log;
  ASSERT_EQ(Change(Chunk(item, "Layer 1"), kTargetLayer, "BackgroundImage=sky.gif"), NOERROR);
  EXPECT_TRUE(log.Contains("no background record")) << log.Text();
  // A background that has nowhere to go is no error: the call succeeds and the body stays equal
  // byte for byte.
  EXPECT_EQ(StoredBody(), before);
  delete item;
}

// Option texts that no record can hold fail the call; the item is as it
// was, and the log says why.
TEST_F(ElementChangesTest, TextsTooLongForARecordChangeNothing) {
  const std::string body = Encode(kBegin + kGraphic + AltText("one") + Caption("cap") +
                                  Attributes({"a", "", "", "", "", ""}) + kEnd + kText);
  struct Case {
    std::string options;
    const char* what;
  };
  // The length words are 16 bits wide and end at 65535. This text has 102400 bytes and the caption
  // below 70000, so neither length can be stored.
  const std::string big(100 * 1024, 'x');
  const std::string caption(70000, 'c');
  // The last row has two texts that would each fit a length word, 40000 and 30000 bytes, but the
  // record must hold both and 70000 is too much. The limit applies to the whole record, not just
  // to each text.
  for (const Case& c : {Case{"AltText=" + big, "alternate-text"},
                        Case{"Caption=" + caption, "caption"},
                        Case{"GraphicHTMLStyle=" + big, "attribute"},
                        Case{"GraphicHTMLStyle=" + std::string(40000, 's') +
                                 " GraphicHTMLTitle=" + std::string(30000, 't'),
                             "attribute"}}) {
    SCOPED_TRACE(c.what);
    VexilRTItem* item = ItemOver(body);
    const std::string before = StoredBody();
    testing::LogCapture log;
    // The refusal must come before anything is written, which the comparison of the body with its
    // earlier state confirms.
    EXPECT_EQ(Change(Chunk(item, "Graphic 1"), kTargetGraphic, c.options), kStatusBadArgument);
    EXPECT_TRUE(log.Contains(std::string("the new ") + c.what + " record would be")) << log.Text();
    EXPECT_EQ(StoredBody(), before);
    delete item;
  }
  // A caption that fits whole is taken whole.
  VexilRTItem* item = ItemOver(body);
  // 60000 bytes stay under 65535 with the fixed head added, so the caption must be neither refused
  // nor cut.
  const std::string fits(60000, 'f');
  ASSERT_EQ(Change(Chunk(item, "Graphic 1"), kTargetGraphic, "Caption=" + fits), NOERROR);
  EXPECT_EQ(HeadText(OfSignature(item, StoredBody(), C)[0], kCaptionText), fits);
  delete item;
}

TEST_F(ElementChangesTest, OtherTargetTypesChangeNothing) {
  VexilRTItem* item = ItemOver(Encode(kBegin + kGraphic + AltText("one") + kEnd + kText));
  const std::string before = StoredBody();
  // The options would change this graphic if the type were kTargetGraphic. With these types the
  // call still reports success, so a caller cannot tell from the status that nothing was done. One
  // item serves for the whole loop because it never changes.
  for (DWORD type : {0u, 4u, 9u, 46u, 47u, 1000u}) {
    EXPECT_EQ(Change(Chunk(item, "Everything"), type, "AltText=x BorderStyle=SOLID"), NOERROR);
    EXPECT_EQ(StoredBody(), before) << type;
  }
  delete item;
}

}  // namespace
}  // namespace qv::chunk_test

namespace qv::chunk_test {
namespace {

// The change re-rendered: html5lib's reading of the page before and after
// (element_changes_render.py) differs only in the changed element, which
// shows the change.
class ElementChangesRenderTest : public ElementChangesTest {
 protected:
  // The page is copied into a string before the buffer goes back through QV_FREE with the session.
  // A null result becomes an empty page.
  std::string Html(VexilRTItem* item) {
    char* out = Chunk(item, "Everything")->GenerateHTML("", "HTML", "", 0);
    std::string text = out != nullptr ? out : "";
    if (out != nullptr) QV_FREE(session_.get(), out);
    return text;
  }
};

TEST_F(ElementChangesRenderTest, TheElementShowsTheChangeAndNothingElseDiffers) {
  // The data length of 21 is the 20 characters of the address and its closing zero.
  const std::string link =
      "V4HOTSPOTBEGIN Type=11 Flags=4104 DataLength=21 \"http://example.com/a\\x00\"\n" + kText +
      "V4HOTSPOTEND\n";
  const std::string layer =
      "BEGIN Signature=108\nLAYER\n"
      "POSITIONING Scheme=1 ZIndex=1 Top.Length=10 Top.Units=2 Left.Length=20 Left.Units=2\n"
      "BOXSIZE Width.Length=100 Width.Units=2 Height.Length=50 Height.Units=2\n"
      "BACKGROUNDPROPERTIES Repeat=1\n" + kDef + kRef + kText + "END Signature=108\n";
  // The picture already has an alternate text and attributes, so these cases test the update of
  // existing records as seen on the page.
  const std::string picture = kBegin + kGraphic + AltText("one") +
                              Attributes({"pic", "old", "", "a title", "", ""}) + kEnd;
  struct Case {
    const char* what;
    std::string body;
    const char* definition;
    DWORD type;
    const char* options;
    // Two values are special: "*" accepts a change in an element of whatever tag, and an empty
    // string means that the page must not change.
    const char* tag;    // the element that changes
    const char* field;  // an attribute, or "style:" and a property, or "text"
    const char* value;  // what it holds afterwards (a part of it)
  };
  const std::vector<Case> cases = {
      {"alternate text", kDef + kRef + kText + picture + kText, "Graphic 1", kTargetGraphic,
       "AltText='a new text'", "img", "alt", "a new text"},
      {"class alone", kDef + kRef + kText + picture + kText, "Graphic 1", kTargetGraphic,
       "GraphicHTMLClass=wide", "img", "class", "wide"},
      {"graphic border", kDef + kRef + kText + picture + kText, "Graphic 1", kTargetGraphic,
       "BorderStyle=SOLID BorderThickness=3 BorderColor=red", "img", "style:border", "3"},
      {"link target", kDef + kRef + kText + link + kText, "URLLink 1", kTargetUrlLink,
       "Target=_blank", "a", "target", "_blank"},
      {"link id", kDef + kRef + kText + link + kText, "URLLink 1", kTargetUrlLink, "ID=first",
       "a", "id", "first"},
      {"layer top", kDef + kRef + kText + layer, "Layer 1", kTargetLayer, "Top=33px", "div",
       "style:top", "33"},
      {"layer z-index", kDef + kRef + kText + layer, "Layer 1", kTargetLayer, "ZIndex=9", "div",
       "style:z-index", "9"},
      {"layer width", kDef + kRef + kText + layer, "Layer 1", kTargetLayer, "Width=77px", "div",
       "style:width", "77"},
      {"layer id", kDef + kRef + kText + layer, "Layer 1", kTargetLayer, "LayerHTMLID=box",
       "div", "id", "box"},
      {"paragraph border", kDef + kRef + kText + kPar + kRef + kText, "Paragraph 2",
       kTargetParagraph, "BorderStyle=SOLID BorderThickness=2 BorderColor=red", "*",
       "style:border", "solid"},
      // The renderer writes a caption only under an attachment's icon: the
      // page of a picture is the same (the records are checked above).
      {"caption", kDef + kRef + kText + picture + kText, "Graphic 1", kTargetGraphic,
       "Caption='under the picture' CaptionPosition=Center CaptionFont='Bold 14pt'", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a newly built item, so the differences found belong to its own options
    // alone.
    VexilRTItem* item = ItemOver(Encode(c.body));
    const std::string before_path = data_.File("before.html");
    const std::string after_path = data_.File("after.html");
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before the script opens it.
    std::ofstream(before_path) << Html(item);
    ASSERT_EQ(Change(Chunk(item, c.definition), c.type, c.options), NOERROR);
    std::ofstream(after_path) << Html(item);
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const testing::ProgramRun run = testing::RunProgram(
        python, {std::string(QV_FIXTURES) + "/../chunk/element_changes_render.py", before_path,
                 after_path});
    // Exit code 77 is the script's way to say that a library is absent. The skip leaves the whole
    // test, not just this case.
    if (run.code == 77) GTEST_SKIP() << "html5lib or tinycss2 missing";
    ASSERT_EQ(run.code, 0) << run.err;
    const nlohmann::json changes = nlohmann::json::parse(run.out);
    if (c.tag[0] == '\0') {
      EXPECT_TRUE(changes.empty()) << run.out;
      delete item;
      continue;
    }
    ASSERT_FALSE(changes.empty()) << testing::ReadFile(after_path);
    bool shown = false;
    for (const nlohmann::json& change : changes) {
      const nlohmann::json& after = change["after"];
      // With a named tag, every reported change must be in such an element, which is how a side
      // effect elsewhere on the page is caught. With "*" the tag is open, and a change without an
      // element afterwards is passed over.
      if (std::string(c.tag) != "*") {
        ASSERT_FALSE(after.is_null()) << change.dump();
        EXPECT_EQ(after["tag"].get<std::string>(), c.tag) << change.dump();
      }
      if (after.is_null()) continue;
      const std::string field = c.field;
      std::string got;
      if (field == "text") {
        got = after["text"].get<std::string>();
      } else if (field.rfind("style:", 0) == 0) {
        // The part after "style:" is matched as a prefix, so "style:border" also takes the longer
        // border properties. With border-top-style solid and border-top-width 3px the result is
        // "solid;3px;", in which the wanted value is then searched.
        for (const auto& [k, v] : after["style"].items())
          if (k.rfind(field.substr(6), 0) == 0) got += v.get<std::string>() + ";";
      } else if (after["attrs"].contains(field)) {
        got = after["attrs"][field].get<std::string>();
      }
      // One change that holds the value is enough, since a single option may be reported as
      // several changes.
      if (got.find(c.value) != std::string::npos) shown = true;
    }
    EXPECT_TRUE(shown) << run.out;
    delete item;
  }
}

}  // namespace
}  // namespace qv::chunk_test

namespace qv::chunk_test {
namespace {

// The layers of the corpus forms (form-layout.xml, embedded_view.xml) and
// the rules of the Configuration forms, changed and re-rendered: the page
// differs only in the changed element, which shows the change.
TEST_F(ElementChangesRenderTest, CorpusLayersAndRules) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";
  struct Case {
    const char* options;
    const char* field;
    const char* value;
  };
  const Case layer_cases[] = {{"Top=41px", "style:top", "41"},
                              {"Left=3in", "style:left", "3"},
                              {"Width=123px", "style:width", "123"},
                              {"ZIndex=17", "style:z-index", "17"},
                              // The renderer writes no layer background: same page.
                              {"BackgroundRepeat=vert", "", ""},
                              {"LayerHTMLID=moved", "id", "moved"}};
  // The Configuration forms' rules stand in their hidden part: the page
  // stays the same, the rule record takes the change.
  const Case rule_cases[] = {{"Color=blue FitToWindow=No", "", ""}};
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // These count checked cases, not forms: a form with a layer adds one for each row of the layer
  // table.
  int layers = 0, rules = 0;
  for (const testing::CorpusRichTextItem& body : items) {
    const bool layer_form = body.origin.find("form-layout.xml") != std::string::npos ||
                            body.origin.find("embedded_view.xml") != std::string::npos;
    const bool rule_form = body.origin.find("Configuration") != std::string::npos;
    if (!layer_form && !rule_form) continue;
    SCOPED_TRACE(body.origin);
    const char* definition = layer_form ? "Layer 1" : "HorizontalRule 1";
    // The two tables differ in length and so in type; copying them into vectors gives both
    // branches one type for the loop.
    for (const Case& c : layer_form ? std::vector<Case>(std::begin(layer_cases), std::end(layer_cases))
                                    : std::vector<Case>(std::begin(rule_cases), std::end(rule_cases))) {
      SCOPED_TRACE(c.options);
      // The corpus bytes are loaded anew for each case, so one change is not measured on top of
      // another.
      VexilRTItem* item = ItemOver(body.bytes);
      VexilRTChunk* chunk = item->DefineChunk(definition);
      // A form without a layer or rule gives no chunk or one that starts at record 0. The
      // remaining rows use the same definition on the same bytes and would end the same way, so
      // the loop moves on to the next form.
      if (chunk == nullptr || chunk->GetPropertyNumber("FirstRecord") == 0) {
        delete item;
        break;
      }
      const std::string before_path = data_.File("before.html");
      const std::string after_path = data_.File("after.html");
      std::ofstream(before_path) << Html(item);
      ASSERT_EQ(Change(chunk, layer_form ? kTargetLayer : kTargetHorizontalRule, c.options), NOERROR);
      std::ofstream(after_path) << Html(item);
      const testing::ProgramRun run = testing::RunProgram(
          python, {std::string(QV_FIXTURES) + "/../chunk/element_changes_render.py", before_path,
                   after_path});
      if (run.code == 77) GTEST_SKIP() << "html5lib or tinycss2 missing";
      ASSERT_EQ(run.code, 0) << run.err;
      nlohmann::json changes = nlohmann::json::parse(run.out);
      // A table right behind a layer's head records takes the layer's
      // attribute record as its own (the table renderer looks back up to a
      // paragraph reference or text): left to the renderer, not counted.
      if (std::string(c.field) == "id") {
        nlohmann::json kept = nlohmann::json::array();
        for (const nlohmann::json& change : changes)
          if (change["after"].is_null() || change["after"]["tag"] != "table") kept.push_back(change);
        changes = kept;
      }
      if (c.field[0] == '\0') {
        EXPECT_TRUE(changes.empty()) << run.out;
        // With the rule hidden, the page cannot prove that the change happened, so the stored
        // record is read instead: blue as 4, and the fit flag cleared by FitToWindow=No.
        if (rule_form) {
          const std::vector<HostRecord> ruled = OfSignature(item, StoredBody(), SIG_CD_HRULE);
          ASSERT_FALSE(ruled.empty());
          const HorizontalRuleView v(ruled[0].bytes.data(), static_cast<DWORD>(ruled[0].bytes.size()));
          EXPECT_EQ(v.color(), 4);
          EXPECT_EQ(v.flags() & kRuleFitToWindow, 0u);
        }
        ++(layer_form ? layers : rules);
        delete item;
        continue;
      }
      // Stricter than the test on built bodies: exactly one difference may remain, so a change
      // that spills over to a second element of a real form fails here.
      ASSERT_EQ(changes.size(), 1u) << run.out;
      const nlohmann::json& after = changes[0]["after"];
      ASSERT_FALSE(after.is_null()) << run.out;
      EXPECT_EQ(after["tag"].get<std::string>(), layer_form ? "div" : "hr") << run.out;
      const std::string field = c.field;
      std::string got;
      if (field.rfind("style:", 0) == 0) {
        for (const auto& [k, v] : after["style"].items())
          if (k.rfind(field.substr(6), 0) == 0) got += v.get<std::string>() + ";";
      } else if (after["attrs"].contains(field)) {
        got = after["attrs"][field].get<std::string>();
      }
      EXPECT_NE(got.find(c.value), std::string::npos) << run.out;
      ++(layer_form ? layers : rules);
      delete item;
    }
  }
  // Forms that do not match are passed over silently above. Without these two checks, a corpus
  // with no fitting layer or rule would pass with nothing tested.
  EXPECT_GT(layers, 0);
  EXPECT_GT(rules, 0);
}

}  // namespace
}  // namespace qv::chunk_test
