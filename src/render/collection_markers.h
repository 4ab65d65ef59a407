// Context markers in a render bound to a collection: the texts the
// collection's export writes between its documents ("[<!--$hDB=...-->...]",
// "[<!--$hNote=...-->]") switch the note the render stands on, so the
// pictures, attachments and field values that follow are that document's.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Acts on the text record at current_node when it is a marker the bound
// collection wrote and whose handles are the collection's (media/
// context_markers.h): a database marker closes the note an earlier marker
// opened, opens the named document by universal id as the item's
// evaluation note and, outside a MIME part, writes the navigation-bar
// picture "capsulenavbar.jpg" once into the image folder; a note marker
// makes its note the evaluation note. The marker's inner text is written
// as it stands (an HTML comment, NULs as blanks). True when the record was
// such a marker; false for any other text (a text of a marker's form that
// is not acted on is logged), which the caller renders as ordinary text.
// *status takes the failure of opening the document or writing the
// picture, which ends the render.
bool RenderContextMarker(XMLProperties* props, STATUS* status);

// The end of the outermost render: the note a marker opened is closed and
// the item's evaluation note is given back as it was before the first
// marker.
void EndContextMarkers(XMLProperties* props);

}  // namespace qv
