// The graphic and attachment operations of a chunk: a graphic's displayed
// size reset to its picture's (ResetGraphicDimensions, through
// AlterRichText), the first picture or attached file handed over as base64
// text or bytes (GetEncodedValue, decoded by Python's base64), the first
// picture written to a file (ExportGraphic, each file opened by Pillow),
// the OLE-file extraction, and the check of graphics (VerifyGraphics): the
// corpus holds no defect, and each damaged graphic made here is reported by
// its scenario in the list of event slot 1; the repair (FixupGraphics)
// leaves the corpus as it is and mends each damaged graphic so that the
// saved body renders it and Pillow opens the picture at its header's size.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "records/action_codes.h"
#include "records/layouts.h"
#include "render/stream.h"

namespace qv::chunk_test {
namespace {

// Every byte of a text as a "\xHH" escape of CD text.
std::string Escaped(const std::string& bytes) {
  std::string out;
  // Room for the four characters of an escape and the terminating zero, so that a byte 0x0A comes
  // out as \x0A.
  char hex[5];
  // The unsigned type matters: a signed char of 0x89 would reach the %02X as a negative int, print
  // as FFFFFF89 and be cut by the buffer to \xFF.
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
  }
  return out;
}

// The data size counts the raw bytes, not the escaped characters, and the segment size rounds it
// up to an even number: 13 bytes give DataSize=13 SegSize=14, 16 bytes give 16 for both. Tests
// that need a segment breaking this rule use FaultySegment instead.
std::string Segment(const std::string& data) {
  return "IMAGESEGMENT DataSize=" + std::to_string(data.size()) +
         " SegSize=" + std::to_string(data.size() + (data.size() & 1)) + " \"" + Escaped(data) +
         "\"\n";
}

// The numbers are written as given, with no check against the segments that follow. The damaged
// cases below depend on this, stating for example 99 bytes over a segment of 16.
std::string ImageHeader(int type, int width, int height, size_t bytes, int segments) {
  return "IMAGEHEADER ImageType=" + std::to_string(type) + " Width=" + std::to_string(width) +
         " Height=" + std::to_string(height) + " ImageDataSize=" + std::to_string(bytes) +
         " SegCount=" + std::to_string(segments) + "\n";
}

// A picture's records: its header and one segment per 10,000 bytes.
std::string Picture(int type, int width, int height, const std::string& bytes) {
  // The segment count is rounded up so that it agrees with the loop below: 10,000 bytes give 1
  // segment, 10,001 give 2. Empty bytes give a header counting 0 segments and no segment at all.
  std::string out = ImageHeader(type, width, height, bytes.size(),
                                static_cast<int>((bytes.size() + 9999) / 10000));
  for (size_t at = 0; at < bytes.size(); at += 10000) out += Segment(bytes.substr(at, 10000));
  return out;
}

// A text record is put before and after the records under test. It also parts neighbouring
// graphics from each other, as the Python rules below end a graphic at a TEXT record, and it gives
// the T at both ends of the shapes expected of a repair.
const char kText[] = "TEXT FontID=0x0A000001 \"a\"\n";
const char kGraphic[] = "GRAPHIC DestSize.width=15 DestSize.height=15 Version=1\n";

// Pictures Pillow makes: a.gif 100 x 50, a.jpg 40 x 30, a.png 30 x 20.
struct Pictures {
  std::string gif, jpeg, png;
};

// GoogleTest builds a new fixture for each test, so pictures_ starts empty and a test that needs
// pictures makes its own set. The check, repair and icon fixtures below derive from this class and
// share its pictures and its Python runner.
class GraphicOpsTest : public ChunkTest {
 protected:
  // The pictures are made at the first call and kept; an empty gif is the mark that they are not
  // there yet. The reference returned points into the fixture, so it holds for the whole test. A
  // failed run is reported by the expectation, and if the gif stays empty the next call tries
  // again.
  const Pictures& Made() {
    if (pictures_.gif.empty()) {
      const char* maker = R"PY(
import sys
from PIL import Image
d = sys.argv[1]
Image.new("P", (100, 50), 3).save(d + "/a.gif")
Image.new("RGB", (40, 30), (200, 10, 10)).save(d + "/a.jpg")
Image.new("RGB", (30, 20), (10, 200, 10)).save(d + "/a.png")
)PY";
      // With -c Python puts "-c" in sys.argv[0], so the directory given here is sys.argv[1], to
      // which the program adds the three file names.
      const testing::ProgramRun run =
          testing::RunProgram("/usr/bin/python3", {"-c", maker, data_.File("")});
      EXPECT_EQ(run.code, 0) << run.err;
      pictures_.gif = testing::ReadFile(data_.File("a.gif"));
      pictures_.jpeg = testing::ReadFile(data_.File("a.jpg"));
      pictures_.png = testing::ReadFile(data_.File("a.png"));
    }
    return pictures_;
  }

