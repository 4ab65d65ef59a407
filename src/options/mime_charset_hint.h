// The character set of the MIME part read last, for the HTML cleaner.
#pragma once
#include <cstddef>

namespace qv {

// Bytes of the hint with its NUL: "Charset='" and at most 20 characters of
// a charset name and "'".
constexpr size_t kMimeCharsetHintSize = 64;

// A process-wide option text (the engine runs one call at a time): emptied
// by the MIME part reader before it reads a text part, then, when the
// part's content type names a charset, set to "Charset='<name>'". The HTML
// cleaner front end reads it as the fallback for its own Charset= option.
extern char MimeCharsetHint[kMimeCharsetHintSize];

}  // namespace qv
