// Text substitution of the data exports (see export_substitution.h).
//
// Contract: every operation works in place on a caller's text whose buffer
// holds `capacity` bytes; the text never grows past capacity - 1
// characters and nothing is written past its NUL. A value is escaped
// straight into the gap made for it (counted first, written second), so no
// work buffer is needed and a value is never scanned again. A value is cut
// at a whole escape unit, never inside one, and an @ChunkStr value always
// keeps both of its quotes: whatever the chunk holds, it enters a formula
// as one string literal and none of it runs as formula code.
#include "collection/export_substitution.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {
namespace {

constexpr std::size_t kNameLimit = 63;     // a reference or property name
constexpr std::size_t kCallOpen = 10;      // "@ChunkStr("
constexpr std::size_t kCallMinimum = 11;   // an opening and one more character
constexpr WORD kPropertyTextRoom = 200;
constexpr DWORD kValueRoom = 65341;
constexpr WORD kTypeNumber = 768;
constexpr WORD kTypeNumberRange = 769;
constexpr WORD kTypeRichText = 1;
constexpr WORD kTypeMimePart = 25;

// One byte of a value as the escape writes it: the text and its length.
std::size_t Unit(unsigned char c, bool escape, bool plain, bool literal, bool prepared, char out[4]) {
  if (prepared) {
    // A prepared text keeps its own characters: only what would end or
    // break the string it goes into is escaped.
    if (c == '"' || c == '\\') {
      out[0] = '\\';
      out[1] = static_cast<char>(c);
      return 2;
    }
    if (c >= 0x20) {
      out[0] = static_cast<char>(c);
      return 1;
    }
  }
  if (!escape) {
    if (c == 0) {
      out[0] = '\n';
      return 1;
    }
    if (literal && (c == '"' || c == '\\')) {
      out[0] = '\\';
      out[1] = static_cast<char>(c);
      return 2;
    }
    out[0] = static_cast<char>(c);
    return 1;
  }
  switch (c) {
    case 0:
    case '\n':
      if (plain) {
        std::memcpy(out, "\\\\n", 3);
        return 3;
      }
      std::memcpy(out, "<br>", 4);
      return 4;
    case '\t':
      std::memcpy(out, "\\\\t", 3);
      return 3;
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 12: case 13:
      return 0;
    case '"':
    case '/':
    case '\\':
      out[0] = '\\';
      out[1] = static_cast<char>(c);
      return 2;
    default:
      out[0] = static_cast<char>(c);
      return 1;
  }
}

// Opens a gap of `width` bytes at `at` in a text of length n (the caller
// has checked that n + width stays below the capacity).
void OpenGap(char* text, std::size_t n, std::size_t at, std::size_t width) {
  std::memmove(text + at + width, text + at, n - at + 1);
}

void Remove(char* text, std::size_t n, std::size_t at, std::size_t width) {
  std::memmove(text + at, text + at + width, n - at - width + 1);
}

// Inserts the escaped value at `at`, as much of it as fits in `room`;
// returns the bytes inserted. A UTF-8 value is cut before a character that
// does not fit whole.
std::size_t InsertEscaped(char* text, std::size_t n, std::size_t at, const char* value, DWORD length, bool escape,
                          bool plain, bool literal, std::size_t room, bool prepared = false, bool utf8 = false) {
  DWORD used = 0;
  DWORD width =
      EscapeSubstitutedValue(value, length, escape, plain, literal, nullptr, static_cast<DWORD>(room), &used, prepared);
  if (utf8 && used < length) {
    while (used > 0 && (static_cast<unsigned char>(value[used]) & 0xC0) == 0x80) --used;
    length = used;
    width = EscapeSubstitutedValue(value, length, escape, plain, literal, nullptr, static_cast<DWORD>(room), nullptr,
                                   prepared);
  }
  if (width == 0) return 0;
  OpenGap(text, n, at, width);
  EscapeSubstitutedValue(value, length, escape, plain, literal, text + at, width, nullptr, prepared);
  return width;
}

// The value (length bytes of stored text in `value`) translated into the
// output's character set, in place; its new length. Line separators (NUL)
// become line ends first, as the escape takes them. The translation is
// written, whole characters only, into the free end of the caller's text
// from its NUL on (`end`, room bytes and a NUL: as much of the value as can
// be inserted) and copied back; the text's NUL is put back. Set 0: the
// stored bytes are kept.
DWORD TranslateValue(LSXLsiSession* session, WORD charset, char* value, DWORD length, char* end, std::size_t room) {
  if (charset == 0 || length == 0) return length;
  for (DWORD i = 0; i < length; ++i)
    if (value[i] == '\0') value[i] = '\n';
  end[0] = '\0';
  LmbcsToHtmlText(session, charset, value, length, end, 0, 0, 1, room + 1);
  const std::size_t n = std::strlen(end);
  std::memcpy(value, end, n);
  end[0] = '\0';
  return static_cast<DWORD>(n);
}

bool NameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool SubstitutionEscapes(WORD kind) { return (kind & (kExportKindPlainText | kExportKindHTML)) == 0; }

DWORD EscapeSubstitutedValue(const char* value, DWORD length, bool escape, bool plain, bool literal, char* out,
                             DWORD room, DWORD* used, bool prepared) {
  DWORD written = 0;
  DWORD i = 0;
  for (; i < length; ++i) {
    char unit[4];
    const std::size_t k = Unit(static_cast<unsigned char>(value[i]), escape, plain, literal, prepared, unit);
    if (written + k > room) break;
    if (out != nullptr) std::memcpy(out + written, unit, k);
    written += static_cast<DWORD>(k);
  }
  if (used != nullptr) *used = i;
  return written;
}

WORD ResolveItemReferences(LSXLsiSession* session, NOTEHANDLE note, char* text, WORD capacity, WORD kind,
                           bool plain, WORD charset) {
  if (text == nullptr) return 0;
  std::size_t n = std::strlen(text);
  if (n >= capacity || note == 0 || session == nullptr) return static_cast<WORD>(n);
  const std::size_t last = static_cast<std::size_t>(capacity) - 1;  // the longest text
  char* value = session->messageBuffer;
  const bool escape = SubstitutionEscapes(kind);
  std::size_t i = 0;
  while (i + 1 < n) {
    if (text[i] != '$' || text[i + 1] != '$') {
      ++i;
      continue;
    }
    std::size_t end = i + 2;
    while (end < n && NameCharacter(text[end])) ++end;
    if (end == i + 2) {
      ++i;  // "$$" without a name
      continue;
    }
    const std::size_t width = end - i > kNameLimit ? kNameLimit : end - i;
    char name[kNameLimit + 1];
    std::memcpy(name, text + i, width);
    name[width] = '\0';
    Remove(text, n, i, width);
    n -= width;
    // The item named like the reference is a prepared text, taken as it
    // stands but for the characters that would break the string it enters;
    // else the item without "$$", as text, escaped.
    value[0] = '\0';
    DWORD length = ItemGetText(note, name, value, static_cast<WORD>(kValueRoom));
    bool prepared = length > 0;
    if (!prepared) {
      value[0] = '\0';
      length = ItemToText(note, name + 2, value, kValueRoom, ';');
    }
    if (length == 0) continue;  // nothing: the scan goes on at the same place
    length = TranslateValue(session, charset, value, length, text + n, last - n);
    const std::size_t inserted = InsertEscaped(text, n, i, value, length, escape, plain, false,
                                               last - n, prepared && escape, charset == CSET_UTF8);
    n += inserted;
    if (n >= last) break;
    i += inserted;
  }
  return static_cast<WORD>(n);
}

WORD ResolveChunkFunctions(LSXLsiSession* session, VexilRTChunk* chunk, NOTEHANDLE note, char* text,
                           WORD capacity, WORD kind, bool plain) {
  if (text == nullptr) return 0;
  std::size_t n = std::strlen(text);
  if (n >= capacity || note == 0 || chunk == nullptr || session == nullptr) return static_cast<WORD>(n);
  const std::size_t last = static_cast<std::size_t>(capacity) - 1;
  const bool escape = SubstitutionEscapes(kind);
  char value[kPropertyTextRoom + 1];
  std::size_t i = 0;
  while (i < n && n < last) {
    const bool str = strncasecmp(text + i, "@ChunkStr(", kCallOpen) == 0;
    const bool num = !str && strncasecmp(text + i, "@ChunkNum(", kCallOpen) == 0;
    if ((!str && !num) || n - i < kCallMinimum) {
      ++i;
      continue;
    }
    const char* open = text + i + kCallOpen;
    const char* close = std::strchr(open, ')');
    if (close == nullptr || close == open) {
      // No name, or no end to it: the call stays as it is.
      i += kCallOpen;
      continue;
    }
    std::size_t name_length = static_cast<std::size_t>(close - open);
    // A longer name: its first characters name the property and go, the
    // rest stays in the text.
    const bool whole = name_length <= kNameLimit;
    if (!whole) name_length = kNameLimit;
    char name[kNameLimit + 1];
    std::memcpy(name, open, name_length);
    name[name_length] = '\0';
    Remove(text, n, i, kCallOpen + name_length + (whole ? 1 : 0));
    n -= kCallOpen + name_length + (whole ? 1 : 0);
    std::size_t inserted = 0;
    if (num) {
      char number[48];
      const int k = std::snprintf(number, sizeof number, "%g", chunk->GetPropertyNumber(name));
      const std::size_t width = k < 0 ? 0 : static_cast<std::size_t>(k) > last - n ? last - n : static_cast<std::size_t>(k);
      OpenGap(text, n, i, width);
      std::memcpy(text + i, number, width);
      n += width;
      inserted = width;
    } else if (last - n >= 2) {
      value[0] = '\0';
      const WORD length = chunk->GetPropertyText(name, value, kPropertyTextRoom);
      OpenGap(text, n, i, 1);
      text[i] = '"';
      ++n;
      const std::size_t body =
          InsertEscaped(text, n, i + 1, value, length, escape, plain, true, last - n - 1);
      n += body;
      OpenGap(text, n, i + 1 + body, 1);
      text[i + 1 + body] = '"';
      ++n;
      inserted = body + 2;
    }
    if (n >= last) break;
    i += inserted;
  }
  return static_cast<WORD>(n);
}

int ResolveChunkFunctionsInFormula(LSXLsiSession* session, VexilRTChunk* chunk, NOTEHANDLE note,
                                   const char* formula, WORD kind, bool plain) {
  if (chunk == nullptr || note == 0) return 0;
  if (formula == nullptr || formula[0] == '\0') return 1;
  char work[kSelectionCapacity];
  std::snprintf(work, sizeof work, "%.*s", static_cast<int>(kSelectionCopy), formula);
  const WORD length = ResolveChunkFunctions(session, chunk, note, work, kSelectionCapacity, kind, plain);
  if (length == 0) return 1;
  DHANDLE compiled = 0;
  WORD compiled_length = 0;
  if (FormulaCompile(nullptr, 0, work, length, &compiled, &compiled_length, nullptr, nullptr, nullptr, nullptr,
                     nullptr) != NOERROR)
    return 0;
  DHANDLE compute = 0;
  const void* bytes = MemLock(compiled);
  const STATUS started = bytes != nullptr ? ComputeStart(0, bytes, &compute) : static_cast<STATUS>(1);
  MemUnlock(compiled);
  MemFree(compiled);
  if (started != NOERROR) return 0;
  int outcome = 0;
  DHANDLE result = 0;
  WORD result_length = 0;
  if (ComputeEvaluate(compute, note, &result, &result_length, nullptr, nullptr, nullptr) == NOERROR &&
      result != 0) {
    const auto* r = static_cast<const BYTE*>(MemLock(result));
    double number = 0;
    if (r != nullptr && result_length >= sizeof(WORD)) {
      WORD type = 0;
      std::memcpy(&type, r, sizeof type);
      if (type == kTypeNumber && result_length >= sizeof(WORD) + sizeof(double)) {
        std::memcpy(&number, r + sizeof(WORD), sizeof number);
      } else if (type == kTypeNumberRange && result_length >= sizeof(WORD) * 3 + sizeof(double)) {
        WORD count = 0;
        std::memcpy(&count, r + sizeof(WORD), sizeof count);
        if (count > 0) std::memcpy(&number, r + sizeof(WORD) * 3, sizeof number);
      }
    }
    if (r != nullptr) MemUnlock(result);
    MemFree(result);
    outcome = number != 0 ? 1 : 0;  // a NaN is not 0
  }
  ComputeStop(compute);
  return outcome;
}

int MarkRichTextListItems(NOTEHANDLE note, ItemListTables* tables) {
  if (note == 0 || tables == nullptr) return 0;
  for (WORD i = 0; i < tables->Main.count; ++i) {
    ItemListEntry& e = tables->Main.entries[i];
    if ((e.flags & (kEntryLookedUp | kEntryRichText)) != 0) continue;
    if (e.source == nullptr || e.source[0] == '\0') continue;
    BLOCKID item{};
    BLOCKID value{};
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(note, e.source, 0, &item, &type, &value, &length) != NOERROR) continue;
    if (type == kTypeRichText || type == kTypeMimePart)
      e.flags |= kEntryLookedUp | kEntryRichText;
    else if (type != 0)
      e.flags |= kEntryLookedUp;
  }
  return 0;
}

}  // namespace qv
