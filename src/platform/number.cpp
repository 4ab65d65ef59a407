// Numbers as text by a stored number format.
#include "platform/number.h"

#include "platform/status.h"

#include <cmath>
#include <cstdio>

namespace qv {

STATUS NumberToText(const NUMBERFORMAT* format, double value, char* buffer,
                    WORD size, WORD* length) {
  if (length != nullptr) *length = 0;
  if (buffer == nullptr || size == 0) return ERR_QV_BAD_ARGUMENT;
  buffer[0] = '\0';
  if (!std::isfinite(value)) return ERR_QV_BAD_ARGUMENT;
  BYTE kind = format ? format->Format : NUMBER_FORMAT_GENERAL;
  int digits = format ? format->Digits : 0;
  if (digits > 15) digits = 15;
  // The attribute bits (grouping, parentheses, percent) are not applied.
  int n;
  switch (kind) {
    case NUMBER_FORMAT_GENERAL:
      n = std::snprintf(buffer, size, "%.15g", value);
      break;
    case NUMBER_FORMAT_FIXED:
      n = std::snprintf(buffer, size, "%.*f", digits, value);
      break;
    case NUMBER_FORMAT_SCIENTIFIC:
      n = std::snprintf(buffer, size, "%.*E", digits, value);
      break;
    default:  // currency needs the international settings' symbol
      return PlatformNotImplemented("NumberToText (currency format)");
  }
  if (n < 0) {
    buffer[0] = '\0';
    return ERR_QV_BAD_ARGUMENT;
  }
  if (n >= size) {  // cut: report it rather than hand back a wrong number
    buffer[0] = '\0';
    return ERR_QV_BUFFER_TOO_SMALL;
  }
  if (length != nullptr) *length = static_cast<WORD>(n);
  return NOERROR;
}

}  // namespace qv
