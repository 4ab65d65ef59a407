// Database and note helpers: see dbhelpers.h.
#include "options/dbhelpers.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "VexilCollection.h"
#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "platform/nnotes.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "records/rtnotes.h"

namespace qv {

namespace {

// Opens databases and notes and reads or rewrites their items on top of the platform calls. A note
// is opened in two steps, database first and then universal id, and the second step closes the
// database again when it fails. The item code looks at stored values through locked memory blocks
// and must unlock them before the item is deleted or the function returns. The other helpers turn
// texts into ids, make directories, step through the view nodes of a document chain and find a
// database by replica id. Little state lasts between calls: the session's scratch and error text
// buffers, and the cursor that a view node carries.
constexpr WORD kWorkPathLimit = 256;  // the joined path, without its terminator

// Stores the low byte first whatever the host's byte order: 300 (0x012C) becomes 2C 01.
// AppendNumberToItem builds its list header with it.
void PutU16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v & 0xFF);
  p[1] = static_cast<BYTE>(v >> 8);
}

// Leaves the text of the platform's own status in the session, as the messages raised to the host
// are fixed texts without the cause. A call without a session simply skips this.
void KeepStatusText(LSXLsiSession* session, STATUS status) {
  if (session != nullptr)
    StatusGetText(0, ERR(status), session->notesErrorText, kNotesErrorTextSize);
}

// The variant for ResolveLinksReference, which stays quiet while the suppress flag is set. The
// functions that open databases and notes call RaiseErrorText directly and do not test the flag
// here.
void Raise(const char* text) {
  if (!SuppressMessagesFlag) RaiseErrorText(text);
}

// Decides between a joined network path and the plain path. One leading blank is enough to mean
// local, so " Mail1" is not taken as a server name.
bool ServerGiven(const char* server) {
  return server != nullptr && server[0] != '\0' && server[0] != ' ';
}

}  // namespace

// ---------------------------------------------------------------------------
// Databases and notes.

STATUS OpenDatabaseByName(LSXLsiSession* session, const char* server, const char* path,
                          DBHANDLE* db) {
  // Checked before anything is opened, so a refused call leaves *db as it was.
  if (path == nullptr || path[0] == '\0' || db == nullptr) {
    RaiseErrorText("ORSAN: Invalid database name");
    return kStatusBadArgument;
  }
  char work[kWorkPathLimit + 1] = {};
  // Points at the caller's text for a local database and is moved to the work buffer once a server
  // has been joined in.
  const char* open_path = path;
  if (ServerGiven(server)) {
    // "server!!path" must fit the work buffer; a longer name is refused
    // rather than cut, so a different database is never opened.
    if (std::strlen(server) + 2 + std::strlen(path) > kWorkPathLimit) {
      // The 2 in the sum is the "!!" separator. A server name of 20 characters leaves 234 for the
      // path: 20 + 2 + 234 is exactly 256 and still accepted.
      RaiseErrorText("ORSAN: Invalid server-database name");
      return kStatusBadArgument;
    }
    char joined[MAXPATH + 1] = {};
    STATUS s = PathJoinNet(nullptr, server, path, joined);
    if (s != NOERROR) {
      KeepStatusText(session, s);
      RaiseErrorText("ORSAN: Invalid server-database name");
      // ERR strips the flag bits that Notes may set in a status, leaving the plain error code for
      // callers to compare.
      return ERR(s);
    }
    std::memcpy(work, joined, std::strlen(joined) + 1);  // it fits: checked above
    open_path = work;
  } else if (std::strlen(path) > kWorkPathLimit) {
    RaiseErrorText("ORSAN: Invalid database name");
    return kStatusBadArgument;
  }
  STATUS s = DbOpen(open_path, db);
  if (s != NOERROR) {
    RaiseErrorText("ORSAN: Unable to open database.");
    KeepStatusText(session, s);
    return ERR(s);
  }
  return NOERROR;
}

