// Records read and written by name: every row of the one table of layouts
// (platform/layouts.def) expanded at compile time into
//
// - layout::NAME, a namespace of the structure's host form: kNAMEAt, the
//   offset of each field from the record's start (header included), kSize,
//   the host size of the fixed part (where a record's variable part
//   begins), and kStructure, its structure type code; beside them the
//   stored form's kStoredNAMEAt and kStoredSize (the fields packed), for
//   code that reads records as the item stores them;
// - <View>View (CellView, HotspotBeginView ...), a view of a record in host
//   form bounded by its length: one accessor per field, named in the table
//   (CellView(node).row()), that reads 0 for a field the record is too short
//   to hold; a nested structure reads as its own view, an array element by
//   its index (0 past the array's end).
//
// The offsets come from host structures the compiler lays out, which is the
// platform's host rule (each field at a multiple of its alignment, the end
// padded to the widest); tests/records compare every offset and size with
// the platform's descriptors.
//
// Every read goes through one family of bounded readers (BoundedView:
// Byte, Word, Dword, Bytes at any offset, for a record's variable part).
// Views are made on the stack and read inline: nothing is allocated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/types.h"
#include "records/rtnotes.h"

namespace qv {

// The short kinds of the table's fields.
namespace layout_kinds {
using u8 = ::qv::BYTE;
using u16 = ::qv::WORD;
using i16 = std::int16_t;
using u32 = ::qv::DWORD;
using i32 = std::int32_t;
using f64 = double;
using fontid = ::qv::DWORD;
}  // namespace layout_kinds

#define QV_LAYOUT(name, code, verified, view, fields) \
  struct name {                                       \
    fields                                            \
  };
#define QV_FIELD(kind, name, accessor) kind name;
#define QV_ARRAY(kind, count, name, accessor) kind name[count];
#define QV_KIND(kind, name) using kind = name;

// The host form of every structure of the table, by its stored name.
namespace layout_host {
using namespace layout_kinds;
#include "platform/layouts.def"
}  // namespace layout_host

// The stored form of every structure: the same fields packed.
#pragma pack(push, 1)
namespace layout_stored {
using namespace layout_kinds;
#include "platform/layouts.def"
}  // namespace layout_stored
#pragma pack(pop)

#undef QV_LAYOUT
#undef QV_FIELD
#undef QV_ARRAY
#undef QV_KIND

// The host offsets of each structure: layout::CDTABLECELL::kRowAt; and,
// for the few readers of records as the item stores them (not converted
// to host form), the stored ones: kStoredRowAt, kStoredSize.
namespace layout {

#define QV_LAYOUT(name, code, verified, view, fields)           \
  namespace name {                                              \
  using Host = ::qv::layout_host::name;                         \
  using Stored = ::qv::layout_stored::name;                     \
  inline constexpr ::qv::WORD kStructure = code;                \
  inline constexpr ::qv::DWORD kSize = sizeof(Host);            \
  inline constexpr ::qv::DWORD kStoredSize = sizeof(Stored);    \
  fields                                                        \
  }
#define QV_FIELD(kind, name, accessor)                                 \
  inline constexpr ::qv::DWORD k##name##At = offsetof(Host, name);     \
  inline constexpr ::qv::DWORD kStored##name##At = offsetof(Stored, name);
#define QV_ARRAY(kind, count, name, accessor)                          \
  inline constexpr ::qv::DWORD k##name##At = offsetof(Host, name);     \
  inline constexpr ::qv::DWORD kStored##name##At = offsetof(Stored, name);
#define QV_KIND(kind, name)
#include "platform/layouts.def"
#undef QV_LAYOUT
#undef QV_FIELD
#undef QV_ARRAY
#undef QV_KIND

}  // namespace layout

// A record in host form bounded by its length: every read checks that the
// record reaches past the value and gives 0 (or null) when it does not.
// base is where the viewed structure begins inside the record (a nested
// structure's view shares its record's bytes and bound).
class BoundedView {
 public:
  explicit BoundedView(const RTRecordNode* node)
      : data_(node != nullptr ? reinterpret_cast<const BYTE*>(node->data) : nullptr),
        length_(data_ != nullptr ? node->length : 0) {}
  BoundedView(const void* data, DWORD length)
      : data_(static_cast<const BYTE*>(data)), length_(data != nullptr ? length : 0) {}
  BoundedView(const BYTE* data, DWORD length, DWORD base)
      : data_(data), length_(length), base_(base) {}

