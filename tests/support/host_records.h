// Record lists in host form made by tests: records laid out byte by byte,
// and the stored records of a corpus item converted to host form by an item,
// linked into an RTRecordList that the test owns. Nothing of the pool is
// used: attach the list to an item's state while the code under test walks
// it, and detach it before the item goes.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "records/layouts.h"
#include "records/pabdef.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv::testing {

using HostBytes = std::vector<std::uint8_t>;

struct HostRecord {
  WORD signature = 0;
  HostBytes bytes;
};

inline void PutWord(HostBytes& b, std::size_t at, unsigned v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
inline void PutDword(HostBytes& b, std::size_t at, DWORD v) {
  PutWord(b, at, v & 0xFFFF);
  PutWord(b, at + 2, v >> 16);
}
inline unsigned GetWord(const void* p, std::size_t at = 0) {
  const auto* b = static_cast<const std::uint8_t*>(p) + at;
  return b[0] | (b[1] << 8);
}

// A byte record (signature 0x81, 0x83 ...) with its body.
inline HostRecord ByteRecord(WORD sig, const HostBytes& body) {
  HostRecord r{sig, HostBytes(layout::BSIG::kSize)};
  r.bytes[layout::BSIG::kSignatureAt] = static_cast<std::uint8_t>(sig);
  r.bytes[layout::BSIG::kLengthAt] = static_cast<std::uint8_t>(layout::BSIG::kSize + body.size());
  r.bytes.insert(r.bytes.end(), body.begin(), body.end());
  return r;
}
// A word record (0xFFnn) with its body.
inline HostRecord WordRecord(WORD sig, const HostBytes& body) {
  HostRecord r{sig, HostBytes(layout::WSIG::kSize)};
  PutWord(r.bytes, layout::WSIG::kSignatureAt, sig);
  PutWord(r.bytes, layout::WSIG::kLengthAt, static_cast<unsigned>(layout::WSIG::kSize + body.size()));
  r.bytes.insert(r.bytes.end(), body.begin(), body.end());
  return r;
}
// The body of a record whose fixed part is fixed bytes behind a header of
// header bytes: zeros, then tail (the variable part).
inline HostBytes FixedBody(DWORD fixed, DWORD header, const std::string& tail = {}) {
  HostBytes body(fixed - header, 0);
  body.insert(body.end(), tail.begin(), tail.end());
  return body;
}
inline HostRecord ParagraphRecord() { return ByteRecord(SIG_CD_PARAGRAPH, {}); }
inline HostRecord ReferenceRecord(unsigned id) {
  HostRecord r = ByteRecord(SIG_CD_PABREFERENCE,
                            FixedBody(layout::CDPABREFERENCE::kSize, layout::BSIG::kSize));
  PutWord(r.bytes, layout::CDPABREFERENCE::kPABIDAt, id);
  return r;
}
// A text record in face 1, plain, colour 0, 10 points.
constexpr DWORD kPlainTenPointFont = 0x0A000001;
inline HostRecord TextRecord(const std::string& text) {
  HostRecord r = WordRecord(SIG_CD_TEXT, FixedBody(layout::CDTEXT::kSize, layout::WSIG::kSize, text));
  PutDword(r.bytes, layout::CDTEXT::kFontIDAt, kPlainTenPointFont);
  return r;
}
// A paragraph hide formula for the id, its formula six zero bytes.
inline HostRecord HideFormulaRecord(unsigned id) {
  HostRecord r = WordRecord(SIG_CD_PABHIDE, FixedBody(layout::CDPABHIDE::kSize, layout::WSIG::kSize,
                                                      std::string(6, '\0')));
  PutWord(r.bytes, layout::CDPABHIDE::kPABIDAt, id);
  return r;
}
// The definition as a record of its own length.
inline HostRecord DefinitionRecord(const CDPABDEFEXT& d) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&d);
  const std::size_t n = d.length < sizeof d ? d.length : sizeof d;
  return {SIG_CD_PABDEFINITION, HostBytes(p, p + n)};
}
// The default paragraph as a record (margins 1440, tab interval 720).
inline CDPABDEFEXT DefaultDefinition(WORD id, WORD length = 72) {
  CDPABDEFEXT d;
  d.signature = SIG_CD_PABDEFINITION;
  d.length = length;
  d.id = id;
  d.leftMargin = 1440;
  d.firstLineLeftMargin = 1440;
  d.tabs[0] = 720;
  return d;
}

