// The editing frame: the steps every chunk method that changes its item
// wraps around its engine runs, and the placement of new content.
#pragma once
#include "platform/types.h"
#include "records/actioncontext.h"

namespace qv {

class VexilRTChunk;
struct chunkdef_info;

// One run of the frame with an action code, four numbers and two texts:
// 1. the chunk's status word is cleared;
// 2. the item is looked up in its note; a missing item that is not a MIME
//    container skips the engine run (the status stays 0);
// 3. ProcessRichText runs (with range, the record range of a removal or a
//    chunk copy), the chunk's single-target flag kept around it;
// 4. a result other than 0 and 1298 is stored in the status word and
//    returned at once, the note not saved;
// 5. a status word of 1298 (nothing rewritten) becomes 0 and is returned,
//    the note not saved; another non-zero one is returned as it is;
// 6. with status 0 and the item's AutoSave on, the note is saved; a save
//    that fails leaves its status in the status word and returns it (the
//    edit would otherwise be lost silently when the note is closed).
// Returns the status word. 1028 without a chunk; a chunk without an item
// returns its cleared status.
STATUS RunEditFrame(VexilRTChunk* chunk, WORD code, DWORD number1, DWORD number2, DWORD number3,
                    DWORD number4, const char* option_text, const char* second_text,
                    chunkdef_info* sub_definition = nullptr, VexilRTChunk* source_chunk = nullptr,
                    RTRecordRange range = RTRecordRange());

// The text clean-up pass of the text insertion methods, after a frame run
// whose result was first: when first is 0, the item's text clean-up flag
// (an empty text was emitted inside a text span) is raised and
// inserted_length is not 0, one more frame run with action 49 (rebuild
// only); its status replaces first. The flag is cleared in every case.
// Returns the final status.
STATUS RunTextCleanUp(VexilRTChunk* chunk, STATUS first, DWORD inserted_length);

// The chunk's placement flag for the life of the scope (non-zero: new
// content after each target, 0: before), put back to 1 (after) when the
// scope ends, whatever the method did in between.
class PlacementScope {
 public:
  PlacementScope(VexilRTChunk* chunk, int placement);
  ~PlacementScope();
  PlacementScope(const PlacementScope&) = delete;
  PlacementScope& operator=(const PlacementScope&) = delete;

 private:
  VexilRTChunk* chunk_;
};

}  // namespace qv
