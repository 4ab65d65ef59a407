// The body walker's actions for tr, td and th elements, and the four
// cell-neighbour queries the borders use.
//
// A tr that is a tab label row of a tabbed table is not walked: its label
// becomes the next row's label record. A td or th first puts the queue
// cursor into its own grid cell (tables.h), then completes the cell from
// its markup:
// - the cell paragraph's alignment (align, else CSS text-align);
// - the width of each side's border, 4 bits each in the cell record's
//   border-width word (left bits 0-3, right 4-7, top 8-11, bottom 12-15):
//   from the cell's CSS, its neighbour's opposite side, its row, and the
//   border attribute of its row or table; a number above 15 is 15;
// - vertical alignment (flag 0x20 centred, 0x80 bottom) from CSS or the
//   valign of the cell, its row or its table;
// - the background: a gradient's two colours, a background picture by
//   content id (its own record) or by any other URL (the background's CSS
//   text in its own record), and the cell colour (index in the cell
//   record, a 14-byte colour record after it);
// - the copies of borders, flags and colour into the grid cells a
//   spanning cell hides;
// - a header-cell record for a th (scope: 1 column, 2 row, 3 both);
// - the tab label record of a tabbed table's row, or the caption of a
//   caption table's row.
// A cell without a queued cell record gets none of these; its content is
// converted where the cursor is.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "core/optstring.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "htmlimport/css_cascade.h"
#include "htmlimport/css_declarations.h"
#include "htmlimport/element_records.h"
#include "htmlimport/tab_tables.h"
#include "htmlimport/tables.h"
#include "htmlimport/tree_lookups.h"
#include "options/colors.h"
#include "platform/task.h"
#include "records/emitter.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

using element_records::Named;
using element_records::Note;

namespace C = layout::CDTABLECELL;

constexpr BYTE kCellCentred = 0x20;
constexpr BYTE kCellBottom = 0x80;
constexpr BYTE kCellGradient = 0x10;
constexpr BYTE kCellGradientAcross = 0x40;
// The flag bits a spanning cell hands to the grid cells it hides.
constexpr BYTE kCellSpanCopyFlags = 0x01 | kCellGradient | kCellGradientAcross;
constexpr int kBorderSideLimit = 15;  // a side has 4 bits

// The 14-byte cell colour record: the colour record's colour value (flags
// word, red, green, blue, a spare byte), then the gradient's second one.
constexpr DWORD kCellColourLength = layout::CDCOLOR::kSize + 6;
constexpr DWORD kCellColourSecond = layout::CDCOLOR::kSize;
constexpr WORD kColourFlagsSet = 0x0001;
constexpr WORD kColourFlagsGradient = 0x0010;

// The header-cell record's second value.
constexpr DWORD kHeaderCellMark = 0x26FF7B;
// The kind of a row's tab label record.
constexpr WORD kTabLabelKind = 2;

// The background picture record by content id: a resource record of type
// 3 and class 19 whose first length is the name's; the name follows its
// fixed part of 36 bytes.
constexpr DWORD kBackgroundIdFixed = 36;
constexpr WORD kBackgroundIdType = 3;
constexpr WORD kBackgroundIdClass = 19;
// The background style text record: an id-name record whose style length
// (the third of its six lengths) is the text's; the text follows.
constexpr DWORD kStyleTextFixed = layout::CDIDNAME::kSize;
// Records built here on the stack up to this size; longer ones take a
// block of their own.
constexpr DWORD kLocalRecordRoom = 1024;

// A CSS value with its ownership, freed with the holder.
struct Css {
  char* text = nullptr;
  DWORD copy = 0;
  Css() = default;
  Css(const Css&) = delete;
  Css& operator=(const Css&) = delete;
  ~Css() { FreeCSSValue(text, copy); }
  void Of(HTMLImport* import, HtmlNode* node, const char* name) {
    FreeCSSValue(text, copy);
    copy = 0;
    text = node != nullptr
               ? GetCSSProperty(import->document, node, name, &copy, import->styleRules)
               : nullptr;
  }
};

