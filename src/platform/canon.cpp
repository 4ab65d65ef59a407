// Stored <-> host conversion by walking the structure descriptors.
//
// The descriptor texts of canon_table.cpp are parsed once into field lists
// with offsets in both forms, and each structure is flattened into copy runs
// (stored offset, host offset, byte count) of its scalar fields. Stored data
// is little-endian, as are the hosts this layer runs on, so a conversion is
// the copy of those runs, with the host padding zeroed.
#include "platform/canon.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/canon_table.h"
#include "platform/status.h"

// Converts structures and whole records between a packed stored form and a host form with aligned
// fields. The first look-up parses the descriptor texts into shared tables of fields and copy
// runs, which stay unchanged from then on. CanonRead and CanonWrite replay the runs of a structure
// type and move the caller's cursor. The record functions pick the type by the record's signature,
// convert its fixed part through those two, copy the remaining bytes as they are and set the
// header's length to the new size.
static_assert(std::endian::native == std::endian::little,
              "stored records are little-endian; this layer copies scalars as they are");

namespace qv {

namespace {

using canon_detail::kDescriptorCount;
using canon_detail::kDescriptors;
using canon_detail::kSignatureCount;
using canon_detail::kSignatures;

// One block of bytes that is contiguous in both forms, so a single memcpy moves it.
struct Run {
  WORD canon;
  WORD host;
  WORD bytes;
};

// The info points into fields, and the fields point into names, so a copy of a Built would still
// refer to the original's vectors.
struct Built {
  CanonStruct info{};
  std::vector<std::string> names;  // owns the field names
  std::vector<CanonField> fields;
  std::vector<Run> runs;
  // Set at the end of Build, so a structure already built as part of another is not parsed again.
  bool done = false;
};

// Structure type codes lie below kLowTypes or in our own range from 0xF000;
// signatures are 0x00nn or 0xFFnn. Both are found by indexing flat tables,
// so a record's conversion costs no hash look-up.
constexpr WORD kLowTypes = 1024;
constexpr WORD kOwnTypeBase = 0xF000;
constexpr WORD kOwnTypes = 256;
// Negative because 0 is a valid index into the descriptors and signatures.
constexpr int kNoEntry = -1;

// The type and name look-ups hold indexes into structs; the signature slots hold indexes into
// kSignatures instead.
struct Tables {
  std::vector<Built> structs;
  int low_types[kLowTypes];
  int own_types[kOwnTypes];
  std::map<std::string, size_t> by_name;
  int signatures[512];  // 0x00nn at nn, 0xFFnn at 256 + nn
};

// Used while the tables are filled. Types from 0x0000 to 0x03FF and from 0xF000 to 0xF0FF have a
// slot, any other type gets null.
int* TypeSlot(Tables& t, WORD type) {
  if (type < kLowTypes) return &t.low_types[type];
  if (type >= kOwnTypeBase && type - kOwnTypeBase < kOwnTypes) return &t.own_types[type - kOwnTypeBase];
  return nullptr;
}

// Signature 0x0085 goes to slot 133 and 0xFF85 to slot 389, so the two never collide though their
// low bytes are equal.
int SignatureSlot(WORD signature) {
  if ((signature >> 8) == 0x00) return signature & 0xFF;
  if ((signature >> 8) == 0xFF) return 256 + (signature & 0xFF);
  return kNoEntry;
}

// A fault here lies in the descriptor tables, not in the data being converted, so the process
// stops instead of returning a status.
[[noreturn]] void TableFault(const char* what, const char* name) {
  std::fprintf(stderr, "canon: bad structure descriptor %s: %s\n", name, what);
  std::abort();
}

void AddRun(std::vector<Run>& runs, WORD canon, WORD host, WORD bytes) {
  if (!runs.empty()) {
    Run& last = runs.back();
    // Both ends must meet. Two u32 fields merge into one run of 8 bytes, but a u16 followed by a
    // u32 stays two runs, {0, 0, 2} and {2, 4, 4}, because the host form has padding between them.
    if (last.canon + last.bytes == canon && last.host + last.bytes == host) {
      last.bytes = static_cast<WORD>(last.bytes + bytes);
      return;
    }
  }
  runs.push_back({canon, host, bytes});
}

void Build(Tables& t, size_t index, int depth);

// Width and alignment of a scalar kind; false for a structure name.
bool ScalarKind(const std::string& k, CanonKind* kind, WORD* width) {
  static const struct {
    const char* name;
    CanonKind kind;
    WORD width;
  } kScalars[] = {{"u8", CanonKind::kU8, 1},   {"char", CanonKind::kChar, 1},
                  {"u16", CanonKind::kU16, 2}, {"i16", CanonKind::kI16, 2},
                  {"u32", CanonKind::kU32, 4}, {"i32", CanonKind::kI32, 4},
                  {"f64", CanonKind::kF64, 8}, {"fontid", CanonKind::kFontId, 4}};
  for (const auto& s : kScalars) {
    if (k == s.name) {
      *kind = s.kind;
      *width = s.width;
      return true;
    }
  }
  return false;
}

// Parses a list of "kind name" or "kind[count] name" items separated by commas. The stored offset
// grows by the bare widths, while the host offset is rounded up to each field's alignment: "u16 a,
// u32 b" puts b at 2 and 4 and gives sizes 6 and 8.
void Build(Tables& t, size_t index, int depth) {
  Built& b = t.structs[index];
  if (b.done) return;
  const canon_detail::DescriptorText& d = kDescriptors[index];
  // Also ends the recursion of a structure that contains itself, since done is not yet set while
  // it is being built.
  if (depth > 8) TableFault("nesting too deep", d.name);
  std::vector<CanonField> fields;
  std::vector<std::string> names;
  std::vector<Run> runs;
  WORD canon = 0, host = 0, align = 1;
  const char* p = d.fields;
  while (*p) {
    while (*p == ' ' || *p == ',') ++p;
    // Reached after a trailing comma or blank, which is therefore allowed.
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ',') ++p;
    std::string item(start, p);
    size_t sp = item.find(' ');
    if (sp == std::string::npos) TableFault("field without a name", d.name);
    std::string kind_text = item.substr(0, sp);
    std::string name = item.substr(sp + 1);
    WORD count = 1;
    size_t br = kind_text.find('[');
    if (br != std::string::npos) {
      count = static_cast<WORD>(std::atoi(kind_text.c_str() + br + 1));
      kind_text.resize(br);
      // Text that is no number also arrives here as 0.
      if (count == 0) TableFault("bad array length", d.name);
    }
    // These short forms stand for structures with descriptors of their own, so they are looked up
    // by name below.
    if (kind_text == "td") kind_text = "TIMEDATE";
    if (kind_text == "unid") kind_text = "UNIVERSALNOTEID";
    if (kind_text == "color") kind_text = "COLOR_VALUE";
    CanonField f{};
    f.count = count;
    WORD el_align = 1;
    if (ScalarKind(kind_text, &f.kind, &f.canon_width)) {
      f.host_width = f.canon_width;
      // A scalar is aligned to its own width in the host form, so an f64 starts at a multiple of
      // 8.
      el_align = f.canon_width;
    } else {
      auto it = t.by_name.find(kind_text);
      if (it == t.by_name.end()) TableFault("unknown field kind", d.name);
      // The nested structure must be complete before its sizes, alignment and runs are used. Its
      // place in the descriptor table does not matter, as all names are registered before any
      // build starts.
      Build(t, it->second, depth + 1);
      const Built& sub = t.structs[it->second];
      f.kind = CanonKind::kStruct;
      f.struct_type = sub.info.type;
      f.canon_width = sub.info.canon_size;
      f.host_width = sub.info.host_size;
      el_align = sub.info.host_align;
    }
    // Rounds up to the next multiple: offset 2 with alignment 4 gives 4, and offset 4 stays 4.
    host = static_cast<WORD>((host + el_align - 1) / el_align * el_align);
    align = std::max(align, el_align);
    f.canon_offset = canon;
    f.host_offset = host;
    for (WORD i = 0; i < count; ++i) {
      WORD c = static_cast<WORD>(canon + i * f.canon_width);
      WORD h = static_cast<WORD>(host + i * f.host_width);
      if (f.kind == CanonKind::kStruct) {
        // A nested structure's runs are repeated for each element, shifted to where that element
        // starts, so a conversion never has to recurse.
        for (const Run& r : t.structs[t.by_name[kind_text]].runs)
          AddRun(runs, static_cast<WORD>(c + r.canon), static_cast<WORD>(h + r.host), r.bytes);
      } else {
        AddRun(runs, c, h, f.canon_width);
      }
    }
    canon = static_cast<WORD>(canon + count * f.canon_width);
    host = static_cast<WORD>(host + count * f.host_width);
    names.push_back(name);
    fields.push_back(f);
  }
  // Padding at the end keeps every element of an array aligned: a u32 and a u16 take 6 bytes
  // stored but 8 in the host form.
  host = static_cast<WORD>((host + align - 1) / align * align);
  b.names = std::move(names);
  b.fields = std::move(fields);
  // The pointers are taken only now that the list has stopped growing, because growth can move
  // short strings together with their characters.
  for (size_t i = 0; i < b.fields.size(); ++i) b.fields[i].name = b.names[i].c_str();
  b.runs = std::move(runs);
  b.info.type = d.type;
  b.info.name = d.name;
  b.info.canon_size = canon;
  b.info.host_size = host;
  b.info.host_align = align;
  b.info.verified = d.verified;
  // Types from 0xF000 up are marked as parts of other structures, with CANON_CDIMAGEHEADER2 as the
  // one exception.
  b.info.nested_only = d.type >= 0xF000 && d.type != CANON_CDIMAGEHEADER2;
  b.info.fields = b.fields.data();
  b.info.field_count = static_cast<WORD>(b.fields.size());
  b.done = true;
}

// Initialization of a local static runs once even when several threads arrive together. The tables
// are never deleted, so pointers handed out from them stay valid until the process ends.
const Tables& GetTables() {
  static Tables* tables = [] {
    auto* t = new Tables;
    std::fill(std::begin(t->low_types), std::end(t->low_types), kNoEntry);
    std::fill(std::begin(t->own_types), std::end(t->own_types), kNoEntry);
    std::fill(std::begin(t->signatures), std::end(t->signatures), kNoEntry);
    // Sized once, before any Build, because Build holds references to elements across its
    // recursive calls.
    t->structs.resize(kDescriptorCount);
    for (size_t i = 0; i < kDescriptorCount; ++i) {
      int* slot = TypeSlot(*t, kDescriptors[i].type);
      if (slot == nullptr) TableFault("type code outside the table's ranges", kDescriptors[i].name);
      if (*slot != kNoEntry) TableFault("type code given twice", kDescriptors[i].name);
      *slot = static_cast<int>(i);
      t->by_name.emplace(kDescriptors[i].name, i);
    }
    // A separate pass, since a field may name a structure that comes later in the table.
    for (size_t i = 0; i < kDescriptorCount; ++i) Build(*t, i, 0);
    for (size_t i = 0; i < kSignatureCount; ++i) {
      const int slot = SignatureSlot(kSignatures[i].signature);
      if (slot == kNoEntry) TableFault("signature outside 0x00nn and 0xFFnn", kSignatures[i].name);
      t->signatures[slot] = static_cast<int>(i);
    }
    return t;
  }();
  return *tables;
}

// Covers the same ranges as TypeSlot, but on the finished tables; null for a type without a
// descriptor.
const Built* Find(WORD type) {
  static const Tables& t = GetTables();
  int index = kNoEntry;
  if (type < kLowTypes) index = t.low_types[type];
  else if (type >= kOwnTypeBase && type - kOwnTypeBase < kOwnTypes) index = t.own_types[type - kOwnTypeBase];
  return index == kNoEntry ? nullptr : &t.structs[static_cast<size_t>(index)];
}

// Reading byte by byte allows any address, as stored records need not be aligned.
WORD Le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD Le32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}
// Writes the low 16 bits only; Put32 relies on that for its lower half.
void Put16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, DWORD v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

}  // namespace

