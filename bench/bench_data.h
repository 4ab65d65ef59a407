// A data directory of its own for a benchmark: a fresh directory under /tmp
// with a NOTES.INI naming it, which QV_NOTESINI points at while the object
// lives; removed with everything in it afterwards.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qvbench {

class TempData {
 public:
  TempData() {
    char templ[] = "/tmp/qvbench-XXXXXX";
    if (mkdtemp(templ) != nullptr) dir_ = templ;
    std::ofstream(dir_ + "/notes.ini") << "[Notes]\nDirectory=" << dir_ << "\n";
    setenv("QV_NOTESINI", (dir_ + "/notes.ini").c_str(), 1);
  }
  ~TempData() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempData(const TempData&) = delete;
  TempData& operator=(const TempData&) = delete;
  std::string File(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

}  // namespace qvbench
