// Collapsible sections: recognising a section's HTML on a div.
//
// Contract: ConvertHTMLSection only reads the tree (and leaves
// currentAttribute at the head's class); it answers 1 for a section and
// fills the outputs it was given, each text cut to its room on a whole
// character. The three searches are plain walks of the tree.
#include "htmlimport/sections.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "htmlimport/tree_lookups.h"
#include "options/colors.h"

namespace qv {

namespace {

constexpr char kHeadClass[] = "sctnh-";
constexpr size_t kHeadClassLength = sizeof kHeadClass - 1;
constexpr size_t kColourDigits = 6;
constexpr char kTwistieSource[] = "_a_collapse";
constexpr char kTwistieAlt[] = "Inactive - section collapsed";
constexpr char kNoSubject[] = "No subject";
constexpr char kUnknown[] = "Unknown";

bool Named(const HtmlNode* n, const char* name) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->name != nullptr &&
         strcasecmp(n->name, name) == 0;
}
bool IsCell(const HtmlNode* n) { return Named(n, "td") || Named(n, "th"); }

bool NonBlank(const HtmlNode* n) {
  if (n == nullptr || n->kind != HtmlNodeKind::kText || n->text == nullptr) return false;
  for (DWORD i = 0; i < n->textLength; ++i) {
    const char c = n->text[i];
    if (c != ' ' && c != '\r' && c != '\n') return true;
  }
  return false;
}

bool Blank(const HtmlNode* n) { return n->kind == HtmlNodeKind::kText && !NonBlank(n); }

// The first child, blank text passed over.
HtmlNode* FirstChild(const HtmlNode* n) {
  HtmlNode* c = n->first;
  while (c != nullptr && Blank(c)) c = c->next;
  return c;
}
// The next sibling, blank text passed over.
HtmlNode* NextSibling(const HtmlNode* n) {
  HtmlNode* c = n->next;
  while (c != nullptr && Blank(c)) c = c->next;
  return c;
}

bool Begins(const HtmlNode* text_node, const char* text, int prefix) {
  const size_t length = std::strlen(text);
  if (prefix != 0 ? text_node->textLength < length : text_node->textLength != length) return false;
  return std::memcmp(text_node->text, text, length) == 0;
}

// The first td at or below the node, at most depth levels down, depth first.
HtmlNode* CellBelow(HtmlNode* node, int depth) {
  if (Named(node, "td")) return node;
  if (depth == 0) return nullptr;
  for (HtmlNode* c = node->first; c != nullptr; c = c->next) {
    HtmlNode* found = CellBelow(c, depth - 1);
    if (found != nullptr) return found;
  }
  return nullptr;
}

// The glyph text node below the node, expanded first, then collapsed.
HtmlNode* Glyph(HtmlNode* node) {
  HtmlNode* g = MatchFirstTextNode(node, nullptr, kGlyphExpanded, 1);
  return g != nullptr ? g : MatchFirstTextNode(node, nullptr, kGlyphCollapsed, 1);
}

void Text(HTMLImport* import, const HtmlNode* node, char* out, DWORD size, const char* fallback,
          DWORD skip = 0) {
  if (out != nullptr) GetTextNodeText(import, node, out, size, fallback, 1, skip);
}

void Clear(char* text) {
  if (text != nullptr) text[0] = '\0';
}

// The title after a glyph: the glyph's own text after its three bytes, or,
// when the glyph stands alone in a font or span, the first non-blank text
// after it within scope. false when neither applies.
bool TitleAfterGlyph(HTMLImport* import, HtmlNode* glyph, HtmlNode* scope, char* title) {
  if (glyph->textLength > kGlyphBytes) {
    Text(import, glyph, title, kImportSectionTitleSize, kNoSubject, kGlyphBytes);
    if (title != nullptr && title[0] == '\0') Text(import, nullptr, title, kImportSectionTitleSize, kNoSubject);
    return true;
  }
  if (Named(glyph->parent, "font") || Named(glyph->parent, "span")) {
    HtmlNode* text = FindNonBlankTextNode(scope, glyph, 0);
    if (text != nullptr) Text(import, text, title, kImportSectionTitleSize, nullptr);
    return true;
  }
  return false;
}

// A twistie image among start, its following siblings and below them.
HtmlNode* TwistieImage(HtmlNode* start) {
  if (start == nullptr) return nullptr;
  HtmlNode* img = FindElementWithAttribute(start, "img", "src", kTwistieSource, 1);
  return img != nullptr ? img : FindElementWithAttribute(start, "img", "alt", kTwistieAlt, 0);
}

// An image with a title text after it (steps beside the title): the title,
// the header texts emptied.
int ImageBesideTitle(HTMLImport* import, HtmlNode* start, char* first_header, char* title,
                     char* second_header) {
  HtmlNode* img = TwistieImage(start);
  if (img == nullptr || img->parent == nullptr) return 0;
  HtmlNode* text = FindNonBlankTextNode(img->parent, nullptr, img->spanEnd);
  if (text == nullptr) return 0;
  Text(import, text, title, kImportSectionTitleSize, kNoSubject);
  Clear(first_header);
  Clear(second_header);
  return 1;
}

// The table form with a twistie image in one of its cells.
int ImageInTable(HTMLImport* import, HtmlNode* table, char* first_header, char* title,
                 char* second_header) {
  HtmlNode* img = nullptr;
  for (HtmlNode* c = table->first; c != nullptr && img == nullptr; c = c->next) {
    const char* src = GetHTMLAttributeValue(c, "src");
    if (Named(c, "img") && src != nullptr && strcasestr(src, kTwistieSource) != nullptr) img = c;
  }
  if (img == nullptr && table->first != nullptr)
    img = FindElementWithAttribute(table->first, "img", "src", kTwistieSource, 1);
  if (img == nullptr && table->first != nullptr)
    img = FindElementWithAttribute(table->first, "img", "alt", kTwistieAlt, 0);
  if (img == nullptr) return 0;
  if (first_header == nullptr && title == nullptr && second_header == nullptr) return 1;
  HtmlNode* cell = IsCell(img->parent) ? img->parent
                   : img->parent != nullptr && IsCell(img->parent->parent) ? img->parent->parent
                                                                            : nullptr;
  if (cell == nullptr) return 0;
  if (first_header != nullptr) {
    HtmlNode* next = NextSibling(cell);
    if (Named(next, "td")) {
      Text(import, FindNonBlankTextNode(next, nullptr, 0), first_header, kImportSectionHeaderSize,
           kUnknown);
      cell = next;
    }
  }
  if (title != nullptr) {
    HtmlNode* next = NextSibling(cell);
    if (Named(next, "td")) cell = next;
    Text(import, FindNonBlankTextNode(cell, nullptr, 0), title, kImportSectionTitleSize, kNoSubject);
  }
  if (second_header != nullptr) {
    HtmlNode* next = NextSibling(cell);
    if (Named(next, "td"))
      Text(import, FindNonBlankTextNode(next, nullptr, 0), second_header, kImportSectionHeaderSize,
           nullptr);
  }
  return 1;
}

}  // namespace

