// The frames of tabbed, caption and click tables: the kind a pre-table
// record gives the table that follows it, the tab navigation list written
// before a tabbed table driven by the header script, and the tab strip or
// caption header row written in front of each row. The row ids and the
// rows' display are the row element's (render/tables/table_cells.cpp); the
// scripts that switch rows live in the document header (render/frame.cpp).
#include <cstdio>
#include <cstring>

#include "records/layouts.h"
#include "records/signatures.h"
#include "render/open_elements.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/tables/tables_internal.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

constexpr DWORD kPreShownAsTabs = 0x0080;  // a programmable table shown as tabs
constexpr BYTE kKindClick = 1;
constexpr BYTE kKindTabs = 4;
constexpr BYTE kKindProgrammable = 5;
constexpr BYTE kKindCaptions = 8;

constexpr DWORD kLabelTextSize = 128;  // the room the record gives it
constexpr DWORD kLabelSize = layout::CDTABLELABEL::kFlagsAt + 2;
constexpr WORD kLabelOfRow = 0x0002;  // the label of a tab or caption

bool LogImprovement(XMLProperties* p) {
  if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
  return true;
}

// The first table begin after the pre-table record (a BEGIN group, label
// fonts and the like lie between them), or null; *font becomes the first
// label-font record on the way.
const RTRecordNode* TableAfter(const RTRecordNode* pre, const RTRecordNode** font) {
  for (const RTRecordNode* n = pre->next; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_TABLEDATAEXTENSION && *font == nullptr) *font = n;
    if (IsTableBegin(n->signature)) return n;
    if (IsTableCell(n->signature) || IsTableEnd(n->signature)) return nullptr;
  }
  return nullptr;
}

// Visits the cells of the table's own depth whose column is 0, in record
// order; visit(cell) returns false to stop.
template <typename Visit>
void ForEachRowStart(const RTRecordNode* begin, Visit visit) {
  int depth = 0;
  for (const RTRecordNode* n = begin->next; n != nullptr; n = n->next) {
    const WORD sig = n->signature;
    if (IsTableBegin(sig)) {
      ++depth;
    } else if (IsTableEnd(sig)) {
      if (depth-- == 0) return;
    } else if (depth == 0 && IsTableCell(sig) && CellView(n).column() == 0 && !visit(n)) {
      return;
    }
  }
}

// The text of a label record within its field: its length up to the
// first NUL.
DWORD LabelLength(const RTRecordNode* label) {
  const char* text = label->data + layout::CDTABLELABEL::kLabelAt;
  const void* nul = std::memchr(text, '\0', kLabelTextSize);
  return nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - text) : kLabelTextSize;
}

// Font tags of the labels: the label-font record's font, else a plain
// sans-serif span.
struct LabelFont {
  bool own = false;                       // the label-font record's tags
  const OpenElementNode* top = nullptr;  // the stack top to close back to
};
LabelFont OpenLabelFont(XMLProperties* p, const RTRecordNode* font, const char* plain_span) {
  LabelFont lf;
  if (font == nullptr || font->length < layout::CDTABLEDATAEXTENSION::kSize + 4) {
    OutText(p, plain_span);
    return lf;
  }
  lf.own = true;
  lf.top = p->stream.open_elements;
  // The labels' font does not become the previous run's font of the body.
  const DWORD previous_font = p->stream.previous_font;
  const DWORD previous_rgb = p->stream.previous_rgb;
  const WORD previous_flags = p->stream.previous_colour_flags;
  FontRun run;
  run.font = BoundedView(font).Dword(layout::CDTABLEDATAEXTENSION::kSize);
  run.force = true;
  run.rtl = p->blocks.rtl_paragraph != 0;
  WriteFontTags(p, run);
  p->stream.previous_font = previous_font;
  p->stream.previous_rgb = previous_rgb;
  p->stream.previous_colour_flags = previous_flags;
  MoveCursorToEnd(p);
  return lf;
}

void CloseLabelFont(XMLProperties* p, const LabelFont& lf) {
  if (!lf.own) {
    OutText(p, "</span>");
    return;
  }
  char closing[kFontMarkupSize] = {};
  PopOpenElementsInto(p, lf.top, closing, sizeof closing);
  OutText(p, closing);
}

}  // namespace

