// The mail hook library's entries as the messaging host loads them: C names
// found with dlsym. The library carries the engine and the server task's
// code; the platform is the host's.
#include "server/mailhook.h"

extern "C" int EMAttachDetach(void* module, qv::DWORD reason, void* reserved) {
  return qv::EMAttachDetach(module, reason, reserved);
}

extern "C" qv::STATUS EMInitialize() { return qv::EMInitialize(); }
