// PrXMLTbl: the record loop over a table's structure records, the table's
// id-name record, the table element (hidden test, the element it
// interrupts, the first-row scan, alignment, attributes, widths, borders
// and spacing, caption and column group), the row groups, the table end
// and the exits; and the table-walking helpers the cell step shares.
#include "render/element.h"
#include "render/paragraph_blocks.h"
#include "render/tables/tables_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "records/signatures.h"
#include "render/element_attributes.h"
#include "render/frame.h"
#include "render/open_elements.h"
#include "render/paragraphs.h"
#include "render/render_output.h"
#include "render/sink/sink.h"
#include "render/start_tag.h"
#include "render/stream.h"
#include "render/stylesheet.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// Table begin record (0x00A3, 0x00CF).
constexpr WORD kTableFit = 0x0001;
constexpr WORD kTableRightToLeft = 0x0010;
constexpr WORD kTableAlignRight = 0x0020;
constexpr WORD kTableCentred = 0x1000;
constexpr BYTE kBeginFourBitBorders = 0x02;

// The cell padding of a spacing word of the table begin. Newer tables
// reuse these words for other data (byte 11 holds border bits), so a value
// above an inch is no spacing anyone set: it would push the cells' text
// inches apart. Such a word gives no padding.
WORD CellPadding(WORD twips) { return twips > kTwipsPerInch ? 0 : twips; }

// Cell record.
constexpr BYTE kCellNaturalWidth = 0x04;

// Pre-table record.
constexpr DWORD kPreFitMargins = 0x0001;
constexpr DWORD kPreFitWindow = 0x0040;
constexpr DWORD kPreOldSpacing = 0x0010;

// Header-cell marker.
constexpr WORD kMarkerKind = 131;

// Paragraph definition and reference.

constexpr WORD kTableWidthLimit = 28800;  // twips: 20 inches
constexpr int kDebugSteps = 2;

}  // namespace

// ---------------------------------------------------------------------------
// Shared writers.


bool HoldTableText(XMLProperties* p, char** slot, const char* text, DWORD length) {
  ReleaseTableText(p, slot);
  char* copy = static_cast<char*>(QV_ALLOC(p->session, length + 1, 0));
  if (copy == nullptr) return false;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  *slot = copy;
  return true;
}

void ReleaseTableText(XMLProperties* p, char** slot) {
  if (*slot == nullptr) return;
  QV_FREE(p->session, *slot);
  *slot = nullptr;
}

void TrimTableText(XMLProperties* p, char** slot) {
  if (*slot == nullptr) return;
  char* t = *slot;
  size_t start = 0;
  while (t[start] == ' ' || t[start] == '\t') ++start;
  size_t n = std::strlen(t + start);
  std::memmove(t, t + start, n + 1);
  while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t')) t[--n] = '\0';
  if (n == 0) ReleaseTableText(p, slot);
}

void CloseTableLists(XMLProperties* p, const char* stop1, const char* stop2) {
  // Asked at every cell: the list tags numbered once.
  static const OpenTag kOrdered("</ol>");
  static const OpenTag kUnordered("</ul>");
  // Most cells have no list open (a question answered from the counts).
  if (!IsElementOpen(p, kOrdered, 0) && !IsElementOpen(p, kUnordered, 0)) return;
  for (;;) {
    const char* tag = IsElementOpenBeforeAny(p, kOrdered, "</ul>", stop1, stop2)     ? "</ol>"
                      : IsElementOpenBeforeAny(p, kUnordered, "</ol>", stop1, stop2) ? "</ul>"
                                                                                     : nullptr;
    if (tag == nullptr || !WriteClosingTags(p, tag, 1, 1, 0, 0, 0)) return;
    if (p->blocks.list_depth > 0) {
      --p->blocks.list_depth;
      p->blocks.list_stack[p->blocks.list_depth] = nullptr;
    }
  }
}

// ---------------------------------------------------------------------------
// Table-walking helpers.

DWORD FindHeaderMarker(const RTRecordNode* node) {
  int depth = 0;
  for (const RTRecordNode* n = node; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsTableBegin(sig)) {
      ++depth;
    } else if (IsTableEnd(sig)) {
      if (depth == 0) return 0;
      --depth;
    } else if (IsTableCell(sig)) {
      if (depth == 0) return 0;
    } else if (depth == 0 && sig == SIG_CD_HEADERCELL) {
      const DWORD value = HeaderMarkerValue(n);
      if (value != 0) return value;
    }
  }
  return 0;
}

DWORD HeaderMarkerValue(const RTRecordNode* n) {
  if (HeaderCellMarkerView(n).kind() != kMarkerKind) return 0;
  const WORD count = HeaderCellMarkerView(n).count();
  for (DWORD i = 0; i < count; ++i) {
    const DWORD at = layout::HEADERCELLMARKER::kSize + i * 4;
    if (at + 4 > n->length) break;  // values past the record are not read
    const DWORD value = BoundedView(n).Dword(at);
    if (value & 0x3) return value;
  }
  return 0;
}

int SkipHiddenTable(const XMLProperties* p, RTRecordNode** table) {
  if (!RenderOptionOn(p, ropt::RespectHiddenFormulas) || table == nullptr || *table == nullptr) {
    return 0;
  }
  int depth = 0;
  bool any_reference = false;
  for (RTRecordNode* n = *table; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsTableBegin(sig)) {
      ++depth;
    } else if (IsTableEnd(sig)) {
      if (--depth <= 0) {
        // A table without any reference shows its cells as they are.
        if (!any_reference) return 0;
        *table = n->next;
        return 1;
      }
    } else if (sig == SIG_CD_PABREFERENCE) {
      any_reference = true;
      if (!IsHiddenPabId(p, RemapPabId(p, BoundedView(n).Word(kReferenceIdAt)))) return 0;
    }
  }
  // No end record: the table is not skipped.
  return 0;
}

