// Tables of the HTML import: the grid an HTML table becomes, the rich-text
// table records written for it, and the walker's actions for table, td, th
// and pre elements.
//
// A rich-text table is a regular grid; an HTML table is rows of cells with
// colspan and rowspan. The grid of a table is measured once, when the table
// opens, with HTML's own table model: every tr of the table and of its row
// groups (thead, tbody, tfoot) is one grid row; each cell takes the first
// column of its row not covered by an earlier cell's block; a row span ends
// at the end of its row group. A cell spanning w columns and h rows shows in
// the last grid cell of its block (row r + h - 1, column k + w - 1), which
// carries the spans; the others are hidden.
//
// Limits and what happens past them (each logged once per table):
// - 64 grid columns: a column span is cut at the last column; a cell that
//   finds no column left puts its content into its row's last cell, after
//   that cell's own content;
// - 255 rows per rich-text table: a longer table becomes consecutive tables
//   of at most 255 rows with the same options; a row span is cut at each
//   boundary;
// - nine nesting levels (the deepest the record emitter takes): a table or
//   pre that would open a tenth is no table, and its content goes into the
//   enclosing cell.
// A span that is missing, zero, negative or not a number counts as 1.
//
// The contents of the cells are converted by the walker after the table's
// records are queued: each td or th finds the queued record after which its
// content goes (FindTableCellRecord) through an index of the table's cell
// records, so that a table costs time linear in its cells.
#pragma once
#include "core/table_slots.h"
#include "htmlimport/import_context.h"

namespace qv {

struct RTActionContext;

// Rows of one rich-text table; a longer HTML table is cut into tables of
// this many rows.
constexpr int kTableChunkRows = 255;

// Where one HTML cell lands in its table's grid (rows count over the whole
// HTML table; the block is already cut to the grid and to its chunk).
struct TableCellPlace {
  HtmlNode* cell;
  int row;        // the block's first row
  int column;     // the block's first column
  int rows;       // row span within its chunk
  int columns;    // column span
  int showRow;    // the grid cell that holds its content
  int showColumn;
};

// The grid of the table open at one level, and the index of its queued
// cell records (grid row x 64 + column, rows over all chunks).
struct ImportTableLayout {
  HtmlNode* table = nullptr;  // the table or pre element of the level
  int rows = 0;
  int columns = 0;
  TableCellPlace* places = nullptr;  // in document order
  DWORD placeCount = 0;
  DWORD placeRoom = 0;
  DWORD lookupCursor = 0;  // the place after the one looked up last
  int* owners = nullptr;   // place index + 1 of each grid cell, 0 free (while measuring)
  ImportRecord** cellRecords = nullptr;
  DWORD gridRoom = 0;  // grid cells owners and cellRecords hold
  int columnsCut = 0;  // a span was cut or a cell found no column
  // The table's kind (tab_tables.h: tabbed or caption, 0 for neither) and
  // the element whose font its tab labels take; its tab label rows or
  // caption header rows are no grid rows.
  BYTE kind = 0;
  HtmlNode* labelElement = nullptr;
  // The width scratch of the level when it is not the session's (level 1
  // uses the session's table slots, which the chunk's table methods share).
  TableSlots slots;
};

// The layout of a level (1 to kImportTableLevels), made at its first use;
// null for another level or when memory runs out (logged, 263).
ImportTableLayout* ImportTableLayoutOf(HTMLImport* import, int level);
// Gives back the layouts of every level.
void FreeImportTableLayouts(HTMLImport* import);

// Measures the grid of table into the level's layout: rows (every tr of
// the table and its row groups but the tab label rows of a tabbed table
// and the caption header rows of a caption table), columns (1 to 64, 1 for a table without
// cells) and where each cell lands. 0, or 263 when memory runs out (the
// layout is then empty).
STATUS MeasureTableGrid(HTMLImport* import, int level, HtmlNode* table);

// Fills the level's span grid (ImportTableState) for the rows of one
// chunk (first_row to first_row + row_count - 1): flag words (0x0002 first
// cell of a spanning cell, 0x0004 hidden by a column span, 0x0008 hidden by
// a row span) and the spans at each visible cell. Returns the rows filled.
int BuildTableSpanGrid(HTMLImport* import, int level, int first_row, int row_count);

// The grid row (over all chunks) and column of the cell's visible grid
// cell in the table open at level; false when the cell (a td or th) is not
// a cell of that table.
bool FindTableCellPlace(HTMLImport* import, int level, const HtmlNode* cell, int* row,
                        int* column);

// The queued record after which the content of the cell goes: the last
// record of its grid cell (before the next cell record or the table end of
// the cell's table, past tables nested in it), or null when the cell has
// no queued record. place (may be null) receives the cell's place in the
// grid when its record is found, else null.
ImportRecord* FindTableCellRecord(HTMLImport* import, const HtmlNode* cell,
                                  const TableCellPlace** place = nullptr);
// The last record of the grid cell whose cell record is record: the one
// before the next cell record or table end of its table (tables nested in
// the cell passed over), or the queue's last.
ImportRecord* LastRecordOfGridCell(ImportRecord* record);

// Queues the records of one rich-text table for element (a table, or a pre
// as one cell): rows and columns of the grid, first_row the grid row of
// its first row over the whole HTML table (chunks after the first). For a
// pre the element's children are converted into its cell. 0, or the
// status of queueing the table end when no paragraph follows it.
STATUS ConvertHTMLTable(WORD columns, WORD rows, HTMLImport* import, RTActionContext* action,
                        HtmlNode* element, int depth, int first_row);

// Clears the table-fit switch (each table sets it again when its width is
// "100%"); the chunk's table builder shares it.
void ClearTableFitToWindow(HTMLImport* import);

// The cell-neighbour queries: from the td or th at or above node (null
// when a tr comes first), the next or previous element sibling when it is
// a td; the cell at the same position (td and th counted, spans not) in
// the row below or above. Null when there is none.
HtmlNode* NextCellInRow(const HtmlNode* node);
HtmlNode* PreviousCellInRow(const HtmlNode* node);
HtmlNode* CellBelow(const HtmlNode* node);
HtmlNode* CellAbove(const HtmlNode* node);

// The walker's actions.
void ConvertTableStart(RTActionContext* action, HTMLImport* import, HtmlNode* table, int depth);
void ConvertTableEnd(RTActionContext* action, HTMLImport* import, HtmlNode* table);
// true when the row is a tab label row of the tabbed table open at the
// current level: it is not walked.
bool ConvertTableRowStart(HTMLImport* import, HtmlNode* row);
// true when the cell is in a tab label row or caption row of the table
// open at the current level (or the one around it): the walker's call ends
// there, the rest of the row belongs to the label.
bool ConvertTableCellStart(RTActionContext* action, HTMLImport* import, HtmlNode* cell);
void ConvertPreStart(RTActionContext* action, HTMLImport* import, HtmlNode* pre, int depth);

}  // namespace qv
