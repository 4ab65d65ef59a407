// ApplyParagraphCSS and the inherited lengths it reads. Every number goes
// out with two decimals and the unit "in"; lengths are bounded first, so
// the text never holds "inf" or a number the margin fields cannot take.
#include "htmlimport/paragraph_css.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_values.h"
#include "htmlimport/option_words.h"

namespace qv {

namespace {

// The widest margin a paragraph definition holds: 65,535 twips.
constexpr float kLengthBound = 65535.0f / 1440.0f;
// Inches at one per cent.
constexpr float kInchesPerPercent = 0.075f;

// NaN and infinity become 0 rather than the limit; finite lengths are clamped on both sides, so 60
// gives about 45.51 and -60 about -45.51.
float Bounded(double inches) {
  if (!std::isfinite(inches)) return 0;
  if (inches > kLengthBound) return kLengthBound;
  if (inches < -kLengthBound) return -kLengthBound;
  return static_cast<float>(inches);
}

// Null and non-element nodes answer false, so a parent can be passed without checking it first.
bool Named(const HtmlNode* n, const char* name) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->name != nullptr &&
         strcasecmp(n->name, name) == 0;
}
bool IsCell(const HtmlNode* n) { return Named(n, "td") || Named(n, "th"); }

// A CSS value the caller frees with Release.
struct Value {
  char* text = nullptr;
  DWORD isCopy = 0;
  Value() = default;
  // The destructor hands text to FreeCSSValue, so two holders of one text would free it twice. Own
  // and Climbing overwrite text without freeing the old one; fill each Value only once.
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() { FreeCSSValue(text, isCopy); }
  bool present() const { return text != nullptr; }
};

// The element's own property (style attribute, then the sheet).
void Own(HTMLImport* import, HtmlNode* node, const char* name, Value* v) {
  v->text = GetCSSProperty(import->document, node, name, &v->isCopy, import->styleRules);
}
// The property climbing through enclosing elements of the same kind.
void Climbing(HTMLImport* import, HtmlNode* node, const char* name, Value* v) {
  WORD source = 0;
  v->text = StyleAttrElem(import->document, node, name, nullptr, nullptr, nullptr, nullptr,
                          nullptr, &source, 1, &v->isCopy, import->styleRules);
}

bool IsPercent(const char* value) { return value != nullptr && std::strchr(value, '%') != nullptr; }

// Parsing stops at the first character that is not part of a number: "12.5%" gives 12.5, and text
// without a leading number gives 0.
double LeadingNumber(const char* value) {
  const double number = std::strtod(value, nullptr);
  return std::isfinite(number) ? number : 0;
}

// Spacing above or below, or line spacing: DOUBLE, '1.5' or nothing.
enum class Spacing { kNone, kOneAndHalf, kDouble };
// The thresholds are doubles: a length of 0.1 in, a little above 0.1 in
// single precision, is above the 0.1 threshold.
Spacing SpacingOf(const HTMLImport* import, const char* value, double double_from,
                  double one_and_half_above, bool inclusive) {
  // These two spellings are matched as exact text before any length is worked out, so they give
  // the same result whatever thresholds the caller passes.
  if (std::strcmp(value, "1.5em") == 0) return Spacing::kDouble;
  if (std::strcmp(value, "0.5em") == 0) return Spacing::kOneAndHalf;
  const double length = ParagraphCSSLength(import, value);
  if (length >= double_from) return Spacing::kDouble;
  // The inclusive form serves line-height, where a length of exactly 0.25 already counts as one
  // and a half; the margins need more than their lower threshold.
  if (inclusive ? length >= one_and_half_above : length > one_and_half_above)
    return Spacing::kOneAndHalf;
  return Spacing::kNone;
}

void AddSpacing(OptionWords* words, const char* key, Spacing spacing) {
  char item[40];
  if (spacing == Spacing::kDouble) {
    std::snprintf(item, sizeof item, " %s=DOUBLE", key);
    AddOptionFixed(words, item);
  } else if (spacing == Spacing::kOneAndHalf) {
    std::snprintf(item, sizeof item, " %s='1.5'", key);
    AddOptionFixed(words, item);
  }
}

void AddInches(OptionWords* words, const char* key, float inches) {
  char item[64];
  // Callers pass sums such as pl + ml, whose parts are bounded but whose total may not be, so the
  // clamp is repeated here. 1.25 is written as '1.25in'.
  std::snprintf(item, sizeof item, " %s='%3.2fin'", key, static_cast<double>(Bounded(inches)));
  AddOptionFixed(words, item);
}

// The own margin or padding (MLO or PLO) and the total with the ancestors
// (ML or PL) of one left property.
void LeftPair(HTMLImport* import, HtmlNode* element, const char* property, float* own,
              float* total) {
  Value v;
  Own(import, element, property, &v);
  // The climb starts at the parent, so the element's own value is not counted twice. With 0.5 on
  // the element and 0.25 on each of two ancestors, own is 0.5 and total 1.0. Without a value of
  // its own, own falls back to the nearest ancestor's 0.25, or to 0 for a table cell, and total is
  // 0.5.
  const float ancestors = InheritedCSSLength(import, element->parent, property, kInheritSum, 0);
  if (v.present()) {
    *own = ParagraphCSSLength(import, v.text);
    *total = Bounded(static_cast<double>(*own) + ancestors);
  } else {
    *own = IsCell(element)
               ? 0
               : InheritedCSSLength(import, element->parent, property, kInheritNearest, 0);
    *total = ancestors;
  }
}

}  // namespace

