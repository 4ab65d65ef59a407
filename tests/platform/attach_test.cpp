// Attachments stored compressed: the deflated object, its stored size, the
// extractions giving the file's bytes inflated (whole, in pieces, to a
// file), the fallback to storing as is, the damaged form the engine
// repairs, and damaged streams reported.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::PlatformTest;

// Context for Collect: the length of each callback call in order, and the bytes of all calls
// joined, so a test can check both how the content was cut and what it was.
struct Pieces {
  std::vector<DWORD> sizes;
  std::string bytes;
};

// The context must point to a Pieces. Returning NOERROR lets the extraction go on to the next
// piece.
STATUS Collect(const BYTE* bytes, DWORD length, void* context) {
  auto* p = static_cast<Pieces*>(context);
  p->sizes.push_back(length);
  p->bytes.append(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

STATUS StopAtOnce(const BYTE*, DWORD, void*) { return ERR_QV_IO; }

// Each test gets a new database with one open note that is not yet saved. Attachments go into that
// note, and the tests compare three things: the header, the raw object and the extracted bytes.
class AttachTest : public PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("a.nsf", "A", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("a.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    // These two settings are made through calls that take no handle, so a value set by one test
    // would still hold in the next. They are reset here, where a failed ASSERT in the test body
    // cannot skip them.
    AttachSetDefectiveCompression(0);
    AttachSetPieceSize(0);
    // The note belongs to the database, so it is closed first.
    NoteClose(note_);
    DbClose(db_);
  }
  // Attaches the bytes under the name; the stored header back.
  struct Stored {
    BLOCKID item;
    WORD compression = 0;
    DWORD file_size = 0;
    DWORD object = 0;
    // Size of the object as it lies in the database. It differs from file_size when the object is
    // compressed.
    DWORD stored_size = 0;
  };
  // Writes the bytes to a file, attaches it, then finds the item by name and asks the database for
  // its object's size. Names must differ within a note, since the loop keeps the last match. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  Stored Attach(const std::string& name, const std::string& bytes, WORD compression) {
    testing::WriteFile(data_.File(name), bytes);
    EXPECT_EQ(AttachFileCompressed(note_, "$FILE", 5, data_.File(name).c_str(), name.c_str(), 0,
                                   compression),
              NOERROR);
    Stored s;
    for (const testing::FileItem& f : testing::FileItems(note_)) {
      if (f.name != name) continue;
      s.item = f.item;
      s.compression = f.header.CompressionType;
      s.file_size = f.header.FileSize;
      s.object = f.header.Header.RRV;
    }
    EXPECT_EQ(DbGetObjectSize(db_, s.object, 0, &s.stored_size), NOERROR);
    return s;
  }
  // Without a status pointer the extraction must succeed. With one, the caller judges the status.
  // Either way the bytes received so far are returned, so a test can also see how much a failed
  // extraction handed out.
  std::string Extract(BLOCKID item, STATUS* status = nullptr) {
    Pieces p;
    STATUS s = AttachExtractWithCallback(note_, item, nullptr, 0, Collect, &p);
    if (status != nullptr) {
      *status = s;
    } else {
      EXPECT_EQ(s, NOERROR);
    }
    return p.bytes;
  }
  // Reads the object without inflating it, so a compressed attachment gives its deflate stream
  // here where Extract gives the file.
  std::string StoredBytes(DWORD object) {
    DHANDLE h = NULLHANDLE;
    EXPECT_EQ(NSFDbReadObject(db_, object, 0, MAXDWORD_LEN, &h), NOERROR);
    DWORD size = 0;
    DbGetObjectSize(db_, object, 0, &size);
    // The string takes its own copy while the block is locked, since the pointer is of no use once
    // the block is freed.
    std::string bytes(static_cast<const char*>(MemLock(h)), size);
    MemUnlock(h);
    MemFree(h);
    return bytes;
  }

  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(AttachTest, CompressedObjectIsADeflateStreamAndExtractsInflated) {
  const std::string content = testing::CompressibleBytes(200000);
  Stored s = Attach("report.txt", content, COMPRESS_LZ1);
  EXPECT_EQ(s.compression, COMPRESS_LZ1);
  EXPECT_EQ(s.file_size, content.size());
  // Less than 50,000 bytes for a file of 200,000.
  EXPECT_LT(s.stored_size, content.size() / 4);  // the stored size, not the file's

  // The stored object is a zlib stream of the file, read as it is.
  const std::string stored = StoredBytes(s.object);
  ASSERT_EQ(stored.size(), s.stored_size);
  std::string inflated(content.size(), '\0');
  // On input n is the room in the buffer, so a stream longer than the file would fail with
  // Z_BUF_ERROR instead of passing.
  uLongf n = inflated.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &n,
                       reinterpret_cast<const Bytef*>(stored.data()), stored.size()),
            Z_OK);
  EXPECT_EQ(inflated, content);

  // Every extraction gives the file, in pieces of the chosen size.
  AttachSetPieceSize(7000);
  Pieces p;
  ASSERT_EQ(AttachExtractWithCallback(note_, s.item, nullptr, 0, Collect, &p), NOERROR);
  EXPECT_EQ(p.bytes, content);
  // All pieces but the last must be full. Writing i + 1 < size keeps the bound from wrapping below
  // zero when no piece came.
  for (size_t i = 0; i + 1 < p.sizes.size(); ++i) EXPECT_EQ(p.sizes[i], 7000u);
  // 200,000 is 28 pieces of 7,000 and a last one of 4,000. The check needs a content size that is
  // no multiple of the piece size, or the remainder would be 0.
  EXPECT_EQ(p.sizes.back(), content.size() % 7000);
  ASSERT_EQ(AttachExtractFile(note_, s.item, data_.File("out1").c_str(), nullptr), NOERROR);
  EXPECT_EQ(testing::ReadFile(data_.File("out1")), content);
  ASSERT_EQ(AttachExtractFileEx(note_, s.item, data_.File("out2").c_str(), nullptr, 256),
            NOERROR);
  EXPECT_EQ(testing::ReadFile(data_.File("out2")), content);

  // Saved and read again by a second handle.
  ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note_, _NOTE_ID, &id);
  NOTEHANDLE again = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db_, id, 0, &again), NOERROR);
  Pieces q;
  // The item id was found through the first handle, so this also needs it to hold for the note as
  // opened again.
  ASSERT_EQ(AttachExtractWithCallback(again, s.item, nullptr, 0, Collect, &q), NOERROR);
  EXPECT_EQ(q.bytes, content);
  NoteClose(again);
}

