// PXMLL: a layer as one positioned div around its content.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/errhook.h"
#include "options/lengths.h"
#include "platform/task.h"
#include "records/layouts.h"
#include "records/signatures.h"
#include "render/element.h"
#include "render/element_attributes.h"
#include "render/fields/layout.h"
#include "render/open_elements.h"
#include "render/render_output.h"
#include "render/start_tag.h"
#include "render/stream.h"

namespace qv {
namespace {

constexpr int kDebugSteps = 2;  // debug levels above: entry and exit lines
// Positioning record: the scheme byte at 2, the z-index at 4, the top and
// left lengths at 8 and 32; box-size record: width and height at 8 and 32.
constexpr DWORD kTwoLengthsSize = layout::CDPOSITIONING::kLeftAt + sizeof(NotesLengthValue);
constexpr BYTE kSchemeStatic = 0;
constexpr BYTE kSchemeRelative = 2;
constexpr BYTE kSchemeFixed = 3;
// Background-colour record: flags at 2 (0x1 an RGB colour), red, green and
// blue at 4, 5 and 6.
constexpr DWORD kColourSize = 7;
constexpr WORD kColourRgb = 0x1;
// Room for the escaped style of the layer's HTML-properties record.
constexpr std::size_t kLayerStyleSize = 4096;

const char* Brace(const char* text) { return text != nullptr ? text : ""; }

bool IsLayerEnd(const RTRecordNode* n) {
  return n->signature == SIG_CD_END && EnclosedSignature(n) == SIG_CD_LAYER;
}

// What the header of one layer says, for its log line.
struct LayerHeader {
  const RTRecordNode* begin;
  bool complained = false;
};

void Complain(XMLProperties* p, LayerHeader& h, const RTRecordNode* n, const char* what) {
  (void)p;
  if (h.complained) return;
  h.complained = true;
  TaskLogMessage("PXMLL: the layer at record %lu has %s at record %lu; its declaration is left out",
                 0, static_cast<unsigned long>(h.begin->recordNumber), what,
                 static_cast<unsigned long>(n->recordNumber));
}

// One declaration "name: length; " of a length value at the offset. A length
// that is not a number, or of a unit no CSS length has, writes nothing.
void Length(XMLProperties* p, StartTag* tag, LayerHeader& h, const RTRecordNode* n, DWORD at,
            const char* name) {
  NotesLengthValue v;
  std::memcpy(&v, reinterpret_cast<const BYTE*>(n->data) + at, sizeof v);
  if (v.units > kLengthUnitChars) {
    Complain(p, h, n, "a length of an unknown unit");
    return;
  }
  if (v.units != 0 && !std::isfinite(v.length)) {
    Complain(p, h, n, "a length that is not a number");
    return;
  }
  char css[kLengthCssSize + 1] = {};
  LengthToCss(&v, css);
  if (css[0] == '\0') return;
  tag->StyleFormat("%s: %s; ", name, css);
}

void Declarations(XMLProperties* p, StartTag* tag, LayerHeader& h, const RTRecordNode* first,
                  const RTRecordNode* stop) {
  for (const RTRecordNode* n = first; n != stop && n != nullptr; n = n->next) {
    switch (n->signature) {
      case SIG_CD_POSITIONING: {
        if (n->data == nullptr || n->length < kTwoLengthsSize) {
          Complain(p, h, n, "a positioning record too short for its lengths");
          break;
        }
        const BYTE scheme =
            reinterpret_cast<const BYTE*>(n->data)[layout::CDPOSITIONING::kSchemeAt];
        tag->Style("position: ");
        tag->Style(scheme == kSchemeStatic     ? "static; "
                   : scheme == kSchemeRelative ? "relative; "
                   : scheme == kSchemeFixed    ? "fixed; "
                                               : "absolute; ");
        Length(p, tag, h, n, layout::CDPOSITIONING::kTopAt, "top");
        Length(p, tag, h, n, layout::CDPOSITIONING::kLeftAt, "left");
        tag->StyleFormat("z-index: %ld; ",
                  static_cast<long>(static_cast<int32_t>(
                      BoundedView(n).Dword(layout::CDPOSITIONING::kZIndexAt))));
        break;
      }
      case SIG_CD_BOXSIZE:
        if (n->data == nullptr || n->length < kTwoLengthsSize) {
          Complain(p, h, n, "a box-size record too short for its lengths");
          break;
        }
        Length(p, tag, h, n, layout::CDPOSITIONING::kTopAt, "width");
        Length(p, tag, h, n, layout::CDPOSITIONING::kLeftAt, "height");
        break;
      case SIG_CD_BACKGROUNDCOLOR:
        if (n->data != nullptr && n->length >= kColourSize &&
            (BoundedView(n).Word(layout::CDCOLOR::kColorAt + layout::COLOR_VALUE::kFlagsAt) &
             kColourRgb)) {
          const BYTE* c = reinterpret_cast<const BYTE*>(n->data) + layout::CDCOLOR::kColorAt +
                          layout::COLOR_VALUE::kComponent1At;
          tag->StyleFormat("background-color: rgb(%d,%d,%d); ", c[0], c[1], c[2]);
        }
        break;
      default:
        break;
    }
  }
}

// The layer has content when a record other than paragraph references and
// definitions, text effects and text colours comes before its END.
bool HasContent(const XMLProperties* p, const RTRecordNode* from, const RTRecordNode** end) {
  *end = nullptr;
  for (const RTRecordNode* n = from; InRun(p, n); n = n->next) {
    if (IsLayerEnd(n)) {
      *end = n;
      return false;
    }
    switch (n->signature) {
      case SIG_CD_PABREFERENCE:
      case SIG_CD_PABDEFINITION:
      case SIG_CD_TEXTEFFECT:
      case SIG_CD_COLOR:
        continue;
      default:
        return true;
    }
  }
  return false;
}

}  // namespace

STATUS PXMLL(XMLProperties* p, WORD nested_datatype, WORD level) {
  (void)nested_datatype;
  if (p == nullptr) return 0;
  if (DebugLevel() > kDebugSteps) TaskLogMessage("PXMLL - IN", 0);
  RTRecordNode* node = p->current_node;
  if (node == nullptr ||
      !((node->signature == SIG_CD_BEGIN && EnclosedSignature(node) == SIG_CD_LAYER) ||
        node->signature == SIG_CD_LAYER)) {
    return 0;
  }
  MoveCursorToEnd(p);
  // The header: the records up to the first END or paragraph break.
  RTRecordNode* stop = node->next;
  const RTRecordNode* id_name = nullptr;
  for (; InRun(p, stop) && stop->signature != SIG_CD_END && stop->signature != SIG_CD_PARAGRAPH;
       stop = stop->next) {
    if (id_name == nullptr && stop->signature == SIG_CD_IDNAME) id_name = stop;
  }
  if (!InRun(p, stop)) stop = nullptr;

  // One style attribute, written even when empty, between the template's
  // braces: the HTML-properties record's style first, then the header's
  // declarations.
  StartTag tag(p, "div", node);
  char style[kLayerStyleSize];
  AddElementAttributes(id_name, p, nullptr, &tag, style, sizeof style);
  tag.StyleAlways();
  tag.StyleForm('"', Brace(p->brace_open), Brace(p->brace_close));
  tag.Style(style);
  std::size_t kept = std::strlen(style);
  while (kept > 0 && style[kept - 1] == ' ') --kept;
  if (kept > 0 && style[kept - 1] != ';') tag.Style("; ");
  LayerHeader header{node};
  Declarations(p, &tag, header, node->next, stop);
  tag.Write();
  const DWORD depth = OpenElementDepth(p);
  PushOpenElement(p, "</div>");

  // The content starts at the paragraph break that ended the header, or
  // after the END that did; an END of the layer itself ends an empty layer.
  STATUS status = 0;
  const RTRecordNode* layer_end = nullptr;
  const bool content = stop != nullptr && !IsLayerEnd(stop) && HasContent(p, stop->next, &layer_end);
  if (stop != nullptr && IsLayerEnd(stop)) layer_end = stop;
  if (content) {
    p->current_node = stop->signature == SIG_CD_END ? stop->next : stop;
    MoveCursorToEnd(p);
    // The box's content starts at its top: the paragraph break that ended
    // the header writes no line.
    p->stream.break_suppressed = 1;
    status = PrXMLStr(p, SIG_CD_LAYER, level, kRenderFull);
  } else {
    p->current_node = layer_end != nullptr ? layer_end->next : nullptr;
  }
  MoveCursorToEnd(p);
  CloseOpenElementsDownTo(p, depth);
  if (DebugLevel() > kDebugSteps) TaskLogMessage("PXMLL - OUT", 0);
  p->stream.break_suppressed = 0;
  if (status != 0 && p->output_status == 0) {
    // The content's failure ends with the layer: the render goes on after it.
    TaskLogMessage("PXMLL: the layer at record %lu could not be rendered whole (status %u)", 0,
                   static_cast<unsigned long>(node->recordNumber), static_cast<unsigned>(status));
    CountLeftOut(p, SignatureKind(SIG_CD_LAYER), node);
    return 0;
  }
  return p->output_status != 0 ? p->output_status : status;
}

// A layer's BEGIN: PXMLL takes the layer, its END included. The layer
// counters are kept here; an empty layer's END is consumed by PXMLL, so the
// depth is given back here as well.
Next LayerArm(ElementCall& c) {
  XMLProperties* p = c.p;
  const WORD depth = p->stream.layer_depth;
  ++p->stream.layer_depth;
  const WORD inner = static_cast<WORD>(c.level + 1);
  if (p->stream.layer_base_level == 0) p->stream.layer_base_level = inner;
  const STATUS st = PXMLL(p, c.dt, inner);
  if (inner <= p->stream.layer_base_level) p->stream.layer_base_level = 0;
  p->stream.layer_depth = depth;
  if (st != 0) c.status = st;
  return Next::kGoOn;
}

}  // namespace qv
