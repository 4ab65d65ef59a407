// The background colour of a table cell: its own colour record (a plain
// colour, or a two-colour gradient with a solid fallback the cell's text
// stands out from more), a palette colour, or one of the table's style
// colours; and the colour helpers that turn colour values into CSS.
#include <cstdio>
#include <cstring>

#include "VexilRTItem.h"
#include "options/colors.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"
#include "render/format_text.h"
#include "render/frame.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/tables/tables_internal.h"

namespace qv {
namespace {

constexpr BYTE kCellGradient = 0x10;
constexpr BYTE kCellGradientAcross = 0x40;

constexpr DWORD kColourValueSize = 6;

constexpr WORD kStyleTopLeft = 0x0080;
constexpr WORD kStyleTopRow = 0x0100;
constexpr WORD kStyleLeftColumn = 0x0200;
constexpr WORD kStyleAlternateColumns = 0x0400;
constexpr WORD kStyleAlternateRows = 0x0800;
constexpr WORD kStyleTopRowRightColumn = 0x2000;
constexpr WORD kStyleRightColumn = 0x4000;
constexpr WORD kStyleAll = 0x6F80;

// How deep the base colour of a nested table is looked for.
constexpr int kBaseDepth = 10;

// A colour value of a record; false when the record is too short for it.
bool ReadColour(const RTRecordNode* n, DWORD at, NotesColorValue* v) {
  if (n == nullptr || n->data == nullptr || n->length < at + kColourValueSize) return false;
  const BYTE* d = reinterpret_cast<const BYTE*>(n->data) + at;
  v->flags = static_cast<WORD>(d[0] | (d[1] << 8));
  v->red = d[2];
  v->green = d[3];
  v->blue = d[4];
  return true;
}

// The packed RGB a colour value stands for, the base for no colour.
DWORD RgbOf(const NotesColorValue& v, DWORD base) {
  if (v.flags & kColorFlagNoColor) return base;
  if (v.flags & kColorFlagSystem) {
    return RgbValue(kSystemColorComponent, kSystemColorComponent, kSystemColorComponent);
  }
  return RgbValue(v.red, v.green, v.blue);
}

double Luma(DWORD rgb) {
  return (RgbRed(rgb) * 299.0 + RgbGreen(rgb) * 587.0 + RgbBlue(rgb) * 114.0) / 1000.0 + 1.0;
}

double Ratio(double a, double b) { return a > b ? a / b : b / a; }

NOTEHANDLE RenderedNoteOf(const XMLProperties* p) {
  if (p->item == nullptr) return NULLHANDLE;
  return p->item->evaluationNoteHandle != 0 ? p->item->evaluationNoteHandle : p->item->noteHandle;
}

// The cell that holds the table the cell belongs to; null for a table at
// the top.
const RTRecordNode* EnclosingCell(const RTRecordNode* cell) {
  int depth = 0;
  bool in_own_table = true;
  for (const RTRecordNode* n = cell->prev; n != nullptr; n = n->prev) {
    const WORD sig = n->signature;
    if (IsTableEnd(sig)) {
      ++depth;
    } else if (IsTableBegin(sig)) {
      if (depth == 0) {
        if (!in_own_table) return nullptr;  // a table begin before any cell of the outer table
        in_own_table = false;
        continue;
      }
      --depth;
    } else if (depth == 0 && !in_own_table && IsTableCell(sig)) {
      return n;
    }
  }
  return nullptr;
}

// The fallback of a gradient: the end colour when the cell's text stands
// out more from it, else the start colour.
NotesColorValue Fallback(const RTRecordNode* cell, const NotesColorValue& start,
                         const NotesColorValue& end, DWORD base) {
  const RTRecordNode* text = nullptr;
  bool have_colour = false;
  NotesColorValue text_colour;
  for (const RTRecordNode* n = cell->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsTableBegin(sig) || IsTableEnd(sig) || IsTableCell(sig)) break;
    if (IsText(sig)) {
      text = n;
    } else if (sig == SIG_CD_COLOR) {
      have_colour = ReadColour(n, layout::CDCOLOR::kColorAt, &text_colour);
      if (have_colour) break;
    }
  }
  if (have_colour) {
    return ColorContrast(text_colour, start, base) < ColorContrast(text_colour, end, base) ? end : start;
  }
  if (text != nullptr) {
    const DWORD rgb = PaletteRgb(BoundedView(text).Byte(layout::CDTEXT::kFontIDAt + 2));
    return ColorContrastWithRgb(rgb, start, base) < ColorContrastWithRgb(rgb, end, base) ? end : start;
  }
  return start;
}

// The style colour of the table for a cell (flags of the table begin,
// colours of the pre-table record), when the table has one.
bool StyleColour(const RTRecordNode* cell, DWORD* rgb) {
  const auto* extra = static_cast<const RTCellExtra*>(cell->extra);
  if (extra == nullptr || extra->preTable == nullptr || extra->tableBegin == nullptr) return false;
  const WORD flags = TableBeginView(extra->tableBegin).flags();
  if ((flags & kStyleAll) == 0) return false;
  const unsigned row = CellView(cell).row();
  const unsigned column = CellView(cell).column();
  const auto* table = static_cast<const RTTableExtra*>(extra->tableBegin->extra);
  const bool last_column = table != nullptr && column + 1u == table->columns;
  bool first = false;
  if ((flags & kStyleAll) == kStyleAll) {
    first = true;
  } else if (flags & kStyleAlternateColumns) {
    first = column % 2 == 1;
  } else if (flags & kStyleAlternateRows) {
    first = row % 2 == 1;
  } else if (flags & kStyleTopLeft) {
    first = row == 0 || column == 0;
  } else if (flags & kStyleLeftColumn) {
    first = column == 0;
  } else if (flags & kStyleTopRow) {
    first = row == 0;
  } else if (flags & kStyleTopRowRightColumn) {
    first = row == 0 || last_column;
  } else {
    first = (flags & kStyleRightColumn) != 0 && last_column;
  }
  *rgb = BoundedView(extra->preTable)
             .Dword(first ? layout::CDPRETABLEBEGIN::kStyleColor1At
                          : layout::CDPRETABLEBEGIN::kStyleColor2At) &
         0xFFFFFF;
  return true;
}

struct Paint {
  bool has_colour = false;  // the cell has a background colour
  DWORD rgb = 0;            // its solid colour (a gradient's fallback)
  bool palette = false;     // from the palette (its attribute in single quotes)
  bool style_colour = false;
  bool gradient = false;
  NotesColorValue start, end, fallback;
};

// The first cell background record among the cell's records, or null.
const RTRecordNode* BackgroundOf(const RTRecordNode* cell) {
  const RTRecordNode* background = nullptr;
  ForEachCellRecord(cell, [&](const RTRecordNode* n) {
    if (n->signature != SIG_CD_CELLBACKGROUND) return true;
    background = n;
    return false;
  });
  return background;
}

// The cell's colour with its background record (BackgroundOf) given.
Paint PaintOf(const XMLProperties* p, const RTRecordNode* cell, const RTRecordNode* background, DWORD base) {
  Paint paint;
  if (background != nullptr) {
    if (!ReadColour(background, layout::CDCOLOR::kColorAt, &paint.start))
      return paint;  // too short: no colour
    paint.has_colour = true;
    paint.gradient = (CellView(cell).flags() & kCellGradient) &&
                     (p->css3_features & kCss3Gradient) &&
                     ReadColour(background, layout::CDCOLOR::kSize, &paint.end);
    paint.fallback = paint.gradient ? Fallback(cell, paint.start, paint.end, base) : paint.start;
    paint.rgb = RgbOf(paint.fallback, base);
    return paint;
  }
  const WORD index = CellView(cell).background_color();
  if (index >= 1 && index < kPaletteSize) {
    paint.has_colour = paint.palette = true;
    paint.rgb = PaletteRgb(index);
    return paint;
  }
  paint.has_colour = paint.style_colour = StyleColour(cell, &paint.rgb);
  return paint;
}

Paint PaintOf(const XMLProperties* p, const RTRecordNode* cell, DWORD base) {
  return PaintOf(p, cell, BackgroundOf(cell), base);
}

// The colour a table's cells take for no colour: the paper of the note at
// the top, else the colour of the cell that holds the table.
DWORD BaseColour(const XMLProperties* p, const RTRecordNode* cell, int depth) {
  const RTRecordNode* holder = depth > 0 ? EnclosingCell(cell) : nullptr;
  if (holder == nullptr) return GetPaperColorRgb(RenderedNoteOf(p));
  const Paint outer = PaintOf(p, holder, BaseColour(p, holder, depth - 1));
  return outer.has_colour ? outer.rgb : GetPaperColorRgb(RenderedNoteOf(p));
}

}  // namespace