int AllColumnsFixed(const RTRecordNode* pretable) {
  if (pretable == nullptr) return 0;
  DWORD count = PreTableBeginView(pretable).columns();
  if (count == 0) return 1;
  if (count > kTableColumnSlots) count = kTableColumnSlots;
  const DWORD low = PreTableBeginView(pretable).column_sizing_bits1();
  const DWORD high = PreTableBeginView(pretable).column_sizing_bits2();
  for (DWORD c = 0; c < count; ++c) {
    const DWORD bits = c < 32 ? low : high;
    if ((bits & (1u << (c % 32))) == 0) return 0;
  }
  return 1;
}

// The texts of an id-name record, each cut to what the record holds.
IdName ReadIdName(const RTRecordNode* n) {
  IdName r;
  DWORD at = layout::CDIDNAME::kSize;
  for (int i = 0; i < kIdNameParts; ++i) {
    DWORD length = BoundedView(n).Word(layout::CDIDNAME::kLengthAt + 2 * i);
    const DWORD room = n->length > at ? n->length - at : 0;
    if (length > room) length = room;
    r.text[i] = n->data + at;
    r.length[i] = length;
    at += length;
  }
  return r;
}

namespace {

// ---------------------------------------------------------------------------
// The table element.

void Release(XMLProperties* p, TableCallState& c, const char* tag) {
  if (c.other_text != nullptr) {
    ReleaseTableText(p, &c.other_text);
    if (DebugLevel() > 0) TaskLogMessage("Cleaned up html_other_buffer #%s", 0, tag);
  }
  if (c.caption_text != nullptr) {
    ReleaseTableText(p, &c.caption_text);
    if (DebugLevel() > 0) TaskLogMessage("Cleaned up html_caption #%s", 0, tag);
  }
}

// C: the table's id-name record; its other attributes held, its Caption=
// value taken out of them.
STATUS TakeIdName(XMLProperties* p, TableCallState& c, const RTRecordNode* n, bool caption) {
  c.idname_node = n;
  const IdName in = ReadIdName(n);
  if (in.length[kOtherPart] == 0) return 0;
  if (c.other_text != nullptr && DebugLevel() > 0) {
    TaskLogMessage("Cleaned up html_other_buffer #1", 0);
  }
  if (!HoldTableText(p, &c.other_text, in.text[kOtherPart], in.length[kOtherPart])) {
    return kStatusOutOfMemory;
  }
  if (caption) {
    char value[kOptionValueBufferSize] = {};
    if (GetOptionValue(c.other_text, "Caption=", value) && value[0] != '\0') {
      if (!HoldTableText(p, &c.caption_text, value, static_cast<DWORD>(std::strlen(value)))) {
        return kStatusOutOfMemory;
      }
      RemoveOption(c.other_text, "Caption=");
    }
  }
  TrimTableText(p, &c.other_text);
  return 0;
}

// The first-row scan: column widths, the table width and whether a cell
// asks for its natural width.
void ScanFirstRow(XMLProperties* p, TableCallState& c) {
  TableLevelState& lv = p->table.levels[p->stream.table_level];
  lv.column_widths[0] = 0;
  bool first = true;
  BYTE row = 0;
  // The smallest left and largest right edge of the row (a left edge of 0
  // is an edge like any other).
  WORD left = 0;
  WORD right = 0;
  for (int i = 0; i < c.cells.size(); ++i) {
    const RTRecordNode* n = c.cells.at(i).node;
    const BYTE r = CellView(n).row();
    if (first) row = r;
    if (r != row) break;
    const bool first_cell = first;
    first = false;
    const BYTE column = CellView(n).column();
    const WORD l = CellView(n).left_margin();
    const WORD rt = CellView(n).right_margin();
    if (column < kTableColumnSlots) {
      lv.column_widths[column] = static_cast<WORD>(rt - l);
      if (column + 1 < kTableColumnSlots) lv.column_widths[column + 1] = 0;
    }
    if (CellView(n).flags() & kCellNaturalWidth) c.natural_width_cell = 1;
    if (first_cell || l < left) left = l;
    if (first_cell || rt > right) right = rt;
  }
  WORD width = left < right ? static_cast<WORD>(right - left) : 0;
  if (width > kTableWidthLimit - 1) width = kTableWidthLimit;
  lv.table_width = width;
}

// Whether the table's cells have borders, and whether they are all
// of width 1 on every side.
void ScanCellBorders(XMLProperties* p, TableCallState& c) {
  TableLevelState& lv = p->table.levels[p->stream.table_level];
  lv.borderless = 1;
  c.uniform_borders = 1;
  if (!RenderOptionOn(p, ropt::CSSBorders) || RenderOptionOn(p, ropt::SparseTable)) return;
  // The widths with the neighbour rules: the left edge a cell shares with
  // its left neighbour is that neighbour's right edge, the bottom edge of
  // a cell one column wide the top edge of the cell below.
  for (int i = 0; i < c.cells.size(); ++i) {
    const CellBorders b = CellBorderWidths(&c.cells, i, true);
    for (WORD v : {b.top, b.right, b.bottom, b.left}) {
      if (v != 1) c.uniform_borders = 0;
      if (v != 0) lv.borderless = 0;
    }
  }
}

// The box text of the table's border record (empty without one).
void TableBoxCss(XMLProperties* p, const RTRecordNode* border, char* out, size_t size) {
  if (size > 0) out[0] = '\0';
  if (border != nullptr) WriteBorderBoxCss(border, p, out, size);
}

void SpacingAttributes(StartTag& tag, const RTRecordNode* border) {
  if (border == nullptr) return;
  const WORD v1 = BorderInfoView(border).outer_width_top();
  const WORD h1 = BorderInfoView(border).outer_width_left();
  const WORD v2 = BorderInfoView(border).outer_width_bottom();
  const WORD h2 = BorderInfoView(border).outer_width_right();
  if (v1 + v2 != 0) tag.AttributeFormat("vspace", '"', "%d", v1 > v2 ? v1 : v2);
  if (h1 + h2 != 0) tag.AttributeFormat("hspace", '"', "%d", h1 > h2 ? h1 : h2);
}

bool StyleHas(const StartTag& tag, const TableCallState& c, const char* property) {
  return c.style_declared && tag.StyleHas(property);
}

// The declared-style case shared by paths A and B.
void DeclaredStyle(StartTag& tag, TableCallState& c, bool layout, const char* box) {
  if (c.border_node == nullptr && !tag.StyleHas("border-collapse")) {
    tag.Style("border-collapse:collapse;");
  }
  if (layout && !tag.StyleHas("table-layout")) {
    tag.Style("table-layout:fixed; overflow-wrap:break-word;");
  }
  if (!tag.StyleHas("border")) tag.Style(box);
}

// Borders and spacing.
void BordersAndSpacing(XMLProperties* p, TableCallState& c, const RTRecordNode* begin,
                       StartTag& tag) {
  if (RenderOptionOn(p, ropt::SparseTable)) return;
  TableLevelState& lv = p->table.levels[p->stream.table_level];
  const bool own_border = tag.AuthorHas("border");
  const bool css = RenderOptionOn(p, ropt::CSSBorders);
  const bool layout = lv.fixed_layout && !c.natural_width_cell;
  static const char kLayout[] = "table-layout:fixed; overflow-wrap:break-word;";
  if (!own_border && c.uniform_borders && !css) {
    const RTRecordNode* first = begin->next;
    if (first != nullptr && IsTableCell(first->signature)) {
      const int width = (BoundedView(begin).Byte(layout::CDTABLEBEGIN::kV4VertInterCellSpaceAt + 1) & kBeginFourBitBorders)
                            ? (CellView(first).v42_border() >> 8) & 0xF
                            : (CellView(first).border() >> 4) & 0x3;
      tag.AttributeFormat("border", '\'', "%d", width);
    } else {
      tag.Attribute("border", "1");
    }
    return;
  }
  if (!css) return;
  // EPUB has no cellspacing or cellpadding attribute (the builder leaves
  // them out): the table's border-spacing and its cells' padding say the
  // same.
  const bool epub = RenderOptionOn(p, ropt::EPubPage);
  auto spacing_block = [&](char* box, size_t size) {
    if (!tag.AuthorHas("cellspacing")) {
      tag.Attribute("cellspacing", "0");
      tag.Style("border-spacing:0;");
    }
    if (!tag.AuthorHas("cellpadding")) {
      if (epub) lv.unpadded_cells = 1;
      tag.Attribute("cellpadding", "0");
    }
    TableBoxCss(p, c.border_node, box, size);
    if (box[0] != '\0') c.style_declared = 1;
  };
  char box[1024];
  if (!own_border && c.uniform_borders) {
    // Path A.
    spacing_block(box, sizeof box);
    if (!lv.borderless) {
      lv.border_state = 1;
    } else if (std::strstr(box, "border=") != nullptr) {
      lv.border_state = 1;
    } else if (epub) {
      if (!StyleHas(tag, c, "width")) tag.Style("border:none;");
    } else {
      tag.Attribute("border", "0");
    }
    SpacingAttributes(tag, c.border_node);
    if (lv.borderless && box[0] == '\0') {
      if (layout && !StyleHas(tag, c, "table-layout")) tag.Style(kLayout);
    } else if (!c.style_declared) {
      if (c.border_node != nullptr) {
        if (layout) tag.Style(kLayout);
        tag.Style(box);
      } else {
        tag.Style("border-collapse:collapse;");
        if (layout) tag.Style(kLayout);
      }
    } else {
      DeclaredStyle(tag, c, layout, box);
    }
    return;
  }
  // Path B.
  spacing_block(box, sizeof box);
  const bool go_on =
      lv.borderless && (c.uniform_borders || BorderInfoView(c.border_node).border_style() != 0);
  if (!go_on) {
    if (std::strstr(box, "border=") == nullptr) tag.Style("border:none;");
    if (lv.borderless && box[0] == '\0') {
      if (layout && !StyleHas(tag, c, "table-layout")) tag.Style(kLayout);
      if (c.border_node != nullptr) SpacingAttributes(tag, c.border_node);
      return;
    }
  }
  if (!c.style_declared) {
    tag.Style("border-collapse:collapse;");
    if (layout) tag.Style(kLayout);
    tag.Style(box);
  } else {
    DeclaredStyle(tag, c, layout, box);
  }
  SpacingAttributes(tag, c.border_node);
}


bool SkippedBeforeTable(const RTRecordNode* n) {
  const WORD sig = n->signature;
  return sig == SIG_CD_BEGIN || sig == SIG_CD_END || sig == SIG_CD_IDNAME ||
         sig == SIG_CD_TABLEDATAEXTENSION || sig == SIG_CD_PRETABLEBEGIN ||
         sig == SIG_CD_BORDERINFO || sig == SIG_CD_PABFORMREF || sig == SIG_CD_STYLENAME ||
         sig == SIG_CD_PABDEFINITION || sig == SIG_CD_PARAGRAPH || sig == SIG_CD_LARGE_PARAGRAPH ||
         (IsText(sig) && n->length == kTextHeaderSize);
}

// Closes the paragraph or division the table interrupts.
void CloseInterrupted(XMLProperties* p, const RTRecordNode* begin, bool hidden) {
  const RTRecordNode* previous = begin->prev;
  while (previous != nullptr && SkippedBeforeTable(previous)) {
    if (previous->signature == SIG_CD_PRETABLEBEGIN && p->table.pretable_record == nullptr) {
      p->table.pretable_record = const_cast<RTRecordNode*>(previous);
    }
    previous = previous->prev;
  }
  const bool after_reference = previous != nullptr && previous->signature == SIG_CD_PABREFERENCE;
  // The list guard keeps a division outside an enclosing table open.
  if (IsElementOpen(p, "</div>", 0)) {
    const bool css_section =
        RenderOptionOn(p, ropt::SectionsInCSS) && OpenElementValue(p, "</div>", 0) != 0;
    // A tabbed table's scripted rows keep the division they lie in.
    const bool in_tab = RenderOptionOn(p, ropt::TabbedTablesInCSS) && p->table.depth > 0 &&
                        p->table.levels[p->stream.table_level].frame.tabbed;
    if (!css_section && !after_reference && !in_tab) WriteClosingTags(p, "</div>", 1, 1, 0, 0, 1);
  } else if (IsElementOpen(p, "</p>", 0)) {
    if (after_reference && !hidden) {
      WriteLineBreak(p, 1, 0);
      p->table.levels[p->stream.table_level].cell_empty = 0;
    }
    WriteClosingTags(p, "</p>", 1, 1, 0, 0, 1);
  }
  MoveCursorToEnd(p);
}

void SaveLists(XMLProperties* p, TableLevelState& lv) {
  BlockState& b = p->blocks;
  lv.saved_list_depth = b.list_depth;
  for (WORD i = 0; i < b.list_depth && i < kListStackSize; ++i) {
    lv.saved_lists[i] = b.list_stack[i];
    b.list_stack[i] = nullptr;
  }
  b.list_depth = 0;
}

void RestoreLists(XMLProperties* p, const TableLevelState& lv) {
  BlockState& b = p->blocks;
  for (WORD i = 0; i < kListStackSize; ++i) b.list_stack[i] = i < lv.saved_list_depth ? lv.saved_lists[i] : nullptr;
  b.list_depth = lv.saved_list_depth;
}

// The table's level and number. A table deeper than nine takes level
// 9's slot, keeping what it held for the enclosing table.
void EnterLevel(XMLProperties* p, TableCallState& c) {
  TableState& t = p->table;
  ++t.depth;
  if (t.depth > kTableLevels) {
    c.saved_state = t.levels[kTableLevels];
    c.saved_level = true;
    t.levels[kTableLevels] = TableLevelState{};
  }
  p->stream.table_level = t.depth > kTableLevels ? kTableLevels : t.depth;
  ++t.tables_begun;
  TableLevelState& lv = t.levels[p->stream.table_level];
  // A table starts without a merged area to come back to.
  lv = TableLevelState{};
  lv.table_number = t.tables_begun;
  SaveLists(p, lv);
  if (p->stream.table_level <= kScanTableLevels) p->pab.level_cell_record[p->stream.table_level] = nullptr;
}

void LeaveLevel(XMLProperties* p, TableCallState& c) {
  TableState& t = p->table;
  if (t.depth == 0) return;
  if (p->stream.table_level <= kScanTableLevels) p->pab.level_cell_record[p->stream.table_level] = nullptr;
  RestoreLists(p, t.levels[p->stream.table_level]);
  if (c.saved_level && t.depth > kTableLevels) {
    t.levels[kTableLevels] = c.saved_state;
    c.saved_level = false;
  }
  --t.depth;
  p->stream.table_level = t.depth > kTableLevels ? kTableLevels : t.depth;
}

// Looks backwards from the table begin for its pre-table, id-name and
// border records. A table right behind a layer's head would otherwise take
// the head's records as its own (the layer's id written twice): the records
// met between the layer record and the paragraph break or END closest to it
// (the head's end) are the layer's and are left to it.
void FindRecordsBefore(XMLProperties* p, TableCallState& c, const RTRecordNode* begin,
                       STATUS* status) {
  RTRecordNode* idname = nullptr;
  RTRecordNode* border = nullptr;
  int breaks = 0;  // paragraph breaks and ENDs crossed so far
  int idname_breaks = 0, border_breaks = 0;
  for (RTRecordNode* n = begin->prev; n != nullptr; n = n->prev) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_PRETABLEBEGIN) {
      if (p->table.pretable_record == nullptr) p->table.pretable_record = n;
      break;
    }
    if (sig == SIG_CD_PABREFERENCE || IsText(sig)) break;
    if (sig == SIG_CD_LAYER || (sig == SIG_CD_BEGIN && EnclosedSignature(n) == SIG_CD_LAYER)) {
      if (idname != nullptr && idname_breaks == breaks) idname = nullptr;
      if (border != nullptr && border_breaks == breaks) border = nullptr;
      break;
    }
    if (sig == SIG_CD_PARAGRAPH || sig == SIG_CD_END) ++breaks;
    if (sig == SIG_CD_IDNAME && c.idname_node == nullptr && idname == nullptr) {
      idname = n;
      idname_breaks = breaks;
    } else if (sig == SIG_CD_BORDERINFO && c.border_node == nullptr && border == nullptr) {
      border = n;
      border_breaks = breaks;
    }
  }
  if (idname != nullptr) {
    c.idname_node = idname;
    if (c.other_text == nullptr) {
      *status = TakeIdName(p, c, idname, true);
      if (*status != 0) return;
    }
  }
  if (border != nullptr) {
    c.border_node = border;
    if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
  }
}

