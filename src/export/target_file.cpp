// A file target written beside its name and renamed into place when whole.
#include "export/target_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os.h"
#include "platform/status.h"

namespace qv {

FILE* TargetFile::Open(const char* path) {
  // An unfinished earlier work file is discarded while work_ still names it.
  Finish(false);
  path_ = OSFilePath(path);
  // Sharing the target's directory keeps the later rename within one file system.
  work_ = path_ + ".XXXXXX";
  const int fd = OSFileCreateUnique(work_.data(), 0);
  if (fd < 0) return nullptr;
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    // close and remove can overwrite the errno that Open leaves for its caller.
    const int error = errno;
    close(fd);
    std::remove(work_.c_str());
    errno = error;
  }
  return stream_;
}

STATUS TargetFile::Finish(bool whole) {
  if (stream_ == nullptr) return NOERROR;
  int error = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errno != 0 ? errno : EIO;
  // Closed even after a failed flush; the first error is kept.
  if (std::fclose(stream_) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  stream_ = nullptr;
  if (whole && error == 0 && std::rename(work_.c_str(), path_.c_str()) == 0) return NOERROR;
  // Only a failed rename arrives here, its errno read before remove can change it.
  if (whole && error == 0) error = errno;
  std::remove(work_.c_str());
  if (!whole && error == 0) return NOERROR;
  return IsDiskFullError(error) ? ERR_QV_DISK_FULL : ERR_QV_IO;
}

}  // namespace qv