HtmlNode* FindNonBlankTextNode(HtmlNode* node, const HtmlNode* skip, DWORD position) {
  if (node == nullptr) return nullptr;
  bool passed = false;
  for (HtmlNode* n = node; n != nullptr; n = NextHtmlNode(n, node)) {
    if (n->kind != HtmlNodeKind::kText) continue;
    if (n == skip) {
      passed = true;
      continue;
    }
    if (passed && n->spanEnd <= skip->spanEnd) continue;
    if (position > 0 && n->spanEnd <= position) continue;
    if (NonBlank(n)) return n;
  }
  return nullptr;
}

HtmlNode* MatchFirstTextNode(HtmlNode* node, const HtmlNode* skip, const char* text, int prefix) {
  if (node == nullptr || text == nullptr) return nullptr;
  if (node->kind == HtmlNodeKind::kText) {
    if (!NonBlank(node)) return nullptr;
    return Begins(node, text, prefix) ? node : nullptr;
  }
  bool skipped = false;
  for (HtmlNode* c = node->first; c != nullptr; c = c->next) {
    if (c == skip && !skipped) {
      skipped = true;
      continue;
    }
    if (c->kind == HtmlNodeKind::kElement) {
      HtmlNode* hit = MatchFirstTextNode(c, skip, text, prefix);
      if (hit != nullptr) return hit;
      continue;
    }
    if (c->kind != HtmlNodeKind::kText || !NonBlank(c)) continue;
    return Begins(c, text, prefix) ? c : nullptr;
  }
  return nullptr;
}

