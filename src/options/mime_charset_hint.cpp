// The process-wide charset hint of the MIME part reader.
#include "options/mime_charset_hint.h"

namespace qv {

char MimeCharsetHint[kMimeCharsetHintSize] = {};

}  // namespace qv
