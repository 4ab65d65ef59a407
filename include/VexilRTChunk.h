// VexilRTChunk: a selection inside one item, given by a chunk definition.
//
// So far the chunk carries what the session needs of it: its session, its
// item and its link in the session's live-chunk list. A new chunk registers
// itself at the head of that list; destroying it unregisters it. Deleting
// the session destroys every chunk still registered.
#pragma once
#include "LSXLsiSession.h"

namespace qv {

class VexilRTItem;

class VexilRTChunk {
 public:
  // Registers the chunk at the head of the session's live-chunk list.
  VexilRTChunk(LSXLsiSession* session, VexilRTItem* item);
  // Leaves the session's live-chunk list.
  ~VexilRTChunk();
  VexilRTChunk(const VexilRTChunk&) = delete;
  VexilRTChunk& operator=(const VexilRTChunk&) = delete;

  LSXLsiSession* session = nullptr;
  VexilRTItem* item = nullptr;
  VexilRTChunk* nextChunk = nullptr;  // next of the session's live-chunk list
};

}  // namespace qv
