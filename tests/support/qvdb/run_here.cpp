// qvdb's fixture commands inside the test program (run_here.h). The
// commands register themselves with qvdb's registry (command.cpp), as they
// do in the qvdb program.
#include "support/qvdb/run_here.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "command.h"
#include "platform/env.h"
#include "platform/os.h"

namespace qv::testing {
namespace {

// Points one of the standard descriptors at a temporary file while it
// lives; Text() gives what was written there.
class Capture {
 public:
  Capture(std::FILE* stream, int fd) : stream_(stream), fd_(fd), file_(std::tmpfile()) {
    std::fflush(stream_);
    saved_ = dup(fd_);
    if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), fd_);
  }
  ~Capture() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::string Text() {
    Restore();
    std::string text;
    if (file_ == nullptr) return text;
    std::rewind(file_);
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* stream_;
  int fd_;
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace

ProgramRun RunQvdb(const std::vector<std::string>& args) {
  const qvdb::Command* command = args.empty() ? nullptr : qvdb::FindCommand(args[0].c_str());
  // A command of this library that did not register was left out by the
  // link: said, rather than run as a program in silence.
  static const char* const kLinked[] = {"create", "import", "import-dxl", "import-eml", "eml",
                                        "export-json", "dump", "view", "search", "ft"};
  for (const char* name : kLinked)
    if (command == nullptr && !args.empty() && args[0] == name)
      ADD_FAILURE() << "qvdb " << name << " is not linked into this test program";
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") command = nullptr;
  if (command == nullptr) return RunProgram(QVDB_BIN, args);

  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> lock(one_at_a_time);
  // argv as main() hands it to the command: the command's name first.
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  ProgramRun run;
  Capture out(stdout, STDOUT_FILENO);
  Capture err(stderr, STDERR_FILENO);
  // The program's start checks this before any command that uses the
  // platform: a data directory that is not there is not made.
  const std::string dir = DataDirectory();
  if (command->needs_platform && !OSDirExists(dir.c_str())) {
    std::fprintf(stderr, "qvdb: the data directory '%s' does not exist (NOTES.INI '%s')\n", dir.c_str(),
                 NotesIniPath().c_str());
    run.code = 1;
  } else {
    run.code = command->run(static_cast<int>(copies.size()), argv.data());
  }
  run.out = out.Text();
  run.err = err.Text();
  return run;
}

ProgramRun ImportCorpusDxl(const std::string& path) {
  ProgramRun created = RunQvdb({"create", path});
  if (created.code != 0) return created;
  std::vector<std::string> args = {"import-dxl", path};
  for (const std::string& file : CorpusDxlFiles({".xml", ".form"})) args.push_back(file);
  return RunQvdb(args);
}

}  // namespace qv::testing
