// Signatures of data blocks (the signed data of file hotspots).
#pragma once
#include "platform/types.h"

namespace qv {

// Signs length bytes of data with the current user's identity; *signature
// receives a memory handle of the signature block and *signature_length its
// length. flags and reserved are 0. Callers emit the data unsigned when this
// fails.
STATUS SecSignBlock(const void* data, DWORD length, DWORD flags, void* reserved,
                    DHANDLE* signature, DWORD* signature_length);

}  // namespace qv
