// The cascade: style attributes, the sheet's three rule lists and the
// matching of selector chains against elements. Every walk is a loop over
// the tree's parent links.
#include "htmlimport/css_cascade.h"

#include <cstring>
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "core/errhook.h"
#include "platform/status.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/tree_lookups.h"
#include "session/xmlprops.h"

namespace qv {

namespace {

bool IsElement(const HtmlNode* n) { return n != nullptr && n->kind == HtmlNodeKind::kElement; }

// The tags whose elements bound a climb.
struct ClimbTags {
  const HtmlTagInfo* block[4];
  const HtmlTagInfo* cell[4];
  const HtmlTagInfo* div;
};

const ClimbTags& Tags() {
  static const ClimbTags tags = {
      {FindHtmlTag("div"), FindHtmlTag("p"), FindHtmlTag("blockquote"), FindHtmlTag("center")},
      {FindHtmlTag("td"), FindHtmlTag("th"), FindHtmlTag("tr"), FindHtmlTag("table")},
      FindHtmlTag("div")};
  return tags;
}

bool TagIn(const HtmlNode* n, const HtmlTagInfo* const (&set)[4]) {
  if (!IsElement(n) || n->tag == nullptr) return false;
  for (const HtmlTagInfo* t : set)
    if (n->tag == t) return true;
  return false;
}

// The value of the attribute of exactly that name (the section test reads
// "class" so), or null.
const char* ExactAttribute(const HtmlNode* n, const char* name) {
  if (!IsElement(n)) return nullptr;
  for (const HtmlAttr* a = n->attrs; a != nullptr; a = a->next)
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a->value != nullptr ? a->value : "";
  return nullptr;
}

// A result for a caller with or without a flag: without one, a borrowed
// text is handed out as a copy.
char* Hand(char* value, DWORD flag, DWORD* is_copy) {
  if (value == nullptr) return nullptr;
  if (is_copy != nullptr) {
    *is_copy = flag;
    return value;
  }
  return flag != 0 ? value : CleanerStrDup(value);
}

// The key a rule of the id or class list is filed under.
const char* ConditionKey(const StyleRule* r) {
  const StyleSelector* s = r->selector;
  return s != nullptr && s->conditions != nullptr && s->conditions->value != nullptr
             ? s->conditions->value
             : "";
}

// The rule's value for the property when it matches the element; its
// declarations are parsed at the first ask.
char* AskRule(StyleRule* rule, const HtmlNode* element, const char* name, int refuse_id,
              int refuse_class, DWORD* flag) {
  if (rule->declarationText == nullptr) return nullptr;
  if (SelectorMatchesElement(rule, element, refuse_id, refuse_class, 0) == 0) return nullptr;
  if (rule->declarations == nullptr)
    rule->declarations = ParseStyleDeclarations(nullptr, rule->declarationText);
  return FindCSSValue(rule->declarations, name, flag);
}

// Compares a key with a word given by start and length, as strcmp would.
int CompareWithWord(const char* key, const char* word, size_t length) {
  const int order = std::strncmp(key, word, length);
  if (order != 0) return order;
  return key[length] == '\0' ? 0 : 1;
}

// One step against one node, the chain's further steps left aside.
bool OneStepMatches(const StyleSelector* step, const HtmlNode* node, int refuse_id,
                    int refuse_class, int want_pseudo) {
  if (!IsElement(node) || node->name == nullptr || step == nullptr) return false;
  if (step->pseudoConditions != nullptr && want_pseudo == 0) return false;
  if (step->elementName != nullptr && step->elementName[0] != '\0' &&
      strcasecmp(step->elementName, node->name) != 0)
    return false;
  for (const StyleCondition* c = step->conditions; c != nullptr; c = c->next) {
    if (c->kind == 2 && refuse_id != 0) return false;
    if (c->kind == 3 && refuse_class != 0) return false;
    const char* have = GetHTMLAttributeValue(node, c->name);
    if (have == nullptr) return false;
    const char* want = c->value != nullptr ? c->value : "";
    if (c->kind == 2) {
      if (std::strlen(have) != std::strlen(want) || strcasecmp(have, want) != 0) return false;
    } else if (c->kind == 3) {
      const char* at = std::strstr(have, want);
      if (at == nullptr) return false;
      const char after = at[std::strlen(want)];
      if ((at != have && at[-1] != ' ') || (after != '\0' && after != ' ')) return false;
    }
  }
  return true;
}

// The nodes a climb visits: the start, then ancestors while they keep the
// start's kind (block, cell) or, for any other start, up to the root.
class Climb {
 public:
  Climb(HtmlNode* start, int climb) : start_(start), climb_(climb != 0) {
    const ClimbTags& t = Tags();
    kind_ = TagIn(start, t.block) ? 1 : TagIn(start, t.cell) ? 2 : 0;
  }
  HtmlNode* First() const { return start_; }
  HtmlNode* Next(const HtmlNode* n) const {
    if (!climb_ || n == nullptr) return nullptr;
    HtmlNode* up = n->parent;
    if (up == nullptr) return nullptr;
    if (kind_ == 1 && !TagIn(up, Tags().block)) return nullptr;
    if (kind_ == 2 && !TagIn(up, Tags().cell)) return nullptr;
    return up;
  }

