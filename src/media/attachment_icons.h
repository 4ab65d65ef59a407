// The icon parts of attachments in MIME output. The renderer gives each
// attachment hotspot it writes with an icon part the next number of its
// generation, and the MIME writer supplies the parts under the same names:
// the content id is "ATTIMG_" followed by the number, in decimal. Both
// sides name and count the parts here, so that a page's "cid:" references
// and the message's parts always agree.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qv {

// Room for a content id of any WORD number and its NUL ("ATTIMG_65535").
constexpr std::size_t kAttachmentIconIdSize = 16;

// The number of the next attachment icon of a generation: *count (0 at the
// start of each generation) is raised first and its new value returned, so
// the first icon is 1. A count at 65,535 stays there.
WORD NextAttachmentIconNumber(WORD* count);

// Writes the content id of the icon numbered number ("ATTIMG_3", without
// "cid:" or angle brackets) into out, NUL-terminated. Returns its length;
// 0 (with out empty when size > 0) when out is null or shorter than
// kAttachmentIconIdSize.
std::size_t AttachmentIconContentId(WORD number, char* out, std::size_t size);

}  // namespace qv
