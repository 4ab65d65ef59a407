// Pieces of the HTML cleaner shared by its files and its tests.
#pragma once
#include <string>

#include "options/htmlclean.h"

namespace qv::htmlclean {

// The private character the reader puts where "&nbsp;" stood (and where a
// byte 0xFF stood in single-byte input held in memory): libtidy keeps it as
// it is, and the copy makes it a non-breaking blank, so its count survives
// white-space collapsing. The same character in the input becomes U+FFFD.
constexpr unsigned int kNbspMarker = 0xFDD0;

// The whole input of a run, read through ReadHTMLChar and written as UTF-8
// (the entity filter applied), with what the tag scan found.
struct StagedInput {
  std::string utf8;
  std::string unknownInline;  // tag names libtidy lacks, comma separated
  std::string unknownEmpty;
  int maxDepth = 0;           // deepest nesting of open elements (ScanTags), kept up to the limit + 1
  int maxAttributes = 0;      // most attributes on one tag
  bool tooLarge = false;
};

// Reads the stream to its end into staged. False when the input exceeds
// kHtmlInputLimit.
bool StageInput(HTMLInputStream* in, bool xml, StagedInput* staged);

// Applies the cleaner's parse configuration to a libtidy document (the one
// place it is made; a test reads it back).
void ConfigureParser(const void* tidy_doc, bool xml, const StagedInput& staged);

// Parses the staged input with libtidy and copies its tree into a new
// document. 0, or 257 after the fatal-error log line when memory ran out.
STATUS ParseStaged(const StagedInput& staged, bool xml, HtmlDocument** out);

}  // namespace qv::htmlclean
