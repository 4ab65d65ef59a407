// CalcBorderSetFromHTML and ApplyCellBorderCSS. Values from the document
// (widths, styles, colours) go into the text through the option-word
// writer, which quotes them safely and leaves out what does not fit.
#include "htmlimport/border_css.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/optstring.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_values.h"
#include "htmlimport/option_words.h"
#include "platform/task.h"

namespace qv {

namespace {

// Builds border option text from an element's CSS and HTML attributes. CalcBorderSetFromHTML
// starts a fresh text and adds outer space, shadow, thickness, style, colour and padding in turn.
// ApplyCellBorderCSS extends an existing text and walks down the tree until both a cell colour and
// a cell style are in it. Both search the text written so far to decide what comes next, so the
// order of the steps matters. Looked-up values are held in a small owner that frees them at the
// end of its scope.
constexpr float kInchesPerPercent = 0.075f;

// Accepts null and rejects text nodes, so it can be asked of parents and siblings unchecked.
bool Named(const HtmlNode* n, const char* name) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->name != nullptr &&
         strcasecmp(n->name, name) == 0;
}

// Owns one lookup result and hands it back to FreeCSSValue with its isCopy flag. Copying is
// disabled because two owners would release the same text. A second lookup into the same object is
// allowed only while text is null, since assigning does not free the old value.
struct Value {
  char* text = nullptr;
  DWORD isCopy = 0;
  WORD source = 0;
  Value() = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { FreeCSSValue(text, isCopy); }
  bool present() const { return text != nullptr; }
};

// An img asks its own CSS only; any other element climbs by the cascade's
// rule. attribute (may be null) is the HTML attribute that stands in.
void Lookup(HTMLImport* import, HtmlNode* element, const char* property, const char* attribute,
            bool climb, Value* v) {
  // source reports where the value came from; OuterSide needs it to tell an HTML attribute from
  // CSS.
  v->text = StyleAttrElem(import->document, element, property, attribute, nullptr, nullptr,
                          nullptr, nullptr, &v->source, climb ? 1 : 0, &v->isCopy,
                          import->styleRules);
}
void ForElement(HTMLImport* import, HtmlNode* element, const char* property, Value* v) {
  Lookup(import, element, property, nullptr, !Named(element, "img"), v);
}
// Asks for this node alone, with no attribute standing in, so source stays 0.
void Own(HTMLImport* import, HtmlNode* node, const char* property, Value* v) {
  v->text = GetCSSProperty(import->document, node, property, &v->isCopy, import->styleRules);
}

// Whole pixels of a length: empty 0; with '%' its number counts 7.5 inches
// at 100 per cent; otherwise ParseCSSLength. Bounded to 0..65,535.
long Pixels(const HTMLImport* import, const char* value) {
  if (value == nullptr || value[0] == '\0') return 0;
  double inches;
  if (std::strchr(value, '%') != nullptr) {
    // "50%" gives 3.75 inches, which is 5400 twips, or 360 pixels at 15 twips each.
    inches = std::strtod(value, nullptr) * kInchesPerPercent;
  } else {
    inches = ParseCSSLength(import, value, 0);
  }
  // The fallback of 15 twips per pixel means 96 pixels to the inch, and it also prevents a
  // division by zero.
  const double per_pixel = import->pixelMultiplier > 0 ? import->pixelMultiplier : 15.0;
  // Rounding to float before the cut to whole pixels absorbs tiny errors: 47.99999999 becomes 48
  // rather than 47.
  const double pixels = static_cast<float>(inches * 1440 / per_pixel);
  if (!std::isfinite(pixels) || pixels <= 0) return 0;
  if (pixels >= 65535) return 65535;
  return static_cast<long>(pixels);
}

// The leading decimal integer of a value, bounded (no overflow).
long LeadingInteger(const char* value) {
  if (value == nullptr) return 0;
  while (*value == ' ') ++value;
  bool negative = *value == '-';
  if (*value == '-' || *value == '+') ++value;
  long n = 0;
  // Digits stop counting once n reaches 100000, so "1234567" gives 123456 and n stays below a
  // million. "12px" gives 12, and a value with no leading digit gives 0.
  for (; *value >= '0' && *value <= '9'; ++value)
    if (n < 100000) n = n * 10 + (*value - '0');
  return negative ? -n : n;
}

// Zero is left out, so in the text a side of zero looks the same as one that was not set.
void AddPixels(OptionWords* words, const char* key, long pixels) {
  if (pixels > 0) AddOptionNumber(words, key, pixels);
}

// Writing "hidden" as "none" lets the later search for "none" catch both.
void AddStyle(OptionWords* words, const char* value) {
  AddOptionWord(words, "BorderStyle", strcasecmp(value, "hidden") == 0 ? "none" : value);
}

bool HoldsIgnoringCase(const char* text, const char* word) {
  return strcasestr(text, word) != nullptr;
}

void Trace(const HTMLImport* import, const char* line) {
  if (import->traceLevel > 2) TaskLogMessage("%s", 0, line);
}

// Outer space of an img: one side from the property, with the attribute
// standing in for both sides of its pair. Returns whether the pair's second
// side is done.
bool OuterSide(HTMLImport* import, HtmlNode* element, OptionWords* words, const char* property,
               const char* attribute, const char* key, const char* pair_key) {
  Value v;
  Lookup(import, element, property, attribute, false, &v);
  if (!v.present()) return false;
  const long pixels = Pixels(import, v.text);
  AddPixels(words, key, pixels);
  // A value from CSS covers its own side only, and the caller then looks up the opposite margin.
  // One from hspace or vspace covers both sides, so true is returned even if it came to 0 pixels
  // and nothing was added.
  if (v.source != kCssFromAttribute) return false;
  AddPixels(words, pair_key, pixels);
  return true;
}

// A side's padding: the element's own, else that of enclosing blocks up to
// the first that has the side's margin instead.
long SidePadding(HTMLImport* import, HtmlNode* element, const char* padding, const char* margin) {
  {
    Value own;
    Lookup(import, element, padding, nullptr, false, &own);
    // Presence decides, not size: a padding of 0 on the element itself ends the search.
    if (own.present()) return Pixels(import, own.text);
  }
  for (HtmlNode* n = element->parent; n != nullptr; n = n->parent) {
    // Only these four blocks are climbed through; a table cell, the body or any other parent ends
    // the search with 0.
    if (!(Named(n, "div") || Named(n, "p") || Named(n, "center") || Named(n, "blockquote")))
      return 0;
    Value v;
    Own(import, n, padding, &v);
    if (v.present()) return Pixels(import, v.text);
    Value m;
    // Asked only after the same block turned out to have no padding on this side, so padding wins
    // where a block has both.
    Own(import, n, margin, &m);
    if (m.present()) return 0;
  }
  return 0;
}

}  // namespace