// The records of a followed by those of b, for building a run piece by piece.
inline std::vector<HostRecord> Then(std::vector<HostRecord> a, const std::vector<HostRecord>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The stored records of a run (pad bytes skipped) as (signature, bytes).
inline std::vector<HostRecord> StoredRecords(const std::string& run) {
  std::vector<HostRecord> out;
  std::size_t at = 0;
  while (at + 2 <= run.size()) {
    const auto lo = static_cast<std::uint8_t>(run[at]);
    const auto hi = static_cast<std::uint8_t>(run[at + 1]);
    std::size_t length = 0;
    WORD sig = 0;
    if (hi == 0xFF) {
      if (at + layout::WSIG::kStoredSize > run.size()) break;
      length = GetWord(run.data(), at + layout::WSIG::kStoredLengthAt);
      sig = static_cast<WORD>(0xFF00 | lo);
    } else if (hi == 0x00) {
      if (at + layout::LSIG::kStoredSize > run.size()) break;
      const std::size_t length_at = at + layout::LSIG::kStoredLengthAt;
      length = GetWord(run.data(), length_at) |
               (static_cast<std::size_t>(GetWord(run.data(), length_at + 2)) << 16);
      sig = lo;
    } else {
      length = hi;
      sig = lo;
    }
    if (length < 2 || at + length > run.size()) break;
    const auto* p = reinterpret_cast<const std::uint8_t*>(run.data() + at);
    out.push_back({sig, HostBytes(p, p + length)});
    at += length + (length & 1);
  }
  return out;
}

// The host form of stored records, converted by item. Records the converter
// refuses are left out.
inline std::vector<HostRecord> HostRecords(VexilRTItem* item, const std::string& run) {
  std::vector<HostRecord> out;
  for (HostRecord& r : StoredRecords(run)) {
    unsigned long length = r.bytes.size();
    char* host = item->ConvertFromCanonicalData(reinterpret_cast<char*>(r.bytes.data()),
                                                r.signature, &length);
    if (host == nullptr) continue;
    const auto* p = reinterpret_cast<const std::uint8_t*>(host);
    out.push_back({r.signature, HostBytes(p, p + length)});
  }
  return out;
}

// An RTRecordList over test-owned records.
class HostList {
 public:
  explicit HostList(const std::vector<HostRecord>& records)
      : records_(records.begin(), records.end()), nodes_(records_.size()) {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      RTRecordNode& n = nodes_[i];
      n.signature = records_[i].signature;
      n.length = static_cast<DWORD>(records_[i].bytes.size());
      n.recordNumber = static_cast<DWORD>(i + 1);
      n.data = reinterpret_cast<char*>(records_[i].bytes.data());
      n.prev = i > 0 ? &nodes_[i - 1] : nullptr;
      n.next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    }
    list_.head = nodes_.empty() ? nullptr : &nodes_[0];
  }
  HostList(const HostList&) = delete;
  HostList& operator=(const HostList&) = delete;

  RTRecordList* list() { return &list_; }
  std::vector<RTRecordNode>& nodes() { return nodes_; }
  RTRecordNode* node(std::size_t i) { return &nodes_[i]; }
  // Makes the list the item's loaded list (the previous one is kept aside
  // and put back by Detach).
  void Attach(VexilRTItem* item) {
    item_ = item;
    saved_ = item->state->loadedRecords;
    item->state->loadedRecords = &list_;
  }
  void Detach() {
    if (item_ != nullptr) item_->state->loadedRecords = saved_;
    item_ = nullptr;
  }
  ~HostList() { Detach(); }

 private:
  std::deque<HostRecord> records_;
  std::vector<RTRecordNode> nodes_;
  RTRecordList list_;
  VexilRTItem* item_ = nullptr;
  RTRecordList* saved_ = nullptr;
};

}  // namespace qv::testing
