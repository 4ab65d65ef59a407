// The file functions over a memory image: how a write and a seek grow it, a
// read that would end past the archive data, the position after each, a
// loaded (read) archive that never grows, and positions past 4 GB.
#include <minizip/ioapi.h>

#include <cstring>
#include <string>

#include "zip/zip_file_functions.h"
#include "zip_fixture.h"

namespace qv::zip_testing {
namespace {

constexpr int kWriteMode = ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_CREATE;
constexpr int kReadMode = ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING;

class ZipFileFunctionsTest : public ZipTest {
 public:
  // A storage with a new 16,384-byte image (an empty archive in its first
  // 22 bytes), its memory stream opened again in the mode given.
  std::unique_ptr<zipstorage> Image(int mode) {
    auto s = std::make_unique<zipstorage>(&session_);
    EXPECT_EQ(s->Create(0, nullptr), 0);
    EXPECT_EQ(s->Finish(), 0);
    FillZipFileFunctions(&f_);
    f_.opaque = s.get();
    EXPECT_EQ(f_.zopen_file(s.get(), nullptr, mode), s->image);
    return s;
  }
  uLong Write(zipstorage* s, const std::string& bytes) {
    return f_.zwrite_file(s, s->image, bytes.data(), bytes.size());
  }
  long Seek(zipstorage* s, uLong offset, int origin) { return f_.zseek_file(s, s->image, offset, origin); }
  long Tell(zipstorage* s) { return f_.ztell_file(s, s->image); }

  zlib_filefunc_def f_{};
};

TEST_F(ZipFileFunctionsTest, AWriteGrowsTheImageByHalfOrByWhatItNeeds) {
  struct Case {
    DWORD end;       // where the write ends
    DWORD capacity;  // the image afterwards
  };
  const Case cases[] = {
      {16384, 16384},  // fits exactly
      {20000, 24576},  // short of half the capacity: grows by half
      {40000, 56384},  // more than half short: grows by the 40,000 needed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    auto s = Image(kWriteMode);
    const std::string bytes = testing::NoiseBytes(c.end, c.end);
    ASSERT_EQ(Write(s.get(), bytes), c.end);
    EXPECT_EQ(s->capacity, c.capacity);
    EXPECT_EQ(s->usedLength, c.end);
    EXPECT_EQ(Tell(s.get()), static_cast<long>(c.end));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->image), c.end), bytes);
    // The bytes after the archive data are zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->image) + c.end, c.capacity - c.end),
              std::string(c.capacity - c.end, '\0'));
  }
}

TEST_F(ZipFileFunctionsTest, AReadNeverReturnsPartOfWhatWasAsked) {
  auto s = Image(kWriteMode);
  ASSERT_EQ(Write(s.get(), std::string(100, 'x')), 100u);
  ASSERT_EQ(Seek(s.get(), 91, ZLIB_FILEFUNC_SEEK_SET), 0);
  char buffer[16] = {};
  EXPECT_EQ(f_.zread_file(s.get(), s->image, buffer, 10), 0u);  // 9 left
  EXPECT_EQ(Tell(s.get()), 91);
  EXPECT_EQ(f_.zread_file(s.get(), s->image, buffer, 9), 9u);
  EXPECT_EQ(Tell(s.get()), 100);
  EXPECT_EQ(std::string(buffer, 9), std::string(9, 'x'));
}

TEST_F(ZipFileFunctionsTest, SeeksOfAWrittenImage) {
  struct Case {
    const char* what;
    uLong offset;
    int origin;
    long result;
    long position;     // afterwards
    DWORD capacity;    // afterwards
    DWORD usedLength;  // afterwards
  };
  // Each from a full image: 16,384 bytes of data, the position at 100.
  const Case cases[] = {
      {"100 past the end", 100, ZLIB_FILEFUNC_SEEK_END, 0, 16484, 17408, 16484},
      {"from the start inside the image", 5000, ZLIB_FILEFUNC_SEEK_SET, 0, 5000, 16384, 16384},
      {"from the position", 50, ZLIB_FILEFUNC_SEEK_CUR, 0, 150, 16384, 16384},
      {"from the start past the image", 18384, ZLIB_FILEFUNC_SEEK_SET, 0, 18384, 18384, 18384},
      {"another origin", 0, 7, -1, 100, 16384, 16384},
      {"past 4 GB", 0xFFFFFFFFul, ZLIB_FILEFUNC_SEEK_CUR, -1, 100, 16384, 16384},
      {"to an image that cannot be had", 0xFFFFFFF0ul, ZLIB_FILEFUNC_SEEK_SET, -1, 100, 16384, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = Image(kWriteMode);
    ASSERT_EQ(Write(s.get(), std::string(16384, 'z')), 16384u);
    ASSERT_EQ(Seek(s.get(), 100, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(Seek(s.get(), c.offset, c.origin), c.result);
    EXPECT_EQ(Tell(s.get()), c.position);
    EXPECT_EQ(s->capacity, c.capacity);
    EXPECT_EQ(s->usedLength, c.usedLength);
  }
}

TEST_F(ZipFileFunctionsTest, ClosingAndOpeningAgainReadsFromTheStart) {
  auto s = Image(kWriteMode);
  ASSERT_EQ(Write(s.get(), "PK-start"), 8u);
  EXPECT_EQ(f_.zclose_file(s.get(), s->image), 0);
  EXPECT_EQ(Tell(s.get()), 0);
  EXPECT_EQ(s->usedLength, 22u);  // the image and its length stay
  ASSERT_EQ(f_.zopen_file(s.get(), nullptr, kReadMode), s->image);
  char buffer[8];
  ASSERT_EQ(f_.zread_file(s.get(), s->image, buffer, 8), 8u);
  EXPECT_EQ(std::string(buffer, 8), "PK-start");
  EXPECT_EQ(f_.zerror_file(s.get(), s->image), 0);
}

// An archive loaded from a file is read, never grown: a seek or read past
// its data and every write fail, and leave the image as it was.
TEST_F(ZipFileFunctionsTest, ALoadedArchiveNeverGrows) {
  auto s = std::make_unique<zipstorage>(&session_);
  ASSERT_EQ(s->LoadFile(File("loaded.bin", std::string(300, 'L')).c_str()), 0);
  FillZipFileFunctions(&f_);
  ASSERT_EQ(f_.zopen_file(s.get(), nullptr, kReadMode), s->image);
  EXPECT_EQ(Seek(s.get(), 300, ZLIB_FILEFUNC_SEEK_SET), 0);  // the end itself
  EXPECT_EQ(Seek(s.get(), 301, ZLIB_FILEFUNC_SEEK_SET), -1);
  EXPECT_EQ(Seek(s.get(), 1, ZLIB_FILEFUNC_SEEK_END), -1);
  EXPECT_EQ(Seek(s.get(), 0x100000, ZLIB_FILEFUNC_SEEK_CUR), -1);
  EXPECT_EQ(Tell(s.get()), 300);
  EXPECT_EQ(Write(s.get(), "more"), 0u);
  ASSERT_EQ(Seek(s.get(), 296, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(Write(s.get(), "more"), 0u);
  char buffer[8];
  EXPECT_EQ(f_.zread_file(s.get(), s->image, buffer, 5), 0u);
  EXPECT_EQ(s->capacity, 300u);
  EXPECT_EQ(s->usedLength, 300u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->image), 300), std::string(300, 'L'));
}

}  // namespace
}  // namespace qv::zip_testing
