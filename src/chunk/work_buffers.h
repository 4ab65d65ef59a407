// The five work buffers of a chunk's context that hold a form field's
// records while a field is built or rebuilt.
#pragma once
#include "platform/types.h"

namespace qv {

struct ChunkContext;
struct RTActionContext;

// The five buffers (kFieldWorkBufferSize bytes each), each cleared. The
// failing status with none held.
STATUS TakeWorkBuffers(ChunkContext* context);
// Unlocks and frees the buffers held; none is held after.
void ReleaseWorkBuffers(ChunkContext* context);

// The same for the chunk of an action whose arm builds field records (the
// field change and the render-note pass): taken before the walk, the
// status of the allocation (the call ends with it; 1028 without a chunk
// context); released after the call.
STATUS TakeActionWorkBuffers(RTActionContext* ctx);
void ReleaseActionWorkBuffers(RTActionContext* ctx);

}  // namespace qv
