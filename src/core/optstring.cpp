/*
 * Reads and edits option text in place, folding case for ASCII letters only. A value is reached by
 * two routes: the keyed readers search the whole text through FindKey at each request, while the
 * token readers look through the list that SplitOptions built beforehand, using FindToken. Both
 * routes copy the value with ExtractValue and pass it to the same YesNoRule and ApplyRule, so
 * Yes/No values are judged alike on both. RemoveOption shifts or blanks the text, so a token list
 * made earlier must be built again after it. The remaining functions are standalone text helpers.
 */
#include "core/optstring.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace qv {
namespace {

// ASCII case folding only: bytes 0x80 and above compare exactly.
inline unsigned char Fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}
inline bool IsLetter(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsLetter(c) || IsDigit(c); }

// True when word matches text at p without regard to ASCII case.
bool MatchAt(const char* p, const char* word, size_t n) {
  // The terminator test stops the compare at the end of the text, so p may have fewer than n
  // characters left. n must not exceed the length of word.
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\0' || Fold(p[i]) != Fold(word[i])) return false;
  }
  return true;
}

// Next case-insensitive occurrence of word at or after from, or null.
const char* FindFrom(const char* from, const char* word, size_t n) {
  // Callers resume the search at p + 1. They have ruled out an empty word, so a match covers at
  // least one character and p + 1 is at most the terminator.
  for (const char* p = from; *p; ++p) {
    if (MatchAt(p, word, n)) return p;
  }
  return nullptr;
}

bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// The key search of every keyed lookup: an occurrence counts at the start of
// the text or after a character that is neither a letter/digit nor a quote.
const char* FindKey(const char* options, const char* key) {
  if (Empty(options) || Empty(key)) return nullptr;
  size_t n = std::strlen(key);
  for (const char* p = FindFrom(options, key, n); p; p = FindFrom(p + 1, key, n)) {
    // With key "Width=" and text "MaxWidth=5 Width=7", the first occurrence follows 'x' and is
    // passed over; the second follows a blank and is returned.
    if (p == options || (!IsAlnum(p[-1]) && !IsOptionQuoteChar(p[-1]))) return p;
  }
  return nullptr;
}

// Copies the value that starts at v into out, cut to limit bytes.
void ExtractValue(const char* v, char* out, size_t limit) {
  const char* start = v;
  const char* end;
  if (IsOptionQuoteChar(*v)) {
    start = v + 1;
    // The search starts after the opening quote, so the same character closes the value and blanks
    // inside it are kept. Without a closing quote the value runs to the end of the text.
    end = std::strchr(start, *v);
    if (end == nullptr) end = start + std::strlen(start);
  } else if (*v == ' ' || *v == '\0') {
    // A blank right after the key means an empty value; the word after that blank is not taken as
    // the value.
    end = start;
  } else {
    end = std::strchr(start, ' ');
    if (end == nullptr) end = start + std::strlen(start);
  }
  size_t len = static_cast<size_t>(end - start);
  // A longer value is cut without notice to the caller. The terminator comes on top of limit, so
  // out needs limit + 1 bytes.
  if (len > limit) len = limit;
  std::memcpy(out, start, len);
  out[len] = '\0';
}

int YesNoRule(bool present, const char* value, int default_value) {
  if (!present || *value == '\0') return default_value;
  // An unrecognised value always falls back to the default's side: with default 1, "maybe" gives 1
  // and only "No" gives 0; with default 0, only "Yes" gives 1. A nonzero default is returned as it
  // is, not turned into 1.
  if (default_value != 0) return EqualsNoCase(value, "No") ? 0 : default_value;
  return EqualsNoCase(value, "Yes") ? 1 : 0;
}

// Unlike YesNoRule this has three outcomes: with mask 4 and flags 5, "No" gives 1, "Yes" gives 5,
// and any other text leaves 5.
DWORD ApplyRule(bool present, const char* value, DWORD mask, DWORD flags) {
  if (!present || *value == '\0') return flags;
  if (EqualsNoCase(value, "Yes")) return flags | mask;
  if (EqualsNoCase(value, "No")) return flags & ~mask;
  return flags;
}

