// A note's items as header text: the values of one item name joined, and
// every item of a note written as an extra header line.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/optstring.h"
#include "export/mail_address.h"
#include "export/mail_text.h"
#include "export/mime_internal.h"
#include "media/base64.h"
#include "options/text.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"

namespace qv {
namespace {

constexpr DWORD kValueTextSize = 4087;     // one item value as text, its NUL included
constexpr DWORD kXValueLimit = 200;        // bytes of value an "X_" item's header keeps
constexpr DWORD kHeaderNameLimit = 64;     // characters of a header name
constexpr DWORD kItemNameSize = 256;
// An encoded value: each 45 bytes become a word of at most 75 characters
// and a fold.
constexpr DWORD kEncodedSize = kValueTextSize * 2 + 64;
constexpr char kTimeSeparator = '\n';      // never inside a date-time's text

bool IsAscii(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    if (*p >= 0x80) return false;
  return true;
}

// True for the types that are written as header text.
bool IsHeaderType(WORD type) {
  return type == TYPE_NUMBER || type == TYPE_NUMBER_RANGE || type == TYPE_TIME ||
         type == TYPE_TIME_RANGE || type == TYPE_TEXT || type == TYPE_TEXT_LIST ||
         type == TYPE_RFC822_TEXT;
}

// One item value as LMBCS text into out (kValueTextSize bytes): list
// entries joined by list_separator, a number range its first number; a
// NUL within the text a blank (BlankNuls). False, with out empty, for a
// text list whose count or entry lengths run past its value (a plain text
// stored with the list type, a value cut short): no entry of it is read.
bool ValueText(WORD type, BLOCKID value, DWORD length, const char* list_separator,
               const char* fallback, char* out) {
  out[0] = '\0';
  switch (type) {
    case TYPE_TEXT_LIST: {
      const auto* v = static_cast<const BYTE*>(MemLock(value));
      if (v == nullptr) return true;
      const bool sound = TextListCheck(v, length, 1, nullptr) == NOERROR;
      DWORD n = sound ? JoinTextList(v + 2, out, list_separator, kValueTextSize) : 0;
      MemUnlock(value);
      if (n >= kValueTextSize) {
        out[0] = '\0';
        n = 0;
      }
      BlankNuls(out, n);
      return sound;
    }
    case TYPE_NUMBER_RANGE: {
      ItemValueToText(type, value, length, out, kValueTextSize, ',');
      if (char* comma = std::strchr(out, ',')) *comma = '\0';
      return true;
    }
    case TYPE_TIME_RANGE: {
      char times[kValueTextSize];
      ItemValueToText(type, value, length, times, sizeof times, kTimeSeparator);
      DWORD n = 0;
      for (char* piece = times; piece != nullptr;) {
        char* next = std::strchr(piece, kTimeSeparator);
        if (next != nullptr) *next++ = '\0';
        if (piece != times) AppendWhole(out, &n, kValueTextSize, list_separator);
        AppendWhole(out, &n, kValueTextSize, piece);
        piece = next;
      }
      return true;
    }
    case TYPE_NUMBER:
    case TYPE_TIME:
    case TYPE_TEXT:
    case TYPE_RFC822_TEXT:
      BlankNuls(out, ItemValueToText(type, value, length, out, kValueTextSize, ','));
      return true;
    default: {
      DWORD n = 0;
      AppendCut(out, &n, kValueTextSize, fallback != nullptr ? fallback : "");
      return true;
    }
  }
}

// The log line of a damaged text list left out of the header text.
void LogDamagedList(const char* item_name) {
  TaskLogMessage("MIME export: the text list of item %s is damaged and left out", 0, item_name);
}

// The value as ASCII header text: UTF-8 cut to limit bytes at whole
// characters; non-ASCII text as encoded words, one per folded line.
void HeaderValue(const char* lmbcs, DWORD limit, char* out, DWORD size) {
  char utf8[kValueTextSize];
  DWORD n = HeaderSafeUtf8(nullptr, lmbcs, utf8, sizeof utf8);
  if (n > limit) {
    n = WholeUtf8Length(utf8, limit);
    utf8[n] = '\0';
  }
  out[0] = '\0';
  if (IsAscii(utf8)) {
    DWORD at = 0;
    AppendCut(out, &at, size, utf8);
    return;
  }
  char words[kEncodedSize];
  if (EncodeHeaderWord(nullptr, utf8, words, sizeof words, 1, 0) == nullptr) return;
  DWORD at = 0;
  for (char* word = words; word != nullptr;) {
    char* next = std::strchr(word, ' ');
    if (next != nullptr) *next++ = '\0';
    if (word != words && !AppendWhole(out, &at, size, "\n ")) return;
    if (!AppendWhole(out, &at, size, word)) return;
    word = next;
  }
}

// "name: value" and a line feed, folded at the value's blanks as every
// header line of the writer is (a long item value would pass the line
// limit).
void WriteFolded(FILE* stream, const char* name, const std::string& value) {
  const std::string line = FoldHeaderField(nullptr, name, value, true, "\n");
  std::fwrite(line.data(), 1, line.size(), stream);
}

// True when the item name can stand as a header name.
bool IsHeaderName(const char* name) {
  if (name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  }
  return true;
}

bool IsSkippedName(const char* name) {
  static const char* const kSkipped[] = {"From",         "SendTo",   "CopyTo",
                                         "BlindCopyTo",  "Subject",  "ReceivedDate",
                                         "Received",     "Received_SPF"};
  for (const char* skipped : kSkipped)
    if (EqualsNoCase(name, skipped)) return true;
  return false;
}

}  // namespace

STATUS ItemValuesAsText(NOTEHANDLE note, const char* item_name, const char* prefix,
                        const char* list_separator, const char* item_separator,
                        const char* fallback, char* output, DWORD capacity) {
  if (note == NULLHANDLE || item_name == nullptr || output == nullptr || capacity == 0)
    return NOERROR;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, item_name, 0, &item, &type, &value, &length);
  if (s != NOERROR) return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
  if (list_separator == nullptr) list_separator = ";";
  output[0] = '\0';
  DWORD n = 0;
  char text[kValueTextSize];
  char utf8[kValueTextSize];
  for (bool first = true;; first = false) {
    if (!first && item_separator != nullptr) AppendCut(output, &n, capacity, item_separator);
    if (prefix != nullptr) AppendCut(output, &n, capacity, prefix);
    if (!ValueText(type, value, length, list_separator, fallback, text)) LogDamagedList(item_name);
    HeaderSafeUtf8(nullptr, text, utf8, sizeof utf8);
    AppendCut(output, &n, capacity, utf8);
    s = NSFItemInfoNext(note, item, item_name, 0, &item, &type, &value, &length);
    if (s != NOERROR) return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
  }
}

