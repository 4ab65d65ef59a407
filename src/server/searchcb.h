// Search callbacks of the job runner.
#pragma once
#include "platform/search.h"
#include "platform/types.h"

namespace qv {

// The Message Processor's search callback: context points at a note-id
// table handle, into which the note id of every matching document goes (a
// match without the "matches" flag is passed over). 0, or the failed
// insertion's status masked with 0x3FFF, which ends the search.
STATUS SearchMatchToIDTable(void* context, const SEARCH_MATCH* match, const void* summary);

}  // namespace qv
