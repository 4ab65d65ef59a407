// The page of a note: its paper colour (the background image is in
// background.cpp).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "options/colors.h"
#include "platform/canon.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "render/frame.h"

namespace qv {
namespace {

constexpr DWORD kWhiteRgb = 0xFFFFFF;
constexpr long kPaperColorWhiteIndex = 1;  // $PaperColor's white: no colour of its own

// The colour record of $PaperColorEx (a stored colour record after the item's
// type word): true and its red-low packed value when it can be read.
bool PaperColorEx(NOTEHANDLE note, DWORD* rgb) {
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, "$PaperColorEx", 0, &item, &type, &value, &length) != NOERROR) return false;
  if (length < sizeof(WORD) + CanonSize(CANON_CDCOLOR)) return false;
  const auto* bytes = static_cast<const char*>(MemLock(value));
  if (bytes == nullptr) return false;
  BYTE record[16] = {};
  const char* cursor = bytes + sizeof(WORD);
  const bool read = CanonHostSize(CANON_CDCOLOR) <= sizeof record &&
                    CanonRead(&cursor, CANON_CDCOLOR, record, 1) == NOERROR;
  MemUnlock(value);
  if (!read) return false;
  // Header (signature and length bytes), flags word, red, green, blue.
  *rgb = RgbValue(record[4], record[5], record[6]);
  return true;
}

// The palette entry of $PaperColor: true when its number selects a colour
// (not white's 1, below 240; an unreadable number counts as 1).
bool PaperColorIndex(NOTEHANDLE note, DWORD* rgb) {
  double number = 0;
  if (!ItemGetNumber(note, "$PaperColor", &number) || !std::isfinite(number) || number < 0 ||
      number >= kPaletteSize) {
    return false;
  }
  const long index = static_cast<long>(number);
  if (index == kPaperColorWhiteIndex) return false;
  *rgb = PaletteRgb(static_cast<WORD>(index));
  return true;
}

bool PaperColor(NOTEHANDLE note, DWORD* rgb) {
  if (note == NULLHANDLE) return false;
  return PaperColorEx(note, rgb) || PaperColorIndex(note, rgb);
}

}  // namespace

DWORD GetPaperColorRgb(NOTEHANDLE note) {
  DWORD rgb = kWhiteRgb;
  return PaperColor(note, &rgb) ? rgb : kWhiteRgb;
}

void GetPaperColorHex(NOTEHANDLE note, char* out) {
  if (out == nullptr) return;
  DWORD rgb = kWhiteRgb;
  if (!PaperColor(note, &rgb)) rgb = kWhiteRgb;
  std::snprintf(out, kPageBackgroundSize, "#%02x%02x%02x", RgbRed(rgb), RgbGreen(rgb),
                RgbBlue(rgb));
}

}  // namespace qv
