// Roles of the renderer that are declared but not built yet. Each logs
// "<role>: not implemented" once per process and leaves the render going.
#include "platform/status.h"
#include "render/sink.h"

namespace qv {

// Text runs (automatic links) come with the stream renderer; until then an
// open link is only forgotten.
void CloseAutoLink(XMLProperties* props) {
  if (props == nullptr || props->auto_link_start == nullptr) return;
  props->auto_link_start = nullptr;
  PlatformNotImplemented("CloseAutoLink");
}

}  // namespace qv