TEST_F(AttachTest, WhatDeflatingDoesNotShrinkIsStoredAsItIs) {
  // The compression asked for, and the one the header must show afterwards. They differ where
  // deflating brings no gain.
  struct Case {
    const char* name;
    std::string bytes;
    WORD asked;
    WORD stored_as;
  };
  const Case cases[] = {
      {"empty.txt", "", COMPRESS_LZ1, COMPRESS_NONE},
      {"noise.bin", testing::NoiseBytes(5000, 7), COMPRESS_LZ1, COMPRESS_NONE},
      {"text.txt", testing::CompressibleBytes(5000), COMPRESS_LZ1, COMPRESS_LZ1},
      {"plain.txt", testing::CompressibleBytes(5000), COMPRESS_NONE, COMPRESS_NONE},
      // The file is read in pieces of 64 KiB: one piece exactly, and several
      // with a short last one.
      {"piece.bin", testing::NoiseBytes(65536, 3), COMPRESS_NONE, COMPRESS_NONE},
      {"pieces.bin", testing::NoiseBytes(3 * 65536 + 11, 5), COMPRESS_NONE, COMPRESS_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stored s = Attach(c.name, c.bytes, c.asked);
    EXPECT_EQ(s.compression, c.stored_as);
    if (c.stored_as == COMPRESS_NONE) {
      // Stored as is, the object has exactly the file's length, with no padding or extra bytes.
      EXPECT_EQ(s.stored_size, c.bytes.size());
    } else {
      EXPECT_LT(s.stored_size, c.bytes.size());
    }
    EXPECT_EQ(Extract(s.item), c.bytes);
  }
  // The file exists, so the refusal below comes from the compression value 1 and not from a
  // missing file.
  testing::WriteFile(data_.File("x"), "x");
  EXPECT_EQ(AttachFileCompressed(note_, "$FILE", 5, data_.File("x").c_str(), "x", 0, 1),
            ERR_QV_BAD_ARGUMENT);
  EXPECT_EQ(AttachFileCompressed(note_, "$FILE", 5, data_.File("missing").c_str(), "missing", 0,
                                 COMPRESS_NONE),
            ERR_NOEXIST);
}

TEST_F(AttachTest, DefectiveCompressionKeepsTheFileExtractable) {
  // With this set, the compressed form is kept even when it is no smaller than the file. The noise
  // here stays COMPRESS_LZ1, where the test above expects COMPRESS_NONE for noise.
  AttachSetDefectiveCompression(1);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"small.bin", testing::NoiseBytes(100, 3)},          // deflating makes it larger
      {"text.txt", testing::CompressibleBytes(29184)},      // padded up to the file size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stored s = Attach(c.name, c.bytes, COMPRESS_LZ1);
    EXPECT_EQ(s.compression, COMPRESS_LZ1);
    // A stored size at or above the file size must not be taken as a sign that the object is
    // uncompressed.
    EXPECT_GE(s.stored_size, s.file_size);
    EXPECT_EQ(Extract(s.item), c.bytes);
    ASSERT_EQ(AttachExtractFileEx(note_, s.item, data_.File("out").c_str(), nullptr, 256),
              NOERROR);
    EXPECT_EQ(testing::ReadFile(data_.File("out")), c.bytes);
  }
}

