// Base64 (RFC 4648) decoding for the tool's readers.
#pragma once
#include <string>
#include <string_view>

namespace qvdb {

// Decodes base64 text; white space is skipped, "=" padding is optional at
// the end. False on any other character or on a truncated quantum.
bool Base64Decode(std::string_view text, std::string* out);

}  // namespace qvdb
