// Lengths, font sizes, face names and the two CSS font operations. Numbers
// are read and multiplied as doubles and only a result that fits its
// destination is converted: no CSS number overflows a float or an integer.
#include "htmlimport/css_values.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "VexilRTItem.h"
#include "core/optstring.h"
#include "platform/status.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "options/colors.h"
#include "options/fontspec.h"
#include "records/actioncontext.h"
#include "records/rtitemstate.h"
#include "session/xmlprops.h"

namespace qv {

namespace {

// The unit factors when no import gives them.
constexpr float kDefaultTwipsPerPixel = 15.0f;
// Without an import a pixel is 15 twips, so 1440 / 15 = 96 pixels make an inch; an em of 0.15 inch
// is 10.8 points.
constexpr float kDefaultInchesPerEm = 0.15f;
constexpr double kTwipsPerInch = 1440.0;
constexpr double kPointsPerPixel = 0.77;  // a CSS pixel as a font size
// Characters of a font-family value beyond this many are not looked at, so a long first name is
// cut.
constexpr int kFamilyCut = 32;
constexpr size_t kFontShorthandCut = 79;
// The point sizes of h1 to h6 when the import has no font for a heading.
constexpr BYTE kHeadingPoints[6] = {20, 16, 12, 10, 9, 7};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The decimal number at the start of a text: blanks, a sign, digits and a
// fraction; 0 when there are no digits.
double LeadingNumber(const char* text) {
  // The text must not be null. There is no exponent, so "2em" reads as 2, and "12.5pt" as 12 plus
  // 5 * 0.1. A very long run of digits can grow to infinity, which callers catch with FitsFloat or
  // SizeByte.
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  double sign = 1;
  if (*p == '-' || *p == '+') sign = *p++ == '-' ? -1 : 1;
  double value = 0;
  for (; IsDigit(*p); ++p) value = value * 10 + (*p - '0');
  if (*p == '.') {
    double scale = 0.1;
    for (++p; IsDigit(*p); ++p, scale /= 10) value += (*p - '0') * scale;
  }
  return sign * value;
}

// Infinity and not-a-number fail here, so the cast to float that follows in ParseCSSLength stays
// in range.
bool FitsFloat(double v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; }

double RoundHalfUp(double v) { return std::floor(v + 0.5); }

// A size in points as the byte of a font id: above 255 gives 255, a
// negative size (or no number) keeps the current one.
BYTE SizeByte(double points, BYTE current) {
  // The fraction is cut off, so callers that want rounding must round before the call. The clamp
  // has to come before the cast, because converting a double above 255 to a BYTE is undefined.
  if (!std::isfinite(points) || points < 0) return current;
  return points > 255 ? 255 : static_cast<BYTE>(points);
}

// n must be 0 to 7: 0 asks for the base size, 1 to 7 for the HTML font sizes, which the import
// keeps from index 0.
BYTE SizeN(const HTMLImport* import, int n) {
  static constexpr BYTE kDefaults[8] = {10, 8, 10, 12, 14, 18, 24, 32};
  if (import == nullptr) return kDefaults[n];
  return n == 0 ? import->basePtSize : import->htmlSizes[n - 1];
}

BYTE BasePoints(const HTMLImport* import) { return import != nullptr ? import->basePtSize : 10; }

// The point size of the item's default text font.
BYTE ItemDefaultPoints(const VexilRTItem* item) {
  if (item == nullptr || item->state == nullptr) return kDefaultFontPointSize;
  ImportFontId font;
  // Copied as bytes, so the font id inside the header needs no alignment.
  std::memcpy(&font, item->state->defaultTextHeader + 4, sizeof font);
  return font.pointSize;
}

VexilRTItem* TargetItem(RTActionContext* action) {
  return action != nullptr ? action->emit.item : nullptr;
}

// A value of the declarations asked by name (shorthands derived).
struct Asked {
  // The value may be used only while this object lives: the destructor hands it back together with
  // the flag FindCSSValue set. Copying is forbidden because two objects would release the same
  // value.
  char* value = nullptr;
  DWORD copy = 0;
  Asked(StyleDeclaration* list, const char* name) { value = FindCSSValue(list, name, &copy); }
  ~Asked() { FreeCSSValue(value, copy); }
  Asked(const Asked&) = delete;
  Asked& operator=(const Asked&) = delete;
};

void ApplyDecoration(const char* value, ImportFontId* font) {
  // "none" wins over the other words of the value. Otherwise bits are only added, so "underline"
  // keeps a strike-through set earlier, and a value with none of the three words changes nothing.
  if (FindKeyword(value, "none") != nullptr) {
    font->attributes &= static_cast<BYTE>(~(kFontUnderline | kFontStrikeThrough));
    return;
  }
  if (FindKeyword(value, "underline") != nullptr) font->attributes |= kFontUnderline;
  if (FindKeyword(value, "line-through") != nullptr) font->attributes |= kFontStrikeThrough;
}

// The palette index whose colour is nearest to rgb (the smallest sum of the
// three differences; the first of equal distances).
WORD NearestPaletteIndex(DWORD rgb) {
  WORD best = 0;
  // Below zero means that no entry has been measured yet, so the first entry is taken whatever its
  // distance.
  int best_distance = -1;
  for (WORD i = 0; i < kPaletteSize; ++i) {
    const DWORD p = PaletteRgb(i);
    const int d = std::abs(RgbRed(p) - RgbRed(rgb)) + std::abs(RgbGreen(p) - RgbGreen(rgb)) +
                  std::abs(RgbBlue(p) - RgbBlue(rgb));
    // The strict comparison keeps the lower index when two entries are equally near.
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
      if (d == 0) break;
    }
  }
  return best;
}

// Blanks the first occurrence (without regard to case) of word in text;
// true when there was one.
bool BlankOut(char* text, const char* word) {
  // Blanks replace the word instead of removing it, so the text keeps its length and a word
  // already handled cannot be taken for part of the family name. The text must be writable.
  char* at = const_cast<char*>(FindKeyword(text, word));
  if (at == nullptr) return false;
  std::memset(at, ' ', std::strlen(word));
  return true;
}

// The font shorthand of a rule: style words, a size and the family.
void ApplyFontShorthand(HTMLImport* import, VexilRTItem* item, const char* value,
                        ImportFontId* font) {
  // Works on a copy, because each part that is understood gets blanked until the family is left in
  // front. In "italic bold 12pt Arial, serif" the two style words and "12pt" turn to blanks, and
  // "Arial" is what remains up to the comma.
  char text[kFontShorthandCut + 1];
  std::snprintf(text, sizeof text, "%s", value);
  if (BlankOut(text, "none"))
    font->attributes &= static_cast<BYTE>(~(kFontUnderline | kFontStrikeThrough));
  // The clearing words are handled before the setting ones, so "normal bold" ends up bold.
  if (BlankOut(text, "normal") || BlankOut(text, "lighter"))
    font->attributes &= static_cast<BYTE>(~(kFontBold | kFontItalic));
  if (BlankOut(text, "italic")) font->attributes |= kFontItalic;
  // The longer word is tried first, so that "bolder" is blanked whole and no "er" is left in front
  // of the family.
  if (BlankOut(text, "bolder") || BlankOut(text, "bold")) font->attributes |= kFontBold;
  // The first unit that has digits right before it gives the size.
  for (const char* unit : {"pt", "px", "pc", "em"}) {
    char* at = const_cast<char*>(FindKeyword(text, unit));
    // A match without a digit before it is part of some other word, such as the "em" in a font
    // name, and the search goes on one character later.
    while (at != nullptr && (at == text || !IsDigit(at[-1])))
      at = const_cast<char*>(FindKeyword(at + 1, unit));
    if (at == nullptr) continue;
    // Steps back over digits and dots to the start of the number. A sign is not included, so the
    // size read here is never negative.
    char* start = at;
    while (start > text && (IsDigit(start[-1]) || start[-1] == '.')) --start;
    const double n = LeadingNumber(start);
    double points = 0;
    // The second letter tells the four units apart. Points and picas drop their fraction (1.5pc
    // gives 12), pixels and ems are rounded: 16px is 12.32 and gives 12.
    if (unit[1] == 't') {
      points = std::trunc(n);
    } else if (unit[1] == 'x') {
      points = RoundHalfUp(n * kPointsPerPixel);
    } else if (unit[1] == 'c') {
      points = std::trunc(n) * 12;
    } else {
      points = RoundHalfUp(n * BasePoints(import));
      // An em size never goes below 2 points: 0.1em of a base of 10 would be 1 and gives 2.
      if (points < 2) points = 2;
    }
    font->pointSize = SizeByte(points, font->pointSize);
    // Number and two-letter unit are blanked together; otherwise the family name would begin with
    // the size.
    std::memset(start, ' ', static_cast<size_t>(at + 2 - start));
    break;
  }
  const char* family = text;
  while (*family == ' ') ++family;
  char name[kFontShorthandCut + 1];
  size_t length = 0;
  // A quoted name runs to its closing quote and may hold commas; an unquoted one ends at the first
  // comma.
  if (*family == '\'' || *family == '"') {
    const char quote = *family++;
    while (family[length] != '\0' && family[length] != quote) ++length;
  } else {
    while (family[length] != '\0' && family[length] != ',') ++length;
  }
  while (length > 0 && family[length - 1] == ' ') --length;
  // Without a family or an item the face stays, while the style bits and the size set above remain
  // in force.
  if (length == 0 || item == nullptr) return;
  std::memcpy(name, family, length);
  name[length] = '\0';
  // The name goes straight to the item, without the generic names and the cache of ImportFaceId.
  font->face = item->DefineFont(name);
}

}  // namespace

