// Whether a chunk's text needs the rich rendering: the answer of the
// chunk's number property "ComplexText" (more than plain text in one
// ordinary font: another face, size or attribute, a table ...), or "cannot
// tell" when reading it failed.
#pragma once

namespace qv {

class VexilRTChunk;

enum class TextComplexity {
  kUnknown,  // the chunk cannot tell (its read failed)
  kPlain,    // plain text in one ordinary font
  kComplex,  // more than that
};

// The chunk's answer; a caller decides what unknown means (the server task
// treats it as complex, so such mail keeps its rich form). Null answers
// kUnknown.
TextComplexity ChunkTextComplexity(VexilRTChunk* chunk);

}  // namespace qv
