// Sizes of the cached output streams (the methods are LSXLsiSession's,
// implemented in cachedstuff.cpp).
#pragma once
#include "platform/types.h"

namespace qv {

constexpr DWORD kCachedSegmentSize = kMaxMemSize;    // a segment added by an append
constexpr DWORD kActOnTextSegmentSize = kMaxMemSize / 4;  // ... of the stream "ActOnText"
constexpr const char* kActOnTextStream = "ActOnText";
// The journal header the MIME writer collects and its envelope reports.
constexpr const char* kJournalHeaderStream = "JournalHeader";
constexpr WORD kCachedNameLength = 15;          // characters kept of a stream name

}  // namespace qv