float ParagraphCSSLength(const HTMLImport* import, const char* value) {
  if (value == nullptr) return 0;
  // A percentage is taken of a fixed 7.5 inches, not of the enclosing element: 10% gives 0.75.
  if (IsPercent(value)) return Bounded(LeadingNumber(value) * kInchesPerPercent);
  return Bounded(ParseCSSLength(import, value, 0));
}

// Climbs from node itself up to the root, skipping nodes that are not elements. The nearest mode
// returns the first value found, even a 0; the sum mode adds them all up in double and bounds only
// the result.
float InheritedCSSLength(HTMLImport* import, HtmlNode* node, const char* property, int mode,
                         int stop_at_cells) {
  double sum = 0;
  for (HtmlNode* n = node; n != nullptr; n = n->parent) {
    if (n->kind != HtmlNodeKind::kElement) continue;
    Value v;
    Own(import, n, property, &v);
    if (v.present()) {
      const float length = ParagraphCSSLength(import, v.text);
      if (mode == kInheritNearest) return length;
      sum += length;
      continue;
    }
    if (!IsCell(n)) continue;
    // A cell without the property ends the nearest search, so text in a table does not take the
    // value of an element around the table.
    if (mode == kInheritNearest) return 0;
    if (stop_at_cells != 0) break;
  }
  return mode == kInheritNearest ? 0 : Bounded(sum);
}

