// The order of a collection: its documents by title, or its categories by
// their two values, each category's documents by title, and the list
// rebuilt category by category. Every sort is stable: equal entries keep
// their order, ascending or descending, so the result is the one a stable
// exchange sort with the same comparisons gives, in n log n steps.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "VexilCollection.h"
#include "core/optstring.h"

namespace qv {

namespace {

// How one sort compares: off, descending, case-sensitive (byte order), or by
// the leading numbers of the texts.
struct SortKey {
  bool on = true;
  bool descending = false;
  bool caseSensitive = false;
  bool numeric = false;
};

SortKey ReadSortKey(const char* options, const char* key) {
  SortKey k;
  char value[kOptionValueBufferSize];
  if (!GetOptionValue(options, key, value)) return k;
  if (FindKeyword(value, "no") != nullptr) {
    k.on = false;
    return k;
  }
  k.descending = FindKeyword(value, "desc") != nullptr;
  k.caseSensitive = FindKeyword(value, "case") != nullptr || FindKeyword(value, "sens") != nullptr;
  k.numeric = FindKeyword(value, "num") != nullptr;
  return k;
}

// The leading number of a text; a text without one (or a NaN, which no
// order could place) reads as 0.
double LeadingNumber(const char* text) {
  const double d = std::strtod(text, nullptr);
  return std::isnan(d) ? 0 : d;
}

int Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// -1, 0 or 1 as a sorts before, with or after b in ascending order.
int Compare(const SortKey& k, const char* a, const char* b) {
  if (k.numeric) {
    const double x = LeadingNumber(a);
    const double y = LeadingNumber(b);
    return (x > y) - (x < y);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    const int x = k.caseSensitive ? *p : Fold(*p);
    const int y = k.caseSensitive ? *q : Fold(*q);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// Whether a must come after b under the key (never for equal texts).
bool After(const SortKey& k, const char* a, const char* b) {
  const int r = Compare(k, a, b);
  return k.descending ? r < 0 : r > 0;
}

// A stable merge sort of a singly linked list whose link is reached through
// next(node) (a reference); after(a, b) says a must follow b. Returns the
// new head; the last node's link is null.
template <typename Node, typename Next, typename AfterFn>
Node* MergeSort(Node* head, Next next, AfterFn after) {
  if (head == nullptr || next(head) == nullptr) return head;
  // Split in the middle.
  Node* slow = head;
  for (Node* fast = next(head); fast != nullptr && next(fast) != nullptr; fast = next(next(fast)))
    slow = next(slow);
  Node* right = next(slow);
  next(slow) = nullptr;
  Node* left = MergeSort(head, next, after);
  right = MergeSort(right, next, after);
  // Merge: the right entry goes first only when the left one must follow it.
  Node* merged = nullptr;
  Node** tail = &merged;
  while (left != nullptr && right != nullptr) {
    if (after(left, right)) {
      *tail = right;
      right = next(right);
    } else {
      *tail = left;
      left = next(left);
    }
    tail = &next(*tail);
  }
  *tail = left != nullptr ? left : right;
  return merged;
}

CollectionTitle* TitleOf(vexil_collection* node) {
  return (node->flags & kDocNodeTitled) ? static_cast<CollectionTitle*>(node->data) : nullptr;
}

const char* TitleText(vexil_collection* node) {
  const CollectionTitle* title = TitleOf(node);
  return title != nullptr ? title->text : "";
}

}  // namespace

int VexilCollection::SortCollection(const char* title, const char* category1,
                                    const char* category2, const char* options) {
  if (SetTitleAndCats(title, category1, category2, options) != 0 || status != 0) return 0;
  char value[kOptionValueBufferSize];
  if (GetOptionValue(options, "Sort=", value) && !EqualsNoCase(value, "Yes")) return 1;
  const SortKey title_key = ReadSortKey(options, "TitleSort=");
  const SortKey category1_key = ReadSortKey(options, "Cat1Sort=");
  const SortKey category2_key = ReadSortKey(options, "Cat2Sort=");

  auto doc_next = [](vexil_collection* n) -> vexil_collection*& { return n->next; };
  auto by_title = [&](vexil_collection* a, vexil_collection* b) {
    return After(title_key, TitleText(a), TitleText(b));
  };

  if (firstCategory == nullptr) {
    if (title_key.on) firstDoc = MergeSort(firstDoc, doc_next, by_title);
    lastDoc = firstDoc;
    while (lastDoc != nullptr && lastDoc->next != nullptr) lastDoc = lastDoc->next;
    return 1;
  }

  if (category1_key.on || category2_key.on) {
    auto category_next = [](CollectionCategory* c) -> CollectionCategory*& { return c->next; };
    firstCategory = MergeSort(firstCategory, category_next,
                              [&](CollectionCategory* a, CollectionCategory* b) {
                                if (category1_key.on) {
                                  const int r = Compare(category1_key, a->category1, b->category1);
                                  if (r != 0) return category1_key.descending ? r < 0 : r > 0;
                                }
                                return category2_key.on &&
                                       After(category2_key, a->category2, b->category2);
                              });
    lastCategory = firstCategory;
    while (lastCategory->next != nullptr) lastCategory = lastCategory->next;
  }

  // The documents that joined no category (an empty category-1 value, or a
  // document that could not be opened) stay in the list after the
  // categorised ones, in title order among themselves.
  vexil_collection* loose = nullptr;
  vexil_collection** loose_tail = &loose;
  for (vexil_collection *node = firstDoc, *following; node != nullptr; node = following) {
    following = node->next;
    const CollectionTitle* t = TitleOf(node);
    if (t != nullptr && t->category != nullptr) continue;
    *loose_tail = node;
    loose_tail = &node->next;
  }
  *loose_tail = nullptr;
  if (title_key.on) loose = MergeSort(loose, doc_next, by_title);

  auto category_doc_next = [](vexil_collection* n) -> vexil_collection*& {
    return TitleOf(n)->nextInCategory;
  };
  vexil_collection** tail = &firstDoc;
  lastDoc = nullptr;
  for (CollectionCategory* c = firstCategory; c != nullptr; c = c->next) {
    if (title_key.on) c->firstDoc = MergeSort(c->firstDoc, category_doc_next, by_title);
    for (vexil_collection* node = c->firstDoc; node != nullptr; node = TitleOf(node)->nextInCategory) {
      *tail = node;
      tail = &node->next;
      c->lastDoc = lastDoc = node;
    }
  }
  *tail = loose;
  for (vexil_collection* node = loose; node != nullptr; node = node->next) lastDoc = node;
  return 1;
}

}  // namespace qv
