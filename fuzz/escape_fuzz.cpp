// libFuzzer: the XML and JSON escapers rewriting a text in its own buffer,
// with room for every escape and with a buffer cut short. The result must
// stay NUL-terminated within the buffer.
#include "options/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(void (*escape)(char*, std::size_t), const std::uint8_t* data, std::size_t size, std::size_t room) {
  std::vector<char> buf(room + 1, 'x');
  const std::size_t n = std::min(size, room);
  std::memcpy(buf.data(), data, n);
  buf[n] = '\0';
  escape(buf.data(), room);
  if (std::memchr(buf.data(), '\0', room) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x4000 || size == 0) return 0;
  for (auto escape : {&qv::EscapeXmlText, &qv::EscapeJsonText}) {
    Check(escape, data, size, size * 6 + 1);
    Check(escape, data, size, size + 1);
    Check(escape, data, size, size / 2 + 1);
  }
  return 0;
}
