// CD files appended to an action's output: font tables merged, faces
// remapped, paragraph ids shifted; and the image bytes behind an image
// header.
#include <cstring>
#include <memory>
#include <string>

#include "VexilRTChunk.h"
#include "core/globals.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/fonttable.h"
#include "records/recordreads.h"
#include "records_support.h"
#include "support/host_records.h"

namespace qv::records_test {
namespace {

// Builds stored CD records in memory, writes them to a file and lets ImportCDFile append them to
// an action's output, which is then compared record by record. FontTable and TextInFace make the
// input, WriteCD puts it on disk, and Output closes the record buffer and lists what arrived. The
// paragraph id offset and the face remap live in the session's globals, so a test sets what it
// depends on before importing. The image test needs no file: it hands host records straight to
// ReadImageSegments.
Bytes FontTable(const std::vector<std::pair<BYTE, std::string>>& faces) {
  Bytes r;
  PutU16(r, SIG_CD_FONTTABLE);
  // The length covers three header words and 34 bytes per face: the id, a zero byte and a 32-byte
  // name. Two faces give 74.
  PutU16(r, static_cast<unsigned>(6 + 34 * faces.size()));
  PutU16(r, static_cast<unsigned>(faces.size()));
  for (const auto& [id, name] : faces) {
    r.push_back(id);
    r.push_back(0);
    char field[32] = {};
    // At most 31 characters are copied into the zeroed field, so the name always ends in a zero
    // byte.
    std::strncpy(field, name.c_str(), 31);
    r.insert(r.end(), field, field + 32);
  }
  return r;
}

Bytes TextInFace(BYTE face, const std::string& text) {
  Bytes r = StoredText(text);
  // Byte 4 is the first one after the word header and holds the face id.
  r[4] = face;
  return r;
}

WORD WordAt(const Bytes& b, std::size_t at) { return static_cast<WORD>(GetU16(&b[at])); }

class CDImportTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    item_->isConnected = 1;
    ctx_ = std::make_unique<RTActionContext>();
    InitActionContext(ctx_.get(), session_, item_);
    ctx_->emit.checksOff = 1;
    // The buffer must exist before an import can emit records into it; TearDown frees its handles.
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
  }
  void TearDown() override {
    FreeRecordBufferHandles(&ctx_->emit, 0);
    if (item_->state->outputRecords != nullptr) Release(item_->state->outputRecords);
    // Cleared so that nothing reaches the released list through the item afterwards.
    item_->state->outputRecords = nullptr;
    RecordsTest::TearDown();
  }
  // The file is a composite type word followed by the records. Every call writes the same path, so
  // a second call replaces the earlier file.
  std::string WriteCD(const Bytes& records) {
    Bytes file;
    PutU16(file, TYPE_COMPOSITE);
    file.insert(file.end(), records.begin(), records.end());
    const std::string path = data_.File("import.cd");
    testing::WriteFile(path, std::string(file.begin(), file.end()));
    return path;
  }
  // Closes the record buffer before reading the list, so call it after the last import of a test.
  std::vector<Bytes> Output() {
    CloseRecordBuffer(&ctx_->emit);
    return ListRecords(item_->state->outputRecords);
  }
  std::unique_ptr<RTActionContext> ctx_;
};

