// The image resources an item's rich text shows, gathered for the EPUB
// package of a document collection: the package carries each shared image
// once per document, so the EPUB writer asks every document's items for the
// names of the image resources they refer to.
#pragma once
#include <cstdint>

#include "platform/types.h"

namespace qv {

class LSXLsiSession;
class VexilRTItem;

// The longest image name a node keeps.
constexpr std::size_t kImageOffsetNameLimit = 131;

// One image of the list the EPUB writer hands in and gets back. The walk
// fills the name, the tag and inUse; the other values are the writer's
// (zero in a new node). Nodes are appended at the end; the list belongs to
// the caller (FreeImageOffsetList).
struct _Image_Offset_Info {
  DWORD value1 = 0;
  DWORD inUse = 0;
  DWORD value2 = 0;
  std::uint64_t value3 = 0;
  char name[kImageOffsetNameLimit] = {};
  char nul = 0;  // a name of kImageOffsetNameLimit characters still ends here
  WORD documentTag = 0;
  _Image_Offset_Info* next = nullptr;
};

// Adds to the list (*head, null for an empty list; a new head is handed
// back through it) the name of every image resource that the item's rich
// text refers to (every item of its name in its note), each name once per
// document tag (names compared without case, cut at their first "|"). A
// name given by a formula is the formula's result on the item's render
// note (else its note). Returns 0; 263 when a work buffer or node cannot
// be had; the status of a name formula that cannot be evaluated (no node
// is added for it, a log line names the item). An item of that name that
// is not rich text sets the item's own error code 20026 and the walk goes
// on.
STATUS EPubRecordWalk(VexilRTItem* item, _Image_Offset_Info** head, DWORD document_tag);

// One stored record of the walk (signature and length as its header says):
// 0 for every record but an image-resource reference, whose name is added
// as above.
struct EPubWalkContext;
STATUS EPubRecordStep(const char* record, WORD signature, DWORD length, EPubWalkContext* ctx);

// Frees every node of the list.
void FreeImageOffsetList(_Image_Offset_Info* head);

}  // namespace qv
