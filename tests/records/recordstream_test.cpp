// Rich-text values kept as attachment streams read back in buffers of every
// size: the digest of their image bytes and the records they restore.
#include <cstring>
#include <string>

#include "platform/nsf.h"
#include "records/digest.h"
#include "records/emitter.h"
#include "records/recordstream.h"
#include "records_support.h"
#include "support/host_records.h"

namespace qv::records_test {
namespace {

Bytes ImageRecords(const std::string& image, std::size_t piece) {
  return StoredImage(image, piece, static_cast<DWORD>(image.size()));
}

// The stream of the values: count, sizes, then each value's type word and
// records.
Bytes StreamOf(const std::vector<Bytes>& values) {
  // One value of 12 record bytes becomes count 1, size 14, the type word at offset 4 and the first
  // record at offset 6. BrokenStreamsAreRefused changes bytes by these offsets. Sizes are 16-bit,
  // so a value must stay below 64 KB.
  Bytes s;
  PutU16(s, static_cast<unsigned>(values.size()));
  for (const Bytes& v : values) PutU16(s, static_cast<unsigned>(v.size() + 2));
  for (const Bytes& v : values) {
    PutU16(s, TYPE_COMPOSITE);
    s.insert(s.end(), v.begin(), v.end());
  }
  return s;
}

// Attaches a built stream to the note and reads it back three ways: as a digest, as list nodes and
// as emitted records. Tests compare the results across piece sizes.
class RecordStreamTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // body_ stays empty when the corpus lacks this item, and the test that needs it then skips.
    for (testing::CorpusRichTextItem& c : testing::CorpusRichText())
      if (c.origin.ends_with("embedded_view.xml:$Body")) body_ = ToBytes(c.bytes);
    // At 5001 bytes and pieces of 1999 the segments hold 1999, 1999 and 1003 bytes, all odd, so
    // each one carries a pad.
    image_ = testing::NoiseBytes(5001, 7);
  }

  // Attaches the stream as "graphic.cd" and returns its $FILE item.
  BLOCKID Attach(const Bytes& stream) {
    const std::string path = data_.File("graphic.cd");
    testing::WriteFile(path, std::string(stream.begin(), stream.end()));
    EXPECT_EQ(AttachFile(note_, "$FILE", path.c_str(), "graphic.cd", 0), NOERROR);
    std::vector<testing::FileItem> files = testing::FileItems(note_);
    EXPECT_FALSE(files.empty());
    // The newest $FILE item is taken from the back of the list; without one the EXPECT has failed
    // and an empty BLOCKID is returned.
    return files.empty() ? BLOCKID{} : files.back().item;
  }

  // status comes from the digest pass; Read itself checks that the other two passes end with the
  // same one.
  struct Result {
    STATUS status = 0;
    std::string digest;
    std::vector<Bytes> nodes;
    std::vector<Bytes> emitted;
  };