  // Runs a Python program over the arguments; its output lines.
  std::vector<std::string> Python(const char* program, const std::vector<std::string>& args) {
    // The program's own arguments begin at sys.argv[1], and the scripts below read their paths
    // from there. They print one line per path or picture, so a caller can compare the lines with
    // a list in the same order.
    std::vector<std::string> all = {"-c", program};
    all.insert(all.end(), args.begin(), args.end());
    const testing::ProgramRun run = testing::RunProgram("/usr/bin/python3", all);
    // A failing program does not stop the test here. The lines printed before the failure are
    // still returned, and the caller's comparison then shows how far the program came.
    EXPECT_EQ(run.code, 0) << run.err;
    std::istringstream in(run.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  Pictures pictures_;
};

// The stored graphic record's destination size, resize flag, version and
// flags.
struct GraphicFields {
  // The fields are read back as unsigned bytes and words, so -1 cannot come from a record. A body
  // without a usable graphic record thus differs from each expected value instead of passing for
  // zeros.
  int width = -1, height = -1, resize = -1, version = -1, flags = -1;
  bool operator==(const GraphicFields& o) const {
    return width == o.width && height == o.height && resize == o.resize && version == o.version &&
           flags == o.flags;
  }
};
// GoogleTest uses this operator to print both sides when a comparison fails; without it the values
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const GraphicFields& f) {
  return os << f.width << "x" << f.height << " resize " << f.resize << " version " << f.version
            << " flags " << f.flags;
}
// The values come from the first graphic record long enough to hold the fixed fields; later
// graphics are not looked at. With no such record the result keeps its -1 values.
GraphicFields StoredGraphic(const std::string& stored) {
  namespace G = layout::CDGRAPHIC;
  GraphicFields f;
  for (const HostRecord& r : testing::StoredRecords(stored)) {
    // The length is checked before the offsets below are used, as they index straight into the
    // record's bytes.
    if (r.signature != SIG_CD_GRAPHIC || r.bytes.size() < G::kStoredSize) continue;
    // Words are stored low byte first: the bytes 0x80 0x01 give 0x180, which is 384.
    auto word = [&](DWORD at) { return r.bytes[at] | (r.bytes[at + 1] << 8); };
    f.width = word(G::kStoredDestSizeAt);
    f.height = word(G::kStoredDestSizeAt + 2);
    f.resize = word(G::kStoredfResizeAt);
    f.version = r.bytes[G::kStoredVersionAt];
    f.flags = r.bytes[G::kStoredbFlagsAt];
    break;
  }
  return f;
}

// Each case encodes a graphic and its picture between two texts, runs the reset action and reads
// the graphic back from the stored body. Where the picture's size is applied, the record ends with
// the resize flag 1, version 2 and flags 1, whatever it held before.
TEST_F(GraphicOpsTest, ResetGraphicDimensionsGivesThePicturesSize) {
  struct Case {
    const char* graphic;
    std::string picture;
    GraphicFields expected;
  };
  // No segments are needed here, since the expected sizes follow from the header's 100 x 50 and
  // the graphic's own size.
  const std::string image = ImageHeader(1, 100, 50, 0, 0);
  // With one side given, the other follows the picture's proportions: a width of 200 over 100 is a
  // factor of 2, so the height is 2 x 50 = 100. With both given, as 7 x 9, the picture's own 100 x
  // 50 replaces them. In the overflow case the factor is 60000, and 60000 x 60000 does not fit a
  // 16-bit height.
  const std::vector<Case> cases = {
      // A height of 2880 twips: 2880 x 96 / 1440 / 50 = 3.84.
      {"GRAPHIC DestSize.height=2880 Version=1 fResize=0", image, {384, 192, 1, 2, 1}},
      {"GRAPHIC Version=1", image, {100, 50, 1, 2, 1}},
      // A width given in pixels scales by itself.
      {"GRAPHIC DestSize.width=200 Version=2 bFlags=1", image, {200, 100, 1, 2, 1}},
      {"GRAPHIC DestSize.width=7 DestSize.height=9 Version=1", image, {100, 50, 1, 2, 1}},
      {"GRAPHIC Version=1",
       "BITMAPHEADER Width=30 Height=20 BitsPerPixel=8 SamplesPerPixel=1 BitsPerSample=8\n",
       {30, 20, 1, 2, 1}},
      // A picture without a width: left as it was.
      {"GRAPHIC DestSize.height=2880 Version=1 fResize=1", ImageHeader(1, 0, 50, 0, 0),
       {0, 2880, 1, 1, 0}},
      // A size past 16 bits: left as it was.
      {"GRAPHIC DestSize.width=60000 Version=2 bFlags=1 fResize=1", ImageHeader(1, 1, 60000, 0, 0),
       {60000, 0, 1, 2, 1}},
      // No picture behind the graphic: only the resize flag is cleared.
      {"GRAPHIC DestSize.width=15 DestSize.height=16 Version=1 fResize=1", kText,
       {15, 16, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graphic);
    // The case's graphic has no line end of its own, so one is added here; without it the
    // picture's first record would run on in the same line.
    VexilRTItem* item = ItemOver(Encode(std::string(kText) + c.graphic + "\n" + c.picture + kText));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->AlterRichText(kActionResetDimensions, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(StoredGraphic(StoredBody()), c.expected);
    delete item;
  }
}

// Three formats in four styles make twelve cases. Style 2 hands over the raw bytes and is compared
// in place; the nine others give base64, which is written to files and decoded by Python in one
// run after the loop.
TEST_F(GraphicOpsTest, EncodedImagesDecodeToTheirBytes) {
  const Pictures& p = Made();
  struct Case {
    std::string picture;
    std::string bytes;
    WORD style;
  };
  std::vector<std::string> args;
  std::vector<Case> cases;
  for (WORD style : {0, 1, 2, 3}) {
    cases.push_back({Picture(1, 100, 50, p.gif), p.gif, style});
    cases.push_back({Picture(2, 40, 30, p.jpeg), p.jpeg, style});
    cases.push_back({Picture(3, 30, 20, p.png), p.png, style});
  }
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    VexilRTItem* item = ItemOver(Encode(std::string(kText) + kGraphic + c.picture + kText));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const char* text = chunk->GetEncodedValue(0, 0, c.style);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    // The length comes from the session's messageWord, not from a terminating zero: in style 2 the
    // text is a picture's raw bytes, which can hold zeros and would otherwise be cut short.
    const std::string got(text, session_->messageWord);
    if (c.style == 2) {
      EXPECT_EQ(got, c.bytes);  // fewer bytes than the maximum: as they are
    } else {
      // Line breaks are expected in style 1 and in none of the other base64 styles. They do not
      // disturb the decoding, as Python's b64decode skips characters outside the base64 alphabet
      // by default.
      EXPECT_EQ(got.find('\n') != std::string::npos, c.style == 1);
      // The path is a stem: the script adds .b64 for the encoded text and .bin for the bytes it
      // must decode to. The counter moves on with the base64 cases alone, so the stems run from
      // enc0 to enc8.
      const std::string path = data_.File("enc" + std::to_string(i++));
      testing::WriteFile(path + ".b64", got);
      testing::WriteFile(path + ".bin", c.bytes);
      args.push_back(path);
    }
    delete item;
  }
  const char* check = R"PY(
import base64, sys
for p in sys.argv[1:]:
    print(base64.b64decode(open(p + ".b64", "rb").read()) == open(p + ".bin", "rb").read())
)PY";
  EXPECT_EQ(Python(check, args), std::vector<std::string>(args.size(), "True"));
}

TEST_F(GraphicOpsTest, EncodedValueMaximumLengths) {
  // 6 + 34 = 40 bytes, and base64 takes 4 characters for each 3 bytes begun: (40 + 2) / 3 = 14
  // groups, 14 x 4 = 56 characters.
  const std::string gif = "GIF89a" + std::string(34, 'g');  // 56 characters of base64
  VexilRTItem* item = ItemOver(Encode(std::string(kText) + kGraphic + Picture(1, 100, 50, gif)));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  struct Case {
    WORD most;
    bool answered;
  };
  // A maximum of 127 is refused although the 56 characters would fit, and 128 is accepted, so 128
  // is the lowest limit taken. Zero is answered too, as a request without a limit of its own. The
  // large values show that nothing changes around 65341 and up to the highest a WORD can hold.
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{127, false}, Case{128, true},
                        Case{65341, true}, Case{65342, true}, Case{65535, true}}) {
    SCOPED_TRACE(c.most);
    // The odd value makes the two outcomes distinguishable: an answered call sets the status to
    // NOERROR, while a refused one must leave 4711 standing.
    chunk->status = 4711;  // left by an earlier operation
    const char* text = chunk->GetEncodedValue(c.most, 2, 3);
    EXPECT_EQ(text != nullptr, c.answered);
    EXPECT_EQ(chunk->status, c.answered ? NOERROR : 4711);
    if (text != nullptr) EXPECT_EQ(session_->messageWord, (gif.size() + 2) / 3 * 4);
  }
  // A text that would reach the maximum is not made.
  const std::string big(3000, 'x');
  // 3000 bytes make exactly 4000 characters of base64. A maximum of 4000 is therefore reached and
  // refused, and 4001 is the first one that lets the text through.
  VexilRTItem* large = ItemOver(Encode(std::string(kText) + kGraphic + Picture(1, 1, 1, big)));
  VexilRTChunk* on_large = Chunk(large, "Everything");
  EXPECT_EQ(on_large->GetEncodedValue(4000, 0, 0), nullptr);
  // After a refusal the length is 0 as well, so a caller that reads messageWord without looking at
  // the pointer finds no old length there.
  EXPECT_EQ(session_->messageWord, 0);
  EXPECT_NE(on_large->GetEncodedValue(4001, 0, 0), nullptr);
  EXPECT_EQ(on_large->GetEncodedValue(2000, 0, 2), nullptr);  // too long for raw bytes and text
  // Targets without a picture: null, status 0.
  VexilRTItem* plain = ItemOver(Encode(kText));
  VexilRTChunk* on_plain = Chunk(plain, "Everything");
  EXPECT_EQ(on_plain->GetEncodedValue(0, 0, 0), nullptr);
  EXPECT_EQ(on_plain->status, NOERROR);
  delete item;
  delete large;
  delete plain;
}

// The hotspot names the attached file, and the chunk finds the file's bytes through it. All four
// styles are decoded as base64 here, style 2 among them, although for a picture that style gives
// the raw bytes.
TEST_F(GraphicOpsTest, EncodedAttachmentsDecodeToTheirFiles) {
  const std::string name = "report.pdf";
  const std::string file = testing::ReadFile(std::string(QV_FIXTURES) + "/mailbox/files/report.pdf");
  ASSERT_FALSE(file.empty());
  // The hotspot's data is two names, each closed by a zero byte: for the 10 characters of
  // report.pdf that is 2 x 10 + 2 = 22 bytes. The escape \x00 counts as the one byte it stands
  // for, not as four characters.
  const std::string hotspot = "V4HOTSPOTBEGIN Type=4 Flags=65544 DataLength=" +
                              std::to_string(2 * name.size() + 2) + " \"" + name + "\\x00" + name +
                              "\\x00\"\n" + kText + "V4HOTSPOTEND\n";
  std::vector<std::string> args;
  for (WORD style : {0, 1, 2, 7}) {
    SCOPED_TRACE(style);
    VexilRTItem* item = ItemOver(Encode(std::string(kText) + hotspot));
    const std::string path = data_.File(name);
    testing::WriteFile(path, file);
    // The file is attached and the note written before the chunk is asked for it. Both calls are
    // asserted, since without the attachment the null results further down would say nothing about
    // the encoding.
    ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), name.c_str(), 0), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    // The second argument 1 asks for an attached file, where the picture tests pass 0 or 2. The
    // maximum of 65535 is the largest a WORD can state, and the fixture file has to fit it in
    // base64.
    const char* text = chunk->GetEncodedValue(65535, 1, style);
    ASSERT_NE(text, nullptr);
    const std::string out = data_.File("att" + std::to_string(style) + ".b64");
    testing::WriteFile(out, std::string(text, session_->messageWord));
    args.push_back(out);
    // The text would pass a maximum shorter than it: nothing.
    EXPECT_EQ(chunk->GetEncodedValue(128, 1, style), nullptr);
    delete item;
  }
  // The file to compare with goes last, where the script takes it from sys.argv[-1]. It is not
  // decoded itself, so one "True" fewer than there are arguments is expected.
  args.push_back(std::string(QV_FIXTURES) + "/mailbox/files/report.pdf");
  const char* check = R"PY(
import base64, sys
want = open(sys.argv[-1], "rb").read()
for p in sys.argv[1:-1]:
    print(base64.b64decode(open(p, "rb").read()) == want)
)PY";
  EXPECT_EQ(Python(check, args), std::vector<std::string>(args.size() - 1, "True"));
}

