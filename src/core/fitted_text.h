// Texts formatted into fixed-size buffers with the cut made visible: a text
// that does not fit is reported to the caller, which fails its step with a
// log line, instead of going on with the first bytes of a path or URL.
#pragma once

#include <cstddef>

namespace qv {

// Formats into out (size bytes, size > 0). True when the whole text with its
// NUL fit; false, with out emptied, when it did not or the format failed.
[[nodiscard]] bool FormatFitted(char* out, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qv
