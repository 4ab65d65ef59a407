// The attributes an EPUB 2 page allows per element, and the values of those
// whose value is not free text: one table of elements, one of value kinds.
#include "render/epub_attributes.h"

#include <strings.h>

#include <cstring>

namespace qv {
namespace {

// The attributes every element of a page may carry (map and br excepted,
// below).
constexpr const char* kCommon[] = {"class", "dir", "id", "lang", "style", "title", "xml:lang",
                                   nullptr};

// The attributes of an element beyond the common ones; `common` false for
// the elements that take their own short list instead.
struct ElementAttributes {
  const char* element;
  bool common;
  const char* const* names;
};

constexpr const char* kLink[] = {"accesskey", "charset", "coords", "href",   "hreflang", "rel",
                                 "rev",       "shape",   "tabindex", "target", "type",   nullptr};
constexpr const char* kImage[] = {"alt", "height", "ismap", "longdesc", "src", "usemap", "width",
                                  nullptr};
constexpr const char* kArea[] = {"accesskey", "alt",      "coords", "href",   "nohref",
                                 "shape",     "tabindex", "target", nullptr};
constexpr const char* kTable[] = {"border", "cellpadding", "cellspacing", "frame", "rules",
                                  "summary", "width", nullptr};
constexpr const char* kCell[] = {"abbr", "align",   "axis",  "char",   "charoff", "colspan",
                                 "headers", "rowspan", "scope", "valign", nullptr};
constexpr const char* kRow[] = {"align", "char", "charoff", "valign", nullptr};
constexpr const char* kColumn[] = {"align", "char", "charoff", "span", "valign", "width", nullptr};
// A map has no style; a line break no direction or language.
constexpr const char* kMap[] = {"class", "dir", "id", "lang", "title", "xml:lang", nullptr};
constexpr const char* kBreak[] = {"class", "id", "style", "title", nullptr};
constexpr ElementAttributes kElements[] = {
    {"a", true, kLink},        {"img", true, kImage},     {"area", true, kArea},
    {"table", true, kTable},   {"td", true, kCell},       {"th", true, kCell},
    {"tr", true, kRow},        {"thead", true, kRow},     {"tbody", true, kRow},
    {"tfoot", true, kRow},     {"col", true, kColumn},    {"colgroup", true, kColumn},
    {"map", false, kMap},      {"br", false, kBreak},
};

const char* Listed(const char* const* names, const char* name, std::size_t length) {
  for (; *names != nullptr; ++names) {
    if (std::strlen(*names) == length && strncasecmp(*names, name, length) == 0) return *names;
  }
  return nullptr;
}

// The attributes whose value is one word of a fixed list.
struct Words {
  const char* attribute;
  const char* words[10];
};
constexpr Words kWords[] = {
    {"dir", {"ltr", "rtl", nullptr}},
    {"align", {"left", "center", "right", "justify", "char", nullptr}},
    {"valign", {"top", "middle", "bottom", "baseline", nullptr}},
    {"shape", {"rect", "circle", "poly", "default", nullptr}},
    {"scope", {"row", "col", "rowgroup", "colgroup", nullptr}},
    {"frame", {"void", "above", "below", "hsides", "lhs", "rhs", "vsides", "box", "border", nullptr}},
    {"rules", {"none", "groups", "rows", "cols", "all", nullptr}},
    {"ismap", {"ismap", nullptr}},
    {"nohref", {"nohref", nullptr}},
};

bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// An id: an ASCII letter or "_" first, then letters, digits, "-", "_", ".".
bool IsId(const char* v, std::size_t n) {
  if (n == 0 || !(Letter(v[0]) || v[0] == '_')) return false;
  for (std::size_t i = 1; i < n; ++i) {
    if (!Letter(v[i]) && !Digit(v[i]) && v[i] != '-' && v[i] != '_' && v[i] != '.') return false;
  }
  return true;
}

// A language code: one to eight letters, then parts of one to eight
// letters or digits after "-".
bool IsLanguage(const char* v, std::size_t n) {
  std::size_t part = 0;
  bool first = true;
  for (std::size_t i = 0; i <= n; ++i) {
    if (i == n || v[i] == '-') {
      if (part == 0 || part > 8) return false;
      part = 0;
      first = false;
      continue;
    }
    if (!(Letter(v[i]) || (!first && Digit(v[i])))) return false;
    ++part;
  }
  return true;
}

// Link types: words of letters, digits, ".", "-", "_", ":" apart by blanks.
bool IsWords(const char* v, std::size_t n) {
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = v[i];
    if (c == ' ') continue;
    if (!Letter(c) && !Digit(c) && c != '.' && c != '-' && c != '_' && c != ':') return false;
    any = true;
  }
  return any;
}

}  // namespace

const char* EpubAllowedAttribute(const char* element, const char* name, std::size_t length) {
  if (element == nullptr || name == nullptr || length == 0) return nullptr;
  for (const ElementAttributes& e : kElements) {
    if (strcasecmp(e.element, element) != 0) continue;
    const char* own = Listed(e.names, name, length);
    if (own != nullptr || !e.common) return own;
    break;
  }
  return Listed(kCommon, name, length);
}

bool EpubAttributeValueFits(const char* attribute, const char* value, std::size_t length,
                            const char** listed) {
  *listed = nullptr;
  for (const Words& w : kWords) {
    if (std::strcmp(w.attribute, attribute) != 0) continue;
    *listed = Listed(w.words, value, length);
    return *listed != nullptr;
  }
  if (std::strcmp(attribute, "id") == 0) return IsId(value, length);
  if (std::strcmp(attribute, "lang") == 0 || std::strcmp(attribute, "xml:lang") == 0 ||
      std::strcmp(attribute, "hreflang") == 0)
    return IsLanguage(value, length);
  if (std::strcmp(attribute, "rel") == 0 || std::strcmp(attribute, "rev") == 0)
    return IsWords(value, length);
  return true;
}

}  // namespace qv
