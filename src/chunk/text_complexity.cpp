// The chunk's text complexity: unknown until the ComplexText action exists.
#include "chunk/text_complexity.h"

namespace qv {

TextComplexity ChunkTextComplexity(VexilRTChunk* chunk) {
  (void)chunk;
  return TextComplexity::kUnknown;
}

}  // namespace qv
