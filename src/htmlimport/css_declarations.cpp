// Declaration lists and FindCSSValue with its shorthand derivations. Each
// derivation reads the shorthand's value where it lies (words as pointer
// and length) and copies only its result.
#include "htmlimport/css_declarations.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "core/optstring.h"
#include "htmlimport/import_context.h"
#include "platform/task.h"
#include "session/xmlprops.h"

namespace qv {

namespace {

// Cuts of derived results: a side of a four-side value, a word of a border
// value, a background part.
constexpr size_t kSideCut = 15;
constexpr size_t kWordCut = 31;
constexpr size_t kBackgroundCut = 131;
// The part of a requested name that takes part in the derivations.
constexpr size_t kDerivedNameLimit = 119;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDeclarationBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A piece of a value: where it starts and how long it is.
struct Piece {
  // Points into the value's own text, which goes on past the piece, so length and not a terminator
  // ends it. Null means there is no such word, which callers tell apart from a present piece.
  const char* at = nullptr;
  size_t length = 0;
  bool Present() const { return at != nullptr; }
  // This test and the ones below ignore case and are false for an absent piece, so callers may ask
  // about a word the value lacks.
  bool StartsWith(const char* prefix) const {
    const size_t n = std::strlen(prefix);
    return at != nullptr && length >= n && strncasecmp(at, prefix, n) == 0;
  }
  bool StartsWithDigit() const { return at != nullptr && length > 0 && IsDigit(at[0]); }
  bool EndsWithDigit() const { return at != nullptr && length > 0 && IsDigit(at[length - 1]); }
  bool EndsWith(const char* suffix) const {
    const size_t n = std::strlen(suffix);
    return at != nullptr && length >= n && strncasecmp(at + length - n, suffix, n) == 0;
  }
  bool Is(const char* word) const {
    return at != nullptr && std::strlen(word) == length && strncasecmp(at, word, length) == 0;
  }
  bool Contains(const char* word) const {
    const size_t n = std::strlen(word);
    for (size_t i = 0; at != nullptr && i + n <= length; ++i)
      if (strncasecmp(at + i, word, n) == 0) return true;
    return false;
  }
};

// The first words of a value, separated by runs of spaces.
struct Words {
  // Words past the fourth are counted nowhere and kept only as part of rest; slots from count on
  // stay absent pieces.
  Piece word[4];
  int count = 0;
  // Everything from the start of the third word to the end of the value.
  Piece rest;
};

// Only spaces separate words, and brackets mean nothing here: "1px solid rgb(1, 2, 3)" gives the
// words "1px", "solid", "rgb(1," and "2,", count 4, and rest "rgb(1, 2, 3)". Callers that want a
// colour function whole must therefore use rest or join the words again.
Words SplitWords(const char* value) {
  Words w;
  const char* p = value;
  for (int n = 0;; ++n) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    // Taken at the third word only and measured to the terminator, so rest also holds later words
    // and trailing spaces.
    if (n == 2) w.rest = Piece{p, std::strlen(p)};
    const char* start = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (n < 4) {
      w.word[n] = Piece{start, static_cast<size_t>(p - start)};
      w.count = n + 1;
    }
  }
  return w;
}

// An absent piece becomes an empty text, not null: the caller then sees the property as found with
// nothing in it, and a lookup that goes on after null stops there.
char* CopyPiece(const Piece& piece, size_t cut) {
  if (piece.at == nullptr) return CleanerStrDup("");
  return CleanerStrNDup(piece.at, piece.length < cut ? piece.length : cut);
}

// The flag is written without a test, here and in Borrowed: the derivations run only after
// FindCSSValue has made sure that is_copy is not null.
char* Copied(const Piece& piece, size_t cut, DWORD* is_copy) {
  *is_copy = 1;
  return CopyPiece(piece, cut);
}

// The result lies inside a list entry and lives only as long as that entry. The const is dropped
// only to fit the common return type; callers must not write to it or free it.
char* Borrowed(const char* value, DWORD* is_copy) {
  *is_copy = 0;
  return const_cast<char*>(value);
}

const char* ValueOf(const StyleDeclaration* e) { return e->value != nullptr ? e->value : ""; }

// Names are compared without regard to case, while the list is sorted by bytes, so "Margin" and
// "margin" can both be entries. Capitals sort first: this function then finds "Margin", LastNamed
// finds "margin".
const StyleDeclaration* FirstNamed(const StyleDeclaration* list, const char* name) {
  for (; list != nullptr; list = list->next)
    if (list->name != nullptr && strcasecmp(list->name, name) == 0) return list;
  return nullptr;
}

const StyleDeclaration* LastNamed(const StyleDeclaration* list, const char* name) {
  const StyleDeclaration* found = nullptr;
  for (; list != nullptr; list = list->next)
    if (list->name != nullptr && strcasecmp(list->name, name) == 0) found = list;
  return found;
}

// The four-side rule: top w1; right w2, else w1; bottom w3, else w1; left
// w4, else w2, else w1. side is 0 top, 1 right, 2 bottom, 3 left.
Piece SideWord(const Words& w, int side) {
  switch (side) {
    case 0: return w.word[0];
    case 1: return w.count > 1 ? w.word[1] : w.word[0];
    case 2: return w.count > 2 ? w.word[2] : w.word[0];
    // With three words left takes the second: "1px 2px 3px" gives 2px for both right and left.
    default: return w.count > 3 ? w.word[3] : w.count > 1 ? w.word[1] : w.word[0];
  }
}

const char* const kSides[4] = {"top", "right", "bottom", "left"};

// The side a suffix names (0 to 3), or -1.
int SideOf(const char* suffix) {
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(suffix, kSides[i]) == 0) return i;
  return -1;
}

