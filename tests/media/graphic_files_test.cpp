// Graphics written to files: every old bitmap of the rich-text corpus
// converted to a GIF that a real reader (python3-pil) opens at the header's
// size with the pixels a decoder written from the layout's public
// description gives, a damaged bitmap drawn as far as its data goes, a graphic's image written as stored, new
// files that never follow a planted link; and the names of pictures (part
// names and file names taken from documents).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "core/status_codes.h"
#include "media/graphic_files.h"
#include "media/image_names.h"
#include "platform/status.h"
#include "support/libgd_gif.h"

namespace qv {
namespace {

using media_testing::ImagesTest;

// The stored records of a corpus item, each without its pad byte (byte,
// word and long headers).
std::vector<std::string> StoredRecords(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Each pass needs at least two bytes, because the second byte of a record tells how its length
  // is stored: 0xFF means a word in bytes 2 and 3, zero means a long in bytes 2 to 5, and any
  // other value is the length itself. The bytes 85 FF 0A 00 therefore start a record of 10 bytes.
  while (at + 2 <= bytes.size()) {
    const auto high = static_cast<unsigned char>(bytes[at + 1]);
    std::size_t length = high;
    if (high == 0xFF) {
      if (at + 4 > bytes.size()) break;
      length = static_cast<unsigned char>(bytes[at + 2]) | (static_cast<unsigned char>(bytes[at + 3]) << 8);
    } else if (high == 0) {
      if (at + 6 > bytes.size()) break;
      length = 0;
      // Least significant byte comes first in the record, so the loop goes from the highest down:
      // 10 27 00 00 gives 0x2710, 10,000.
      for (int k = 3; k >= 0; --k) length = length << 8 | static_cast<unsigned char>(bytes[at + 2 + k]);
    }
    // The length counts the record's own header. One below 2 cannot be a record, and a zero would
    // keep the loop on the same spot; a record running past the end stops the walk, and those
    // found before it are kept.
    if (length < 2 || at + length > bytes.size()) break;
    out.push_back(bytes.substr(at, length));
    // The pad byte after an odd record isn't part of its length: a record of 13 bytes moves the
    // position by 14.
    at += length + (length & 1);
  }
  return out;
}

// The high byte is the length or its marker, so a signature equal to 0x95 belongs to a record with
// a long header. Needs two bytes, which StoredRecords ensures by dropping lengths below 2.
WORD Sig(const std::string& r) {
  return static_cast<WORD>(static_cast<unsigned char>(r[0]) | (static_cast<unsigned char>(r[1]) << 8));
}
// Least significant byte first; the caller must make sure that at + 1 still lies inside the
// record.
unsigned Word16(const std::string& r, std::size_t at) {
  return static_cast<unsigned char>(r[at]) | (static_cast<unsigned char>(r[at + 1]) << 8);
}

// One bitmap cut out of a corpus item. The origin labels failures and lets a test pick a certain
// bitmap; the size is the one the header states, against which the GIFs are measured.
struct CorpusBitmap {
  std::string origin;
  std::string run;  // header and its segments and tables, stored, padded
  unsigned width = 0, height = 0;
};

// Every bitmap header of the corpus with the bitmap records that follow it.
std::vector<CorpusBitmap> CorpusBitmaps() {
  std::vector<CorpusBitmap> out;
  for (const testing::CorpusRichTextItem& item : testing::CorpusRichText()) {
    const std::vector<std::string> records = StoredRecords(item.bytes);
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (Sig(records[i]) != 0x95) continue;
      CorpusBitmap b{item.origin, "", Word16(records[i], 22), Word16(records[i], 24)};
      // Starts at the header itself so that it opens the run. Another 0x95 header ends the run
      // too, so two bitmaps in a row stay apart; the outer loop then passes over the records
      // already taken because they aren't headers.
      for (std::size_t k = i; k < records.size(); ++k) {
        const WORD sig = Sig(records[k]);
        if (k > i && sig != 0x96 && sig != 0x97 && sig != 0x98 && sig != 0xC5) break;
        b.run += records[k];
        // StoredRecords dropped the pad byte, and without it the record after an odd one would
        // start a byte too early.
        if (records[k].size() & 1) b.run += '\0';
      }
      out.push_back(b);
    }
  }
  return out;
}

// Per file: the format and the size python3-pil reads (after decoding every
// pixel).
std::vector<std::string> ReadImages(const std::vector<std::string>& paths) {
  // Opening an image with PIL reads little more than its header; load() makes it decode the
  // pixels, so broken image data ends the script with an error instead of a printed size.
  const char* reader = R"PY(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    im.load()
    print(im.format, im.size[0], im.size[1])
)PY";
  std::vector<std::string> args = {"-c", reader};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun run = testing::RunProgram("/usr/bin/python3", args);
  // A fatal assertion can't be used in a function that returns a value, so after a failure the
  // lines printed so far still go back to the caller.
  EXPECT_EQ(run.code, 0) << run.err;
  std::istringstream in(run.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using GraphicFilesTest = ImagesTest;

TEST_F(GraphicFilesTest, EveryCorpusBitmapBecomesAGifOfItsSize) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  const std::vector<CorpusBitmap> bitmaps = CorpusBitmaps();
  // The fixed count makes a walk that loses or invents bitmaps fail here, rather than quietly test
  // a different set.
  ASSERT_EQ(bitmaps.size(), 21u);
  std::vector<std::string> paths, expected;
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    // The run begins with the bitmap's header, so node 0 is the record the writer has to start
    // from.
    auto list = Host(bitmaps[i].run);
    const std::string path = data_.File("bitmap" + std::to_string(i) + ".gif");
    EXPECT_EQ(WriteBitmapAsGIF(item_, path.c_str(), list->node(0)), NOERROR) << bitmaps[i].origin;
    paths.push_back(path);
    expected.push_back("GIF " + std::to_string(bitmaps[i].width) + " " + std::to_string(bitmaps[i].height));
  }
  // One reader run covers all files. It prints in argument order, so line i belongs to bitmap i.
  EXPECT_EQ(ReadImages(paths), expected);
}

