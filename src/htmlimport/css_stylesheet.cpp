// The style-sheet parser, the filing of its rules and the comparison of
// selector chains. The parser reads the text where it lies, by position
// and length: the text may hold NUL bytes and need not end with one.
#include "htmlimport/css_stylesheet.h"

#include <cstring>
#include <new>
#include <strings.h>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "session/xmlprops.h"

namespace qv {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsLetter(c) || (c >= '0' && c <= '9'); }
bool IsSelectorBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Position of the first c from from on, or length.
DWORD FindChar(const char* text, DWORD length, DWORD from, char c) {
  if (from >= length) return length;
  const void* hit = std::memchr(text + from, c, length - from);
  return hit != nullptr ? static_cast<DWORD>(static_cast<const char*>(hit) - text) : length;
}

// Position of the first two-character pair from from on, or length.
DWORD FindPair(const char* text, DWORD length, DWORD from, char first, char second) {
  for (DWORD at = FindChar(text, length, from, first); at + 1 < length;
       at = FindChar(text, length, at + 1, first)) {
    if (text[at + 1] == second) return at;
  }
  return length;
}

bool BeginsBefore(const char* text, DWORD length, DWORD at) {
  return length - at >= 7 && strncasecmp(text + at, ":before", 7) == 0;
}

// Characters a selector may hold.
bool IsSelectorChar(const char* text, DWORD length, DWORD at) {
  const char c = text[at];
  return IsAlnum(c) || IsSelectorBlank(c) || c == '#' || c == '.' ||
         (c == ':' && BeginsBefore(text, length, at));
}

void FreeChain(StyleSelector* step) {
  while (step != nullptr) {
    StyleSelector* next = step->next;
    FreeStyleSelector(step, 1);
    step = next;
  }
}

