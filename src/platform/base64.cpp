// Base64 decoding (strict and lenient) and encoding through the pair table.
#include "platform/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qv {
namespace {

// Turns bytes into base64 text and back, with two tables that are computed at compile time: two
// characters for each 12-bit value going out, a digit or -1 for each byte coming in. Encoding goes
// from Base64EncodeTo to whole groups of three bytes and then to the padded tail, and
// Base64PutLine and Base64AppendLines add line ends on top of that. The strict and lenient
// decoders share one bit accumulator scheme but differ in what they refuse. Nothing changes after
// compilation, so calls share no mutable state.
constexpr size_t kPairCount = 4096;  // one entry per 12-bit value

constexpr std::array<char, 2 * kPairCount> MakePairTable() {
  std::array<char, 2 * kPairCount> table{};
  for (size_t v = 0; v < kPairCount; ++v) {
    table[2 * v] = kBase64Alphabet[v >> 6];
    table[2 * v + 1] = kBase64Alphabet[v & 63];
  }
  return table;
}

constexpr std::array<char, 2 * kPairCount> kPairTable = MakePairTable();

// The value of each byte as a character of the alphabet, -1 for any other.
constexpr std::array<signed char, 256> MakeDigits() {
  std::array<signed char, 256> digits{};
  for (signed char& d : digits) d = -1;
  // Stopping at 64 leaves out the NUL that ends the alphabet array; NUL and the pad character stay
  // at -1.
  for (int i = 0; i < 64; ++i) digits[static_cast<unsigned char>(kBase64Alphabet[i])] =
      static_cast<signed char>(i);
  return digits;
}

constexpr std::array<signed char, 256> kDigits = MakeDigits();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
int Digit(char c) { return kDigits[static_cast<unsigned char>(c)]; }

}  // namespace

const char* Base64PairTable() { return kPairTable.data(); }

size_t Base64EncodeGroups(const unsigned char* data, size_t groups, char* out) {
  const char* pairs = kPairTable.data();
  for (size_t g = 0; g < groups; ++g, data += 3, out += 4) {
    const unsigned v = static_cast<unsigned>(data[0]) << 16 | static_cast<unsigned>(data[1]) << 8 |
                       data[2];
    // The 24 bits are split into two 12-bit halves, each looked up as two characters: "Man" is
    // 0x4D616E, so 0x4D6 gives "TW" and 0x16E gives "Fu".
    std::memcpy(out, pairs + 2 * (v >> 12), 2);
    std::memcpy(out + 2, pairs + 2 * (v & 0xFFF), 2);
  }
  return 4 * groups;
}

size_t Base64EncodeTail(const unsigned char* data, size_t count, char* out) {
  // One byte gives 6 and 2 bits, the latter moved up to fill a digit: "M" (0x4D) becomes 19 and
  // 16, "TQ==".
  if (count == 1) {
    out[0] = kBase64Alphabet[data[0] >> 2];
    out[1] = kBase64Alphabet[(data[0] & 3) << 4];
    out[2] = kBase64Pad;
    out[3] = kBase64Pad;
    return 4;
  }
  // Two bytes give 6, 6 and 4 bits: "Ma" becomes 19, 22 and 4, "TWE=".
  if (count == 2) {
    out[0] = kBase64Alphabet[data[0] >> 2];
    out[1] = kBase64Alphabet[((data[0] & 3) << 4) | (data[1] >> 4)];
    out[2] = kBase64Alphabet[(data[1] & 15) << 2];
    out[3] = kBase64Pad;
    return 4;
  }
  return 0;
}

size_t Base64EncodeTo(const unsigned char* data, size_t size, char* out) {
  const size_t groups = size / 3;
  size_t n = Base64EncodeGroups(data, groups, out);
  // The tail gets 0, 1 or 2 bytes; with 0 it writes nothing, so sizes divisible by three end
  // without padding.
  return n + Base64EncodeTail(data + 3 * groups, size - 3 * groups, out + n);
}

