// Sort comparators of the chunk's sort action.
#include "builders/sortorder.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/optstring.h"
#include "platform/cset.h"

namespace qv {
namespace {

WORD g_sort_collation = 0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The decimal exponent of the first significant digit of a number span
// (digits, point, digits, exponent), saturated; 0 when every digit is 0.
long DecimalExponent(const char* p, const char* end) {
  constexpr long kLimit = 1000000;
  long exponent = 0;
  bool seen = false;
  bool fraction = false;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      fraction = true;
      continue;
    }
    if (!seen && *p == '0') {
      if (fraction && exponent > -kLimit) --exponent;
      continue;
    }
    if (!seen) {
      seen = true;
      if (fraction && exponent > -kLimit) --exponent;
      continue;
    }
    if (!fraction && exponent < kLimit) ++exponent;
  }
  if (!seen) return 0;
  long explicit_exponent = 0;
  if (p < end) {
    ++p;  // the exponent letter
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p < end; ++p) {
      if (explicit_exponent < kLimit) explicit_exponent = explicit_exponent * 10 + (*p - '0');
    }
    if (negative) explicit_exponent = -explicit_exponent;
  }
  return exponent + explicit_exponent;
}

const RTSortEntry* Entry(const void* p) { return static_cast<const RTSortEntry*>(p); }

// Leading entries first, between themselves in input order; 0 when the
// keys decide.
int LeadingOrder(const RTSortEntry* a, const RTSortEntry* b, bool* decided) {
  const bool la = a->leading != 0;
  const bool lb = b->leading != 0;
  *decided = la || lb;
  if (la && !lb) return -1;
  if (lb && !la) return 1;
  return 0;
}

// Equal keys keep their input order.
int InputOrder(const RTSortEntry* a, const RTSortEntry* b) {
  if (a->firstRecord != b->firstRecord) return a->firstRecord < b->firstRecord ? -1 : 1;
  if (a->lastRecord != b->lastRecord) return a->lastRecord < b->lastRecord ? -1 : 1;
  return 0;
}

int CompareText(const RTSortEntry* a, const RTSortEntry* b) {
  const char* ka = a->key != nullptr ? a->key : "";
  const char* kb = b->key != nullptr ? b->key : "";
  const WORD la = a->key != nullptr ? a->keyLength : 0;
  const WORD lb = b->key != nullptr ? b->keyLength : 0;
  const int c = CsetCompareText(ka, la, kb, lb, g_sort_collation);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CompareNumbers(const RTSortEntry* a, const RTSortEntry* b) {
  const double x = SortKeyNumber(a->key, a->keyLength);
  const double y = SortKeyNumber(b->key, b->keyLength);
  return x < y ? -1 : x > y ? 1 : 0;
}

int Compare(const void* pa, const void* pb, bool numeric, bool reverse) {
  const RTSortEntry* a = Entry(pa);
  const RTSortEntry* b = Entry(pb);
  if (a == b) return 0;
  bool leading = false;
  if (const int l = LeadingOrder(a, b, &leading)) return l;
  if (!leading) {
    int c = numeric ? CompareNumbers(a, b) : CompareText(a, b);
    if (reverse) c = -c;
    if (c != 0) return c;
  }
  return InputOrder(a, b);
}

}  // namespace

void SetSortCollation(WORD flags) { g_sort_collation = flags; }
WORD SortCollation() { return g_sort_collation; }

double SortKeyNumber(const char* key, WORD length) {
  if (key == nullptr) return 0;
  const char* p = key;
  const char* end = key + length;
  while (p < end && IsBlank(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // The span of the number: digits, point, digits, then an exponent only
  // when digits follow its letter and sign.
  const char* start = p;
  bool digits = false;
  while (p < end && IsDigit(*p)) {
    ++p;
    digits = true;
  }
  if (p < end && *p == '.') {
    const char* q = p + 1;
    bool fraction = false;
    while (q < end && IsDigit(*q)) {
      ++q;
      fraction = true;
    }
    if (digits || fraction) p = q;
    digits = digits || fraction;
  }
  if (!digits) return 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q < end && IsDigit(*q)) {
      while (q < end && IsDigit(*q)) ++q;
      p = q;
    }
  }
  double value = 0;
  const std::from_chars_result r = std::from_chars(start, p, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: infinity for a large magnitude, zero
    // for a tiny one, told by the decimal exponent of the first digit that
    // is not zero.
    value = DecimalExponent(start, p) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || std::isnan(value)) {
    value = 0;
  }
  return negative ? -value : value;
}

int CompareSortText(const void* a, const void* b) { return Compare(a, b, false, false); }
int CompareSortTextReverse(const void* a, const void* b) { return Compare(a, b, false, true); }
int CompareSortNumeric(const void* a, const void* b) { return Compare(a, b, true, false); }
int CompareSortNumericReverse(const void* a, const void* b) { return Compare(a, b, true, true); }

SortComparator SortComparatorFor(const char* options) {
  const bool numeric = options != nullptr && FindKeyword(options, "NUMERIC") != nullptr;
  const bool reverse = options != nullptr && FindKeyword(options, "REVERSE") != nullptr;
  if (numeric) return reverse ? CompareSortNumericReverse : CompareSortNumeric;
  return reverse ? CompareSortTextReverse : CompareSortText;
}

}  // namespace qv
