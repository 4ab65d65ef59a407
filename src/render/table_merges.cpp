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

#include "platform/task.h"
#include "records/rtnotes.h"
#include "render/render_output.h"
#include "render/tables.h"

namespace qv {
namespace {

constexpr DWORD kCellRowAt = 2;
constexpr DWORD kCellColumnAt = 3;
constexpr DWORD kCellFlagsAt = 11;
constexpr DWORD kCellRowSpanAt = 14;
constexpr DWORD kCellColumnSpanAt = 15;
constexpr BYTE kCoveredAcross = 0x04;
constexpr BYTE kCoveredDown = 0x08;

bool Covered(const RTRecordNode* n) { return (TableByte(n, kCellFlagsAt) & (kCoveredAcross | kCoveredDown)) != 0; }
unsigned Span(const RTRecordNode* n, DWORD at) {
  const unsigned s = TableByte(n, at);
  return s == 0 ? 1 : s;
}
bool Spans(const RTRecordNode* n) {
  return Span(n, kCellRowSpanAt) > 1 || Span(n, kCellColumnSpanAt) > 1;
}

struct Rect {
  int row0 = 0, col0 = 0, row1 = 0, col1 = 0;
  bool Holds(int row, int col) const { return row >= row0 && row <= row1 && col >= col0 && col <= col1; }
  bool Meets(const Rect& o) const {
    return row0 <= o.row1 && o.row0 <= row1 && col0 <= o.col1 && o.col0 <= col1;
  }
};

// The area a carrier's spans claim; false when it leaves the grid.
bool Claim(const RTRecordNode* carrier, Rect* r) {
  const int row = TableByte(carrier, kCellRowAt);
  const int col = TableByte(carrier, kCellColumnAt);
  const int rows = static_cast<int>(Span(carrier, kCellRowSpanAt));
  const int cols = static_cast<int>(Span(carrier, kCellColumnSpanAt));
  if (col >= static_cast<int>(kTableColumnSlots) || rows - 1 > row || cols - 1 > col) return false;
  *r = Rect{row - rows + 1, col - cols + 1, row, col};
  return true;
}

bool IsCarrier(const RTRecordNode* n) { return IsTableCellSig(n->signature) && !Covered(n) && Spans(n); }


// The table begin record of a cell: the loader's link, else the first
// begin walking backwards at the cell's depth.
const RTRecordNode* BeginOf(const RTRecordNode* cell) {
  if (cell->extra != nullptr) {
    const RTRecordNode* b = static_cast<const RTCellExtra*>(cell->extra)->tableBegin;
    if (b != nullptr) return b;
  }
  int depth = 0;
  for (const RTRecordNode* n = cell->prev; n != nullptr; n = n->prev) {
    const WORD sig = n->signature;
    if (IsTableEndSig(sig)) {
      ++depth;
    } else if (IsTableBeginSig(sig)) {
      if (depth-- == 0) return n;
    }
  }
  return nullptr;
}

// The sound area of a carrier, with its origin; false when the carrier's
// spans do not make one.
bool SoundArea(const RTRecordNode* begin, const RTRecordNode* carrier, Rect* area,
               const RTRecordNode** origin) {
  if (!Claim(carrier, area)) return false;
  *origin = nullptr;
  bool sound = true;
  bool reached = false;
  ForEachCellAfter(begin, [&](const RTRecordNode* n) {
    if (n == carrier) {
      reached = true;
      return false;
    }
    const int row = TableByte(n, kCellRowAt);
    const int col = TableByte(n, kCellColumnAt);
    Rect other;
    if (IsCarrier(n) && Claim(n, &other) && other.Meets(*area)) {
      sound = false;  // the earlier claim wins
      return false;
    }
    if (area->Holds(row, col)) {
      if (!Covered(n)) {
        sound = false;
        return false;
      }
      if (row == area->row0 && col == area->col0 && *origin == nullptr) *origin = n;
    }
    return true;
  });
  return sound && reached && *origin != nullptr;
}

void LogUnmerged(const RTRecordNode* cell, const char* why) {
  TaskLogMessage("PrXMLTbl: cell at record %lu (row %u, column %u) written unmerged: %s", 0,
                 static_cast<unsigned long>(cell->recordNumber), TableByte(cell, kCellRowAt),
                 TableByte(cell, kCellColumnAt), why);
}

}  // namespace

CellMerge ClassifyCell(const RTRecordNode* cell) {
  CellMerge m;
  if (cell == nullptr || !IsTableCellSig(cell->signature)) return m;
  const bool covered = Covered(cell);
  if (!covered && !Spans(cell)) return m;
  const RTRecordNode* begin = BeginOf(cell);
  if (begin == nullptr) return m;
  Rect area;
  const RTRecordNode* origin = nullptr;
  if (!covered) {
    if (SoundArea(begin, cell, &area, &origin)) {
      m.role = CellRole::kCarrier;
    } else {
      m.unmerged = true;
    }
    return m;
  }
  // A covered cell: the first later carrier whose sound area holds it.
  const int row = TableByte(cell, kCellRowAt);
  const int col = TableByte(cell, kCellColumnAt);
  ForEachCellAfter(cell, [&](const RTRecordNode* n) {
    Rect claim;
    if (!IsCarrier(n) || !Claim(n, &claim) || !claim.Holds(row, col)) return true;
    if (!SoundArea(begin, n, &area, &origin)) return true;
    if (origin == cell) {
      m.role = CellRole::kOrigin;
      m.carrier = const_cast<RTRecordNode*>(n);
      m.rows = static_cast<BYTE>(area.row1 - area.row0 + 1);
      m.columns = static_cast<BYTE>(area.col1 - area.col0 + 1);
      m.first_column = static_cast<BYTE>(area.col0);
    } else {
      m.role = CellRole::kCovered;
    }
    return false;
  });
  if (m.role == CellRole::kPlain) m.unmerged = true;
  return m;
}

void LogUnmergedCell(const RTRecordNode* cell) {
  LogUnmerged(cell, Covered(cell) ? "no sound merged area covers it"
                                  : "its spans make no sound merged area");
}

bool RowHasNoWrittenCell(const RTRecordNode* cell) {
  const BYTE row = TableByte(cell, kCellRowAt);
  bool written = false;
  ForEachCellAfter(cell, [&](const RTRecordNode* n) {
    if (TableByte(n, kCellRowAt) != row) return false;
    const CellRole role = ClassifyCell(n).role;
    written = role == CellRole::kPlain || role == CellRole::kOrigin;
    return !written;
  });
  return !written;
}

}  // namespace qv
