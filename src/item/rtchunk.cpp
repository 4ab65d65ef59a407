// The rich-text chunk: construction, destruction and detaching.
#include <new>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "core/errhook.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "item/text_append.h"
#include "item/rtitem_internal.h"
#include "session/live_objects.h"

namespace qv {

namespace {

// The session's destroyer of chunks still alive when it ends.
void DestroyLiveChunk(VexilRTChunk* chunk) { delete chunk; }

void FreeText(LSXLsiSession* session, char*& text) {
  if (text != nullptr) QV_FREE(session, text);
  text = nullptr;
}

// The keys are freed before the array that holds their pointers. Clearing the pointer and the
// count together makes a second call do nothing.
void FreeSortEntries(LSXLsiSession* session, ChunkContext* context) {
  if (context->sortEntries != nullptr) {
    for (WORD i = 0; i < context->sortEntryCount; ++i)
      FreeText(session, context->sortEntries[i].key);
    QV_FREE(session, context->sortEntries);
  }
  context->sortEntries = nullptr;
  context->sortEntryCount = 0;
}

void FreeChunkContext(LSXLsiSession* session, ChunkContext* context) {
  if (context == nullptr) return;
  if (context->mimeParts != nullptr && ItemListHooks().mimeParts != nullptr)
    ItemListHooks().mimeParts(session, context->mimeParts);
  context->mimeParts = nullptr;
  // The destructor, the one caller, has already freed and cleared this chain, so it is null by
  // now.
  FreeChunkDefinitions(context->definitionChain);
  context->definitionChain = nullptr;
  delete context;
}

void FreeEventStrings(VexilRTChunk* chunk) {
  for (WORD slot = 1; slot <= kEventRetStringSlots; ++slot) chunk->CleanupEventRetString(slot);
}

}  // namespace

// Returns a reference to one process-wide object, so a caller installs a releaser by assigning to
// its member. Being a local static, it exists from the first call on, whichever file makes it.
ItemListReleasers& ItemListHooks() {
  static ItemListReleasers hooks;
  return hooks;
}

ItemTextAppender& ItemTextAppendHook() {
  static ItemTextAppender appender = nullptr;
  return appender;
}

VexilRTChunk::VexilRTChunk(LSXLsiSession* session, VexilRTItem* item)
    : session(session), item(item) {
  LiveObjectHooks().chunk = DestroyLiveChunk;
  EngineTrace(kTraceSteps, "Inside new VexilRTChunk at %d in %s", __LINE__, __FILE__);
  // A failed allocation leaves context null, since the constructor has no result to report it
  // with. Code that uses a chunk must therefore test context first, as DefineSubChunk does right
  // after creating one.
  context = new (std::nothrow) ChunkContext();
  if (session != nullptr) session->AddToRTCHUNKList(this);
}

VexilRTChunk::~VexilRTChunk() {
  // The item's default-chunk link. A detached chunk has no item, so the
  // session's items are asked whether one still names it.
  if (item != nullptr) {
    if (item->defaultChunk == this) item->defaultChunk = nullptr;
  } else if (session != nullptr) {
    for (VexilRTItem* i = session->liveItems; i != nullptr; i = i->nextItem)
      if (i->defaultChunk == this) i->defaultChunk = nullptr;
  }
  if (context != nullptr) {
    FreeChunkDefinitions(context->definitionChain);
    context->definitionChain = nullptr;
  }
  FreeText(session, definitionText);
  FreeText(session, unzoomedDefinition);
  // The sort entries hang off the context, so they must go before FreeChunkContext deletes it.
  if (context != nullptr) FreeSortEntries(session, context);
  // Owned return strings go with the chunk whoever deletes it.
  FreeEventStrings(this);
  FreeChunkContext(session, context);
  context = nullptr;
  if (session != nullptr) session->RemoveFromRTCHUNKList(this);
}

void DestroyChunk(VexilRTChunk* chunk) { delete chunk; }

// Cuts the chunk from its item but keeps the object alive and in the session's list, so pointers
// to it stay valid. While item is null, DefineChunk refuses the chunk. The item's defaultChunk is
// left as it is, which is why the destructor searches the live items for a detached chunk.
void DetachChunk(VexilRTChunk* chunk) {
  if (chunk == nullptr) return;
  chunk->item = nullptr;
  if (chunk->context != nullptr) {
    FreeChunkDefinitions(chunk->context->definitionChain);
    chunk->context->definitionChain = nullptr;
  }
  FreeText(chunk->session, chunk->definitionText);
  FreeText(chunk->session, chunk->unzoomedDefinition);
  FreeEventStrings(chunk);
}

void DestroyChunksOfItem(LSXLsiSession* session, VexilRTItem* item, VexilRTChunk* keep) {
  if (session == nullptr || item == nullptr) return;
  VexilRTChunk* chunk = session->liveChunks;
  while (chunk != nullptr) {
    // Destroying a chunk unlinks only that chunk, so its successor stays.
    VexilRTChunk* next = chunk->nextChunk;
    // A detached chunk has a null item and so does not match here. With keep null, no chunk of the
    // item is spared.
    if (chunk->item == item && chunk != keep) DestroyChunk(chunk);
    chunk = next;
  }
}

}  // namespace qv