WORD CanonSize(WORD type) {
  const Built* b = Find(type);
  return b == nullptr ? 0 : b->info.canon_size;
}

WORD CanonHostSize(WORD type) {
  const Built* b = Find(type);
  return b == nullptr ? 0 : b->info.host_size;
}

// No buffer lengths are passed: the caller must provide count stored structures to read and room
// for count host structures. The cursor moves past what was read on success and stays put on an
// error.
STATUS CanonRead(const char** cursor, WORD type, void* host, WORD count) {
  const Built* b = Find(type);
  if (b == nullptr) return ERR_QV_UNKNOWN_STRUCTURE;
  if (cursor == nullptr || *cursor == nullptr || host == nullptr) return ERR_QV_BAD_ARGUMENT;
  const char* src = *cursor;
  char* dst = static_cast<char*>(host);
  for (WORD i = 0; i < count; ++i) {
    // The runs skip the padding, so without this it would keep whatever the buffer held before.
    std::memset(dst, 0, b->info.host_size);
    for (const Run& r : b->runs) std::memcpy(dst + r.host, src + r.canon, r.bytes);
    src += b->info.canon_size;
    dst += b->info.host_size;
  }
  *cursor = src;
  return NOERROR;
}

// The counterpart of CanonRead, with the same demands on the caller's buffers. Nothing needs
// zeroing, because the stored form has no gaps and the runs cover all of its bytes.
STATUS CanonWrite(char** cursor, WORD type, const void* host, WORD count) {
  const Built* b = Find(type);
  if (b == nullptr) return ERR_QV_UNKNOWN_STRUCTURE;
  if (cursor == nullptr || *cursor == nullptr || host == nullptr) return ERR_QV_BAD_ARGUMENT;
  char* dst = *cursor;
  const char* src = static_cast<const char*>(host);
  for (WORD i = 0; i < count; ++i) {
    for (const Run& r : b->runs) std::memcpy(dst + r.canon, src + r.host, r.bytes);
    dst += b->info.canon_size;
    src += b->info.host_size;
  }
  *cursor = dst;
  return NOERROR;
}

