// Embedded controls and client JavaScript built by BuildButtonOrControl:
// the records of embedded views, editors, control placeholders and
// contact-list controls, their sizes, colours, fonts and notices, and the
// client copies of a JavaScript event.
#include <cstring>
#include <string>
#include <vector>

#include "builders/button_control.h"
#include "builders_support.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv::builders_test {
namespace {

// Short names let each expected list below be read as a sequence of records, in the order they are
// emitted.
constexpr WORD B = SIG_CD_BEGIN, E = SIG_CD_END, V4 = SIG_CD_V4HOTSPOTBEGIN,
               V4E = SIG_CD_V4HOTSPOTEND, PH = SIG_CD_PLACEHOLDER, T = SIG_CD_TEXT,
               LINK = SIG_CD_HREF2, VIEW = SIG_CD_EMBEDDEDVIEW, CTL = SIG_CD_EMBEDDEDCTL,
               ED = SIG_CD_EMBEDDEDEDITCTL, TGT = SIG_CD_TARGET,
               BTN = SIG_CD_BUTTON, HE = SIG_CD_HOTSPOTEND, EV = SIG_CD_EVENT,
               PART = SIG_CD_BLOBPART, CEV = SIG_CD_CLIENT_EVENT, CPART = SIG_CD_CLIENT_BLOBPART;

// Adds the record buffer that BuildButtonOrControl emits through, and helpers that put the input
// where the builder reads it.
class ButtonControlTest : public ActionTest {
 protected:
  void SetUp() override {
    // The base must run first, since it creates the context whose buffer is prepared next.
    ActionTest::SetUp();
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
  }
  // The hotspot data in the message buffer, as the hotspot methods leave it.
  void Data(const std::string& data) {
    // No terminator is added: the builder learns the length from messageWord. Tests that need a
    // final zero put it into the string themselves.
    std::memcpy(session_->messageBuffer, data.data(), data.size());
    session_->messageWord = static_cast<WORD>(data.size());
  }
  // The text travels as a pointer and a WORD length, so test texts must stay below 65536 bytes to
  // arrive whole.
  STATUS Build(WORD type, DWORD flags, const std::string& text, const char* options) {
    return BuildButtonOrControl(type, flags, text.c_str(), static_cast<WORD>(text.size()),
                                options, 0, ctx_.get());
  }
  // The text runs from the end of the fixed part to the end of the record and has no terminator,
  // so its length comes from the record.
  std::string TextOf(const RTRecordNode* n) const {
    return std::string(n->data + layout::CDTEXT::kSize, n->length - layout::CDTEXT::kSize);
  }
};

// Pins the exact order of records for each kind of control, and how single options add to it.
TEST_F(ButtonControlTest, EachControlsRecords) {
  struct Case {
    const char* name;
    WORD type;
    DWORD flags;
    const char* options;
    std::vector<WORD> records;
  };
  // Pairs of rows show what an option adds: "Target=" puts a target record after the hotspot
  // begin, "UNID=" puts a link before it, and the HTML options wrap the lone placeholder in a
  // begin and end pair with an ID record.
  const Case cases[] = {
      {"embedded view", kHotspotTypeEmbeddedView, 0, "", {B, LINK, V4, PH, VIEW, V4E, E}},
      {"embedded view with a target", kHotspotTypeEmbeddedView, 0, "Target=_top",
       {B, LINK, V4, TGT, PH, VIEW, V4E, E}},
      {"embedded view with formula data", kHotspotTypeEmbeddedView, kHotspotFormulaData, "Sign=No",
       {B, LINK, V4, PH, VIEW, V4E, E}},
      {"embedded editor", kHotspotTypeEditor, 0, "", {B, V4, PH, ED, V4E, E}},
      {"embedded editor with a link", kHotspotTypeEditor, 0,
       "UNID=AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD", {B, LINK, V4, PH, ED, V4E, E}},
      {"control placeholder", kHotspotTypeControl, 0, "", {PH}},
      {"control placeholder with HTML", kHotspotTypeControl, 0, "HotspotHTML HotspotHTMLID=c",
       {B, PH, SIG_CD_IDNAME, E}},
      {"contact list", kHotspotTypeContactList, 0, "", {B, V4, T, PH, CTL, V4E, E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so each case first tears that down and starts
    // afresh; the last case is torn down by the framework. Without this, records of earlier cases
    // would stay in the output list.
    TearDown();
    SetUp();
    Data("All Documents");
    ASSERT_EQ(Build(c.type, c.flags, "Body", c.options), NOERROR);
    EXPECT_EQ(Signatures(), c.records);
    const RTRecordNode* begin = Find(V4);
    // A control placeholder has no hotspot begin record, so a null here is expected for those
    // rows.
    if (begin != nullptr) {
      EXPECT_EQ(HotspotBeginView(begin).type(), c.type);
      // The builder adds the control bit to whatever flags it was given.
      EXPECT_EQ(HotspotBeginView(begin).flags(), c.flags | kHotspotControlBit);
    }
  }
}

TEST_F(ButtonControlTest, EmbeddedViewLinkTargetAndRecords) {
  Data("By Date");
  ASSERT_EQ(Build(kHotspotTypeEmbeddedView, 0, "", "Target=NotesView"), NOERROR);
  const RTRecordNode* link = Find(LINK);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(ResourceView(link).type(), 3u);
  EXPECT_EQ(ResourceView(link).resource_class(), 2u);
  // "By Date" has seven letters: the link counts 7, without the terminator, while the hotspot data
  // below counts 8, with it.
  EXPECT_EQ(ResourceView(link).length1(), 7u);
  // Read up to the first zero byte, so this also shows that a terminator follows the name.
  EXPECT_EQ(std::string(link->data + 36), "By Date");
  EXPECT_EQ(link->length % 2, 0u);
  const RTRecordNode* begin = Find(V4);
  EXPECT_EQ(HotspotBeginView(begin).data_length(), 8u);  // the name and its terminator
  const RTRecordNode* target = Find(TGT);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(TargetView(target).target_length(), 9u);
  // Built with an explicit length of 9, because the target's text need not end in a zero.
  EXPECT_EQ(std::string(target->data + layout::CDTARGET::kSize, 9), "NotesView");
  EXPECT_EQ(EmbeddedViewView(Find(VIEW)).flags(), 2u);
  const RTRecordNode* ph = Find(PH);
  EXPECT_EQ(PlaceholderView(ph).type(), kHotspotTypeEmbeddedView);
  // Sizes count 1440 to the inch, so the default view is 5040 / 1440 = 3.5 inches wide and 2
  // inches high.
  EXPECT_EQ(PlaceholderView(ph).width(), 5040u);
  EXPECT_EQ(PlaceholderView(ph).height(), 2880u);
}

// Checks the editor's name and flags, and that only a whole UNID makes the link name a note.
TEST_F(ButtonControlTest, EditorLinkAndName) {
  struct Case {
    const char* options;
    const char* text;
    DWORD flags;
    bool note;  // the link names the note
  };
  // Flag 1 goes with a name: the rows with text expect it, and the row with empty text expects 0.
  const Case cases[] = {
      {"UNID=AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD REPID=0123456789ABCDEF", "Editor1", 1, true},
      {"UNID=AAAA", "", 0, false},  // not a whole id: the link names none
      {"HideActionBar=No", "E", 1 | kEditorHideActionBar, false},
      {"HideActionBar=Yes", "E", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TearDown();
    SetUp();
    ASSERT_EQ(Build(kHotspotTypeEditor, 0, c.text, c.options), NOERROR);
    const RTRecordNode* editor = Find(ED);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(EmbeddedEditCtlView(editor).flags(), c.flags);
    EXPECT_EQ(EmbeddedEditCtlView(editor).name_length(), std::strlen(c.text));
    EXPECT_EQ(std::string(editor->data + layout::CDEMBEDDEDEDITCTL::kSize, std::strlen(c.text)),
              c.text);
    // An editor built without "UNID=" has no link record, so these checks apply only where one was
    // made.
    if (const RTRecordNode* link = Find(LINK)) {
      // The note's 16 bytes start at offset 52 and end the record: 52 + 16 = 68.
      EXPECT_EQ(link->length, 68u);
      EXPECT_EQ(ResourceView(link).flags(), 2u);
      EXPECT_EQ(ResourceView(link).type(), 2u);
      EXPECT_EQ(ResourceView(link).resource_class(), 1u);
      const BYTE* note = reinterpret_cast<const BYTE*>(link->data) + 52;
      // The note part's low word first: DDDDDDDD, then CCCCCCCC.
      EXPECT_EQ(note[8] == 0xDD && note[12] == 0xCC, c.note);
      const BYTE* replica = reinterpret_cast<const BYTE*>(link->data) + 28;
      // The replica ID is stored low word first and low byte first: 0123456789ABCDEF has the low
      // word 89ABCDEF, whose lowest byte is EF.
      if (c.note) EXPECT_EQ(replica[0], 0xEF);
    }
  }
}

// Covers limits and defaults of the placeholder's size, then its colours and its three fonts.
TEST_F(ButtonControlTest, PlaceholderSizesColoursAndFonts) {
  struct Case {
    const char* options;
    WORD type;
    unsigned width, height;
    DWORD flags;
    const char* notice;  // "" none
  };
  // "Width=" and "Height=" are in inches: 2 gives 2880, and 0.1 would be 144, so the least width
  // of 0.25 gives 360. The greatest, 22.75, gives 32760. "CtlWidth=" and "CtlHeight=" take the
  // stored unit directly and are limited to their own range, 5 becoming 120 and 99999 becoming
  // 14400, without a notice.
  const Case cases[] = {
      {"", kHotspotTypeControl, 1440, 360, 0x4408, ""},
      {"CtlWidth=99999", kHotspotTypeEditor, 14400, 2880, 0x4408, ""},
      {"CtlWidth=5 CtlHeight=500", kHotspotTypeControl, 120, 500, 0x4408, ""},
      {"Width=2 Height=1", kHotspotTypeControl, 2880, 1440, 0x4408, ""},
      {"Width=0.1", kHotspotTypeControl, 360, 360, 0x4408,
       "ORSAN: Minimum embedded control width of 0.25 used."},
      {"Width=30", kHotspotTypeControl, 32760, 360, 0x4408,
       "ORSAN: Maximum embedded control width of 22.75 used."},
      {"Height=0.1", kHotspotTypeControl, 1440, 240, 0x4408,
       "ORSAN: Minimum embedded control height of 0.167 used."},
      {"Height=23", kHotspotTypeControl, 1440, 32760, 0x4408,
       "ORSAN: Maximum embedded control height of 22.75 used."},
      {"TextCtl=Yes Scrollbars=yes", kHotspotTypeControl, 1440, 360, 0x4402, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    TearDown();
    SetUp();
    // Created for each case after the fresh start, so it collects only the messages of the build
    // that follows.
    testing::HostRoutineCapture host;
    ASSERT_EQ(Build(c.type, 0, "", c.options), NOERROR);
    const RTRecordNode* ph = Find(PH);
    ASSERT_NE(ph, nullptr);
    EXPECT_EQ(PlaceholderView(ph).width(), c.width);
    EXPECT_EQ(PlaceholderView(ph).height(), c.height);
    EXPECT_EQ(PlaceholderView(ph).flags(), c.flags);
    const auto raised = host.Messages();
    if (c.notice[0] == '\0') {
      EXPECT_TRUE(raised.empty());
    } else {
      // Stops the test unless there is exactly one message, as the next line reads the first.
      ASSERT_EQ(raised.size(), 1u);
      EXPECT_EQ(raised[0].text, c.notice);
    }
  }
  // Colours: white on white; a contact list's own flags and black.
  TearDown();
  SetUp();
  ASSERT_EQ(Build(kHotspotTypeControl, 0, "", ""), NOERROR);
  // The view reads the record's own memory, so it must not be used after the next TearDown.
  PlaceholderView plain(Find(PH));
  EXPECT_EQ(plain.background_color().flags(), 5u);
  EXPECT_EQ(plain.background_color().component1(), 255u);
  EXPECT_EQ(plain.color_rgb().flags(), 5u);
  EXPECT_EQ(plain.color_rgb().component3(), 255u);
  TearDown();
  SetUp();
  ASSERT_EQ(Build(kHotspotTypeContactList, 0, "x", ""), NOERROR);
  PlaceholderView contact(Find(PH));
  // The placeholder of a contact list carries the plain control type; the contact list type is on
  // the hotspot begin record.
  EXPECT_EQ(contact.type(), kHotspotTypeControl);
  EXPECT_EQ(contact.background_color().flags(), 9u);
  EXPECT_EQ(contact.color_rgb().flags(), 1u);
  EXPECT_EQ(contact.color_rgb().component1(), 0u);
  // Fonts: face 1 at 10 points, "TextFont=" on the first, "Sub1Font=" and
  // "Sub2Font=" on the second and third.
  TearDown();
  SetUp();
  ASSERT_EQ(Build(kHotspotTypeControl, 0, "", "TextFont='14pt' Sub1Font='18pt' Sub2Font='Bold'"),
            NOERROR);
  const RTRecordNode* ph = Find(PH);
  const BYTE* font = reinterpret_cast<const BYTE*>(ph->data) + layout::CDPLACEHOLDER::kFontIDAt;
  const BYTE* sub = reinterpret_cast<const BYTE*>(ph->data) + layout::CDPLACEHOLDER::kSubFontIDAt;
  // A font ID takes four bytes, with the point size in byte 3 and the style bits in byte 1.
  EXPECT_EQ(font[3], 14);
  EXPECT_EQ(sub[3], 18);
  // The third font starts four bytes after the second. "Sub2Font=" names only Bold, so its size is
  // the 14 from "TextFont=" and not the usual 10.
  EXPECT_EQ(sub[4 + 3], 14);
  EXPECT_NE(sub[4 + 1] & 0x01, 0);
}

// Checks how a zone value becomes the text shown, and which control the options choose.
TEST_F(ButtonControlTest, ContactListText) {
  struct Case {
    const char* text;
    const char* options;
    const char* shown;
  };
  // The value runs from "Z=" to the "$" or the end, and a positive one is shown as behind GMT: 5
  // gives GMT-05:00. In four digits the last two are the hours and the first two the minutes, so
  // 1000 gives GMT-00:10. Text without "Z=", or without the time zone option, is shown as it is.
  const Case cases[] = {
      {"Z=5$DO=1", "xTimeZoneCtl=Yes", "GMT-05:00"},
      {"Z=-530$DO=0", "xTimeZoneCtl=Yes", "GMT+530:00"},
      {"Z=1000", "xTimeZoneCtl=Yes", "GMT-00:10"},
      {"Z=12$", "xTimeZoneCtl=Yes", "GMT-12:00"},
      {"Z=$", "xTimeZoneCtl=Yes", "GMT-:00"},
      {"Z=5", "", "Z=5"},
      {"Z=5", "ColorCtl=Yes", "Z=5"},
      {"no zone", "xTimeZoneCtl=Yes", "no zone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.options);
    TearDown();
    SetUp();
    ASSERT_EQ(Build(kHotspotTypeContactList, 0, c.text, c.options), NOERROR);
    const RTRecordNode* text = Find(T);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(TextOf(text), c.shown);
    const bool colour = std::strstr(c.options, "ColorCtl") != nullptr;
    // The time zone control is also the choice when no option names a control.
    EXPECT_EQ(EmbeddedCtlView(Find(CTL)).ctl_type(), colour ? kNativeColour : kNativeTimeZone);
    EXPECT_EQ(EmbeddedCtlView(Find(CTL)).percentage(), 100u);
  }
  // A one-character value, and one as long as the text allows: read no
  // further than it goes.
  TearDown();
  SetUp();
  ASSERT_EQ(Build(kHotspotTypeContactList, 0, "Z=", "xTimeZoneCtl=Yes"), NOERROR);
  EXPECT_EQ(TextOf(Find(T)), "GMT-:00");
  TearDown();
  SetUp();
  const std::string long_zone = "Z=" + std::string(5000, '7');
  ASSERT_EQ(Build(kHotspotTypeContactList, 0, long_zone, "xTimeZoneCtl=Yes"), NOERROR);
  // Of the 5000 digits only the first four are used, two as minutes and two as hours.
  EXPECT_EQ(TextOf(Find(T)), "GMT-77:77");
}

TEST_F(ButtonControlTest, ClientCopiesOfJavaScript) {
  // The script is stored with its final zero, so "alert(1)" counts 9 bytes, the action length
  // expected below.
  Data(std::string("alert(1)") + '\0');
  ASSERT_EQ(Build(kHotspotTypeButton, kHotspotJavaScript, "Go", "CommonJavaScript=Yes"), NOERROR);
  // The client event and its part follow the ordinary pair and hold the same script.
  EXPECT_EQ(Signatures(), (std::vector<WORD>{B, V4, EV, PART, CEV, CPART, BTN, HE, E}));
  const RTRecordNode* part = Find(CPART);
  ASSERT_NE(part, nullptr);
  // The owner signature ties this part to the client event rather than to the ordinary one.
  EXPECT_EQ(BlobPartView(part).owner_sig(), SIG_CD_CLIENT_EVENT);
  EXPECT_EQ(std::string(part->data + layout::CDBLOBPART::kSize), "alert(1)");
  EXPECT_EQ(EventView(Find(CEV)).action_length(), 9u);
  TearDown();
  SetUp();
  Data(std::string("go()") + '\0');
  ASSERT_EQ(Build(kHotspotTypeAction, kHotspotJavaScript, "Go", "CommonJavaScript=No"), NOERROR);
  // With "CommonJavaScript=No" there is no client pair. An action also shows its label as a text
  // record, where the button above has a button record and its own hotspot end.
  EXPECT_EQ(Signatures(), (std::vector<WORD>{B, V4, EV, PART, T, V4E, E}));
}

TEST_F(ButtonControlTest, TooLongIsRefusedBeforeAnything) {
  struct Case {
    const char* name;
    WORD type;
    std::string text;
    DWORD data;
  };
  const Case cases[] = {
      {"editor name past a record", kHotspotTypeEditor, std::string(65400, 'e'), 0},
      {"view name past the buffer", kHotspotTypeEmbeddedView, "", kMessageBufferSize + 1},
      {"type not built", 7, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Only the length is set, since the refusal has to come before the data is read. The view case
    // relies on kMessageBufferSize + 1 fitting in a WORD; a wrapped value would look like a short
    // name.
    session_->messageWord = static_cast<WORD>(c.data);
    EXPECT_EQ(Build(c.type, 0, c.text, ""), kStatusBadArgument);
    // An empty list shows that the checks come before the first record, so a refusal leaves no
    // begin record without its end.
    EXPECT_TRUE(Signatures().empty());
  }
}

}  // namespace
}  // namespace qv::builders_test
