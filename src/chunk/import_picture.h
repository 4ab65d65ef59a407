// Action 2352's picture, filter and CD-file imports (chunk/import_file.cpp
// chooses the branch).
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The image file at path as graphic records (1 GIF for ".gif", 3 PNG for
// ".png", 2 JPEG otherwise), with "AltText=" of the session's current
// insertion options as its alternate text.
STATUS ImportNativeImage(const char* path, RTActionContext* ctx);

}  // namespace qv