const RTRecordNode* RowTabLabel(const RTRecordNode* first_cell) {
  const RTRecordNode* label = nullptr;
  ForEachCellRecord(first_cell, [&](const RTRecordNode* n) {
    if (n->signature != SIG_CD_TABLELABEL) return true;
    // A record too short for its flags gives no label.
    if (n->length < kLabelSize || !(TableLabelView(n).flags() & kLabelOfRow)) return true;
    label = n;
    return false;
  });
  return label;
}

void WriteTabLabel(XMLProperties* p, const RTRecordNode* label, StartTag* tag) {
  if (tag != nullptr) {
    // Into the attribute value the tag has open.
    if (label != nullptr) {
      tag->ValueText(label->data + layout::CDTABLELABEL::kLabelAt, LabelLength(label), 1, 1);
    } else if (p->blank_tab_label_given) {
      if (p->blank_tab_label[0] == '\0') return;
      tag->ValueMarkup("&lt;");
      tag->ValueText(p->blank_tab_label, static_cast<DWORD>(std::strlen(p->blank_tab_label)), 1, 1, 1);
      tag->ValueMarkup("&gt;");
    } else {
      tag->ValueMarkup("&lt;No");
      tag->ValueMarkup(p->nbsp_text);
      tag->ValueMarkup("tab");
      tag->ValueMarkup(p->nbsp_text);
      tag->ValueMarkup("label&gt;");
    }
    return;
  }
  if (label != nullptr) {
    WriteTextAsHtml(p, label->data + layout::CDTABLELABEL::kLabelAt, LabelLength(label), 1, 1, 0, 0,
                    0);
  } else if (p->blank_tab_label_given) {
    if (p->blank_tab_label[0] == '\0') return;
    OutText(p, "&lt;");
    WriteTextAsHtml(p, p->blank_tab_label, static_cast<DWORD>(std::strlen(p->blank_tab_label)), 1, 1, 0,
                    0, 1);
    OutText(p, "&gt;");
  } else {
    OutFormat(p, "&lt;No%stab%slabel&gt;", p->nbsp_text, p->nbsp_text);
  }
  MoveCursorToEnd(p);
}

TableFrame TableFrameOf(const XMLProperties* p, const RTRecordNode* pre) {
  TableFrame f;
  if (pre == nullptr) return f;
  const BYTE kind = PreTableBeginView(pre).viewer_type();
  f.caption = kind == kKindCaptions;
  f.click = kind == kKindClick;
  f.tabbed = kind == kKindTabs ||
             (kind == kKindProgrammable && ((PreTableBeginView(pre).flags() & kPreShownAsTabs) ||
                                            RenderOptionOn(p, ropt::ExpandAll)));
  return f;
}

bool FrameIsScripted(const XMLProperties* p, const TableFrame& f) {
  return (f.tabbed && RenderOptionOn(p, ropt::TabbedTablesInCSS)) ||
         (f.caption && RenderOptionOn(p, ropt::CaptionTablesInCSS)) ||
         (f.click && RenderOptionOn(p, ropt::OnClickTablesInCSS));
}

WORD TableRowCount(const RTRecordNode* begin) {
  WORD rows = 0;
  if (begin != nullptr) {
    ForEachRowStart(begin, [&](const RTRecordNode*) {
      if (rows < 0xFFFF) ++rows;
      return true;
    });
  }
  return rows;
}

WORD TableRowCount(const TableCellIndex& cells) {
  WORD rows = 0;
  for (int i = 0; i < cells.size(); ++i) {
    if (CellView(cells.at(i).node).column() == 0 && rows < 0xFFFF) ++rows;
  }
  return rows;
}

