// The grid of an imported HTML table: rows and columns measured with
// HTML's table model, the span grid of each rich-text table (chunk) and the
// lookup of a cell's place and of its queued cell record.
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/status_codes.h"
#include "core/tracked.h"
#include "htmlimport/element_records.h"
#include "htmlimport/tab_tables.h"
#include "htmlimport/tables.h"
#include "platform/task.h"
#include "records/signatures.h"

namespace qv {

namespace {

using element_records::Named;

bool IsCell(const HtmlNode* n) { return Named(n, "td") || Named(n, "th"); }
bool IsRowGroup(const HtmlNode* n) {
  return Named(n, "tbody") || Named(n, "thead") || Named(n, "tfoot");
}

// A span attribute as a count of at least 1: missing, empty, not a
// number, zero or negative all count as 1; large values stay large (the
// caller cuts them to the grid).
int SpanOf(const HtmlNode* cell, const char* name) {
  const HtmlAttr* a = FindHtmlAttr(cell, name);
  if (a == nullptr || a->value == nullptr) return 1;
  char* end = nullptr;
  const long v = std::strtol(a->value, &end, 10);
  if (end == a->value || v < 1) return 1;
  return v > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(v);
}

// Visits the rows of a table in document order: its tr children and the
// tr children of its row groups, but the rows that are_labels says are the
// table's tab label or caption header rows. For each row, the number of
// rows its row group still holds from it (a row span ends there). Direct
// tr children in a run count as one group.
template <typename IsLabel, typename Visit>
void ForEachRow(HtmlNode* table, IsLabel is_label, Visit visit) {
  auto row = [&](HtmlNode* m) { return Named(m, "tr") && !is_label(m); };
  HtmlNode* n = table != nullptr ? table->first : nullptr;
  while (n != nullptr) {
    if (IsRowGroup(n)) {
      int left = 0;
      for (HtmlNode* m = n->first; m != nullptr; m = m->next)
        if (row(m)) ++left;
      for (HtmlNode* m = n->first; m != nullptr; m = m->next)
        if (row(m)) visit(m, left--);
      n = n->next;
    } else if (Named(n, "tr")) {
      int left = 0;
      for (HtmlNode* m = n; m != nullptr && !IsRowGroup(m); m = m->next)
        if (row(m)) ++left;
      for (; n != nullptr && !IsRowGroup(n); n = n->next)
        if (row(n)) visit(n, left--);
    } else {
      n = n->next;
    }
  }
}

bool Grow(LSXLsiSession* session, void** block, DWORD* room, DWORD wanted, size_t unit) {
  if (wanted <= *room) return true;
  DWORD size = *room < 64 ? 64 : *room;
  while (size < wanted) size *= 2;
  void* fresh = QV_ALLOC(session, size * unit, 1);
  if (fresh == nullptr) {
    TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
    return false;
  }
  if (*block != nullptr) {
    std::memcpy(fresh, *block, static_cast<size_t>(*room) * unit);
    QV_FREE(session, *block);
  }
  *block = fresh;
  *room = size;
  return true;
}

// Room for grid rows rows in owners and cellRecords, both kept in step.
bool GridRoom(HTMLImport* import, ImportTableLayout* layout, int rows) {
  const DWORD wanted = static_cast<DWORD>(rows) * kTableGridColumns;
  if (wanted <= layout->gridRoom) return true;
  DWORD owner_room = layout->gridRoom;
  DWORD record_room = layout->gridRoom;
  void* owners = layout->owners;
  void* records = layout->cellRecords;
  const bool ok = Grow(import->session, &owners, &owner_room, wanted, sizeof(int)) &&
                  Grow(import->session, &records, &record_room, wanted, sizeof(ImportRecord*));
  layout->owners = static_cast<int*>(owners);
  layout->cellRecords = static_cast<ImportRecord**>(records);
  layout->gridRoom = owner_room < record_room ? owner_room : record_room;
  return ok;
}

int ChunkEnd(int row) { return (row / kTableChunkRows + 1) * kTableChunkRows; }

}  // namespace

ImportTableLayout* ImportTableLayoutOf(HTMLImport* import, int level) {
  if (import == nullptr || level < 1 || level > kImportTableLevels) return nullptr;
  ImportTableLayout*& layout = import->tableLayouts[level];
  if (layout == nullptr) {
    void* block = QV_ALLOC(import->session, sizeof(ImportTableLayout), 1);
    if (block == nullptr) {
      TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
      return nullptr;
    }
    layout = new (block) ImportTableLayout;
  }
  return layout;
}

void FreeImportTableLayouts(HTMLImport* import) {
  for (ImportTableLayout*& layout : import->tableLayouts) {
    if (layout == nullptr) continue;
    if (layout->places != nullptr) QV_FREE(import->session, layout->places);
    if (layout->owners != nullptr) QV_FREE(import->session, layout->owners);
    if (layout->cellRecords != nullptr) QV_FREE(import->session, layout->cellRecords);
    QV_FREE(import->session, layout);
    layout = nullptr;
  }
}

STATUS MeasureTableGrid(HTMLImport* import, int level, HtmlNode* table) {
  ImportTableLayout* layout = ImportTableLayoutOf(import, level);
  if (layout == nullptr) return kStatusOutOfMemory;
  layout->table = table;
  layout->rows = 0;
  layout->columns = 1;
  layout->placeCount = 0;
  layout->lookupCursor = 0;
  layout->columnsCut = 0;
  // The table's kind is decided on its first child; the rows of its tab
  // labels or captions are no grid rows (the walker passes over them).
  layout->kind = Named(table, "table") ? TableKindOf(import, table->first, &layout->labelElement)
                                       : 0;
  if (layout->kind == 0) layout->labelElement = nullptr;
  const BYTE kind = layout->kind;
  // Only tr elements reach the test.
  auto is_label = [import, kind](HtmlNode* tr) {
    if (kind == kRowDisplayTabbed) return MatchTabLabelRow(import, tr, nullptr, nullptr) != 0;
    if (kind == kRowDisplayCaption) return MatchCaptionRow(import, tr, nullptr, nullptr) != 0;
    return false;
  };
  int rows = 0;
  ForEachRow(table, is_label, [&](HtmlNode*, int) { ++rows; });
  if (!GridRoom(import, layout, rows)) {
    layout->table = nullptr;
    return kStatusOutOfMemory;
  }
  const size_t cells = static_cast<size_t>(rows) * kTableGridColumns;
  if (cells > 0) {
    std::memset(layout->owners, 0, cells * sizeof(int));
    std::memset(layout->cellRecords, 0, cells * sizeof(ImportRecord*));
  }
  STATUS status = NOERROR;
  int r = 0;
  ForEachRow(table, is_label, [&](HtmlNode* tr, int group_rows_left) {
    int* owners = layout->owners + static_cast<size_t>(r) * kTableGridColumns;
    int k = 0;
    for (HtmlNode* c = tr->first; c != nullptr && status == NOERROR; c = c->next) {
      if (!IsCell(c)) continue;
      while (k < kTableGridColumns && owners[k] != 0) ++k;
      if (!Grow(import->session, reinterpret_cast<void**>(&layout->places), &layout->placeRoom,
                layout->placeCount + 1, sizeof(TableCellPlace))) {
        status = kStatusOutOfMemory;
        break;
      }
      TableCellPlace& place = layout->places[layout->placeCount];
      place.cell = c;
      if (k >= kTableGridColumns) {
        // No column left: the content goes into the row's last cell.
        const TableCellPlace& last = layout->places[owners[kTableGridColumns - 1] - 1];
        place = last;
        place.cell = c;
        place.rows = 0;
        place.columns = 0;
        layout->columnsCut = 1;
        ++layout->placeCount;
        continue;
      }
      int w = SpanOf(c, "colspan");
      int h = SpanOf(c, "rowspan");
      if (w > kTableGridColumns - k) {
        w = kTableGridColumns - k;
        layout->columnsCut = 1;
      }
      if (h > group_rows_left) h = group_rows_left;
      // Cells covered by earlier blocks keep them: a block stops before
      // the first covered cell of its first row.
      for (int j = 1; j < w; ++j)
        if (owners[k + j] != 0) {
          w = j;
          break;
        }
      const int index = static_cast<int>(layout->placeCount) + 1;
      for (int y = r; y < r + h; ++y) {
        int* row_owners = layout->owners + static_cast<size_t>(y) * kTableGridColumns;
        for (int x = k; x < k + w; ++x)
          if (row_owners[x] == 0) row_owners[x] = index;
      }
      place.row = r;
      place.column = k;
      place.columns = w;
      int show_row = r + h - 1;
      if (show_row >= ChunkEnd(r)) show_row = ChunkEnd(r) - 1;
      place.rows = show_row - r + 1;
      place.showRow = show_row;
      place.showColumn = k + w - 1;
      if (k + w > layout->columns) layout->columns = k + w;
      ++layout->placeCount;
      k += w;
    }
    ++r;
  });
  if (status != NOERROR) {
    layout->table = nullptr;
    layout->placeCount = 0;
    return status;
  }
  layout->rows = rows;
  return NOERROR;
}

int BuildTableSpanGrid(HTMLImport* import, int level, int first_row, int row_count) {
  ImportTableLayout* layout = ImportTableLayoutOf(import, level);
  ImportTableState* state = ImportTableLevel(import, level);
  if (layout == nullptr || state == nullptr) return 0;
  std::memset(state, 0, sizeof *state);
  if (row_count > kTableChunkRows) row_count = kTableChunkRows;
  for (DWORD i = 0; i < layout->placeCount; ++i) {
    const TableCellPlace& p = layout->places[i];
    if (p.row < first_row || p.row >= first_row + row_count || p.rows <= 0) continue;
    const int w = p.columns;
    const int h = p.rows;
    if (w <= 1 && h <= 1) continue;
    const int r = p.row - first_row;
    const int k = p.column;
    state->cellFlags[r][k] |= 0x0002;
    state->columnSpans[r + h - 1][k + w - 1] = static_cast<BYTE>(w);
    state->rowSpans[r + h - 1][k + w - 1] = static_cast<BYTE>(h);
    if (w > 1)
      for (int y = r; y < r + h; ++y)
        for (int x = k; x < k + w - 1; ++x)
          if ((state->cellFlags[y][x] & 0x0008) == 0) state->cellFlags[y][x] |= 0x0004;
    if (h > 1)
      for (int y = r; y < r + h - 1; ++y)
        for (int x = k; x < k + w; ++x)
          state->cellFlags[y][x] = static_cast<WORD>((state->cellFlags[y][x] | 0x0008) & ~0x0004);
  }
  return row_count;
}

namespace {

// The place of a cell of the table open at level, found from the place
// after the one looked up last (the walker meets the cells in document
// order); null when the cell is not a cell of that table.
const TableCellPlace* LookUpPlace(HTMLImport* import, int level, const HtmlNode* cell) {
  if (import == nullptr || level < 1 || level > kImportTableLevels) return nullptr;
  ImportTableLayout* layout = import->tableLayouts[level];
  if (layout == nullptr || layout->table == nullptr || layout->placeCount == 0) return nullptr;
  DWORD at = layout->lookupCursor < layout->placeCount ? layout->lookupCursor : 0;
  DWORD tried = 0;
  while (layout->places[at].cell != cell) {
    if (++tried >= layout->placeCount) return nullptr;
    at = at + 1 < layout->placeCount ? at + 1 : 0;
  }
  layout->lookupCursor = at + 1;
  return &layout->places[at];
}

}  // namespace

bool FindTableCellPlace(HTMLImport* import, int level, const HtmlNode* cell, int* row,
                        int* column) {
  const TableCellPlace* place = LookUpPlace(import, level, cell);
  if (place == nullptr) return false;
  if (row != nullptr) *row = place->showRow;
  if (column != nullptr) *column = place->showColumn;
  return true;
}

ImportRecord* LastRecordOfGridCell(ImportRecord* record) {
  // Before the next cell record or table end of the same table, passing
  // over tables nested in the cell.
  int nested = 0;
  ImportRecord* r = record;
  for (; r != nullptr && r->next != nullptr; r = r->next) {
    const WORD sig = r->next->signature;
    const bool begin = sig == SIG_CD_TABLEBEGIN || sig == SIG_CD_NESTEDTABLEBEGIN;
    const bool end = sig == SIG_CD_TABLEEND || sig == SIG_CD_NESTEDTABLEEND;
    const bool cell_record = sig == SIG_CD_TABLECELL || sig == SIG_CD_NESTEDTABLECELL;
    if (nested == 0 && (end || cell_record)) break;
    if (begin) ++nested;
    if (end) --nested;
  }
  return r;
}

ImportRecord* FindTableCellRecord(HTMLImport* import, const HtmlNode* cell,
                                  const TableCellPlace** found) {
  if (found != nullptr) *found = nullptr;
  if (import == nullptr || import->tableDepth < 1 || import->tableDepth > kImportTableLevels)
    return nullptr;
  const TableCellPlace* place = LookUpPlace(import, import->tableDepth, cell);
  if (place == nullptr) return nullptr;
  const int row = place->showRow;
  const int column = place->showColumn;
  const ImportTableLayout* layout = import->tableLayouts[import->tableDepth];
  if (row < 0 || row >= layout->rows || column < 0 || column >= kTableGridColumns) return nullptr;
  ImportRecord* record = layout->cellRecords[static_cast<size_t>(row) * kTableGridColumns + column];
  if (record == nullptr) return nullptr;
  if (found != nullptr) *found = place;
  return LastRecordOfGridCell(record);
}

}  // namespace qv