// The table's frame: its kinds from the pre-table record, its rows, and
// what the pre-table arm counted when it met that record.
void TakeFrame(XMLProperties* p, const RTRecordNode* begin, const TableCellIndex& cells, TableLevelState& lv) {
  TableFrame& pending = p->table.pending_frame;
  lv.frame = TableFrameOf(p, p->table.pretable_record);
  lv.frame.row_count = TableRowCount(cells);
  lv.frame.tab_count = pending.tab_count;
  lv.frame.label_font = pending.label_font;
  if (lv.frame.label_font == nullptr) {
    for (const RTRecordNode* n = begin->prev; n != nullptr && n != p->table.pretable_record; n = n->prev) {
      if (n->signature == SIG_CD_TABLEDATAEXTENSION) lv.frame.label_font = n;
      if (IsTableEnd(n->signature) || IsTableCell(n->signature)) break;
    }
  }
  pending = TableFrame{};
}

void AlignmentWrapper(XMLProperties* p, WORD flags) {
  TableLevelState& lv = p->table.levels[p->stream.table_level];
  const bool epub = RenderOptionOn(p, ropt::EPubPage);
  const char* open = nullptr;
  if ((flags & kTableAlignRight) && !epub) {
    open = "<div align='right'>";
  } else if (flags & kTableCentred) {
    open = epub ? "<div style='margin-left:auto;margin-right:auto;width: 94%;'>"
                : "<div align='center'>";
  }
  lv.align_div_open = 0;
  if (open == nullptr) return;
  if (IsElementOpen(p, "</div>", 1)) WriteClosingTags(p, "</div>", 1, 1, 0, 0, 1);
  if (IsElementOpen(p, "</p>", 1)) WriteClosingTags(p, "</p>", 1, 1, 0, 0, 1);
  OutText(p, open);
  PushOpenElement(p, "</div>");
  lv.align_div_open = 1;
}

