// Merged areas of a table. The cell record that carries a merge's spans
// stands at the last row and the last column of its area; the other cells
// of the area are covered (flags 0x04 across columns, 0x08 across rows),
// and the covered cell at the area's first row and column is its origin.
// The table writes a merged area once, at its origin, as one cell with the
// carrier's fields and content and the area's spans.
//
// The record bytes are mail data: an area is only merged when it is sound
// (inside the table's grid of at most 64 columns, its origin and every
// other cell of it covered and met before the carrier, no overlap with an
// area claimed earlier); the cells of any other merge bytes are written
// where they stand, each with a log line, so that no content is lost and
// every row keeps its cells.
#include <cstdint>
#include <vector>

#include "platform/task.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "render/render_output.h"
#include "render/tables/tables_internal.h"

namespace qv {
namespace {

constexpr BYTE kCoveredAcross = 0x04;
constexpr BYTE kCoveredDown = 0x08;

bool Covered(const RTRecordNode* n) {
  return (CellView(n).flags() & (kCoveredAcross | kCoveredDown)) != 0;
}
unsigned Span(const RTRecordNode* n, DWORD at) {
  const unsigned s = BoundedView(n).Byte(at);
  return s == 0 ? 1 : s;
}
bool Spans(const RTRecordNode* n) {
  return Span(n, layout::CDTABLECELL::kRowSpanAt) > 1 ||
         Span(n, layout::CDTABLECELL::kColumnSpanAt) > 1;
}

struct Rect {
  int row0 = 0, col0 = 0, row1 = 0, col1 = 0;
};

// The area a carrier's spans claim; false when it leaves the grid.
bool Claim(const RTRecordNode* carrier, Rect* r) {
  const int row = CellView(carrier).row();
  const int col = CellView(carrier).column();
  const int rows = static_cast<int>(Span(carrier, layout::CDTABLECELL::kRowSpanAt));
  const int cols = static_cast<int>(Span(carrier, layout::CDTABLECELL::kColumnSpanAt));
  if (col >= static_cast<int>(kTableColumnSlots) || rows - 1 > row || cols - 1 > col) return false;
  *r = Rect{row - rows + 1, col - cols + 1, row, col};
  return true;
}

bool IsCarrier(const RTRecordNode* n) {
  return IsTableCell(n->signature) && !Covered(n) && Spans(n);
}

void LogUnmerged(const RTRecordNode* cell, const char* why) {
  TaskLogMessage("PrXMLTbl: cell at record %lu (row %u, column %u) written unmerged: %s", 0,
                 static_cast<unsigned long>(cell->recordNumber), CellView(cell).row(),
                 CellView(cell).column(), why);
}

// A table's grid of slots (its rows by the 64 columns kept), one value
// per slot.
int Slot(int row, int col) { return row * static_cast<int>(kTableColumnSlots) + col; }

template <typename Visit>
void ForEachSlot(const Rect& r, Visit visit) {
  for (int row = r.row0; row <= r.row1; ++row) {
    for (int col = r.col0; col <= r.col1; ++col) visit(Slot(row, col));
  }
}

}  // namespace

void ClassifyMerges(std::vector<IndexedCell>* cells) {
  std::vector<IndexedCell>& v = *cells;
  bool any = false;
  int rows = 0;  // the rows of the grid: every cell's row lies in it
  for (const IndexedCell& c : v) {
    any = any || Covered(c.node) || Spans(c.node);
    const int row = CellView(c.node).row();
    if (row + 1 > rows) rows = row + 1;
  }
  if (any) {
    const size_t kGridSlots = static_cast<size_t>(rows) * kTableColumnSlots;
    // Pass 1, in record order: each slot tells what the cells before the
    // carrier being looked at left there (a cell not covered, the first
    // covered cell, an earlier carrier's claim), so a carrier's area is
    // judged by its own slots alone.
    constexpr int kNone = -1;
    std::vector<int> first_covered(kGridSlots, kNone);
    std::vector<unsigned char> uncovered(kGridSlots, 0);
    std::vector<unsigned char> claimed(kGridSlots, 0);
    std::vector<Rect> areas(v.size());
    std::vector<int> origins(v.size(), kNone);
    for (size_t k = 0; k < v.size(); ++k) {
      const RTRecordNode* n = v[k].node;
      const int row = CellView(n).row();
      const int col = CellView(n).column();
      if (IsCarrier(n)) {
        Rect area;
        if (Claim(n, &area)) {
          bool sound = true;
          ForEachSlot(area, [&](int s) { sound = sound && !claimed[s] && !uncovered[s]; });
          const int origin = first_covered[Slot(area.row0, area.col0)];
          if (sound && origin != kNone) {
            v[k].merge.role = CellRole::kCarrier;
            areas[k] = area;
            origins[k] = origin;
          } else {
            v[k].merge.unmerged = true;
          }
          ForEachSlot(area, [&](int s) { claimed[s] = 1; });
        } else {
          v[k].merge.unmerged = true;
        }
      }
      if (col >= static_cast<int>(kTableColumnSlots)) continue;
      if (!Covered(n)) {
        uncovered[Slot(row, col)] = 1;
      } else if (first_covered[Slot(row, col)] == kNone) {
        first_covered[Slot(row, col)] = static_cast<int>(k);
      }
    }
    // Pass 2, backwards: a covered cell belongs to the nearest later
    // carrier whose sound area holds it (sound areas never overlap).
    std::vector<int> owner(kGridSlots, kNone);
    for (size_t k = v.size(); k-- > 0;) {
      const RTRecordNode* n = v[k].node;
      if (v[k].merge.role == CellRole::kCarrier) {
        ForEachSlot(areas[k], [&](int s) { owner[s] = static_cast<int>(k); });
        continue;
      }
      if (!Covered(n)) continue;
      const int row = CellView(n).row();
      const int col = CellView(n).column();
      const int carrier = col < static_cast<int>(kTableColumnSlots) ? owner[Slot(row, col)] : kNone;
      CellMerge& m = v[k].merge;
      if (carrier == kNone) {
        m.unmerged = true;
      } else if (origins[static_cast<size_t>(carrier)] == static_cast<int>(k)) {
        const Rect& area = areas[static_cast<size_t>(carrier)];
        m.role = CellRole::kOrigin;
        m.carrier = v[static_cast<size_t>(carrier)].node;
        m.rows = static_cast<BYTE>(area.row1 - area.row0 + 1);
        m.columns = static_cast<BYTE>(area.col1 - area.col0 + 1);
        m.first_column = static_cast<BYTE>(area.col0);
      } else {
        m.role = CellRole::kCovered;
        m.carrier = v[static_cast<size_t>(carrier)].node;
      }
    }
  }
  // Whether a later cell of each cell's row is written.
  bool written_after = false;
  for (size_t k = v.size(); k-- > 0;) {
    const bool same_row =
        k + 1 < v.size() && CellView(v[k].node).row() == CellView(v[k + 1].node).row();
    if (!same_row) written_after = false;
    v[k].later_row_cell_written = written_after;
    const CellRole role = v[k].merge.role;
    written_after = written_after || role == CellRole::kPlain || role == CellRole::kOrigin;
  }
}

void LogUnmergedCell(const RTRecordNode* cell) {
  LogUnmerged(cell, Covered(cell) ? "no sound merged area covers it"
                                  : "its spans make no sound merged area");
}

}  // namespace qv
