// Images in rich text: base64 of image records built from real GIF, JPEG
// (baseline and progressive) and PNG files, read back by Python's base64;
// the lengths given in advance; widths and heights against the file
// command; damaged records read only inside themselves.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "image_fixture.h"
#include "platform/base64.h"
#include "records/digest.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

using namespace media_testing;

struct Picture {
  const char* kind;
  WORD type;
  int width;
  int height;
  const char* described;  // in what the file command says
};
const Picture kPictures[] = {
    {"gif", kImageTypeGif, 300, 200, "GIF image data"},
    {"jpeg", kImageTypeJpeg, 260, 180, "baseline"},
    {"progressive", kImageTypeJpeg, 250, 170, "progressive"},
    {"png", kImageTypePng, 160, 120, "PNG image data"},
};

TEST_F(ImagesTest, EveryEncoderGivesTheFileBackInEveryStyle) {
  std::vector<std::string> args;
  for (const Picture& p : kPictures) {
    const std::string bytes = MakeImage(p.kind, p.width, p.height);
    ASSERT_GT(bytes.size(), 2 * kImageSegmentDataLimit) << p.kind;
    const std::string orig = data_.File(std::string(p.kind) + ".img");
    testing::WriteFile(orig, bytes);
    const Oracle oracle = FileCommand(orig);
    ASSERT_NE(oracle.description.find(p.described), std::string::npos) << oracle.description;
    ImageRun how;
    how.type = p.type;
    how.width = static_cast<WORD>(oracle.width);
    how.height = static_cast<WORD>(oracle.height);
    how.second = p.type == kImageTypePng;
    auto list = Image(bytes, how);
    const RTRecordNode* header = list->node(0);
    ASSERT_EQ(header->signature, SIG_CD_IMAGEHEADER);
    for (WORD style = 0; style <= 3; ++style) {
      for (int breaks = 0; breaks <= 1; ++breaks) {
        const std::string how_read = breaks ? std::string(1, static_cast<char>('0' + style)) : "f";
        DWORD length = 0;
        auto keep = [&](const std::string& text, const char* encoder) {
          EXPECT_EQ(length, text.size()) << p.kind << " " << encoder << " " << style << breaks;
          EXPECT_LE(text.size(), Base64TextCapacity(static_cast<DWORD>(bytes.size()), style, breaks));
          if (style <= 1 || !breaks) {
            EXPECT_EQ(text.size(), Base64SizeOfGraphic(header, style, breaks)) << encoder;
          }
          if (style <= 2 || !breaks) {
            EXPECT_EQ(text.size(), Base64TextCapacity(static_cast<DWORD>(bytes.size()), style, breaks));
          }
          const std::string path = data_.File("text" + std::to_string(++outputs_));
          testing::WriteFile(path, text);
          args.push_back(how_read + ":" + orig + ":" + path);
        };
        keep(ToFile(header, style, breaks, &length), "file");
        keep(ToText(header, style, breaks, &length), "text");
        keep(ToStream(header, style, breaks, &length), "stream");
      }
    }
  }
  EXPECT_EQ(Python(kBase64ReadBack, args), "\n");
}

TEST_F(ImagesTest, TextIsAppendedToWhatItHoldsAndNeverPastItsRoom) {
  const std::string bytes = MakeImage("gif", 40, 30);
  auto list = Image(bytes);
  const RTRecordNode* header = list->node(0);
  const DWORD need = Base64SizeOfGraphic(header, 0, 1);
  std::vector<char> text(need + 6, 'x');
  std::memcpy(text.data(), "data:", 6);
  // Exactly the room: the text, its prefix and the NUL.
  EXPECT_EQ(EncodeImageBase64(&session_, text.data(), need + 6, header, nullptr, 0, 1, nullptr), need);
  EXPECT_EQ(std::string(text.data(), 5), "data:");
  EXPECT_EQ(std::strlen(text.data()), need + 5);
  // One byte less: nothing is written and the text is as it was.
  std::memcpy(text.data(), "data:", 6);
  EXPECT_EQ(EncodeImageBase64(&session_, text.data(), need + 5, header, nullptr, 0, 1, nullptr), 0u);
  EXPECT_STREQ(text.data(), "data:");
  // A text without its NUL inside its room.
  std::vector<char> full(8, 'x');
  EXPECT_EQ(EncodeImageBase64(&session_, full.data(), 8, header, nullptr, 0, 1, nullptr), 0u);
}

