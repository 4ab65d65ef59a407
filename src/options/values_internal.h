// Shared pieces of the value parsers (colours, font specs, lengths): the
// number readers of option values. Numbers never
// overflow: digit runs stop growing at the largest value of their type.
#pragma once
#include <cstdint>

#include "core/optstring.h"
#include "platform/types.h"

namespace qv::values {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// ASCII case comparisons: those of the option-string readers.
using qv::EqualsNoCase;
using qv::StartsNoCase;

// The option readers' number: leading white space, an optional sign and
// decimal digits (none: 0), saturated to the 32-bit signed range. *end (may
// be null) receives the position after the digits.
std::int32_t ReadInteger(const char* text, const char** end = nullptr);
// A decimal number with an optional fraction ("12", "2.54", ".5"), after
// leading white space and an optional sign; no digits give 0. Exponents,
// infinities and NaN are not read. *end as above.
double ReadDecimal(const char* text, const char** end = nullptr);

// d clamped to [low, high], NaN giving 0 (or low when 0 is outside), then
// truncated toward zero: the sound form of a double-to-integer conversion.
std::int64_t ClampToInteger(double d, std::int64_t low, std::int64_t high);

}  // namespace qv::values
