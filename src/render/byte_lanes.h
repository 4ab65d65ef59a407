// Tests of sixteen bytes at once for the renderer's bulk scans (the text
// writers' runs, the sink's line cutter and plain-text measure): each gives
// a lane mask, 0xFF where the byte passes, for _mm_movemask_epi8.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace qv {

// The lanes of sixteen bytes equal to c.
inline __m128i BytesEqual(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// The lanes of sixteen bytes outside lo..hi (unsigned, lo <= hi): the range
// is moved to the bottom of the signed bytes, so that one signed compare
// finds every byte above it.
inline __m128i BytesOutside(__m128i v, unsigned char lo, unsigned char hi) {
  const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmpgt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + (hi - lo))));
}

// The lanes that hold a control (below 0x20) or a byte past ASCII text
// (0x7F and above): what the sink's scans look for, each then taking back
// the controls it passes (tab, CR, LF...).
inline __m128i ControlOrHighBytes(__m128i v) { return BytesOutside(v, 0x20, 0x7E); }

}  // namespace qv
#endif
