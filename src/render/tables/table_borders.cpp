// Cell borders: the four border widths of a cell with its neighbours'
// shared edges, the border texts of the style sheet (kept by key, written
// as "td.brdr" rules or used inline) and the border markup of a cell's
// start tag: a class or its declarations for per-cell borders, ridge or
// groove for decorated tables, a plain border for the others.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/optstring.h"
#include "options/bounded_text.h"
#include "records/layouts.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/stylesheet.h"
#include "render/tables/tables_internal.h"

namespace qv {
namespace {

constexpr WORD kBeginEmbossed = 0x0004;  // groove
constexpr WORD kBeginExtruded = 0x0008;  // ridge
constexpr WORD kColourIsRgb = 0x0001;

enum Side { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };

// The declarations of a decorated cell's four sides: each at most
// "border-bottom: 65535px groove #rrggbb; ".
constexpr size_t kDecoratedTextSize = 4 * 40 + 1;

// The neighbour's cell with its covered cells standing for the carrier of
// their merged area.
const RTRecordNode* Resolved(const IndexedCell* n) {
  if (n == nullptr) return nullptr;
  if (n->merge.role != CellRole::kPlain && n->merge.carrier != nullptr) return n->merge.carrier;
  return n->node;
}

struct Decoration {
  bool decorated = false;
  std::string_view style = "solid";
  char colour[8] = "black";  // "black" or "#rrggbb"
  size_t colour_length = 5;
  std::string_view Colour() const { return {colour, colour_length}; }
};

// The colour byte as two lower-case hexadecimal digits.
void PutHexByte(char* at, BYTE b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  at[0] = kDigits[b >> 4];
  at[1] = kDigits[b & 0x0F];
}

// A table has decorated borders when its begin asks for embossed or
// extruded borders or its pre-table record has an inner border colour. The
// colour's text is made only when asked for (with_colour).
Decoration DecorationOf(const RTRecordNode* cell, bool with_colour = true) {
  Decoration d;
  const auto* extra = static_cast<const RTCellExtra*>(cell->extra);
  if (extra == nullptr || extra->tableBegin == nullptr || extra->preTable == nullptr) return d;
  const WORD flags = TableBeginView(extra->tableBegin).flags();
  const bool inner_colour =
      (BoundedView(extra->preTable).Word(layout::CDPRETABLEBEGIN::kInnerBorderColorAt) &
       kColourIsRgb) != 0;
  d.decorated = (flags & (kBeginEmbossed | kBeginExtruded)) != 0 || inner_colour;
  d.style = (flags & kBeginExtruded) ? "ridge" : (flags & kBeginEmbossed) ? "groove" : "solid";
  if (inner_colour && with_colour) {
    // "#rrggbb" of the colour's red, green and blue bytes.
    const BoundedView pre(extra->preTable);
    d.colour[0] = '#';
    for (int i = 0; i < 3; ++i) {
      PutHexByte(d.colour + 1 + 2 * i, pre.Byte(layout::CDPRETABLEBEGIN::kInnerBorderColorAt + 2 + i));
    }
    d.colour[7] = '\0';
    d.colour_length = 7;
  }
  return d;
}

// Declarations put together in place on a bounded text: their pieces
// copied and the widths written in decimal, without a formatted print. The
// rooms they are made in hold every declaration text.
class Declarations {
 public:
  Declarations(char* out, size_t size) : text_{out, static_cast<DWORD>(size)} { out[0] = '\0'; }
  Declarations& operator<<(std::string_view piece) {
    text_.Put(piece.data(), piece.size());
    return *this;
  }
  Declarations& operator<<(unsigned width) {
    char digits[10];
    const char* end = std::to_chars(digits, digits + sizeof digits, width).ptr;
    return *this << std::string_view(digits, static_cast<size_t>(end - digits));
  }
  const char* text() const { return text_.out; }
  size_t size() const { return text_.length; }