HtmlNode* FindAncestorElement(const HtmlNode* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  for (HtmlNode* p = node->parent; p != nullptr; p = p->parent)
    if (Named(p, name)) return p;
  return nullptr;
}

int ConvertHTMLSection(HTMLImport* import, HtmlNode* element, char* first_header, char* title,
                       char* second_header, DWORD* title_font, DWORD* bar_colour,
                       WORD* colour_flags) {
  if (import == nullptr || element == nullptr || element->first == nullptr) return 0;
  HtmlNode* s = element;

  // 2. A table stands for the div that holds it first.
  if (Named(s, "table")) {
    HtmlNode* div = s->parent;
    if (!Named(div, "div")) return 0;
    HtmlNode* first = nullptr;
    for (HtmlNode* c = div->first; c != nullptr && first == nullptr; c = c->next)
      if (Named(c, "table")) first = c;
    for (HtmlNode* c = div->first; c != nullptr && first == nullptr; c = c->next)
      for (HtmlNode* g = c->first; g != nullptr && first == nullptr; g = g->next)
        if (Named(g, "table")) first = g;
    if (first != s) return 0;
    s = div;
  }

  // 3. A leading empty span before the section's own div.
  HtmlNode* lead = FirstChild(s);
  if (Named(s, "div") && Named(lead, "span") && lead->first == nullptr &&
      Named(NextSibling(lead), "div"))
    s = NextSibling(lead);

  // 4. The head.
  HtmlNode* h = FirstChild(s);
  import->currentAttribute = nullptr;
  if (h == nullptr) return 0;

  // 5. The renderer's head div.
  if (Named(h, "div")) {
    HtmlAttr* cls = FindHtmlAttr(h, "class");
    import->currentAttribute = cls;
    const char* head = cls != nullptr && cls->value != nullptr ? std::strstr(cls->value, kHeadClass)
                                                               : nullptr;
    HtmlNode* glyph = head != nullptr ? Glyph(h) : nullptr;
    if (glyph != nullptr && FindAncestorElement(glyph, "div") == h && title != nullptr) {
      const size_t length = std::strlen(head);
      if (length >= kHeadClassLength + kColourDigits && bar_colour != nullptr) {
        char colour[1 + kColourDigits + 1] = "#";
        std::memcpy(colour + 1, head + kHeadClassLength, kColourDigits);
        *bar_colour = ParseRgbaColor(colour, colour_flags);
      }
      if (length > kHeadClassLength + kColourDigits + 1 && title_font != nullptr)
        *title_font = static_cast<DWORD>(
            std::strtoul(head + kHeadClassLength + kColourDigits, nullptr, 10));
      if (TitleAfterGlyph(import, glyph, h, title)) return 1;
    }
    return ImageBesideTitle(import, h->first, first_header, title, second_header);
  }

  // 6. The table whose first cell holds the glyph.
  if (Named(h, "table")) {
    HtmlNode* cell = nullptr;
    for (HtmlNode* c = h; c != nullptr && cell == nullptr; c = c->next) cell = CellBelow(c, 3);
    HtmlNode* glyph = cell != nullptr ? Glyph(cell) : nullptr;
    if (glyph != nullptr && FindAncestorElement(glyph, "table") == h && title != nullptr &&
        TitleAfterGlyph(import, glyph, cell, title))
      return 1;
    // 7. A twistie image in the table.
    if (ImageInTable(import, h, first_header, title, second_header) != 0) return 1;
  }

  // 8.-9. A twistie image beside the title.
  if (Named(h, "p")) return ImageBesideTitle(import, h->first, first_header, title, second_header);
  return ImageBesideTitle(import, h, first_header, title, second_header);
}

}  // namespace qv
