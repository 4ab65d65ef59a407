// Selecting documents by view, key, thread and selection formula, the key
// lookup with its id list, and the design collection's refresh.
//
// Views are read in buffers of entries. Every read after the first goes on
// from the entry after the last one returned (skip one entry forward from
// the position the read left), so a selection read in several buffers
// gives exactly the entries one read of the whole range gives.
#include "options/view_lookup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "platform/design.h"
#include "platform/formula.h"
#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/view.h"

namespace qv {
namespace {

// Turns a selection text into documents, either by searching with a compiled formula or by opening
// a view and walking its entries. OpenSelectedView resolves the text to an open collection, and
// ReadSelectedEntries picks whole-view, thread or key reading; those readers fetch through
// BufferRead, decode through EachEntry and hand documents to a visitor callback. LookupNotesByKey
// joins both routes and gathers note ids in an id table and, on request, in the process-wide list.
// With a session, the view it opened stays open as the cached key view until a later lookup
// replaces it or CloseCachedKeyView runs.
constexpr const char* kViewFlagPattern = "-G40n^";
constexpr DWORD kAllEntries = 0xFFFFFFFFu;
// EachEntry decodes by fixed offsets, so this mask, kEntryBytes and those offsets must change
// together.
constexpr DWORD kEntryMask =
    VIEW_READ_NOTEID | VIEW_READ_UNID | VIEW_READ_NOTECLASS | VIEW_READ_INDENTLEVEL;
// 4 + 16 + 2 * 2 = 24 bytes, the step from one packed entry to the next.
constexpr size_t kEntryBytes = sizeof(NOTEID) + sizeof(UNID) + 2 * sizeof(WORD);
constexpr size_t kMessageSize = 512;
constexpr size_t kStatusTextSize = 200;
constexpr WORD kFlagsTextSize = 16;  // $Flags read, at most 15 characters

struct FolderName {
  const char* english;
  const char* stored;
};
// Tried after the selection's own name was not found, so a view really named "Inbox" wins over
// "($InBox)".
constexpr FolderName kFolderNames[] = {
    {"All Documents", "($All)"}, {"Inbox", "($InBox)"},   {"To Do", "($ToDo)"},
    {"Sent", "($Sent)"},         {"Drafts", "($Drafts)"}, {"Trash", "($Trash)"},
};

const char* DisplayName(LSXLsiSession* session) {
  return session != nullptr ? session->displayName : "";
}

void Raise(const char* text) { RaiseErrorText(text); }

void RaiseNotFound(LSXLsiSession* session, const char* selection) {
  char text[kMessageSize];
  std::snprintf(text, sizeof text, "%s: View '%s' not found", DisplayName(session), selection);
  Raise(text);
}

// Position "1", the first top-level entry. Level 0 makes Tumbler[0] the one number that counts, so
// the rest of the tumbler can stay unset.
COLLECTIONPOSITION FirstEntry() {
  COLLECTIONPOSITION p;
  p.Level = 0;
  p.Tumbler[0] = 1;
  return p;
}

// One buffer of entries read from position: the first read of a range
// starts at the position's entry, every later one at the entry after the
// last returned.
struct BufferRead {
  DHANDLE buffer = NULLHANDLE;
  DWORD returned = 0;
  WORD signal = 0;
  // The readers return from the middle of a walk on an error or a visitor's stop; the last buffer
  // is freed here on those paths.
  ~BufferRead() {
    if (buffer != NULLHANDLE) MemFree(buffer);
  }
  // The view call moves *position, so one range needs the same position object from read to read.
  // count is a ceiling: a buffer may hold fewer entries, and the signal then tells that more
  // follow.
  STATUS Read(HCOLLECTION view, COLLECTIONPOSITION* position, bool first, WORD return_nav,
              DWORD count, DWORD mask) {
    // The old buffer goes before its handle is overwritten, and the handle is cleared so that a
    // failed read does not make the destructor free it twice.
    if (buffer != NULLHANDLE) MemFree(buffer);
    buffer = NULLHANDLE;
    return ViewReadEntries(view, position, first ? VIEW_NAV_CURRENT : VIEW_NAV_NEXT,
                           first ? 0 : 1, return_nav, count, mask, &buffer, nullptr, nullptr,
                           &returned, &signal);
  }
  // Asking for returned > 0 as well keeps a read that delivers nothing from looping forever on a
  // set signal.
  bool More() const { return (signal & VIEW_SIGNAL_MORE) != 0 && returned > 0; }
};

// Walks the entries of a buffer read with kEntryMask; the visitor decides
// whether to go on (false ends the walk) and may set *status.
template <class Visit>
bool EachEntry(const BufferRead& read, Visit visit) {
  // An empty buffer counts as walked to its end: the caller goes on to More(), which then ends the
  // loop.
  if (read.buffer == NULLHANDLE || read.returned == 0) return true;
  const auto* p = static_cast<const BYTE*>(MemLock(read.buffer));
  if (p == nullptr) return false;
  bool go_on = true;
  for (DWORD i = 0; i < read.returned && go_on; ++i, p += kEntryBytes) {
    ViewSelectedEntry e;
    // The entries are packed, so the fields are copied out bytewise instead of read through typed
    // pointers. The offsets are the running sizes: 4, then 4 + 16 = 20, then 20 + 2 = 22.
    std::memcpy(&e.noteId, p, sizeof e.noteId);
    std::memcpy(&e.unid, p + 4, sizeof e.unid);
    std::memcpy(&e.noteClass, p + 20, sizeof e.noteClass);
    std::memcpy(&e.level, p + 22, sizeof e.level);
    go_on = visit(e);
  }
  MemUnlock(read.buffer);
  return go_on;
}

bool IsCategory(const ViewSelectedEntry& e) { return (e.noteId & VIEW_CATEGORY_ID) != 0; }

// The index (from 0, categories counted) of the thread root's entry.
STATUS FindThreadRoot(HCOLLECTION view, NOTEID root, DWORD* index) {
  COLLECTIONPOSITION position = FirstEntry();
  BufferRead read;
  // Lives outside the loop so that it counts across buffers. Categories count too, because
  // ReadThread skips by entries: with a category, a document and then the root, at ends as 2, and
  // skipping 2 entries from the first lands on the root.
  DWORD at = 0;
  bool found = false;
  for (bool first = true;; first = false) {
    const STATUS s = read.Read(view, &position, first, VIEW_NAV_NEXT, kAllEntries, kEntryMask);
    if (s != NOERROR) return s;
    if (!EachEntry(read, [&](const ViewSelectedEntry& e) {
          if (!IsCategory(e) && e.noteId == root) {
            found = true;
            return false;
          }
          ++at;
          return true;
        }))
      break;
    if (found || !read.More()) break;
  }
  if (!found) return kStatusBadArgument;
  *index = at;
  return NOERROR;
}

STATUS ReadThread(HCOLLECTION view, NOTEID root, ViewEntryVisitor visitor, void* context) {
  DWORD index = 0;
  STATUS s = FindThreadRoot(view, root, &index);
  if (s != NOERROR) return s;
  // The root alone, then its descendants from the entry after it.
  COLLECTIONPOSITION position = FirstEntry();
  BufferRead read;
  // Skips index entries from the first and reads one, the root. This leaves position on the root,
  // which the in-thread reads below need as their start.
  s = ViewReadEntries(view, &position, VIEW_NAV_NEXT, index, VIEW_NAV_NEXT, 1, kEntryMask,
                      &read.buffer, nullptr, nullptr, &read.returned, &read.signal);
  if (s != NOERROR) return s;
  STATUS result = NOERROR;
  auto visit = [&](const ViewSelectedEntry& e) {
    if (IsCategory(e)) return true;
    result = visitor(context, e);
    return result == NOERROR;
  };
  if (read.returned == 0) return NOERROR;
  if (!EachEntry(read, visit)) return result;
  for (;;) {
    // Always from the entry after the last one read: the root is not read
    // again, and no descendant twice.
    s = read.Read(view, &position, false, VIEW_NAV_NEXT_IN_THREAD, kAllEntries, kEntryMask);
    if (s != NOERROR) return s;
    if (!EachEntry(read, visit)) return result;
    if (!read.More()) return NOERROR;
  }
}

// Finds the first match and the number of matches, then reads on and decides by level where the
// key ends. With matches 2 and entry levels 1, 2, 2, 1, 2, 1, the first five entries belong to the
// key; the sixth is at the main level with main_seen already 2, so the walk stops before it.
STATUS ReadKey(HCOLLECTION view, const char* key, ViewEntryVisitor visitor, void* context) {
  COLLECTIONPOSITION position;
  DWORD matches = 0;
  STATUS s = ViewFindByName(view, key, VIEW_FIND_FIRST_EQUAL, &position, &matches);
  if (s != NOERROR) return s;
  // The matching documents are the entries of the first match's level from
  // it on, matches of them; the responses listed under them come along. An
  // entry above that level (a category) or a further document of the level
  // ends the key's documents.
  BufferRead read;
  WORD main_level = 0;
  DWORD main_seen = 0;
  STATUS result = NOERROR;
  bool done = false;
  auto visit = [&](const ViewSelectedEntry& e) {
    // True for the first entry alone, since that entry then equals main_level and raises
    // main_seen. Both variables live outside the loop so that the rule holds across buffers.
    if (main_seen == 0) main_level = e.level;
    if (e.level < main_level || (e.level == main_level && main_seen == matches)) {
      done = true;
      return false;
    }
    if (e.level == main_level) ++main_seen;
    if (IsCategory(e)) return true;
    result = visitor(context, e);
    return result == NOERROR;
  };
  for (bool first = true;; first = false) {
    s = read.Read(view, &position, first, VIEW_NAV_NEXT, kAllEntries, kEntryMask);
    if (s != NOERROR) return s;
    // EachEntry gives false both for the end of the key's documents and for a failing visitor;
    // done tells the two apart.
    if (!EachEntry(read, visit)) return done ? NOERROR : result;
    if (!read.More()) return NOERROR;
  }
}

STATUS ReadWholeView(HCOLLECTION view, ViewEntryVisitor visitor, void* context) {
  COLLECTIONPOSITION position = FirstEntry();
  BufferRead read;
  STATUS result = NOERROR;
  auto visit = [&](const ViewSelectedEntry& e) {
    if (IsCategory(e)) return true;
    result = visitor(context, e);
    return result == NOERROR;
  };
  for (bool first = true;; first = false) {
    const STATUS s = read.Read(view, &position, first, VIEW_NAV_NEXT, kAllEntries, kEntryMask);
    if (s != NOERROR) return s;
    if (!EachEntry(read, visit)) return result;
    if (!read.More()) return NOERROR;
  }
}

// The view's note id by universal id text.
bool FindByUnid(DBHANDLE db, const char* selection, NOTEID* id) {
  if (std::strlen(selection) != 32) return false;
  // strtoul would accept signs and leading blanks, so the digits are checked first. A 32-character
  // view name with any other character falls through to the name lookup.
  for (const char* p = selection; *p != '\0'; ++p)
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  DWORD w[4];
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::memcpy(part, selection + i * 8, 8);
    part[8] = '\0';
    w[i] = static_cast<DWORD>(std::strtoul(part, nullptr, 16));
  }
  UNID unid;
  // Each half is written with its high word first: digits 1 to 8 go to File.Innards[1], 9 to 16 to
  // File.Innards[0], and the last sixteen fill Note the same way.
  unid.File.Innards[1] = w[0];
  unid.File.Innards[0] = w[1];
  unid.Note.Innards[1] = w[2];
  unid.Note.Innards[0] = w[3];
  return NoteGetInfoByUnid(db, &unid, id, nullptr, nullptr, nullptr) == NOERROR;
}

}  // namespace

