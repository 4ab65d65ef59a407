/*
 * Turns raw values of the server task into text that fits fixed buffers: settings, mail items,
 * paths, ids and durations. Text from mail goes from LMBCS to UTF-8 and is then escaped character
 * by character, while a setting goes the other way, from UTF-8 to LMBCS. The functions share no
 * state and write into buffers of the caller, whose sizes are either passed in or fixed by the
 * constants of the header.
 */
#include "server/qvtext.h"

#include "platform/cset.h"
#include "platform/env.h"
#include "platform/nsf.h"
#include "platform/os.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

constexpr WORD kIniScratchChars = 256;  // longest setting text read

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The cast matters: tolower is undefined for a negative char, which bytes from 0x80 on can be.
char FoldCase(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Innards[1] is the high half: Innards {0x2A, 0x1} gives 0x10000002A.
std::uint64_t PartValue(const TIMEDATE& part) {
  return (static_cast<std::uint64_t>(part.Innards[1]) << 32) | part.Innards[0];
}

// Bytes of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t Utf8Length(unsigned char lead) {
  // Continuation bytes (0x80 to 0xBF) and leads from 0xF8 on count as one byte, so a scan always
  // moves forward.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// LMBCS bytes of an item read for a log line: more than kLogTextChars
// characters of up to three bytes each, so that the cut is made on the text.
constexpr WORD kLogItemBytes = 3 * kLogTextChars + 8;

}  // namespace

// Each character is decoded just far enough to tell whether it needs an escape, then added as one
// piece. The zero is written before the size is looked at, so size must be at least 1.
void FormatLogText(const char* lmbcs, size_t length, char* out, size_t size) {
  out[0] = '\0';
  if (size < 2) return;
  char utf8[4 * (kLogItemBytes + 1)];
  const DWORD in = static_cast<DWORD>(length < kLogItemBytes ? length : kLogItemBytes);
  const DWORD n = CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs, in, utf8, sizeof utf8 - 1);
  size_t at = 0;
  size_t chars = 0;
  for (DWORD i = 0; i < n && chars < kLogTextChars;) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    size_t len = Utf8Length(lead);
    // A sequence cut off by the end of the text is taken as a single byte, so nothing past n is
    // read; as a lone byte from 0x80 on it comes out as a "\xNN" escape.
    if (i + len > n) len = 1;
    // For a four-byte sequence the code stays the lead byte; with len 4 and a value from 0xF0 on
    // it meets none of the escape tests and is copied whole.
    unsigned long code = lead;
    // The bytes C2 85 give 2 << 6 | 5 = 0x85, a C1 control, written as "\x85".
    if (len == 2) code = (lead & 0x1Fu) << 6 | (utf8[i + 1] & 0x3Fu);
    if (len == 3) code = (lead & 0x0Fu) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3Fu);
    char piece[8];
    size_t piece_len = 0;
    if (code == '\r' || code == '\n' || code == '\t') {
      piece[0] = '\\';
      piece[1] = code == '\r' ? 'r' : code == '\n' ? 'n' : 't';
      piece_len = 2;
    } else if (code < 0x20 || code == 0x7F || (len == 1 && code >= 0x80) ||
               (code >= 0x80 && code < 0xA0)) {
      piece_len = static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\x%02lX", code));
    } else if (code == 0x2028 || code == 0x2029) {
      piece_len = static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\u%04lX", code));
    } else {
      std::memcpy(piece, utf8 + i, len);
      piece_len = len;
    }
    // A piece goes in whole or ends the text, so neither an escape nor a UTF-8 sequence is split;
    // ">=" keeps one byte for the zero.
    if (at + piece_len >= size) break;
    std::memcpy(out + at, piece, piece_len);
    at += piece_len;
    i += static_cast<DWORD>(len);
    ++chars;
  }
  out[at] = '\0';
}

// The fallback is copied as it stands, without escaping, so it should be a text of the program and
// not one from mail.
void ReadLogText(NOTEHANDLE note, const char* item, char* out, size_t size, const char* fallback) {
  char text[kLogItemBytes + 1];
  const WORD n = ItemGetText(note, item, text, sizeof text);
  if (n == 0) {
    std::snprintf(out, size, "%s", fallback);
    return;
  }
  FormatLogText(text, n, out, size);
}

