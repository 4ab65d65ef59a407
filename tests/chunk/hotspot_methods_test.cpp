// Buttons, action hotspots, popups and computed text put in at the targets
// of a chunk by AppendHotspot and InsertHotspot: the records each kind and
// code type stores, the button options, the prepared code, the refusals and
// the bounds that leave the body as it was.
#include <string>
#include <vector>

#include "builders/button_control.h"
#include "chunk_test_support.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

// Builds one line of the text form that Encode turns into records. The letters go between the
// quotes as they are, with no escaping, so t should hold plain characters without quotes or
// backslashes.
std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
// The body of every case: text "a", a paragraph, text "b"; the target is "b".
const std::string kBody = Text("a") + "PARAGRAPH\n" + Text("b");

// Short names keep the expected record sequences readable as one-line lists. B opens and E closes
// the records a finished hotspot adds; in the sequences below they stand outside the hotspot's own
// begin and end.
constexpr WORD T = SIG_CD_TEXT, P = SIG_CD_PARAGRAPH, B = 0xDD, E = 0xDE;
constexpr WORD HB = SIG_CD_HOTSPOTBEGIN, V4 = SIG_CD_V4HOTSPOTBEGIN, BTN = SIG_CD_BUTTON,
               HE = SIG_CD_HOTSPOTEND, V4E = SIG_CD_V4HOTSPOTEND, EV = SIG_CD_EVENT,
               PART = SIG_CD_BLOBPART;

using Records = std::vector<testing::HostRecord>;

// Returns the first record with the signature, or nullptr when there is none. The pointer leads
// into the caller's vector, so keep the result of Stored() in a named variable first; a pointer
// into a temporary would dangle.
const testing::HostRecord* Find(const Records& records, WORD signature) {
  for (const testing::HostRecord& r : records)
    if (r.signature == signature) return &r;
  return nullptr;
}

// Reads two words, the low one first: 0x001C at the offset and 0x0001 two bytes on give 0x1001C.
// The cast before the shift keeps the high word in unsigned arithmetic.
DWORD Dword(const testing::HostRecord& r, DWORD at) {
  return testing::GetWord(r.bytes.data(), at) |
         (static_cast<DWORD>(testing::GetWord(r.bytes.data(), at + 2)) << 16);
}

// The data a hotspot begin carries.
std::string HotspotData(const testing::HostRecord& r) {
  namespace H = layout::CDHOTSPOTBEGIN;
  // The length comes from the record itself and the data starts right behind the fixed part, so
  // bytes after that length stay out of the comparison.
  const unsigned length = testing::GetWord(r.bytes.data(), H::kStoredDataLengthAt);
  return std::string(r.bytes.begin() + H::kStoredSize, r.bytes.begin() + H::kStoredSize + length);
}

// Takes everything from the fixed part to the end of the record, as no length is consulted. A byte
// added behind the label would therefore show up in the comparison; the two labels compared, "Go"
// and "Action Hotspot", both have an even length.
std::string ButtonLabel(const testing::HostRecord& r) {
  return std::string(r.bytes.begin() + layout::CDBUTTON::kStoredSize, r.bytes.end());
}

// The tests work in one cycle: take a fresh target, call the method on it, then read back what the
// body holds.
class HotspotMethodsTest : public ChunkTest {
 protected:
  // Encodes the body anew on each call, so a case in a loop starts from T, P, T and does not see
  // the records an earlier case added. "Text 2" selects the second text run, "b".
  VexilRTChunk* Target() { return Chunk(ItemOver(Encode(kBody)), "Text 2"); }
  Records Stored() { return testing::StoredRecords(StoredBody()); }
};

