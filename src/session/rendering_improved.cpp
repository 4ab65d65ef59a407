// LSXLsiSession::RenderingImproved: which rich-text element kinds of a note
// the HTML rendering treats specially. The census itself belongs to the
// record subsystem.
#include "lsxsession.h"
#include "session/services.h"

namespace qv {

int LSXLsiSession::RenderingImproved(DWORD note_handle, const char* mask,
                                     DWORD counters[kElementKindCount], int count_presence) {
  if (note_handle == 0) return 0;
  DWORD local[kElementKindCount] = {};
  CountElementKinds(note_handle, mask, local);
  int found = 0;
  for (int i = 0; i < kElementKindCount; ++i) {
    if (local[i] == 0) continue;
    found = 1;
    if (counters != nullptr) counters[i] += count_presence ? 1 : local[i];
  }
  return found;
}

}  // namespace qv
