// The tree lookups over real pages: the HTML parts of the mail corpus (as
// Python's email decodes them) and the pages the renderer writes for every
// rich-text body of the notes-cd corpus, each cleaned by the cleaner. From
// every element each lookup is asked with arguments taken from the page, and
// a Python model of the lookups, given the same tree as JSON, must give the
// same node for every ask; the text of every text node, translated into
// LMBCS and back, is the node's text. The malformed mail, read whole as
// HTML, and trees at the cleaner's nesting limit go through every lookup
// too (the sanitizers watch the reads and the stack).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "htmlimport/corpus_pages.h"
#include "htmlimport/import_test_support.h"
#include "htmlimport/tree_lookups.h"
#include "platform/cset.h"
#include "render/stream_test_support.h"
#include "support/python.h"
#include "support/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::ImportRun;
using testing::JsonText;

const char* KindName(HtmlNodeKind kind) {
  switch (kind) {
    case HtmlNodeKind::kRoot: return "root";
    case HtmlNodeKind::kElement: return "element";
    case HtmlNodeKind::kText: return "text";
    case HtmlNodeKind::kComment: return "comment";
    default: return "other";
  }
}

// The nodes of a tree in document order, each known by its number there.
struct TreeIndex {
  std::vector<HtmlNode*> nodes;
  std::vector<HtmlNode*> elements;
  std::vector<HtmlNode*> texts;
  std::unordered_map<const HtmlNode*, long long> numbers;
  std::vector<std::string> names;  // distinct element names
  std::vector<const HtmlTagInfo*> tags;
  struct Triple {
    std::string element, attribute, value;
  };
  std::vector<Triple> attributes;

  explicit TreeIndex(HtmlNode* root) {
    std::set<std::string> name_set;
    std::set<const HtmlTagInfo*> tag_set;
    for (HtmlNode* n = root; n != nullptr; n = NextHtmlNode(n, root)) {
      numbers[n] = static_cast<long long>(nodes.size());
      nodes.push_back(n);
      if (n->kind == HtmlNodeKind::kText) texts.push_back(n);
      if (n->kind != HtmlNodeKind::kElement) continue;
      elements.push_back(n);
      if (n->name != nullptr && name_set.insert(n->name).second) names.push_back(n->name);
      if (n->tag != nullptr && tag_set.insert(n->tag).second) tags.push_back(n->tag);
      for (const HtmlAttr* a = n->attrs; a != nullptr; a = a->next)
        attributes.push_back({n->name, a->name, a->value != nullptr ? a->value : ""});
    }
  }
  long long Number(const HtmlNode* n) const { return n != nullptr ? numbers.at(n) : -1; }
};

// The tree as a list of nodes in document order: [kind, name, tag,
// attributes, start, end, parent number].
void WriteTree(const TreeIndex& t, JsonText& j) {
  j.Raw("[");
  for (size_t i = 0; i < t.nodes.size(); ++i) {
    const HtmlNode* n = t.nodes[i];
    j.Raw(i == 0 ? "\n[" : ",\n[").Str(KindName(n->kind)).Raw(",").Str(n->name).Raw(",");
    j.Str(n->tag != nullptr ? n->tag->name : nullptr).Raw(",[");
    for (const HtmlAttr* a = n->attrs; a != nullptr; a = a->next)
      j.Raw(a == n->attrs ? "[" : ",[").Str(a->name).Raw(",").Str(a->value).Raw("]");
    j.Raw("],").Num(n->spanStart).Raw(",").Num(n->spanEnd).Raw(",").Num(t.Number(n->parent)).Raw("]");
  }
  j.Raw("]");
}

// A piece of the value from its second character, in the other case.
std::string Mangled(const std::string& value) {
  std::string piece = value.size() > 3 ? value.substr(1, value.size() - 2) : value;
  for (char& c : piece) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return piece;
}

