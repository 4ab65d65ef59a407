// Adding documents to a collection: one by id, one open note, the notes of
// an id table, and the documents the $Links items of collected documents
// name. Every one appends plain nodes at the end of the list and never adds
// a document twice; the universal-id index answers "collected already?".
#include <cstdio>
#include <cstring>
#include <vector>

#include "VexilCollection.h"
#include "collection/collection_index.h"
#include "collection/collection_internal.h"
#include "core/status_codes.h"
#include "options/dbhelpers.h"
#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"

namespace qv {

namespace {

constexpr WORD kCodeNullNote = 20024;
constexpr DWORD kLinksHeaderSize = 4;  // the type word and the entry count

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A note id in hexadecimal ("10A"; after "NT" when the text begins with
// "N"): 1 to 8 digits and nothing else.
bool ParseNoteIdText(const char* text, NOTEID* id) {
  if (text[0] == 'N' || text[0] == 'n') {
    if (text[1] == '\0') return false;
    text += 2;
  }
  const size_t n = std::strlen(text);
  if (n == 0 || n > 8) return false;
  NOTEID v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    v = (v << 4) | static_cast<NOTEID>(d);
  }
  *id = v;
  return true;
}

void UnidText(const UNID& unid, char text[33]) {
  std::snprintf(text, 33, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(unid.File.Innards[1]),
                static_cast<unsigned long>(unid.File.Innards[0]),
                static_cast<unsigned long>(unid.Note.Innards[1]),
                static_cast<unsigned long>(unid.Note.Innards[0]));
}

// The whole 40-byte entries of a $Links value (type word, entry count,
// entries). A count past the value gives the entries that fit, and a value
// cut short none; both are logged.
void ReadLinks(NOTEHANDLE note, const UNID& unid, std::vector<doclink_info>* links) {
  links->clear();
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, "$Links", 0, &item, &type, &value, &length) != NOERROR) return;
  const auto* bytes = static_cast<const BYTE*>(MemLock(value));
  if (bytes == nullptr) return;
  char text[33];
  if (length < kLinksHeaderSize) {
    UnidText(unid, text);
    TaskLogMessage("Collection: the $Links item of document %s is cut short (%lu bytes); no link read",
                   0, text, static_cast<unsigned long>(length));
    MemUnlock(value);
    return;
  }
  WORD count;
  std::memcpy(&count, bytes + 2, sizeof count);
  const DWORD fit = (length - kLinksHeaderSize) / sizeof(doclink_info);
  if (count > fit) {
    UnidText(unid, text);
    TaskLogMessage("Collection: the $Links item of document %s counts %u links, its value holds %lu; those read",
                   0, text, static_cast<unsigned>(count), static_cast<unsigned long>(fit));
    count = static_cast<WORD>(fit);
  }
  links->resize(count);
  if (count > 0)
    std::memcpy(links->data(), bytes + kLinksHeaderSize, count * sizeof(doclink_info));
  MemUnlock(value);
}

bool Listed(const std::vector<TIMEDATE>& list, const TIMEDATE& id) {
  for (const TIMEDATE& t : list)
    if (t.Innards[0] == id.Innards[0] && t.Innards[1] == id.Innards[1]) return true;
  return false;
}

}  // namespace

int VexilCollection::AddDoc(const char* server, const char* path, const char* id) {
  if (Empty(path) || id == nullptr) return 0;
  DBHANDLE db = 0;
  const STATUS opened = OpenDatabaseByName(session, server, path, &db);
  if (opened != NOERROR) {
    status = opened;
    TaskLogMessage("Failed to open database %s on %s", opened, path,
                   Empty(server) ? "Local" : server);
    return 0;
  }
  const WORD slot = RegisterSlotOfDatabase(this, db);
  if (slot == 0) {
    DbClose(db);
    return 0;
  }
  UNID unid;
  if (std::strlen(id) == 32) {
    if (!ParseUNIDText(&unid, id, 0, 0)) {
      DbClose(db);
      return 0;
    }
  } else {
    NOTEID note_id = 0;
    NOTEHANDLE note = 0;
    if (!ParseNoteIdText(id, &note_id) || NoteOpen(db, note_id, 0, &note) != NOERROR) {
      DbClose(db);
      return 0;
    }
    unid = NoteUnid(note);
    NoteClose(note);
  }
  bool added = false;
  if (ExistsInCollection(&unid) == nullptr) {
    doclink_info link;
    link.replicaId = replicaId[slot];
    link.noteUnid = unid;
    added = AppendDocument(link, kDocNodePlain, nullptr) != nullptr;
  }
  DisposeOfHandle(this, slot, db, added);
  return added ? 1 : 0;
}

