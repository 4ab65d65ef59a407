// The document collection: construction and destruction. A collection does
// not register itself; a host adds it to the session's list and removes it
// before deleting it, and the session destroys those still registered.
#include "VexilCollection.h"

#include <cstdio>

#include "session/live_objects.h"

namespace qv {

VexilCollection::VexilCollection(LSXLsiSession* session) : session(session) {
  LiveObjectHooks().collection = [](VexilCollection* collection) { delete collection; };
}

VexilCollection::~VexilCollection() = default;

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
  marker.append(anchor);
  marker += ']';
  contextMarkers.push_back(marker);
  return marker;
}

}  // namespace qv