// Asks every lookup from every element (and the root) with arguments taken
// from the page, each written with the engine's answer (a node number, -1
// for none): ["element", start, name, second, after, answer], ["attribute",
// start, element, attribute, text, contains, answer], ["descendant", start,
// tag, depth, depth first, answer], ["text", start, after, minimum, answer].
size_t AskEverything(const TreeIndex& t, HtmlNode* root, JsonText& j) {
  std::vector<HtmlNode*> starts = t.elements;
  starts.push_back(root);
  const size_t names = t.names.size(), tags = t.tags.size(), triples = t.attributes.size();
  const size_t elements = t.elements.size(), texts = t.texts.size();
  const int depths[] = {0, 1, 2, 3, 1000};
  size_t asked = 0;
  auto open = [&](const char* fn, const HtmlNode* start) {
    j.Raw(asked++ == 0 ? "\n[" : ",\n[").Str(fn).Raw(",").Num(t.Number(start)).Raw(",");
  };
  for (size_t i = 0; i < starts.size(); ++i) {
    HtmlNode* e = starts[i];
    if (names > 0) {
      const std::string& name = t.names[(i * 7 + 3) % names];
      const char* second = i % 3 == 0 ? t.names[(i * 5 + 1) % names].c_str() : nullptr;
      HtmlNode* after = i % 2 != 0 && elements > 0 ? t.elements[(i * 13 + 5) % elements] : nullptr;
      int passed = 0;
      HtmlNode* hit = FindHTMLElement(e, name.c_str(), second, after, &passed);
      open("element", e);
      j.Str(name.c_str()).Raw(",").Str(second).Raw(",").Num(t.Number(after)).Raw(",");
      j.Num(t.Number(hit)).Raw("]");
      // The next match after the first one, in the search order.
      if (hit != nullptr) {
        passed = 0;
        HtmlNode* next = FindHTMLElement(e, name.c_str(), second, hit, &passed);
        open("element", e);
        j.Str(name.c_str()).Raw(",").Str(second).Raw(",").Num(t.Number(hit)).Raw(",");
        j.Num(t.Number(next)).Raw("]");
      }
    }
    if (triples > 0) {
      const TreeIndex::Triple& a = t.attributes[(i * 11 + 2) % triples];
      const int contains = static_cast<int>(i % 2);
      const std::string text = contains != 0 ? Mangled(a.value) : a.value;
      const std::string element = i % 4 == 0 ? Mangled(a.element) : a.element;
      HtmlNode* hit = FindElementWithAttribute(e, element.c_str(), a.attribute.c_str(), text.c_str(),
                                               contains);
      open("attribute", e);
      j.Str(element.c_str()).Raw(",").Str(a.attribute.c_str()).Raw(",").Str(text.c_str());
      j.Raw(",").Num(contains).Raw(",").Num(t.Number(hit)).Raw("]");
    }
    if (tags > 0) {
      // Mostly the tag of a node below the start, so that the two orders
      // have something to tell apart.
      const HtmlTagInfo* tag = t.tags[(i * 3 + 1) % tags];
      const HtmlNode* last = e;
      while (last->last != nullptr) last = last->last;
      const long long below = t.Number(last) - t.Number(e);
      if (i % 3 != 0 && below > 0) {
        const HtmlNode* pick = t.nodes[static_cast<size_t>(t.Number(e) + 1 + static_cast<long long>(i * 7) % below)];
        if (pick->tag != nullptr) tag = pick->tag;
      }
      const int depth = depths[i % 5];
      const int depth_first = static_cast<int>((i / 5) % 2);
      HtmlNode* hit = FindDescendantByTag(e, tag, depth, depth_first);
      open("descendant", e);
      j.Str(tag->name).Raw(",").Num(depth).Raw(",").Num(depth_first).Raw(",");
      j.Num(t.Number(hit)).Raw("]");
    }
    {
      // After: none, the first text below the start, or a text anywhere.
      const HtmlNode* after = nullptr;
      if (i % 3 == 1) after = FindTextNode(e, nullptr, 0);
      if (i % 3 == 2 && texts > 0) after = t.texts[(i * 17 + 7) % texts];
      DWORD minimum = 0;
      if (i % 4 == 1) minimum = e->spanStart;
      if (i % 4 == 2 && texts > 0) minimum = t.texts[(i * 5) % texts]->spanEnd;
      HtmlNode* hit = FindTextNode(e, after, minimum);
      open("text", e);
      j.Num(t.Number(after)).Raw(",").Num(minimum).Raw(",").Num(t.Number(hit)).Raw("]");
    }
  }
  return asked;
}

