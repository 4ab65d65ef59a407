// Graphic conversion of old bitmap records. The stored format of those
// bitmaps (segments, colour and pattern tables) is not public, so no
// conversion is ever made: GraphicAddRecord refuses with a status of its own
// and the callers keep the bitmap records as they are.
#include "platform/graphic.h"

#include "platform/status.h"

namespace qv {

STATUS GraphicAddRecord(DHANDLE* /*conversion*/, const BYTE* /*record*/, DWORD /*length*/) {
  // *conversion is left as given: no conversion is created.
  return ERR_QV_BITMAP_CONVERSION;
}

// There are no conversions to write or release.
STATUS GraphicWrite(DHANDLE, GraphicOutput, void*) { return ERR_QV_INVALID_HANDLE; }
STATUS GraphicFree(DHANDLE) { return ERR_QV_INVALID_HANDLE; }

}  // namespace qv
