// The hotspot renderer: PXMLH renders one hotspot, the run of records
// between a hotspot begin (0xFF7E, 0xFFA9, 0xFFAD) and its hotspot end
// (0x007F, 0x00AA, 0x00AE), often wrapped in a BEGIN/END pair. It looks at
// the begin record, writes the opening markup (most often an anchor
// element), lets the stream renderer render the visible content, keeps the
// link open across that content (re-opening it after nested markup such as
// a paragraph break closed it) and closes everything at the hotspot end.
//
// Link kinds: web links (a URL, stored or computed by a formula), links
// inside the document, and links to documents, views and databases
// (render/hotspots/doclink.h). A link's href never ends its attribute and never
// carries a script scheme ("javascript:", "vbscript:", "data:") taken from
// the note: such a link keeps its text and gets no anchor, with a log line.
//
// Attached files go to the attachment step (render/hotspots/attachment_hotspot.h),
// sections to the section step (render/sections/sections.h). A popup's content
// renders inside an abbr element titled with its text; a computed text
// shows its formula's result in its first text run's font (its stored text
// when the formula cannot be evaluated, with a log line); the button
// records of a button hotspot, embedded views and embedded controls go to
// their renderers (render/fields/embedded.h); a scripted area leaves the note
// " (disabled ... script)" after the next text run. A control that cannot
// be written is named in the log and counted as left out.
//
// Every record is read within its length: nothing is read past a record.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Renders the hotspot at the render context's current node: a hotspot begin
// record, or a BEGIN record enclosing one (which is stepped over).
// datatype: the nested datatype the caller renders (passed on to the nested
// stream-renderer calls); level: the caller's nesting level + 1.
// On return current_node is on the first record after the hotspot (after
// its end record, a second 0x00AA end that follows it at once, and an END
// record enclosing a hotspot signature); a return in the middle of a table
// (a cell or table end at a level above 0) or at an END that closes the
// caller's group leaves it on that record. Returns 0, or the status of a
// nested render that failed (the caller ends its record loop with it).
STATUS PXMLH(XMLProperties* props, WORD datatype, WORD level);

// Opens the innermost hotspot link again when nested markup closed it: the
// stream renderer calls it before it writes a text run or a graphic inside
// a hotspot, so that the link holds all of its text.
void ReopenHotspotLink(XMLProperties* props);

// 1 when a link may name the target frame of length bytes: a name starting
// with "_" only when it is "_blank", "_top", "_self" or "_parent" (any
// case, exactly that long); any other name unless the render is an EPUB
// page (which refuses named frames). 0 for a missing context or name or a
// length of 0.
int IsAllowedTargetFrame(const XMLProperties* props, const char* name, DWORD length);

}  // namespace qv
