// Sections: the common preparation of a bar, the styled form (container,
// header in eleven styles, content), the classic form, and the closing at a
// hotspot end.
#include "render/element.h"
#include "render/sections/sections.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "LSXLsiSession.h"
#include "core/optstring.h"
#include "options/colors.h"
#include "platform/cset.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/open_elements.h"
#include "render/paragraphs.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/sink/sink.h"
#include "render/stream.h"
#include "render/stylesheet.h"
#include "render/tables/tables.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// The section bar record: flags, font id, the colour word when flagged,
// then the title.
constexpr DWORD kBarFixed = 12;
constexpr DWORD kBarColourWord = 2;
constexpr DWORD kFlagExpanded = 0x00000002;
constexpr DWORD kFlagExpandRead = 0x00000010;
constexpr DWORD kFlagCollapseRead = 0x00000100;
constexpr DWORD kFlagTitleFormula = 0x00002000;
constexpr DWORD kFlagTitleHidden = 0x00004000;
constexpr DWORD kFlagColourWord = 0x04000000;
constexpr int kBorderStyleShift = 28;
constexpr DWORD kBorderStyleMask = 7;
// The text colour record that may follow the bar.
constexpr DWORD kColourLength = 8;
constexpr WORD kColourRgb = 0x0001;
// The section style record, looked for in the two records after the bar.
constexpr DWORD kStyleRecordLength = 16;
constexpr WORD kStyleKindSection = 128;
// Section styles.
constexpr unsigned kStyleCaption = 6;
constexpr unsigned kStyleGradient = 7;
constexpr unsigned kStyleTab = 8;
constexpr unsigned kStyleSlantedTab = 9;
constexpr unsigned kStylePostReply = 10;
// Style 9: the width of the slanted end grows with the title.
constexpr DWORD kMinimumTitleChars = 16;
// The container search looks no further back than this in the held text.
constexpr DWORD kContainerSearchLimit = 1024;
// Records after a paragraph reference in which a bar still belongs to it.
constexpr int kBarLookAhead = 8;
constexpr DWORD kOptionTextSize = kOptionValueLimit + 1;

const char* const kExpanded = "&#x25BC;";
const char* const kCollapsed = "&#x25B6;";
const char* const kSeparator = "---";

// Everything a bar decides before its markup.
struct Bar {
  const RTRecordNode* node = nullptr;
  DWORD flags = 0;
  DWORD font = 0;
  int expanded = 0;    // E
  unsigned style = 0;  // S
  unsigned number = 0;  // N
  bool rgb_record = false;  // the next record is a colour record with its RGB flag
  BYTE rgb[3] = {};
  char colour[kColorTextSize] = {};  // C
  DWORD bar_rgb = 0;                 // C as an RGB value
  // Where the header is filled with C: the colour record the title font is
  // written with when the title's own colour is C (else the title keeps its
  // font's colour), and the marker's colour.
  bool recoloured = false;
  BYTE title_colour[kColourLength] = {};
  char marker_colour[kColorTextSize] = {};
  const char* raw_title = nullptr;   // the title bytes in the record
  DWORD raw_length = 0;
};

// Whether a section can be expanded and collapsed by the page's script. A
// MIME part is read by mail programs, which run no script (and a fragment
// carries no script header): there every section is expanded and static,
// or collapsed content would never show.
bool Css(const XMLProperties* p) {
  return RenderOptionOn(p, ropt::SectionsInCSS) && p->mime_part_mode == 0;
}
// An EPUB page is XHTML that EPUB reading systems check: it has no
// presentational attributes (bgcolor, cellspacing, cellpadding, width,
// align), so what they say is written as declarations there.
bool Epub(const XMLProperties* p) { return RenderOptionOn(p, ropt::EPubPage); }
const char* Nbsp(const XMLProperties* p) { return p->nbsp_text != nullptr ? p->nbsp_text : "&nbsp;"; }

bool IsFullColourRecord(const RTRecordNode* n) {
  return n != nullptr && n->signature == SIG_CD_COLOR && n->data != nullptr &&
         n->length >= kColourLength;
}

// The section style record among the two records after the bar: its style
// (7-10), or -1 without one.
int StyleRecordStyle(const RTRecordNode* bar) {
  const RTRecordNode* n = bar->next;
  for (int i = 0; i < 2 && n != nullptr; ++i, n = n->next) {
    if (n->signature != SIG_CD_DATAFLAGS || n->length < kStyleRecordLength) continue;
    if (DataFlagsView(n).elem_type() != kStyleKindSection) continue;
    const DWORD low = BoundedView(n).Dword(layout::CDDATAFLAGS::kSize) & 7u;
    return low <= 2 ? static_cast<int>(kStyleGradient + low) : static_cast<int>(kStylePostReply);
  }
  return -1;
}

