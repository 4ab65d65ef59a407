// File resources: content written as "$FileData" from a file or a buffer
// (the header and segment records, "$FileSize"), written back to disk
// byte for byte, and the values and paths that are refused.
#include "media/file_resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "item_test_support.h"
#include "platform/status.h"
#include "records/rtitemstate.h"
#include "support/python.h"

namespace qv::item_test {
namespace {

namespace fs = std::filesystem;

// Each test starts from a fresh item connected to the element "notes.txt" of a newly built
// design.nsf. Tests either let the item write "$FileData" or plant stored bytes directly with
// PutFileData, then call SaveFileResourceToFile on the item's note handle and compare the file on
// disk. Unless a test saves the item, its changes stay in the open note.
class FileResource : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    BuildDatabase("design.nsf", "design/design.json");
    item_ = new VexilRTItem(session_.get());
    ASSERT_EQ(item_->ConnectFileResource("", "design.nsf", "notes.txt", nullptr), 0);
  }
  void TearDown() override {
    // The item was constructed on the base fixture's session, so it has to be destroyed before the
    // base class tears down.
    delete item_;
    ItemTest::TearDown();
  }
  std::string Path(const std::string& name) { return data_.File(name); }
  // Builds a repeatable byte pattern. The multiplier is odd, so any 256 consecutive bytes hold
  // every byte value once, zero included, and code that stopped at a zero byte would be caught.
  // The first three bytes are 7, 138 and 13 (269 cut to eight bits).
  static std::string Bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
  }
  // lstat looks at the name itself, so a dangling link counts as existing too.
  static bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  // Replaces the note's "$FileData" by one item of the given stored value
  // (type word apart).
  void PutFileData(const std::string& value, WORD type = TYPE_COMPOSITE) {
    // The delete comes first because an append adds a further item of the same name. Its status is
    // ignored; only the append has to succeed.
    ItemDelete(item_->noteHandle, "$FileData", 0);
    ASSERT_EQ(ItemAppend(item_->noteHandle, 0, "$FileData", 0, type, value.data(),
                         static_cast<DWORD>(value.size())),
              NOERROR);
  }

  VexilRTItem* item_ = nullptr;
};

