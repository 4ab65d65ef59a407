// Graphic conversion: stored bitmap records (bitmap header, segments, colour,
// pattern and transparency tables) converted into a GIF image.
#pragma once
#include "platform/types.h"

namespace qv {

// Receives the whole converted image in one call.
using GraphicOutput = STATUS (*)(void* context, const BYTE* bytes, DWORD length);

// A transparency table of which only the first colour is kept (a GIF has
// one transparent colour); callers take it as success.
constexpr STATUS kGraphicTransparencyPartial = 1173;

// Largest bitmap converted, in pixels (width x height).
constexpr unsigned long kGraphicMaxPixels = 16UL * 1024 * 1024;

// Adds one record in stored (canonical) form, length bytes of which record's
// own length field may use no more. The first call (with *conversion
// NULLHANDLE) must add the bitmap header (0x95) and creates the conversion;
// later calls add its segments (0x96), colour table (0x97), pattern table
// (0x98) and transparency table (0xC5) in any order. A header outside its
// limits (width or height 0, more than kGraphicMaxPixels, bits per pixel not
// 1, 8 or 16 with their sample layout, more than 256 colours or 64 patterns)
// gives ERR_QV_BITMAP_HEADER and creates nothing; a record shorter than its
// fixed part or its own length gives ERR_QV_BITMAP_RECORD; a record of
// another signature, or a second table of a kind, ERR_QV_BAD_ARGUMENT. A
// transparency table with more than one colour gives
// kGraphicTransparencyPartial (its first colour is used).
STATUS GraphicAddRecord(DHANDLE* conversion, const BYTE* record, DWORD length);

// Decodes the records added so far and hands the GIF to output (its status
// is the result). A run written longer than what is left of its scan line
// is cut at the line's end; the next run begins the next line. Damaged data
// is drawn as far as it goes: the rows decoded whole as stored, the rest
// transparent; *damage (when given) names the fault, NOERROR for a whole
// bitmap:
//   ERR_QV_BITMAP_LINE_COUNT  the segments' scan lines do not add up to the
//                             height, or the segments are not as many as the
//                             header counts;
//   ERR_QV_BITMAP_RUN         a run passes the end of its segment's data;
//   ERR_QV_BITMAP_SHORT_LINE  a segment's data ends inside a scan line, or
//                             holds bytes behind its last scan line;
//   ERR_QV_BITMAP_INDEX       a colour or pattern index outside the table
//                             present (or outside the 16 standard colours
//                             when an 8-bit bitmap has no colour table).
// ERR_QV_INVALID_HANDLE for a handle that is no conversion.
STATUS GraphicWrite(DHANDLE conversion, GraphicOutput output, void* context,
                    STATUS* damage = nullptr);

// Releases a conversion (ERR_QV_INVALID_HANDLE for any other handle).
STATUS GraphicFree(DHANDLE conversion);

}  // namespace qv