// The side of a whole name "border-top" ... "border-left" (-1 for another).
int BorderSideOf(const char* name) {
  // The 7 skips "border-". All that follows must be a side, so "border-left-width" gives -1.
  return StartsNoCase(name, "border-") ? SideOf(name + 7) : -1;
}

// A four-side value's word for a side; the empty text for no side; null
// when the value has no word.
char* FourSideResult(const char* value, int side, DWORD* is_copy) {
  // For example "1px 2px" with side 3 has no fourth word and yields "2px". Null lets the caller go
  // on looking, whereas the empty text for side -1 ends the lookup.
  const Words w = SplitWords(value);
  if (w.count == 0) return nullptr;
  if (side < 0) return Copied(Piece{}, kSideCut, is_copy);
  return Copied(SideWord(w, side), kSideCut, is_copy);
}

// border-SIDE-width from the value of "border-SIDE" (pass 1) or of a
// leading part of it such as "border" (pass 2).
char* SideWidth(const char* v, int pass, DWORD* is_copy) {
  // A value of one word is handed out as it stands, whether or not it looks like a width.
  if (std::strchr(v, ' ') == nullptr) return Borrowed(v, is_copy);
  // Finds the first digit outside a colour. In "solid #123 2px" the scan passes "solid", jumps
  // over "#123" and stops at the 2, giving "2px"; without the jumps the digits of the colour would
  // be taken for the thickness.
  for (const char* p = v; *p != '\0';) {
    if (*p == '#') {  // a colour word
      while (*p != '\0' && *p != ' ') ++p;
      continue;
    }
    if (strncasecmp(p, "rgb", 3) == 0) {  // a colour function up to its ')'
      const char* close = std::strchr(p, ')');
      // A function that is never closed swallows the rest of the value, which ends the scan.
      p = close != nullptr ? close + 1 : p + std::strlen(p);
      continue;
    }
    if (IsDigit(*p)) {
      const char* end = std::strchr(p, ' ');
      return Copied(Piece{p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p)},
                    kWordCut, is_copy);
    }
    ++p;
  }
  // No number was found. A value borrowed from a shorter name such as "border" then answers with
  // the empty text; only the side's own entry is searched for the width keywords, and without one
  // the result is null.
  if (pass == 2) return Copied(Piece{}, kWordCut, is_copy);
  const Piece whole{v, std::strlen(v)};
  for (const char* keyword : {"thick", "thin", "medium"})
    if (whole.Contains(keyword)) return Copied(Piece{keyword, std::strlen(keyword)}, kWordCut, is_copy);
  return nullptr;
}