void CalcBorderSetFromHTML(HTMLImport* import, HtmlNode* element, char* text, size_t size,
                           int zero_width) {
  if (text == nullptr || size == 0) return;
  // Comes before the null check, so the buffer is started even when there is no element;
  // ConvertBlockStart reads its first character straight after the call.
  OptionWords words = StartOptionWords(text, size);
  if (import == nullptr || element == nullptr) return;
  Trace(import, "CalcBorderSetFromHTML: Step 1");

  // The default border text: the border attribute's first 15 characters.
  char default_border[16] = "0";
  // A missing attribute leaves "0" and an attribute without a value counts as "1".
  if (const HtmlAttr* border = FindHtmlAttr(element, "border"); border != nullptr) {
    if (border->value == nullptr || border->value[0] == '\0') {
      std::strcpy(default_border, "1");
    } else {
      // strncpy adds no terminator when the value has 15 characters or more, so the next line sets
      // it.
      std::strncpy(default_border, border->value, sizeof default_border - 1);
      default_border[sizeof default_border - 1] = '\0';
    }
  }

  if (Named(element, "img")) {
    // When hspace has served both sides, margin-right is not asked, which avoids a second
    // OuterRight.
    if (!OuterSide(import, element, &words, "margin-left", "hspace", "OuterLeft", "OuterRight")) {
      Value v;
      Lookup(import, element, "margin-right", nullptr, false, &v);
      if (v.present()) AddPixels(&words, "OuterRight", Pixels(import, v.text));
    }
    if (!OuterSide(import, element, &words, "margin-top", "vspace", "OuterTop", "OuterBottom")) {
      Value v;
      Lookup(import, element, "margin-bottom", nullptr, false, &v);
      if (v.present()) AddPixels(&words, "OuterBottom", Pixels(import, v.text));
    }
  }
  {
    Value shadow;
    Own(import, element, "box-shadow", &shadow);
    if (shadow.present()) AddOptionFixed(&words, " BorderEffects='DROP_SHADOW'");
  }

  struct Side {
    const char* width;
    const char* style;
    const char* key;
  };
  // Bottom must stay first: the shadow test in the loop runs on entry 0, before any thickness is
  // written. The order also picks the style, which comes from the first side whose width is kept.
  const Side sides[] = {
      {"border-bottom-width", "border-bottom-style", "BorderThicknessBottom"},
      {"border-top-width", "border-top-style", "BorderThicknessTop"},
      {"border-left-width", "border-left-style", "BorderThicknessLeft"},
      {"border-right-width", "border-right-style", "BorderThicknessRight"},
  };
  // The text carries one BorderStyle for all four sides; this stops later sides from adding
  // another.
  bool style_settled = false;
  for (const Side& side : sides) {
    Value width;
    ForElement(import, element, side.width, &width);
    // A width of 12 at both bottom and right is read as a drop shadow, not as a border. The return
    // leaves out thickness, colour and padding altogether.
    if (side.key == sides[0].key && width.present() && LeadingInteger(width.text) == 12) {
      Value right;
      ForElement(import, element, "border-right-width", &right);
      if (right.present() && LeadingInteger(right.text) == 12) {
        AddOptionFixed(&words, " BorderEffects='DROP_SHADOW'");
        AddOptionFixed(&words, " BorderStyle='none'");
        return;
      }
    }
    if (width.present()) {
      // With zero_width set, a side of "0" or "0px" adds nothing and does not settle the style
      // either.
      if (zero_width != 0 && width.text[0] == '0') continue;
      AddOptionWord(&words, side.key, width.text[0] != '\0' ? width.text : "1");
      if (!style_settled) {
        Value style;
        ForElement(import, element, side.style, &style);
        if (style.present())
          AddStyle(&words, style.text);
        else
          AddOptionFixed(&words, " BorderStyle='SOLID'");
        style_settled = true;
      }
    } else if (zero_width == 0 || default_border[0] != '0') {
      // No CSS width was found, so the border attribute's text stands in. With zero_width set this
      // is reached only if that text does not start with '0'.
      AddOptionWord(&words, side.key, default_border);
    }
  }

  {
    Value color;
    ForElement(import, element, "border-color", &color);
    // Refilling color is fine here because it runs only while the earlier lookup left text null.
    if (!color.present()) Lookup(import, element, "border-top-color", nullptr, true, &color);
    if (!color.present()) Lookup(import, element, "border-left-color", nullptr, true, &color);
    if (color.present()) AddOptionWord(&words, "BorderColor", color.text);
  }
  Trace(import, "CalcBorderSetFromHTML: Step 6");
  // A side with a CSS width has already written its style, and such an element gets no padding
  // words.
  if (style_settled) return;

  {
    Value style;
    ForElement(import, element, "border-style", &style);
    if (!style.present()) ForElement(import, element, "border-top-style", &style);
    if (!style.present()) ForElement(import, element, "border-left-style", &style);
    // Without a style, any thickness in the text came from the border attribute, since a CSS width
    // would have settled the style. It is given SOLID.
    if (style.present())
      AddStyle(&words, style.text);
    else if (std::strstr(text, "BorderThickness") != nullptr)
      AddOptionFixed(&words, " BorderStyle='SOLID'");
  }
  // Padding is written only for a visible border. The search for "none" covers the whole text, not
  // just the style word.
  if (std::strstr(text, "BorderStyle") == nullptr || HoldsIgnoringCase(text, "none")) {
    Trace(import, "CalcBorderSetFromHTML: Step 7");
    return;
  }
  AddPixels(&words, "PaddingLeft", SidePadding(import, element, "padding-left", "margin-left"));
  AddPixels(&words, "PaddingRight", SidePadding(import, element, "padding-right", "margin-right"));
  AddPixels(&words, "PaddingTop", SidePadding(import, element, "padding-top", "margin-top"));
  AddPixels(&words, "PaddingBottom",
            SidePadding(import, element, "padding-bottom", "margin-bottom"));
  Trace(import, "CalcBorderSetFromHTML: Step 7");
}