bool Empty(const char* s) { return s == nullptr || s[0] == '\0'; }
bool Contains(const char* s, const char* word) {
  return s != nullptr && strcasestr(s, word) != nullptr;
}
bool IsCell(const HtmlNode* n) { return Named(n, "td") || Named(n, "th"); }

void Put16(BYTE* r, DWORD at, WORD v) { std::memcpy(r + at, &v, sizeof v); }
WORD Get16(const ImportRecord* r, DWORD at) {
  WORD v = 0;
  if (r != nullptr && r->data != nullptr && r->length >= at + 2) std::memcpy(&v, r->data + at, 2);
  return v;
}
void Set16(ImportRecord* r, DWORD at, WORD v) {
  if (r != nullptr && r->data != nullptr && r->length >= at + 2) std::memcpy(r->data + at, &v, 2);
}
BYTE Get8(const ImportRecord* r, DWORD at) {
  return r != nullptr && r->data != nullptr && r->length > at ? r->data[at] : 0;
}
void Set8(ImportRecord* r, DWORD at, BYTE v) {
  if (r != nullptr && r->data != nullptr && r->length > at) r->data[at] = v;
}

// The td or th at or above node, stopping at a row.
HtmlNode* CellAtOrAbove(const HtmlNode* node) {
  for (const HtmlNode* n = node; n != nullptr; n = n->parent) {
    if (IsCell(n)) return const_cast<HtmlNode*>(n);
    if (Named(n, "tr")) return nullptr;
  }
  return nullptr;
}

// The element siblings of a cell: text and comments between cells or rows
// are passed over.
HtmlNode* NextElement(HtmlNode* n) {
  for (n = n != nullptr ? n->next : nullptr; n != nullptr && n->kind != HtmlNodeKind::kElement;
       n = n->next) {
  }
  return n;
}
HtmlNode* PreviousElement(HtmlNode* n) {
  for (n = n != nullptr ? n->prev : nullptr; n != nullptr && n->kind != HtmlNodeKind::kElement;
       n = n->prev) {
  }
  return n;
}

// The cell at the same position (td and th counted) in the row next to
// the cell's: below or above.
HtmlNode* CellBeside(const HtmlNode* node, bool below) {
  HtmlNode* cell = CellAtOrAbove(node);
  if (cell == nullptr || !Named(cell->parent, "tr")) return nullptr;
  int position = 0;
  for (HtmlNode* c = cell->parent->first; c != nullptr && c != cell; c = c->next)
    if (IsCell(c)) ++position;
  HtmlNode* row = below ? NextElement(cell->parent) : PreviousElement(cell->parent);
  if (!Named(row, "tr")) return nullptr;
  for (HtmlNode* c = row->first; c != nullptr; c = c->next)
    if (IsCell(c) && position-- == 0) return c;
  return nullptr;
}

// The leading number of a border width (negative is 0), else the width
// keywords; at most 15.
int BorderNumber(const char* value) {
  const char* v = value;
  while (*v == ' ' || *v == '\t') ++v;
  long n = 0;
  if ((*v >= '0' && *v <= '9') || *v == '-' || *v == '+') {
    n = std::strtol(v, nullptr, 10);
  } else if (strncasecmp(v, "thin", 4) == 0) {
    n = 1;
  } else if (strncasecmp(v, "medium", 6) == 0) {
    n = 2;
  } else if (strncasecmp(v, "thick", 5) == 0) {
    n = 4;
  }
  if (n < 0) return 0;
  return n > kBorderSideLimit ? kBorderSideLimit : static_cast<int>(n);
}

// The number of a border attribute: its leading integer, 0 to 15.
int BorderAttributeNumber(const char* value) {
  if (Empty(value)) return 0;
  const long n = std::strtol(value, nullptr, 10);
  return n < 0 ? 0 : n > kBorderSideLimit ? kBorderSideLimit : static_cast<int>(n);
}

struct BorderSide {
  const char* shorthand;
  const char* width;
  int shift;
  HtmlNode* (*neighbour)(const HtmlNode*);
  const char* opposite;
};