STATUS OpenNoteByUNIDInDb(LSXLsiSession* session, DBHANDLE db, const UNID* unid,
                          NOTEHANDLE* note, WORD open_flags, BOOL decrypt,
                          const void* key) {
  // The handle is held locally, so *note changes only after the open has succeeded.
  NOTEHANDLE h = NULLHANDLE;
  // A null id takes the same failure path and message as an id that is not in the database.
  STATUS s = unid == nullptr ? kStatusBadArgument : NoteOpenByUnid(db, unid, open_flags, &h);
  if (s != NOERROR) {
    RaiseErrorText("ORSAN: Unable to find note using Universal ID.");
    return ERR(s);
  }
  // Only a sealed note is decrypted; a merely signed one passes through as it is. The result of
  // this step does not alter the returned status, so NOERROR means that the note is open, not that
  // it was decrypted.
  if (decrypt) {
    BOOL is_signed = 0;
    BOOL is_sealed = 0;
    if (NoteCheckSignSeal(h, &is_signed, &is_sealed) == NOERROR && is_sealed)
      NoteDecrypt(h, 0, key);
  }
  if (note != nullptr) *note = h;
  return NOERROR;
}

STATUS OpenNoteByUNID(LSXLsiSession* session, const char* server, const char* path,
                      const UNID* unid, DBHANDLE* db, NOTEHANDLE* note, WORD open_flags,
                      BOOL decrypt, const void* key) {
  DBHANDLE h = NULLHANDLE;
  STATUS s = OpenDatabaseByName(session, server, path, &h);
  // Here the caller's outputs are still untouched. Only a failure to open the note, below, sets
  // them to null handles.
  if (s != NOERROR) return s;
  NOTEHANDLE n = NULLHANDLE;
  s = OpenNoteByUNIDInDb(session, h, unid, &n, open_flags, decrypt, key);
  // The database was opened just for this note, so it is closed here and a caller has nothing to
  // release after a failure.
  if (s != NOERROR) {
    DbClose(h);
    if (db != nullptr) *db = NULLHANDLE;
    if (note != nullptr) *note = NULLHANDLE;
    return s;
  }
  // From here the caller owns both handles and gives them back with CloseNoteAndDatabase.
  if (db != nullptr) *db = h;
  if (note != nullptr) *note = n;
  return NOERROR;
}

// The note goes first because it belongs to the open database. The results of the two closes are
// not reported.
STATUS CloseNoteAndDatabase(DBHANDLE db, NOTEHANDLE note) {
  NoteClose(note);
  DbClose(db);
  return NOERROR;
}

// ---------------------------------------------------------------------------
// Items.

WORD GetItemDataType(NOTEHANDLE note, const char* item_name) {
  BLOCKID item{};
  BLOCKID value{};
  WORD type = 0;
  DWORD len = 0;
  // Looks at the first item of that name. Any failure reads as type 0, which UnstoreFormItems uses
  // as its test for an absent Form item.
  if (NSFItemInfo(note, item_name, 0, &item, &type, &value, &len) != NOERROR) return 0;
  return type;
}

int NoteHasItemType(NOTEHANDLE note, WORD type) {
  if (note == NULLHANDLE) return 0;
  // Every item of the note is looked at, in order, until one has the type
  // or the items run out.
  BLOCKID item{};
  BLOCKID value{};
  WORD item_type = 0;
  DWORD len = 0;
  // The null name with length 0 asks for items of any name; the same pair is repeated in the call
  // that moves on.
  STATUS s = NSFItemInfo(note, nullptr, 0, &item, &item_type, &value, &len);
  while (s == NOERROR) {
    if (item_type == type) return 1;
    // The item just examined is handed in as the starting point, and the same variable receives
    // the one after it.
    s = NSFItemInfoNext(note, item, nullptr, 0, &item, &item_type, &value, &len);
  }
  return 0;
}

