// The record of a record number among an item's loaded records, as the
// chunk engine numbers them (from 1, in order): the form renderer and the
// item's form queries find a target's first record by it.
#pragma once
#include "platform/types.h"

namespace qv {

class VexilRTItem;
struct RTRecordNode;

// Null when the item has no loaded records or none of that number.
const RTRecordNode* LoadedRecord(const VexilRTItem* item, DWORD number);

}  // namespace qv
