// The per-record arms of the hotspot, link, button, section, anchor, frame
// and attached-file properties: read arms copy a field of the first
// matching record of the chunk's targets into the session slot the
// property table names (chunk/chunk_properties.cpp) and take the result;
// set arms rebuild the matching records with the new value. Every field is
// read inside its record: a length that runs past the record gives the
// empty answer (or the record is passed over) with a log line.
#pragma once
#include "platform/types.h"

namespace qv {

struct RTActionContext;

// Sub-actions (property ids) the arms tell apart.
constexpr DWORD kSubActionFileName = 2337;
constexpr DWORD kSubActionOriginalFileName = 2621;
constexpr DWORD kSubActionOleName = 2326;
constexpr DWORD kSubActionCreationDate = 2627;
constexpr DWORD kSubActionNoteUnid = 2322;
constexpr DWORD kSubActionReplicaId = 2323;
constexpr DWORD kSubActionViewUnid = 2324;
constexpr DWORD kSubActionLinkAnchor = 2338;
constexpr DWORD kSubActionLinkHint = 2339;
constexpr DWORD kSubActionLinkPopup = 2340;
constexpr DWORD kSubActionLinkUrl = 2341;
constexpr DWORD kSubActionResourceName = 2656;
constexpr DWORD kSubActionSubformName = 2657;

// 1 for the code whose target-start step is here (2615).
int IsLinkPropertyStartAction(WORD code);
// 1 for the codes whose per-record step is here (5 to 8, 12, 15 to 23, 43,
// 44, 55, 61, 63, 65, 66, 70, 79, 85, 87).
int IsLinkPropertyRecordAction(WORD code);

// The target-start step (2615: the targets inside a hotspot are counted).
STATUS LinkPropertyAtTarget(RTActionContext* ctx);

// The per-record step. A rebuilt record comes back in *out / *out_length
// (the signature stays); *drop is set for a record the rebuilt item leaves
// out. 0, or 1028 with a log line for a rebuilt record longer than a
// record can be (the item is then left as it was).
STATUS LinkPropertyRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                          const void** out, DWORD* out_length, bool* drop);

}  // namespace qv
