// Names that come from mail.
#include "options/mailnames.h"

#include <cstring>

namespace qv {

size_t MailFileBaseName(const char* name, char* out, size_t out_size) {
  if (out_size == 0) return 0;
  out[0] = '\0';
  if (name == nullptr) return 0;
  const char* start = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') start = p + 1;
  }
  size_t n = 0;
  for (const char* p = start; *p != '\0' && n + 1 < out_size; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) continue;
    out[n++] = static_cast<char>(c);
  }
  // A cut inside a multi-byte character drops the character's lead bytes.
  if (start[0] != '\0' && n + 1 >= out_size) {
    size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(out[k - 1]) & 0xC0) == 0x80) --k;
    if (k > 0 && static_cast<unsigned char>(out[k - 1]) >= 0xC0) {
      const unsigned char lead = static_cast<unsigned char>(out[k - 1]);
      const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (n - (k - 1) < want) n = k - 1;
    }
  }
  out[n] = '\0';
  if (std::strcmp(out, ".") == 0 || std::strcmp(out, "..") == 0) {
    out[0] = '\0';
    n = 0;
  }
  return n;
}

}  // namespace qv
