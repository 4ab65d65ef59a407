// Database and note helpers shared by the item, chunk, renderer, exporter,
// collection and server-task code: opening databases and notes, item types,
// number lists, directory paths, $Links references, universal-id and
// replica-id texts, view entries of collection nodes, stored-form items,
// character-set names and databases found by replica id.
//
// Every function returns a Notes status word unless said otherwise; failures
// reach the host through RaiseErrorText.
#pragma once
#include "platform/types.h"
#include "platform/view.h"

namespace qv {

class LSXLsiSession;
struct vexil_collection;

// Work-buffer and list limits.
constexpr DWORD kNumberListBufferSize = kMaxMemSize - 64;  // AppendNumberToItem's work buffer
constexpr DWORD kNumberListSummaryLimit = 32703;  // values below this length are summary
constexpr STATUS kStatusListFull = 1095;         // a number list holds at most 8,167 entries
constexpr WORD kLinkEntrySize = 40;              // one $Links / $FormLinks entry
constexpr int kStoredSubformLimit = 24;          // X_StoredSubform1 .. X_StoredSubform24
constexpr WORD kCharsetAliasCount = 8;           // aliases per character-set row

// Opens "path" on "server" (null, empty or beginning with a blank: local).
STATUS OpenDatabaseByName(LSXLsiSession* session, const char* server, const char* path,
                          DBHANDLE* db);
// Opens a note by universal id; with decrypt set a sealed note is decrypted.
STATUS OpenNoteByUNIDInDb(LSXLsiSession* session, DBHANDLE db, const UNID* unid,
                          NOTEHANDLE* note, WORD open_flags, BOOL decrypt,
                          const void* key);
// Both of the above; on a note failure the database is closed and both
// outputs are 0.
STATUS OpenNoteByUNID(LSXLsiSession* session, const char* server, const char* path,
                      const UNID* unid, DBHANDLE* db, NOTEHANDLE* note, WORD open_flags,
                      BOOL decrypt, const void* key);
STATUS CloseNoteAndDatabase(DBHANDLE db, NOTEHANDLE note);

// The item's type word; 0 when absent.
WORD GetItemDataType(NOTEHANDLE note, const char* item_name);
// 1 when any item of the note has the type, else 0.
int NoteHasItemType(NOTEHANDLE note, WORD type);

// Appends value to the number list item_name (an absent item or one of
// another type becomes a one-entry list).
STATUS AppendNumberToItem(LSXLsiSession* session, NOTEHANDLE note, const char* item_name,
                          double value, BOOL allow_duplicates);

// 1 when the directory exists at the end (parents are created), else 0.
int CreateDirectoryPath(const char* path);

// Copies the 40-byte entry number index (from 0, across all items of the
// name) of $Links and/or $FormLinks into link.
STATUS ResolveLinksReference(NOTEHANDLE note, void* link, WORD index, BOOL use_links,
                             BOOL use_form_links);

// 32 (16) hexadecimal digits; with allow_empty a null or empty text and with
// allow_none a text beginning "*NONE*" (any case) read as all zeros.
// 1 on success, 0 otherwise.
int ParseUNIDText(UNID* unid, const char* text, BOOL allow_empty, BOOL allow_none);
int ParseReplicaIdText(TIMEDATE* replica_id, const char* text, BOOL allow_empty,
                       BOOL allow_none);

// The view reader of a lazy view node: the open view, the position of the
// last entry read, the entry limit and the entries read since the last
// restart. keepPosition keeps a preset position across a restart.
struct ViewEntryCursor {
  HCOLLECTION view = 0;
  COLLECTIONPOSITION position;
  NOTEID threadRoot = 0;
  char key[132] = {};
  char restrictToForm[64] = {};
  DWORD entryLimit = 0;  // 0: no limit
  DWORD entriesRead = 0;
  WORD keepPosition = 0;
};
using ViewReaderState = ViewEntryCursor;

// The document node that now holds the next entry of the chain, or null.
vexil_collection* ReadNextViewEntries(vexil_collection* node, int restart, int keep_empty);

// Deletes the stored-form items of a document ("RemoveFields=Yes" also the
// fields named in $Fields and its stored copies; "Form=" replaces Form).
STATUS UnstoreFormItems(LSXLsiSession* session, NOTEHANDLE note, const char* options,
                        BOOL protect_fields);

// The Notes character-set id of a MIME or Notes character-set name.
WORD CharsetIdFromName(const char* name, WORD default_id);

// The path (relative to the data directory) of the local database with the
// replica id; on failure "__%08lX%08lX.nsf" and the failing status.
STATUS LocateDatabaseByReplicaId(LSXLsiSession* session, const TIMEDATE* replica_id,
                                 char* path);

}  // namespace qv
