// The converter connecting an item calls for a MIME body
// (item/mime_convert_hook.h): ConvertFromMIMEBackend of the item's own note
// and name, without options.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTItem;

WORD ConvertMimeBodyOfItem(VexilRTItem* item);

}  // namespace qv