// Gives inches. The default comes back for a null text, a number or result too large for a float,
// an unknown unit, and a bare number that does not qualify.
float ParseCSSLength(const HTMLImport* import, const char* text, float default_inches) {
  if (text == nullptr) return default_inches;
  // This factor is in twips per pixel, while the ones below are inches per unit; hence the
  // division by kTwipsPerInch wherever pixels are used.
  const double pixel = import != nullptr ? import->pixelMultiplier : kDefaultTwipsPerPixel;
  const double em = import != nullptr ? import->emMultiplier : kDefaultInchesPerEm;
  const double cm = import != nullptr ? import->inchesPerCentimetre : 1 / 2.54;
  const double mm = import != nullptr ? import->inchesPerMillimetre : 1 / 25.4;
  const double pt = import != nullptr ? import->inchesPerPoint : 1 / 72.0;
  // A unit counts only when it lies wholly inside the first word. In "5 px" the unit is outside
  // it, and as the text does not end in a digit either, the default is returned.
  const char* word = text;
  while (*word == ' ') ++word;
  const char* word_end = word;
  while (*word_end != '\0' && *word_end != ' ') ++word_end;
  struct Unit {
    const char* name;
    double inches;  // per unit; 0 for pixels
  };
  // A pica is 12 points, an ex half an em. The names are matched in lower case only.
  const Unit units[] = {{"in", 1}, {"cm", cm}, {"mm", mm},     {"pt", pt},
                        {"pc", pt * 12}, {"px", 0}, {"em", em}, {"ex", em * 0.5}};
  double inches = 0;
  bool found = false;
  const double number = LeadingNumber(text);
  if (!FitsFloat(number)) return default_inches;
  for (const Unit& u : units) {
    const char* at = std::strstr(text, u.name);
    if (at == nullptr || at < word || at + 2 > word_end) continue;
    // Pixels are cut to whole ones first: 96px is 96 * 15 / 1440 = 1 inch with the default factor,
    // and 1.9px counts as 1 pixel.
    inches = u.inches != 0 ? number * u.inches : std::trunc(number) * pixel / kTwipsPerInch;
    found = true;
    break;
  }
  if (!found) {
    const size_t length = std::strlen(text);
    // A number without a unit counts as pixels, but the text must begin and end with a digit, so
    // "10%" and "-5" give the default.
    if (length == 0 || !IsDigit(text[0]) || !IsDigit(text[length - 1])) return default_inches;
    // A bare "0" is a length only when the import allows zero sizes. The test does not touch
    // numbers with a unit: "0px" gives 0 either way.
    if ((import == nullptr || import->allowZeroSize == 0) && number < 1) return default_inches;
    inches = std::trunc(number) * pixel / kTwipsPerInch;
  }
  // Checked again, because the multiplication can exceed a float even when the number itself
  // fitted.
  return FitsFloat(inches) ? static_cast<float>(inches) : default_inches;
}

