// Sections: the records that open one, their flags from the section
// options, the title font and the colours.
#include <cstring>
#include <string>
#include <vector>

#include "builders/section.h"
#include "builders_support.h"
#include "options/colors.h"
#include "options/fontspec.h"
#include "records/paragraphs.h"
#include "support/host_records.h"

namespace qv::builders_test {
namespace {

using testing::GetWord;

// The low word lies at the given offset and the high word two bytes on: 0x0000 then 0x1400 gives
// 0x14000000. The cast widens the high word before it is shifted past 16 bits.
DWORD GetLong(const void* p, std::size_t at) {
  return GetWord(p, at) | (static_cast<DWORD>(GetWord(p, at + 2)) << 16);
}

// Tests run BuildSection on a fresh context and read the nodes it leaves in the item's output
// list. The pointers Build returns die with that list.
class SectionTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
    ctx_->emit.paragraphTemplate = testing::DefaultDefinition(1, 84);
    // The next paragraph id becomes 7, the value the opening test looks for in the definition and
    // in both references.
    ctx_->maxParagraphId = 6;
    ctx_->optionText = "Details";
  }
  void TearDown() override {
    session_->globals->sectionOptions = nullptr;
    ActionTest::TearDown();
  }
  // Builds with the options and the title font spec; the nodes emitted.
  std::vector<const RTRecordNode*> Build(const char* options, const char* font_spec = nullptr,
                                         const DWORD* title_font = nullptr,
                                         DWORD fallback = 0) {
    session_->globals->sectionOptions = options;
    // A spec parsed by an earlier call would otherwise carry over to the next title.
    ctx_->fontSpec = RTFontSpec();
    if (font_spec != nullptr) {
      EXPECT_EQ(ParseFontSpec(font_spec, nullptr, item_, &ctx_->fontSpec), NOERROR);
    }
    // A function that returns a value cannot use the ASSERT macros, so a failed build is recorded
    // and the nodes are still handed back.
    EXPECT_EQ(BuildSection(ctx_.get(), title_font, fallback), NOERROR);
    std::vector<const RTRecordNode*> out;
    // The walk covers the whole list, not just this call's records, so a test that builds twice
    // without a reset also gets the earlier nodes.
    for (RTRecordNode* n = item_->state->outputRecords->head; n != nullptr; n = n->next)
      out.push_back(n);
    return out;
  }
  static const RTRecordNode* Find(const std::vector<const RTRecordNode*>& nodes, WORD sig) {
    for (const RTRecordNode* n : nodes)
      if (n->signature == sig) return n;
    return nullptr;
  }
  static std::vector<WORD> Signatures(const std::vector<const RTRecordNode*>& nodes) {
    std::vector<WORD> out;
    for (const RTRecordNode* n : nodes) out.push_back(n->signature);
    return out;
  }
};

TEST_F(SectionTest, OpeningRecordsInOrder) {
  const std::vector<const RTRecordNode*> nodes = Build(nullptr);
  const std::vector<WORD> expected = {
      0x81,   0xFF82, 0x83,   0xFF85,  // the section's paragraph
      0xDD,   0xFFAD,                  // the hotspot, left open
      0xDD,   0xFFAC, 0xD2,   0xDE,    // the title bar
      0xFF85, 0x81,   0x83,            // the first paragraph of the content
  };
  EXPECT_EQ(Signatures(nodes), expected);
  // The definition: left aligned, a quarter inch left of the default, id 7.
  const RTRecordNode* def = nodes[1];
  CDPABDEFEXT d;
  LoadParagraphDefinition(def, &d);
  EXPECT_EQ(d.id, 7);
  EXPECT_EQ(ctx_->maxParagraphId, 7);
  EXPECT_EQ(d.justification, 0);
  // A quarter inch is 360 twips, so a default of 1440 becomes 1440 - 360 = 1080. The two margins
  // are equal, which leaves the first line without an indent.
  EXPECT_EQ(d.leftMargin, 1080);
  EXPECT_EQ(d.firstLineLeftMargin, 1080);
  EXPECT_EQ(GetWord(nodes[2]->data, 2), 7u);
  EXPECT_EQ(GetWord(nodes[12]->data, 2), 7u);
  // BEGIN and END bracket the hotspot and the bar.
  EXPECT_EQ(GetWord(nodes[4]->data, 4), 0xFFADu);
  EXPECT_EQ(GetWord(nodes[6]->data, 4), 0xFFACu);
  EXPECT_EQ(GetWord(nodes[9]->data, 4), 0xFFACu);
  // The hotspot: type 12, flags 8, 16 bytes.
  const RTRecordNode* hotspot = nodes[5];
  EXPECT_EQ(hotspot->length, 16u);
  EXPECT_EQ(GetWord(hotspot->data, 4), 12u);
  EXPECT_EQ(GetLong(hotspot->data, 8), 8u);
  // The bar: flags without options, the kept title font, the title.
  const RTRecordNode* bar = nodes[7];
  // The title starts at offset 14 and ends in a zero byte, so the length is 14 + 7 + 1 = 22, or 15
  // more than the characters.
  EXPECT_EQ(GetWord(bar->data, 2), std::strlen("Details") + 15);
  EXPECT_EQ(GetLong(bar->data, 4), 0x14000000u);
  DWORD kept = 0;
  std::memcpy(&kept, &item_->state->sectionTitleFont, 4);
  EXPECT_EQ(GetLong(bar->data, 8), kept);
  EXPECT_EQ(std::string(bar->data + 14), "Details");
  EXPECT_EQ(bar->length % 2, 0u);
  // The content starts in the default font.
  EXPECT_EQ(std::memcmp(nodes[10]->data + 4, "\x01\x00\x00\x0a", 4), 0);
}

