// Text runs of the HTML import: one text node of the cleaned tree becomes
// text records in the import's queue, in the font that the enclosing
// elements and the style rules give it (face, size, bold, italic, underline,
// strike-through, super- and subscript, colour, highlight, direction).
//
// The font is computed in the target item's default text header, which
// every run copies; it starts and ends each text node as face 1, plain,
// colour 0, the import's base size. Node text is the cleaner's UTF-8 and is
// translated into LMBCS piece by piece through the context's scratch, so a
// text node of any length is queued whole, in as many runs as it takes.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "VexilRTItem.h"
#include "core/optstring.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_values.h"
#include "htmlimport/html_import.h"
#include "htmlimport/import_queue.h"
#include "options/colors.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "records/signatures.h"

namespace qv {

namespace {

constexpr BYTE kBold = 0x01;
constexpr BYTE kItalic = 0x02;
constexpr BYTE kUnderline = 0x04;
constexpr BYTE kStrike = 0x08;
constexpr BYTE kSuperscript = 0x10;
constexpr BYTE kSubscript = 0x20;
constexpr BYTE kFaceSerif = 0;
constexpr BYTE kFaceSans = 1;
constexpr BYTE kFaceMonospace = 4;
constexpr BYTE kLinkColor = 4;  // palette blue
constexpr int kHtmlSizeLevels = 7;
constexpr size_t kFaceNameLimit = 32;
constexpr WORD kColorIsRgb = 0x0001;
constexpr STATUS kNoMemory = 263;
// Pieces of node text translated at a time: a character of UTF-8 never
// takes more bytes in LMBCS than three, so this fills at most three
// quarters of the scratch.
constexpr DWORD kTranslatePiece = 16000;

// Highlight colours: the background colours the system's own renderer writes
// for its three highlighter pens, and the names that stand for them.
struct HighlightRow {
  const char* value;
  WORD flags;
};
constexpr HighlightRow kHighlights[] = {
    {"#ffffc2", 0x8000},
    {"rgb(255,255,194)", 0x8000},
    {"rgba(255,255,194,0.7)", 0x8000},
    {"rgb(255, 255, 194)", 0x8000},
    {"yellow", 0x8000},
    {"green", 0x8000},
    {"#ffe0e6", 0x4000},
    {"rgb(255,224,230)", 0x4000},
    {"rgba(255,224,230,0.7)", 0x4000},
    {"rgb(255, 224, 230)", 0x4000},
    {"pink", 0x4000},
    {"red", 0x4000},
    {"#e0ffff", 0x2000},
    {"rgb(224,255,255)", 0x2000},
    {"rgb(224,255,255,0.7)", 0x2000},
    {"rgb(224, 255, 255)", 0x2000},
    {"blue", 0x2000},
    {"aqua", 0x2000},
};

// Generic family names of CSS font-family values and the fixed faces.
struct FamilyRow {
  const char* name;
  BYTE face;
};
constexpr FamilyRow kFamilies[] = {
    {"serif", kFaceSerif},
    {"Roman", kFaceSerif},
    {"Default Serif", kFaceSerif},
    {"sans-serif", kFaceSans},
    {"swiss", kFaceSans},
    {"Default Sans Serif", kFaceSans},
    {"monospace", kFaceMonospace},
    {"Courier", kFaceMonospace},
    {"Default Monospace", kFaceMonospace},
};

bool IsElement(const HtmlNode* n) { return n != nullptr && n->kind == HtmlNodeKind::kElement; }
bool Named(const HtmlNode* n, const char* name) {
  return IsElement(n) && n->name != nullptr && strcasecmp(n->name, name) == 0;
}
bool SpanOrFont(const HtmlNode* n) { return Named(n, "span") || Named(n, "font"); }
bool TextWithCharacters(const HtmlNode* n) {
  return n != nullptr && n->kind == HtmlNodeKind::kText && n->textLength > 0;
}
bool IsOneBlank(const HtmlNode* n) {
  return n != nullptr && n->kind == HtmlNodeKind::kText && n->textLength == 1 && n->text[0] == ' ';
}
bool AllBlanks(const HtmlNode* n) {
  for (DWORD i = 0; i < n->textLength; ++i)
    if (n->text[i] != ' ') return false;
  return true;
}
// 1 to 6 for h1 to h6, else 0.
int HeadingLevel(const HtmlNode* n) {
  if (!IsElement(n) || n->name == nullptr) return 0;
  const char* s = n->name;
  if ((s[0] == 'h' || s[0] == 'H') && s[1] >= '1' && s[1] <= '6' && s[2] == '\0') return s[1] - '0';
  return 0;
}

BYTE RoundHalfUp(double value) {
  const double r = value + 0.5;
  if (r <= 0) return 0;
  if (r >= 255) return 255;
  return static_cast<BYTE>(r);
}

// A CSS value the cascade found, freed when it goes.
class CssValue {
 public:
  CssValue() = default;
  CssValue(const CssValue&) = delete;
  CssValue& operator=(const CssValue&) = delete;
  ~CssValue() { Reset(); }
  void Reset() {
    if (value_ != nullptr) FreeCSSValue(value_, copy_);
    value_ = nullptr;
    copy_ = 0;
  }
  // Takes the result of a lookup that says through its argument whether
  // the value is a copy.
  template <typename Lookup>
  void Set(Lookup lookup) {
    Reset();
    DWORD is_copy = 0;
    value_ = lookup(&is_copy);
    copy_ = is_copy;
  }
  const char* get() const { return value_; }
  bool Has() const { return value_ != nullptr && value_[0] != '\0'; }

