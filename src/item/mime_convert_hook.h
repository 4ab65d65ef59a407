// How connecting an item converts a MIME body: the editing layer above the
// item installs the converter (the HTML import of the body into rich text).
// Until it is installed a MIME body is left as it is, unconnected.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTItem;

// Converts the MIME body the item is named to into rich text in place: 0
// (IsConnected tells whether it became rich text), 14409 when the body
// stays MIME because it cannot be converted whole, or another failure with
// the body left as MIME.
using ItemMimeConverter = WORD (*)(VexilRTItem* item);

// The process-wide converter; null until the editing layer installs it.
ItemMimeConverter& ItemMimeConvertHook();

}  // namespace qv