// The common preparation: false (with a log line) for a bar too short to be
// read.
bool PrepareBar(XMLProperties* p, const RTRecordNode* node, Bar* b) {
  MoveCursorToEnd(p);
  b->node = node;
  if (node->data == nullptr || node->length < kBarFixed) {
    TaskLogMessage("PrXMLStr: the section bar at record %lu holds %lu bytes, too few for a "
                   "section: no section is written",
                   0, static_cast<unsigned long>(node->recordNumber),
                   static_cast<unsigned long>(node->length));
    CountLeftOut(p, SignatureKind(node->signature), node);
    return false;
  }
  b->flags = BarView(node).flags();
  b->font = BarView(node).font_id();
  if (RenderOptionOn(p, ropt::ExpandAll) || !Css(p)) {
    b->expanded = 1;
  } else if (b->flags & kFlagCollapseRead) {
    b->expanded = 0;
  } else {
    b->expanded = (b->flags & (kFlagExpanded | kFlagExpandRead)) != 0 ? 1 : 0;
  }
  // The title: behind the fixed part (and the colour word), up to its NUL
  // or the record's end.
  const DWORD at = kBarFixed + ((b->flags & kFlagColourWord) ? kBarColourWord : 0);
  if (node->length > at) {
    const char* t = node->data + at;
    const void* nul = std::memchr(t, '\0', node->length - at);
    b->raw_title = t;
    b->raw_length = nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - t)
                                   : node->length - at;
  }
  const RTRecordNode* next = node->next;
  if (IsFullColourRecord(next)) {
    const BYTE* d = reinterpret_cast<const BYTE*>(next->data);
    std::memcpy(b->rgb, d + layout::CDCOLOR::kColorAt + layout::COLOR_VALUE::kComponent1At, 3);
    b->rgb_record =
        (BoundedView(next).Word(layout::CDCOLOR::kColorAt + layout::COLOR_VALUE::kFlagsAt) &
         kColourRgb) != 0;
    std::snprintf(b->colour, sizeof b->colour, "#%02x%02x%02x", b->rgb[0], b->rgb[1], b->rgb[2]);
    b->bar_rgb = RgbValue(b->rgb[0], b->rgb[1], b->rgb[2]);
  } else {
    ColorToText(FontColour(b->font), b->colour, kColorTextHex);
    b->bar_rgb = PaletteRgb(FontColour(b->font));
  }
  std::strcpy(b->marker_colour, b->colour);
  b->style = (b->flags >> kBorderStyleShift) & kBorderStyleMask;
  const int record_style = StyleRecordStyle(node);
  if (record_style >= 0) b->style = static_cast<unsigned>(record_style);
  b->number = static_cast<unsigned>(p->section.count) + 1;
  return true;
}

// Whether the header of the style is filled with the bar colour C: the
// caption, gradient and tab styles (a box header's bgcolor inside a
// hotspot stands on a div, which has no such attribute).
bool FilledHeader(unsigned style) {
  return style == kStyleCaption || style == kStyleGradient || style == kStyleTab ||
         style == kStyleSlantedTab;
}

// The colours of the title and marker on a header filled with C. A title
// whose colour is C itself would not show there (the section builder's
// defaults, a black title on a black bar, are such a case): it is written
// in black or white, whichever stands out more from C. The marker, which
// the other styles draw in C on the page, takes the title's colour.
void PrepareFilledColours(Bar* b) {
  if (!FilledHeader(b->style)) return;
  const DWORD title_rgb = PaletteRgb(FontColour(b->font));
  DWORD shown = title_rgb;
  if (title_rgb == b->bar_rgb) {
    NotesColorValue bar;
    bar.flags = kColourRgb;
    bar.red = RgbRed(b->bar_rgb);
    bar.green = RgbGreen(b->bar_rgb);
    bar.blue = RgbBlue(b->bar_rgb);
    constexpr DWORD kWhite = RgbValue(255, 255, 255);
    shown = ColorContrastWithRgb(kWhite, bar, 0) > ColorContrastWithRgb(0, bar, 0) ? kWhite : 0;
    b->recoloured = true;
    b->title_colour[layout::CDCOLOR::kColorAt + layout::COLOR_VALUE::kFlagsAt] =
        static_cast<BYTE>(kColourRgb);
    b->title_colour[layout::CDCOLOR::kColorAt + layout::COLOR_VALUE::kComponent1At] = RgbRed(shown);
    b->title_colour[layout::CDCOLOR::kColorAt + layout::COLOR_VALUE::kComponent1At + 1] =
        RgbGreen(shown);
    b->title_colour[layout::CDCOLOR::kColorAt + layout::COLOR_VALUE::kComponent1At + 2] =
        RgbBlue(shown);
  }
  std::snprintf(b->marker_colour, sizeof b->marker_colour, "#%02x%02x%02x", RgbRed(shown),
                RgbGreen(shown), RgbBlue(shown));
}

// The title T as HTML in the section state (empty without title text).
void PrepareTitle(XMLProperties* p, const Bar& b) {
  char* t = p->section.title;
  t[0] = '\0';
  if (b.raw_length == 0) return;
  FormatTextAsHtml(p, b.raw_title, b.raw_length, t, kSectionTitleSize, 1, 0,
                   (b.flags & kFlagTitleFormula) ? 1 : 0, 0, 0, 0, 0);
}

// K of style 9: the title's characters (the HTML title's length + 1 for a
// formula), at least kMinimumTitleChars.
DWORD TitleChars(const XMLProperties* p, const Bar& b) {
  DWORD k = 0;
  if (b.flags & kFlagTitleFormula) {
    k = static_cast<DWORD>(std::strlen(p->section.title)) + 1;
  } else if (b.raw_length > 0 &&
             CsetCountChars(CsetGetNative(), b.raw_title, b.raw_length, &k) != NOERROR) {
    k = 0;
  }
  return k < kMinimumTitleChars ? kMinimumTitleChars : k;
}

// The marker text of the styles that show a blank for a hidden title.
const char* MarkerText(const XMLProperties* p, const Bar& b) {
  if (Css(p) && !b.expanded) return kCollapsed;
  return (b.flags & kFlagTitleHidden) ? Nbsp(p) : kExpanded;
}

// The font markup F of the title, written at the cursor (its closing tags
// pushed); the previous-run font is kept so that F can be written again.
struct FontMemory {
  DWORD font, rgb;
  WORD flags;
};
FontMemory SaveFont(const XMLProperties* p) {
  return {p->stream.previous_font, p->stream.previous_rgb, p->stream.previous_colour_flags};
}
void RestoreFont(XMLProperties* p, const FontMemory& m) {
  p->stream.previous_font = m.font;
  p->stream.previous_rgb = m.rgb;
  p->stream.previous_colour_flags = m.flags;
}
void WriteTitleFont(XMLProperties* p, const Bar& b) {
  FontRun run;
  run.font = b.font;
  run.rtl = p->blocks.rtl_paragraph != 0;
  if (b.recoloured) {
    // The replacing colour is written even where it is the base font's.
    run.colour = b.title_colour;
    const int forced = p->force_font_colour;
    p->force_font_colour = 1;
    WriteFontTags(p, run);
    p->force_font_colour = forced;
  } else {
    WriteFontTags(p, run);
  }
  MoveCursorToEnd(p);
}

