// ProcessRichText, the one routine behind every chunk operation, and the
// calling pattern of the chunk methods around it.
#pragma once
#include "platform/types.h"
#include "records/actioncontext.h"

namespace qv {

class LSXLsiSession;
class VexilRTChunk;
class VexilRTItem;
struct RTRecordList;
struct chunkdef_info;

// Runs one action code on the chunk's item: loads the item's records when
// they are not loaded, walks them once against the chunk's definition (and
// sub_definition behind it, for this call only), hands the records of each
// target to the per-record stages, and, when the code rebuilds the item,
// replaces the item's records by the new list and commits the item (unless
// it caches its records). A read-only call leaves the item as it was and
// the chunk's status at 1298. Returns 0, or: 1028 without a chunk or for a
// definition the walk does not serve (nothing walked); 257 for an invalid
// record in a rebuilding call (logged; nothing changed); the status of the
// output segment, the emission, the commit or a per-record stage. range is
// the record range a removal or a chunk copy works on (the range an
// enumeration run left in the session's result slots, handed on by the
// caller); first 0 for none.
STATUS ProcessRichText(VexilRTChunk* chunk, DWORD note_handle, const char* item_name, WORD code,
                       DWORD sub_action, DWORD number2, DWORD number3, DWORD number4,
                       const char* option_text, const char* second_text,
                       chunkdef_info* sub_definition, VexilRTChunk* source_chunk,
                       RTRecordRange range = RTRecordRange());

// The calling pattern of the chunk methods: the editing frame
// (chunk/edit_frame.h, RunEditFrame) with the first number as sub-action.
// Returns the chunk's status.
STATUS RunChunkAction(VexilRTChunk* chunk, WORD code, DWORD sub_action, DWORD number2,
                      DWORD number3, DWORD number4, const char* option_text,
                      const char* second_text, chunkdef_info* sub_definition,
                      VexilRTChunk* source_chunk);

// The record clean-up that precedes action 49, on the list in place: span
// begins and ends that bracket nothing or are unpaired, empty text records
// beside other text, and (with auto_merge_text) BEGIN groups of an empty
// text next to other text.
void CleanUpTextRecords(LSXLsiSession* session, RTRecordList* list, int auto_merge_text);

// The wiki delimiters of a matching operation's option text: a
// "WikiDelimiters=" value of exactly four characters gives the open and the
// close pair; otherwise (or without options) "((" and "))".
void ReadWikiDelimiters(const char* options, char open[3], char close[3]);

}  // namespace qv