// A name without an extension gets the one of the picture's format, .jpg for a JPEG. A name that
// ends in a picture's extension is kept letter for letter, even where it does not match: the GIF
// exported as pic.png is still a GIF, and Pillow reports it so because it goes by the content.
TEST_F(GraphicOpsTest, ExportGraphicNamesAndWritesTheFile) {
  const Pictures& p = Made();
  struct Case {
    std::string picture;
    const char* option;
    const char* written;
  };
  const std::vector<Case> cases = {
      {Picture(2, 40, 30, p.jpeg), "pic", "pic.jpg"},
      {Picture(1, 100, 50, p.gif), "pic.png", "pic.png"},  // a picture's extension: as given
      {Picture(3, 30, 20, p.png), "shot", "shot.png"},
      {Picture(1, 100, 50, p.gif), "PIC.GIF", "PIC.GIF"},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    VexilRTItem* item = ItemOver(Encode(std::string(kText) + kGraphic + c.picture + kText));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const std::string option = data_.File(c.option);
    const char* result = chunk->ExportGraphic(option.c_str(), nullptr);
    ASSERT_NE(result, nullptr);
    // A finished export answers with the empty text, not with the file's name, so the name the
    // file should have comes from the case and is proved when Pillow opens it.
    EXPECT_STREQ(result, "");
    files.push_back(data_.File(c.written));
    delete item;
  }
  const char* reader = R"PY(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    im.load()
    print(im.format, im.size[0], im.size[1])
)PY";
  EXPECT_EQ(Python(reader, files),
            (std::vector<std::string>{"JPEG 40 30", "GIF 100 50", "PNG 30 20", "GIF 100 50"}));

  // No file name: 1028 and null. No picture: the empty text, no file.
  VexilRTItem* item = ItemOver(Encode(kText));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->ExportGraphic(nullptr, nullptr), nullptr);
  EXPECT_EQ(chunk->status, kStatusBadArgument);
  // The scratch text is filled beforehand so that the empty answer below must have been set by the
  // call and is not just what the buffer held.
  FormatScratchText(session_->scratch1, "%s", "left over");
  const char* none = chunk->ExportGraphic(data_.File("none").c_str(), nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none, "");
  EXPECT_TRUE(testing::ReadFile(data_.File("none.gif")).empty());
  // The OLE-file extraction changes nothing.
  const std::string before = StoredBody();
  EXPECT_EQ(chunk->ExtractOLEFile(nullptr, nullptr), kStatusBadArgument);
  EXPECT_EQ(chunk->ExtractOLEFile("x.bin", nullptr), NOERROR);
  EXPECT_EQ(StoredBody(), before);
  delete item;
}

// The bitmaps of the corpus, exported as GIF files under the name given.
TEST_F(GraphicOpsTest, ExportGraphicWritesCorpusBitmapsAsGif) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  std::vector<std::string> files;
  for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
    // A cheap first sieve: the two bytes may also occur by chance inside other data, so a body
    // that passes need not hold a bitmap. The length 2 must be given, as the string would
    // otherwise end before its zero byte.
    if (body.bytes.find(std::string("\x95\x00", 2)) == std::string::npos) continue;
    VexilRTItem* item = ItemOver(body.bytes);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    // The number is that of the files kept so far, so it moves on after a successful export and a
    // body that gave no picture leaves its name to the next one.
    const std::string name = data_.File("bitmap" + std::to_string(files.size()));
    const char* result = chunk->ExportGraphic(name.c_str(), nullptr);
    // Whether a bitmap was there is decided by the file: a body that passed the sieve by chance is
    // left out here, not counted as a failure.
    if (result != nullptr && testing::ReadFile(name + ".gif").size() > 0) files.push_back(name + ".gif");
    delete item;
  }
  if (files.empty()) GTEST_SKIP() << "no bitmap in the corpus";
  const char* reader = R"PY(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    im.load()
    print(im.format)
)PY";
  EXPECT_EQ(Python(reader, files), std::vector<std::string>(files.size(), "GIF"));
}

// ---- VerifyGraphics -------------------------------------------------------

class VerifyGraphicsTest : public GraphicOpsTest {
 protected:
  // The defects counted at the level, and the messages listed into event
  // slot 1 (a text of room bytes).
  DWORD Verify(const std::string& cd, WORD level, std::vector<std::string>* listed,
               WORD room = 4000) {
    // The check runs on a fresh item at the given level, and the body is compared before and
    // after, because VerifyGraphics must report without changing anything, at every level it is
    // called with here.
    VexilRTItem* item = ItemOver(Encode(cd));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    // The slot is filled with blanks so that room never written to can be told from a message when
    // the list is read back.
    const std::string blank(room, ' ');
    chunk->SetEventRetString(1, blank.data(), room);
    // The messages are appended at this position, so it starts at 0 for the loop below to find the
    // first of them at the beginning of the slot.
    chunk->eventWritePosition = 0;
    const std::string before = StoredBody();
    const long count = chunk->VerifyGraphics(level);
    EXPECT_EQ(StoredBody(), before);
    const char* text = chunk->eventRetStrings[0];
    // The messages stand one behind the other, each ended by a zero: one of 30 characters at 0
    // puts the next at 31. The write position ends the walk, and the second condition keeps it
    // inside the slot.
    for (WORD at = 0; at < chunk->eventWritePosition && at < room;) {
      const std::string one(text + at);
      // (A full list moves the position to its end: the filler is no message.)
      if (one.find_first_not_of(' ') != std::string::npos) listed->push_back(one);
      at = static_cast<WORD>(at + one.size() + 1);
    }
    delete item;
    return static_cast<DWORD>(count);
  }
};

TEST_F(VerifyGraphicsTest, CorpusGraphicsHaveNoDefect) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  int graphics = 0;
  for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
    for (const HostRecord& r : testing::StoredRecords(body.bytes))
      graphics += r.signature == SIG_CD_GRAPHIC ? 1 : 0;
    // An item is made anew for each level, so no run can depend on what an earlier one left in the
    // chunk.
    for (WORD level : {0, 1, 2, 3}) {
      SCOPED_TRACE(body.origin + " level " + std::to_string(level));
      VexilRTItem* item = ItemOver(body.bytes);
      VexilRTChunk* chunk = Chunk(item, "Everything");
      const std::string before = StoredBody();
      EXPECT_EQ(chunk->VerifyGraphics(level), 0);
      EXPECT_EQ(chunk->status, NOERROR);
      EXPECT_EQ(StoredBody(), before);
      delete item;
    }
  }
  // This guards against an empty success: a corpus without graphics would pass the loop above
  // without having tested anything. The graphics are counted once per body, outside the loop over
  // the levels.
  EXPECT_GE(graphics, 20);
}

// The start of a GIF filled up to n bytes, enough for tests that look at starts, sizes and counts;
// Pillow could not open it. n must be at least 6, as a smaller one would wrap round to an enormous
// fill length.
std::string Gif(int n) { return "GIF89a" + std::string(static_cast<size_t>(n) - 6, 'g'); }
// The same for PNG, whose signature is 8 bytes long, so n must be at least 8.
std::string Png(int n) { return "\x89PNG\r\n\x1a\n" + std::string(static_cast<size_t>(n) - 8, 'p'); }
// A metafile header of 18 bytes with the four words under test set, low byte first, and 14 bytes
// of filling: 32 bytes in all. Version 0x300 is stored as 00 03. The values 1, 9, 0x300 and 0 are
// accepted by the rules below; changing the type to 2 makes the start a faulty one.
std::string MetaData(int type, int header_words, int version, int parameters) {
  std::string d(18, '\0');
  d[0] = static_cast<char>(type);
  d[2] = static_cast<char>(header_words);
  d[4] = static_cast<char>(version & 255);
  d[5] = static_cast<char>(version >> 8);
  d[16] = static_cast<char>(parameters);
  return d + std::string(14, 'm');
}
// The segment size is not rounded up here; the 32 bytes made by MetaData are even already.
std::string MetaSegment(const std::string& data) {
  return "WINMETASEG DataSize=" + std::to_string(data.size()) +
         " SegSize=" + std::to_string(data.size()) + " \"" + Escaped(data) + "\"\n";
}
std::string MetaHeader(int segments, size_t size) {
  return "WINMETAHEADER SegCount=" + std::to_string(segments) +
         " MetafileSize=" + std::to_string(size) + "\n";
}
// The picture is fixed at 4 x 4 pixels of 8 bits and just the stated segment count varies. A
// bitmap segment below holds one scanline of 4 bytes, so it fits one row of this header.
std::string BitmapHeader(int segments) {
  return "BITMAPHEADER Width=4 Height=4 BitsPerPixel=8 SamplesPerPixel=1 BitsPerSample=8 "
         "SegmentCount=" + std::to_string(segments) + "\n";
}
const char kBitmapSegment[] = "BITMAPSEGMENT ScanlineCount=1 DataSize=4 \"abcd\"\n";
std::string SecondHeader(size_t bytes, int segments) {
  return "IMAGEHEADER2 ImageType=4 ImageDataSize=" + std::to_string(bytes) +
         " SegCount=" + std::to_string(segments) + "\n";
}
// The value 0x99 is the 153 that the Python rules look for when a graphic begins with a BEGIN
// instead of a GRAPHIC record.
const char kBeginGraphic[] = "BEGIN Signature=0x99\n";
const char kEnd[] = "END\n";

