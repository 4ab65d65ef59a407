// Names that come from mail: file names taken from a part's headers or
// content id, made safe to use inside a directory of ours.
#pragma once
#include <cstddef>

namespace qv {

// A base name from mail holds at most this many bytes (a NUL after them).
constexpr size_t kMailNameLimit = 255;

// The base name of a name taken from mail ("filename=" values, Content-IDs,
// stored names): the text of the length bytes after the last '/' or '\\',
// without control characters (below 0x20, DEL) and ':', at most
// out_size - 1 bytes and at most kMailNameLimit, cut on a whole UTF-8
// character. A name that names no file of its own (NamesNoFile) gives an
// empty text, for which the caller picks its own name. Returns the length
// written.
// out_size 0 writes nothing.
// True when a cleaned base name may not name a file written into a folder
// of ours: empty, "." and "..", any name of dots only, and a name that
// begins with a dot (".htaccess", ".profile": a hidden file that other
// programs read as their settings).
bool NamesNoFile(const char* name);

size_t MailFileBaseName(const char* name, size_t length, char* out, size_t out_size);

}  // namespace qv
