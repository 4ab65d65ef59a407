// The cleaner's document tree: the tag table, the per-document memory, node
// and attribute editing, the tree questions and the passes. Every walk is a
// loop over the links (no recursion), so nesting depth costs no stack.
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "core/optstring.h"
#include "options/htmlclean.h"

namespace qv {

namespace {

using namespace html_model;

constexpr DWORD kPB = kParagraphBlock;
constexpr DWORD kEV = kEmpty | kVoid;

// libtidy's tags (a test checks that it knows each of them), with the model
// bits of this program.
const HtmlTagInfo kTags[] = {
    {"a", 0}, {"abbr", 0}, {"acronym", 0}, {"address", kBlock}, {"align", kBlock | kPB},
    {"applet", 0}, {"area", kEV}, {"article", kBlock}, {"aside", kBlock}, {"audio", 0},
    {"b", 0}, {"base", kEV | kBlock}, {"basefont", kEV}, {"bdi", 0}, {"bdo", 0},
    {"bgsound", kEV}, {"big", 0}, {"blink", 0}, {"blockquote", kBlock | kPB},
    {"body", kBlock | kOptionalEnd}, {"br", kEV}, {"button", 0}, {"canvas", 0},
    {"caption", kBlock}, {"center", kBlock | kPB}, {"cite", 0}, {"code", 0},
    {"col", kEV | kBlock}, {"colgroup", kBlock | kOptionalEnd}, {"command", kEV},
    {"datalist", 0}, {"dd", kBlock | kOptionalEnd}, {"del", 0}, {"details", kBlock},
    {"dfn", 0}, {"dialog", kBlock}, {"dir", kBlock}, {"div", kBlock | kPB},
    {"dl", kBlock}, {"dt", kBlock | kOptionalEnd}, {"em", 0}, {"embed", kEV},
    {"fieldset", kBlock}, {"figcaption", kBlock}, {"figure", kBlock}, {"font", 0},
    {"footer", kBlock}, {"form", kBlock}, {"frame", kEV | kBlock}, {"frameset", kBlock},
    {"h1", kBlock | kPB}, {"h2", kBlock | kPB}, {"h3", kBlock | kPB}, {"h4", kBlock | kPB},
    {"h5", kBlock | kPB}, {"h6", kBlock | kPB}, {"head", kBlock | kOptionalEnd},
    {"header", kBlock}, {"hgroup", kBlock}, {"hr", kEV | kBlock},
    {"html", kBlock | kOptionalEnd}, {"i", 0}, {"iframe", kRawText}, {"ilayer", 0},
    {"img", kEV}, {"input", kEV}, {"ins", 0}, {"isindex", kEmpty}, {"kbd", 0},
    {"keygen", kEV}, {"label", 0}, {"layer", kBlock}, {"legend", kBlock},
    {"li", kBlock | kOptionalEnd}, {"link", kEV | kBlock}, {"listing", kBlock | kPre},
    {"main", kBlock}, {"map", 0}, {"mark", 0}, {"marquee", 0}, {"math", 0},
    {"menu", kBlock}, {"menuitem", 0}, {"meta", kEV | kBlock}, {"meter", 0},
    {"multicol", kBlock}, {"nav", kBlock}, {"nextid", kEmpty}, {"nobr", 0},
    {"noembed", kRawText}, {"noframes", kBlock | kRawText}, {"nolayer", 0}, {"nosave", 0},
    {"noscript", kBlock}, {"object", 0}, {"ol", kBlock | kPB}, {"optgroup", kOptionalEnd},
    {"option", kOptionalEnd}, {"output", 0}, {"p", kBlock | kPB}, {"param", kEV},
    {"picture", 0}, {"plaintext", kBlock | kRawText | kPre}, {"pre", kBlock | kPB | kPre},
    {"progress", 0}, {"q", 0}, {"rb", 0}, {"rbc", 0}, {"rp", 0}, {"rt", 0}, {"rtc", 0},
    {"ruby", 0}, {"s", 0}, {"samp", 0}, {"script", kRawText}, {"section", kBlock},
    {"select", 0}, {"server", 0}, {"servlet", 0}, {"small", 0}, {"source", kEV},
    {"spacer", kEmpty}, {"span", 0}, {"strike", 0}, {"strong", 0},
    {"style", kBlock | kRawText}, {"sub", 0}, {"summary", kBlock}, {"sup", 0}, {"svg", 0},
    {"table", kBlock | kTable}, {"tbody", kBlock | kRowGroup | kOptionalEnd},
    {"td", kBlock | kCell | kOptionalEnd}, {"template", 0}, {"textarea", kEscapable},
    {"tfoot", kBlock | kRowGroup | kOptionalEnd}, {"th", kBlock | kCell | kOptionalEnd},
    {"thead", kBlock | kRowGroup | kOptionalEnd}, {"time", 0},
    {"title", kBlock | kEscapable}, {"tr", kBlock | kRow | kOptionalEnd}, {"track", kEV},
    {"tt", 0}, {"u", 0}, {"ul", kBlock | kPB}, {"var", 0}, {"video", 0}, {"wbr", kEV},
    {"xmp", kBlock | kRawText | kPre},
    // The two this program adds: empty, inline and image-like.
    {"v:imagedata", kEmpty | kImageLike}, {"w:wrap", kEmpty | kImageLike},
};

}  // namespace

// The count includes the two tags added behind the sorted part, so valid indexes for HtmlTagAt run
// from 0 to this count minus one. HtmlTagAt does no range check itself.
size_t HtmlTagCount() { return sizeof kTags / sizeof kTags[0]; }
const HtmlTagInfo& HtmlTagAt(size_t index) { return kTags[index]; }

// A binary search that ignores case, so the main part of kTags must stay in alphabetical order: a
// tag inserted out of place would be missed, or hide others. The last two entries are out of order
// and get their own linear scan. A tag appended after them without changing the 2 here and in the
// scan below would break both searches. Returns null for a null or unknown name.
const HtmlTagInfo* FindHtmlTag(const char* name) {
  if (name == nullptr) return nullptr;
  size_t lo = 0;
  size_t hi = HtmlTagCount() - 2;  // the sorted part; the added two follow
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = strcasecmp(kTags[mid].name, name);
    if (c == 0) return &kTags[mid];
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  for (size_t i = HtmlTagCount() - 2; i < HtmlTagCount(); ++i) {
    if (strcasecmp(kTags[i].name, name) == 0) return &kTags[i];
  }
  return nullptr;
}

// Stricter than FindHtmlTag, because the spelling must match the table exactly: "table" gives 1,
// while "TABLE" is found by the search but gives 0.
int IsKnownHTMLTag(const char* name) {
  const HtmlTagInfo* tag = FindHtmlTag(name);
  return tag != nullptr && std::strcmp(tag->name, name) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Per-document memory: blocks of 64 KB (or one of the size asked for), each
// handed out from its start.

struct HtmlBlock {
  HtmlBlock* next;
  // Both size and used count bytes of data and leave out this header, so size - used is the room
  // left and used never passes size.
  size_t size;
  size_t used;
  // The struct is allocated with extra room behind it, so data really runs for size bytes. The
  // alignment goes with the rounding in HtmlDocAlloc, which keeps used a multiple of 16.
  alignas(16) unsigned char data[1];
};

namespace {
constexpr size_t kHtmlBlockSize = 64 * 1024;
}

// Returns null when memory runs out, unlike the node and string makers below, which throw
// std::bad_alloc. If the root cannot be made, the half-built document is released first.
HtmlDocument* NewHtmlDocument() {
  auto* doc = new (std::nothrow) HtmlDocument;
  if (doc == nullptr) return nullptr;
  try {
    doc->root = NewHtmlNode(doc, HtmlNodeKind::kRoot, nullptr);
  } catch (const std::bad_alloc&) {
    FreeHtmlDocument(doc);
    return nullptr;
  }
  return doc;
}

void FreeHtmlDocument(HtmlDocument* doc) {
  if (doc == nullptr) return;
  // The hook runs while the blocks still exist, so it can still read nodes and strings of the
  // document. It must stay ahead of the loop that frees them.
  if (doc->releaseSlots != nullptr) doc->releaseSlots(doc);
  for (HtmlBlock* b = doc->blocks; b != nullptr;) {
    HtmlBlock* next = b->next;
    std::free(b);
    b = next;
  }
  delete doc;
}

// Pieces are not freed one by one; they live until FreeHtmlDocument, and their bytes are not
// cleared. Failure throws std::bad_alloc and leaves the block list as it was.
void* HtmlDocAlloc(HtmlDocument* doc, size_t size) {
  // Rounds up to a multiple of 16, so the next piece starts aligned: 20 becomes 32, and 32 stays
  // 32.
  size = (size + 15) & ~static_cast<size_t>(15);
  HtmlBlock* b = doc->blocks;
  if (b == nullptr || b->size - b->used < size) {
    // A piece over a quarter of a block (16384 bytes) that does not fit gets a block of exactly
    // its size. Smaller ones start a fresh 64 KB block, and what was left in the old one stays
    // unused.
    const size_t want = size > kHtmlBlockSize / 4 ? size : kHtmlBlockSize;
    auto* fresh = static_cast<HtmlBlock*>(std::malloc(offsetof(HtmlBlock, data) + want));
    if (fresh == nullptr) throw std::bad_alloc();
    fresh->size = want;
    fresh->used = 0;
    if (b != nullptr && want != kHtmlBlockSize) {
      // A large single piece goes behind the current block, which keeps
      // serving small ones.
      fresh->next = b->next;
      b->next = fresh;
    } else {
      fresh->next = b;
      doc->blocks = fresh;
    }
    b = fresh;
  }
  void* p = b->data + b->used;
  b->used += size;
  return p;
}

// The copy is always terminated, and text may be null when length is 0. The source need not be
// terminated, since exactly length bytes are read.
char* HtmlDocString(HtmlDocument* doc, const char* text, size_t length) {
  char* s = static_cast<char*>(HtmlDocAlloc(doc, length + 1));
  if (length > 0) std::memcpy(s, text, length);
  s[length] = '\0';
  return s;
}

// Gives a node that is linked to nothing; the caller places it with AppendHtmlChild or
// PrependHtmlChild. The name is copied with its case kept, while tag points into the static table.
// An unknown name leaves tag null and model 0, so tests on model bits fail for it.
HtmlNode* NewHtmlNode(HtmlDocument* doc, HtmlNodeKind kind, const char* name) {
  auto* n = static_cast<HtmlNode*>(HtmlDocAlloc(doc, sizeof(HtmlNode)));
  // Block memory is not cleared, so this is what makes the links, the attribute list and the text
  // length start out empty. The fields must be set after it.
  std::memset(n, 0, sizeof *n);
  n->kind = kind;
  if (name != nullptr) {
    n->name = HtmlDocString(doc, name, std::strlen(name));
    n->tag = FindHtmlTag(name);
    if (n->tag != nullptr) n->model = n->tag->model;
  }
  return n;
}

// The child must not be in a tree already. Its old siblings and parent would keep pointing at it,
// so call UnlinkHtmlNode first when moving a node.
void AppendHtmlChild(HtmlNode* parent, HtmlNode* child) {
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last != nullptr) {
    parent->last->next = child;
  } else {
    parent->first = child;
  }
  parent->last = child;
}

void PrependHtmlChild(HtmlNode* parent, HtmlNode* child) {
  child->parent = parent;
  child->prev = nullptr;
  child->next = parent->first;
  if (parent->first != nullptr) {
    parent->first->prev = child;
  } else {
    parent->last = child;
  }
  parent->first = child;
}

// The node keeps its children, and its memory stays with the document. Its own links are cleared,
// so a walk must save next or parent before calling this. Without a parent, only the siblings are
// joined up.
void UnlinkHtmlNode(HtmlNode* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else if (node->parent != nullptr) {
    node->parent->first = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else if (node->parent != nullptr) {
    node->parent->last = node->prev;
  }
  node->parent = node->prev = node->next = nullptr;
}

// Puts the children in the node's place, in order: A, N(x, y), B becomes A, x, y, B. Returns where
// a walk should go on: the first child if there was one, otherwise the next sibling, which may be
// null. The node ends up detached and childless, so the caller must not step on from it.
HtmlNode* UnwrapHtmlNode(HtmlNode* node) {
  HtmlNode* first = node->first;
  if (first == nullptr) {
    HtmlNode* next = node->next;
    UnlinkHtmlNode(node);
    return next;
  }
  HtmlNode* last = node->last;
  // Parents are changed before last->next is joined to the following sibling, so this loop stops
  // at the last child and does not run on into the siblings.
  for (HtmlNode* c = first; c != nullptr; c = c->next) c->parent = node->parent;
  first->prev = node->prev;
  last->next = node->next;
  if (node->prev != nullptr) {
    node->prev->next = first;
  } else if (node->parent != nullptr) {
    node->parent->first = first;
  }
  if (node->next != nullptr) {
    node->next->prev = last;
  } else if (node->parent != nullptr) {
    node->parent->last = last;
  }
  node->parent = node->prev = node->next = node->first = node->last = nullptr;
  return first;
}

HtmlAttr* FindHtmlAttr(const HtmlNode* node, const char* name) {
  for (HtmlAttr* a = node->attrs; a != nullptr; a = a->next) {
    if (strcasecmp(a->name, name) == 0) return a;
  }
  return nullptr;
}

// An existing attribute keeps its place and the spelling of its name; only the value changes. A
// null value is stored as null, not as an empty string, so readers of value must check for it.
void SetHtmlAttr(HtmlDocument* doc, HtmlNode* node, const char* name, const char* value) {
  HtmlAttr* a = FindHtmlAttr(node, name);
  // Copied before the old value is replaced, so value may point into the attribute being changed.
  char* v = value != nullptr ? HtmlDocString(doc, value, std::strlen(value)) : nullptr;
  if (a != nullptr) {
    a->value = v;
    return;
  }
  a = static_cast<HtmlAttr*>(HtmlDocAlloc(doc, sizeof(HtmlAttr)));
  a->name = HtmlDocString(doc, name, std::strlen(name));
  a->value = v;
  a->next = nullptr;
  HtmlAttr** tail = &node->attrs;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = a;
}

// Matches by address, not by name, and does nothing if attr is not in this node's list. The
// pointer to the link makes the first attribute no special case.
void RemoveHtmlAttr(HtmlNode* node, HtmlAttr* attr) {
  for (HtmlAttr** p = &node->attrs; *p != nullptr; p = &(*p)->next) {
    if (*p == attr) {
      *p = attr->next;
      return;
    }
  }
}

// Accepts null, which lets callers pass first or last of a childless node without a check.
bool HtmlNodeIs(const HtmlNode* node, const char* name) {
  return node != nullptr && node->kind == HtmlNodeKind::kElement && node->name != nullptr &&
         strcasecmp(node->name, name) == 0;
}

// Gives the next node in document order, or null once the climb reaches top. With into_children
// false, the subtree of node is skipped. If top is the starting node, the walk stays inside it; if
// top is its parent, the walk also covers the following siblings, which is how the passes below
// use it.
HtmlNode* NextHtmlNode(HtmlNode* node, const HtmlNode* top, bool into_children) {
  if (into_children && node->first != nullptr) return node->first;
  while (node != nullptr && node != top) {
    if (node->next != nullptr) return node->next;
    node = node->parent;
  }
  return nullptr;
}

// Gives each node the range of text it covers, counted in textLength units over the whole
// document. For a p holding the text "ab" and then a b holding "c", p gets 0 to 3, the first text
// 0 to 2, and b 2 to 3. A node without text gets an equal start and end. The numbers go stale when
// the tree or a text changes.
void NumberHtmlTree(HtmlDocument* doc) {
  if (doc == nullptr || doc->root == nullptr) return;
  HtmlNode* const top = doc->root;
  DWORD at = 0;
  HtmlNode* n = top;
  for (;;) {
    n->spanStart = at;
    if (n->kind == HtmlNodeKind::kText) at += n->textLength;
    if (n->first != nullptr) {
      n = n->first;
      continue;
    }
    n->spanEnd = at;
    // Up to the next node that has a following sibling, closing each
    // parent on the way: everything below it has been counted.
    while (n != top && n->next == nullptr) {
      n = n->parent;
      n->spanEnd = at;
    }
    if (n == top) return;
    n = n->next;
  }
}

// The search includes from itself and stays within its subtree, returning the first match in
// document order.
HtmlNode* FindHtmlElement(HtmlNode* from, const char* name) {
  for (HtmlNode* n = from; n != nullptr; n = NextHtmlNode(n, from)) {
    if (HtmlNodeIs(n, name)) return n;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Tree questions.

namespace {

bool BeginsNoCase(const char* text, const char* prefix) {
  return text != nullptr && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The chain of node and its following siblings, with all their descendants.
template <typename Visit>
void WalkChain(const HtmlNode* chain, Visit visit) {
  // Each start is its own top, so the inner walk ends with that subtree and this loop moves to the
  // sibling. The result of visit decides whether a node's children are entered.
  for (const HtmlNode* start = chain; start != nullptr; start = start->next) {
    const HtmlNode* n = start;
    while (n != nullptr) {
      const bool into = visit(n);
      n = NextHtmlNode(const_cast<HtmlNode*>(n), start, into);
    }
  }
}

}  // namespace

// Counts only an img whose src begins with http: or https:, in either case; a relative path or a
// cid: address does not. Once one is found, the visitor refuses to enter children, which shortens
// the rest of the walk.
int HasRemoteImages(const HtmlNode* node) {
  int found = 0;
  WalkChain(node, [&](const HtmlNode* n) {
    if (found) return false;
    if (HtmlNodeIs(n, "img")) {
      const HtmlAttr* src = FindHtmlAttr(n, "src");
      if (src != nullptr &&
          (BeginsNoCase(src->value, "http:") || BeginsNoCase(src->value, "https:"))) {
        found = 1;
      }
    }
    return true;
  });
  return found;
}

// The depth argument is the number of tables already above the chain, and a limit of 0 means 8. A
// table counts when its children are entered: with limit 2 and depth 0, entering the third nested
// table makes 3 and returns 1.
int TableNestingExceeds(const HtmlNode* nodes, int limit, int depth) {
  if (limit == 0) limit = 8;
  if (depth > limit) return 1;
  // Walk every node under the chain, counting the tables above each.
  for (const HtmlNode* start = nodes; start != nullptr; start = start->next) {
    const HtmlNode* n = start;
    int d = depth;
    while (n != nullptr) {
      if (n->first != nullptr) {
        const int inner = d + ((n->model & html_model::kTable) != 0 ? 1 : 0);
        if (inner > limit) return 1;
        d = inner;
        n = n->first;
        continue;
      }
      while (n != nullptr && n != start && n->next == nullptr) {
        n = n->parent;
        // Undoes the count made on entering this table, so tables side by side do not add up.
        if (n != nullptr && (n->model & html_model::kTable) != 0) --d;
      }
      if (n == nullptr || n == start) break;
      n = n->next;
    }
  }
  return 0;
}

// Looks at the direct children of the first head. The out buffer must hold 32 characters, the size
// passed on below, and is set to empty before any early return.
int GetMetaCharset(const HtmlDocument* doc, char* out) {
  out[0] = '\0';
  if (doc == nullptr || doc->root == nullptr) return 0;
  HtmlNode* head = FindHtmlElement(doc->root, "head");
  if (head == nullptr) return 0;
  for (HtmlNode* m = head->first; m != nullptr; m = m->next) {
    if (!HtmlNodeIs(m, "meta")) continue;
    // The old form names the content type in http-equiv; both are read.
    const HtmlAttr* name = FindHtmlAttr(m, "name");
    // Falls back to http-equiv when name is absent, has no value or says something else; a meta
    // passing neither test is skipped.
    if (name == nullptr || name->value == nullptr || strcasecmp(name->value, "content-type") != 0)
      name = FindHtmlAttr(m, "http-equiv");
    if (name == nullptr || name->value == nullptr || strcasecmp(name->value, "content-type") != 0)
      continue;
    const HtmlAttr* content = FindHtmlAttr(m, "content");
    if (content == nullptr || content->value == nullptr) continue;
    if (GetOptionText(content->value, "charset=", out, 32) != 0 && out[0] != '\0') return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The passes.

void UnwrapRowGroups(HtmlNode* node) {
  // With the parent as top, the walk covers node and its following siblings. If node is itself a
  // row group it gets detached, so a caller must reach the rows through the parent afterwards.
  HtmlNode* top = node != nullptr ? node->parent : nullptr;
  HtmlNode* n = node;
  while (n != nullptr) {
    if ((n->model & html_model::kRowGroup) != 0) {
      if (n->first != nullptr) {
        n = UnwrapHtmlNode(n);  // the moved rows come next
        continue;
      }
      // Both links are saved here because UnlinkHtmlNode clears them.
      HtmlNode* next = n->next;
      HtmlNode* parent = n->parent;
      UnlinkHtmlNode(n);
      if (next == nullptr) {
        // Go on after the parent's chain, as the walk would.
        n = parent;
        while (n != nullptr && n != top && n->next == nullptr) n = n->parent;
        n = (n == nullptr || n == top) ? nullptr : n->next;
        continue;
      }
      n = next;
      continue;
    }
    n = NextHtmlNode(n, top);
  }
}

namespace {

// Means a text of length 0; a single space does not count as empty.
bool IsEmptyText(const HtmlNode* n) {
  return n != nullptr && n->kind == HtmlNodeKind::kText && n->textLength == 0;
}
bool IsBr(const HtmlNode* n) { return HtmlNodeIs(n, "br"); }
bool IsWrapper(const HtmlNode* n) {
  return HtmlNodeIs(n, "font") || HtmlNodeIs(n, "span") || HtmlNodeIs(n, "div") ||
         HtmlNodeIs(n, "p");
}
// True for exactly one child, so a childless wrapper does not pass and is not treated as an empty
// wrapper below.
bool OnlyChild(const HtmlNode* n) { return n->first != nullptr && n->first == n->last; }
bool EmptyOrBr(const HtmlNode* n) { return IsEmptyText(n) || IsBr(n); }

// A wrapper holding only an empty text or a br, or a div or p holding only
// a font or span that holds only one of them.
bool IsEmptyWrapper(const HtmlNode* l) {
  if (IsWrapper(l) && OnlyChild(l) && EmptyOrBr(l->first)) return true;
  if ((HtmlNodeIs(l, "div") || HtmlNodeIs(l, "p")) && OnlyChild(l) &&
      (HtmlNodeIs(l->first, "font") || HtmlNodeIs(l->first, "span")) && OnlyChild(l->first) &&
      EmptyOrBr(l->first->first))
    return true;
  return false;
}

}  // namespace

// Trims at most one trailing node from each cell, li or body it visits. The trimming happens when
// the parent is visited, before its children, so the walk never stands on a node that was just
// unlinked.
void TrimCellBreaks(HtmlNode* node) {
  HtmlNode* top = node != nullptr ? node->parent : nullptr;
  HtmlNode* n = node;
  while (n != nullptr) {
    if ((n->model & html_model::kCell) != 0 && n->first != nullptr) {
      HtmlNode* l = n->last;
      if (IsBr(l) || IsEmptyWrapper(l)) UnlinkHtmlNode(l);
    } else if (IsBr(n) && n->next != nullptr && n->next->kind == HtmlNodeKind::kText &&
               n->next->textLength == 1 && n->next->text[0] == ' ' &&
               n->next->next != nullptr && (n->next->next->model & html_model::kParagraphBlock) != 0) {
      // The block is saved first, since unlinking the space clears its next link. The walk then
      // goes straight on at the block.
      HtmlNode* block = n->next->next;
      UnlinkHtmlNode(n->next);
      n = block;
      continue;
    } else if (HtmlNodeIs(n, "li") && IsBr(n->last)) {
      UnlinkHtmlNode(n->last);
    } else if (HtmlNodeIs(n, "body") && n->last != nullptr) {
      HtmlNode* l = n->last;
      if (EmptyOrBr(l) || IsEmptyWrapper(l)) UnlinkHtmlNode(l);
    }
    n = NextHtmlNode(n, top);
  }
}

// Cuts a rowspan down to the rows that exist from the cell's row onward. With rowspan 5 and 3 rows
// left it becomes "3"; with only its own row left, the attribute is removed.
void ClampRowSpans(HtmlDocument* doc, HtmlNode* node) {
  HtmlNode* top = node != nullptr ? node->parent : nullptr;
  for (HtmlNode* n = node; n != nullptr; n = NextHtmlNode(n, top)) {
    if ((n->model & html_model::kCell) == 0) continue;
    HtmlAttr* span = FindHtmlAttr(n, "rowspan");
    if (span == nullptr) continue;
    const long want = span->value != nullptr ? std::strtol(span->value, nullptr, 10) : 0;
    // A missing value or one that is not a number reads as 0, so it is removed along with 0, 1 and
    // negative values.
    if (want < 2) {
      RemoveHtmlAttr(n, span);
      continue;
    }
    long k = 0;
    // The cell's own row counts as the first. The count stops soon after passing want, so a small
    // span in a long table does not scan all its rows.
    for (HtmlNode* r = n->parent; r != nullptr && k <= want; r = r->next) {
      if (!HtmlNodeIs(r, "tr") && !HtmlNodeIs(r, "th")) break;
      ++k;
    }
    if (n->parent == nullptr) k = 0;
    if (k >= want) continue;
    if (k >= 2) {
      char text[24];
      std::snprintf(text, sizeof text, "%d", static_cast<int>(k));
      // The digits are copied into document memory because text is a local buffer that ends with
      // this block.
      span->value = HtmlDocString(doc, text, std::strlen(text));
    } else {
      RemoveHtmlAttr(n, span);
    }
  }
}

void StripFormElements(HtmlNode* node) {
  for (HtmlNode* n = node; n != nullptr;) {
    if (HtmlNodeIs(n, "input") || HtmlNodeIs(n, "form")) {
      // The children take the element's place and are looked at next, so a form directly inside a
      // form goes too. An input without children simply drops out. If node itself is unwrapped,
      // the caller's pointer names a detached node.
      n = UnwrapHtmlNode(n);
    } else {
      n = n->next;
    }
  }
}

}  // namespace qv
