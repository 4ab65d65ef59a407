// The record signatures as named constants, one per row of
// records/signatures.def, the readable kind of a signature and the
// predicate of each family (IsText, IsTableBegin ...). A signature
// is declared nowhere else in src/: the build refuses a private signature
// constant (cmake/CheckSignatures.cmake), and two rows of one value do not
// compile.
#pragma once
#include "platform/types.h"

namespace qv {

#define QV_SIGNATURE(name, value, kind, family) inline constexpr WORD name = value;
#define QV_SIGNATURE_FAMILY(family, what)
#include "records/signatures.def"
#undef QV_SIGNATURE
#undef QV_SIGNATURE_FAMILY

// The families of the table; kNone for a record of none.
enum class SignatureFamily : BYTE {
  kNone,
#define QV_SIGNATURE(name, value, kind, family)
#define QV_SIGNATURE_FAMILY(family, what) k##family,
#include "records/signatures.def"
#undef QV_SIGNATURE
#undef QV_SIGNATURE_FAMILY
};

namespace signature_detail {

struct SignatureRow {
  WORD value;
  const char* kind;
  SignatureFamily family;
};

inline constexpr SignatureRow kRows[] = {
#define QV_SIGNATURE(name, value, kind, family) {value, kind, SignatureFamily::k##family},
#define QV_SIGNATURE_FAMILY(family, what)
#include "records/signatures.def"
#undef QV_SIGNATURE
#undef QV_SIGNATURE_FAMILY
};

// The families by signature slot: a byte signature 0x00nn at nn, a word
// signature 0xFFnn at 256 + nn, so that a family test is one look-up.
constexpr int kFamilySlots = 512;
constexpr int FamilySlot(WORD sig) {
  return (sig >> 8) == 0x00 ? (sig & 0xFF) : (sig >> 8) == 0xFF ? 256 + (sig & 0xFF) : -1;
}
struct FamilyTable {
  SignatureFamily slots[kFamilySlots] = {};
};
constexpr FamilyTable MakeFamilyTable() {
  FamilyTable t;
  for (const SignatureRow& row : kRows) t.slots[FamilySlot(row.value)] = row.family;
  return t;
}
inline constexpr FamilyTable kFamilies = MakeFamilyTable();

constexpr bool AllInSlots() {
  for (const SignatureRow& row : kRows)
    if (FamilySlot(row.value) < 0) return false;
  return true;
}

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

static_assert(signature_detail::AllInSlots(),
              "a signature of records/signatures.def is neither 0x00nn nor 0xFFnn");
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

// The family of the record of signature sig; kNone for a signature of no
// family or outside the table.
constexpr SignatureFamily FamilyOf(WORD sig) {
  const int slot = signature_detail::FamilySlot(sig);
  return slot < 0 ? SignatureFamily::kNone : signature_detail::kFamilies.slots[slot];
}

// One predicate per family: IsText(sig), IsTableBegin(sig) ...
#define QV_SIGNATURE(name, value, kind, family)
#define QV_SIGNATURE_FAMILY(family, what) \
  constexpr bool Is##family(WORD sig) { return FamilyOf(sig) == SignatureFamily::k##family; }
#include "records/signatures.def"
#undef QV_SIGNATURE
#undef QV_SIGNATURE_FAMILY

}  // namespace qv
