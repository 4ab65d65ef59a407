#include "platform/status.h"

#include <cstdio>
#include <cstring>

namespace qv {

WORD StatusGetText(WORD /*flags*/, STATUS status, char* buffer, WORD size) {
  if (buffer == nullptr || size == 0) return 0;
  int n = std::snprintf(buffer, size, "Status %u", static_cast<unsigned>(ERR(status)));
  if (n < 0) n = 0;
  if (n >= size) n = size - 1;
  return static_cast<WORD>(n);
}

}  // namespace qv
