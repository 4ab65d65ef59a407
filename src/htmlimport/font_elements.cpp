// The font element of the body walk and its font stack.
//
// Contract: before its children a font element takes the font of the
// enclosing level (fontStack at fontNesting) into the current text font,
// applies its face (through the import's face helper: generic names, the
// face cache, else a face defined in the item's font table), size (HTML
// sizes, absolute or relative) and colour text, and pushes the result: the
// nesting rises by one but never past the stack's last entry, which deeper
// elements share. After its children the nesting falls by one (never below
// 0), the enclosing level's font comes back and the colour text is that of
// the nearest enclosing font element that gives one.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "htmlimport/css_values.h"
#include "htmlimport/html_import.h"
#include "htmlimport/inline_elements.h"
#include "platform/status.h"
#include "records/actioncontext.h"
#include "records/layouts.h"

namespace qv {

namespace {

bool Named(const HtmlNode* n, const char* name) {
  return n != nullptr && n->kind == HtmlNodeKind::kElement && n->name != nullptr &&
         strcasecmp(n->name, name) == 0;
}

void PutFont(RTActionContext* action, HTMLImport* import, const ImportFontId& font) {
  std::memcpy(ImportTextHeader(action, import) + layout::CDTEXT::kFontIDAt, &font, sizeof font);
}

WORD Level(const HTMLImport* import) {
  return import->fontNesting < kImportFontLevels ? import->fontNesting : kImportFontLevels - 1;
}

void SetColorText(HTMLImport* import, const char* value) {
  const size_t room = sizeof import->fontColorText - 1;
  const size_t n = strnlen(value, room);
  std::memcpy(import->fontColorText, value, n);
  import->fontColorText[n] = '\0';
}

}  // namespace

void ConvertFontStart(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  import->stepStatus = 0;
  import->fontColorText[0] = '\0';
  ImportFontId font = import->fontStack[Level(import)];
  VexilRTItem* item = action != nullptr ? action->emit.item : nullptr;
  for (HtmlAttr* a = node->attrs; a != nullptr; a = a->next) {
    if (a->name == nullptr || a->value == nullptr) continue;
    if (strcasecmp(a->name, "face") == 0) {
      const int face = CSSFamilyFace(import, item, a->value);
      if (face >= 0) font.face = static_cast<BYTE>(face);
    } else if (strcasecmp(a->name, "size") == 0) {
      const char* v = a->value;
      const char first = v[0];
      if (first == '+' || first == '-') ++v;
      const long number = std::strtol(v, nullptr, 10);
      const int bounded = number > 1000 ? 1000 : number < -1000 ? -1000 : static_cast<int>(number);
      font.pointSize = HTMLSizeToPoints(import, bounded, first, font.pointSize);
    } else if (strcasecmp(a->name, "color") == 0) {
      SetColorText(import, a->value);
    }
  }
  if (import->fontNesting < kImportFontLevels - 1) ++import->fontNesting;
  import->fontStack[Level(import)] = font;
  PutFont(action, import, font);
}

void ConvertFontEnd(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  if (import->fontNesting > 0) --import->fontNesting;
  PutFont(action, import, import->fontStack[Level(import)]);
  import->fontColorText[0] = '\0';
  for (const HtmlNode* p = node->parent; p != nullptr; p = p->parent) {
    if (!Named(p, "font")) continue;
    const HtmlAttr* color = FindHtmlAttr(p, "color");
    if (color == nullptr || color->value == nullptr || color->value[0] == '\0') continue;
    SetColorText(import, color->value);
    break;
  }
}

}  // namespace qv
