// What the files of the table renderer (render/tables/) share: the cell
// step, the cell index's merge roles, borders, background images and
// colours, the frames of tabbed, caption and click tables, and the
// per-call state. The renderer's entry is render/tables/tables.h.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/types.h"
#include "records/fontparts.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/tables/tables.h"
#include "session/xmlprops.h"

namespace qv {

class StartTag;  // render/start_tag.h

struct RTRecordNode;

// Visits the records after a cell at its depth, up to the next cell or
// table end record (nested tables stepped over); visit(record) returns
// false to stop.
template <typename Visit>
void ForEachCellRecord(const RTRecordNode* cell, Visit visit) {
  int depth = 0;
  for (const RTRecordNode* n = cell->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsTableBegin(sig)) {
      ++depth;
    } else if (IsTableEnd(sig)) {
      if (depth-- == 0) return;
    } else if (depth == 0 && IsTableCell(sig)) {
      return;
    } else if (depth == 0 && !visit(n)) {
      return;
    }
  }
}

// The first value with bit 0x1 (column header) or 0x2 (row header) among
// the header-cell markers from node up to the next cell or table end at
// its depth; 0 when there is none.
DWORD FindHeaderMarker(const RTRecordNode* node);
// The first such value of one header-cell marker record (of the marker
// kind), or 0.
DWORD HeaderMarkerValue(const RTRecordNode* marker);

// With RespectHiddenFormulas= on, a table is hidden when it holds at least
// one paragraph reference and every one names a hidden definition; then
// *table moves to the record behind its end record (null when the list
// ends first) and the result is 1. Else 0.
int SkipHiddenTable(const XMLProperties* props, RTRecordNode** table);

// 1 when every column of the pre-table record (0 to its column count - 1,
// at most 64; a count of 0 counts as all) has its fixed-width bit.
int AllColumnsFixed(const RTRecordNode* pretable);

// The cell's border width on one side: its 4-bit value (flag 0x02) or its
// 2-bit value; side 0 left, 1 right, 2 top, 3 bottom. Inline: asked for
// every side of every cell and of its neighbours.
inline constexpr BYTE kCellFourBit = 0x02;
inline WORD CellBorderWidth(const RTRecordNode* cell, int side) {
  const CellView v(cell);
  if (v.flags() & kCellFourBit) return static_cast<WORD>((v.v42_border() >> (side * 4)) & 0xF);
  return static_cast<WORD>((v.border() >> (side * 2)) & 0x3);
}

// When a merged area across rows left the loop a cell to come back to (the
// one after its origin), the current record becomes that one and the
// result is true; else false. The cell step and the table end ask first.
bool TakeTableResume(XMLProperties* props);

// The log line of a cell whose merge bytes make no sound area.
void LogUnmergedCell(const RTRecordNode* cell);

// The merge roles of a table level's cells, in record order
// (render/tables/table_merges.cpp): a merged area counts only when it is sound
// (inside the grid of 64 columns, every cell of it covered and met before
// its carrier, no overlap with an area claimed earlier in record order);
// a covered cell belongs to the first later carrier whose sound area
// holds it. Linear in the cells and the areas' sizes.
void ClassifyMerges(std::vector<IndexedCell>* cells);

struct TableCallState;

// Cell borders (render/tables/table_borders.cpp).
// (CellBorders: render/tables/tables.h, kept with the cell index.)
constexpr size_t kCellBorderKeySize = 24;   // "%u%u%u%u" of four widths, NUL
constexpr size_t kCellBorderTextSize = 160; // the declarations of four sides

// The border widths of the cell at position at: its own (4-bit with flag
// 0x02, else 2-bit), the left one taken from the left neighbour's right
// edge, and with bottom_rule, for a cell one column wide, the bottom one
// from the top edge of the cell below; a covered neighbour stands for its
// merged area's carrier. With bottom_rule the widths are worked out once
// per cell of the index and kept there (the table's scan, its border texts
// and the cell step ask for them).
CellBorders CellBorderWidths(TableCellIndex* cells, int at, bool bottom_rule);
// The key of the widths, "%u%u%u%u" of top, right, bottom and left (its
// first four characters count).
void CellBorderKey(const CellBorders& widths, char* key, size_t size);
// The declarations of the widths: "border:none", "border:Npx solid
// black", or the four sides (top, left, right, bottom), without a final
// "; ".
void CellBorderDeclarations(const CellBorders& widths, char* out, size_t size);
// The border markup of the cell at position at, into its start tag: per-cell
// borders (border state 0xFFFF) as a class or as the declarations of its
// border text, ridge or groove borders of a decorated table, else one
// border for the cell. image_css and image_attribute are the cell's
// background image texts (empty without one): the style text carries the
// first in every form but StandardFontTags=, the decorated plain border
// the second.
void WriteCellBorders(XMLProperties* props, TableCallState* call, int at, const char* image_css,
                      const char* image_attribute, StartTag& tag);
