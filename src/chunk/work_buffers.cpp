// The work buffers of an action's chunk, taken and released around a walk.
#include "chunk/work_buffers.h"

#include "VexilRTChunk.h"
#include "item/chunk_context.h"
#include "core/status_codes.h"
#include "records/actioncontext.h"

namespace qv {

STATUS TakeActionWorkBuffers(RTActionContext* ctx) {
  ChunkContext* context = ctx->chunk != nullptr ? ctx->chunk->context : nullptr;
  if (context == nullptr) return kStatusBadArgument;
  ReleaseWorkBuffers(context);
  return TakeWorkBuffers(context);
}

void ReleaseActionWorkBuffers(RTActionContext* ctx) {
  ChunkContext* context = ctx->chunk != nullptr ? ctx->chunk->context : nullptr;
  if (context != nullptr) ReleaseWorkBuffers(context);
}

}  // namespace qv
