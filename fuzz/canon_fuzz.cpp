// libFuzzer: canonical conversion both ways. The input is a run of stored
// records; each whole record is converted stored -> host and, when that
// succeeds, host -> stored; the input is also taken as one host record.
#include "platform/canon.h"
#include "platform/status.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  std::vector<std::uint8_t> host(0x10000 + 64), back(0x10000 + 64);
  std::size_t at = 0;
  while (at < size) {
    WORD sig = 0, hdr = 0;
    DWORD len = 0;
    if (!CanonRecordHeader(data + at, static_cast<DWORD>(size - at), &sig, &len, &hdr) || len < hdr ||
        len > size - at)
      break;
    DWORD host_len = 0, stored_len = 0;
    if (CanonRecordToHost(data + at, len, host.data(), static_cast<DWORD>(host.size()), &host_len) == NOERROR)
      CanonRecordToStored(host.data(), host_len, back.data(), static_cast<DWORD>(back.size()), &stored_len);
    at += len + (len & 1);
  }
  if (size <= host.size()) {
    DWORD stored_len = 0;
    CanonRecordToStored(data, static_cast<DWORD>(size), back.data(), static_cast<DWORD>(back.size()), &stored_len);
  }
  return 0;
}