// D of the tab styles: the declarations of the title font's style, built
// without being written or pushed.
void TitleDeclarations(XMLProperties* p, const Bar& b, char* out, size_t size) {
  out[0] = '\0';
  char built[kFontMarkupSize] = {};
  const FontMemory m = SaveFont(p);
  const OpenElementNode* top = p->stream.open_elements;
  FontRun run;
  run.font = b.font;
  run.force = true;
  run.rtl = p->blocks.rtl_paragraph != 0;
  if (b.recoloured) run.colour = b.title_colour;
  WriteFontTags(p, run, built, sizeof built);
  RestoreFont(p, m);
  // Nothing of the built markup stays owed.
  char popped[kFontMarkupSize] = {};
  PopOpenElementsInto(p, top, popped, sizeof popped);
  const char* s = std::strstr(built, "style=\"");
  if (s == nullptr) return;
  s += 7;
  const char* e = std::strchr(s, '"');
  if (e == nullptr) return;
  // The declarations stand in a single- and a double-quoted attribute:
  // quotes are left out (a face name is valid CSS without them).
  size_t n = 0;
  for (; s < e && n + 1 < size; ++s) {
    if (*s != '\'' && *s != '"') out[n++] = *s;
  }
  out[n] = '\0';
}

// The title part P: T, or T in its hide-while-expanded span.
void WriteTitlePart(XMLProperties* p, const Bar& b, const char* title) {
  if (!(b.flags & kFlagTitleHidden)) {
    OutText(p, title);
    return;
  }
  // Without script a section cannot be expanded or collapsed: a title
  // hidden while expanded would never show, so it is shown.
  const bool hide = Css(p) && b.expanded && !RenderOptionOn(p, ropt::PseudoJavaScript);
  StartTag tag(p, "span", p->current_node);
  tag.StyleForm('"');
  tag.StyleHere();
  tag.StyleFormat("display:%s;", hide ? "none" : "inline");
  tag.AttributeFormat("id", '"', "sctnt%uc", b.number);
  tag.Write();
  OutText(p, title);
  OutText(p, "</span>");
}

// The span close Z.
void CloseTitleSpan(XMLProperties* p, bool in_hotspot) {
  const bool open = in_hotspot ? IsElementOpenBeforeAny(p, "</span>", "</td>", "</th>", "</div>")
                               : IsElementOpenBeforeAny(p, "</span>", "</td>", "</th>", "</div>") &&
                                     IsElementOpenBeforeAny(p, "</span>", "</p>", "</a>");
  if (open) WriteClosingTags(p, "</span>", 1, 1, 0, 0, 0);
  MoveCursorToEnd(p);
}

// The marker in the marker colour; with_id: with the id the header script
// changes the marker by.
void WriteColouredMarker(XMLProperties* p, const Bar& b, const char* text, bool with_id) {
  StartTag tag(p, "span", p->current_node);
  tag.StyleForm('"');
  tag.StyleHere();
  tag.StyleFormat("color:%s;", b.marker_colour);
  if (with_id) tag.AttributeFormat("id", '"', "sctnc%uc", b.number);
  tag.Write();
  OutText(p, text);
  OutText(p, "</span>");
}

void WriteMarkerSpan(XMLProperties* p, const Bar& b, const char* text) {
  WriteColouredMarker(p, b, text, Css(p));
}

// ---------------------------------------------------------------------------
// The container.

bool StartsWith(const char* s, const char* end, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return static_cast<size_t>(end - s) >= n && strncasecmp(s, prefix, n) == 0;
}

// Text between tags that the container may take over: blanks, line ends
// and non-breaking spaces only (anything else would be lost with it).
bool OnlyBlankText(const char* s, const char* end) {
  while (s < end) {
    if (*s == ' ' || *s == '\r' || *s == '\n' || *s == '\t') {
      ++s;
    } else if (StartsWith(s, end, "&nbsp;")) {
      s += 6;
    } else if (StartsWith(s, end, "&#160;")) {
      s += 6;
    } else {
      return false;
    }
  }
  return true;
}

// The container's attributes: its class, id and the paragraph's alignment
// (the paragraph writer's attribute text, formed as it writes it).
void AddContainerAttributes(XMLProperties* p, const Bar& b, StartTag* tag) {
  tag->AttributeFormat("class", '\'', "RTSection%u", b.style);
  tag->AttributeFormat("id", '\'', "sctn%u", b.number);
  if (!Epub(p)) tag->Formed(PabAlignAttribute(p, p->blocks.last_pab_id, 0));
}

