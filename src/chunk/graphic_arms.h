// The per-record arms of the graphic operations: old bitmaps turned into
// GIF image records (action 2807) and graphics moved between the item and
// the note's attachments (action 68).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// Action 2807, per record: a bitmap header (not behind a storage link) is
// converted into GIF image records in its place and dropped; a conversion
// that fails is logged "Unable to convert bitmap graphic", the record kept
// and its status returned. Bitmap segments, colour, pattern and
// transparency tables are dropped; every other record is kept.
STATUS BitmapToGifRecord(WORD signature, RTActionContext* ctx, bool* drop);

// Action 68, per record, with the option text "inline" or "storage" (case
// ignored; any other changes nothing). A graphic record is looked past to
// the first record of image data, text, hotspot end or storage link:
// "inline" restores the graphic that a storage link (of an attachment)
// there names, in place of the graphic record, the link and the bitmap
// header behind it; "storage" moves a graphic followed by image data
// (its run of data records behind it) into an attachment of the note
// (StoreGraphicAsAttachment), which emits what stays in its place. A
// record that belongs to a graphic so moved is dropped; every other record
// is kept. A failure is the record's status (the walk ends, the body stays).
STATUS GraphicStorageRecord(WORD signature, RTActionContext* ctx, bool* drop);

}  // namespace qv
