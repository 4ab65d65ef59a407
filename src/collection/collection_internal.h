// Pieces the collection's source files share: slot registration from an
// open database, and the number and flag readers of the options.
#pragma once
#include "VexilCollection.h"

namespace qv {

// Registers (or finds) the slot of an open database by its replica id and
// makes it currentSlot; a new slot gets its server and path from the
// database. The slot number, or 0 when the database's id cannot be read or
// 14 slots are in use (currentSlot then stays as it was).
WORD RegisterSlotOfDatabase(VexilCollection* collection, DBHANDLE db);

// After an add operation that opened db for a slot: the slot keeps the
// handle when documents were added and it has none, else db is closed.
void DisposeOfHandle(VexilCollection* collection, WORD slot, DBHANDLE db, bool added);

// Frees the slot's form cache, closing the forms it opened.
void FreeSlotForms(VexilCollection* collection, WORD slot);

// A note's universal id from its originator id.
UNID NoteUnid(NOTEHANDLE note);

}  // namespace qv
