// Text appended to a fixed buffer, so that the record arms that build a
// text need no allocation per record: full once anything did not fit, and
// ended by a NUL after what it holds (the buffer holds one byte more than
// the text it can take).
#pragma once
#include <cstring>

#include "platform/types.h"

namespace qv {

struct FixedText {
  char* data;
  DWORD capacity;
  DWORD used = 0;
  bool full = false;
  void Add(const char* text, DWORD n) {
    if (full || used + n >= capacity) {
      full = true;
      return;
    }
    std::memcpy(data + used, text, n);
    used += n;
    data[used] = '\0';
  }
  void Add(char c) { Add(&c, 1); }
};

}  // namespace qv