void ColumnGroup(XMLProperties* p, const RTRecordNode* begin) {
  const TableLevelState& lv = p->table.levels[p->stream.table_level];
  if (lv.column_widths[0] == 0) return;
  const bool fit = (TableBeginView(begin).flags() & kTableFit) ||
                   (PreTableBeginView(p->table.pretable_record).flags() & kPreFitMargins);
  // Percentages of a table whose width is 0 would divide by zero.
  if (fit && lv.table_width == 0) return;
  OutText(p, "<colgroup>");
  for (WORD i = 0; i < kTableColumnSlots && lv.column_widths[i] != 0; ++i) {
    StartTag col(p, "col", begin);
    col.StyleForm('"');
    if (!fit) {
      col.StyleFormat("width:%upx;", TwipsToPixels(lv.column_widths[i]));
    } else {
      col.StyleFormat("width:%u%%;",
                      static_cast<unsigned>(static_cast<DWORD>(lv.column_widths[i]) * 100 / lv.table_width));
    }
    col.Write(true);
  }
  OutText(p, "</colgroup>");
}

// D: the table begin.
STATUS TableBegin(XMLProperties* p, TableCallState& c) {
  RTRecordNode* begin = p->current_node;
  c.accept_idname = 0;
  // Hidden table.
  RTRecordNode* after = begin;
  const bool hidden = SkipHiddenTable(p, &after) != 0;
  // The element the table interrupts.
  CloseInterrupted(p, begin, hidden);
  if (hidden) {
    p->current_node = after;
    return 0;
  }
  if (p->table.pretable_record == nullptr && begin->extra != nullptr) {
    // The loader links the cells to their pre-table record.
    const RTRecordNode* first = begin->next;
    if (first != nullptr && IsTableCell(first->signature) && first->extra != nullptr) {
      p->table.pretable_record = static_cast<const RTCellExtra*>(first->extra)->preTable;
    }
  }
  // Level and number.
  EnterLevel(p, c);
  c.began_table = true;
  TableLevelState& lv = p->table.levels[p->stream.table_level];
  // The table's cells, indexed once for the scans and the cell steps (by
  // the style-sheet scan, when it kept the index).
  KeptCellIndexes* kept = p->table.kept_indexes;
  if (kept == nullptr || !kept->Take(begin, &c.cells)) c.cells.Build(begin);
  TakeFrame(p, begin, c.cells, lv);
  // First row.
  ScanFirstRow(p, c);
  const WORD flags = TableBeginView(begin).flags();
  // Alignment.
  AlignmentWrapper(p, flags);
  // The table element.
  StartTag tag(p, "table", begin);
  bool id_written = false;
  // The ids the scripts switch the rows by; the id-name record's id and
  // class are then not written (an element has one of each).
  if (lv.frame.caption) {
    tag.Attribute("class", "RTCapTbl");
    tag.AttributeFormat("id", '\'', "ctbl%u", lv.table_number);
    id_written = true;
  } else if (lv.frame.click) {
    tag.Attribute("class", "RTClkTbl");
    tag.AttributeFormat("id", '\'', "ktbl%u", lv.table_number);
    id_written = true;
  }
  const bool frame_ids = id_written;
  STATUS status = 0;
  if (c.idname_node == nullptr || c.border_node == nullptr) {
    FindRecordsBefore(p, c, begin, &status);
    if (status != 0) return status;
  }
  if (c.idname_node != nullptr) {
    const IdName in = ReadIdName(c.idname_node);
    if (in.length[kIdPart] != 0 && !frame_ids) {
      tag.NoteAttribute("id", in.text[kIdPart], in.length[kIdPart]);
      id_written = true;
    }
    if (in.length[kNamePart] != 0) {
      const char* attribute = NoteNameAttribute(p, id_written, in.text[kNamePart], in.length[kNamePart]);
      if (attribute != nullptr) tag.NoteAttribute(attribute, in.text[kNamePart], in.length[kNamePart]);
      if (attribute != nullptr && std::strcmp(attribute, "id") == 0) id_written = true;
    }
    if (in.length[kClassPart] != 0 && !frame_ids) {
      tag.NoteAttribute("class", in.text[kClassPart], in.length[kClassPart]);
    }
    if (in.length[kStylePart] != 0) {
      DWORD n = in.length[kStylePart];
      while (n > 0 && in.text[kStylePart][n - 1] == ' ') --n;
      if (n > 0) {
        // The record's style text ends at its first NUL, as a C text does.
        const void* nul = std::memchr(in.text[kStylePart], '\0', n);
        tag.StyleBytes(in.text[kStylePart],
                       nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - in.text[kStylePart]) : n);
        if (in.text[kStylePart][n - 1] != ';') tag.Style(";");
        c.style_declared = 1;
      }
    }
    if (in.length[kTitlePart] != 0) {
      tag.NoteAttribute("title", in.text[kTitlePart], in.length[kTitlePart]);
    }
  }
  if (!id_written && RenderOptionOn(p, ropt::AutoTagTable)) {
    if (p->stream.table_level <= 1) {
      tag.AttributeFormat("id", '\'', "tbl%u", lv.table_number);
    } else {
      tag.AttributeFormat("id", '\'', "n%utbl%u", p->stream.table_level, lv.table_number);
    }
  }
  if (c.other_text != nullptr) {
    char value[kOptionValueBufferSize] = {};
    if (GetOptionValue(c.other_text, "OrsanDataTable=", value)) {
      const long kind = std::strtol(value, nullptr, 10);
      c.data_table_kind = kind >= 0 && kind <= 4 ? static_cast<int>(kind) : 0;
      RemoveOption(c.other_text, "OrsanDataTable=");
      TrimTableText(p, &c.other_text);
    }
    tag.Author(c.other_text);
  }
  if (p->table.pretable_record == nullptr) FindRecordsBefore(p, c, begin, &status);
  lv.cell_padding_h = CellPadding(TableBeginView(begin).v4_horiz_inter_cell_space());
  lv.cell_padding_v = CellPadding(TableBeginView(begin).v4_vert_inter_cell_space());
  // Width mode.
  const RTRecordNode* pre = p->table.pretable_record;
  if (flags & kTableFit) {
    lv.full_width = 1;
    lv.fixed_layout = 0;
  } else {
    lv.fixed_layout = 1;
    if ((PreTableBeginView(pre).flags() & (kPreFitMargins | kPreFitWindow)) &&
        !AllColumnsFixed(pre)) {
      lv.full_width = 1;
    }
  }
  const bool standard = RenderOptionOn(p, ropt::StandardFontTags);
  // Full width.
  if (lv.full_width && !RenderOptionOn(p, ropt::HideFullPercent) && !tag.AuthorHas("width")) {
    if (standard) {
      tag.Attribute("width", "100%");
    } else if (!StyleHas(tag, c, "width")) {
      tag.Style("width:100%;");
    }
  }
  // Cell borders, the GMail margin and the border state.
  ScanCellBorders(p, c);
  if (RenderOptionOn(p, ropt::SupportGMail)) {
    if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
    // The margin replaces what the style held.
    tag.ClearStyle();
    tag.Style("margin-left:1px;");
  }
  lv.border_state = lv.borderless ? 0 : 0xFFFF;
  // Fixed width.
  if (lv.table_width != 0 && !lv.full_width && !tag.AuthorHas("width")) {
    if (standard) {
      tag.Attribute("width", "100%");
    } else if (!StyleHas(tag, c, "width")) {
      tag.StyleFormat("width:%upx;", TwipsToPixels(lv.table_width));
    }
  }
  // The older table format's spacing, kept for a round trip.
  if (RenderOptionOn(p, ropt::SupportRoundtrip) && (PreTableBeginView(pre).flags() & kPreOldSpacing)) {
    tag.Style("--dompretable:v4spacing;");
  }
  // Borders and spacing.
  BordersAndSpacing(p, c, begin, tag);
  // Direction.
  if (flags & kTableRightToLeft) {
    tag.Attribute("dir", "rtl");
    p->table.rtl_seen = 1;
  } else if (p->table.rtl_seen) {
    tag.Attribute("dir", "ltr");
  }
  tag.Write();
  PushOpenElement(p, "</table>");
  // Caption, as text.
  p->current_node = begin->next;
  ReleaseTableText(p, &c.other_text);
  if (c.caption_text != nullptr) {
    OutText(p, "<caption>");
    WriteTextAsHtml(p, c.caption_text, static_cast<DWORD>(std::strlen(c.caption_text)), 1, 0, 0, 0, 0);
    OutText(p, "</caption>");
    ReleaseTableText(p, &c.caption_text);
  }
  // Column group.
  ColumnGroup(p, begin);
  return p->output_status;
}

