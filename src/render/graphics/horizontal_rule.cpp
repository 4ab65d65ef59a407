// The horizontal-rule arm of the stream renderer.
#include "render/element.h"
#include "render/graphics/horizontal_rule.h"

#include <cstddef>

#include "options/colors.h"
#include "options/lengths.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/pabdef.h"
#include "records/signatures.h"
#include "render/paragraph_blocks.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/stylesheet.h"

namespace qv {
namespace {

// The fields are read by offset through BoundedView, not through a cast struct pointer, so these
// offsets follow CDHorizontalRule when its layout changes.
constexpr DWORD kFlagsAt = offsetof(CDHorizontalRule, flags);
constexpr DWORD kWidthAt = offsetof(CDHorizontalRule, width);
constexpr DWORD kHeightAt = offsetof(CDHorizontalRule, height);
constexpr DWORD kColourIndexAt = offsetof(CDHorizontalRule, color);

// Colour record after the rule: a colour value at 2, and the gradient's end
// colour at 8 when the first has the gradient flag.

constexpr DWORD kDefinitionIdAt = offsetof(CDPABDEFEXT, id);
constexpr DWORD kJustificationAt = offsetof(CDPABDEFEXT, justification);
constexpr DWORD kFlags2At = offsetof(CDPABDEFEXT, flags2);
constexpr WORD kFlags2RightToLeft = 0x4000;
constexpr WORD kJustifyLeft = 0;
constexpr WORD kJustifyRight = 1;
constexpr WORD kJustifyCentre = 3;

// Indexes 0 to 239 are looked up with ColorToText; from 240 on PutBackground writes no palette
// colour.
constexpr WORD kPaletteSize = 240;
constexpr unsigned kTwipsPerInch = 1440;
constexpr unsigned kPixelsPerInch = 96;

// Pixels of a length in twips; a length above 0 twips is at least a pixel,
// so a thin rule (the builder's 7 twips) stays visible.
unsigned Pixels(unsigned twips) {
  // Multiplying first keeps the precision: 100 twips give 9600 / 1440 = 6 pixels, while 7 twips
  // give 0 and are raised to 1. The callers pass 16-bit lengths, so the product cannot overflow.
  const unsigned pixels = twips * kPixelsPerInch / kTwipsPerInch;
  return pixels == 0 && twips > 0 ? 1 : pixels;
}

// With present false the other fields stay zero, which looks like black; test present before
// relying on the colour.
struct ColourValue {
  bool present = false;
  WORD flags = 0;
  BYTE red = 0, green = 0, blue = 0;
};
ColourValue ColourAt(const RTRecordNode* n, DWORD at) {
  ColourValue v;
  // Five bytes are needed from at: two of flags, low byte first, then red, green and blue. Null is
  // accepted, so PutBackground can pass on ColourRecord's result unchecked.
  if (n == nullptr || n->data == nullptr || n->length < at + 5) return v;
  const auto* d = reinterpret_cast<const BYTE*>(n->data) + at;
  v.present = true;
  v.flags = static_cast<WORD>(d[0] | (d[1] << 8));
  v.red = d[2];
  v.green = d[3];
  v.blue = d[4];
  return v;
}

// The colour record of the rule: the record after it or the one after that.
const RTRecordNode* ColourRecord(const RTRecordNode* rule) {
  const RTRecordNode* n = rule->next;
  for (int k = 0; k < 2 && n != nullptr; ++k, n = n->next) {
    if (n->signature == SIG_CD_COLOR) return n;
  }
  return nullptr;
}

// The alignment of the paragraph the rule stands in (null: none).
const char* Alignment(const XMLProperties* p, const RTRecordNode* rule) {
  // The nearest paragraph reference before the rule decides; without one the walk runs back to the
  // start of the list.
  const RTRecordNode* reference = rule->prev;
  while (reference != nullptr && reference->signature != SIG_CD_PABREFERENCE) {
    reference = reference->prev;
  }
  if (reference == nullptr) return nullptr;
  const WORD pab = RemapPabId(p, BoundedView(reference).Word(kReferenceIdAt));
  const RTRecordNode* d = DefinitionBefore(p, reference, pab);
  // Both ids go through RemapPabId before they are compared, and a definition that still differs
  // gives no alignment.
  if (d == nullptr || RemapPabId(p, BoundedView(d).Word(kDefinitionIdAt)) != pab) return nullptr;
  // Right-to-left paragraphs swap left and right; centre stays as it is.
  const bool rtl = (BoundedView(d).Word(kFlags2At) & kFlags2RightToLeft) != 0;
  switch (BoundedView(d).Word(kJustificationAt)) {
    case kJustifyLeft: return rtl ? "right" : "left";
    case kJustifyRight: return rtl ? "left" : "right";
    case kJustifyCentre: return "center";
    default: return nullptr;
  }
}

// The rule's colour as the style's first declaration.
void PutBackground(const XMLProperties* p, StartTag& tag, const RTRecordNode* rule, DWORD flags) {
  const RTRecordNode* colour = ColourRecord(rule);
  const ColourValue v1 = ColourAt(colour, layout::CDCOLOR::kColorAt);
  // A gradient needs both the rule's flag and the colour record's own; otherwise the solid colour
  // below is tried.
  if ((flags & kRuleUseGradient) != 0 && v1.present && (v1.flags & kColorFlagGradient) != 0) {
    const ColourValue v2 = ColourAt(colour, layout::CDCOLOR::kSize);
    // This test must come first, because the next branch also accepts kColorFlagNoColor: without
    // the rgba feature such a gradient starts at light grey instead of transparent.
    if ((p->css3_features & kCss3Rgba) != 0 && (v1.flags & kColorFlagNoColor) != 0) {
      tag.StyleFormat(
          "background:linear-gradient(to bottom, rgba(255,255,255,.0), "
          "rgb(%u,%u,%u));",
          v2.red, v2.green, v2.blue);
    } else if ((v1.flags & (kColorFlagNoColor | kColorFlagSystem)) != 0) {
      tag.StyleFormat(
          "background:linear-gradient(to bottom, rgb(240,240,240), "
          "rgb(%u,%u,%u));",
          v2.red, v2.green, v2.blue);
    } else {
      tag.StyleFormat(
          "background:linear-gradient(to bottom, rgb(%u,%u,%u), "
          "rgb(%u,%u,%u));",
          v1.red, v1.green, v1.blue, v2.red, v2.green, v2.blue);
    }
    return;
  }
  const WORD index = BoundedView(rule).Word(kColourIndexAt);
  const bool black = v1.red == 0 && v1.green == 0 && v1.blue == 0;
  // Black counts as a real RGB value only with index 0. With RGB 0,0,0 and index 5 the palette's
  // colour 5 is written instead.
  if (v1.present && (v1.flags & kColorFlagRgb) != 0 && (index == 0 || !black)) {
    tag.StyleFormat("background-color:rgb(%u,%u,%u);", v1.red, v1.green, v1.blue);
  } else if (index < kPaletteSize) {
    char text[kColorTextSize] = {};
    ColorToText(index, text, kColorTextCss);
    tag.StyleFormat("background-color:%s;", text);
  }
  // An index past the palette (0xFFFF: no colour chosen) writes no colour.
}

}  // namespace

void RenderHorizontalRule(XMLProperties* p) {
  RTRecordNode* rule = p->current_node;
  // Stepping on before the length check keeps the record loop moving when a short record is
  // skipped.
  p->current_node = rule->next;
  if (rule->data == nullptr || rule->length < sizeof(CDHorizontalRule)) {
    TaskLogMessage("PrXMLStr: horizontal rule at record %lu shorter than its layout skipped", 0,
                   static_cast<unsigned long>(rule->recordNumber));
    return;
  }
  MoveCursorToEnd(p);
  const DWORD flags = BoundedView(rule).Dword(kFlagsAt);
  const unsigned width = BoundedView(rule).Word(kWidthAt);
  const unsigned height = BoundedView(rule).Word(kHeightAt);
  const bool epub = RenderOptionOn(p, ropt::EPubPage);
  // An EPUB page gets CSS sizes even with StandardFontTags on, and neither align nor noshade.
  const bool old_style = RenderOptionOn(p, ropt::StandardFontTags) && !epub;
  // With this flag the width is a percentage and must not pass through Pixels: 50 becomes "50%",
  // whereas 1440 twips become 96.
  const bool percent = (flags & kRuleFitToWindow) != 0;

  StartTag tag(p, "hr", rule);
  tag.StyleForm('"');
  const char* align = epub ? nullptr : Alignment(p, rule);
  if (align != nullptr) tag.Attribute("align", align);
  if (old_style) {
    // Format and value are chosen by the same flag, so change them together.
    tag.AttributeFormat("width", '"', percent ? "%u%%" : "%u", percent ? width : Pixels(width));
    tag.AttributeFormat("size", '"', "%u", Pixels(height));
  }
  if ((flags & kRuleNo3DShadow) != 0 && !epub && !p->mime_part_mode) tag.Attribute("noshade", "noshade");
  const bool coloured = (flags & kRuleUseColor) != 0;
  // This runs before the CSS sizes so that the background stays the first declaration.
  if (coloured) {
    // A colour the rule asks for but does not give leaves its style empty.
    tag.StyleAlways();
    PutBackground(p, tag, rule, flags);
  }
  if (!old_style) {
    // A rule 2880 twips wide and 7 high gets "width: 192px;" and "height: 1px;".
    tag.StyleFormat(percent ? "width: %u%%;" : "width: %upx;", percent ? width : Pixels(width));
    tag.StyleFormat("height: %upx;", Pixels(height));
  }
  tag.Write(true);
  MoveCursorToEnd(p);
}

// The loop goes on even after a skipped record; a bad rule sets no status.
Next HorizontalRuleArm(ElementCall& c) {
  RenderHorizontalRule(c.p);
  return Next::kGoOn;
}

}  // namespace qv
