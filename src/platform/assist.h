// The image assistant library: attachment icons with a caption, and the size
// of a remote image.
#pragma once
#include "platform/types.h"

namespace qv {

// Writes into out (capacity *length bytes) a GIF icon for an attachment with
// caption under it, and sets *length to the GIF's length. icon is null (the
// library's own icon) or "CUSTOM," (also "GIF,") followed by the base64 text
// of a GIF; layout, point_size, extension (the caption's last '.'), colour
// ("rgba(r,g,b,a)" or null) and font describe the caption. *width and
// *height (may be null) receive the picture's size.
STATUS AnnotateGifToBuffer(const char* icon, const char* caption, BYTE* out,
                           DWORD* length, int layout, int point_size,
                           const char* extension, const char* colour,
                           const char* font, WORD* width, WORD* height);

// Pixel size of the image at url; 0 and 0 when it is not known.
STATUS GetImageSizeFromURL(const char* url, WORD* width, WORD* height);

}  // namespace qv