// Turns the opening tag of the bar's paragraph into the section container,
// searching only the text held since the paragraph writer's block start;
// else appends the container.
void WriteContainer(XMLProperties* p, const Bar& b) {
  const DWORD length = OutputTextLength(p);
  const bool held = p->section.block_held != 0;
  if (held) {
    p->section.block_held = 0;
    ReleaseOutput(p);
  }
  const bool ptags = RenderOptionOn(p, ropt::UsePTags);
  if (held && p->output_buffer != nullptr && p->section.block_start < length &&
      length - p->section.block_start <= kContainerSearchLimit) {
    char* const start = p->output_buffer + p->section.block_start;
    char* const end = p->output_buffer + length;
    char* text_end = end;  // the end of the text after the tag looked at
    for (char* c = end; c > start;) {
      --c;
      if (*c != '<') continue;
      const char* gt = static_cast<const char*>(std::memchr(c, '>', static_cast<size_t>(text_end - c)));
      if (gt == nullptr || !OnlyBlankText(gt + 1, text_end)) break;
      text_end = c;
      if (ptags) {
        if (StartsWith(c, end, "<p ") || StartsWith(c, end, "<p>")) {
          CutOutput(p, static_cast<DWORD>(c - p->output_buffer));
          StartTag tag(p, "div", p->current_node);
          AddContainerAttributes(p, b, &tag);
          tag.Write();
          return;
        }
        if (StartsWith(c, end, "<span") || StartsWith(c, end, "</span") || StartsWith(c, end, "</p")) {
          continue;
        }
        break;
      }
      if (StartsWith(c, end, "<div") && (c[4] == ' ' || c[4] == '>')) {
        const char* close = std::strchr(c, '>');
        if (close == nullptr) break;
        const char* cls = std::strstr(c, "class=");
        if (cls != nullptr && cls < close) break;
        // The div's own attributes stay, the container's follow them: the
        // tag is written again whole (the builder copies them before the
        // cut).
        StartTag tag(p, "div", p->current_node);
        tag.FormedBytes(c + 4, static_cast<size_t>(close - (c + 4)));
        AddContainerAttributes(p, b, &tag);
        CutOutput(p, static_cast<DWORD>(c - p->output_buffer));
        tag.Write();
        return;
      }
      if (StartsWith(c, end, "<span") || StartsWith(c, end, "</span") || StartsWith(c, end, "</div")) {
        continue;
      }
      break;
    }
  }
  StartTag tag(p, "div", p->current_node);
  AddContainerAttributes(p, b, &tag);
  tag.Write();
}

// ---------------------------------------------------------------------------
// The styled form.

// The header div's attributes every style has: its id, the script's hook
// and its class. The header styles add theirs and write the tag.
void AddHeaderAttributes(XMLProperties* p, const Bar& b, StartTag* tag) {
  tag->AttributeFormat("id", '\'', "sctn%uh", b.number);
  char hook[48] = "";
  if (Css(p)) {
    if (RenderOptionOn(p, ropt::PseudoJavaScript)) {
      std::snprintf(hook, sizeof hook, "expandCollapseSection_%u ", b.number);
    } else {
      tag->AttributeFormat("onClick", '"', "expandCollapseSection(%u)", b.number);
    }
  }
  if (b.rgb_record) {
    tag->AttributeFormat("class", '\'', "%ssctnh-%02x%02x%02x%lu", hook, b.rgb[0], b.rgb[1], b.rgb[2],
                         static_cast<unsigned long>(b.font));
    // Kept as the header has always been written: a blank after this
    // class, so two before the next attribute and one before the end.
    tag->Formed(" ");
  } else {
    tag->AttributeFormat("class", '\'', "%ssctnh-000000%lu", hook, static_cast<unsigned long>(b.font));
  }
  tag->StyleForm('"');
}

// The header's style of styles 0-6 outside a hotspot.
void AddPlainHeaderStyle(XMLProperties* p, const Bar& b, StartTag* tag) {
  static const char* const kDeclarations[] = {
      "border-style:solid; border-color: %s; padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;",
      "border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;",
      "border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;",
      "border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px 0;",
      "border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px 0;",
      "border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px 0;",
      "background-color:%s;",
  };
  if (b.style == 1 && RenderOptionOn(p, ropt::SuppressSectionLines)) return;
  tag->StyleFormat(kDeclarations[b.style], b.colour);
}

const char* GradientEnd(const Bar& b) {
  return strcasestr(b.colour, "ffffff") != nullptr ? "#000000" : "#ffffff";
}
const char* GradientDirection(const XMLProperties* p) {
  return p->blocks.rtl_paragraph ? "to left" : "to right";
}

// Styles 0-7: the header tag's attributes, F, the marker, P, Z, and the
// header's end.
void WriteBoxHeader(XMLProperties* p, const Bar& b, bool in_hotspot, StartTag* header) {
  const char* title = p->section.title;
  if (in_hotspot) {
    // A div has no bgcolor attribute (browsers pass over it); an EPUB page
    // may not carry it at all (the builder leaves it out there).
    if (b.style == 0 || b.style == 6 || b.style == kStyleGradient) header->Attribute("bgcolor", b.colour);
    if (b.style == 0) {
      header->StyleFormat("border-style:solid; border-color: %s; padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;",
                          b.colour);
    } else if (b.style == 6) {
      header->StyleFormat("background-color:%s;", b.colour);
    } else if (b.style == kStyleGradient) {
      header->StyleFormat("background:linear-gradient(%s, %s, %s); background-color:%s;",
                          GradientDirection(p), b.colour, GradientEnd(b), b.colour);
    }
    header->Write();
    WriteTitleFont(p, b);
    WriteMarkerSpan(p, b, MarkerText(p, b));
    WriteTitlePart(p, b, title);
    CloseTitleSpan(p, true);
    OutText(p, "</div>");
    return;
  }
  if (b.style < kStyleGradient) {
    AddPlainHeaderStyle(p, b, header);
    header->Write();
    WriteTitleFont(p, b);
    if (Css(p)) {
      WriteMarkerSpan(p, b, b.expanded ? kExpanded : kCollapsed);
    } else {
      WriteColouredMarker(p, b, kExpanded, false);
    }
    WriteTitlePart(p, b, title);
    CloseTitleSpan(p, false);
    OutText(p, "</div>");
    return;
  }
  // The gradient cell.
  header->Write();
  {
    // EPUB has no cellspacing, cellpadding or bgcolor: the builder leaves
    // them out there.
    StartTag table(p, "table", p->current_node);
    table.AttributeFormat("class", '\'', "RTSection%u", b.style);
    table.Attribute("cellspacing", "0");
    table.Attribute("cellpadding", "0");
    table.Style("width:95%;border:none;padding:0;border-spacing:0;border-collapse:collapse;");
    table.Write();
  }
  {
    StartTag row(p, "tr", p->current_node);
    row.Style("vertical-align:top;");
    row.Write();
  }
  {
    StartTag cell(p, "td", p->current_node);
    // Kept as the cell has always been written: a second blank before the
    // bgcolor of a colour that is not white.
    if (!Epub(p) && strcasestr(b.colour, "ffffff") == nullptr) cell.Formed(" ");
    cell.Attribute("bgcolor", b.colour);
    cell.StyleForm('"');
    cell.StyleFormat("background:linear-gradient(%s, %s, %s); background-color:%s;", GradientDirection(p),
                     b.colour, GradientEnd(b), b.colour);
    // In EPUB the cell's padding stands for the table's cellpadding.
    if (Epub(p)) cell.Style("padding:0;");
    cell.Write();
  }
  WriteTitleFont(p, b);
  if (Css(p)) {
    StartTag tag(p, "span", p->current_node);
    tag.AttributeFormat("id", '"', "sctnc%uc", b.number);
    tag.Write();
    OutText(p, MarkerText(p, b));
    OutText(p, "</span>");
  } else {
    OutText(p, MarkerText(p, b));
  }
  WriteTitlePart(p, b, title);
  CloseTitleSpan(p, false);
  OutText(p, "</td></tr></table></div>");
}

