// Stored (canonical) records made by the benchmarks: little-endian words and
// long-header records padded to even length, as item values hold them.
#pragma once
#include <string>

#include "platform/types.h"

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

}  // namespace qvbench