// Every pixel of each corpus bitmap's GIF (python3-pil) is the pixel the
// reference decoder (tests/platform/bitmap_reference.py) reads from the
// stored records, and each decodes whole.
TEST_F(GraphicFilesTest, EveryCorpusBitmapHasThePixelsOfTheReferenceDecoder) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  // Prints one line per image: width, height, then the pixels row by row from the top. A pixel
  // whose palette index is the transparent one prints as T, since its colour doesn't matter;
  // without transparency t is None and matches no index. The reference decoder has to print
  // exactly the same line, including the closing word.
  const char* pixels = R"PY(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    t = im.info.get('transparency')
    p = im.load()
    rgb = im.convert('RGB').load()
    w, h = im.size
    print(w, h, ' '.join('T' if p[x, y] == t else '%02x%02x%02x' % rgb[x, y]
                         for y in range(h) for x in range(w)), 'whole')
)PY";
  std::vector<std::string> gifs = {"-c", pixels};
  std::vector<std::string> stored = {QV_SOURCE_DIR "/tests/platform/bitmap_reference.py"};
  const std::vector<CorpusBitmap> bitmaps = CorpusBitmaps();
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    auto list = Host(bitmaps[i].run);
    gifs.push_back(data_.File("bitmap" + std::to_string(i) + ".gif"));
    // Fatal, because both argument lists must grow in step: line i of either output has to
    // describe bitmap i.
    ASSERT_EQ(WriteBitmapAsGIF(item_, gifs.back().c_str(), list->node(0)), NOERROR) << bitmaps[i].origin;
    stored.push_back(data_.File("bitmap" + std::to_string(i) + ".rec"));
    // The reference gets the same padded run that the GIF was made from, so a difference can only
    // come from the decoding or the GIF writing.
    testing::WriteFile(stored.back(), bitmaps[i].run);
  }
  const testing::ProgramRun read = testing::RunProgram("/usr/bin/python3", gifs);
  const testing::ProgramRun reference = testing::RunProgram("/usr/bin/python3", stored);
  ASSERT_EQ(read.code, 0) << read.err;
  ASSERT_EQ(reference.code, 0) << reference.err;
  std::istringstream a(read.out), b(reference.out);
  std::size_t i = 0;
  for (std::string x, y; std::getline(a, x) && std::getline(b, y); ++i) {
    // EXPECT_TRUE instead of EXPECT_EQ keeps two very long pixel lines out of the failure message.
    EXPECT_TRUE(x == y) << bitmaps[i].origin;
  }
  // The loop stops at the shorter output, so a missing line shows only in this count.
  EXPECT_EQ(i, bitmaps.size());
}

