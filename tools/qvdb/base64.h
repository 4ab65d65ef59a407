// Base64 for the tool's readers and writers: the platform's module
// (platform/base64.h), its names brought into namespace qvdb.
#pragma once
#include "platform/base64.h"

namespace qvdb {

using qv::Base64Decode;
using qv::Base64Encode;

}  // namespace qvdb