// The cell's border-width word from its CSS, its neighbours, its row and
// the border attributes.
WORD CellBorderWord(HTMLImport* import, HtmlNode* cell) {
  HtmlNode* row = FindAncestorByName(cell, "tr", nullptr);
  HtmlNode* table = FindAncestorByName(cell, "table", nullptr);
  const char* row_border = GetHTMLAttributeValue(cell->parent, "border");
  const char* attribute =
      !Empty(row_border) ? row_border : GetHTMLAttributeValue(table, "border");
  const int table_width = BorderAttributeNumber(attribute);
  import->tableBorderWidth = static_cast<WORD>(table_width);
  const BorderSide sides[] = {
      {"border-top", "border-top-width", 8, CellAbove, "border-bottom-width"},
      {"border-bottom", "border-bottom-width", 12, CellBelow, "border-top-width"},
      {"border-left", "border-left-width", 0, PreviousCellInRow, "border-right-width"},
      {"border-right", "border-right-width", 4, NextCellInRow, "border-left-width"},
  };
  Css all;
  all.Of(import, cell, "border-width");
  const char* w = all.text != nullptr && std::strcmp(all.text, "none") == 0 ? nullptr : all.text;
  WORD word = 0;
  for (const BorderSide& side : sides) {
    HtmlNode* neighbour = side.neighbour(cell);
    Css shorthand, fallback, own, opposite, from_row;
    const char* n_value = nullptr;
    shorthand.Of(import, cell, side.shorthand);
    if (Contains(shorthand.text, "none")) {
      if (!Empty(w) && Contains(w, "none")) {
        word = static_cast<WORD>(word | (table_width << side.shift));
        import->cellBordersSet = 1;
        continue;
      }
      if (Empty(w) && neighbour != nullptr) {
        fallback.Of(import, neighbour, side.opposite);
        if (Contains(fallback.text, "none")) fallback.Of(import, neighbour, "border-width");
        n_value = fallback.text;
      }
    }
    const char* value = nullptr;
    bool row_value = false;
    own.Of(import, cell, side.width);
    const bool own_none = own.text != nullptr && std::strcmp(own.text, "none") == 0;
    if (!Empty(own.text) && !own_none) {
      value = own.text;
    } else if (own_none) {
      if (!Empty(w)) {
        value = w;
      } else if (!Empty(n_value)) {
        value = n_value;
      } else if (neighbour != nullptr) {
        opposite.Of(import, neighbour, side.opposite);
        if (!Empty(opposite.text)) value = opposite.text;
      }
    }
    if (value == nullptr) {
      from_row.Of(import, row, side.width);
      if (from_row.text != nullptr && std::strcmp(from_row.text, "none") == 0) {
        if (!Empty(w)) value = w;
      } else if (!Empty(from_row.text)) {
        value = from_row.text;
        row_value = true;
      }
    }
    int width = 0;
    if (value != nullptr) {
      width = !row_value && Contains(value, "none") ? table_width : BorderNumber(value);
    } else if (table_width > 0) {
      width = table_width;
    } else {
      continue;
    }
    word = static_cast<WORD>(word | (width << side.shift));
    import->cellBordersSet = 1;
  }
  if (import->cellBordersSet == 0 && table != nullptr) {
    const char* border = GetHTMLAttributeValue(table, "border");
    if (border != nullptr) {
      const int n = border[0] == '\0' ? 1 : BorderAttributeNumber(border);
      word = static_cast<WORD>(n | (n << 4) | (n << 8) | (n << 12));
    }
  }
  return word;
}

// The vertical alignment flags of the cell record.
BYTE VerticalAlignment(HTMLImport* import, HtmlNode* cell, BYTE flags) {
  Css css;
  css.Of(import, cell, "vertical-align");
  const char* v = !Empty(css.text) ? css.text : GetInheritedAttribute(cell, "valign", "tr", "table");
  flags = static_cast<BYTE>(flags & ~(kCellCentred | kCellBottom));
  if (v != nullptr && (strcasecmp(v, "middle") == 0 || strcasecmp(v, "center") == 0))
    flags |= kCellCentred;
  else if (v != nullptr && strcasecmp(v, "bottom") == 0)
    flags |= kCellBottom;
  return flags;
}