TEST_F(AttachTest, DamagedStreamsAndStoppingCallbacksAreReported) {
  const std::string content = testing::CompressibleBytes(100000);
  Stored s = Attach("r.txt", content, COMPRESS_LZ1);
  std::string stored = StoredBytes(s.object);

  // A callback's status ends the extraction and comes back.
  EXPECT_EQ(AttachExtractWithCallback(note_, s.item, nullptr, 0, StopAtOnce, nullptr), ERR_QV_IO);

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string flipped = stored;
  // XOR with a nonzero value is sure to change the byte.
  flipped[stored.size() / 2] = static_cast<char>(flipped[stored.size() / 2] ^ 0x55);
  // A zlib header takes two bytes, so index 2 starts the deflate data. The low three bits of 0xFF
  // mark a final block of type 3, which deflate reserves, so inflating fails at the first block.
  flipped[2] = static_cast<char>(0xFF);
  const Case cases[] = {
      {"cut short", stored.substr(0, stored.size() / 2)},
      {"garbled", flipped},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DHANDLE h = NULLHANDLE;
    ASSERT_EQ(OSMemAlloc(0, static_cast<DWORD>(c.bytes.size()), &h), NOERROR);
    if (!c.bytes.empty()) std::memcpy(MemLock(h), c.bytes.data(), c.bytes.size());
    MemUnlock(h);
    // Rewrite the object: a new one of the damaged bytes under the same header.
    DWORD object = 0;
    ASSERT_EQ(NSFDbAllocObject(db_, static_cast<DWORD>(c.bytes.size()), NOTE_CLASS_OBJECT_FILE, 0,
                               &object),
              NOERROR);
    ASSERT_EQ(NSFDbWriteObject(db_, object, h, 0, static_cast<DWORD>(c.bytes.size())), NOERROR);
    MemFree(h);
    FILEOBJECT fo{};
    fo.Header.RRV = object;
    fo.FileNameLength = 1;
    fo.CompressionType = COMPRESS_LZ1;
    // The header states the true size of 100,000, so the stream is the only thing wrong.
    fo.FileSize = static_cast<DWORD>(content.size());
    // Two bytes for the type word, the header in canonical form, and one byte for the name,
    // matching FileNameLength. ItemAppend gets the type as an argument, so it is handed the value
    // from offset 2.
    std::vector<char> value(2 + CanonSize(CANON_FILEOBJECT) + 1);
    value[0] = static_cast<char>(TYPE_OBJECT);
    char* cursor = value.data() + 2;
    // CanonWrite moves the cursor past the header, which is where the name must start.
    CanonWrite(&cursor, CANON_FILEOBJECT, &fo, 1);
    *cursor = 'd';
    ASSERT_EQ(ItemAppend(note_, 0, "$FILE", 5, TYPE_OBJECT, value.data() + 2,
                         static_cast<DWORD>(value.size() - 2)),
              NOERROR);
    // The item just appended is taken as the last one listed. The intact r.txt is still on the
    // note.
    const BLOCKID item = testing::FileItems(note_).back().item;
    STATUS st = NOERROR;
    Extract(item, &st);
    EXPECT_EQ(st, ERR_QV_CORRUPT);
    EXPECT_EQ(AttachExtractFile(note_, item, data_.File("bad").c_str(), nullptr), ERR_QV_CORRUPT);
    // Every case uses the same one-letter name, so the item is removed before the next round.
    ItemDeleteFound(note_, item);
  }
}

