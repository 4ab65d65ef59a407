/*
 * Sets up and tears down a session and keeps the state its other methods share. The constructor
 * allocates the globals record and has InitializeGlobalVariables fill it; methods here that read
 * globals return early, or answer null or 0, when that allocation failed. Live items, chunks and
 * collections hang on three singly linked lists threaded through the objects themselves, and the
 * destructor empties these first, then the caches, kept render records and tracked memory, and
 * globals last. The link-matching cache and the cached streams can also be dropped earlier, one by
 * one or together after an error.
 */
#include "LSXLsiSession.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "session/live_objects.h"
#include "platform/cset.h"
#include "platform/status.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "platform/timedate.h"
#include "platform/view.h"
#include "core/globals.h"
#include "core/tracked.h"
#include "records/emitter.h"
#include "session/xmlprops.h"

namespace qv {

LinkMatchingCache::~LinkMatchingCache() {
  for (DHANDLE& h : keyLists) {
    // Handles have to fill the array from the front without gaps: the loop ends at the first zero,
    // so a handle stored behind one would not be freed.
    if (h == 0) break;
    MemFree(h);
    h = 0;
  }
  if (noteIdBlock != 0) {
    // A non-null noteIds means the block is still locked, so it is unlocked before the handle is
    // freed.
    if (noteIds != nullptr) MemUnlock(noteIdBlock);
    MemFree(noteIdBlock);
    noteIdBlock = 0;
    noteIds = nullptr;
  }
  // Both buffers are tracked memory and go back through owner, which therefore has to be set
  // before the cache is deleted.
  if (matched != nullptr) VexilDeallocate(owner, __LINE__, __FILE__, matched);
  if (firstLetters != nullptr) VexilDeallocate(owner, __LINE__, __FILE__, firstLetters);
  matched = nullptr;
  firstLetters = nullptr;
}

LSXLsiSession::LSXLsiSession() {
  version = kEngineVersion;
  std::snprintf(displayName, sizeof displayName, "%s", kProductDisplayName);
  globals = new (std::nothrow) SessionGlobals;
  // The nothrow form gives null instead of throwing, so a failed allocation gets a second try, and
  // a second failure leaves globals null.
  if (globals == nullptr) globals = new (std::nothrow) SessionGlobals;
  // Without globals the session still answers its list methods.
  if (globals != nullptr) InitializeGlobalVariables();
}

// Brings globals and the session's text buffers to their starting state, allocating globals if
// there is none. The cache pointer is overwritten, not freed, so on globals already in use
// CleanupCachedLinkMatching has to run first.
void LSXLsiSession::InitializeGlobalVariables() {
  if (globals == nullptr) {
    globals = new (std::nothrow) SessionGlobals;
    if (globals == nullptr) return;
  }
  SessionGlobals* g = globals;
  g->platformCharset = CsetGetNative();
  g->outputCharset = nullptr;
  g->linkMatchingCache = nullptr;
  std::memset(g->linkMatchingKey1, 0, sizeof g->linkMatchingKey1);
  std::memset(g->linkMatchingKey2, 0, sizeof g->linkMatchingKey2);
  std::memset(g->linkMatchingKey3, 0, sizeof g->linkMatchingKey3);
  std::memset(g->linkMatchingKey4, 0, sizeof g->linkMatchingKey4);
  std::memset(g->linkMatchingKey5, 0, sizeof g->linkMatchingKey5);
  g->linkMatchingKeyWord = 0;
  g->linkMatchingTime = 0;

  std::memset(g->recordScratch, 0, sizeof g->recordScratch);
  std::memset(g->oneSegBuffer, 0, sizeof g->oneSegBuffer);
  std::memset(messageBuffer, 0, sizeof messageBuffer);
  messageWord = 0;
  TimeInitValue(&g->attachmentDate);

  std::memset(notesErrorText, 0, sizeof notesErrorText);
  std::memset(scratch1, 0, sizeof scratch1);
  std::memset(scratch2, 0, sizeof scratch2);
  std::memset(scratch3, 0, sizeof scratch3);

  // Only a value above 0 changes either flag; otherwise the flag keeps the value it already has.
  if (EnvGetNumber("QRVAReleaseMemory") > 0) g->keepLockedFlag = 0;
  if (EnvGetNumber("QRVAOldMemoryModel") > 0) g->memoryModelFlag = 1;

  // The check keeps a repeated call from adding another starting block to a pool that already has
  // some.
  if (g->poolBlocks == nullptr) {
    // The pool starts with one free block of the largest platform size.
    trackedblock_info* b = VexilAllocBlock(this, __LINE__, __FILE__, kMaxPoolBlock, 0);
    VexilReleaseBlock(this, b);
  }
}

// One set of destroyers serves all sessions and is built on the first call. The reference is
// writable, so the functions can be filled in from elsewhere; that must happen before a session
// with live objects is destroyed.
LiveObjectDestroyers& LiveObjectHooks() {
  static LiveObjectDestroyers hooks;
  return hooks;
}

LSXLsiSession::~LSXLsiSession() {
  // Live objects: items first, then chunks, then registered collections.
  // Each is unlinked before it is destroyed, so an object whose destructor
  // also unlinks itself finds nothing left to do.
  while (liveItems != nullptr) {
    VexilRTItem* item = liveItems;
    liveItems = item->nextItem;
    item->nextItem = nullptr;
    LiveObjectHooks().item(item);
  }
  while (liveChunks != nullptr) {
    VexilRTChunk* chunk = liveChunks;
    liveChunks = chunk->nextChunk;
    chunk->nextChunk = nullptr;
    LiveObjectHooks().chunk(chunk);
  }
  while (liveCollections != nullptr) {
    VexilCollection* collection = liveCollections;
    liveCollections = collection->next;
    collection->next = nullptr;
    LiveObjectHooks().collection(collection);
  }
  // What follows is reached through globals, so without it only the three lists needed emptying.
  if (globals == nullptr) return;
  SessionGlobals* g = globals;

  if (g->zipStorage != nullptr) {
    if (g->zipStorageRelease != nullptr) g->zipStorageRelease(g->zipStorage);
    g->zipStorage = nullptr;
  }
  CleanupCachedLinkMatching();
  if (g->cachedKeyView != 0) ViewCloseCollection(g->cachedKeyView);
  g->cachedKeyView = 0;
  CleanUpCachedStuff(nullptr);
  // The render-options record kept between generations, then the
  // session-wide one: everything each owns, then the record itself.
  FreeKeptRenderOptions(this);
  CleanupXMLProperties(nullptr);
  FreePendingParagraphs(this);
  // Runs after the helpers above, which give back single tracked blocks, and while globals is
  // still set; those helpers return at once when it is null.
  VexilDeallocateAll(this, 0);
  delete g;
  globals = nullptr;
}

// Puts the item at the head, so the newest is destroyed first. An item must be added only once:
// adding the current head again would make nextItem point to the item itself and the list would
// never end.
void LSXLsiSession::AddToRTITEMList(VexilRTItem* item) {
  if (item == nullptr) return;
  item->nextItem = liveItems;
  liveItems = item;
}

void LSXLsiSession::AddToRTCHUNKList(VexilRTChunk* chunk) {
  if (chunk == nullptr) return;
  chunk->nextChunk = liveChunks;
  liveChunks = chunk;
}

void LSXLsiSession::AddToCOLLList(VexilCollection* collection) {
  if (collection == nullptr) return;
  collection->next = liveCollections;
  liveCollections = collection;
}

// Walks the links rather than the items, so removing the head needs no special case. The item is
// dereferenced only after it was found in the list, so null or an already unlinked item changes
// nothing.
void LSXLsiSession::RemoveFromRTITEMList(VexilRTItem* item) {
  for (VexilRTItem** link = &liveItems; *link != nullptr; link = &(*link)->nextItem) {
    if (*link == item) {
      *link = item->nextItem;
      item->nextItem = nullptr;
      return;
    }
  }
}

void LSXLsiSession::RemoveFromRTCHUNKList(VexilRTChunk* chunk) {
  for (VexilRTChunk** link = &liveChunks; *link != nullptr; link = &(*link)->nextChunk) {
    if (*link == chunk) {
      *link = chunk->nextChunk;
      chunk->nextChunk = nullptr;
      return;
    }
  }
}

void LSXLsiSession::RemoveFromCOLLList(VexilCollection* collection) {
  for (VexilCollection** link = &liveCollections; *link != nullptr;
       link = &(*link)->next) {
    if (*link == collection) {
      *link = collection->next;
      collection->next = nullptr;
      return;
    }
  }
}

// Hands out the session's own buffer, not a copy; the pointer is good only as long as globals
// lives.
char* LSXLsiSession::GetOneSegBuffer() {
  return globals != nullptr ? globals->oneSegBuffer : nullptr;
}

// Returns 1 after copying exactly length bytes, and 0 with the destination untouched for a zero
// length or one above kOneSegCopyLimit. No terminator is added.
int LSXLsiSession::CopyFromOneSegBuffer(WORD length, void* destination) {
  if (globals == nullptr || destination == nullptr || length == 0 || length > kOneSegCopyLimit) {
    return 0;
  }
  std::memcpy(destination, globals->oneSegBuffer, length);
  return 1;
}

// The area stays the caller's and must hold kNameAreaSize plus kNameTextAreaSize bytes, names
// first and their texts behind. Null keeps the area set before and only restarts the count.
void LSXLsiSession::SetQVNameSpace(void* area) {
  if (globals == nullptr) return;
  if (area != nullptr) {
    globals->nameArea = static_cast<char*>(area);
    globals->nameTextArea = static_cast<char*>(area) + kNameAreaSize;
  }
  globals->nameCount = 0;
}

void LSXLsiSession::ClearQVNameSpace() {
  if (globals == nullptr) return;
  if (globals->nameArea != nullptr) std::memset(globals->nameArea, 0, kNameAreaSize);
  if (globals->nameTextArea != nullptr) std::memset(globals->nameTextArea, 0, kNameTextAreaSize);
  globals->nameCount = 0;
}

// Forgets the area without freeing or clearing it; ClearQVNameSpace has to come first if its bytes
// should be zeroed, since the pointers are gone afterwards.
void LSXLsiSession::UnsetQVNameSpace() {
  if (globals == nullptr) return;
  globals->nameArea = nullptr;
  globals->nameTextArea = nullptr;
  globals->nameCount = 0;
  std::memset(globals->internetDomain, 0, sizeof globals->internetDomain);
  globals->serverDomainAsked = false;
}

void LSXLsiSession::CleanupCachedLinkMatching() {
  if (globals == nullptr) return;
  SessionGlobals* g = globals;
  if (LinkMatchingCache* c = g->linkMatchingCache) {
    // The cache's destructor gives its buffers back through owner, so a cache without one gets
    // this session.
    if (c->owner == nullptr) c->owner = this;
    delete c;  // its lists, blocks and buffers go with it
    g->linkMatchingCache = nullptr;
  }
  std::memset(g->linkMatchingKey1, 0, sizeof g->linkMatchingKey1);
  std::memset(g->linkMatchingKey2, 0, sizeof g->linkMatchingKey2);
  std::memset(g->linkMatchingKey3, 0, sizeof g->linkMatchingKey3);
  std::memset(g->linkMatchingKey4, 0, sizeof g->linkMatchingKey4);
  std::memset(g->linkMatchingKey5, 0, sizeof g->linkMatchingKey5);
  g->linkMatchingTime = 0;
  g->linkMatchingKeyWord = 0;
  g->linkMatchingLock = 0;
}

void LSXLsiSession::CleanupAfterError() {
  CleanupCachedLinkMatching();
  CleanUpCachedStuff(nullptr);
}

// Removes each stream whose name matches, or the whole list when name is null.
void LSXLsiSession::CleanUpCachedStuff(const char* name) {
  if (globals == nullptr) return;
  cachedstuff_info** link = &globals->cachedStreams;
  while (*link != nullptr) {
    cachedstuff_info* node = *link;
    // Names are compared over the size of the name field at most, so a longer name matches on that
    // part alone. After a removal link stays put, because it already leads to the next node.
    if (name != nullptr && std::strncmp(node->name, name, sizeof node->name) != 0) {
      link = &node->next;
      continue;
    }
    *link = node->next;
    if (node->data != nullptr) VexilDeallocate(this, __LINE__, __FILE__, node->data);
    delete node;
  }
}

void* LSXLsiSession::VexilAllocPtr(int tag_line, const char* tag_file, DWORD size, int zero_fill) {
  return VexilAllocate(this, tag_line, tag_file, size, zero_fill);
}

void LSXLsiSession::VexilDeallocPtr(void* data) { VexilDeallocate(this, __LINE__, __FILE__, data); }

}  // namespace qv