// Styles 8 and 9: the tab table.
void WriteTabHeader(XMLProperties* p, const Bar& b, bool in_hotspot, StartTag* header) {
  char declarations[kFontMarkupSize];
  TitleDeclarations(p, b, declarations, sizeof declarations);
  // In EPUB the cells' padding stands for the table's cellpadding.
  const char* cell_padding = Epub(p) ? "padding:0;" : "";
  header->Write();
  {
    // EPUB has no cellspacing, cellpadding or bgcolor: the builder leaves
    // them out there.
    StartTag table(p, "table", p->current_node);
    table.AttributeFormat("class", '\'', "RTSection%u", b.style);
    table.Attribute("cellspacing", "0");
    table.Attribute("cellpadding", "0");
    table.StyleForm('"');
    table.Style("border:none;padding:0;border-spacing:0;width:40%;");
    if (p->blocks.rtl_paragraph) table.Style("direction: rtl;text-align: right;");
    table.Write();
  }
  OutText(p, "<tr>");
  {
    StartTag cell(p, "td", p->current_node);
    cell.Attribute("bgcolor", b.colour);
    cell.Style(declarations);
    cell.StyleFormat("border: none; background-color:%s;%s", b.colour, cell_padding);
    cell.Write();
  }
  OutText(p, kExpanded);
  WriteTitlePart(p, b, p->section.title);
  CloseTitleSpan(p, in_hotspot);
  OutText(p, "</td>");
  if (b.style == kStyleTab) {
    OutText(p, "</tr></table></div>");
    return;
  }
  const float w = (static_cast<float>(TitleChars(p, b)) / 60.0f + 1.0f) * 1.5f;
  {
    StartTag point(p, "td", p->current_node);
    point.StyleForm('"');
    point.Style(declarations);
    point.StyleFormat("width:10%%; border-bottom: %2.1fem solid %s;border-%s: 30px solid transparent;%s",
                      static_cast<double>(w), b.colour, p->blocks.rtl_paragraph ? "left" : "right",
                      cell_padding);
    point.Write();
  }
  OutText(p, "</td></tr></table></div>");
}

// A cell of the post-reply header with its width as an attribute (a
// number of pixels or a percentage): in EPUB the builder makes it the
// first declaration of the cell's style. The style stands behind it.
void AddCellWidth(StartTag* cell, const char* width) {
  cell->Attribute("width", width);
  cell->StyleHere();
}
// A post-reply cell shaded light blue: bgcolor behind the style, or in EPUB
// (no bgcolor there: the builder leaves it out) the style's last
// declaration.
void AddCellShade(XMLProperties* p, StartTag* cell) {
  cell->Attribute("bgcolor", "#e0f1ff");
  if (Epub(p)) cell->Style("background-color:#e0f1ff;");
}
// The sans-serif span of a title part in the post-reply header.
void WritePartSpan(XMLProperties* p, const char* size) {
  StartTag span(p, "span", p->current_node);
  span.StyleFormat("font-size: %s; color: rgb(66,66,130); font-family: sans-serif; ", size);
  span.Write();
}

