// Shared pieces of the text helpers' implementation.
#pragma once
#include <cstddef>

#include "platform/cset.h"
#include "platform/types.h"

namespace qv {

class LSXLsiSession;

// The session's platform character set (the platform's own when the session
// or its globals are missing).
const CSETINFO* SessionNativeCset(LSXLsiSession* session);
// The session's output (translation) character set, or null.
const CSETINFO* SessionOutputCset(LSXLsiSession* session);

// Byte count of the character at text (at most avail bytes) in info: 1 when
// the count fails, is 0 or is above 5.
DWORD CharLength(const CSETINFO* info, const char* text, DWORD avail);

// Holds a loaded character set and unloads it when it goes.
class LoadedCset {
 public:
  explicit LoadedCset(WORD cset_id) { CsetLoad(cset_id, &info_); }
  ~LoadedCset() { CsetUnload(info_); }
  LoadedCset(const LoadedCset&) = delete;
  LoadedCset& operator=(const LoadedCset&) = delete;
  const CSETINFO* get() const { return info_; }

 private:
  CSETINFO* info_ = nullptr;
};

// Translates LMBCS into info character by character into at most room bytes
// (no terminator): a NUL becomes the text of the NUL mode, a character that
// does not translate (or gives more than 9 bytes or a leading "?") keeps its
// own bytes. A character that does not fit whole ends the walk. Returns the
// bytes written.
DWORD TranslateByCharacter(const CSETINFO* native, const CSETINFO* info, const char* text,
                           DWORD length, char* out, DWORD room, int nul_mode);

}  // namespace qv
