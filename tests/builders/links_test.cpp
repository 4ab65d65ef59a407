// Links: the records of URL links and Notes links, their texts and fonts,
// and the size bounds that refuse a link before anything is written.
#include <cstring>
#include <string>
#include <vector>

#include "builders/links.h"
#include "builders_support.h"
#include "support/host_records.h"

namespace qv::builders_test {
namespace {

using testing::GetWord;

// Puts two 16-bit words together, low word first. The cast comes before the shift so that a high
// word such as 0xBBBB is shifted as an unsigned value and cannot reach a sign bit.
DWORD GetLong(const void* p, std::size_t at) {
  return GetWord(p, at) | (static_cast<DWORD>(GetWord(p, at + 2)) << 16);
}

constexpr char kReplica[] = "0123456789ABCDEF";
// Each group of eight digits is one 32-bit part of the id and has its own digit, so a swapped or
// misplaced part shows up at once in the checks.
constexpr char kView[] = "11111111222222223333333344444444";
constexpr char kNote[] = "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD";

class LinkTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
    // The context only points at link_, which lives in the fixture object. A rebuild in the middle
    // of a test does not reset its fields, so each case has to set every field its result depends
    // on.
    ctx_->link = &link_;
  }
  RTLinkSettings link_;
};

// A URL link is one group: the opening records, the resource with the address, the hotspot, the
// text, then the hotspot end and the closing END.
TEST_F(LinkTest, UrlLinkRecordsInOrder) {
  item_->urlFont = "+Underline";  // no colour: the text stands alone
  ASSERT_EQ(BuildURLLink("Example", 0, "https://example.org/a?b=1", 0, ctx_.get()), NOERROR);
  const std::vector<WORD> expected = {0xDD, 0xFF7E, 0xFFF6, 0xFFAD, 0xFF85, 0xAE, 0xDE};
  EXPECT_EQ(Signatures(), expected);
  const std::string url = "https://example.org/a?b=1";
  const RTRecordNode* resource = Find(0xFFF6);
  ASSERT_NE(resource, nullptr);
  // The address follows a 28-byte header without a terminator: 28 + 25 = 53 bytes.
  EXPECT_EQ(resource->length, 28 + url.size());
  EXPECT_EQ(GetWord(resource->data, 8), 1u);   // URL
  EXPECT_EQ(GetWord(resource->data, 12), url.size());
  EXPECT_EQ(std::string(resource->data + 28, url.size()), url);
  const RTRecordNode* hotspot = Find(0xFFAD);
  ASSERT_NE(hotspot, nullptr);
  EXPECT_EQ(GetWord(hotspot->data, 4), 11u);
  // URL hotspots carry 0x1000 besides the 0x8 that the hotspots of Notes links also have.
  EXPECT_EQ(GetLong(hotspot->data, 8), 0x1008u);
  EXPECT_EQ(GetWord(hotspot->data, 12), url.size() + 1);
  // After the 16-byte header come the address with its terminator, 26 bytes, and two more: 16 + 25
  // + 3 = 44.
  EXPECT_EQ(hotspot->length, 16 + url.size() + 3);
  const RTRecordNode* empty = Find(0xFF7E);
  EXPECT_EQ(GetWord(empty->data, 4), 32u);
  EXPECT_EQ(GetLong(empty->data, 8), 0x8u);
  // The closing END names the hotspot end.
  EXPECT_EQ(GetWord(Nodes().back()->data, 4), 0xAEu);
  const RTRecordNode* text = Find(0xFF85);
  EXPECT_EQ(std::string(text->data + 8, text->length - 8), "Example");
}

TEST_F(LinkTest, LengthsCutAtTheTerminator) {
  struct Case {
    DWORD textLength;
    DWORD urlLength;
    std::string text;
    std::string url;
  };
  const Case cases[] = {
      {0, 0, "Example", "http://a.b/c"},
      {3, 4, "Exa", "http"},
      {500, 900, "Example", "http://a.b/c"},  // longer than the texts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.url);
    TearDown();
    SetUp();
    ASSERT_EQ(BuildURLLink("Example", c.textLength, "http://a.b/c", c.urlLength, ctx_.get()),
              NOERROR);
    const RTRecordNode* text = Find(0xFF85);
    EXPECT_EQ(std::string(text->data + 8, text->length - 8), c.text);
    const RTRecordNode* resource = Find(0xFFF6);
    EXPECT_EQ(std::string(resource->data + 28, resource->length - 28), c.url);
  }
}

// With the last argument at 1 the group is left open after the hotspot. The given text "x" is
// ignored, and the caller has to write the content and the closing records.
TEST_F(LinkTest, NoTextOpeningHasNoTextAndNoEnd) {
  ASSERT_EQ(BeginURLLink("x", 0, "http://a.b", 0, ctx_.get(), 1), NOERROR);
  const std::vector<WORD> expected = {0xDD, 0xFF7E, 0xFFF6, 0xFFAD};
  EXPECT_EQ(Signatures(), expected);
}

