// libFuzzer: the HTML import's tree lookups. The first byte chooses the
// input encoding and the shape of the lookups' arguments; the rest is HTML,
// cleaned from memory. From every node every lookup is asked with element,
// attribute and tag names and values taken from the tree (and from the
// input's bytes), the text of every text node is read into buffers of
// several sizes, text records are attached, and a few text runs and
// declaration lists go into the queue and the nodes' slots. Each answer is
// checked against what the lookup promises; a broken promise aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "LSXLsiSession.h"
#include "htmlimport/import_context.h"
#include "htmlimport/import_queue.h"
#include "htmlimport/tree_lookups.h"
#include "session/xmlprops.h"

namespace {

const char* const kEncodings[] = {"utf8", "latin1", "raw", "ascii"};

void Check(bool promise) {
  if (!promise) std::abort();
}

bool Named(const qv::HtmlNode* n, const char* name) {
  return n->kind == qv::HtmlNodeKind::kElement && n->name != nullptr && name != nullptr &&
         strcasecmp(n->name, name) == 0;
}

// True when n lies in the subtree of top or below one of top's following
// siblings.
bool Reachable(const qv::HtmlNode* top, const qv::HtmlNode* n) {
  for (const qv::HtmlNode* a = n; a != nullptr; a = a->parent) {
    for (const qv::HtmlNode* s = top; s != nullptr; s = s->next)
      if (a == s) return true;
  }
  return false;
}

qv::StyleDeclaration* OneDeclaration(const std::string& name) {
  auto* d = new qv::StyleDeclaration;
  d->name = new char[name.size() + 1];
  std::memcpy(d->name, name.c_str(), name.size() + 1);
  d->value = new char[2]{'x', '\0'};
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every node asks every lookup over the whole tree: only the input's first
  // 4 KB are read, so that this stays quick.
  if (size == 0) return 0;
  if (size > 4096) size = 4096;
  static qv::LSXLsiSession* session = new qv::LSXLsiSession;
  const unsigned flags = data[0];
  const std::string html(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string options = std::string("CharEncoding=") + kEncodings[flags & 3];
  qv::HTMLImport* import = qv::NewHtmlImport(session);
  if (import == nullptr) return 0;
  import->rightToLeft = (flags >> 2) & 1;
  if (qv::CleanHTMLText(html.data(), static_cast<qv::DWORD>(html.size()), options.c_str(), nullptr,
                        import, nullptr) != 0 ||
      import->document == nullptr) {
    qv::FreeHtmlImport(import);
    return 0;
  }
  qv::HtmlNode* root = import->document->root;
  std::vector<qv::HtmlNode*> nodes;
  std::vector<std::string> names = {"p", "table"};
  std::vector<std::string> attributes = {"id"};
  std::vector<std::string> values = {html.substr(0, 3)};
  for (qv::HtmlNode* n = root; n != nullptr; n = qv::NextHtmlNode(n, root)) {
    nodes.push_back(n);
    if (n->kind != qv::HtmlNodeKind::kElement) continue;
    if (n->name != nullptr) names.push_back(n->name);
    for (const qv::HtmlAttr* a = n->attrs; a != nullptr; a = a->next) {
      attributes.push_back(a->name);
      if (a->value != nullptr) values.push_back(a->value);
    }
  }
  // Spans: every node within its parent's, in document order.
  for (const qv::HtmlNode* n : nodes) {
    Check(n->spanStart <= n->spanEnd);
    if (n->kind == qv::HtmlNodeKind::kText) Check(n->spanEnd - n->spanStart == n->textLength);
    if (n->parent != nullptr)
      Check(n->spanStart >= n->parent->spanStart && n->spanEnd <= n->parent->spanEnd);
    if (n->prev != nullptr) Check(n->prev->spanEnd <= n->spanStart);
  }
  const unsigned shape = flags >> 3;
  for (size_t i = 0; i < nodes.size(); ++i) {
    qv::HtmlNode* n = nodes[i];
    const std::string& name = names[(i + shape) % names.size()];
    const std::string& attribute = attributes[(i * 3 + shape) % attributes.size()];
    const std::string& value = values[(i * 5 + shape) % values.size()];
    qv::HtmlNode* after = nodes[(i * 7 + shape) % nodes.size()];
    int passed = 0;
    qv::HtmlNode* hit = qv::FindHTMLElement(n, name.c_str(), "b", nullptr, &passed);
    if (hit != nullptr) Check((Named(hit, name.c_str()) || Named(hit, "b")) && Reachable(n, hit));
    passed = 0;
    hit = qv::FindHTMLElement(n, name.c_str(), nullptr, after, &passed);
    if (hit != nullptr) Check(Named(hit, name.c_str()) && hit != after && passed != 0);
    hit = qv::FindElementWithAttribute(n, name.c_str(), attribute.c_str(), value.c_str(),
                                       static_cast<int>(i & 1));
    if (hit != nullptr) Check(Named(hit, name.c_str()) && qv::FindHTMLAttribute(hit, attribute.c_str()) != nullptr);
    const qv::HtmlTagInfo* tag = qv::FindHtmlTag(name.c_str());
    const int depth = static_cast<int>((i + shape) % 6);
    hit = qv::FindDescendantByTag(n, tag, depth, static_cast<int>(shape & 1));
    if (hit != nullptr) {
      Check(hit->tag == tag && hit->kind != qv::HtmlNodeKind::kText);
      int levels = 0;
      for (const qv::HtmlNode* a = hit; a != n; a = a->parent) {
        Check(a != nullptr);
        ++levels;
      }
      Check(levels <= depth);
    }
    const qv::DWORD minimum = (shape & 2) != 0 ? after->spanEnd : 0;
    hit = qv::FindTextNode(n, after, minimum);
    if (hit != nullptr) {
      Check(hit->kind == qv::HtmlNodeKind::kText && hit->spanEnd > hit->spanStart && hit != after);
      Check(hit->spanStart >= n->spanStart && hit->spanEnd <= n->spanEnd);
    }
    const char* v = qv::GetHTMLAttributeValue(n, attribute.c_str());
    Check((v != nullptr) == (qv::FindHTMLAttribute(n, attribute.c_str()) != nullptr));
    if (n->kind == qv::HtmlNodeKind::kText) {
      char small[9];
      for (qv::DWORD cap : {0u, 1u, 2u, 5u, 9u}) {
        std::memset(small, 'z', sizeof small);
        const qv::DWORD got = qv::GetTextNodeText(import, n, small, cap, value.c_str(),
                                                  static_cast<int>(cap & 1), cap + shape % 3);
        Check(cap == 0 ? got == 0 && small[0] == 'z' : got < cap && small[got] == '\0');
      }
      std::vector<char> large(n->textLength * 2 + 16);
      const qv::DWORD got = qv::GetTextNodeText(import, n, large.data(),
                                                static_cast<qv::DWORD>(large.size()), nullptr, 0, 0);
      Check(got < large.size() && large[got] == '\0');
      if (i % 4 == 0) qv::AppendTextRun(large.data(), got, nullptr, import);
    }
    if (i % 5 == 0) qv::SetNodeStyleDeclarations(import->document, n, OneDeclaration(attribute));
    if (i % 9 == 0) qv::AddImportBeginRecord(0xFF85, 0, import);
    if (i % 11 == 0) {
      import->queueCursor = import->queueHead;
      qv::AppendTextRun("", 0, nullptr, import);
    }
  }
  qv::AttachTextRecords(import, root);
  // The queue: linked both ways, from its head to its tail.
  const qv::ImportRecord* prev = nullptr;
  for (const qv::ImportRecord* r = import->queueHead; r != nullptr; prev = r, r = r->next) {
    Check(r->prev == prev && r->data != nullptr);
    if (r->length % 2 != 0) Check(r->data[r->length] == 0);
  }
  Check(import->queueTail == prev);
  qv::FreeHtmlImport(import);
  return 0;
}
