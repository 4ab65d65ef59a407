// Selecting documents for a collection: the documents a full-text query, a
// selection formula or a view (with a key or a thread) picks, added one by
// one under the collection's limits, or a view taken whole as one node that
// reads its entries as the collection is walked (LateBinding=Yes).
//
// Limits, for one selection call: MaxToAdd (documents this call adds),
// MaxDocs (documents the collection holds), SkipInitial (qualifying
// documents passed over first) and MaxToInclude= (stop once the collection
// holds that many). Every resource a selection takes (search handle, id
// table, compiled formula, view) is given back on every way out, except the
// view a lazy node keeps.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "VexilCollection.h"
#include "collection/collection_index.h"
#include "collection/collection_internal.h"
#include "core/errhook.h"
#include "core/optstring.h"
#include "core/status_codes.h"
#include "options/dbhelpers.h"
#include "options/view_lookup.h"
#include "platform/fulltext.h"
#include "platform/idtable.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/view.h"

namespace qv {
namespace {

constexpr DWORD kMaxToIncludeLimit = 99999;
constexpr DWORD kAllEntries = 0xFFFFFFFFu;
constexpr size_t kMessageSize = 512;

void RaiseCount(const char* format, DWORD count) {
  char text[kMessageSize];
  std::snprintf(text, sizeof text, format, static_cast<long>(count));
  RaiseErrorText(text);
}

// A decimal option with a non-empty value; false when absent or empty.
bool NumberOption(const char* options, const char* key, char* work, DWORD* value) {
  if (options == nullptr || !GetOptionValue(options, key, work) || work[0] == '\0') return false;
  *value = static_cast<DWORD>(std::strtoul(work, nullptr, 10));
  return true;
}

STATUS AddViewEntry(void* context, const ViewSelectedEntry& entry) {
  if (!(entry.noteClass & NOTE_CLASS_DOCUMENT)) return NOERROR;
  auto* ctx = static_cast<CollectionSearchContext*>(context);
  ctx->link.noteUnid = entry.unid;
  return AddNoteToCollection(ctx, 0, entry.level);
}

STATUS AddFullText(LSXLsiSession* session, CollectionSearchContext* ctx, const char* query) {
  DHANDLE search = NULLHANDLE;
  STATUS s = FullTextBegin(ctx->database, &search);
  if (s != NOERROR) return s;
  DHANDLE found = NULLHANDLE;
  s = FullTextQuery(search, ctx->database, query, FULLTEXT_RESULT_IDTABLE, 0, nullptr, &found);
  MemFree(search);
  if (s != NOERROR) {
    RaiseSelectionFailure(session, s, "query", query);
    return s;
  }
  NOTEID id = 0;
  for (bool more = IdTableScan(found, true, &id); more; more = IdTableScan(found, false, &id)) {
    s = AddNoteToCollection(ctx, id, 0);
    if (s != NOERROR) break;
  }
  IdTableFree(found);
  return s == kStatusLimitReached ? NOERROR : s;
}

STATUS AddFormula(LSXLsiSession* session, CollectionSearchContext* ctx, const char* selection) {
  DHANDLE formula = NULLHANDLE;
  if (!SelectionIsAll(selection)) {
    const STATUS s = CompileSelectionFormula(session, selection, &formula);
    if (s != NOERROR) return s;
  }
  STATUS s = DbSearch(ctx->database, formula, 0, NOTE_CLASS_DOCUMENT, nullptr,
                      CollectionSearchMatch, ctx, nullptr);
  if (formula != NULLHANDLE) MemFree(formula);
  if (s == kStatusLimitReached) return NOERROR;
  if (s != NOERROR) RaiseSelectionFailure(session, s, "formula", selection);
  return s;
}

// The lazy road: one node stands for the view's documents; its cursor keeps
// the view open and reads the entries as the collection is walked.
STATUS AddLazyView(CollectionSearchContext* ctx, HCOLLECTION view,
                   const char* key, const NOTEID* thread, const char* form) {
  VexilCollection* c = ctx->collection;
  c->EntriesProcessed = 0;
  COLLECTIONPOSITION position;
  position.Tumbler[0] = 1;
  DHANDLE buffer = NULLHANDLE;
  DWORD returned = 0;
  STATUS s = ViewReadEntries(view, &position, VIEW_NAV_CURRENT, 0, VIEW_NAV_NEXT, 1,
                             VIEW_READ_UNID, &buffer, nullptr, nullptr, &returned, nullptr);
  if (s != NOERROR || buffer == NULLHANDLE || returned == 0) {
    if (buffer != NULLHANDLE) MemFree(buffer);
    ViewCloseCollection(view);
    return s != NOERROR ? s : kStatusBadArgument;
  }
  std::memcpy(&ctx->link.noteUnid, MemLock(buffer), sizeof(UNID));
  MemUnlock(buffer);
  MemFree(buffer);

  auto* cursor = new (std::nothrow) ViewEntryCursor;
  if (cursor == nullptr) {
    ViewCloseCollection(view);
    return ERR_QV_NO_MEMORY;
  }
  cursor->view = view;
  if (thread != nullptr) cursor->threadRoot = *thread;
  if (key != nullptr) std::snprintf(cursor->key, sizeof cursor->key, "%s", key);
  std::snprintf(cursor->restrictToForm, sizeof cursor->restrictToForm, "%s", form);
  cursor->entryLimit = c->MaxToAdd;

  // Counts the view's documents (categories are no documents) buffer after
  // buffer, each read going on after the last entry of the one before.
  const char* format = form[0] != '\0'
                           ? "Collection now has %ld entries, though not all may match form"
                       : (key != nullptr && key[0] != '\0')
                           ? "Collection now has %ld entries, though not all may match key"
                           : "Collection now has %ld entries";
  DWORD entries = 0;
  position = COLLECTIONPOSITION{};
  position.Tumbler[0] = 1;
  for (bool first = true; entries < c->MaxToAdd; first = false) {
    WORD signal = 0;
    returned = 0;
    buffer = NULLHANDLE;
    s = ViewReadEntries(view, &position, first ? VIEW_NAV_CURRENT : VIEW_NAV_NEXT, first ? 0 : 1,
                        VIEW_NAV_NEXT, kAllEntries, VIEW_READ_NOTEID, &buffer, nullptr, nullptr,
                        &returned, &signal);
    if (s != NOERROR) break;
    DWORD documents = 0;
    if (buffer != NULLHANDLE) {
      const auto* ids = static_cast<const BYTE*>(MemLock(buffer));
      for (DWORD i = 0; ids != nullptr && i < returned; ++i) {
        NOTEID id;
        std::memcpy(&id, ids + i * sizeof id, sizeof id);
        if (!(id & VIEW_CATEGORY_ID)) ++documents;
      }
      MemUnlock(buffer);
      MemFree(buffer);
    }
    entries = c->MaxToAdd - entries <= documents ? c->MaxToAdd : entries + documents;
    RaiseCount(format, c->Count + entries);
    if (!(signal & VIEW_SIGNAL_MORE) || returned == 0) break;
  }
  if (s != NOERROR || entries == 0) {
    // A node whose count could not be read, or that would stand for no
    // document (MaxToAdd 0), is not added.
    delete cursor;
    ViewCloseCollection(view);
    return s;
  }
  auto* node = new (std::nothrow) vexil_collection;
  if (node == nullptr) {
    delete cursor;
    ViewCloseCollection(view);
    return ERR_QV_NO_MEMORY;
  }
  cursor->position = COLLECTIONPOSITION{};
  cursor->position.Tumbler[0] = 1;
  node->data = cursor;
  node->flags = kDocNodeView;
  node->link = ctx->link;
  node->entryCount = entries;
  node->owner = c;
  if (c->lastDoc != nullptr) c->lastDoc->next = node;
  else c->firstDoc = node;
  c->lastDoc = node;
  c->Count += entries;
  return NOERROR;
}

STATUS AddView(LSXLsiSession* session, CollectionSearchContext* ctx, const char* selection,
               const char* key, const NOTEID* thread, bool late_binding, const char* options) {
  char form[kOptionValueBufferSize] = {};
  if (late_binding) {
    if (options != nullptr) GetOptionValue(options, "RestrictToForm=", form);
    // A key or form name longer than the cursor holds would select other
    // documents once cut: refused.
    const size_t key_length = key != nullptr ? std::strlen(key) : 0;
    if (key_length > kViewKeyLimit || std::strlen(form) > kViewFormNameLimit) {
      char text[kMessageSize];
      std::snprintf(text, sizeof text,
                    key_length > kViewKeyLimit
                        ? "%s: A view key of %lu characters is longer than the %lu a view node holds"
                        : "%s: A form name of %lu characters is longer than the %lu a view node holds",
                    session != nullptr ? session->displayName : "",
                    static_cast<unsigned long>(key_length > kViewKeyLimit ? key_length
                                                                           : std::strlen(form)),
                    static_cast<unsigned long>(key_length > kViewKeyLimit ? kViewKeyLimit
                                                                           : kViewFormNameLimit));
      RaiseErrorText(text);
      return kStatusBadArgument;
    }
  }
  HCOLLECTION view = 0;
  STATUS s = OpenSelectedView(session, ctx->database, selection, true, true, &view);
  if (s != NOERROR) return s;
  if (late_binding) return AddLazyView(ctx, view, key, thread, form);
  s = ReadSelectedEntries(view, key, thread != nullptr ? *thread : 0, AddViewEntry, ctx);
  ViewCloseCollection(view);
  // A key or thread root not in the view: nothing added, no failure.
  if (s == kStatusBadArgument || s == kStatusLimitReached) return NOERROR;
  return s;
}

// A selection that fails part of the way (a formula that fails on a later
// document, a view read that breaks off) leaves the collection as it was:
// the documents it added are taken off again.
void TakeBackAddedSince(VexilCollection* c, vexil_collection* last_before, DWORD count_before) {
  vexil_collection* node = last_before != nullptr ? last_before->next : c->firstDoc;
  if (node == nullptr) return;
  if (last_before != nullptr) last_before->next = nullptr;
  else c->firstDoc = nullptr;
  c->lastDoc = last_before;
  while (node != nullptr) {
    vexil_collection* next = node->next;
    const auto found = c->index->firstByUnid.find(KeyOf(node->link.noteUnid));
    if (found != c->index->firstByUnid.end() && found->second == node) {
      c->index->firstByUnid.erase(found);
      c->index->links.erase(KeyOf(node->link.replicaId, node->link.noteUnid));
    }
    VexilCollection::FreeCollectionNode(node, 1);
    node = next;
  }
  c->Count = count_before;
}

}  // namespace

STATUS AddNoteToCollection(CollectionSearchContext* ctx, NOTEID note_id, WORD level) {
  VexilCollection* c = ctx->collection;
  const DWORD added = c->Count - ctx->startCount;
  // The collection's own limit is on the documents it holds.
  if (c->Count < ctx->startCount || added >= c->MaxToAdd || c->Count >= c->MaxDocs)
    return kStatusLimitReached;
  if (ctx->maxToInclude != 0 && c->Count >= ctx->maxToInclude) return NOERROR;
  if (note_id != 0) {
    NOTEHANDLE note = 0;
    if (NoteOpen(ctx->database, note_id, 0, &note) != NOERROR) return NOERROR;
    ctx->link.noteUnid = NoteUnid(note);
    NoteClose(note);
  } else if (ctx->skipRemaining != 0 || ctx->maxToInclude != 0) {
    // A document counted against a skip or an inclusion limit must exist.
    NOTEHANDLE note = 0;
    if (NoteOpenByUnid(ctx->database, &ctx->link.noteUnid, 0, &note) != NOERROR) return NOERROR;
    NoteClose(note);
  }
  ++c->EntriesProcessed;
  if (ctx->skipRemaining != 0) {
    --ctx->skipRemaining;
    return NOERROR;
  }
  if (c->ExistsInCollection(&ctx->link.noteUnid) == nullptr) {
    vexil_collection* node = c->AppendDocument(ctx->link, kDocNodePlain, nullptr);
    if (node == nullptr) return ERR_QV_NO_MEMORY;
    node->level = level;
    if (ctx->reportInterval != 0 && c->Count % ctx->reportInterval == 0)
      RaiseCount("Collection now has %ld entries", c->Count);
  }
  return NOERROR;
}

STATUS CollectionSearchMatch(void* context, const SEARCH_MATCH* match, const void* /*summary*/) {
  if (!(match->MatchFlags & SEARCH_MATCH_MATCHES)) return NOERROR;
  auto* ctx = static_cast<CollectionSearchContext*>(context);
  // The originator id begins with the universal id: its file and note parts.
  ctx->link.noteUnid = UNID{match->OriginatorID.File, match->OriginatorID.Note};
  return AddNoteToCollection(ctx, 0, 0);
}

STATUS AddToCollectionFromView(LSXLsiSession* session, VexilCollection* collection, DBHANDLE db,
                               const char* selection, const char* key, const NOTEID* thread,
                               int full_text, const char* options) {
  if (collection == nullptr || db == 0) return kStatusBadArgument;
  if (session == nullptr) session = collection->session;
  if (selection == nullptr) selection = "";
  CollectionSearchContext ctx;
  ctx.collection = collection;
  ctx.database = db;
  DBID id;
  STATUS s = DbGetId(db, &id);
  if (s != NOERROR) return s;
  ctx.link.replicaId = id.id;
  ctx.startCount = collection->Count;
  ctx.skipRemaining = collection->SkipInitial;
  char work[kOptionValueBufferSize];
  if (options != nullptr) {
    ctx.maxToInclude = GetOptionLongNumber(options, "MaxToInclude=", work, 0, kMaxToIncludeLimit, 0);
    NumberOption(options, "ReportInterval=", work, &ctx.reportInterval);
  }
  collection->EntriesProcessed = 0;
  const bool late_binding =
      options != nullptr && GetOptionYesNo(options, "LateBinding=", work, 0) != 0;

  vexil_collection* const last_before = collection->lastDoc;
  if (full_text != 0 && selection[0] != '\0') s = AddFullText(session, &ctx, selection);
  else if (SelectionIsFormula(selection)) s = AddFormula(session, &ctx, selection);
  else s = AddView(session, &ctx, selection, key, thread, late_binding, options);
  if (s != NOERROR) TakeBackAddedSince(collection, last_before, ctx.startCount);
  return s;
}

// ---------------------------------------------------------------------------
// The add methods.

namespace {

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// MaxToAdd= with a value: stored as the property (with its MaxDocs
// adjustment); it stays for later calls.
void ApplyMaxToAdd(VexilCollection* c, const char* options) {
  char work[kOptionValueBufferSize];
  if (options == nullptr || !GetOptionValue(options, "MaxToAdd=", work) || work[0] == '\0') return;
  c->SetPropertyNumber("MaxToAdd", std::strtod(work, nullptr));
}

}  // namespace

DWORD VexilCollection::AddByFormulaInternal(DBHANDLE db, const char* formula,
                                            const char* options) {
  if (db == 0) return 0;
  if (Empty(formula)) formula = "SELECT @All";
  ApplyMaxToAdd(this, options);
  const WORD slot = RegisterSlotOfDatabase(this, db);
  if (slot == 0) return 0;
  const DWORD before = Count;
  AddToCollectionFromView(session, this, db, formula, nullptr, nullptr, 0, options);
  // The caller's handle: the slot takes it over only when it has none and
  // documents came from it.
  if (Count > before && databaseHandle[slot] == 0) databaseHandle[slot] = db;
  return Count - before;
}

namespace {

// Opens the database of an add method and registers its slot: the slot, or
// 0 (status set on an open failure; a full slot table closes it again).
WORD OpenForSelection(VexilCollection* c, const char* server, const char* path, DBHANDLE* db) {
  *db = 0;
  const STATUS opened = OpenDatabaseByName(c->session, server, path, db);
  if (opened != NOERROR) {
    c->status = opened;
    return 0;
  }
  const WORD slot = RegisterSlotOfDatabase(c, *db);
  if (slot == 0) {
    DbClose(*db);
    *db = 0;
  }
  return slot;
}

}  // namespace

namespace {

// A formula or full-text selection over a database opened by path: the
// count added; the handle kept by the slot or closed.
DWORD SelectFromPath(VexilCollection* c, const char* server, const char* path,
                     const char* selection, int full_text, const char* options) {
  ApplyMaxToAdd(c, options);
  DBHANDLE db = 0;
  const WORD slot = OpenForSelection(c, server, path, &db);
  if (slot == 0) return 0;
  const DWORD before = c->Count;
  AddToCollectionFromView(c->session, c, db, selection, nullptr, nullptr, full_text, options);
  DisposeOfHandle(c, slot, db, c->Count > before);
  return c->Count - before;
}

}  // namespace

DWORD VexilCollection::AddByFormula(const char* server, const char* path, const char* formula,
                                    const char* options) {
  if (Empty(path)) return 0;
  return SelectFromPath(this, server, path, Empty(formula) ? "SELECT @All" : formula, 0, options);
}

DWORD VexilCollection::AddByFTSearch(const char* server, const char* path, const char* query,
                                     const char* options) {
  if (Empty(path) || Empty(query)) return 0;
  return SelectFromPath(this, server, path, query, 1, options);
}

DWORD VexilCollection::AddByView(const char* server, const char* path, const char* view,
                                 const char* key, const char* options) {
  if (Empty(path) || Empty(view)) return 0;
  DBHANDLE db = 0;
  const WORD slot = OpenForSelection(this, server, path, &db);
  if (slot == 0) return 0;
  ApplyMaxToAdd(this, options);
  char work[kOptionValueBufferSize];
  if (options != nullptr && GetOptionValue(options, "SkipInitial=", work) && work[0] != '\0')
    SkipInitial = static_cast<DWORD>(std::strtoul(work, nullptr, 10));
  const DWORD before = Count;
  if (std::strlen(view) >= 4 && strncasecmp(view, "FT:", 3) == 0) {
    AddToCollectionFromView(session, this, db, view + 3, nullptr, nullptr, 1, options);
  } else if (key != nullptr && std::strlen(key) >= 4 && strncasecmp(key, "ID:", 3) == 0) {
    const char* id_text = key + 3;
    if ((id_text[0] == 'N' || id_text[0] == 'n') && id_text[1] != '\0') id_text += 2;
    char* end = nullptr;
    const unsigned long id = std::strtoul(id_text, &end, 16);
    // A thread id that is no hexadecimal note id names no thread.
    const NOTEID thread = (end != id_text && *end == '\0' && id <= 0xFFFFFFFFul)
                              ? static_cast<NOTEID>(id)
                              : 0;
    AddToCollectionFromView(session, this, db, view, kThreadKey, &thread, 0, options);
  } else {
    AddToCollectionFromView(session, this, db, view, key, nullptr, 0, options);
  }
  DisposeOfHandle(this, slot, db, Count > before);
  return Count - before;
}

}  // namespace qv
