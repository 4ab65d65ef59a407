// The per-record arms of the chunk property actions: the record type at a
// target (2330), the paragraph texts (14), the hide formula read and set
// (24, 25), the paragraph id (26), the named style (27), the margin range (36), pass-through
// HTML read and set (47, 48), the plain-text test (2644) and the position
// of a target cell (2602, 2603). Each leaves its value in the session slot
// the property table names for it (chunk/chunk_properties.cpp reads it).
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTActionContext;

// The numeric value slots of the property actions. The property counter,
// the record-type word and the paragraph-id word share the session's
// result count (each property run clears it first and reads it after);
// property longs 1 and 2 are the result count and the listed-message count
// that target enumeration fills.
DWORD& PropertyCounter(LSXLsiSession* session);
DWORD& PropertyLong1(LSXLsiSession* session);
DWORD& PropertyLong2(LSXLsiSession* session);

// 1 for the codes whose target-start step is here (2330, 47, 48, 2602,
// 2603).
int IsPropertyStartAction(WORD code);
// 1 for the codes whose per-record step is here (14, 24, 25, 26, 27, 36,
// 48, 2644).
int IsPropertyRecordAction(WORD code);
// 1 for the codes whose end-of-target step is here (36, 48).
int IsPropertyEndAction(WORD code);

// The target-start step at the record that begins a target.
STATUS PropertyArmAtTarget(const BYTE* record, WORD signature, DWORD length,
                           RTActionContext* ctx);
// The per-record step; *drop set for a record the rebuilt item leaves out.
STATUS PropertyRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx,
                      bool* drop);
// The end-of-target step.
STATUS PropertyArmAtEnd(RTActionContext* ctx);

}  // namespace qv