// Style 10: the post-reply header; the title split at its first two
// separators.
void WritePostReplyHeader(XMLProperties* p, const Bar& b, bool in_hotspot, StartTag* header) {
  char* t = p->section.title;
  const char* t2 = "";
  const char* t3 = "";
  bool third = false;
  char* sep = strcasestr(t, kSeparator);
  if (sep != nullptr) {
    *sep = '\0';
    t2 = sep + 3;
    char* sep2 = strcasestr(sep + 3, kSeparator);
    if (sep2 != nullptr) {
      *sep2 = '\0';
      t3 = sep2 + 3;
      third = true;
    }
  }
  // Inside a hotspot a title of two parts counts, outside only one of three.
  if (in_hotspot ? sep != nullptr : third) p->section.postreply_has_third_part = 1;
  const FontMemory before_font = SaveFont(p);
  const char* c = b.colour;
  header->Style("margin-top:2px;");
  header->Write();
  {
    // EPUB has no width or cellspacing attribute: the builder makes the
    // width a declaration and leaves cellspacing out.
    StartTag table(p, "table", p->current_node);
    table.Attribute("class", "sctnht");
    if (in_hotspot) {
      table.Attribute("width", "100%");
      table.Attribute("cellspacing", "0");
      if (Epub(p)) table.Style("border-spacing:0;");
      table.Style("border-collapse:collapse;");
    } else {
      table.Style("width:100%; border-spacing:0;border-collapse:collapse;");
    }
    table.Write();
  }
  {
    StartTag row(p, "tr", p->current_node);
    row.Style("vertical-align:middle;");
    row.Write();
  }
  {
    StartTag cell(p, "td", p->current_node);
    if (in_hotspot) {
      AddCellWidth(&cell, "16");
      cell.StyleFormat("padding: 0.0000in 0.0403in; border-top: 1px solid %s; border-left: 1px solid %s; border-right: none; border-bottom: 1px solid %s;",
                       c, c, c);
    } else {
      cell.StyleFormat("width:16px;padding:0.0000in 0.0403in; border-color:%s;border-style:solid none solid solid; border-width:1px 0 1px 1px;",
                       c);
    }
    cell.Write();
  }
  WriteTitleFont(p, b);
  WriteMarkerSpan(p, b, MarkerText(p, b));
  CloseTitleSpan(p, in_hotspot);
  WriteLineBreak(p, 0, 0);
  OutText(p, "</td>");
  {
    StartTag cell(p, "td", p->current_node);
    AddCellWidth(&cell, "22%");
    if (in_hotspot) {
      cell.StyleFormat("padding: 0.0000in 0.0403in; border-top: 1px solid %s; ", c);
      cell.StyleFormat("border-left: none; border-right: 1px solid %s; border-bottom: 1px solid %s;", c, c);
    } else {
      cell.StyleFormat("padding: 0.0000in 0.0403in; border-color:%s;border-style: solid solid solid none; ", c);
      cell.Style("border-width:1px 1px 1px 0;");
    }
    cell.Write();
  }
  RestoreFont(p, before_font);
  WriteTitleFont(p, b);
  WriteTitlePart(p, b, t);
  CloseTitleSpan(p, in_hotspot);
  OutText(p, "</td>");
  {
    StartTag cell(p, "td", p->current_node);
    AddCellWidth(&cell, "53%");
    cell.StyleFormat("padding: 0.0000in 0.0403in; border: 1px solid %s; border-right: none;vertical-align:middle;", c);
    AddCellShade(p, &cell);
    cell.Write();
  }
  const char* size = "10pt";
  if (RenderOptionOn(p, ropt::RelativePtSize)) {
    size = RenderOptionOn(p, ropt::RelativePtSizePercent) ? "100%" : "1em";
  }
  WritePartSpan(p, size);
  OutText(p, t3);
  OutText(p, "</span></td>");
  {
    StartTag cell(p, "td", p->current_node);
    AddCellWidth(&cell, "192");
    if (in_hotspot) {
      cell.StyleFormat("padding: 0.0000in 0.0403in; border: 1px solid %s; border-left: none;vertical-align:middle;", c);
    } else {
      cell.StyleFormat("padding: 0.0000in 0.0403in; border:1px solid %s;border-left:none;vertical-align:middle;", c);
    }
    AddCellShade(p, &cell);
    cell.Write();
  }
  {
    // EPUB has no align attribute: the style says it.
    StartTag right(p, "div", p->current_node);
    if (Epub(p)) {
      right.Style("text-align:right;");
    } else {
      right.Attribute("align", "right");
    }
    right.Write();
  }
  WritePartSpan(p, "10pt");
  OutText(p, t2);
  OutText(p, "</span></div></td></tr></table>");
  OutText(p, "</div>");
}

void WriteContentStart(XMLProperties* p, const Bar& b, bool in_hotspot) {
  StartTag tag(p, "div", p->current_node);
  tag.AttributeFormat("class", '\'', "sctnc%u", b.style);
  tag.AttributeFormat("id", '\'', "sctn%uc", b.number);
  tag.StyleForm('"');
  tag.BlankBeforeEnd();  // the content div has always ended " >"
  if (Css(p)) tag.StyleFormat("display:%s;", b.expanded ? "block" : "none");
  static const char* const kOutside[] = {
      "border-style:none none solid none; border-color: %s; padding:0px 0 2px 0; border-width:0px 0 2px 0;margin-bottom:8px;",
      "border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;margin-bottom:8px;",
      "border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;margin-bottom:8px;",
      "border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px 0;margin-bottom:8px;",
      "border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px 0;margin-bottom:8px;",
      "border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px 0;margin-bottom:8px;",
      "border-style:none none dashed none; border-color: %s; margin:0 0 0px 0; padding:0 0 1px 0; border-width:1px 0 1px 0;",
      nullptr,
      "border-style:none none dashed none;border-color: %s; padding:0 0 2px 0; border-width:0 0 2px 0;margin-bottom:8px;",
      "border-style:none none dashed none;border-color: %s; padding:0 0 2px 0; border-width:0 0 2px 0;margin-bottom:8px;",
      "border-style:none none dashed none; border-color: %s; margin: 0px 0 3px 0; padding:0px 0 1px 0; border-width:0px 0 1px 0;",
  };
  static const char* const kInside[] = {
      "border-style:none none solid none; border-color: %s; padding:0px 0 2px 0; border-width:0px 0 2px 0;margin-bottom:8px;",
      "border-style:dashed none dashed none; border-color:%s; padding:1px 0 1px 0; border-width:1px 0 1px 0;margin-bottom:8px;",
      "border-style:solid none solid none; border-color:%s; padding:1px 0 1px 0; border-width:1px 0 1px 0;margin-bottom:8px;",
      "border-style:solid none solid none; border-color: %s; padding:1px 0 1px 0; border-width:2px 0 2px 0;margin-bottom:8px;",
      "border-style:solid none solid none; border-color: %s; padding:1px 0 1px 0; border-width:3px 0 3px 0;margin-bottom:8px;",
      "border-style:double none double none; border-color:%s; padding:1px 0 1px 0; border-width:3px 0 3px 0;margin-bottom:8px;",
      "border-style:dashed none dashed none; border-color: %s; margin: 1px 0 0px 0; padding:1px 0 1px 0; border-width:1px 0 1px 0;",
      "border-style:dashed none dashed none; border-color: %s; margin: 1px 0 0px 0; padding:1px 0 1px 0; border-width:1px 0 1px 0;",
      "border-style:solid none dashed none; border-color: %s; padding:2px 0 2px 0; border-width:2px 0 2px 0;margin-bottom:8px;",
      "border-style:solid none dashed none; border-color: %s; padding:2px 0 2px 0; border-width:2px 0 2px 0;margin-bottom:8px;",
      "border-style:none none dashed none; border-color: %s; margin: 0px 0 3px 0; padding:0px 0 1px 0; border-width:0px 0 1px 0;",
  };
  const bool suppress = b.style == 1 && RenderOptionOn(p, ropt::SuppressSectionLines);
  if (in_hotspot) {
    if (suppress) {
      tag.Style("border-style:none; padding:2px 0 2px 0; border-width:0;margin-bottom:8px;");
    } else {
      tag.StyleFormat(kInside[b.style], b.colour);
    }
  } else if (suppress) {
    tag.Style("border-style:none; padding:0 0 2px 0; border-width:0;margin-bottom:8px;");
  } else if (b.style == kStyleGradient) {
    const bool rtl = p->blocks.rtl_paragraph != 0;
    tag.StyleFormat("border-style:none none solid none;border-color:%s; margin:1px %dpx 0px %dpx;padding:1px 2px 1px 0px;border-width:0px 0px 1px 0px;",
                    b.colour, rtl ? 0 : 50, rtl ? 50 : 0);
  } else {
    tag.StyleFormat(kOutside[b.style], b.colour);
  }
  tag.Write();
}

