// The session's fixed-size text formatters: the scratch texts, the message
// buffer and property keys. A longer text is cut at the buffer's size.
#include <cstdarg>
#include <cstdio>

#include "LSXLsiSession.h"

namespace qv {
namespace {

void VFormat(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr || format == nullptr) return;
  std::vsnprintf(buffer, size, format, args);
}

}  // namespace

void FormatScratchText(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VFormat(buffer, kScratchTextSize, format, args);
  va_end(args);
}

void FormatSessionMessage(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VFormat(buffer, kMessageBufferSize, format, args);
  va_end(args);
}

void FormatPropertyKey(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VFormat(buffer, kPropertyKeySize, format, args);
  va_end(args);
}

}  // namespace qv
