// Basic types of the platform layer: status words, handles, stored identities.
// The engine and the server task see the platform only through these types and
// the family headers beside this file (umbrella: platform/nnotes.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace qv {

using STATUS = std::uint16_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using BOOL = int;

// Handles. One process-wide handle table hands them out, each with a kind tag.
using DHANDLE = std::uint32_t;   // memory, formulas, id tables
using DBHANDLE = std::uint32_t;  // databases (and the data directory)
using NOTEHANDLE = std::uint32_t;
using HCOLLECTION = std::uint16_t;  // view collections
using NOTEID = std::uint32_t;
constexpr DHANDLE NULLHANDLE = 0;

// A block inside a memory handle (item blocks and value blocks of a note).
struct BLOCKID {
  DHANDLE pool = 0;
  std::uint32_t block = 0;
};
inline bool IsNullBlock(const BLOCKID& b) { return b.pool == 0; }

// TIMEDATE: 8 bytes in the stored layout, Innards[0] first.
struct TIMEDATE {
  DWORD Innards[2] = {0, 0};
};
// UNID: file part then note part, 16 bytes.
struct UNID {
  TIMEDATE File;
  TIMEDATE Note;
};
struct ORIGINATORID {
  TIMEDATE File;  // first 16 bytes: the universal id
  TIMEDATE Note;
  DWORD Sequence = 0;
  TIMEDATE SequenceTime;
};
struct DBID {
  TIMEDATE id;
};
struct DBREPLICAINFO {
  TIMEDATE ID;
  WORD Flags = 0;
  WORD CutoffInterval = 0;
  TIMEDATE Cutoff;
};

// The largest block the platform's memory calls hand out (OSMemAlloc,
// MemBlockAlloc): the bound of one item value, one record and every buffer
// sized from it.
constexpr DWORD kMaxMemSize = 65406;

// STATUS values are compared after masking.
constexpr STATUS kStatusMask = 0x3FFF;
inline STATUS ERR(STATUS s) { return static_cast<STATUS>(s & kStatusMask); }

}  // namespace qv
