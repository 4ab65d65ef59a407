// Test helpers of the HTML import: an import context of a fresh session,
// a cleaned tree, nodes by path and the queue written as a short text.
#pragma once
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "htmlimport/import_context.h"
#include "htmlimport/import_queue.h"
#include "options/text.h"
#include "records/rtnotes.h"

namespace qv::testing {

// An import context of its own session, with HTML cleaned into it.
class ImportRun {
 public:
  ImportRun() : import_(NewHtmlImport(&session_)) {}
  ~ImportRun() { FreeHtmlImport(import_); }
  ImportRun(const ImportRun&) = delete;
  ImportRun& operator=(const ImportRun&) = delete;

  HTMLImport* get() { return import_; }
  HTMLImport* operator->() { return import_; }
  LSXLsiSession& session() { return session_; }

  // Cleans the HTML into the context: the cleaner's status.
  STATUS Clean(const std::string& html, const char* options = "") {
    return CleanHTMLText(html.data(), static_cast<DWORD>(html.size()), options, nullptr,
                         import_, nullptr);
  }
  HtmlNode* root() { return import_->document != nullptr ? import_->document->root : nullptr; }

 private:
  LSXLsiSession session_;
  HTMLImport* import_;
};

// The node at a path of child indices from the root ("" the root, "1/0"
// the first child of the root's second child); null when there is none.
inline HtmlNode* NodeAt(HtmlNode* root, const std::string& path) {
  HtmlNode* n = root;
  size_t at = 0;
  while (n != nullptr && at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    int index = std::stoi(path.substr(at, end - at));
    n = n->first;
    while (n != nullptr && index-- > 0) n = n->next;
    at = end + 1;
  }
  return n;
}

// The path of a node (as NodeAt reads it); "-" for null.
inline std::string PathOf(const HtmlNode* n) {
  if (n == nullptr) return "-";
  std::string path;
  while (n->parent != nullptr) {
    int index = 0;
    for (const HtmlNode* s = n->parent->first; s != n; s = s->next) ++index;
    path = std::to_string(index) + (path.empty() ? "" : "/") + path;
    n = n->parent;
  }
  return path;
}

// The first element whose id attribute is id, depth first; null when none.
inline HtmlNode* ById(HtmlNode* root, const char* id) {
  for (HtmlNode* n = root; n != nullptr; n = NextHtmlNode(n, root)) {
    const HtmlAttr* a = n->kind == HtmlNodeKind::kElement ? FindHtmlAttr(n, "id") : nullptr;
    if (a != nullptr && a->value != nullptr && std::string(a->value) == id) return n;
  }
  return nullptr;
}

// One queued record as a short word: a text record "T:" and its text ("R:"
// for right-to-left), any other "xNN" (its signature in hex) with ":len"
// when its length is not 2.
inline std::string RecordWord(const ImportRecord* r) {
  if (r->signature == 0xFF85 || r->signature == 0xFFE4) {
    return std::string(r->signature == 0xFF85 ? "T:" : "R:") +
           std::string(r->data + 8, r->length > 8 ? r->length - 8 : 0);
  }
  char word[32];
  std::snprintf(word, sizeof word, "x%X", r->signature);
  std::string s = word;
  if (r->length != 2) s += ":" + std::to_string(r->length);
  return s;
}

// The queue from its head, one word a record, the cursor's marked "*".
inline std::string QueueText(const HTMLImport* q) {
  std::string s;
  for (const ImportRecord* r = q->queueHead; r != nullptr; r = r->next) {
    if (!s.empty()) s += " ";
    s += RecordWord(r);
    if (r == q->queueCursor) s += "*";
  }
  return s;
}

}  // namespace qv::testing
