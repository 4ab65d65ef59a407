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

// A file through an import filter, else as a CD file: the filter NOTES.INI
// registers for the hint (when given), else for the path's extension, runs
// (an image keeps its own bytes; with "AltText=" in the insertion options a
// BEGIN comes first and the alternate text and END after) and its CD file
// is appended (ImportCDFile) and removed; without a filter the file is appended as a CD file when the hint or the
// path ends in ".CD" (case ignored). 1028 when
// none of these applies; else the filter's or the import's status.
STATUS ImportThroughFilter(const char* path, const char* hint, RTActionContext* ctx);

}  // namespace qv
