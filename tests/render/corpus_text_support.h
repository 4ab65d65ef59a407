// What the corpus render tests share to compare the renderer's text with what
// a real HTML reader finds: the Python that has Debian's readers, LMBCS made
// UTF-8, and text squeezed as the reader squeezes it.
#pragma once
#include <filesystem>
#include <string>

#include "platform/cset.h"
#include "platform/types.h"
#include "support/python.h"

namespace qv::testing {

// The LMBCS text as UTF-8.
inline std::string Utf8Of(const std::string& lmbcs) {
  static CSETINFO* utf8 = nullptr;
  if (utf8 == nullptr) CsetLoad(CSET_UTF8, &utf8);
  std::string out(lmbcs.size() * 4 + 8, '\0');
  DWORD got = 0;
  CsetTranslate(lmbcs.data(), static_cast<DWORD>(lmbcs.size()), out.data(),
                static_cast<DWORD>(out.size()), CSET_FROM_LMBCS, utf8, &got);
  out.resize(got);
  return out;
}

// The UTF-8 text without the characters Python's str.isspace() names and
// NUL, as the reader squeezes the text it reads.
inline std::string SqueezeUtf8(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + len > s.size()) len = s.size() - i;
    unsigned cp = b;
    if (len == 2) cp = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
    if (len == 3) cp = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    const bool space = cp == 0 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) ||
                       cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                       cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
                       cp == 0x3000;
    if (!space) out.append(s, i, len);
    i += len;
  }
  return out;
}

}  // namespace qv::testing