BYTE CSSFontSizeKeyword(const HTMLImport* import, const char* keyword, BYTE current) {
  if (keyword == nullptr || *keyword == '\0') return current;
  struct Fixed {
    const char* name;
    int n;
  };
  // The names map to HTML font sizes 1 to 6; "x-small" has no size of its own and is worked out
  // below.
  static const Fixed kFixed[] = {{"xx-small", 1}, {"small", 2},   {"medium", 3},
                                 {"large", 4},    {"x-large", 5}, {"xx-large", 6}};
  for (const Fixed& f : kFixed)
    if (strcasecmp(keyword, f.name) == 0) return SizeN(import, f.n);
  if (strcasecmp(keyword, "x-small") == 0) {
    const int one = SizeN(import, 1), two = SizeN(import, 2);
    // Halfway between sizes 1 and 2 when they are at least 2 points apart: 8 and 10 give 9, but 8
    // and 9 give 8.
    return static_cast<BYTE>(two - one >= 2 ? one + (two - one) / 2 : one);
  }
  const bool smaller = strcasecmp(keyword, "smaller") == 0;
  if (!smaller && strcasecmp(keyword, "larger") != 0) return current;
  int n = 1;
  for (int i = 1; i <= 7; ++i)
    if (SizeN(import, i) <= current) n = i;
  if (!smaller && n > 4) return SizeN(import, 7);
  return SizeN(import, n);
}