// Leading white space, optional sign, decimal digits; saturates at the
// 32-bit range; no digits gives 0.
std::int32_t ToLong(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  long long v = 0;
  bool saturated = false;
  for (; IsDigit(*s); ++s) {
    if (!saturated) {
      v = v * 10 + (*s - '0');
      // 2147483648 is still let through because it is the magnitude of INT32_MIN. Once v passes
      // it, further digits are skipped without being added, so v stays far below the long long
      // limit however long the number is.
      if (v > static_cast<long long>(INT32_MAX) + 1) saturated = true;
    }
  }
  if (negative) {
    if (saturated || -v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(-v);
  }
  if (saturated || v > INT32_MAX) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

template <typename U>
U Bound(U value, U minimum, U maximum) {
  // Both bounds are inclusive. The maximum is tested first, so if minimum were above maximum, a
  // value below maximum would still give minimum.
  if (value >= maximum) return maximum;
  if (value < minimum) return minimum;
  return value;
}

// Token lookup: the first token of the key's exact length matching it.
const char* FindToken(const char* const* keys, const WORD* key_lengths, WORD count,
                      const char* key) {
  if (keys == nullptr || key_lengths == nullptr || count == 0 || Empty(key)) return nullptr;
  size_t n = std::strlen(key);
  for (WORD i = 0; i < count; ++i) {
    // Comparing lengths first makes the match exact: both lengths include the '=', so "Width=" (6)
    // cannot match the token "MaxWidth=" (9). The result points just past the '=', where
    // ExtractValue starts. Of duplicate keys the first wins.
    if (keys[i] != nullptr && key_lengths[i] == n && MatchAt(keys[i], key, n)) {
      return keys[i] + key_lengths[i];
    }
  }
  return nullptr;
}

}  // namespace

bool IsOptionQuoteChar(char c) { return c == '\'' || c == '"' || c == '|' || c == '~'; }

int GetOptionValue(const char* options, const char* key, char* out) {
  return GetOptionText(options, key, out, kOptionValueLimit);
}

// Returns 1 for a key that is found even when its value is empty. On 0, out is left unwritten, so
// the rules test present before they look at the value.
int GetOptionText(const char* options, const char* key, char* out, WORD max_length) {
  const char* k = FindKey(options, key);
  if (k == nullptr || out == nullptr) return 0;
  ExtractValue(k + std::strlen(key), out, max_length);
  return 1;
}

int OptionYesNoRule(bool present, const char* value, int default_value) {
  return YesNoRule(present, value, default_value);
}

WORD OptionNumberRule(bool present, const char* value, WORD minimum, WORD maximum, WORD default_value) {
  if (!present || *value == '\0') return default_value;
  // Only the low 16 bits are kept, and this happens before the bounds apply: "-1" becomes 65535
  // and ends at the maximum, while "65537" becomes 1.
  WORD v = static_cast<WORD>(static_cast<std::uint32_t>(ToLong(value)) & 0xFFFF);
  return Bound<WORD>(v, minimum, maximum);
}

int GetOptionYesNo(const char* options, const char* key, char* work, int default_value) {
  bool present = GetOptionText(options, key, work, kOptionYesNoLimit) != 0;
  return YesNoRule(present, work, default_value);
}

WORD GetOptionNumber(const char* options, const char* key, char* work, WORD minimum,
                     WORD maximum, WORD default_value) {
  const bool present = GetOptionText(options, key, work, kOptionYesNoLimit) != 0;
  return OptionNumberRule(present, work, minimum, maximum, default_value);
}

DWORD GetOptionLongNumber(const char* options, const char* key, char* work, DWORD minimum,
                          DWORD maximum, DWORD default_value) {
  if (!GetOptionText(options, key, work, kOptionLongNumberLimit) || *work == '\0') {
    return default_value;
  }
  // The value is read as signed and then taken as unsigned, so a negative number turns into a very
  // large one and is held to the maximum. Positive text saturates at 2147483647 in ToLong.
  DWORD v = static_cast<DWORD>(ToLong(work));
  return Bound<DWORD>(v, minimum, maximum);
}

DWORD ApplyYesNoOption(const char* options, const char* key, char* work, DWORD mask,
                       DWORD flags) {
  bool present = GetOptionText(options, key, work, kOptionYesNoLimit) != 0;
  return ApplyRule(present, work, mask, flags);
}

const char* FindKeyword(const char* text, const char* word) {
  if (Empty(text) || Empty(word)) return nullptr;
  return FindFrom(text, word, std::strlen(word));
}

const char* FindWholeWord(const char* text, const char* word) {
  if (Empty(text) || Empty(word)) return nullptr;
  size_t n = std::strlen(word);
  for (const char* p = FindFrom(text, word, n); p; p = FindFrom(p + 1, word, n)) {
    if (p == text) return p;
    char before = p[-1];
    char after = p[n];
    // An underscore before the word rules the occurrence out, but one after it does not. A
    // rejected occurrence sends the search on to the next one.
    if (!IsAlnum(before) && before != '_' && (after == '\0' || !IsAlnum(after))) return p;
  }
  return nullptr;
}

// Only the first occurrence is judged. Digits and underscores count as boundaries, so "Table" is
// found in "Table2" but not in "Tables".
const char* FindWholeWordByLetters(const char* text, const char* word) {
  if (Empty(text) || Empty(word)) return nullptr;
  size_t n = std::strlen(word);
  const char* p = FindFrom(text, word, n);
  if (p == nullptr) return nullptr;
  if (p != text && IsLetter(p[-1])) return nullptr;
  if (p[n] != '\0' && IsLetter(p[n])) return nullptr;
  return p;
}

// Tests only the character before the first occurrence, so "Tab" is found in "Tables".
const char* FindWordStart(const char* text, const char* word) {
  if (Empty(text) || Empty(word)) return nullptr;
  const char* p = FindFrom(text, word, std::strlen(word));
  if (p == nullptr) return nullptr;
  if (p != text && IsLetter(p[-1])) return nullptr;
  return p;
}

// "Bold Width=3 Title='a B=1'" gives two tokens, "Width=" and "Title=", each of length 6: "Bold"
// has no '=', and the quoted value is skipped whole, so "B=" never becomes a token.
WORD SplitOptions(const char* options, const char** keys, WORD* key_lengths, WORD capacity) {
  if (Empty(options) || keys == nullptr || key_lengths == nullptr || capacity == 0) return 0;
  WORD count = 0;
  const char* p = options;
  while (*p) {
    if (!IsLetter(*p)) {
      ++p;
      continue;
    }
    const char* run = p;
    while (IsAlnum(*p)) ++p;
    if (*p != '=') continue;  // a bare word
    keys[count] = run;
    key_lengths[count] = static_cast<WORD>(p - run + 1);
    // Stopping here keeps the writes within both arrays; items beyond capacity are not listed.
    if (++count == capacity) return capacity;
    ++p;  // past '='
    if (IsOptionQuoteChar(*p)) {
      const char* close = std::strchr(p + 1, *p);
      // With no closing quote the rest of the text belongs to this value, so the scan ends, with
      // its key already counted.
      if (close == nullptr) return count;
      p = close + 1;
    } else if (*p == '\0') {
      return count;
    } else {
      while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
      if (*p == '\0') return count;
      ++p;
    }
  }
  return count;
}

int GetTokenOptionValue(const char* const* keys, const WORD* key_lengths, WORD count,
                        const char* key, char* out) {
  return GetTokenOptionText(keys, key_lengths, count, key, out, kOptionValueLimit);
}

int GetTokenOptionText(const char* const* keys, const WORD* key_lengths, WORD count,
                       const char* key, char* out, WORD max_length) {
  const char* v = FindToken(keys, key_lengths, count, key);
  if (v == nullptr || out == nullptr) return 0;
  ExtractValue(v, out, max_length);
  return 1;
}

int GetTokenOptionYesNo(const char* const* keys, const WORD* key_lengths, WORD count,
                        const char* key, char* work, int default_value) {
  bool present = GetTokenOptionText(keys, key_lengths, count, key, work, kOptionYesNoLimit) != 0;
  return YesNoRule(present, work, default_value);
}

DWORD ApplyTokenYesNoOption(const char* const* keys, const WORD* key_lengths, WORD count,
                            const char* key, char* work, DWORD mask, DWORD flags) {
  bool present = GetTokenOptionText(keys, key_lengths, count, key, work, kOptionYesNoLimit) != 0;
  return ApplyRule(present, work, mask, flags);
}

// off_word selects the behaviour. When it is null, a key that is present decides the bits either
// way: the on word sets them and anything else, an empty value included, clears them. When it is
// given, only the two words change the bits. An absent key leaves flags alone in both cases.
DWORD ApplyTokenChoiceOption(const char* const* keys, const WORD* key_lengths, WORD count,
                             const char* key, char* work, DWORD mask, DWORD flags,
                             const char* on_word, const char* off_word) {
  if (!GetTokenOptionText(keys, key_lengths, count, key, work, kOptionChoiceLimit)) return flags;
  if (*work == '\0') return off_word == nullptr ? (flags & ~mask) : flags;
  if (EqualsNoCase(work, on_word != nullptr ? on_word : "Yes")) return flags | mask;
  if (off_word == nullptr) return flags & ~mask;
  if (EqualsNoCase(work, off_word)) return flags & ~mask;
  return flags;
}

int RemoveOption(char* options, const char* key) {
  if (Empty(options) || Empty(key)) return 0;
  size_t n = std::strlen(key);
  char* k = nullptr;
  for (const char* p = FindFrom(options, key, n); p; p = FindFrom(p + 1, key, n)) {
    if (p == options || !IsAlnum(p[-1])) {
      // The search yields a const pointer; its offset is applied to options to get a writable one.
      k = options + (p - options);
      break;
    }
  }
  if (k == nullptr) return 0;
  char* v = k + n;
  if (IsOptionQuoteChar(*v)) {
    char* close = std::strchr(v + 1, *v);
    char* blank_end = close != nullptr ? close + 1 : v;  // no closing quote: the key only
    // A quoted item is overwritten with blanks rather than closed up, so the text after it keeps
    // its position.
    std::memset(k, ' ', static_cast<size_t>(blank_end - k));
  } else if (*v == ' ' || *v == '\0') {
    std::memset(k, ' ', n);
  } else {
    char* blank = std::strchr(v, ' ');
    if (blank != nullptr) {
      size_t total = std::strlen(options);
      char* rest = blank + 1;
      size_t rest_len = std::strlen(rest);
      // An unquoted item is closed up together with its following blank: removing "A=" from "A=1
      // B=2" moves "B=2" to the front and clears the 4 bytes left behind. The regions can overlap,
      // hence memmove.
      std::memmove(k, rest, rest_len);
      char* tail = k + rest_len;
      std::memset(tail, '\0', static_cast<size_t>(options + total - tail));
    } else {
      *k = '\0';
    }
  }
  // Trims what blanking or cutting the last item leaves at the end; if nothing else remains, the
  // text becomes empty.
  size_t len = std::strlen(options);
  while (len > 0 && (options[len - 1] == ' ' || options[len - 1] == '\n')) options[--len] = '\0';
  return 1;
}

bool EqualsNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Fold(*a) != Fold(*b)) return false;
  }
  // At least one text has ended here, so this holds only when both have, meaning their lengths are
  // equal.
  return *a == *b;
}

