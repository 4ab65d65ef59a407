// libFuzzer: the readable record form (`qvdb cd encode` / `cd decode`).
// Text that encodes must decode again and encode to the same records;
// records that decode must encode back to the same bytes.
#include "platform/cdtext.h"
#include "platform/status.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<BYTE> records;
  std::string error;
  if (CdTextToRecords(text, &records, &error) == NOERROR) {
    std::string decoded;
    if (CdRecordsToText(records.data(), static_cast<DWORD>(records.size()), &decoded) != NOERROR) std::abort();
    std::vector<BYTE> again;
    if (CdTextToRecords(decoded, &again, &error) != NOERROR || again != records) std::abort();
  }
  std::string decoded;
  if (CdRecordsToText(data, static_cast<DWORD>(size), &decoded) == NOERROR) {
    std::vector<BYTE> again;
    if (CdTextToRecords(decoded, &again, &error) != NOERROR) std::abort();
    // Back to the input, give or take the pad byte an odd last record lacks.
    if (again.size() < size || std::vector<BYTE>(again.begin(), again.begin() + static_cast<long>(size)) !=
                                   std::vector<BYTE>(data, data + size))
      std::abort();
  }
  return 0;
}
