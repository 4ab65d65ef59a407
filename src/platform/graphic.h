// Graphic conversion: stored bitmap records (bitmap header, segments, colour,
// pattern and transparency tables) converted into a GIF image.
#pragma once
#include "platform/types.h"

namespace qv {

// Receives the whole converted image in one call.
using GraphicOutput = STATUS (*)(void* context, const BYTE* bytes, DWORD length);

// Adds one record in stored form; the first call (with *conversion
// NULLHANDLE) creates the conversion. A transparency table that the conversion
// cannot use gives 1173, which callers take as success.
// The stored layout of old bitmaps is not public, so this platform converts
// none: every call answers ERR_QV_BITMAP_CONVERSION, creates nothing and
// leaves *conversion as it was; GraphicWrite and GraphicFree accept no
// handle (ERR_QV_INVALID_HANDLE). Callers keep the bitmap records.
STATUS GraphicAddRecord(DHANDLE* conversion, const BYTE* record, DWORD length);
// Converts the records added so far to GIF and hands the image to output.
STATUS GraphicWrite(DHANDLE conversion, GraphicOutput output, void* context);
// Releases a conversion.
STATUS GraphicFree(DHANDLE conversion);

}  // namespace qv
