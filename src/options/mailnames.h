// Names that come from mail: file names taken from a part's headers or
// content id, made safe to use inside a directory of ours.
#pragma once
#include <cstddef>

namespace qv {

// The base name of a file name taken from mail: the text after the last '/'
// or '\\', without control characters, at most out_size - 1 bytes (cut on a
// UTF-8 character boundary). "." and ".." and a name that ends up empty give
// an empty text, for which the caller picks its own name. Returns the length
// written. out_size 0 writes nothing.
size_t MailFileBaseName(const char* name, char* out, size_t out_size);

}  // namespace qv
