// The text finder of chunk operations: a search text in one LMBCS text run,
// character by character through the platform's character-set calls.
#include "options/text_search.h"

#include "platform/status.h"

namespace qv {
namespace {

// Bytes of the character at p (at most avail, at least 1 when avail > 0).
DWORD CharBytes(const CSETINFO* info, const BYTE* p, DWORD avail) {
  if (avail == 0) return 0;
  if (!CsetIsLeadByte(info, *p)) return 1;
  DWORD n = 0;
  if (CsetBytesForChars(info, p, 1, &n, avail) != NOERROR || n == 0) return 1;
  return n < avail ? n : avail;
}

bool Printable(BYTE b) { return b >= 0x20 && b < 0x7F; }
BYTE AsciiLower(BYTE b) { return b >= 'A' && b <= 'Z' ? static_cast<BYTE>(b + 32) : b; }
BYTE AsciiUpper(BYTE b) { return b >= 'a' && b <= 'z' ? static_cast<BYTE>(b - 32) : b; }

// Whether two characters compare equal under the flags. Two printable ASCII
// characters are decided here as the platform's collation decides them
// (distinct characters differ, letters of either case are equal unless case
// counts); every other pair goes to CsetCompareText.
bool SameChar(const BYTE* a, DWORD a_len, const BYTE* b, DWORD b_len, WORD flags) {
  if (a_len == 1 && b_len == 1 && Printable(a[0]) && Printable(b[0])) {
    if (a[0] == b[0]) return true;
    return (flags & CSET_COMPARE_CASE) == 0 && AsciiLower(a[0]) == AsciiLower(b[0]) &&
           AsciiLower(a[0]) >= 'a' && AsciiLower(a[0]) <= 'z';
  }
  return CsetCompareText(a, static_cast<WORD>(a_len), b, static_cast<WORD>(b_len), flags) == 0;
}

struct Finder {
  const BYTE* text;
  DWORD text_len;
  const BYTE* search;
  const CSETINFO* info;
  WORD flags;
  bool wildcard;
  bool whole_word;

  // Whether the character at the offset is a word character. An ASCII
  // character is decided here as the platform decides it (letters and
  // digits are word characters); any other goes to CsetCharTest.
  bool IsWord(DWORD at) const {
    const BYTE b = text[at];
    if (b < 0x80 && !CsetIsLeadByte(info, b)) {
      return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    }
    return CsetCharTest(info, text + at, static_cast<WORD>(text_len - at), CSET_TEST_NONWORD) == 0;
  }

  // Compares the first pattern_len bytes of the search text with the text
  // at pos, character by character. On a match *end is the text offset
  // after it; otherwise *stop is where the attempt stopped. A blocked
  // attempt fails at its first comparison (only at pos itself unless
  // block_anywhere).
  bool MatchAt(DWORD pos, DWORD pattern_len, bool blocked, bool block_anywhere, DWORD* end,
               DWORD* stop) const {
    DWORD i = 0;
    DWORD t = pos;
    bool compared = false;
    while (i < pattern_len) {
      if (t >= text_len) {
        *stop = t;
        return false;
      }
      const DWORD t_len = CharBytes(info, text + t, text_len - t);
      const DWORD s_len = CharBytes(info, search + i, pattern_len - i);
      if (wildcard && s_len == 1 && search[i] == '?') {
        t += t_len;
        i += 1;
        continue;
      }
      if (!compared && blocked && (block_anywhere || t == pos)) {
        *stop = t;
        return false;
      }
      compared = true;
      if (!SameChar(search + i, s_len, text + t, t_len, flags)) {
        *stop = t;
        return false;
      }
      t += t_len;
      i += s_len;
    }
    *end = t;
    return true;
  }

  // The suffix after a "*", looked for from offset after on, starting at
  // whole characters; each byte in ASCII upper case, "?" any byte. The text
  // offset after the first fitting occurrence, or 0 when there is none.
  DWORD FindSuffix(DWORD after, const BYTE* suffix, DWORD suffix_len) const {
    for (DWORD at = after; at + suffix_len <= text_len;) {
      DWORD k = 0;
      while (k < suffix_len &&
             (suffix[k] == '?' || AsciiUpper(suffix[k]) == AsciiUpper(text[at + k]))) {
        ++k;
      }
      const DWORD e = at + suffix_len;
      if (k == suffix_len && (!whole_word || e >= text_len || !IsWord(e))) return e;
      if (at >= text_len) break;
      at += CharBytes(info, text + at, text_len - at);
    }
    return 0;
  }
};

}  // namespace

int FindTextInRun(const char* text, WORD text_len, const char* search, WORD search_len,
                  int wildcard, int case_sensitive, int accent_sensitive, int whole_word,
                  WORD* match_len, const CSETINFO* info) {
  if (text == nullptr || search == nullptr || text_len == 0 || search_len == 0) return -1;
  if (info == nullptr) info = CsetGetNative();
  DWORD text_chars = text_len;
  DWORD search_chars = search_len;
  if (CsetCountChars(info, text, text_len, &text_chars) != NOERROR) text_chars = text_len;
  if (CsetCountChars(info, search, search_len, &search_chars) != NOERROR) {
    search_chars = search_len;
  }
  if (wildcard ? text_chars + 1 < search_chars : text_chars < search_chars) return -1;
  if (match_len != nullptr) *match_len = search_len;

  Finder f{reinterpret_cast<const BYTE*>(text),
           text_len,
           reinterpret_cast<const BYTE*>(search),
           info,
           static_cast<WORD>((case_sensitive ? CSET_COMPARE_CASE : 0) |
                             (accent_sensitive ? CSET_COMPARE_ACCENT : 0)),
           wildcard != 0,
           whole_word != 0};

  // The first single-byte "*" splits the search text.
  bool star = false;
  DWORD prefix_len = search_len;
  if (f.wildcard) {
    for (DWORD i = 0; i < search_len;) {
      const DWORD n = CharBytes(info, f.search + i, search_len - i);
      if (n == 1 && f.search[i] == '*') {
        star = true;
        prefix_len = i;
        break;
      }
      i += n;
    }
  }
  const BYTE* suffix = f.search + prefix_len + (star ? 1 : 0);
  const DWORD suffix_len = star ? search_len - prefix_len - 1 : 0;

  bool blocked = false;
  for (DWORD pos = 0; pos < text_len; pos += CharBytes(info, f.text + pos, text_len - pos)) {
    const DWORD rest = text_len - pos;
    DWORD end = 0;
    DWORD stop = text_len;
    if (!star) {
      if (rest < search_len) return -1;
      if (f.MatchAt(pos, search_len, blocked, false, &end, &stop)) {
        if (!f.whole_word || end >= text_len || !f.IsWord(end)) {
          if (match_len != nullptr) *match_len = static_cast<WORD>(end - pos);
          return static_cast<int>(pos);
        }
        stop = end;
      }
    } else {
      if (rest < suffix_len) return -1;
      if (f.MatchAt(pos, prefix_len, blocked, true, &end, &stop)) {
        if (suffix_len == 0) {
          if (match_len != nullptr) *match_len = static_cast<WORD>(rest);
          return static_cast<int>(pos);
        }
        const DWORD found = f.FindSuffix(end, suffix, suffix_len);
        if (found != 0) {
          if (match_len != nullptr) *match_len = static_cast<WORD>(found - pos);
          return static_cast<int>(pos);
        }
        stop = text_len;
      }
    }
    blocked = f.whole_word && stop < text_len && f.IsWord(stop);
  }
  return -1;
}

}  // namespace qv