// The units are looked for before the keywords and the percent sign. A result that SizeByte cannot
// use, such as a negative size, leaves the current one.
BYTE CSSFontSizePoints(const HTMLImport* import, const char* value, BYTE current,
                       BYTE percent_of, PicaSize pica) {
  if (value == nullptr) return current;
  const double n = LeadingNumber(value);
  if (!FitsFloat(n)) return current;
  double points = 0;
  if (FindKeyword(value, "px") != nullptr) {
    points = RoundHalfUp(n * kPointsPerPixel);
  } else if (FindKeyword(value, "pt") != nullptr) {
    points = std::trunc(n);
  } else if (FindKeyword(value, "pc") != nullptr) {
    // The two callers treat picas differently: "2pc" is 2 * 0.77 * 12 = 18.48, so 18, for inline
    // styles, and 24 for style-sheet rules.
    points = pica == PicaSize::kAsPixels ? RoundHalfUp(n * kPointsPerPixel * 12) : std::trunc(n) * 12;
  } else if (FindKeyword(value, "em") != nullptr) {
    points = RoundHalfUp(n * BasePoints(import));
    if (points < 2) points = 2;
  } else if (IsLetter(value[0])) {
    return CSSFontSizeKeyword(import, value, current);
  } else if (std::strchr(value, '%') != nullptr) {
    // The percentage is of percent_of, not of the current size: 125% of 10 is 12.5 and gives 12.
    points = std::trunc(percent_of * n / 100);
  } else {
    points = std::trunc(n);
  }
  return SizeByte(points, current);
}

// Returns a face id, or -1 when there is no name or no item to define it in. The generic names
// come first and need neither import nor item; then the import's cache is searched, and only a
// name not found there is defined in the item.
int ImportFaceId(HTMLImport* import, VexilRTItem* item, const char* name) {
  if (name == nullptr || *name == '\0') return -1;
  struct Generic {
    const char* name;
    BYTE face;
  };
  static const Generic kGeneric[] = {
      {"sans-serif", 1}, {"Default Sans Serif", 1}, {"Swiss", 1},
      {"serif", 0},      {"Default Serif", 0},      {"Roman", 0},
      {"Default MultiLingual", 2}, {"Courier", 4},  {"Default Monospace", 4},
      {"Default User Interface", 3}};
  for (const Generic& g : kGeneric)
    if (strcasecmp(name, g.name) == 0) return g.face;
  if (import == nullptr) return item != nullptr ? item->DefineFont(name) : -1;
  HTMLImport::FaceCache& cache = import->faceCache;
  for (int i = 0; i < cache.count && i < kImportFaceCacheSize; ++i) {
    if (strcasecmp(cache.names[i], name) == 0) {
      import->faceIndex = i;
      return cache.ids[i];
    }
  }
  // Tested after the cache, so a name met before gets its face even when there is no item.
  if (item == nullptr) return -1;
  const BYTE face = item->DefineFont(name);
  // When the cache is full, its last entry is overwritten and the earlier ones stay; count never
  // passes the size of the arrays.
  const int place = cache.count < kImportFaceCacheSize ? cache.count : kImportFaceCacheSize - 1;
  std::snprintf(cache.names[place], kImportFaceNameSize, "%s", name);
  cache.ids[place] = face;
  if (cache.count < kImportFaceCacheSize) ++cache.count;
  import->faceIndex = place;
  return face;
}

