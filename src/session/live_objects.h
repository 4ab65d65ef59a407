// How the session destroys the live objects it still holds when it ends.
//
// The item, chunk and collection classes are built in layers above the
// session, so the session cannot call their destructors itself: each class
// installs its destroyer here when an object is constructed (an object in a
// live list has always been constructed, so its destroyer is set).
#pragma once

namespace qv {

class VexilRTItem;
class VexilRTChunk;
class VexilCollection;

struct LiveObjectDestroyers {
  void (*item)(VexilRTItem*) = nullptr;
  void (*chunk)(VexilRTChunk*) = nullptr;
  void (*collection)(VexilCollection*) = nullptr;
};

// The process-wide destroyers.
LiveObjectDestroyers& LiveObjectHooks();

}  // namespace qv