bool StartsNoCase(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  // An empty prefix matches any text, an empty one included.
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text == '\0' || Fold(*text) != Fold(*prefix)) return false;
  }
  return true;
}

// Works by lengths, so neither text needs a terminator. The compare is exact in case and blanks:
// in "a,bc,d" the word "bc" matches at index 2 because a comma stands at 1 and at 4, but "a, bc"
// does not hold it.
int IsInCommaList(const char* list, WORD list_length, const char* word, WORD word_length) {
  if (list == nullptr || word == nullptr || word_length == 0 || list_length < word_length) {
    return 0;
  }
  for (WORD i = 0; i + word_length <= list_length; ++i) {
    if (i != 0 && list[i - 1] != ',') continue;
    if (std::memcmp(list + i, word, word_length) != 0) continue;
    WORD end = static_cast<WORD>(i + word_length);
    if (end == list_length || list[end] == ',') return 1;
  }
  return 0;
}

int IsHexText(const char* text, WORD length) {
  if (text == nullptr) return 0;
  // A length of 0 means read up to the terminator. A terminator before length also ends the check,
  // and text with no characters counts as hex.
  for (size_t i = 0; length == 0 || i < length; ++i) {
    char c = text[i];
    if (c == '\0') break;
    bool hex = IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return 0;
  }
  return 1;
}

