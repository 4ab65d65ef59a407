// The texts the navigation entries of an EPUB book insert, made XML text:
// titles and category values (HTML text, held as the collection's titles
// give them), the option and database texts (plain text), and the shortened
// displayed text of an entry.
//
// A held text is read unit by unit: a character reference ("&...;") is one
// unit, a UTF-8 character another, any other byte a third. The shortening
// counts the units as the text is held (a reference by the characters it
// is written with, a UTF-8 character as one) and cuts only between units,
// so an entry never ends inside a character or a reference.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "collection/epub_nav.h"
#include "collection/epub_nav_internal.h"
#include "options/text.h"

namespace qv {
namespace epub_nav {
namespace {

// Longer displayed texts are cut after kShownWhole - 2 characters.
constexpr std::size_t kShownWhole = 72;
constexpr std::size_t kCutAfter = 70;
constexpr const char* kEllipsis = "&#8230;";
constexpr const char* kReplacement = "&#65533;";
// Longer names than any HTML character entity's are not looked up.
constexpr std::size_t kLongestName = 16;

// How a unit of held text is written as XML text.
enum class Form {
  kCopy,     // as held
  kEscape,   // a markup character: its predefined reference
  kNumeric,  // a character reference "&#N;" of code
  kReplace,  // the replacement character: not a character XML allows
};

struct Unit {
  std::size_t length = 1;   // bytes of the held text
  std::size_t counted = 1;  // characters it counts for the shortening
  Form form = Form::kCopy;
  std::uint32_t code = 0;   // kEscape: the character; kNumeric: the code point
};

bool XmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point of an HTML character entity name, 0 when it names none.
std::uint32_t EntityCode(std::string_view name) {
  if (name == "apos") return '\'';
  if (name == "nbsp") return 0xA0;  // the shared table reads it as a blank
  for (const HtmlEntityRow& row : gHtmlEntityTable)
    if (name == row.name) return static_cast<std::uint32_t>(row.code);
  return 0;
}

bool Predefined(std::string_view name) {
  return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

// The reference that begins at text[at] ("&"), or a bare "&" to escape.
Unit Reference(std::string_view text, std::size_t at) {
  Unit bare;
  bare.form = Form::kEscape;
  bare.code = '&';
  std::size_t j = at + 1;
  if (j < text.size() && text[j] == '#') {
    ++j;
    const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    const std::size_t digits = j;
    std::uint32_t value = 0;
    bool too_large = false;
    while (j < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[j]))
                                   : std::isdigit(static_cast<unsigned char>(text[j]))) != 0) {
      const auto c = static_cast<unsigned char>(text[j]);
      const std::uint32_t digit =
          std::isdigit(c) != 0 ? c - '0' : static_cast<std::uint32_t>(std::tolower(c) - 'a' + 10);
      if (!too_large) value = value * (hex ? 16 : 10) + digit;
      if (value > 0x10FFFF) too_large = true;
      ++j;
    }
    if (j == digits || j >= text.size() || text[j] != ';') return bare;
    Unit u;
    u.length = u.counted = j + 1 - at;
    if (too_large || !XmlChar(value)) {
      u.form = Form::kReplace;
    } else if (text[at + 2] == 'X') {  // XML knows the hexadecimal form with "x" only
      u.form = Form::kNumeric;
      u.code = value;
    }
    return u;
  }
  while (j < text.size() && j - at - 1 < kLongestName &&
         std::isalnum(static_cast<unsigned char>(text[j])) != 0)
    ++j;
  if (j == at + 1 || j >= text.size() || text[j] != ';') return bare;
  const std::string_view name = text.substr(at + 1, j - at - 1);
  Unit u;
  u.length = u.counted = j + 1 - at;
  if (Predefined(name)) return u;
  u.code = EntityCode(name);
  if (u.code == 0 || !XmlChar(u.code)) return bare;
  u.form = Form::kNumeric;
  return u;
}

// The bytes of the UTF-8 character at text[at] and its code point; 0 when
// the bytes there are not one (a stray, overlong or cut sequence, a
// surrogate).
std::size_t Utf8Character(std::string_view text, std::size_t at, std::uint32_t* code) {
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t n = 0;
  std::uint32_t c = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto t = static_cast<unsigned char>(text[at + i]);
    if (t < (i == 1 ? low : 0x80) || t > (i == 1 ? high : 0xBF)) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  *code = c;
  return n;
}

Unit NextUnit(std::string_view text, std::size_t at, bool references) {
  const auto b = static_cast<unsigned char>(text[at]);
  Unit u;
  if (b == '&' && references) return Reference(text, at);
  if (b == '&' || b == '<' || b == '>' || b == '"' || b == '\'') {
    u.form = Form::kEscape;
    u.code = b;
  } else if (b < 0x20) {
    if (!XmlChar(b)) u.form = Form::kReplace;
  } else if (b >= 0x80) {
    std::uint32_t code = 0;
    const std::size_t n = Utf8Character(text, at, &code);
    if (n == 0 || !XmlChar(code)) u.form = Form::kReplace;
    if (n > 0) u.length = n;  // a whole character, replaced or not
  }
  return u;
}

template <class Out>
void PutUnit(Out& out, std::string_view text, std::size_t at, const Unit& u) {
  switch (u.form) {
    case Form::kCopy:
      out.Put(text.data() + at, u.length);
      break;
    case Form::kEscape: {
      const char* reference = u.code == '&'   ? "&amp;"
                              : u.code == '<' ? "&lt;"
                              : u.code == '>' ? "&gt;"
                              : u.code == '"' ? "&quot;"
                                              : "&apos;";
      out.Put(reference, std::strlen(reference));
      break;
    }
    case Form::kNumeric: {
      char reference[16];
      const int n = std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(u.code));
      out.Put(reference, static_cast<std::size_t>(n));
      break;
    }
    case Form::kReplace:
      out.Put(kReplacement, std::strlen(kReplacement));
      break;
  }
}

