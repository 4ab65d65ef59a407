/*
 * Walks the run by each record's own length and converts every record there and back in two
 * scratch buffers kept between records. Counts add up over calls, so one checker can cover many
 * runs. A bad length ends the walk, as the next record can't be found without it; a failed
 * conversion only counts as a mismatch.
 */
#include "canon_check.h"

#include <cstdio>
#include <cstring>

#include "platform/canon.h"
#include "platform/status.h"

namespace qvdb {

bool CanonChecker::CheckRecords(const void* data, size_t size, std::string* error) {
  const char* base = static_cast<const char*>(data);
  if (host_.empty()) {
    host_.resize(0x10000 + 64);
    back_.resize(0x10000 + 64);
  }
  size_t pos = 0;
  while (pos < size) {
    qv::WORD sig = 0, hdr = 0;
    qv::DWORD len = 0;
    char where[96];
    std::snprintf(where, sizeof where, "record at byte %zu", pos);
    if (!qv::CanonRecordHeader(base + pos, static_cast<qv::DWORD>(size - pos), &sig, &len, &hdr)) {
      *error = std::string(where) + ": no valid record header";
      return false;
    }
    // A length below the header size is refused too: a length of 0 would leave pos where it is.
    if (len < hdr || len > size - pos) {
      *error = std::string(where) + ": length " + std::to_string(len) + " does not fit (" +
               std::to_string(size - pos) + " bytes left)";
      return false;
    }
    if (len > host_.size() - 64) {
      host_.resize(len + 64);
      back_.resize(len + 64);
    }
    SigCount& count = counts_[sig];
    ++count.records;
    ++records_;
    bytes_ += len;
    qv::DWORD host_len = 0, stored_len = 0;
    // A failed step ends the chain, and memcmp runs only on equal lengths.
    bool same = qv::CanonRecordToHost(base + pos, len, host_.data(), static_cast<qv::DWORD>(host_.size()),
                                      &host_len) == qv::NOERROR &&
                qv::CanonRecordToStored(host_.data(), host_len, back_.data(),
                                        static_cast<qv::DWORD>(back_.size()), &stored_len) == qv::NOERROR &&
                stored_len == len && std::memcmp(back_.data(), base + pos, len) == 0;
    if (!same) {
      ++count.mismatches;
      ++mismatches_;
    }
    pos += len;
    // A 5-byte record at 0 puts the next at 6.
    if ((len & 1) != 0 && pos < size) ++pos;  // pad byte; the last record may lack it
  }
  return true;
}

}  // namespace qvdb