TEST_F(SectionTest, BarRecordsConvertToTheirStoredForm) {
  const std::vector<const RTRecordNode*> nodes = Build("BorderStyle='#9' BorderColor=Red");
  for (const RTRecordNode* n : nodes) {
    SCOPED_TRACE(n->signature);
    unsigned long length = n->length;
    EXPECT_NE(item_->ConvertToCanonicalData(n->data, n->signature, &length), nullptr);
  }
}

TEST_F(SectionTest, SectionOptionsSetTheBarFlags) {
  struct Case {
    const char* options;
    DWORD flags;
    long tab_style;  // the value of the 0x62 record, -1 none
  };
  // Without a border style the flags start at 0x14000000, and an unknown name such as Fancy leaves
  // them there. Other options add bits: the three Expand options together give 0x400 + 0x80 + 0x20
  // = 0x4A0, and the five Yes options give 0x4000 + 0x1000 + 4 + 2 + 1 = 0x5007.
  const Case cases[] = {
      {"Expanded=No", 0x14000000, -1},
      {"BorderStyle='#9'", 0x74000002, 2},
      {"BorderStyle='#12'", 0x74000002, -1},
      {"BorderStyle='#1'", 0x14008002, -1},
      {"BorderStyle='#4'", 0x44000002, -1},
      {"BorderStyle=PostReply", 0x74008010, 0x13},
      {"BorderStyle=Gradient", 0x74000000, 0},
      {"BorderStyle=tab", 0x74000000, 1},
      {"BorderStyle=DiagTab", 0x74000000, 2},
      {"BorderStyle=None", 0x14008000, -1},
      {"BorderStyle=single", 0x24008000, -1},
      {"BorderStyle=Double", 0x34000000, -1},
      {"BorderStyle=Triple", 0x44000000, -1},
      {"BorderStyle=Twofold", 0x54000000, -1},
      {"BorderStyle=Shadow", 0x04000000, -1},
      {"BorderStyle=box", 0x04000000, -1},
      {"BorderStyle=WindowCaption", 0x64000000, -1},
      {"BorderStyle=Fancy", 0x14000000, -1},
      {"ExpandReading='Auto-Collapse'", 0x14000100, -1},
      {"ExpandReading='auto-collapse'", 0x14000100, -1},
      {"ExpandPreview=Auto-Expand ExpandEditing=Auto-Collapse ExpandPrinting=Auto-Expand",
       0x140004A0, -1},
      {"Expanded=Yes BorderInvisible=yes PreviewOnly=YES EditorsOnly=Yes TitleHiddenExpanded=Yes",
       0x14005007, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::vector<const RTRecordNode*> nodes = Build(c.options);
    const RTRecordNode* bar = Find(nodes, 0xFFAC);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetLong(bar->data, 4), c.flags);
    const RTRecordNode* style = Find(nodes, 0x62);
    // Absence counts as a result: a style record left by an earlier case would fail this, which is
    // why the list is emptied after every case.
    if (c.tab_style < 0) {
      EXPECT_EQ(style, nullptr);
    } else {
      ASSERT_NE(style, nullptr);
      EXPECT_EQ(style->length, 16u);
      EXPECT_EQ(GetWord(style->data, 2), 1u);
      EXPECT_EQ(GetWord(style->data, 4), 128u);
      EXPECT_EQ(GetLong(style->data, 12), static_cast<DWORD>(c.tab_style));
    }
    // Every option text leaves a fresh output for the next case.
    ctx_->emit = RTEmitState();
    // The fresh emit state has lost its session, item and template, so all three are put back
    // before the record buffer is set up again.
    ctx_->emit.session = session_;
    ctx_->emit.item = item_;
    ctx_->emit.paragraphTemplate = testing::DefaultDefinition(1, 84);
    // The nodes, bar and style pointers die here, after their last use. The records go first, then
    // the list itself, and the null keeps the freed list from being reached again.
    FreeItemRecords(session_, item_->state->outputRecords);
    QV_FREE(session_, item_->state->outputRecords);
    item_->state->outputRecords = nullptr;
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
  }
}

