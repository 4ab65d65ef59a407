// Number readers and case comparisons of the value parsers: see
// values_internal.h.
#include <climits>
#include <cmath>

#include "options/values_internal.h"

namespace qv::values {

namespace {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Leading white space and an optional sign; true for a minus.
bool SkipSign(const char*& p) {
  while (IsSpace(*p)) ++p;
  if (*p == '+' || *p == '-') return *p++ == '-';
  return false;
}

}  // namespace

std::int32_t ReadInteger(const char* text, const char** end) {
  const char* p = text;
  const bool negative = SkipSign(p);
  // One past INT32_MAX: the magnitude of INT32_MIN.
  constexpr std::int64_t kLimit = static_cast<std::int64_t>(INT32_MAX) + 1;
  std::int64_t v = 0;
  for (; IsDigit(*p); ++p)
    if (v < kLimit) v = v * 10 + (*p - '0');
  if (end != nullptr) *end = p;
  if (v > kLimit) v = kLimit;
  if (negative) return static_cast<std::int32_t>(-v);
  return static_cast<std::int32_t>(v >= kLimit ? INT32_MAX : v);
}

double ReadDecimal(const char* text, const char** end) {
  const char* p = text;
  const bool negative = SkipSign(p);
  double v = 0;
  for (; IsDigit(*p); ++p) v = v * 10 + (*p - '0');
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    for (; IsDigit(*p); ++p) {
      v += (*p - '0') * scale;
      scale /= 10;
    }
  }
  if (end != nullptr) *end = p;
  return negative ? -v : v;
}

std::int64_t ClampToInteger(double d, std::int64_t low, std::int64_t high) {
  if (std::isnan(d)) return (low <= 0 && high >= 0) ? 0 : low;
  if (d <= static_cast<double>(low)) return low;
  if (d >= static_cast<double>(high)) return high;
  return static_cast<std::int64_t>(d);
}

}  // namespace qv::values
