// Signature blocks of data: "QVSG", the data's length (16 bits) and its
// CRC-32, all little-endian. The block marks the data as signed here; it
// proves no identity and nothing verifies it.
#include "platform/security.h"

#include "platform/memory.h"
#include "platform/status.h"

#include <zlib.h>

#include <cstring>

namespace qv {
namespace {

constexpr char kMagic[4] = {'Q', 'V', 'S', 'G'};
constexpr DWORD kBlockSize = sizeof kMagic + 2 + 4;

}  // namespace

STATUS SecSignBlock(const void* data, DWORD length, DWORD /*flags*/, void* /*reserved*/,
                    DHANDLE* signature, DWORD* signature_length) {
  if (signature != nullptr) *signature = NULLHANDLE;
  if (signature_length != nullptr) *signature_length = 0;
  if (signature == nullptr || signature_length == nullptr || (data == nullptr && length > 0))
    return ERR_QV_BAD_ARGUMENT;
  if (length > 0xFFFF) return ERR_QV_TOO_LARGE;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(data), length);
  DHANDLE h = NULLHANDLE;
  STATUS s = OSMemAlloc(0, kBlockSize, &h);
  if (s != NOERROR) return s;
  auto* p = static_cast<BYTE*>(MemLock(h));
  if (p == nullptr) {
    MemFree(h);
    return ERR_QV_NO_MEMORY;
  }
  std::memcpy(p, kMagic, sizeof kMagic);
  p[4] = static_cast<BYTE>(length);
  p[5] = static_cast<BYTE>(length >> 8);
  for (int i = 0; i < 4; ++i) p[6 + i] = static_cast<BYTE>(crc >> (8 * i));
  MemUnlock(h);
  *signature = h;
  *signature_length = kBlockSize;
  return NOERROR;
}

}  // namespace qv
