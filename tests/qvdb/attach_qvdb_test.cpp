// qvdb import of attachments stored compressed: the header names the
// compression, the object is smaller than the file and extraction gives the
// file back; a compression qvdb cannot store is refused before the database
// is touched.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <string>
#include <vector>

namespace qv {
namespace {

using testing::PlatformTest;

// What one attachment claims in its $FILE header (compression, file_size), beside what was
// measured from the database: the size of its stored object and the bytes extraction gave back.
struct Found {
  WORD compression = 0;
  DWORD file_size = 0;
  DWORD stored_size = 0;
  std::string bytes;
};

// Extraction callback: the context is the std::string being filled. It appends, so a file
// delivered in several pieces comes out whole, and NOERROR asks for the next piece.
STATUS Append(const BYTE* bytes, DWORD length, void* context) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

class QvdbAttach : public PlatformTest {
 protected:
  testing::ProgramRun Q(const std::vector<std::string>& args) {
    return testing::RunProgram(QVDB_BIN, args);
  }
  // The attachments of the first note, by name.
  std::vector<std::pair<std::string, Found>> Attachments(const char* path) {
    std::vector<std::pair<std::string, Found>> out;
    DBHANDLE db = NULLHANDLE;
    // EXPECT and not ASSERT, since a fatal googletest assertion returns without a value and this
    // helper returns a vector.
    EXPECT_EQ(DbOpen(path, &db), NOERROR);
    NOTEID first = 0;
    // The lambda captures nothing so that it converts to a plain C callback; the id travels
    // through ctx. Zero means none seen yet, so later notes leave the first id alone.
    DbEnumNotes(
        db,
        [](NOTEID id, WORD, BOOL, void* ctx) -> STATUS {
          auto* f = static_cast<NOTEID*>(ctx);
          if (*f == 0) *f = id;
          return NOERROR;
        },
        &first);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteOpen(db, first, 0, &note), NOERROR);
    for (const testing::FileItem& file : testing::FileItems(note)) {
      Found f;
      f.compression = file.header.CompressionType;
      f.file_size = file.header.FileSize;
      DbGetObjectSize(db, file.header.Header.RRV, 0, &f.stored_size);
      EXPECT_EQ(AttachExtractWithCallback(note, file.item, nullptr, 0, Append, &f.bytes), NOERROR);
      // A vector of pairs keeps duplicates and order; a map would merge the two report.txt
      // entries.
      out.emplace_back(file.name, f);
    }
    NoteClose(note);
    DbClose(db);
    return out;
  }
};

TEST_F(QvdbAttach, ImportStoresAttachmentsCompressedWhenAsked) {
  std::string text;
  // Only 17 different lines, repeated to about 90 KB, so compression has plenty to gain.
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 17) + " of the report\r\n";
  testing::WriteFile(data_.File("report.txt"), text);
  testing::WriteFile(data_.File("tiny.txt"), "ab");
  testing::WriteFile(data_.File("notes.json"), R"({"notes": [{"items": [
      {"name": "Subject", "text": "with attachments"},
      {"name": "$FILE", "attach": "report.txt", "compression": 2},
      {"name": "$FILE", "attach": "tiny.txt", "compression": 2},
      {"name": "$FILE", "attach": "report.txt", "compression": 0},
      {"name": "$FILE", "attach": "tiny.txt"}]}]})");
  ASSERT_EQ(Q({"create", "a.nsf"}).code, 0);
  testing::ProgramRun r = Q({"import", "a.nsf", data_.File("notes.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  auto found = Attachments("a.nsf");
  // Fatal, because the loop below indexes want by found's size and a fifth attachment would read
  // past its end.
  ASSERT_EQ(found.size(), 4u);
  struct Want {
    const char* name;
    WORD compression;
    bool smaller;
  };
  const Want want[] = {
      {"report.txt", COMPRESS_LZ1, true},
      {"tiny.txt", COMPRESS_NONE, false},  // deflating would make it larger
      {"report.txt", COMPRESS_NONE, false},
      {"tiny.txt", COMPRESS_NONE, false},
  };
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    const Found& f = found[i].second;
    EXPECT_EQ(found[i].first, want[i].name);
    EXPECT_EQ(f.compression, want[i].compression);
    // Strictly smaller: a two-byte tiny.txt stored as two bytes gives 2 < 2, false, as wanted.
    EXPECT_EQ(f.stored_size < f.file_size, want[i].smaller);
    EXPECT_EQ(f.bytes, testing::ReadFile(data_.File(want[i].name)));
    // The header keeps the uncompressed length even when the stored object is shorter.
    EXPECT_EQ(f.file_size, f.bytes.size());
  }

  // A compression qvdb does not store is refused and nothing is imported.
  testing::WriteFile(data_.File("bad.json"), R"({"notes": [{"items": [
      {"name": "$FILE", "attach": "tiny.txt", "compression": 1}]}]})");
  // A new, empty database, so any note counted below could only come from the refused import.
  ASSERT_EQ(Q({"create", "b.nsf"}).code, 0);
  r = Q({"import", "b.nsf", data_.File("bad.json")});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("compression"), std::string::npos) << r.err;
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("b.nsf", &db), NOERROR);
  int notes = 0;
  DbEnumNotes(
      db,
      [](NOTEID, WORD, BOOL, void* ctx) -> STATUS {
        ++*static_cast<int*>(ctx);
        return NOERROR;
      },
      &notes);
  DbClose(db);
  EXPECT_EQ(notes, 0);
}

}  // namespace
}  // namespace qv