const CanonStruct* CanonGetStruct(WORD type) {
  const Built* b = Find(type);
  return b == nullptr ? nullptr : &b->info;
}

// Takes the names as the descriptors give them; the short forms td, unid and color are replaced
// only in Build.
const CanonStruct* CanonFindStruct(const char* name) {
  if (name == nullptr) return nullptr;
  const Tables& t = GetTables();
  auto it = t.by_name.find(name);
  return it == t.by_name.end() ? nullptr : &t.structs[it->second].info;
}

size_t CanonStructCount() { return kDescriptorCount; }

// The index is the position in the descriptor table, not a type code.
const CanonStruct* CanonStructAt(size_t index) {
  if (index >= kDescriptorCount) return nullptr;
  return &GetTables().structs[index].info;
}

const CanonSigInfo* CanonSignatureInfo(WORD signature) {
  static const Tables& t = GetTables();
  const int slot = SignatureSlot(signature);
  if (slot == kNoEntry || t.signatures[slot] == kNoEntry) return nullptr;
  return &kSignatures[t.signatures[slot]];
}

bool CanonIsIdentity(WORD type) {
  const Built* b = Find(type);
  if (b == nullptr) return false;
  if (b->info.canon_size != b->info.host_size) return false;
  // An empty structure has no runs and would fail the test below.
  if (b->info.canon_size == 0) return true;
  return b->runs.size() == 1 && b->runs[0].canon == 0 && b->runs[0].host == 0 &&
         b->runs[0].bytes == b->info.canon_size;
}