// Tries the first name of the list and no other: "'Courier', serif" is cut at the comma, loses its
// quotes and gives face 4. If nothing is left, ImportFaceId answers -1.
int CSSFamilyFace(HTMLImport* import, VexilRTItem* item, const char* value) {
  if (value == nullptr) return -1;
  char name[kFamilyCut + 1];
  std::snprintf(name, sizeof name, "%s", value);
  if (char* comma = std::strchr(name, ',')) *comma = '\0';
  auto trimmed = [](char c) { return c == ' ' || c == '\'' || c == '"'; };
  size_t length = std::strlen(name);
  while (length > 0 && trimmed(name[length - 1])) name[--length] = '\0';
  const char* start = name;
  while (trimmed(*start)) ++start;
  return ImportFaceId(import, item, start);
}

// Changes the caller's font in place: the optional reset comes first, then the element's own
// declarations, with the first child element's tag also adding style bits.
void ApplyInlineCSSFont(RTActionContext* action, HTMLImport* import, HtmlNode* element,
                        ImportFontId* font, NotesColorValue* colour, int reset) {
  if (font == nullptr || import == nullptr || element == nullptr) return;
  if (reset != 0) {
    *font = ImportFontId{kDefaultFontFace, 0, 0, 10};
    if (colour != nullptr) *colour = NotesColorValue{};
  }
  VexilRTItem* item = TargetItem(action);
  // The declarations of a section container are not applied to the font, though the tests on its
  // first child still are.
  const bool container = IsSectionContainer(element) != 0;
  StyleDeclaration* own = container ? nullptr : NodeDeclarations(import->document, element);
  {
    // Each Asked sits in a block of its own, so its value is released before the next property is
    // asked.
    const Asked family(own, "font-family");
    const int face = CSSFamilyFace(import, item, family.value);
    if (face >= 0) font->face = static_cast<BYTE>(face);
  }
  {
    const Asked size(own, "font-size");
    if (size.value != nullptr)
      font->pointSize = CSSFontSizePoints(import, size.value, font->pointSize,
                                          ItemDefaultPoints(item), PicaSize::kAsPixels);
  }
  {
    const Asked color(own, "color");
    WORD index = font->color;
    DWORD rgb = 0;
    WORD flags = 0;
    // Index and rgb are used only after success; a colour that cannot be read leaves both the font
    // and the caller's colour as they were.
    if (color.value != nullptr && ParseColorValue(color.value, &index, &rgb, &flags) == NOERROR) {
      font->color = static_cast<BYTE>(index);
      if (colour != nullptr) *colour = NotesColorValue{flags, RgbRed(rgb), RgbGreen(rgb), RgbBlue(rgb), 0};
    }
  }
  // Only the very first child counts: when text stands before the "u" element, the underline is
  // not taken over.
  const HtmlNode* first = element->first;
  auto first_is = [first](const char* name) {
    return first != nullptr && first->kind == HtmlNodeKind::kElement && first->name != nullptr &&
           strcasecmp(first->name, name) == 0;
  };
  // These bits are set before text-decoration is read, so a declared "none" takes them away again.
  if (first_is("u")) font->attributes |= kFontUnderline;
  if (first_is("s") || first_is("strike")) font->attributes |= kFontStrikeThrough;
  const Asked decoration(own, "text-decoration");
  if (decoration.value != nullptr) {
    ApplyDecoration(decoration.value, font);
  } else if (first_is("u")) {
    font->attributes |= kFontUnderline;
  }
  if (first_is("em")) font->attributes |= kFontBold;
}

