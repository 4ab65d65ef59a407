// The cell step of PrXMLTbl: closing the cell before, the row start with
// its row groups and row element, and the cell's start tag with its
// widths, header and data-table attributes, ids, alignment, padding and
// height. The cell's content follows in the record loop.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/errhook.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/open_elements.h"
#include "render/format_text.h"
#include "render/paragraphs.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/tables/tables_internal.h"

namespace qv {
namespace {

constexpr BYTE kCellMiddle = 0x20;
constexpr BYTE kCellBottom = 0x80;

constexpr WORD kColumnChunk = 6;  // chunk target type of a Column chunk
constexpr float kWholeFraction = 28800.0f;

// The pre-table record the loader linked to the cell, else the one the
// table renderer found.
const RTRecordNode* PreTableOf(const XMLProperties* p, const RTRecordNode* cell) {
  if (cell->extra != nullptr) return static_cast<const RTCellExtra*>(cell->extra)->preTable;
  return p->table.pretable_record;
}

// The first cell id-name record after the cell, before the next cell or
// table end record of any table.
const RTRecordNode* CellIdName(const RTRecordNode* cell) {
  for (const RTRecordNode* n = cell->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsTableCell(sig) || IsTableEnd(sig)) return nullptr;
    if (sig == SIG_CD_CELLIDNAME) return n;
  }
  return nullptr;
}

// What the cell step looks for among a cell's records, found in one walk
// over them: the id-name record (as CellIdName finds it), and up to the
// next cell or table end at the cell's depth the header marker's value (as
// FindHeaderMarker finds it), the image reference (IsCellImageReference)
// and the cell background record, each the first of its kind.
struct CellContent {
  const RTRecordNode* idname = nullptr;
  DWORD header_marker = 0;
  const RTRecordNode* image = nullptr;
  const RTRecordNode* background = nullptr;
};

CellContent CellContentOf(const RTRecordNode* cell) {
  CellContent found;
  bool want_idname = true, want_marker = true, want_image = true, want_background = true;
  int depth = 0;
  for (const RTRecordNode* n = cell->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    // The id-name search ends at a cell or table end of any table.
    if (want_idname) {
      if (IsTableCell(sig) || IsTableEnd(sig)) {
        want_idname = false;
      } else if (sig == SIG_CD_CELLIDNAME) {
        found.idname = n;
        want_idname = false;
      }
    }
    if (IsTableBegin(sig)) {
      ++depth;
    } else if (IsTableEnd(sig)) {
      if (depth-- == 0) break;
    } else if (IsTableCell(sig)) {
      if (depth == 0) break;
    } else if (depth == 0) {
      if (sig == SIG_CD_HEADERCELL) {
        if (want_marker && (found.header_marker = HeaderMarkerValue(n)) != 0) want_marker = false;
      } else if (sig == SIG_CD_CELLBACKGROUND) {
        if (want_background) {
          found.background = n;
          want_background = false;
        }
      } else if (want_image && (sig == SIG_CD_TABLECELL_HREF || sig == SIG_CD_BACKGROUND_RESOURCE) &&
                 IsCellImageReference(n)) {
        found.image = n;
        want_image = false;
      }
    }
    if (!want_idname && !want_marker && !want_image && !want_background) break;
  }
  return found;
}

// Copies the other attributes of the cell's id-name record into the held
// text (a record without them leaves the held text as it is).
bool TakeCellText(XMLProperties* p, TableCallState* c, const RTRecordNode* idname) {
  if (idname == nullptr) return true;
  const IdName t = ReadIdName(idname);
  if (t.length[kOtherPart] == 0) return true;
  if (c->other_text != nullptr && DebugLevel() > 0) {
    TaskLogMessage("Cleaned up html_other_buffer #3", 0);
  }
  return HoldTableText(p, &c->other_text, t.text[kOtherPart], t.length[kOtherPart]);
}

bool Has(const char* text, const char* key) {
  return text != nullptr && FindKeyword(text, key) != nullptr;
}

// A Yes option of the row's text, taken out of it.
bool TakeYes(char* text, const char* key) {
  if (text == nullptr) return false;
  char value[kOptionValueBufferSize] = {};
  if (!GetOptionValue(text, key, value)) return false;
  RemoveOption(text, key);
  return EqualsNoCase(value, "Yes");
}

void Close(XMLProperties* p, const char* tag) { WriteClosingTags(p, tag, 1, 1, 0, 1, 0); }
void Close(XMLProperties* p, const OpenTag& tag) { WriteClosingTags(p, tag, 1, 1, 0, 1, 0); }

// The cells' closing tags, numbered once for the questions every cell asks.
const OpenTag kDataCellTag("</td>");
const OpenTag kHeaderCellTag("</th>");

// A cell's vertical alignment: its value, and its "vertical-align:...;"
// declaration whole.
struct VerticalAlignment {
  const char* value;
  const char* declaration;
};
const VerticalAlignment& VerticalAlignOf(BYTE flags) {
  static constexpr VerticalAlignment kBottom{"bottom", "vertical-align:bottom;"};
  static constexpr VerticalAlignment kMiddle{"middle", "vertical-align:middle;"};
  static constexpr VerticalAlignment kTop{"top", "vertical-align:top;"};
  if (flags & kCellBottom) return kBottom;
  if (flags & kCellMiddle) return kMiddle;
  return kTop;
}

// E: the row groups and the row element of a row's first cell.
void StartRow(XMLProperties* p, TableCallState* c, const RTRecordNode* cell, STATUS* status) {
  TableLevelState& lv = p->table.levels[p->stream.table_level];
  // The row's explicit group, from its first cell's attributes.
  if (!TakeCellText(p, c, CellIdName(cell))) {
    *status = kStatusOutOfMemory;
    return;
  }
  const bool head = TakeYes(c->other_text, "OrsanTHEAD=");
  const bool foot = TakeYes(c->other_text, "OrsanTFOOT=");
  const bool body = TakeYes(c->other_text, "OrsanTBODY=");
  TrimTableText(p, &c->other_text);
  // The row before.
  if (IsElementOpenBefore(p, "</tr>", "</table>")) Close(p, "</tr>");
  // Explicit groups.
  if (head) {
    OutText(p, "<thead>");
    PushOpenElement(p, "</thead>");
  } else if (foot) {
    if (IsElementOpenBefore(p, "</thead>", "</table>")) Close(p, "</thead>");
    OutText(p, "<tfoot>");
    PushOpenElement(p, "</tfoot>");
  } else if (body) {
    for (const char* tag : {"</thead>", "</tfoot>", "</tbody>"}) {
      if (IsElementOpenBefore(p, tag, "</table>")) Close(p, tag);
    }
    OutText(p, "<tbody>");
    PushOpenElement(p, "</tbody>");
  }
  // The tab strip or caption header in front of the row.
  const RTRecordNode* label = WriteRowFrame(p, c, cell);
  // Header rows.
  const bool header_row = (FindHeaderMarker(cell->next) & 0x1) != 0;
  if (IsElementOpenBefore(p, "</thead>", "</table>")) {
    if (!header_row) {
      Close(p, "</thead>");
      OutText(p, "<tbody>");
      PushOpenElement(p, "</tbody>");
    }
  } else if (header_row) {
    OutText(p, "<thead>");
    PushOpenElement(p, "</thead>");
  }
  // The row element: the ids and display by which the scripts switch the
  // rows of tabbed, caption and click tables.
  const unsigned row = CellView(cell).row() + 1u;
  const WORD height = BoundedView(PreTableOf(p, cell)).Word(layout::CDPRETABLEBEGIN::kMinRowHeightAt);
  // The row's start tag carries no author's attributes: they are the first
  // cell's. The author's height stands for the row's.
  const bool min_height = height > 0 && !Has(c->other_text, "height=");
  const char* align = VerticalAlignOf(CellView(cell).flags()).value;
  // Mail programs run no script: in a MIME part every row shows, or the
  // rows behind the first tab or caption would never be seen.
  const bool expand = RenderOptionOn(p, ropt::ExpandAll) || p->mime_part_mode != 0;
  const TableFrame& f = lv.frame;
  const char* id_form = nullptr;
  const char* display = "block";
  StartTag tag(p, "tr", cell);
  if (RenderOptionOn(p, ropt::AutoTagRow)) {
    if (p->stream.table_level < 2) {
      tag.AttributeFormat("id", '\'', "tbl%u_r%u", lv.table_number, row);
    } else {
      tag.AttributeFormat("id", '\'', "n%utbl%u_r%u", p->stream.table_level, lv.table_number, row);
    }
  } else if (f.tabbed && RenderOptionOn(p, ropt::TabbedTablesInCSS)) {
    if (label != nullptr) {
      p->stream.break_pending = 1;
      tag.OpenAttribute("title", '"');
      WriteTabLabel(p, label, &tag);
      tag.CloseAttribute();
    }
    id_form = "ttbl%urow%u";
    if (!expand && row != 1) display = "none";
  } else if (f.caption) {
    id_form = "ctbl%urow%u";
    if (!expand && RenderOptionOn(p, ropt::CaptionTablesInCSS) && row != 1) display = "none";
  } else if (f.click) {
    if (RenderOptionOn(p, ropt::OnClickTablesInCSS)) {
      if (RenderOptionOn(p, ropt::PseudoJavaScript)) {
        tag.AttributeFormat("class", '"', "clickTblForward_%u_%u_%u", static_cast<unsigned>(f.row_count),
                            lv.table_number, row);
      } else {
        tag.AttributeFormat("onclick", '"', "clickTblForward(%u,%u,%u)", static_cast<unsigned>(f.row_count),
                            lv.table_number, row);
      }
      if (!expand && row != 1) display = "none";
    }
    id_form = "ktbl%urow%u";
  } else if (min_height) {
    tag.StyleFormat("min-height:%upx", TwipsToPixels(height));
  }
  if (id_form != nullptr) {
    tag.AttributeFormat("id", '\'', id_form, lv.table_number, row);
    tag.StyleForm('"');
    tag.StyleFormat("display:%s;vertical-align:%s;", display, align);
    if (min_height) tag.StyleFormat("min-height:%upx;", TwipsToPixels(height));
  }
  tag.Write();
  PushOpenElement(p, "</tr>");
  lv.row_flags = CellView(cell).flags();
}

// The cell's own id-name record: its attributes on the start tag, its
// style text into the style of the element. Returns whether it named an
// id.
bool CellAttributes(TableCallState* c, const RTRecordNode* idname, StartTag& tag) {
  if (idname == nullptr) return false;
  const IdName t = ReadIdName(idname);
  if (t.length[kIdPart] != 0) tag.NoteAttribute("id", t.text[kIdPart], t.length[kIdPart]);
  // In an EPUB page (no name attribute) a cell's name is left out: the
  // cell may still get an id of the table's own below.
  if (t.length[kNamePart] != 0) {
    const char* attribute = NoteNameAttribute(tag.props(), true, t.text[kNamePart], t.length[kNamePart]);
    if (attribute != nullptr) tag.NoteAttribute(attribute, t.text[kNamePart], t.length[kNamePart]);
  }
  c->cell_class = t.length[kClassPart] != 0;
  if (t.length[kClassPart] != 0) tag.NoteAttribute("class", t.text[kClassPart], t.length[kClassPart]);
  if (t.length[kTitlePart] != 0) tag.NoteAttribute("title", t.text[kTitlePart], t.length[kTitlePart]);
  tag.Author(c->other_text);
  if (t.length[kStylePart] != 0) {
    // The record's style text ends at its first NUL, as a C text does.
    const void* nul = std::memchr(t.text[kStylePart], '\0', t.length[kStylePart]);
    tag.StyleBytes(t.text[kStylePart], nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - t.text[kStylePart])
                                             : t.length[kStylePart]);
    tag.EndStyleDeclaration();
  }
  return t.length[kIdPart] != 0;
}