  // Reads the attachment in pieces of piece bytes (0: the platform's own)
  // through the three roads.
  Result Read(BLOCKID file, DWORD piece) {
    Result r;
    // The piece size is not tied to a note or file, so it holds for all three extractions below
    // and is set back to 0 at the end.
    AttachSetPieceSize(piece);
    RTDigestContext digest;
    MD5Init(&digest);
    r.status = AttachExtractWithCallback(note_, file, nullptr, 0, StreamRecordCallback, &digest);
    char text[kDigestTextSize];
    MD5FinalHex(&digest, text);
    r.digest = text;

    // Restored as nodes after a first node of a list.
    auto* list = static_cast<RTRecordList*>(QV_ALLOC(session_, sizeof(RTRecordList), 1));
    // The list is constructed in QV_ALLOC memory because Release hands the block to QV_FREE; a
    // list made with new could not go that way.
    new (list) RTRecordList();
    RTRecordNode* first = AppendRecordNode(session_, list, SIG_CD_PARAGRAPH, 2, 2, 0);
    // The first node is a complete 2-byte record: signature in the low byte, length 2 in the high
    // byte.
    first->data[0] = static_cast<char>(SIG_CD_PARAGRAPH);
    first->data[1] = 2;
    RTStreamRestoreContext restore;
    restore.session = session_;
    restore.item = item_;
    restore.list = list;
    restore.currentNode = first;
    const STATUS s = AttachExtractWithCallback(note_, file, nullptr, 0, StreamEmitRecordCallback,
                                               &restore);
    EXPECT_EQ(s, r.status);
    r.nodes = ListRecords(list);
    // Only restored records are compared, so the node put there beforehand is taken out of the
    // copy.
    r.nodes.erase(r.nodes.begin());
    // The restore moves currentNode along with each node it adds, so it must end on the tail; if
    // nothing was restored, both are still the first node.
    EXPECT_EQ(restore.currentNode, list->tail);
    ReleaseRecordStream(&restore.stream);
    Release(list);

    // Emitted into the item's output list.
    RTStreamRestoreContext emit_restore;
    RTEmitState emit;
    emit.session = session_;
    emit.item = item_;
    EXPECT_EQ(InitRecordBuffer(&emit), NOERROR);
    emit_restore.session = session_;
    emit_restore.item = item_;
    // The same callback as before, now with emit set and no list or current node: the records end
    // up in the item's outputRecords.
    emit_restore.emit = &emit;
    EXPECT_EQ(AttachExtractWithCallback(note_, file, nullptr, 0, StreamEmitRecordCallback,
                                        &emit_restore),
              r.status);
    ReleaseRecordStream(&emit_restore.stream);
    CloseRecordBuffer(&emit);
    r.emitted = ListRecords(item_->state->outputRecords);
    Release(item_->state->outputRecords);
    // Release has freed the list block, so the item must not keep the pointer: the next Read and
    // the item's destructor would meet freed memory.
    item_->state->outputRecords = nullptr;
    FreeRecordBufferHandles(&emit, 0);
    AttachSetPieceSize(0);
    return r;
  }

  Bytes body_;
  std::string image_;
};

TEST_F(RecordStreamTest, EveryPieceSizeGivesTheSameDigestAndRecords) {
  if (body_.empty()) GTEST_SKIP() << "corpus absent";
  // Values of about 3000 bytes fit the stream's 16-bit sizes and put several value boundaries into
  // one stream.
  std::vector<Bytes> values = SplitRun(body_, 3000);
  values.push_back(ImageRecords(image_, 1999));
  const Bytes stream = StreamOf(values);
  const BLOCKID file = Attach(stream);

  const Result whole = Read(file, 0);
  ASSERT_EQ(whole.status, NOERROR);
  char expected[kDigestTextSize];
  ASSERT_EQ(DataMD5Hex(image_.data(), static_cast<DWORD>(image_.size()), expected), NOERROR);
  // The digest must equal that of the bare image, so headers, text records, type words and pads
  // may not enter it.
  EXPECT_EQ(whole.digest, expected);
  // The restored records are the host form of every stored record.
  std::vector<Bytes> host;
  for (const Bytes& v : values)
    for (const testing::HostRecord& h :
         testing::HostRecords(item_, std::string(v.begin(), v.end())))
      host.emplace_back(h.bytes.begin(), h.bytes.end());
  EXPECT_EQ(whole.nodes, host);
  // Guards against an empty comparison: the values must average more than ten records each.
  EXPECT_GT(host.size(), values.size() * 10);
  EXPECT_FALSE(whole.emitted.empty());

  std::vector<DWORD> pieces;
  // Small pieces cut headers, sizes and type words at every possible place; 2999 and 3001 lie on
  // either side of the split limit, and the last size delivers the stream in one call.
  for (DWORD p = 1; p <= 300; ++p) pieces.push_back(p);
  for (DWORD p : {1000u, 2999u, 3001u, 4096u, static_cast<DWORD>(stream.size())}) pieces.push_back(p);
  for (DWORD piece : pieces) {
    SCOPED_TRACE(piece);
    const Result r = Read(file, piece);
    ASSERT_EQ(r.status, NOERROR);
    EXPECT_EQ(r.digest, whole.digest);
    EXPECT_EQ(r.nodes, whole.nodes);
    EXPECT_EQ(r.emitted, whole.emitted);
  }
}