// F: the table end.
STATUS TableEnd(XMLProperties* p, TableCallState& c) {
  RTRecordNode* end = p->current_node;
  MoveCursorToEnd(p);
  if (p->table.depth == 0) {
    TaskLogMessage("PrXMLTbl: table end at record %lu outside any table skipped", 0,
                   static_cast<unsigned long>(end->recordNumber));
    p->current_node = end->next;
    return 0;
  }
  TableLevelState& lv = p->table.levels[p->stream.table_level];
  // Lists left open in the last cell.
  CloseTableLists(p, "</table>", "</tr>");
  // The last cell's line.
  if (RenderOptionOn(p, ropt::FillEmptyTableCells) && lv.cell_empty) {
    WriteLineBreak(p, 1, 0);
    lv.cell_empty = 0;
  }
  // The table, with what is still open in it.
  WriteClosingTags(p, "</table>", 1, 1, 0, 0, 0);
  if (lv.align_div_open) {
    WriteClosingTags(p, "</div>", 1, 1, 0, 0, 0);
    lv.align_div_open = 0;
  }
  MoveCursorToEnd(p);
  LeaveLevel(p, c);
  p->current_node = end->next;
  return p->output_status;
}

// Whether a record inside the table is content of the current cell: the
// table's own layout records (its pre-table, border, id-name, style and end
// records) and the table, cell and end records of this level are handled by
// the table and cell steps instead.
bool IsContent(WORD sig) {
  switch (sig) {
    case SIG_CD_PRETABLEBEGIN:
    case SIG_CD_BORDERINFO:
    case SIG_CD_IDNAME:
    case SIG_CD_HTMLEND:
    case SIG_CD_STYLENAME:
    case SIG_CD_END:
      return false;
    default:
      return !IsTableBegin(sig) && !IsTableCell(sig) && !IsTableEnd(sig);
  }
}

}  // namespace

