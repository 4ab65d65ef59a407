// The event destination of the output sink: the ActOnText event of the
// collection bound to the render, else of its chunk. An object without a
// handler is no destination: its text stays in the buffer for the
// generator.
#include "render/sink/sink_event.h"

#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "item/chunk_context.h"

namespace qv {

namespace {
constexpr DWORD kEventPieceMax = 0xFFFF;  // the event's length is a word

bool CollectionListens(const XMLProperties* props) {
  return props->collection != nullptr && props->collection->ActOnText != nullptr;
}
}  // namespace

bool TextEventBound(const XMLProperties* props) {
  if (CollectionListens(props)) return true;
  return props->chunk != nullptr && props->chunk->context != nullptr &&
         props->chunk->context->actOnText != nullptr;
}

STATUS RaiseTextEvent(XMLProperties* props, const char* text, DWORD length) {
  VexilCollection* collection = CollectionListens(props) ? props->collection : nullptr;
  if (collection == nullptr && props->chunk == nullptr) return 0;
  // A delivery never exceeds the sink's 65,406-byte work area; the loop only
  // keeps the word length honest. The collection's handler is called through
  // its public field: the collection's methods live in a layer above.
  while (length > 0) {
    const WORD n = static_cast<WORD>(length > kEventPieceMax ? kEventPieceMax : length);
    if (collection != nullptr) collection->ActOnText(collection, text, n);
    else props->chunk->RaiseActOnText(text, n);
    text += n;
    length -= n;
  }
  return 0;
}

}  // namespace qv
