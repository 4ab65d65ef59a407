// Stored record headers, and records converted between stored and host form.
#include <cstring>

#include "core/errhook.h"
#include "records_support.h"

namespace qv::records_test {
namespace {

// Checks the record converter in both directions. ToHost turns a stored record into host form, the
// test compares sizes and byte positions, and ToStored usually takes the result back to prove that
// nothing was lost. The header tests call ReadRecordHeader directly and do not use the converter.
// Each test gets a fresh session and an item built on it. The converter hands out a buffer that
// the next conversion reuses, so both helpers copy the result before returning.
class ConvertTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    session_ = new LSXLsiSession();
    item_ = new VexilRTItem(session_);
  }
  void TearDown() override {
    // The item was constructed with the session pointer, so it is deleted first.
    delete item_;
    delete session_;
  }
  // Stored -> host; an empty result when refused.
  Bytes ToHost(const Bytes& stored, unsigned signature) {
    Bytes in = stored;
    in.resize(stored.size() + 8);  // the converter never reads past the length
    // In and out: holds the record's size going in and the size of the result afterwards. The 8
    // spare bytes are not counted.
    unsigned long length = stored.size();
    char* out = item_->ConvertFromCanonicalData(reinterpret_cast<char*>(in.data()),
                                                static_cast<unsigned short>(signature), &length);
    if (out == nullptr) return {};
    return Bytes(out, out + length);
  }
  // Host -> stored, the mirror of ToHost. An empty result again means the converter returned null,
  // which is how the refusal tests detect it.
  Bytes ToStored(const Bytes& host, unsigned signature) {
    Bytes in = host;
    in.resize(host.size() + 8);
    unsigned long length = host.size();
    char* out = item_->ConvertToCanonicalData(reinterpret_cast<char*>(in.data()),
                                              static_cast<unsigned short>(signature), &length);
    if (out == nullptr) return {};
    return Bytes(out, out + length);
  }

  LSXLsiSession* session_ = nullptr;
  VexilRTItem* item_ = nullptr;
};

