// A record of an item's loaded records by its number (a file of its own, so
// that a program using it links nothing else of the chunk layer).
#include "chunk/loaded_record.h"

#include "VexilRTItem.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv {

const RTRecordNode* LoadedRecord(const VexilRTItem* item, DWORD number) {
  if (item->state == nullptr || item->state->loadedRecords == nullptr || number == 0)
    return nullptr;
  const RTRecordNode* node = item->state->loadedRecords->head;
  for (DWORD i = 1; node != nullptr && i < number; ++i) node = node->next;
  return node;
}

}  // namespace qv