// Inflating is bounded: a stream that inflates past the size its header
// states stops there (damage), and any attachment stops at the inflate
// limit, QRVAInflateLimit, with its line; nothing of it reaches a file.
TEST_F(AttachTest, InflatingStopsAtTheStatedSizeAndTheLimit) {
  const std::string content = testing::CompressibleBytes(300000);
  Stored s = Attach("bomb.txt", content, COMPRESS_LZ1);
  const std::string stored = StoredBytes(s.object);
  // The same stream under a header that states 1,000 bytes.
  DHANDLE h = NULLHANDLE;
  ASSERT_EQ(OSMemAlloc(0, static_cast<DWORD>(stored.size()), &h), NOERROR);
  std::memcpy(MemLock(h), stored.data(), stored.size());
  MemUnlock(h);
  DWORD object = 0;
  ASSERT_EQ(NSFDbAllocObject(db_, static_cast<DWORD>(stored.size()), NOTE_CLASS_OBJECT_FILE, 0, &object),
            NOERROR);
  ASSERT_EQ(NSFDbWriteObject(db_, object, h, 0, static_cast<DWORD>(stored.size())), NOERROR);
  MemFree(h);
  FILEOBJECT fo{};
  fo.Header.RRV = object;
  fo.FileNameLength = 1;
  fo.CompressionType = COMPRESS_LZ1;
  // The stream inflates to 300,000 bytes, so extraction has to stop long before its end.
  fo.FileSize = 1000;
  std::vector<char> value(2 + CanonSize(CANON_FILEOBJECT) + 1);
  value[0] = static_cast<char>(TYPE_OBJECT);
  char* cursor = value.data() + 2;
  CanonWrite(&cursor, CANON_FILEOBJECT, &fo, 1);
  *cursor = 'b';
  ASSERT_EQ(ItemAppend(note_, 0, "$FILE", 5, TYPE_OBJECT, value.data() + 2, static_cast<DWORD>(value.size() - 2)),
            NOERROR);
  const BLOCKID understated = testing::FileItems(note_).back().item;

  // The ini lines in force for the case, the status both extractions must return, and a part of
  // the log text, or null where none is checked.
  struct Case {
    const char* what;
    BLOCKID item;
    std::vector<std::string> ini;
    STATUS status;
    const char* line;
  };
  // The limit is inclusive: 300,000 stated bytes pass under a limit of 300,000. With 5,000 the
  // stated size alone is enough for the refusal.
  const Case cases[] = {
      {"whole within the default limit", s.item, {}, NOERROR, nullptr},
      {"more than its header states", understated, {}, ERR_QV_CORRUPT, "inflates past the 1000 bytes its header states"},
      {"a header stating more than the limit", s.item, {"QRVAInflateLimit=5000"}, ERR_QV_TOO_LARGE,
       "states 300000 bytes, above the inflate limit of 5000 bytes (QRVAInflateLimit)"},
      {"the limit above the stated size", s.item, {"QRVAInflateLimit=300000"}, NOERROR, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data_.WriteIni(c.ini);
    testing::LogCapture log;
    STATUS st = NOERROR;
    const std::string got = Extract(c.item, &st);
    EXPECT_EQ(st, c.status);
    // A failing extraction may already have handed out some bytes, but no more than 66,536 of the
    // 300,000.
    EXPECT_LE(got.size(), c.status == NOERROR ? content.size() : 1000u + 65536u);
    if (c.status == NOERROR) EXPECT_EQ(got, content);
    const std::string file = data_.File("out.txt");
    // A successful case leaves the file behind. Without this, the existence check of a failing
    // case after it would find the old one.
    std::remove(file.c_str());
    EXPECT_EQ(AttachExtractFile(note_, c.item, file.c_str(), nullptr), c.status);
    EXPECT_EQ(std::filesystem::exists(file), c.status == NOERROR);
    if (c.line != nullptr) EXPECT_TRUE(log.Contains(c.line)) << log.Text();
  }
  data_.WriteIni({});
}

}  // namespace
}  // namespace qv
