// Records made from fuzzer input for the renderer targets: a record of a
// kind (its signature and header form) around body bytes, and a run of such
// records each in a heap block of exactly its own length, so that a read
// past a record shows under AddressSanitizer, linked as record nodes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "records/rtnotes.h"

namespace qv::fuzz {

struct RecordKind {
  WORD signature;
  bool word_header;  // a 4-byte word header, else a 2-byte byte header
};

// The record: its header for the kind, then the body bytes.
inline std::vector<char> RecordBytes(const RecordKind& kind, const std::uint8_t* body,
                                     std::size_t n) {
  std::vector<char> r;
  if (kind.word_header) {
    const std::size_t length = n + 4;
    r = {static_cast<char>(kind.signature & 0xFF), static_cast<char>(kind.signature >> 8),
         static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
  } else {
    r = {static_cast<char>(kind.signature & 0xFF), static_cast<char>(n + 2)};
  }
  r.insert(r.end(), body, body + n);
  return r;
}

// The record of the kind whose body length byte stands at data[*at + 1]
// (data[*at] picked the kind) and whose body follows it, cut to the input
// and to what a byte header can say, appended to records; *at moves past it.
inline void AppendInputRecord(const RecordKind& kind, const std::uint8_t* data, std::size_t size,
                              std::size_t* at, std::vector<std::vector<char>>* records) {
  std::size_t n = data[*at + 1];
  *at += 2;
  if (n > size - *at) n = size - *at;
  if (!kind.word_header && n > 253) n = 253;
  records->push_back(RecordBytes(kind, data + *at, n));
  *at += n;
}

// The records, each in a block of its own, as linked nodes numbered from 1.
class RecordBlocks {
 public:
  explicit RecordBlocks(const std::vector<std::vector<char>>& records) : nodes_(records.size()) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      blocks_.emplace_back(new char[records[i].size()]);
      std::memcpy(blocks_.back().get(), records[i].data(), records[i].size());
      RTRecordNode& node = nodes_[i];
      node.signature = records[i][1] == static_cast<char>(0xFF)
                           ? static_cast<WORD>(0xFF00 | static_cast<std::uint8_t>(records[i][0]))
                           : static_cast<std::uint8_t>(records[i][0]);
      node.length = static_cast<DWORD>(records[i].size());
      node.recordNumber = static_cast<DWORD>(i + 1);
      node.data = blocks_.back().get();
      node.prev = i > 0 ? &nodes_[i - 1] : nullptr;
      node.next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
    }
  }
  RTRecordNode* first() { return &nodes_.front(); }
  RTRecordNode* last() { return &nodes_.back(); }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<RTRecordNode> nodes_;
};

}  // namespace qv::fuzz
