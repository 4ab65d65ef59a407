#include "render/render_test_support.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "options/text.h"
#include "platform/formula.h"
#include "platform/memory.h"

namespace qv::testing {

void RenderContext::UseSpillDir() {
  std::filesystem::create_directories(SpillDir());
  data_.WriteIni({"QuorvantaTempDirectory=" + SpillDir()});
}

ReaderResult RunChecker(const std::vector<std::string>& args) {
  // The system's Python carries the readers the test packages install.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::vector<std::string> all = {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py"};
  all.insert(all.end(), args.begin(), args.end());
  ProgramRun run = RunProgram(python, all);
  ReaderResult r;
  r.code = run.code;
  r.out = run.out;
  r.err = run.err;
  return r;
}

ReaderResult RunReader(const std::string& mode, const std::string& text,
                       const std::vector<std::string>& extra) {
  char path[] = "/tmp/qv_render_reader_XXXXXX";
  const int fd = mkstemp(path);
  ReaderResult r;
  if (fd < 0) return r;
  const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    unlink(path);
    return r;
  }
  std::vector<std::string> args = {mode, path};
  args.insert(args.end(), extra.begin(), extra.end());
  r = RunChecker(args);
  unlink(path);
  return r;
}

std::string Lmbcs(const std::string& utf8) {
  std::vector<char> out(utf8.size() * 3 + 8);
  DWORD n = TranslateToLmbcs(nullptr, utf8.c_str(), CSET_NULTERM, out.data(),
                             static_cast<DWORD>(out.size()), CSET_UTF8);
  return std::string(out.data(), n);
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

}  // namespace qv::testing