// Queues a record built by one of the emitter's builders into the
// import's queue: through the action's emitter, made the import's sink for
// the call when it is not already. Without an action context (no import
// entry makes one so) nothing is queued.
template <typename Build>
STATUS EmitIntoQueue(RTActionContext* action, HTMLImport* import, Build build) {
  if (action == nullptr) return NOERROR;
  RTImportQueue* sink = action->emit.importSink;
  action->emit.importSink = import;
  const STATUS status = build(&action->emit);
  action->emit.importSink = sink;
  return status;
}

// Queues a record at the cursor and moves the cursor back over it, so that
// the cell's content goes before it.
template <typename Build>
void QueueBehindContent(RTActionContext* action, HTMLImport* import, Build build) {
  ImportRecord* at = import->queueCursor;
  const STATUS status = EmitIntoQueue(action, import, build);
  Note(import, status);
  if (status == NOERROR && at != nullptr) import->queueCursor = at;
}

// A record of fixed + text bytes (the text and, with nul, a terminator),
// rounded up to an even length; fill sets its fixed part. Refused with a
// log line when the text would pass the record's 16-bit lengths or the
// longest record.
template <typename Fill>
void QueueTextRecord(RTActionContext* action, HTMLImport* import, WORD signature, DWORD fixed,
                     const char* text, size_t text_length, bool nul, const char* what,
                     Fill fill) {
  const size_t raw = fixed + text_length + (nul ? 1 : 0);
  const size_t length = (raw + 1) & ~size_t{1};
  if (text_length > 0xFFFF || length > kMaxConvertLength) {
    TaskLogMessage("HTML import: a table cell's %s of %lu bytes is too long for its record; left out",
                   0, what, static_cast<unsigned long>(text_length));
    return;
  }
  BYTE local[kLocalRecordRoom];
  BYTE* record = local;
  if (length > sizeof local) {
    record = static_cast<BYTE*>(QV_ALLOC(import->session, length, 1));
    if (record == nullptr) {
      TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
      Note(import, kStatusOutOfMemory);
      return;
    }
  }
  std::memset(record, 0, length);
  Put16(record, 0, signature);
  Put16(record, 2, static_cast<WORD>(length));
  fill(record, static_cast<WORD>(text_length));
  std::memcpy(record + fixed, text, text_length);
  Note(import, element_records::Queue(action, import, record, signature, static_cast<DWORD>(length)));
  if (record != local) QV_FREE(import->session, record);
}

// A gradient's two colour texts and direction from a background value
// holding "linear-gradient(". The second defaults to white.
struct Gradient {
  char first[64] = {};
  char second[64] = "#ffffff";
  int direction = 1;  // 2 top to bottom, 1 across
};

void CopyPart(char* out, size_t size, const char* from, size_t length) {
  if (length >= size) length = size - 1;
  std::memcpy(out, from, length);
  out[length] = '\0';
}

// One colour of a gradient's list at p: an rgb... text to its closing
// parenthesis, any other to one of ends. Returns where it stopped.
const char* GradientColour(const char* p, const char* ends, char* out, size_t size) {
  while (*p == ' ') ++p;
  const char* end = nullptr;
  if (strncasecmp(p, "rgb", 3) == 0) {
    end = std::strchr(p, ')');
    end = end != nullptr ? end + 1 : p + std::strlen(p);
  } else {
    end = p + std::strcspn(p, ends);
  }
  CopyPart(out, size, p, static_cast<size_t>(end - p));
  return end;
}

void ReadGradient(const char* background, Gradient* g) {
  const char* start = strcasestr(background, "linear-gradient(");
  g->direction = Contains(start, "bottom") ? 2 : 1;
  const char* p = std::strchr(start, ',');
  if (p == nullptr) return;
  p = GradientColour(p + 1, ",", g->first, sizeof g->first);
  if (*p != ',') return;
  char second[64] = {};
  GradientColour(p + 1, ") ;", second, sizeof second);
  if (second[0] != '\0') std::memcpy(g->second, second, sizeof second);
}

