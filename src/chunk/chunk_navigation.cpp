// The chunk methods that ask the action engine about the chunk's targets.
#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "chunk/actions.h"
#include "chunk/process.h"
#include "core/globals.h"

namespace qv {

int VexilRTChunk::Exists() {
  if (session == nullptr || session->globals == nullptr) return 0;
  SessionGlobals* g = session->globals;
  g->resultCount = 0;
  g->listedMessageCount = 0;
  RunChunkAction(this, kActionEnumerate, kSubActionExists, 0, 0, 0, nullptr, nullptr, nullptr,
                 nullptr);
  status = 0;
  if (item != nullptr) item->status = 0;
  return g->resultCount != 0 ? 1 : 0;
}

}  // namespace qv