STATUS PrXMLTbl(XMLProperties* p, WORD dt, WORD level) {
  if (p == nullptr) return kStatusBadArgument;
  if (DebugLevel() > kDebugSteps && p->current_node != nullptr) {
    TaskLogMessage("PrXMLTbl IN - Record #%ld record_type=%ld Nesting_level=%d, Table nesting at %d", 0,
                   static_cast<long>(p->current_node->recordNumber),
                   static_cast<long>(p->current_node->signature), static_cast<int>(level),
                   static_cast<int>(p->stream.table_level));
  }
  TableCallState c;
  c.nested_datatype = dt;
  c.level = level;
  STATUS status = 0;
  RTRecordNode* cur = p->current_node;
  if (cur != nullptr && cur->signature == SIG_CD_BEGIN && EnclosedSignature(cur) == SIG_CD_PRETABLEBEGIN) {
    c.group_wrapped = 1;
    p->current_node = cur->next;
  }
  auto finish = [&](const char* tag) {
    Release(p, c, tag);
    // A table deeper than nine left unfinished gives level 9 back to the
    // table that encloses it.
    if (c.saved_level) p->table.levels[kTableLevels] = c.saved_state;
  };
  while (status == 0 && InRun(p, p->current_node)) {
    cur = p->current_node;
    const WORD sig = cur->signature;
    if (sig == SIG_CD_PRETABLEBEGIN) {
      // The kind of the coming table (tabbed, caption, click), and the
      // navigation list of a tabbed table driven by the header script.
      p->table.pretable_record = cur;
      RenderPreTable(p, cur);
      p->current_node = cur->next;
    } else if (sig == SIG_CD_BORDERINFO) {
      c.border_node = cur;
      p->current_node = cur->next;
    } else if (sig == SIG_CD_IDNAME) {
      if (c.accept_idname) status = TakeIdName(p, c, cur, true);
      p->current_node = cur->next;
    } else if (IsTableBegin(sig)) {
      if (c.began_table) {
        // A second table in one call is rendered by a call of its own.
        status = PrXMLTbl(p, dt, level);
      } else {
        status = TableBegin(p, c);
        if (status == 0 && !c.began_table) {
          // A hidden table: the stream renderer goes on behind it.
          finish("4");
          p->stream.break_suppressed = 0;
          return 0;
        }
      }
    } else if (IsTableCell(sig)) {
      p->stream.break_suppressed = 1;
      bool returned = false;
      status = RenderTableCell(p, &c, &returned);
      if (returned) {
        finish("2a");
        return status;
      }
    } else if (IsTableEnd(sig)) {
      // The content of a merged area in the last row ends at the table end:
      // the rest of its origin's row comes first.
      if (TakeTableResume(p)) continue;
      status = TableEnd(p, c);
      c.saved_level = false;
      Release(p, c, "4");
      p->stream.break_suppressed = 0;
      return status;
    } else if (sig == SIG_CD_HTMLBEGIN) {
      MoveCursorToEnd(p);
      CopyPassthruHtml(p, dt);
    } else if (sig == SIG_CD_BEGIN && EnclosedSignature(cur) == SIG_CD_PRETABLEBEGIN) {
      status = PrXMLTbl(p, SIG_CD_PRETABLEBEGIN, static_cast<WORD>(level + 1));
      if (p->current_node == nullptr) {
        finish("2f");
        return 0;
      }
    } else if (sig == SIG_CD_END) {
      p->current_node = cur->next;
      if (!c.group_wrapped ||
          (p->current_node != nullptr && EnclosedSignature(cur) != SIG_CD_PRETABLEBEGIN)) {
        finish("2g");
        p->stream.break_suppressed = 0;
        return 0;
      }
    } else if (IsContent(sig)) {
      status = PrXMLStr(p, dt != 0 ? dt : SIG_CD_TABLEBEGIN, static_cast<WORD>(level + 1), kRenderFull);
      // A record the nested call hands back untouched (a hotspot end, whose
      // hotspot is not drawn) is passed over here.
      if (p->current_node == cur) p->current_node = cur->next;
      if (p->current_node == nullptr) {
        finish("2f");
        return status;
      }
      if (dt != 0 && dt != SIG_CD_V4HOTSPOTBEGIN && level > 0) {
        const RTRecordNode* before = p->current_node->prev;
        if (before != nullptr && before->signature == SIG_CD_END &&
            IsMatchingSignature(dt, EnclosedSignature(before))) {
          finish("2f");
          return status;
        }
      }
    } else {
      p->current_node = cur->next;
    }
    if (status == 0) status = p->output_status;
  }
  finish("4");
  if (DebugLevel() > kDebugSteps) {
    if (p->current_node != nullptr) {
      TaskLogMessage("PrXMLTbl OUT - Record #%ld record_type=%ld Nesting_level=%d, Table nesting at %d", 0,
                     static_cast<long>(p->current_node->recordNumber),
                     static_cast<long>(p->current_node->signature), static_cast<int>(level),
                     static_cast<int>(p->stream.table_level));
    } else {
      TaskLogMessage("PrXMLTbl OUT - Nesting_level=%d, Table nesting at %d", 0, static_cast<int>(level),
                     static_cast<int>(p->stream.table_level));
    }
  }
  p->stream.break_suppressed = 0;
  return status;
}