  // Whether the record holds n bytes at offset at of the structure.
  bool Holds(DWORD at, DWORD n) const {
    return data_ != nullptr && std::uint64_t{base_} + at + n <= length_;
  }
  // Whether the record holds the structure's whole fixed part of size bytes.
  bool HoldsFixed(DWORD size) const { return Holds(0, size); }

  // The value of type T at offset at; T{} when the record is too short.
  template <typename T>
  T Load(DWORD at) const {
    static_assert(std::is_arithmetic_v<T>, "a scalar of the host form");
    T value{};
    if (Holds(at, sizeof(T))) std::memcpy(&value, data_ + base_ + at, sizeof(T));
    return value;
  }
  BYTE Byte(DWORD at) const { return Load<BYTE>(at); }
  WORD Word(DWORD at) const { return Load<WORD>(at); }
  DWORD Dword(DWORD at) const { return Load<DWORD>(at); }

  // The bytes from offset at: at most want of them, as many as the record
  // holds, their count in *length; null (and 0) when it holds none there.
  const char* Bytes(DWORD at, DWORD want, DWORD* length) const {
    *length = 0;
    if (data_ == nullptr || std::uint64_t{base_} + at >= length_) return nullptr;
    const DWORD left = length_ - base_ - at;
    *length = want < left ? want : left;
    return reinterpret_cast<const char*>(data_ + base_ + at);
  }

  // The record's length (header included), and its bytes (null for none).
  DWORD RecordLength() const { return length_; }
  const BYTE* RecordData() const { return data_; }

 protected:
  // A field of the structure at offset at, read as its kind: a scalar, or
  // the view of a nested structure.
  template <typename T>
  auto Field(DWORD at) const;

  const BYTE* data_ = nullptr;
  DWORD length_ = 0;
  DWORD base_ = 0;
};

namespace layout_detail {
// The view of a nested structure's host form (specialized for each row).
template <typename Host>
struct ViewOf;
// Where an array element past the array's end is read: beyond any record.
inline constexpr DWORD kOutside = 0xFFFF0000u;
}  // namespace layout_detail

template <typename T>
auto BoundedView::Field(DWORD at) const {
  if constexpr (std::is_class_v<T>) {
    return typename layout_detail::ViewOf<T>::type(data_, length_, base_ + at);
  } else {
    return Load<T>(at);
  }
}

#define QV_LAYOUT(name, code, verified, view, fields)    \
  class view##View : public BoundedView {                \
   public:                                               \
    using BoundedView::BoundedView;                      \
    using Host = ::qv::layout_host::name;                \
    static constexpr DWORD kSize = sizeof(Host);         \
    /* Whether the record holds the whole fixed part. */ \
    bool Whole() const { return HoldsFixed(kSize); }     \
    fields                                               \
  };                                                     \
  namespace layout_detail {                              \
  template <>                                            \
  struct ViewOf<::qv::layout_host::name> {               \
    using type = view##View;                             \
  };                                                     \
  }
#define QV_FIELD(kind, name, accessor) \
  auto accessor() const { return Field<decltype(Host::name)>(offsetof(Host, name)); }
#define QV_ARRAY(kind, count, name, accessor)                                              \
  auto accessor(DWORD index) const {                                                       \
    using Element = std::remove_extent_t<decltype(Host::name)>;                            \
    return Field<Element>(index < (count) ? offsetof(Host, name) + index * sizeof(Element) \
                                          : layout_detail::kOutside);                      \
  }
#define QV_KIND(kind, name)
#include "platform/layouts.def"
#undef QV_LAYOUT
#undef QV_FIELD
#undef QV_ARRAY
#undef QV_KIND

}  // namespace qv
