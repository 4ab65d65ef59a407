// ConvertHTMLTable: the records of one rich-text table for an HTML table
// (or a pre element, one cell) queued at the import's cursor: the
// paragraph that holds it, the bracketed extended table record and border
// record, the table begin, per grid cell a cell record with the cell's
// paragraph, definition, reference and empty text run, the table end and
// the paragraph after it. The cells' contents are converted afterwards by
// the walker (table_actions.cpp), except a pre's, converted here.
//
// Widths come from CSS and attributes of the table, its column group and
// its cells; they are kept per nesting level in the table width scratch
// (level 1 is the session's, which the chunk's table methods share).
// Every width, margin and spacing is computed wide, bounded before it
// becomes a whole number (a page may give any number of digits) and
// clamped to its 16-bit field.
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "builders/table.h"
#include "core/globals.h"
#include "core/optstring.h"
#include "htmlimport/border_css.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/css_values.h"
#include "htmlimport/element_records.h"
#include "htmlimport/html_import.h"
#include "htmlimport/tab_tables.h"
#include "htmlimport/tables.h"
#include "htmlimport/tree_lookups.h"
#include "options/colors.h"
#include "options/lengths.h"
#include "platform/task.h"

namespace qv {

namespace {

using element_records::Named;
using element_records::Note;
using element_records::Queue;

constexpr long kDefaultTableWidth = 17280;  // twips, 12 inches
constexpr long kOneInch = 1440;
constexpr long kPageRight = 15840;
constexpr long kDefaultRightEdge = 12240;
constexpr long kCellGap = 45;
constexpr WORD kCellParagraphFlags = 0x0186;
constexpr WORD kCellParagraphFlags2 = 0x8494;
constexpr WORD kCellParagraphFlags2Fit = 0x8794;
constexpr DWORD kWidthFractionScale = 28800;
constexpr WORD kGroupVersion = 1;
constexpr DWORD kPreTableLength = 48;
constexpr BYTE kCellColourSignature = static_cast<BYTE>(SIG_CD_CELLBACKGROUND);
// The tab font record of a tabbed or caption table: its length, the kind
// word that names it a font, and where the font id and colour go.
// The font id and colour value follow the record's fixed part.
constexpr DWORD kTabFontLength = 62;
constexpr WORD kTabFontKind = 14;
constexpr DWORD kTabFontId = layout::CDTABLEDATAEXTENSION::kSize;
constexpr DWORD kTabFontColour = kTabFontId + 8;
// The table begin flag of a table that shows one row at a time.
constexpr WORD kTableBeginKindFlag = 0x0040;

// A number computed as a double, truncated to a whole one bounded to
// +-65,535: past that every 16-bit field it reaches clamps the same, and
// the sums of a row stay far inside long. Not a number counts 0.
long Bounded(double v) {
  if (std::isnan(v)) return 0;
  if (v > 0xFFFF) return 0xFFFF;
  if (v < -0xFFFF) return -0xFFFF;
  return static_cast<long>(v);
}

// Inches as whole twips, truncated; a length read as a float lands a hair
// below a whole twip (100 px is 1499.99 twips), which is not cut away.
long Twips(double inches) { return Bounded(inches * kOneInch + 1e-3); }

WORD Clamp16(long v) { return static_cast<WORD>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); }

void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
void Put32(BYTE* r, DWORD at, DWORD v) { std::memcpy(r + at, &v, sizeof v); }
WORD Get16(const ImportRecord* r, DWORD at) {
  WORD v = 0;
  if (r != nullptr && r->data != nullptr && r->length >= at + 2) std::memcpy(&v, r->data + at, 2);
  return v;
}

// The width scratch of a level: level 1 is the session's; the others, and
// level 1 of an import without session globals, are the level's layout's.
TableSlots& LevelSlots(HTMLImport* import, int level) {
  if (level == 1 && import->session != nullptr && import->session->globals != nullptr)
    return import->session->globals->table;
  ImportTableLayout* layout = ImportTableLayoutOf(import, level < 1 ? 1 : level);
  static TableSlots none;  // only when a level's layout could not be made
  if (layout == nullptr) {
    none = TableSlots();
    return none;
  }
  return layout->slots;
}

int& FitToWindow(HTMLImport* import) { return LevelSlots(import, 1).fitToWindow; }

// A CSS value with its ownership, freed with the holder.
struct Css {
  char* text = nullptr;
  DWORD copy = 0;
  ~Css() { FreeCSSValue(text, copy); }
};

void CssOf(HTMLImport* import, HtmlNode* node, const char* name, Css* out) {
  out->text = GetCSSProperty(import->document, node, name, &out->copy, import->styleRules);
}

bool Empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// The width text of a column source or a cell: its style attribute's
// width, else the style sheet's, else its width attribute. The text is
// copied into out (size bytes).
void WidthText(HTMLImport* import, HtmlNode* node, char* out, size_t size) {
  out[0] = '\0';
  Css css;
  StyleDeclaration* list = NodeDeclarations(import->document, node);
  if (list != nullptr) css.text = FindCSSValue(list, "width", &css.copy);
  if (Empty(css.text) && import->styleRules != nullptr) {
    FreeCSSValue(css.text, css.copy);
    css.copy = 0;
    css.text = FindStyleSheetProperty(node, "width", &css.copy, import->styleRules);
  }
  const char* text = !Empty(css.text) ? css.text : GetHTMLAttributeValue(node, "width");
  if (text == nullptr) return;
  std::strncpy(out, text, size - 1);
  out[size - 1] = '\0';
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// A column width from its width text; false when the text gives none.
bool ColumnWidth(HTMLImport* import, const char* text, long table_width, int columns,
                 long* width) {
  if (!Digit(text[0])) return false;
  if (std::strchr(text, '%') != nullptr) {
    *width = Bounded(table_width * (std::strtod(text, nullptr) / 100.0));
  } else {
    *width = Twips(ParseCSSLength(import, text, 6.0f / static_cast<float>(columns)));
  }
  if (*width < 0) *width = 0;
  if (*width > 0xFFFF) *width = 0xFFFF;
  return true;
}

// Widths of the level's columns (steps: table width, nested narrowing,
// column group, cells, scaling). explicit_width: a width the table gives.
void MeasureWidths(HTMLImport* import, HtmlNode* element, int level, int columns,
                   bool* explicit_width) {
  TableSlots& slots = LevelSlots(import, level);
  long table_width = kDefaultTableWidth;
  *explicit_width = false;
  bool absolute = false;
  char text[256];
  {
    Css css;
    CssOf(import, element, "width", &css);
    const char* w = !Empty(css.text) ? css.text : GetHTMLAttributeValue(element, "width");
    if (!Empty(w)) {
      std::strncpy(text, w, sizeof text - 1);
      text[sizeof text - 1] = '\0';
      if (std::strchr(text, '%') == nullptr) {
        absolute = true;
        *explicit_width = true;
        table_width = Twips(ParseCSSLength(import, text, 12.0f));
      } else if (level >= 2 && import->queueCursor != nullptr) {
        const double share = std::strtod(text, nullptr) / 100.0;
        for (ImportRecord* r = import->queueCursor; r != nullptr; r = r->prev) {
          if (r->signature == SIG_CD_TABLECELL || r->signature == SIG_CD_NESTEDTABLECELL) {
            const WORD left = Get16(r, layout::CDTABLECELL::kLeftMarginAt);
            const WORD right = Get16(r, layout::CDTABLECELL::kRightMarginAt);
            if (right > left) {
              table_width = Bounded((right - left) * share);
              *explicit_width = true;
            }
            break;
          }
          if (r->signature == SIG_CD_PABDEFINITION) {
            const WORD left = Get16(r, kPabLeftMarginAt);
            const WORD right = Get16(r, kPabRightMarginAt);
            if (right > left) {
              table_width = Bounded((right - left) * share);
              *explicit_width = true;
              break;
            }
          }
        }
      }
      if (strcasecmp(text, "100%") == 0) FitToWindow(import) = 1;
    }
  }
  if (table_width < 0) table_width = 0;
  if (table_width > 0xFFFF) table_width = 0xFFFF;
  if (level >= 2 && table_width > LevelSlots(import, level - 1).totalWidth) {
    table_width = LevelSlots(import, level - 1).totalWidth;
    *explicit_width = true;
  }
  slots.totalWidth = static_cast<WORD>(table_width);
  bool given[kTableGridColumns] = {};
  for (int k = 0; k < kTableGridColumns; ++k) {
    slots.columnWidths[k] = k < columns ? static_cast<WORD>(table_width / columns) : 0;
    slots.fixedWidth[k] = 0;
  }
  // Column group.
  HtmlNode* sources[kTableGridColumns] = {};
  if (Named(element, "table")) {
    HtmlNode* group = nullptr;
    for (HtmlNode* c = element->first; c != nullptr && group == nullptr; c = c->next)
      if (Named(c, "colgroup")) group = c;
    if (group != nullptr) {
      const char* span = GetHTMLAttributeValue(group, "span");
      if (Named(group->first, "col") || span == nullptr) {
        int k = 0;
        for (HtmlNode* col = group->first; col != nullptr; col = col->next) {
          if (!Named(col, "col")) continue;
          const char* s = GetHTMLAttributeValue(col, "span");
          if (s == nullptr) {
            if (k < columns) sources[k++] = col;
            continue;
          }
          const long n = std::strtol(s, nullptr, 10);
          for (long given_to = 0; n > 0 && k < columns && given_to < n; ++given_to)
            sources[k++] = col;
        }
      } else {
        const long n = std::strtol(span, nullptr, 10);
        for (long k = 0; n > 0 && k < n && k < columns; ++k) sources[k] = group;
      }
    }
  }
  int given_count = 0;
  for (int k = 0; k < columns; ++k) {
    if (sources[k] == nullptr) continue;
    WidthText(import, sources[k], text, sizeof text);
    long w = 0;
    if (ColumnWidth(import, text, table_width, columns, &w)) {
      slots.columnWidths[k] = static_cast<WORD>(w);
      given[k] = true;
      ++given_count;
    }
  }
  // Cells, row by row, until every column has its width.
  const ImportTableLayout* layout = import->tableLayouts[level];
  if (given_count < columns && layout != nullptr && layout->table == element) {
    const HtmlNode* row = nullptr;
    bool row_ended = false;
    for (DWORD i = 0; i < layout->placeCount && given_count < columns; ++i) {
      const TableCellPlace& p = layout->places[i];
      if (p.cell->parent != row) {
        row = p.cell->parent;
        row_ended = false;
      }
      if (row_ended) continue;
      if (p.columns == 0 || p.showColumn >= kTableGridColumns || p.columns > 1) {
        row_ended = true;
        continue;
      }
      const int k = p.showColumn;
      if (k >= columns || given[k]) continue;
      WidthText(import, p.cell, text, sizeof text);
      long w = 0;
      if (ColumnWidth(import, text, table_width, columns, &w)) {
        slots.columnWidths[k] = static_cast<WORD>(w);
        given[k] = true;
        ++given_count;
      }
    }
  }
  // Scaling to an absolute table width; a sum of 0 is left as it is.
  if (absolute) {
    long sum = 0;
    for (int k = 0; k < columns; ++k) sum += slots.columnWidths[k];
    if (sum > 0 && sum != table_width) {
      const double ratio = static_cast<double>(table_width) / static_cast<double>(sum);
      if (ratio < 0.99 || ratio > 1.01)
        for (int k = 0; k < columns; ++k)
          slots.columnWidths[k] = Clamp16(static_cast<long>(slots.columnWidths[k] * ratio));
    }
  }
}

// An option value as a number, or the fallback when the option is absent.
bool OptionNumber(const char* options, const char* key, double* value) {
  char v[kOptionValueLimit + 1];
  if (options == nullptr || GetOptionValue(options, key, v) == 0 || v[0] == '\0') return false;
  *value = std::strtod(v, nullptr);
  return true;
}

// The border byte and old-style border word of the CellBorder= option.
void CellBorder(const char* options, BYTE* border, WORD* word) {
  *border = 0;
  *word = 0;
  char v[kOptionValueLimit + 1];
  if (options == nullptr || GetOptionValue(options, "CellBorder=", v) == 0) return;
  int sides[4] = {};
  int previous = -1;
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    const char c = ended ? '\0' : v[i];
    if (c == '\0') ended = true;
    int side = -1;
    switch (c) {
      case '0': case 'N': case 'n': side = 0; break;
      case '1': case 'S': case 's': side = 1; break;
      case '2': case 'D': case 'd': side = 2; break;
      default: break;
    }
    if (side < 0) {
      if (previous < 0) return;  // no border at all
      side = previous;
    }
    sides[i] = side;
    previous = side;
  }
  // top, bottom, left, right
  *border = static_cast<BYTE>((sides[0] << 4) | (sides[1] << 6) | sides[2] | (sides[3] << 2));
  *word = static_cast<WORD>((sides[0] << 8) | (sides[1] << 12) | sides[2] | (sides[3] << 4));
}

STATUS Bracket(RTActionContext* action, HTMLImport* import, bool begin) {
  if (element_records::Emitting(action))
    return begin ? EmitBeginRecord(SIG_CD_PRETABLEBEGIN, kGroupVersion, &action->emit)
                 : EmitEndRecord(SIG_CD_PRETABLEBEGIN, kGroupVersion, &action->emit);
  return begin ? AddImportBeginRecord(SIG_CD_PRETABLEBEGIN, kGroupVersion, import)
               : AddImportEndRecord(SIG_CD_PRETABLEBEGIN, kGroupVersion, import);
}

// The paragraph id of the reference before a table.
WORD ParagraphIdBefore(HTMLImport* import, int level) {
  double pabid = 0;
  if (OptionNumber(import->optionText, "PABID=", &pabid)) {
    const long id = Bounded(pabid);
    return id <= 0 ? 1 : Clamp16(id);
  }
  if (import->savedHeadingParagraphId != 0) return import->savedHeadingParagraphId;
  if (level > 0 && level <= kImportTableLevels && import->outerParagraphIds[level] != 0)
    return import->outerParagraphIds[level];
  return 1;
}

// The left margin from the paragraph before the table: the definition the
// reference at the cursor names.
long MarginFromParagraph(HTMLImport* import, ImportRecord* cursor) {
  if (cursor == nullptr || cursor->signature != SIG_CD_PABREFERENCE) return -1;
  const WORD id = Get16(cursor, layout::CDPABREFERENCE::kPABIDAt);
  for (ImportRecord* r = cursor->prev; r != nullptr; r = r->prev) {
    if (r->signature != SIG_CD_PABDEFINITION || Get16(r, kPabIdAt) != id) continue;
    CDPABDEFEXT def;
    LoadParagraphDefinition(r, &def);
    if (def.flags2 & 0x0010) return def.firstLineOffset;
    if (def.flags2 & 0x0004) return def.leftMarginOffset;
    if (def.flags2 & 0x0300) return kOneInch;
    return def.firstLineLeftMargin != 0 ? def.firstLineLeftMargin : def.leftMargin;
  }
  return -1;
}

bool ParagraphAfterTable(const HtmlNode* element) {
  auto block = [](const HtmlNode* n) {
    return Named(n, "div") || Named(n, "p") || Named(n, "h1") || Named(n, "h2") || Named(n, "h3");
  };
  if (block(element->next)) return false;
  if (element->prev == nullptr && element->next == nullptr && element->parent != nullptr &&
      (Named(element->parent, "div") || Named(element->parent, "p")) &&
      block(element->parent->next))
    return false;
  return true;
}

}  // namespace

