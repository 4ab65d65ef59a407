/*
 * Formats into a caller's buffer, leaving no partial text behind.
 */
#include "core/fitted_text.h"

#include <cstdarg>
#include <cstdio>

namespace qv {

bool FormatFitted(char* out, std::size_t size, const char* format, ...) {
  if (out == nullptr || size == 0) return false;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  // n excludes the NUL, so 8 characters in 8 bytes fail.
  if (n >= 0 && static_cast<std::size_t>(n) < size) return true;
  out[0] = '\0';
  return false;
}

}  // namespace qv
