// The numbering and content ids of attachment icon parts.
#include "media/attachment_icons.h"

#include <cstdio>

namespace qv {

WORD NextAttachmentIconNumber(WORD* count) {
  if (count == nullptr) return 0;
  if (*count < 0xFFFF) ++*count;
  return *count;
}

std::size_t AttachmentIconContentId(WORD number, char* out, std::size_t size) {
  if (out == nullptr) return 0;
  if (size < kAttachmentIconIdSize) {
    if (size > 0) out[0] = '\0';
    return 0;
  }
  const int n = std::snprintf(out, size, "ATTIMG_%u", static_cast<unsigned>(number));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace qv
