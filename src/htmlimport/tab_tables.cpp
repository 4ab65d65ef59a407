// Recognisers of the markup of tabbed, caption and click-through tables
// (tab_tables.h). Every walk is bounded by the subtree it searches; nothing
// is changed in the tree.
#include "htmlimport/tab_tables.h"

#include <strings.h>

#include <cstring>

#include "core/optstring.h"
#include "htmlimport/element_records.h"
#include "htmlimport/tree_lookups.h"
#include "platform/cset.h"

namespace qv {

namespace {

using element_records::Named;

// The folder-tab picture as the renderer writes it inline.
constexpr const char* kFolderTabDataUrl =
    "data:image/gif;base64,R0lGODlhCgAJAMIAAMyZZv/MM//MZv/Mmf//mcyZZsyZZsyZZiH5BAEKAAcALAAAAAAKAA"
    "kAAAMbeAegrm09CBmDJOtoOwdDKDaMYJ4kEKzs5x0JADs=";

bool IsTextWithCharacters(const HtmlNode* n) {
  return n != nullptr && n->kind == HtmlNodeKind::kText && n->text != nullptr &&
         n->textLength > 0;
}

// A tr without attributes whose first child is a td without children: the
// placeholder the renderer writes for rows taken by spans.
bool IsPlaceholderRow(const HtmlNode* n) {
  return Named(n, "tr") && n->attrs == nullptr && Named(n->first, "td") &&
         n->first->first == nullptr;
}

// The tr after a colgroup, or null.
HtmlNode* RowAfterGroup(HtmlNode* n) {
  return Named(n, "colgroup") && Named(n->next, "tr") ? n->next : nullptr;
}

// The node examined for a tab label row or a caption row. tab: the tab
// label test, which examines a table's rows as they are where the caption
// test gives up.
HtmlNode* ExaminedRow(HtmlNode* node, bool tab) {
  if (node == nullptr || node->first == nullptr) return nullptr;
  if (HtmlNode* tr = RowAfterGroup(node); tr != nullptr) return tr;
  if (Named(node, "table")) {
    HtmlNode* first = node->first;
    if (IsPlaceholderRow(first) && first->next != nullptr && first->next->first != nullptr)
      return first->next;
    if (HtmlNode* tr = RowAfterGroup(first); tr != nullptr) return tr;
    return tab ? node : nullptr;
  }
  if (tab && IsPlaceholderRow(node) && node->next != nullptr && node->next->first != nullptr)
    return node->next;
  return node;
}

// The first text with characters among the children of node: a text child,
// or the first text found below a child.
HtmlNode* FirstTextAmongChildren(HtmlNode* node) {
  for (HtmlNode* c = node != nullptr ? node->first : nullptr; c != nullptr; c = c->next) {
    if (IsTextWithCharacters(c)) return c;
    if (c->first != nullptr)
      if (HtmlNode* t = FindTextNode(c, nullptr, 0); t != nullptr) return t;
  }
  return nullptr;
}

// The nested table of a row and the cell that begins with it (directly or
// through a div); null when the row has none.
HtmlNode* LabelCellOf(HtmlNode* row) {
  HtmlNode* nested = nullptr;
  for (HtmlNode* c = row->first; c != nullptr && nested == nullptr; c = c->next)
    if (Named(c, "table")) nested = c;
  for (HtmlNode* c = row->first; c != nullptr && nested == nullptr; c = c->next)
    if (c->first != nullptr) nested = FindHTMLElement(c->first, "table", nullptr, nullptr, nullptr);
  if (nested == nullptr) return nullptr;
  HtmlNode* parent = nested->parent;
  HtmlNode* cell = nullptr;
  if (Named(parent, "td") && parent->first == nested) {
    cell = parent;
  } else if (Named(parent, "div") && Named(parent->parent, "td") &&
             parent->parent->first == parent && parent->first == nested) {
    cell = parent->parent;
  }
  return cell != nullptr && cell->first != nullptr ? cell : nullptr;
}

bool IsSizeFourFont(const HtmlNode* n) {
  if (!Named(n, "font")) return false;
  const char* size = GetHTMLAttributeValue(n, "size");
  return size != nullptr && std::strcmp(size, "4") == 0;
}

// The size-4 font among start and its following siblings, else below them
// in order.
HtmlNode* SizeFourFont(HtmlNode* start) {
  for (HtmlNode* c = start; c != nullptr; c = c->next)
    if (IsSizeFourFont(c)) return c;
  for (HtmlNode* c = start; c != nullptr; c = c->next)
    if (c->first != nullptr)
      if (HtmlNode* f = FindElementWithAttribute(c->first, "font", "size", "4", 0); f != nullptr)
        return f;
  return nullptr;
}

// One of the folder-tab images among the children of node and below them.
HtmlNode* FolderTabImage(HtmlNode* node) {
  HtmlNode* first = node != nullptr ? node->first : nullptr;
  if (first == nullptr) return nullptr;
  if (HtmlNode* i = FindElementWithAttribute(first, "img", "src", kFolderTabDataUrl, 0);
      i != nullptr)
    return i;
  if (HtmlNode* i = FindElementWithAttribute(first, "img", "src", "_a_tabletab", 1); i != nullptr)
    return i;
  if (HtmlNode* i = FindElementWithAttribute(first, "img", "src", "icons/folderp.gif", 1);
      i != nullptr)
    return i;
  if (first->first != nullptr)
    return FindElementWithAttribute(first->first, "img", "alt", "TableTab", 0);
  return nullptr;
}

// A label as it was before it was written as HTML: the text (UTF-8) with
// its no-break spaces as blanks (the form blanks of a label take in HTML),
// without leading and trailing blanks, translated into at most
// kTabLabelSize - 1 bytes of LMBCS cut after a whole character. Only the
// first kLabelWork bytes of a long text are looked at: more than a label
// holds.
constexpr size_t kLabelWork = 1024;
void LabelText(const char* from, size_t length, char* text) {
  char work[kLabelWork];
  size_t n = 0;
  size_t i = 0;
  bool cut = false;
  while (i < length) {
    if (n + 1 >= sizeof work) {
      cut = true;
      break;
    }
    const auto c = static_cast<unsigned char>(from[i]);
    if (c == 0xC2 && i + 1 < length && static_cast<unsigned char>(from[i + 1]) == 0xA0) {
      work[n++] = ' ';
      i += 2;
    } else {
      work[n++] = static_cast<char>(c);
      ++i;
    }
  }
  if (cut) {
    // Not into the middle of a character: back to the start of the last.
    size_t start = n;
    while (start > 0 && (static_cast<unsigned char>(work[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) n = start - 1;
  }
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  size_t first = 0;
  while (first < n && blank(work[first])) ++first;
  while (n > first && blank(work[n - 1])) --n;
  CSETINFO* utf8 = nullptr;
  if (CsetLoad(CSET_UTF8, &utf8) != NOERROR) return;
  DWORD written = 0;
  if (CsetTranslate(work + first, static_cast<DWORD>(n - first), text, kTabLabelSize - 1,
                    CSET_TO_LMBCS, utf8, &written) != NOERROR ||
      written >= kTabLabelSize)
    written = 0;
  text[written] = '\0';
  CsetUnload(utf8);
}

void LabelOfNode(const HtmlNode* node, char* text) {
  LabelText(node->text, node->textLength, text);
}

// The label text and the span that holds it.
void TakeLabel(HTMLImport* import, HtmlNode* node, char* text, HtmlNode** label) {
  if (!IsTextWithCharacters(node)) return;
  if (label != nullptr) {
    if (Named(node->parent, "span"))
      *label = node->parent;
    else if (node->parent != nullptr && Named(node->parent->parent, "span"))
      *label = node->parent->parent;
  }
  (void)import;
  if (text != nullptr) LabelOfNode(node, text);
}

// The row a titled tab row test looks at.
HtmlNode* TitledRow(HtmlNode* node) {
  if (node == nullptr || node->first == nullptr) return nullptr;
  if (Named(node, "table")) {
    if (Named(node->first, "tr")) return node->first;
    return RowAfterGroup(node->first);
  }
  if (Named(node, "tr")) return node;
  return RowAfterGroup(node);
}

}  // namespace

int MatchTabLabelRow(HTMLImport* import, HtmlNode* node, char* text, HtmlNode** label) {
  HtmlNode* row = ExaminedRow(node, true);
  if (row == nullptr) return 0;
  HtmlNode* cell = LabelCellOf(row);
  if (cell == nullptr) return 0;
  HtmlNode* label_node = nullptr;
  if (HtmlNode* font = SizeFourFont(cell); font != nullptr && font->next != nullptr) {
    label_node = font->next;
  } else {
    if (FolderTabImage(cell) == nullptr) return 0;
    HtmlNode* holder = cell->parent;
    for (HtmlNode* c = holder != nullptr ? holder->first : nullptr;
         c != nullptr && label_node == nullptr; c = c->next) {
      if (IsTextWithCharacters(c))
        label_node = c;
      else if (c->first != nullptr)
        label_node = FindTextNode(c, nullptr, 0);
    }
    if (label_node == nullptr) return 0;
  }
  if (text != nullptr || label != nullptr) TakeLabel(import, label_node, text, label);
  return 1;
}

int MatchCaptionRow(HTMLImport* import, HtmlNode* node, char* text, HtmlNode** label) {
  if (label != nullptr) *label = nullptr;
  HtmlNode* row = ExaminedRow(node, false);
  if (!Named(row, "tr")) return 0;
  const char* cls = element_records::ClassOf(row);
  if (cls == nullptr || std::strstr(cls, "RTCapTblH") == nullptr) return 0;
  HtmlNode* cell = LabelCellOf(row);
  if (cell == nullptr) return 0;
  if (label != nullptr) {
    for (HtmlNode* c = cell->first; c != nullptr && *label == nullptr; c = c->next)
      if (Named(c, "span")) *label = c;
    for (HtmlNode* c = cell->first; c != nullptr && *label == nullptr; c = c->next)
      if (c->first != nullptr) *label = FindHTMLElement(c->first, "span", nullptr, nullptr, nullptr);
  }
  if (text != nullptr)
    if (HtmlNode* t = FirstTextAmongChildren(cell); t != nullptr) LabelOfNode(t, text);
  return 1;
}

int MatchTitledTabRow(HTMLImport* import, HtmlNode* node, char* text) {
  (void)import;
  HtmlNode* row = TitledRow(node);
  if (row == nullptr) return 0;
  const char* id = GetHTMLAttributeValue(row, "id");
  if (id == nullptr || FindKeyword(id, "ttbl") == nullptr || FindKeyword(id, "row") == nullptr)
    return 0;
  const char* title = GetHTMLAttributeValue(row, "title");
  if (title == nullptr || title[0] == '\0') return 0;
  if (text == nullptr) return 1;
  // Attribute values are UTF-8 as the cleaner hands them, whatever the
  // document's character set.
  LabelText(title, std::strlen(title), text);
  return 1;
}

int DetectTabbedTable(HTMLImport* import, HtmlNode* table, char* text) {
  if (!Named(table, "table") || table->first == nullptr) return 0;
  HtmlNode* marker = SizeFourFont(table->first);
  HtmlNode* label_node = nullptr;
  if (marker != nullptr && marker->next != nullptr) {
    label_node = marker->next;
  } else {
    marker = FolderTabImage(table);
    if (marker == nullptr) return 0;
    HtmlNode* parent = marker->parent;
    if (IsTextWithCharacters(parent))
      label_node = parent;
    else
      for (HtmlNode* c = parent != nullptr ? parent->first : nullptr;
           c != nullptr && label_node == nullptr; c = c->next) {
        if (IsTextWithCharacters(c))
          label_node = c;
        else if (c->first != nullptr)
          label_node = FindTextNode(c, nullptr, 0);
      }
  }
  if (label_node == nullptr) return 0;
  if (HtmlNode* around = FindAncestorByName(marker, "table", nullptr);
      around != nullptr && around != table)
    return 0;
  if (text != nullptr && IsTextWithCharacters(label_node)) LabelOfNode(label_node, text);
  return 1;
}

BYTE TableKindOf(HTMLImport* import, HtmlNode* first, HtmlNode** label) {
  if (label != nullptr) *label = nullptr;
  if (first == nullptr) return 0;
  if (MatchTabLabelRow(import, first, nullptr, label) != 0 ||
      MatchTitledTabRow(import, first, nullptr) != 0)
    return kRowDisplayTabbed;
  if (MatchCaptionRow(import, first, nullptr, label) != 0) return kRowDisplayCaption;
  return 0;
}

bool IsClickThroughTable(const HtmlNode* table) {
  const char* cls = Named(table, "table") ? element_records::ClassOf(table) : nullptr;
  return cls != nullptr && std::strstr(cls, "RTClkTbl") != nullptr;
}

}  // namespace qv
