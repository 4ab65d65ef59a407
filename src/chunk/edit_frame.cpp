// The editing frame around the engine runs of the chunk methods.
#include "chunk/edit_frame.h"

#include <cstring>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "item/chunk_context.h"
#include "platform/nsf.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

// Wraps an engine run so that the chunk's status word and the return value agree on how it went.
// The run's own result is looked at first, then the status word, and only a clean status leads on
// to the save. RunTextCleanUp sends a second run through the same frame, so that run is mapped and
// saved alike. PlacementScope has to be alive around the run whose placement it sets.
STATUS RunEditFrame(VexilRTChunk* chunk, WORD code, DWORD number1, DWORD number2, DWORD number3,
                    DWORD number4, const char* option_text, const char* second_text,
                    chunkdef_info* sub_definition, VexilRTChunk* source_chunk,
                    RTRecordRange range) {
  if (chunk == nullptr) return kStatusBadArgument;
  chunk->status = NOERROR;
  VexilRTItem* item = chunk->item;
  if (item == nullptr) return chunk->status;

  // Presence: an absent item is run only as a MIME container.
  const bool mime = item->state != nullptr && item->state->containerType == kContainerMime;
  // The name is tested first because strlen needs one; with every output null the call only asks
  // whether the item exists.
  const bool present =
      item->itemName != nullptr &&
      NSFItemInfo(item->noteHandle, item->itemName,
                  static_cast<WORD>(std::strlen(item->itemName)), nullptr, nullptr, nullptr,
                  nullptr) == NOERROR;
  if (present || mime) {
    int* single = chunk->context != nullptr ? &chunk->context->singleTarget : nullptr;
    const int kept = single != nullptr ? *single : 0;
    const STATUS result =
        ProcessRichText(chunk, item->noteHandle, item->itemName, code, number1, number2, number3,
                        number4, option_text, second_text, sub_definition, source_chunk, range);
    // Put back before the result is examined, so the early return on failure restores it too.
    if (single != nullptr) *single = kept;
    if (result != NOERROR && result != kStatusNoTarget) {
      chunk->status = result;
      return result;
    }
  }

  // Status mapping: nothing rewritten is success without a save.
  if (chunk->status == kStatusNoTarget) {
    chunk->status = NOERROR;
    return NOERROR;
  }
  if (chunk->status != NOERROR) return chunk->status;
  if (item->autoSave) {
    // UPDATE_FORCE saves the note even if it was changed elsewhere since it was opened.
    const STATUS saved = NSFNoteUpdate(item->noteHandle, UPDATE_FORCE);
    if (saved != NOERROR) chunk->status = saved;
  }
  return chunk->status;
}

STATUS RunTextCleanUp(VexilRTChunk* chunk, STATUS first, DWORD inserted_length) {
  if (chunk == nullptr) return first;
  VexilRTItem* item = chunk->item;
  RTItemState* state = item != nullptr ? item->state : nullptr;
  if (state == nullptr) return first;
  STATUS status = first;
  if (first == NOERROR && state->emptyTextInSpan != 0 && inserted_length != 0)
    status = RunEditFrame(chunk, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr);
  // Cleared after the second run, so a flag raised during that run does not carry over to the next
  // insertion.
  state->emptyTextInSpan = 0;
  return status;
}

// The chunk is borrowed and must outlive the scope; a null chunk makes both ends do nothing.
PlacementScope::PlacementScope(VexilRTChunk* chunk, int placement) : chunk_(chunk) {
  if (chunk_ != nullptr) chunk_->appendFlag = placement;
}

PlacementScope::~PlacementScope() {
  if (chunk_ != nullptr) chunk_->appendFlag = 1;
}

}  // namespace qv