 private:
  char* value_ = nullptr;
  DWORD copy_ = 0;
};

// The item the import writes into, or null.
VexilRTItem* TargetItem(RTActionContext* action) {
  return action != nullptr ? action->emit.item : nullptr;
}

// The text header runs copy: the item's default header, else the import's own.
BYTE* TextHeader(RTActionContext* action, HTMLImport* import) {
  VexilRTItem* item = TargetItem(action);
  if (item != nullptr && item->state != nullptr) return item->state->defaultTextHeader;
  return import->ownTextHeader;
}

void PutFont(BYTE* header, const ImportFontId& font) {
  std::memcpy(header + layout::CDTEXT::kFontIDAt, &font, sizeof font);
}

ImportFontId PlainFont(const HTMLImport* import) {
  ImportFontId font;
  font.face = kFaceSans;
  font.pointSize = import->basePtSize;
  return font;
}

// Face name of a font element's face or a CSS family: at most 32
// characters, up to the first ',', without trailing and leading blanks and
// quotes.
void FaceName(const char* value, char* out) {
  size_t n = 0;
  while (value[n] != '\0' && value[n] != ',' && n < kFaceNameLimit) ++n;
  auto junk = [](char c) { return c == ' ' || c == '"' || c == '\''; };
  while (n > 0 && junk(value[n - 1])) --n;
  size_t start = 0;
  while (start < n && junk(value[start])) ++start;
  std::memcpy(out, value + start, n - start);
  out[n - start] = '\0';
}

// The face of a CSS font-family found while walking up: Monotype is
// monospace; else the first family (one pair of apostrophes removed), a
// generic name or a face of the item's font table (defined when new).
int FamilyFace(VexilRTItem* item, const char* family) {
  while (*family == ' ') ++family;
  const char* bare = family;
  while (*bare == '\'' || *bare == '"') ++bare;
  if (strncasecmp(bare, "monotype", 8) == 0) return kFaceMonospace;
  char name[kFaceNameLimit + 1];
  size_t n = 0;
  while (family[n] != '\0' && family[n] != ',' && n < kFaceNameLimit) ++n;
  while (n > 0 && family[n - 1] == ' ') --n;
  size_t start = 0;
  if (n >= 2 && ((family[0] == '\'' && family[n - 1] == '\'') ||
                 (family[0] == '"' && family[n - 1] == '"'))) {
    start = 1;
    --n;
  }
  std::memcpy(name, family + start, n - start);
  name[n - start] = '\0';
  if (name[0] == '\0') return -1;
  for (const FamilyRow& row : kFamilies)
    if (strcasecmp(name, row.name) == 0) return row.face;
  if (item == nullptr) return -1;
  return item->DefineFont(name);
}

// Applies the font elements enclosing the style node, outermost first.
// Returns the number applied.
int ApplyFontElements(RTActionContext* action, HTMLImport* import, HtmlNode* start,
                      ImportFontId* font) {
  int count = 0;
  for (HtmlNode* p = start; p != nullptr; p = p->parent)
    if (Named(p, "font")) ++count;
  if (count == 0) return 0;
  import->fontNesting = 0;
  bool size_reset = false;
  for (int k = count - 1; k >= 0; --k) {
    // The k-th font element counted from the style node up (0 innermost).
    HtmlNode* element = nullptr;
    int seen = 0;
    for (HtmlNode* p = start; p != nullptr; p = p->parent) {
      if (Named(p, "font") && seen++ == k) {
        element = p;
        break;
      }
    }
    if (import->fontNesting > 0) *font = import->fontStack[import->fontNesting];
    for (HtmlAttr* a = element->attrs; a != nullptr; a = a->next) {
      if (a->name == nullptr || a->value == nullptr) continue;
      import->currentAttribute = a;
      const bool face = strcasecmp(a->name, "face") == 0;
      const bool size = strcasecmp(a->name, "size") == 0;
      if ((face || size) && !size_reset) {
        font->pointSize = import->basePtSize;
        size_reset = true;
      }
      if (face) {
        CssValue family;
        family.Set([&](DWORD* c) {
          return GetCSSProperty(import->document, element, "font-family", c, nullptr);
        });
        char name[kFaceNameLimit + 1];
        FaceName(family.Has() ? family.get() : a->value, name);
        const int id = ImportFaceId(import, TargetItem(action), name);
        if (id >= 0) font->face = static_cast<BYTE>(id);
      } else if (size) {
        const char* v = a->value;
        while (*v == ' ') ++v;
        char sign = 0;
        if (*v == '+' || *v == '-') sign = *v++;
        const long number = std::strtol(v, nullptr, 10);
        font->pointSize = HTMLSizeToPoints(import, static_cast<int>(number), sign, font->pointSize);
      } else if (strcasecmp(a->name, "color") == 0) {
        std::strncpy(import->fontColorText, a->value, sizeof import->fontColorText - 1);
        import->fontColorText[sizeof import->fontColorText - 1] = '\0';
      }
    }
    if (import->fontNesting < kImportFontLevels - 1) ++import->fontNesting;
    import->fontStack[import->fontNesting] = *font;
  }
  return count;
}

// What the walks of one text node found.
struct RunLook {
  ImportFontId font;
  bool found = false;           // a lookup that counts for the font shorthand
  bool colorRecord = false;     // a colour record is prepared
  bool colorRecordNew = false;  // the highlight prepared it
  NotesColorValue color;
};

// A link's own text-decoration replaces its default underline: "none"
// leaves the link plain, "line-through" strikes it without underline,
// "underline" keeps it. Decorations of the elements inside the link stay.
void ApplyLinkDecoration(HTMLImport* import, HtmlNode* link, bool* css_seen, RunLook* look) {
  look->found = true;
  CssValue v;
  if (!*css_seen) {
    v.Set([&](DWORD* c) {
      return GetCSSProperty(import->document, link, "text-decoration", c, import->styleRules);
    });
  }
  if (!v.Has()) {
    look->font.attributes |= kUnderline;
    return;
  }
  *css_seen = true;
  if (FindKeyword(v.get(), "underline") != nullptr) look->font.attributes |= kUnderline;
  if (FindKeyword(v.get(), "line-through") != nullptr) look->font.attributes |= kStrike;
}

void ApplyDecoration(HTMLImport* import, HtmlNode* start, RunLook* look) {
  bool css_seen = false;
  for (HtmlNode* p = start; IsElement(p); p = p->parent) {
    if (Named(p, "a")) {
      ApplyLinkDecoration(import, p, &css_seen, look);
    } else if (Named(p, "u")) {
      look->font.attributes |= kUnderline;
      look->found = true;
    } else if (Named(p, "s") || Named(p, "strike")) {
      look->font.attributes |= kStrike;
      look->found = true;
    } else if (!css_seen) {
      CssValue v;
      v.Set([&](DWORD* c) {
        return GetCSSProperty(import->document, p, "text-decoration", c, import->styleRules);
      });
      if (!v.Has()) continue;
      css_seen = true;
      look->found = true;
      if (FindKeyword(v.get(), "none") != nullptr)
        look->font.attributes &= static_cast<BYTE>(~(kUnderline | kStrike));
      if (FindKeyword(v.get(), "underline") != nullptr) look->font.attributes |= kUnderline;
      if (FindKeyword(v.get(), "line-through") != nullptr) look->font.attributes |= kStrike;
    }
  }
}

void ApplyWeightAndStyle(HTMLImport* import, HtmlNode* start, RunLook* look) {
  WORD source = 0;
  CssValue v;
  v.Set([&](DWORD* c) {
    return StyleAttrElem(import->document, start, "font-weight", nullptr, "b", "strong", nullptr,
                         nullptr, &source, 1, c, import->styleRules);
  });
  if (v.get() != nullptr && source != 0) {
    look->found = true;
    if (source >= kCssFromElement1) {
      look->font.attributes |= kBold;
    } else if (FindKeyword(v.get(), "bold") != nullptr) {
      look->font.attributes |= kBold;
    } else if (FindKeyword(v.get(), "lighter") != nullptr) {
      look->font.attributes &= static_cast<BYTE>(~kBold);
    }
  }
  source = 0;
  v.Set([&](DWORD* c) {
    return StyleAttrElem(import->document, start, "font-style", nullptr, "i", "em", "var", "dfn",
                         &source, 1, c, import->styleRules);
  });
  if (v.get() != nullptr && source != 0) {
    if (source >= kCssFromElement1) {
      look->font.attributes |= kItalic;
      // var and dfn (the third and fourth names) are set in a serif face.
      if (source >= kCssFromElement1 + 2 && look->font.face == kFaceSans)
        look->font.face = kFaceSerif;
    } else {
      look->found = true;
      if (FindKeyword(v.get(), "italic") != nullptr) look->font.attributes |= kItalic;
    }
  }
  for (HtmlNode* p = start; IsElement(p); p = p->parent) {
    if (Named(p, "sub")) look->font.attributes |= kSubscript;
    if (Named(p, "sup")) look->font.attributes |= kSuperscript;
  }
}

// A font element with a face or size attribute inside the heading being
// converted: its size stands instead of the heading's.
bool SizedFontInHeading(HtmlNode* start) {
  for (HtmlNode* p = start; IsElement(p) && HeadingLevel(p) == 0; p = p->parent)
    if (Named(p, "font") && (FindHtmlAttr(p, "face") != nullptr || FindHtmlAttr(p, "size") != nullptr))
      return true;
  return false;
}

void ApplySize(HTMLImport* import, HtmlNode* start, RunLook* look) {
  if (import->headingPointSize != 0 && !SizedFontInHeading(start)) {
    look->font.pointSize = static_cast<BYTE>(import->headingPointSize);
    return;
  }
  for (HtmlNode* p = start; IsElement(p); p = p->parent) {
    if (Named(p, "font") && FindHtmlAttr(p, "size") != nullptr) return;
    CssValue v;
    v.Set([&](DWORD* c) {
      return GetCSSProperty(import->document, p, "font-size", c, import->styleRules);
    });
    if (!v.Has()) continue;
    look->found = true;
    const BYTE current = look->font.pointSize;
    look->font.pointSize =
        CSSFontSizePoints(import, v.get(), current, current, PicaSize::kAsPixels);
    return;
  }
}

void PrepareColor(RunLook* look, DWORD rgb, WORD flags) {
  look->colorRecord = true;
  look->color.flags = static_cast<WORD>(flags | kColorIsRgb);
  look->color.red = RgbRed(rgb);
  look->color.green = RgbGreen(rgb);
  look->color.blue = RgbBlue(rgb);
}

void ApplyColor(HTMLImport* import, HtmlNode* start, RunLook* look) {
  const bool in_link = Named(start, "a");
  WORD source = 0;
  CssValue v;
  v.Set([&](DWORD* c) {
    return StyleAttrElem(import->document, start, "color", "color", nullptr, nullptr, nullptr,
                         nullptr, &source, in_link ? 0 : 1, c, import->styleRules);
  });
  if (v.Has()) {
    look->found = true;
    WORD index = look->font.color;
    DWORD rgb = 0;
    WORD flags = 0;
    const bool parsed = ParseColorValue(v.get(), &index, &rgb, &flags) == NOERROR;
    if (look->font.color == 0 && rgb == 0 && import->fontColorText[0] != '\0') {
      index = look->font.color;
      ParseColorValue(import->fontColorText, &index, &rgb, &flags);
    }
    look->font.color = static_cast<BYTE>(index);
    // A link's black is written as a colour of its own: without one the
    // link would show in the reader's link colour.
    if (rgb != 0 || (in_link && parsed)) PrepareColor(look, rgb, 0);
    return;
  }
  if (in_link) {
    look->font.color = kLinkColor;
    return;
  }
  if (import->fontColorText[0] != '\0') {
    WORD index = look->font.color;
    DWORD rgb = 0;
    WORD flags = 0;
    if (ParseColorValue(import->fontColorText, &index, &rgb, &flags) == NOERROR) {
      look->font.color = static_cast<BYTE>(index);
      PrepareColor(look, rgb, 0);
    }
  }
}

void ApplyDirection(HTMLImport* import, HtmlNode* start, RunLook* look) {
  WORD source = 0;
  CssValue v;
  v.Set([&](DWORD* c) {
    return StyleAttrElem(import->document, start, "direction", "dir", nullptr, nullptr, nullptr,
                         nullptr, &source, 1, c, import->styleRules);
  });
  if (v.get() != nullptr && source != 0) look->found = true;
  import->rightToLeft = v.get() != nullptr && strcasecmp(v.get(), "rtl") == 0 ? 1 : 0;
}

void ApplyFace(RTActionContext* action, HTMLImport* import, HtmlNode* start, RunLook* look) {
  VexilRTItem* item = TargetItem(action);
  for (HtmlNode* p = start; IsElement(p); p = p->parent) {
    if (Named(p, "font") && FindHtmlAttr(p, "face") != nullptr) return;
    CssValue v;
    v.Set([&](DWORD* c) {
      return GetCSSProperty(import->document, p, "font-family", c, import->styleRules);
    });
    const bool code = Named(p, "tt") || Named(p, "samp") || Named(p, "code") || Named(p, "kbd");
    if (v.Has()) {
      look->found = true;
      const int face = FamilyFace(item, v.get());
      if (face >= 0) look->font.face = static_cast<BYTE>(face);
      return;
    }
    if (code) {
      look->font.face = kFaceMonospace;
      return;
    }
  }
}

void ApplyHighlight(HTMLImport* import, HtmlNode* start, RunLook* look) {
  for (HtmlNode* p = start; IsElement(p); p = p->parent) {
    if (Named(p, "td") || Named(p, "th")) return;
    CssValue v;
    v.Set([&](DWORD* c) {
      return GetCSSProperty(import->document, p, "background-color", c, import->styleRules);
    });
    if (!v.Has()) continue;
    for (const HighlightRow& row : kHighlights) {
      if (strcasecmp(v.get(), row.value) != 0) continue;
      if (!look->colorRecord) {
        look->colorRecord = true;
        look->colorRecordNew = true;
        look->color = NotesColorValue();
      }
      look->color.flags = row.flags;
      return;
    }
    return;
  }
}

// Blanks out len bytes of text at at.
void Blank(char* at, size_t len) { std::memset(at, ' ', len); }

// The number that ends right before unit in text (at most one word back),
// blanked out with the unit; false when there is none.
bool TakeUnitNumber(char* text, const char* unit, double* number) {
  for (char* u = text; (u = strcasestr(u, unit)) != nullptr; ++u) {
    char* begin = u;
    while (begin > text &&
           (std::isdigit(static_cast<unsigned char>(begin[-1])) || begin[-1] == '.'))
      --begin;
    if (begin == u) continue;
    *number = std::strtod(begin, nullptr);
    Blank(begin, static_cast<size_t>(u - begin) + std::strlen(unit));
    return true;
  }
  return false;
}

// The font shorthand of the nearest element that has one.
void ApplyFontShorthand(RTActionContext* action, HTMLImport* import, HtmlNode* start,
                        RunLook* look) {
  for (HtmlNode* p = start; IsElement(p); p = p->parent) {
    CssValue v;
    v.Set([&](DWORD* c) {
      return GetCSSProperty(import->document, p, "font", c, import->styleRules);
    });
    if (!v.Has()) continue;
    char text[256];
    std::strncpy(text, v.get(), sizeof text - 1);
    text[sizeof text - 1] = '\0';
    auto take_word = [&](const char* word) {
      char* at = const_cast<char*>(FindKeyword(text, word));
      if (at == nullptr) return false;
      Blank(at, std::strlen(word));
      return true;
    };
    if (take_word("none")) look->font.attributes &= static_cast<BYTE>(~(kUnderline | kStrike));
    if (take_word("normal") || take_word("lighter"))
      look->font.attributes &= static_cast<BYTE>(~(kBold | kItalic));
    if (take_word("italic")) look->font.attributes |= kItalic;
    if (take_word("bolder") || take_word("bold")) look->font.attributes |= kBold;
    double number = 0;
    if (TakeUnitNumber(text, "pt", &number)) {
      look->font.pointSize = number >= 255 ? 255 : static_cast<BYTE>(number);
    } else if (TakeUnitNumber(text, "px", &number)) {
      look->font.pointSize = RoundHalfUp(number * 0.77);
    } else if (TakeUnitNumber(text, "pc", &number)) {
      look->font.pointSize = number * 12 >= 255 ? 255 : static_cast<BYTE>(number * 12);
    } else if (TakeUnitNumber(text, "em", &number)) {
      BYTE size = RoundHalfUp(number * import->basePtSize);
      look->font.pointSize = size < 2 ? 2 : size;
    }
    // The rest names the face.
    const char* rest = text;
    while (*rest == ' ') ++rest;
    char name[kFaceNameLimit + 1];
    size_t n = 0;
    if (*rest == '"' || *rest == '\'') {
      const char quote = *rest++;
      while (rest[n] != '\0' && rest[n] != quote && n < kFaceNameLimit) ++n;
    } else {
      while (rest[n] != '\0' && rest[n] != ',' && n < kFaceNameLimit) ++n;
    }
    while (n > 0 && rest[n - 1] == ' ') --n;
    std::memcpy(name, rest, n);
    name[n] = '\0';
    if (name[0] != '\0') {
      const int face = FamilyFace(TargetItem(action), name);
      if (face >= 0) look->font.face = static_cast<BYTE>(face);
    }
    return;
  }
}

// Queues the characters of one piece of node text: translated into LMBCS
// through the scratch, line ends of preformatted text as NULs.
STATUS QueuePiece(HTMLImport* import, const char* text, DWORD length, const BYTE* header, bool pre,
                  bool trailing_blank) {
  char* scratch = ImportTextScratch(import);
  if (scratch == nullptr) return kNoMemory;
  DWORD used = 0;
  DWORD at = 0;
  while (at < length) {
    DWORD end = at;
    if (pre) {
      while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
    } else {
      end = length;
    }
    if (end > at) {
      // One byte stays free for a trailing blank.
      DWORD n = Utf8ToLmbcs(text + at, end - at, scratch + used, kImportTextScratchSize - used - 1);
      if (n == 0) {
        // Not translated: the characters as they stand.
        n = end - at;
        std::memcpy(scratch + used, text + at, n);
      }
      used += n;
    }
    if (end < length) scratch[used++] = '\0';  // a line break inside the run
    at = end + (end < length ? 1 : 0);
  }
  if (trailing_blank) scratch[used++] = ' ';
  return AppendTextRun(scratch, used, header, import);
}

// End of a piece of UTF-8 of at most limit bytes, on a whole character.
DWORD PieceEnd(const char* text, DWORD length, DWORD limit) {
  if (length <= limit) return length;
  DWORD n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n > 0 ? n : limit;
}

}  // namespace

DWORD Utf8ToLmbcs(const char* text, DWORD length, char* out, DWORD size) {
  if (length == 0 || size == 0) return 0;
  CSETINFO* utf8 = nullptr;
  DWORD written = 0;
  if (CsetLoad(CSET_UTF8, &utf8) != NOERROR) return 0;
  if (CsetTranslate(text, length, out, size, CSET_TO_LMBCS, utf8, &written) != NOERROR) written = 0;
  CsetUnload(utf8);
  return written;
}

BYTE HTMLSizeToPoints(const HTMLImport* import, int number, char sign, BYTE current_points) {
  int n = number;
  if (sign == '+' || sign == '-') {
    int level = 1;
    if (current_points >= import->htmlSizes[1]) {
      for (int i = 2; i <= kHtmlSizeLevels; ++i)
        if (current_points >= import->htmlSizes[i - 1]) level = i;
    }
    if (sign == '+') {
      n = level + number;
      if (n > kHtmlSizeLevels) n = kHtmlSizeLevels;
    } else {
      n = level - number;
      if (n < 1) n = 1;
    }
  }
  if (n >= 1 && n <= kHtmlSizeLevels) return import->htmlSizes[n - 1];
  return import->basePtSize;
}

STATUS ConvertHTMLText(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  if (import == nullptr || node == nullptr || node->kind != HtmlNodeKind::kText ||
      node->textLength == 0)
    return NOERROR;
  BYTE* header = TextHeader(action, import);
  RunLook look;
  look.font = PlainFont(import);
  int fonts_applied = 0;
  const WORD saved_nesting = import->fontNesting;
  char saved_color_text[sizeof import->fontColorText];
  std::memcpy(saved_color_text, import->fontColorText, sizeof saved_color_text);

  // Inside a heading (its size set) the heading's own look applies; the
  // saved font stands for the text after it.
  if (import->headingFontPending != 0 && import->headingPointSize == 0) {
    look.font = import->savedHeadingFont;
  } else {
    // The style node: blanks right after a font or span take its look.
    HtmlNode* style = node;
    HtmlNode* prev = node->prev;
    if (node->text[0] == ' ' && AllBlanks(node) && SpanOrFont(prev) && prev->first != nullptr)
      style = prev->first;
    HtmlNode* start = style->parent;

    for (HtmlNode* p = start; p != nullptr; p = p->parent) {
      const int level = HeadingLevel(p);
      if (level == 0) continue;
      static constexpr BYTE kHeadingSizes[kImportHeadingLevels] = {20, 16, 12, 10, 9, 7};
      const ImportFontId& h = import->headingFonts[level - 1];
      if (h.pointSize >= 1 && h.pointSize <= 64) {
        look.font.attributes = h.attributes;
        look.font.pointSize = h.pointSize;
      } else {
        look.font.attributes = kBold;
        look.font.pointSize = kHeadingSizes[level - 1];
      }
      break;
    }
    fonts_applied = ApplyFontElements(action, import, start, &look.font);
    if (fonts_applied > 0) look.found = true;
    ApplyDecoration(import, start, &look);
    ApplyWeightAndStyle(import, start, &look);
    ApplySize(import, start, &look);
    ApplyColor(import, start, &look);
    ApplyDirection(import, start, &look);
    ApplyFace(action, import, start, &look);
    if (import->inPreformatted != 0) look.font.face = kFaceMonospace;
    ApplyHighlight(import, start, &look);
    if (look.colorRecord && look.colorRecordNew && look.color.flags == 0) look.colorRecord = false;
    if (!look.found || look.colorRecordNew) ApplyFontShorthand(action, import, start, &look);
    if (import->headingPointSize != 0) look.font.attributes |= kBold;
  }
  PutFont(header, look.font);

  STATUS status = NOERROR;
  // A lone blank after a span or font that holds text went into that
  // element's last run.
  const bool moved_blank =
      IsOneBlank(node) && SpanOrFont(node->prev) && TextWithCharacters(node->prev->first);
  if (!moved_blank) {
    const WORD text_signature = import->rightToLeft != 0 ? SIG_CD_BIDI_TEXT : SIG_CD_TEXT;
    if (look.colorRecord) status = AddImportBeginRecord(text_signature, 0, import);
    // A blank that follows the enclosing span or font belongs to this run.
    const bool add_blank =
        node->next == nullptr && SpanOrFont(node->parent) && IsOneBlank(node->parent->next);
    const bool pre = import->inPreformatted != 0;
    DWORD done = 0;
    while (done < node->textLength) {
      const DWORD n = PieceEnd(node->text + done, node->textLength - done, kTranslatePiece);
      const bool last = done + n >= node->textLength;
      const STATUS s = QueuePiece(import, node->text + done, n, header, pre, last && add_blank);
      if (s != NOERROR) status = s;
      done += n;
    }
    if (look.colorRecord) {
      BYTE record[layout::CDCOLOR::kSize] = {};
      record[0] = static_cast<BYTE>(SIG_CD_COLOR);
      record[1] = static_cast<BYTE>(layout::CDCOLOR::kSize);
      std::memcpy(record + layout::CDCOLOR::kColorAt, &look.color, sizeof look.color);
      const STATUS s = AddImportRecord(reinterpret_cast<const char*>(record), SIG_CD_COLOR,
                                       layout::CDCOLOR::kSize, import);
      import->stepStatus = s;
      if (s != NOERROR) status = s;
      const STATUS e = AddImportEndRecord(text_signature, 0, import);
      if (e != NOERROR) status = e;
    }
  }

  if (fonts_applied > 0) {
    import->fontStack[import->fontNesting] = look.font;
    import->fontNesting = saved_nesting;
    // Until the font element has its own end action, the colour of a font
    // element reaches only the text inside it.
    std::memcpy(import->fontColorText, saved_color_text, sizeof saved_color_text);
  }
  PutFont(header, PlainFont(import));
  return status;
}

}  // namespace qv
