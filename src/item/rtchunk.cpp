// The rich-text chunk: construction and destruction.
#include "VexilRTChunk.h"
#include "session/live_objects.h"

namespace qv {

VexilRTChunk::VexilRTChunk(LSXLsiSession* session, VexilRTItem* item)
    : session(session), item(item) {
  LiveObjectHooks().chunk = [](VexilRTChunk* chunk) { delete chunk; };
  if (session != nullptr) session->AddToRTCHUNKList(this);
}

VexilRTChunk::~VexilRTChunk() {
  if (session != nullptr) session->RemoveFromRTCHUNKList(this);
}

}  // namespace qv
