// Base64 (RFC 4648, the standard alphabet) for the platform and its tools.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Strict decoding, for stored values (DXL raw item data, icons, JSON
// exports): white space is skipped; "=" padding is optional at the end, but
// when present it must complete a group of which two or three characters
// were given and nothing but more padding or white space may follow. False
// on any other character or on a truncated group (one character left over).
bool Base64Decode(std::string_view text, std::string* out);

// Lenient decoding, for MIME bodies: every character outside the alphabet
// (line breaks, padding, stray bytes) is skipped and bits that do not make a
// whole byte at the end are dropped.
std::string Base64DecodeLenient(std::string_view text);

// Encodes bytes with "=" padding and no line breaks.
std::string Base64Encode(const unsigned char* data, size_t size);

}  // namespace qv
