// The stored -> host -> stored check of CD records, shared by
// `qvdb canon-check`, its tests and the benchmark.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvdb {

struct SigCount {
  size_t records = 0;
  size_t mismatches = 0;
};

class CanonChecker {
 public:
  // Walks a run of stored records (an item value without its type word, or
  // a file of records) and converts each stored -> host -> stored. False
  // with a message when the run is not a sequence of whole records; the
  // records before the fault are counted. The last record may lack its pad.
  bool CheckRecords(const void* data, size_t size, std::string* error);

  const std::map<uint16_t, SigCount>& bySignature() const { return counts_; }
  size_t records() const { return records_; }
  size_t mismatches() const { return mismatches_; }
  size_t bytes() const { return bytes_; }

 private:
  std::map<uint16_t, SigCount> counts_;
  std::vector<char> host_, back_;
  size_t records_ = 0, mismatches_ = 0, bytes_ = 0;
};

}  // namespace qvdb