void ApplyParagraphCSS(HTMLImport* import, HtmlNode* element, char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  // The text is started before the other pointers are checked, so a caller with a null import or
  // element still gets an empty, terminated string.
  OptionWords words = StartOptionWords(text, size);
  if (import == nullptr || element == nullptr) return;
  // This word has no leading space because it opens the text; the later ones bring their own.
  AddOptionFixed(&words, "-LIST_TYPE");

  {
    Value below;
    Own(import, element, "margin-bottom", &below);
    // A length of 0.2 gives '1.5', 0.25 or more gives DOUBLE, and 0.05 writes nothing.
    if (below.present()) AddSpacing(&words, "Below", SpacingOf(import, below.text, 0.25, 0.1, false));
  }
  {
    Value above;
    Own(import, element, "margin-top", &above);
    if (above.present()) {
      AddSpacing(&words, "Above", SpacingOf(import, above.text, 0.25, 0.1, false));
    } else if (Named(element, "p") && element->parent != nullptr && !IsCell(element->parent)) {
      // A p without a margin-top of its own gets double space above, unless it has no parent or
      // sits directly in a table cell. The whole class attribute is compared, so MsoNormal next to
      // a second class name does not match.
      const HtmlAttr* cls = FindHtmlAttr(element, "class");
      if (cls == nullptr || cls->value == nullptr || strcasecmp(cls->value, "MsoNormal") != 0)
        AddOptionFixed(&words, " Above='double'");
    }
  }
  {
    Value line;
    Own(import, element, "line-height", &line);
    if (line.present() && std::strcmp(line.text, "normal") != 0)
      AddSpacing(&words, "InterLine", SpacingOf(import, line.text, 0.5, 0.25, true));
  }
  {
    const HtmlAttr* align = FindHtmlAttr(element, "align");
    Value css;
    // The align attribute wins over text-align, which is looked up only when the attribute has no
    // value. Both come from the document and so go through the quoting call.
    if (align == nullptr || align->value == nullptr) Own(import, element, "text-align", &css);
    if (align != nullptr && align->value != nullptr)
      AddOptionWord(&words, "Justify", align->value);
    else if (css.present())
      AddOptionWord(&words, "Justify", css.text);
    else
      AddOptionFixed(&words, Named(element, "center") ? " Justify='center'" : " Justify='left'");
  }
  AddOptionFixed(&words, import->rightToLeft != 0 ? " +RTL" : " -RTL");

  // Stays 0 when the element has no width; it is used further down only if there is no
  // margin-right.
  float width = 0;
  {
    Value w;
    Own(import, element, "width", &w);
    if (w.present()) width = ParagraphCSSLength(import, w.text);
  }
  float mlo = 0, ml = 0, plo = 0, pl = 0;
  LeftPair(import, element, "margin-left", &mlo, &ml);
  // The total takes a base of one inch everywhere, the offset only outside tables. A margin-left
  // of 0.5 with no ancestors gives ml 1.5 in both places, but mlo 1.5 outside a table and 0.5
  // inside one.
  ml = Bounded(ml + 1.0);
  if (import->tableDepth == 0) mlo = Bounded(mlo + 1.0);
  // The exact comparison works because 0 + 1.0 is exactly 1.0f: a blockquote whose left margins
  // come to 0 is indented to 1.25, while one with a margin keeps it.
  if (Named(element, "blockquote") && ml == 1.0f) {
    ml = Bounded(ml + 0.25);
    mlo = Bounded(mlo + 0.25);
  }
  // Padding is read after the base inch and the blockquote test, so it takes no inch of its own
  // and does not affect that test.
  LeftPair(import, element, "padding-left", &plo, &pl);
  AddInches(&words, "LeftMargin", pl + ml);
  AddInches(&words, "LeftMarginOffset", mlo + plo);

  {
    Value indent;
    Climbing(import, element, "text-indent", &indent);
    // Without an indent the first line gets the same two values as the rest of the paragraph.
    if (!indent.present()) {
      AddInches(&words, "LeftMarginFirst", pl + ml);
      AddInches(&words, "FirstLeftMarginOffset", mlo + plo);
    } else if (IsPercent(indent.text)) {
      char item[48];
      std::snprintf(item, sizeof item, " FirstLeftMarginPercent='%ld%%'",
                    static_cast<long>(Bounded(LeadingNumber(indent.text) + ml)));
      AddOptionFixed(&words, item);
    } else {
      float t = Bounded(ParseCSSLength(import, indent.text, 0));
      // Outside tables an indent of 1 or more is reduced by one inch: 1.5 adds 0.5 to the first
      // line, while 0.75 is added whole. A negative indent gives a hanging first line: -0.25 with
      // ml 1.5 and no padding puts it at 1.25.
      if (import->tableDepth == 0 && t >= 1.0f) t -= 1.0f;
      AddInches(&words, "LeftMarginFirst", pl + ml + t);
      AddInches(&words, "FirstLeftMarginOffset", mlo + plo + t);
    }
  }
  {
    Value right;
    Climbing(import, element, "margin-right", &right);
    if (!right.present()) {
      // The right edge is the width counted from the left margin: width 5 with ml 1 gives 6.00in.
      if (width > 0)
        AddInches(&words, "RightMarginOffset", width + ml);
      else
        AddOptionFixed(&words, " RightMarginPercent='100%'");
    } else if (IsPercent(right.text)) {
      // The fraction is dropped before the range test: 12.7% becomes 12 and is written as 88,
      // while 0.5% becomes 0 and writes nothing, as do negative values and those above 100.
      const double n = std::trunc(LeadingNumber(right.text));
      if (n > 0 && n <= 100) {
        char item[48];
        std::snprintf(item, sizeof item, " RightMarginPercent='%d'", 100 - static_cast<int>(n));
        AddOptionFixed(&words, item);
      }
    } else {
      const float m = Bounded(ParseCSSLength(import, right.text, 0));
      // ml already holds the base inch, so with ml 1 a right margin of 0.5 writes nothing and one
      // of 2 writes 3.00in.
      if (m > ml + 0.01f) AddInches(&words, "RightMarginOffset", m + 1.0f);
    }
  }
}

}  // namespace qv
