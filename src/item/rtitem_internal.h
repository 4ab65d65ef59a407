// What the item's and the chunk's source files share: destroying a chunk as
// its owners do, the disconnect steps, and the letting go of a note.
#pragma once
#include "VexilRTChunk.h"
#include "VexilRTItem.h"

namespace qv {

// Destroys a chunk (its event return strings with it).
void DestroyChunk(VexilRTChunk* chunk);

// Detaches a chunk from its item: the item link is cleared and the chain,
// the definition texts and the event return strings are freed; the chunk
// object stays.
void DetachChunk(VexilRTChunk* chunk);

// Destroys every chunk of the session whose item is item, except keep.
void DestroyChunksOfItem(LSXLsiSession* session, VexilRTItem* item, VexilRTChunk* keep);

// The item's records loaded into its state when they are not there yet.
// 0 when the state holds the whole body (a body that is absent or holds no
// record loads as an empty list); kStatusOutOfMemory without a state or a
// list; else the load's status for a body that did not load whole (a record
// cut short or damaged, records behind a zero header): the partial list is
// freed, so that no writer takes part of the body for all of it.
STATUS LoadWholeItemRecords(VexilRTItem* item);

// The records, work blocks, style mappings and chain of the item's state.
void ReleaseItemRecords(VexilRTItem* item);

// Closes the note and then the database when the item opened them itself,
// disconnecting first every item that borrowed that note; the handles are 0
// afterwards in any case.
void CloseOwnHandles(VexilRTItem* item);

// The default chunk of a connected item: "Everything" when there is none; a
// default chunk that lost its item is linked again and its definition
// parsed afresh.
void EnsureDefaultChunk(VexilRTItem* item);

// Frees one of the item's owned texts and clears it.
void FreeItemText(VexilRTItem* item, char*& text);

}  // namespace qv
