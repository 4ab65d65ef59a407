// The rich-text item: construction, destruction and the disconnect steps.
#include <new>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "builders/chunkdef.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "item/chunk_context.h"
#include "item/item_properties.h"
#include "item/rtitem_internal.h"
#include "options/colors.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/fonttable.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"
#include "session/live_objects.h"

namespace qv {

namespace {

void DestroyLiveItem(VexilRTItem* item) { delete item; }

// The records go before the list that holds them. The caller's pointer is cleared through the
// reference, so releasing the same list again does nothing.
void FreeList(LSXLsiSession* session, RTRecordList*& list) {
  if (list == nullptr) return;
  FreeItemRecords(session, list);
  QV_FREE(session, list);
  list = nullptr;
}

// A style string given up: freed unless it is a built-in text.
void FreeStyleString(LSXLsiSession* session, const char*& text) {
  if (text != nullptr && !IsBuiltinPropertyText(text))
    QV_FREE(session, const_cast<char*>(text));
  text = nullptr;
}

// True when other borrows item's note: it holds the same note and database
// handles and does not own them.
bool Borrows(const VexilRTItem* other, const VexilRTItem* item) {
  return other != item && other->state != nullptr && other->state->callerOwnsHandles == 1 &&
         other->noteHandle == item->noteHandle && other->databaseHandle == item->databaseHandle;
}

// The disconnect steps without the closing of handles, which the caller
// does (or, for a borrower, must not do).
void DisconnectKeepingHandles(VexilRTItem* item) {
  item->isConnected = 0;
  FreeItemText(item, item->server);
  FreeItemText(item, item->databasePath);
  ReleaseItemRecords(item);
  FreeItemText(item, item->itemName);
}

// Detaches the default chunk and destroys every other chunk on the item.
void LetGoOfChunks(VexilRTItem* item) {
  // The default chunk is detached and passed as the one to keep, so it outlives the connection and
  // the item still points at it. An item without a default chunk passes null, which DetachChunk
  // accepts.
  DetachChunk(item->defaultChunk);
  DestroyChunksOfItem(item->session, item, item->defaultChunk);
}

}  // namespace

void FreeItemText(VexilRTItem* item, char*& text) {
  if (text != nullptr) QV_FREE(item->session, text);
  text = nullptr;
}

// Loads the records once: later calls find loadedRecords set and return at once. After a failure
// the list is freed and null again, so the next call tries anew. A null item or state is reported
// as out of memory.
STATUS LoadWholeItemRecords(VexilRTItem* item) {
  RTItemState* state = item != nullptr ? item->state : nullptr;
  if (state == nullptr) return kStatusOutOfMemory;
  if (state->loadedRecords != nullptr) return NOERROR;
  STATUS load = NOERROR;
  state->loadedRecords = LoadItemRecords(item, nullptr, 0, 0, nullptr, &load);
  if (state->loadedRecords == nullptr) return kStatusOutOfMemory;
  // 546 is a body without records: an empty body, loaded whole.
  if (load == NOERROR || ERR(load) == kStatusNoRecord) return NOERROR;
  FreeList(item->session, state->loadedRecords);
  return load;
}

// Each pointer is cleared as its target is freed, so this can run again, as it does when an item
// is destroyed after CleanupTraces. The state object itself stays.
void ReleaseItemRecords(VexilRTItem* item) {
  RTItemState* state = item->state;
  if (state == nullptr) return;
  FreeStyleMappings(state, 0);
  FreeStyleMappings(state, 1);
  for (int i = 0; i < 2; ++i) {
    if (state->workBlock[i] != nullptr) VexilReleaseBlock(item->session, state->workBlock[i]);
    state->workBlock[i] = nullptr;
    state->workData[i] = nullptr;
  }
  FreeList(item->session, state->loadedRecords);
  FreeList(item->session, state->outputRecords);
  FreeList(item->session, state->htmlSourceRecords);
  FreeList(item->session, state->htmlBodyRecords);
  state->storeWaiting = 0;
  FreeChunkDefinitions(state->definitionChain);
  state->definitionChain = nullptr;
}

// Only an item whose callerOwnsHandles is 0 closes its handles; a borrower just forgets them. The
// flag is read from state, so this must run before state is deleted.
void CloseOwnHandles(VexilRTItem* item) {
  const bool owns = item->state != nullptr && item->state->callerOwnsHandles == 0;
  if (owns && item->noteHandle != 0) {
    // Items that borrowed this note lose it with it.
    if (item->session != nullptr) {
      for (VexilRTItem* other = item->session->liveItems; other != nullptr;
           other = other->nextItem) {
        // Borrows compares handles, so this walk must come before the item's own are zeroed, and
        // before NoteClose, so that borrowers let go while the note is still open. Letting go
        // destroys chunks but no items, so the walk along liveItems stays valid.
        if (Borrows(other, item)) {
          DisconnectKeepingHandles(other);
          other->noteHandle = 0;
          other->databaseHandle = 0;
          LetGoOfChunks(other);
        }
      }
    }
    NoteClose(item->noteHandle);
  }
  // The database is closed after the note that was opened from it.
  if (owns && item->databaseHandle != 0) DbClose(item->databaseHandle);
  item->noteHandle = 0;
  item->databaseHandle = 0;
}

// The style strings point straight at the built-in texts without copying them; FreeStyleString
// tells these from allocated ones later. The default table width is 6 * 1440 = 8640 twips, six
// inches.
VexilRTItem::VexilRTItem(LSXLsiSession* session) : session(session) {
  LiveObjectHooks().item = DestroyLiveItem;
  actionHotspotFont = kTextDarkGreenUnderline;
  urlFont = kTextBlueUnderline;
  hyperlinkFont = kTextBlueUnderline;
  highlightFont = kTextRedBold;
  permanentPenFont = kTextBlueBold;
  popUpFont = kTextHighlight;
  importExportFile = kTextDefaultCd;
  defaultFont[0] = kDefaultFontPointSize;
  defaultFont[1] = 0;  // colour
  defaultFont[2] = 0;  // attributes
  defaultFont[3] = kDefaultFontFace;
  defaultTableWidth = kDefaultTableWidthTwips;
  // The allocation may fail and leave state null, so the methods that use it test it first.
  state = new (std::nothrow) RTItemState();
  if (state != nullptr) InitItemState(state);
  // The process-wide words the item's properties govern.
  SuppressMessagesFlag = suppressMessages;
  // This setting is shared by the process, so constructing an item replaces what an earlier one
  // chose. Without a state the web style is used.
  SetColorNameStyle(state != nullptr && state->clientPreference != 0 ? ColorNameStyle::kNotes
                                                                      : ColorNameStyle::kWeb);
  if (session != nullptr) session->AddToRTITEMList(this);
}

VexilRTItem::~VexilRTItem() {
  FreeItemText(this, server);
  FreeItemText(this, databasePath);
  FreeItemText(this, itemName);
  ReleaseItemRecords(this);
  if (state != nullptr) state->fontCount = kFixedFontFaces;
  FreeStyleString(session, actionHotspotFont);
  FreeStyleString(session, urlFont);
  FreeStyleString(session, hyperlinkFont);
  FreeStyleString(session, highlightFont);
  FreeStyleString(session, permanentPenFont);
  FreeStyleString(session, popUpFont);
  FreeStyleString(session, importExportFile);
  // Runs while state still exists, since ownership is read from it, and before this item leaves
  // the session's list.
  CloseOwnHandles(this);
  // The chunk's destructor clears the link through its item or, if detached, by searching the
  // session's live items. This item must therefore still be in that list, which is why it is
  // removed last.
  DestroyChunk(defaultChunk);  // clears defaultChunk
  defaultChunk = nullptr;
  // With null as the chunk to keep, the item's remaining chunks all go, so none is left pointing
  // at a destroyed item.
  DestroyChunksOfItem(session, this, nullptr);
  if (state != nullptr) {
    if (state->attachmentNames != nullptr && ItemListHooks().attachmentNames != nullptr)
      ItemListHooks().attachmentNames(session, state->attachmentNames);
    state->attachmentNames = nullptr;
    delete state;
    state = nullptr;
  }
  evaluationNoteHandle = 0;
  if (session != nullptr) session->RemoveFromRTITEMList(this);
}

// Ends the connection but leaves the item alive, in the session's list and with its state and
// style strings. The records are released before the handles are closed. A second call finds the
// pointers and handles already cleared.
void VexilRTItem::CleanupTraces() {
  DisconnectKeepingHandles(this);
  CloseOwnHandles(this);
  LetGoOfChunks(this);
}

}  // namespace qv
