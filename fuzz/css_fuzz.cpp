// libFuzzer: the HTML import's CSS. The input is a style sheet, then after
// a 0x01 byte a style attribute's text. The sheet is filed (into an
// import's store, or a render-options record's when the first byte is odd)
// and the attribute text parsed into the slots of a small fixed tree's
// elements; then every property named in either, and a fixed list of
// shorthand longhands, is asked of every node through every lookup of the
// cascade, and every value found is read as a length, a font size and a
// font family; each rule's font is applied. Results are checked against
// what the lookups promise; a broken promise aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "LSXLsiSession.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_stylesheet.h"
#include "htmlimport/css_values.h"
#include "htmlimport/import_context.h"
#include "htmlimport/tree_lookups.h"
#include "options/htmlclean.h"
#include "session/xmlprops.h"

namespace {

void Check(bool promise) {
  if (!promise) std::abort();
}

const char kPage[] =
    "<html><body><div id=a class='c d' style='x:1'><p id=b class=c>one <b>two</b></p>"
    "<table><tr><td class=sctnc1>three</td></tr></table></div>"
    "<div class=RTSection1><div class=sctnc2 style='y:2'>four</div></div></body></html>";

const char* const kAsked[] = {
    "color", "font-family", "font-size", "font-weight", "text-decoration", "margin-left",
    "padding-top", "border-left-width", "border-top-color", "border-right-style", "border-width",
    "border-style", "border-color", "border-top", "background-color", "background-image",
    "background-position", "background-repeat", "line-height", "width", "list-style-type"};

void AddNames(const qv::StyleDeclaration* list, std::set<std::string>* names) {
  for (; list != nullptr && names->size() < 64; list = list->next)
    if (list->name != nullptr) names->insert(list->name);
}

void ReadValue(qv::HTMLImport* import, const char* value) {
  if (value == nullptr) return;
  const float inches = qv::ParseCSSLength(import, value, -1.0f);
  Check(inches == inches);  // never NaN
  qv::CSSFontSizePoints(import, value, 11, 10, qv::PicaSize::kAsPixels);
  qv::CSSFontSizePoints(import, value, 11, 10, qv::PicaSize::kWholePicas);
  qv::CSSFontSizeKeyword(import, value, 12);
  qv::CSSFamilyFace(import, nullptr, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (size > 65536) size = 65536;
  const bool to_props = (data[0] & 1) != 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t rest = size - 1;
  const void* split = std::memchr(text, 0x01, rest);
  const std::size_t sheet_length =
      split != nullptr ? static_cast<std::size_t>(static_cast<const char*>(split) - text) : rest;
  const std::string style = split != nullptr
                                ? std::string(text + sheet_length + 1, rest - sheet_length - 1)
                                : std::string();

  qv::LSXLsiSession session;
  qv::HTMLImport* import = qv::NewHtmlImport(&session);
  if (import == nullptr) return 0;
  if (qv::CleanHTMLText(kPage, sizeof kPage - 1, "", nullptr, import, nullptr) != 0 ||
      import->document == nullptr) {
    qv::FreeHtmlImport(import);
    return 0;
  }
  qv::XMLProperties props{};
  props.session = &session;
  qv::ParseStyleSheet(to_props ? nullptr : import, to_props ? &props : nullptr, text,
                      static_cast<qv::DWORD>(sheet_length));
  qv::StyleSheet* sheet = to_props ? props.style_sheet : import->styleRules;
  Check(sheet != nullptr);

  std::set<std::string> names(std::begin(kAsked), std::end(kAsked));
  // The attribute text goes into every element's slot (the text without
  // its NUL bytes' tails, as an attribute would hold it).
  qv::HtmlNode* root = import->document->root;
  for (qv::HtmlNode* n = root; n != nullptr; n = qv::NextHtmlNode(n, root)) {
    if (n->kind != qv::HtmlNodeKind::kElement || qv::NodeStyleDeclarations(n) != nullptr) continue;
    qv::StyleDeclaration* list = qv::ParseStyleDeclarations(nullptr, style.c_str());
    if (list != nullptr &&
        qv::SetNodeStyleDeclarations(import->document, n, list) != 0)
      qv::FreeStyleDeclarations(list);
  }
  for (qv::HtmlNode* n = root; n != nullptr; n = qv::NextHtmlNode(n, root))
    AddNames(qv::NodeStyleDeclarations(n), &names);
  for (qv::StyleRule* list : {sheet->idRules, sheet->classRules, sheet->elementRules}) {
    for (qv::StyleRule* r = list; r != nullptr; r = r->next) {
      Check(r->selector != nullptr);
      if (r->declarationText != nullptr && r->declarations == nullptr)
        r->declarations = qv::ParseStyleDeclarations(nullptr, r->declarationText);
      AddNames(r->declarations, &names);
      qv::ImportFontId font{1, 0, 0, 10};
      qv::DWORD rgb = 0;
      qv::ApplyCSSFont(import, nullptr, r, &font, &rgb);
    }
  }

  for (qv::HtmlNode* n = root; n != nullptr; n = qv::NextHtmlNode(n, root)) {
    for (const std::string& name : names) {
      qv::DWORD flag = 9;
      char* v = qv::GetCSSProperty(import->document, n, name.c_str(), &flag, sheet);
      Check(v == nullptr || flag <= 1);
      ReadValue(import, v);
      qv::FreeCSSValue(v, flag);
      v = qv::GetCSSProperty(import->document, n, name.c_str(), nullptr, sheet);
      qv::CleanerFree(v);
      v = qv::GetSectionCSSProperty(import->document, n, name.c_str(), &flag);
      qv::FreeCSSValue(v, flag);
      qv::WORD source = 9;
      v = qv::StyleAttrElem(import->document, n, name.c_str(), "class", "b", "p", "td", "div",
                            &source, 1, &flag, sheet);
      Check((v == nullptr) == (source == 0) && source <= 6);
      ReadValue(import, v);
      qv::FreeCSSValue(v, flag);
      v = qv::FindStyleSheetProperty(n, name.c_str(), &flag, sheet);
      qv::FreeCSSValue(v, flag);
    }
    if (n->kind == qv::HtmlNodeKind::kElement) {
      qv::ImportFontId font{};
      qv::NotesColorValue colour{};
      qv::ApplyInlineCSSFont(nullptr, import, n, &font, &colour, 1);
    }
  }
  if (to_props) {
    qv::FreeStyleSheetRules(props.style_sheet);
    delete props.style_sheet;
  }
  qv::FreeHtmlImport(import);
  return 0;
}
