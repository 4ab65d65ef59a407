// Graphic records made from pictures: the records of an image in memory and
// of an image file (their order, the header's size and counts, the segments
// holding the image's bytes whole), the alternate text, border, spacing and
// alignment records, and the images refused before anything is emitted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "media/graphic_records.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "support/testing.h"

namespace qv {
namespace {

// Short names let the expected lists below be read as the order of the records.
constexpr WORD B = SIG_CD_BEGIN, E = SIG_CD_END, G = SIG_CD_GRAPHIC, H = SIG_CD_IMAGEHEADER,
               H2 = SIG_CD_IMAGEHEADER2, S = SIG_CD_IMAGESEGMENT, A = SIG_CD_ALTTEXT,
               BO = SIG_CD_BORDERINFO, ID = SIG_CD_IDNAME, VA = SIG_CD_VERTICALALIGN,
               FL = SIG_CD_FLOAT;

// JPEG and PNG store numbers with the high byte first: 300 becomes 01 2C. Bits above the sixteenth
// are dropped, which Be32 relies on when it splits its value.
std::string Be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 255)}; }
std::string Be32(unsigned long v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
// The filler depends on the position, so a byte lost or doubled at a segment's seam changes what
// follows. A string already long enough comes back uncut.
std::string Padded(std::string s, size_t length) {
  for (size_t i = s.size(); i < length; ++i) s += static_cast<char>(i * 7 + 3);
  return s;
}
// An image of the kind with the size stated where the readers look, made up
// to length bytes.
std::string Gif(unsigned w, unsigned h, size_t length) {
  std::string s = "GIF89a";
  // GIF keeps its size low byte first, at offsets 6 to 9: a width of 300 is stored as 2C 01.
  s += {static_cast<char>(w & 255), static_cast<char>(w >> 8), static_cast<char>(h & 255),
        static_cast<char>(h >> 8)};
  return Padded(s, length);
}
// The APP0 length of 16 includes its own two bytes, hence 14 bytes of content; a reader that steps
// wrongly misses the frame header behind it.
std::string Jpeg(unsigned w, unsigned h, size_t length) {
  // SOI, an APP0 segment to step over, then the frame header.
  std::string s = "\xFF\xD8\xFF\xE0" + Be16(16) + std::string(14, 'J');
  // After the length and the sample precision of 8 bits, a JPEG frame header gives the height
  // before the width. The component entries that would follow are just filler.
  s += "\xFF\xC0" + Be16(17) + "\x08" + Be16(h) + Be16(w);
  return Padded(s, length);
}
// Width and height follow the 8-byte signature, the chunk length and the chunk name, so they sit
// at offsets 16 and 20. Another chunk name makes an image whose size must not be accepted. The
// checksum is filler, so this is enough for reading the header but not for decoding.
std::string Png(unsigned long w, unsigned long h, size_t length, const char* chunk = "IHDR") {
  std::string s = "\x89PNG\r\n\x1a\n" + Be32(13) + chunk + Be32(w) + Be32(h);
  return Padded(s, length);
}

// Holds the session, item and context the generators need. Records sent to the context's emitter
// end up in the item's output list, and the helpers read them back from there.
class GraphicRecordsTest : public testing::PlatformTest {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Close(); }
  // A fresh session, item and output list.
  void Reset() {
    // The output list belongs to the item and grows with each call, so a table-driven test must
    // start every case here or it would see the records of the case before.
    Close();
    Open();
  }
  void Open() {
    session_ = std::make_unique<LSXLsiSession>();
    // The order is fixed: the item takes the session, and the context takes both.
    item_ = new VexilRTItem(session_.get());
    ctx_ = std::make_unique<RTActionContext>();
    InitActionContext(ctx_.get(), session_.get(), item_);
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
  }
  void Close() {
    // Taken down in the reverse order of Open, since the context was given pointers to the item
    // and the session, and the item one to the session. Afterwards item_ is stale until Open sets
    // it again.
    ctx_.reset();
    delete item_;
    session_.reset();
  }
  std::vector<const RTRecordNode*> Nodes() const {
    std::vector<const RTRecordNode*> out;
    // With no state or no list yet, nothing has been emitted; the refusal tests count on getting
    // an empty vector here. The nodes still belong to the list, so the pointers are good only
    // until the next Reset.
    if (item_->state == nullptr || item_->state->outputRecords == nullptr) return out;
    for (RTRecordNode* n = item_->state->outputRecords->head; n != nullptr; n = n->next)
      out.push_back(n);
    return out;
  }
  std::vector<WORD> Signatures() const {
    std::vector<WORD> out;
    for (const RTRecordNode* n : Nodes()) out.push_back(n->signature);
    return out;
  }
  // Gives the first match, or null when the signature wasn't emitted; the tests compare the whole
  // sequence first, so a missing record shows there.
  const RTRecordNode* Find(WORD signature) const {
    for (const RTRecordNode* n : Nodes())
      if (n->signature == signature) return n;
    return nullptr;
  }
  // The data bytes of the emitted segments, in order.
  std::string SegmentBytes() const {
    std::string out;
    for (const RTRecordNode* n : Nodes()) {
      if (n->signature != S) continue;
      ImageSegmentView v(n);
      DWORD got = 0;
      // The image bytes start behind the fixed part of the record. Reading data_size() of them,
      // not the segment size, leaves out the pad byte of an odd segment.
      const char* data = v.Bytes(layout::CDIMAGESEGMENT::kSize, v.data_size(), &got);
      out.append(data, got);
    }
    return out;
  }

  std::unique_ptr<LSXLsiSession> session_;
  // Owned by the fixture and deleted in Close, between the context and the session.
  VexilRTItem* item_ = nullptr;
  std::unique_ptr<RTActionContext> ctx_;
};

