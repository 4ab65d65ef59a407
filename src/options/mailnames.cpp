// Names that come from mail.
#include "options/mailnames.h"

#include <cstring>

namespace qv {

bool NamesNoFile(const char* name) { return name == nullptr || name[0] == '\0' || name[0] == '.'; }

size_t MailFileBaseName(const char* name, size_t length, char* out, size_t out_size) {
  if (out_size == 0) return 0;
  out[0] = '\0';
  if (name == nullptr) return 0;
  const size_t limit = out_size - 1 < kMailNameLimit ? out_size - 1 : kMailNameLimit;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i)
    if (name[i] == '/' || name[i] == '\\') start = i + 1;
  size_t n = 0;
  bool cut = false;
  for (size_t i = start; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == ':') continue;
    if (n == limit) {
      cut = true;
      break;
    }
    out[n++] = static_cast<char>(c);
  }
  // A cut inside a multi-byte character drops the character's first bytes.
  if (cut) {
    size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(out[k - 1]) & 0xC0) == 0x80) --k;
    if (k > 0 && static_cast<unsigned char>(out[k - 1]) >= 0xC0) {
      const unsigned char lead = static_cast<unsigned char>(out[k - 1]);
      const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (n - (k - 1) < want) n = k - 1;
    }
  }
  out[n] = '\0';
  // "." and ".." name folders, a name of dots only ("...", left once a
  // control character between two dots is dropped) is no file's name
  // either, and a dot file is another program's settings.
  if (NamesNoFile(out)) {
    out[0] = '\0';
    n = 0;
  }
  return n;
}

}  // namespace qv