std::string Base64Encode(const unsigned char* data, size_t size) {
  std::string out((size + 2) / 3 * 4, '\0');
  if (size > 0) out.resize(Base64EncodeTo(data, size, out.data()));
  return out;
}

void Base64AppendTextLines(std::string_view text, size_t width, std::string_view line_end,
                           std::string* out) {
  // The width must not be 0, since it is a divisor here and the step of the loop.
  out->reserve(out->size() + text.size() + (text.size() / width + 1) * line_end.size());
  for (size_t at = 0; at < text.size(); at += width) {
    out->append(text.substr(at, width));
    out->append(line_end);
  }
}

size_t Base64PutLine(const unsigned char* data, size_t size, std::string_view line_end,
                     char* out) {
  const size_t n = size > 0 ? Base64EncodeTo(data, size, out) : 0;
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!line_end.empty()) std::memcpy(out + n, line_end.data(), line_end.size());
  return n + line_end.size();
}

void Base64AppendLines(const unsigned char* data, size_t size, size_t width,
                       std::string_view line_end, std::string* out) {
  // Whole groups per line keep padding out of every line but the last. Width 76 takes 57 bytes, so
  // 100 bytes make 136 characters in two lines of 76 and 60.
  const size_t per_line = width / 4 * 3;
  const size_t chars = (size + 2) / 3 * 4;
  const size_t lines = (chars + width - 1) / width;
  size_t at = out->size();
  out->resize(at + chars + lines * line_end.size());
  // Every line is encoded in its place in the text, once.
  for (size_t i = 0; i < size; i += per_line) {
    at += Base64PutLine(data + i, std::min(per_line, size - i), line_end, out->data() + at);
  }
}

void Base64TextLines(std::string_view text, size_t width, std::string_view line_end,
                     std::string* out) {
  out->clear();
  if (text.find('\n') == std::string_view::npos) {
    Base64AppendTextLines(text, width, line_end, out);
    return;
  }
  out->reserve(text.size() + text.size() / width * 2 + 4);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    size_t length = stop - at;
    if (length > 0 && text[at + length - 1] == '\r') --length;
    out->append(text.data() + at, length);
    // An unfinished last line gets its line end only if it holds characters, while an empty line
    // inside the text is kept.
    if (end != std::string_view::npos || length > 0) out->append(line_end);
    // Without a line feed this passes the end of the text by one, which also ends the loop.
    at = stop + 1;
  }
}

bool Base64Decode(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size() / 4 * 3);
  unsigned int acc = 0;
  int bits = 0;
  int quantum = 0;  // characters of the current group of four
  bool padded = false;
  for (char ch : text) {
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') continue;
    if (ch == kBase64Pad) {
      // Padding only completes a group of which two or three were given.
      if (quantum < 2) return false;
      padded = true;
      quantum = (quantum + 1) % 4;
      continue;
    }
    const int v = Digit(ch);
    if (v < 0) return false;
    if (padded) return false;  // data after padding
    // Old bits run off the top of the unsigned value harmlessly, as only the lowest bits counted
    // by bits are still needed.
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    quantum = (quantum + 1) % 4;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // A single leftover character carries six bits, too few for a byte; two or three carry one or
  // two bytes and are accepted unpadded.
  return quantum != 1;
}

size_t Base64DecodeLenient(const char* text, size_t length, unsigned char* out) {
  if (text == nullptr || out == nullptr) return 0;
  unsigned int acc = 0;
  int bits = 0;
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    const int v = Digit(text[i]);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<unsigned char>((acc >> bits) & 0xFF);
    }
  }
  return n;
}

std::string Base64DecodeLenient(std::string_view text) {
  // Sized for text made up wholly of digits, then cut to the bytes really written.
  std::string out(text.size() * 3 / 4, '\0');
  out.resize(Base64DecodeLenient(text.data(), text.size(),
                                 reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace qv
