// The collection's database slots: every document refers to its database by
// replica id, and a slot maps that id to a server, a path and an open
// handle. Slots are numbered from 1 and never removed; closing only closes
// their handles, so a slot can be opened again by its path or, without one,
// by its replica id in the data directory.
#include <cstring>

#include "VexilCollection.h"
#include "collection/collection_internal.h"
#include "options/dbhelpers.h"
#include "platform/nsf.h"
#include "platform/status.h"

namespace qv {

namespace {

char* CopyName(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Splits a network path into the slot's server and path copies; the names
// stay null when the split fails.
void SetSlotNames(VexilCollection* c, WORD slot, const char* net_path) {
  char server[MAXPATH] = {};
  char file[MAXPATH] = {};
  if (PathSplitNet(net_path, nullptr, server, file) != NOERROR) return;
  delete[] c->serverName[slot];
  delete[] c->databasePath[slot];
  c->serverName[slot] = CopyName(server);
  c->databasePath[slot] = CopyName(file);
}

bool SameReplica(const TIMEDATE& a, const TIMEDATE& b) {
  return a.Innards[0] == b.Innards[0] && a.Innards[1] == b.Innards[1];
}

enum class SlotOpen { kOpened, kOpenFailed, kNotFound };

// Opens a closed slot: by its server and path, else by its replica id in
// the data directory (whose path then becomes the slot's).
SlotOpen OpenSlot(VexilCollection* c, WORD slot) {
  LSXLsiSession* s = c->session;
  char found[MAXPATH] = {};
  const char* path = c->databasePath[slot];
  const bool had_path = path != nullptr && path[0] != '\0';
  if (!had_path) {
    if (LocateDatabaseByReplicaId(s, &c->replicaId[slot], found) != NOERROR)
      return SlotOpen::kNotFound;
    path = found;
  }
  char net_path[MAXPATH] = {};
  const char* server = had_path ? c->serverName[slot] : nullptr;
  if (PathJoinNet(nullptr, server != nullptr ? server : "", path, net_path) != NOERROR)
    return SlotOpen::kNotFound;
  DBHANDLE db = 0;
  if (OpenDatabaseByName(s, "", net_path, &db) != NOERROR) return SlotOpen::kOpenFailed;
  c->databaseHandle[slot] = db;
  if (!had_path) SetSlotNames(c, slot, net_path);
  return SlotOpen::kOpened;
}

}  // namespace

void FreeSlotForms(VexilCollection* c, WORD slot) {
  while (FormCacheEntry* entry = c->formCache[slot]) {
    c->formCache[slot] = entry->next;
    delete[] entry->formName;
    if (entry->note != 0) NoteClose(entry->note);
    delete entry;
  }
}

WORD VexilCollection::FindSlot(const TIMEDATE* replica_id) const {
  if (replica_id == nullptr) return 0;
  for (WORD slot = 1; slot <= slotCount && slot <= kCollectionMaxSlots; ++slot)
    if (SameReplica(replicaId[slot], *replica_id)) return slot;
  return 0;
}

int VexilCollection::MakeDatabaseAvailable(const TIMEDATE* replica_id) {
  if (replica_id == nullptr) return 0;
  if (const WORD slot = FindSlot(replica_id)) {
    currentSlot = slot;
    return 1;
  }
  if (slotCount >= kCollectionMaxSlots) return 0;
  const WORD slot = ++slotCount;
  replicaId[slot] = *replica_id;
  databaseHandle[slot] = 0;
  serverName[slot] = databasePath[slot] = nullptr;
  currentSlot = slot;
  return 1;
}

int VexilCollection::GetAvailableDatabase(const TIMEDATE* replica_id, int open) {
  const WORD slot = FindSlot(replica_id);
  currentSlot = slot;
  if (slot == 0) return 0;
  if (databaseHandle[slot] == 0 && open) OpenSlot(this, slot);
  currentSlot = slot;
  return 1;
}

void VexilCollection::OpenAllDatabases() {
  for (WORD slot = 1; slot <= slotCount && slot <= kCollectionMaxSlots; ++slot) {
    if (databaseHandle[slot] != 0) continue;
    // A database that cannot be found ends the walk; one that does not
    // open only stays closed.
    if (OpenSlot(this, slot) == SlotOpen::kNotFound) break;
  }
}

void VexilCollection::CloseAllDatabases() {
  for (WORD slot = 1; slot <= slotCount && slot <= kCollectionMaxSlots; ++slot) {
    FreeSlotForms(this, slot);
    if (databaseHandle[slot] != 0) DbClose(databaseHandle[slot]);
    databaseHandle[slot] = 0;
  }
  currentSlot = 0;
}

void VexilCollection::ReopenAllDatabasesInThread() {
  for (WORD slot = 1; slot <= slotCount && slot <= kCollectionMaxSlots; ++slot) {
    savedHandle[slot] = databaseHandle[slot];
    if (databaseHandle[slot] == 0) continue;
    DBHANDLE again = 0;
    if (DbReopen(databaseHandle[slot], &again) != NOERROR) again = 0;
    databaseHandle[slot] = again;
  }
}

void VexilCollection::CloseAllDatabasesInThread() {
  for (WORD slot = 1; slot <= slotCount && slot <= kCollectionMaxSlots; ++slot) {
    if (databaseHandle[slot] != 0) DbClose(databaseHandle[slot]);
    databaseHandle[slot] = savedHandle[slot];
    savedHandle[slot] = 0;
  }
}

WORD RegisterSlotOfDatabase(VexilCollection* c, DBHANDLE db) {
  DBID id;
  if (db == 0 || DbGetId(db, &id) != NOERROR) return 0;
  const WORD known = c->FindSlot(&id.id);
  if (known != 0) {
    c->currentSlot = known;
    return known;
  }
  const WORD previous = c->currentSlot;
  if (!c->MakeDatabaseAvailable(&id.id)) {
    c->currentSlot = previous;
    return 0;
  }
  const WORD slot = c->currentSlot;
  char net_path[MAXPATH] = {};
  if (DbGetPath(db, net_path, nullptr) == NOERROR) SetSlotNames(c, slot, net_path);
  return slot;
}

void DisposeOfHandle(VexilCollection* c, WORD slot, DBHANDLE db, bool added) {
  if (db == 0) return;
  if (added && slot != 0 && c->databaseHandle[slot] == 0) {
    c->databaseHandle[slot] = db;
    return;
  }
  DbClose(db);
}

UNID NoteUnid(NOTEHANDLE note) {
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  UNID unid;
  unid.File = oid.File;
  unid.Note = oid.Note;
  return unid;
}

}  // namespace qv
