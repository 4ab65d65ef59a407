// The table renderer's state in the render context (XMLProperties::table).
// Owned by render/tables/tables.cpp (the table element, its row groups and its
// end) and render/tables/table_cells.cpp (rows and cells); the paragraph arms
// (render/paragraphs.cpp, paragraph_blocks.cpp) clear cell_empty when a
// paragraph writes a line in a cell. It lies in the working part: every
// field is zero at the start of a generation.
//
// Tables nest without limit, but the per-level state has room for
// kTableLevels levels: level_of_depth maps the true depth onto 1 to 9, and
// a table deeper than nine shares level 9's slot, which its renderer saves
// at the table's begin and puts back at its end.
#pragma once
#include "platform/types.h"
#include "session/xmlprops_blocks.h"

namespace qv {

struct RTRecordNode;
class KeptCellIndexes;  // render/tables/tables.h

constexpr WORD kTableLevels = 9;          // levels with a slot of their own (1 to 9)
constexpr WORD kTableColumnSlots = 64;    // column widths kept per level
constexpr DWORD kTableStyleSize = 4096;   // CSS declarations of the element being written
constexpr DWORD kCellBackgroundSize = 20;  // "#rrggbb" of a cell that holds a table, NUL

// The frame of a table, as its pre-table record asks for it: a tabbed
// table (a tab per row), a caption table (a header row before each row)
// or a table that advances on click, and what the pre-table arm counted.
struct TableFrame {
  int tabbed = 0;
  int caption = 0;
  int click = 0;
  WORD row_count = 0;  // rows of the table (its cells in column 0)
  WORD tab_count = 0;  // tab labels met while the navigation list is written
  const RTRecordNode* label_font = nullptr;  // the labels' font record, or null
};

// What one table level knows of the table open at that level.
struct TableLevelState {
  WORD table_number = 0;  // the table's number in this generation (from 1)
  int align_div_open = 0;  // the table was wrapped in an alignment division
  int full_width = 0;      // the table spans the window
  int fixed_layout = 0;    // the table has fixed column widths
  int borderless = 0;      // no cell of the table has a border
  WORD table_width = 0;    // twips of the first row, at most 28800
  WORD border_state = 0;   // 0 borderless, 1 bordered, 0xFFFF not decided
  WORD cell_padding_h = 0;  // the table begin's words at 8 and 10
  WORD cell_padding_v = 0;
  // EPUB: the table's cells carry "padding:0" in place of the table's
  // cellpadding attribute, which EPUB does not have.
  int unpadded_cells = 0;
  int cell_empty = 0;  // the open cell holds no line yet
  // Column widths (twips) of the first row, ended by the first 0.
  WORD column_widths[kTableColumnSlots] = {};
  // The cell written last in this table (its row tells a row start).
  const RTRecordNode* last_cell = nullptr;
  BYTE row_flags = 0;  // flags byte of the cell that opened the current row
  TableFrame frame;    // the table's frame, taken from the pre-table arm at its begin
  // Where the record loop goes back to after a merged cell that spans
  // rows (the cell after its origin), and whether it is still to be taken.
  RTRecordNode* resume_node = nullptr;
  int resume_pending = 0;
  // The lists open around the table: its cells start without any, and
  // they are back once the table is closed.
  WORD saved_list_depth = 0;
  const RTRecordNode* saved_lists[kListStackSize] = {};
};

struct TableState {
  WORD depth = 0;         // true nesting depth of the table being rendered
  WORD tables_begun = 0;  // tables begun in this generation
  int rtl_seen = 0;       // a right-to-left table was written
  TableLevelState levels[kTableLevels + 1];  // entry 0: outside any table
  RTRecordNode* pretable_record = nullptr;   // pre-table record of the table being opened
  RTRecordNode* label_font_record = nullptr;  // the label-font record met before that table
  // The frame the last pre-table record asked for, which the next table
  // begin takes into its level (and clears here).
  TableFrame pending_frame;
  // Entry L + 1: the bgcolor text ("#rrggbb") of the cell of level L being
  // written, for the frames of the table nested in it; empty when the cell
  // has no colour of its own. Entry 0 stays empty.
  char cell_background[kTableLevels + 2][kCellBackgroundSize] = {};
  const RTRecordNode* cell_origin = nullptr;  // the cell being written
  // The cell indexes the style-sheet scan of the running render built, for
  // its tables to take; null outside an outermost render call. Not owned.
  KeptCellIndexes* kept_indexes = nullptr;
  char style_scratch[kTableStyleSize] = {};
};

}  // namespace qv
