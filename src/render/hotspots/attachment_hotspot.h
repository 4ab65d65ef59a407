// The attachment step of the hotspot renderer: an attached file sits in
// rich text as a hotspot of type 4 or 10 (0xFFA9) whose data names it (its
// stored name, then the file name shown, each ending at a NUL or at the
// data's end); the records inside the hotspot draw its icon. The step
// writes what stands for the file, by AttachmentHandling=: an italic note
// ("Attached file: ", or SeeAttachedMsg=), a link to the file on the server,
// a link to a copy written beside the page, or a link around an icon part
// of a MIME message ("cid:ATTIMG_%d", media/attachment_icons.h). It marks
// the hotspot (graphic.attachment_icon_open) so that the graphic renderer
// knows the attachment's icon follows.
//
// Every name is read within the record and the hotspot's data; a name
// written to disk never leaves the attachment directory (separators become
// "_", "|" ends it, ".", ".." and empty names are refused), and the file is
// created new beside its path and renamed into place, so that nothing the
// path names is followed or written through. A file that cannot be written
// falls back to the note, with a log line, and the render goes on.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

enum class AttachmentStep {
  kStepped,     // the begin record was stepped over; no link is open
  kLinkOpened,  // a link was opened ("</a>" pushed): the hotspot end closes it
  kToEnd,       // the hotspot's content is skipped: the current node is on
                // its end record (or past the run)
};

// The attachment step for the 0xFFA9 record at the current node (type 4 or
// 10). Leaves the current node as *step says. Returns 0, or 263 when memory
// for the attachment appendix runs out (the hotspot then ends).
STATUS RenderAttachmentHotspot(XMLProperties* props, AttachmentStep* step);

// Writes the "Attached images" appendix that ImageAttachmentsAtBottom=
// collected, and frees it: its place holders "<[name]>" are filled with
// the base64 text of the attachment of that name when DataImages= is on
// and copied unchanged otherwise. The base64 text is rendered output like
// the rest: it goes through the sink (encoded with the part's transfer
// encoding, flushed as due) to the render's destination, or stays in the
// buffer. An image that cannot be written is logged. Nothing happens
// without an appendix. Returns the status of the output (263 when the text
// does not fit a buffer without a destination).
STATUS WriteAttachmentAppendix(XMLProperties* props);

// Frees the appendix unwritten (a render that failed).
void FreeAttachmentAppendix(XMLProperties* props);

}  // namespace qv