// An independent reading of the graphic rules over the readable record
// form (qvdb cd decode): for each file, the number of faulty graphics (a
// faulty segment counts on its own).
const char kGraphicRules[] = R"PY(
import re, sys
FIELD = re.compile(r'([A-Za-z][\w.]*)=(\S+)')
def parse(line):
    name, _, rest = line.partition(" ")
    data = b""
    q = rest.find('"')
    if q >= 0:
        raw = rest[q + 1:rest.rfind('"')]
        data = re.sub(rb'\\x([0-9A-Fa-f]{2})', lambda m: bytes([int(m.group(1), 16)]),
                      raw.encode("latin-1")).replace(b'\\\\', b'\\').replace(b'\\"', b'"')
        rest = rest[:q]
    fields = {k: int(v, 0) for k, v in FIELD.findall(rest) if re.fullmatch(r'-?(0x[0-9A-Fa-f]+|\d+)', v)}
    return name, fields, data
def sound_segment(f, data):
    size, seg = f.get("DataSize", 0), f.get("SegSize", 0)
    return seg >= size and seg <= size + 3 and len(data) >= size
def faulty(run):
    heads = [r for r in run if r[0] == "IMAGEHEADER"]
    seconds = [r for r in run if r[0] == "IMAGEHEADER2"]
    metas = [r for r in run if r[0] == "WINMETAHEADER"]
    bitmaps = [r for r in run if r[0] == "BITMAPHEADER"]
    if len(heads) > 1 or len(seconds) > 1 or len(metas) > 1 or len(bitmaps) > 1:
        return True
    if not any(r[0] == "GRAPHIC" for r in run):
        return True
    segs = [(i, r) for i, r in enumerate(run) if r[0] == "IMAGESEGMENT" and sound_segment(r[1], r[2])]
    msegs = [r for r in run if r[0] == "WINMETASEG" and sound_segment(r[1], r[2])]
    bsegs = [r for r in run if r[0] == "BITMAPSEGMENT"]
    if msegs:
        d = msegs[0][2]
        w = lambda at: d[at] | d[at + 1] << 8 if len(d) >= at + 2 else 0
        if not (len(d) >= 18 and w(0) == 1 and w(2) == 9 and w(4) in (0x100, 0x300) and w(16) == 0):
            return True
    if bitmaps and bitmaps[0][1].get("SegmentCount", 0) != len(bsegs):
        return True
    if metas and metas[0][1].get("SegCount", 0) != len(msegs):
        return True
    found = sum(r[1].get("DataSize", 0) for _, r in segs)
    if not heads:
        if segs:
            return True
    else:
        at = next(i for i, r in enumerate(run) if r[0] == "IMAGEHEADER")
        if segs and segs[0][0] < at:
            return True
        stated = seconds[0][1] if seconds else heads[0][1]
        if found != stated.get("ImageDataSize", 0) or len(segs) != stated.get("SegCount", 0):
            return True
        starts = [k for k, (_, r) in enumerate(segs)
                  if (r[2][:4] == b"GIF8" if not seconds else r[2][1:4] == b"PNG")]
        if len(starts) > 1:
            return True
    if seconds and not heads:
        if len(segs) != seconds[0][1].get("SegCount", 0):
            return True
    return False
for path in sys.argv[1:]:
    records = [parse(l.rstrip("\n")) for l in open(path, encoding="latin-1") if l.strip()]
    count, i = 0, 0
    while i < len(records):
        name, f, _ = records[i]
        if name == "GRAPHIC" or (name == "BEGIN" and f.get("Signature") == 153):
            run, seen = [], False
            j = i
            while j < len(records):
                n = records[j][0]
                if n in ("TEXT", "PARAGRAPH", "PABREFERENCE") or (n == "GRAPHIC" and seen):
                    break
                seen = seen or n == "GRAPHIC"
                run.append(records[j])
                j += 1
                if n == "END":
                    break
            count += sum(1 for r in run if r[0] == "IMAGESEGMENT" and not sound_segment(r[1], r[2]))
            count += 1 if faulty(run) else 0
            i = max(j, i + 1)
        else:
            i += 1
    print(count)
)PY";

// The check agrees with the independent reading: none on the corpus (every
// body decoded by qvdb), one on each damaged graphic of the scenarios.
TEST_F(VerifyGraphicsTest, AnIndependentReadingOfTheRulesAgrees) {
  std::vector<std::string> files;
  std::vector<DWORD> counted;
  int i = 0;
  // Decodes one stored body into the text form read by Python and notes the engine's count beside
  // it. A failed assertion leaves just this function, before either list has grown, so that files
  // and counted keep matching index for index.
  auto add = [&](const std::string& stored, DWORD count) {
    const std::string path = data_.File("body" + std::to_string(i++));
    testing::WriteFile(path + ".cd", stored);
    const testing::ProgramRun run = testing::RunQvdb({"cd", "decode", path + ".cd"});
    ASSERT_EQ(run.code, 0) << run.err;
    testing::WriteFile(path + ".txt", run.out);
    files.push_back(path + ".txt");
    counted.push_back(count);
  };
  if (!testing::CorpusDir("notes-cd").empty()) {
    for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
      // (A body without graphic records has nothing to read.)
      bool graphics = false;
      for (const HostRecord& r : testing::StoredRecords(body.bytes))
        graphics = graphics || r.signature == SIG_CD_GRAPHIC || r.signature == SIG_CD_BEGIN;
      if (!graphics) continue;
      VexilRTItem* item = ItemOver(body.bytes);
      // Level 1 is used because it counts all defects without listing messages; level 0 would stop
      // at the first and could differ from a full count.
      add(body.bytes, static_cast<DWORD>(Chunk(item, "Everything")->VerifyGraphics(1)));
      delete item;
    }
  }
  const std::string g = kGraphic;
  const Pictures& p = Made();
  // The sound picture must stay last: the test ends by checking that the last count is 0, which
  // shows that the two readings do not agree merely by calling everything faulty.
  const std::vector<std::string> damaged = {
      g + ImageHeader(1, 1, 1, 16, 1) + ImageHeader(1, 1, 1, 16, 1) + Segment(Gif(16)),
      g + Segment(Gif(16)),
      g + BitmapHeader(3) + kBitmapSegment,
      g + ImageHeader(1, 1, 1, 99, 1) + Segment(Gif(16)),
      g + ImageHeader(1, 1, 1, 32, 2) + Segment(Gif(16)) + Segment(Gif(16)),
      g + MetaHeader(2, 32) + MetaSegment(MetaData(1, 9, 0x300, 0)),
      std::string(kBeginGraphic) + Segment(Gif(16)) + kEnd,
      g + Picture(1, 100, 50, p.gif),  // sound
  };
  for (const std::string& records : damaged) {
    std::vector<std::string> listed;
    const std::string cd = std::string(kText) + records + kText;
    // The same records go both ways: encoded for qvdb and Python, and through Verify for the
    // engine's own count.
    add(Encode(cd), Verify(cd, 1, &listed));
  }
  const std::vector<std::string> lines = Python(kGraphicRules, files);
  ASSERT_EQ(lines.size(), counted.size());
  for (size_t k = 0; k < counted.size(); ++k) EXPECT_EQ(lines[k], std::to_string(counted[k])) << files[k];
  EXPECT_EQ(counted.back(), 0u);
}