// Every text node's text into LMBCS and back: the node's own text.
void ExpectTextRoundTrips(HTMLImport* import, const TreeIndex& t, const std::string& page) {
  CSETINFO* utf8 = nullptr;
  ASSERT_EQ(CsetLoad(CSET_UTF8, &utf8), 0);
  int failures = 0;
  for (const HtmlNode* n : t.texts) {
    const std::string text(n->text, n->textLength);
    std::vector<char> lmbcs(n->textLength * 2 + 8);
    const DWORD length = GetTextNodeText(import, n, lmbcs.data(), static_cast<DWORD>(lmbcs.size()),
                                         "fallback", 0, 0);
    ASSERT_LT(length, lmbcs.size());
    ASSERT_EQ(lmbcs[length], '\0');
    std::string back(n->textLength * 2 + 8, '\0');
    DWORD back_length = 0;
    if (length > 0) {
      ASSERT_EQ(CsetTranslate(lmbcs.data(), length, back.data(), static_cast<DWORD>(back.size()),
                              CSET_FROM_LMBCS, utf8, &back_length),
                0);
    } else {
      back = "fallback";
      back_length = 8;
    }
    back.resize(back_length);
    const std::string expected = n->textLength > 0 ? text : "fallback";
    if (back != expected && ++failures <= 5)
      ADD_FAILURE() << page << " " << testing::PathOf(n) << ": '" << expected << "' came back as '"
                    << back << "'";
  }
  CsetUnload(utf8);
}

TEST(LookupsCorpusTest, EveryLookupAnswersAsTheModelDoes) {
  char dir_template[] = "/tmp/qv_lookups_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const auto pages = testing::CorpusPages(dir);
  if (pages.empty()) {
    fs::remove_all(dir);
    GTEST_SKIP() << "the corpus is absent";
  }
  std::vector<std::string> files;
  size_t asked = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(pages[p].first);
    ImportRun run;
    ASSERT_EQ(run.Clean(pages[p].second, "CharEncoding=utf8"), 0);
    const TreeIndex t(run.root());
    ExpectTextRoundTrips(run.get(), t, pages[p].first);
    JsonText j;
    j.Raw("{\"page\": ").Str(pages[p].first.c_str()).Raw(", \"nodes\": ");
    WriteTree(t, j);
    j.Raw(",\n\"asks\": [");
    asked += AskEverything(t, run.root(), j);
    j.Raw("]}\n");
    files.push_back(dir + "/page" + std::to_string(p) + ".json");
    testing::WriteFile(files.back(), j.out);
  }
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/lookup_model.py",
                                   "check"};
  args.insert(args.end(), files.begin(), files.end());
  const testing::ProgramRun run = testing::RunProgram(testing::Python(), args);
  fs::remove_all(dir);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  std::printf("%zu pages, %zu lookups: %s", pages.size(), asked, run.out.c_str());
}

