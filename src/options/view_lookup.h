// Selecting documents by view, key, thread and selection formula: the
// pieces the collection's selection and the key lookups of link matching,
// the action engine and the HTML import share, the key lookup itself with
// its process-wide id list, and the refresh of a database's design
// collection.
#pragma once
#include "platform/types.h"
#include "platform/search.h"

namespace qv {

class LSXLsiSession;

// A view whose design flags hold "G" or "^" is no view to select from.
constexpr STATUS kStatusViewRefused = 1173;
// A view key and a form name as a view reader keeps them.
constexpr DWORD kViewKeyLimit = 131;
constexpr DWORD kViewFormNameLimit = 63;
// The lookup id list holds at most this many note ids.
constexpr WORD kLookupIdCapacity = 16350;
// The key text that asks for a thread (with the thread root's note id).
constexpr const char* kThreadKey = "<Thread>";

// "SELECT " (any case) followed by a text holding "@" or "=": a selection
// formula; anything else names a view.
bool SelectionIsFormula(const char* selection);
// A formula beginning "SELECT @All" (any case): every document, nothing to
// compile.
bool SelectionIsAll(const char* selection);

// Compiles a selection formula so that its value is the empty text and
// only its SELECT decides ("formula; \"\""). On failure raises "%s:
// Selection formula '%s' does not compile" and returns the status.
STATUS CompileSelectionFormula(LSXLsiSession* session, const char* selection, DHANDLE* formula);
// Raises "%s: <status text> with formula '%s'" for a search that failed.
void RaiseSelectionFailure(LSXLsiSession* session, STATUS status, const char* what,
                           const char* selection);

// Finds and opens the view or folder a selection names. With by_unid a
// selection of 32 hexadecimal digits is first taken as the view's universal
// id; then the name (or alias) is looked up among the views whose design
// flags hold none of "G40n^"; with folder_names a failed lookup is logged
// ("Failed to find '%s' view") and "All Documents", "Inbox", "To Do",
// "Sent", "Drafts" and "Trash" name "($All)", "($InBox)", "($ToDo)",
// "($Sent)", "($Drafts)" and "($Trash)". Not found: "%s: View '%s' not
// found" is raised and the lookup's status returned. A view whose $Flags
// hold "G" or "^" gives kStatusViewRefused and nothing is opened.
STATUS OpenSelectedView(LSXLsiSession* session, DBHANDLE db, const char* selection, bool by_unid,
                        bool folder_names, HCOLLECTION* view);

// One document entry of a view, as the selection reads it.
struct ViewSelectedEntry {
  NOTEID noteId = 0;
  UNID unid;
  WORD noteClass = 0;
  WORD level = 0;  // depth in the view's hierarchy
};
// Called for each document entry in view order; a status other than 0
// ends the read and is returned.
using ViewEntryVisitor = STATUS (*)(void* context, const ViewSelectedEntry& entry);

// Reads the document entries a view selection names, in view order, in
// buffers of entries, each entry once:
// - key null or empty: every document of the view;
// - key "<Thread>" (any case) with thread non-zero: the thread's root and
//   every response below it;
// - any other key: the documents whose first sorted column equals the key,
//   with the responses listed under them.
// Category entries are passed over. kStatusBadArgument (1028) when the key
// or the thread root is not in the view.
STATUS ReadSelectedEntries(HCOLLECTION view, const char* key, NOTEID thread,
                           ViewEntryVisitor visitor, void* context);

// The process-wide lookup id list: note ids in view (or search) order,
// filled by LookupNotesByKey with collect; the caller frees it with
// FreeLookupIds when done (a later collecting lookup frees it too).
struct LookupIdList {
  NOTEID* ids = nullptr;  // kLookupIdCapacity entries
  WORD count = 0;
};
LookupIdList& LookupIds();
void FreeLookupIds();

// The formula-search callback of LookupNotesByKey: context points at the id
// table; each note that matches goes into it.
STATUS KeySearchMatch(void* context, const SEARCH_MATCH* match, const void* summary);

// Note ids of the documents a selection formula, or a view with an
// optional key or thread, selects, in a new id table (*result; the caller
// frees it); with collect also in the lookup id list (at most 16,350).
// With a key and a cached key view in the session, that view is read and
// the selection is not looked at; a view read here becomes the session's
// cached key view (the one before is closed). A key or thread not in the
// view gives 0 and an empty table.
STATUS LookupNotesByKey(LSXLsiSession* session, DBHANDLE db, const char* selection,
                        const char* key, const NOTEID* thread, DHANDLE* result, int collect);

// Closes the session's cached key view (nothing when none).
void CloseCachedKeyView(LSXLsiSession* session);

// Brings the database's design collection up to date: the status of its
// open, else of its close.
STATUS UpdateDesignCollection(DBHANDLE db);

}  // namespace qv
