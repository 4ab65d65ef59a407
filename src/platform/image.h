// Images read through libgd: the kind of image a byte string holds, decoding
// from memory, and the bytes of a local image file. Internal to the platform
// layer (image assistant, filter modules).
#pragma once
#include "platform/types.h"

#include <gd.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qv::image {

enum class Kind { kNone, kGif, kJpeg, kPng };

// The kind by the leading bytes (signature), kNone when none fits.
Kind Sniff(const BYTE* bytes, std::size_t length);

// Largest picture decoded, in pixels.
constexpr unsigned long kMaxPixels = 40'000'000;

// Decodes GIF, JPEG or PNG bytes; null when they do not decode or their
// header declares more than kMaxPixels. Free the
// image with gdImageDestroy. libgd's own messages are not printed.
gdImagePtr Decode(const BYTE* bytes, std::size_t length, Kind* kind = nullptr);

// Largest image file read.
constexpr std::size_t kMaxFileBytes = 64u << 20;

// The bytes of a regular file (devices, pipes and directories are refused
// with ERR_NOEXIST, like a missing file; files above kMaxFileBytes with
// ERR_QV_TOO_LARGE).
STATUS ReadFile(const std::string& path, std::vector<BYTE>* bytes);

}  // namespace qv::image