void RenderPreTable(XMLProperties* p, const RTRecordNode* pre) {
  TableFrame f = TableFrameOf(p, pre);
  if (PreTableBeginView(pre).column_sizing_bits1() != 0 ||
      PreTableBeginView(pre).column_sizing_bits2() != 0)
    LogImprovement(p);
  const bool scripted = FrameIsScripted(p, f);
  if (f.tabbed || scripted) LogImprovement(p);
  const RTRecordNode* begin = TableAfter(pre, &f.label_font);
  if (scripted) {
    MoveCursorToEnd(p);
    f.row_count = TableRowCount(begin);
    // No list for a table that is not there.
    if (f.tabbed && RenderOptionOn(p, ropt::TabbedTablesInCSS) && begin != nullptr) {
      // The number the coming table will get.
      const unsigned table = p->table.tables_begun + 1u;
      const bool pseudo = RenderOptionOn(p, ropt::PseudoJavaScript);
      {
        StartTag anchor(p, "div", pre);
        anchor.AttributeFormat("id", '"', "ttbl%u", table);
        anchor.Write();
      }
      OutText(p, "</div>");
      {
        // The style stands between the class and the id.
        StartTag list(p, "ul", pre);
        list.Attribute("class", "RTTabUL", '"');
        list.StyleHere();
        if (pseudo && RenderOptionOn(p, ropt::ExpandAll)) list.Style("display:none;");
        list.Attribute("id", "tabnav", '"');
        list.Write();
      }
      // One item per row, numbered as the rows' ids are: a row without a
      // label gets the blank label, so that every tab shows its own row.
      {
        ForEachRowStart(begin, [&](const RTRecordNode* cell) {
          const unsigned tab = ++f.tab_count;
          {
            StartTag item(p, "li", cell);
            item.AttributeFormat("id", '"', "tab%u", tab);
            item.Write();
          }
          StartTag link(p, "a", cell);
          link.AttributeFormat("href", '"', "#ttbl%u", table);
          link.AttributeFormat("id", '\'', "t%ulink%u", table, tab);
          if (pseudo) {
            link.AttributeFormat("class", '"', "switchTab_%u_%u_%u", f.row_count, table, tab);
          } else {
            link.AttributeFormat("onClick", '"', "switchTab(%u, %u, %u)", f.row_count, table, tab);
          }
          // The first tab is the shown one. Its style stands on a line of
          // its own after a blank (the form the tab script has always been
          // given), so it is formed here, not written as the tag's style.
          const bool shown = tab == 1;
          const char* colour = shown ? p->css_colours[5] : p->css_colours[3];
          const char* background = shown ? p->css_colours[4] : p->css_colours[2];
          link.Formed(" \nstyle=\"color:");
          link.Formed(colour != nullptr ? colour : shown ? "#000000" : "#0e0e0e");
          link.Formed(";background:");
          link.Formed(background != nullptr ? background : shown ? "#f7f7f7" : "#e0e0e0");
          link.Formed(shown ? "\"" : ";\"");
          link.Write();
          WriteTabLabel(p, RowTabLabel(cell), nullptr);
          OutFormat(p, "</a></li>%c", '\n');
          return f.tab_count < f.row_count;
        });
      }
      OutText(p, "</ul>");
    }
  }
  p->table.pending_frame = f;
}

