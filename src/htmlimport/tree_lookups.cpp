// The lookups over the cleaned tree and the nodes' declarations slot. The
// walks follow the tree's links (parent, first child, next sibling) with a
// level count in place of recursion.
#include "htmlimport/tree_lookups.h"

#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "core/optstring.h"
#include "core/status_codes.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "session/xmlprops.h"

namespace qv {

namespace {

// Searches the cleaned HTML tree, reads attributes and text from its nodes, and looks after the
// style declaration list that a node can carry. FindHTMLElement, FindElementWithAttribute and the
// level-by-level mode of FindDescendantByTag share one search loop, SiblingsFirst, and differ only
// in the test they hand it. The walks climb through parent links, so the tree must not be relinked
// while one runs. The declaration lists are chained through the document, and a release function
// left in the document frees them.
bool IsElement(const HtmlNode* n) { return n->kind == HtmlNodeKind::kElement; }

// A null name on either side matches nothing, so callers can pass an optional second name straight
// in.
bool NamedNoCase(const HtmlNode* n, const char* name) {
  return name != nullptr && n->name != nullptr && strcasecmp(n->name, name) == 0;
}

// Judged by the span, not by textLength: a text node with an empty span counts as having no
// characters.
bool HasCharacters(const HtmlNode* n) {
  return n->kind == HtmlNodeKind::kText && n->spanEnd > n->spanStart;
}

// The first of node and its following siblings that has children.
HtmlNode* NextWithChildren(HtmlNode* node) {
  while (node != nullptr && node->first == nullptr) node = node->next;
  return node;
}

// The siblings-first search order from start: start's sibling group is
// level 1; the children of a node of level L are level L + 1. Groups deeper
// than max_level are not searched. match(node) answers whether to stop.
template <typename Match>
HtmlNode* SiblingsFirst(HtmlNode* start, int max_level, Match match) {
  auto scan = [&](HtmlNode* group) -> HtmlNode* {
    for (HtmlNode* n = group; n != nullptr; n = n->next)
      if (match(n)) return n;
    return nullptr;
  };
  if (start == nullptr || max_level < 1) return nullptr;
  // Each group is tested in full before anything below it. With siblings A and B, where A holds
  // A1, A1 holds X and B holds B1, the order is A, B, A1, X, B1.
  if (HtmlNode* hit = scan(start)) return hit;
  // cur: the node whose children are searched next; level: its own level.
  HtmlNode* cur = max_level > 1 ? NextWithChildren(start) : nullptr;
  int level = 1;
  while (cur != nullptr) {
    if (HtmlNode* hit = scan(cur->first)) return hit;
    // The children of cur are at level + 1 and were just searched; stepping down would search
    // level + 2, which the limit must still allow. With max_level 2 only the start group and its
    // children are tested.
    if (level + 1 < max_level) {
      if (HtmlNode* down = NextWithChildren(cur->first)) {
        cur = down;
        ++level;
        continue;
      }
    }
    // The next node of this group with children, else of the group above.
    for (;;) {
      if (HtmlNode* across = NextWithChildren(cur->next)) {
        cur = across;
        break;
      }
      // Level 1 is start's own group. Climbing further would leave the searched area and go on
      // among the siblings of start's parent.
      if (level == 1) return nullptr;
      cur = cur->parent;
      --level;
    }
  }
  return nullptr;
}

// The nodes whose declarations slot the import filled, in the document's
// memory.
struct SlotLink {
  HtmlNode* node;
  SlotLink* next;
};

// Follows the chain of noted nodes, not the tree. A node whose slot was emptied and filled again
// is in the chain twice; clearing the slot here keeps its list from being freed a second time.
void ReleaseDeclarationSlots(HtmlDocument* doc) {
  for (auto* link = static_cast<SlotLink*>(doc->slotNodes); link != nullptr; link = link->next) {
    FreeStyleDeclarations(static_cast<StyleDeclaration*>(link->node->declarations));
    link->node->declarations = nullptr;
  }
  doc->slotNodes = nullptr;
}

}  // namespace

HtmlAttr* FindHTMLAttribute(const HtmlNode* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  return FindHtmlAttr(node, name);
}

const char* GetHTMLAttributeValue(const HtmlNode* node, const char* name) {
  const HtmlAttr* attr = FindHTMLAttribute(node, name);
  if (attr == nullptr) return nullptr;
  return attr->value != nullptr ? attr->value : "";
}

HtmlNode* FindHTMLElement(HtmlNode* start, const char* name, const char* second_name,
                          const HtmlNode* after, int* passed) {
  int own_flag = 0;
  // The flag outlives the call when the caller supplies it, so a later search from another start
  // can go on with after already passed.
  if (passed == nullptr) passed = &own_flag;
  return SiblingsFirst(start, INT_MAX, [&](const HtmlNode* n) {
    // The match is tested before the flag is set, so after itself is not returned on the visit
    // that first passes it.
    if (IsElement(n) && (NamedNoCase(n, name) || NamedNoCase(n, second_name)) &&
        (after == nullptr || *passed != 0))
      return true;
    if (n == after) *passed = 1;
    return false;
  });
}

HtmlNode* FindElementWithAttribute(HtmlNode* start, const char* element_name,
                                   const char* attribute_name, const char* text, int contains) {
  if (text == nullptr) return nullptr;
  return SiblingsFirst(start, INT_MAX, [&](const HtmlNode* n) {
    if (!IsElement(n) || !NamedNoCase(n, element_name)) return false;
    const char* value = GetHTMLAttributeValue(n, attribute_name);
    if (value == nullptr) return false;
    return contains != 0 ? FindKeyword(value, text) != nullptr : strcasecmp(value, text) == 0;
  });
}

HtmlNode* FindDescendantByTag(HtmlNode* node, const HtmlTagInfo* tag, int depth,
                              int depth_first) {
  if (node == nullptr || tag == nullptr) return nullptr;
  // The start node is tested whatever its depth limit or kind; the text node exclusion below
  // applies to descendants only.
  if (node->tag == tag) return node;
  if (depth <= 0) return nullptr;
  auto matches = [tag](const HtmlNode* n) {
    return n->kind != HtmlNodeKind::kText && n->tag == tag;
  };
  // The children are level 1 of that search, so depth serves unchanged as its level limit: depth 1
  // tests the children alone.
  if (depth_first == 0) return SiblingsFirst(node->first, depth, matches);
  // Each child, then the child's subtree, in order; level counts the
  // levels below node.
  HtmlNode* n = node->first;
  int level = 1;
  while (n != nullptr) {
    if (matches(n)) return n;
    // A node at level depth is still tested, but its children are not entered.
    if (n->first != nullptr && level < depth) {
      n = n->first;
      ++level;
      continue;
    }
    // Climbs until some ancestor has a next sibling. Reaching node ends the search, because node's
    // own siblings are outside its subtree.
    while (n->next == nullptr) {
      n = n->parent;
      --level;
      if (n == node) return nullptr;
    }
    n = n->next;
  }
  return nullptr;
}

HtmlNode* FindTextNode(HtmlNode* node, const HtmlNode* after, DWORD minimum_end) {
  if (node == nullptr) return nullptr;
  if (HasCharacters(node)) {
    if (node != after) return node;
    after = nullptr;
  }
  // Meeting after among the children of the node at some level forgets it
  // and raises the minimum for the rest of that node's children and what
  // lies below them; above that level both hold as they were given.
  const HtmlNode* const given_after = after;
  const DWORD given_minimum = minimum_end;
  int changed_at = -1;
  int level = 0;  // the level of the node whose children are walked
  HtmlNode* n = node->first;
  while (n != nullptr) {
    if (HasCharacters(n)) {
      // Example with children A, B and C ending at 10, 20 and 30, after = B and minimum_end = 15:
      // A is skipped by the minimum, B is recognised and raises the minimum to 20, and C is
      // returned. With a minimum of 0 nothing holds A back, and it would be returned.
      if (minimum_end == 0 || n->spanEnd > minimum_end) {
        if (n != after) return n;
        after = nullptr;
        minimum_end = n->spanEnd;
        changed_at = level;
      }
    } else if (n->first != nullptr) {
      n = n->first;
      ++level;
      continue;
    }
    while (n->next == nullptr) {
      n = n->parent;
      if (n == node) return nullptr;
      // The level still names the group being left, so this comparison has to come before the
      // decrement.
      if (changed_at == level) {
        after = given_after;
        minimum_end = given_minimum;
        changed_at = -1;
      }
      --level;
    }
    n = n->next;
  }
  return nullptr;
}

DWORD GetTextNodeText(HTMLImport* import, const HtmlNode* node, char* buffer, DWORD size,
                      const char* fallback, int trim, DWORD skip) {
  (void)import;
  // A size of 0 must stop here, since size - 1 is used as a limit below and would wrap around.
  if (buffer == nullptr || size == 0) return 0;
  const char* text = nullptr;
  DWORD length = 0;
  if (node != nullptr && node->kind == HtmlNodeKind::kText && node->text != nullptr) {
    text = node->text;
    length = node->textLength;
    // A skip at or past the end is ignored, not treated as an empty rest: with 5 bytes, skip 5
    // keeps all five.
    if (skip > 0 && skip < length) {
      text += skip;
      length -= skip;
    }
    // Trimming follows the skip, so blanks that the skip brings to the front go too. Tabs are
    // kept.
    if (trim != 0) {
      auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r'; };
      while (length > 0 && blank(*text)) {
        ++text;
        --length;
      }
      while (length > 0 && blank(text[length - 1])) --length;
    }
  }
  // Also reached when trimming left nothing. The fallback is copied as given, without translation.
  if (length == 0) {
    const char* copy = fallback != nullptr ? fallback : "";
    const DWORD n = static_cast<DWORD>(strnlen(copy, size - 1));
    std::memcpy(buffer, copy, n);
    buffer[n] = '\0';
    return n;
  }
  CSETINFO* utf8 = nullptr;
  DWORD written = 0;
  if (CsetLoad(CSET_UTF8, &utf8) == NOERROR) {
    if (CsetTranslate(text, length, buffer, size - 1, CSET_TO_LMBCS, utf8, &written) != NOERROR)
      written = 0;
    CsetUnload(utf8);
  }
  // Covers a character set that did not load, a failed translation and one that produced no bytes.
  // With size 8 and 20 bytes of text, 7 are copied and the NUL goes to buffer[7].
  if (written == 0) {
    written = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, text, written);
  }
  buffer[written] = '\0';
  return written;
}

