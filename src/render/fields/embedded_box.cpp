// The placeholder box style of embedded views and controls.
#include "render/fields/embedded_box.h"

#include "options/colors.h"
#include "records/layouts.h"
#include "render/element_attributes.h"
#include "render/render_output.h"
#include "render/start_tag.h"

namespace qv {
namespace {

// Placeholder records (0xFFEA): flags at 8, width at 12, height at 14, the
// background colour at 38 and the text colour at 44 (each a colour value:
// flags, then red, green, blue).
constexpr DWORD kColourValueLength = 6;
constexpr DWORD kFlagPercent = 0x1;
constexpr DWORD kFlagScroll = 0x8;
constexpr DWORD kFlagHeight = 0x4000;
constexpr DWORD kTwipsPerInch = 1440;
constexpr DWORD kFullWidth = 100;

// Writes "NAME:rgb(r,g,b);" for a colour value with its RGB flag and
// without the system flag.
void WriteColour(StartTag& tag, const RTRecordNode* n, DWORD at, const char* name) {
  if (n->data == nullptr || n->length < at + kColourValueLength) return;
  const WORD flags = BoundedView(n).Word(at);
  if (!(flags & kColorFlagRgb) || (flags & kColorFlagSystem)) return;
  const BYTE* c = reinterpret_cast<const BYTE*>(n->data) + at + 2;
  tag.StyleFormat("%s:rgb(%d,%d,%d);", name, c[0], c[1], c[2]);
}

}  // namespace

BoxSize PlaceholderSize(const RTRecordNode* placeholder) {
  BoxSize size;
  if (placeholder == nullptr) return size;
  size.width = PlaceholderView(placeholder).width();
  size.height = PlaceholderView(placeholder).height();
  size.percent = (PlaceholderView(placeholder).flags() & kFlagPercent) != 0;
  return size;
}

void WritePlaceholderStyle(XMLProperties* p, StartTag& tag, const RTRecordNode* placeholder,
                           const RTRecordNode* border) {
  if (p == nullptr || placeholder == nullptr) return;
  const DWORD flags = PlaceholderView(placeholder).flags();
  const BoxSize size = PlaceholderSize(placeholder);
  tag.StyleForm('"');
  tag.StyleAlways();
  WriteColour(tag, placeholder, layout::CDPLACEHOLDER::kColorRGBAt, "color");
  WriteColour(tag, placeholder, layout::CDPLACEHOLDER::kBackgroundColorAt, "background-color");
  if (size.percent && size.width <= kFullWidth) {
    // A full width is written as 99 per cent: the box's border stays inside.
    tag.StyleFormat("width:%lu%%;",
                    static_cast<unsigned long>(size.width == kFullWidth ? kFullWidth - 1 : size.width));
  } else if (!size.percent && size.width > kFullWidth) {
    tag.StyleFormat("width:%4.2fin;", static_cast<double>(static_cast<float>(size.width) / kTwipsPerInch));
  }
  if ((flags & kFlagHeight) && size.height != 0) {
    tag.StyleFormat("height:%4.2fin;", static_cast<double>(static_cast<float>(size.height) / kTwipsPerInch));
  }
  if (flags & kFlagScroll) tag.Style("overflow-y:scroll;");
  if (border != nullptr) {
    char css[kBoxCssSize];
    tag.Style(WriteBorderBoxCss(border, p, css, sizeof css));
  }
}

}  // namespace qv