// H: the cell's width attribute.
void CellWidth(XMLProperties* p, const RTRecordNode* cell, const CellMerge& merge, StartTag& tag) {
  const TableLevelState& lv = p->table.levels[p->stream.table_level];
  const WORD left = CellView(cell).left_margin();
  const WORD right = CellView(cell).right_margin();
  // Pixels, less the left border (the left neighbour's right border
  // where the two differ).
  WORD pixels = TwipsToPixels(static_cast<WORD>(right - left));
  WORD border = CellBorderWidth(cell, 0);
  const RTRecordNode* before = lv.last_cell;
  if (before != nullptr && CellView(before).row() == CellView(cell).row() &&
      CellView(before).column() + 1 == CellView(cell).column()) {
    border = CellBorderWidth(before, 1);
  }
  if (border < pixels) pixels = static_cast<WORD>(pixels - border);
  // Percent of the table.
  float percent = 0;
  if (lv.full_width) {
    if (lv.table_width != 0) {
      percent = static_cast<float>(static_cast<WORD>(right - left)) * 100.0f / lv.table_width;
    } else if (CellView(cell).fractional_width() != 0) {
      percent = CellView(cell).fractional_width() * 100.0f / kWholeFraction;
    }
  }
  // A merged area across columns: the first row's widths of its columns
  // summed (the area lies inside the 64 columns kept); a column the first
  // row gave no width keeps the carrier's own.
  if (merge.role == CellRole::kOrigin && merge.columns > 1) {
    const unsigned last = merge.first_column + merge.columns - 1u;
    if (lv.column_widths[last] > 0) {
      DWORD twips = 0;
      DWORD sum_pixels = 0;
      for (unsigned col = merge.first_column; col <= last; ++col) {
        twips += lv.column_widths[col];
        sum_pixels += TwipsToPixels(lv.column_widths[col]);
      }
      pixels = static_cast<WORD>(sum_pixels);
      // A table without width gives no percentage.
      percent = lv.full_width && lv.table_width != 0
                    ? static_cast<float>(twips) * 100.0f / lv.table_width
                    : 0.0f;
    }
  }
  // The attribute.
  if (tag.AuthorHas("width")) return;
  if (RenderOptionOn(p, ropt::SparseTable) && !RenderOptionOn(p, ropt::SparseTableWidths)) return;
  bool fixed_column = false;
  const BYTE column = CellView(cell).column();
  const RTRecordNode* pre = PreTableOf(p, cell);
  if (pre != nullptr && column < kTableColumnSlots) {
    const DWORD bits = BoundedView(pre).Dword(layout::CDPRETABLEBEGIN::kColumnSizingBits1At +
                                              (column < 32 ? 0 : 4));
    fixed_column = (bits & (1u << (column % 32))) != 0;
  }
  // EPUB has no width attribute: the builder makes it a declaration. The
  // value is made in place, as "%u" and "%2.0f%%" format it (asked for
  // every cell).
  char value[24];
  size_t length = 0;
  if (!lv.full_width || fixed_column || percent <= 0) {
    length = static_cast<size_t>(std::to_chars(value, value + sizeof value, unsigned{pixels}).ptr - value);
  } else if (static_cast<double>(percent) < kNearestWholeLimit) {
    char digits[20];
    const char* end = std::to_chars(digits, digits + sizeof digits, NearestWhole(percent)).ptr;
    const size_t n = static_cast<size_t>(end - digits);
    if (n < 2) value[length++] = ' ';  // right-aligned in two places
    std::memcpy(value + length, digits, n);
    length += n;
    value[length++] = '%';
  } else {
    tag.AttributeFormat("width", '\'', "%2.0f%%", static_cast<double>(percent));
    return;
  }
  tag.AttributeBytes("width", 5, value, length, '\'');
}