// Returns 1 when the rule had something for the font. The defaults of the element (heading, link,
// preformatted text) are set first, so that the declarations can override them.
int ApplyCSSFont(HTMLImport* import, RTActionContext* action, StyleRule* rule,
                 ImportFontId* font, DWORD* rgb) {
  if (rule == nullptr || rule->selector == nullptr || font == nullptr) return 0;
  VexilRTItem* item = TargetItem(action);
  int applied = 0;
  int heading = 0;
  bool heading_font = false;
  bool weight = false;
  const char* element = rule->selector->elementName != nullptr ? rule->selector->elementName : "";
  if ((element[0] == 'h' || element[0] == 'H') && element[1] >= '1' && element[1] <= '6') {
    heading = element[1] - '0';
    const ImportFontId configured = import != nullptr ? import->headingFonts[heading - 1] : ImportFontId{};
    // A configured size outside 1 to 64 counts as not set, and the table is used: h2 then gets 16
    // points. A configured font gives size and attributes, but not its face or colour.
    if (configured.pointSize >= 1 && configured.pointSize <= 64) {
      font->pointSize = configured.pointSize;
      font->attributes = configured.attributes;
      heading_font = true;
    } else {
      font->pointSize = kHeadingPoints[heading - 1];
    }
    applied = 1;
  }
  if (strcasecmp(element, "a") == 0) {
    font->color = 4;
    applied = 1;
  }
  if (strcasecmp(element, "PRE") == 0) {
    // The same face id that ImportFaceId gives for "Courier".
    font->face = 4;
    applied = 1;
  }
  // Parsed on first use and kept in the rule, so later calls with the same rule reuse the list.
  // This is why the rule is not const.
  if (rule->declarations == nullptr && rule->declarationText != nullptr)
    rule->declarations = ParseStyleDeclarations(nullptr, rule->declarationText);
  // Applied in list order to the same font, so of two usable sizes the later one in the list
  // holds.
  for (const StyleDeclaration* d = rule->declarations; d != nullptr; d = d->next) {
    const char* name = d->name != nullptr ? d->name : "";
    const char* value = d->value != nullptr ? d->value : "";
    if (strcasecmp(name, "font-family") == 0) {
      const int face = CSSFamilyFace(import, item, value);
      // When the face is not found the old one stays, yet the declaration still counts as applied.
      if (face >= 0) font->face = static_cast<BYTE>(face);
      applied = 1;
    } else if (strcasecmp(name, "text-decoration") == 0) {
      ApplyDecoration(value, font);
      applied = 1;
    } else if (strcasecmp(name, "font-weight") == 0) {
      if (FindKeyword(value, "bold") != nullptr) {
        font->attributes |= kFontBold;
        weight = true;
      } else if (FindKeyword(value, "lighter") != nullptr) {
        font->attributes &= static_cast<BYTE>(~kFontBold);
        weight = true;
      }
      if (weight) applied = 1;
    } else if (strcasecmp(name, "font-style") == 0) {
      if (FindKeyword(value, "italic") != nullptr) {
        font->attributes |= kFontItalic;
        applied = 1;
      }
    } else if (strcasecmp(name, "font-size") == 0) {
      font->pointSize = CSSFontSizePoints(import, value, font->pointSize, ItemDefaultPoints(item),
                                          PicaSize::kWholePicas);
      applied = 1;
    } else if (strcasecmp(name, "color") == 0) {
      WORD index = font->color;
      DWORD colour = 0;
      if (ParseColorValue(value, &index, &colour, nullptr) == NOERROR) {
        // A colour that comes back with index 0 but a non-zero rgb gets the nearest palette entry.
        // The rgb is replaced by that entry's too, so the index and the rgb given to the caller
        // agree.
        if (index == 0 && colour != 0) {
          index = NearestPaletteIndex(colour);
          colour = PaletteRgb(index);
        }
        font->color = static_cast<BYTE>(index);
        if (rgb != nullptr) *rgb = colour;
        applied = 1;
      }
    } else if (strcasecmp(name, "font") == 0) {
      ApplyFontShorthand(import, item, value, font);
      applied = 1;
    }
  }
  // Headings are bold unless a font-weight word or a configured heading font has settled it. This
  // must follow the loop, because weight is known only then: an h2 with "font-weight: lighter"
  // stays light.
  if (heading != 0 && !weight && !heading_font) font->attributes |= kFontBold;
  return applied;
}

}  // namespace qv
