// Where records keep their font ids: read and written at the offset of
// their signature, and never outside a record too short to hold one.
#include <gtest/gtest.h>

#include <vector>

#include "records/fonttable.h"

namespace qv {
namespace {

struct FontIdCase {
  WORD signature;
  DWORD offset;  // 0: the signature carries no font id
};

const FontIdCase kCases[] = {
    {0xFF85, 4},  {0xFF8F, 4},  {0xFFE4, 4},  {0xFFC3, 4},  {0xFFAC, 8},  {0xFF76, 8},
    {0xFFED, 8},  {0xFFAB, 12}, {0x00BA, 12}, {0x00B8, 12}, {0xFFEA, 16}, {0xFF8A, 20},
    {0xFF8E, 40}, {0x00A6, 48}, {0xFF5C, 48}, {0xFF82, 0},  {0x0083, 0},  {0xFFAD, 0},
};

TEST(RecordFontIdTest, ReadAndWrittenAtTheSignaturesOffset) {
  for (const FontIdCase& c : kCases) {
    SCOPED_TRACE(c.signature);
    std::vector<BYTE> record(64, 0xEE);
    EXPECT_EQ(RecordFontIdOffset(c.signature), c.offset);
    const int written = SetRecordFontId(c.signature, record.data(), 64, 0x0A020105);
    if (c.offset == 0) {
      EXPECT_EQ(written, 0);
      EXPECT_EQ(GetRecordFontId(c.signature, record.data(), 64), 0u);
      EXPECT_EQ(record, std::vector<BYTE>(64, 0xEE));
      continue;
    }
    EXPECT_EQ(written, 1);
    EXPECT_EQ(GetRecordFontId(c.signature, record.data(), 64), 0x0A020105u);
    EXPECT_EQ(record[c.offset], 0x05);      // face
    EXPECT_EQ(record[c.offset + 3], 0x0A);  // point size
    EXPECT_EQ(record[c.offset - 1], 0xEE);
    EXPECT_EQ(record[c.offset + 4], 0xEE);
  }
}

TEST(RecordFontIdTest, ARecordTooShortForItsFontIdIsNeitherReadNorWritten) {
  for (const FontIdCase& c : kCases) {
    if (c.offset == 0) continue;
    SCOPED_TRACE(c.signature);
    // An exact-size buffer one byte short of the font id's end.
    std::vector<BYTE> record(c.offset + 3, 0x11);
    EXPECT_EQ(GetRecordFontId(c.signature, record.data(), c.offset + 3), 0u);
    EXPECT_EQ(SetRecordFontId(c.signature, record.data(), c.offset + 3, 0xFFFFFFFF), 0);
    EXPECT_EQ(record, std::vector<BYTE>(c.offset + 3, 0x11));
  }
}

}  // namespace
}  // namespace qv
