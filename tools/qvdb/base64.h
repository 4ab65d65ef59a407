// Base64 (RFC 4648) for the tool's readers and writers.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qvdb {

// Decodes base64 text; white space is skipped, "=" padding is optional at
// the end. False on any other character or on a truncated quantum.
bool Base64Decode(std::string_view text, std::string* out);

// Encodes bytes as base64 with "=" padding and no line breaks.
std::string Base64Encode(const unsigned char* data, size_t size);

}  // namespace qvdb