// BuildLink chooses its form by the target and by whether there is a text. It also writes its
// choice back: a link that became a URL link leaves kind 4 in the settings.
TEST_F(LinkTest, NotesLinkKinds) {
  struct Case {
    const char* name;
    WORD kind;
    const char* target;
    const char* view;
    const char* note;
    const char* text;
    STATUS status;
    std::vector<WORD> signatures;
    WORD kindAfter;
  };
  // With a text, the link record sits in an inner group inside the hotspot, and the text follows
  // that group. Without one, only the inner group remains, as in the next list.
  const std::vector<WORD> wrapped = {0xDD,   0xFF7E, 0xFFF6, 0xFFAD, 0xDD, 0xFF92,
                                     0xDE,   0xFF85, 0xAE,   0xDE};
  const std::vector<WORD> bare = {0xDD, 0xFF92, 0xDE};
  // The two failures differ: a target that is missing or empty is a bad argument, while one that
  // is present but not a 16-digit replica id is a generic failure. Either way no record is written
  // and the kind stays as it was.
  const Case cases[] = {
      {"document link with text", 3, kReplica, kView, kNote, "see", NOERROR, wrapped, 3},
      {"bare link icon", 1, kReplica, kView, kNote, nullptr, NOERROR, bare, 1},
      // The default URL font is blue: the text is bracketed with its colour.
      {"dotted target with text becomes a URL link", 3, "a.b", nullptr, nullptr, "see",
       NOERROR, {0xDD, 0xFF7E, 0xFFF6, 0xFFAD, 0xDD, 0xFF85, 0xD2, 0xDE, 0xAE, 0xDE}, 4},
      {"dotted target without text is no replica id", 3, ".", nullptr, nullptr, nullptr,
       kStatusGenericFailure, {}, 3},
      {"15-character replica id", 3, "0123456789ABCDE", nullptr, nullptr, "see",
       kStatusGenericFailure, {}, 3},
      {"empty target", 3, "", nullptr, nullptr, "see", kStatusBadArgument, {}, 3},
      {"missing target", 3, nullptr, nullptr, nullptr, "see", kStatusBadArgument, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // All four fields are set again because the case before may have changed the kind and left its
    // own ids behind.
    link_.kind = c.kind;
    link_.target = c.target;
    link_.view = c.view;
    link_.note = c.note;
    EXPECT_EQ(BuildLink(c.text, 0, ctx_.get()), c.status);
    EXPECT_EQ(Signatures(), c.signatures);
    EXPECT_EQ(link_.kind, c.kindAfter);
  }
}

// The view decides how much of the link is used. Without a view text neither the note nor the
// anchor is read, even though both are given. A view text of the wrong length still counts as
// given: its id becomes zero, but the note and the anchor are kept.
TEST_F(LinkTest, LinkRecordCarriesIdentitiesAndTexts) {
  struct Case {
    const char* name;
    const char* view;
    const char* note;
    bool viewSet;
    bool noteSet;
    std::string anchor;
  };
  const Case cases[] = {
      {"document link", kView, kNote, true, true, "top"},
      {"database link: no view, no anchor", nullptr, kNote, false, false, ""},
      {"31-character view: zero, note still read", "1111111122222222333333334444444",
       kNote, false, true, "top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    link_.kind = 3;
    link_.target = kReplica;
    link_.view = c.view;
    link_.note = c.note;
    link_.anchor = "top";
    link_.serverHint = "*none*/x";
    ASSERT_EQ(BuildLink("see", 0, ctx_.get()), NOERROR);
    const RTRecordNode* record = Find(0xFF92);
    ASSERT_NE(record, nullptr);
    // Replica id: low word first.
    EXPECT_EQ(GetLong(record->data, 4), 0x89ABCDEFu);
    EXPECT_EQ(GetLong(record->data, 8), 0x01234567u);
    // The view id takes 16 bytes from 12 on and the note id 16 bytes from 28 on. Each is stored as
    // two halves with the low word first, so the second group of digits, 22222222, comes before
    // the first.
    EXPECT_EQ(GetLong(record->data, 12), c.viewSet ? 0x22222222u : 0u);
    EXPECT_EQ(GetLong(record->data, 16), c.viewSet ? 0x11111111u : 0u);
    EXPECT_EQ(GetLong(record->data, 28), c.noteSet ? 0xBBBBBBBBu : 0u);
    EXPECT_EQ(GetLong(record->data, 40), c.noteSet ? 0xCCCCCCCCu : 0u);
    const char* texts = record->data + 44;
    EXPECT_STREQ(texts, kDefaultLinkComment);
    const char* hint = texts + std::strlen(texts) + 1;
    EXPECT_STREQ(hint, "");  // "*NONE*" in any case means no hint
    // The 46 is the 44 bytes before the texts plus the terminators of the comment and the empty
    // hint. The anchor "top" adds 3 + 1 = 4; a missing anchor adds nothing, not even a terminator.
    const std::size_t expected = 46 + std::strlen(kDefaultLinkComment) + c.anchor.size() +
                                 (c.anchor.empty() ? 0 : 1);
    EXPECT_EQ(record->length, expected);
    if (!c.anchor.empty()) {
      EXPECT_STREQ(hint + 1, c.anchor.c_str());
    }
    // The hotspot carries the comment with its terminator.
    const RTRecordNode* hotspot = Find(0xFFAD);
    EXPECT_EQ(GetWord(hotspot->data, 12), std::strlen(kDefaultLinkComment) + 1);
    EXPECT_EQ(GetLong(hotspot->data, 8), 0x8u);
    const RTRecordNode* resource = Find(0xFFF6);
    EXPECT_EQ(GetWord(resource->data, 8), 2u);
    EXPECT_EQ(GetWord(resource->data, 10), 1u);
    EXPECT_EQ(GetLong(resource->data, 4), 2u);
    // For a Notes link the resource's length is that of the anchor: 3 for "top", 0 for the
    // database link.
    EXPECT_EQ(GetWord(resource->data, 12), c.anchor.size());
  }
}

// The length given for the comment is only an upper bound. It is replaced by the length found, 5
// for "short", so code that reads numbers[0] afterwards gets the true size.
TEST_F(LinkTest, GivenLengthsEndAtTheTerminatorAndAreKept) {
  link_.kind = 3;
  link_.target = kReplica;
  link_.comment = "short";
  ctx_->numbers[0] = 5000;  // longer than the comment
  ASSERT_EQ(BuildLink("see", 0, ctx_.get()), NOERROR);
  EXPECT_EQ(ctx_->numbers[0], 5u);
  EXPECT_STREQ(Find(0xFF92)->data + 44, "short");
}

// The size is checked before the first record goes out. A refusal halfway through would leave a
// BEGIN without its END in the buffer.
TEST_F(LinkTest, OversizedTextsRefusedWithNothingWritten) {
  // The case table holds plain pointers into these strings, so they must outlive the loop.
  const std::string comment(5000, 'c');
  const std::string long_text(5000, 't');
  const std::string long_target(5000, 'x');
  struct Case {
    const char* name;
    const char* comment;
    const char* text;
  };
  const Case cases[] = {
      {"5,000-byte comment", comment.c_str(), "see"},
      {"5,000-byte link text", nullptr, long_text.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    link_.kind = 3;
    link_.target = kReplica;
    link_.comment = c.comment;
    EXPECT_EQ(BuildLink(c.text, 0, ctx_.get()), kStatusBadArgument);
    EXPECT_TRUE(Signatures().empty());
  }
}

TEST_F(LinkTest, LinkTextInTheItemsFonts) {
  item_->urlFont = "Bold 14pt";
  ASSERT_EQ(BuildURLLink("x", 0, "http://a.b", 0, ctx_.get()), NOERROR);
  const RTRecordNode* text = Find(0xFF85);
  // Byte 7 of a text record is the point size; bytes 5 and 6, checked below, are the attributes
  // and the colour.
  EXPECT_EQ(static_cast<BYTE>(text->data[7]), 14);
  TearDown();
  SetUp();
  link_.kind = 3;
  link_.target = kReplica;
  ASSERT_EQ(BuildLink("see", 0, ctx_.get()), NOERROR);
  // Without a hyperlink font: blue and underlined.
  const RTRecordNode* notes_text = Find(0xFF85);
  EXPECT_EQ(static_cast<BYTE>(notes_text->data[6]), 4);  // blue
  EXPECT_NE(static_cast<BYTE>(notes_text->data[5]) & 0x04, 0);  // underline
}

// A colour given as RGB does not fit the one colour byte of the text record, so a record of its
// own, 0xD2, follows the text. An inner BEGIN and END pair limits the colour to the link's text.
TEST_F(LinkTest, RgbLinkFontBracketsTheTextWithItsColour) {
  item_->urlFont = "#123456";
  ASSERT_EQ(BuildURLLink("x", 0, "http://a.b", 0, ctx_.get()), NOERROR);
  const std::vector<WORD> expected = {0xDD, 0xFF7E, 0xFFF6, 0xFFAD, 0xDD, 0xFF85,
                                      0xD2, 0xDE,   0xAE,   0xDE};
  EXPECT_EQ(Signatures(), expected);
  const RTRecordNode* colour = Find(0xD2);
  // The three parts of "#123456" lie in bytes 4 to 6 in written order: 0x12, 0x34, 0x56.
  EXPECT_EQ(static_cast<BYTE>(colour->data[4]), 0x12);
  EXPECT_EQ(static_cast<BYTE>(colour->data[6]), 0x56);
}

}  // namespace
}  // namespace qv::builders_test
