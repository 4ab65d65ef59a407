// Horizontal rules. A rule of rich text is one record (0xFFC9), perhaps
// followed by a colour record (0x00D2) that carries its colour or the two
// colours of a vertical gradient. It becomes one complete hr element at the
// end of the output; nothing open is closed (a rule inside an open
// paragraph stays inside it).
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// The rule arm of the record loop, with current_node on the rule record:
// writes "<hr" with the alignment of the paragraph it stands in, the
// old-style width and size (StandardFontTags=) or CSS sizes, noshade, and
// its background colour or gradient, then ">" (" />" in XHTML). A height
// above 0 twips is at least 1 pixel. A colour index past the palette (the
// builder's "none", 0xFFFF, among them) writes no colour. A record shorter
// than its 16-byte layout writes nothing and is logged. Leaves
// current_node on the next record (a colour record after the rule is met
// next and passed over by the loop).
void RenderHorizontalRule(XMLProperties* props);

}  // namespace qv