TEST_F(CDImportTest, CorpusBodyWithShiftedIdsAndRemappedFaces) {
  std::string body;
  for (testing::CorpusRichTextItem& c : testing::CorpusRichText())
    if (c.origin.ends_with("embedded_view.xml:$Body")) body = c.bytes;
  if (body.empty()) GTEST_SKIP() << "corpus absent";
  // The note's faces: 5 Arial, 6 Tahoma; the file's: 5 Courier New, 6
  // Arial. The merge gives Courier New the id 7 and maps 6 to 5.
  const Bytes fonts = FontTable({{5, "Arial"}, {6, "Tahoma"}});
  ASSERT_EQ(ItemAppend(note_, 0, "$Fonts", 0, TYPE_COMPOSITE, fonts.data(),
                       static_cast<DWORD>(fonts.size())),
            NOERROR);
  Bytes records;
  AppendRecord(records, FontTable({{5, "Courier New"}, {6, "Arial"}}));
  records.insert(records.end(), body.begin(), body.end());
  // Faces 5 and 6 are in the file's font table, 3 and 9 are not, which covers both mapped and
  // unmapped faces.
  for (BYTE face : {5, 6, 3, 9}) AppendRecord(records, TextInFace(face, "face"));
  const std::string path = WriteCD(records);

  // With no session offset, the shift of 125 checked below comes from the import alone.
  session_->globals->cdImportParagraphIdOffset = 0;
  ASSERT_EQ(ImportCDFile(path.c_str(), ctx_.get()), NOERROR);
  EXPECT_EQ(ctx_->paragraphIdShift, 125);
  EXPECT_EQ(ctx_->paragraphDefinition.id, 1);
  EXPECT_EQ(ctx_->paragraphDefinition.leftMargin, 1440);
  EXPECT_EQ(ctx_->paragraphDefinition.tabs[0], 720);
  EXPECT_EQ(session_->globals->faceIdRemap.count, 2);

  // The expected records: the host form of every record but the font
  // table, ids raised by 125, faces 5 and 6 mapped to 7 and 5.
  std::vector<testing::HostRecord> host = testing::HostRecords(
      item_, std::string(body.begin(), body.end()));
  for (BYTE face : {5, 6, 3, 9}) {
    Bytes t = TextInFace(face, "face");
    host.push_back({SIG_CD_TEXT, testing::HostBytes(t.begin(), t.end())});
  }
  int shifted = 0;
  for (testing::HostRecord& r : host) {
    // Raises the id word at the given offset. The offset depends on the record type, and a
    // PABFORMREF holds two ids, so it is shifted twice.
    auto shift = [&](std::size_t at) {
      testing::PutWord(r.bytes, at, testing::GetWord(r.bytes.data(), at) + 125);
      ++shifted;
    };
    switch (r.signature) {
      case SIG_CD_PABREFERENCE: shift(2); break;
      case SIG_CD_PABDEFINITION: shift(4); break;
      case SIG_CD_STYLENAME: shift(8); break;
      case SIG_CD_PABHIDE: shift(4); break;
      case SIG_CD_PABFORMREF: shift(2); shift(4); break;
      case SIG_CD_TEXT:
        // Each face is mapped once, from its original value. Mapping 6 to 5 first and then 5 to 7
        // would turn both into 7.
        if (r.bytes[4] == 5) r.bytes[4] = 7;
        else if (r.bytes[4] == 6) r.bytes[4] = 5;
        break;
      default: break;
    }
  }
  // Guards against a body with hardly any paragraph ids, for which the comparison would prove
  // little about the shift.
  EXPECT_GT(shifted, 10);
  const std::vector<Bytes> out = Output();
  // The expected list has no font table, so equal sizes also show that the file's table was not
  // copied to the output.
  ASSERT_EQ(out.size(), host.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out[i], Bytes(host[i].bytes.begin(), host[i].bytes.end()));
  }
  EXPECT_EQ(out[out.size() - 4][4], 7);
  EXPECT_EQ(out[out.size() - 3][4], 5);
  EXPECT_EQ(out[out.size() - 2][4], 3);
  EXPECT_EQ(out[out.size() - 1][4], 9);  // not in the file's table: kept
}

TEST_F(CDImportTest, SessionOffsetAddsToTheShift) {
  Bytes records;
  AppendRecord(records, StoredRecord('B', SIG_CD_PABREFERENCE, {3, 0}));
  AppendRecord(records, TextInFace(5, "x"));
  session_->globals->cdImportParagraphIdOffset = 10;
  // The remap of an earlier merge does not apply to a file without a font
  // table.
  session_->globals->faceIdRemap.count = 1;
  session_->globals->faceIdRemap.from[0] = 5;
  session_->globals->faceIdRemap.to[0] = 9;
  ASSERT_EQ(ImportCDFile(WriteCD(records).c_str(), ctx_.get()), NOERROR);
  const std::vector<Bytes> out = Output();
  ASSERT_EQ(out.size(), 2u);
  // 3 from the file, plus 125, plus the session offset of 10.
  EXPECT_EQ(WordAt(out[0], 2), 138);
  // Had the leftover remap been used, this would be 9.
  EXPECT_EQ(out[1][4], 5);
}

