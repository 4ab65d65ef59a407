// The field inserter: names made the note's own ("Copy" and "Add" find a
// free suffix, "Raw" keeps a clashing name, "Modify" registers nothing), the
// field record rewritten around the new name, "$Fields" and the placeholder
// items, and the records of the group emitted in order.
#include <string>
#include <vector>

#include "builders/formfield.h"
#include "builders_support.h"
#include "platform/nsf.h"
#include "support/host_records.h"

namespace qv::builders_test {
namespace {

using testing::HostBytes;
using testing::PutWord;

// Each test gets a database with one open note, an output record list and a set of work buffers
// laid out as InsertFormField expects them. Field names are checked against the items of that
// note.
class FormFieldTest : public ActionTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since item_ and ctx_ are used further down.
    ActionTest::SetUp();
    ASSERT_EQ(DbCreate("f.nsf", "Fields", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("f.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    // These items are the names already taken. "City" must skip City1 and become City2. "Addr2"
    // already ends in a digit, so its suffix is set off with an underscore, giving Addr2_1.
    for (const char* name : {"City", "City1", "Addr2"})
      ASSERT_EQ(ItemSetText(note_, name, "x", MAXWORD_LEN), NOERROR);
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 1), NOERROR);
    ctx_->emit.noteHandle = note_;
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
    // The buffers get their full size once and are never resized, so the raw pointers kept in
    // buffers_ stay valid for the whole test. Zero bytes mark a buffer that holds no record.
    for (auto& b : storage_) b.assign(kMaxMemSize, 0);
    for (int i = 0; i < kFieldWorkBuffers; ++i) buffers_[i] = storage_[i].data();
  }
  // The output records are reached through item_->state, so they are freed before the item. item_
  // is then set to null so that the base class finds no dangling pointer, and the note is closed
  // before its database.
  void TearDown() override {
    FreeRecordBufferHandles(&ctx_->emit, 0);
    RTRecordList*& list = item_->state->outputRecords;
    if (list != nullptr) {
      FreeItemRecords(session_, list);
      QV_FREE(session_, list);
      list = nullptr;
    }
    delete item_;
    item_ = nullptr;
    NoteClose(note_);
    DbClose(db_);
    ActionTest::TearDown();
  }
  // A field record named name with a description behind the name, and an
  // extended field record.
  void MakeField(const std::string& name) {
    // The fixed part is 40 bytes: signature at 0, total length at 2, name length at 32 and
    // description length at 34. The two texts follow without terminators, so "City" with "desc"
    // makes a record of 48 bytes.
    HostBytes f(40, 0);
    PutWord(f, 0, 0xFF8A);
    PutWord(f, 32, static_cast<unsigned>(name.size()));
    PutWord(f, 34, 4);
    f.insert(f.end(), name.begin(), name.end());
    for (char c : std::string("desc")) f.push_back(static_cast<std::uint8_t>(c));
    PutWord(f, 2, static_cast<unsigned>(f.size()));
    std::copy(f.begin(), f.end(), storage_[0].begin());
    // The extended record goes into buffer 1, the field itself into buffer 0. InsertFormField
    // tells the records apart by buffer, so these positions matter.
    HostBytes x(20, 0);
    PutWord(x, 0, 0xFFB0);
    PutWord(x, 2, 20);
    std::copy(x.begin(), x.end(), storage_[1].begin());
  }
  // The emitted records' signatures, and the name and description of the
  // last field record.
  std::vector<WORD> Emitted(std::string* name, std::string* description) {
    std::vector<WORD> sigs;
    for (const RTRecordNode* n = item_->state->outputRecords->head; n != nullptr; n = n->next) {
      sigs.push_back(n->signature);
      // A later field record overwrites the name and description of an earlier one. The output
      // list grows from case to case, and this way the caller sees the field it has just inserted.
      if (n->signature == 0xFF8A) {
        const WORD nl = testing::GetWord(n->data, 32);
        const WORD dl = testing::GetWord(n->data, 34);
        *name = std::string(n->data + 40, nl);
        *description = std::string(n->data + 40 + nl, dl);
        // Records are padded to an even length, and the pad byte counts: "Zip" and "desc" are 7
        // bytes, so the record is 48 long, not 47.
        EXPECT_EQ(n->length, 40u + nl + dl + ((nl + dl) & 1));
      }
    }
    return sigs;
  }
  std::vector<std::string> Fields() {
    std::vector<std::string> out;
    // A note without "$Fields" gives a count of 0 and so an empty vector, which the "Modify" case
    // relies on.
    const WORD count = ItemTextListCount(note_, "$Fields");
    for (WORD i = 0; i < count; ++i) {
      char buf[80];
      ItemTextListGet(note_, "$Fields", i, buf, sizeof buf);
      out.push_back(buf);
    }
    return out;
  }

  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  std::vector<char> storage_[kFieldWorkBuffers];
  void* buffers_[kFieldWorkBuffers] = {};
};

TEST_F(FormFieldTest, NamesTakeTheFirstFreeSuffixUnlessKeptOrModified) {
  struct Case {
    const char* field;
    const char* mode;
    const char* name;  // as emitted
    bool registered;   // "$Fields" entry and placeholder item
  };
  const Case cases[] = {
      {"City", "Copy", "City2", true},  {"Addr2", "Copy", "Addr2_1", true},
      {"Zip", "Copy", "Zip", true},     {"City", "Add", "City2", true},
      {"City", "Raw", "City", true},    {"City", "Modify", "City", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.mode);
    // The list is dropped before each case so that it can hold at most the one name this case
    // registers.
    ItemDelete(note_, "$Fields", 0);
    MakeField(c.field);
    const size_t before = item_->state->outputRecords->head == nullptr ? 0 : 1;
    (void)before;
    EXPECT_EQ(InsertFormField(nullptr, nullptr, 0, c.mode, ctx_.get(), buffers_), NOERROR);
    std::string name, description;
    Emitted(&name, &description);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(description, "desc");
    if (c.registered) {
      EXPECT_EQ(Fields(), std::vector<std::string>{c.name});
      EXPECT_EQ(NSFItemInfo(note_, c.name, 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
    } else {
      // "Modify" rewrites a field the note already owns, so nothing may be added to "$Fields".
      EXPECT_TRUE(Fields().empty());
    }
    // The placeholder item would count as a taken name in the next case: with City2 left behind,
    // "Add" could no longer get City2. City itself stays, since the later cases need the clash.
    if (std::string(c.name) != "City" && std::string(c.name) != "Zip") ItemDelete(note_, c.name, 0);
    if (std::string(c.name) == "Zip") ItemDelete(note_, "Zip", 0);
  }
}

TEST_F(FormFieldTest, ABracketedFieldComesInOrderWithAnEmptyTextBehind) {
  MakeField("Zip");
  // A record in buffer 4 has to come out behind the field, still inside the group.
  HostBytes html(26, 0);
  PutWord(html, 0, 0xFF7A);
  PutWord(html, 2, 26);
  std::copy(html.begin(), html.end(), storage_[4].begin());
  // The name and font given here win over those in the record: "Zip" becomes "Given". The third
  // argument, 1, asks for the surrounding group, 0xDD to 0xDE, which the 0 in the test above
  // doesn't.
  EXPECT_EQ(InsertFormField("Given", "Bold 12pt", 1, "Add", ctx_.get(), buffers_), NOERROR);
  std::string name, description;
  const std::vector<WORD> sigs = Emitted(&name, &description);
  // The extended record precedes the field although its buffer comes second. The empty text,
  // 0xFF85, stands outside the group, behind its end.
  EXPECT_EQ(sigs, (std::vector<WORD>{0xDD, 0xFFB0, 0xFF8A, 0xFF7A, 0xDE, 0xFF85}));
  EXPECT_EQ(name, "Given");
  const RTRecordNode* n = item_->state->outputRecords->head;
  while (n->signature != 0xFF8A) n = n->next;
  // The field's four font bytes start at offset 20, in the order face, attributes, colour, size,
  // so the attributes are at 21 and the size at 23.
  EXPECT_EQ(static_cast<BYTE>(n->data[23]), 12);  // point size of the field's font
  EXPECT_EQ(static_cast<BYTE>(n->data[21]) & 0x01, 0x01);  // bold
}

}  // namespace
}  // namespace qv::builders_test
