// XML and JSON escaping of texts in their own buffers and of texts written
// to a file.
#include <cstring>
#include <memory>
#include <new>

#include "options/text.h"

namespace qv {
namespace {

// Bytes below 0x20 that XML 1.0 allows (tab, line feed, carriage return).
bool XmlAllowsControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The XML form of one byte, or null when the byte stays as it is.
const char* XmlEscapeOf(unsigned char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: break;
  }
  if (c < 0x20 && !XmlAllowsControl(c)) return "?";
  return nullptr;
}

// Rewrites text within buffer_size bytes. escape(c, out) gives the form of a
// byte (0: itself); a character is written only while its position plus
// lead is below buffer_size and the whole form fits with a NUL behind it;
// from the first one that does not, the rest is dropped.
template <typename Escape>
void RewriteInPlace(char* text, size_t buffer_size, size_t lead, Escape escape) {
  if (text == nullptr || *text == '\0' || buffer_size == 0) return;
  std::unique_ptr<char[]> copy(new (std::nothrow) char[buffer_size]);
  if (!copy) return;
  size_t pos = 0;
  copy[0] = '\0';
  size_t in_len = strnlen(text, buffer_size);
  for (size_t i = 0; i < in_len; ++i) {
    char form[8];
    size_t n = escape(static_cast<unsigned char>(text[i]), form);
    if (n == 0) {
      form[0] = text[i];
      n = 1;
    }
    if (pos + lead >= buffer_size || pos + n >= buffer_size) break;
    std::memcpy(&copy[pos], form, n);
    pos += n;
    copy[pos] = '\0';
  }
  std::memcpy(text, copy.get(), pos + 1);
}

}  // namespace

size_t JsonEscapeByte(unsigned char c, char* out) {
  char letter = 0;
  switch (c) {
    case '"': letter = '"'; break;
    case '\\': letter = '\\'; break;
    case '/': letter = '/'; break;
    case '\b': letter = 'b'; break;
    case '\f': letter = 'f'; break;
    case '\n': letter = 'n'; break;
    case '\r': letter = 'r'; break;
    case '\t': letter = 't'; break;
    default: break;
  }
  if (letter != 0) {
    out[0] = '\\';
    out[1] = letter;
    return 2;
  }
  if (c < 0x20) {
    static const char kHex[] = "0123456789abcdef";
    std::memcpy(out, "\\u00", 4);
    out[4] = kHex[c >> 4];
    out[5] = kHex[c & 0xF];
    return 6;
  }
  return 0;
}

void EscapeXmlText(char* text, size_t buffer_size) {
  RewriteInPlace(text, buffer_size, 6, [](unsigned char c, char* out) -> size_t {
    const char* e = XmlEscapeOf(c);
    if (e == nullptr) return 0;
    size_t n = std::strlen(e);
    std::memcpy(out, e, n);
    return n;
  });
}

void EscapeJsonText(char* text, size_t buffer_size) {
  // A \u00XX escape needs its position plus 6 below the size (the general
  // rule of RewriteInPlace), so it is never split either.
  RewriteInPlace(text, buffer_size, 2,
                 [](unsigned char c, char* out) -> size_t { return JsonEscapeByte(c, out); });
}

void WriteJsonEscapedText(const char* text, FILE* file) {
  if (text == nullptr || file == nullptr) return;
  char buffer[512];
  size_t used = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    size_t n = JsonEscapeByte(static_cast<unsigned char>(*p), buffer + used);
    if (n == 0) buffer[used] = *p, n = 1;
    used += n;
    if (used > 500) {
      std::fwrite(buffer, 1, used, file);
      used = 0;
    }
  }
  if (used > 0) std::fwrite(buffer, 1, used, file);
}

}  // namespace qv