// The URL inside "url(" at p (after an optional quote) and its length.
const char* UrlOf(const char* p, size_t* length) {
  p += 4;
  while (*p == ' ') ++p;
  char quote = 0;
  if (*p == '"' || *p == '\'') quote = *p++;
  const char* end = quote != 0 ? std::strchr(p, quote) : nullptr;
  if (end == nullptr) end = p + std::strcspn(p, ")");
  *length = static_cast<size_t>(end - p);
  return p;
}

// The cell's background records: a picture by content id, or its CSS
// text for any other URL.
void QueueBackgroundPicture(RTActionContext* action, HTMLImport* import, HtmlNode* cell,
                            const char* background) {
  Css image;
  const char* url_at = Contains(background, "url(") ? strcasestr(background, "url(") : nullptr;
  if (url_at == nullptr) {
    image.Of(import, cell, "background-image");
    if (image.text == nullptr || strncasecmp(image.text, "url(", 4) != 0) return;
    url_at = image.text;
  }
  size_t length = 0;
  const char* url = UrlOf(url_at, &length);
  if (length >= 4 && strncasecmp(url, "cid:", 4) == 0) {
    QueueTextRecord(action, import, SIG_CD_TABLECELL_HREF, kBackgroundIdFixed, url + 4,
                    length - 4, true, "background content id", [](BYTE* r, WORD n) {
                      Put16(r, layout::CDRESOURCE::kTypeAt, kBackgroundIdType);
                      Put16(r, layout::CDRESOURCE::kResourceClassAt, kBackgroundIdClass);
                      Put16(r, layout::CDRESOURCE::kLength1At, n);
                    });
    return;
  }
  // "background: VALUE;" with the background shorthand's value, or the
  // picture's value and the other background properties the cell has.
  const char* head = "background: ";
  size_t total = std::strlen(head) + 1;
  Css colour, repeat, position;
  const char* parts[4] = {};
  if (!Empty(background)) {
    parts[0] = background;
  } else {
    parts[0] = image.text;
    colour.Of(import, cell, "background-color");
    repeat.Of(import, cell, "background-repeat");
    position.Of(import, cell, "background-position");
    parts[1] = colour.text;
    parts[2] = repeat.text;
    parts[3] = position.text;
  }
  for (int i = 0; i < 4; ++i)
    if (!Empty(parts[i])) total += std::strlen(parts[i]) + (i > 0 ? 1 : 0);
  if (total > 0xFFFF) {
    TaskLogMessage("HTML import: a table cell's %s of %lu bytes is too long for its record; left out",
                   0, "background style", static_cast<unsigned long>(total));
    return;
  }
  char local[kLocalRecordRoom];
  char* text = local;
  if (total + 1 > sizeof local) {
    text = static_cast<char*>(QV_ALLOC(import->session, total + 1, 0));
    if (text == nullptr) {
      TaskLogMessage("Out of memory at %d in %s", kStatusOutOfMemory, __LINE__, __FILE__);
      Note(import, kStatusOutOfMemory);
      return;
    }
  }
  size_t at = 0;
  auto add = [&](const char* s) {
    const size_t n = std::strlen(s);
    std::memcpy(text + at, s, n);
    at += n;
  };
  add(head);
  for (int i = 0; i < 4; ++i) {
    if (Empty(parts[i])) continue;
    if (i > 0) add(" ");
    add(parts[i]);
  }
  add(";");
  QueueTextRecord(action, import, SIG_CD_CELLIDNAME, kStyleTextFixed, text, at, false,
                  "background style", [](BYTE* r, WORD n) { Put16(r, layout::CDIDNAME::kwStyleLenAt, n); });
  if (text != local) QV_FREE(import->session, text);
}