TEST_F(VerifyGraphicsTest, EachScenarioIsReportedByItsNumber) {
  const std::string g = kGraphic;
  // A sound metafile start, so that the cases using it are faulty through their headers or counts
  // alone. Scenario #33 builds its own with type 2, which the message shows as the leading 02 of
  // its values.
  const std::string meta = MetaData(1, 9, 0x300, 0);
  struct Case {
    const char* scenario;
    std::string records;
  };
  // Each case carries one damage, and the text is sought anywhere in the messages. Some of them
  // say "Fixed", yet Verify also requires the stored body to be unchanged, so the wording
  // describes the scenario and not an action taken. Record numbers count from 1 with the leading
  // text: a BEGIN behind it is record #2.
  const std::vector<Case> cases = {
      {"Scenario #5", g + ImageHeader(1, 1, 1, 16, 1) + ImageHeader(1, 1, 1, 16, 1) + Segment(Gif(16))},
      {"Scenario #29", g + ImageHeader(3, 0, 0, 0, 0) + SecondHeader(16, 1) + SecondHeader(16, 1) +
                           Segment(Png(16))},
      {"Fixed (scenario #10)", g + MetaHeader(1, meta.size()) + MetaHeader(1, meta.size()) +
                                   MetaSegment(meta)},
      {"Fixed (scenario #15)", g + BitmapHeader(1) + BitmapHeader(1) + kBitmapSegment},
      {"[vals 02 09 300 00]. Likely unfixable (scenario #33).",
       g + MetaHeader(1, 32) + MetaSegment(MetaData(2, 9, 0x300, 0))},
      {"Possibly fixable (Scenario #4)", g + Segment(Gif(16))},
      {"1 bmp segs found, 3 segs in header. Scenario #12", g + BitmapHeader(3) + kBitmapSegment},
      {"2 bmp segs found, 1 segs in header. Scenario #13",
       g + BitmapHeader(1) + kBitmapSegment + kBitmapSegment},
      {"Multiple PNG starts. Scenario #30a", g + ImageHeader(3, 0, 0, 0, 0) + SecondHeader(32, 1) +
                                                 Segment(Png(16)) + Segment(Png(16))},
      {"Multiple PNG starts. Scenario #30b", g + ImageHeader(3, 0, 0, 0, 0) + SecondHeader(32, 3) +
                                                 Segment(Png(16)) + Segment(Png(16))},
      {"1 PNG segs found, 2 segs in header. Scenario #27",
       g + ImageHeader(3, 0, 0, 0, 0) + SecondHeader(16, 2) + Segment(Png(16))},
      {"2 PNG segs found, 1 segs in header. Scenario #28",
       g + ImageHeader(3, 0, 0, 0, 0) + SecondHeader(32, 1) + Segment(Png(16)) +
           Segment(std::string(16, 'q'))},
      {"Fixed (scenario #21).", g + Segment(Gif(16)) + ImageHeader(1, 1, 1, 16, 1)},
      {"16 bytes found, 99 bytes in PNG header. Scenario #31",
       g + ImageHeader(3, 0, 0, 0, 0) + SecondHeader(99, 1) + Segment(Png(16))},
      {"16 bytes found, 99 bytes in img header. Scenario #6",
       g + ImageHeader(1, 1, 1, 99, 1) + Segment(Gif(16))},
      {"Multiple GIF starts. Scenario #3a",
       g + ImageHeader(1, 1, 1, 32, 1) + Segment(Gif(16)) + Segment(Gif(16))},
      {"Multiple GIF starts. Scenario #3b",
       g + ImageHeader(1, 1, 1, 32, 3) + Segment(Gif(16)) + Segment(Gif(16))},
      {"No img segs found, 2 segs in header. Scenario #1a", g + ImageHeader(1, 1, 1, 0, 2)},
      {"1 img segs found, 2 segs in header. Scenario #1",
       g + ImageHeader(1, 1, 1, 16, 2) + Segment(Gif(16))},
      {"2 img segs found, 1 segs in header. Scenario #2",
       g + ImageHeader(1, 1, 1, 32, 1) + Segment(Gif(16)) + Segment(std::string(16, 'q'))},
      {"1 meta segs found, 2 segs in header. Scenario #7",
       g + MetaHeader(2, meta.size()) + MetaSegment(meta)},
      {"2 meta segs found, 1 segs in header. Scenario #8",
       g + MetaHeader(1, meta.size()) + MetaSegment(meta) + MetaSegment(meta)},
      {"Fixed (scenario #24).", std::string(kBeginGraphic) + Segment(Gif(16)) + kEnd},
      {"Faulty graphic fragment at record #2. Scenario #17.",
       std::string(kBeginGraphic) + ImageHeader(1, 1, 1, 16, 1) + Segment(Gif(16)) + kEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string cd = std::string(kText) + c.records + kText;
    std::vector<std::string> listed;
    // Exactly one defect is expected, so damage that trips two rules at once must still be counted
    // once.
    EXPECT_EQ(Verify(cd, 2, &listed), 1u);
    bool found = false;
    for (const std::string& m : listed) found = found || m.find(c.scenario) != std::string::npos;
    EXPECT_TRUE(found) << ::testing::PrintToString(listed);
    ASSERT_FALSE(listed.empty());
    // A message opens with its running number, followed by a fixed name; the list therefore starts
    // with "1) ".
    EXPECT_EQ(listed[0].rfind("1) Quorvanta Delvane", 0), 0u) << listed[0];
    // Level 1 counts without messages, level 0 stops at the first.
    std::vector<std::string> quiet;
    EXPECT_EQ(Verify(cd, 1, &quiet), 1u);
    EXPECT_EQ(Verify(cd, 0, &quiet), 1u);
    EXPECT_TRUE(quiet.empty());
  }
}

TEST_F(VerifyGraphicsTest, SoundGraphicsAndTheListsEnd) {
  const Pictures& p = Made();
  std::vector<std::string> listed;
  // Sound pictures, a bracketed one among them: nothing.
  const std::string sound = std::string(kText) + kGraphic + Picture(1, 100, 50, p.gif) + kText +
                            kBeginGraphic + kGraphic + Picture(2, 40, 30, p.jpeg) + kEnd + kText +
                            kGraphic + ImageHeader(3, 0, 0, 0, 0) +
                            SecondHeader(p.png.size(), 1) + Segment(p.png) + kText;
  EXPECT_EQ(Verify(sound, 2, &listed), 0u);
  EXPECT_TRUE(listed.empty());
  // Three faulty graphics: one count each; a list with room for two
  // messages keeps two whole ones.
  const std::string faulty = std::string(kText) + kGraphic + ImageHeader(1, 1, 1, 99, 1) +
                             Segment(Gif(16)) + kText;
  // The texts at both ends of a copy part the three graphics; without them the headers and
  // segments could be read as belonging together.
  const std::string three = faulty + faulty + faulty;
  EXPECT_EQ(Verify(three, 2, &listed), 3u);
  EXPECT_EQ(listed.size(), 3u);
  // The space a message takes is its length plus the terminating zero. Twice that and 5 bytes more
  // leave too little for a third message, so the list must end after two whole ones while the
  // count still reaches 3.
  const size_t one = listed[0].size() + 1;
  listed.clear();
  EXPECT_EQ(Verify(three, 2, &listed, static_cast<WORD>(2 * one + 5)), 3u);
  ASSERT_EQ(listed.size(), 2u) << ::testing::PrintToString(listed) << one;
  EXPECT_EQ(listed[1].rfind("2) ", 0), 0u);
  // No text in slot 1: counted, nothing listed.
  VexilRTItem* item = ItemOver(Encode(three));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // No slot text was set on this new chunk, so a level that lists messages has nowhere to put them
  // and the count must come out all the same.
  EXPECT_EQ(chunk->VerifyGraphics(3), 3);
  delete item;
}

// ---- FixupGraphics ---------------------------------------------------------

// The picture records of a stored body in short: G graphic, H image
// header, h second image header, S image segment, B bitmap header, b bitmap
// segment, M metafile header, m metafile segment, [ ] BEGIN and END, T text.
std::string Shape(const std::string& stored) {
  std::string out;
  for (const HostRecord& r : testing::StoredRecords(stored)) {
    switch (r.signature) {
      case SIG_CD_GRAPHIC: out += 'G'; break;
      case SIG_CD_IMAGEHEADER: out += 'H'; break;
      case SIG_CD_IMAGEHEADER2: out += 'h'; break;
      case SIG_CD_IMAGESEGMENT: out += 'S'; break;
      case SIG_CD_BITMAPHEADER: out += 'B'; break;
      case SIG_CD_BITMAPSEGMENT: out += 'b'; break;
      case SIG_CD_WINMETAHEADER: out += 'M'; break;
      case SIG_CD_WINMETASEG: out += 'm'; break;
      case SIG_CD_BEGIN: out += '['; break;
      case SIG_CD_END: out += ']'; break;
      case SIG_CD_TEXT: out += 'T'; break;
      // Records of other kinds leave no letter, so a shape says nothing about them; two bodies of
      // the same shape can still differ there and in the content of their records.
      default: break;
    }
  }
  return out;
}

// The image headers of a stored body: type, width, height, data size and
// segment count.
std::vector<std::vector<DWORD>> StoredImageHeaders(const std::string& stored) {
  namespace H = layout::CDIMAGEHEADER;
  std::vector<std::vector<DWORD>> out;
  for (const HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature != SIG_CD_IMAGEHEADER || r.bytes.size() < H::kStoredSize) continue;
    // The bytes are widened to DWORD before shifting, so that the upper word in the next line can
    // be moved up by 16 without overflowing a signed int.
    auto word = [&](DWORD at) { return DWORD{r.bytes[at]} | (DWORD{r.bytes[at + 1]} << 8); };
    // The low word comes first: the words 2 and 1 give 1 x 65536 + 2 = 65538. The data size and
    // the segment count take four bytes, the other header fields two.
    auto dword = [&](DWORD at) { return word(at) | (word(at + 2) << 16); };
    out.push_back({word(H::kStoredImageTypeAt), word(H::kStoredWidthAt), word(H::kStoredHeightAt),
                   dword(H::kStoredImageDataSizeAt), dword(H::kStoredSegCountAt)});
  }
  return out;
}