// Each corpus bitmap's GIF is byte for byte what libgd writes of its pixels
// and palette from an image libgd made itself.
TEST_F(GraphicFilesTest, EveryCorpusBitmapIsLibgdsOwnWritingOfItsPixels) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  const std::vector<CorpusBitmap> bitmaps = CorpusBitmaps();
  // With no bitmaps the loop would check nothing and the test would pass.
  ASSERT_FALSE(bitmaps.empty());
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    auto list = Host(bitmaps[i].run);
    const std::string path = data_.File("bitmap" + std::to_string(i) + ".gif");
    ASSERT_EQ(WriteBitmapAsGIF(item_, path.c_str(), list->node(0)), NOERROR) << bitmaps[i].origin;
    const std::string gif = testing::ReadFile(path);
    EXPECT_TRUE(testing::LibgdsOwnGif(gif) == gif) << bitmaps[i].origin;
  }
}

TEST_F(GraphicFilesTest, ADamagedBitmapIsDrawnAsFarAsItsDataGoes) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  CorpusBitmap bitmap;
  for (const CorpusBitmap& b : CorpusBitmaps()) {
    if (b.origin.find("run07") != std::string::npos) {
      bitmap = b;
      break;
    }
  }
  // If no origin contains run07, bitmap keeps its empty run and the test stops here.
  ASSERT_FALSE(bitmap.run.empty());
  // The first segment's data said to end half-way: its last lines unfilled.
  const std::size_t segment = 38;
  // Confirms that the header takes up 38 bytes and a segment follows, before bytes at fixed
  // offsets are overwritten.
  ASSERT_EQ(Sig(bitmap.run.substr(segment, 2)), 0x96);
  std::string damaged = bitmap.run;
  // Only the data count at offset 16 of the segment is halved and put back low byte first: 1,001
  // would become 500, stored as F4 01. The record's own length stays, so the records behind it are
  // still found.
  const unsigned half = Word16(damaged, segment + 16) / 2;
  damaged[segment + 16] = static_cast<char>(half & 0xFF);
  damaged[segment + 17] = static_cast<char>(half >> 8);
  auto list = Host(damaged);
  const std::string path = data_.File("damaged.gif");
  EXPECT_EQ(WriteBitmapAsGIF(item_, path.c_str(), list->node(0)), NOERROR);
  // The size comes from the header, so it must be unchanged although part of the pixels had no
  // data.
  EXPECT_EQ(ReadImages({path}),
            std::vector<std::string>{"GIF " + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height)});
}

TEST_F(GraphicFilesTest, AGraphicsImageIsWrittenAsStored) {
  const std::string gif = media_testing::MakeImage("gif", 120, 90);
  const std::string png = media_testing::MakeImage("png", 300, 200);
  struct Case {
    const char* name;
    std::string run;
    STATUS status;
    std::string file;  // expected contents
  };
  media_testing::ImageRun png_how;
  png_how.type = kImageTypePng;
  png_how.second = true;
  media_testing::ImageRun small;
  small.segment = 1000;
  // The explicit count of 10 keeps the zero bytes, at which a plain C string would end. The
  // literal is split before "ab" because those letters would otherwise be read as further hex
  // digits of the last escape.
  const std::string text_record = std::string("\x85\xFF\x0A\x00\x00\x00\x00\x00" "ab", 10);
  // What comes back must be the image alone, joined across segments and free of record headers.
  // The last case shows that the node passed in has to be the header itself: an image later in the
  // list isn't searched for.
  const std::vector<Case> cases = {
      {"gif in one segment", media_testing::StoredImage(gif, {}), NOERROR, gif},
      {"gif in segments of 1,000", media_testing::StoredImage(gif, small), NOERROR, gif},
      {"png with its second header", media_testing::StoredImage(png, png_how), NOERROR, png},
      {"header without segment", media_testing::StoredImage("", {}), kStatusBadArgument, ""},
      {"text before the header", text_record + media_testing::StoredImage(gif, {}), kStatusBadArgument, ""},
  };
  for (const Case& c : cases) {
    auto list = Host(c.run);
    const std::string path = data_.File(std::string(c.name) + ".img");
    EXPECT_EQ(SaveGraphicToFile(item_, path.c_str(), list->node(0)), c.status) << c.name;
    EXPECT_EQ(testing::ReadFile(path), c.file) << c.name;
  }
}