// The colour text of the cell: a gradient's first colour; its bgcolor;
// the first CSS background-color of the cell, its row, its table; the
// bgcolor of its row, of its table. Null when none is given.
const char* CellColourText(HTMLImport* import, HtmlNode* cell, const Gradient* gradient,
                           Css* holder) {
  if (gradient != nullptr) return gradient->first;
  if (const char* a = GetHTMLAttributeValue(cell, "bgcolor"); a != nullptr) return a;
  HtmlNode* row = FindAncestorByName(cell, "tr", nullptr);
  HtmlNode* table = FindAncestorByName(cell, "table", nullptr);
  HtmlNode* order[] = {cell, row, table};
  for (HtmlNode* n : order) {
    if (n == nullptr) continue;
    holder->Of(import, n, "background-color");
    if (holder->text != nullptr) return holder->text;
  }
  if (const char* a = GetHTMLAttributeValue(row, "bgcolor"); a != nullptr) return a;
  return GetHTMLAttributeValue(table, "bgcolor");
}

// The cell's colour: its index into the cell record, the gradient flags,
// and the 14-byte colour record queued at the cursor. Returns the colour
// record as queued (for the hidden cells of a span), or false.
bool ApplyCellColour(RTActionContext* action, HTMLImport* import, HtmlNode* cell,
                     ImportRecord* cell_record, const Gradient* gradient,
                     BYTE colour_record[kCellColourLength]) {
  Css holder;
  const char* text = CellColourText(import, cell, gradient, &holder);
  if (Empty(text) || strcasecmp(text, "transparent") == 0) return false;
  // WINDOWTEXT keeps the index it is handed: the current text colour.
  WORD index = element_records::CurrentFont(action, import).color;
  DWORD rgb = 0;
  WORD flags = 0;
  if (ParseColorValue(text, &index, &rgb, &flags) != NOERROR) return false;
  if (import->suppressBlackBackground != 0 && (rgb & 0xFFFFFF) == 0) return false;
  Set16(cell_record, C::kBackgroundColorAt, index);
  BYTE cell_flags = Get8(cell_record, C::kFlagsAt);
  // The colour value keeps what the text says beyond a plain colour (an
  // alpha below 10% is no colour, 240, 240, 240 the system's).
  WORD colour_flags = flags != 0 ? flags : kColourFlagsSet;
  if (gradient != nullptr) {
    cell_flags |= kCellGradient;
    if (gradient->direction == 1)
      cell_flags |= kCellGradientAcross;
    else
      cell_flags = static_cast<BYTE>(cell_flags & ~kCellGradientAcross);
    colour_flags |= kColourFlagsGradient;
  }
  Set8(cell_record, C::kFlagsAt, cell_flags);
  std::memset(colour_record, 0, kCellColourLength);
  colour_record[0] = static_cast<BYTE>(SIG_CD_CELLBACKGROUND);
  colour_record[1] = static_cast<BYTE>(kCellColourLength);
  Put16(colour_record, 2, colour_flags);
  colour_record[4] = static_cast<BYTE>(rgb & 0xFF);
  colour_record[5] = static_cast<BYTE>((rgb >> 8) & 0xFF);
  colour_record[6] = static_cast<BYTE>((rgb >> 16) & 0xFF);
  if (gradient != nullptr) {
    WORD second_index = 0;
    DWORD second = 0xFFFFFF;
    WORD second_flags = 0;
    if (ParseColorValue(gradient->second, &second_index, &second, &second_flags) != NOERROR) {
      second = 0xFFFFFF;
      second_flags = 0;
    }
    Put16(colour_record, kCellColourSecond, second_flags != 0 ? second_flags : kColourFlagsSet);
    colour_record[kCellColourSecond + 2] = static_cast<BYTE>(second & 0xFF);
    colour_record[kCellColourSecond + 3] = static_cast<BYTE>((second >> 8) & 0xFF);
    colour_record[kCellColourSecond + 4] = static_cast<BYTE>((second >> 16) & 0xFF);
  }
  Note(import, element_records::Queue(action, import, colour_record, SIG_CD_CELLBACKGROUND,
                                      kCellColourLength));
  return true;
}