// Whether the cell's table has decorated borders (embossed or extruded,
// or an inner border colour); its padding is then written with its
// borders.
bool CellBordersDecorated(const RTRecordNode* cell);

// A cell's background image (render/tables/table_images.cpp): the texts the
// border markup carries, both empty without one.
constexpr size_t kCellImageTextSize = 640;
struct CellImage {
  CellImage() { css[0] = attribute[0] = '\0'; }  // texts, never read past their NUL
  char css[kCellImageTextSize];        // "background-image: url(...);" and its repeat
  char attribute[kCellImageTextSize];  // " background=\"...\""
};
// The image of the first image-resource reference among the cell's
// records: its name (plain, or its formula's result) cleaned into a file
// name (separators and ":" as "_", cut at "|"; a name that is empty or
// only dots after it is refused), saved into the image folder under DISK
// with ImageResourceToDisk= (outside EPUB), and written as the URL of the
// output's kind. A name that gives no file name, a formula that fails or
// a resource no database yields leaves the cell without an image and says
// so in the log; the table goes on.
// reference is that record, found by the cell step's walk over the cell's
// records (CellContentOf), or null.
void FindCellImage(XMLProperties* props, const RTRecordNode* cell, const RTRecordNode* reference,
                   CellImage* image);
// Whether the record is such a reference: an image resource with a name.
bool IsCellImageReference(const RTRecordNode* n);

// The background colour of the cell whose records follow cell, at the
// cell's start tag: its cell background record's colour as bgcolor (a
// gradient, with CSS3= gradients, as a linear-gradient in the style text
// with the solid colour its text stands out from more), else its palette
// index 1-239, else the table's style colours. No colour stands for the
// note's paper colour, or in a nested table for the colour of the cell
// that holds it (base, from CellBaseColour). A colour record shorter than
// its layout gives no colour.
// For a cell's own tag the colour written as bgcolor also becomes the
// entry of cell_background that the tables nested in the cell read
// (emptied when it has none). The tag of a frame row (the tab strip's or
// caption header's table and cell) takes only the attribute form and
// remembers nothing.
enum class CellColourFor { kCell, kFrameRow };
void WriteCellColour(XMLProperties* props, const RTRecordNode* cell, DWORD base, StartTag* tag,
                     CellColourFor use = CellColourFor::kCell);
// The same for a cell's own tag whose cell background record (the first
// among its records, or null) the cell step's walk found.
void WriteCellColourOf(XMLProperties* props, const RTRecordNode* cell, const RTRecordNode* background,
                       DWORD base, StartTag* tag);

// The packed RGB colour that no colour stands for in the cell's table:
// the note's paper colour at the top, else the colour of the cell that
// holds the table. The same for every cell of a table level, so the cell
// step works it out once per table.
DWORD CellBaseColour(XMLProperties* props, const RTRecordNode* cell);

// The cell step of PrXMLTbl's record loop (render/tables/table_cells.cpp), with
// current_node on the cell. other_text is the call's copy of the row's or
// cell's other attributes (a tracked text or null; the step may replace
// it); data_table_kind the table's OrsanDataTable= kind. *returned becomes
// true when PrXMLTbl must return with the step's status.
STATUS RenderTableCell(XMLProperties* props, TableCallState* call, bool* returned);

// Tabbed, caption and click tables (render/tables/table_frames.cpp).