TEST_F(RecordStreamTest, OddImageBytesDigestWithoutTheirPad) {
  const std::string odd = image_.substr(0, 4001);
  // 4001 bytes in pieces of 999 make four segments of 999 and one of 5, so five pad bytes lie in
  // the stream and none may reach the digest.
  const BLOCKID file = Attach(StreamOf({ImageRecords(odd, 999)}));
  const Result r = Read(file, 7);
  ASSERT_EQ(r.status, NOERROR);
  char expected[kDigestTextSize];
  DataMD5Hex(odd.data(), static_cast<DWORD>(odd.size()), expected);
  EXPECT_EQ(r.digest, expected);
}

TEST_F(RecordStreamTest, BrokenStreamsAreRefused) {
  // The record is 11 bytes and its pad, so StreamOf gives value size 14 at offset 2, signature at
  // 6 and record length at 8.
  const Bytes text = [] {
    Bytes run;
    AppendRecord(run, StoredText("abc"));
    return run;
  }();
  struct Case {
    const char* name;
    Bytes stream;
    STATUS status;
  };
  std::vector<Case> cases;
  {
    Bytes s;
    PutU16(s, 0);
    cases.push_back({"no values", s, kStatusGenericFailure});
  }
  {
    Bytes s;
    PutU16(s, 1001);
    // Each size covers a bare type word, which leaves the count as the reason for the refusal.
    for (int i = 0; i < 1001; ++i) PutU16(s, 2);
    cases.push_back({"1,001 values", s, kStatusGenericFailure});
  }
  {
    Bytes s = StreamOf({text});
    // 14 becomes 10, leaving 8 bytes after the type word for a record of 11.
    s[2] = static_cast<std::uint8_t>(s[2] - 4);  // the value is smaller than its record
    cases.push_back({"record past its value", s, kStatusGenericFailure});
  }
  {
    Bytes s = StreamOf({text});
    s[2] = 1;  // a value size below its type word
    s[3] = 0;
    cases.push_back({"value size 1", s, kStatusGenericFailure});
  }
  {
    // Eight zero bytes read as a long header with signature 0 and length 0, which has a status of
    // its own.
    Bytes zero(8, 0);
    cases.push_back({"zero record", StreamOf({zero}), kStatusNoRecord});
  }
  {
    Bytes s = StreamOf({text});
    s[8] = 2;  // the text record's length below its header
    s[9] = 0;
    cases.push_back({"record shorter than its header", s, kStatusGenericFailure});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (DWORD piece : {1u, 3u, 0u}) {
      RTDigestContext digest;
      MD5Init(&digest);
      DWORD at = 0;
      STATUS s = NOERROR;
      // Feeding stops at the first failing piece, so s holds the status that ended the stream,
      // whichever piece brought it.
      while (at < c.stream.size() && s == NOERROR) {
        const DWORD n = piece == 0 ? static_cast<DWORD>(c.stream.size()) - at
                                   : std::min<DWORD>(piece, static_cast<DWORD>(c.stream.size()) - at);
        s = StreamRecordCallback(c.stream.data() + at, n, &digest);
        at += n;
      }
      EXPECT_EQ(s, c.status);
      EXPECT_FALSE(RecordStreamComplete(&digest.stream));
      // An ended stream keeps its status.
      const BYTE more[2] = {1, 0};
      EXPECT_EQ(StreamRecordCallback(more, 2, &digest), c.status);
      char text_out[kDigestTextSize];
      MD5FinalHex(&digest, text_out);
    }
  }
  // Through the attachment: the extraction ends with the status.
  Bytes s;
  PutU16(s, 0);
  const BLOCKID file = Attach(s);
  // Read also expects the node and emit passes to end with this status.
  EXPECT_EQ(Read(file, 1).status, kStatusGenericFailure);
}

}  // namespace
}  // namespace qv::records_test