TEST_F(GraphicFilesTest, NewFilesReplaceWhatStandsThereWithoutFollowingLinks) {
  const std::string outside = data_.File("outside.txt");
  testing::WriteFile(outside, "keep");
  const std::string link = data_.File("link.gif");
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  const BYTE bytes[] = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_EQ(WriteFileData(link.c_str(), bytes, sizeof bytes), NOERROR);
  // Had the write gone through the link, the bytes would be in this file.
  EXPECT_EQ(testing::ReadFile(outside), "keep");
  EXPECT_EQ(testing::ReadFile(link), "GIF89a");
  struct stat st{};
  // lstat looks at the name itself; stat would follow a link that was still there and report its
  // regular target.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // owner-only, as every file the system makes

  const std::string again = data_.File("again.gif");
  // A short write first, then a longer one to the same name: appending would leave GIFGIF89a.
  EXPECT_EQ(WriteFileData(again.c_str(), bytes, 3), NOERROR);
  EXPECT_EQ(WriteFileData(again.c_str(), bytes, sizeof bytes), NOERROR);
  EXPECT_EQ(testing::ReadFile(again), "GIF89a");

  // A missing folder, an empty path and a path that is a directory give the same error value.
  EXPECT_EQ(WriteFileData(data_.File("no/such/folder/x.gif").c_str(), bytes, 3), 0xFFFF);
  EXPECT_EQ(WriteFileData("", bytes, 3), 0xFFFF);
  std::filesystem::create_directory(data_.File("folder"));
  EXPECT_EQ(WriteFileData(data_.File("folder").c_str(), bytes, 3), 0xFFFF);
  // No temporary file is left behind by any of them.
  for (const auto& e : std::filesystem::directory_iterator(data_.path())) {
    // Matches names with something after the extension, such as again.gif.tmp, but not again.gif
    // itself.
    EXPECT_EQ(e.path().filename().string().find(".gif."), std::string::npos) << e.path();
  }
}

TEST(ImageNames, PartNamesAndFileNames) {
  char id[kImageContentIdSize];
  // The id is the kind's number between underscores, then the four values in upper-case hex,
  // padded to 6, 6, 8 and 8 digits: 2 becomes 000002 and 0x1F4 becomes 0001F4.
  FormatImageContentId(kImageKindGif, 2, 0x1F4, 0x0000ABCD, 0x00001234, id, sizeof id);
  EXPECT_STREQ(id, "_1_0000020001F40000ABCD00001234");
  FormatImageContentId(kImageKindPng, 0, 0x1a2, 0xabcdef01, 0x2345abcd, id, sizeof id);
  EXPECT_STREQ(id, "_3_0000000001A2ABCDEF012345ABCD");

  struct NameCase {
    std::string name;
    bool usable;
    const char* clean;
  };
  // Slashes, backslashes, colons and the line feed turn into underscores, as does a leading dot,
  // while later dots stay; the text from a bar onwards is dropped. A name with nothing but dots,
  // or nothing before the bar, is refused and leaves an empty string.
  const NameCase names[] = {
      {"Untitled 3.gif", true, "Untitled 3.gif"},
      {"..\\..\\x", true, "_._.._x"},  // never a dot file
      {".htaccess", true, "_htaccess"},
      {"/etc/x", true, "_etc_x"},
      {"c:x.gif", true, "c_x.gif"},
      {"logo.gif|Logo", true, "logo.gif"},
      {std::string("a\nb", 3), true, "a_b"},
      {".", false, ""},
      {"..", false, ""},
      {"...", false, ""},
      {"|x", false, ""},
      {"", false, ""},
  };
  for (const NameCase& c : names) {
    char out[64];
    EXPECT_EQ(CleanImageFileName(c.name.data(), c.name.size(), out, sizeof out), c.usable) << c.name;
    EXPECT_STREQ(out, c.clean) << c.name;
  }
  // Room for three characters and the terminator: a name that is too long is cut, not refused.
  char tiny[4];
  EXPECT_TRUE(CleanImageFileName("abcdef", 6, tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "abc");
}

}  // namespace
}  // namespace qv
