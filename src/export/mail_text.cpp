// Bounded text building for the mail helpers.
#include "export/mail_text.h"

#include <cstring>

#include "export/mime_internal.h"
#include "options/text.h"
#include "platform/cset.h"

namespace qv {

// The first byte is read before available is looked at, so the caller must have at least one byte
// left.
size_t Utf8SequenceLength(const char* text, size_t available) {
  const auto c = static_cast<unsigned char>(text[0]);
  size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A sequence running past the end counts as a stray byte: E2 82 with available 2 first gives 3,
  // then 1.
  if (n > available) n = 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
  return n;
}

DWORD WholeUtf8Length(const char* text, DWORD length) {
  DWORD start = length;
  // Back to the first byte of the last character.
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 &&
         length - start < 3)
    --start;
  if (start == 0) return length;
  const DWORD lead = start - 1;
  const auto c = static_cast<unsigned char>(text[lead]);
  // For 61 E2 82, start stops at 2 and lead at 1; E2 needs 3 bytes but only 2 are there, so the
  // result is 1.
  if (c < 0xC0) return length;  // ASCII or a stray byte: whole as it stands
  const DWORD need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return length - lead >= need ? length : lead;
}

DWORD HeaderSafeUtf8(LSXLsiSession* session, const char* lmbcs, char* out, DWORD room) {
  if (out == nullptr || room == 0) return 0;
  out[0] = '\0';
  if (lmbcs == nullptr || lmbcs[0] == '\0') return 0;
  DWORD n = TranslateFromLmbcs(session, lmbcs, CSET_NULTERM, out, room, CSET_UTF8);
  // Keeps the NUL written below inside out, whatever length the translation reports.
  if (n >= room) n = room - 1;
  n = WholeUtf8Length(out, n);
  out[n] = '\0';
  return BlankControlCharacters(out, n);
}

void BlankNuls(char* text, DWORD length) {
  for (DWORD i = 0; i < length; ++i)
    if (text[i] == '\0') text[i] = ' ';
}

bool AppendWhole(char* out, DWORD* n, DWORD capacity, const char* text) {
  const size_t length = std::strlen(text);
  // The 1 is the NUL: with capacity 10 and *n at 4, a text of 5 bytes still fits.
  if (*n + length + 1 > capacity) return false;
  std::memcpy(out + *n, text, length + 1);
  *n += static_cast<DWORD>(length);
  return true;
}

void AppendCut(char* out, DWORD* n, DWORD capacity, const char* text) {
  // Leaving here also keeps capacity - *n - 1 from wrapping around below zero.
  if (*n + 1 >= capacity) return;
  DWORD length = static_cast<DWORD>(strnlen(text, capacity - *n - 1));
  length = WholeUtf8Length(text, length);
  std::memcpy(out + *n, text, length);
  *n += length;
  out[*n] = '\0';
}

}  // namespace qv
