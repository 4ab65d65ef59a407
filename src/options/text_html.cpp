// LMBCS text as HTML text, and LMBCS text in the session's output character
// set.
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "options/text.h"
#include "options/text_internal.h"

namespace qv {
namespace {

// Appends to a NUL-terminated text, bounded by its size when one is given.
class Appender {
 public:
  Appender(char* out, size_t size) : out_(out), size_(size) {
    end_ = size_ == 0 ? std::strlen(out_) : strnlen(out_, size_);
    if (size_ != 0 && end_ >= size_) full_ = true;
  }
  // False (and nothing written) when the bytes do not fit with their NUL.
  bool Put(const char* bytes, size_t n) {
    if (full_) return false;
    if (size_ != 0 && end_ + n >= size_) {
      full_ = true;
      return false;
    }
    std::memcpy(out_ + end_, bytes, n);
    end_ += n;
    out_[end_] = '\0';
    return true;
  }
  bool Put(const char* text) { return Put(text, std::strlen(text)); }
  bool full() const { return full_; }

 private:
  char* out_;
  size_t size_;
  size_t end_ = 0;
  bool full_ = false;
};

// The code point of the UTF-8 sequence at the start of bytes (n bytes), or
// -1 when the sequence is not whole.
long DecodeUtf8(const unsigned char* bytes, DWORD n) {
  if (n == 0) return -1;
  unsigned char lead = bytes[0];
  int extra;
  long cp;
  if (lead < 0x80) {
    extra = 0;
    cp = lead;
  } else if (lead >= 0xC0 && lead < 0xE0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return -1;
  }
  if (static_cast<DWORD>(extra) + 1 > n) return -1;
  for (int k = 1; k <= extra; ++k) {
    if ((bytes[k] & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (bytes[k] & 0x3F);
  }
  return cp;
}

}  // namespace

void LmbcsToHtmlText(LSXLsiSession* session, WORD cset_id, const char* text, DWORD length,
                     char* output, int drop_line_ends, int blanks_as_nbsp, int raw,
                     size_t output_size) {
  if (output == nullptr || text == nullptr) return;
  const CSETINFO* native = SessionNativeCset(session);
  LoadedCset utf8(CSET_UTF8);
  Appender out(output, output_size);
  const bool to_utf8 = cset_id == CSET_UTF8;

  for (DWORD i = 0; i < length && !out.full();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const DWORD n = CharLength(native, text + i, length - i);
    if (n == 1 && c < 0x80) {
      if (c == '\0') {
        // The line separator of Notes text leaves no trace.
      } else if (raw != 0) {
        out.Put(text + i, 1);
      } else if (c == '&') {
        out.Put("&amp;");
      } else if (c == '<') {
        out.Put("&lt;");
      } else if (c == '>') {
        out.Put("&gt;");
      } else if (c == '"') {
        out.Put("&quot;");
      } else if (c == '\t') {
        out.Put(" ");
      } else if (c == ' ') {
        out.Put(blanks_as_nbsp != 0 ? "&#160;" : " ");
      } else if (c == '\r' || c == '\n') {
        if (drop_line_ends == 0) out.Put(text + i, 1);
      } else {
        out.Put(text + i, 1);
      }
      i += n;
      continue;
    }

    char bytes[10];
    DWORD got = 0;
    if (to_utf8) {
      // UTF-8 output carries every character as it is.
      if (CsetTranslate(text + i, n, bytes, sizeof bytes, CSET_FROM_LMBCS, utf8.get(), &got) !=
              0 ||
          got == 0 || bytes[0] == '?') {
        if (CsetTranslate(text + i, n, bytes, sizeof bytes, CSET_FROM_LMBCS_STRICT, utf8.get(),
                          &got) != 0) {
          got = 0;
        }
      }
      if (got > 0) out.Put(bytes, got);
      i += n;
      continue;
    }

    // Any other output set: an entity name, else the numeric reference of the
    // character's code point, which is taken from its UTF-8 form whatever
    // the output set (a reference names a Unicode code point).
    char numeric[12];
    const char* name =
        EntityNameForLMBCS(reinterpret_cast<const BYTE*>(text + i), static_cast<WORD>(n),
                           numeric);
    if (name != nullptr) {
      char ref[40];
      std::snprintf(ref, sizeof ref, "&%s;", name);
      out.Put(ref);
    } else if (CsetTranslate(text + i, n, bytes, 5, CSET_FROM_LMBCS_STRICT, utf8.get(), &got) ==
                   0 &&
               got > 0) {
      long cp = DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes), got);
      if (cp >= 32) {
        char ref[24];
        std::snprintf(ref, sizeof ref, "&#%ld;", cp);
        out.Put(ref);
      } else {
        out.Put("?");
      }
    } else {
      // Not a character LMBCS knows: its bytes mean nothing in the output.
      out.Put("?");
    }
    i += n;
  }
}

void LmbcsToHtmlText(LSXLsiSession* session, WORD cset_id, const char* text, DWORD length,
                     char* output, int drop_line_ends, int blanks_as_nbsp, int /*mode*/,
                     int /*reserved*/, int raw, VexilCollection* /*collection*/,
                     size_t output_size) {
  LmbcsToHtmlText(session, cset_id, text, length, output, drop_line_ends, blanks_as_nbsp, raw,
                  output_size);
}

DWORD TranslateLmbcsText(LSXLsiSession* session, const char* text, DWORD length, char* output,
                         DWORD* capacity, int nul_mode) {
  DWORD cap = capacity != nullptr ? *capacity : kMessageBufferSize;
  if (output == nullptr || cap == 0) {
    if (capacity != nullptr) *capacity = 0;
    return 0;
  }
  std::memset(output, 0, cap);
  DWORD len = 0;
  if (text != nullptr && length > 0) {
    const CSETINFO* info = SessionOutputCset(session);
    if (nul_mode != kNulModeNone && std::memchr(text, '\0', length) != nullptr) {
      len = TranslateByCharacter(SessionNativeCset(session), info, text, length, output, cap - 1,
                                 nul_mode);
    } else if (info == nullptr ||
               CsetTranslate(text, length, output, cap - 1, CSET_FROM_LMBCS, info, &len) != 0) {
      // Nothing to translate with: the bytes as they stand.
      len = length < cap - 1 ? length : cap - 1;
      std::memcpy(output, text, len);
    }
  }
  if (len > 1 && output[len - 1] == '\0') --len;
  output[len] = '\0';
  if (capacity != nullptr) *capacity = len;
  return len;
}

}  // namespace qv
