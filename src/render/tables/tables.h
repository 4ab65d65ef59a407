// Tables: PrXMLTbl turns a rich-text table (a table begin record, its cell
// records with the content of each cell behind them, and a table end
// record) into an HTML table element with its rows and cells. The stream
// renderer hands it a table begin, a pre-table record, a BEGIN group that
// encloses a pre-table record, or a cell; PrXMLTbl walks the table's
// structure records itself and renders the content of each cell through a
// nested PrXMLStr, which returns at the next cell or at the table end.
//
// Cell background colours (render/tables/table_colours.cpp), borders
// (render/tables/table_borders.cpp), background images (render/tables/table_images.cpp)
// and the frames of tabbed, caption and click tables
// (render/tables/table_frames.cpp) are drawn.
// A merged area is written once, at its origin, with colspan and rowspan
// (render/tables/table_merges.cpp); merge bytes that make no sound area leave
// their cells unmerged, with a log line.
//
// This is the table renderer's entry for the rest of the renderer; its own
// files share render/tables/tables_internal.h.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/types.h"
#include "records/fontparts.h"
#include "records/rtnotes.h"
#include "session/xmlprops.h"

namespace qv {

struct RTRecordNode;

// Renders the table records from current_node up to and including the
// first table end record it meets at its depth (or the end of the run).
// nested_datatype is the construct the calling PrXMLStr renders; level is
// the caller's nesting level + 1. Leaves current_node where the stream
// renderer goes on (behind the table end, behind a hidden table, or at
// the record where an enclosing group ended). Returns 0, 263 when a
// tracked copy cannot be made, or a failure of the output handed up from a cell's content.
STATUS PrXMLTbl(XMLProperties* props, WORD nested_datatype, WORD level);

// What the cell step makes of a cell record (render/tables/table_merges.cpp).
enum class CellRole {
  kPlain,    // written where it stands
  kOrigin,   // the first cell of a merged area: the area is written here
  kCovered,  // inside a merged area: not written, its content not shown
  kCarrier,  // holds the area's spans and content: written at the origin
};
struct CellMerge {
  CellRole role = CellRole::kPlain;
  RTRecordNode* carrier = nullptr;  // kOrigin, kCovered: the area's carrier (whose fields and content the origin takes)
  BYTE rows = 1;                    // kOrigin: the area's row and column spans
  BYTE columns = 1;
  BYTE first_column = 0;            // kOrigin: the area's first column
  bool unmerged = false;  // merge bytes that make no sound area: written as plain
};

// A cell's four border widths (render/tables/table_borders.cpp).
struct CellBorders {
  WORD top = 0, right = 0, bottom = 0, left = 0;
};

// One cell record of a table level as the cell index holds it.
struct IndexedCell {
  RTRecordNode* node = nullptr;
  CellMerge merge;                   // its part in the table's merged areas
  bool later_row_cell_written = false;  // a later cell of its row is written
  bool borders_known = false;        // borders holds its widths with the neighbour rules
  CellBorders borders;
};

// The cells of one table level in record order and the table's end
// record, found by one walk when the table begins (or, for a call that
// starts at a cell, when its first cell is met), with each cell's merge
// role worked out in the same pass. The cell step asks it for the next
// cell, the table end, a cell's merge role and whether the rest of a row
// is written, so no cell walks the table again: a table renders in time
// linear in its records. One index per PrXMLTbl call, which renders one
// table level; a nested table has its own.
class TableCellIndex {
 public:
  // Indexes the cells of the table level that begin (a table begin or
  // one of its cells) belongs to. A cell whose table begin is not found
  // indexes the cells from it on.
  void Build(const RTRecordNode* begin);
  bool built() const { return built_; }
  // The cell's position, or -1 when it is not a cell of this level. Cells
  // asked for in record order are found at once.
  int Find(const RTRecordNode* cell);
  const IndexedCell& at(int i) const { return cells_[static_cast<size_t>(i)]; }
  int size() const { return static_cast<int>(cells_.size()); }
  // The cell after position i, else the table end record (null when the
  // run ends first).
  RTRecordNode* After(int i) const;
  RTRecordNode* end() const { return end_; }
  // The first cell in record order at a row and column (columns past the
  // 64 kept have none), or null. Its grid is made at the first question.
  const IndexedCell* CellAt(int row, int column);
  // The cell at position i, for what is worked out for it once and kept.
  IndexedCell& entry(int i) { return cells_[static_cast<size_t>(i)]; }
  // Find's next search starts at the first cell again.
  void Rewind() { cursor_ = 0; }