bool SelectionIsFormula(const char* selection) {
  if (selection == nullptr || strncasecmp(selection, "SELECT ", 7) != 0) return false;
  // "SELECT Customers" holds neither character and so stays a view name, while "SELECT Form = x"
  // is a formula.
  return std::strchr(selection, '@') != nullptr || std::strchr(selection, '=') != nullptr;
}

bool SelectionIsAll(const char* selection) {
  return selection != nullptr && strncasecmp(selection, "SELECT @All", 11) == 0;
}

STATUS CompileSelectionFormula(LSXLsiSession* session, const char* selection, DHANDLE* formula) {
  *formula = NULLHANDLE;
  std::string text = selection;
  text += "; \"\"";
  // The length is passed as a WORD. Without the cap a text of 65,537 bytes would be announced as 1
  // byte long.
  if (text.size() > 0xFFFE) text.resize(0xFFFE);
  STATUS s = FormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), formula,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (s != NOERROR) {
    *formula = NULLHANDLE;
    char message[kMessageSize];
    std::snprintf(message, sizeof message, "%s: Selection formula '%s' does not compile",
                  DisplayName(session), selection);
    Raise(message);
  }
  return s;
}

void RaiseSelectionFailure(LSXLsiSession* session, STATUS status, const char* what,
                           const char* selection) {
  char status_text[kStatusTextSize] = {};
  // ERR strips the flag bits from the status, leaving the code whose text is looked up.
  StatusGetText(0, ERR(status), status_text, sizeof status_text);
  char message[kMessageSize];
  std::snprintf(message, sizeof message, "%s: %s with %s '%s'", DisplayName(session), status_text,
                what, selection);
  Raise(message);
}

