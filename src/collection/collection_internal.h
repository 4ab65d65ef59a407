// Pieces the collection's source files share: slot registration from an
// open database, the number and flag readers of the options, and the
// refusal of an output path whose extension belongs to another format.
#pragma once
#include <cstdio>
#include <span>
#include <string>

#include "VexilCollection.h"
#include "platform/search.h"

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

// A selection's search over one database, for one call.
struct CollectionSearchContext {
  VexilCollection* collection = nullptr;
  DBHANDLE database = 0;
  doclink_info link;  // the database's replica id and the note at hand
  DWORD startCount = 0;
  DWORD maxToInclude = 0;  // 0: no limit
  DWORD skipRemaining = 0;
  DWORD reportInterval = 0;  // 0: no reports
};

// The status a selection gives when a limit ends it (a success outside).
constexpr STATUS kStatusLimitReached = 20032;

// Finds the documents a selection names and adds them within the
// collection's limits: a full-text query (full_text set), a selection
// formula, or a view with an optional key or thread ("<Thread>" and
// *thread). 0 also when a limit ended it or the key is not in the view.
STATUS AddToCollectionFromView(LSXLsiSession* session, VexilCollection* collection,
                               DBHANDLE db, const char* selection, const char* key,
                               const NOTEID* thread, int full_text, const char* options);
// One note, by note id, or (note id 0) by the universal id in the
// context's link: 0 to go on, kStatusLimitReached at a limit, else a
// status that ends the selection.
STATUS AddNoteToCollection(CollectionSearchContext* context, NOTEID note_id, WORD level);
// The formula-search callback of the selection.
STATUS CollectionSearchMatch(void* context, const SEARCH_MATCH* match, const void* summary);

// True when the path's extension (from the last "." of the whole path) is
// one of refused (any case): the message (a format whose one %s is the
// extension) raised and logged, status 1028 and own code 20017.
bool RefusedExtension(VexilCollection* collection, const char* path,
                      std::span<const char* const> refused, const char* message);

// A file for an export's output or log, never opened through a link: new
// or truncated, or (append) added to; null when it cannot be opened.
std::FILE* OpenRunFile(const std::string& path, bool append);

}  // namespace qv