 private:
  std::vector<IndexedCell> cells_;
  std::vector<int> slots_;  // row * 64 + column -> position + 1 (0: none)
  RTRecordNode* end_ = nullptr;
  int cursor_ = 0;
  bool built_ = false;
};

// The cell indexes the style-sheet scan builds, one per table begin it
// meets, kept for the render of the same run: the table renderer takes the
// index of its table begin instead of building it again. The records do
// not change between the scan and the render, so the kept index (with the
// border widths the scan worked out for its cells) is the one the render
// would build. Owned by the outermost render call for the length of its
// render (KeepCellIndexes); the render context points to it meanwhile.
class KeptCellIndexes {
 public:
  // A new index built for the table begin; its position in the list.
  size_t Add(const RTRecordNode* begin);
  TableCellIndex& at(size_t i) { return entries_[i].index; }
  // Moves the index kept for the table begin into *into (true), once; false
  // when none is kept for it.
  bool Take(const RTRecordNode* begin, TableCellIndex* into);

 private:
  struct Entry {
    const RTRecordNode* begin = nullptr;
    TableCellIndex index;
    bool taken = false;
  };
  std::vector<Entry> entries_;
  size_t next_ = 0;  // where the render's tables, met in record order, are looked for first
};

// Points the render context to the kept indexes for the guard's life and
// restores what it pointed to before.
class KeepCellIndexes {
 public:
  KeepCellIndexes(XMLProperties* props, KeptCellIndexes* kept)
      : props_(props), before_(props->table.kept_indexes) {
    props->table.kept_indexes = kept;
  }
  ~KeepCellIndexes() { props_->table.kept_indexes = before_; }
  KeepCellIndexes(const KeepCellIndexes&) = delete;
  KeepCellIndexes& operator=(const KeepCellIndexes&) = delete;

 private:
  XMLProperties* props_;
  KeptCellIndexes* before_;
};

// The style sheet's border text of the cell at position at: stored under
// its key unless the key is known or the render made its 20 texts.
// *last holds the widths whose text the last call found or stored (a text
// once stored stays for the render): a cell of the same widths (most cells
// of a table) has nothing to add.
struct StoredBorderWidths {
  bool known = false;
  CellBorders widths;
};
void StoreCellBorderText(XMLProperties* props, TableCellIndex* cells, int at, StoredBorderWidths* last);

// Cell background colours (render/tables/table_colours.cpp). A colour value is
// a record's six bytes: flags (0x0004 no colour, 0x0008 the system colour),
// red, green, blue and one byte not used.

// Writes the colour as CSS into out: "rgb(r,g,b)"; for no colour the
// base's components, "rgba(r,g,b,0)" with alpha; for the system colour
// rgb(240,240,240). base is packed RGB (red in the low byte).
void ColorToCss(const NotesColorValue& colour, char* out, size_t size, bool alpha, DWORD base);

// The contrast of two colours, at least 1: the larger luma over the
// smaller, luma (R * 299 + G * 587 + B * 114) / 1000 + 1; no colour is the
// base, the system colour 240, 240, 240. The second form takes a packed
// RGB value for the first colour.
double ColorContrast(const NotesColorValue& a, const NotesColorValue& b, DWORD base);
double ColorContrastWithRgb(DWORD a, const NotesColorValue& b, DWORD base);

// Closes the lists left open nearer the top of the open-element stack than
// the stop tags (the innermost first), lowering the list depth by one for
// each list closed. A cell or table that ends takes its lists with it.
void CloseTableLists(XMLProperties* props, const char* stop1, const char* stop2);

}  // namespace qv
