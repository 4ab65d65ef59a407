// MD5 digests of bytes and image records, and the check string of an item.
#include <cstring>
#include <string>

#include "records/digest.h"
#include "records_support.h"
#include "support/host_records.h"

namespace qv::records_test {
namespace {

std::string Hex(const std::string& bytes) {
  char text[kDigestTextSize];
  RTDigestContext ctx;
  EXPECT_EQ(MD5Init(&ctx), NOERROR);
  MD5Update(&ctx, bytes.data(), static_cast<DWORD>(bytes.size()));
  EXPECT_EQ(MD5FinalHex(&ctx, text), NOERROR);
  return text;
}

TEST(DigestTest, TestVectorsOfTheStandard) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Hex(c.message), c.digest);
    if (c.message.empty()) continue;
    char text[kDigestTextSize];
    ASSERT_EQ(DataMD5Hex(c.message.data(), static_cast<DWORD>(c.message.size()), text), NOERROR);
    EXPECT_STREQ(text, c.digest);
    // Fed in pieces of one byte.
    RTDigestContext ctx;
    MD5Init(&ctx);
    for (char ch : c.message) EXPECT_EQ(MD5UpdateCallback(reinterpret_cast<BYTE*>(&ch), 1, &ctx), 0);
    MD5FinalHex(&ctx, text);
    EXPECT_STREQ(text, c.digest);
  }
}

TEST(DigestTest, RefusedArguments) {
  char text[kDigestTextSize];
  EXPECT_EQ(MD5Init(nullptr), kStatusGenericFailure);
  EXPECT_EQ(DataMD5Hex(nullptr, 3, text), kStatusGenericFailure);
  EXPECT_EQ(DataMD5Hex("abc", 0, text), kStatusGenericFailure);
  EXPECT_EQ(DataMD5Hex("abc", 3, nullptr), kStatusGenericFailure);
  EXPECT_EQ(RecordsMD5Hex(nullptr, text), kStatusGenericFailure);
}

// A GIF file made by ImageMagick, or empty when it cannot be made.
std::string MakeGif(const std::string& path) {
  const testing::ProgramRun run =
      testing::RunProgram("convert", {"-size", "61x37", "plasma:", path});
  if (run.code != 0) return "";
  return testing::ReadFile(path);
}

std::string Md5sumOf(const std::string& path) {
  const testing::ProgramRun run = testing::RunProgram("md5sum", {path});
  return run.code == 0 ? run.out.substr(0, 32) : "";
}

// The image records and a paragraph behind them.
std::string ImageRun(const std::string& image, DWORD declared, std::size_t piece, bool second) {
  Bytes run = StoredImage(image, piece, declared, second);
  AppendRecord(run, StoredRecord('B', SIG_CD_PARAGRAPH, {}));
  return std::string(run.begin(), run.end());
}

class ImageDigestTest : public RecordsTest {};

TEST_F(ImageDigestTest, ImageSegmentsDigestAsTheFile) {
  const std::string path = data_.File("picture.gif");
  const std::string gif = MakeGif(path);
  if (gif.empty()) GTEST_SKIP() << "convert is not available";
  const std::string expected = Md5sumOf(path);
  ASSERT_EQ(expected.size(), 32u);
  const auto size = static_cast<DWORD>(gif.size());
  for (std::size_t piece : {std::size_t{1000}, std::size_t{333}, gif.size()}) {
    for (bool second : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "piece " << piece << " second header " << second);
      testing::HostList list(testing::HostRecords(item_, ImageRun(gif, size, piece, second)));
      char text[kDigestTextSize];
      ASSERT_EQ(RecordsMD5Hex(list.node(0), text), NOERROR);
      EXPECT_EQ(text, expected);
      // A declared size above the data: zeros make up the rest; below it:
      // the data is cut.
      testing::HostList longer(
          testing::HostRecords(item_, ImageRun(gif, size + 5000, piece, second)));
      ASSERT_EQ(RecordsMD5Hex(longer.node(0), text), NOERROR);
      EXPECT_EQ(text, Hex(gif + std::string(5000, '\0')));
      testing::HostList shorter(testing::HostRecords(item_, ImageRun(gif, size - 10, piece, second)));
      ASSERT_EQ(RecordsMD5Hex(shorter.node(0), text), NOERROR);
      EXPECT_EQ(text, Hex(gif.substr(0, gif.size() - 10)));
    }
  }
}

