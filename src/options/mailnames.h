// Names that come from mail: the charset of the MIME part being read, handed
// to the HTML cleaner, and file names taken from a part's headers or content
// id, made safe to use inside a directory of ours.
#pragma once
#include <cstddef>

namespace qv {

constexpr size_t kMimeCharsetHintSize = 64;

// Process-wide option text, empty or Charset='name': the MIME reader sets it
// from the charset of the part it reads, and CleanHTMLText reads it when its
// own options name no character set. The engine is not reentrant, so one
// text serves the process.
extern char MimeCharsetHint[kMimeCharsetHintSize];

// Sets MimeCharsetHint from a charset name (null or empty clears it). A name
// holding a quote or a blank, or too long for the text, clears it too, so the
// option text always reads back as the one name.
void SetMimeCharsetHint(const char* charset);

// The base name of a file name taken from mail: the text after the last '/'
// or '\\', without control characters, at most out_size - 1 bytes (cut on a
// UTF-8 character boundary). "." and ".." and a name that ends up empty give
// an empty text, for which the caller picks its own name. Returns the length
// written. out_size 0 writes nothing.
size_t MailFileBaseName(const char* name, char* out, size_t out_size);

}  // namespace qv