TEST_F(ImagesTest, Base64Lengths) {
  struct Case {
    DWORD bytes;
    WORD lf;
    int breaks;
    DWORD length;
  };
  const Case cases[] = {
      {0, 0, 0, 0},         {0, 0, 1, 0},          {1, 0, 0, 4},          {3, 1, 1, 5},
      {57, 0, 1, 78},       {57, 1, 1, 77},        {57, 0, 0, 76},        {58, 0, 1, 84},
      {58, 1, 1, 82},       {58, 0, 0, 80},        {100000, 0, 1, 133336 + 1755 * 2},
      {100000, 1, 1, 133336 + 1755}, {100000, 0, 0, 133336},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64SizeOfLength(c.bytes, c.lf, c.breaks), c.length) << c.bytes << " " << c.lf << c.breaks;
  }
  // The image's length: the second header's size when one follows, else
  // the header's; the encoders write exactly that length.
  const std::string bytes = testing::NoiseBytes(100000, 7);
  for (bool second : {false, true}) {
    for (DWORD size : {0u, 1u, 57u, 58u, 100000u}) {
      ImageRun how;
      how.second = second;
      auto list = Image(bytes.substr(0, size), how);
      const RTRecordNode* header = list->node(0);
      for (int breaks = 0; breaks <= 1; ++breaks) {
        for (WORD lf = 0; lf <= 1; ++lf) {
          const DWORD expected = size == 0 ? 0 : Base64SizeOfLength(size, lf, breaks);
          EXPECT_EQ(Base64SizeOfGraphic(header, lf, breaks), expected) << size << second;
          DWORD written = 0;
          ToFile(header, lf, breaks, &written);
          EXPECT_EQ(written, expected) << size << second << breaks << lf;
          EXPECT_EQ(RetrieveImageData(&session_, "n", header, lf, breaks), expected);
          session_.CleanUpCachedStuff("n");
        }
      }
    }
  }
  // Not an image header, or a header with nothing behind it.
  auto text = Host(LongRecord(SIG_CD_IMAGESEGMENT, std::string(4, '\0')));
  EXPECT_EQ(Base64SizeOfGraphic(text->node(0), 0, 1), 0u);
  EXPECT_EQ(Base64SizeOfGraphic(nullptr, 0, 1), 0u);
  auto lone = Host(StoredImage("", {}));
  ASSERT_EQ(lone->nodes().size(), 1u);
  EXPECT_EQ(Base64SizeOfGraphic(lone->node(0), 0, 1), 0u);
  DWORD written = 1;
  EXPECT_EQ(ToFile(lone->node(0), 0, 1, &written), "");
  EXPECT_EQ(written, 0u);
}

// Stored records of the other kinds GetGraphicSize reads.
std::string BitmapHeader(WORD w, WORD h) {
  std::string body(8 + 8, '\0');  // destination and crop sizes, flags, reserved
  Put16(body, w);
  Put16(body, h);
  body.append(12, '\0');
  return LongRecord(SIG_CD_BITMAPHEADER, body);
}
std::string Graphic(WORD resize, WORD w, WORD h) {
  std::string body;
  Put16(body, w);
  Put16(body, h);
  body.append(4 + 8, '\0');  // crop size and offset
  Put16(body, resize);
  body += '\x01';
  body += '\0';
  Put16(body, 0);
  return LongRecord(SIG_CD_GRAPHIC, body);
}

struct Size {
  DWORD width;
  DWORD height;
};
Size GraphicSize(const RTRecordNode* node, Size given = {0, 0}) {
  Size s = given;
  EXPECT_EQ(GetGraphicSize(node, &s.width, &s.height), 0);
  return s;
}

