// Form controls in an EPUB page. The page is XHTML without the forms
// module (no form, input, select, option, fieldset, label, textarea or
// button is valid there), so a read-only control is written as what it
// shows: a framed span holding its value or its choices, each choice of a
// keyword field behind a mark that tells whether it is chosen. Nothing of
// the control's text is left out.
#pragma once
#include "session/xmlprops.h"

namespace qv {

// Whether the render writes controls as text (an EPUB page).
bool ControlsAsText(const XMLProperties* props);

// The frame of a control written as text, a style declaration.
inline constexpr const char* kControlFrameStyle = "border:1px solid #a0a0a0;padding:1px 2px;";

// Writes the mark of a choice and a no-break space: a ballot box, ticked
// when chosen, or for a choice of one (a radio button, a single-choice
// list) a circle, filled when chosen.
void WriteChoiceMark(XMLProperties* props, bool one_of_many, bool chosen);

}  // namespace qv
