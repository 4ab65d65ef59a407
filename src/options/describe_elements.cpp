// The describers of horizontal rules and layer positions. See describe.h.
#include <climits>
#include <cstdint>

#include "options/colors.h"
#include "options/describe.h"
#include "options/describe_internal.h"
#include "options/lengths.h"
#include "options/values_internal.h"
#include "records/layouts.h"
#include "records/rtnotes.h"
#include "records/signatures.h"

namespace qv {

using describe::Asked;
using describe::MarkDone;
using describe::Result;
using describe::Wanted;
namespace rp = rule_property;
namespace lp = layer_property;

namespace {

// Turns a palette index into its hex text. The rule's colour and its gradient colour share it; the
// caller writes the quotes around it.
void HexColour(WORD index, DescribedText* out) {
  char text[kColorTextSize];
  ColorToText(index, text, kColorTextHex);
  out->Append(text);
}

}  // namespace

STATUS DescribeHorizontalRule(const RTRecordNode* record, const DescribeRequest& request,
                              DescribedText* out) {
  if (out == nullptr || record == nullptr || record->signature != SIG_CD_HRULE) return NOERROR;
  const HorizontalRuleView view(record);
  if (!view.Whole()) return NOERROR;
  const DWORD flags = view.flags();

  // Flag items follow one pattern: a set flag is written in any request, a clear one only when the
  // property is asked for by its own index, so "all" lists no defaults. The property is marked
  // done in both cases, and a later rule record sharing the flags then adds nothing for it.
  if (Wanted(request, rp::kFitToWindow)) {
    if (flags & kRuleFitToWindow)
      out->Append("FitToWindow='Yes' ");
    else if (request.property == rp::kFitToWindow)
      out->Append("FitToWindow='No' ");
    MarkDone(request, rp::kFitToWindow);
  }
  if (Wanted(request, rp::kNo3DShadow)) {
    if (flags & kRuleNo3DShadow)
      out->Append("No3DShadow='Yes' ");
    else if (request.property == rp::kNo3DShadow)
      out->Append("No3DShadow='No' ");
    MarkDone(request, rp::kNo3DShadow);
  }
  if (Wanted(request, rp::kUseColor)) {
    if (flags & kRuleUseColor) {
      out->Append("Color='");
      const RTRecordNode* next = record->next;
      // The colour record counts only when it directly follows the rule. With any other neighbour,
      // or none, the flags are 0 and the rule's own palette index is written.
      const WORD colour_flags =
          next != nullptr && next->signature == SIG_CD_COLOR ? ColorView(next).color().flags() : 0;
      // The system flag is tested first, so it wins when both flags are set.
      if (colour_flags & kColorFlagSystem)
        out->Append("system");
      else if (colour_flags & kColorFlagNoColor)
        out->Append("none");
      else
        HexColour(view.color(), out);
      out->Append("' ");
    } else if (request.property == rp::kUseColor) {
      out->Append("Color='none' ");
    }
    MarkDone(request, rp::kUseColor);
  }
  if (Wanted(request, rp::kUseGradient)) {
    if (flags & kRuleUseGradient) {
      out->Append("GradientColor='");
      HexColour(view.gradient_color(), out);
      out->Append("' ");
    } else if (request.property == rp::kUseGradient) {
      out->Append("GradientColor='none' ");
    }
    MarkDone(request, rp::kUseGradient);
  }
  // Width and height keep no done flags.
  if (Asked(request, rp::kWidth)) {
    // The same field has two meanings: with the fit flag a width of 50 is written as '50%',
    // without it the value is divided by 1440, so 2160 becomes '1.5'.
    if (flags & kRuleFitToWindow)
      out->Format("Width='%d%%' ", static_cast<int>(view.width()));
    else
      out->Format("Width='%3.1f' ", static_cast<double>(static_cast<float>(view.width()) / 1440.0f));
  }
  // The fit flag does not affect the height, which is divided by 1440 in either case: 720 gives
  // '0.5'.
  if (Asked(request, rp::kHeight))
    out->Format("Height='%3.1f' ", static_cast<double>(static_cast<float>(view.height()) / 1440.0f));
  return Result(out);
}

STATUS DescribeLayerPosition(const RTRecordNode* record, const DescribeRequest& request,
                             DescribedText* out) {
  if (out == nullptr || record == nullptr || record->signature != SIG_CD_POSITIONING)
    return NOERROR;
  const PositioningView view(record);
  if (!view.Whole()) return NOERROR;

  // The order of these blocks is the order of the keys in the text; it does not follow the
  // property indices.
  if (Wanted(request, lp::kZIndex)) {
    out->Format("ZIndex=%d ", static_cast<int>(view.z_index()));
    MarkDone(request, lp::kZIndex);
  }
  if (Wanted(request, lp::kScheme)) {
    const BYTE scheme = view.scheme();
    // Values other than 0, 2 and 3 are written as absolute.
    out->Append(scheme == 0   ? "Scheme=static "
                : scheme == 2 ? "Scheme=relative "
                : scheme == 3 ? "Scheme=fixed "
                              : "Scheme=absolute ");
    MarkDone(request, lp::kScheme);
  }
  // Stored offsets may be anything (NaN, 1e300): their integer part is
  // taken within the range of a 32-bit number.
  if (Wanted(request, lp::kBrowserLeftOffset)) {
    // The cast to long matches %ld, and the limits passed keep the value within what a long holds
    // on any platform.
    out->Format("BrowserLeftOffset=%ld ",
                static_cast<long>(values::ClampToInteger(view.browser_left_offset(), INT_MIN, INT_MAX)));
    MarkDone(request, lp::kBrowserLeftOffset);
  }
  if (Wanted(request, lp::kBrowserRightOffset)) {
    out->Format("BrowserRightOffset=%ld ", static_cast<long>(values::ClampToInteger(
                                               view.browser_right_offset(), INT_MIN, INT_MAX)));
    MarkDone(request, lp::kBrowserRightOffset);
  }
  struct Side {
    int index;
    const char* key;
    DWORD at;
  };
  // Each row ties a property index to its key, opening quote included, and to the byte offset of
  // its length in the record, so one loop serves both sides.
  const Side sides[] = {{lp::kTop, "Top='", layout::CDPOSITIONING::kTopAt},
                        {lp::kLeft, "Left='", layout::CDPOSITIONING::kLeftAt}};
  for (const Side& side : sides) {
    if (!Wanted(request, side.index)) continue;
    // Starts as an empty string, so the append below has a terminated text even if the conversion
    // writes nothing.
    char css[2 * kLengthCssSize] = "";
    // The conversion gets a bare pointer and no record length, so the Whole test at the top has to
    // come before it.
    LengthToCss(view.RecordData() + side.at, css);
    out->Append(side.key);
    out->Append(css);
    out->Append("' ");
    MarkDone(request, side.index);
  }
  return Result(out);
}

}  // namespace qv