size_t CanonSignatureCount() { return kSignatureCount; }

const CanonSigInfo* CanonSignatureAt(size_t index) {
  return index < kSignatureCount ? &kSignatures[index] : nullptr;
}

// The high byte of the first word tells the header form. Bytes 85 04 are a byte header with
// signature 0x85 and length 4; 85 FF 0A 00 is a word header with signature 0xFF85 and length 10;
// 85 00 0A 00 00 00 is a long header with signature 0x0085 and length 10. The length is not
// compared with avail, which is left to the caller.
bool CanonRecordHeader(const void* p, DWORD avail, WORD* signature, DWORD* length, WORD* header_size) {
  if (p == nullptr || avail < 2) return false;
  const BYTE* b = static_cast<const BYTE*>(p);
  const WORD first = Le16(b);
  const BYTE high = static_cast<BYTE>(first >> 8);
  WORD sig = 0, hdr = 0;
  DWORD len = 0;
  if (high == 0x00) {
    if (avail < 6) return false;
    sig = first;
    len = Le32(b + 2);
    hdr = 6;
  } else if (high == 0xFF) {
    if (avail < 4) return false;
    sig = first;
    len = Le16(b + 2);
    hdr = 4;
  } else {
    sig = static_cast<WORD>(first & 0xFF);
    len = high;
    hdr = 2;
  }
  // A length of 0 would leave a loop that steps from record to record standing still.
  if (sig == 0 || len == 0) return false;
  // Each output may be null, and none is written when the result is false.
  if (signature) *signature = sig;
  if (length) *length = len;
  if (header_size) *header_size = hdr;
  return true;
}

