// A folder made read-only for a test, as root too: a read-only bind mount
// laid over it (no permission bits involved).
#pragma once
#include <sys/mount.h>

#include <string>

namespace qv::testing {

// Lays source, mounted read-only, over folder for the object's life;
// mounted() is false where mounting is not allowed.
class ReadOnlyOver {
 public:
  ReadOnlyOver(const std::string& source, const std::string& folder) : folder_(folder) {
    mounted_ = mount(source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted_ && mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      umount2(folder.c_str(), MNT_DETACH);
      mounted_ = false;
    }
  }
  ~ReadOnlyOver() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  ReadOnlyOver(const ReadOnlyOver&) = delete;
  ReadOnlyOver& operator=(const ReadOnlyOver&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace qv::testing
