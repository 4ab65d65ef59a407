// The element contract of the renderer. The stream renderer (render/stream.h)
// and the hotspot renderer (render/hotspots/hotspot.h) walk a run of records and give
// each record to the arm its signature has in render/elements.def; the two
// loops look the arm up in a table built from that list and do nothing else
// with the record.
//
// An arm is called with the current node on its record and leaves the
// current node on the next record to render: behind everything it consumed
// (its element's own run of records, a nested group it rendered), or on its
// own record when that record is not this call's to render (a cell, a table
// end or a hotspot end met in a nested call belongs to the renderer that
// made the call). It returns Next::kReturn when the call it runs in must end
// there for a reason of its own element; whether the record it left ends the
// construct the caller renders is EndsCallersConstruct's to say, once, for
// every arm. A failure to write goes into the call's status, which ends the
// loop.
#pragma once
#include "platform/types.h"
#include "records/signatures.h"
#include "session/xmlprops.h"

namespace qv {

// The state of one hotspot renderer call (render/hotspots/hotspot.cpp).
struct HotspotCall;

enum class Next { kGoOn, kReturn };

// One call of a record loop: what its arms read and write.
struct ElementCall {
  XMLProperties* p;
  WORD dt;     // the signature of the group this call renders (0: none)
  WORD level;  // the nesting level: 0 for the outermost call
  STATUS status = 0;
  int first_in_cell = 0;  // the paragraph arm opened no block for a cell's first paragraph
  HotspotCall* hotspot = nullptr;  // set in the hotspot renderer's loop
};

using ElementArm = Next (*)(ElementCall& call);

// Every arm of the list, and the arms that take a BEGIN/END group by its
// enclosed signature (render/group.cpp calls them).
#define QV_ELEMENT(signature, stream_arm, hotspot_arm) \
  Next stream_arm(ElementCall& call);                  \
  Next hotspot_arm(ElementCall& call);
#include "render/elements.def"
#undef QV_ELEMENT
Next WrappedHotspotArm(ElementCall& call);  // render/hotspots/hotspot.cpp
Next FieldGroupArm(ElementCall& call);      // render/fields/field_control.cpp
Next LayerArm(ElementCall& call);           // render/fields/layers.cpp

// The arms of a signature in each loop; SkipArm for a signature without a
// row.
ElementArm StreamArmOf(WORD signature);
ElementArm HotspotArmOf(WORD signature);

// Whether a nested call ends after the arm of record `dispatched` ran: the
// record it left current ends the construct the caller renders. That is so
// at a nested level (never in the outermost call) when the run ended, when
// the arm left its own record for the caller, or, in a call for a BEGIN/END
// group, when the record just passed is that group's END.
bool EndsCallersConstruct(const ElementCall& call, const RTRecordNode* dispatched);

// A group or hotspot nested deeper than kRenderNestingLimit calls (what:
// "groups", "hotspots"): named once a render in the log, its begin stepped
// over so that its content renders flat in the caller's loop.
Next RenderFlat(ElementCall& call, const char* what);

// Whether n is the END record of a group of signature dt (a V4 hotspot
// begin's group also ends at the END of a V4 hotspot end).
bool EndMatches(const RTRecordNode* n, WORD dt);

// The table slot of a signature: byte records (0x00nn) and word records
// (0xFFnn) each have 256; any other value shares the last slot, which has no
// row.
constexpr unsigned kElementSlots = 513;
constexpr unsigned ElementSlot(WORD signature) {
  const unsigned high = signature >> 8;
  if (high == 0) return signature & 0xFFu;
  if (high == 0xFF) return 0x100u | (signature & 0xFFu);
  return kElementSlots - 1;
}

}  // namespace qv