STATUS OpenSelectedView(LSXLsiSession* session, DBHANDLE db, const char* selection, bool by_unid,
                        bool folder_names, HCOLLECTION* view) {
  *view = 0;
  NOTEID id = 0;
  // Starts as not found so that the name lookup runs both when by_unid is off and when the
  // universal id leads nowhere.
  STATUS s = ERR_QV_NOT_FOUND;
  if (by_unid && FindByUnid(db, selection, &id)) s = NOERROR;
  if (s != NOERROR) s = DesignFindNote(db, selection, NOTE_CLASS_VIEW, kViewFlagPattern, &id);
  if (s != NOERROR && folder_names) {
    TaskLogMessage("Failed to find '%s' view", s, selection);
    for (const FolderName& f : kFolderNames) {
      if (strcasecmp(selection, f.english) != 0) continue;
      s = DesignFindNote(db, f.stored, NOTE_CLASS_VIEW, kViewFlagPattern, &id);
      // At most one row can match. When none does, s still holds the failure of the first lookup,
      // and that status is returned.
      break;
    }
  }
  if (s != NOERROR) {
    RaiseNotFound(session, selection);
    return s;
  }
  NOTEHANDLE note = 0;
  s = NoteOpen(db, id, 0, &note);
  if (s != NOERROR) {
    RaiseNotFound(session, selection);
    return s;
  }
  char flags[kFlagsTextSize] = {};
  ItemGetText(note, "$Flags", flags, sizeof flags);
  NoteClose(note);
  // The name lookups already leave such views out through the flag pattern, but a view found by
  // universal id has not passed it, so the flags are checked on the note itself. The note is
  // closed before this test, so the refusal leaves nothing open.
  if (std::strchr(flags, 'G') != nullptr || std::strchr(flags, '^') != nullptr)
    return kStatusViewRefused;
  return ViewOpenCollection(db, db, id, 0, view);
}