// border-SIDE-color: a colour after the value's second space.
char* SideColor(const char* v, int pass, DWORD* is_copy) {
  const char* first = std::strchr(v, ' ');
  const char* second = first != nullptr ? std::strchr(first + 1, ' ') : nullptr;
  // With fewer than two spaces there is no third word to search, so the whole value is borrowed.
  if (second == nullptr) return Borrowed(v, is_copy);
  // Starting at the second space keeps the digits of a leading width out of the search, and p[-1]
  // is always inside the value.
  for (const char* p = second; *p != '\0'; ++p) {
    const char* space = std::strchr(p, ' ');
    const size_t to_space = space != nullptr ? static_cast<size_t>(space - p) : std::strlen(p);
    // The cut of 7 keeps '#' and six digits: "1px solid #336699" gives "#336699".
    if (*p == '#') return Copied(Piece{p, to_space}, 7, is_copy);
    if (IsDigit(*p) && p[-1] != '#') return Copied(Piece{p, to_space}, kWordCut, is_copy);
    if (strncasecmp(p, "rgb", 3) == 0) {
      // The function is copied through its ')' because it may hold spaces, at which the plain word
      // rule would cut it.
      const char* close = std::strchr(p, ')');
      return Copied(Piece{p, close != nullptr ? static_cast<size_t>(close + 1 - p) : std::strlen(p)},
                    kWordCut, is_copy);
    }
  }
  if (pass == 1) return Borrowed(v, is_copy);
  return Copied(Piece{}, kWordCut, is_copy);
}

// border-SIDE-style: the value's second word.
char* SideStyle(const char* v, DWORD* is_copy) {
  // Relies on the order width, style, colour: "1px solid red" gives "solid". A value of one word
  // gives null.
  const char* first = std::strchr(v, ' ');
  if (first == nullptr) return nullptr;
  const char* start = first + 1;
  const char* end = std::strchr(start, ' ');
  return Copied(Piece{start, end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start)},
                kWordCut, is_copy);
}

// Names with two or more '-': "border-left-width" and its kind.
char* SideLonghand(const StyleDeclaration* list, const char* name, const char* last_dash,
                   DWORD* is_copy) {
  // FindCSSValue has already cut the name to kDerivedNameLimit, so side cannot overflow.
  // "border-left-width" splits into the side "border-left" and the suffix "width".
  const size_t side_length = static_cast<size_t>(last_dash - name);
  char side[kDerivedNameLimit + 1];
  std::memcpy(side, name, side_length);
  side[side_length] = '\0';
  const char* suffix = last_dash + 1;
  if (!StartsNoCase(side, "border")) return nullptr;
  int pass = 1;
  // Pass 1 is an entry for the side itself. Pass 2 accepts the first entry whose name is a leading
  // part of it: for "border-left" that can be "border", but not "border-color". The pass is handed
  // on because the two kinds answer differently when the wanted word is absent.
  const StyleDeclaration* entry = FirstNamed(list, side);
  if (entry == nullptr) {
    pass = 2;
    for (const StyleDeclaration* e = list; e != nullptr && entry == nullptr; e = e->next) {
      const size_t n = e->name != nullptr ? std::strlen(e->name) : 0;
      if (n > 0 && n <= side_length && strncasecmp(side, e->name, n) == 0) entry = e;
    }
  }
  if (entry != nullptr) {
    const char* v = ValueOf(entry);
    if (strcasecmp(suffix, "width") == 0) return SideWidth(v, pass, is_copy);
    if (strcasecmp(suffix, "color") == 0) return SideColor(v, pass, is_copy);
    if (strcasecmp(suffix, "style") == 0) return SideStyle(v, is_copy);
    // Once an entry was chosen its answer is final, even when it is null; the four-side longhands
    // below are asked only when there was none.
    return nullptr;
  }
  // The side's place in "border-width", "border-style" or "border-color".
  for (const char* longhand : {"border-width", "border-style", "border-color"}) {
    // Skipping the 7 characters of "border-" leaves the bare suffix to compare. "border-width: 1px
    // 2px" asked for "border-left-width" is matched here and gives side 3, so "2px".
    if (strcasecmp(suffix, longhand + 7) != 0) continue;
    const StyleDeclaration* e = FirstNamed(list, longhand);
    return e != nullptr ? FourSideResult(ValueOf(e), BorderSideOf(side), is_copy) : nullptr;
  }
  return nullptr;
}

bool IsColorStart(const Piece& p) { return p.StartsWith("#") || p.StartsWith("rgb"); }
// A loose test that finds a unit anywhere in the piece, so "thin" passes through its "in". Callers
// first require a leading digit, which keeps such words out.
bool IsLengthLike(const Piece& p) {
  return p.EndsWithDigit() || p.Contains("px") || p.Contains("pt") || p.Contains("in") ||
         p.Contains("em");
}