void ColorToCss(const NotesColorValue& v, char* out, size_t size, bool alpha, DWORD base) {
  if (v.flags & kColorFlagNoColor) {
    FormatText(out, size, alpha ? "rgba(%u,%u,%u,0)" : "rgb(%u,%u,%u)", RgbRed(base), RgbGreen(base),
                  RgbBlue(base));
  } else if (v.flags & kColorFlagSystem) {
    FormatText(out, size, "rgb(%u,%u,%u)", kSystemColorComponent, kSystemColorComponent,
                  kSystemColorComponent);
  } else {
    FormatText(out, size, "rgb(%u,%u,%u)", v.red, v.green, v.blue);
  }
}

double ColorContrast(const NotesColorValue& a, const NotesColorValue& b, DWORD base) {
  return Ratio(Luma(RgbOf(a, base)), Luma(RgbOf(b, base)));
}

double ColorContrastWithRgb(DWORD a, const NotesColorValue& b, DWORD base) {
  return Ratio(Luma(a & 0xFFFFFF), Luma(RgbOf(b, base)));
}

DWORD CellBaseColour(XMLProperties* p, const RTRecordNode* cell) {
  return BaseColour(p, cell, p->stream.table_level < 2 ? 0 : kBaseDepth);
}

namespace {
void WritePaint(XMLProperties* p, const RTRecordNode* cell, const Paint& paint, DWORD base, StartTag* tag,
                CellColourFor use) {
  const bool frame = use == CellColourFor::kFrameRow;
  const WORD level = p->stream.table_level;
  // What the frames of a table nested in this cell stand on.
  char* holder = !frame && level + 1u < kTableLevels + 2u ? p->table.cell_background[level + 1] : nullptr;
  if (holder != nullptr) holder[0] = '\0';
  if (!paint.has_colour) return;
  const bool epub = RenderOptionOn(p, ropt::EPubPage);
  const unsigned r = RgbRed(paint.rgb), g = RgbGreen(paint.rgb), b = RgbBlue(paint.rgb);
  if (holder != nullptr && !epub) FormatText(holder, kCellBackgroundSize, "#%02x%02x%02x", r, g, b);
  if (frame) {
    // Only the attribute form reaches a frame row (EPUB has no bgcolor: the
    // builder leaves it out).
    tag->AttributeFormat("bgcolor", paint.palette ? '\'' : '"', "#%02x%02x%02x", r, g, b);
    return;
  }
  if (paint.gradient) {
    if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
    const bool alpha = (p->css3_features & kCss3Rgba) != 0;
    char start[kColorTextSize + 8], end[kColorTextSize + 8], solid[kColorTextSize + 8];
    ColorToCss(paint.start, start, sizeof start, alpha, base);
    ColorToCss(paint.end, end, sizeof end, alpha, base);
    if (paint.fallback.flags & kColorFlagNoColor) {
      FormatText(solid, sizeof solid, "transparent");
    } else {
      ColorToCss(paint.fallback, solid, sizeof solid, false, base);
    }
    const char* direction = (CellView(cell).flags() & kCellGradientAcross)
                                ? (p->blocks.rtl_paragraph ? "to left" : "to right")
                                : "to bottom";
    tag->StyleFormat("background:linear-gradient(%s, %s, %s); background-color:%s;", direction, start,
                     end, solid);
    tag->AttributeFormat("bgcolor", '"', "#%02x%02x%02x", r, g, b);
    return;
  }
  // EPUB has no bgcolor (the builder leaves it out): the style says it.
  if (epub) {
    if (paint.palette) {
      tag->StyleFormat("background:#%06x;", r * 65536u + g * 256u + b);
    } else if (paint.style_colour) {
      tag->StyleFormat("background:rgb(%u,%u,%u);", r, g, b);
    } else {
      char css[kColorTextSize + 8];
      ColorToCss(paint.start, css, sizeof css, false, base);
      tag->StyleFormat("background:%s;", css);
    }
  }
  if (paint.palette) {
    tag->AttributeFormat("bgcolor", '\'', "#%06x", r * 65536u + g * 256u + b);
  } else {
    tag->AttributeFormat("bgcolor", '"', "#%02x%02x%02x", r, g, b);
  }
}
}  // namespace

void WriteCellColour(XMLProperties* p, const RTRecordNode* cell, DWORD base, StartTag* tag,
                     CellColourFor use) {
  WritePaint(p, cell, PaintOf(p, cell, base), base, tag, use);
}

void WriteCellColourOf(XMLProperties* p, const RTRecordNode* cell, const RTRecordNode* background,
                       DWORD base, StartTag* tag) {
  WritePaint(p, cell, PaintOf(p, cell, background, base), base, tag, CellColourFor::kCell);
}

}  // namespace qv
