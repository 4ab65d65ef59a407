// Stored (canonical) records of images made by tests: little-endian words,
// long-header records padded to even length, and the image header, second
// header and segments that hold an image's bytes.
#pragma once
#include <string>

#include "platform/types.h"
#include "records/image_data.h"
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
// A stored record with a long header.
inline std::string LongRecord(WORD sig, const std::string& body) {
  std::string r;
  Put16(r, sig);
  Put32(r, static_cast<DWORD>(body.size() + 6));
  r += body;
  if (r.size() & 1) r += '\0';
  return r;
}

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
  std::string header;
  Put16(header, how.type);
  Put16(header, how.width);
  Put16(header, how.height);
  Put32(header, how.second ? 0 : stated);
  Put32(header, how.second ? 0 : segments);
  Put32(header, 0);
  Put32(header, 0);
  std::string run = LongRecord(SIG_CD_IMAGEHEADER, header);
  if (how.second) {
    std::string second{static_cast<char>(SIG_CD_IMAGEHEADER2), 20};
    Put16(second, 4);
    Put32(second, stated);
    Put32(second, segments);
    Put32(second, 0);
    Put32(second, 0);
    run += second;
  }
  for (size_t at = 0; at < bytes.size(); at += how.segment) {
    const std::string data = bytes.substr(at, how.segment);
    std::string body;
    Put16(body, static_cast<unsigned>(data.size()));
    Put16(body, static_cast<unsigned>(data.size() + (data.size() & 1)));
    run += LongRecord(SIG_CD_IMAGESEGMENT, body + data);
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
  std::string graphic;
  Put16(graphic, 1);
  Put16(graphic, 1);
  graphic += std::string(12, '\0');
  Put16(graphic, 0);
  graphic += std::string(4, '\0');
  return LongRecord(SIG_CD_GRAPHIC, graphic) + StoredImage(gif, ImageRun{});
}

}  // namespace qv::testing