// Rebuilds the whole item: the old entries are copied to a work buffer, the old item is deleted,
// and a new list with value at its end is appended. A single number becomes the first entry of the
// new list.
STATUS AppendNumberToItem(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                          double value, BOOL allow_duplicates) {
  if (note == NULLHANDLE) return 5051;
  if (item_name == nullptr) return kStatusNoRecord;
  BLOCKID item{};
  BLOCKID block{};
  WORD type = 0;
  DWORD len = 0;
  const bool exists = NSFItemInfo(note, item_name, 0, &item, &type, &block, &len) == NOERROR;
  // Allocated before the item is touched, so running out of memory leaves the note unchanged.
  auto* buffer = static_cast<BYTE*>(QV_ALLOC(session, kNumberListBufferSize, 0));
  if (buffer == nullptr) return kStatusOutOfMemory;

  // The existing entries, read from the stored value.
  WORD count = 0;
  const BYTE* entries = nullptr;
  const BYTE* stored = nullptr;
  if (exists) {
    stored = static_cast<const BYTE*>(MemLock(block));
    if (stored != nullptr && type == TYPE_NUMBER_RANGE && len >= 6) {
      // A stored list starts with its type word, then the number count at offset 2 and the range
      // count at offset 4. The numbers follow at offset 6, hence the minimum length of 6.
      count = LoadWord(stored + 2);
      // Never read past the value, whatever its header claims.
      const DWORD room = (len - 6) / 8;
      // A value of 22 bytes has room for (22 - 6) / 8 = 2 numbers, so a header that claims 5 is
      // cut to 2.
      if (count > room) count = static_cast<WORD>(room);
      entries = stored + 6;
    } else if (stored != nullptr && type == TYPE_NUMBER && len >= 10) {
      // A single number has no counts: the type word is followed directly by 8 bytes, which makes
      // the minimum length 10.
      count = 1;  // a single number is kept ahead of the new value
      entries = stored + 2;
    } else {
      if (stored != nullptr) MemUnlock(block);
      // Null marks that there is nothing to carry over. The copying step is then skipped and count
      // stays 0.
      stored = nullptr;
      ItemDelete(note, item_name, 0);
    }
  }
  if (stored != nullptr) {
    if (!allow_duplicates) {
      // The single number counts as a list of one entry here too.
      for (WORD i = 0; i < count; ++i) {
        double d;
        // Copied out byte by byte because the entries follow a 2- or 6-byte header and need not be
        // aligned for a double.
        std::memcpy(&d, entries + 8u * i, 8);
        if (d == value) {
          // The value is already in the list, so the call succeeds without rewriting the item.
          MemUnlock(block);
          QV_FREE(session, buffer);
          return NOERROR;
        }
      }
    }
    // 12 is the 4-byte header plus the 8 bytes of the new value. The result must stay below the
    // buffer size, and the test comes before the delete so that a full list keeps its item.
    if (12u + 8u * count >= kNumberListBufferSize) {
      MemUnlock(block);
      QV_FREE(session, buffer);
      return kStatusListFull;
    }
    std::memcpy(buffer + 4, entries, 8u * count);
    // The entries now live in the buffer. The lock has to go before the delete, since the block
    // belongs to the item.
    MemUnlock(block);
    ItemDelete(note, item_name, 0);
  }
  ++count;
  PutU16(buffer, count);
  // No ranges follow the numbers. The buffer has no type word, as the type is passed to ItemAppend
  // separately; that is why the entries begin at offset 4 here and at 6 in the stored value.
  PutU16(buffer + 2, 0);
  std::memcpy(buffer + 4 + 8u * (count - 1), &value, 8);
  const DWORD value_len = 4u + 8u * count;
  // 4,087 entries take 4 + 8 * 4087 = 32,700 bytes and are still summary data; one more makes
  // 32,708 and the flag is dropped.
  const WORD flags = value_len < kNumberListSummaryLimit ? ITEM_SUMMARY : 0;
  STATUS s = ItemAppend(note, flags, item_name, 0, TYPE_NUMBER_RANGE, buffer, value_len);
  QV_FREE(session, buffer);
  return ERR(s);
}

// ---------------------------------------------------------------------------
// Directories.

int CreateDirectoryPath(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  // Settles the usual cases at once: the directory is there, or just its last level has to be
  // made. The length limit below therefore applies only when parents may be needed.
  if (OSDirExists(path) || OSDirCreate(path) == 0) return 1;
  if (std::strlen(path) > kWorkPathLimit) {
    TaskLogMessage("Failed to create directory '%s' as it exceeded length allowed", 0, path);
    return 0;
  }
  std::string copy(path);
  // Each prefix ending before a separator is made in turn; both separators
  // count, as paths reach us in either form.
  for (std::size_t at = copy.find_first_of("\\/"); at != std::string::npos;
       at = copy.find_first_of("\\/", at + 1)) {
    if (at == 0) continue;  // the root of an absolute path
    // For "data/x/y" the loop makes "data" and then "data/x". The full path has no separator after
    // it and is made after the loop.
    const std::string prefix = copy.substr(0, at);
    if (!OSDirExists(prefix.c_str()) && OSDirCreate(prefix.c_str()) != 0) {
      TaskLogMessage("Failed to create directory '%s' with error code %d", 0, prefix.c_str(), -1);
      return 0;
    }
  }
  if (OSDirExists(path) || OSDirCreate(path) == 0) return 1;
  TaskLogMessage("Directory '%s' inaccessible", 0, path);
  return 0;
}