// Every lookup from every node of the tree, with names and tags of the tree
// and a few it does not have, and the text of every text node into buffers
// of several sizes.
void AskEverywhere(HTMLImport* import, HtmlNode* root) {
  const TreeIndex t(root);
  std::vector<std::string> names = t.names;
  names.push_back("nosuch");
  std::vector<const HtmlTagInfo*> tags = t.tags;
  tags.push_back(FindHtmlTag("table"));
  const std::string value = t.attributes.empty() ? "x" : t.attributes.front().value;
  const std::string attribute = t.attributes.empty() ? "id" : t.attributes.front().attribute;
  for (size_t i = 0; i < t.nodes.size(); ++i) {
    HtmlNode* n = t.nodes[i];
    const std::string& name = names[i % names.size()];
    int passed = 0;
    HtmlNode* hit = FindHTMLElement(n, name.c_str(), "p", nullptr, &passed);
    passed = 0;
    FindHTMLElement(n, name.c_str(), nullptr, hit, &passed);
    FindElementWithAttribute(n, name.c_str(), attribute.c_str(), value.c_str(), static_cast<int>(i % 2));
    FindDescendantByTag(n, tags[i % tags.size()], i % 2 != 0 ? 1000000 : 3, static_cast<int>(i % 2));
    FindTextNode(n, t.texts.empty() ? nullptr : t.texts[i % t.texts.size()], static_cast<DWORD>(i));
    FindHTMLAttribute(n, attribute.c_str());
    GetHTMLAttributeValue(n, attribute.c_str());
  }
  char small[7];
  std::vector<char> large(1 << 16);
  for (HtmlNode* n : t.texts) {
    for (DWORD size : {0u, 1u, 2u, 7u}) {
      const DWORD length = GetTextNodeText(import, n, small, size, "fallback text", static_cast<int>(size % 2), size);
      ASSERT_TRUE(size == 0 ? length == 0 : length < size);
    }
    const DWORD length = GetTextNodeText(import, n, large.data(), static_cast<DWORD>(large.size()), nullptr, 1, 3);
    ASSERT_LT(length, large.size());
  }
}

TEST(LookupsCorpusTest, MalformedMailReadWholeAsHtml) {
  const std::string mail = testing::CorpusDir("mail");
  if (mail.empty()) GTEST_SKIP() << "the mail corpus is absent";
  int pages = 0;
  for (const auto& entry : fs::recursive_directory_iterator(mail)) {
    if (!entry.is_regular_file() || entry.path().parent_path().filename() != "malformed") continue;
    SCOPED_TRACE(entry.path().string());
    ImportRun run;
    const STATUS status = run.Clean(testing::ReadFile(entry.path().string()), "CharEncoding=raw");
    if (status != 0 || run.root() == nullptr) continue;
    AskEverywhere(run.get(), run.root());
    AttachTextRecords(run.get(), run.root());
    ++pages;
  }
  EXPECT_GT(pages, 20);
}

TEST(LookupsCorpusTest, TreesAtTheNestingLimit) {
  // Elements nested as deep as the cleaner takes them, with text beside
  // every level and at the bottom; and a long run of siblings.
  std::string deep;
  for (int i = 0; i < kHtmlNestingLimit - 10; ++i) deep += "<div>a";
  deep += "bottom";
  std::string wide = "<p>";
  for (int i = 0; i < 20000; ++i) wide += "<i>x</i>";
  for (const std::string* html : {&deep, &wide}) {
    ImportRun run;
    ASSERT_EQ(run.Clean(*html), 0);
    HtmlNode* root = run.root();
    // The deepest text comes last.
    HtmlNode* bottom = root;
    while (bottom->last != nullptr) bottom = bottom->last;
    if (html == &deep) {
      ASSERT_EQ(bottom->kind, HtmlNodeKind::kText);
      EXPECT_EQ(std::string(bottom->text, bottom->textLength), "abottom");
      EXPECT_EQ(FindTextNode(root, nullptr, bottom->spanStart), bottom);
      int passed = 0;
      EXPECT_EQ(FindHTMLElement(root, "nosuch", nullptr, nullptr, &passed), nullptr);
      EXPECT_EQ(FindDescendantByTag(root, FindHtmlTag("table"), 100000, 1), nullptr);
      EXPECT_EQ(FindDescendantByTag(root, FindHtmlTag("table"), 100000, 0), nullptr);
    }
    AttachTextRecords(run.get(), root);
    if (html == &deep) {
      AskEverywhere(run.get(), root);
    } else {
      // Every lookup from the body's first node and its last.
      HtmlNode* p = FindHtmlElement(root, "p");
      ASSERT_NE(p, nullptr);
      int passed = 0;
      EXPECT_EQ(FindHTMLElement(p->first, "i", nullptr, p->first, &passed), p->first->next);
      EXPECT_EQ(FindTextNode(p, p->first->first, 0), p->first->next->first);
    }
  }
}

}  // namespace
}  // namespace qv