void RenderStyled(XMLProperties* p, Bar& b, WORD datatype, bool in_hotspot) {
  if (RenderOptionOn(p, ropt::LogImprovements)) ++p->stream.improvement_count;
  PrepareFilledColours(&b);
  PrepareTitle(p, b);
  if (in_hotspot && datatype == SIG_CD_V4HOTSPOTBEGIN && IsElementOpen(p, "</a>", 0)) {
    WriteClosingTags(p, "</a>", 1, 1, 0, 0, 0);
    WriteLineBreak(p, 0, 0);
  }
  // The paragraph of the bar's line, when it is open in this cell and
  // section.
  const char* paragraph = RenderOptionOn(p, ropt::UsePTags) ? "</p>" : "</div>";
  if (IsElementOpenBeforeAny(p, paragraph, kSectionCloseTag, "</td>", "</th>")) {
    WriteClosingTags(p, paragraph, 1, 1, 0, 0, 1);
  }
  MoveCursorToEnd(p);
  WriteContainer(p, b);
  {
    // The header div: its common attributes here, the style's own and its
    // end in the style's writer.
    StartTag header(p, "div", p->current_node);
    AddHeaderAttributes(p, b, &header);
    if (b.style <= kStyleGradient) {
      WriteBoxHeader(p, b, in_hotspot, &header);
    } else if (b.style <= kStyleSlantedTab) {
      WriteTabHeader(p, b, in_hotspot, &header);
    } else {
      WritePostReplyHeader(p, b, in_hotspot, &header);
    }
  }
  p->hotspot.section_bars[p->hotspot.level] = b.node;
  WriteContentStart(p, b, in_hotspot);
  PushOpenElementValue(p, kSectionCloseTag, p->hotspot.level);
  ++p->section.count;
}

// ---------------------------------------------------------------------------
// The classic form.

bool TokenOption(const XMLProperties* p, const char* key, char* out) {
  out[0] = '\0';
  return GetTokenOptionValue(p->option_tokens, p->option_token_lengths, p->option_token_count,
                             key, out) != 0;
}

void WriteClassicTitle(XMLProperties* p, const Bar& b) {
  if (b.raw_length > 0) WriteTextAsHtml(p, b.raw_title, b.raw_length, 1, 0, 0, 0, 0);
  MoveCursorToEnd(p);
}

const char* Icon(const XMLProperties* p, bool expand) {
  // A page of a package names the icons beside it, which the package
  // carries.
  if (p->local_symbols || RenderOptionOn(p, ropt::EPubPage)) return expand ? "icons/expand.gif" : "icons/collapse.gif";
  return expand ? "/icons/expand.gif" : "/icons/collapse.gif";
}

void WriteSectionLink(XMLProperties* p, const Bar& b) {
  StartTag tag(p, "a", p->current_node);
  tag.Attribute("href", "#", '"');
  if (RenderOptionOn(p, ropt::PseudoJavaScript)) {
    tag.AttributeFormat("class", '"', "expandCollapseSection_%u", b.number);
  } else {
    tag.AttributeFormat("onclick", '"', "expandCollapseSection(%u)", b.number);
  }
  tag.Write();
  OutText(p, "\n");
}

// The heading of a classic section's block with its expand or collapse
// icon.
void WriteSectionIcon(XMLProperties* p, bool expand) {
  OutText(p, "<h3>");
  StartTag tag(p, "img", p->current_node);
  tag.Attribute("src", Icon(p, expand));
  tag.Attribute("alt", expand ? "expand section" : "collapse section");
  tag.Attribute("border", "0");
  tag.Write(true);
  OutText(p, "\n");
}

// A block of a classic section: its id (the prefix, the section's number
// and "c") and whether it shows.
void WriteSectionBlock(XMLProperties* p, const char* id_prefix, unsigned number, bool shown) {
  StartTag tag(p, "div", p->current_node);
  tag.AttributeFormat("id", '"', "%s%uc", id_prefix, number);
  tag.StyleForm('"');
  tag.StyleFormat("display:%s;", shown ? "block" : "none");
  tag.Write();
  OutText(p, "\n");
}

