// LSXLsiSession::RenderingImproved: which rich-text element kinds of a note
// the HTML rendering treats specially, counted through the element census.
#include "LSXLsiSession.h"
#include "records/census.h"

namespace qv {

static_assert(kElementKindCount == kCensusKinds, "the host's counters are the census's kinds");

int LSXLsiSession::RenderingImproved(DWORD note_handle, const char* mask,
                                     DWORD counters[kElementKindCount], int count_presence) {
  if (note_handle == 0 || counters == nullptr) return 0;
  DWORD found[kCensusKinds] = {};
  // A note the platform does not know counts nothing.
  if (CountElementKinds(note_handle, mask, found) != 0) return 0;
  int any = 0;
  for (int kind = 0; kind < kCensusKinds; ++kind) {
    if (found[kind] == 0) continue;
    counters[kind] += count_presence != 0 ? 1 : found[kind];
    any = 1;
  }
  return any;
}

}  // namespace qv
