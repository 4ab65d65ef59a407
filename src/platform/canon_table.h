// The descriptor and signature tables behind platform/canon.h (internal).
#pragma once
#include <cstddef>

#include "platform/canon.h"

namespace qv::canon_detail {

struct DescriptorText {
  WORD type;
  const char* name;
  bool verified;       // false: layout not fully known, gaps taken as reserved fields
  const char* fields;  // "kind Name, kind[count] Name, ..."
};
extern const DescriptorText kDescriptors[];
extern const size_t kDescriptorCount;

using SignatureRow = CanonSigInfo;
extern const SignatureRow kSignatures[];
extern const size_t kSignatureCount;

}  // namespace qv::canon_detail
