// The cell index of a table level: one walk over the table's records finds
// its cells and its end record, and the merge roles follow from the cells
// alone, so the cell step never walks the table again.
#include <utility>

#include "records/layouts.h"
#include "records/rtnotes.h"
#include "render/tables/tables_internal.h"

namespace qv {
namespace {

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
    if (IsTableEnd(sig)) {
      ++depth;
    } else if (IsTableBegin(sig)) {
      if (depth-- == 0) return n;
    }
  }
  return nullptr;
}

}  // namespace

void TableCellIndex::Build(const RTRecordNode* from) {
  cells_.clear();
  slots_.clear();
  end_ = nullptr;
  cursor_ = 0;
  built_ = true;
  if (from == nullptr) return;
  const RTRecordNode* begin = from;
  if (IsTableCell(from->signature)) {
    begin = BeginOf(from);
    if (begin == nullptr) {
      // No begin before the cell: its level is taken from it on.
      IndexedCell first;
      first.node = const_cast<RTRecordNode*>(from);
      cells_.push_back(first);
      begin = from;
    }
  }
  int depth = 0;
  for (RTRecordNode* n = begin->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsTableBegin(sig)) {
      ++depth;
    } else if (IsTableEnd(sig)) {
      if (depth-- == 0) {
        end_ = n;
        break;
      }
    } else if (depth == 0 && IsTableCell(sig)) {
      IndexedCell c;
      c.node = n;
      cells_.push_back(c);
    }
  }
  ClassifyMerges(&cells_);
}

int TableCellIndex::Find(const RTRecordNode* cell) {
  if (cell == nullptr || cells_.empty()) return -1;
  // The cell step meets the cells in record order (a merged area's
  // resume steps back once), so the cursor or the one after it is the cell.
  for (int i : {cursor_, cursor_ + 1}) {
    if (i >= 0 && i < size() && cells_[static_cast<size_t>(i)].node == cell) return cursor_ = i;
  }
  // Else by record number: the list numbers its records in order.
  int low = 0;
  int high = size();
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (cells_[static_cast<size_t>(mid)].node->recordNumber < cell->recordNumber) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < size() && cells_[static_cast<size_t>(low)].node == cell) return cursor_ = low;
  // A list whose numbers are out of order (an edited one) is searched
  // through.
  for (int i = 0; i < size(); ++i) {
    if (cells_[static_cast<size_t>(i)].node == cell) return cursor_ = i;
  }
  return -1;
}

const IndexedCell* TableCellIndex::CellAt(int row, int column) {
  if (row < 0 || column < 0 || column >= static_cast<int>(kTableColumnSlots)) return nullptr;
  if (slots_.empty()) {
    int rows = 0;
    for (const IndexedCell& c : cells_) {
      const int r = CellView(c.node).row();
      if (r + 1 > rows) rows = r + 1;
    }
    slots_.assign(static_cast<size_t>(rows) * kTableColumnSlots + 1, 0);  // + 1: never empty
    for (size_t i = 0; i < cells_.size(); ++i) {
      const int r = CellView(cells_[i].node).row();
      const int c = CellView(cells_[i].node).column();
      if (c >= static_cast<int>(kTableColumnSlots)) continue;
      int& slot = slots_[static_cast<size_t>(r) * kTableColumnSlots + static_cast<size_t>(c)];
      if (slot == 0) slot = static_cast<int>(i) + 1;
    }
  }
  const size_t at = static_cast<size_t>(row) * kTableColumnSlots + static_cast<size_t>(column);
  if (at + 1 >= slots_.size()) return nullptr;
  const int slot = slots_[at];
  return slot == 0 ? nullptr : &cells_[static_cast<size_t>(slot - 1)];
}

size_t KeptCellIndexes::Add(const RTRecordNode* begin) {
  entries_.emplace_back();
  entries_.back().begin = begin;
  entries_.back().index.Build(begin);
  return entries_.size() - 1;
}

bool KeptCellIndexes::Take(const RTRecordNode* begin, TableCellIndex* into) {
  // The render meets the tables in the scan's order: the entry after the
  // last one taken, as a rule.
  const size_t count = entries_.size();
  for (size_t k = 0; k < count; ++k) {
    const size_t i = (next_ + k) % count;
    Entry& e = entries_[i];
    if (e.begin != begin) continue;
    if (e.taken) return false;
    e.taken = true;
    *into = std::move(e.index);
    into->Rewind();
    next_ = i + 1;
    return true;
  }
  return false;
}

RTRecordNode* TableCellIndex::After(int i) const {
  if (i + 1 < size()) return cells_[static_cast<size_t>(i + 1)].node;
  return end_;
}

}  // namespace qv
