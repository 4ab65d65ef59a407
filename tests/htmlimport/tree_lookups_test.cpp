// The tree lookups on small pages: the spans of the numbered tree, the two
// orders of the descendant search, the text search with its after node and
// minimum end, the attribute search, the text of a text node in LMBCS, the
// text records attached to text nodes and the declarations slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "htmlimport/import_test_support.h"
#include "htmlimport/tree_lookups.h"
#include "platform/cset.h"
#include "session/xmlprops.h"
#include "support/testing.h"

namespace qv {
namespace {

using testing::ById;
using testing::ImportRun;

std::string Id(const HtmlNode* n) {
  if (n == nullptr) return "-";
  if (n->kind == HtmlNodeKind::kText) return "'" + std::string(n->text, n->textLength) + "'";
  const char* id = GetHTMLAttributeValue(n, "id");
  return id != nullptr ? id : n->name;
}

std::string Spans(HtmlNode* from) {
  std::string s;
  for (HtmlNode* n = from; n != nullptr; n = NextHtmlNode(n, from)) {
    s += Id(n) + std::to_string(n->spanStart) + "-" + std::to_string(n->spanEnd) + " ";
  }
  return s;
}

TEST(TreeLookupsTest, NodesSpanTheTextOfTheWholeTree) {
  ImportRun r;
  ASSERT_EQ(r.Clean("<div id=d><p id=p>ab<b id=b>cd</b></p>ef</div><p id=q>g</p>"), 0);
  EXPECT_EQ(Spans(ById(r.root(), "d")), "d0-6 p0-4 'ab'0-2 b2-4 'cd'2-4 'ef'4-6 ");
  EXPECT_EQ(Spans(ById(r.root(), "q")), "q6-7 'g'6-7 ");
  EXPECT_EQ(r.root()->spanStart, 0u);
  EXPECT_EQ(r.root()->spanEnd, 7u);
  // A tree the passes changed is numbered again.
  ImportRun file;
  const std::string path = ::testing::TempDir() + "/spans.html";
  testing::WriteFile(path, "<table><tbody><tr><td id=c>x<br></td></tr></tbody></table>tail");
  ASSERT_EQ(CleanHTMLFile(path.c_str(), "", file.get()), 0);
  std::remove(path.c_str());
  HtmlNode* cell = ById(file.root(), "c");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(Spans(cell), "c0-1 'x'0-1 ");
  EXPECT_EQ(file.root()->spanEnd, 5u);
}

TEST(TreeLookupsTest, DescendantByTagInBothOrders) {
  ImportRun r;
  ASSERT_EQ(r.Clean("<div id=r>text<div id=s><table id=deep><tr><td>x</td></tr></table></div>"
                    "<table id=near><tr><td>y</td></tr></table></div>"),
            0);
  HtmlNode* root = ById(r.root(), "r");
  const HtmlTagInfo* table = FindHtmlTag("table");
  struct Case {
    int depth;
    int depth_first;
    const char* expected;
  } cases[] = {
      {0, 1, "-"},   {0, 0, "-"},     {1, 1, "near"}, {1, 0, "near"},
      {2, 1, "deep"}, {2, 0, "near"}, {50, 1, "deep"}, {50, 0, "near"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + " depth first " + std::to_string(c.depth_first));
    EXPECT_EQ(Id(FindDescendantByTag(root, table, c.depth, c.depth_first)), c.expected);
  }
  // The node itself, also at depth 0; a text node and a null tag never.
  EXPECT_EQ(Id(FindDescendantByTag(ById(r.root(), "near"), table, 0, 0)), "near");
  EXPECT_EQ(FindDescendantByTag(root, nullptr, 5, 1), nullptr);
  EXPECT_EQ(FindDescendantByTag(root->first, table, 5, 1), nullptr);
  // Cells below the outer table: depth counts the levels below the start.
  HtmlNode* near = ById(r.root(), "near");
  const HtmlTagInfo* td = FindHtmlTag("td");
  EXPECT_EQ(FindDescendantByTag(near, td, 1, 1), nullptr);
  EXPECT_NE(FindDescendantByTag(near, td, 3, 0), nullptr);
}

TEST(TreeLookupsTest, TextNodeAfterANodeAndBeyondAnEnd) {
  ImportRun r;
  ASSERT_EQ(r.Clean("<div id=r><p id=p1>one</p><p id=p2>two</p>three<p id=p4><b>four</b></p></div>"),
            0);
  HtmlNode* root = ById(r.root(), "r");
  HtmlNode* one = ById(r.root(), "p1")->first;
  HtmlNode* two = ById(r.root(), "p2")->first;
  HtmlNode* three = two->parent->next;
  HtmlNode* four = ById(r.root(), "p4")->first->first;
  struct Case {
    const char* name;
    const HtmlNode* after;
    DWORD minimum;
    const char* expected;
  } cases[] = {
      {"the first text", nullptr, 0, "'one'"},
      // after is met below p1, which has nothing after it; above p1 after
      // still stands, and p2's text is next.
      {"after a text in a child", one, 0, "'two'"},
      {"beyond an end", nullptr, one->spanEnd, "'two'"},
      {"beyond an end, to the text beside the children", nullptr, two->spanEnd, "'three'"},
      // after among the start's own children: forgotten there, its end
      // becomes the minimum.
      {"after the text beside the children", three, two->spanEnd, "'four'"},
      {"beyond the end of the last text", nullptr, 100, "-"},
      {"after a text that comes later is not met first", four, 0, "'one'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Id(FindTextNode(root, c.after, c.minimum)), c.expected);
  }
  EXPECT_EQ(Id(FindTextNode(one, nullptr, 0)), "'one'");
  EXPECT_EQ(FindTextNode(one, one, 0), nullptr);
  EXPECT_EQ(FindTextNode(nullptr, nullptr, 0), nullptr);
}

TEST(TreeLookupsTest, ElementsByAttributeValue) {
  ImportRun r;
  ASSERT_EQ(r.Clean("<div><a id=a1 href='http://Example.com/Page'>x</a><a id=a2 name=top>y</a>"
                    "<input id=c type=checkbox checked></div><a id=a3 HREF='other'>z</a>"),
            0);
  HtmlNode* start = FindHtmlElement(r.root(), "body");
  struct Case {
    const char* element;
    const char* attribute;
    const char* text;
    int contains;
    const char* expected;
  } cases[] = {
      {"a", "href", "HTTP://example.COM/page", 0, "a1"},
      {"A", "href", "example.com", 1, "a1"},
      {"a", "href", "example.com", 0, "-"},
      {"a", "href", "OTHER", 0, "a3"},
      {"a", "name", "top", 0, "a2"},
      {"input", "checked", "", 0, "c"},  // no value reads ""
      {"input", "checked", "", 1, "-"},  // and holds nothing
      {"a", "title", "x", 1, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " " + c.attribute + " " + c.text);
    EXPECT_EQ(Id(FindElementWithAttribute(start, c.element, c.attribute, c.text, c.contains)),
              c.expected);
  }
  EXPECT_EQ(FindElementWithAttribute(nullptr, "a", "href", "x", 1), nullptr);
}

// The LMBCS text back in UTF-8.
std::string Utf8(const char* lmbcs, DWORD length) {
  CSETINFO* utf8 = nullptr;
  CsetLoad(CSET_UTF8, &utf8);
  std::string out(length * 3 + 4, '\0');
  DWORD n = 0;
  CsetTranslate(lmbcs, length, out.data(), static_cast<DWORD>(out.size()), CSET_FROM_LMBCS, utf8, &n);
  CsetUnload(utf8);
  out.resize(n);
  return out;
}

TEST(TreeLookupsTest, TextNodeTextInLmbcs) {
  // A Latin-1 page: the cleaner decoded it, so the node holds UTF-8 and the
  // LMBCS text shows the page's characters.
  ImportRun latin;
  ASSERT_EQ(latin.Clean("<p id=p>Caf\xe9 \xfc" "ber na\xef" "ve</p>", "CharEncoding=latin1"), 0);
  HtmlNode* text = ById(latin.root(), "p")->first;
  char buffer[64];
  DWORD n = GetTextNodeText(latin.get(), text, buffer, sizeof buffer, nullptr, 0, 0);
  EXPECT_EQ(Utf8(buffer, n), "Caf\xc3\xa9 \xc3\xbc" "ber na\xc3\xafve");
  EXPECT_EQ(buffer[n], '\0');

  ImportRun r;
  const std::string full = "gr\xc3\xbc\xc3\x9f \xe2\x82\xac\xe2\x82\xac \xf0\x9f\x98\x80!";
  ASSERT_EQ(r.Clean("<pre id=p>  " + full + "  \n</pre><b id=b>x</b>"), 0);
  text = ById(r.root(), "p")->first;
  ASSERT_EQ(std::string(text->text, text->textLength), "  " + full + "  \n");
  // Trimmed; from a byte on (the blanks skipped or trimmed alike).
  n = GetTextNodeText(r.get(), text, buffer, sizeof buffer, nullptr, 1, 0);
  EXPECT_EQ(Utf8(buffer, n), full);
  n = GetTextNodeText(r.get(), text, buffer, sizeof buffer, nullptr, 1, 2);
  EXPECT_EQ(Utf8(buffer, n), full);
  n = GetTextNodeText(r.get(), text, buffer, sizeof buffer, nullptr, 0, 4);
  EXPECT_EQ(Utf8(buffer, n), full.substr(2) + "  \n");
  // Every buffer size: a NUL-terminated prefix of whole characters.
  const DWORD all = GetTextNodeText(r.get(), text, buffer, sizeof buffer, nullptr, 1, 0);
  for (DWORD size = 1; size <= all + 1; ++size) {
    char cut[64];
    std::memset(cut, 'z', sizeof cut);
    const DWORD got = GetTextNodeText(r.get(), text, cut, size, nullptr, 1, 0);
    ASSERT_LT(got, size);
    EXPECT_EQ(cut[got], '\0');
    EXPECT_EQ(cut[size], 'z') << "nothing written past the buffer";
    EXPECT_EQ(std::memcmp(cut, buffer, got), 0);
    const std::string back = Utf8(cut, got);
    EXPECT_EQ(full.compare(0, back.size(), back), 0) << size;
    // At most one character (an emoji: two pieces of three bytes) is cut.
    EXPECT_GE(got + 6, size - 1) << "cut no earlier than the last whole character";
  }
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(GetTextNodeText(r.get(), text, buffer, 0, "fallback", 0, 0), 0u);
  EXPECT_EQ(buffer[0], 'z') << "size 0 writes nothing";
  EXPECT_EQ(GetTextNodeText(r.get(), text, buffer, 1, "fallback", 0, 0), 0u);
  EXPECT_EQ(buffer[0], '\0');
  // Not a text node, no node: the fallback, cut to the buffer.
  n = GetTextNodeText(r.get(), ById(r.root(), "b"), buffer, 5, "fallback", 0, 0);
  EXPECT_EQ(std::string(buffer, n), "fall");
  n = GetTextNodeText(r.get(), nullptr, buffer, sizeof buffer, nullptr, 0, 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buffer[0], '\0');
  // A skip at or past the length is no skip.
  n = GetTextNodeText(r.get(), text, buffer, sizeof buffer, nullptr, 1, 1000);
  EXPECT_EQ(Utf8(buffer, n), full);
}

TEST(TreeLookupsTest, TextRecordsAttachedToTextNodes) {
  ImportRun r;
  r->basePtSize = 12;
  std::string long_text(kTextRecordTextLimit + 100, 'x');
  long_text += "\xc3\xa9nd";
  ASSERT_EQ(r.Clean("<div id=d>one<b>two</b></div><p id=p>three</p><p id=l>" + long_text + "</p>"), 0);
  HtmlNode* d = ById(r.root(), "d");
  AttachTextRecords(r.get(), d);
  auto words = [](const HtmlNode* n) {
    std::string s;
    for (const ImportRecord* rec = n->attachedRecord; rec != nullptr; rec = rec->next) {
      EXPECT_EQ(rec->data[7], 12) << "the base point size";
      EXPECT_EQ(rec->data[4], 1) << "face 1";
      s += std::to_string(rec->length) + (rec->length < 40 ? testing::RecordWord(rec) : "") + " ";
    }
    return s;
  };
  EXPECT_EQ(words(d->first), "11T:one ");
  EXPECT_EQ(words(d->first->next->first), "11T:two ");
  EXPECT_EQ(words(ById(r.root(), "p")->first), "13T:three ");
  EXPECT_EQ(d->attachedRecord, nullptr) << "elements get none";
  // The long text: two records that together hold its LMBCS text.
  const HtmlNode* l = ById(r.root(), "l")->first;
  ASSERT_NE(l->attachedRecord, nullptr);
  ASSERT_NE(l->attachedRecord->next, nullptr);
  EXPECT_EQ(l->attachedRecord->length, 8 + kTextRecordTextLimit);
  std::string lmbcs(l->attachedRecord->data + 8, kTextRecordTextLimit);
  lmbcs.append(l->attachedRecord->next->data + 8, l->attachedRecord->next->length - 8);
  EXPECT_EQ(Utf8(lmbcs.data(), static_cast<DWORD>(lmbcs.size())), long_text);
  // Nothing was queued; freeing a record's node leaves the document's
  // memory alone.
  EXPECT_EQ(r->queueHead, nullptr);
  FreeRecordNode(&r.session(), d->first->attachedRecord);
}

StyleDeclaration* Declarations(const char* name, const char* value) {
  auto* d = new StyleDeclaration;
  d->name = new char[std::strlen(name) + 1];
  std::strcpy(d->name, name);
  d->value = new char[std::strlen(value) + 1];
  std::strcpy(d->value, value);
  return d;
}

TEST(TreeLookupsTest, DeclarationsGoWithTheTree) {
  // The sanitizer's leak check at exit tells whether the lists were freed.
  for (int replace = 0; replace < 2; ++replace) {
    ImportRun r;
    ASSERT_EQ(r.Clean("<p id=a style='color:red'>x</p><p id=b>y</p>"), 0);
    HtmlNode* a = ById(r.root(), "a");
    HtmlNode* b = ById(r.root(), "b");
    ASSERT_EQ(SetNodeStyleDeclarations(r->document, a, Declarations("color", "red")), 0);
    ASSERT_EQ(SetNodeStyleDeclarations(r->document, b, Declarations("margin", "0")), 0);
    if (replace != 0) {
      ASSERT_EQ(SetNodeStyleDeclarations(r->document, a, Declarations("color", "blue")), 0);
      ASSERT_EQ(SetNodeStyleDeclarations(r->document, b, nullptr), 0);
      EXPECT_EQ(NodeStyleDeclarations(b), nullptr);
    }
    EXPECT_STREQ(NodeStyleDeclarations(a)->value, replace != 0 ? "blue" : "red");
    UnlinkHtmlNode(a);  // an unlinked node's list goes too
  }
  EXPECT_EQ(SetNodeStyleDeclarations(nullptr, nullptr, Declarations("x", "y")), 1028);
  // A document freed on its own frees its lists as well.
  HtmlDocument* doc = NewHtmlDocument();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(SetNodeStyleDeclarations(doc, doc->root, Declarations("x", "y")), 0);
  FreeHtmlDocument(doc);
}

}  // namespace
}  // namespace qv
