// Stored (canonical) records of images made by tests: little-endian words,
// long-header records padded to even length, and the image header, second
// header and segments that hold an image's bytes.
#pragma once
#include <string>

#include "platform/types.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "records/signatures.h"

namespace qv::testing {

inline void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, DWORD v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
// A word or a double word written over bytes of a record being built.
inline void Set16(std::string& s, DWORD at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Set32(std::string& s, DWORD at, DWORD v) {
  Set16(s, at, v & 0xFFFF);
  Set16(s, at + 2, v >> 16);
}
// A stored record with a long header.
inline std::string LongRecord(WORD sig, const std::string& body) {
  std::string r(layout::LSIG::kStoredSize, '\0');
  Set16(r, layout::LSIG::kStoredSignatureAt, sig);
  Set32(r, layout::LSIG::kStoredLengthAt, static_cast<DWORD>(layout::LSIG::kStoredSize + body.size()));
  r += body;
  if (r.size() & 1) r += '\0';
  return r;
}
// A stored record with a long header whose fixed part is fixed bytes (zeros
// but for the header; its fields set by name), followed by tail.
inline std::string LongFixedRecord(WORD sig, DWORD fixed, const std::string& tail = {}) {
  return LongRecord(sig, std::string(fixed - layout::LSIG::kStoredSize, '\0') + tail);
}

// The image type the second header states.
constexpr WORD kSecondHeaderType = 4;

struct ImageRun {
  WORD type = kImageTypeGif;
  WORD width = 0;
  WORD height = 0;
  bool second = false;            // a second image header (PNG)
  long long stated = -1;          // the size the headers state (-1: the bytes' size)
  size_t segment = kImageSegmentDataLimit;
};

// The stored records of an image: header, second header, segments.
inline std::string StoredImage(const std::string& bytes, const ImageRun& how) {
  const DWORD stated = how.stated < 0 ? static_cast<DWORD>(bytes.size()) : static_cast<DWORD>(how.stated);
  const DWORD segments = static_cast<DWORD>((bytes.size() + how.segment - 1) / how.segment);
  namespace Header = layout::CDIMAGEHEADER;
  std::string run = LongFixedRecord(SIG_CD_IMAGEHEADER, Header::kStoredSize);
  Set16(run, Header::kStoredImageTypeAt, how.type);
  Set16(run, Header::kStoredWidthAt, how.width);
  Set16(run, Header::kStoredHeightAt, how.height);
  Set32(run, Header::kStoredImageDataSizeAt, how.second ? 0 : stated);
  Set32(run, Header::kStoredSegCountAt, how.second ? 0 : segments);
  if (how.second) {
    namespace Second = layout::CDIMAGEHEADER2;
    std::string second(Second::kStoredSize, '\0');
    second[layout::BSIG::kStoredSignatureAt] = static_cast<char>(SIG_CD_IMAGEHEADER2);
    second[layout::BSIG::kStoredLengthAt] = static_cast<char>(Second::kStoredSize);
    Set16(second, Second::kStoredImageTypeAt, kSecondHeaderType);
    Set32(second, Second::kStoredImageDataSizeAt, stated);
    Set32(second, Second::kStoredSegCountAt, segments);
    run += second;
  }
  for (size_t at = 0; at < bytes.size(); at += how.segment) {
    namespace Segment = layout::CDIMAGESEGMENT;
    const std::string data = bytes.substr(at, how.segment);
    std::string segment = LongFixedRecord(SIG_CD_IMAGESEGMENT, Segment::kStoredSize, data);
    Set16(segment, Segment::kStoredDataSizeAt, static_cast<unsigned>(data.size()));
    Set16(segment, Segment::kStoredSegSizeAt, static_cast<unsigned>(data.size() + (data.size() & 1)));
    run += segment;
  }
  return run;
}

// A 1x1 GIF whose first colour is three bytes of colour.
inline std::string Gif(char colour) {
  const unsigned char head[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0};
  const unsigned char tail[] = {0xff, 0xff, 0xff, '!', 0xf9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0,
                                1,    0,    1,    0,   0,    2, 2, 'D', 1, 0, ';'};
  std::string gif(reinterpret_cast<const char*>(head), sizeof head);
  gif += std::string(3, colour);
  gif.append(reinterpret_cast<const char*>(tail), sizeof tail);
  return gif;
}

// The stored records of an image resource holding the GIF: a graphic
// record of 1 x 1 and the image's records.
inline std::string ImageResourceRun(const std::string& gif) {
  namespace Graphic = layout::CDGRAPHIC;
  std::string graphic = LongFixedRecord(SIG_CD_GRAPHIC, Graphic::kStoredSize);
  Set16(graphic, Graphic::kStoredDestSizeAt + layout::RECTSIZE::kStoredwidthAt, 1);
  Set16(graphic, Graphic::kStoredDestSizeAt + layout::RECTSIZE::kStoredheightAt, 1);
  return graphic + StoredImage(gif, ImageRun{});
}

}  // namespace qv::testing