// The kinds of frame the pre-table record asks for (null: none): a click
// table (kind 1), a tabbed table (kind 4, or 5 with flag 0x0080 or with
// ExpandAll=), a caption table (kind 8).
TableFrame TableFrameOf(const XMLProperties* props, const RTRecordNode* pre);
// Whether the header script drives the frame: TabbedTablesInCSS=,
// CaptionTablesInCSS= or OnClickTablesInCSS= for its kind.
bool FrameIsScripted(const XMLProperties* props, const TableFrame& frame);
// The rows of the table that begins at begin: its cells in column 0 at its
// own depth.
WORD TableRowCount(const RTRecordNode* begin);
// The same from the table's cell index (built from its begin), without a
// walk over the table's records.
WORD TableRowCount(const TableCellIndex& cells);
// The pre-table arm: the frame of the coming table into pending_frame
// (the table begin takes it) and, for a tabbed table driven by the header
// script, the tab navigation list, one item per row. Counts improvements.
void RenderPreTable(XMLProperties* props, const RTRecordNode* pre);
// The row's tab label: the first table label record marked as a row's
// label (and long enough to hold its flags) among the records of the
// row's first cell; null when there is none.
const RTRecordNode* RowTabLabel(const RTRecordNode* first_cell);
// Writes a tab label's text (within its 128-byte field) as HTML; without
// a label, BlankTabLabel='s text in "&lt;" and "&gt;" (nothing when it is
// empty), else "&lt;No tab label&gt;" with non-breaking spaces: at the end
// of the output, or with tag into the attribute value it has open.
void WriteTabLabel(XMLProperties* props, const RTRecordNode* label, StartTag* tag);
// The frame row written in front of a row of the current level's table,
// whose first cell is cell: a tab strip for a tabbed table drawn without
// the script (QuorvantaTabs=) or in the pseudo-script mode, a caption
// header for a caption table. Returns the row's tab label (also for a
// tabbed table without strip), for the row element's title.
const RTRecordNode* WriteRowFrame(XMLProperties* props, TableCallState* call, const RTRecordNode* cell);

// The per-call state that PrXMLTbl and its cell step share.
// The border declarations of a decorated cell written, with what they
// were made of: a later cell with the same widths and decoration (most
// cells of a table) takes them as they are (table_borders.cpp). A table
// call keeps the last few (its cells' widths differ by their place: the
// first column, the last row), the oldest made again first.
constexpr int kDecoratedTexts = 4;
struct DecoratedBorderText {
  bool known = false;
  CellBorders widths;
  const char* style = nullptr;  // the decoration's style word and colour
  size_t style_length = 0;
  char colour[8] = {};
  size_t colour_length = 0;
  char text[4 * 40 + 1];  // four sides, each at most "border-bottom: 65535px groove #rrggbb; "
  size_t length = 0;
};

struct TableCallState {
  WORD nested_datatype = 0;
  WORD level = 0;
  char* other_text = nullptr;    // tracked copy of other attributes, or null
  char* caption_text = nullptr;  // tracked copy of the Caption= value, or null
  const RTRecordNode* idname_node = nullptr;
  const RTRecordNode* border_node = nullptr;
  int accept_idname = 1;
  int group_wrapped = 0;
  int data_table_kind = 0;
  int style_declared = 0;
  int uniform_borders = 1;
  int natural_width_cell = 0;
  bool began_table = false;    // this call handled a table begin
  bool saved_level = false;    // a table deeper than nine took level 9's slot
  TableLevelState saved_state;  // what level 9 held before it
  TableCellIndex cells;         // the cells of the call's table level
  bool cell_class = false;        // the cell being written has a class of its own
  bool have_base_colour = false;  // base_colour is worked out
  DWORD base_colour = 0;          // packed RGB a cell without colour stands for
  DecoratedBorderText decorated[kDecoratedTexts];  // decorated cells' border declarations
  int decorated_next = 0;                          // the entry made next
};

// Copies length bytes of text into a new tracked text (NUL-terminated)
// held in *slot, releasing the one held there first. false when the copy
// cannot be made.
bool HoldTableText(XMLProperties* props, char** slot, const char* text, DWORD length);
// Releases a held tracked text.
void ReleaseTableText(XMLProperties* props, char** slot);
// Cuts the blanks and tabs around a held text (an option taken out of an
// attribute text leaves its blank behind); releases a text left empty.
void TrimTableText(XMLProperties* props, char** slot);

// The six texts of an id-name record of a table or a cell, each cut to
// what the record holds.
enum IdNamePart { kIdPart = 0, kClassPart, kStylePart, kTitlePart, kOtherPart, kNamePart, kIdNameParts };
struct IdName {
  const char* text[kIdNameParts] = {};
  DWORD length[kIdNameParts] = {};
};
IdName ReadIdName(const RTRecordNode* n);

// Twips as CSS pixels (96 per inch), truncated and cut to 16 bits.
inline WORD TwipsToPixels(DWORD twips) { return static_cast<WORD>(twips * 96 / 1440); }

}  // namespace qv