void RenderClassic(XMLProperties* p, const Bar& b, bool in_hotspot) {
  char tag[kOptionTextSize];
  char include[kOptionTextSize];
  const bool include_title =
      TokenOption(p, "SectionIncludeTitle=", include) && strcasecmp(include, "yes") == 0;
  if (TokenOption(p, "SectionOpenTag=", tag)) {
    OutText(p, tag);
    WriteClassicTitle(p, b);
  } else if (Css(p)) {
    if (IsElementOpen(p, "</div>", 1)) WriteClosingTags(p, "</div>", 1, 0, 0, 0, 0);
    MoveCursorToEnd(p);
    // Only the collapse block below is the section's content (sctnNc). The
    // expand block shows while the content is hidden: it carries the id of
    // a hidden-while-expanded title, which the header script hides when it
    // shows the content and shows when it hides it.
    OutText(p, "\n");
    WriteSectionBlock(p, "sctnt", b.number, !b.expanded);
    WriteSectionLink(p, b);
    WriteSectionIcon(p, true);
    WriteClassicTitle(p, b);
  } else {
    if (in_hotspot) {
      StartTag rule(p, "hr", p->current_node);
      rule.Write(true);
      if (include_title) OutText(p, "<h3>");
    } else {
      OutText(p, include_title ? "<hr /><h3>" : "<hr />");
    }
    if (include_title) WriteClassicTitle(p, b);
  }
  if (TokenOption(p, "SectionCloseTag=", tag)) {
    OutText(p, tag);
  } else if (Css(p)) {
    OutText(p, "</h3></a></div>\n");
    WriteSectionBlock(p, "sctn", b.number, b.expanded);
    WriteSectionLink(p, b);
    WriteSectionIcon(p, false);
    WriteClassicTitle(p, b);
    OutText(p, "</h3></a>\n");
    PushOpenElementValue(p, "</div>", p->hotspot.level);
    if (in_hotspot) p->section.postreply_has_third_part = 0;
  } else if (include_title) {
    OutText(p, "</h3>");
  }
  ++p->section.count;
}

}  // namespace

void RenderSectionBar(XMLProperties* p, WORD datatype, bool in_hotspot) {
  if (p == nullptr || p->current_node == nullptr) return;
  Bar b;
  if (!PrepareBar(p, p->current_node, &b)) {
    if (p->section.block_held) {
      p->section.block_held = 0;
      ReleaseOutput(p);
    }
    return;
  }
  if (RenderOptionOn(p, ropt::QuorvantaSections)) {
    RenderStyled(p, b, datatype, in_hotspot);
  } else {
    if (p->section.block_held) {
      p->section.block_held = 0;
      ReleaseOutput(p);
    }
    RenderClassic(p, b, in_hotspot);
  }
  MoveCursorToEnd(p);
}

void CloseStyledSection(XMLProperties* p) {
  const WORD level = p->hotspot.level;
  if (!RenderOptionOn(p, ropt::QuorvantaSections) || level == 0 ||
      p->hotspot.section_bars[level] == nullptr) {
    return;
  }
  p->hotspot.section_bars[level] = nullptr;
  if (!IsElementOpenBeforeAny(p, kSectionCloseTag, "</td>", "</th>")) return;
  if (OpenElementValue(p, kSectionCloseTag, 0) != level) return;
  CloseTableLists(p, kSectionCloseTag, "</td>");
  WriteClosingTags(p, kSectionCloseTag, 1, 1, 0, 0, 0);
  MoveCursorToEnd(p);
}

void CloseSectionsAtHotspotEnd(XMLProperties* p) {
  if (p == nullptr) return;
  if (!Css(p) && !RenderOptionOn(p, ropt::QuorvantaSections)) return;
  const WORD level = p->hotspot.level;
  while (!p->stream.link_open && !p->graphic.attachment_icon_open &&
         OpenElementValue(p, "</div>", 0) == level && level != 0) {
    if (!WriteClosingTags(p, "</div>", 1, 1, 0, 0, 1)) break;
  }
  CloseStyledSection(p);
  MoveCursorToEnd(p);
}

void MarkSectionHotspot(XMLProperties* p, const RTRecordNode* begin) {
  for (const RTRecordNode* n = begin->next; InRun(p, n) && n->signature != SIG_CD_V4HOTSPOTEND;
       n = n->next) {
    if (n->signature == SIG_CD_BAR) {
      p->hotspot.section_bars[p->hotspot.level] = n;
      return;
    }
  }
}

void NoteSectionParagraph(XMLProperties* p, const RTRecordNode* reference, DWORD block_start) {
  if (p->section.block_held) {
    p->section.block_held = 0;
    ReleaseOutput(p);
  }
  if (!RenderOptionOn(p, ropt::QuorvantaSections) || !p->pab.has_sections) return;
  const RTRecordNode* n = reference->next;
  for (int i = 0; i < kBarLookAhead && n != nullptr; ++i, n = n->next) {
    const WORD sig = n->signature;
    if (sig == SIG_CD_BAR) {
      HoldOutput(p);
      p->section.block_held = 1;
      p->section.block_start = block_start;
      return;
    }
    if (sig == SIG_CD_PARAGRAPH || sig == SIG_CD_PABREFERENCE) return;
  }
}

// A section bar in running text, and one inside a hotspot (a section's
// title hotspot): RenderSectionBar, then the record after the bar.
Next SectionBarArm(ElementCall& c) {
  RenderSectionBar(c.p, c.dt, false);
  c.p->current_node = c.p->current_node->next;
  return Next::kGoOn;
}

Next HotspotSectionBarArm(ElementCall& c) {
  RenderSectionBar(c.p, c.dt, true);
  c.p->current_node = c.p->current_node->next;
  return Next::kGoOn;
}

}  // namespace qv
