// Rich-text records made and read through the structure descriptors of
// platform/canon.h: a field is named as its descriptor names it ("FontID",
// "Header.Length"), and its place and width in either form come from the
// descriptor, so no record layout is written down a second time here.
// Internal to the platform layer (compositions, filters, font tables).
#pragma once
#include "platform/canon.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::cdrec {

// Where a field lies: offsets from the structure's start and element widths
// in both forms, its kind and its element count.
struct FieldPlace {
  WORD canon_offset = 0;
  WORD host_offset = 0;
  WORD canon_width = 0;
  WORD host_width = 0;
  WORD count = 0;
  CanonKind kind = CanonKind::kU8;
  bool found = false;
};

// The place of a field of the structure type; "Outer.Inner" names a field of
// a nested structure. found is false when the structure has no such field.
FieldPlace FindField(WORD type, const char* name);
// The structure type of a record signature (node form), 0 when the
// signature has no row in the signature table.
WORD StructOfSignature(WORD signature);

// A record in host form: the fixed part of its signature's structure,
// zeroed, with the signature set, then a variable part. Made on the stack;
// the bytes live in the vector given (so a caller can reuse one buffer).
class HostRecord {
 public:
  HostRecord(WORD signature, std::vector<BYTE>* buffer);
  // False when the signature has no structure in the tables.
  bool ok() const { return type_ != 0; }
  // Sets element index of a scalar field (host width); unknown names are a
  // programming fault and set nothing.
  void Set(const FieldPlace& place, std::uint64_t value, WORD index = 0);
  void Set(const char* field, std::uint64_t value, WORD index = 0);
  void Append(const void* bytes, std::size_t length);
  // Sets the header's length and appends the record in stored form to out,
  // with a zero pad byte after an odd length. ERR_QV_TOO_LARGE when the
  // length does not fit the header.
  STATUS AppendStored(std::vector<BYTE>* out);

 private:
  WORD type_ = 0;
  char header_ = 0;
  std::vector<BYTE>* bytes_;
};

// A scalar field of a stored record of length bytes (header included);
// 0 when the record is too short or the field is absent.
std::uint64_t GetStored(const BYTE* record, DWORD length, const FieldPlace& place,
                        WORD index = 0);
// Sets a scalar field of a stored record in place (ignored when it does not fit).
void SetStored(BYTE* record, DWORD length, const FieldPlace& place, std::uint64_t value,
               WORD index = 0);

// Calls visit(field, stored offset) for every scalar element of the fixed
// part of the structure type, nested structures walked into. Offsets are
// from the structure's start in stored form.
template <typename Visit>
void ForEachStoredScalar(WORD type, Visit&& visit, DWORD base = 0, int depth = 0) {
  const CanonStruct* s = CanonGetStruct(type);
  if (s == nullptr || depth > 8) return;
  for (WORD i = 0; i < s->field_count; ++i) {
    const CanonField& f = s->fields[i];
    for (WORD n = 0; n < f.count; ++n) {
      const DWORD at = base + f.canon_offset + static_cast<DWORD>(n) * f.canon_width;
      if (f.kind == CanonKind::kStruct)
        ForEachStoredScalar(f.struct_type, visit, at, depth + 1);
      else
        visit(f, at);
    }
  }
}

// Little-endian words of stored data.
inline WORD GetWord(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline void PutWord(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void PutDword(BYTE* p, DWORD v) {
  PutWord(p, v & 0xFFFF);
  PutWord(p + 2, v >> 16);
}

}  // namespace qv::cdrec