// ---------------------------------------------------------------------------
// $Links references.

namespace {

// The result of one walk. When found is set, value and valueLength describe the item that holds
// the entry; otherwise status says why the walk ended and start is the number of entries passed.
struct LinkWalk {
  STATUS status = NOERROR;
  bool found = false;
  BLOCKID value{};
  DWORD valueLength = 0;
  DWORD start = 0;  // index of the item's first entry
  WORD count = 0;
};

// Walks the items of the name until the one holding entry index.
void WalkLinkItems(NOTEHANDLE note, const char* name, WORD index, LinkWalk* walk) {
  BLOCKID item{};
  WORD type = 0;
  walk->start = 0;
  walk->status = NSFItemInfo(note, name, 0, &item, &type, &walk->value, &walk->valueLength);
  while (walk->status == NOERROR) {
    // Stays 0 for a value too short to hold a count or one that cannot be locked, so such an item
    // is passed over without shifting the numbering.
    WORD count = 0;
    if (walk->valueLength >= 4) {
      const auto* p = static_cast<const BYTE*>(MemLock(walk->value));
      if (p != nullptr) {
        count = LoadWord(p + 2);
        MemUnlock(walk->value);
      }
    }
    // With items of 3 and 5 entries, index 4 fails 4 < 3, start becomes 3, and 4 < 8 then picks
    // the second item. The caller finds the entry there at position 4 - 3 = 1.
    if (index < walk->start + count) {
      walk->count = count;
      walk->found = true;
      return;
    }
    walk->start += count;
    walk->status = NSFItemInfoNext(note, item, name, 0, &item, &type, &walk->value,
                                   &walk->valueLength);
  }
}

}  // namespace

STATUS ResolveLinksReference(NOTEHANDLE note, void* link, WORD index, BOOL use_links,
                             BOOL use_form_links) {
  if (link == nullptr || note == NULLHANDLE || (!use_links && !use_form_links)) {
    Raise("ORSAN: Inaccessible $Links reference");
    return kStatusGenericFailure;
  }
  LinkWalk walk;
  STATUS status = kStatusBadArgument;  // when $Links is not searched
  if (use_links) {
    WalkLinkItems(note, "$Links", index, &walk);
    status = walk.status;
  }
  if (!walk.found && use_form_links) {
    // A separate walk, so that the outcome for $Links survives if this one fails too. The index
    // counts from 0 again in $FormLinks and does not continue after the $Links entries.
    LinkWalk form;
    WalkLinkItems(note, "$FormLinks", index, &form);
    // A note without $FormLinks keeps the earlier status.
    if (form.found) walk = form;
    else if (ERR(form.status) != ERR_ITEM_NOT_FOUND || form.start > 0) status = form.status;
  }
  if (walk.found) {
    const DWORD position = index - walk.start;
    // The 4 covers the type word and the count. Position 1 occupies bytes 44 to 83, so the value
    // must be at least 84 bytes long.
    const DWORD end = 4u + kLinkEntrySize * (position + 1);
    // The entry must lie within both the item's count and its stored value.
    if (position < walk.count && end <= walk.valueLength) {
      const auto* p = static_cast<const BYTE*>(MemLock(walk.value));
      if (p != nullptr) {
        std::memcpy(link, p + 4 + kLinkEntrySize * position, kLinkEntrySize);
        MemUnlock(walk.value);
        return NOERROR;
      }
    }
    // The index fell within an item's count, but its 40 bytes could not be read from the value.
    // This gets its own message, apart from an index that no item covers.
    Raise("ORSAN: Broken $Links reference");
    return kStatusGenericFailure;
  }
  if (use_links && use_form_links) Raise("ORSAN: Inaccessible $Links and $FormLinks to reference");
  else if (use_form_links) Raise("ORSAN: Inaccessible $FormLinks to reference");
  else Raise("ORSAN: Inaccessible $Links to reference");
  return ERR(status);
}