// "border-width", "border-style" and "border-color" from a "border" value.
char* FromBorderShorthand(const char* value, const char* suffix, DWORD* is_copy) {
  // The words may stand in different orders, so each suffix judges them by their form. "solid 2px
  // #333" gives the width "2px" (second word), the style "solid" (the second starts with a digit,
  // so the first is taken) and the colour "#333" (rest).
  const Words w = SplitWords(value);
  const Piece t1 = w.word[0];
  const Piece t2 = w.count > 1 ? w.word[1] : Piece{};
  const Piece rest = w.rest;
  if (strcasecmp(suffix, "width") == 0) {
    if (t1.StartsWithDigit()) return Copied(t1, kWordCut, is_copy);
    if (t1.Is("none")) return Copied(Piece{"none", 4}, kWordCut, is_copy);
    if (t2.StartsWithDigit() && IsLengthLike(t2)) return Copied(t2, kWordCut, is_copy);
    // At most two words and no thickness among them: a border was asked for without a width, so
    // "solid red" counts as 1px.
    if (!rest.Present()) return Copied(Piece{"1px", 3}, kWordCut, is_copy);
    if (!rest.StartsWithDigit()) return Copied(Piece{}, kWordCut, is_copy);
    return Copied(IsLengthLike(rest) ? rest : Piece{}, kWordCut, is_copy);
  }
  auto not_colour_or_length = [](const Piece& p) { return !IsColorStart(p) && !p.StartsWithDigit(); };
  if (strcasecmp(suffix, "style") == 0) {
    // A single word gives no style, not even "none"; the width branch above does answer "none" for
    // it.
    if (!t2.Present()) return nullptr;
    // The second word is tried first because that is where the usual order puts the style; the
    // first word and rest are asked only when it is a colour or starts with a digit.
    if (not_colour_or_length(t2)) return Copied(t2, kWordCut, is_copy);
    if (t1.Is("none")) return Copied(Piece{"none", 4}, kWordCut, is_copy);
    if (not_colour_or_length(t1)) return Copied(t1, kWordCut, is_copy);
    if (rest.Present() && not_colour_or_length(rest)) return Copied(rest, kWordCut, is_copy);
    return Copied(Piece{}, kWordCut, is_copy);
  }
  if (strcasecmp(suffix, "color") == 0) {
    // A colour is looked for only in values of three or more words.
    if (!rest.Present()) return nullptr;
    // Since rest runs to the end of the value, a function with blanks stays whole: "1px solid
    // rgb(1, 2, 3)" gives "rgb(1, 2, 3)".
    if (IsColorStart(rest)) return Copied(rest, kWordCut, is_copy);
    if (t1.Is("none")) return Copied(Piece{}, kWordCut, is_copy);
    if (IsColorStart(t2)) return Copied(t2, kWordCut, is_copy);
    if (IsColorStart(t1)) return Copied(t1, kWordCut, is_copy);
    // When the thickness stands last, the second word is taken as the colour name: "solid red 2px"
    // gives "red".
    if (rest.length >= 3 && (rest.EndsWith("pt") || rest.EndsWith("px"))) return Copied(t2, kWordCut, is_copy);
    return Copied(Piece{}, kWordCut, is_copy);
  }
  return nullptr;
}

bool IsPositionWord(const Piece& p) {
  for (const char* word : {"center", "top", "left", "right", "bottom"})
    if (p.StartsWith(word)) return true;
  return false;
}

// Appends a piece to a result being built, within the cut.
void Append(char* out, size_t* used, size_t cut, const Piece& p) {
  // out must have room for cut + 1 bytes: used never passes cut, so the terminator always fits.
  for (size_t i = 0; i < p.length && *used < cut; ++i) out[(*used)++] = p.at[i];
  out[*used] = '\0';
}