TEST_F(ConvertTest, HeaderForms) {
  struct Case {
    const char* what;
    Bytes bytes;
    STATUS status;
    unsigned signature;
    DWORD length;
  };
  // The high byte of the first word tells the forms apart: 0 means a 32-bit length follows, 0xFF a
  // 16-bit length, and another value is itself the length. So 81 0A reads as signature 0x81,
  // length 10.
  auto long_header = [](unsigned sig, std::uint32_t len) {
    Bytes b;
    PutU16(b, sig);
    PutU32(b, len);
    return b;
  };
  const Case cases[] = {
      {"byte header 0x0A81", {0x81, 0x0A}, NOERROR, 0x81, 10},
      {"byte header odd length", {0x83, 0x05}, NOERROR, 0x83, 5},
      {"word header 0xFF85 length 16", {0x85, 0xFF, 0x10, 0x00}, NOERROR, 0xFF85, 16},
      {"word header odd length", {0x85, 0xFF, 0x0B, 0x00}, NOERROR, 0xFF85, 11},
      {"long header", long_header(0x95, 100), NOERROR, 0x95, 100},
      {"long header 64,894", long_header(0x95, 64894), NOERROR, 0x95, 64894},
      {"long header 65,405 still taken", long_header(0x95, 65405), NOERROR, 0x95, 65405},
      {"long header 65,406 cut", long_header(0x95, 65406), kStatusRecordCut, 0x95, 64894},
      {"long header 70,000 cut", long_header(0x95, 70000), kStatusRecordCut, 0x95, 64894},
      {"zero length, long", long_header(0x95, 0), kStatusNoRecord, 0x95, 0},
      {"zero length, word", {0x85, 0xFF, 0x00, 0x00}, kStatusNoRecord, 0xFF85, 0},
      {"signature 0", long_header(0, 10), kStatusNoRecord, 0, 10},
      {"all zero", {0, 0, 0, 0, 0, 0}, kStatusNoRecord, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture log;
    // Starts from a value that no case expects, so a length left unset shows up as a failure.
    DWORD length = 12345;
    WORD signature = 0;
    EXPECT_EQ(ReadRecordHeader(reinterpret_cast<const char*>(c.bytes.data()), &length, &signature),
              c.status);
    EXPECT_EQ(signature, c.signature);
    // Without a record only the status and signature are checked; the length column of those rows
    // is not compared.
    if (c.status != kStatusNoRecord) {
      EXPECT_EQ(length, c.length);
    }
    // Compares presence as well as absence: the line must appear for cut records and for no
    // others. Type 149 is 0x95, the signature of both cut rows.
    EXPECT_EQ(log.Contains("Truncating record of type 149 greater than 64K in size to 64894 bytes "),
              c.status == kStatusRecordCut);
  }
}

TEST_F(ConvertTest, OversizedHeaderLinesFollowTheDebugLevel) {
  Bytes b;
  PutU16(b, 0x95);
  // One above 64,894, the length a cut record gets, but still within the 65,405 that is taken
  // whole. The status therefore stays NOERROR and only the log differs.
  PutU32(b, 64895);
  // The level outlives the test, so it is put back at the end. The loop uses EXPECT, which does
  // not return early, so a failed check still reaches the restore.
  const WORD saved = DebugLevel();
  for (WORD level : {1, 2}) {
    SetDebugLevel(level);
    testing::LogCapture log;
    DWORD length = 0;
    WORD signature = 0;
    EXPECT_EQ(ReadRecordHeader(reinterpret_cast<const char*>(b.data()), &length, &signature),
              NOERROR);
    EXPECT_EQ(log.Contains("GSBR - Error: record_length=64895 record_type=149"), level > 1);
  }
  SetDebugLevel(saved);
}

TEST_F(ConvertTest, TextKeepsItsLength) {
  const Bytes stored = StoredText("twelve chars");
  // 12 characters plus the 8 bytes in front of them.
  ASSERT_EQ(stored.size(), 20u);
  const Bytes host = ToHost(stored, SIG_CD_TEXT);
  EXPECT_EQ(host, stored);
  EXPECT_EQ(ToStored(host, SIG_CD_TEXT), stored);
}

TEST_F(ConvertTest, LongRecordGrowsByTwoWithItsLengthInBytes4To7) {
  const Bytes stored = StoredRecord('L', SIG_CD_BITMAPHEADER, Pattern(32));
  const Bytes host = ToHost(stored, SIG_CD_BITMAPHEADER);
  // Stored: 6 header bytes + 32 = 38. The host header takes 8 bytes, with the 32-bit length moved
  // from offset 2 to offset 4, which gives 40.
  ASSERT_EQ(host.size(), 40u);
  EXPECT_EQ(GetU16(&host[0]), SIG_CD_BITMAPHEADER);
  EXPECT_EQ(GetU32(&host[4]), 40u);
  // The fields move up by two with the header: host bytes 8 to 15 are stored bytes 6 to 13.
  EXPECT_EQ(Bytes(host.begin() + 8, host.begin() + 16), Bytes(stored.begin() + 6, stored.begin() + 14));
  EXPECT_EQ(ToStored(host, SIG_CD_BITMAPHEADER), stored);
}

// Byte-header records keep their length in byte 1; what follows the header
// stays the record's own fields.
TEST_F(ConvertTest, ByteHeaderRecordsThatGrowKeepTheirLengthInByte1) {
  struct Case {
    unsigned signature;
    std::size_t stored;
    std::size_t host;
  };
  // Growth is not a constant: most rows gain 2 bytes, but 0xA6 gains 4 and 0x6B gains 48. Each
  // host size still fits the single length byte.
  const Case cases[] = {{0xA5, 6, 8},  {0xD1, 6, 8},   {0x6F, 6, 8},
                        {0xE1, 14, 16}, {0x6B, 72, 120}, {0xA6, 46, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    const Bytes stored = StoredRecord('B', c.signature, Pattern(c.stored - 2, 0x11));
    const Bytes host = ToHost(stored, c.signature);
    ASSERT_EQ(host.size(), c.host);
    EXPECT_EQ(host[0], c.signature);
    EXPECT_EQ(host[1], c.host);
    // Comparing the whole record also proves that byte 1 goes back from the host length to the
    // stored one.
    EXPECT_EQ(ToStored(host, c.signature), stored);
  }
  // The table end's spare DWORD is still found where its host form keeps it.
  const Bytes end = StoredRecord('B', SIG_CD_TABLEEND, {0x44, 0x33, 0x22, 0x11});
  const Bytes host = ToHost(end, SIG_CD_TABLEEND);
  ASSERT_EQ(host.size(), 8u);
  // Stored at offset 2, right behind the byte header, the DWORD moves to offset 4 in host form.
  // Bytes 44 33 22 11 read low byte first as 0x11223344.
  EXPECT_EQ(GetU32(&host[4]), 0x11223344u);
}

TEST_F(ConvertTest, UnknownAndOpaqueSignaturesComeBackByteForByte) {
  for (unsigned sig : {0xFF53u, 0xFF87u, 0xFF88u}) {
    SCOPED_TRACE(sig);
    // 4 header bytes + 59 = 63, an odd length, so padding added by either conversion would break
    // the equality.
    const Bytes stored = StoredRecord('W', sig, Pattern(59));
    EXPECT_EQ(ToHost(stored, sig), stored);
    EXPECT_EQ(ToStored(stored, sig), stored);
    // Fixed parts are the same size in both forms: the record's own length
    // for an unknown signature, the word header for the two opaque ones.
    const unsigned fixed = sig == 0xFF53u ? 63 : 4;
    EXPECT_EQ(item_->NonCanonicalLength(static_cast<unsigned short>(sig), 63), fixed);
    EXPECT_EQ(item_->CanonicalLength(static_cast<unsigned short>(sig), 63), fixed);
  }
}

TEST_F(ConvertTest, FixedPartSizes) {
  struct Case {
    unsigned signature;
    unsigned host;
    unsigned canon;
  };
  // The 999 passed below is a record length that known signatures must ignore; an unknown one
  // would return it. Host sizes here equal or exceed the stored ones, as in 40 against 38 for
  // 0x95.
  const Case cases[] = {{0xFF82, 72, 70}, {0x81, 2, 2},   {0x83, 4, 4},    {0xFF85, 8, 8},
                        {0x95, 40, 38},   {0x52, 20, 20}, {0xA5, 8, 6},    {0xFFF6, 28, 26},
                        {0xFFBE, 24, 22}, {0x6A, 168, 90}, {0xFFFE, 88, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    EXPECT_EQ(item_->NonCanonicalLength(static_cast<unsigned short>(c.signature), 999), c.host);
    EXPECT_EQ(item_->CanonicalLength(static_cast<unsigned short>(c.signature), 999), c.canon);
  }
}

TEST_F(ConvertTest, ParagraphDefinitionTails) {
  struct Case {
    std::size_t stored;
    std::size_t host;
  };
  // The stored fixed part is 70 bytes, so the tails are 0, 6, 12, 16 and 20 bytes long: none,
  // three WORDs, six WORDs, then one and two DWORDs more. A record may stop at any of these
  // points.
  for (const Case c : {Case{70, 72}, Case{76, 78}, Case{82, 84}, Case{86, 88}, Case{90, 92}}) {
    SCOPED_TRACE(c.host);
    const Bytes stored = StoredRecord('W', SIG_CD_PABDEFINITION, Pattern(c.stored - 4, 0x21));
    const Bytes host = ToHost(stored, SIG_CD_PABDEFINITION);
    // Must stop the test on a mismatch, since the checks below index up to byte 71. With the
    // shortest record, host bytes end exactly there and the tail comparison is between two empty
    // ranges.
    ASSERT_EQ(host.size(), c.host);
    EXPECT_EQ(GetU16(&host[2]), c.host);
    EXPECT_EQ(host[70], 0);  // the fixed part's tail padding
    EXPECT_EQ(host[71], 0);
    // The six WORDs and the DWORDs sit right behind the host fixed part.
    EXPECT_EQ(Bytes(host.begin() + 72, host.end()), Bytes(stored.begin() + 70, stored.end()));
    EXPECT_EQ(ToStored(host, SIG_CD_PABDEFINITION), stored);
  }
}

TEST_F(ConvertTest, ImageHeader2AndResourceRecords) {
  const Bytes header2 = StoredRecord('B', SIG_CD_IMAGEHEADER2, Pattern(18));
  EXPECT_EQ(ToHost(header2, SIG_CD_IMAGEHEADER2), header2);
  EXPECT_EQ(ToStored(header2, SIG_CD_IMAGEHEADER2), header2);

  auto resource = [](unsigned type, std::uint32_t flags, const Bytes& tail, unsigned length1) {
    Bytes body;
    PutU32(body, flags);
    PutU16(body, type);
    PutU16(body, 0);        // class
    PutU16(body, length1);  // data length
    PutU16(body, 3);        // server hint
    PutU16(body, 2);        // file hint
    // Completes the fixed part: 4 header bytes, 14 bytes of fields and these 8 make 26, the stored
    // size listed for 0xFFF6 in FixedPartSizes.
    body.insert(body.end(), 8, 0);
    body.insert(body.end(), tail.begin(), tail.end());
    return StoredRecord('W', 0xFFF6, body);
  };
  // The tail opens with the hints, whose lengths are the 3 and 2 set above: "srv" and "fh". The
  // URL follows, and its 10 characters are the data length given to resource().
  Bytes url_tail = {'s', 'r', 'v', 'f', 'h'};
  for (char c : std::string("http://x.y")) url_tail.push_back(static_cast<std::uint8_t>(c));
  Bytes link_tail = {'s', 'r', 'v', 'f', 'h'};
  const Bytes notelink = Pattern(40, 0x40);
  link_tail.insert(link_tail.end(), notelink.begin(), notelink.end());
  // Behind the hints come 8 replica bytes and then a name of one character, matching the data
  // length of 1.
  Bytes named_tail = {'s', 'r', 'v', 'f', 'h'};
  const Bytes replica = Pattern(8, 0x70);
  named_tail.insert(named_tail.end(), replica.begin(), replica.end());
  named_tail.push_back('N');
  const Bytes records[] = {resource(1, 0, url_tail, 10), resource(2, 0x0002, link_tail, 0),
                           resource(2, 0, {'s', 'r', 'v', 'f', 'h', 7, 0}, 0),
                           resource(3, 0, named_tail, 1)};
  for (const Bytes& stored : records) {
    const Bytes host = ToHost(stored, 0xFFF6);
    // Only the fixed part grows, from 26 to 28 bytes; the variable tail moves up by two unchanged.
    ASSERT_EQ(host.size(), stored.size() + 2);
    EXPECT_EQ(GetU16(&host[2]), host.size());
    EXPECT_EQ(Bytes(host.begin() + 28, host.end()), Bytes(stored.begin() + 26, stored.end()));
    EXPECT_EQ(ToStored(host, 0xFFF6), stored);
  }
}

// The action record has a word signature and a long header: its host length
// goes where the long header keeps it.
TEST_F(ConvertTest, ActionRecordLengthInItsLongHeader) {
  Bytes stored;
  PutU16(stored, 0xFFBE);
  // The length counts the whole record: 2 signature bytes, 4 length bytes and 16 field bytes make
  // 22, plus the 6 letters of "Delete". In host form it becomes 30.
  PutU32(stored, 22 + 6);
  const Bytes fields = Pattern(16, 0x31);
  stored.insert(stored.end(), fields.begin(), fields.end());
  for (char c : std::string("Delete")) stored.push_back(static_cast<std::uint8_t>(c));
  const Bytes host = ToHost(stored, 0xFFBE);
  ASSERT_EQ(host.size(), stored.size() + 2);
  EXPECT_EQ(GetU32(&host[4]), host.size());
  EXPECT_EQ(ToStored(host, 0xFFBE), stored);
}

TEST_F(ConvertTest, LimitsAndRefusals) {
  // One byte above the largest record the converter takes; 64,382 passes below. The limit is the
  // same in both directions.
  Bytes big(64383, 0x5A);
  big[0] = 0x53;  // an unknown word record
  big[1] = 0xFF;
  EXPECT_TRUE(ToHost(big, 0xFF53).empty());
  EXPECT_TRUE(ToStored(big, 0xFF53).empty());
  big.resize(64382);
  EXPECT_EQ(ToHost(big, 0xFF53).size(), 64382u);
  EXPECT_EQ(ToStored(big, 0xFF53).size(), 64382u);

  // Shorter than the fixed part: refused rather than read past the record.
  const Bytes short_header = StoredRecord('L', SIG_CD_BITMAPHEADER, Pattern(4));
  EXPECT_TRUE(ToHost(short_header, SIG_CD_BITMAPHEADER).empty());
  EXPECT_TRUE(ToStored(Bytes(8, 0), SIG_CD_PABDEFINITION).empty());

  // Called directly because the helpers cannot pass a null record or a null length. Either one
  // gives a null result.
  unsigned long length = 10;
  EXPECT_EQ(item_->ConvertFromCanonicalData(nullptr, SIG_CD_TEXT, &length), nullptr);
  char rec[10] = {};
  EXPECT_EQ(item_->ConvertFromCanonicalData(rec, SIG_CD_TEXT, nullptr), nullptr);
}

TEST_F(ConvertTest, ResultLivesUntilTheNextConversion) {
  Bytes a = StoredText("first");
  Bytes b = StoredText("second!");
  unsigned long la = a.size();
  unsigned long lb = b.size();
  char* ra = item_->ConvertFromCanonicalData(reinterpret_cast<char*>(a.data()), SIG_CD_TEXT, &la);
  char* rb = item_->ConvertFromCanonicalData(reinterpret_cast<char*>(b.data()), SIG_CD_TEXT, &lb);
  ASSERT_NE(ra, nullptr);
  // Both calls return the same address, so the second conversion has overwritten the first result.
  // A caller that needs both must copy the first one before converting again.
  EXPECT_EQ(ra, rb);
  EXPECT_EQ(std::memcmp(ra, b.data(), b.size()), 0);
}

}  // namespace
}  // namespace qv::records_test