// Puts the given number of segment signatures between head and tail: Seq({G, H}, 2, {A}) is G, H,
// S, S, A.
std::vector<WORD> Seq(std::vector<WORD> head, size_t segments, std::vector<WORD> tail) {
  head.insert(head.end(), segments, S);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(GraphicRecordsTest, BufferImagesAsRecords) {
  struct Case {
    const char* what;
    std::string bytes;
    WORD type;
    GraphicRecordArgs args;
    std::vector<WORD> signatures;
    WORD width, height;
    // What the first header states. For a PNG this isn't the truth about the image: the case below
    // expects size 0 and 2 segments there, while the second header carries 30,000 and 3.
    DWORD headerSize, headerSegments;
  };
  GraphicRecordArgs top_left;
  top_left.alignment = "Top-Left";
  GraphicRecordArgs sized;
  // Only the width is asked for, so the height must still come from the image.
  sized.width = 40;
  GraphicRecordArgs all;
  all.altText = "a picture";
  all.borderThickness = "3";
  all.hspace = "5";
  all.vspace = "6";
  // A segment holds up to 10,240 image bytes: 25,000 splits into 10,240, 10,240 and 4,520, and
  // 10,241 already needs a second one. From a buffer, only the alignment brings the begin and end
  // records; alternate text, border and spacing are added without them. Of Top-Left, the top part
  // decides, giving a vertical alignment and no float record.
  const Case cases[] = {
      {"a 25,000-byte GIF", Gif(120, 80, 25000), kGraphicImageGif, {}, Seq({G, H}, 3, {}), 120, 80,
       25000, 3},
      {"a 10,241-byte JPEG", Jpeg(640, 480, 10241), kGraphicImageJpeg, {}, Seq({G, H}, 2, {}), 640,
       480, 10241, 2},
      {"a 30,000-byte PNG", Png(300, 200, 30000), kGraphicImagePng, {}, Seq({G, H, H2}, 3, {}), 300,
       200, 0, 2},
      {"Top-Left holds top", Gif(1, 1, 100), kGraphicImageGif, top_left,
       Seq({B, G, H}, 1, {VA, E}), 1, 1, 100, 1},
      {"an asked width replaces the read one", Gif(10, 20, 100), kGraphicImageGif, sized,
       Seq({G, H}, 1, {}), 40, 20, 100, 1},
      {"alt text, border and spacing without brackets", Gif(2, 3, 50), kGraphicImageGif, all,
       Seq({G, H}, 1, {A, BO, ID}), 2, 3, 50, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    const auto* bytes = reinterpret_cast<const BYTE*>(c.bytes.data());
    EXPECT_EQ(GenerateCDRecordsFromGraphicBuffer(bytes, static_cast<DWORD>(c.bytes.size()), c.type,
                                                 &ctx_->emit, c.args, 0),
              NOERROR);
    EXPECT_EQ(Signatures(), c.signatures);
    ImageHeaderView header(Find(H));
    EXPECT_EQ(header.width(), c.width);
    EXPECT_EQ(header.height(), c.height);
    EXPECT_EQ(header.image_data_size(), c.headerSize);
    EXPECT_EQ(header.seg_count(), c.headerSegments);
    // The joined segments must equal the whole input, its own file header included.
    EXPECT_TRUE(SegmentBytes() == c.bytes);
    if (const RTRecordNode* second = Find(H2)) {
      ImageHeader2View v(second);
      // The type is 4 although the caller passed kGraphicImagePng. Only the PNG case has this
      // record, so its segment count can be a literal.
      EXPECT_EQ(v.image_type(), 4);
      EXPECT_EQ(v.image_data_size(), c.bytes.size());
      EXPECT_EQ(v.seg_count(), 3u);
    }
  }
}

TEST_F(GraphicRecordsTest, SegmentsAndTrailingRecordsHoldTheirFields) {
  GraphicRecordArgs args;
  args.altText = "alt";
  args.borderThickness = "4";
  args.hspace = "5";
  args.vspace = "66";
  args.alignment = "right";
  // One byte more than a full segment, so that the last segment holds a single byte and needs a
  // pad.
  const std::string jpeg = Jpeg(7, 9, 10241);
  ASSERT_EQ(GenerateCDRecordsFromGraphicBuffer(reinterpret_cast<const BYTE*>(jpeg.data()),
                                               10241, kGraphicImageJpeg, &ctx_->emit, args, 0),
            NOERROR);
  // All the options at once fix the order of the trailing records: alternate text, border,
  // spacing, then alignment just before the end record. It also makes nodes[4] the second segment.
  EXPECT_EQ(Signatures(), Seq({B, G, H}, 2, {A, BO, ID, FL, E}));
  const std::vector<const RTRecordNode*> nodes = Nodes();
  ImageSegmentView last(nodes[4]);
  // The data size tells the true count of image bytes, and the segment size is rounded up to an
  // even number: 1 and 2 here.
  EXPECT_EQ(last.data_size(), 1);
  EXPECT_EQ(last.seg_size(), 2);
  EXPECT_EQ(nodes[4]->length, 14u);
  GraphicView graphic(Find(G));
  EXPECT_EQ(graphic.version(), 2);
  EXPECT_EQ(graphic.flags() & 2, 2);  // text flows beside a right-aligned picture
  AltTextView alt(Find(A));
  EXPECT_EQ(alt.length(), 3);
  BorderInfoView border(Find(BO));
  EXPECT_EQ(border.border_style(), 1);
  // The single thickness asked for applies to more than one side.
  EXPECT_EQ(border.border_width_top(), 4);
  EXPECT_EQ(border.border_width_right(), 4);
  IdNameView id(Find(ID));
  // Both distances go into one attribute text of 22 characters, and the stored length counts no
  // terminator.
  const std::string spacing = "hspace='5' vspace='66'";
  EXPECT_EQ(id.extra_len(), spacing.size());
  DWORD got = 0;
  const char* text = id.Bytes(layout::CDIDNAME::kSize, id.extra_len(), &got);
  EXPECT_EQ(std::string(text, got), spacing);
  EXPECT_EQ(Find(ID)->length % 2, 0u);
  FloatView fl(Find(FL));
  // "right" is stored as the number 2 in a float record, unlike "top", which gives a vertical
  // alignment.
  EXPECT_EQ(fl.float_value(), 2);
}

TEST_F(GraphicRecordsTest, RefusedImagesEmitNothing) {
  struct Case {
    const char* what;
    std::string bytes;
    WORD type;
    STATUS status;
  };
  // The first string ends at its zero byte, so it holds 7 bytes. The marker length of 60,000
  // stands in an image of 46 bytes. A width of 70,000 cut to 16 bits would pass as 4,464, and a
  // height of 65,536 as 0, so the full value has to be checked. The last image is a good GIF,
  // refused for its type alone.
  const Case cases[] = {
      {"fewer than 10 bytes", "GIF89a\1\0", kGraphicImageGif, kStatusOutOfMemory},
      {"a JPEG without a frame header", Padded("\xFF\xD8", 500), kGraphicImageJpeg,
       kStatusGenericFailure},
      {"a JPEG whose marker length points past its end",
       "\xFF\xD8\xFF\xE0" + Be16(60000) + std::string(40, 'x'), kGraphicImageJpeg,
       kStatusGenericFailure},
      {"a PNG without IHDR", Png(5, 5, 100, "IDAT"), kGraphicImagePng, kStatusGenericFailure},
      {"a PNG without its signature", Padded("PNG", 100), kGraphicImagePng, kStatusGenericFailure},
      {"a PNG wider than 65,535 pixels", Png(70000, 5, 100), kGraphicImagePng,
       kStatusGenericFailure},
      {"a PNG higher than 65,535 pixels", Png(5, 65536, 100), kGraphicImagePng,
       kStatusGenericFailure},
      {"an unknown type", Gif(1, 1, 100), 9, kStatusGenericFailure},
  };
  // With an alignment a begin record is due ahead of the graphic, so an empty list proves that the
  // image is examined before even that is written.
  GraphicRecordArgs aligned;
  aligned.alignment = "left";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    EXPECT_EQ(GenerateCDRecordsFromGraphicBuffer(reinterpret_cast<const BYTE*>(c.bytes.data()),
                                                 static_cast<DWORD>(c.bytes.size()), c.type,
                                                 &ctx_->emit, aligned, 0),
              c.status);
    EXPECT_TRUE(Signatures().empty());
    const std::string path = data_.File("image.bin");
    testing::WriteFile(path, c.bytes);
    // The same bytes read from a file must give the same status. No Reset is needed in between
    // because the first call left the list empty.
    EXPECT_EQ(GenerateCDRecordsFromGraphicPath(path.c_str(), c.type, &ctx_->emit, aligned),
              c.status);
    EXPECT_TRUE(Signatures().empty());
  }
}

TEST_F(GraphicRecordsTest, ImageFilesAsRecords) {
  struct Case {
    const char* what;
    std::string bytes;
    WORD type;
    GraphicRecordArgs args;
    STATUS status;
    std::vector<WORD> signatures;
  };
  GraphicRecordArgs alt;
  alt.altText = "words";
  GraphicRecordArgs border_only;
  border_only.borderThickness = "2";  // a border without brackets is not written
  GraphicRecordArgs border_options;
  border_options.borderOptions = "BorderStyle=Solid";
  // Options work differently here than for a buffer: alternate text does bring begin and end
  // records, and a border needs its options, as a thickness alone writes nothing. Files of 20,000
  // bytes split into 10,240 and 9,760. An empty file counts as success but emits no record at all.
  const Case cases[] = {
      {"a GIF", Gif(3, 4, 20000), kGraphicImageGif, {}, NOERROR, Seq({G, H}, 2, {})},
      {"a PNG of type 3", Png(3, 4, 20000), kGraphicImagePng, {}, NOERROR, Seq({G, H, H2}, 2, {})},
      {"a PNG of type 4 keeps its segments", Png(3, 4, 20000), kGraphicImagePngFile, {}, NOERROR,
       Seq({G, H, H2}, 2, {})},
      {"alt text brackets the picture", Gif(3, 4, 100), kGraphicImageGif, alt, NOERROR,
       Seq({B, G, H}, 1, {A, E})},
      {"a border thickness alone", Gif(3, 4, 100), kGraphicImageGif, border_only, NOERROR,
       Seq({G, H}, 1, {})},
      {"border options bracket and bring a border", Gif(3, 4, 100), kGraphicImageGif,
       border_options, NOERROR, Seq({B, G, H}, 1, {BO, E})},
      {"an empty file", "", kGraphicImageGif, {}, NOERROR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    const std::string path = data_.File("image.bin");
    testing::WriteFile(path, c.bytes);
    EXPECT_EQ(GenerateCDRecordsFromGraphicPath(path.c_str(), c.type, &ctx_->emit, c.args), c.status);
    EXPECT_EQ(Signatures(), c.signatures);
    EXPECT_TRUE(SegmentBytes() == c.bytes);
    // An empty file has no header record to look at; the other cases are all 3 by 4 images.
    if (c.bytes.size() > 0) {
      ImageHeaderView header(Find(H));
      EXPECT_EQ(header.width(), 3);
      EXPECT_EQ(header.height(), 4);
    }
  }
  // A file that doesn't exist and, below, a path that is a directory both report no input, unlike
  // the empty file above.
  EXPECT_EQ(GenerateCDRecordsFromGraphicPath(data_.File("absent.gif").c_str(), kGraphicImageGif,
                                             &ctx_->emit, {}),
            kStatusNoInput);
  EXPECT_EQ(GenerateCDRecordsFromGraphicPath(data_.path().c_str(), kGraphicImageGif, &ctx_->emit,
                                             {}),
            kStatusNoInput);
}

}  // namespace
}  // namespace qv