namespace {

// The structure of a record's fixed part, by the signature in its first
// word (the same in both forms); null: the record is carried unchanged.
const Built* RecordStruct(const BYTE* rec, DWORD len) {
  if (len < 2) return nullptr;
  WORD first = Le16(rec);
  BYTE high = static_cast<BYTE>(first >> 8);
  // In a byte header the high byte is the length, so it is masked off before the look-up.
  WORD sig = (high == 0x00 || high == 0xFF) ? first : static_cast<WORD>(first & 0xFF);
  const CanonSigInfo* info = CanonSignatureInfo(sig);
  return info == nullptr ? nullptr : Find(info->type);
}

// Which header the structure begins with.
WORD HeaderType(const Built& b) {
  // With 0 the record functions treat no bytes as a length, and the header is left as converted.
  if (b.info.field_count == 0 || b.info.fields[0].kind != CanonKind::kStruct) return 0;
  return b.info.fields[0].struct_type;
}

}  // namespace

// Only the fixed part changes size. If it takes 10 bytes stored and 12 in the host form, a record
// of 30 bytes leaves a rest of 20 and becomes 32. The two buffers must not overlap, as the bytes
// are moved with memcpy.
STATUS CanonRecordToHost(const void* stored, DWORD stored_len, void* host, DWORD host_cap,
                         DWORD* host_len) {
  if (host_len) *host_len = 0;
  if (stored == nullptr || host == nullptr) return ERR_QV_BAD_ARGUMENT;
  const BYTE* in = static_cast<const BYTE*>(stored);
  BYTE* out = static_cast<BYTE*>(host);
  const Built* b = RecordStruct(in, stored_len);
  // Build adds padding to the host form only, so equal sizes mean there is none and the bytes are
  // the same in both forms. A record with an unknown signature is copied whole as well.
  if (b == nullptr || b->info.canon_size == b->info.host_size) {
    if (b != nullptr && stored_len < b->info.canon_size) return ERR_QV_CORRUPT;
    if (stored_len > host_cap) return ERR_QV_BUFFER_TOO_SMALL;
    std::memcpy(out, in, stored_len);
    if (host_len) *host_len = stored_len;
    return NOERROR;
  }
  if (stored_len < b->info.canon_size) return ERR_QV_CORRUPT;
  const DWORD rest = stored_len - b->info.canon_size;
  const DWORD total = rest + b->info.host_size;
  if (total > host_cap) return ERR_QV_BUFFER_TOO_SMALL;
  const WORD hdr = HeaderType(*b);
  // Padding makes the record longer, and a word header has 16 bits for the length: 65,534 stored
  // bytes that grow by 2 are refused.
  if ((hdr == CANON_BSIG && total > 0xFF) || (hdr == CANON_WSIG && total > 0xFFFF))
    return ERR_QV_CORRUPT;
  // A long header whose length disagrees with the record's (a word record
  // built on a long header with a non-zero high word, or a long record cut
  // or padded) is refused: the host form has no place for the stored
  // value, and rewriting it would change the record without a word.
  if (hdr == CANON_LSIG && Le32(in + 2) != stored_len) return ERR_QV_CORRUPT;
  const char* cursor = reinterpret_cast<const char*>(in);
  // The status needs no check, as the type comes from a structure already found and no pointer is
  // null.
  CanonRead(&cursor, b->info.type, out, 1);
  // The data after the fixed part keeps its stored form; whoever reads structures there converts
  // them separately.
  std::memcpy(out + b->info.host_size, in + b->info.canon_size, rest);
  // Must follow CanonRead, which has just copied the old stored length into the header.
  if (hdr == CANON_BSIG) {
    out[1] = static_cast<BYTE>(total);
  } else if (hdr == CANON_WSIG) {
    Put16(out + 2, total);
  } else if (hdr == CANON_LSIG) {
    // The 32-bit length is at 2 in the stored form but at 4 in the host form, after two bytes of
    // padding.
    Put32(out + 4, total);
    // A word record built on a long header (0xFFBE): its host padding
    // carries the length too, where a reader of word headers looks.
    if ((Le16(out) >> 8) == 0xFF) Put16(out + 2, total > 0xFFFF ? 0xFFFF : total);
  }
  if (host_len) *host_len = total;
  return NOERROR;
}

