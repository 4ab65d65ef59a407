// The chunk engine's target-type table: for each target type of the
// definition language, the records that start an instance, the signatures a
// BEGIN record may bracket for one, the hotspot types and flag tests that
// pick a kind of hotspot, the records that end or belong to an instance and
// the four row flags. The scope test and the record walk read it; nothing
// writes it.
#pragma once
#include "platform/types.h"

namespace qv {

constexpr int kTargetStartSignatures = 4;
constexpr int kTargetHotspotTypes = 6;
constexpr int kTargetMarkerTexts = 4;
constexpr int kTargetEndSignatures = 7;
constexpr int kTargetInsideSignatures = 9;

struct RTTargetTypeRow {
  WORD type = 0;
  WORD starts[kTargetStartSignatures] = {};   // records that begin an instance (0 = none)
  WORD bracketed[kTargetStartSignatures] = {};  // signatures a BEGIN may bracket for one
  WORD hotspotTypeCount = 0;
  WORD hotspotTypes[kTargetHotspotTypes] = {};  // hotspot type numbers that pick the kind
  WORD hotspotTypeAt = 0;   // byte of the hotspot type word in a hotspot begin
  WORD cellPositionAt = 0;  // byte of the row (Row) or column (Column) number in a cell
  WORD flagWordAt = 0;      // byte of the 32-bit word the two flag tests read (0: none)
  DWORD exclusionMask = 0;  // the flag word must share no bit with it
  DWORD requirementMask = 0;  // the flag word must share a bit with it (0: no test)
  const char* markers[kTargetMarkerTexts] = {};  // first: default qualifier; third, fourth: end markers
  WORD ends[kTargetEndSignatures] = {};        // records that end or belong to an instance
  WORD inside[kTargetInsideSignatures] = {};   // records of the kind inside an instance
  DWORD counted = 0;       // 0 for Row and Column: cells number themselves
  DWORD singleRecord = 0;  // an instance is one record
  DWORD continuation = 0;  // an instance goes on over following records of the kind
  DWORD layerLike = 0;     // Layer, ImageMap, GraphicHotspot
};

// The row of a target type 1 to 46, or null (Everything and codes of 47 or
// more have none).
const RTTargetTypeRow* TargetTypeRow(WORD type);

// 1 when one of the first count entries of list equals code; 0 for an
// empty list or a zero count. A zero entry ends a fixed-size list early.
int IsCodeInList(const WORD* list, WORD count, WORD code);

// The same over a whole fixed-size row list (its zero entries unused).
template <int N>
inline int IsCodeInRow(const WORD (&list)[N], WORD code) {
  return IsCodeInList(list, N, code);
}

}  // namespace qv
