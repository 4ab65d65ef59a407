// Tabbed, caption and click-through tables in imported HTML: the markup a
// rich-text table that shows one row at a time carries when it is written
// as HTML, recognised so that the table comes back as a table of its kind.
//
// - a tab label row: a row whose cell begins with a small table of its own
//   (directly or inside a div) that holds the tab's label: a font of size
//   4 followed by the label, or one of the folder-tab images followed by
//   it;
// - a titled tab row: a row whose id holds "ttbl" and "row" (any case) and
//   whose title is the label;
// - a caption header row: a row of class "RTCapTblH" (that case) whose cell
//   begins with a small table holding the caption;
// - a click-through table: a table of class "RTClkTbl" (that case);
// - a label table: the small table of a tab label row itself.
//
// Label texts are LMBCS, at most kTabLabelSize - 1 bytes (cut after a
// whole character) and a terminator. Node texts and attribute values are
// UTF-8 as the cleaner hands them, whatever the document's character set.
#pragma once
#include "htmlimport/import_context.h"

namespace qv {

// The caller's label buffer: 127 bytes of label and a terminator.
constexpr DWORD kTabLabelSize = 128;

// The kinds of rich-text table the markup gives (row display values of the
// extended table record).
constexpr BYTE kRowDisplayTabbed = 4;
constexpr BYTE kRowDisplayCaption = 8;
constexpr BYTE kRowDisplayClick = 1;

// 1 when node (a row, a placeholder row before one, a colgroup before one,
// or a table, examined on its first rows) is a tab label row. With text
// (kTabLabelSize bytes) the label is written there; with label the span
// that holds it (its font is the tab font), null when none does. A label
// or span not found leaves text and *label as they are.
int MatchTabLabelRow(HTMLImport* import, HtmlNode* node, char* text, HtmlNode** label);
// 1 when node (a row, a colgroup before one, or a table whose first row or
// row after a placeholder is examined) is a caption header row. *label is
// set to null first, then to the caption's span when there is one; text
// receives the caption when there is one.
int MatchCaptionRow(HTMLImport* import, HtmlNode* node, char* text, HtmlNode** label);
// 1 when node (a row, a colgroup before one, or a table whose first row is
// examined) is a titled tab row; text receives the title.
int MatchTitledTabRow(HTMLImport* import, HtmlNode* node, char* text);
// 1 when table is itself the label table of a tab: it holds the size-4
// font with a label after it, or a folder-tab image with a label, and is
// the nearest table around that marker. text receives the label.
int DetectTabbedTable(HTMLImport* import, HtmlNode* table, char* text);

// The kind of the table whose first child is first: kRowDisplayTabbed,
// kRowDisplayCaption, or 0 (click-through is the table's own class, see
// IsClickThroughTable). label (may be null) receives the element whose
// font is the tab font, or null.
BYTE TableKindOf(HTMLImport* import, HtmlNode* first, HtmlNode** label);
bool IsClickThroughTable(const HtmlNode* table);

}  // namespace qv
