// The link event raised on the render's chunk and the host's answer.
#include "render/hotspots/link_event.h"

#include <cstring>

#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "item/chunk_context.h"

namespace qv {
namespace {

// The write position while the handler runs: a value no answer kind takes,
// so that a handler that answers nothing is told apart from kind 0.
constexpr WORD kNoAnswer = 0xFFFF;
// Slots are numbered from 1 when they are cleaned up, but the array they fill is read from index
// 0: slot 4 is eventRetStrings[3], the href.
constexpr WORD kAnswerSlots = 4;

}  // namespace

// A bound collection decides alone: when it has no handler the answer is false, even if the chunk
// has one that listens.
bool LinkEventOn(const XMLProperties* p, WORD link_kind) {
  if (p == nullptr) return false;
  if (p->collection != nullptr) {
    if (p->collection->QueryLinkData == nullptr) return false;
  } else {
    if (p->chunk == nullptr) return false;
    const ChunkContext* context = p->chunk->context;
    if (context == nullptr || context->queryLinkData == nullptr) return false;
  }
  // Any kind other than kLinkEventUrl falls under the doclink option.
  return RenderOptionOn(p, link_kind == kLinkEventUrl ? ropt::RaiseURLEvent
                                                      : ropt::RaiseDoclinkEvent);
}

bool RaiseLinkEvent(XMLProperties* p, WORD link_kind, const char* database, const char* view,
                    const char* document, const char* server_hint, const char* comment,
                    const char* anchor, LinkAnswer* answer) {
  *answer = LinkAnswer{};
  // The answer has been reset by now, so a caller that gets false finds kind 0 and null texts in
  // it, not those of an earlier link.
  if (!LinkEventOn(p, link_kind)) return false;
  if (p->collection != nullptr) {
    // The collection's host answers in the collection's fields, which the
    // engine never writes: they hold what the host last stored.
    VexilCollection* collection = p->collection;
    collection->RaiseQueryLinkData("", 0, link_kind, database, view, document, server_hint,
                                   comment, anchor);
    answer->kind = collection->linkAnswerCode;
    answer->database = collection->answerText1;
    answer->view = collection->answerText2;
    answer->document = collection->answerText3;
    // The same pointer as database; the kind tells the caller which of the two readings applies.
    answer->href = collection->answerText1;
    return true;
  }
  VexilRTChunk* chunk = p->chunk;
  // Emptied first, so that a text left by an earlier event cannot pass for an answer to this link.
  for (WORD slot = 1; slot <= kAnswerSlots; ++slot) chunk->CleanupEventRetString(slot);
  const WORD position = chunk->eventWritePosition;
  chunk->eventWritePosition = kNoAnswer;
  chunk->RaiseQueryLinkData("", 0, link_kind, database, view, document, server_hint, comment,
                            anchor);
  // Read before the saved position is put back, since the handler's answer kind stands in that
  // same field.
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

NamesAnswer RaiseNamesEvent(XMLProperties* p, const char* kind, char* path, std::size_t path_size,
                            char* url, std::size_t url_size) {
  const char* host_path = nullptr;
  const char* host_url = nullptr;
  if (p->collection != nullptr) {
    p->collection->RaiseQueryExportNames(kind, path, url);
    host_path = p->collection->answerText1;
    host_url = p->collection->answerText2;
  } else if (p->chunk != nullptr) {
    VexilRTChunk* chunk = p->chunk;
    chunk->CleanupEventRetString(1);
    chunk->CleanupEventRetString(2);
    chunk->RaiseQueryExportNames(kind, path, url);
    host_path = chunk->eventRetStrings[0];
    host_url = chunk->eventRetStrings[1];
  } else {
    return NamesAnswer::kNone;
  }
  // A null text counts as length 0, that is, as no answer for that name.
  const std::size_t path_n = host_path != nullptr ? std::strlen(host_path) : 0;
  const std::size_t url_n = host_url != nullptr ? std::strlen(host_url) : 0;
  // Both lengths are tested before either copy, so a URL that is too long leaves the path
  // untouched as well. The >= keeps room for the terminator: with a path_size of 256, 255 bytes
  // fit and 256 are refused.
  if (path_n >= kHostNameLimit || path_n >= path_size || url_n >= kHostNameLimit ||
      url_n >= url_size) {
    return NamesAnswer::kTooLong;
  }
  // An empty text keeps the planned name; the + 1 copies the terminator too.
  if (path_n > 0) std::memcpy(path, host_path, path_n + 1);
  if (url_n > 0) std::memcpy(url, host_url, url_n + 1);
  return path_n > 0 || url_n > 0 ? NamesAnswer::kTaken : NamesAnswer::kNone;
}

}  // namespace qv