StyleDeclaration* NodeStyleDeclarations(const HtmlNode* node) {
  return node != nullptr ? static_cast<StyleDeclaration*>(node->declarations) : nullptr;
}

// Takes ownership of list whatever the outcome: it is either stored in the slot or freed, so the
// caller must not use it after a failure.
STATUS SetNodeStyleDeclarations(HtmlDocument* doc, HtmlNode* node, StyleDeclaration* list) {
  if (doc == nullptr || node == nullptr) {
    FreeStyleDeclarations(list);
    return kStatusBadArgument;
  }
  // A node that already holds a list was noted when that list went in, so replacing or clearing it
  // needs no new link.
  if (node->declarations == nullptr && list != nullptr) {
    // First use of this node's slot: note the node, so that the document
    // frees the list with itself (also when the node was unlinked).
    try {
      // The link is made before the slot is touched, so running out of memory leaves the node as
      // it was.
      auto* link = static_cast<SlotLink*>(HtmlDocAlloc(doc, sizeof(SlotLink)));
      link->node = node;
      link->next = static_cast<SlotLink*>(doc->slotNodes);
      doc->slotNodes = link;
    } catch (const std::bad_alloc&) {
      FreeStyleDeclarations(list);
      return kStatusOutOfMemory;
    }
    doc->releaseSlots = ReleaseDeclarationSlots;
  }
  // The held list is freed before the new one is stored, so list must not be the one already in
  // the slot.
  FreeStyleDeclarations(static_cast<StyleDeclaration*>(node->declarations));
  node->declarations = list;
  return NOERROR;
}

