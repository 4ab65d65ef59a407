// The readable record form: RAW lines must hold exactly one whole record.
#include "platform/cdtext.h"
#include "platform/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(CdText, RawLinesHoldExactlyOneWholeRecord) {
  struct Case {
    const char* line;
    bool accepted;
    std::vector<BYTE> records;  // when accepted
  };
  const Case cases[] = {
      // A byte-header record of 2 bytes (signature 0x81, length 2).
      {"RAW 8102", true, {0x81, 0x02}},
      // An odd record of 3 bytes gets its pad; with its pad as the last pair
      // it is taken as it stands.
      {"RAW 810341", true, {0x81, 0x03, 0x41, 0x00}},
      {"RAW 81034107", true, {0x81, 0x03, 0x41, 0x07}},
      {"RAW 810341 pad=none", true, {0x81, 0x03, 0x41}},
      // A word-header record (0xFF54, length 4).
      {"RAW 54ff0400", true, {0x54, 0xFF, 0x04, 0x00}},
      // Found by fuzzing: the header claims more bytes than the line holds.
      {"RAW 8110", false, {}},
      // Too short for a word header.
      {"RAW 54ff", false, {}},
      // More bytes than the header claims: two records in one line.
      {"RAW 81028102", false, {}},
      {"RAW 54ff040000", false, {}},
      // A length below the header's own size, and a zero length.
      {"RAW 54ff0200", false, {}},
      {"RAW 8100", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<BYTE> records;
    std::string error;
    const STATUS s = CdTextToRecords(c.line, &records, &error);
    if (!c.accepted) {
      EXPECT_NE(s, NOERROR);
      EXPECT_NE(error.find("line 1"), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(s, NOERROR) << error;
    EXPECT_EQ(records, c.records);
    // What encodes decodes again.
    std::string text;
    EXPECT_EQ(CdRecordsToText(records.data(), static_cast<DWORD>(records.size()), &text), NOERROR);
  }
}

TEST(CdText, RecordsTheFieldsDoNotCoverComeBackRaw) {
  // An action record (word header) whose descriptor begins with a longer
  // header: a non-zero byte there has no field, so the record is written
  // raw and reads back byte for byte (found by fuzzing).
  std::vector<BYTE> action(24, 0);
  action[0] = 0xBE;
  action[1] = 0xFF;
  action[2] = 24;
  action[6] = 1;  // Type
  for (const BYTE gap : {BYTE{0x00}, BYTE{0x3D}}) {
    SCOPED_TRACE(static_cast<int>(gap));
    action[5] = gap;
    std::string text;
    ASSERT_EQ(CdRecordsToText(action.data(), static_cast<DWORD>(action.size()), &text), NOERROR);
    EXPECT_EQ(text.rfind(gap == 0 ? "ACTION " : "RAW ", 0), 0u) << text;
    std::vector<BYTE> back;
    std::string error;
    ASSERT_EQ(CdTextToRecords(text, &back, &error), NOERROR) << error;
    EXPECT_EQ(back, action);
  }
}

}  // namespace
}  // namespace qv