// ---------------------------------------------------------------------------
// Universal-id and replica-id texts.

namespace {

// Reads digits (32 or 16) into words (4 or 2, each in text order); false when
// the text is not exactly that many hexadecimal digits.
bool ReadHexWords(const char* text, int digits, DWORD* words, BOOL allow_empty,
                  BOOL allow_none, bool* zero) {
  *zero = false;
  // The empty and "*NONE*" cases return without writing to words. They read as zeros because both
  // callers pass an array that starts at zero.
  if (text == nullptr || text[0] == '\0') {
    if (!allow_empty) return false;
    *zero = true;
    return true;
  }
  if (allow_none && strncasecmp(text, "*NONE*", 6) == 0) {
    *zero = true;
    return true;
  }
  if (std::strlen(text) != static_cast<std::size_t>(digits)) return false;
  for (int w = 0; w < digits / 8; ++w) {
    DWORD v = 0;
    for (int i = 0; i < 8; ++i) {
      const char c = text[w * 8 + i];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      // The character is known to be a hexadecimal digit, so anything above '9' is a letter: 'C'
      // becomes 'c' - 'a' + 10 = 12.
      const int d = c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
      v = (v << 4) | static_cast<DWORD>(d);
    }
    words[w] = v;
  }
  return true;
}

}  // namespace

int ParseUNIDText(UNID* unid, const char* text, BOOL allow_empty, BOOL allow_none) {
  if (unid == nullptr) return 0;
  DWORD words[4] = {};
  bool zero = false;
  // The id is filled in only after the whole text has passed, so a bad digit near the end cannot
  // leave it half changed.
  if (!ReadHexWords(text, 32, words, allow_empty, allow_none, &zero)) return 0;
  // Text order: w1 w0 w3 w2.
  unid->File.Innards[1] = words[0];
  unid->File.Innards[0] = words[1];
  unid->Note.Innards[1] = words[2];
  unid->Note.Innards[0] = words[3];
  return 1;
}

int ParseReplicaIdText(TIMEDATE* replica_id, const char* text, BOOL allow_empty,
                       BOOL allow_none) {
  if (replica_id == nullptr) return 0;
  DWORD words[2] = {};
  bool zero = false;
  if (!ReadHexWords(text, 16, words, allow_empty, allow_none, &zero)) return 0;
  // The first eight digits are the high word. LocateDatabaseByReplicaId prints the two words in
  // this same order.
  replica_id->Innards[1] = words[0];
  replica_id->Innards[0] = words[1];
  return 1;
}

// ---------------------------------------------------------------------------
// View entries of collection nodes.