// The setting is cut before it is translated. With max_length 4 and "abcé" (five bytes) the cut
// falls before the continuation byte A9, so it moves back to 3 and "abc" is translated. A
// max_length of 0 leaves the buffer untouched.
WORD ReadIniString(const char* name, char* buffer, WORD max_length) {
  if (buffer == nullptr) return 0;
  if (max_length > 0) buffer[0] = '\0';
  char scratch[kIniScratchChars + 1];
  WORD length = EnvGetText(name, scratch, sizeof scratch);
  if (length == 0) return 0;
  // At most max_length bytes of the setting, ending on a whole UTF-8
  // character: a cut sequence would come out as a replacement character.
  DWORD in_length = length < max_length ? length : max_length;
  while (in_length > 0 && in_length < length && IsUtf8Continuation(scratch[in_length])) --in_length;
  CSETINFO* utf8 = nullptr;
  CsetLoad(CSET_UTF8, &utf8);
  DWORD written = 0;
  CsetTranslate(scratch, in_length, buffer, max_length, CSET_TO_LMBCS, utf8, &written);
  CsetUnload(utf8);
  if (written < max_length) buffer[written] = '\0';
  return static_cast<WORD>(written);
}

const char* FindTextNoCase(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  const WORD length = static_cast<WORD>(std::strlen(pattern));
  // A pattern longer than the rest of the text fails at the text's zero, so the comparison does
  // not run past the end.
  for (const char* at = text; *at != '\0'; ++at) {
    WORD i = 0;
    while (i < length && FoldCase(at[i]) == FoldCase(pattern[i])) ++i;
    if (i == length) return at;
  }
  return nullptr;
}

int GetExecutablePath(char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  if (GetModuleFileNameA(nullptr, buffer, size) == 0) {
    buffer[0] = '\0';
    return 0;
  }
  return 1;
}

// The result points into path and lives no longer than it. "a\b/c" gives "b/c" and then "c"; a
// path that ends in a separator gives an empty text.
const char* FileNameFromPath(const char* path) {
  if (path == nullptr) return nullptr;
  const char* rest = path;
  if (const char* back = std::strrchr(rest, '\\')) rest = back + 1;
  if (const char* slash = std::strrchr(rest, '/')) rest = slash + 1;
  return rest;
}

// No size is passed: output must hold kHexPairSize bytes. 0x10000002A gives "000000010000002A".
void FormatHexPair(std::uint64_t value, char* output) {
  std::snprintf(output, kHexPairSize, "%08lX%08lX", static_cast<unsigned long>(value >> 32),
                static_cast<unsigned long>(value & 0xFFFFFFFFu));
}

void FormatHexPairColon(std::uint64_t value, char* output) {
  std::snprintf(output, kHexPairColonSize, "%08lX:%08lX", static_cast<unsigned long>(value >> 32),
                static_cast<unsigned long>(value & 0xFFFFFFFFu));
}

// A null id gives an empty text whatever skip_empty says; an all-zero id without skip_empty is
// written out as zeros.
void FormatUNIDText(const UNID* unid, char* output, bool ndl_form, bool skip_empty) {
  output[0] = '\0';
  if (unid == nullptr) return;
  if (skip_empty && unid->File.Innards[0] == 0 && unid->File.Innards[1] == 0 &&
      unid->Note.Innards[0] == 0 && unid->Note.Innards[1] == 0) {
    return;
  }
  char file[kHexPairColonSize];
  char note[kHexPairColonSize];
  if (ndl_form) {
    FormatHexPairColon(PartValue(unid->File), file);
    FormatHexPairColon(PartValue(unid->Note), note);
    // This is the longest form: 2 + 17 + 3 + 17 characters and the zero are the 40 bytes of
    // kUnidTextSize.
    std::snprintf(output, kUnidTextSize, "OF%s-ON%s", file, note);
  } else {
    FormatHexPair(PartValue(unid->File), file);
    FormatHexPair(PartValue(unid->Note), note);
    std::snprintf(output, kUnidTextSize, "%s%s", file, note);
  }
}

// 119 gives "119 seconds", 125 gives "2:05 MM:SS" and 3725 gives "1:02:05 HH:MM:SS".
void FormatElapsedText(long seconds, char* text, size_t size) {
  if (seconds >= 3600) {
    std::snprintf(text, size, "%ld:%02ld:%02ld HH:MM:SS", seconds / 3600, seconds % 3600 / 60,
                  seconds % 60);
  } else if (seconds >= 120) {
    std::snprintf(text, size, "%ld:%02ld MM:SS", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, size, "%ld seconds", seconds);
  }
}

}  // namespace qv