// "background-..." from the last "background" entry.
char* FromBackground(const StyleDeclaration* list, const char* name, DWORD* is_copy) {
  const StyleDeclaration* entry = LastNamed(list, "background");
  if (entry == nullptr) return nullptr;
  const Words w = SplitWords(ValueOf(entry));
  if (w.count == 0) return nullptr;
  const Piece t1 = w.word[0];
  // Missing words are filled in by the four-side rule, so r, b and l are always present and stand
  // for the second, third and fourth words only when the value has that many.
  const Piece r = w.count > 1 ? w.word[1] : t1;
  const Piece b = w.count > 2 ? w.word[2] : t1;
  const Piece l = w.count > 3 ? w.word[3] : w.count > 1 ? w.word[1] : t1;
  char out[kBackgroundCut + 1] = {};
  size_t used = 0;
  *is_copy = 1;
  if (strcasecmp(name, "background-position") == 0) {
    // Joins the position words with one space: "url(a.gif) no-repeat left top" skips "no-repeat"
    // and gives "left top".
    for (const Piece& p : {r, b, l}) {
      if (!IsPositionWord(p)) continue;
      if (used > 0) Append(out, &used, kBackgroundCut, Piece{" ", 1});
      Append(out, &used, kBackgroundCut, p);
    }
  } else if (strcasecmp(name, "background-repeat") == 0) {
    for (const Piece& p : {r, b, l}) {
      if (!p.Contains("repeat")) continue;
      Append(out, &used, kBackgroundCut, p);
      break;
    }
  } else if (strcasecmp(name, "background-image") == 0) {
    for (const Piece& p : {t1, r, b}) {
      if (!p.StartsWith("url")) continue;
      Append(out, &used, kBackgroundCut, p);
      break;
    }
  } else if (strcasecmp(name, "background-color") == 0) {
    // The colour is the first word, or the second after an image when that is neither a repeat nor
    // a position word: "url(a.gif) red" gives "red".
    if (t1.StartsWith("url")) {
      if (!r.Contains("repeat") && !IsPositionWord(r)) Append(out, &used, kBackgroundCut, r);
    } else {
      Append(out, &used, kBackgroundCut, t1);
      // The split at spaces has cut "rgb(1, 2, 3)" into "rgb(1,", "2," and "3)"; joining the three
      // gives "rgb(1,2,3)".
      if (t1.StartsWith("rgb(") && t1.EndsWith(",")) {
        // A colour function written with blanks after its commas.
        Append(out, &used, kBackgroundCut, r);
        Append(out, &used, kBackgroundCut, b);
      }
    }
  }
  // When nothing matched, or the name is another one such as "background-attachment", the result
  // is an empty copy and not null.
  return CleanerStrDup(out);
}

// The shorthand table: the longhands each shorthand stands for.
struct ShorthandRow {
  const char* name;
  const char* parts[5];  // null-ended; "" stands for the shorthand itself
  const char* suffixes[4];
};
// The rows must stay in alphabetical order: FromShorthandTable gives up at the first row that
// sorts after the prefix. "font" passes "background" and "border" and stops at "margin".
const ShorthandRow kShorthandRows[] = {
    {"background", {"color", "image", "repeat", "attachment", "position"}, {nullptr}},
    {"border", {"top", "right", "bottom", "left", ""}, {"width", "style", "color", nullptr}},
    {"margin", {nullptr}, {"top", "right", "bottom", "left"}},
    {"padding", {nullptr}, {"top", "right", "bottom", "left"}},
};

// The first entry of any longhand of the prefix's shorthand row.
char* FromShorthandTable(const StyleDeclaration* list, const char* prefix, const char* suffix,
                         DWORD* is_copy) {
  for (const ShorthandRow& row : kShorthandRows) {
    const int order = strcasecmp(prefix, row.name);
    if (order < 0) return nullptr;
    if (order > 0) continue;
    auto in_suffixes = [&](const char* s) {
      for (const char* x : row.suffixes)
        if (x != nullptr && strcasecmp(s, x) == 0) return true;
      return false;
    };
    // A name such as "border-width" covers several sides, so it is not answered from the longhand
    // of a single one.
    if (in_suffixes(suffix)) return nullptr;
    // Builds "border-top-width" from part and end, "border-top" without an end, and "border-width"
    // or "border" when the part is empty.
    auto try_name = [&](const char* part, const char* end) -> const StyleDeclaration* {
      char candidate[kDerivedNameLimit + 64];
      std::snprintf(candidate, sizeof candidate, "%s%s%s%s%s", row.name, *part != '\0' ? "-" : "",
                    part, end != nullptr ? "-" : "", end != nullptr ? end : "");
      return FirstNamed(list, candidate);
    };
    for (const char* part : row.parts) {
      if (part == nullptr) break;
      // For each part the names with a suffix come before the bare one: "border-top-width",
      // "border-top-style", "border-top-color", "border-top", then the next side. The first entry
      // present wins, whatever suffix was asked for.
      for (const char* s : row.suffixes) {
        if (s == nullptr) break;
        if (const StyleDeclaration* e = try_name(part, s)) return Borrowed(ValueOf(e), is_copy);
      }
      if (const StyleDeclaration* e = try_name(part, nullptr)) return Borrowed(ValueOf(e), is_copy);
    }
    if (const StyleDeclaration* e = FirstNamed(list, row.name)) return Borrowed(ValueOf(e), is_copy);
    return nullptr;
  }
  return nullptr;
}

}  // namespace

