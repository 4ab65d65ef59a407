// Text appended to a caller's fixed buffer, so that code on the record path
// builds a text without allocating: once a piece does not fit (with the
// NUL that ends the text) the text refuses everything after it.
#pragma once
#include <cstring>

#include "platform/types.h"

namespace qv {

struct BoundedText {
  char* out;
  DWORD capacity;
  DWORD length = 0;
  bool fits = true;

  void Put(const char* piece, size_t n) {
    if (!fits) return;
    if (length + n + 1 > capacity) {
      fits = false;
      return;
    }
    std::memcpy(out + length, piece, n);
    length += static_cast<DWORD>(n);
    out[length] = '\0';
  }
  void Put(const char* piece) { Put(piece, std::strlen(piece)); }
  void Put(char c) { Put(&c, 1); }
};

}  // namespace qv
