// Numbers as text by a stored number format.
#pragma once
#include "platform/types.h"

namespace qv {

// A stored number format (4 bytes).
struct NUMBERFORMAT {
  BYTE Digits = 0;
  BYTE Format = 0;  // NUMBER_FORMAT_*
  BYTE Attributes = 0;
  BYTE Unused = 0;
};
constexpr BYTE NUMBER_FORMAT_GENERAL = 0;
constexpr BYTE NUMBER_FORMAT_FIXED = 1;
constexpr BYTE NUMBER_FORMAT_SCIENTIFIC = 2;
constexpr BYTE NUMBER_FORMAT_CURRENCY = 3;

// Writes value as text by format (null: general) into buffer (at most size-1
// characters and a NUL); *length (may be null) receives the length. Callers
// fall back to "%g" when this fails.
STATUS NumberToText(const NUMBERFORMAT* format, double value, char* buffer,
                    WORD size, WORD* length);

}  // namespace qv