namespace {

// Paragraph definition: justification and the second flag word.
constexpr WORD kRightToLeft = 0x4000;
constexpr WORD kJustifyRight = 1;
constexpr WORD kJustifyFull = 2;
constexpr WORD kJustifyCentre = 3;

// The glue of StandardFontTags= before a table: the paragraph it
// interrupts is closed and the table is aligned as that paragraph was, or
// put on a line of its own.
void StandardTableGlue(const ElementCall& c) {
  XMLProperties* p = c.p;
  if (IsElementOpen(p, "</p>", 1)) WriteClosingTags(p, "</p>", 1, 0, 0, 0, 0);
  const RTRecordNode* d = ParagraphDefinitionInForce(p);
  const WORD justification = d != nullptr ? ParagraphDefinitionView(d).justify_mode() : 0;
  const bool rtl = d != nullptr && (ParagraphDefinitionView(d).flags2() & kRightToLeft) != 0;
  switch (justification) {
    case kJustifyRight:
    case kJustifyCentre:
    case kJustifyFull: {
      StartTag div(p, "div", d);
      // A right-to-left paragraph set right is the left end of its line;
      // its direction stands before the alignment.
      if (justification == kJustifyRight && rtl) div.StyleHere();
      div.Attribute("align", justification == kJustifyRight ? (rtl ? "left" : "right")
                             : justification == kJustifyCentre ? "center"
                                                               : "justify");
      if (rtl) div.Style("direction: rtl;");
      div.Write();
      PushOpenElement(p, "</div>");
      return;
    }
    case 0:
      if (!c.first_in_cell && !OutputEndsWithLineBreak(p)) {
        WriteLineBreak(p, 0, 0);
        p->stream.float_written = 0;
      }
      return;
    default:
      if (!c.first_in_cell) {
        WriteLineBreak(p, 0, 0);
        p->stream.float_written = 0;
      }
      return;
  }
}

}  // namespace

