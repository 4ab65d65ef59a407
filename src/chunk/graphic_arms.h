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

}  // namespace qv
