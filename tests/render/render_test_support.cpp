/*
 * Runs the Python readers as child programs and hands their exit code and output to the tests.
 * RunChecker starts Python; RunReader feeds it a text through a temporary file and CheckAsEpub a
 * temporary directory of pages, and both remove what they made. A code still at -1 after preparing
 * the input failed means that no reader ran.
 */
#include "render/render_test_support.h"

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "options/text.h"
#include "platform/formula.h"
#include "platform/memory.h"

namespace qv::testing {

void RenderContext::UseTempDir() {
  std::filesystem::create_directories(TempDir());
  // Runs in the constructor before the properties are prepared, so the setting is already in place
  // then.
  data_.WriteIni({"QuorvantaTempDirectory=" + TempDir()});
}

ReaderResult RunChecker(const std::vector<std::string>& args) {
  // The system's Python carries the readers the test packages install.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // Python takes its first argument as the script and passes the rest on to it.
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
  // mkstemp writes the final name over the X's, so this must be a writable array.
  char path[] = "/tmp/qv_render_reader_XXXXXX";
  const int fd = mkstemp(path);
  ReaderResult r;
  if (fd < 0) return r;
  const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  // A short write counts as a failure: a reader would judge a truncated text.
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

EpubCheck CheckAsEpub(const std::vector<std::pair<std::string, std::string>>& chapters) {
  EpubCheck check;
  char dir_template[] = "/tmp/qv_epub_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return check;
  const std::string dir = dir_template;
  int n = 0;
  for (const auto& [title, body] : chapters) {
    WriteFile(dir + "/c" + std::to_string(n++) + ".xhtml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
              "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\"><head><title>" +
                  title + "</title></head>" + (body.rfind("<body", 0) == 0 ? body : "<body>" + body + "</body>") +
                  "</html>\n");
  }
  const ReaderResult run = RunChecker({"epub", dir});
  // Removed before the exit code is looked at, so a failed check leaves no directory behind.
  std::filesystem::remove_all(dir);
  check.code = run.code;
  check.err = run.err;
  if (run.code != 0) return check;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  check.checker = result["checker"].get<std::string>();
  for (const auto& line : result["errors"]) check.findings.push_back(line.get<std::string>().substr(0, 300));
  return check;
}

std::string Lmbcs(const std::string& utf8) {
  // Three bytes for each UTF-8 byte plus 8: a 2-byte text gets 14, an empty one 8.
  std::vector<char> out(utf8.size() * 3 + 8);
  DWORD n = TranslateToLmbcs(nullptr, utf8.c_str(), CSET_NULTERM, out.data(),
                             static_cast<DWORD>(out.size()), CSET_UTF8);
  return std::string(out.data(), n);
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  // With an error code a missing directory gives an empty list instead of an exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

}  // namespace qv::testing
