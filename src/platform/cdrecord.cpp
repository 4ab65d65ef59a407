/*
 * Builds CD records in host form and reads or patches them in stored form, with every offset and
 * width taken from the descriptor tables. FindField turns a field name into a FieldPlace, which
 * the setters and getters then use with bounds checks. HostRecord fills a buffer owned by its
 * caller: construct, Set the fields, Append the variable part, then call AppendStored, which needs
 * the final size for the header length.
 */
#include "platform/cdrecord.h"

#include "platform/status.h"

#include <cstring>
#include <string>

namespace qv::cdrec {
namespace {

std::uint64_t ReadScalar(const BYTE* p, WORD width) {
  std::uint64_t v = 0;
  // Low byte first, so 34 12 reads as 0x1234. The cap at 8 keeps the shift below 64 bits, where it
  // would be undefined.
  for (WORD i = 0; i < width && i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

void WriteScalar(BYTE* p, WORD width, std::uint64_t v) {
  for (WORD i = 0; i < width && i < 8; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

// Resolves one name segment per call and recurses for the rest after the dot. Every failure
// returns a place with found false, which the setters and getters ignore.
FieldPlace FindField(WORD type, const char* name) {
  FieldPlace place;
  if (name == nullptr) return place;
  const char* dot = std::strchr(name, '.');
  const std::string head = dot ? std::string(name, dot) : std::string(name);
  const CanonStruct* s = CanonGetStruct(type);
  if (s == nullptr) return place;
  for (WORD i = 0; i < s->field_count; ++i) {
    const CanonField& f = s->fields[i];
    if (head != f.name) continue;
    if (dot != nullptr) {
      if (f.kind != CanonKind::kStruct) return place;
      FieldPlace inner = FindField(f.struct_type, dot + 1);
      if (!inner.found) return place;
      // The inner offsets count from the nested structure's start, so the outer field's offset is
      // added: 2 inside a structure at 4 becomes 6. Both forms are summed separately because their
      // layouts can differ.
      inner.canon_offset = static_cast<WORD>(inner.canon_offset + f.canon_offset);
      inner.host_offset = static_cast<WORD>(inner.host_offset + f.host_offset);
      return inner;
    }
    place.canon_offset = f.canon_offset;
    place.host_offset = f.host_offset;
    place.canon_width = f.canon_width;
    place.host_width = f.host_width;
    place.count = f.count;
    place.kind = f.kind;
    place.found = true;
    return place;
  }
  return place;
}

WORD StructOfSignature(WORD signature) {
  const CanonSigInfo* info = CanonSignatureInfo(signature);
  return info == nullptr ? WORD{0} : info->type;
}

HostRecord::HostRecord(WORD signature, std::vector<BYTE>* buffer)
    : bytes_(buffer) {
  // Clearing comes before the lookups, so an unknown signature leaves an empty buffer and type_ 0,
  // not the bytes of an earlier record.
  bytes_->clear();
  const CanonSigInfo* info = CanonSignatureInfo(signature);
  if (info == nullptr) return;
  const WORD size = CanonHostSize(info->type);
  if (size == 0) return;
  type_ = info->type;
  header_ = info->header_kind;
  bytes_->assign(size, 0);
  Set("Header.Signature", header_ == CANON_HDR_BYTE ? (signature & 0xFF) : signature);
}

void HostRecord::Set(const FieldPlace& place, std::uint64_t value, WORD index) {
  if (!place.found || place.kind == CanonKind::kStruct || index >= place.count) return;
  // Host widths step through the array: element 2 of a 4-byte field at offset 8 lies at 16.
  const std::size_t at = place.host_offset + static_cast<std::size_t>(index) * place.host_width;
  if (at + place.host_width > bytes_->size()) return;
  WriteScalar(bytes_->data() + at, place.host_width, value);
}

void HostRecord::Set(const char* field, std::uint64_t value, WORD index) {
  Set(FindField(type_, field), value, index);
}

void HostRecord::Append(const void* bytes, std::size_t length) {
  if (length == 0) return;
  const auto* p = static_cast<const BYTE*>(bytes);
  bytes_->insert(bytes_->end(), p, p + length);
}

STATUS HostRecord::AppendStored(std::vector<BYTE>* out) {
  if (type_ == 0) return ERR_QV_BAD_ARGUMENT;
  const std::size_t host_len = bytes_->size();
  // The largest length each header kind can hold. The DWORD casts below rely on this check.
  const std::size_t limit = header_ == CANON_HDR_BYTE ? 0xFF : header_ == CANON_HDR_WORD ? 0xFFFF : 0x7FFFFFFF;
  // The stored form is never longer than the host form.
  if (host_len > limit) return ERR_QV_TOO_LARGE;
  Set("Header.Length", host_len);
  const std::size_t start = out->size();
  // The room is reserved behind what out already holds and cut to stored_len afterwards. On
  // failure out shrinks back to start, so earlier records stay intact.
  out->resize(start + host_len + 1);
  DWORD stored_len = 0;
  STATUS s = CanonRecordToStored(bytes_->data(), static_cast<DWORD>(host_len), out->data() + start,
                                 static_cast<DWORD>(host_len), &stored_len);
  if (s != NOERROR) {
    out->resize(start);
    return s;
  }
  out->resize(start + stored_len);
  if (stored_len & 1) out->push_back(0);
  return NOERROR;
}

std::uint64_t GetStored(const BYTE* record, DWORD length, const FieldPlace& place, WORD index) {
  if (record == nullptr || !place.found || place.kind == CanonKind::kStruct || index >= place.count)
    return 0;
  const DWORD at = place.canon_offset + static_cast<DWORD>(index) * place.canon_width;
  // The whole element must fit: a 2-byte field at offset 6 needs a length of at least 8.
  if (at + place.canon_width > length) return 0;
  return ReadScalar(record + at, place.canon_width);
}

void SetStored(BYTE* record, DWORD length, const FieldPlace& place, std::uint64_t value, WORD index) {
  if (record == nullptr || !place.found || place.kind == CanonKind::kStruct || index >= place.count)
    return;
  const DWORD at = place.canon_offset + static_cast<DWORD>(index) * place.canon_width;
  if (at + place.canon_width > length) return;
  WriteScalar(record + at, place.canon_width, value);
}

}  // namespace qv::cdrec
