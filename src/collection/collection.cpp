// The document collection: construction and destruction, the document
// nodes and their index, the host callbacks and the context markers.
#include "VexilCollection.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "collection/collection_index.h"
#include "collection/collection_internal.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "options/dbhelpers.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/task.h"
#include "platform/view.h"
#include "session/cachedstuff.h"
#include "session/live_objects.h"

namespace qv {

namespace {

// Keeps a collection's documents as a singly linked list of nodes in the order they were appended,
// with an index beside it for lookups by universal id. AppendDocument updates list, count and
// index together, and the destructor takes all of it apart along with the database handles. Text
// for the host either goes straight to its callback or is stored in the session's cache and
// replayed later in pieces. Context markers are recorded in the collection as they are generated,
// and a refused output extension leaves its error in the collection's status fields.
constexpr DWORD kEventPieceMax = 0xFFFF;  // the event's length is a word

}  // namespace

VexilCollection::VexilCollection(LSXLsiSession* session)
    : session(session), index(new CollectionIndex) {
  // Every construction installs the same captureless function, so it does not matter which
  // collection set it last.
  LiveObjectHooks().collection = [](VexilCollection* collection) { delete collection; };
}

// Slot names start at slot 1, since 0 means "no slot" to callers, while the handle loop covers the
// whole array.
VexilCollection::~VexilCollection() {
  for (WORD slot = 1; slot <= slotCount && slot < kCollectionSlotArray; ++slot) {
    delete[] serverName[slot];
    delete[] databasePath[slot];
    serverName[slot] = databasePath[slot] = nullptr;
    FreeSlotForms(this, slot);
  }
  while (firstCategory != nullptr) {
    CollectionCategory* category = firstCategory;
    firstCategory = category->next;
    delete category;
  }
  lastCategory = nullptr;
  while (firstDoc != nullptr) {
    vexil_collection* node = firstDoc;
    firstDoc = node->next;
    // The categories were deleted above, so a title's pointer to one is cleared before the title
    // itself is deleted.
    if ((node->flags & kDocNodeTitled) && node->data != nullptr)
      static_cast<CollectionTitle*>(node->data)->category = nullptr;
    FreeCollectionNode(node, 1);
  }
  lastDoc = nullptr;
  for (int slot = 0; slot < kCollectionSlotArray; ++slot) {
    // A thread's handles the host did not give back: the ones set aside are
    // the collection's too.
    if (savedHandle[slot] != 0 && savedHandle[slot] != databaseHandle[slot])
      DbClose(savedHandle[slot]);
    savedHandle[slot] = 0;
    // A saved handle equal to this one was skipped above, so each pair is closed only once.
    if (databaseHandle[slot] != 0) DbClose(databaseHandle[slot]);
    databaseHandle[slot] = 0;
  }
  currentSlot = 0;
  delete[] renderFormName;
  renderFormName = nullptr;
  delete index;
  index = nullptr;
  if (session != nullptr) session->RemoveFromCOLLList(this);
}

// The flags decide which type data is deleted as, so they must match it and are cleared only
// afterwards. Without bit 1 the node is emptied but stays allocated, and its links are untouched.
void VexilCollection::FreeCollectionNode(vexil_collection* node, WORD flags) {
  if (node == nullptr) return;
  if (node->data != nullptr) {
    if (node->flags & kDocNodeView) {
      auto* cursor = static_cast<ViewEntryCursor*>(node->data);
      if (cursor->view != 0) ViewCloseCollection(cursor->view);
      delete cursor;
    } else {
      delete static_cast<CollectionTitle*>(node->data);
    }
    node->data = nullptr;
  }
  node->flags = 0;
  node->entryCount = 0;
  if (flags & 1) delete node;
}

// Does not look for duplicates; callers check first. The node owns title only on success: on null
// the caller still has to delete it.
vexil_collection* VexilCollection::AppendDocument(const doclink_info& link, WORD flags,
                                                  CollectionTitle* title) {
  auto* node = new (std::nothrow) vexil_collection;
  if (node == nullptr) return nullptr;
  node->data = title;
  node->flags = flags;
  node->link = link;
  node->entryCount = 1;
  node->owner = this;
  if (lastDoc != nullptr) lastDoc->next = node;
  else firstDoc = node;
  lastDoc = node;
  ++Count;
  if (index != nullptr) {
    // emplace leaves an existing key alone, so a repeated universal id still finds its earliest
    // node.
    index->firstByUnid.emplace(KeyOf(link.noteUnid), node);
    index->links.insert(KeyOf(link.replicaId, link.noteUnid));
  }
  return node;
}

// Matches the universal id alone, whatever the replica; the index's links set is the one that
// tells replicas apart.
vexil_collection* VexilCollection::ExistsInCollection(const UNID* unid) {
  if (unid == nullptr || index == nullptr) return nullptr;
  const auto found = index->firstByUnid.find(KeyOf(*unid));
  return found != index->firstByUnid.end() ? found->second : nullptr;
}

void VexilCollection::SetActOnText(CollectionActOnTextCallback callback) { ActOnText = callback; }

void VexilCollection::RaiseActOnText(const char* text, WORD length) {
  if (ActOnText != nullptr) ActOnText(this, text, length);
}

void VexilCollection::RaiseActOnResult(VexilRTItem* item) {
  if (ActOnResult != nullptr && item != nullptr) ActOnResult(this, item);
}


WORD VexilCollection::CopyActOnTextToCache(VexilCollection* collection, const char* text,
                                           WORD length) {
  if (collection != nullptr && collection->session != nullptr && text != nullptr)
    collection->session->CopyToCachedStuff(length, kActOnTextStream, text, 0);
  return 0;
}

// Sets raised to 1 once a non-empty segment has been replayed, but never to 0, so the caller must
// initialise it.
STATUS RaiseCachedActOnText(VexilCollection* collection, const char* stream_name, int* raised) {
  if (collection == nullptr || collection->session == nullptr || stream_name == nullptr) return 0;
  LSXLsiSession* session = collection->session;
  for (cachedstuff_info* segment = session->GetNextCache(stream_name, nullptr);
       segment != nullptr; segment = session->GetNextCache(stream_name, segment)) {
    if (segment->used == 0 || segment->data == nullptr) continue;
    // A whole-value segment may be larger than one event can carry.
    const char* text = segment->data;
    // A segment of 70,000 bytes, for example, is raised as 65,535 and then 4,465.
    for (DWORD left = segment->used; left > 0;) {
      const WORD n = static_cast<WORD>(left > kEventPieceMax ? kEventPieceMax : left);
      collection->RaiseActOnText(text, n);
      text += n;
      left -= n;
    }
    if (raised != nullptr) *raised = 1;
  }
  return 0;
}

std::string VexilCollection::NoteContextMarker(NOTEHANDLE note) {
  char text[48];
  std::snprintf(text, sizeof text, "[<!--$hNote=%lu-->]", static_cast<unsigned long>(note));
  contextMarkers.emplace_back(text);
  return contextMarkers.back();
}

std::string VexilCollection::DatabaseContextMarker(DBHANDLE db, const UNID& unid,
                                                   std::string_view anchor) {
  char text[96];
  std::snprintf(text, sizeof text, "[<!--$hDB=%lu$unid=%08lX%08lX%08lX%08lX-->",
                static_cast<unsigned long>(db), static_cast<unsigned long>(unid.File.Innards[1]),
                static_cast<unsigned long>(unid.File.Innards[0]),
                static_cast<unsigned long>(unid.Note.Innards[1]),
                static_cast<unsigned long>(unid.Note.Innards[0]));
  std::string marker = text;
  // The anchor is appended outside the fixed buffer, so its length is not limited, and it falls
  // inside the closing bracket.
  marker.append(anchor);
  marker += ']';
  contextMarkers.push_back(marker);
  return marker;
}

// The own code of a refused extension (an invalid argument).
constexpr WORD kRefusedExtensionCode = 20017;

// Compares from the last dot, ignoring case, so "a.tar.EXE" is tested as ".EXE" and the refused
// entries must include their dot. The message is a format that receives that extension, and the
// result overwrites the session's scratch1.
bool RefusedExtension(VexilCollection* c, const char* path, std::span<const char* const> refused,
                      const char* message) {
  if (path == nullptr) return false;
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) return false;
  for (const char* ext : refused) {
    if (strcasecmp(dot, ext) != 0) continue;
    std::snprintf(c->session->scratch1, sizeof c->session->scratch1, message, dot);
    RaiseErrorText(c->session->scratch1);
    TaskLogMessage("%s", 0, c->session->scratch1);
    c->status = kStatusBadArgument;
    c->errorCode = kRefusedExtensionCode;
    return true;
  }
  return false;
}

}  // namespace qv
