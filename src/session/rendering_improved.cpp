// LSXLsiSession::RenderingImproved: which rich-text element kinds of a note
// the HTML rendering treats specially. The census of element kinds is not
// built yet: the call logs "RenderingImproved: not implemented" once, leaves
// the counters as they are and reports that no kind was found.
#include "LSXLsiSession.h"
#include "platform/task.h"

namespace qv {

int LSXLsiSession::RenderingImproved(DWORD /*note_handle*/, const char* /*mask*/,
                                     DWORD /*counters*/[kElementKindCount],
                                     int /*count_presence*/) {
  PlatformNotImplemented("RenderingImproved");
  return 0;
}

}  // namespace qv
