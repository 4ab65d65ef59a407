// Signatures of data blocks (the signed data of file hotspots).
#pragma once
#include "platform/types.h"

namespace qv {

// Signs length bytes of data (at most 65,535); *signature receives a memory
// handle of the signature block (free it with MemFree) and
// *signature_length its length. The block is "QVSG", the data's length as a
// 16-bit word and the data's CRC-32, little-endian: the same data gives the
// same block. It proves no identity and nothing verifies it. flags and
// reserved are 0. Callers emit the data unsigned when this fails.
STATUS SecSignBlock(const void* data, DWORD length, DWORD flags, void* reserved,
                    DHANDLE* signature, DWORD* signature_length);

}  // namespace qv
