#include "server/searchcb.h"

#include "platform/idtable.h"
#include "platform/status.h"

namespace qv {

STATUS SearchMatchToIDTable(void* context, const SEARCH_MATCH* match, const void* /*summary*/) {
  if ((match->MatchFlags & SEARCH_MATCH_MATCHES) == 0) return NOERROR;
  const STATUS status = IdTableInsert(*static_cast<DHANDLE*>(context), match->NoteID, nullptr);
  return status != NOERROR ? ERR(status) : NOERROR;
}

}  // namespace qv
