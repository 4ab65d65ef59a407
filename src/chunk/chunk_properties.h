// The chunk's property table: one lsxproperty_info row per property name,
// in name order (letter case folded), ended by a null name. The accessors
// of VexilRTChunk read it; tests walk it.
#pragma once
#include "session/property_table.h"

namespace qv {

const lsxproperty_info* ChunkPropertyTable();

}  // namespace qv
