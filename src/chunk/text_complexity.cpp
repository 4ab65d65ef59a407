// The chunk's text complexity, from its number property ComplexText.
#include "chunk/text_complexity.h"

#include "VexilRTChunk.h"
#include "platform/status.h"

namespace qv {

TextComplexity ChunkTextComplexity(VexilRTChunk* chunk) {
  if (chunk == nullptr) return TextComplexity::kUnknown;
  double value = 0;
  chunk->GetPropertyInternal("ComplexText", nullptr, 0, &value, 1, nullptr, nullptr);
  // A read that failed cannot tell.
  if (chunk->status != NOERROR) return TextComplexity::kUnknown;
  return value != 0 ? TextComplexity::kComplex : TextComplexity::kPlain;
}

}  // namespace qv