int HasCssProperty(const char* css, const char* property) {
  if (Empty(css) || Empty(property)) return 0;
  size_t n = std::strlen(property);
  for (const char* p = FindFrom(css, property, n); p; p = FindFrom(p + 1, property, n)) {
    // The hyphen test keeps "color" from matching inside "background-color".
    if (p != css && (IsAlnum(p[-1]) || p[-1] == '-')) continue;
    const char* q = p + n;
    while (*q == ' ') ++q;
    return *q == ':' ? 1 : 0;
  }
  return 0;
}

char ChooseQuoteChar(const char* value, DWORD length) {
  const char* begin = value;
  const char* end = value != nullptr ? value + length : value;
  // The begin != end test keeps memchr from being called on a null or empty value; such a value
  // gets the apostrophe. For it's "x" the result is '|'.
  auto holds = [&](char c) { return begin != end && std::memchr(begin, c, end - begin) != nullptr; };
  if (!holds('\'')) return '\'';
  if (!holds('"')) return '"';
  if (!holds('|')) return '|';
  return '~';
}

double LeadingDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  double sign = 1;
  if (*p == '-' || *p == '+') sign = *p++ == '-' ? -1 : 1;
  double value = 0;
  int digits = 0;
  // Digits are read by hand, so exponents are not taken: "1e5" gives 1. A 13th digit ends the
  // number, and a fraction behind it is ignored.
  while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 12) {
    value = value * 10 + (*p++ - '0');
    ++digits;
  }
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    // Limits the fraction to roughly nine digits; later ones are left unread.
    while (std::isdigit(static_cast<unsigned char>(*p)) && scale > 1e-9) {
      value += (*p++ - '0') * scale;
      scale /= 10;
    }
  }
  return sign * value;
}

}  // namespace qv