// The grid cells a spanning cell hides take copies of its border word,
// border byte, flag bits 0x01, 0x10 and 0x40 and its colour record.
void CopyToHiddenCells(RTActionContext* action, HTMLImport* import, const TableCellPlace& place,
                       ImportRecord* cell_record, const BYTE* colour_record) {
  if (place.rows <= 1 && place.columns <= 1) return;
  const ImportTableLayout* layout = import->tableLayouts[import->tableDepth];
  if (layout == nullptr || layout->cellRecords == nullptr) return;
  const WORD word = Get16(cell_record, C::kv42BorderAt);
  const BYTE border = Get8(cell_record, C::kBorderAt);
  const BYTE flags = Get8(cell_record, C::kFlagsAt) & kCellSpanCopyFlags;
  ImportRecord* cursor = import->queueCursor;
  for (int y = place.showRow - (place.rows - 1); y <= place.showRow; ++y) {
    for (int x = place.showColumn - (place.columns - 1); x <= place.showColumn; ++x) {
      if (y < 0 || x < 0 || y >= layout->rows || (y == place.showRow && x == place.showColumn))
        continue;
      ImportRecord* hidden = layout->cellRecords[static_cast<size_t>(y) * kTableGridColumns + x];
      if (hidden == nullptr || hidden == cell_record) continue;
      Set16(hidden, C::kv42BorderAt, word);
      Set8(hidden, C::kBorderAt, border);
      Set8(hidden, C::kFlagsAt,
           static_cast<BYTE>((Get8(hidden, C::kFlagsAt) & ~kCellSpanCopyFlags) | flags));
      if (colour_record != nullptr) {
        import->queueCursor = LastRecordOfGridCell(hidden);
        Note(import, element_records::Queue(action, import, colour_record, SIG_CD_CELLBACKGROUND,
                                            kCellColourLength));
      }
    }
  }
  import->queueCursor = cursor;
}

// The label record of a tabbed table's row or a caption table's row.
void QueueRowLabel(RTActionContext* action, HTMLImport* import, HtmlNode* cell, int level) {
  HtmlNode* row = cell->parent;
  // The row's first cell (text before it passed over) takes the label.
  HtmlNode* first = row != nullptr ? row->first : nullptr;
  while (first != nullptr && first->kind != HtmlNodeKind::kElement) first = first->next;
  const bool first_cell = first == cell;
  char text[kTabLabelSize] = {};
  bool found = false;
  if (import->tabbedTableFlags[level] != 0) {
    HtmlNode* previous = PreviousElement(row);
    if (first_cell && Named(previous, "tr") && MatchTabLabelRow(import, previous, text, nullptr) != 0)
      found = true;
    else if (first_cell && MatchTitledTabRow(import, row, text) != 0)
      found = true;  // one label a row, with its first cell
  }
  if (!found && import->captionTableFlags[level] != 0 && first_cell) {
    HtmlNode* previous = PreviousElement(row);
    if (Named(previous, "tr") && MatchCaptionRow(import, previous, text, nullptr) != 0)
      found = true;
  }
  if (!found) return;
  QueueBehindContent(action, import, [&](RTEmitState* state) {
    return EmitNamedRecord(kTabLabelKind, text, static_cast<WORD>(std::strlen(text)), state);
  });
}

// Whether the cell's row is a tab label row of a tabbed level or a caption
// row of a caption level.
bool InLabelRow(HTMLImport* import, HtmlNode* row, int level) {
  if (level < 1 || level > kImportTableLevels) return false;
  if (import->tabbedTableFlags[level] != 0 && MatchTabLabelRow(import, row, nullptr, nullptr) != 0)
    return true;
  return import->captionTableFlags[level] != 0 &&
         MatchCaptionRow(import, row, nullptr, nullptr) != 0;
}

}  // namespace

HtmlNode* NextCellInRow(const HtmlNode* node) {
  HtmlNode* next = NextElement(CellAtOrAbove(node));
  return Named(next, "td") ? next : nullptr;
}

HtmlNode* PreviousCellInRow(const HtmlNode* node) {
  HtmlNode* previous = PreviousElement(CellAtOrAbove(node));
  return Named(previous, "td") ? previous : nullptr;
}

