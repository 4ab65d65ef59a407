// libFuzzer: single addresses reshaped in both modes, local parts, the HTML
// escaper within a capacity taken from the input, and the time-zone rules
// of a StartTimeZone item holding the input. Every text must stay within
// its buffer and NUL-terminated.
#include "LSXLsiSession.h"
#include "core/tracked.h"
#include "export/mail_address.h"
#include "export/timezone_ics.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A text of the input in a buffer of exactly size bytes (the input cut to
// fit, NUL-terminated), poisoned nowhere else.
std::vector<char> TextBuffer(const std::uint8_t* data, std::size_t size, std::size_t room) {
  std::vector<char> buf(room);
  const std::size_t n = std::min(size, room - 1);
  std::memcpy(buf.data(), data, n);
  buf[n] = '\0';
  return buf;
}

void RequireTerminated(const std::vector<char>& buf) {
  if (std::memchr(buf.data(), '\0', buf.size()) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0x2000) return 0;
  static qv::LSXLsiSession* session = [] {
    qv::fuzz::DataDir();
    auto* s = new qv::LSXLsiSession();
    s->InitializeGlobalVariables();
    return s;
  }();
  static qv::NOTEHANDLE note = [] {
    qv::NOTEHANDLE n = qv::NULLHANDLE;
    if (qv::NoteCreate(qv::fuzz::Database("zones.nsf"), &n) != qv::NOERROR) std::abort();
    return n;
  }();
  const std::uint8_t control = data[0];
  ++data;
  --size;

  for (int display = 0; display <= 1; ++display) {
    std::vector<char> buf = TextBuffer(data, size, 300);
    qv::FormatAddress(buf.data(), display);
    RequireTerminated(buf);
  }
  {
    std::vector<char> buf = TextBuffer(data, size, 300);
    qv::MakeLocalPart(buf.data());
    RequireTerminated(buf);
    if (buf[0] == '\0') std::abort();  // an empty local part is "unknown"
  }
  {
    // A capacity from the input; a canary past it.
    const std::size_t capacity = 1 + control % 64 + size % 97;
    std::vector<char> buf(capacity + 16, 'c');
    const std::size_t n = std::min(size, capacity - 1);
    std::memcpy(buf.data(), data, n);
    buf[n] = '\0';
    qv::EscapeQuotesLtGt(buf.data(), static_cast<qv::DWORD>(capacity));
    if (std::memchr(buf.data(), '\0', capacity) == nullptr) std::abort();
    for (std::size_t i = capacity; i < buf.size(); ++i)
      if (buf[i] != 'c') std::abort();
  }
  {
    qv::ItemDelete(note, "StartTimeZone", 0);
    qv::ItemSetText(note, "StartTimeZone", reinterpret_cast<const char*>(data),
                    static_cast<qv::WORD>(std::min<std::size_t>(size, 0xFFFE)));
    qv::timezone_ics_info* zone = qv::BuildTimezoneICSInfo(session, note);
    if (zone != nullptr) {
      if (std::memchr(zone->name, '\0', sizeof zone->name) == nullptr ||
          std::memchr(zone->standardRule, '\0', sizeof zone->standardRule) == nullptr ||
          std::memchr(zone->daylightRule, '\0', sizeof zone->daylightRule) == nullptr)
        std::abort();
      qv::VexilDeallocateChain(session, zone);
    }
  }
  return 0;
}