char* CopyText(const char* text, size_t length) {
  char* copy = new (std::nothrow) char[length + 1];
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// A name of letters and digits from *at on; false when it is longer than a
// selector name may be.
bool ReadName(const char* sel, DWORD length, DWORD* at, const char** name, DWORD* name_length) {
  const DWORD start = *at;
  while (*at < length && IsAlnum(sel[*at])) ++*at;
  *name = sel + start;
  *name_length = *at - start;
  return *name_length <= kSelectorNameLimit;
}

// The chain of a selector's words (its last word's step first); *valid
// false when a name is too long (the chain is then null).
StyleSelector* BuildChain(const char* sel, DWORD length, bool* valid) {
  StyleSelector* chain = nullptr;
  *valid = true;
  DWORD at = 0;
  char part[kSelectorNameLimit + 1];
  auto as_text = [&](const char* name, DWORD n) {
    std::memcpy(part, name, n);
    part[n] = '\0';
    return part;
  };
  while (at < length) {
    while (at < length && IsSelectorBlank(sel[at])) ++at;
    if (at >= length) break;
    const char *element = nullptr, *cls = nullptr, *id = nullptr, *pseudo = nullptr;
    DWORD element_length = 0, cls_length = 0, id_length = 0, pseudo_length = 0;
    bool ok = ReadName(sel, length, &at, &element, &element_length);
    if (at < length && sel[at] == '.') {
      ++at;
      ok = ReadName(sel, length, &at, &cls, &cls_length) && ok;
    } else if (at < length && sel[at] == '#') {
      ++at;
      ok = ReadName(sel, length, &at, &id, &id_length) && ok;
    }
    if (at < length && sel[at] == ':') {
      ++at;
      ok = ReadName(sel, length, &at, &pseudo, &pseudo_length) && ok;
    }
    // A '.', '#' or ':' left over begins the next word.
    if (!ok) {
      FreeChain(chain);
      *valid = false;
      return nullptr;
    }
    if (element_length == 0 && cls_length == 0 && id_length == 0) continue;
    auto* step = new (std::nothrow) StyleSelector;
    if (step == nullptr) continue;
    step->elementName = element_length > 0 ? CopyText(element, element_length) : StyleEmptyName();
    if (step->elementName == nullptr) {
      delete step;
      continue;
    }
    step->flags = 1;
    if (id_length > 0) AddStyleCondition(step, "id", as_text(id, id_length), 2);
    if (cls_length > 0) AddStyleCondition(step, "class", as_text(cls, cls_length), 3);
    if (pseudo_length == 6 && strncasecmp(pseudo, "before", 6) == 0)
      AddStyleCondition(step, "before", nullptr, 5);
    step->next = chain;
    chain = step;
  }
  return chain;
}

// Which list a rule goes to, and its key there.
enum class RuleList { kId, kClass, kElement };

RuleList ListOf(const StyleRule* rule, const char** key) {
  const StyleSelector* subject = rule != nullptr ? rule->selector : nullptr;
  const StyleCondition* first = subject != nullptr ? subject->conditions : nullptr;
  if (first != nullptr && first->name != nullptr && first->value != nullptr &&
      first->value[0] != '\0') {
    if (first->kind == 2 && strcasecmp(first->name, "id") == 0) {
      *key = first->value;
      return RuleList::kId;
    }
    if (first->kind == 3 && strcasecmp(first->name, "class") == 0) {
      *key = first->value;
      return RuleList::kClass;
    }
  }
  *key = subject != nullptr && subject->elementName != nullptr ? subject->elementName : "";
  return RuleList::kElement;
}

StyleRule** ListHead(StyleSheet* sheet, RuleList list) {
  switch (list) {
    case RuleList::kId: return &sheet->idRules;
    case RuleList::kClass: return &sheet->classRules;
    default: return &sheet->elementRules;
  }
}

int CompareKeys(RuleList list, const char* a, const char* b) {
  return list == RuleList::kElement ? strcasecmp(a, b) : std::strcmp(a, b);
}

const char* KeyIn(RuleList list, const StyleRule* rule) {
  const char* key = "";
  const RuleList own = ListOf(rule, &key);
  if (own == list) return key;
  // A rule another writer filed here: its element name, or its condition.
  const StyleSelector* subject = rule->selector;
  if (list == RuleList::kElement)
    return subject != nullptr && subject->elementName != nullptr ? subject->elementName : "";
  return subject != nullptr && subject->conditions != nullptr && subject->conditions->value != nullptr
             ? subject->conditions->value
             : "";
}

int CountConditions(const StyleCondition* c) {
  int n = 0;
  for (; c != nullptr; c = c->next) ++n;
  return n;
}

bool SameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool StepsEqual(const StyleSelector* a, const StyleSelector* b, int ignore_pseudo) {
  if (a->flags != b->flags) return false;
  if (strcasecmp(a->elementName != nullptr ? a->elementName : "",
                 b->elementName != nullptr ? b->elementName : "") != 0)
    return false;
  if ((a->next == nullptr) != (b->next == nullptr)) return false;
  if (CountConditions(a->conditions) != CountConditions(b->conditions)) return false;
  if (ignore_pseudo == 0 &&
      CountConditions(a->pseudoConditions) != CountConditions(b->pseudoConditions))
    return false;
  for (const StyleCondition* c = a->conditions; c != nullptr; c = c->next) {
    const StyleCondition* partner = b->conditions;
    while (partner != nullptr && !(partner->kind == c->kind && SameText(partner->name, c->name) &&
                                   SameText(partner->value, c->value)))
      partner = partner->next;
    if (partner == nullptr) return false;
  }
  return true;
}

// How far the declaration texts grown in one parse are used and how much
// room they have, so that a selector repeated many times costs one copy per
// doubling rather than one per rule.
struct TextRoom {
  size_t length;
  size_t capacity;
};
using Growth = std::unordered_map<StyleRule*, TextRoom>;

// Canonical text of a chain for the equality of FindStyleRule: per step its
// flags, its element name in lower case, its conditions and the number of
// its pseudo-element conditions. A chain the parser made has at most one
// condition per step, and a stored chain equals it exactly when their texts
// are equal (a stored step with more conditions never equals it).
std::string ChainText(const StyleSelector* step) {
  std::string text;
  for (; step != nullptr; step = step->next) {
    text += std::to_string(step->flags);
    text += '|';
    for (const char* p = step->elementName != nullptr ? step->elementName : ""; *p != '\0'; ++p)
      text += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    for (const StyleCondition* c = step->conditions; c != nullptr; c = c->next) {
      text += '|';
      text += std::to_string(c->kind);
      text += '\x1f';
      text += c->name != nullptr ? c->name : "";
      text += c->value != nullptr ? '\x1e' : '\x1d';
      text += c->value != nullptr ? c->value : "";
    }
    text += '|';
    text += std::to_string(CountConditions(step->pseudoConditions));
    text += '\n';
  }
  return text;
}

// The places of a parse's filings once it has filed many rules: for each
// list the link to the first rule of each key (ordered as the list is) and
// its last link, and each chain's rule. With it a filing costs a few map
// steps instead of a walk of the lists, so a long style text is read in n
// log n. It is made from the store as it stands and kept up to date by
// this parse alone; a list that is not in key order is not indexed.
class RuleIndex {
 public:
  // False when memory ran out or a list is out of order: then the plain
  // walks are used.
  bool Build(StyleSheet* sheet);
  StyleRule* Find(const StyleSelector* chain);
  void Insert(StyleSheet* sheet, StyleRule* rule);
  // Set when memory for the index ran out after a rule was placed: the
  // rest of the parse walks the lists.
  bool broken = false;

 private:
  struct KeyOrder {
    RuleList list;
    bool operator()(const std::string& a, const std::string& b) const {
      return CompareKeys(list, a.c_str(), b.c_str()) < 0;
    }
  };
  struct ListIndex {
    explicit ListIndex(RuleList list) : groups(KeyOrder{list}) {}
    std::map<std::string, StyleRule**, KeyOrder> groups;
    StyleRule** tail = nullptr;
  };
  ListIndex lists_[3] = {ListIndex(RuleList::kId), ListIndex(RuleList::kClass),
                         ListIndex(RuleList::kElement)};
  std::unordered_map<std::string, StyleRule*> chains_;
  void Moved(ListIndex* index, RuleList list, StyleRule** link, StyleRule* placed);
};

bool RuleIndex::Build(StyleSheet* sheet) {
  try {
    for (RuleList list : {RuleList::kId, RuleList::kClass, RuleList::kElement}) {
      ListIndex& index = lists_[static_cast<int>(list)];
      StyleRule** link = ListHead(sheet, list);
      const char* previous = nullptr;
      for (; *link != nullptr; link = &(*link)->next) {
        const char* key = KeyIn(list, *link);
        if (previous != nullptr && CompareKeys(list, previous, key) > 0) return false;
        previous = key;
        index.groups.emplace(key, link);
        chains_.emplace(std::to_string(static_cast<int>(list)) + ChainText((*link)->selector),
                        *link);
      }
      index.tail = link;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

StyleRule* RuleIndex::Find(const StyleSelector* chain) {
  StyleRule probe;
  probe.selector = const_cast<StyleSelector*>(chain);
  const char* key = "";
  const RuleList list = ListOf(&probe, &key);
  probe.selector = nullptr;
  const auto hit = chains_.find(std::to_string(static_cast<int>(list)) + ChainText(chain));
  return hit != chains_.end() ? hit->second : nullptr;
}

// The rule placed at link pushed the rule that was there behind it: the
// key that began at link (another key than the placed rule's) now begins
// behind the placed rule, and so does the list's end.
void RuleIndex::Moved(ListIndex* index, RuleList list, StyleRule** link, StyleRule* placed) {
  StyleRule* pushed = placed->next;
  if (pushed == nullptr) {
    index->tail = &placed->next;
    return;
  }
  const char* key = "";
  ListOf(placed, &key);
  const char* pushed_key = KeyIn(list, pushed);
  if (CompareKeys(list, pushed_key, key) == 0) return;
  const auto group = index->groups.find(pushed_key);
  if (group != index->groups.end() && group->second == link) group->second = &placed->next;
}

// As InsertStyleRule: behind the list's first rule when that has the key,
// else in front of the first rule of an equal or greater key.
void RuleIndex::Insert(StyleSheet* sheet, StyleRule* rule) {
  const char* key = "";
  const RuleList list = ListOf(rule, &key);
  ListIndex& index = lists_[static_cast<int>(list)];
  StyleRule** head = ListHead(sheet, list);
  StyleRule** link = nullptr;
  bool new_key = false;
  if (*head != nullptr && CompareKeys(list, KeyIn(list, *head), key) == 0) {
    link = &(*head)->next;
    rule->next = *link;
    *link = rule;
    Moved(&index, list, link, rule);
  } else {
    const auto next = index.groups.lower_bound(key);
    link = next != index.groups.end() ? next->second : index.tail;
    rule->next = *link;
    *link = rule;
    if (next == index.groups.end()) {
      index.tail = &rule->next;
      new_key = true;
    } else if (CompareKeys(list, next->first.c_str(), key) != 0) {
      next->second = &rule->next;
      new_key = true;
    }
  }
  try {
    if (new_key) index.groups.emplace(key, link);
    chains_.emplace(std::to_string(static_cast<int>(list)) + ChainText(rule->selector), rule);
  } catch (const std::bad_alloc&) {
    broken = true;
  }
}

// Appends a kept declaration text to a rule's, behind one blank, or makes
// it the rule's text. The rule's parsed declarations are dropped, so that a
// lookup reads the grown text.
void AppendDeclarationText(StyleRule* rule, const char* text, size_t length, Growth* growth) {
  length = strnlen(text, length);
  if (rule->declarationText == nullptr) {
    rule->declarationText = CopyText(text, length);
    return;
  }
  auto known = growth->find(rule);
  size_t used = known != growth->end() ? known->second.length : std::strlen(rule->declarationText);
  size_t capacity = known != growth->end() ? known->second.capacity : used + 1;
  // The earlier text's last declaration is ended with a ';' when it has
  // none, so that it does not swallow the first declaration appended.
  size_t last = used;
  const char* held = rule->declarationText;
  while (last > 0 && (held[last - 1] == ' ' || held[last - 1] == '\t' || held[last - 1] == '\n'))
    --last;
  const bool ended = last == 0 || held[last - 1] == ';';
  const size_t needed = used + (ended ? 0 : 1) + 1 + length + 1;
  if (needed > capacity) {
    const size_t grown = needed > capacity * 2 ? needed : capacity * 2;
    char* bigger = new (std::nothrow) char[grown];
    if (bigger == nullptr) return;
    std::memcpy(bigger, rule->declarationText, used);
    delete[] rule->declarationText;
    rule->declarationText = bigger;
    capacity = grown;
  }
  char* t = rule->declarationText;
  if (!ended) t[used++] = ';';
  t[used] = ' ';
  std::memcpy(t + used + 1, text, length);
  t[needed - 1] = '\0';
  FreeStyleDeclarations(rule->declarations);
  rule->declarations = nullptr;
  try {
    (*growth)[rule] = TextRoom{needed - 1, capacity};
  } catch (const std::bad_alloc&) {
    // Not noted: the next append measures the text and copies it.
  }
}

// What one parse keeps between its filings. The index is made once the
// parse has filed kIndexedAfter rules, so a short style text never pays
// for it.
constexpr int kIndexedAfter = 32;
struct Filing {
  Growth growth;
  std::unique_ptr<RuleIndex> index;
  int filed = 0;
  bool indexed = false;  // an index was tried

  RuleIndex* Index(StyleSheet* sheet) {
    if (!indexed && ++filed > kIndexedAfter) {
      indexed = true;
      index.reset(new (std::nothrow) RuleIndex);
      if (index != nullptr && !index->Build(sheet)) index.reset();
    }
    return index != nullptr && !index->broken ? index.get() : nullptr;
  }
};

// Files a chain with its declaration block (start and length inside the
// text): merged into the rule of an equal chain, else a new rule.
//
// A group that names one selector more than once ("p, p, p {...}") gives
// its block to the rule once: a second copy would change no lookup (the
// first declaration of a name wins) and would let a short text grow a
// rule's text by the block for every repetition.
void FileRule(StyleSheet* sheet, StyleSelector* chain, const char* block, DWORD block_length,
              Filing* filing, std::unordered_set<StyleRule*>* given) {
  Growth* growth = &filing->growth;
  RuleIndex* index = filing->Index(sheet);
  const bool kept = block_length >= 1 && block_length <= kDeclarationTextLimit;
  if (StyleRule* held = index != nullptr ? index->Find(chain) : FindStyleRule(sheet, chain, 0)) {
    if (kept && given->count(held) == 0) {
      AppendDeclarationText(held, block, block_length, growth);
      try {
        given->insert(held);
      } catch (const std::bad_alloc&) {
        // Not noted: a repetition appends the block again.
      }
    }
    FreeChain(chain);
    return;
  }
  auto* rule = new (std::nothrow) StyleRule;
  if (rule == nullptr) {
    FreeChain(chain);
    return;
  }
  rule->selector = chain;
  if (kept) {
    rule->declarationText = CopyText(block, strnlen(block, block_length));
    if (rule->declarationText == nullptr) {
      FreeStyleRule(rule, 1);
      return;
    }
  }
  if (index != nullptr) {
    index->Insert(sheet, rule);
  } else {
    InsertStyleRule(sheet, rule);
  }
  try {
    given->insert(rule);
  } catch (const std::bad_alloc&) {
    // Not noted: a repetition appends the block again.
  }
}

// A group of selectors from start on, each filed with the block after it.
// Returns where the top-level scan goes on.
DWORD ParseSelectorGroup(StyleSheet* sheet, const char* text, DWORD length, DWORD start,
                         Filing* filing) {
  DWORD from = start;
  // Every selector of the group takes the same block: found once.
  DWORD open = 0, close = 0;
  bool block_found = false;
  std::unordered_set<StyleRule*> given;
  for (;;) {
    DWORD end = from;
    while (end < length && IsSelectorChar(text, length, end)) ++end;
    bool valid = end < length && (text[end] == ',' || text[end] == '{') &&
                 end - from <= kSelectorTextLimit;
    StyleSelector* chain = valid ? BuildChain(text + from, end - from, &valid) : nullptr;
    if (!valid) {
      // Dropped: on to the next ',', '{' or '}'.
      DWORD at = end;
      while (at < length && text[at] != ',' && text[at] != '{' && text[at] != '}') ++at;
      if (at >= length) return length;
      if (text[at] == ',') {
        from = at + 1;
        continue;
      }
      if (text[at] == '}') return at;
      const DWORD close = FindChar(text, length, at + 1, '}');
      return close < length ? close + 1 : length;
    }
    if (!block_found || open < end) {
      open = FindChar(text, length, end, '{');
      close = FindChar(text, length, open + 1, '}');
      block_found = true;
    }
    if (chain != nullptr && close < length) {
      FileRule(sheet, chain, text + open + 1, close - open - 1, filing, &given);
    } else {
      FreeChain(chain);
    }
    if (text[end] == ',') {
      from = end + 1;
      continue;
    }
    return close < length ? close + 1 : length;
  }
}

// An at-rule from its '@': its name, one character not looked at, then on
// to behind the next ';', or behind the first '}' after a '{' that comes
// first.
DWORD SkipAtRule(const char* text, DWORD length, DWORD at) {
  DWORD p = at + 1;
  while (p < length && IsAlnum(text[p])) ++p;
  ++p;
  for (; p < length; ++p) {
    if (text[p] == ';') return p + 1;
    if (text[p] == '{') {
      const DWORD close = FindChar(text, length, p + 1, '}');
      return close < length ? close + 1 : length;
    }
  }
  return length;
}

}  // namespace

DWORD SkipCSSBlanks(DWORD position, const char* text, DWORD length) {
  while (position < length && (text[position] == '\n' || text[position] == ' ')) ++position;
  return position < length ? position : length;
}

int AddStyleCondition(StyleSelector* step, const char* name, const char* value, WORD kind) {
  if (step == nullptr || name == nullptr) return 0;
  const bool pseudo = kind == 5 || kind == 6;
  switch (kind) {
    case 1: value = nullptr; break;
    case 2: if (value == nullptr) return 0; break;
    case 3:
    case 4: if (value == nullptr || *value == '\0') return 0; break;
    case 5:
    case 6: value = nullptr; break;
    default: return 0;
  }
  auto* condition = new (std::nothrow) StyleCondition;
  if (condition == nullptr) return 0;
  condition->name = CopyText(name, std::strlen(name));
  condition->value = value != nullptr ? CopyText(value, std::strlen(value)) : nullptr;
  if (condition->name == nullptr || (value != nullptr && condition->value == nullptr)) {
    delete[] condition->name;
    delete[] condition->value;
    delete condition;
    return 0;
  }
  condition->kind = kind;
  StyleCondition** list = pseudo ? &step->pseudoConditions : &step->conditions;
  condition->next = *list;
  *list = condition;
  return 1;
}

int StyleSelectorsEqual(const StyleSelector* stored, const StyleSelector* other,
                        int ignore_pseudo) {
  while (stored != nullptr && other != nullptr) {
    if (!StepsEqual(stored, other, ignore_pseudo)) return 0;
    stored = stored->next;
    other = other->next;
  }
  return stored == nullptr && other == nullptr ? 1 : 0;
}

void InsertStyleRule(StyleSheet* sheet, StyleRule* rule) {
  if (sheet == nullptr || rule == nullptr) return;
  ReleaseStyleSheetIndex(sheet);
  const char* key = "";
  const RuleList list = ListOf(rule, &key);
  StyleRule** at = ListHead(sheet, list);
  if (*at != nullptr && CompareKeys(list, KeyIn(list, *at), key) == 0) {
    at = &(*at)->next;
  } else {
    while (*at != nullptr && CompareKeys(list, KeyIn(list, *at), key) < 0) at = &(*at)->next;
  }
  rule->next = *at;
  *at = rule;
}

StyleRule* FindStyleRule(StyleSheet* sheet, const StyleSelector* chain, int ignore_pseudo) {
  if (sheet == nullptr || chain == nullptr) return nullptr;
  StyleRule probe;
  probe.selector = const_cast<StyleSelector*>(chain);
  const char* key = "";
  const RuleList list = ListOf(&probe, &key);
  probe.selector = nullptr;
  for (StyleRule* r = *ListHead(sheet, list); r != nullptr; r = r->next) {
    if (list != RuleList::kElement && CompareKeys(list, KeyIn(list, r), key) > 0) break;
    if (StyleSelectorsEqual(r->selector, chain, ignore_pseudo) != 0) return r;
  }
  return nullptr;
}

DWORD ParseStyleSheet(HTMLImport* import, XMLProperties* props, const char* text, DWORD length) {
  StyleSheet** store = import != nullptr ? &import->styleRules
                       : props != nullptr ? &props->style_sheet
                                          : nullptr;
  if (store == nullptr) return 0;
  if (*store == nullptr) *store = new (std::nothrow) StyleSheet;
  StyleSheet* sheet = *store;
  if (sheet == nullptr || text == nullptr) return 0;
  // The cascade's index is made again for the rules as they will be.
  ReleaseStyleSheetIndex(sheet);
  Filing filing;
  DWORD at = 0;
  for (;;) {
    at = SkipCSSBlanks(at, text, length);
    if (at >= length) break;
    const char c = text[at];
    if (c == '<') {  // an HTML comment marker: up to behind "->"
      if (at + 1 < length && text[at + 1] == '!') {
        const DWORD end = FindPair(text, length, at + 2, '-', '>');
        at = end < length ? end + 2 : length;
      } else {
        ++at;
      }
    } else if (c == '/') {
      if (at + 1 < length && text[at + 1] == '*') {
        const DWORD end = FindPair(text, length, at + 2, '*', '/');
        at = end < length ? end + 2 : length;
      } else {
        ++at;
      }
    } else if (c == '@') {
      at = SkipAtRule(text, length, at);
    } else if (c == '{') {
      // A block without a selector: passed up to its '}' (which the next
      // round passes) or up to what follows a '>'.
      ++at;
      while (at < length && text[at] != '}' && text[at - 1] != '>') ++at;
    } else if (c == '}' || c == ',') {
      ++at;
    } else if (IsLetter(c) || c == '#' || c == '.' || c == ':' || c == '[' || c == ']') {
      at = ParseSelectorGroup(sheet, text, length, at, &filing);
    } else {
      ++at;
    }
  }
  return 0;
}

}  // namespace qv