 private:
  BoundedText text_;
};

// One side's or the whole border's declaration of a decorated table:
// "name: none; " or "name: Npx style colour; ".
void DecoratedSide(Declarations& out, std::string_view name, WORD width, const Decoration& d) {
  if (width == 0) {
    out << name << ": none; ";
  } else {
    out << name << ": " << unsigned{width} << "px " << d.style << " " << d.Colour() << "; ";
  }
}

}  // namespace

namespace {
CellBorders WorkOutWidths(TableCellIndex* cells, int at, bool bottom_rule) {
  CellBorders b;
  const RTRecordNode* cell = cells->at(at).node;
  b.top = CellBorderWidth(cell, kTop);
  b.right = CellBorderWidth(cell, kRight);
  b.bottom = CellBorderWidth(cell, kBottom);
  b.left = CellBorderWidth(cell, kLeft);
  const int row = CellView(cell).row();
  const int column = CellView(cell).column();
  // The left edge is the left neighbour's right edge, when the cell before
  // is in the same row.
  if (column > 0 && at > 0 &&
      BoundedView(cells->at(at - 1).node).Byte(layout::CDTABLECELL::kRowAt) == row) {
    const RTRecordNode* left = Resolved(cells->CellAt(row, column - 1));
    if (left != nullptr) b.left = CellBorderWidth(left, kRight);
  }
  // The bottom edge of a cell one column wide is the top edge of the cell
  // below it.
  if (bottom_rule && CellView(cell).column_span() == 1) {
    const RTRecordNode* below = Resolved(cells->CellAt(row + 1, column));
    if (below != nullptr) b.bottom = CellBorderWidth(below, kTop);
  }
  return b;
}
bool SameWidths(const CellBorders& a, const CellBorders& b) {
  return a.top == b.top && a.right == b.right && a.bottom == b.bottom && a.left == b.left;
}
// Whether the kept text was made of the decoration: its style word (one of
// the literals DecorationOf gives) and its colour text (both NUL-padded in
// their eight bytes).
bool SameDecoration(const DecoratedBorderText& e, const Decoration& d) {
  static_assert(sizeof e.colour == sizeof d.colour, "the colours are compared whole");
  return e.style_length == d.style.size() &&
         (e.style == d.style.data() || std::memcmp(e.style, d.style.data(), e.style_length) == 0) &&
         e.colour_length == d.colour_length && std::memcmp(e.colour, d.colour, sizeof e.colour) == 0;
}
}  // namespace

CellBorders CellBorderWidths(TableCellIndex* cells, int at, bool bottom_rule) {
  if (!bottom_rule) return WorkOutWidths(cells, at, false);
  IndexedCell& entry = cells->entry(at);
  if (!entry.borders_known) {
    entry.borders = WorkOutWidths(cells, at, true);
    entry.borders_known = true;
  }
  return entry.borders;
}

void CellBorderKey(const CellBorders& b, char* key, size_t size) {
  // Asked for every cell: the four numbers in decimal without a formatted
  // print, cut to the room as snprintf would cut them.
  if (size == 0) return;
  char text[4 * 5 + 1];  // four words of at most five digits
  char* end = text;
  for (WORD width : {b.top, b.right, b.bottom, b.left}) {
    end = std::to_chars(end, text + sizeof text - 1, width).ptr;
  }
  const size_t n = static_cast<size_t>(end - text) < size ? static_cast<size_t>(end - text) : size - 1;
  std::memcpy(key, text, n);
  key[n] = '\0';
}

void CellBorderDeclarations(const CellBorders& b, char* out, size_t size) {
  if (size == 0) return;
  Declarations text(out, size);
  if (b.top == b.right && b.top == b.bottom && b.top == b.left) {
    if (b.top == 0) {
      text << "border:none; ";
    } else {
      text << "border:" << unsigned{b.top} << "px solid black; ";
    }
  } else {
    const struct {
      WORD width;
      std::string_view none;
      std::string_view some;  // the width, "px solid black; " follow
    } sides[] = {{b.top, "border-top:none; ", "border-top:"},
                 {b.left, "border-left:none; ", "border-left:"},
                 {b.right, "border-right:none; ", "border-right: "},
                 {b.bottom, "border-bottom:none; ", "border-bottom: "}};
    for (const auto& s : sides) {
      if (s.width == 0) {
        text << s.none;
      } else {
        text << s.some << unsigned{s.width} << "px solid black; ";
      }
    }
  }
  // The final "; " is cut off.
  if (text.size() >= 2) out[text.size() - 2] = '\0';
}

void StoreCellBorderText(XMLProperties* p, TableCellIndex* cells, int at, StoredBorderWidths* last) {
  const CellBorders b = CellBorderWidths(cells, at, true);
  // The same widths give the same key, whose text is stored already.
  if (last->known && SameWidths(last->widths, b)) return;
  char key[kCellBorderKeySize];
  CellBorderKey(b, key, sizeof key);
  if (FindBorderClass(p, key) == nullptr) {
    char text[kCellBorderTextSize];
    CellBorderDeclarations(b, text, sizeof text);
    StoreBorderClass(p, key, text);
    // Past the render's texts, or without memory, nothing is stored: the
    // next cell asks again, as before.
    if (FindBorderClass(p, key) == nullptr) return;
  }
  last->known = true;
  last->widths = b;
}

bool CellBordersDecorated(const RTRecordNode* cell) { return DecorationOf(cell, false).decorated; }

void WriteCellBorders(XMLProperties* p, TableCallState* c, int at, const char* image_css,
                      const char* image_attribute, StartTag& tag) {
  const TableLevelState& lv = p->table.levels[p->stream.table_level];
  if (at < 0) return;
  const RTRecordNode* cell = c->cells.at(at).node;
  const Decoration d = DecorationOf(cell);
  auto padding = [&] {
    if (lv.cell_padding_h != 0 || lv.cell_padding_v != 0) {
      tag.StyleFormat("padding: %6.4fin %6.4fin; ",
                      static_cast<double>(static_cast<float>(lv.cell_padding_v) / 1440.0f),
                      static_cast<double>(static_cast<float>(lv.cell_padding_h) / 1440.0f));
    }
  };
  if (lv.border_state == 0xFFFF && !lv.frame.tabbed) {
    // Per-cell borders.
    if (!RenderOptionOn(p, ropt::CSSBorders) || RenderOptionOn(p, ropt::SparseTable) || lv.borderless) return;
    // The cell's own class (of its attributes or its id-name record) keeps
    // its borders; its image is written.
    if (c->cell_class || tag.AuthorHas("class")) {
      tag.Style(image_css);
      return;
    }
    const CellBorders b = CellBorderWidths(&c->cells, at, true);
    if (!d.decorated) {
      // The image is written with the class or the border text too.
      tag.Style(image_css);
      char key[kCellBorderKeySize];
      CellBorderKey(b, key, sizeof key);
      if (!RenderOptionOn(p, ropt::MoveStylesInline)) {
        tag.AttributeFormat("class", '\'', "brdr%s", key);
        return;
      }
      const char* text = FindBorderClass(p, key);
      char own[kCellBorderTextSize];
      if (text == nullptr) {
        // Past the border texts of a render: the cell's own declarations.
        CellBorderDeclarations(b, own, sizeof own);
        text = own;
      }
      if (text[0] != '\0') tag.StyleFormat("%s;", text);
      return;
    }
    tag.Style(image_css);
    padding();
    // The four sides' declarations, added to the style at once; made
    // only when no kept text has the same widths and decoration.
    DecoratedBorderText* kept = nullptr;
    for (DecoratedBorderText& e : c->decorated) {
      if (e.known && SameWidths(e.widths, b) && SameDecoration(e, d)) {
        kept = &e;
        break;
      }
    }
    if (kept == nullptr) {
      kept = &c->decorated[c->decorated_next];
      c->decorated_next = (c->decorated_next + 1) % kDecoratedTexts;
      DecoratedBorderText& last = *kept;
      static_assert(sizeof last.text == kDecoratedTextSize, "the kept text has the declarations' room");
      Declarations text(last.text, sizeof last.text);
      if (b.top == b.right && b.top == b.bottom && b.top == b.left) {
        DecoratedSide(text, "border", b.top, d);
        last.length = text.size();
      } else {
        DecoratedSide(text, "border-top", b.top, d);
        DecoratedSide(text, "border-left", b.left, d);
        DecoratedSide(text, "border-right", b.right, d);
        DecoratedSide(text, "border-bottom", b.bottom, d);
        last.length = text.size() - 1;  // without the final blank
      }
      last.widths = b;
      last.style = d.style.data();
      last.style_length = d.style.size();
      std::memcpy(last.colour, d.colour, sizeof last.colour);
      last.colour_length = d.colour_length;
      last.known = true;
    }
    tag.StyleBytes(kept->text, kept->length);
    return;
  }
  // A table with one border for all its cells, and a tabbed table.
  // (The left edge is the same with or without the bottom rule.)
  const WORD w = CellBorderWidths(&c->cells, at, true).left;
  if (!d.decorated) {
    if (RenderOptionOn(p, ropt::StandardFontTags)) {
      tag.AttributeFormat("border", '"', "%u", w);
    } else if (w == 0) {
      tag.StyleFormat("%sborder:none;", image_css);
    } else {
      tag.StyleFormat("%sborder:%upx solid black;", image_css, w);
    }
    return;
  }
  tag.Formed(image_attribute);
  tag.Style(image_css);
  padding();
  if (w == 0) {
    tag.Style("border:none;");
  } else if (!lv.frame.tabbed) {
    char room[kDecoratedTextSize];
    Declarations text(room, sizeof room);
    text << "border:" << unsigned{w} << "px " << d.style << " " << d.Colour() << ";";
    tag.StyleBytes(text.text(), text.size());
  } else if (p->css3_features & kCss3Rgba) {
    // The rows of a tabbed table stand in a raised frame.
    tag.Style("border:2px groove rgba(0,0,0,0.8);border-left:2px groove rgba(240,240,240,0.6);"
              "border-top:2px groove rgba(240,240,240,0.6);");
  } else {
    tag.Style("border:2px groove black;");
  }
}

}  // namespace qv
