// The table builder: a new table written as one run of records through the
// record emitter, and the table option language that fills the table-wide
// records (also when an existing table's records are changed).
//
// A table is: a paragraph; with options, a margin paragraph definition when
// the margins are given (or the table goes into a cell before the cell's own
// definition), an optional bracketed group of table-wide records (pre-table
// begin, tab options, border, border image, HTML attributes); the table
// begin; per row and column a cell, a paragraph, in the first row the cell's
// paragraph definition, a reference and the cell text (with its row label,
// background image, colour and HTML attributes); then the table end, a
// paragraph, a reference and an empty text that leaves the insertion point
// behind the table.
//
// The columns' widths, fixed-width marks, option texts, the table width, the
// fit switch and the held hide formula come from the session's table slots
// (core/table_slots.h), filled by the chunk's table methods. Each column's
// option text applies to every row of that column: plain text (no "=") is
// the cell text, else "Text=", "TextFont=", "CellColor=", "VertAlign=",
// "BackgroundImage=", "CellHTML..." keys and, in the first column,
// "RowHeight=", "TabLabel=" and "RowName=".
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTActionContext;
struct TableSlots;

constexpr WORD kTableMaxColumns = 64;
constexpr WORD kTableMaxRows = 255;
constexpr DWORD kTableDefaultLeftMargin = 1440;  // twips
constexpr DWORD kTableFitLeftMargin = 1080;      // twips, a table fitted to the window
constexpr DWORD kTableSixteenBits = 0xFFFF;

// Fills a table-wide record from the options: kind is the signature of the
// record at record (163 or 207 table begin, 0xFFFB pre-table begin, 0xFF5C
// tab options, 0xFFFC border). new_record: the record is freshly zeroed;
// clear, an existing record is changed and a value that selects one of
// several exclusive bits also clears the others. Options absent leave their
// fields untouched. The pre-table begin's name is written behind its fixed
// part: record must have room for 48 bytes and the longest option value
// (kTablePreBeginRoom). 0, or for the tab options the status of a
// "TabFont=" that does not parse; 1028 without record.
constexpr DWORD kTablePreBeginRoom = 48 + 4096 + 2;
STATUS ParseTableOptions(LSXLsiSession* session, RTActionContext* ctx, WORD kind, void* record,
                         const char* options, int new_record);

// The table's left margin in twips: "TableMarginLeft=" (default one inch);
// a table fitted to the window ("TableWidth=FIT_TO_WINDOW") starts at
// three quarters of an inch. A value that does not fit 16 bits is returned
// as it is (the caller refuses it).
DWORD TableLeftMargin(const char* options);

// Whether every cell margin of a table of columns from the slots' widths
// stays within 16 bits, starting from the left margin of options.
bool TableMarginsFit(const TableSlots& slots, WORD columns, const char* options);

// Builds a table of columns (1 to 64) and rows (1 to 255) at the emitter of
// ctx from its option text and the session's table slots. 0, the first
// failing status of a structural record (paragraph, table begin, cell,
// cell paragraph, definition, reference, table end), 263 without the work
// block, or 1028 for a count outside its range or margins past 16 bits
// (nothing emitted then).
STATUS BuildTable(WORD columns, WORD rows, RTActionContext* ctx);

// A new row's cell from its column's option text in the session's table
// slots: "CellColor=" (a colour that parses) sets the cell's colour flag and
// palette index, "VertAlign=" Center or Bottom its alignment flag. The cell
// record (host form, length bytes) is changed in place; a column without an
// option text leaves it as it is.
void ApplyColumnToCell(RTActionContext* ctx, BYTE* cell, DWORD length, WORD column);

// The content of a new row's cell from its column's option text, at the
// emitter of ctx: the text ("Text=", or the whole text without "=", else
// empty) in text_header's font (or "TextFont=", bracketed with its RGB
// colour), in the first column the row height and labels, the background
// image, the cell colour record of an RGB "CellColor=" and the "CellHTML"
// attributes. A column without an option text gives an empty text. The
// status of the last record.
STATUS EmitColumnCellContent(RTActionContext* ctx, const BYTE* text_header, WORD column);

}  // namespace qv