void ClearTableFitToWindow(HTMLImport* import) {
  if (import != nullptr) FitToWindow(import) = 0;
}

STATUS ConvertHTMLTable(WORD columns, WORD rows, HTMLImport* import, RTActionContext* action,
                        HtmlNode* element, int depth, int first_row) {
  if (import == nullptr || element == nullptr) return NOERROR;
  const int level = import->tableDepth;
  if (level < 1 || level > kImportTableLevels) return NOERROR;
  if (columns > kTableGridColumns) columns = kTableGridColumns;
  if (rows > kTableChunkRows) rows = kTableChunkRows;
  if (columns == 0) columns = 1;
  const char* options = import->optionText;
  TableSlots& slots = LevelSlots(import, level);
  bool explicit_width = false;
  MeasureWidths(import, element, level, columns, &explicit_width);
  const bool fit = FitToWindow(import) != 0;
  const bool nested = level >= 2;
  // The table's kind: tabbed or caption as measured (tab_tables.h), else
  // click-through by its class.
  const ImportTableLayout* measured = import->tableLayouts[level];
  BYTE kind = 0;
  HtmlNode* label_element = nullptr;
  if (measured != nullptr && measured->table == element) {
    kind = measured->kind;
    label_element = measured->labelElement;
  }
  if (kind == 0 && IsClickThroughTable(element)) kind = kRowDisplayClick;
  import->tabbedTableFlags[level] = kind == kRowDisplayTabbed ? 1 : 0;
  import->captionTableFlags[level] = kind == kRowDisplayCaption ? 1 : 0;

  // Row height from the first row.
  long row_height = 0;
  if (HtmlNode* tr = FindHTMLElement(element->first, "tr", nullptr, nullptr, nullptr);
      tr != nullptr) {
    Css css;
    CssOf(import, tr, "min-height", &css);
    if (Empty(css.text)) {
      FreeCSSValue(css.text, css.copy);
      css.copy = 0;
      CssOf(import, tr, "height", &css);
    }
    if (!Empty(css.text))
      row_height = Bounded(static_cast<double>(std::strtol(css.text, nullptr, 10)) *
                           import->pixelMultiplier);
  }

  // The paragraph that holds the table.
  ImportRecord* cursor = import->queueCursor;
  // The record before the table's own (its margin may come from there).
  ImportRecord* before = cursor;
  if (cursor != nullptr && cursor->signature == SIG_CD_TEXT && cursor->length == 8 &&
      cursor->prev != nullptr && cursor->prev->signature == SIG_CD_PABREFERENCE &&
      (Named(element->parent, "div") || Named(element->parent, "p") ||
       Named(element->parent, "center") || Named(element->parent, "ol") ||
       Named(element->parent, "ul"))) {
    // The table takes the place of the empty run of the paragraph before.
    RemoveImportRecord(import, cursor);
    before = import->queueCursor;
  } else {
    element_records::QueueParagraphRecord(action, import);
    element_records::QueueReference(action, import, ParagraphIdBefore(import, level));
  }

  char border_text[kBorderTextSize];
  CalcBorderSetFromHTML(import, element, border_text, sizeof border_text, 0);
  // The border text of a table is never empty: every table is bracketed.
  Note(import, Bracket(action, import, true));

  // The extended table record.
  BYTE pre[kTablePreBeginRoom] = {};
  Put16(pre, 0, SIG_CD_PRETABLEBEGIN);
  Put16(pre, 2, static_cast<WORD>(kPreTableLength));
  pre[layout::CDPRETABLEBEGIN::kRowsAt] = static_cast<BYTE>(rows);
  pre[layout::CDPRETABLEBEGIN::kColumnsAt] = static_cast<BYTE>(columns);
  if (row_height > 0 && row_height / kOneInch < 21)
    Put16(pre, layout::CDPRETABLEBEGIN::kMinRowHeightAt, Clamp16(row_height));
  DWORD pre_flags = fit ? 0x0001 : 0;
  Put32(pre, layout::CDPRETABLEBEGIN::kFlagsAt, pre_flags);
  ParseTableOptions(import->session, action, SIG_CD_PRETABLEBEGIN, pre, options, 1);
  std::memcpy(&pre_flags, pre + layout::CDPRETABLEBEGIN::kFlagsAt, sizeof pre_flags);
  if ((import->roundtripFlags & 0x2) != 0) {
    Css css;
    StyleDeclaration* list = NodeDeclarations(import->document, element);
    if (list != nullptr) css.text = FindCSSValue(list, "--dompretable", &css.copy);
    if (css.text != nullptr && std::strstr(css.text, "v4spacing") != nullptr)
      pre_flags |= 0x0010;
    else
      pre_flags &= ~DWORD{0x0010};
  }
  if (kind != 0) pre[layout::CDPRETABLEBEGIN::kViewerTypeAt] = kind;

  // Left margin and width.
  long margin = kOneInch;
  double value = 0;
  if (OptionNumber(options, "TableMarginLeft=", &value)) {
    margin = Bounded(value * kOneInch);
  } else {
    const long from = MarginFromParagraph(import, before);
    if (from >= 0) margin = from;
  }
  long width = 0;
  if (explicit_width && slots.totalWidth > 0)
    width = slots.totalWidth;
  else if (OptionNumber(options, "TableMarginRight=", &value))
    width = Bounded(value * kOneInch) - margin;
  else
    width = kDefaultRightEdge - margin;
  char v[kOptionValueLimit + 1];
  if (options != nullptr && GetOptionValue(options, "TableWidth=", v) != 0 &&
      strcasecmp(v, "FIT_TO_WINDOW") == 0) {
    if (!(explicit_width && slots.totalWidth > 0)) {
      margin = kTableFitLeftMargin;
      width = kDefaultTableWidth;
    }
    pre_flags |= 0x0001;
  }
  Put32(pre, layout::CDPRETABLEBEGIN::kFlagsAt, pre_flags);
  WORD pre_length = 0;
  std::memcpy(&pre_length, pre + 2, sizeof pre_length);
  if (pre_length < kPreTableLength || pre_length > sizeof pre) pre_length = kPreTableLength;
  Note(import, Queue(action, import, pre, SIG_CD_PRETABLEBEGIN, pre_length));
  if (element->attachedRecord == nullptr)
    element->attachedRecord = import->queueCursor != nullptr ? import->queueCursor
                                                             : import->lastQueued;

  // The tab font: the font of the element that holds the first label.
  if (label_element != nullptr && action != nullptr) {
    BYTE font_record[kTabFontLength] = {};
    Put16(font_record, 0, SIG_CD_TABLEDATAEXTENSION);
    Put16(font_record, 2, static_cast<WORD>(kTabFontLength));
    Put16(font_record, layout::CDTABLEDATAEXTENSION::kwcTabLabelFontAt, kTabFontKind);
    ImportFontId font;
    NotesColorValue colour;
    ApplyInlineCSSFont(action, import, label_element, &font, &colour, 1);
    std::memcpy(font_record + kTabFontId, &font, sizeof font);
    std::memcpy(font_record + kTabFontColour, &colour, sizeof colour);
    Note(import, Queue(action, import, font_record, SIG_CD_TABLEDATAEXTENSION, kTabFontLength));
  }

  CalcBorderSetFromHTML(import, element, border_text, sizeof border_text, 1);
  if (border_text[0] != '\0' && options != nullptr &&
      (FindKeyword(options, "BorderColor=") != nullptr ||
       FindKeyword(options, "BorderEffects=") != nullptr ||
       FindKeyword(options, "BorderThickness") != nullptr)) {
    CDBorderInfo border;  // its header set, every other field 0
    ParseBorderOptions(import->session, SIG_CD_BORDERINFO, &border, options, 1);
    Note(import, ParseBorderOptions(import->session, SIG_CD_BORDERINFO, &border, border_text, 0));
    Note(import, Queue(action, import, &border, SIG_CD_BORDERINFO, sizeof border));
  }
  Note(import, Bracket(action, import, false));

  // The table begin record.
  namespace B = layout::CDTABLEBEGIN;
  BYTE begin[B::kSize] = {};
  const WORD begin_sig = nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN;
  begin[0] = static_cast<BYTE>(begin_sig);
  begin[1] = static_cast<BYTE>(B::kSize);
  long spacing_h = 0;
  long spacing_v = 0;
  if (OptionNumber(options, "cellspacing=", &value))
    spacing_h = Bounded(std::floor(value * kOneInch + 0.5));
  else if (const char* a = GetHTMLAttributeValue(element, "cellspacing"); a != nullptr)
    spacing_h = Bounded(static_cast<double>(std::strtol(a, nullptr, 10)) * 20);
  if (OptionNumber(options, "cellpadding=", &value))
    spacing_v = Bounded(std::floor(value * kOneInch + 0.5));
  else if (const char* a = GetHTMLAttributeValue(element, "cellpadding"); a != nullptr)
    spacing_v = Bounded(static_cast<double>(std::strtol(a, nullptr, 10)) * 20);
  if (HtmlNode* cell = FindHTMLElement(element->first, "td", "th", nullptr, nullptr);
      cell != nullptr) {
    for (int side = 0; side < 2; ++side) {
      DWORD copy = 0;
      char* p = StyleAttrElem(import->document, cell, side == 0 ? "padding-top" : "padding-right",
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &copy,
                              import->styleRules);
      if (p != nullptr) {
        const long twips = Bounded(std::floor(ParseCSSLength(import, p, 0) * kOneInch + 0.5));
        (side == 0 ? spacing_v : spacing_h) = twips;
      }
      FreeCSSValue(p, copy);
    }
  }
  spacing_h = Clamp16(spacing_h);
  spacing_v = Clamp16(spacing_v);
  const long s = spacing_h;
  Put16(begin, B::kLeftMarginAt, Clamp16(margin));
  Put16(begin, B::kHorizInterCellSpaceAt, Clamp16(spacing_h > 40 ? spacing_h : 40));
  Put16(begin, B::kVertInterCellSpaceAt, Clamp16(spacing_v > 60 ? spacing_v : 60));
  Put16(begin, B::kV4HorizInterCellSpaceAt, Clamp16(spacing_h));
  Put16(begin, B::kV4VertInterCellSpaceAt, Clamp16(spacing_v));
  WORD begin_flags = (options == nullptr || options[0] == '\0' || fit) ? 0x0003 : 0x0002;
  int align = 0;  // 1 centre, 2 right
  const char* align_text = GetHTMLAttributeValue(element, "align");
  if (align_text == nullptr) {
    if (Named(element->parent, "center"))
      align = 1;
    else if (Named(element->parent, "div"))
      align_text = GetHTMLAttributeValue(element->parent, "align");
  }
  if (align_text != nullptr) {
    if (strcasecmp(align_text, "center") == 0) align = 1;
    if (strcasecmp(align_text, "right") == 0) align = 2;
  }
  if (align == 1) begin_flags |= 0x1000;
  if (align == 2) begin_flags |= 0x0020;
  if (kind != 0) begin_flags |= kTableBeginKindFlag;
  Put16(begin, B::kFlagsAt, begin_flags);
  ParseTableOptions(import->session, action, begin_sig, begin, options, 1);
  if (!fit && level <= 1 && align != 0 && margin + width < kPageRight) {
    margin = align == 1 ? margin + (kPageRight - width) / 2 : kPageRight - width;
    if (margin < kOneInch) margin = kOneInch;
  }
  Note(import, Queue(action, import, begin, begin_sig, B::kSize));

  // The cells.
  if (action != nullptr) UpdateMaxParagraphId(action);
  BYTE cell_border = 0;
  WORD cell_border_word = 0;
  CellBorder(options, &cell_border, &cell_border_word);
  const ImportTableState* state = ImportTableLevel(import, level);
  ImportTableLayout* layout = import->tableLayouts[level];
  const bool indexed = layout != nullptr && layout->table == element && layout->cellRecords != nullptr;
  const WORD cell_sig = nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL;
  namespace C = layout::CDTABLECELL;
  for (int r = 0; r < rows; ++r) {
    long x1 = margin;
    long x2 = margin;
    for (int k = 0; k < columns; ++k) {
      long w = slots.columnWidths[k];
      const WORD f = state != nullptr ? state->cellFlags[r][k] : 0;
      const BYTE row_span = state != nullptr ? state->rowSpans[r][k] : 0;
      const BYTE column_span = state != nullptr ? state->columnSpans[r][k] : 0;
      if ((f & 0x0004) != 0 && k < kTableGridColumns - 1 && state != nullptr) {
        for (int j = 1; k + j < kTableGridColumns; ++j) {
          const BYTE span = state->columnSpans[r][k + j];
          if (span == 0) break;
          if (span == 1 && (state->cellFlags[r][k + j] & 0x0004) == 0) break;
          if (span > 1 && span == j + 1) {
            w = 0;
            for (int c = k; c <= k + j && c < columns; ++c) w += slots.columnWidths[c];
            break;
          }
        }
      }
      WORD fraction = 0;
      if (fit && slots.totalWidth > 0)
        fraction = Clamp16(static_cast<long>(DWORD{slots.columnWidths[k]} * kWidthFractionScale /
                                             slots.totalWidth));
      const long left = x1 + s;
      const long right = left + w;
      const long paragraph_left = column_span > 0 ? x2 + s : left;
      x1 += w + kCellGap;
      if ((f & 0x0004) == 0) x2 += w + kCellGap;
      BYTE cell[C::kSize] = {};
      cell[0] = static_cast<BYTE>(cell_sig);
      cell[1] = static_cast<BYTE>(C::kSize);
      cell[C::kRowAt] = static_cast<BYTE>(r);
      cell[C::kColumnAt] = static_cast<BYTE>(k);
      Put16(cell, C::kLeftMarginAt, Clamp16(left));
      Put16(cell, C::kRightMarginAt, Clamp16(right));
      Put16(cell, C::kFractionalWidthAt, fraction);
      cell[C::kBorderAt] = cell_border;
      cell[C::kFlagsAt] = static_cast<BYTE>((f & 0xFF) | 0x02);
      Put16(cell, C::kv42BorderAt, cell_border_word);
      cell[C::kRowSpanAt] = row_span != 0 ? row_span : 1;
      cell[C::kColumnSpanAt] = column_span != 0 ? column_span : 1;
      const STATUS queued = Queue(action, import, cell, cell_sig, C::kSize);
      Note(import, queued);
      if (queued == NOERROR && indexed && first_row + r < layout->rows)
        layout->cellRecords[static_cast<size_t>(first_row + r) * kTableGridColumns + k] =
            import->lastQueued;

      element_records::QueueParagraphRecord(action, import);
      CDPABDEFEXT def{};
      def.signature = SIG_CD_PABDEFINITION;
      def.length = sizeof(CDPABDEFEXT);
      if (action != nullptr) def.id = ++action->maxParagraphId;
      def.leftMargin = Clamp16(paragraph_left);
      def.firstLineLeftMargin = Clamp16(paragraph_left);
      def.rightMargin = Clamp16(right);
      def.flags = kCellParagraphFlags;
      def.flags2 = fit ? kCellParagraphFlags2Fit : kCellParagraphFlags2;
      def.rightMarginPercent = 100;
      def.extensionFlags = 1;
      def.flags3 = 4;
      element_records::QueueDefinition(action, import, def);
      element_records::QueueReference(action, import, def.id);
      element_records::QueueEmptyRun(action, import);
      if (Named(element, "pre") && element->first != nullptr)
        ConvertHTMLBody(action, import, element->first, depth + 1);
      if (options != nullptr && GetOptionValue(options, "CellColor=", v) != 0) {
        WORD index = 0;
        DWORD rgb = 0;
        WORD flags = 0;
        if (ParseColorValue(v, &index, &rgb, &flags) == NOERROR && rgb != 0) {
          if (element_records::Emitting(action)) {
            Note(import, EmitColorRecord(kCellColourSignature, rgb, 0, &action->emit));
          } else {
            const BYTE colour[8] = {kCellColourSignature, 8, 1, 0,
                                    static_cast<BYTE>(rgb & 0xFF),
                                    static_cast<BYTE>((rgb >> 8) & 0xFF),
                                    static_cast<BYTE>((rgb >> 16) & 0xFF), 0};
            Note(import, Queue(action, import, colour, kCellColourSignature, sizeof colour));
          }
        }
      }
    }
  }

  // The table end and the paragraph after it.
  BYTE end[layout::CDTABLEEND::kSize] = {};
  const WORD end_sig = nested ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND;
  end[0] = static_cast<BYTE>(end_sig);
  end[1] = static_cast<BYTE>(layout::CDTABLEEND::kSize);
  const STATUS end_status = Queue(action, import, end, end_sig, layout::CDTABLEEND::kSize);
  Note(import, end_status);
  if (import->lastQueued != nullptr && import->lastQueued->signature == end_sig)
    import->tableEndRecords[level] = import->lastQueued;
  if (!ParagraphAfterTable(element)) return end_status;
  element_records::QueueParagraphRecord(action, import);
  if (nested && action != nullptr) {
    Note(import, InitDefaultParagraph(import->outerParagraphIds[level],
                                      kPabSearchBackward | kPabSearchFromCurrent, action));
    CDPABDEFEXT& tmpl = element_records::ParagraphTemplate(action);
    WORD id = ++action->maxParagraphId;
    if (tmpl.length > 72 && (tmpl.leftMarginOffset >= kOneInch || tmpl.firstLineOffset >= kOneInch)) {
      tmpl.leftMarginOffset = element_records::LowerByInch(tmpl.leftMarginOffset);
      tmpl.firstLineOffset = element_records::LowerByInch(tmpl.firstLineOffset);
      CDPABDEFEXT copy = tmpl;
      copy.id = id;
      element_records::QueueDefinition(action, import, copy);
      import->outerParagraphIds[level] = id;
      import->currentParagraphId = id;
      tmpl.id = id;
    }
  }
  element_records::QueueReference(action, import, import->outerParagraphIds[level] != 0
                                                      ? import->outerParagraphIds[level]
                                                      : ParagraphIdBefore(import, 0));
  element_records::QueueEmptyRun(action, import);
  return NOERROR;
}

}  // namespace qv