int VexilCollection::AddDocBackend(NOTEHANDLE note) {
  if (note == 0) {
    status = errorCode = kCodeNullNote;
    return 0;
  }
  // A handle that is no open note names no database.
  DBHANDLE db = 0;
  NoteGetInfo(note, _NOTE_DB, &db);
  const WORD slot = RegisterSlotOfDatabase(this, db);
  if (slot == 0) return 0;
  const UNID unid = NoteUnid(note);
  if (ExistsInCollection(&unid) != nullptr) return 0;
  doclink_info link;
  link.replicaId = replicaId[slot];
  link.noteUnid = unid;
  return AppendDocument(link, kDocNodePlain, nullptr) != nullptr ? 1 : 0;
}

DWORD VexilCollection::AddIDTable(DBHANDLE db, DHANDLE id_table) {
  if (db == 0) return 0;
  DBHANDLE mine = 0;
  if (DbReopen(db, &mine) != NOERROR || mine == 0) return 0;
  const WORD slot = RegisterSlotOfDatabase(this, mine);
  if (slot == 0 || id_table == 0) {
    DbClose(mine);
    return 0;
  }
  const DWORD before = Count;
  NOTEID id = 0;
  for (bool more = IdTableScan(id_table, true, &id); more; more = IdTableScan(id_table, false, &id)) {
    NOTEHANDLE note = 0;
    if (NoteOpen(mine, id, 0, &note) != NOERROR) {
      DbClose(mine);
      mine = 0;
      break;
    }
    const UNID unid = NoteUnid(note);
    NoteClose(note);
    if (ExistsInCollection(&unid) != nullptr) continue;
    doclink_info link;
    link.replicaId = replicaId[slot];
    link.noteUnid = unid;
    if (AppendDocument(link, kDocNodePlain, nullptr) == nullptr) break;
  }
  DisposeOfHandle(this, slot, mine, Count > before);
  return Count - before;
}

DWORD VexilCollection::AddLinked(const char* /*options*/, const char* /*reserved*/) {
  if (firstDoc == nullptr || Count >= MaxDocs) return 0;
  DWORD added = 0;
  std::vector<doclink_info> links;
  std::vector<TIMEDATE> missing;  // databases of links that did not open
  auto limit_reached = [&] { return Count >= MaxDocs || added >= MaxToAdd; };
  // Nodes appended during the walk are walked too: links are followed from
  // linked documents as well.
  for (vexil_collection* node = firstDoc; node != nullptr && !limit_reached(); node = node->next) {
    if (!(node->flags & kDocNodePlain)) continue;
    const WORD slot = FindSlot(&node->link.replicaId);
    if (slot == 0) continue;
    if (databaseHandle[slot] == 0) GetAvailableDatabase(&node->link.replicaId, 1);
    NOTEHANDLE note = 0;
    if (databaseHandle[slot] == 0 ||
        NoteOpenByUnid(databaseHandle[slot], &node->link.noteUnid, 0, &note) != NOERROR) {
      continue;
    }
    ReadLinks(note, node->link.noteUnid, &links);
    NoteClose(note);
    for (const doclink_info& link : links) {
      if (limit_reached()) break;
      if (index->links.count(KeyOf(link.replicaId, link.noteUnid)) != 0 ||
          Listed(missing, link.replicaId)) {
        continue;
      }
      const WORD previous = currentSlot;
      const WORD slots_before = slotCount;
      if (!MakeDatabaseAvailable(&link.replicaId)) {
        currentSlot = previous;
        continue;
      }
      const WORD target = currentSlot;
      if (databaseHandle[target] == 0) GetAvailableDatabase(&link.replicaId, 1);
      if (databaseHandle[target] == 0) {
        // A slot registered for this link alone is given back: no document
        // refers to it, and it would take the place of a database that opens.
        if (slotCount > slots_before) {
          replicaId[slotCount] = TIMEDATE{};
          --slotCount;
          currentSlot = previous;
        }
        // One line per database: the other links into it are passed over
        // without looking for it again.
        missing.push_back(link.replicaId);
        TaskLogMessage("Collection: the database of replica id %08lX:%08lX cannot be opened; the documents linked in it are left out",
                       0, static_cast<unsigned long>(link.replicaId.Innards[1]),
                       static_cast<unsigned long>(link.replicaId.Innards[0]));
        continue;
      }
      auto* title = new CollectionTitle;
      title->linkedFrom = node;
      if (AppendDocument(link, kDocNodePlain | kDocNodeTitled, title) == nullptr) {
        delete title;
        return added;
      }
      ++added;
    }
  }
  return added;
}

}  // namespace qv
