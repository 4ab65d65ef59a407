// The printer of a MIME container's HTML part. The HTML cleaner, a layer
// above, holds the parsed document and the printer; it installs the printer
// here so that storing a record list can print the part's tree back.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qv {

// Where one print goes: the caller's buffer, spilling to a new file in the
// engine's temporary directory when it fills (the file's path and name are
// filled in then, and the buffer holds the name).
struct MimeHtmlOutput {
  char* buffer = nullptr;
  DWORD capacity = 0;
  DWORD used = 0;               // bytes printed into the buffer
  char spillPath[1024] = {};    // empty unless the print spilled
  char spillName[256] = {};
};

// Prints every top-level node of the document, with after_body_start (may
// be null) written after the body's start tag. A record list hands its
// htmlDocument and, as after_body_start, the text its htmlNodes points at. Returns 0, or 257 when the
// output could not be kept whole (no spill file, a write failed).
using MimeHtmlPrinter = STATUS (*)(const void* document, const char* after_body_start,
                                   MimeHtmlOutput* out);

void SetMimeHtmlPrinter(MimeHtmlPrinter printer);
// The installed printer, or null when no layer installed one.
MimeHtmlPrinter GetMimeHtmlPrinter();

}  // namespace qv
