// Sort order of a chunk's targets: the comparators that order RTSortEntry
// arrays by their key texts, as text (collated) or as decimal numbers,
// ascending or descending, for qsort or (through SortEntryLess) std::sort.
//
// Every comparator puts entries with the leading flag first and keeps equal
// keys in input order (the lower first record number first), so the order
// is total and a sort that is not stable still gives a stable result. Keys
// are read as numbers by a fixed grammar (blanks, sign, digits, point,
// exponent), so no key gives NaN and the order stays consistent whatever
// the document holds.
#pragma once
#include "platform/types.h"

namespace qv {

// One target of a sort (a target or a table row): its record range and the
// text it is ordered by. The comparators only read the key; the entries a
// chunk's context keeps hold tracked, NUL-terminated copies that the
// context owns and frees.
struct RTSortEntry {
  DWORD firstRecord = 0;
  DWORD lastRecord = 0;
  char* key = nullptr;  // LMBCS, keyLength bytes
  WORD keyLength = 0;
  DWORD leading = 0;    // non-zero (a title row that stays in front): sorts
                        // before every entry without it
};

// Collation flags of the text comparators (CSET_COMPARE_ACCENT 0x1,
// CSET_COMPARE_CASE 0x2), set by the sort action from its chunk before it
// sorts. The engine is not reentrant: one process-wide value.
void SetSortCollation(WORD flags);
WORD SortCollation();

// qsort comparators over two RTSortEntry: negative, 0 (only for one entry
// compared with itself or two entries of one range) or positive.
int CompareSortText(const void* a, const void* b);
int CompareSortTextReverse(const void* a, const void* b);
int CompareSortNumeric(const void* a, const void* b);
int CompareSortNumericReverse(const void* a, const void* b);

using SortComparator = int (*)(const void*, const void*);
// The comparator an option text asks for: "NUMERIC" and "REVERSE" anywhere
// in it, in any case.
SortComparator SortComparatorFor(const char* options);

// The number a key reads as: leading blanks, an optional sign, digits with
// an optional decimal point, an optional exponent; text that starts no
// number reads 0. Too large a magnitude reads as infinity, never NaN.
double SortKeyNumber(const char* key, WORD length);

// A strict weak order for std::sort with one of the comparators.
struct SortEntryLess {
  SortComparator compare;
  bool operator()(const RTSortEntry& a, const RTSortEntry& b) const {
    return compare(&a, &b) < 0;
  }
};

}  // namespace qv