STATUS ReadSelectedEntries(HCOLLECTION view, const char* key, NOTEID thread,
                           ViewEntryVisitor visitor, void* context) {
  if (key == nullptr || key[0] == '\0') return ReadWholeView(view, visitor, context);
  // The thread key is handled before ReadKey, so "<Thread>" is not searched for as a column value;
  // without a root note id it is a bad argument.
  if (strcasecmp(key, kThreadKey) == 0 && thread != 0)
    return ReadThread(view, thread, visitor, context);
  if (strcasecmp(key, kThreadKey) == 0) return kStatusBadArgument;
  return ReadKey(view, key, visitor, context);
}

LookupIdList& LookupIds() {
  static LookupIdList list;
  return list;
}

void FreeLookupIds() {
  LookupIdList& list = LookupIds();
  // delete[] accepts null, so a repeated call does nothing. Pointer and count are reset together
  // because CollectEntry tests both.
  delete[] list.ids;
  list.ids = nullptr;
  list.count = 0;
}

STATUS KeySearchMatch(void* context, const SEARCH_MATCH* match, const void* /*summary*/) {
  // A search can also report notes that do not match the formula, so the flag decides. A status
  // other than 0 from the insert ends the search.
  if (!(match->MatchFlags & SEARCH_MATCH_MATCHES)) return NOERROR;
  return IdTableInsert(*static_cast<DHANDLE*>(context), match->NoteID, nullptr);
}

void CloseCachedKeyView(LSXLsiSession* session) {
  if (session == nullptr || session->globals == nullptr) return;
  HCOLLECTION& cached = session->globals->cachedKeyView;
  if (cached != 0) ViewCloseCollection(cached);
  // Clearing the handle prevents a second close and makes the next keyed lookup open its selection
  // again.
  cached = 0;
}