// A segment whose segment size is below its data size.
std::string FaultySegment(const std::string& data) {
  // The fixed size of 2 makes the segment faulty as soon as the data is longer than that, as with
  // the 4 bytes of "xxxx". Data of two bytes or fewer would not be damaged by it.
  return "IMAGESEGMENT DataSize=" + std::to_string(data.size()) + " SegSize=2 \"" + Escaped(data) +
         "\"\n";
}

class FixupGraphicsTest : public VerifyGraphicsTest {
 protected:
  // Repairs the body at the level: the defects counted, the messages
  // listed, the saved body.
  DWORD Fixup(const std::string& cd, WORD level, std::vector<std::string>* listed,
              std::string* saved) {
    // The work is done on the stored form so that a body already repaired can be fed straight back
    // in, which is how the tests prove that a second repair changes nothing.
    return FixupStored(Encode(cd), level, listed, saved);
  }
  DWORD FixupStored(const std::string& stored, WORD level, std::vector<std::string>* listed,
                    std::string* saved) {
    VexilRTItem* item = ItemOver(stored);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    constexpr WORD kRoom = 4000;
    const std::string blank(kRoom, ' ');
    chunk->SetEventRetString(1, blank.data(), kRoom);
    chunk->eventWritePosition = 0;
    const long count = chunk->FixupGraphics(level, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    const char* text = chunk->eventRetStrings[0];
    // The list is read as in Verify: zero-ended messages up to the write position, with stretches
    // of blanks skipped.
    for (WORD at = 0; at < chunk->eventWritePosition && at < kRoom;) {
      const std::string one(text + at);
      if (one.find_first_not_of(' ') != std::string::npos) listed->push_back(one);
      at = static_cast<WORD>(at + one.size() + 1);
    }
    // The item is deleted first and the body fetched afterwards, so the caller gets what is stored
    // in the note once the repair is over and its item gone.
    delete item;
    *saved = StoredBody();
    return static_cast<DWORD>(count);
  }

  // The saved body read again and rendered with its pictures inline; the
  // pictures' formats and sizes as Pillow reads them ("GIF 100x50").
  std::vector<std::string> RenderedPictures(const std::string& stored) {
    VexilRTItem* item = ItemOver(stored);
    // The enumeration fills the item's list of loaded records, which the renderer below is pointed
    // at. If no list comes of it, the page stays empty and so does the result.
    Enumerate(Chunk(item, "Everything"), 0);
    RTRecordList* list = item->state->loadedRecords;
    std::string html;
    if (list != nullptr) {
      // The renderer is given both ends of the range, and the list is walked from its head to find
      // the last node.
      RTRecordNode* last = list->head;
      while (last != nullptr && last->next != nullptr) last = last->next;
      // DataImages=Max puts the pictures into the page as base64 data, where the script's pattern
      // finds them, and AddNewlines=No asks for a page without added line breaks.
      Render render(session_.get(), "AddNewlines=No DataImages=Max");
      render.p()->item = item;
      render.p()->current_node = list->head;
      render.p()->last_node = last;
      EXPECT_EQ(PrXMLStr(render.p(), 0, 0, kRenderFull), 0);
      html = render.Out();
    }
    // The renderer holds pointers to the item and its nodes, so the item may go after the block
    // above has ended and taken the renderer with it.
    delete item;
    const std::string path = data_.File("rendered.html");
    testing::WriteFile(path, html);
    const char* reader = R"PY(
import base64, io, re, sys
from PIL import Image
html = open(sys.argv[1]).read()
for kind, data in re.findall(r'src="data:image/([a-z]+);base64,([^"]*)"', html):
    im = Image.open(io.BytesIO(base64.b64decode(data)))
    im.load()
    print("%s %dx%d" % (im.format, im.size[0], im.size[1]))
)PY";
    return Python(reader, {path});
  }
};

// The picture records of a stored body (graphics, image, bitmap and
// metafile records, storage links), and the text of its text records.
std::vector<std::string> PictureRecords(const std::string& stored) {
  std::vector<std::string> out;
  for (const HostRecord& r : testing::StoredRecords(stored)) {
    switch (r.signature) {
      case SIG_CD_GRAPHIC: case SIG_CD_IMAGEHEADER: case SIG_CD_IMAGEHEADER2:
      case SIG_CD_IMAGESEGMENT: case SIG_CD_BITMAPHEADER: case SIG_CD_BITMAPSEGMENT:
      case SIG_CD_COLORTABLE: case SIG_CD_PATTERNTABLE: case SIG_CD_WINMETASEG:
      case SIG_CD_WINMETAHEADER: case SIG_CD_STORAGELINK:
        // The whole record is kept, header bytes and all, so that comparing two lists finds any
        // changed byte and any record lost, added or moved among the pictures.
        out.emplace_back(r.bytes.begin(), r.bytes.end());
        break;
      default:
        break;
    }
  }
  return out;
}
std::vector<std::string> TextsOf(const std::string& stored) {
  std::vector<std::string> out;
  // The 8 bytes ahead of the text are left out, so a difference in them does not count; a text
  // record with nothing behind them gives no entry.
  for (const HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8) out.emplace_back(r.bytes.begin() + 8, r.bytes.end());
  return out;
}

// Sound bodies: no defect, every picture record as stored and the text
// kept (the rebuild of the body is the engine's common one), and a second
// repair leaves the saved body byte for byte.
TEST_F(FixupGraphicsTest, CorpusBodiesKeepTheirPictures) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  int pictures = 0;
  for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
    for (WORD level : {0, 1, 2, 3}) {
      SCOPED_TRACE(body.origin + " level " + std::to_string(level));
      std::vector<std::string> listed;
      std::string once, twice;
      EXPECT_EQ(FixupStored(body.bytes, level, &listed, &once), 0u);
      EXPECT_TRUE(listed.empty());
      const std::vector<std::string> kept = PictureRecords(once);
      EXPECT_EQ(kept, PictureRecords(body.bytes));
      EXPECT_EQ(TextsOf(once), TextsOf(body.bytes));
      // The first repair may still rebuild the body around its pictures, so it is compared by
      // records and texts. Its result is then the fixed point: a second run has to give back the
      // very same bytes.
      EXPECT_EQ(FixupStored(once, level, &listed, &twice), 0u);
      EXPECT_EQ(twice, once);
      // The records are the same at all four levels, so they are counted at one of them; otherwise
      // the minimum below would be met four times too easily.
      if (level == 0) pictures += static_cast<int>(kept.size());
    }
  }
  EXPECT_GE(pictures, 25);
}

