// The record signatures as named constants, one per row of
// records/signatures.def, and the readable kind of a signature. A signature
// is declared nowhere else in src/: the build refuses a private signature
// constant (cmake/CheckSignatures.cmake), and two rows of one value do not
// compile.
#pragma once
#include "platform/types.h"

namespace qv {

#define QV_SIGNATURE(name, value, kind) inline constexpr WORD name = value;
#include "records/signatures.def"
#undef QV_SIGNATURE

namespace signature_detail {

struct SignatureRow {
  WORD value;
  const char* kind;
};

inline constexpr SignatureRow kRows[] = {
#define QV_SIGNATURE(name, value, kind) {value, kind},
#include "records/signatures.def"
#undef QV_SIGNATURE
};

constexpr bool ValuesDistinct() {
  for (const SignatureRow& a : kRows) {
    int same = 0;
    for (const SignatureRow& b : kRows)
      if (a.value == b.value) ++same;
    if (same != 1) return false;
  }
  return true;
}

}  // namespace signature_detail

static_assert(signature_detail::ValuesDistinct(),
              "two rows of records/signatures.def name one signature value: one name per value");

// The readable kind of the record of signature sig ("table", "hotspot",
// "doclink" ...), as log lines name it; "record" for a signature the table
// does not list.
constexpr const char* SignatureKind(WORD sig) {
  for (const signature_detail::SignatureRow& row : signature_detail::kRows)
    if (row.value == sig) return row.kind;
  return "record";
}

}  // namespace qv