// A table begin or pre-table record: PrXMLTbl takes the table. A table
// right behind the END of the caller's group is the caller's.
Next TableBeginArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  if (node->signature == SIG_CD_PRETABLEBEGIN) {
    p->table.pretable_record = node;
    p->table.label_font_record = nullptr;
    for (RTRecordNode* n = node->next; n != nullptr; n = n->next) {
      if (n->signature == SIG_CD_TABLEDATAEXTENSION && p->table.label_font_record == nullptr) {
        p->table.label_font_record = n;
      }
      if (IsTableBegin(n->signature)) break;
    }
  } else {
    p->table.pretable_record = nullptr;
  }
  if (RenderOptionOn(p, ropt::StandardFontTags)) StandardTableGlue(c);
  if (EndsCallersConstruct(c, node)) return Next::kReturn;
  const STATUS st = PrXMLTbl(p, c.dt, static_cast<WORD>(c.level + 1));
  if (st != 0) c.status = st;
  return Next::kGoOn;
}

// A cell: met at the top it is handed to PrXMLTbl (a run that starts inside
// a table); met in a cell's content it ends that content, left current for
// the table renderer.
Next CellArm(ElementCall& c) {
  XMLProperties* p = c.p;
  p->stream.break_suppressed = 1;
  CloseTableLists(p, "</td>", "</th>");
  if (c.level > 0) return Next::kReturn;
  const STATUS st = PrXMLTbl(p, c.dt, static_cast<WORD>(c.level + 1));
  if (st != 0) c.status = st;
  return Next::kGoOn;
}

// A table end: it ends a cell's content (left current for the table
// renderer); met at the top it closes the table that is still open, or is
// passed over when none is.
Next TableEndArm(ElementCall& c) {
  XMLProperties* p = c.p;
  RTRecordNode* node = p->current_node;
  CloseTableLists(p, "</td>", "</th>");
  if (c.level > 0) return Next::kReturn;
  const STATUS st = PrXMLTbl(p, c.dt, static_cast<WORD>(c.level + 1));
  if (st != 0) c.status = st;
  if (p->current_node == node) p->current_node = node->next;
  return Next::kGoOn;
}

}  // namespace qv
