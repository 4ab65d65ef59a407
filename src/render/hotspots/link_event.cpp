// The link event raised on the render's chunk and the host's answer.
#include "render/hotspots/link_event.h"

#include "VexilRTChunk.h"
#include "item/chunk_context.h"

namespace qv {
namespace {

// The write position while the handler runs: a value no answer kind takes,
// so that a handler that answers nothing is told apart from kind 0.
constexpr WORD kNoAnswer = 0xFFFF;
constexpr WORD kAnswerSlots = 4;

}  // namespace

bool LinkEventOn(const XMLProperties* p, WORD link_kind) {
  if (p == nullptr || p->chunk == nullptr || p->collection != nullptr) return false;
  const ChunkContext* context = p->chunk->context;
  if (context == nullptr || context->queryLinkData == nullptr) return false;
  return RenderOptionOn(p, link_kind == kLinkEventUrl ? ropt::RaiseURLEvent
                                                      : ropt::RaiseDoclinkEvent);
}

bool RaiseLinkEvent(XMLProperties* p, WORD link_kind, const char* database, const char* view,
                    const char* document, const char* server_hint, const char* comment,
                    const char* anchor, LinkAnswer* answer) {
  *answer = LinkAnswer{};
  if (!LinkEventOn(p, link_kind)) return false;
  VexilRTChunk* chunk = p->chunk;
  for (WORD slot = 1; slot <= kAnswerSlots; ++slot) chunk->CleanupEventRetString(slot);
  const WORD position = chunk->eventWritePosition;
  chunk->eventWritePosition = kNoAnswer;
  chunk->RaiseQueryLinkData("", 0, link_kind, database, view, document, server_hint, comment,
                            anchor);
  const WORD kind = chunk->eventWritePosition;
  chunk->eventWritePosition = position;
  if (kind == kNoAnswer) return false;
  answer->kind = kind;
  answer->database = chunk->eventRetStrings[0];
  answer->view = chunk->eventRetStrings[1];
  answer->document = chunk->eventRetStrings[2];
  answer->href = chunk->eventRetStrings[3];
  return true;
}

}  // namespace qv
