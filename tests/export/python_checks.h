// The tests' Python check scripts run in one long-lived Python per test
// program (check_server.py) instead of one process per check: the
// interpreter and the readers it imports (email, html5lib, icalendar) start
// once. Each script still runs as __main__ with its own arguments, working
// directory and environment, and answers with its exit code, output and
// error output as RunProgram gives them.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/python.h"
#include "support/testing.h"

extern char** environ;

namespace qv::testing {

class CheckServer {
 public:
  ~CheckServer() { Stop(); }

  // Runs the script args[0] with the rest of args; code -1 when the server
  // could not start or ended during the request (err says which).
  ProgramRun Run(const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A forked copy of the test program shares the server's socket: it
    // starts the script in a process of its own.
    if (owner_ != getpid() && owner_ != 0) return RunProgram(Python(), args);
    owner_ = getpid();
    ProgramRun run;
    if (fd_ < 0 && !Start()) {
      run.err = "the check server did not start";
      return run;
    }
    std::string body;
    char cwd[PATH_MAX];
    body += getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    body.push_back('\0');
    body += std::to_string(args.size());
    for (const std::string& a : args) (body += '\0') += a;
    for (char** e = environ; *e != nullptr; ++e) (body += '\0') += *e;
    const std::string request = std::to_string(body.size()) + "\n" + body;
    std::string header;
    if (!Send(request) || !ReadLine(&header)) return Lost(run);
    size_t out_size = 0, err_size = 0;
    if (std::sscanf(header.c_str(), "%d %zu %zu", &run.code, &out_size, &err_size) != 3 ||
        !ReadExactly(out_size, &run.out) || !ReadExactly(err_size, &run.err))
      return Lost(run);
    return run;
  }

 private:
  bool Start() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    std::string python = Python();
    std::string script = std::string(QV_SOURCE_DIR) + "/tests/export/check_server.py";
    char* argv[] = {python.data(), script.data(), nullptr};
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    if (!started) {
      close(pair[0]);
      return false;
    }
    fd_ = pair[0];
    pid_ = pid;
    buffer_.clear();
    return true;
  }

  // Ends the server: it reads the end of its input and exits.
  void Stop() {
    if (owner_ != getpid()) return;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  ProgramRun& Lost(ProgramRun& run) {
    Stop();
    run.code = -1;
    run.err = "the check server ended during the request\n" + run.err;
    return run;
  }

  bool Send(const std::string& data) {
    for (size_t at = 0; at < data.size();) {
      const ssize_t n = send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  bool Fill() {
    char chunk[1 << 16];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  bool ReadLine(std::string* line) {
    size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos)
      if (!Fill()) return false;
    *line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return true;
  }

  bool ReadExactly(size_t n, std::string* out) {
    while (buffer_.size() < n)
      if (!Fill()) return false;
    *out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return true;
  }

  std::mutex mutex_;
  int fd_ = -1;
  pid_t pid_ = -1;
  pid_t owner_ = 0;
  std::string buffer_;
};

// RunProgram(Python(), args) through the test program's one check server.
inline ProgramRun RunPythonCheck(const std::vector<std::string>& args) {
  static CheckServer server;
  return server.Run(args);
}

}  // namespace qv::testing
