// A file target of the item writers (an HTML page, a MIME message named by
// the caller): written under a new name of its own beside the target,
// created exclusively and never through a link, and renamed over the
// target's name only once whole. A write that fails or is cut short (a full
// disk) leaves nothing under the target's name, and a link planted there is
// replaced, never written through.
#pragma once
#include <cstdio>
#include <string>

#include "platform/types.h"

namespace qv {

class TargetFile {
 public:
  TargetFile() = default;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  ~TargetFile() { Finish(false); }

  // The stream of the work file beside path, or null with errno set.
  FILE* Open(const char* path);
  // Flushes and closes the work file; whole: renamed over the target's
  // name, else (or when the flush, close or rename fails) removed. 0, or
  // ERR_QV_DISK_FULL for a full disk or a file-size limit, else ERR_QV_IO.
  // Nothing when nothing is open.
  STATUS Finish(bool whole);
  bool IsOpen() const { return stream_ != nullptr; }

 private:
  std::string path_;
  std::string work_;
  FILE* stream_ = nullptr;
};

}  // namespace qv