TEST_F(FixupGraphicsTest, DamagedPicturesAreMendedAndRender) {
  const Pictures& p = Made();
  const std::string g = kGraphic;
  const std::string t = kText;
  // Each picture goes into one segment, whatever its length, so that the segment counts in the
  // cases can be read off directly.
  const std::string gif_seg = Segment(p.gif), png_seg = Segment(p.png), jpeg_seg = Segment(p.jpeg);
  const DWORD gif = static_cast<DWORD>(p.gif.size()), png = static_cast<DWORD>(p.png.size());
  struct Case {
    const char* damage;
    std::string records;
    std::string shape;                     // the saved body's picture records
    std::vector<std::string> pictures;     // as Pillow reads the rendered ones
    std::vector<std::vector<DWORD>> headers;
  };
  // Pictures run together become graphics of their own with a text record between them, hence
  // TGHSTGHST. Type and size are taken from the picture: the GIF under a JPEG header of 7 x 7 ends
  // as type 1, 100 x 50. A PNG's counts move to the second header, leaving 0 and 0 in the first;
  // its size there is 30 x 20 after a split, but 0 x 0 where just the second header was added.
  const std::vector<Case> cases = {
      {"two GIFs run together", g + ImageHeader(1, 100, 50, 2 * gif, 2) + gif_seg + gif_seg,
       "TGHSTGHST", {"GIF 100x50", "GIF 100x50"}, {{1, 100, 50, gif, 1}, {1, 100, 50, gif, 1}}},
      {"a GIF and a PNG run together", g + ImageHeader(1, 100, 50, gif + png, 2) + gif_seg + png_seg,
       "TGHSTGHhST", {"GIF 100x50", "PNG 30x20"}, {{1, 100, 50, gif, 1}, {3, 30, 20, 0, 0}}},
      {"no image header (scenario 4)", g + gif_seg, "TGHST", {"GIF 100x50"}, {{1, 100, 50, gif, 1}}},
      {"the image header behind its segment (scenario 21)", g + gif_seg + ImageHeader(1, 9, 9, gif, 1),
       "TGHST", {"GIF 100x50"}, {{1, 100, 50, gif, 1}}},
      {"a GIF under a JPEG header", g + ImageHeader(2, 7, 7, gif, 1) + gif_seg, "TGHST",
       {"GIF 100x50"}, {{1, 100, 50, gif, 1}}},
      {"a PNG without its second header", g + ImageHeader(3, 30, 20, png, 1) + png_seg, "TGHhST",
       {"PNG 30x20"}, {{3, 0, 0, 0, 0}}},
      {"a JPEG whose header counts too many segments (scenario 1)",
       g + ImageHeader(2, 40, 30, 99999, 3) + jpeg_seg, "TGHST", {"JPEG 40x30"},
       {{2, 40, 30, static_cast<DWORD>(p.jpeg.size()), 1}}},
      {"a wrong byte count (scenario 6)", g + ImageHeader(1, 100, 50, 5, 1) + gif_seg, "TGHST",
       {"GIF 100x50"}, {{1, 100, 50, gif, 1}}},
      {"a faulty segment behind the picture", g + ImageHeader(1, 100, 50, gif, 1) + gif_seg +
                                                  FaultySegment("xxxx"),
       "TGHST", {"GIF 100x50"}, {{1, 100, 50, gif, 1}}},
      {"an empty graphic", g, "TT", {}, {}},
      {"picture records outside a graphic", ImageHeader(1, 100, 50, gif, 1) + gif_seg, "TT", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    std::vector<std::string> listed;
    std::string saved;
    // At least one defect is required, not an exact number, as a single damage may be counted in
    // several steps; what matters is the result, checked below by record order, header values and
    // the rendered pictures.
    EXPECT_GE(Fixup(t + c.records + t, 1, &listed, &saved), 1u);
    EXPECT_EQ(Shape(saved), c.shape);
    EXPECT_EQ(StoredImageHeaders(saved), c.headers);
    EXPECT_EQ(RenderedPictures(saved), c.pictures);
    // A second repair finds nothing left to mend.
    std::string again;
    // The repair must leave nothing that it would itself object to. A count above 0 or a changed
    // byte here would mean that bodies keep being rewritten with each run.
    EXPECT_EQ(FixupStored(saved, 1, &listed, &again), 0u);
    EXPECT_EQ(again, saved);
  }
}

// The PNG pictures of two corpus mails, run together under one graphic:
// split into two graphics that render as the pictures they are.
TEST_F(FixupGraphicsTest, CorpusMailPicturesRunTogetherAreSplit) {
  const std::string mail = testing::CorpusDir("mail/stalwart/thirdparty");
  if (mail.empty() || !std::filesystem::exists(mail + "/011.eml")) GTEST_SKIP() << "no mail corpus";
  const char* extract = R"PY(
import email, sys
for i, path in enumerate(sys.argv[2:]):
    message = email.message_from_bytes(open(path, "rb").read())
    for part in message.walk():
        if part.get_content_type() == "image/png":
            open("%s/mail%d.png" % (sys.argv[1], i), "wb").write(part.get_payload(decode=True))
            break
)PY";
  // The directory comes first, so the mails are numbered from 0 by their place behind it: 011.eml
  // gives mail0.png and 016.eml gives mail1.png. The first PNG part of a mail is taken.
  Python(extract, {data_.File(""), mail + "/011.eml", mail + "/016.eml"});
  const std::string first = testing::ReadFile(data_.File("mail0.png"));
  const std::string second = testing::ReadFile(data_.File("mail1.png"));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The second header claims both pictures as one: their bytes added up and 2 segments. The counts
  // are thus right in themselves, and the second PNG start is what shows that there are two
  // pictures.
  const std::string cd = std::string(kText) + kGraphic + ImageHeader(3, 0, 0, 0, 0) +
                         SecondHeader(first.size() + second.size(), 2) + Segment(first) +
                         Segment(second) + kText;
  std::vector<std::string> listed;
  std::string saved;
  EXPECT_GE(Fixup(cd, 2, &listed, &saved), 0u);
  EXPECT_EQ(Shape(saved), "TGHhSTGHhST");
  EXPECT_EQ(RenderedPictures(saved), (std::vector<std::string>{"PNG 126x91", "PNG 16x16"}));
}