template <class Out>
void PutText(Out& out, std::string_view text, bool references) {
  for (std::size_t at = 0; at < text.size();) {
    const Unit u = NextUnit(text, at, references);
    PutUnit(out, text, at, u);
    at += u.length;
  }
}

// The characters text counts as held, counted up to just past limit.
std::size_t Counted(std::string_view text, std::size_t limit) {
  std::size_t counted = 0;
  for (std::size_t at = 0; at < text.size() && counted <= limit;) {
    const Unit u = NextUnit(text, at, true);
    counted += u.counted;
    at += u.length;
  }
  return counted;
}

// The whole units of text that fit into *room characters; false when one
// did not fit (the cut is made).
template <class Out>
bool PutWithin(Out& out, std::string_view text, std::size_t* room) {
  for (std::size_t at = 0; at < text.size();) {
    const Unit u = NextUnit(text, at, true);
    if (u.counted > *room) return false;
    *room -= u.counted;
    PutUnit(out, text, at, u);
    at += u.length;
  }
  return true;
}

template <class Out>
void PutShort(Out& out, std::string_view prefix, std::string_view held) {
  const std::size_t prefixed = Counted(prefix, kShownWhole);
  if (prefixed + Counted(held, kShownWhole) <= kShownWhole) {
    PutText(out, prefix, true);
    PutText(out, held, true);
    return;
  }
  std::size_t room = kCutAfter;
  if (PutWithin(out, prefix, &room)) PutWithin(out, held, &room);
  out.Put(kEllipsis, std::strlen(kEllipsis));
}

struct StringOut {
  std::string& text;
  void Put(const char* bytes, std::size_t length) { text.append(bytes, length); }
};

}  // namespace

void PutXmlText(EntryWriter& out, std::string_view held) { PutText(out, held, true); }
void PutPlainText(EntryWriter& out, std::string_view plain) { PutText(out, plain, false); }
void PutShortTitle(EntryWriter& out, std::string_view prefix, std::string_view held) {
  PutShort(out, prefix, held);
}

}  // namespace epub_nav

std::string EpubXmlText(std::string_view held) {
  std::string text;
  epub_nav::StringOut out{text};
  epub_nav::PutText(out, held, true);
  return text;
}

std::string EpubShortTitle(std::string_view prefix, std::string_view held) {
  std::string text;
  epub_nav::StringOut out{text};
  epub_nav::PutShort(out, prefix, held);
  return text;
}

}  // namespace qv
