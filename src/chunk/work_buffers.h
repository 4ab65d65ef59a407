// The five work buffers of a chunk's context that hold a form field's
// records while a field is built or rebuilt.
#pragma once
#include "platform/types.h"

namespace qv {

struct ChunkContext;

// The five buffers (kFieldWorkBufferSize bytes each), each cleared. The
// failing status with none held.
STATUS TakeWorkBuffers(ChunkContext* context);
// Unlocks and frees the buffers held; none is held after.
void ReleaseWorkBuffers(ChunkContext* context);

}  // namespace qv