// The way back from CanonRecordToHost. The new length is worked out from host_len, not from the
// length in the host header, so a caller that changes the size of the record has to pass the right
// host_len.
STATUS CanonRecordToStored(const void* host, DWORD host_len, void* stored, DWORD stored_cap,
                           DWORD* stored_len) {
  if (stored_len) *stored_len = 0;
  if (stored == nullptr || host == nullptr) return ERR_QV_BAD_ARGUMENT;
  const BYTE* in = static_cast<const BYTE*>(host);
  BYTE* out = static_cast<BYTE*>(stored);
  const Built* b = RecordStruct(in, host_len);
  if (b == nullptr || b->info.canon_size == b->info.host_size) {
    if (b != nullptr && host_len < b->info.host_size) return ERR_QV_CORRUPT;
    if (host_len > stored_cap) return ERR_QV_BUFFER_TOO_SMALL;
    std::memcpy(out, in, host_len);
    if (stored_len) *stored_len = host_len;
    return NOERROR;
  }
  if (host_len < b->info.host_size) return ERR_QV_CORRUPT;
  const DWORD rest = host_len - b->info.host_size;
  const DWORD total = rest + b->info.canon_size;
  if (total > stored_cap) return ERR_QV_BUFFER_TOO_SMALL;
  char* cursor = reinterpret_cast<char*>(out);
  // The host padding is not carried over, and with it goes the copy of the length that
  // CanonRecordToHost puts at offset 2 of some long headers.
  CanonWrite(&cursor, b->info.type, in, 1);
  std::memcpy(out + b->info.canon_size, in + b->info.host_size, rest);
  const WORD hdr = HeaderType(*b);
  if (hdr == CANON_BSIG) {
    out[1] = static_cast<BYTE>(total);
  } else if (hdr == CANON_WSIG) {
    Put16(out + 2, total);
  } else if (hdr == CANON_LSIG) {
    // At offset 2, directly after the signature, since the stored form is packed.
    Put32(out + 2, total);
  }
  // Set only on success; every error return leaves the 0 written at the start.
  if (stored_len) *stored_len = total;
  return NOERROR;
}

}  // namespace qv