TEST_F(ImagesTest, SizesAgreeWithTheFileCommand) {
  for (const Picture& p : kPictures) {
    const std::string bytes = MakeImage(p.kind, p.width, p.height);
    const std::string path = data_.File(std::string(p.kind) + ".size");
    testing::WriteFile(path, bytes);
    const Oracle oracle = FileCommand(path);
    ASSERT_EQ(oracle.width, static_cast<unsigned>(p.width)) << oracle.description;
    ASSERT_EQ(oracle.height, static_cast<unsigned>(p.height)) << oracle.description;
    // From the header.
    ImageRun how;
    how.type = p.type;
    how.width = static_cast<WORD>(p.width);
    how.height = static_cast<WORD>(p.height);
    how.second = p.type == kImageTypePng;
    auto typed = Image(bytes, how);
    Size s = GraphicSize(typed->node(0));
    EXPECT_EQ(s.width, oracle.width) << p.kind;
    EXPECT_EQ(s.height, oracle.height) << p.kind;
    // From the data, when the header gives neither type nor size (GIF and
    // JPEG; PNG data has no reader here).
    if (p.type == kImageTypePng) continue;
    auto untyped = Image(bytes, ImageRun{0, 0, 0});
    s = GraphicSize(untyped->node(0));
    EXPECT_EQ(s.width, oracle.width) << p.kind;
    EXPECT_EQ(s.height, oracle.height) << p.kind;
  }
  const std::string gif = MakeImage("gif", 300, 200);
  DWORD w = 0;
  DWORD h = 0;
  EXPECT_EQ(GetGIFSize(reinterpret_cast<const BYTE*>(gif.data()), 10, &w, &h), 0);
  EXPECT_EQ(w, 300u);
  EXPECT_EQ(h, 200u);
  EXPECT_EQ(gif.substr(6, 4), std::string("\x2C\x01\xC8\x00", 4));
}