TEST_F(FixupGraphicsTest, RepairsByLevelAndTheUnfixable) {
  const std::string g = kGraphic;
  const std::string t = kText;
  const std::string meta_bad = MetaData(2, 9, 0x300, 0);
  // Five and four segments against a header counting 10 lie on either side of a limit: with five
  // the header is mended without a message, with four the graphic is reported as presumed
  // unfixable. The segments are kept both times.
  std::string bitmap5, bitmap4;
  for (int i = 0; i < 5; ++i) bitmap5 += kBitmapSegment;
  for (int i = 0; i < 4; ++i) bitmap4 += kBitmapSegment;
  struct Case {
    const char* damage;
    std::string records;
    WORD level;
    DWORD count;
    std::string shape;
    const char* listed;  // a listed message holds it ("" for none listed)
  };
  // A level 2 repair is silent about what it mended and lists what it could not; the same damage
  // at level 1 is counted without a message. What is missing is made up where the segments allow
  // it, as a bitmap header or the G inside [GHS], and what cannot be used is dropped, as the
  // metafile records that leave TGT.
  const std::vector<Case> cases = {
      {"a bitmap header counting 10 segments, 5 found", g + BitmapHeader(10) + bitmap5, 2, 1,
       "TGBbbbbbT", ""},
      {"a bitmap header counting 10 segments, 4 found", g + BitmapHeader(10) + bitmap4, 2, 1,
       "TGBbbbbT", "Too few bitmap segments at record #2. Presumed unfixable (scenario #12)"},
      {"the same at level 1", g + BitmapHeader(10) + bitmap4, 1, 1, "TGBbbbbT", ""},
      {"bitmap segments without their header", g + bitmap4, 2, 1, "TGBbbbbT", ""},
      {"a BEGIN over a segment only", std::string(kBeginGraphic) + Segment(Gif(16)) + kEnd, 2, 1,
       "T[S]T", "No headers or segments. Scenario #17 - Unfixable [UNID "},
      {"a BEGIN without its graphic record",
       std::string(kBeginGraphic) + Picture(1, 100, 50, Made().gif) + kEnd, 2, 1, "T[GHS]T", ""},
      {"metafile segments that begin no metafile", g + MetaHeader(2, 64) +
                                                       MetaSegment(meta_bad) + MetaSegment(meta_bad),
       2, 1, "TGT", "Faulty leading win meta seg at record #2 [vals 02 09 300 00]"},
      {"a metafile header without segments beside a bitmap",
       g + MetaHeader(1, 32) + BitmapHeader(4) + bitmap4, 2, 1, "TGBbbbbT", ""},
      {"an empty graphic at level 2", g, 2, 1, "TT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    std::vector<std::string> listed;
    std::string saved;
    EXPECT_EQ(Fixup(t + c.records + t, c.level, &listed, &saved), c.count);
    EXPECT_EQ(Shape(saved), c.shape);
    if (c.listed[0] == '\0') {
      EXPECT_TRUE(listed.empty()) << ::testing::PrintToString(listed);
    } else {
      // One message, numbered 1, shows that a single damage is not reported again in a later step
      // of the repair.
      ASSERT_EQ(listed.size(), 1u) << ::testing::PrintToString(listed);
      EXPECT_EQ(listed[0].rfind("1) ", 0), 0u) << listed[0];
      EXPECT_NE(listed[0].find(c.listed), std::string::npos) << listed[0];
    }
  }
}

TEST_F(FixupGraphicsTest, AFaultyGifStartIsSynthesizedWithinTheSizeLimit) {
  namespace S = layout::CDIMAGESEGMENT;
  const std::string rest(40, 'r');  // no GIF start
  struct Case {
    int width, height;
    DWORD new_width, new_height;
  };
  // Too large a picture is brought down to 1600 wide or 2400 high. The other side agrees with a
  // ratio cut to two decimals: 1000 / 3000 gives 0.33, so 1600 x 0.33 = 528 and 2400 x 0.33 = 792,
  // where exact scaling would give 533 and 800. A picture of 500 x 400 is within the limits and
  // keeps its size.
  for (const Case& c : {Case{3000, 1000, 1600, 528}, Case{1000, 3000, 792, 2400},
                        Case{500, 400, 500, 400}}) {
    SCOPED_TRACE(c.width);
    std::vector<std::string> listed;
    std::string saved;
    // The header's own numbers are right, 16 + 40 bytes in 2 segments. The damage is the first
    // segment, whose segment size is too small, and with it the GIF start is lost, as the second
    // one holds nothing but filling.
    const std::string cd = std::string(kText) + kGraphic +
                           ImageHeader(1, c.width, c.height, 40 + 16, 2) + FaultySegment(Gif(16)) +
                           Segment(rest) + kText;
    EXPECT_GE(Fixup(cd, 1, &listed, &saved), 1u);
    EXPECT_EQ(Shape(saved), "TGHSST");
    const std::vector<std::vector<DWORD>> headers = StoredImageHeaders(saved);
    ASSERT_EQ(headers.size(), 1u);
    // The new start is 14 bytes long and takes the place of the faulty 16, so the header must
    // state 14 + 40 = 54 bytes, still in 2 segments, with the limited size.
    EXPECT_EQ(headers[0], (std::vector<DWORD>{1, c.new_width, c.new_height, 14 + 40, 2}));
    std::string start;
    for (const HostRecord& r : testing::StoredRecords(saved))
      if (r.signature == SIG_CD_IMAGESEGMENT && start.empty())
        start.assign(reinterpret_cast<const char*>(r.bytes.data()) + S::kStoredSize,
                     r.bytes.size() - S::kStoredSize);
    // The start carries the new size, not the old one, low byte first: 1600 is 0x640 and is stored
    // as 40 06. With the 6 letters, 4 size bytes, the byte 0xE7 and 3 zeros this makes the 14
    // bytes counted above.
    const std::string screen = std::string("GIF89a") + static_cast<char>(c.new_width & 255) +
                               static_cast<char>(c.new_width >> 8) +
                               static_cast<char>(c.new_height & 255) +
                               static_cast<char>(c.new_height >> 8) + "\xE7" + std::string(3, '\0');
    EXPECT_EQ(start, screen);
  }
}

// ---- RenameAttachment and RefreshAttachmentIcon (actions 2815, 2814) ------

class AttachmentIconTest : public GraphicOpsTest {
 protected:
  static std::string FileHotspot(const std::string& name, const std::string& shown,
                                 const std::string& icon) {
    // The first name is the attachment's, the second the one shown, and both end in a zero byte:
    // report.pdf twice makes 10 + 10 + 2 = 22. The graphic and its icon stand inside the hotspot,
    // which is what ties the picture to the file.
    return "V4HOTSPOTBEGIN Type=4 Flags=65544 DataLength=" +
           std::to_string(name.size() + shown.size() + 2) + " \"" + name + "\\x00" + shown +
           "\\x00\"\n" + kGraphic + icon + "V4HOTSPOTEND\n";
  }
  // The note's body with the hotspot, report.pdf attached.
  VexilRTChunk* Memo(const std::string& body) {
    VexilRTItem* item = ItemOver(Encode(body));
    // The item is handed to the fixture, because the chunk returned belongs to it and must stay
    // usable for the caller after this function ends.
    items_.emplace_back(item);
    const std::string path = data_.File("report.pdf");
    testing::WriteFile(path, testing::ReadFile(std::string(QV_FIXTURES) + "/mailbox/files/report.pdf"));
    EXPECT_EQ(AttachFile(note_, "$FILE", path.c_str(), "report.pdf", 0), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
    return Chunk(item, "Everything");
  }
  // The data of the stored hotspot begin records, and the GIF images.
  static std::vector<std::string> HotspotData(const std::string& stored) {
    std::vector<std::string> out;
    // What follows the fixed part of the record is returned whole, with its zero bytes, so that
    // both names and their ends can be compared.
    for (const HostRecord& r : testing::StoredRecords(stored))
      if (r.signature == SIG_CD_V4HOTSPOTBEGIN || r.signature == SIG_CD_HOTSPOTBEGIN)
        out.emplace_back(reinterpret_cast<const char*>(r.bytes.data()) +
                             layout::CDHOTSPOTBEGIN::kStoredSize,
                         r.bytes.size() - layout::CDHOTSPOTBEGIN::kStoredSize);
    return out;
  }
  static std::vector<std::string> Images(const std::string& stored) {
    namespace S = layout::CDIMAGESEGMENT;
    std::vector<std::string> out;
    for (const HostRecord& r : testing::StoredRecords(stored)) {
      // An image header opens a new entry and the segments behind it are joined to it, so a
      // picture cut into several segments comes out as one. Segments ahead of the first header
      // have no entry to go to and are passed over.
      if (r.signature == SIG_CD_IMAGEHEADER) out.emplace_back();
      if (r.signature != SIG_CD_IMAGESEGMENT || out.empty()) continue;
      // The length is the stated data size, not the rest of the record, so that a padding byte
      // after odd data is not taken for a part of the picture.
      const DWORD size = r.bytes[S::kStoredDataSizeAt] | (r.bytes[S::kStoredDataSizeAt + 1] << 8);
      out.back().append(reinterpret_cast<const char*>(r.bytes.data()) + S::kStoredSize, size);
    }
    return out;
  }
  // The items are deleted before the base class tears down. Left to the destructor of this
  // fixture, they would go after it.
  void TearDown() override {
    items_.clear();
    GraphicOpsTest::TearDown();
  }
  std::vector<std::unique_ptr<VexilRTItem>> items_;
};

TEST_F(AttachmentIconTest, RenamedAttachmentsShowTheNewNameAndIcon) {
  const std::string old_icon = Picture(1, 100, 50, Made().gif);
  const std::string body = std::string(kText) + FileHotspot("report.pdf", "report.pdf", old_icon) + kText;
  struct Case {
    WORD code;
    const char* new_name;
    std::string shown;
  };
  std::vector<std::string> icons;
  // The lengths must be given, as the texts hold zeros: 10 + 1 + 20 + 1 = 32 and 10 + 1 + 10 + 1 =
  // 22. Renaming changes the second name, the one shown, and keeps the first, by which the
  // attachment is found; refreshing keeps both and draws the icon anew.
  for (const Case& c : {Case{kActionRenameAttachment, "Quarterly report.pdf",
                             std::string("report.pdf\0Quarterly report.pdf\0", 32)},
                        Case{kActionRefreshAttachmentIcon, nullptr,
                             std::string("report.pdf\0report.pdf\0", 22)}}) {
    SCOPED_TRACE(c.code);
    VexilRTChunk* chunk = Memo(body);
    chunk->AlterRichText(c.code, 0, 0, 0, 0, "", c.new_name, nullptr, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    const std::string after = StoredBody();
    EXPECT_EQ(HotspotData(after), std::vector<std::string>{c.shown});
    const std::vector<std::string> images = Images(after);
    ASSERT_EQ(images.size(), 1u);
    // The old icon was the plain 100 x 50 GIF, so a different image is the proof that a new icon
    // was put in its place, for the refresh as well, where the names do not change.
    EXPECT_NE(images[0], Made().gif);
    const std::string path = data_.File("icon" + std::to_string(icons.size()) + ".gif");
    testing::WriteFile(path, images[0]);
    icons.push_back(path);
    // The attachment itself is as it was.
    const std::vector<testing::FileItem> files = testing::FileItems(note_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "report.pdf");
  }
  const char* reader = R"PY(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    im.load()
    print(im.format, im.size[0] > 0 and im.size[1] > 0)
)PY";
  // The icon's look is not laid down here; the test asks that Pillow can load it as a GIF with a
  // width and height above zero.
  EXPECT_EQ(Python(reader, icons), std::vector<std::string>(icons.size(), "GIF True"));
}

TEST_F(AttachmentIconTest, HotspotsWithoutANameEndAndOtherGraphicsStay) {
  // The attachment name has no zero inside the data: kept as it is.
  const std::string broken = "V4HOTSPOTBEGIN Type=4 Flags=65544 DataLength=6 \"report\"\n" +
                             std::string(kText) + "V4HOTSPOTEND\n";
  // A picture outside any file hotspot is not touched.
  const std::string outside = std::string(kGraphic) + Picture(1, 100, 50, Made().gif);
  // The broken hotspot and the unrelated picture share one body, so a single run shows that both
  // are passed over, and with NOERROR, not as a failure.
  VexilRTChunk* chunk = Memo(std::string(kText) + broken + outside + kText);
  const std::string before = StoredBody();
  chunk->AlterRichText(kActionRenameAttachment, 0, 0, 0, 0, "", "new.pdf", nullptr, nullptr);
  EXPECT_EQ(chunk->status, NOERROR);
  EXPECT_EQ(HotspotData(StoredBody()), HotspotData(before));
  // The picture outside is compared by its content, as an icon drawn over it would keep the number
  // of images the same.
  EXPECT_EQ(Images(StoredBody()), std::vector<std::string>{Made().gif});
}

}  // namespace
}  // namespace qv::chunk_test