HtmlNode* CellBelow(const HtmlNode* node) { return CellBeside(node, true); }
HtmlNode* CellAbove(const HtmlNode* node) { return CellBeside(node, false); }

bool ConvertTableRowStart(HTMLImport* import, HtmlNode* row) {
  const int level = import->tableDepth;
  return level >= 1 && level <= kImportTableLevels && import->tabbedTableFlags[level] != 0 &&
         MatchTabLabelRow(import, row, nullptr, nullptr) != 0;
}

bool ConvertTableCellStart(RTActionContext* action, HTMLImport* import, HtmlNode* cell) {
  const int level = import->tableDepth;
  // The rest of a tab label row or caption row belongs to its label.
  if (InLabelRow(import, cell->parent, level) ||
      (level > 1 && InLabelRow(import, cell->parent, level - 1)))
    return true;
  import->cellBordersSet = 0;
  import->currentCellRecord = nullptr;
  import->currentCellParagraph = nullptr;
  const TableCellPlace* place = nullptr;
  ImportRecord* at = FindTableCellRecord(import, cell, &place);
  if (at == nullptr) return false;  // the content goes where the cursor is
  if (at->signature == SIG_CD_CELLBACKGROUND && at->prev != nullptr) at = at->prev;
  import->queueCursor = at;
  // The cell's paragraph takes the cell's alignment.
  WORD justification = 0xFFFF;
  const char* align = GetHTMLAttributeValue(cell, "align");
  Css css;
  if (align == nullptr) {
    css.Of(import, cell, "text-align");
    align = css.text;
  }
  if (align != nullptr) {
    if (strcasecmp(align, "center") == 0) justification = 3;
    if (strcasecmp(align, "right") == 0) justification = 1;
    if (strcasecmp(align, "justify") == 0) justification = 2;
  }
  for (ImportRecord* r = at; r != nullptr; r = r->prev) {
    if (r->signature == SIG_CD_TABLECELL || r->signature == SIG_CD_NESTEDTABLECELL) {
      import->currentCellRecord = r;
      break;
    }
    if (r->signature != SIG_CD_PABDEFINITION) continue;
    import->currentCellParagraph = r;
    if (justification != 0xFFFF && r->data != nullptr && r->length >= kPabIdAt + 4) {
      UnindexQueuedDefinition(import, r);
      std::memcpy(r->data + offsetof(CDPABDEFEXT, justification), &justification,
                  sizeof justification);
      IndexQueuedDefinition(import, r);
    }
  }
  ImportRecord* record = import->currentCellRecord;
  if (record == nullptr || record->length < C::kSize) return false;

  Set16(record, C::kv42BorderAt, CellBorderWord(import, cell));
  Set8(record, C::kFlagsAt, VerticalAlignment(import, cell, Get8(record, C::kFlagsAt)));

  // Background: a gradient, a picture, the colour.
  Css background;
  background.Of(import, cell, "background");
  Gradient gradient;
  const bool is_gradient = Contains(background.text, "linear-gradient(");
  if (is_gradient)
    ReadGradient(background.text, &gradient);
  else
    QueueBackgroundPicture(action, import, cell, background.text);
  BYTE colour[kCellColourLength];
  const bool coloured =
      ApplyCellColour(action, import, cell, record, is_gradient ? &gradient : nullptr, colour);
  if (place != nullptr) CopyToHiddenCells(action, import, *place, record, coloured ? colour : nullptr);

  if (Named(cell, "th")) {
    const char* scope = GetHTMLAttributeValue(cell, "scope");
    const DWORD value = Contains(scope, "row") && Contains(scope, "col") ? 3
                        : Contains(scope, "row")                       ? 2
                                                                       : 1;
    QueueBehindContent(action, import, [&](RTEmitState* state) {
      return EmitShortRecord(static_cast<BYTE>(SIG_CD_HEADERCELL), value, kHeaderCellMark, state);
    });
  }
  QueueRowLabel(action, import, cell, level);
  return false;
}

}  // namespace qv