// C: the cell written before, with the lists left open in it and, with
// FillEmptyTableCells=, the line an empty cell gets.
void ClosePreviousCell(XMLProperties* p, TableLevelState& lv) {
  CloseTableLists(p, "</td>", "</th>");
  if (RenderOptionOn(p, ropt::FillEmptyTableCells) && lv.cell_empty) {
    WriteLineBreak(p, 1, 0);
    lv.cell_empty = 0;
  }
  Close(p, IsElementOpenBeforeAny(p, kHeaderCellTag, "</td>") ? kHeaderCellTag : kDataCellTag);
}

// A cell that is not written where it stands: a covered cell of a merged
// area or its carrier (written at the origin). Its content is passed over
// with it. A row none of whose cells is written still gets its row
// element, so that the rows match the table.
void SkipCell(XMLProperties* p, TableCallState* c, TableLevelState& lv, int at) {
  const IndexedCell& entry = c->cells.at(at);
  RTRecordNode* cell = entry.node;
  const BYTE row = CellView(cell).row();
  const bool row_started = lv.last_cell != nullptr && CellView(lv.last_cell).row() == row;
  if (!row_started && !entry.later_row_cell_written && p->contains_target_type != kColumnChunk) {
    if (lv.last_cell != nullptr) ClosePreviousCell(p, lv);
    Close(p, "</tr>");
    OutText(p, "<tr></tr>");
    lv.last_cell = cell;
  }
  p->current_node = c->cells.After(at);
}

}  // namespace

