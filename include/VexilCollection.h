// VexilCollection: a set of documents from up to 14 databases.
//
// So far the collection carries what the session needs of it: its session and
// its link in the session's collection list. A collection does not register
// itself; a host adds it with LSXLsiSession::AddToCOLLList and removes it
// before deleting it. The destructor leaves the session's list alone.
#pragma once
#include "lsxsession.h"

namespace qv {

class VexilCollection {
 public:
  explicit VexilCollection(LSXLsiSession* session) : session(session) {}
  ~VexilCollection() = default;
  VexilCollection(const VexilCollection&) = delete;
  VexilCollection& operator=(const VexilCollection&) = delete;

  LSXLsiSession* session = nullptr;
  VexilCollection* nextCollection = nullptr;  // next of the session's collection list
};

}  // namespace qv