namespace {

struct KeyLookup {
  DHANDLE table = NULLHANDLE;
  bool collect = false;
};

STATUS CollectEntry(void* context, const ViewSelectedEntry& e) {
  auto* lookup = static_cast<KeyLookup*>(context);
  LookupIdList& list = LookupIds();
  // Past 16,350 ids the list stops growing while the table still takes every entry. A document
  // shown twice in the view appears twice in the list but once in the table.
  if (lookup->collect && list.ids != nullptr && list.count < kLookupIdCapacity)
    list.ids[list.count++] = e.noteId;
  return IdTableInsert(lookup->table, e.noteId, nullptr);
}

// A new lookup id list (the one before freed); false without memory.
bool StartLookupIds() {
  FreeLookupIds();
  LookupIds().ids = new (std::nothrow) NOTEID[kLookupIdCapacity];
  return LookupIds().ids != nullptr;
}

}  // namespace

STATUS LookupNotesByKey(LSXLsiSession* session, DBHANDLE db, const char* selection,
                        const char* key, const NOTEID* thread, DHANDLE* result, int collect) {
  if (result == nullptr) return kStatusBadArgument;
  *result = NULLHANDLE;
  if (selection == nullptr) selection = "";
  KeyLookup lookup;
  lookup.collect = collect != 0;
  STATUS s = IdTableCreate(sizeof(NOTEID), &lookup.table);
  if (s != NOERROR) return s;
  // Used by the failures from here on: the table is not yet the caller's, and a collecting lookup
  // leaves no partial id list behind.
  auto fail = [&](STATUS status) {
    IdTableFree(lookup.table);
    if (lookup.collect) FreeLookupIds();
    return status;
  };
  HCOLLECTION* cached = session != nullptr && session->globals != nullptr
                            ? &session->globals->cachedKeyView
                            : nullptr;
  HCOLLECTION view = 0;
  // The cache serves keyed lookups only. Without a key the selection is opened even when a view is
  // cached, and that view then replaces the cached one.
  if (key != nullptr && cached != nullptr && *cached != 0) {
    view = *cached;
  } else if (SelectionIsFormula(selection)) {
    DHANDLE formula = NULLHANDLE;
    // For "SELECT @All" the formula stays NULLHANDLE, and the search then takes every document
    // note.
    if (!SelectionIsAll(selection)) {
      s = CompileSelectionFormula(session, selection, &formula);
      if (s != NOERROR) return fail(s);
    }
    s = DbSearch(db, formula, 0, NOTE_CLASS_DOCUMENT, nullptr, KeySearchMatch, &lookup.table,
                 nullptr);
    // Freed before the status is looked at, so success and failure both release the formula.
    if (formula != NULLHANDLE) MemFree(formula);
    if (s != NOERROR) {
      RaiseSelectionFailure(session, s, "formula", selection);
      return fail(s);
    }
    if (lookup.collect) {
      if (!StartLookupIds()) return fail(ERR_QV_NO_MEMORY);
      LookupIdList& list = LookupIds();
      NOTEID id = 0;
      // The list is filled from the finished table, so here each id occurs once.
      for (bool more = IdTableScan(lookup.table, true, &id);
           more && list.count < kLookupIdCapacity; more = IdTableScan(lookup.table, false, &id))
        list.ids[list.count++] = id;
    }
    *result = lookup.table;
    return NOERROR;
  } else {
    s = OpenSelectedView(session, db, selection, false, false, &view);
    if (s != NOERROR) return fail(s);
    if (cached != nullptr) {
      // The view read now replaces the one cached before.
      if (*cached != 0 && *cached != view) ViewCloseCollection(*cached);
      *cached = view;
    }
  }
  if (lookup.collect && !StartLookupIds()) {
    // A view held by the session's cache must stay open, even on this failure; one opened without
    // a session belongs to this call and is closed.
    if (cached == nullptr || *cached != view) ViewCloseCollection(view);
    return fail(ERR_QV_NO_MEMORY);
  }
  s = ReadSelectedEntries(view, key, thread != nullptr ? *thread : 0, CollectEntry, &lookup);
  if (cached == nullptr || *cached != view) ViewCloseCollection(view);
  // A key or thread the view does not hold is found missing before any id
  // is taken: the table stays empty.
  if (s != NOERROR && s != kStatusBadArgument) return fail(s);
  *result = lookup.table;
  return NOERROR;
}

STATUS UpdateDesignCollection(DBHANDLE db) {
  HCOLLECTION collection = 0;
  const STATUS s = ViewOpenCollection(db, db, VIEW_DESIGN_COLLECTION, 0, &collection);
  if (s != NOERROR) return s;
  // The update's status is not passed on; the caller learns the outcome of the open and the close.
  ViewUpdateCollection(collection);
  return ViewCloseCollection(collection);
}

}  // namespace qv
