// Rendering a note through a design or custom form into an item is not
// built yet: the call logs once and answers not implemented. Its callers
// then take the note's own Body (the per-note converter converts the mail
// from it, the collection exports save the document from it).
#include "VexilRTItem.h"
#include "platform/status.h"

namespace qv {

WORD VexilRTItem::RenderNoteBackend(DWORD /*note_handle*/, DWORD /*form_note_handle*/,
                                    const char* /*options*/) {
  status = static_cast<STATUS>(PlatformNotImplemented("VexilRTItem::RenderNoteBackend"));
  return static_cast<WORD>(status);
}

}  // namespace qv