TEST_F(SectionTest, TitleFontAndBorderColour) {
  // A given title font is kept in the item; the font text changes it.
  const DWORD given = 0x0C000204;  // face 4, italic, colour 0, 12 points
  std::vector<const RTRecordNode*> nodes = Build("BorderColor=Blue", "+Bold", &given, 0x00FF00);
  const RTRecordNode* bar = Find(nodes, 0xFFAC);
  ASSERT_NE(bar, nullptr);
  // Bold adds 0x100 to the given font: 0x0C000204 + 0x100 = 0x0C000304. Only the record carries
  // the change; the item keeps the font as given.
  EXPECT_EQ(GetLong(bar->data, 8), 0x0C000304u);
  EXPECT_EQ(item_->state->sectionTitleFont, given);
  EXPECT_EQ(GetWord(bar->data, 12), 4u);  // blue
  const RTRecordNode* color = Find(nodes, 0xD2);
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(std::memcmp(color->data + 4, "\x00\x00\xff", 3), 0);
}

TEST_F(SectionTest, ColourOfTheBarByItsSources) {
  struct Case {
    const char* name;
    const char* options;
    const char* spec;
    bool title_font;
    const char* rgb;  // red, green, blue
    WORD flags;
  };
  // A border colour that parses wins, and one that is refused gives the fallback. With no border
  // colour, a passed title font also gives the fallback, and without one the colour of the font
  // text is used. Transparent is not a refusal: it stores black, with flags 4 instead of 1.
  const Case cases[] = {
      {"border colour parsed", "BorderColor=RGB10,20,30", nullptr, true, "\x0a\x14\x1e", 1},
      {"border colour refused: the fallback", "BorderColor='no colour'", nullptr, false,
       "\x01\x02\x03", 1},
      {"no border colour, a title font: the fallback", "Expanded=Yes", nullptr, true,
       "\x01\x02\x03", 1},
      {"no border colour: the title font's colour", "Expanded=Yes", "RGB40,50,60", false,
       "\x28\x32\x3c", 1},
      {"transparent border", "BorderColor=transparent", nullptr, false, "\x00\x00\x00", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD font = 0x0A000001;
    const std::vector<const RTRecordNode*> nodes =
        Build(c.options, c.spec, c.title_font ? &font : nullptr, RgbValue(1, 2, 3));
    // The cases share one growing list, so Find would return the first case's record; keeping the
    // last match gives the current one.
    const RTRecordNode* color = nullptr;
    for (const RTRecordNode* n : nodes)
      if (n->signature == 0xD2) color = n;  // this build's colour record
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(GetWord(color->data, 2), c.flags);
    EXPECT_EQ(std::memcmp(color->data + 4, c.rgb, 3), 0);
  }
}

TEST_F(SectionTest, AWalkOnAnotherRecordGetsAnEmptyTextAtTheEnd) {
  testing::HostList list({testing::TextRecord("a"), testing::ParagraphRecord()});
  // The list must outlive the build, because currentNode points into it.
  ctx_->currentNode = list.node(1);
  const std::vector<const RTRecordNode*> nodes = Build(nullptr);
  EXPECT_EQ(nodes.back()->signature, SIG_CD_TEXT);
  EXPECT_EQ(nodes.size(), 14u);
}

TEST_F(SectionTest, ATitleTooLongForOneRecordIsRefused) {
  std::string title(kMaxConvertLength, 'x');
  ctx_->optionText = title.c_str();
  session_->globals->sectionOptions = nullptr;
  // BuildSection is called directly, as Build would report the refusal as a failure. The refusal
  // has to come before the first record is emitted, so the list stays empty.
  EXPECT_EQ(BuildSection(ctx_.get(), nullptr, 0), kStatusBadArgument);
  EXPECT_EQ(item_->state->outputRecords->head, nullptr);
  // The longest title that fits is stored whole.
  title.assign(kMaxConvertLength - 15 - 1, 'y');
  // The assignment may move the characters, so the pointer is taken afresh. The length word is
  // then kMaxConvertLength - 16 + 15, one below the limit.
  ctx_->optionText = title.c_str();
  EXPECT_EQ(BuildSection(ctx_.get(), nullptr, 0), NOERROR);
  const RTRecordNode* bar = nullptr;
  for (RTRecordNode* n = item_->state->outputRecords->head; n != nullptr; n = n->next)
    if (n->signature == 0xFFAC) bar = n;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetWord(bar->data, 2), title.size() + 15);
  EXPECT_EQ(std::string(bar->data + 14).size(), title.size());
}

}  // namespace
}  // namespace qv::builders_test