 private:
  HtmlNode* start_;
  bool climb_;
  int kind_;
};

// The class phase over an unindexed list: every rule up to the greatest
// of the element's class words whose class occurs in the attribute text.
char* ClassPhaseWalk(StyleSheet* sheet, const HtmlNode* node, const char* cls, const char* name,
                     DWORD* flag) {
  // The greatest of the element's class words: a rule filed after it
  // cannot equal any of them.
  const char* top = nullptr;
  size_t top_length = 0;
  for (const char* p = cls; *p != '\0';) {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (p == start) continue;
    const size_t length = static_cast<size_t>(p - start);
    if (top == nullptr) {
      top = start;
      top_length = length;
      continue;
    }
    const size_t common = length < top_length ? length : top_length;
    int order = std::strncmp(start, top, common);
    if (order == 0) order = length > top_length ? 1 : length < top_length ? -1 : 0;
    if (order > 0) {
      top = start;
      top_length = length;
    }
  }
  for (StyleRule* r = sheet->classRules; r != nullptr && top != nullptr; r = r->next) {
    const char* key = ConditionKey(r);
    if (CompareWithWord(key, top, top_length) > 0) break;
    if (std::strstr(cls, key) == nullptr) continue;
    if (char* value = AskRule(r, node, name, 1, 0, flag)) return value;
  }
  return nullptr;
}

// The class words of an element the index looks up; an element with more
// is matched by the walk of the list.
constexpr size_t kIndexedClassWords = 32;

bool TooManyWords(const char* cls) {
  size_t words = 0;
  for (const char* p = cls; *p != '\0'; ++p)
    if (*p != ' ' && (p == cls || p[-1] == ' ') && ++words > kIndexedClassWords) return true;
  return false;
}

// Where each key's rules begin in the sheet's lists, so that a lookup goes
// straight to the rules of the element's id, class words and name instead
// of passing over every rule that sorts before them. The lists are sorted,
// so a key's rules stand together; a list out of order (filed by another
// writer) is not indexed and is walked. Kept on the sheet until a rule is
// filed.
struct LookupIndex {
  std::unordered_map<std::string, StyleRule*> ids, classes, elements;
  bool indexed[3] = {false, false, false};
};

std::string Lower(const char* text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

const char* ElementKey(const StyleRule* r) {
  const StyleSelector* s = r->selector;
  return s != nullptr && s->elementName != nullptr ? s->elementName : "";
}

void ReleaseLookupIndex(void* index) { delete static_cast<LookupIndex*>(index); }

// Fills one list's map: false when the list is out of order.
bool IndexList(StyleRule* head, bool by_element, std::unordered_map<std::string, StyleRule*>* map) {
  const char* previous = nullptr;
  for (StyleRule* r = head; r != nullptr; r = r->next) {
    const char* key = by_element ? ElementKey(r) : ConditionKey(r);
    if (previous != nullptr &&
        (by_element ? strcasecmp(previous, key) : std::strcmp(previous, key)) > 0)
      return false;
    previous = key;
    map->emplace(by_element ? Lower(key) : std::string(key), r);
  }
  return true;
}

// The sheet's index, made at the first lookup; null when memory runs out.
LookupIndex* IndexOf(StyleSheet* sheet) {
  if (sheet->lookupIndex != nullptr && sheet->releaseLookupIndex == ReleaseLookupIndex)
    return static_cast<LookupIndex*>(sheet->lookupIndex);
  ReleaseStyleSheetIndex(sheet);
  auto* index = new (std::nothrow) LookupIndex;
  if (index == nullptr) return nullptr;
  try {
    index->indexed[0] = IndexList(sheet->idRules, false, &index->ids);
    index->indexed[1] = IndexList(sheet->classRules, false, &index->classes);
    index->indexed[2] = IndexList(sheet->elementRules, true, &index->elements);
  } catch (const std::bad_alloc&) {
    delete index;
    return nullptr;
  }
  sheet->lookupIndex = index;
  sheet->releaseLookupIndex = ReleaseLookupIndex;
  return index;
}

// The first rule of a key in an indexed list, or null.
StyleRule* FirstOfKey(const std::unordered_map<std::string, StyleRule*>& map,
                      const std::string& key) {
  const auto hit = map.find(key);
  return hit != map.end() ? hit->second : nullptr;
}

}  // namespace

int IsSectionContainer(const HtmlNode* node) {
  if (!IsElement(node) || node->tag == nullptr || node->tag != Tags().div) return 0;
  const char* cls = ExactAttribute(node, "class");
  return cls != nullptr && std::strncmp(cls, "sctnc", 5) == 0 ? 1 : 0;
}

StyleDeclaration* NodeDeclarations(HtmlDocument* doc, HtmlNode* node) {
  if (!IsElement(node)) return nullptr;
  if (StyleDeclaration* held = NodeStyleDeclarations(node)) return held;
  const char* style = GetHTMLAttributeValue(node, "style");
  if (style == nullptr || doc == nullptr) return nullptr;
  StyleDeclaration* list = ParseStyleDeclarations(nullptr, style);
  if (list == nullptr || SetNodeStyleDeclarations(doc, node, list) != NOERROR) return nullptr;
  return list;
}

char* GetCSSProperty(HtmlDocument* doc, HtmlNode* node, const char* name, DWORD* is_copy,
                     StyleSheet* sheet) {
  if (node == nullptr || name == nullptr || *name == '\0') return nullptr;
  if (IsSectionContainer(node) != 0) return nullptr;
  if (char* own = FindCSSValue(NodeDeclarations(doc, node), name, is_copy)) return own;
  return sheet != nullptr ? FindStyleSheetProperty(node, name, is_copy, sheet) : nullptr;
}

char* GetSectionCSSProperty(HtmlDocument* doc, HtmlNode* node, const char* name,
                            DWORD* is_copy) {
  if (node == nullptr || name == nullptr || *name == '\0') return nullptr;
  const char* cls = ExactAttribute(node, "class");
  if (cls == nullptr) return nullptr;
  HtmlNode* container = nullptr;
  if (std::strncmp(cls, "sctnc", 5) == 0) {
    container = node;
  } else if (std::strncmp(cls, "RTSection", 9) == 0) {
    for (HtmlNode* child = node->last; child != nullptr; child = child->prev) {
      if (!IsElement(child) || child->tag != Tags().div) continue;
      const char* child_class = ExactAttribute(child, "class");
      if (child_class == nullptr) continue;
      if (std::strncmp(child_class, "sctnc", 5) == 0) container = child;
      break;
    }
  }
  if (container == nullptr) return nullptr;
  return FindCSSValue(NodeDeclarations(doc, container), name, is_copy);
}

char* StyleAttrElem(HtmlDocument* doc, HtmlNode* node, const char* property,
                    const char* attribute, const char* element1, const char* element2,
                    const char* element3, const char* element4, WORD* source, int climb,
                    DWORD* is_copy, StyleSheet* sheet) {
  if (source != nullptr) *source = 0;
  if (is_copy != nullptr) *is_copy = 0;
  if (property != nullptr && attribute != nullptr)
    EngineTrace(kTraceElements, "StyleAttrElem: propname=%s  attrname=%s", property, attribute);
  const bool ask_property = property != nullptr && *property != '\0';
  const Climb walk(node, climb);
  auto found_css = [&](char* value) {
    if (source != nullptr) *source = kCssFromStyle;
    EngineTrace(kTraceElements, "StyleAttrElem: found propname with value=%s", value);
    return value;
  };
  // Any style attribute along the climb beats every rule.
  if (ask_property) {
    for (HtmlNode* n = walk.First(); n != nullptr; n = walk.Next(n)) {
      if (IsSectionContainer(n) != 0) continue;
      if (char* value = FindCSSValue(NodeDeclarations(doc, n), property, is_copy))
        return found_css(value);
    }
  }
  const char* const elements[4] = {element1, element2, element3, element4};
  for (HtmlNode* n = walk.First(); n != nullptr; n = walk.Next(n)) {
    EngineTrace(kTraceElements, "StyleAttrElem: node_->element=%s",
                n->name != nullptr ? n->name : "");
    // The node's own style attribute was asked above; its rules now.
    if (ask_property && sheet != nullptr && IsSectionContainer(n) == 0) {
      if (char* value = FindStyleSheetProperty(n, property, is_copy, sheet)) return found_css(value);
    }
    if (attribute != nullptr && IsElement(n)) {
      if (const char* value = GetHTMLAttributeValue(n, attribute)) {
        if (source != nullptr) *source = kCssFromAttribute;
        EngineTrace(kTraceElements, "StyleAttrElem: found attribute with value=%s", value);
        return Hand(const_cast<char*>(value), 0, is_copy);
      }
    }
    for (int i = 0; i < 4; ++i) {
      if (elements[i] == nullptr || !IsElement(n) || n->name == nullptr ||
          strcasecmp(n->name, elements[i]) != 0)
        continue;
      if (source != nullptr) *source = static_cast<WORD>(kCssFromElement1 + i);
      if (is_copy != nullptr) *is_copy = 1;
      return CleanerStrDup(elements[i]);
    }
  }
  return nullptr;
}

char* FindStyleSheetProperty(HtmlNode* node, const char* name, DWORD* is_copy,
                             StyleSheet* sheet) {
  while (node != nullptr && !IsElement(node)) node = node->parent;
  if (node == nullptr || sheet == nullptr || name == nullptr || *name == '\0') return nullptr;
  const LookupIndex* index = IndexOf(sheet);
  DWORD flag = 0;
  if (const char* id = GetHTMLAttributeValue(node, "id")) {
    if (index != nullptr && index->indexed[0]) {
      for (StyleRule* r = FirstOfKey(index->ids, id);
           r != nullptr && std::strcmp(ConditionKey(r), id) == 0; r = r->next)
        if (char* value = AskRule(r, node, name, 0, 1, &flag)) return Hand(value, flag, is_copy);
    } else {
      for (StyleRule* r = sheet->idRules; r != nullptr; r = r->next) {
        const int order = std::strcmp(ConditionKey(r), id);
        if (order > 0) break;
        if (order < 0) continue;
        if (char* value = AskRule(r, node, name, 0, 1, &flag)) return Hand(value, flag, is_copy);
      }
    }
  }
  if (const char* cls = GetHTMLAttributeValue(node, "class")) {
    // Only a rule whose class is one of the element's class words can
    // match (its first occurrence in the text must stand as a word), so
    // the rules of each word are tested, the words in the list's order.
    std::string_view words[kIndexedClassWords + 1];
    size_t count = 0;
    const bool indexed = index != nullptr && index->indexed[1];
    if (indexed) {
      for (const char* p = cls; *p != '\0' && count < kIndexedClassWords;) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p != '\0' && *p != ' ') ++p;
        if (p > start) words[count++] = std::string_view(start, static_cast<size_t>(p - start));
      }
      // A rule of an empty class (none the parser files) occurs in any
      // text that has a word.
      if (count > 0 && index->classes.count("") != 0) words[count++] = std::string_view();
    }
    if (indexed && !TooManyWords(cls)) {
      std::sort(words, words + count);
      count = static_cast<size_t>(std::unique(words, words + count) - words);
      for (size_t w = 0; w < count; ++w) {
        const std::string key(words[w]);
        for (StyleRule* r = FirstOfKey(index->classes, key); r != nullptr && key == ConditionKey(r);
             r = r->next)
          if (char* value = AskRule(r, node, name, 1, 0, &flag)) return Hand(value, flag, is_copy);
      }
    } else if (char* value = ClassPhaseWalk(sheet, node, cls, name, &flag)) {
      return Hand(value, flag, is_copy);
    }
  }
  if (node->name != nullptr) {
    if (index != nullptr && index->indexed[2]) {
      for (StyleRule* r = FirstOfKey(index->elements, Lower(node->name));
           r != nullptr && strcasecmp(ElementKey(r), node->name) == 0; r = r->next)
        if (char* value = AskRule(r, node, name, 0, 1, &flag)) return Hand(value, flag, is_copy);
    } else {
      for (StyleRule* r = sheet->elementRules; r != nullptr; r = r->next) {
        const int order = strcasecmp(ElementKey(r), node->name);
        if (order > 0) break;
        if (order < 0) continue;
        if (char* value = AskRule(r, node, name, 0, 1, &flag)) return Hand(value, flag, is_copy);
      }
    }
  }
  return nullptr;
}

int SelectorMatchesElement(const StyleRule* rule, const HtmlNode* element, int refuse_id,
                           int refuse_class, int want_pseudo) {
  if (rule == nullptr) return 0;
  return StepMatchesElement(rule->selector, element, refuse_id, refuse_class, want_pseudo);
}

int StepMatchesElement(const StyleSelector* step, const HtmlNode* node, int refuse_id,
                       int refuse_class, int want_pseudo) {
  if (step == nullptr) return 0;
  for (;;) {
    if (!OneStepMatches(step, node, refuse_id, refuse_class, want_pseudo)) return 0;
    const StyleSelector* next = step->next;
    if (next == nullptr) return 1;
    if ((step->flags & 2) != 0 && (step->flags & 1) == 0) {
      // Any ancestor: the nearest one the next step matches (a chain of
      // such steps is matched rightly by taking the nearest each time).
      const HtmlNode* up = node->parent;
      while (up != nullptr && !OneStepMatches(next, up, refuse_id, refuse_class, want_pseudo))
        up = up->parent;
      if (up == nullptr) return 0;
      node = up;
    } else {
      node = node->parent;
    }
    step = next;
  }
}

}  // namespace qv
