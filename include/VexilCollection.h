// VexilCollection: a set of documents from up to 14 databases.
//
// So far the collection carries what the session needs of it: its session and
// its link in the session's collection list. A collection does not register
// itself; a host adds it with LSXLsiSession::AddToCOLLList and removes it
// before deleting it. The destructor leaves the session's list alone.
#pragma once
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "LSXLsiSession.h"

namespace qv {

// One document of a collection, and one entry of a $Links item: the replica
// id of its database, the universal id of a view (zero when none) and the
// universal id of the note. 40 bytes.
struct doclink_info {
  TIMEDATE replicaId;
  UNID viewUnid;
  UNID noteUnid;
};
static_assert(sizeof(doclink_info) == 40, "a link entry is 40 bytes");

// Document-node flags.
constexpr WORD kDocNodePlain = 0x0001;  // the node stands for one document
constexpr WORD kDocNodeView = 0x0002;   // the node reads its documents from a view
constexpr WORD kDocNodeTitled = 0x0010;

// One document node of a collection (owned by the collection).
struct vexil_collection {
  void* data = nullptr;  // the node's title (0x10) or its view reader (2)
  WORD flags = 0;
  doclink_info link;
  DWORD entryCount = 0;
  WORD level = 0;
  vexil_collection* next = nullptr;
  VexilCollection* owner = nullptr;
};

// Output handed to the host piece by piece (the MIME writer's memory
// target): the text and its length. The result is not used.
using CollectionActOnTextCallback = WORD (*)(VexilCollection* collection, const char* text,
                                             WORD length);

class VexilCollection {
 public:
  explicit VexilCollection(LSXLsiSession* session);
  ~VexilCollection();
  VexilCollection(const VexilCollection&) = delete;
  VexilCollection& operator=(const VexilCollection&) = delete;

  // Context markers: the texts an export puts into the rich text it
  // renders, one before each document, that tell the renderer and the MIME
  // writer from which note the pictures that follow come. Each returns the
  // marker's text and keeps it as written by this collection.
  // "[<!--$hNote=%ld-->]" of an open note.
  std::string NoteContextMarker(NOTEHANDLE note);
  // "[<!--$hDB=%ld$unid=%s-->" with the note's universal id in 32
  // hexadecimal digits, then the anchor text and "]".
  std::string DatabaseContextMarker(DBHANDLE db, const UNID& unid, std::string_view anchor);
  // True when text (brackets included) is a marker this collection wrote; a
  // text of the same form it did not write is ordinary text.
  bool WroteContextMarker(std::string_view text) const {
    return std::find(contextMarkers.begin(), contextMarkers.end(), text) != contextMarkers.end();
  }

  LSXLsiSession* session = nullptr;
  VexilCollection* nextCollection = nullptr;  // next of the session's collection list
  CollectionActOnTextCallback actOnText = nullptr;  // the host's, installed by a MIME call
  std::vector<std::string> contextMarkers;  // written by this collection, in order
};

}  // namespace qv
