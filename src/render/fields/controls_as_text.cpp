// ControlsAsText and WriteChoiceMark: form controls of an EPUB page as text.
#include "render/fields/controls_as_text.h"

#include "render/render_output.h"

namespace qv {

bool ControlsAsText(const XMLProperties* p) { return RenderOptionOn(p, ropt::EPubPage); }

void WriteChoiceMark(XMLProperties* p, bool one_of_many, bool chosen) {
  // U+25C9 fisheye, U+25CB white circle, U+2611 ballot box with check,
  // U+2610 ballot box; references, so the page's encoding does not matter.
  if (one_of_many) {
    OutText(p, chosen ? "&#x25C9;&#160;" : "&#x25CB;&#160;");
  } else {
    OutText(p, chosen ? "&#x2611;&#160;" : "&#x2610;&#160;");
  }
}

}  // namespace qv
