// The per-record arms that take elements out of a chunk's targets and keep
// what they showed: hotspots (2389), links (2390), sections (2391) and form
// fields (2430); and the arm that gives the first graphic of the targets an
// image-map area (2447).
//
// A removal arm decides for the record at hand whether it goes on or is
// dropped, and it may mark later nodes of the loaded list for removal (the
// remove mark below): every removal arm first drops a record whose node
// carries the mark. A mark is only set once the arm has found where the
// element it belongs to ends, so that an element cut short by the end of
// the list loses nothing.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// The remove mark of a record node (a flag bit of RTRecordNode::flags the
// records layer leaves free): the node is dropped when the walk reaches it.
constexpr WORD kNodeRemoveMark = 0x0080;

// Hotspot types the arms read.
constexpr WORD kHotspotTypeLink = 11;
constexpr WORD kHotspotTypeSection = 12;
constexpr WORD kHotspotTypeSectionExpanded = 13;
constexpr WORD kHotspotTypeLinkLike = 32;
// A link hotspot flagged so (a URL link made by the editor) is kept by
// RemoveLinks with a non-zero sub-action.
constexpr DWORD kHotspotFlagKeptLink = 0x1000;

// True for 2389, 2390, 2391, 2430 and 2447.
bool IsRemovalArmAction(WORD code);

// The arm of the action for the record at the context's current node.
// *drop: the record does not go out (or went out already). 0, or for 2447
// the status of the area that could not be built.
STATUS RemovalRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                     bool* drop);

}  // namespace qv