STATUS WriteNotesItemHeaders(NOTEHANDLE note, FILE* stream) {
  if (note == NULLHANDLE || stream == nullptr) return NOERROR;
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  char name[kItemNameSize];
  char text[kValueTextSize];
  char header_value[kEncodedSize];
  char name_value[kItemNameSize * 4];
  for (STATUS s = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &length); s == NOERROR;
       s = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &length)) {
    WORD flags = 0;
    name[0] = '\0';
    if (ItemDescribe(note, item, &flags, name, sizeof name) != NOERROR) continue;
    flags = static_cast<WORD>(flags & ~ITEM_SUMMARY);
    if (!IsHeaderType(type) || IsSkippedName(name)) continue;
    if (!ValueText(type, value, length, ",", "", text)) {
      LogDamagedList(name);
      continue;
    }
    if (StartsNoCase(name, "X_") && IsHeaderName(name)) {
      char header[kHeaderNameLimit + 1];
      const size_t header_length = strnlen(name, kHeaderNameLimit);
      std::memcpy(header, name, header_length);
      header[header_length] = '\0';
      for (char* p = header; *p != '\0'; ++p)
        if (*p == '_') *p = '-';
      HeaderValue(text, kXValueLimit, header_value, sizeof header_value);
      if (flags != 0) {
        WriteFolded(stream, header, std::string(header_value) + ";");
        std::fprintf(stream, " flags=%u\n", flags);
      } else {
        WriteFolded(stream, header, header_value);
      }
      continue;
    }
    HeaderValue(text, kValueTextSize, header_value, sizeof header_value);
    HeaderValue(name, kItemNameSize, name_value, sizeof name_value);
    WriteFolded(stream, "X-Notes-Item", std::string(header_value) + ";");
    if (flags != 0)
      std::fprintf(stream, " flags=%u; name=%s\n", flags, name_value);
    else
      std::fprintf(stream, " name=%s\n", name_value);
  }
  return NOERROR;
}

}  // namespace qv
