// Stored (canonical) records made by the benchmarks: little-endian words and
// long-header records padded to even length, as item values hold them.
#pragma once
#include <string>

#include "platform/types.h"
#include "records/image_data.h"
#include "records/signatures.h"

namespace qvbench {

inline void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, qv::DWORD v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
// A stored record with a long (6-byte) header.
inline std::string LongRecord(qv::WORD sig, const std::string& body) {
  std::string r;
  Put16(r, sig);
  Put32(r, static_cast<qv::DWORD>(body.size() + 6));
  return r + body + (body.size() & 1 ? std::string(1, '\0') : std::string());
}

// A picture's stored records: its graphic record, the image header of the
// type and size, and the bytes in image segments of the largest size.
inline std::string StoredPicture(const std::string& bytes, qv::WORD type, qv::WORD width,
                                 qv::WORD height) {
  std::string run = LongRecord(qv::SIG_CD_GRAPHIC, std::string(22, '\0'));
  std::string header;
  Put16(header, type);
  Put16(header, width);
  Put16(header, height);
  Put32(header, static_cast<qv::DWORD>(bytes.size()));
  Put32(header, static_cast<qv::DWORD>((bytes.size() + qv::kImageSegmentDataLimit - 1) /
                                       qv::kImageSegmentDataLimit));
  Put32(header, 0);
  Put32(header, 0);
  run += LongRecord(qv::SIG_CD_IMAGEHEADER, header);
  for (std::size_t at = 0; at < bytes.size(); at += qv::kImageSegmentDataLimit) {
    const std::string piece = bytes.substr(at, qv::kImageSegmentDataLimit);
    std::string body;
    Put16(body, static_cast<unsigned>(piece.size()));
    Put16(body, static_cast<unsigned>(piece.size() + (piece.size() & 1)));
    run += LongRecord(qv::SIG_CD_IMAGESEGMENT, body + piece);
  }
  return run;
}

}  // namespace qvbench
