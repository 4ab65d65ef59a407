// The HTML import's CSS lookups: StyleAttrElem, climbing, for the text
// converter's properties on every text node of the largest page the
// renderer writes with its styles in a style block (MoveStylesInline=No),
// against one ParseStyleDeclarations pass over the same style texts (every
// style attribute and every rule's declaration text, each parsed once) in
// the same run. The counters are lookups per second and the time of a round
// of lookups / the time of a parse pass. Without a baseline run the
// benchmark fails.
#include <benchmark/benchmark.h>

#include "absent_input.h"

#include <chrono>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_stylesheet.h"
#include "htmlimport/import_context.h"
#include "htmlimport/tree_lookups.h"
#include "options/htmlclean.h"
#include "renderer_page.h"
#include "run_note.h"
#include "session/xmlprops.h"

namespace {

const char* const kTextProperties[] = {"font-family", "font-size", "font-weight", "font-style",
                                       "color", "text-decoration", "background-color"};

void BM_CssStyleAttrElem(benchmark::State& state) {
  const std::string page = qvbench::LargestRendererPage("Generation=Full MoveStylesInline=No");
  if (page.empty()) {
    qvbench::SkipAbsentInput(state, "corpus");
    return;
  }
  qv::LSXLsiSession session;
  qv::HTMLImport* import = qv::NewHtmlImport(&session);
  if (import == nullptr ||
      qv::CleanHTMLText(page.data(), static_cast<qv::DWORD>(page.size()), "", nullptr, import,
                        nullptr) != 0) {
    state.SkipWithError("the page was not cleaned");
    qv::FreeHtmlImport(import);
    return;
  }
  qv::HtmlNode* root = import->document->root;
  std::vector<qv::HtmlNode*> texts;
  std::vector<std::string> style_texts;
  for (qv::HtmlNode* n = root; n != nullptr; n = qv::NextHtmlNode(n, root)) {
    if (n->kind == qv::HtmlNodeKind::kText) texts.push_back(n);
    if (n->kind != qv::HtmlNodeKind::kElement) continue;
    if (const char* style = qv::GetHTMLAttributeValue(n, "style")) style_texts.push_back(style);
    if (n->name != nullptr && std::string(n->name) == "style") {
      std::string css;
      for (qv::HtmlNode* c = n->first; c != nullptr; c = c->next)
        if (c->kind == qv::HtmlNodeKind::kText) css.append(c->text, c->textLength);
      qv::ParseStyleSheet(import, nullptr, css.data(), static_cast<qv::DWORD>(css.size()));
    }
  }
  if (import->styleRules != nullptr) {
    for (const qv::StyleRule* list : {import->styleRules->idRules, import->styleRules->classRules,
                                      import->styleRules->elementRules})
      for (const qv::StyleRule* r = list; r != nullptr; r = r->next)
        if (r->declarationText != nullptr) style_texts.push_back(r->declarationText);
  }
  size_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (qv::HtmlNode* n : texts) {
      for (const char* property : kTextProperties) {
        qv::DWORD flag = 0;
        qv::WORD source = 0;
        char* value = qv::StyleAttrElem(import->document, n, property, nullptr, "b", "strong",
                                        nullptr, nullptr, &source, 1, &flag, import->styleRules);
        found += value != nullptr ? 1 : 0;
        qv::FreeCSSValue(value, flag);
      }
    }
  }
  const double lookups = qvbench::Seconds(start);
  // The baseline: as many passes that parse every style text once.
  size_t entries = 0;
  const auto base_start = std::chrono::steady_clock::now();
  for (benchmark::IterationCount k = 0; k < state.iterations(); ++k) {
    for (const std::string& text : style_texts) {
      qv::StyleDeclaration* list = qv::ParseStyleDeclarations(nullptr, text.c_str());
      for (const qv::StyleDeclaration* d = list; d != nullptr; d = d->next) ++entries;
      qv::FreeStyleDeclarations(list);
    }
  }
  const double parse = qvbench::Seconds(base_start);
  qv::FreeHtmlImport(import);
  if (style_texts.empty() || entries == 0 || parse <= 0) {
    state.SkipWithError("the parse baseline did not run");
    return;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["text_nodes"] = static_cast<double>(texts.size());
  state.counters["style_texts"] = static_cast<double>(style_texts.size());
  state.counters["found"] = static_cast<double>(found) / rounds;
  state.counters["lookups_per_s"] =
      static_cast<double>(texts.size()) * std::size(kTextProperties) * rounds / lookups;
  state.counters["over_parse"] = lookups / parse;
}
BENCHMARK(BM_CssStyleAttrElem)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