TEST_F(ImageDigestTest, AHeaderWithoutSegmentsIsRefused) {
  const std::string image = "GIF89a-image-bytes";
  testing::HostList list(testing::HostRecords(item_, ImageRun(image, 18, 100, false)));
  char text[kDigestTextSize];
  // Not an image header: the segment and the paragraph.
  EXPECT_EQ(RecordsMD5Hex(list.node(1), text), kStatusGenericFailure);
  EXPECT_EQ(RecordsMD5Hex(list.node(2), text), kStatusGenericFailure);
  // An image header followed by a paragraph.
  std::vector<testing::HostRecord> records = testing::HostRecords(item_, ImageRun(image, 18, 100, false));
  records.erase(records.begin() + 1);
  testing::HostList without(records);
  EXPECT_EQ(RecordsMD5Hex(without.node(0), text), kStatusGenericFailure);
}

// The check string of the "Body" values.
class CheckStringTest : public RecordsTest {
 protected:
  std::string Crc(WORD total, WORD sum) {
    std::string text(total + 2u * sum + 1, 'x');
    EXPECT_EQ(RichTextCRC(note_, "Body", text.data(), total, sum), NOERROR);
    return text.c_str();
  }
};

TEST_F(CheckStringTest, LengthFieldKeepsItsLastDigits) {
  // 20 values of 61,702 bytes and one of 527 (type words included):
  // 1,234,567 bytes in all.
  unsigned long long sum = 0;
  unsigned long long weighted = 0;
  for (int i = 0; i < 21; ++i) {
    const std::size_t n = i < 20 ? 61700 : 525;
    Bytes value(n);
    for (std::size_t k = 0; k < n; ++k) value[k] = static_cast<std::uint8_t>((k * 7 + i) & 0xFF);
    AppendBody(value);
    sum += 1;  // the type word 0x0001
    for (std::uint8_t b : value) sum += b;
    if (i == 0) {
      weighted = 0;  // type word: byte 1 at position 0, byte 0 at 1
      for (std::size_t k = 0; k < n; ++k) weighted += value[k] * ((k + 2) % 128);
    }
  }
  EXPECT_EQ(Crc(6, 4).substr(0, 6), "234567");
  EXPECT_EQ(Crc(8, 4).substr(0, 8), "01234567");
  const std::string full = Crc(7, 12);
  char expected[64];
  std::snprintf(expected, sizeof expected, "1234567%012llu%012llu", sum, weighted);
  EXPECT_EQ(full, expected);
  // No length field: nothing is written.
  EXPECT_EQ(Crc(0, 3), "000000");
  EXPECT_EQ(Crc(0, 0), "");
}

TEST_F(CheckStringTest, WeightsStartAgainAtPosition128) {
  Bytes value(200, 0);
  value[125] = 1;    // position 127 (after the type word)
  value[126] = 255;  // position 128: weight 0
  value[127] = 2;    // position 129: weight 1
  AppendBody(value);
  AppendBody(Bytes(10, 9));  // a further value adds to the length and the sum only
  EXPECT_EQ(Crc(3, 6), "214000350000129");
}

TEST_F(CheckStringTest, MissingItemAndUnconnectedItem) {
  std::string text(11, 'x');
  EXPECT_EQ(RichTextCRC(note_, "Body", text.data(), 4, 3), kStatusNoRecord);
  EXPECT_STREQ(text.c_str(), "0000000000");
  item_->isConnected = 0;
  EXPECT_EQ(item_->CalculateRTItemCRC(text.data(), 4, 3), 0);
  EXPECT_STREQ(text.c_str(), "");
  AppendBody(Bytes{1, 2, 3, 4});
  item_->isConnected = 1;
  EXPECT_EQ(item_->CalculateRTItemCRC(text.data(), 4, 3), 0);
  // 6 bytes; sum 1 + 10; weights 1*0 + 0*1 + 1*2 + 2*3 + 3*4 + 4*5.
  EXPECT_STREQ(text.c_str(), "0006011040");
}

}  // namespace
}  // namespace qv::records_test
