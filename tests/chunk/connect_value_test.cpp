// Connecting to an item that holds a text, a text list, numbers or times:
// it becomes a rich-text item holding its whole text; a failure puts the
// original back and leaves the item unconnected.
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "item/text_append.h"

namespace qv::chunk_test {
namespace {

class ConnectValueTest : public ChunkTest {
 protected:
  // A new note holding the item Body as given.
  void NoteWith(WORD type, const std::string& value) {
    if (db_ == NULLHANDLE) {
      const std::string path = data_.File("values.nsf");
      ASSERT_EQ(DbCreate(path.c_str(), "values", nullptr), NOERROR);
      ASSERT_EQ(DbOpen(path.c_str(), &db_), NOERROR);
    }
    if (note_ != NULLHANDLE) NoteClose(note_);
    note_ = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    ASSERT_EQ(ItemAppend(note_, ITEM_SUMMARY, "Body", 0, type, value.data(),
                         static_cast<DWORD>(value.size())),
              NOERROR);
  }
  // The stored value of Body with its type word.
  std::string Value() {
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(note_, "Body", 0, &item, &type, &value, &length) != NOERROR) return {};
    const std::string bytes(static_cast<const char*>(MemLock(value)), length);
    MemUnlock(value);
    return bytes;
  }
  // The text of the text records of the rich-text Body, in order.
  std::string RichText() {
    std::string text;
    for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
      if (r.signature == SIG_CD_TEXT) text.append(r.bytes.begin() + 8, r.bytes.end());
    return text;
  }
};

std::string Word(WORD w) { return std::string(reinterpret_cast<const char*>(&w), 2); }

TEST_F(ConnectValueTest, ValuesBecomeRichTextHoldingTheirText) {
  std::string list = Word(2) + Word(5) + Word(4) + "alphabeta";
  double number = 42.5;
  const std::string number_value(reinterpret_cast<const char*>(&number), sizeof number);
  std::string long_text(100000, 'x');
  for (size_t i = 0; i < long_text.size(); i += 997) long_text[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    WORD type;
    std::string value;
    std::string text;  // empty: the item's own text form
  };
  const Case cases[] = {
      {"text", TYPE_TEXT, "Hello, world", "Hello, world"},
      {"text list", TYPE_TEXT_LIST, list, "alpha,beta"},
      {"number", TYPE_NUMBER, number_value, "42.5"},
      {"text of 100,000 bytes", TYPE_TEXT, long_text, long_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteWith(c.type, c.value);
    VexilRTItem item(session_.get());
    EXPECT_EQ(item.ConnectBackend(note_, "Body", 0), NOERROR);
    EXPECT_EQ(item.isConnected, 1);
    ASSERT_NE(item.defaultChunk, nullptr);
    EXPECT_STREQ(item.defaultChunk->definitionText, "Everything");
    EXPECT_EQ(Value().substr(0, 2), Word(TYPE_COMPOSITE));
    EXPECT_EQ(RichText(), c.text);
  }
}

STATUS FailingAppender(VexilRTItem*, const char*, DWORD) { return kStatusOutOfMemory; }

TEST_F(ConnectValueTest, AFailedAppendPutsTheOriginalBack) {
  NoteWith(TYPE_TEXT, "kept as it was");
  const std::string before = Value();
  const ItemTextAppender installed = ItemTextAppendHook();
  ItemTextAppendHook() = FailingAppender;
  VexilRTItem item(session_.get());
  EXPECT_EQ(item.ConnectBackend(note_, "Body", 0), kStatusOutOfMemory);
  ItemTextAppendHook() = installed;
  EXPECT_EQ(item.isConnected, 0);
  EXPECT_EQ(item.GetPropertyNumber("IsConnected"), 0);
  EXPECT_EQ(Value(), before);

  // The blank rich-text item cannot be written: the original stays too.
  VexilRTItem second(session_.get());
  PlatformFailNextItemAppends(1);
  EXPECT_NE(second.ConnectBackend(note_, "Body", 0), NOERROR);
  EXPECT_EQ(second.isConnected, 0);
  EXPECT_EQ(Value(), before);
}

TEST_F(ConnectValueTest, OtherValuesAreLeftAlone) {
  // Two text items of one name, and a value of another type: neither is
  // touched.
  NoteWith(TYPE_TEXT, "first");
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_TEXT, "second", 6), NOERROR);
  const std::string before = Value();
  VexilRTItem item(session_.get());
  EXPECT_EQ(item.ConnectBackend(note_, "Body", 0), NOERROR);
  EXPECT_EQ(item.isConnected, 0);
  EXPECT_EQ(Value(), before);
  NoteWith(TYPE_NOTEREF_LIST, std::string(26, '\1'));
  const std::string refs = Value();
  VexilRTItem other(session_.get());
  EXPECT_EQ(other.ConnectBackend(note_, "Body", 0), NOERROR);
  EXPECT_EQ(other.isConnected, 0);
  EXPECT_EQ(Value(), refs);
}

}  // namespace
}  // namespace qv::chunk_test
