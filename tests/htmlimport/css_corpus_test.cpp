// The CSS of real pages: the HTML parts of the mail corpus and the pages
// the renderer writes for the rich-text corpus, once with its styles in a
// style block (MoveStylesInline=No) and once inline (its default). Each
// page's style elements are filed; every property a converter asks is
// asked of every element (GetCSSProperty) and, climbing, of every element
// and text node (StyleAttrElem). A Python model, given the tree, the style
// texts, the rules as filed and the answers as JSON, checks the filing
// against tinycss2's parse of the same texts and gives every answer again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "htmlimport/corpus_pages.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_stylesheet.h"
#include "htmlimport/import_test_support.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::ImportRun;
using testing::JsonText;

// The properties the converters ask.
const char* const kProperties[] = {
    "font-family", "font-size", "font-weight", "font-style", "color", "background-color",
    "background-image", "background-repeat", "background-position", "border-width",
    "border-style", "border-color", "border-top", "border-left-width", "border-top-style",
    "border-bottom-color", "border-right-width", "margin-left", "margin-top", "margin-right",
    "margin-bottom", "padding-left", "padding-top", "text-align", "text-decoration",
    "text-indent", "line-height", "width", "height", "position", "z-index", "visibility",
    "list-style-type", "list-style-image", "left", "top", "direction", "vertical-align"};

bool IsTextProperty(const char* property) {
  for (const char* p : {"font-family", "font-size", "font-weight", "font-style", "color",
                        "text-decoration", "background-color", "direction"})
    if (std::strcmp(p, property) == 0) return true;
  return false;
}

std::string Text(const HtmlNode* n) { return std::string(n->text, n->textLength); }

void WriteChain(const StyleSelector* s, JsonText& j) {
  j.Raw("[");
  for (const StyleSelector* step = s; step != nullptr; step = step->next) {
    j.Raw(step == s ? "[" : ",[").Str(step->elementName).Raw(",[");
    for (const StyleCondition* c = step->conditions; c != nullptr; c = c->next)
      j.Raw(c == step->conditions ? "[" : ",[").Num(c->kind).Raw(",").Str(c->name).Raw(",").Str(c->value).Raw("]");
    j.Raw("],").Num(step->pseudoConditions != nullptr ? 1 : 0).Raw("]");
  }
  j.Raw("]");
}

void WriteRules(const StyleSheet* sheet, JsonText& j) {
  j.Raw("[");
  bool first = true;
  const StyleRule* const lists[] = {sheet->idRules, sheet->classRules, sheet->elementRules};
  for (int l = 0; l < 3; ++l) {
    for (const StyleRule* r = lists[l]; r != nullptr; r = r->next) {
      j.Raw(first ? "\n[" : ",\n[").Num(l).Raw(",");
      first = false;
      WriteChain(r->selector, j);
      j.Raw(",").Str(r->declarationText).Raw("]");
    }
  }
  j.Raw("]");
}

void Answer(char* value, DWORD flag, JsonText& j) {
  j.Str(value);
  FreeCSSValue(value, flag);
}

