// The event destination of the output sink: the chunk's ActOnText event.
// The collection's event belongs to the collection layer; until it is built
// a render bound to a collection logs once and answers not implemented.
#include "render/sink_event.h"

#include "VexilRTChunk.h"
#include "item/chunk_context.h"
#include "platform/status.h"

namespace qv {

namespace {
constexpr DWORD kEventPieceMax = 0xFFFF;  // the event's length is a word
}  // namespace

bool TextEventBound(const XMLProperties* props) {
  if (props->collection != nullptr) return true;
  // A chunk's event that nobody listens to would lose the text: it stays
  // in the buffer for the generator instead.
  return props->chunk != nullptr && props->chunk->context != nullptr &&
         props->chunk->context->actOnText != nullptr;
}

STATUS RaiseTextEvent(XMLProperties* props, const char* text, DWORD length) {
  if (props->collection != nullptr) return PlatformNotImplemented("ActOnText event of a collection");
  if (props->chunk == nullptr) return 0;
  // A delivery never exceeds the sink's 65,406-byte work area; the loop only
  // keeps the word length honest.
  while (length > 0) {
    const WORD n = static_cast<WORD>(length > kEventPieceMax ? kEventPieceMax : length);
    props->chunk->RaiseActOnText(text, n);
    text += n;
    length -= n;
  }
  return 0;
}

}  // namespace qv