STATUS RenderTableCell(XMLProperties* p, TableCallState* c, bool* returned) {
  RTRecordNode* cell = p->current_node;
  TableState& t = p->table;
  *returned = false;
  if (t.depth == 0) {
    // No table is open: the cell's content is rendered where it stands.
    TaskLogMessage("PrXMLTbl: table cell at record %lu outside any table: its content rendered", 0,
                   static_cast<unsigned long>(cell->recordNumber));
    p->current_node = cell->next;
    return 0;
  }
  TableLevelState& lv = t.levels[p->stream.table_level];
  // A. Back to the cell after a merged area's origin, once the area's
  // content (from a later row) is written; the record loop dispatches it.
  if (TakeTableResume(p)) return 0;
  // B, D. Merged areas: the carrier's fields and content at the origin.
  // The table's cells are indexed once, at its begin or at the first cell
  // a call meets.
  if (!c->cells.built()) c->cells.Build(cell);
  const int at = c->cells.Find(cell);
  const CellMerge merge = at >= 0 ? c->cells.at(at).merge : CellMerge{};
  if (merge.role == CellRole::kCovered || merge.role == CellRole::kCarrier) {
    SkipCell(p, c, lv, at);
    return 0;
  }
  if (merge.unmerged) LogUnmergedCell(cell);
  // The cell whose fields, widths and content are written: the carrier of
  // a merged area, else the cell itself. The cell's place in the table
  // (its row, column and ids) is the origin's.
  RTRecordNode* own = merge.role == CellRole::kOrigin ? merge.carrier : cell;
  const BYTE flags = CellView(own).flags();
  t.cell_origin = cell;
  if (p->stream.table_level <= kScanTableLevels) p->pab.level_cell_record[p->stream.table_level] = nullptr;

  // C. The cell before.
  if (lv.last_cell != nullptr) ClosePreviousCell(p, lv);

  // E. Row start.
  const BYTE row = CellView(cell).row();
  const BYTE column = CellView(cell).column();
  const bool starts_row =
      column == 0 || lv.last_cell == nullptr || CellView(lv.last_cell).row() != row;
  STATUS status = 0;
  if (starts_row && p->contains_target_type != kColumnChunk) {
    StartRow(p, c, cell, &status);
    if (status != 0) {
      *returned = true;
      return status;
    }
  }

  // F. The start tag.
  const CellContent content = CellContentOf(own);
  const RTRecordNode* const idname = content.idname;
  if (!TakeCellText(p, c, idname)) {
    *returned = true;
    return kStatusOutOfMemory;
  }
  if (c->other_text != nullptr) {
    // The engine's own options are not attributes of the cell.
    for (const char* key : {"OrsanTH=", "OrsanTHEAD=", "OrsanTFOOT=", "OrsanTBODY="}) {
      RemoveOption(c->other_text, key);
    }
    TrimTableText(p, &c->other_text);
  }
  if (IsElementOpenBeforeAny(p, kDataCellTag, "</tr>")) {
    WriteClosingTags(p, kDataCellTag, 1, 1, 0, 0, 0);
  } else if (IsElementOpenBeforeAny(p, kHeaderCellTag, "</tr>")) {
    WriteClosingTags(p, kHeaderCellTag, 1, 1, 0, 0, 0);
  }
  p->stream.break_pending = 0;
  const DWORD marker = content.header_marker;
  const int kind = c->data_table_kind;
  const bool header = marker != 0 || ((kind == 1 || kind == 2) && row == 0) ||
                      ((kind == 3 || kind == 4) && column == 0);
  StartTag tag(p, header ? "th" : "td", own);
  if (marker & 0x2) {
    tag.Attribute("scope", "row", '"');
  } else if (marker & 0x1) {
    tag.Attribute("scope", "col", '"');
  }
  lv.cell_empty = 1;
  c->cell_class = false;
  const bool own_id = CellAttributes(c, idname, tag);
  tag.Style(VerticalAlignOf(flags).declaration);
  CellWidth(p, own, merge, tag);
  bool auto_id = !own_id;
  switch (kind) {
    case 1:
      if (row == 0) {
        tag.AttributeFormat("id", '\'', "c%u", column + 1u);
        auto_id = false;
      } else if (!tag.AuthorHas("headers")) {
        tag.AttributeFormat("headers", '\'', "c%u", column + 1u);
      }
      break;
    case 2:
      if (row == 0 && !tag.AuthorHas("scope")) tag.Attribute("scope", "col");
      break;
    case 3:
      if (column == 0 && !tag.AuthorHas("scope")) tag.Attribute("scope", "row");
      break;
    case 4:
      if (column == 0) {
        tag.AttributeFormat("id", '\'', "r%u", row + 1u);
        auto_id = false;
      } else if (!tag.AuthorHas("headers")) {
        tag.AttributeFormat("headers", '\'', "r%u", row + 1u);
      }
      break;
    default:
      break;
  }
  if (auto_id && RenderOptionOn(p, ropt::AutoTagCell)) {
    if (p->stream.table_level < 2) {
      tag.AttributeFormat("id", '\'', "tbl%u_r%u_c%u", lv.table_number, row + 1u, column + 1u);
    } else {
      tag.AttributeFormat("id", '\'', "n%utbl%u_r%u_c%u", p->stream.table_level, lv.table_number,
                          row + 1u, column + 1u);
    }
  }
  // Background image and borders, the carrier's for a merged area.
  CellImage image;
  FindCellImage(p, own, content.image, &image);
  WriteCellBorders(p, c, own == cell ? at : c->cells.Find(own), image.css, image.attribute, tag);
  // Background colour.
  if (!tag.AuthorHas("bgcolor") && !RenderOptionOn(p, ropt::SparseTable)) {
    if (!c->have_base_colour) {
      c->base_colour = CellBaseColour(p, own);
      c->have_base_colour = true;
    }
    WriteCellColourOf(p, own, content.background, c->base_colour, &tag);
  }
  // The style's vertical-align says the same (EPUB has no valign: the
  // builder leaves it out).
  if (column != 0 && flags != lv.row_flags && !tag.AuthorHas("valign") &&
      !RenderOptionOn(p, ropt::SparseTable)) {
    tag.Attribute("valign", VerticalAlignOf(flags).value);
  }
  if (merge.role == CellRole::kOrigin) {
    if (merge.columns > 1) tag.AttributeFormat("colspan", '\'', "%u", merge.columns);
    if (merge.rows > 1) {
      // Once the carrier's content is written, the loop comes back to the
      // cell after the origin (the rest of the origin's row).
      tag.AttributeFormat("rowspan", '\'', "%u", merge.rows);
      lv.resume_node = c->cells.After(at);
      lv.resume_pending = lv.resume_node != nullptr ? 1 : 0;
    }
  }
  // A decorated table's padding came with its borders.
  const bool decorated = CellBordersDecorated(own);
  if ((lv.cell_padding_h != 0 || lv.cell_padding_v != 0) && !decorated) {
    tag.StyleFormat("padding: %6.4fin %6.4fin; ",
                    static_cast<double>(static_cast<float>(lv.cell_padding_v) / 1440.0f),
                    static_cast<double>(static_cast<float>(lv.cell_padding_h) / 1440.0f));
  } else if (lv.unpadded_cells && !decorated) {
    tag.Style("padding:0;");
  }
  const WORD height = BoundedView(PreTableOf(p, own)).Word(layout::CDPRETABLEBEGIN::kMinRowHeightAt);
  if (height > 0) tag.StyleFormat("height:%upx;", TwipsToPixels(static_cast<DWORD>(height) * 95 / 100));
  tag.StyleForm('"', p->brace_open, p->brace_close);
  tag.Write();
  PushOpenElement(p, header ? kHeaderCellTag : kDataCellTag);
  ReleaseTableText(p, &c->other_text);
  lv.last_cell = cell;
  p->current_node = own->next;
  return p->output_status;
}

bool TakeTableResume(XMLProperties* p) {
  if (p->table.depth == 0) return false;
  TableLevelState& lv = p->table.levels[p->stream.table_level];
  if (lv.resume_node == nullptr || !lv.resume_pending) return false;
  p->current_node = lv.resume_node;
  lv.resume_node = nullptr;
  lv.resume_pending = 0;
  return true;
}

}  // namespace qv