const RTRecordNode* WriteRowFrame(XMLProperties* p, TableCallState* c, const RTRecordNode* cell) {
  const WORD level = p->stream.table_level;
  const TableLevelState& lv = p->table.levels[level];
  const TableFrame& f = lv.frame;
  const bool epub = RenderOptionOn(p, ropt::EPubPage);
  const bool pseudo = RenderOptionOn(p, ropt::PseudoJavaScript);
  const bool standard = RenderOptionOn(p, ropt::StandardFontTags);
  const char* holder = p->table.cell_background[level];
  const char* paper = level == 0 || holder[0] == '\0' ? "#ffffff" : holder;
  const bool strip = f.tabbed && ((RenderOptionOn(p, ropt::QuorvantaTabs) &&
                                   !RenderOptionOn(p, ropt::TabbedTablesInCSS)) ||
                                  pseudo);
  if (!strip && !f.caption) return f.tabbed ? RowTabLabel(cell) : nullptr;
  const RTRecordNode* label = RowTabLabel(cell);
  if (!c->have_base_colour) {
    c->base_colour = CellBaseColour(p, cell);
    c->have_base_colour = true;
  }
  MoveCursorToEnd(p);
  // The label cell's width, an attribute only outside EPUB (which has no
  // width attribute, and where the label's cell takes no declaration
  // for it either).
  auto width = [&](StartTag* tag) {
    if (!standard || epub) return;
    if (label != nullptr) {
      tag->AttributeFormat("width", '\'', "%u%%", (LabelLength(label) + 3) / 4 + 15);
    } else {
      tag->Attribute("width", "10%");
    }
  };
  if (strip) {
    const char* display = "";
    if (pseudo) display = RenderOptionOn(p, ropt::ExpandAll) ? "display:block;" : "display:none;";
    {
      StartTag tr(p, "tr", cell);
      tr.Attribute("class", "RTTabTR");
      tr.Style("padding-top:4px;");
      tr.Style(display);
      tr.Write();
    }
    {
      // EPUB has no width or bgcolor attribute: the builder makes the width
      // a declaration and leaves bgcolor out. There the tag has always
      // ended " >".
      StartTag td(p, "td", cell);
      td.Attribute("width", "100%");
      td.StyleHere();
      td.Style("border: none; ");
      td.Attribute("bgcolor", paper);
      if (epub) td.BlankBeforeEnd();
      td.Write();
    }
    {
      StartTag frame(p, "div", cell);
      frame.StyleFormat("margin-left: %upx; position: relative; margin-top: 2px; ", level * 5u + 2u);
      frame.Write();
    }
    {
      StartTag table(p, "table", cell);
      table.StyleHere();
      table.StyleForm('"');
      table.Style(
          "padding:0;border-spacing:0;border-collapse:collapse;margin-top:2px;margin-left:2px;"
          "border-bottom: none; border-left: 1px solid #000000; border-right: 1px solid #000000; "
          "border-top: 1px solid #000000;");
      if ((p->css3_features & kCss3Box) != 0) {
        table.Style(p->blocks.rtl_paragraph ? "box-shadow:-1px 0px 1px #888888;"
                                            : "box-shadow:1px 0px 1px #888888;");
      }
      WriteCellColour(p, cell, c->base_colour, &table, CellColourFor::kFrameRow);
      width(&table);
      table.Write();
    }
    OutText(p, "<tr><td>");
    const LabelFont font = OpenLabelFont(
        p, f.label_font, "<span style=\"font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; \">");
    // EPUB has no font element: a span of the same colour and size.
    OutText(p, epub ? "<span style=\"color:#000000;font-size:large;\">&#x2302;</span>"
                    : "<font color=\"#000000\" size=\"4\">&#x2302;</font>");
    WriteTabLabel(p, label, nullptr);
    OutText(p, p->nbsp_text);
    CloseLabelFont(p, font);
    OutText(p, "</td></tr></table></div></td></tr>");
    return label;
  }
  // Caption header.
  const unsigned row = CellView(cell).row() + 1u;
  {
    StartTag tr(p, "tr", cell);
    tr.Attribute("class", "RTCapTblH");
    tr.AttributeFormat("id", '\'', "ctblh%u_%u", lv.table_number, row);
    tr.Style("vertical-align:top;");
    tr.Write();
  }
  OutText(p, "<td>");
  {
    // The style first, and a blank before the end, as this table has
    // always been written; EPUB has no bgcolor (the builder leaves it out).
    StartTag table(p, "table", cell);
    table.StyleHere();
    table.StyleForm('"');
    table.Style("border:1px solid #000000;width:100%;");
    table.Attribute("bgcolor", paper);
    table.BlankBeforeEnd();
    table.Write();
  }
  {
    StartTag switcher(p, "tr", cell);
    if (RenderOptionOn(p, ropt::CaptionTablesInCSS)) {
      if (pseudo) {
        switcher.AttributeFormat("class", '"', "switchCaption_%u_%u_%u",
                                 static_cast<unsigned>(f.row_count), lv.table_number, row);
      } else {
        switcher.AttributeFormat("onclick", '"', "switchCaption(%u,%u,%u)",
                                 static_cast<unsigned>(f.row_count), lv.table_number, row);
      }
    }
    switcher.Write();
  }
  {
    StartTag td(p, "td", cell);
    td.StyleHere();
    td.Style("width:95%");
    WriteCellColour(p, cell, c->base_colour, &td, CellColourFor::kFrameRow);
    width(&td);
    td.Write();
  }
  const LabelFont font =
      OpenLabelFont(p, f.label_font, "<span style=\"font-size:10pt; color:rgb(0,0,0); font-family:sans-serif;\">");
  WriteTabLabel(p, label, nullptr);
  CloseLabelFont(p, font);
  OutText(p, "</td>");
  {
    StartTag button(p, "td", cell);
    button.StyleForm('"');
    button.Style("width:5%;background:#f0f0f0;border-right:1px solid #000000;border-bottom:1px solid #000000;");
    button.Write();
  }
  OutFormat(p, "%s</td></tr></table></td></tr>", p->nbsp_text);
  return label;
}

}  // namespace qv
