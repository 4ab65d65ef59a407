// The document collection: construction and destruction. A collection does
// not register itself; a host adds it to the session's list and removes it
// before deleting it, and the session destroys those still registered.
#include "VexilCollection.h"
#include "session/live_objects.h"

namespace qv {

VexilCollection::VexilCollection(LSXLsiSession* session) : session(session) {
  LiveObjectHooks().collection = [](VexilCollection* collection) { delete collection; };
}

VexilCollection::~VexilCollection() = default;

}  // namespace qv