namespace {

// The colour part of a cell-border colour value: [*begin, *begin + *length).
void CutColor(const char* value, const char** begin, size_t* length) {
  // The cut is a pointer and a length into value, without a terminator of its own. "#ff0000 solid"
  // gives "#ff0000", "1px #ccc solid" gives "#ccc", and "solid rgb(0, 0, 0)" gives the part from
  // "rgb" through the bracket. A plain name such as "red" is kept whole.
  const char* start = value;
  const char* end = value + std::strlen(value);
  if (value[0] == '#' && std::strchr(value, ' ') != nullptr) {
    end = std::strchr(value, ' ');
  } else if (strncasecmp(value, "rgb", 3) == 0 && std::strchr(value, ')') != nullptr) {
    end = std::strchr(value, ')') + 1;
  } else if (const char* rgb = strcasestr(value, "rgb"); rgb != nullptr) {
    start = rgb;
    if (const char* close = std::strchr(rgb, ')'); close != nullptr) end = close + 1;
  } else if (const char* hash = std::strchr(value, '#'); hash != nullptr) {
    start = hash;
    if (const char* blank = std::strchr(hash, ' '); blank != nullptr) end = blank;
  }
  *begin = start;
  *length = static_cast<size_t>(end - start);
}

// Reduces a CSS style to one of four words. Rows are tried from the top, so with several styles in
// one value the higher row wins: "none solid" gives "solid".
const char* CellStyleOf(HTMLImport* import, HtmlNode* node, const char* style) {
  struct Row {
    const char* words[3];
    const char* result;
  };
  static constexpr Row kRows[] = {
      {{"solid", "dashed", "dotted"}, "solid"},
      {{"groove", "emboss", "inset"}, "emboss"},
      {{"ridge", "extrude", "outset"}, "extrude"},
      {{"none", "hidden", nullptr}, "none"},
  };
  for (const Row& row : kRows)
    for (const char* word : row.words)
      if (word != nullptr && FindKeyword(style, word) != nullptr) return row.result;
  // Reached when no listed word is in the style. The first width present decides, "2px" giving
  // "solid" and "0" giving "none"; with no width at all the result is "solid".
  for (const char* name : {"border-width", "border-top-width", "border-left-width"}) {
    Value width;
    Own(import, node, name, &width);
    if (width.present()) return LeadingInteger(width.text) <= 0 ? "none" : "solid";
  }
  return "solid";
}

// Returns 1 once the text has both words, which ends the walk at every level. Rows are handled
// before their cells, so a row's value takes precedence over that of a cell inside it.
int CellBorders(HTMLImport* import, HtmlNode* node, OptionWords* words) {
  const bool cell = Named(node, "td") || Named(node, "th");
  if (cell || Named(node, "tr")) {
    // A word already in the text, from the caller or an earlier node, is kept and not added twice.
    if (std::strstr(words->text, "CellBorderColor=") == nullptr) {
      for (const char* name : {"border-color", "border-top-color", "border-left-color",
                               "border-bottom-color", "border-right-color"}) {
        Value v;
        Own(import, node, name, &v);
        // An empty value or "none" moves on to the next property in the list; the first other
        // value ends the search through the break below.
        if (!v.present() || v.text[0] == '\0' || strcasecmp(v.text, "none") == 0) continue;
        const char* begin = nullptr;
        size_t length = 0;
        CutColor(v.text, &begin, &length);
        bool none = false;
        // The bound on i keeps the comparison inside the cut, which may be followed by more of the
        // value.
        for (size_t i = 0; i + 4 <= length && !none; ++i) none = strncasecmp(begin + i, "none", 4) == 0;
        if (length > 0 && !none) AddOptionWordN(words, "CellBorderColor", begin, length);
        break;
      }
    }
    if (std::strstr(words->text, "CellBorderStyle=") == nullptr) {
      for (const char* name : {"border-style", "border-top-style", "border-left-style"}) {
        Value v;
        Own(import, node, name, &v);
        if (!v.present() || v.text[0] == '\0') continue;
        AddOptionWord(words, "CellBorderStyle", CellStyleOf(import, node, v.text));
        break;
      }
    }
    // Searches the text again instead of relying on flags, so words from earlier nodes count and
    // words that did not fit do not.
    if (std::strstr(words->text, "CellBorderColor=") != nullptr &&
        std::strstr(words->text, "CellBorderStyle=") != nullptr)
      return 1;
    // A cell's children are not visited, so a table nested in it has no influence.
    if (cell) return 0;
  }
  // A row that gave only one of the two words continues here, and its cells can supply the other.
  for (HtmlNode* child = node->first; child != nullptr; child = child->next)
    if (child->kind == HtmlNodeKind::kElement && CellBorders(import, child, words) == 1) return 1;
  return 0;
}

}  // namespace

int ApplyCellBorderCSS(HTMLImport* import, HtmlNode* node, char* text, size_t size) {
  if (import == nullptr || node == nullptr || text == nullptr || size == 0) return 0;
  // Starts at the end of the text already there, which must be terminated, so existing options are
  // kept and new ones follow them.
  OptionWords words{text, size, std::strlen(text)};
  return CellBorders(import, node, &words);
}

}  // namespace qv