// Stored record builders for the bad values.
std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Low word first, each word low byte first: 10,018 is 0x2722 and comes out as 22 27 00 00.
std::string Le32(unsigned v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
// Lays out an 18-byte fixed part (2 + 4 + 2 + 2 + 4 + 4) followed by the data. The second size is
// the data size rounded up to even, so 5 gives 6. The record length is the caller's and is not
// checked against the data, which lets a case state a false one; a padding byte must also be added
// by the caller.
std::string Segment(unsigned record_length, unsigned data_size, const std::string& data) {
  return Le16(0x60) + Le32(record_length) + Le16(data_size) + Le16(data_size + (data_size & 1)) +
         Le32(0) + Le32(0) + data;
}

TEST_F(FileResource, ContentOfEverySizeComesBackWhole) {
  std::vector<std::pair<std::string, std::string>> contents;
  // The sizes sit around the 10,240-byte segment limit: one below, equal, one above, and two full
  // segments plus one byte. 64,382 is the largest content accepted here;
  // RefusedContentLeavesTheItem shows one byte more being refused.
  for (size_t n : {0u, 1u, 10239u, 10240u, 10241u, 20481u, 64382u})
    contents.push_back({std::to_string(n) + " bytes", Bytes(n)});
  // A picture of the mail corpus.
  const std::string mail = testing::CorpusDir("mail");
  // The picture is an extra case: without a mail corpus the generated contents still run. The
  // script writes out the first image/png part of the message, decoded.
  if (!mail.empty()) {
    const std::string png = Path("corpus.png");
    const testing::ProgramRun r = testing::RunProgram(
        testing::Python(),
        {"-c",
         "import email,sys\n"
         "m=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
         "d=[p.get_payload(decode=True) for p in m.walk() if p.get_content_type()=='image/png']\n"
         "open(sys.argv[2],'wb').write(d[0])\n",
         mail + "/stalwart/thirdparty/011.eml", png});
    ASSERT_EQ(r.code, 0) << r.err;
    contents.push_back({"corpus PNG", testing::ReadFile(png)});
  }
  for (const auto& [what, bytes] : contents) {
    SCOPED_TRACE(what);
    // Both ways of creating write over the content of the round before, so the size checks also
    // show that the old value was replaced. The extensions "bin" and "png" are both three letters
    // long, which lets one expected size serve for both.
    for (bool from_file : {true, false}) {
      SCOPED_TRACE(from_file ? "from a file" : "from a buffer");
      if (from_file) {
        testing::WriteFile(Path("in.bin"), bytes);
        ASSERT_EQ(item_->CreateFileResourceRichTextItem("bin", Path("in.bin").c_str()), 0);
      } else {
        ASSERT_EQ(item_->CreateFileResourceRichTextItemFromBuffer("png", bytes.data(),
                                                                  static_cast<DWORD>(bytes.size())),
                  0);
      }
      // Starts at -1 so that the zero-byte content cannot pass with a variable that was never
      // written.
      double size = -1;
      EXPECT_TRUE(ItemGetNumber(item_->noteHandle, "$FileSize", &size));
      EXPECT_EQ(size, static_cast<double>(bytes.size()));
      const std::string value = ItemValue(item_->noteHandle, "$FileData");
      // Rounds up: 0 bytes need no segment, 10,240 need one and 10,241 need two.
      const size_t segments = (bytes.size() + 10239) / 10240;
      // The type word, the fixed header and a three-letter extension padded to four bytes.
      size_t expected = 2 + 24 + 4;
      for (size_t at = 0; at < bytes.size(); at += 10240) {
        const size_t piece = std::min<size_t>(10240, bytes.size() - at);
        // Each segment costs 18 bytes plus its data made even. For 10,241 bytes that is 30 + (18 +
        // 10,240) + (18 + 1 + 1) = 10,308.
        expected += 18 + piece + (piece & 1);
      }
      EXPECT_EQ(value.size(), expected);
      // The header's segment count.
      EXPECT_EQ(static_cast<unsigned char>(value[2 + 12]), segments & 0xFF);
      const std::string out = Path("out.bin");
      // Without this a save that wrote nothing could be compared with the file of the round
      // before.
      fs::remove(out);
      EXPECT_EQ(SaveFileResourceToFile(item_->noteHandle, out.c_str()), NOERROR);
      EXPECT_EQ(testing::ReadFile(out), bytes);
    }
  }
}

TEST_F(FileResource, TheRecordsAsQvdbDumpShowsThem) {
  ASSERT_EQ(item_->CreateFileResourceRichTextItemFromBuffer("css", Bytes(20481).data(), 20481), 0);
  // The dump program reads the database file, so the note has to be stored before it runs.
  ASSERT_EQ(item_->Save(), NOERROR);
  char id[16];
  std::snprintf(id, sizeof id, "0x%X", item_->noteId);
  const testing::ProgramRun dump = Qvdb({"dump", "design.nsf", id});
  ASSERT_EQ(dump.code, 0) << dump.err;
  EXPECT_NE(dump.out.find("FILEHEADER"), std::string::npos) << dump.out;
  // The extension length is the true one, 3, although four bytes are stored for it.
  EXPECT_NE(dump.out.find("FileExtLen=3"), std::string::npos);
  EXPECT_NE(dump.out.find("FileDataSize=20481"), std::string::npos);
  EXPECT_NE(dump.out.find("SegCount=3"), std::string::npos);
  EXPECT_NE(dump.out.find("DataSize=10240 SegSize=10240"), std::string::npos);
  // 20,481 bytes split into 10,240 + 10,240 + 1, and the last segment's size is rounded up to 2.
  EXPECT_NE(dump.out.find("DataSize=1 SegSize=2"), std::string::npos);
  EXPECT_NE(dump.out.find("$FileSize"), std::string::npos);
}

TEST_F(FileResource, OddExtensionIsPadded) {
  ASSERT_EQ(item_->CreateFileResourceRichTextItemFromBuffer("js", "ab", 2), 0);
  const std::string value = ItemValue(item_->noteHandle, "$FileData");
  // Type word, header (length 24 + 2), "js", one segment.
  EXPECT_EQ(static_cast<unsigned char>(value[4]), 26u);
  // Offset 26 is the 2-byte type word plus the 24-byte fixed header.
  EXPECT_EQ(value.substr(26, 2), "js");
  ASSERT_EQ(item_->CreateFileResourceRichTextItemFromBuffer("css", "ab", 2), 0);
  const std::string odd = ItemValue(item_->noteHandle, "$FileData");
  // 24 + 3 + 1: the padding byte is counted in the header's length, as the even extension's 26 had
  // none to count.
  EXPECT_EQ(static_cast<unsigned char>(odd[4]), 28u);
  // The explicit length 4 keeps the trailing zero byte, which a plain literal would lose.
  EXPECT_EQ(odd.substr(26, 4), std::string("css\0", 4));
}

TEST_F(FileResource, RefusedContentLeavesTheItem) {
  const std::string before = ItemValue(item_->noteHandle, "$FileData");
  // One byte above the largest content that ContentOfEverySizeComesBackWhole stores.
  const std::string big = Bytes(64383);
  testing::WriteFile(Path("big.bin"), big);
  EXPECT_EQ(item_->CreateFileResourceRichTextItem("bin", Path("big.bin").c_str()),
            kStatusOutOfMemory);
  EXPECT_EQ(item_->CreateFileResourceRichTextItemFromBuffer("bin", big.data(), 64383),
            kStatusOutOfMemory);
  EXPECT_EQ(item_->CreateFileResourceRichTextItem("bin", Path("absent.bin").c_str()),
            kStatusNoInput);
  EXPECT_EQ(item_->CreateFileResourceRichTextItem("bin", nullptr), kStatusNoInput);
  EXPECT_EQ(item_->CreateFileResourceRichTextItemFromBuffer("bin", nullptr, 3), kStatusBadArgument);
  const std::string long_extension(1000, 'e');
  // This content size is accepted with a three-letter extension, so the refusal here is due to the
  // extension.
  EXPECT_EQ(
      item_->CreateFileResourceRichTextItemFromBuffer(long_extension.c_str(), big.data(), 64382),
      kStatusBadArgument);
  EXPECT_EQ(ItemValue(item_->noteHandle, "$FileData"), before);
  double size = 0;
  // The element starts without a "$FileSize", so finding none shows that no refused call got as
  // far as writing it.
  EXPECT_FALSE(ItemGetNumber(item_->noteHandle, "$FileSize", &size));

  // A failing append puts the old value back.
  PlatformFailNextItemAppends(1);
  EXPECT_EQ(item_->CreateFileResourceRichTextItemFromBuffer("bin", "abc", 3),
            ERR(ERR_QV_NO_MEMORY));
  // Disarms the failure so that it cannot reach later appends.
  PlatformFailNextItemAppends(0);
  EXPECT_EQ(ItemValue(item_->noteHandle, "$FileData"), before);
}

TEST_F(FileResource, SavedFromTheStoredElement) {
  const std::string out = Path("notes.txt");
  EXPECT_EQ(SaveFileResourceToFile(item_->noteHandle, out.c_str()), NOERROR);
  EXPECT_EQ(testing::ReadFile(out), "hello file\n");
  // Written again over the file it wrote.
  EXPECT_EQ(SaveFileResourceToFile(item_->noteHandle, out.c_str()), NOERROR);
  EXPECT_EQ(testing::ReadFile(out), "hello file\n");
}

TEST_F(FileResource, SegmentsAcrossItemsAndPadding) {
  // Three segments of 10,000, 10,000 and 5 bytes in two items, the odd
  // segment followed by its padding byte and then another record.
  const std::string a = Bytes(10000), b = Bytes(10000), c = "abcde";
  ItemDelete(item_->noteHandle, "$FileData", 0);
  // Both data sizes are even, so the second record follows the first with no padding between them.
  const std::string first = Segment(18 + 10000, 10000, a) + Segment(18 + 10000, 10000, b);
  // The record length is 23 and leaves out the padding byte, so a reader must step 24 bytes to
  // reach the next record. That record is the two bytes 81 02, and neither it nor the padding may
  // show up in the output.
  const std::string second = Segment(18 + 5, 5, c) + std::string(1, '\0') +
                             Le16(0x81 | (2 << 8));  // a paragraph record after it
  ASSERT_EQ(ItemAppend(item_->noteHandle, 0, "$FileData", 0, TYPE_COMPOSITE, first.data(),
                       static_cast<DWORD>(first.size())),
            NOERROR);
  ASSERT_EQ(ItemAppend(item_->noteHandle, 0, "$FileData", 0, TYPE_COMPOSITE, second.data(),
                       static_cast<DWORD>(second.size())),
            NOERROR);
  const std::string out = Path("three.bin");
  EXPECT_EQ(SaveFileResourceToFile(item_->noteHandle, out.c_str()), NOERROR);
  EXPECT_EQ(testing::ReadFile(out), a + b + c);
}

TEST_F(FileResource, BadValuesLeaveNoFile) {
  // Every value is stored without its type word, and status is what the save must return. The
  // first case claims 10 data bytes in a 22-byte record that holds 4. The second states a length
  // of 10, less than the 18-byte fixed part. The third states 118 with 22 bytes stored. The single
  // stray byte is the one case that succeeds.
  struct Case {
    const char* what;
    std::string value;
    WORD type;
    STATUS status;
  } cases[] = {
      {"data size past its record", Segment(18 + 4, 10, "abcd"), TYPE_COMPOSITE,
       kStatusGenericFailure},
      {"record shorter than a segment", Le16(0x60) + Le32(10) + Le16(2) + Le16(2), TYPE_COMPOSITE,
       kStatusGenericFailure},
      {"record past its item", Segment(18 + 100, 4, "abcd"), TYPE_COMPOSITE, ERR(ERR_QV_CORRUPT)},
      {"odd length of one byte", std::string(1, '\x60'), TYPE_COMPOSITE, NOERROR},
      {"zero header then data", Le16(0) + Le16(0) + "junk", TYPE_COMPOSITE, ERR(ERR_QV_CORRUPT)},
      {"not rich text", "plain text", TYPE_TEXT, kStatusGenericFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutFileData(c.value, c.type);
    const std::string out = Path("bad.bin");
    fs::remove(out);
    EXPECT_EQ(SaveFileResourceToFile(item_->noteHandle, out.c_str()), c.status);
    // The file must exist exactly when the save succeeds; a failed one may not leave a partial
    // file.
    EXPECT_EQ(Exists(out), c.status == NOERROR);
    // Nothing of a file of its own beside it is left either.
    int beside = 0;
    // A name counts when it begins with "bad.bin.", final dot included, so "bad.bin" itself, which
    // the successful case leaves, is not counted.
    for (const auto& e : fs::directory_iterator(data_.path()))
      beside += e.path().filename().string().rfind("bad.bin.", 0) == 0;
    EXPECT_EQ(beside, 0);
  }
}

TEST_F(FileResource, Paths) {
  EXPECT_EQ(SaveFileResourceToFile(item_->noteHandle, nullptr), kStatusGenericFailure);
  EXPECT_EQ(SaveFileResourceToFile(item_->noteHandle, ""), kStatusGenericFailure);
  // Missing folders are not created for the caller.
  EXPECT_EQ(SaveFileResourceToFile(item_->noteHandle, Path("no/such/folder/x.txt").c_str()),
            kStatusGenericFailure);
  // A link planted under the name is replaced, its target never written.
  testing::WriteFile(Path("victim.txt"), "keep");
  ASSERT_EQ(::symlink(Path("victim.txt").c_str(), Path("link.txt").c_str()), 0);
  EXPECT_EQ(SaveFileResourceToFile(item_->noteHandle, Path("link.txt").c_str()), NOERROR);
  EXPECT_EQ(testing::ReadFile(Path("victim.txt")), "keep");
  EXPECT_FALSE(fs::is_symlink(Path("link.txt")));
  EXPECT_EQ(testing::ReadFile(Path("link.txt")), "hello file\n");
  // A note without "$FileData" gives an empty file.
  ItemDelete(item_->noteHandle, "$FileData", 0);
  EXPECT_EQ(SaveFileResourceToFile(item_->noteHandle, Path("empty.txt").c_str()), NOERROR);
  EXPECT_EQ(testing::ReadFile(Path("empty.txt")), "");
}

}  // namespace
}  // namespace qv::item_test
