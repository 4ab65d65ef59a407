// The event destination of the output sink. The collection's event belongs
// to the collection layer and the chunk's to the chunk object; until they
// are built an event destination logs once and answers not implemented.
#include "render/sink_event.h"

#include "platform/status.h"

namespace qv {

STATUS RaiseTextEvent(XMLProperties* props, const char* /*text*/, DWORD /*length*/) {
  if (props->collection != nullptr) return PlatformNotImplemented("ActOnText event of a collection");
  return PlatformNotImplemented("ActOnText event of a chunk");
}

}  // namespace qv