namespace {

// Does not check name for null; both callers turn away a null or empty name first.
bool NamedEither(const HtmlNode* n, const char* name, const char* second_name) {
  return n->kind == HtmlNodeKind::kElement && n->name != nullptr &&
         (strcasecmp(n->name, name) == 0 ||
          (second_name != nullptr && strcasecmp(n->name, second_name) == 0));
}

}  // namespace

HtmlNode* FindAncestorByName(const HtmlNode* node, const char* name, const char* second_name) {
  if (node == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  for (HtmlNode* n = node->parent; n != nullptr; n = n->parent)
    if (NamedEither(n, name, second_name)) return n;
  return nullptr;
}

int CountAncestorsByName(const HtmlNode* node, const char* name, const char* second_name) {
  if (node == nullptr || name == nullptr || name[0] == '\0') return 0;
  int count = 0;
  for (const HtmlNode* n = node->parent; n != nullptr; n = n->parent)
    if (NamedEither(n, name, second_name)) ++count;
  return count;
}

const char* GetInheritedAttribute(const HtmlNode* node, const char* attribute,
                                  const char* first_ancestor, const char* second_ancestor) {
  if (node == nullptr || attribute == nullptr) return nullptr;
  const char* value = GetHTMLAttributeValue(node, attribute);
  // An attribute present without a value reads as "" and not null, so it ends the inheritance
  // here.
  if (value != nullptr || first_ancestor == nullptr || first_ancestor[0] == '\0') return value;
  const HtmlNode* first = FindAncestorByName(node, first_ancestor, nullptr);
  if (first == nullptr) return nullptr;
  value = GetHTMLAttributeValue(first, attribute);
  if (value != nullptr || second_ancestor == nullptr || second_ancestor[0] == '\0') return value;
  // The search goes on from first, not from node: a second_ancestor lying between node and first
  // is not consulted.
  return GetHTMLAttributeValue(FindAncestorByName(first, second_ancestor, nullptr), attribute);
}

int HasOnlyAttributes(const HtmlNode* node, const char* name1, const char* value1,
                      const char* name2, const char* value2, const char* name3,
                      const char* value3, int any_count) {
  if (node == nullptr || name1 == nullptr || name2 == nullptr || name3 == nullptr) return 0;
  if (node->attrs == nullptr) return any_count;
  const char* names[3] = {name1, name2, name3};
  const char* values[3] = {value1, value2, value3};
  int count = 0;
  for (const HtmlAttr* a = node->attrs; a != nullptr; a = a->next) {
    ++count;
    bool matched = false;
    for (int i = 0; i < 3 && !matched; ++i) {
      // A pair whose value is null can match nothing, which lets a caller switch that pair off
      // while still passing a name.
      matched = a->name != nullptr && a->value != nullptr && values[i] != nullptr &&
                strcasecmp(a->name, names[i]) == 0 && strcasecmp(a->value, values[i]) == 0;
    }
    if (!matched) return 0;
  }
  // Every attribute matched by now. Without any_count, one or three matching attributes still give
  // 0.
  return count == 2 || any_count != 0 ? 1 : 0;
}

int HasOnlyDefaultDirection(const HtmlNode* node) {
  if (node == nullptr) return 0;
  for (const HtmlAttr* a = node->attrs; a != nullptr; a = a->next) {
    if (a->name == nullptr || a->name[0] == '\0') continue;
    const char* v = a->value != nullptr ? a->value : "";
    // The comparison is exact, so "LTR" is not taken as the default and the answer becomes 0.
    if (std::strcmp(a->name, "dir") == 0 && (v[0] == '\0' || std::strcmp(v, "ltr") == 0)) continue;
    if (std::strcmp(a->name, "align") == 0 && (v[0] == '\0' || std::strcmp(v, "left") == 0))
      continue;
    return 0;
  }
  return 1;
}

}  // namespace qv