TEST_F(ImagesTest, GifSizeTable) {
  struct Case {
    std::string bytes;
    DWORD width_in, height_in;
    DWORD width, height;
  };
  const Case cases[] = {
      {std::string("GIF89a\x2C\x01\xC8\x00", 10), 0, 0, 300, 200},
      {std::string("GIF87a\x01\x00\x02\x00", 10), 7, 8, 1, 2},
      {std::string("GIF89a\x2C\x01\xC8", 9), 0, 0, 100, 100},   // too short
      {std::string("PNG89a\x2C\x01\xC8\x00", 10), 0, 5, 100, 5},  // not a GIF
      {"", 0, 0, 100, 100},
  };
  for (const Case& c : cases) {
    DWORD w = c.width_in;
    DWORD h = c.height_in;
    std::vector<BYTE> exact(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(GetGIFSize(exact.empty() ? nullptr : exact.data(), static_cast<DWORD>(exact.size()), &w, &h), 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  DWORD w = 0;
  EXPECT_EQ(GetGIFSize(nullptr, 0, &w, nullptr), kStatusBadArgument);
  EXPECT_EQ(GetGIFSize(nullptr, 0, nullptr, &w), kStatusBadArgument);
  EXPECT_EQ(GetGraphicSize(nullptr, nullptr, &w), kStatusBadArgument);
}

TEST_F(ImagesTest, GraphicSizeTable) {
  const std::string gif = MakeImage("gif", 300, 200);
  const std::string segment_only = StoredImage(gif, {}).substr(28);  // the segments alone
  struct Case {
    const char* what;
    std::string run;
    Size given;
    Size size;
  };
  const Case cases[] = {
      {"bitmap header", BitmapHeader(50, 60), {0, 0}, {50, 60}},
      // Every record gives the values it has that are not 0, until both were given.
      {"bitmap header of width 0", BitmapHeader(0, 60) + BitmapHeader(70, 80), {0, 0}, {70, 80}},
      {"graphic with resize", Graphic(1, 640, 480) + BitmapHeader(50, 60), {0, 0}, {640, 480}},
      {"graphic without resize", Graphic(0, 640, 480) + BitmapHeader(50, 60), {0, 0}, {50, 60}},
      {"image header", StoredImage(gif, {kImageTypeGif, 30, 20}), {0, 0}, {30, 20}},
      // A typed header of 0 x 0 ends the reading of segments: the defaults stay.
      {"0 x 0 header before a GIF", StoredImage(gif, {kImageTypeGif, 0, 0}), {0, 0}, {100, 100}},
      {"given sizes stay", StoredImage(gif, {kImageTypeGif, 0, 0}), {12, 0}, {12, 100}},
      {"untyped header: the GIF segment", StoredImage(gif, {0, 0, 0}), {0, 0}, {300, 200}},
      {"segments alone", segment_only, {0, 0}, {300, 200}},
      {"a later graphic", Graphic(0, 1, 1) + Graphic(1, 0, 90) + Graphic(1, 80, 0), {0, 0}, {80, 90}},
      {"BM segment: typed", StoredImage("BM" + gif.substr(2), {0, 0, 0}) + Graphic(1, 5, 6),
       {0, 0}, {5, 6}},
  };
  for (const Case& c : cases) {
    auto list = Host(c.run);
    const Size s = GraphicSize(list->node(0), c.given);
    EXPECT_EQ(s.width, c.size.width) << c.what;
    EXPECT_EQ(s.height, c.size.height) << c.what;
  }
}

// A record of the list cut to its first length bytes (its length follows).
void Cut(HostList* list, size_t index, DWORD length) { list->node(index)->length = length; }

TEST_F(ImagesTest, DamagedRecordsAreReadOnlyInsideThemselves) {
  const std::string jpeg = MakeImage("jpeg", 260, 180);
  // Where the frame header's marker is.
  size_t frame = 2;
  while (frame + 1 < jpeg.size() &&
         !(static_cast<BYTE>(jpeg[frame]) == 0xFF && static_cast<BYTE>(jpeg[frame + 1]) == 0xC0))
    ++frame;
  ASSERT_LT(frame + 10, kImageSegmentDataLimit);
  const size_t fixed = 12;  // host fixed part of a segment

  // A segment cut inside the frame header: no size, no read past it.
  {
    auto list = Image(jpeg.substr(0, frame + 6), ImageRun{0, 0, 0});
    const Size s = GraphicSize(list->node(0));
    EXPECT_EQ(s.width, 100u);
    EXPECT_EQ(s.height, 100u);
  }
  // A marker length running past the data ends the scan.
  {
    std::string bytes = jpeg.substr(0, 40);
    bytes[2] = '\xFF';
    bytes[3] = '\xE0';
    bytes[4] = '\x7F';
    bytes[5] = '\xFF';
    auto list = Image(bytes, ImageRun{0, 0, 0});
    const Size s = GraphicSize(list->node(0));
    EXPECT_EQ(s.width, 100u);
  }
  // A data size above its record: the segment gives what it holds.
  {
    const std::string bytes = jpeg.substr(0, 3000);
    ImageRun how{kImageTypeJpeg, 1, 1};
    how.stated = 5000;
    auto list = Image(bytes, how);
    RTRecordNode* segment = list->node(1);
    ASSERT_EQ(segment->signature, SIG_CD_IMAGESEGMENT);
    std::memcpy(segment->data + 8, "\x88\x13", 2);  // data size 5,000
    const BYTE* data = nullptr;
    EXPECT_EQ(ImageSegmentData(segment, &data), segment->length - fixed);
    DWORD written = 0;
    const std::string text = ToFile(list->node(0), 1, 0, &written);
    EXPECT_EQ(text, Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    EXPECT_EQ(Base64SizeOfGraphic(list->node(0), 1, 0), text.size());
    auto untyped = Image(bytes, ImageRun{0, 0, 0});
    std::memcpy(untyped->node(1)->data + 8, "\xFF\xFF", 2);
    const Size s = GraphicSize(untyped->node(0));
    EXPECT_EQ(s.width, 260u);
  }
  // Short records: no size, no data.
  {
    auto list = Host(BitmapHeader(50, 60) + Graphic(1, 640, 480) +
                     StoredImage(jpeg.substr(0, 100), {kImageTypeJpeg, 30, 20}));
    Cut(list.get(), 0, 30);
    Cut(list.get(), 1, 20);
    Cut(list.get(), 2, 20);
    const Size s = GraphicSize(list->node(0));
    EXPECT_EQ(s.width, 100u);
    EXPECT_EQ(s.height, 100u);
    EXPECT_EQ(Base64SizeOfGraphic(list->node(2), 0, 1), 0u);
    Cut(list.get(), 3, 10);
    const BYTE* data = nullptr;
    EXPECT_EQ(ImageSegmentData(list->node(3), &data), 0u);
  }
}

// The digest and the encoders walk the same segments: a segment too short
// to hold data gives none to either, a data size above its record gives
// the record's bytes to both; the digest then makes up the stated length
// with zeros where the encoders stop.
TEST_F(ImagesTest, DigestAndEncodersTakeTheSameBytesFromDamagedSegments) {
  const std::string bytes = testing::NoiseBytes(4000, 21);
  ImageRun how{kImageTypeJpeg, 10, 10};
  how.stated = 6000;
  how.segment = 1000;
  auto list = Image(bytes, how);
  ASSERT_EQ(list->nodes().size(), 5u);
  Cut(list.get(), 2, 10);                                // holds no data
  std::memcpy(list->node(3)->data + 8, "\xFF\xFF", 2);  // data size above its record
  const std::string data = bytes.substr(0, 1000) + bytes.substr(2000);
  std::string stated = data;
  stated.resize(6000, '\0');
  const std::string path = data_.File("stated.bin");
  testing::WriteFile(path, stated);

  char digest[kDigestTextSize] = {};
  ASSERT_EQ(RecordsMD5Hex(list->node(0), digest), NOERROR);
  EXPECT_EQ(digest, Md5sumOf(path));
  DWORD written = 0;
  const std::string text = ToFile(list->node(0), 1, 0, &written);
  EXPECT_EQ(text, Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
  EXPECT_EQ(Base64SizeOfGraphic(list->node(0), 1, 0), text.size());
}

// A render context whose main buffer the test gives, with a flush that
// moves the buffer's text into a string.
struct TestSink {
  std::unique_ptr<XMLProperties> props = std::make_unique<XMLProperties>();
  std::vector<char> buffer = std::vector<char>(kMainOutputSize, '\0');
  static inline std::string delivered;
  static inline std::vector<size_t> pieces;
  explicit TestSink(DWORD threshold) {
    props->output_buffer = buffer.data();
    props->output_capacity = static_cast<DWORD>(buffer.size());
    props->flush_threshold = threshold;
    delivered.clear();
    pieces.clear();
  }
  static STATUS Flush(XMLProperties* p) {
    const size_t n = std::strlen(p->output_buffer);
    delivered.append(p->output_buffer, n);
    pieces.push_back(n);
    p->output_buffer[0] = '\0';
    p->output_cursor = p->output_buffer;
    return 0;
  }
  // What was delivered and what is left at the cursor.
  std::string All() const { return delivered + buffer.data(); }
};

TEST_F(ImagesTest, SinkIsFlushedEachTimeTheTextPassesHalfItsThreshold) {
  const std::string bytes = MakeImage("png", 160, 120);
  ImageRun how{kImageTypePng, 160, 120, true};
  auto list = Image(bytes, how);
  const ImageSinkFlush installed = SetImageSinkFlush(TestSink::Flush);
  const std::string orig = data_.File("sink.png");
  testing::WriteFile(orig, bytes);
  std::vector<std::string> args;
  std::vector<char> text(kFlushMimeOutput, '\0');
  const DWORD line_max = 6 * 79;  // an escaped line with its end
  for (WORD style = 0; style <= 3; ++style) {
    TestSink sink(kFlushMimeOutput);
    std::strcpy(text.data(), "<img src=\"");
    const DWORD length = EncodeImageBase64(&session_, text.data(), static_cast<DWORD>(text.size()),
                                           list->node(0), nullptr, style, 1, sink.props.get());
    ASSERT_GT(TestSink::pieces.size(), 2u);
    for (size_t n : TestSink::pieces) EXPECT_LE(n, kFlushMimeOutput / 2 + line_max);
    // The caller hands the rest on.
    AppendOutputRaw(sink.props.get(), kMainCursor, text.data());
    const std::string all = sink.All();
    ASSERT_EQ(all.substr(0, 10), "<img src=\"");
    EXPECT_EQ(length, all.size() - 10);
    const std::string path = data_.File("sink" + std::to_string(style));
    testing::WriteFile(path, all.substr(10));
    args.push_back(std::string(1, static_cast<char>('0' + style)) + ":" + orig + ":" + path);
  }
  // Without a threshold the sink is not used; a text that cannot hold half
  // a threshold and a line gives 0 and is cut back.
  auto small_image = Image(MakeImage("gif", 40, 30));
  TestSink quiet(0);
  std::vector<char> big(1 << 20, '\0');
  EXPECT_EQ(EncodeImageBase64(&session_, big.data(), static_cast<DWORD>(big.size()),
                              small_image->node(0), nullptr, 1, 1, quiet.props.get()),
            Base64SizeOfGraphic(small_image->node(0), 1, 1));
  EXPECT_TRUE(TestSink::pieces.empty());
  EXPECT_STREQ(quiet.buffer.data(), "");
  TestSink hurried(kFlushMimeOutput);
  std::strcpy(text.data(), "x");
  EXPECT_EQ(EncodeImageBase64(&session_, text.data(), 1000, list->node(0), nullptr, 1, 1,
                              hurried.props.get()),
            0u);
  EXPECT_STREQ(text.data(), "x");
  // A sink whose buffer is full refuses the hand-over.
  TestSink full(kFlushMimeOutput);
  full.props->output_capacity = 100;
  std::strcpy(text.data(), "");
  EXPECT_EQ(EncodeImageBase64(&session_, text.data(), static_cast<DWORD>(text.size()), list->node(0),
                              nullptr, 1, 1, full.props.get()),
            0u);
  EXPECT_TRUE(TestSink::pieces.empty());
  SetImageSinkFlush(installed);
  EXPECT_EQ(Python(kBase64ReadBack, args), "\n");
}

}  // namespace
}  // namespace qv