TEST_F(HotspotMethodsTest, EachKindAndCodeTypeStoresItsRecordsBehindTheTarget) {
  struct Case {
    const char* kind;
    const char* code;
    std::vector<WORD> added;  // behind the target "b"
    WORD type;
    DWORD flags;  // of the hotspot begin, signing and borders included
  };
  // Popup formula and computed text share type 1 and the same record sequence; only the flags tell
  // them apart, 0x1001C against 0x5001C, a difference of 0x40000. The JavaScript button is the
  // mixed case: it opens with V4 but closes with HE, where the JavaScript action closes with V4E.
  const Case cases[] = {
      {"BUTTON FORMULA", "1 + 2", {B, HB, BTN, HE, E}, 3, 0x1001C},
      {"Button", "1 + 2", {B, HB, BTN, HE, E}, 3, 0x1001C},  // formula by default
      {"ACTION", "1 + 2", {B, V4, T, V4E, E}, 2, 0x1001C},
      {"interACTIONs", "1 + 2", {B, V4, T, V4E, E}, 2, 0x1001C},  // inside a longer word
      {"BUTTON LOTUSSCRIPT", "Print 1", {B, HB, BTN, HE, E}, 3, 0x1010C},
      {"ACTION JAVASCRIPT", "alert(1)", {B, V4, EV, PART, T, V4E, E}, 2, 0x20000C},
      {"BUTTON JAVASCRIPT", "alert(1)", {B, V4, EV, PART, BTN, HE, E}, 3, 0x20000C},
      {"POPUP TEXT", "the popup", {B, HB, T, HE, E}, 1, 0xC},
      {"POPUP FORMULA", "1 + 2", {B, HB, T, HE, E}, 1, 0x1001C},
      {"MOUSEOVER FORMULA", "1 + 2", {B, HB, T, HE, E}, 22, 0x1001C},
      {"COMPUTEDTEXT", "1 + 2", {B, HB, T, HE, E}, 1, 0x5001C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    VexilRTChunk* chunk = Target();
    // The code length 0 means the code runs to its terminator, while the label length is given
    // outright as 2 for "Go".
    EXPECT_EQ(chunk->AppendHotspot(c.kind, c.code, 0, "", "Go", 2), NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    std::vector<WORD> expected = {T, P, T};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(Signatures(StoredBody()), expected);
    const Records records = Stored();
    // The body's own three records fill indexes 0 to 2 and B is index 3, so index 4 is the
    // signature of the hotspot begin, HB or V4 according to the case.
    const testing::HostRecord* begin = Find(records, expected[4]);
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(testing::GetWord(begin->bytes.data(), layout::CDHOTSPOTBEGIN::kStoredTypeAt), c.type);
    EXPECT_EQ(Dword(*begin, layout::CDHOTSPOTBEGIN::kStoredFlagsAt), c.flags);
    // Cases without a button record skip these checks. The width 2880 is what a button gets when
    // no option sets one.
    if (const testing::HostRecord* button = Find(records, BTN)) {
      EXPECT_EQ(ButtonLabel(*button), "Go");
      EXPECT_EQ(testing::GetWord(button->bytes.data(), layout::CDBUTTON::kStoredWidthAt), 2880u);
    }
  }
}

TEST_F(HotspotMethodsTest, InsertPutsTheHotspotBeforeTheTarget) {
  VexilRTChunk* chunk = Target();
  // Null options are accepted like an empty string. The new records land between the paragraph and
  // "b", so the target's text run ends up last.
  EXPECT_EQ(chunk->InsertHotspot("BUTTON", "1", 0, nullptr, "OK", 2), NOERROR);
  EXPECT_EQ(Signatures(StoredBody()), (std::vector<WORD>{T, P, B, HB, BTN, HE, E, T}));
  // The flag reads 1 after an insert too, the same value the refused calls further down must
  // leave.
  EXPECT_EQ(chunk->appendFlag, 1);
}

TEST_F(HotspotMethodsTest, TheCodeTravelsAsTheHotspotsData) {
  struct Case {
    const char* kind;
    std::string code;
    std::string data;  // "" : not compared (a compiled formula)
  };
  // The fixed text stored ahead of a button's script. It ends with the header of the Click
  // section, so whatever follows it must be a complete Click sub.
  const std::string head =
      "'++LotusScript Development Environment:2:5:(Options):0:66\n\n"
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
      "Declare Sub Click(Source As Button)\n\n"
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n\n"
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
      "Private Sub BindEvents(Byval Objectname_ As String)\n"
      "  Static Source As BUTTON\n"
      "  Set Source = Bind(Objectname_)\n"
      "  On Event Click From Source Call Click\n"
      "End Sub\n\n"
      "'++LotusScript Development Environment:2:2:Click:1:12\n";
  // The script already declares its sub, in lower case, so the match has to ignore case. It must
  // be stored unwrapped and with its own final line break; a bare statement such as "Print 1" gets
  // the Sub and End Sub lines around it instead.
  const std::string own_click = "Sub click(Source As Button)\nPrint 1\nEnd Sub\n";
  // The spelling LOTUSCRIPT, with one S, is accepted as well. Popup text is stored with its
  // terminator, so "shown" becomes 6 bytes; the zero is appended as a character because a plain
  // literal would lose it.
  const Case cases[] = {
      {"BUTTON LOTUSSCRIPT", "Print 1",
       head + "Sub Click(Source As Button)\nPrint 1\nEnd Sub"},
      {"BUTTON LOTUSSCRIPT", own_click, head + own_click},
      {"BUTTON LOTUSCRIPT", "Print 2", head + "Sub Click(Source As Button)\nPrint 2\nEnd Sub"},
      {"POPUP TEXT", "shown", std::string("shown") + '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    VexilRTChunk* chunk = Target();
    ASSERT_EQ(chunk->AppendHotspot(c.kind, c.code.c_str(), static_cast<WORD>(c.code.size()),
                                   "Sign=No", "x", 1),
              NOERROR);
    const Records records = Stored();
    // Buttons without JavaScript and popups both open with HB. An action added to this table would
    // need V4 here.
    const testing::HostRecord* begin = Find(records, HB);
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(HotspotData(*begin), c.data);
    EXPECT_EQ(Dword(*begin, layout::CDHOTSPOTBEGIN::kStoredFlagsAt) & kHotspotSigned, 0u);
  }
  // JavaScript: the event counts the script and its terminator, which the
  // script part carries.
  VexilRTChunk* chunk = Target();
  ASSERT_EQ(chunk->AppendHotspot("ACTION JAVASCRIPT", "alert(1)", 8, nullptr, "x", 1), NOERROR);
  const Records records = Stored();
  const testing::HostRecord* event = Find(records, EV);
  const testing::HostRecord* part = Find(records, PART);
  ASSERT_NE(event, nullptr);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(testing::GetWord(event->bytes.data(), layout::CDEVENT::kStoredEventTypeAt), kEventOnClick);
  EXPECT_EQ(testing::GetWord(event->bytes.data(), layout::CDEVENT::kStoredActionTypeAt),
            kEventJavaScript);
  EXPECT_EQ(Dword(*event, layout::CDEVENT::kStoredActionLengthAt), 9u);
  EXPECT_EQ(testing::GetWord(part->bytes.data(), layout::CDBLOBPART::kStoredOwnerSigAt), SIG_CD_EVENT);
  // The event counts 9 bytes, the 8 of alert(1) and the terminator; the part's length is one more,
  // an even 10.
  EXPECT_EQ(testing::GetWord(part->bytes.data(), layout::CDBLOBPART::kStoredLengthAt), 10u);
  // Building the string from a pointer stops at the first zero, so this check depends on the
  // stored terminator and ignores the byte after it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(part->bytes.data()) +
                        layout::CDBLOBPART::kStoredSize),
            "alert(1)");
}

TEST_F(HotspotMethodsTest, ButtonOptions) {
  struct Case {
    const char* options;
    unsigned width;
    unsigned flags;
    const char* notice;  // "" : none
  };
  // Widths are stored at 1440 to the unit: 1.5 gives 2160. A width of 30 would be 43200 and is
  // held to 22.75, which is 32760; 0.1 would be 144 and is raised to 0.25, which is 360. Maximum
  // fit and wrapping set no flag, so they look the same as no option.
  const Case cases[] = {
      {"", 2880, 0, ""},
      {"ButtonWidth=30", 32760, 0, "ORSAN: Maximum button width of 22.75 used."},
      {"Width=0.1", 360, 0, "ORSAN: Minimum button width of 0.25 used."},
      {"ButtonWidth=1.5", 2160, 0, ""},
      {"ButtonFit=Minimum", 2880, 0x0400, ""},
      {"ButtonFit=fitted", 2880, 0x0800, ""},
      {"ButtonFit=FIXED", 2880, 0x0200, ""},
      {"ButtonFit=Maximum", 2880, 0, ""},
      {"ButtonWrap=No", 2880, 0x0002, ""},
      {"ButtonWrap=Yes", 2880, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Created before the call so that it catches the notice, and created per case so that the
    // count starts at none. A corrected width is still a success: the call returns NOERROR and
    // only the notice tells of it.
    testing::HostRoutineCapture host;
    VexilRTChunk* chunk = Target();
    ASSERT_EQ(chunk->AppendHotspot("BUTTON", "1", 0, c.options, "OK", 2), NOERROR);
    const Records records = Stored();
    const testing::HostRecord* button = Find(records, BTN);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(testing::GetWord(button->bytes.data(), layout::CDBUTTON::kStoredWidthAt), c.width);
    EXPECT_EQ(testing::GetWord(button->bytes.data(), layout::CDBUTTON::kStoredFlagsAt), c.flags);
    const auto raised = host.Messages();
    if (c.notice[0] == '\0') {
      EXPECT_TRUE(raised.empty());
    } else {
      ASSERT_EQ(raised.size(), 1u);
      EXPECT_EQ(raised[0].text, c.notice);
    }
  }
}

TEST_F(HotspotMethodsTest, LabelAndFonts) {
  // Label length 0: the label is not read and the hotspot says "Action Hotspot".
  VexilRTChunk* chunk = Target();
  // The font value is quoted because it contains a blank.
  ASSERT_EQ(chunk->AppendHotspot("BUTTON", "1", 0, "TextFont='Bold 14pt'", "ignored", 0), NOERROR);
  const Records records = Stored();
  const testing::HostRecord* button = Find(records, BTN);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(ButtonLabel(*button), "Action Hotspot");
  const BYTE* font = button->bytes.data() + layout::CDBUTTON::kStoredFontIDAt;
  EXPECT_EQ(font[3], 14);        // size
  EXPECT_NE(font[1] & 0x01, 0);  // bold
  // An action hotspot's text is in the item's ActionHotspotFont (dark green, underlined).
  chunk = Target();
  ASSERT_EQ(chunk->AppendHotspot("ACTION", "1", 0, nullptr, "go", 2), NOERROR);
  const Records action = Stored();
  // Three body records and the five of an action, B, V4, T, V4E and E, make 8, which puts the
  // label's text run at index 5. The assertion must come before that index is used.
  ASSERT_EQ(action.size(), 8u);
  const testing::HostRecord& text = action[5];
  ASSERT_EQ(text.signature, T);
  EXPECT_EQ(std::string(text.bytes.begin() + layout::CDTEXT::kStoredSize, text.bytes.end()), "go");
  EXPECT_NE(text.bytes[layout::CDTEXT::kStoredFontIDAt + 1] & 0x04, 0);  // underline
}

TEST_F(HotspotMethodsTest, PopupLeftUnfinishedForItsCaller) {
  VexilRTChunk* chunk = Target();
  // Neither HE nor E is written, so the hotspot stays open and the caller has to add its content
  // and both closing records.
  ASSERT_EQ(chunk->AppendHotspot("POPUP", "1", 0, "LeaveHotspotUnfinished=Yes", "p", 1), NOERROR);
  EXPECT_EQ(Signatures(StoredBody()), (std::vector<WORD>{T, P, T, B, HB, T}));
}

TEST_F(HotspotMethodsTest, RefusalsLeaveTheBodyAsItWas) {
  struct Case {
    const char* name;
    const char* kind;
    std::string code;
    const char* message;  // nullptr: none
    WORD errorCode;
  };
  // A null message means the refusal is silent and sets no error code. An empty one means exactly
  // one message is raised but its wording is not fixed, and any other text must match in full.
  const Case cases[] = {
      {"no known kind", "THING FORMULA", "1", nullptr, 0},
      {"empty kind", "", "1", nullptr, 0},
      {"popup with LotusScript", "POPUP LOTUSSCRIPT", "Print 1", "Orsan: Error in argument #1",
       kCodeInvalidArgument},
      {"mouse-over with JavaScript", "MOUSEOVER JAVASCRIPT", "x()",
       "Orsan: Error in argument #1", kCodeInvalidArgument},
      {"subform on a data document", "SUBFORM", "S",
       "Orsan: Attempt to add subform to data document failed", kCodeInvalidArgument},
      {"file upload on a data document", "FILEUPLOAD", "",
       "Orsan: Attempt to add file upload to data document failed", kCodeInvalidArgument},
      {"formula that does not compile", "BUTTON FORMULA", "1 +", "", kCodeInvalidArgument},
      {"70,000 bytes of text code", "POPUP TEXT", std::string(70000, 'x'), "",
       kCodeInvalidArgument},
      {"70,000 bytes of script", "BUTTON LOTUSSCRIPT", std::string(70000, 'x'), "",
       kCodeInvalidArgument},
      {"65,342 bytes of text code (no room for its terminator)", "POPUP TEXT",
       std::string(65342, 'x'), "", kCodeInvalidArgument},
      {"action without code flags", "ACTION TEXT", "x", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HostRoutineCapture host;
    VexilRTChunk* chunk = Target();
    // Taken after Target(), which is what puts the body in place, and before the call, so the
    // later comparison covers just the refused call.
    const std::string before = StoredBody();
    const char* options = "";
    // Code lengths past a word are given as 0: to the terminator.
    const WORD length = c.code.size() > 0xFFFF ? 0 : static_cast<WORD>(c.code.size());
    // Casting 70,000 to a word would give 4,464, and the method would see a short code that fits;
    // passing 0 makes it measure the whole text. The 65,342-byte case fits a word and goes in with
    // its true length.
    const WORD result = chunk->AppendHotspot(c.kind, c.code.c_str(), length, options, "x", 1);
    EXPECT_NE(result, NOERROR);
    EXPECT_EQ(chunk->errorCode, c.errorCode);
    EXPECT_EQ(StoredBody(), before);
    EXPECT_EQ(chunk->appendFlag, 1);
    const auto raised = host.Messages();
    if (c.message == nullptr) {
      EXPECT_TRUE(raised.empty());
    } else {
      ASSERT_EQ(raised.size(), 1u);
      if (c.message[0] != '\0') {
        EXPECT_EQ(raised[0].text, c.message);
      } else {
        // A search limited to position 0 tests only how the message begins.
        EXPECT_EQ(raised[0].text.rfind("O", 0), 0u) << raised[0].text;
      }
    }
  }
}

TEST_F(HotspotMethodsTest, TheRendererShowsEachKindWithoutLeavingAnythingOut) {
  struct Case {
    const char* kind;
    const char* code;
    const char* shown;  // in the page
  };
  // Buttons are expected to be drawn as disabled. For the other kinds the shown text is the label
  // itself, so they check that the label reaches the page.
  const Case cases[] = {
      {"BUTTON FORMULA", "1 + 2", "(disabled)"},
      {"BUTTON JAVASCRIPT", "alert(1)", "(disabled)"},
      {"BUTTON LOTUSSCRIPT", "Print 1", "(disabled)"},
      {"ACTION FORMULA", "1 + 2", "Press"},
      {"ACTION JAVASCRIPT", "alert(1)", "Press"},
      {"POPUP TEXT", "the popup", "Press"},
      {"MOUSEOVER FORMULA", "1", "Press"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    VexilRTChunk* chunk = Target();
    ASSERT_EQ(chunk->AppendHotspot(c.kind, c.code, 0, nullptr, "Press", 5), NOERROR);
    // Started after the append, so only what rendering logs is examined.
    testing::LogCapture log;
    VexilRTItem* item = ItemOver(StoredBody());
    VexilRTChunk* all = Chunk(item, "Everything");
    char* out = all->GenerateHTML("", "HTML", "", 0);
    ASSERT_NE(out, nullptr);
    // The page is copied before the buffer is released, because the searches below run after the
    // free.
    const std::string page = out;
    QV_FREE(session_.get(), out);
    delete item;
    EXPECT_NE(page.find(c.shown), std::string::npos) << page;
    EXPECT_NE(page.find("Press"), std::string::npos) << page;
    EXPECT_FALSE(log.Contains("not implemented"));
    EXPECT_FALSE(log.Contains("left out"));
  }
}

TEST_F(HotspotMethodsTest, BeforeTheFirstRecordAndTheGroupsOptions) {
  struct Case {
    const char* name;
    const char* definition;
    bool insert;
    const char* kind;
    const char* options;
    std::vector<WORD> records;
  };
  constexpr WORD ID = SIG_CD_IDNAME;
  // With "Text 1" and an insert, the new records go ahead of everything in the body. HotspotHTML
  // alone adds no ID record; an attribute such as HotspotHTMLID is what puts one between the
  // button and its end. An unfinished popup normally lacks both closing records, but with a Target
  // option E is still written.
  const Case cases[] = {
      {"button before record 1", "Text 1", true, "BUTTON", "", {B, HB, BTN, HE, E, T, P, T}},
      {"action before record 1", "Text 1", true, "ACTION", "", {B, V4, T, V4E, E, T, P, T}},
      {"HTML attributes", "Text 2", false, "BUTTON", "HotspotHTML HotspotHTMLID=x",
       {T, P, T, B, HB, BTN, ID, HE, E}},
      {"HotspotHTML without attributes", "Text 2", false, "BUTTON", "HotspotHTML",
       {T, P, T, B, HB, BTN, HE, E}},
      {"popup left open with a target: only the END", "Text 2", false, "POPUP",
       "LeaveHotspotUnfinished=Yes Target=_top", {T, P, T, B, HB, T, E}},
      {"LeaveHotspotUnfinished=No closes the popup", "Text 2", false, "POPUP",
       "LeaveHotspotUnfinished=No", {T, P, T, B, HB, T, HE, E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), c.definition);
    const WORD result = c.insert ? chunk->InsertHotspot(c.kind, "1", 0, c.options, "x", 1)
                                 : chunk->AppendHotspot(c.kind, "1", 0, c.options, "x", 1);
    EXPECT_EQ(result, NOERROR);
    EXPECT_EQ(Signatures(StoredBody()), c.records);
  }
  // AddBorder=Yes: the border bits become 0x4 on an action hotspot.
  VexilRTChunk* chunk = Target();
  ASSERT_EQ(chunk->AppendHotspot("ACTION", "1", 0, "AddBorder=Yes Sign=No", "x", 1), NOERROR);
  const Records records = Stored();
  const testing::HostRecord* begin = Find(records, V4);
  ASSERT_NE(begin, nullptr);
  // The usual action flags are 0x1001C. Sign=No takes away 0x10000, and the border bits 0xC shrink
  // to 0x4, which leaves 0x10 + 0x4 = 0x14.
  EXPECT_EQ(Dword(*begin, layout::CDHOTSPOTBEGIN::kStoredFlagsAt), 0x14u);
}

TEST_F(HotspotMethodsTest, InsertRefusedKeepsThePlacementAfter) {
  VexilRTChunk* chunk = Target();
  // An unknown kind is refused with a status. The insert must not leave its "before" placement
  // behind, or a later append on the same chunk would go to the wrong side of the target.
  EXPECT_EQ(chunk->InsertHotspot("nothing", "1", 0, nullptr, "x", 1), kStatusBadArgument);
  EXPECT_EQ(chunk->appendFlag, 1);
}

}  // namespace
}  // namespace qv::chunk_test
