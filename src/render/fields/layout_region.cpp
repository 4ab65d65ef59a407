// RenderLayoutRegion: a layout region as a relatively positioned div with
// one absolutely positioned div per element.
#include <cstdio>
#include <cstring>

#include "platform/task.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/element.h"
#include "render/fields/field_control.h"
#include "render/graphics/graphic.h"
#include "render/hotspots/hotspot.h"
#include "render/fields/layout.h"
#include "render/open_elements.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/stream.h"
#include "render/stylesheet.h"
#include "render/text_runs.h"
#include "render/text_writers.h"

namespace qv {
namespace {

// Region record: left at 2, width at 4, height at 6, flags at 8.
constexpr DWORD kRegionGrey = 0x8;
// Element records: a fixed part of 44 bytes; a text element's own text
// follows it.
constexpr DWORD kElementSize = 44;
// These two masks test the flags word of an element's background colour, and ElementDiv reads them
// differently for each kind of element.
constexpr WORD kColourGiven = 0x1;
// Either bit alone is enough, because the mask is tested with a plain AND.
constexpr WORD kColourTransparent = 0x4 | 0x8;
// The alignment and direction bits are tested in a fixed order, so where both bits of a pair are
// set, centred wins over right-aligned and left-to-right over right-to-left.
constexpr DWORD kCentred = 0x20000000;
constexpr DWORD kRightAligned = 0x40000000;
constexpr DWORD kMiddle = 0x80000000;
constexpr DWORD kLeftToRight = 0x01000000;
constexpr DWORD kRightToLeft = 0x02000000;
constexpr DWORD kBorder = 0x00000001;
// Overrides kBorder: a text element with both bits set gets no border.
constexpr DWORD kNoBorder = 0x10000000;
// Positions are in twips; an inch (1,440 twips) of the design is its
// margin, and a pixel is 15 twips.
constexpr DWORD kMargin = 1440;
// The divisions are unsigned and drop the remainder, so 100 twips become 6 pixels.
constexpr DWORD kTwipsPerPixel = 15;

// The kind picks the element's class, its position and background rules, and the function that
// renders its content.
enum class Kind { kText, kField, kGraphic, kButton };

// Where an element's records end.
bool EndsElement(WORD sig) {
  return IsLayoutElement(sig) || sig == SIG_CD_LAYOUT || sig == SIG_CD_LAYOUTEND;
}
// Every signature other than the three named counts as a graphic, so the caller has to test
// IsLayoutElement first, as RenderLayoutRegion does.
Kind KindOf(WORD sig) {
  switch (sig) {
    case SIG_CD_LAYOUTTEXT: return Kind::kText;
    case SIG_CD_LAYOUTFIELD: return Kind::kField;
    case SIG_CD_LAYOUTBUTTON: return Kind::kButton;
    default: return Kind::kGraphic;
  }
}
const char* Brace(const char* text) { return text != nullptr ? text : ""; }

// Paragraph breaks end an element's content as well.
bool EndsContent(WORD sig) { return sig == SIG_CD_PARAGRAPH || EndsElement(sig); }

// Looks only at the records between the element and its first paragraph break or the next element;
// one reference to, or definition of, a hidden paragraph id there hides the whole element.
bool Hidden(const XMLProperties* p, const RTRecordNode* element) {
  for (const RTRecordNode* n = element->next; InRun(p, n) && !EndsContent(n->signature);
       n = n->next) {
    if (n->signature == SIG_CD_PABREFERENCE && IsHiddenPabId(p, ParagraphReferenceView(n).pabid()))
      return true;
    if (n->signature == SIG_CD_PABDEFINITION &&
        IsHiddenPabId(p, ParagraphDefinitionView(n).pabid()))
      return true;
  }
  return false;
}

// Leaves its div open: the closing tag goes on the open-element stack, and RenderLayoutRegion
// closes it after the last element, so the element divs nest inside.
void RegionDiv(XMLProperties* p, const RTRecordNode* region) {
  const DWORD left = LayoutView(region).left();
  StartTag tag(p, "div", region);
  tag.Attribute("class", "RTLayout", '"');
  tag.StyleForm('"', Brace(p->brace_open), Brace(p->brace_close));
  // The values are unsigned, so subtracting the margin from a smaller left would wrap to a huge
  // number; such a region is put at 0. A left of 2160 gives (2160 - 1440) / 15 = 48 pixels.
  if (left < kMargin) {
    tag.Style("position:relative;top:0px;left:0px;z-index:1; ");
  } else {
    tag.StyleFormat("position:relative;top:0px;left:%upx;z-index:1; ",
                    static_cast<unsigned>((left - kMargin) / kTwipsPerPixel));
  }
  tag.Style((LayoutView(region).flags() & kRegionGrey) ? "background-color:rgb(240,240,240);"
                                                       : "background-color:rgb(255,255,255);");
  tag.StyleFormat("width:%upx;height:%upx; ",
                  static_cast<unsigned>(LayoutView(region).width() / kTwipsPerPixel),
                  static_cast<unsigned>(LayoutView(region).height() / kTwipsPerPixel));
  tag.Write();
  PushOpenElement(p, "</div>");
}

// The style value of the element's font markup, appended to out.
void FontStyle(XMLProperties* p, DWORD font, char* out, std::size_t out_size) {
  // An empty string is the result for every case without a usable style, and ElementDiv tests for
  // it.
  out[0] = '\0';
  // Only built: the text after the element is written in its own fonts.
  const DWORD previous_font = p->stream.previous_font;
  const DWORD previous_rgb = p->stream.previous_rgb;
  const WORD previous_flags = p->stream.previous_colour_flags;
  // Marks the top of the stack before the font tags are built, so that exactly the entries they
  // add can be taken off again.
  const OpenElementNode* const saved = p->stream.open_elements;
  char markup[kFontMarkupSize] = {};
  WriteFontTags(p, {.font = font}, markup, sizeof markup);
  // Takes the entries pushed by WriteFontTags off the stack without giving a buffer for their
  // closing tags. The null test ends the loop if the stack runs out before the saved entry is met.
  while (p->stream.open_elements != saved && p->stream.open_elements != nullptr) {
    WriteClosingTags(p, nullptr, 0, 0, 0, 0, 0);
  }
  // Put back after the closing loop, so that changes made there are undone too.
  p->stream.previous_font = previous_font;
  p->stream.previous_rgb = previous_rgb;
  p->stream.previous_colour_flags = previous_flags;
  // Only the first style attribute in the markup is used; its value runs to the next double quote,
  // or to the end of the markup if there is none.
  const char* at = std::strstr(markup, "style=\"");
  if (at == nullptr) return;
  at += std::strlen("style=\"");
  const char* end = std::strchr(at, '"');
  const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
  // The added 1 is for the NUL. A value that does not fit is dropped whole, since a style cut in
  // the middle could be malformed.
  if (n == 0 || n + 1 > out_size) return;
  std::memcpy(out, at, n);
  out[n] = '\0';
}

// Reads the header of every kind at the offsets of a text element. Element has already checked
// that the record holds the fixed 44 bytes, which the direct read of the colour bytes relies on.
void ElementDiv(XMLProperties* p, const RTRecordNode* e, Kind kind, DWORD region_left) {
  const DWORD x =
      BoundedView(e).Word(layout::CDLAYOUTTEXT::kElementHeaderAt + layout::ELEMENTHEADER::kwLeftAt);
  const DWORD y =
      BoundedView(e).Word(layout::CDLAYOUTTEXT::kElementHeaderAt + layout::ELEMENTHEADER::kwTopAt);
  const DWORD w = BoundedView(e).Word(layout::CDLAYOUTTEXT::kElementHeaderAt +
                                      layout::ELEMENTHEADER::kwWidthAt);
  const DWORD h = BoundedView(e).Word(layout::CDLAYOUTTEXT::kElementHeaderAt +
                                      layout::ELEMENTHEADER::kwHeightAt);
  const char* cls = kind == Kind::kText      ? "RTLayoutTxt"
                    : kind == Kind::kGraphic ? "RTLayoutImg"
                                             : "RTLayoutFld";
  StartTag tag(p, "div", e);
  tag.Attribute("class", cls, '"');
  tag.StyleForm('"', Brace(p->brace_open), Brace(p->brace_close));
  const auto px = [](DWORD twips) { return static_cast<unsigned>(twips / kTwipsPerPixel); };
  // Text boxes add the region's left to their own, the other kinds do not. With x = 2880 and
  // region_left = 1440, a text box lands at 2880 / 15 = 192 pixels, a field at 1440 / 15 = 96.
  if (kind == Kind::kText) {
    tag.StyleFormat("position:absolute;top:%upx;left:%upx;z-index:2; ", px(y),
                    x < kMargin ? px(x) : px(x + region_left - kMargin));
    tag.StyleFormat("width:%upx;height:%upx; ", px(w), px(h));
  } else if (!RenderOptionOn(p, ropt::SupportOutlook)) {
    if (x < kMargin) {
      tag.StyleFormat("position:absolute;top:%upx;left:0px;z-index:2; ", px(y));
    } else {
      tag.StyleFormat("position:absolute;top:%upx;left:%upx;z-index:2; ", px(y), px(x - kMargin));
    }
    tag.StyleFormat("width:%upx;height:%upx; ", px(w), px(h));
  } else {
    // In this form the top is left to the browser and no height is written, so y and h go unused.
    if (x < kMargin) {
      tag.Style("position:absolute;top:auto;left:0px;z-index:2;");
    } else {
      tag.StyleFormat("position:absolute;top:auto;left:%upx;z-index:2;", px(x - kMargin));
    }
    tag.StyleFormat("width:%upx;", px(w));
  }
  // As large as the buffer FontStyle cuts the value from, so a value found there also fits here.
  char font[kFontMarkupSize];
  FontStyle(p,
            BoundedView(e).Dword(layout::CDLAYOUTTEXT::kElementHeaderAt +
                                 layout::ELEMENTHEADER::kFontIDAt),
            font, sizeof font);
  if (font[0] != '\0') tag.StyleFormat(" %s ", font);
  const WORD colour = BoundedView(e).Word(layout::CDLAYOUTTEXT::kElementHeaderAt +
                                          layout::ELEMENTHEADER::kBackgroundColorAt +
                                          layout::COLOR_VALUE::kFlagsAt);
  const BYTE* rgb = reinterpret_cast<const BYTE*>(e->data) +
                    layout::CDLAYOUTTEXT::kElementHeaderAt +
                    layout::ELEMENTHEADER::kBackgroundColorAt + layout::COLOR_VALUE::kComponent1At;
  // Text gets a colour only if one is given and no transparent bit is set: flags of 0x1 write it,
  // 0x5 write nothing.
  if (kind == Kind::kText) {
    if ((colour & kColourGiven) && !(colour & kColourTransparent))
      tag.StyleFormat("background-color:rgb(%d,%d,%d); ", rgb[0], rgb[1], rgb[2]);
  } else if (kind == Kind::kGraphic) {
    // Transparency is tested first here, so flags of 0x5 give a transparent background and not the
    // colour.
    if (colour & kColourTransparent) {
      tag.Style("background-color:transparent; ");
    } else if (colour & kColourGiven) {
      tag.StyleFormat("background-color:rgb(%d,%d,%d); ", rgb[0], rgb[1], rgb[2]);
    }
  } else if (colour & (kColourGiven | kColourTransparent)) {
    // Fields and buttons never show the recorded colour; any of the three bits makes them
    // transparent.
    tag.Style("background-color:transparent; ");
  }
  const DWORD flags = LayoutTextView(e).flags();
  if (kind != Kind::kGraphic) {
    if (flags & kCentred) {
      tag.Style("text-align:center; ");
    } else if (flags & kRightAligned) {
      tag.Style("text-align:right; ");
    }
    if (flags & kMiddle) tag.Style("vertical-align:middle; ");
    if (flags & kLeftToRight) {
      tag.Style("direction: ltr;");
    } else if (flags & kRightToLeft) {
      tag.Style("direction: rtl;");
    }
  }
  if (kind == Kind::kText && (flags & kBorder) && !(flags & kNoBorder))
    tag.Style("border:1px solid black;");
  tag.Write();
  PushOpenElement(p, "</div>");
}

// A text element: its own text, else the text records of its paragraph.
void TextContent(XMLProperties* p, const RTRecordNode* e) {
  // A record of 50 bytes carries 6 bytes of its own text, and the records after it are then not
  // read. At exactly 44 bytes the text comes from those records.
  if (e->length > kElementSize) {
    WriteTextAsHtml(p, e->data + kElementSize, e->length - kElementSize, 0, 0, 0, 1, 0);
    return;
  }
  for (RTRecordNode* n = e->next; InRun(p, n) && !EndsContent(n->signature); n = n->next) {
    if (!IsText(n->signature)) continue;
    p->current_node = n;
    // A record with nothing beyond its fixed part is skipped, which also keeps the unsigned
    // subtraction above zero.
    if (n->length > layout::CDTEXT::kSize)
      WriteTextAsHtml(p, n->data + layout::CDTEXT::kSize, n->length - layout::CDTEXT::kSize, 0, 0,
                      0, 1, 0);
  }
}

// A field may also be announced by a begin record that encloses it, so both forms are accepted.
bool IsFieldRecord(const RTRecordNode* n) {
  return n->signature == SIG_CD_FIELD || n->signature == SIG_CD_EXT_FIELD ||
         n->signature == SIG_CD_EXT2_FIELD ||
         (n->signature == SIG_CD_BEGIN && EnclosedSignature(n) == SIG_CD_FIELD);
}

// A field control inside a field element, drawn by the form-field renderer
// from the field's records (current_node).
STATUS FieldControl(XMLProperties* p, RTRecordNode* n) {
  p->current_node = n;
  return RenderFieldControl(p, SIG_CD_LAYOUT);
}

// The first text, keyword or field record decides how the element is rendered, and later ones are
// not looked at here. Finding none returns 0, which leaves an empty box and is not a failure.
STATUS FieldContent(XMLProperties* p, const RTRecordNode* e) {
  for (RTRecordNode* n = e->next; InRun(p, n) && !EndsContent(n->signature); n = n->next) {
    if (IsText(n->signature)) {
      p->current_node = n;
      return ProcessXMLText(p, SIG_CD_LAYOUT, 1);
    }
    if (n->signature == SIG_CD_KEYWORD) {
      p->current_node = n;
      RenderLayoutField(p, n, 0, 2);
      return 0;
    }
    if (IsFieldRecord(n)) {
      p->current_node = n;
      return FieldControl(p, n);
    }
  }
  return 0;
}

bool Encloses(const RTRecordNode* n, WORD sig) {
  return n->signature == SIG_CD_BEGIN && EnclosedSignature(n) == sig;
}

// A graphic element or a layout button: its picture, its hotspot (a
// button's is a button hotspot) or its text.
STATUS GraphicContent(XMLProperties* p, const RTRecordNode* e, WORD level) {
  for (RTRecordNode* n = e->next; InRun(p, n) && !EndsContent(n->signature); n = n->next) {
    // A begin record counts only when the graphic follows it directly; otherwise the loop moves on
    // and can still meet the graphic by itself.
    if (n->signature == SIG_CD_GRAPHIC || (Encloses(n, SIG_CD_GRAPHIC) && n->next != nullptr &&
                                           n->next->signature == SIG_CD_GRAPHIC)) {
      // The graphic renderer is started on the graphic record, past any begin record around it.
      p->current_node = n->signature == SIG_CD_GRAPHIC ? n : n->next;
      return PXMLGr(p, SIG_CD_LAYOUTGRAPHIC, static_cast<WORD>(level + 1));
    }
    if (IsHotspotBegin(n->signature) ||
        (n->signature == SIG_CD_BEGIN && IsHotspotBegin(EnclosedSignature(n)))) {
      // Unlike a graphic, a hotspot found through its begin record is rendered from that begin
      // record.
      p->current_node = n;
      return PXMLH(p, SIG_CD_LAYOUTGRAPHIC, static_cast<WORD>(level + 1));
    }
    if (IsText(n->signature)) {
      p->current_node = n;
      return ProcessXMLText(p, SIG_CD_LAYOUT, 1);
    }
  }
  return 0;
}

// The last record of the element: the one before the next element, region
// or end record, or null when the run ends first.
RTRecordNode* LastOfElement(const XMLProperties* p, const RTRecordNode* e) {
  // Stays null when the next element follows at once, so null can mean no records of its own as
  // well as a run that ended early. Element treats both alike and leaves last_node as it was.
  RTRecordNode* last = nullptr;
  for (RTRecordNode* n = e->next; InRun(p, n); n = n->next) {
    if (EndsElement(n->signature)) return last != nullptr ? last : nullptr;
    last = n;
  }
  return nullptr;
}

void Element(XMLProperties* p, RTRecordNode* e, DWORD region_left, WORD level) {
  // Must come before ElementDiv, which reads at fixed offsets into the record.
  if (e->data == nullptr || e->length < kElementSize) {
    TaskLogMessage("RenderLayoutRegion: %s at record %lu is shorter than an element; left out", 0,
                   SignatureKind(e->signature), static_cast<unsigned long>(e->recordNumber));
    CountLeftOut(p, SignatureKind(e->signature), e);
    return;
  }
  // A hidden element writes no div and is not counted as left out.
  if (Hidden(p, e)) return;
  const Kind kind = KindOf(e->signature);
  // Taken before the div is opened, so closing down to this depth ends the div together with
  // anything the content left open inside it.
  const DWORD depth = OpenElementDepth(p);
  ElementDiv(p, e, kind, region_left);
  // The content renderers see only the element's own records.
  RTRecordNode* const saved_last = p->last_node;
  RTRecordNode* const last = LastOfElement(p, e);
  if (last != nullptr) p->last_node = last;
  // The paragraph breaks between elements place nothing: the element's
  // box is its place.
  p->stream.break_pending = 0;
  STATUS status = 0;
  switch (kind) {
    case Kind::kText: TextContent(p, e); break;
    case Kind::kField: status = FieldContent(p, e); break;
    case Kind::kGraphic:
    case Kind::kButton: status = GraphicContent(p, e, level); break;
  }
  // Given back whether or not the content succeeded, because the region's loop still has to walk
  // the records after this element.
  p->last_node = saved_last;
  MoveCursorToEnd(p);
  CloseOpenElementsDownTo(p, depth);
  // Only a failure of the content itself is logged and counted, and the region goes on with its
  // next element. If the output has failed, the region's loop stops and returns that status.
  if (status != 0 && p->output_status == 0) {
    TaskLogMessage("RenderLayoutRegion: the content of the %s at record %lu could not be rendered "
                   "(status %u)",
                   0, SignatureKind(e->signature), static_cast<unsigned long>(e->recordNumber),
                   static_cast<unsigned>(status));
    CountLeftOut(p, SignatureKind(e->signature), e);
  }
}

}  // namespace

// Does nothing and leaves current_node alone unless it stands on a region record.
STATUS RenderLayoutRegion(XMLProperties* p, WORD level) {
  if (p == nullptr) return 0;
  RTRecordNode* region = p->current_node;
  if (region == nullptr || region->signature != SIG_CD_LAYOUT) return 0;
  MoveCursorToEnd(p);
  const DWORD depth = OpenElementDepth(p);
  const DWORD region_left = LayoutView(region).left();
  // Starts on the region record itself, so the loop's first pass opens the region's div.
  RTRecordNode* n = region;
  for (; InRun(p, n) && n->signature != SIG_CD_LAYOUTEND && p->output_status == 0; n = n->next) {
    // A further region record before the end record opens another div inside the first; all are
    // closed together after the loop, and region_left stays that of the first.
    if (n->signature == SIG_CD_LAYOUT) {
      RegionDiv(p, n);
    } else if (IsLayoutElement(n->signature)) {
      Element(p, n, region_left, level);
    }
  }
  MoveCursorToEnd(p);
  CloseOpenElementsDownTo(p, depth);
  p->stream.break_pending = 0;
  // Continues behind the end record, or behind the record where failing output stopped the loop;
  // null means the run ended without an end record.
  p->current_node = InRun(p, n) ? n->next : nullptr;
  p->stream.break_suppressed = 0;
  return p->output_status;
}

// A layout region: RenderLayoutRegion consumes it through its end.
Next LayoutRegionArm(ElementCall& c) {
  const STATUS st = RenderLayoutRegion(c.p, static_cast<WORD>(c.level + 1));
  // A success does not overwrite a status already set.
  if (st != 0) c.status = st;
  return Next::kGoOn;
}

}  // namespace qv
