// The graphic renderer: one graphic of a rich-text item (a graphic record
// 0x0099 and the run of records that belong to it: image header, bitmap
// header, alt text, alignment, attributes, image map, frame) becomes one
// img element, preceded by its image map when it has one and followed by
// the closing markup of an attachment caption when it is the icon of an
// attachment link. What the src attribute holds, and the image files,
// parts and resources behind it, is the source step (render/graphics/graphic_source.h).
//
// A graphic the renderer cannot complete (no image data, header or storage
// link where one is needed, a picture that cannot be converted or read) is
// left out whole: no img is begun for it, a log line names its record and
// the reason, and the render counts it as left out so that a mail writer
// refuses to send the mail without it.
#pragma once
#include "platform/types.h"
#include "session/xmlprops.h"

namespace qv {

// Renders the graphic at props->current_node (a graphic record) and leaves
// current_node on the last record of its run that it consumed (the caller's
// loop goes on behind it). nested_datatype and nesting_level follow the
// renderer's calling convention and are not used. Returns 0 (also when the
// graphic is suppressed, ignored or left out, and when a file or resource
// could not be saved: the element is still complete, the failure logged);
// 263 when a tracked allocation fails or the output buffer is exhausted.
STATUS PXMLGr(XMLProperties* props, WORD nested_datatype, WORD nesting_level);

}  // namespace qv