// Copies at most length bytes and stops early at a terminator within them; the copy is always
// terminated. The caller owns it and frees it with CleanerFree.
char* CleanerStrNDup(const char* text, size_t length) {
  if (text == nullptr) return nullptr;
  const void* nul = std::memchr(text, '\0', length);
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
  char* copy = new (std::nothrow) char[length + 1];
  // Running out of memory is logged and releases the cleaner's tables before null is returned, so
  // callers must be ready for both.
  if (copy == nullptr) {
    TaskLogMessage("Fatal error: %s", 257, "Out of memory!");
    ReleaseCleanerTables();
    return nullptr;
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* CleanerStrDup(const char* text) {
  return text != nullptr ? CleanerStrNDup(text, std::strlen(text)) : nullptr;
}

// Matches the new[] in CleanerStrNDup; a null block is allowed.
void CleanerFree(char* block) { delete[] block; }

// The list passed in must already be in byte order of its names, as this function leaves it. Use
// the returned pointer from then on, since a new entry may have become the head. Name and value
// are copied, so text need not outlive the call.
StyleDeclaration* ParseStyleDeclarations(StyleDeclaration* list, const char* text) {
  if (text == nullptr) return list;
  // The pairs of the text in text order; sorted (stably, so that the first
  // of a name comes first) and merged into the list in one pass, so a long
  // style text costs n log n, not a walk of the list per pair.
  struct Pair {
    // Name and value point into text and are not terminated; they are copied only when an entry is
    // made.
    const char* name;
    size_t name_length;
    const char* value;
    size_t value_length;
  };
  std::vector<Pair> pairs;
  try {
    const char* p = text;
    for (;;) {
      while (IsDeclarationBlank(*p)) ++p;
      if (*p == '\0') break;
      const char* colon = std::strchr(p, ':');
      // Leftover text without a colon ends the reading; the pairs before it are still filed.
      if (colon == nullptr) break;
      const char* name_end = colon;
      while (name_end > p + 1 && IsDeclarationBlank(name_end[-1])) --name_end;
      const char* value = colon + 1;
      while (IsDeclarationBlank(*value)) ++value;
      const char* end = value;
      char quote = 0;
      // A ';' inside quotes belongs to the value, as in url('a;b.gif'). A quote left open runs to
      // the end of the text.
      for (; *end != '\0'; ++end) {
        if (quote != 0) {
          if (*end == quote) quote = 0;
        } else if (*end == '\'' || *end == '"') {
          quote = *end;
        } else if (*end == ';') {
          break;
        }
      }
      // Blanks before the value were skipped, but those after it stay part of it.
      pairs.push_back(Pair{p, static_cast<size_t>(name_end - p), value,
                           static_cast<size_t>(end - value)});
      if (*end != ';') break;
      p = end + 1;
    }
  } catch (const std::bad_alloc&) {
    // The pairs read so far are filed.
  }
  // Orders as strcmp would, for names without a terminator: on a common beginning the shorter
  // comes first, so "margin" stands before "margin-left". It must agree with the order of the
  // list, or the merge would miss held names.
  auto order = [](const char* a, size_t a_length, const char* b, size_t b_length) {
    const int c = std::memcmp(a, b, a_length < b_length ? a_length : b_length);
    if (c != 0) return c;
    return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
  };
  // Stability is what makes the first declaration win: in "color:red;margin:1px;color:blue" both
  // colours become neighbours with red still in front, and the merge drops blue.
  std::stable_sort(pairs.begin(), pairs.end(), [&](const Pair& a, const Pair& b) {
    return order(a.name, a.name_length, b.name, b.name_length) < 0;
  });
  // The list is in byte order of its names; a name held already (or met
  // earlier in the text) keeps its first value.
  StyleDeclaration** at = &list;
  const Pair* previous = nullptr;
  for (const Pair& pair : pairs) {
    if (previous != nullptr &&
        order(previous->name, previous->name_length, pair.name, pair.name_length) == 0)
      continue;
    previous = &pair;
    int held_order = -1;
    // The pairs are sorted too, so at never has to go back: each search starts where the last one
    // ended.
    while (*at != nullptr) {
      const char* held = (*at)->name != nullptr ? (*at)->name : "";
      held_order = order(held, std::strlen(held), pair.name, pair.name_length);
      if (held_order >= 0) break;
      at = &(*at)->next;
    }
    if (*at != nullptr && held_order == 0) continue;
    auto* entry = new (std::nothrow) StyleDeclaration;
    // Lack of memory costs only this pair; the list stays valid and the next pairs are still
    // tried.
    if (entry == nullptr) continue;
    entry->name = CleanerStrNDup(pair.name, pair.name_length);
    entry->value = CleanerStrNDup(pair.value, pair.value_length);
    if (entry->name == nullptr || entry->value == nullptr) {
      FreeStyleDeclarations(entry);
      continue;
    }
    entry->next = *at;
    *at = entry;
    // Steps past the new entry, since every remaining pair sorts after it or repeats its name.
    at = &entry->next;
  }
  return list;
}

// An entry of the very name always wins over derivation. Otherwise the number of dashes and the
// prefix choose one route, and its result is returned even when it is null. *is_copy has a meaning
// only when the result is not null.
char* FindCSSValue(StyleDeclaration* list, const char* name, DWORD* is_copy) {
  if (list == nullptr || name == nullptr || *name == '\0') return nullptr;
  if (const StyleDeclaration* own = FirstNamed(list, name)) {
    if (is_copy != nullptr) *is_copy = 1;
    return CleanerStrDup(ValueOf(own));
  }
  // A derived result may be borrowed or copied, and without a flag the caller could not tell
  // which, so nothing is derived.
  if (is_copy == nullptr) return nullptr;
  char requested[kDerivedNameLimit + 1];
  // The cut to kDerivedNameLimit lets the fixed buffers here and in SideLonghand hold any part of
  // the name.
  std::snprintf(requested, sizeof requested, "%s", name);
  const char* first_dash = std::strchr(requested, '-');
  if (first_dash == nullptr) return nullptr;
  const char* last_dash = std::strrchr(requested, '-');
  if (first_dash != last_dash) return SideLonghand(list, requested, last_dash, is_copy);

  char prefix[kDerivedNameLimit + 1];
  const size_t prefix_length = static_cast<size_t>(first_dash - requested);
  std::memcpy(prefix, requested, prefix_length);
  prefix[prefix_length] = '\0';
  const char* suffix = first_dash + 1;
  if (StartsNoCase(requested, "border")) {
    // Whichever of the two names comes first in the list decides. In byte order "border" precedes
    // "border-width", so with both present "border-style" is read from "border". With
    // "border-width: 1px 2px" alone, "border-left" gives "2px".
    for (const StyleDeclaration* e = list; e != nullptr; e = e->next) {
      if (e->name == nullptr) continue;
      if (strcasecmp(e->name, "border-width") == 0)
        return FourSideResult(ValueOf(e), BorderSideOf(requested), is_copy);
      if (strcasecmp(e->name, "border") == 0) return FromBorderShorthand(ValueOf(e), suffix, is_copy);
    }
    return FromShorthandTable(list, prefix, suffix, is_copy);
  }
  if (strcasecmp(prefix, "margin") == 0 || strcasecmp(prefix, "padding") == 0) {
    const StyleDeclaration* e = LastNamed(list, prefix);
    if (e == nullptr) return nullptr;
    const int side = SideOf(suffix);
    // A suffix that is no side gets a zero length, provided the shorthand has at least one word.
    if (side < 0) {
      if (SplitWords(ValueOf(e)).count == 0) return nullptr;
      return Copied(Piece{"0in", 3}, kSideCut, is_copy);
    }
    return FourSideResult(ValueOf(e), side, is_copy);
  }
  if (strcasecmp(prefix, "background") == 0) return FromBackground(list, requested, is_copy);
  return FromShorthandTable(list, prefix, suffix, is_copy);
}

}  // namespace qv
