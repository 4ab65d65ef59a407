// The record walk of the chunk engine: WalkRecord is called once for every
// record of an item, in order, by ProcessRichText. It keeps the walk's
// bookkeeping (record numbers, nesting of hotspots, layers, tables and
// BEGIN groups, the current paragraph and text font), matches the record
// against the chunk's definition chain, and hands the records of each target
// to the three per-record stages: InsertAtTarget when a target starts,
// ActOnRecord for every record of it, InsertAtEnd when it ends. Records
// outside every target are left for the resume range (copied unchanged by
// the next insertion or by the driver at the end).
//
// The walk serves definitions of Everything levels ending in at most one
// Contains level without qualifier; DefinitionIsWalkable tells the driver
// whether a chain is one of them.
#pragma once
#include "platform/types.h"

namespace qv {

class LSXLsiSession;
struct RTActionContext;
struct RTRecordNode;
struct RTRecordList;
struct chunkdef_info;

// Links the chain (and the parsed sub-definition behind it, for this call
// only) in walk order and clears every level's walker fields. Returns the
// first level (the sub-definition's first when the chain is null).
chunkdef_info* PrepareWalkLevels(chunkdef_info* chain, chunkdef_info* sub_definition);
// Clears the walk-order links again (the sub-definition is freed by its
// owner after the call).
void UnlinkWalkLevels(chunkdef_info* first);

// The deepest level of the walk order from first (null for null).
chunkdef_info* LastWalkLevel(chunkdef_info* first);

// The per-record step. record is the host-form record of length bytes at
// the context's current node. 0 to go on; 546 to stop the walk without
// error (from a per-record stage); any other value is an error.
STATUS WalkRecord(const BYTE* record, WORD signature, DWORD length, RTActionContext* ctx);

// After the last record: a target still open is due its end insertion (the
// driver runs it with the item's default text header).
void FinishWalk(RTActionContext* ctx);
// Frees what the walk gathered for the call (its paragraph definitions by
// id); the driver calls it once at the end of every call.
void ReleaseWalk(RTActionContext* ctx);

// 1 when the record is a counted target record of the level (its index
// selected), else 0. *is_start: the record starts an instance; *continues:
// the target goes on over following records. already_matched: the scope
// test matched this record already. length guards every fixed-offset read.
int MatchTargetType(chunkdef_info* level, const BYTE* record, WORD signature, DWORD length,
                    WORD previous, int* is_start, int* continues, int already_matched,
                    RTActionContext* ctx);

// 1 when the record starts an instance of the level's target type that the
// level's index entries select; every instance seen advances the level's
// target counter. *single_record (may be null) receives the type's
// single-record flag (0 for a BEGIN and for a text effect record starting
// text). A record too short for a field the test reads does not match.
int MatchTargetScope(chunkdef_info* level, const BYTE* record, WORD signature, DWORD length,
                     WORD previous, int* single_record, RTActionContext* ctx);

// Takes node out of its neighbours' links and frees it with what it owns;
// returns the node that followed it. The list's head and tail are the
// caller's business.
RTRecordNode* UnlinkRecordNode(LSXLsiSession* session, RTRecordNode* node);
// The same keeping list's head and tail right.
RTRecordNode* RemoveListNode(LSXLsiSession* session, RTRecordList* list, RTRecordNode* node);

}  // namespace qv
