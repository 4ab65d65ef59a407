// libFuzzer: old bitmaps converted to GIF. The input is a run of stored
// records (a bitmap header first, then segments, colour, pattern and
// transparency tables in any order); each is handed to GraphicAddRecord
// with every byte left in the input as what the caller holds, and the
// conversion is written. Pictures above 65,536 pixels are only checked,
// not drawn, to keep each run short.
#include "platform/graphic.h"
#include "platform/status.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr unsigned long kDrawnPixels = 1UL << 16;

qv::STATUS Discard(void*, const qv::BYTE* bytes, qv::DWORD length) {
  return bytes != nullptr && length >= 6 ? qv::NOERROR : qv::ERR_QV_BAD_ARGUMENT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  if (size < 38) return 0;
  const unsigned long pixels = static_cast<unsigned long>(data[22] | (data[23] << 8)) *
                               static_cast<unsigned long>(data[24] | (data[25] << 8));
  DHANDLE conversion = NULLHANDLE;
  std::size_t at = 0;
  while (at + 6 <= size) {
    const DWORD length = data[at + 2] | (data[at + 3] << 8) | (data[at + 4] << 16) |
                         (static_cast<DWORD>(data[at + 5]) << 24);
    const STATUS st = GraphicAddRecord(&conversion, data + at, static_cast<DWORD>(size - at));
    if (conversion == NULLHANDLE || length < 6 || length > size - at) break;
    (void)st;
    at += length + (length & 1);
  }
  if (conversion != NULLHANDLE) {
    if (pixels <= kDrawnPixels) GraphicWrite(conversion, Discard, nullptr);
    GraphicFree(conversion);
  }
  return 0;
}
