// Attachments made from bytes in memory (filled in place, or a malloc'd
// block taken over): the same $FILE item and object as AttachFile makes of a
// file holding those bytes, extracted whole before and after the save; a
// fill that fails, overruns its room, or a missing name makes no attachment
// (and a block handed over is freed all the same: the sanitizer's leak and
// double-free checks watch it).
#include "platform/attach_bytes.h"
#include "platform/nnotes.h"
#include "support/testing.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::PlatformTest;

// What a fill is given to write: its bytes, the count it reports and the
// status it returns.
struct Fill {
  std::string bytes;
  DWORD reported = 0;
  STATUS status = NOERROR;
};

STATUS FillFrom(void* context, BYTE* out, DWORD room, DWORD* written) {
  const auto* f = static_cast<const Fill*>(context);
  std::memcpy(out, f->bytes.data(), f->bytes.size() < room ? f->bytes.size() : room);
  *written = f->reported;
  return f->status;
}

STATUS Collect(const BYTE* bytes, DWORD length, void* context) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

class AttachBytesTest : public PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("a.nsf", "A", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("a.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    NoteClose(note_);
    DbClose(db_);
  }
  const testing::FileItem* Named(const std::vector<testing::FileItem>& items, const std::string& name) {
    for (const testing::FileItem& f : items)
      if (f.name == name) return &f;
    return nullptr;
  }
  std::string Extract(NOTEHANDLE note, BLOCKID item) {
    std::string bytes;
    EXPECT_EQ(AttachExtractWithCallback(note, item, nullptr, 0, Collect, &bytes), NOERROR);
    return bytes;
  }

  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(AttachBytesTest, BytesInMemoryAreStoredAsAFileOfThemIs) {
  struct Case {
    const char* name;
    size_t size;
    WORD flags;
  };
  const Case cases[] = {
      {"empty.bin", 0, 0},
      {"one.gif", 1, 0x0900},
      {"picture.jpg", 70000, 0x0900},  // more than one piece of the platform's file reads
      {"report.pdf", 300001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill fill;
    for (size_t i = 0; i < c.size; ++i) fill.bytes += static_cast<char>(i * 131 % 251);
    fill.reported = static_cast<DWORD>(c.size);
    const std::string from_file = std::string("file-") + c.name;
    testing::WriteFile(data_.File(from_file), fill.bytes);
    ASSERT_EQ(AttachFile(note_, "$FILE", 5, data_.File(from_file).c_str(), from_file.c_str(), c.flags),
              NOERROR);
    // Room beyond the bytes: only the count written is stored.
    ASSERT_EQ(AttachBytes(note_, "$FILE", 0, static_cast<DWORD>(c.size) + 16, FillFrom, &fill, c.name,
                          c.flags),
              NOERROR);
    // The same bytes in a block of their own that the attachment takes over.
    const std::string taken_name = std::string("taken-") + c.name;
    void* block = std::malloc(c.size + 1);
    ASSERT_NE(block, nullptr);
    if (c.size > 0) std::memcpy(block, fill.bytes.data(), c.size);
    ASSERT_EQ(AttachTakingBlock(note_, "$FILE", 0, block, c.size, taken_name.c_str(), c.flags), NOERROR);
    const std::vector<testing::FileItem> items = testing::FileItems(note_);
    const testing::FileItem* made = Named(items, c.name);
    const testing::FileItem* filed = Named(items, from_file);
    const testing::FileItem* taken = Named(items, taken_name);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(filed, nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->header.FileSize, c.size);
    EXPECT_EQ(taken->header.Flags, filed->header.Flags);
    EXPECT_TRUE(Extract(note_, taken->item) == fill.bytes);
    EXPECT_EQ(made->header.FileSize, filed->header.FileSize);
    EXPECT_EQ(made->header.FileSize, c.size);
    EXPECT_EQ(made->header.Flags, filed->header.Flags);
    EXPECT_EQ(made->header.CompressionType, filed->header.CompressionType);
    EXPECT_EQ(made->header.Header.ObjectType, filed->header.Header.ObjectType);
    DWORD made_size = 0, filed_size = 0;
    EXPECT_EQ(DbGetObjectSize(db_, made->header.Header.RRV, 0, &made_size), NOERROR);
    EXPECT_EQ(DbGetObjectSize(db_, filed->header.Header.RRV, 0, &filed_size), NOERROR);
    EXPECT_EQ(made_size, filed_size);
    EXPECT_TRUE(Extract(note_, made->item) == fill.bytes);
  }
  // Saved and read again through a second handle.
  ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note_, _NOTE_ID, &id);
  NOTEHANDLE again = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db_, id, 0, &again), NOERROR);
  const std::vector<testing::FileItem> items = testing::FileItems(again);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::FileItem* made = Named(items, c.name);
    const testing::FileItem* filed = Named(items, std::string("file-") + c.name);
    const testing::FileItem* taken = Named(items, std::string("taken-") + c.name);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(filed, nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(Extract(again, made->item) == Extract(again, filed->item));
    EXPECT_TRUE(Extract(again, taken->item) == Extract(again, filed->item));
  }
  NoteClose(again);
}

TEST_F(AttachBytesTest, AFillThatFailsOrOverrunsMakesNoAttachment) {
  struct Case {
    const char* what;
    const char* name;
    bool fill;
    DWORD room;
    DWORD reported;
    STATUS fill_status;
    STATUS expected;
  };
  const Case cases[] = {
      {"the fill's failure is the call's", "a.gif", true, 8, 8, ERR_QV_IO, ERR_QV_IO},
      {"a count beyond the room", "b.gif", true, 8, 9, NOERROR, ERR_QV_BAD_ARGUMENT},
      {"no name", "", true, 8, 8, NOERROR, ERR_QV_BAD_ARGUMENT},
      {"a null name", nullptr, true, 8, 8, NOERROR, ERR_QV_BAD_ARGUMENT},
      {"no fill", "c.gif", false, 8, 8, NOERROR, ERR_QV_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill fill{"12345678", c.reported, c.fill_status};
    EXPECT_EQ(AttachBytes(note_, "$FILE", 0, c.room, c.fill ? FillFrom : nullptr, &fill, c.name, 0),
              c.expected);
    EXPECT_TRUE(testing::FileItems(note_).empty());
  }
  // A handle that is no note.
  Fill fill{"1", 1, NOERROR};
  EXPECT_EQ(AttachBytes(NULLHANDLE, "$FILE", 0, 1, FillFrom, &fill, "x", 0), ERR_QV_INVALID_HANDLE);
}

TEST_F(AttachBytesTest, ABlockHandedOverIsFreedWhenNoAttachmentIsMade) {
  struct Case {
    const char* what;
    bool note;
    const char* item_name;
    const char* name;
    STATUS expected;
  };
  const Case cases[] = {
      {"no name", true, "$FILE", "", ERR_QV_BAD_ARGUMENT},
      {"a null name", true, "$FILE", nullptr, ERR_QV_BAD_ARGUMENT},
      {"a null item name", true, nullptr, "a.gif", ERR_QV_BAD_ARGUMENT},
      {"a handle that is no note", false, "$FILE", "a.gif", ERR_QV_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* block = std::malloc(8);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "12345678", 8);
    EXPECT_EQ(AttachTakingBlock(c.note ? note_ : NULLHANDLE, c.item_name, 0, block, 8, c.name, 0),
              c.expected);
    EXPECT_TRUE(testing::FileItems(note_).empty());
  }
}

}  // namespace
}  // namespace qv