TEST_F(CDImportTest, BrokenFilesFail) {
  const struct {
    const char* name;
    Bytes records;
    bool write;
  } cases[] = {
      {"record past the end", StoredRecord('W', SIG_CD_TEXT, Bytes(4, 0)), true},
      {"missing file", {}, false},
  };
  VexilRTChunk chunk(session_, item_);
  // The import reports its error code through the chunk. The chunk is local to this test, so the
  // pointer is cleared at the end, before the chunk is destroyed.
  ctx_->chunk = &chunk;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so that a code left by the case before cannot pass for this one's.
    chunk.errorCode = 0;
    Bytes records = c.records;
    // The record claims 8 bytes and 6 remain. The missing-file case has no records, and resizing
    // by 0 - 2 would wrap to a huge size.
    if (!records.empty()) records.resize(records.size() - 2);  // cut before its end
    const std::string path = c.write ? WriteCD(records) : data_.File("absent.cd");
    EXPECT_NE(ImportCDFile(path.c_str(), ctx_.get()), NOERROR);
    EXPECT_EQ(chunk.errorCode, kCodeCDFileImport);
  }
  chunk.errorCode = 0;
  Bytes good;
  AppendRecord(good, StoredText("fine"));
  // A good file goes through the same context after the failures, so they must leave nothing
  // behind that blocks a later import.
  EXPECT_EQ(ImportCDFile(WriteCD(good).c_str(), ctx_.get()), NOERROR);
  EXPECT_EQ(chunk.errorCode, 0);
  ctx_->chunk = nullptr;
}

// Stored image records in segments of 7 bytes, after a paragraph with
// paragraph_first.
std::string ImageRun(const std::string& image, bool second, bool paragraph_first) {
  Bytes run;
  if (paragraph_first) AppendRecord(run, StoredRecord('B', SIG_CD_PARAGRAPH, {}));
  const Bytes image_records = StoredImage(image, 7, static_cast<DWORD>(image.size()), second);
  run.insert(run.end(), image_records.begin(), image_records.end());
  return std::string(run.begin(), run.end());
}

TEST_F(CDImportTest, ImageSegmentsIntoABufferOfTheirSize) {
  const std::string image = "0123456789abcdefghij";  // 20 bytes: segments of 7, 7, 6
  for (bool second : {false, true}) {
    SCOPED_TRACE(second);
    testing::HostList list(testing::HostRecords(item_, ImageRun(image, second, false)));
    // One byte too few, the exact size and one too many: only the exact size of 20 is accepted.
    for (DWORD size : {19u, 20u, 21u}) {
      // The extra byte shows what is written behind the data. On success it becomes zero, so a
      // caller has to provide size + 1 bytes.
      std::string buffer(size + 1, 'x');
      const DWORD got = ReadImageSegments(list.node(0), buffer.data(), size);
      if (size == 20) {
        EXPECT_EQ(got, 20u);
        EXPECT_EQ(buffer, image + '\0');
      } else {
        EXPECT_EQ(got, 0u);
        // On a size mismatch the buffer is cleared for its stated size and the byte behind it
        // stays untouched.
        EXPECT_EQ(buffer, std::string(size, '\0') + 'x');
      }
    }
  }
  // A paragraph before the image header.
  testing::HostList late(testing::HostRecords(item_, ImageRun(image, false, true)));
  std::string buffer(21, 'x');
  // The node passed in must be the image header itself; the function does not search forward past
  // the paragraph. Starting at node 1 reads the full 20 bytes.
  EXPECT_EQ(ReadImageSegments(late.node(0), buffer.data(), 20), 0u);
  EXPECT_EQ(ReadImageSegments(late.node(1), buffer.data(), 20), 20u);
}

}  // namespace
}  // namespace qv::records_test
