// Test hooks of the platform that only tests call, kept out of the headers
// every layer includes: the extension manager's registration refused on
// demand, and the program's file name given in place of the running one.
#pragma once
#include "platform/types.h"

namespace qv {

// The next passing HookRegister calls succeed and the one after them fails
// with status, registering nothing (once); a negative count cancels it.
void PlatformFailHookRegisterAfter(int passing, STATUS status);

// GetModuleFileNameA gives path in place of the running program's, for
// tests of code that decides by its host's file name; null or empty gives
// the program's own again.
void PlatformSetModuleFileName(const char* path);

}  // namespace qv
