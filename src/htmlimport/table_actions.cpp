// The body walker's actions for table, td, th and pre elements.
//
// A table: measured (tables.h), a new nesting level opened, its cell-border
// options appended to the import's option text for its own records, its
// records queued (as consecutive tables of at most 255 rows when it is
// longer), the option text cut back; then the walker converts its children,
// and each td or th puts the queue cursor into its own grid cell first. A
// cell that has no queued record (a td outside any table, or in a table
// that was not converted) keeps the cursor where it is, so that its content
// is converted all the same.
//
// Not converted as tables: a table that is the head of a collapsible
// section, an empty table (no rows: nothing is queued) and a table or pre
// that would open a tenth level (its content goes into the enclosing cell).
//
// Tabbed and caption tables (tab_tables.h): their tab label rows and
// caption rows are no rows of the grid; the small table that holds a tab's
// label is not converted either when it stands inside a tabbed table (its
// label is the row's label record). The cells: table_cells.cpp.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "htmlimport/border_css.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/element_records.h"
#include "htmlimport/option_words.h"
#include "htmlimport/sections.h"
#include "htmlimport/tab_tables.h"
#include "htmlimport/tables.h"
#include "htmlimport/tree_lookups.h"
#include "platform/task.h"

namespace qv {

namespace {

using element_records::Named;
using element_records::Note;

constexpr size_t kTableOptionRoom = 2 * kBorderTextSize + 64;

// The deepest table level the import opens: the record emitter takes
// tables nested this deep and refuses a deeper one (and with it the whole
// import).
constexpr int kDeepestTableLevel =
    kEmitMaxTableDepth < kImportTableLevels ? kEmitMaxTableDepth : kImportTableLevels;

// Makes the import's option text one the table actions may append to
// (the import's own growing copy), with room for add more bytes. false
// when memory runs out (logged): the table then gets no options of its own.
bool OptionRoom(HTMLImport* import, size_t add) {
  const char* current = import->optionText != nullptr ? import->optionText : "";
  const size_t length = std::strlen(current);
  const size_t wanted = length + add + 1;
  if (import->optionText == import->tableOptionText && wanted <= import->tableOptionRoom)
    return true;
  size_t room = import->tableOptionRoom < 1024 ? 1024 : import->tableOptionRoom;
  while (room < wanted) room *= 2;
  auto* fresh = static_cast<char*>(QV_ALLOC(import->session, room, 0));
  if (fresh == nullptr) {
    TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
    return false;
  }
  std::memcpy(fresh, current, length + 1);
  if (import->tableOptionText != nullptr) QV_FREE(import->session, import->tableOptionText);
  import->tableOptionText = fresh;
  import->tableOptionRoom = room;
  import->optionText = fresh;
  return true;
}

size_t OptionLength(const HTMLImport* import) {
  return import->optionText != nullptr ? std::strlen(import->optionText) : 0;
}

void CutOptions(HTMLImport* import, size_t length) {
  if (import->optionText == import->tableOptionText && import->tableOptionText != nullptr &&
      length < import->tableOptionRoom)
    import->tableOptionText[length] = '\0';
}

void AppendOptions(HTMLImport* import, const char* text) {
  if (text[0] == '\0' || !OptionRoom(import, std::strlen(text))) return;
  std::strcat(import->tableOptionText, text);
}

// The cell-border options of a table or pre: the cell borders of its CSS,
// and with a border attribute a CellBorder= of four copies of its first
// character (the caller's own CellBorder= wins over the attribute).
void AddCellBorderOptions(HTMLImport* import, HtmlNode* node, OptionWords* words) {
  char css[kBorderTextSize] = {};
  ApplyCellBorderCSS(import, node, css, sizeof css);
  const char* border = GetHTMLAttributeValue(node, "border");
  char given[kOptionValueLimit + 1];
  if (border != nullptr && (import->optionText == nullptr ||
                            GetOptionValue(import->optionText, "CellBorder=", given) == 0)) {
    const char c = border[0] != '\0' ? border[0] : '1';
    const char value[5] = {c, c, c, c, '\0'};
    AddOptionWord(words, "CellBorder", value);
  }
  if (css[0] != '\0') {
    AddOptionFixed(words, " ");
    AddOptionFixed(words, css[0] == ' ' ? css + 1 : css);
  }
}

void OpenLevel(HTMLImport* import, int level) {
  import->tableDepth = level;
  import->outerParagraphIds[level] = import->currentParagraphId;
  import->tableEndRecords[level] = nullptr;
}

}  // namespace

void ConvertTableStart(RTActionContext* action, HTMLImport* import, HtmlNode* table, int depth) {
  // A tab's label table inside a tabbed table: its label is already the
  // row's label record.
  if (import->tableDepth >= 1 && import->tableDepth <= kImportTableLevels &&
      import->tabbedTableFlags[import->tableDepth] != 0 &&
      DetectTabbedTable(import, table, nullptr) != 0) {
    import->skipChildren = 1;
    return;
  }
  if (ConvertHTMLSection(import, table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
    return;
  if (import->tableDepth >= kDeepestTableLevel) {
    TaskLogMessage(
        "HTML import: a table nested more than %d deep is converted as the content of its "
        "enclosing cell",
        0, kDeepestTableLevel);
    return;
  }
  const int level = import->tableDepth + 1;
  const STATUS measured = MeasureTableGrid(import, level, table);
  if (measured != NOERROR) {
    Note(import, measured);
    return;
  }
  ImportTableLayout* layout = import->tableLayouts[level];
  if (layout->rows == 0) {
    layout->table = nullptr;  // an empty table: nothing queued, no level opened
    return;
  }
  if (layout->rows > kTableChunkRows)
    TaskLogMessage("HTML import: a table of %d rows is converted as %d tables of at most %d rows",
                   0, layout->rows, (layout->rows + kTableChunkRows - 1) / kTableChunkRows,
                   kTableChunkRows);
  if (layout->columnsCut != 0)
    TaskLogMessage(
        "HTML import: a table wider than %d columns is cut there; cells past the last column "
        "go into their row's last cell",
        0, kTableGridColumns);
  ClearTableFitToWindow(import);
  OpenLevel(import, level);
  const size_t length = OptionLength(import);
  char text[kTableOptionRoom];
  OptionWords words = StartOptionWords(text, sizeof text);
  AddCellBorderOptions(import, table, &words);
  AppendOptions(import, text);
  for (int first = 0; first < layout->rows; first += kTableChunkRows) {
    const int rows =
        layout->rows - first > kTableChunkRows ? kTableChunkRows : layout->rows - first;
    BuildTableSpanGrid(import, level, first, rows);
    import->stepStatus =
        ConvertHTMLTable(static_cast<WORD>(layout->columns), static_cast<WORD>(rows), import,
                         action, table, depth, first);
  }
  CutOptions(import, length);
  if (import->lastQueued != nullptr) import->queueCursor = import->lastQueued;
}

void ConvertTableEnd(RTActionContext* action, HTMLImport* import, HtmlNode* table) {
  const int level = import->tableDepth;
  if (level < 1 || level > kImportTableLevels) return;
  ImportTableLayout* layout = import->tableLayouts[level];
  if (layout == nullptr || layout->table != table) return;  // not converted as a table
  layout->table = nullptr;
  if (ImportRecord* end = import->tableEndRecords[level]; end != nullptr) {
    // What follows the table in its cell goes after the paragraph the
    // table queued behind its end.
    ImportRecord* at = end;
    const WORD trailing[] = {SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE};
    for (WORD sig : trailing)
      if (at->next != nullptr && at->next->signature == sig) at = at->next;
    if (at != end && at->next != nullptr && at->next->signature == SIG_CD_TEXT) at = at->next;
    import->queueCursor = at;
    import->tableEndRecords[level] = nullptr;
  }
  import->tableDepth = level - 1;
  if (import->tableDepth > 0) return;
  import->queueCursor = nullptr;
  if (action != nullptr) {
    CDPABDEFEXT& tmpl = element_records::ParagraphTemplate(action);
    if ((tmpl.flags2 & 0x0004) != 0 && tmpl.leftMarginOffset + 720 < tmpl.leftMargin) {
      tmpl.leftMarginOffset = static_cast<WORD>(tmpl.leftMarginOffset + 1440);
      tmpl.firstLineOffset = static_cast<WORD>(tmpl.firstLineOffset + 1440);
    }
  }
  const WORD id = import->outerParagraphIds[1];
  if (id == 0) return;
  auto breaks = [](const HtmlNode* n) {
    return n != nullptr && n->kind == HtmlNodeKind::kElement && n->tag != nullptr &&
           (n->tag->model & html_model::kParagraphBlock) != 0;
  };
  if (!breaks(table->parent) && !breaks(table->next)) {
    import->currentParagraphId = id;
    element_records::QueueParagraphRecord(action, import);
    element_records::QueueReference(action, import, id);
    element_records::QueueEmptyRun(action, import);
  }
  import->outerParagraphIds[1] = 0;
}

void ConvertPreStart(RTActionContext* action, HTMLImport* import, HtmlNode* pre, int depth) {
  import->inPreformatted = 1;
  if (import->tableDepth >= kDeepestTableLevel) {
    TaskLogMessage(
        "HTML import: preformatted text nested more than %d tables deep is converted as the "
        "content of its enclosing cell",
        0, kDeepestTableLevel);
    return;
  }
  const int level = import->tableDepth + 1;
  ImportTableLayout* layout = ImportTableLayoutOf(import, level);
  if (layout == nullptr || ImportTableLevel(import, level) == nullptr) {
    Note(import, kStatusOutOfMemory);
    return;
  }
  layout->table = pre;
  layout->rows = 0;  // no cells to look up
  layout->columns = 1;
  layout->placeCount = 0;
  layout->kind = 0;
  layout->labelElement = nullptr;
  import->tableRows = 1;
  import->tableColumns = 1;
  OpenLevel(import, level);
  BuildTableSpanGrid(import, level, 0, 0);
  const size_t length = OptionLength(import);
  char text[kTableOptionRoom];
  OptionWords words = StartOptionWords(text, sizeof text);
  AddCellBorderOptions(import, pre, &words);
  DWORD copy = 0;
  char* colour =
      GetCSSProperty(import->document, pre, "background-color", &copy, import->styleRules);
  if (colour != nullptr && colour[0] != '\0') AddOptionWord(&words, "CellColor", colour);
  FreeCSSValue(colour, copy);
  // The margin of the paragraph the pre stands in.
  for (ImportRecord* r = import->queueCursor; r != nullptr; r = r->prev) {
    if (r->signature != SIG_CD_PABREFERENCE) continue;
    WORD id = 0;
    std::memcpy(&id, r->data + layout::CDPABREFERENCE::kPABIDAt, sizeof id);
    for (ImportRecord* d = r->prev; d != nullptr; d = d->prev) {
      if (d->signature != SIG_CD_PABDEFINITION) continue;
      CDPABDEFEXT def;
      LoadParagraphDefinition(d, &def);
      if (def.id != id) continue;
      char fixed[96];
      std::snprintf(fixed, sizeof fixed, " TableMarginLeft='%4.2f' PABID='%u'",
                    def.leftMarginOffset / 1440.0, static_cast<unsigned>(id));
      AddOptionFixed(&words, fixed);
      break;
    }
    break;
  }
  AppendOptions(import, text);
  import->stepStatus = ConvertHTMLTable(1, 1, import, action, pre, depth, 0);
  CutOptions(import, length);
  layout->table = nullptr;
  import->tableEndRecords[level] = nullptr;
  import->tableDepth = level - 1 > 0 ? level - 1 : 0;
  import->skipChildren = 1;
  import->queuedTextBytes = 0;
}

}  // namespace qv
