// The slot of the MIME body converter (mime_convert_hook.h).
#include "item/mime_convert_hook.h"

namespace qv {

ItemMimeConverter& ItemMimeConvertHook() {
  static ItemMimeConverter converter = nullptr;
  return converter;
}

}  // namespace qv
