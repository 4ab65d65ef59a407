// The stream renderer's bounded writers at the end of the main output.
#include "render/render_output.h"

#include <cstdarg>
#include <cstdio>

#include "core/status_codes.h"
#include "render/format_text.h"
#include "render/sink/sink.h"

namespace qv {

// Does nothing without a buffer, so the cursor may still be null afterwards; callers that subtract
// pointers check the buffer first.
void SearchTextEnd(XMLProperties* props) {
  char* buf = props->output_buffer;
  if (buf == nullptr || props->output_capacity == 0) return;
  char* c = props->output_cursor;
  DWORD at = 0;
  // A null cursor or one outside the buffer is not used; the search then starts at offset 0.
  if (c != nullptr && c >= buf && c < buf + props->output_capacity) {
    at = static_cast<DWORD>(c - buf);
  }
  const void* nul = std::memchr(buf + at, '\0', props->output_capacity - at);
  if (nul == nullptr) {
    // No terminator behind the cursor: the text is measured from the start.
    props->output_cursor = buf + sink::BufferTextLength(props);
    return;
  }
  props->output_cursor = static_cast<char*>(const_cast<void*>(nul));
}

bool OutFormat(XMLProperties* props, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // The first formatting pass uses up args, so the second pass for a long text needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = FormatTextV(text, sizeof text, format, args);
  va_end(args);
  // With 2048 bytes here, a result of 2047 characters still fits beside its NUL; one of 2048 takes
  // the path below.
  if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
    va_end(again);
    return OutBytes(props, text, static_cast<DWORD>(n));
  }
  // A longer text is formatted straight into the output buffer, where it
  // must fit as every write must; nothing of it is cut.
  bool written = false;
  if (n > 0 && props->output_buffer != nullptr && props->output_capacity >= 2) {
    MoveCursorToEnd(props);
    const DWORD at = static_cast<DWORD>(props->output_cursor - props->output_buffer);
    if (static_cast<DWORD>(n) < props->output_capacity - at) {
      FormatTextV(props->output_buffer + at, props->output_capacity - at, format, again);
      props->output_cursor = props->output_buffer + at + n;
      written = true;
    }
  }
  va_end(again);
  // A negative n, a formatting failure, also ends here, with the output text unchanged.
  if (!written) sink::KeepFailure(props, kStatusOutOfMemory);
  return written;
}

bool OutBytes(XMLProperties* props, const char* bytes, DWORD n) {
  if (props->output_buffer == nullptr || props->output_capacity < 2) {
    sink::KeepFailure(props, kStatusOutOfMemory);
    return false;
  }
  MoveCursorToEnd(props);
  const DWORD at = static_cast<DWORD>(props->output_cursor - props->output_buffer);
  // One byte stays reserved for the NUL: with capacity 100 and at 90, 9 bytes fit and 10 are
  // refused. Subtracting avoids the wrap that at + n could have.
  if (n >= props->output_capacity - at) {
    sink::KeepFailure(props, kStatusOutOfMemory);
    return false;
  }
  std::memmove(props->output_buffer + at, bytes, n);
  // Ending on the NUL lets the next MoveCursorToEnd return without a search.
  props->output_buffer[at + n] = '\0';
  props->output_cursor = props->output_buffer + at + n;
  return true;
}

// length must lie within the current text, as the cursor moves there unchecked.
void CutOutput(XMLProperties* props, DWORD length) {
  if (props->output_buffer == nullptr || length >= props->output_capacity) return;
  props->output_buffer[length] = '\0';
  props->output_cursor = props->output_buffer + length;
}

}  // namespace qv