// One page: its JSON, and the number of answers in it.
size_t AskPage(const std::string& name, const std::string& page, JsonText& j) {
  ImportRun run;
  EXPECT_EQ(run.Clean(page, "CharEncoding=utf8"), 0) << name;
  HtmlNode* root = run.root();
  std::unordered_map<const HtmlNode*, long long> number;
  std::vector<HtmlNode*> nodes;
  for (HtmlNode* n = root; n != nullptr; n = NextHtmlNode(n, root)) {
    number[n] = static_cast<long long>(nodes.size());
    nodes.push_back(n);
  }
  j.Raw("{\"page\": ").Str(name.c_str()).Raw(", \"sheets\": [");
  bool first = true;
  for (HtmlNode* n : nodes) {
    if (n->kind != HtmlNodeKind::kElement || n->name == nullptr || strcasecmp(n->name, "style") != 0)
      continue;
    std::string css;
    for (HtmlNode* c = n->first; c != nullptr; c = c->next)
      if (c->kind == HtmlNodeKind::kText) css += Text(c);
    ParseStyleSheet(run.get(), nullptr, css.data(), static_cast<DWORD>(css.size()));
    j.Raw(first ? "" : ",").Str(css.c_str());
    first = false;
  }
  if (run->styleRules == nullptr) ParseStyleSheet(run.get(), nullptr, "", 0);
  j.Raw("], \"rules\": ");
  WriteRules(run->styleRules, j);
  j.Raw(", \"nodes\": [");
  for (size_t i = 0; i < nodes.size(); ++i) {
    const HtmlNode* n = nodes[i];
    const int kind = n->kind == HtmlNodeKind::kElement ? 1 : n->kind == HtmlNodeKind::kText ? 2 : 0;
    j.Raw(i == 0 ? "\n[" : ",\n[").Num(kind).Raw(",").Str(n->name).Raw(",");
    j.Str(n->tag != nullptr ? n->tag->name : nullptr).Raw(",[");
    for (const HtmlAttr* a = n->attrs; a != nullptr; a = a->next)
      j.Raw(a == n->attrs ? "[" : ",[").Str(a->name).Raw(",").Str(a->value).Raw("]");
    j.Raw("],").Num(n->parent != nullptr ? number[n->parent] : -1).Raw("]");
  }
  j.Raw("],\n\"asks\": [");
  size_t asked = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    HtmlNode* n = nodes[i];
    const bool element = n->kind == HtmlNodeKind::kElement;
    if (!element && n->kind != HtmlNodeKind::kText) continue;
    // Elements: every property, alone and climbing with the align
    // attribute; text nodes: the text converter's properties, climbing with
    // element names.
    for (const char* property : kProperties) {
      if (!element && !IsTextProperty(property)) continue;
      DWORD flag = 0;
      WORD source = 0;
      j.Raw(asked == 0 ? "\n[" : ",\n[").Num(static_cast<long long>(i)).Raw(",").Str(property).Raw(",");
      if (element) {
        Answer(GetCSSProperty(run->document, n, property, &flag, run->styleRules), flag, j);
      } else {
        j.Raw("null");
      }
      j.Raw(",");
      char* value = element ? StyleAttrElem(run->document, n, property, "align", nullptr, nullptr,
                                            nullptr, nullptr, &source, 1, &flag, run->styleRules)
                            : StyleAttrElem(run->document, n, property, nullptr, "b", "strong", "td",
                                            "font", &source, 1, &flag, run->styleRules);
      Answer(value, flag, j);
      j.Raw(",").Num(source).Raw("]");
      ++asked;
    }
  }
  j.Raw("]}\n");
  return asked;
}

TEST(CssCorpusTest, LookupsAnswerAsTheModelDoes) {
  char dir_template[] = "/tmp/qv_css_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  auto pages = testing::CorpusPages(dir, "MoveStylesInline=No");
  size_t mail_parts = 0;
  for (const auto& p : pages) mail_parts += p.first.rfind("mail ", 0) == 0 ? 1 : 0;
  // The renderer's pages again with their styles inline.
  for (const auto& p : testing::CorpusPages(dir))
    if (p.first.rfind("mail ", 0) != 0) pages.emplace_back(p.first + " (inline)", p.second);
  if (pages.empty()) {
    fs::remove_all(dir);
    GTEST_SKIP() << "the corpus is absent";
  }
  std::vector<std::string> files;
  size_t asked = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    JsonText j;
    asked += AskPage(pages[p].first, pages[p].second, j);
    files.push_back(dir + "/page" + std::to_string(p) + ".json");
    testing::WriteFile(files.back(), j.out);
  }
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/css_model.py"};
  args.insert(args.end(), files.begin(), files.end());
  const testing::ProgramRun run = testing::RunProgram(testing::Python(), args);
  fs::remove_all(dir);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  std::printf("%zu pages (%zu mail parts), %zu asks: %s", pages.size(), mail_parts, asked,
              run.out.c_str());
}

}  // namespace
}  // namespace qv
