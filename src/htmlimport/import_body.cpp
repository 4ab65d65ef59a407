// The body walk of the HTML import: each node of the cleaned tree in
// document order, an action chosen by its kind and element before its
// children, its children, and for an element with a start tag an action
// after them. Text nodes become text runs (or CSS inside style elements).
//
// The element rows are one table. A row whose conversion is not built yet
// walks the element's children like any other element and counts the
// element, so that the import can say which elements it passed over.
#include <strings.h>

#include <cstring>

#include "htmlimport/block_paragraphs.h"
#include "htmlimport/css_stylesheet.h"
#include "htmlimport/divisions.h"
#include "htmlimport/form_fields.h"
#include "htmlimport/headings.h"
#include "htmlimport/images.h"
#include "htmlimport/html_import.h"
#include "htmlimport/inline_elements.h"
#include "htmlimport/lists.h"
#include "htmlimport/tables.h"
#include "platform/task.h"

namespace qv {

namespace {

constexpr STATUS kNoMemory = 263;

enum class Pre : BYTE {
  kChildren,  // the children are walked, nothing more
  kStyle,     // the text of a CSS style element is read as style rules
  kBody,      // the head is left
  kSkip,      // the children are never converted
  kBlock,     // a block paragraph may start
  kPending,   // not converted yet: the children are walked, the element counted
  kDivision,  // a layer or a section, else a block paragraph
  kHeading,   // a heading paragraph
  kFormField, // an edit control
  kLineBreak,
  kFont,
  kPassthrough,  // a span that may open a passthrough
  kTabMarker,
  kRule,
  kList,  // ul (unless of class RTTabUL) and ol
  kListItem,
  kDefinitionList,
  kTitlePopup,  // abbr and acronym
  kTable,       // a table's records, then its cells through the children
  kTableCell,   // td and th: the cursor into the cell's grid cell; may end the call
  kTableRow,    // tr: a tab label row is not walked
  kPre,         // a one-cell table holding the preformatted text
  kImage,       // img and v:imagedata: a graphic and its image map
  kLink,        // a: an anchor, a link in this document or a URL link
};
enum class Post : BYTE {
  kNone,
  kEndStyle,  // the style element's text is over
  kEndHead,   // the head is left
  kDivEnd,    // the paragraph of the text after a div
  kPreEnd,    // the same after preformatted text
  kParagraphEnd,
  kBlockquoteEnd,
  kDivisionEnd,  // the layer or section of a div ends, then the block
  kHeadingEnd,
  kFontEnd,
  kLinkEnd,
  kSpanEnd,
  kListEnd,
  kDefinitionListEnd,
  kPopupEnd,
  kTableEnd,
};

struct ElementRow {
  const char* name;
  Pre pre;
  Post post;
};

// In the order the dispatch tests them.
constexpr ElementRow kElementRows[] = {
    {"br", Pre::kLineBreak, Post::kNone},
    {"font", Pre::kFont, Post::kFontEnd},
    {"style", Pre::kStyle, Post::kEndStyle},
    {"a", Pre::kLink, Post::kLinkEnd},
    {"button", Pre::kChildren, Post::kNone},
    {"body", Pre::kBody, Post::kNone},
    {"script", Pre::kSkip, Post::kNone},
    {"div", Pre::kDivision, Post::kDivisionEnd},
    {"p", Pre::kBlock, Post::kParagraphEnd},
    {"blockquote", Pre::kBlock, Post::kBlockquoteEnd},
    {"center", Pre::kBlock, Post::kNone},
    {"span", Pre::kPassthrough, Post::kSpanEnd},
    {"kbd", Pre::kTabMarker, Post::kNone},
    {"h1", Pre::kHeading, Post::kHeadingEnd},
    {"h2", Pre::kHeading, Post::kHeadingEnd},
    {"h3", Pre::kHeading, Post::kHeadingEnd},
    {"h4", Pre::kHeading, Post::kHeadingEnd},
    {"h5", Pre::kHeading, Post::kHeadingEnd},
    {"h6", Pre::kHeading, Post::kHeadingEnd},
    {"img", Pre::kImage, Post::kNone},
    {"v:imagedata", Pre::kImage, Post::kNone},
    {"hr", Pre::kRule, Post::kNone},
    {"table", Pre::kTable, Post::kTableEnd},
    {"tr", Pre::kTableRow, Post::kNone},
    {"td", Pre::kTableCell, Post::kNone},
    {"th", Pre::kTableCell, Post::kNone},
    {"ul", Pre::kList, Post::kListEnd},
    {"ol", Pre::kList, Post::kListEnd},
    {"li", Pre::kListItem, Post::kNone},
    {"input", Pre::kFormField, Post::kNone},
    {"textarea", Pre::kFormField, Post::kNone},
    {"pre", Pre::kPre, Post::kPreEnd},
    {"dl", Pre::kDefinitionList, Post::kDefinitionListEnd},
    {"abbr", Pre::kTitlePopup, Post::kPopupEnd},
    {"acronym", Pre::kTitlePopup, Post::kPopupEnd},
    {"head", Pre::kChildren, Post::kEndHead},
};
constexpr int kElementRowCount = static_cast<int>(sizeof kElementRows / sizeof kElementRows[0]);
static_assert(kElementRowCount <= kImportPendingKinds, "pending kinds are counted by row");

// The row of an element, or -1. An element the cleaner has no definition
// for has no row, but for the picture element of Office markup.
int RowOf(const HtmlNode* node) {
  if (node->name == nullptr) return -1;
  for (int i = 0; i < kElementRowCount; ++i) {
    if (strcasecmp(node->name, kElementRows[i].name) != 0) continue;
    if (node->tag == nullptr && std::strcmp(kElementRows[i].name, "v:imagedata") != 0) return -1;
    return i;
  }
  return -1;
}

bool CssStyleElement(const HtmlNode* node) {
  const HtmlAttr* type = FindHtmlAttr(node, "type");
  return type == nullptr || type->value == nullptr || type->value[0] == '\0' ||
         strcasecmp(type->value, "text/css") == 0;
}

// A ul of class RTTabUL: the tab labels of a tabbed table, converted
// with the table.
bool IsTabTableList(const HtmlNode* node) {
  if (strcasecmp(node->name, "ul") != 0) return false;
  const HtmlAttr* cls = FindHtmlAttr(node, "class");
  return cls != nullptr && cls->value != nullptr && strcasecmp(cls->value, "RTTabUL") == 0;
}

void NoteStep(HTMLImport* import) {
  if (import->stepStatus == kNoMemory && import->walkFailure == 0) import->walkFailure = kNoMemory;
}

void TextAction(RTActionContext* action, HTMLImport* import, HtmlNode* node) {
  if (import->traceLevel >= 3) TaskLogMessage("TextNode in", 0);
  if (import->inStyleElement != 0) {
    ParseStyleSheet(import, nullptr, node->text, node->textLength);
    import->stepStatus = 0;
  } else if (import->inHead == 0 && import->suppressText == 0) {
    import->stepStatus = ConvertHTMLText(action, import, node);
    NoteStep(import);
    if (import->lastQueued != nullptr) import->queueCursor = import->lastQueued;
  }
  if (import->traceLevel >= 3) TaskLogMessage("TextNode out", 0);
}

}  // namespace

// The name of a pending kind, for the import's closing log line.
const char* ImportPendingKindName(int kind) {
  return kind >= 0 && kind < kElementRowCount ? kElementRows[kind].name : "";
}
int ImportPendingKindCount() { return kElementRowCount; }

void ConvertHTMLBody(RTActionContext* action, HTMLImport* import, HtmlNode* node, int depth) {
  if (import == nullptr) return;
  if (depth == 1) import->stepStatus = 0;
  for (HtmlNode* n = node; n != nullptr; n = n->next) {
    import->skipChildren = 0;
    int row = -1;
    switch (n->kind) {
      case HtmlNodeKind::kText:
        if (n->textLength > 0) TextAction(action, import, n);
        break;
      case HtmlNodeKind::kElement:
        row = RowOf(n);
        if (n->name != nullptr && (n->tag != nullptr || row >= 0)) {
          if (import->traceLevel >= 3) TaskLogMessage("StartTag in with %s", 0, n->name);
          import->inStyleElement = 0;
        }
        if (row < 0) break;
        switch (kElementRows[row].pre) {
          case Pre::kChildren:
            break;
          case Pre::kStyle:
            if (CssStyleElement(n)) import->inStyleElement = 1;
            break;
          case Pre::kBody:
            ConvertBodyElement(action, import, n);
            NoteStep(import);
            break;
          case Pre::kSkip:
            import->skipChildren = 1;
            break;
          case Pre::kBlock:
            ConvertBlockStart(action, import, n);
            NoteStep(import);
            break;
          case Pre::kPending:
            ++import->pendingCounts[row];
            ++import->pendingElements;
            break;
          case Pre::kDivision:
            ConvertDivisionStart(action, import, n);
            NoteStep(import);
            break;
          case Pre::kHeading:
            ConvertHeadingStart(action, import, n);
            NoteStep(import);
            break;
          case Pre::kFormField:
            import->stepStatus = ConvertHTMLFormField(action, import, n);
            NoteStep(import);
            break;
          case Pre::kLineBreak:
            ConvertLineBreak(action, import, n);
            break;
          case Pre::kFont:
            ConvertFontStart(action, import, n);
            break;
          case Pre::kPassthrough:
            ConvertPassthroughStart(action, import, n);
            break;
          case Pre::kTabMarker:
            // The tabs of the marker's NotesTab siblings are queued with it.
            n = ConvertTabMarker(action, import, n);
            break;
          case Pre::kRule:
            ConvertHorizontalRule(action, import, n);
            break;
          case Pre::kList:
            if (IsTabTableList(n))
              import->skipChildren = 1;
            else
              ConvertListStart(action, import, n);
            break;
          case Pre::kListItem:
            ConvertListItem(action, import, n);
            break;
          case Pre::kDefinitionList:
            ConvertDefinitionListBreak(action, import, n);
            break;
          case Pre::kTitlePopup:
            ConvertTitlePopup(action, import, n);
            break;
          case Pre::kTable:
            ConvertTableStart(action, import, n, depth);
            NoteStep(import);
            break;
          case Pre::kTableCell:
            // The rest of a tab label or caption row is its label's.
            if (ConvertTableCellStart(action, import, n)) return;
            break;
          case Pre::kTableRow:
            if (ConvertTableRowStart(import, n)) import->skipChildren = 1;
            break;
          case Pre::kPre:
            ConvertPreStart(action, import, n, depth);
            NoteStep(import);
            break;
          case Pre::kLink:
            // Inside an open link only a named anchor without an address.
            if (import->linkOpen != 0 &&
                (FindHtmlAttr(n, "name") == nullptr || FindHtmlAttr(n, "href") != nullptr))
              break;
            import->stepStatus = ConvertHTMLLink(action, import, n);
            NoteStep(import);
            break;
          case Pre::kImage:
            // The picture a link already stands for is passed over once.
            if (import->skipNextImage != 0) {
              import->skipNextImage = 0;
              break;
            }
            import->stepStatus = ConvertHTMLImage(action, import, n, depth);
            NoteStep(import);
            break;
        }
        break;
      case HtmlNodeKind::kComment:
      case HtmlNodeKind::kProcIns:
        import->skipChildren = 1;
        break;
      default:
        break;
    }
    if (n->first != nullptr && import->skipChildren == 0)
      ConvertHTMLBody(action, import, n->first, depth + 1);
    // After the children: elements with a start and an end (not those
    // written as empty).
    if (n->kind == HtmlNodeKind::kElement && row >= 0 && (n->model & html_model::kEmpty) == 0) {
      if (import->traceLevel >= 4) TaskLogMessage("POSTPROCESS StartTag in with %s", 0, n->name);
      switch (kElementRows[row].post) {
        case Post::kNone:
          break;
        case Post::kEndStyle:
          import->inStyleElement = 0;
          break;
        case Post::kEndHead:
          import->inHead = 0;
          break;
        case Post::kDivEnd:
          ConvertDivEnd(action, import, n);
          break;
        case Post::kPreEnd:
          ConvertPreEnd(action, import, n);
          break;
        case Post::kParagraphEnd:
          ConvertParagraphEnd(action, import, n);
          break;
        case Post::kBlockquoteEnd:
          ConvertBlockquoteEnd(action, import, n);
          break;
        case Post::kDivisionEnd:
          ConvertDivisionEnd(action, import, n);
          break;
        case Post::kHeadingEnd:
          ConvertHeadingEnd(action, import, n);
          break;
        case Post::kFontEnd:
          ConvertFontEnd(action, import, n);
          break;
        case Post::kLinkEnd:
          ConvertLinkEnd(action, import, n);
          break;
        case Post::kSpanEnd:
          ConvertPassthroughEnd(action, import, n);
          break;
        case Post::kListEnd:
          if (!IsTabTableList(n)) ConvertListEnd(action, import, n);
          break;
        case Post::kDefinitionListEnd:
          ConvertDefinitionListBreak(action, import, n);
          break;
        case Post::kPopupEnd:
          ConvertTitlePopupEnd(action, import, n);
          break;
        case Post::kTableEnd:
          ConvertTableEnd(action, import, n);
          break;
      }
      if (import->traceLevel >= 5) TaskLogMessage("POSTPROCESS StartTag done with %s", 0, n->name);
    }
  }
}

}  // namespace qv