vexil_collection* ReadNextViewEntries(vexil_collection* node, int restart, int keep_empty) {
  // With restart 0 the search goes on after the entry that node delivered last; with restart set
  // it begins at node itself. Whenever it moves to a following node it sets restart, so that node
  // is read from its own start.
  while (node != nullptr) {
    if (node->flags & kDocNodePlain) {
      // A plain node stands for a single document. It is delivered on a restart; without one it
      // has already been delivered and the search moves on.
      if (restart) return node;
      node = node->next;
      restart = 1;
      continue;
    }
    auto* cursor = static_cast<ViewEntryCursor*>(node->data);
    if (!(node->flags & kDocNodeView) || cursor == nullptr) {
      node = node->next;
      restart = 1;
      continue;
    }
    bool read_one = false;
    bool ended = false;
    for (;;) {
      // Cleared before each read, so that a failed or empty read does not leave the previous
      // entry's id in the node.
      node->link.noteUnid = UNID{};
      WORD skip_nav = VIEW_NAV_NEXT;
      DWORD skip_count = 1;
      if (restart) {
        cursor->entriesRead = 0;
        if (!cursor->keepPosition) {
          // Level 0 with a first tumbler of 1 is the first top-level entry of the view.
          cursor->position = COLLECTIONPOSITION{};
          cursor->position.Level = 0;
          cursor->position.Tumbler[0] = 1;
        }
        // After a restart the entry at the position itself is wanted, so nothing is skipped.
        // Otherwise the position is that of the last entry read, and one step forward avoids
        // delivering it twice.
        skip_nav = VIEW_NAV_CURRENT;
        skip_count = 0;
      } else if (cursor->entryLimit != 0 && cursor->entriesRead >= cursor->entryLimit) {
        ended = true;
        break;
      }
      DHANDLE buffer = NULLHANDLE;
      DWORD returned = 0;
      WORD signal = 0;
      STATUS s = ViewReadEntries(cursor->view, &cursor->position, skip_nav, skip_count,
                                 VIEW_NAV_NEXT, 1, VIEW_READ_UNID, &buffer, nullptr, nullptr,
                                 &returned, &signal);
      if (s != NOERROR) {
        if (buffer != NULLHANDLE) MemFree(buffer);
        ended = true;
        break;
      }
      // Remains false when the read returns no entry. That ends the inner loop and sends the
      // search to the next node.
      read_one = false;
      if (buffer != NULLHANDLE) {
        if (returned > 0) {
          const void* p = MemLock(buffer);
          if (p != nullptr) {
            std::memcpy(&node->link.noteUnid, p, sizeof(UNID));
            MemUnlock(buffer);
            ++cursor->entriesRead;
            read_one = true;
          }
        }
        MemFree(buffer);
      }
      // Makes a further pass of this loop step on from the entry just read instead of starting
      // over.
      restart = 0;
      // Entries without a universal id (categories: all 16 bytes zero) are
      // read past unless the caller keeps them.
      static const UNID kNoUnid{};
      if (keep_empty || !read_one ||
          std::memcmp(&node->link.noteUnid, &kNoUnid, sizeof kNoUnid) != 0)
        break;
    }
    if (!ended && read_one) return node;
    node = node->next;
    restart = 1;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Stored-form items.

namespace {

// Mail fields that RemoveListedFields keeps when protect_fields is set, even if the list names
// them. The comparison ignores case.
constexpr const char* kProtectedFields[] = {
    "Body",       "Subject",     "From",      "PostedDate",       "SendTo", "CopyTo",
    "BlindCopyTo", "EnterSendTo", "EnterCopyTo", "EnterBlindCopyTo", "Principal"};

bool IsProtectedField(const char* name) {
  for (const char* p : kProtectedFields)
    if (strcasecmp(p, name) == 0) return true;
  return false;
}

// Deletes the fields named in the text list list_name (and their "$name_O"
// items). False when the list is empty or absent.
bool RemoveListedFields(NOTEHANDLE note, const char* list_name, BOOL protect_fields) {
  const WORD count = ItemTextListCount(note, list_name);
  if (count == 0) return false;
  char entry[kOptionValueBufferSize];
  for (WORD i = 0; i < count; ++i) {
    const WORD n = ItemTextListGet(note, list_name, i, entry, sizeof entry);
    if (n == 0 || entry[0] == '\0') continue;
    if (protect_fields && IsProtectedField(entry)) continue;
    ItemDelete(note, entry, 0);
    // A field "Total" also loses the item "$Total_O".
    const std::string object_item = std::string("$") + entry + "_O";
    ItemDelete(note, object_item.c_str(), 0);
  }
  // True means that the list existed, even if every name in it was protected. UnstoreFormItems
  // relies on this to tell where the numbered lists end.
  return true;
}

// Deletes X_StoredSubform1 .. 24, stopping at the first that is not there.
STATUS DeleteSubformSeries(NOTEHANDLE note, const char* base) {
  STATUS s = NOERROR;
  for (int n = 1; n <= kStoredSubformLimit; ++n) {
    const std::string name = std::string(base) + "_StoredSubform" + std::to_string(n);
    s = ItemDelete(note, name.c_str(), 0);
    if (s != NOERROR) break;
  }
  return s;
}

}  // namespace

STATUS UnstoreFormItems(LSXLsiSession* session, NOTEHANDLE note, const char* options,
                        BOOL protect_fields) {
  if (note == NULLHANDLE) return kStatusBadArgument;
  char local[kOptionValueBufferSize];
  // Without a session the option values go to the local buffer. With one, the previous content of
  // scratch1 is lost.
  char* work = session != nullptr ? session->scratch1 : local;
  if (options != nullptr && GetOptionValue(options, "RemoveFields=", work) > 0 &&
      strcasecmp(work, "Yes") == 0) {
    // Has to run before the deletions below, because $Fields is itself among the items deleted
    // there.
    RemoveListedFields(note, "$Fields", protect_fields);
    RemoveListedFields(note, "$Fields_StoredForm", protect_fields);
    // The numbered lists are taken to have no gaps: the first one that is empty or absent ends the
    // loop.
    for (int n = 1; n <= kStoredSubformLimit; ++n) {
      const std::string list = "$Fields_StoredSubform" + std::to_string(n);
      if (!RemoveListedFields(note, list.c_str(), protect_fields)) break;
    }
  }

  STATUS s = ItemDelete(note, "$Body", 0);
  DeleteSubformSeries(note, "$Body");
  ItemDelete(note, "$Body_StoredForm", 0);
  ItemDelete(note, "$StoredFormCRC", 0);
  ItemDelete(note, "$Info", 0);
  ItemDelete(note, "$Info_StoredForm", 0);
  DeleteSubformSeries(note, "$Info");
  ItemDelete(note, "$Comment_StoredForm", 0);
  DeleteSubformSeries(note, "$Comment");
  ItemDelete(note, "$DesignerVersion_StoredForm", 0);
  DeleteSubformSeries(note, "$DesignerVersion");
  ItemDelete(note, "$HTMLCode_StoredForm", 0);
  DeleteSubformSeries(note, "$HTMLCode");
  ItemDelete(note, "$$ScriptName_StoredForm", 0);
  DeleteSubformSeries(note, "$$ScriptName");
  for (const char* name : {"$Flags", "$TITLE", "$Fields", "$$FormScript", "$Script",
                           "$$Script_O", "$$FormAction", "$ACTIONS", "$V5ACTIONS",
                           "$$ScriptName"})
    s = ItemDelete(note, name, 0);

  // Form is replaced only if the document already has that item and the option carries a value.
  // The status of this write is then the result of the whole call.
  if (options != nullptr && GetItemDataType(note, "Form") != 0 &&
      GetOptionValue(options, "Form=", work) != 0)
    return ERR(ItemSetText(note, "Form", work, MAXWORD_LEN));
  // An item that was not there to delete is no failure.
  return ERR(s) == ERR_ITEM_NOT_FOUND ? NOERROR : ERR(s);
}

// ---------------------------------------------------------------------------
// Character-set names.

namespace {

// Slots not named in a row are null, and the search leaves a row at its first null. A row may also
// use all eight, as the one for ISO-8859-1 does.
struct CharsetRow {
  WORD id;
  const char* aliases[kCharsetAliasCount];
};

// Searched in order; the first row with the name wins.
const CharsetRow kCharsetRows[] = {
    {171, {"UTF-8", "UTF8"}},
    {32, {"ISO-8859-1", "ISO88591", "latin1", "iso-ir-100", "ISO_8859-1", "l1", "IBM819",
          "ISOLatin1"}},
    {31, {"US-ASCII", "ASCII", "US", "iso-ir-6", "ISO646", "ISO646-US", "IBM367"}},
    {170, {"UTF-7", "UTF7"}},
    {3299, {"BASE64"}},
    {3303, {"EUC-KR", "ISO-2022-KR", "EUCK", "ISOKR", "KS_C_5601-1987", "KS_C_5601"}},
    {23, {"EUC"}},
    {25, {"TCA"}},
    {26, {"BIG5"}},
    {27, {"GBK", "GB", "GB2312", "GB18030"}},
    {28, {"NECESJIS"}},
    {33, {"ISO88592"}},
    {34, {"ISO88593"}},
    {35, {"ISO88594"}},
    {36, {"ISO88595"}},
    {37, {"ISO88596"}},
    {38, {"ISO88597"}},
    {38, {"IBMCP813"}},
    {39, {"ISO88598"}},
    {40, {"iso-8859-9", "ISO88599"}},
    {64, {"IBMCP37"}},
    {82, {"ANSI"}},
    {144, {"THAI"}},
    {160, {"UNICODE"}},
    {160, {"ISO10646"}},
    {256, {"LMBCS10"}},
    {257, {"LMBCS11"}},
    {258, {"LMBCS12"}},
    {256, {"LMBCS"}},
    {2816, {"T61"}},
    {2817, {"T50"}},
    {2832, {"ASN1"}},
    {3072, {"IBMCP856"}},
    {3275, {"EACC"}},
    {3276, {"ISO-2022-JP", "ISO2022JP"}},
    {3277, {"JIS"}},
    {3278, {"CCCII"}},
    {3299, {"BASE64"}},
    {3300, {"JIS2"}},
    {3301, {"EUCJ"}},
    {3302, {"EUCT"}},
    {3304, {"EUCC"}},
    {3305, {"IA5JIS"}},
    {3306, {"IBMCP921"}},
    {3307, {"IBMCP922"}},
    {3308, {"KOI8"}},
    {85, {"windows-1255"}},
    {3309, {"IBMCP720"}},
    {3310, {"IBMCP1258"}},
    {3311, {"ISO885910"}},
    {3312, {"JP1TEXT"}},
    {3313, {"VIQRI"}},
    {3314, {"VISCII"}},
    {3315, {"VISCII1"}},
    {3316, {"VISCII2"}},
    {3338, {"VISCII3"}},
    {3338, {"TCVN3"}},
    {3356, {"ISO88598i"}},
    {3357, {"ISO88598e"}},
    {3358, {"ISCII"}},
    {0, {}},  // end of the table
};
static_assert(sizeof kCharsetRows / sizeof kCharsetRows[0] == 61, "60 rows and the end row");
// Larger than the number of rows, so it is the end row with its null first alias that stops the
// search. That row must stay last in the table.
constexpr int kCharsetSearchDepth = 100;

}  // namespace

WORD CharsetIdFromName(const char* name, WORD default_id) {
  if (name == nullptr || name[0] == '\0') return default_id;
  for (int r = 0; r < kCharsetSearchDepth; ++r) {
    const CharsetRow& row = kCharsetRows[r];
    if (row.aliases[0] == nullptr) break;
    for (const char* alias : row.aliases) {
      if (alias == nullptr) break;
      // Whole names are compared without regard to case: "utf8" gives 171, while "UTF-8x" matches
      // no row.
      if (strcasecmp(alias, name) == 0) return row.id;
    }
  }
  // Reached when no alias matched. A code page number anywhere in the name is then enough, so
  // "windows-1252" and "cp1252" both give 82, the id that ANSI has in the table.
  if (std::strlen(name) >= 4) {
    if (std::strstr(name, "1252") != nullptr) return 82;
    if (std::strstr(name, "1251") != nullptr) return 81;
    if (std::strstr(name, "1250") != nullptr) return 80;
  }
  return default_id;
}

// ---------------------------------------------------------------------------
// Databases by replica id.

STATUS LocateDatabaseByReplicaId(LSXLsiSession* session, const TIMEDATE* replica_id,
                                 char* path) {
  if (session == nullptr || replica_id == nullptr || path == nullptr)
    return kStatusGenericFailure;
  // scratch1 is overwritten with the data directory, so callers must not expect its earlier
  // content to remain.
  PathGetDataDir(session->scratch1, kScratchTextSize);
  DBHANDLE dir = NULLHANDLE;
  // The directory is opened like a database to get the handle that the search by replica id works
  // on. It is closed again whether or not the search succeeds.
  STATUS s = DbOpen(session->scratch1, &dir);
  if (s == NOERROR) {
    s = DbLocateById(dir, replica_id, path, MAXPATH - 1);
    DbClose(dir);
  }
  if (s != NOERROR) {
    // Reached when either the open or the search failed. The words 0x85257A1B and 0x00512345 give
    // "__85257A1B00512345.nsf". As path holds a name even now, callers must look at the status to
    // know whether a database was found.
    std::snprintf(path, MAXPATH, "__%08lX%08lX.nsf",
                  static_cast<unsigned long>(replica_id->Innards[1]),
                  static_cast<unsigned long>(replica_id->Innards[0]));
    return ERR(s);
  }
  return NOERROR;
}

}  // namespace qv
