// Helpers of the record tests: stored records built byte by byte, a note in a
// fresh database, and the carved record runs of the notes-cd corpus.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "records/rtitemstate.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "records/rtnotes.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "support/testing.h"

namespace qv::records_test {

using Bytes = std::vector<std::uint8_t>;

inline void PutU16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
inline void PutU32(Bytes& b, std::uint32_t v) {
  PutU16(b, v & 0xFFFF);
  PutU16(b, v >> 16);
}
inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline unsigned GetU16(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return b[0] | (b[1] << 8);
}
inline std::uint32_t GetU32(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return GetU16(b) | (static_cast<std::uint32_t>(GetU16(b + 2)) << 16);
}

// A stored record: a byte ('B'), word ('W') or long ('L') header with the
// record length, then the body bytes.
Bytes StoredRecord(char kind, unsigned signature, const Bytes& body);
// n bytes counting up from first.
inline Bytes Pattern(std::size_t n, unsigned first = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}
// A stored text record with the default font and the given text.
Bytes StoredText(const std::string& text);
// Appends a record to a stored run, with a zero pad byte after an odd length.
void AppendRecord(Bytes& run, const Bytes& record);
// Stored image records: an image header declaring declared bytes (with
// second_header, a second header declaring them and the first 7), then the
// image in segments of at most piece bytes.
Bytes StoredImage(const std::string& image, std::size_t piece, DWORD declared,
                  bool second_header = false);

// The records of a stored run: offset and length of each (pad not counted).
struct RunRecord {
  std::size_t offset;
  std::size_t length;
  unsigned signature;
};
std::vector<RunRecord> WalkRun(const Bytes& run);
// The run as the store writes it: every pad byte 0, and a pad byte after a
// last record of odd length.
Bytes NormalisePads(const Bytes& run);

// The records of a list as host bytes, first to last.
std::vector<Bytes> ListRecords(RTRecordList* list);
// The parts one after another.
Bytes Concat(const std::vector<Bytes>& parts);

// A database with one note in a fresh data directory, and a session with one
// item connected to the note's "Body".
class RecordsTest : public testing::PlatformTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Appends one stored run as a rich-text item of the note.
  void AppendBody(const Bytes& run, const char* name = "Body");
  // The stored values of every item of the name, in order (type word off).
  std::vector<Bytes> ItemValues(const char* name = "Body");
  RTRecordList* Load(STATUS* status, int translate = 0);
  void Release(RTRecordList* list);

  LSXLsiSession* session_ = nullptr;
  VexilRTItem* item_ = nullptr;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// The largest carved run of the corpus (empty when absent).
Bytes LargestCarvedRun();
// Splits a run into pieces of at most limit bytes at record boundaries.
std::vector<Bytes> SplitRun(const Bytes& run, std::size_t limit);

}  // namespace qv::records_test
