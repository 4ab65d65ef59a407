// The task's signal handler in a child add-in started through the start-up
// main(): faults end the process by their signal after one line, a stop
// signal ends the pass through its poll, a second one ends the process.
#include "platform/os.h"
#include "platform/task.h"
#include "server/signals.h"
#include "support/testing.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::PlatformTest;
using testing::ReadFile;

std::string SignalLine(const char* name) {
  return std::string("Quorvanta: Signal ") + name + " raised out of QVSignalHandler";
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(QVSignal, NamesBySignalConstant) {
  struct Case {
    int number;
    const char* name;
  };
  const Case cases[] = {
      {SIGINT, "SIGINT"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},   {SIGSEGV, "SIGSEGV"},
      {SIGTERM, "SIGTERM"}, {SIGABRT, "SIGABRT"}, {SIGHUP, "SIGHUP"},   {SIGUSR2, "UNKNOWN"}, {21, "UNKNOWN"},
      {0, "UNKNOWN"},
  };
  for (const Case& c : cases) EXPECT_STREQ(QVSignalName(c.number), c.name) << c.number;
}

TEST_F(PlatformTest, AnyOtherSignalIsOnlyLogged) {
  TaskPrepareSignalSafeLog();
  QVSignalHandler(SIGUSR2);
  EXPECT_FALSE(TaskShouldStop());
  std::string log = ReadFile(data_.File("qv.log"));
  EXPECT_EQ(CountOf(log, "] " + SignalLine("UNKNOWN") + "\n"), 1u) << log;
}

class SignalAddinTest : public ::testing::Test {
 protected:
  // A child add-in in its own data directory with the given handling level.
  struct Child {
    explicit Child(long handling) : dir({"QRVASignalHandling=" + std::to_string(handling)}) {}
    testing::TempDataDir dir;
    HANDLE process = nullptr;
    std::string Log() const { return ReadFile(dir.File("qv.log")); }
    std::string StatusFile() const {
      return dir.File("qv_test_signal_addin-" + std::to_string(ProcessId(process)) + ".status");
    }
  };

  void Start(Child* child, const std::vector<std::string>& args) {
    std::vector<std::string> all = {QV_SIGNAL_ADDIN, std::string("=").append(child->dir.ini_path())};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const auto& a : all) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    child->process = ProcessStartNoWait(QV_SIGNAL_ADDIN, argv.data());
    ASSERT_NE(child->process, nullptr);
  }
  // Waits at most 30 s; the exit code (128 + signal when killed by one), or
  // -1 when it did not end (it is killed then).
  int Finish(Child* child) {
    DWORD r = WaitForSingleObject(child->process, 30000);
    int code = r == WAIT_OBJECT_0 ? ProcessExitCode(child->process) : -1;
    if (r != WAIT_OBJECT_0) testing::SignalProcess(ProcessId(child->process), SIGKILL);
    CloseHandle(child->process);
    child->process = nullptr;
    return code;
  }
  // Polls (at most 20 s) until the file holds the text.
  static bool WaitForText(const std::string& path, const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (ReadFile(path).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  static void Send(const Child& child, int signal_number) {
    ASSERT_TRUE(testing::SignalProcess(ProcessId(child.process), signal_number));
  }
};

TEST_F(SignalAddinTest, FaultsEndTheProcessByTheirSignalAfterOneLine) {
  struct Case {
    long handling;
    std::vector<std::string> args;
    int signal_number;
  };
  const Case cases[] = {
      {2, {"raise", "SEGV"}, SIGSEGV}, {2, {"fault"}, SIGSEGV},      {1, {"raise", "FPE"}, SIGFPE},
      {1, {"raise", "ILL"}, SIGILL},   {1, {"raise", "ABRT"}, SIGABRT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Child child(c.handling);
    Start(&child, c.args);
    EXPECT_EQ(Finish(&child), 128 + c.signal_number);
    std::string log = child.Log();
    EXPECT_EQ(CountOf(log, SignalLine(QVSignalName(c.signal_number))), 1u) << log;
    EXPECT_EQ(CountOf(log, "SignalAddin: survived"), 0u) << log;
  }
}

// SIGTERM, and SIGHUP of a closed session, request a stop: the pass ends
// through its cleanup, with the signal's line, and the status file goes.
TEST_F(SignalAddinTest, SigtermRequestsAStopAndThePassEndsNormally) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(QVSignalName(signal_number));
    Child child(1);
    Start(&child, {"wait"});
    ASSERT_TRUE(WaitForText(child.StatusFile(), "Waiting for a stop")) << child.Log();
    const std::string status_file = child.StatusFile();
    Send(child, signal_number);
    EXPECT_EQ(Finish(&child), 0);
    std::string log = child.Log();
    EXPECT_EQ(CountOf(log, SignalLine(QVSignalName(signal_number))), 1u) << log;
    EXPECT_EQ(CountOf(log, "SignalAddin: stopped"), 1u) << log;
    EXPECT_FALSE(std::filesystem::exists(status_file));
  }
}

TEST_F(SignalAddinTest, WithoutHandlingSigtermEndsTheProcessSilently) {
  Child child(0);
  Start(&child, {"wait"});
  ASSERT_TRUE(WaitForText(child.StatusFile(), "Waiting for a stop")) << child.Log();
  Send(child, SIGTERM);
  EXPECT_EQ(Finish(&child), 128 + SIGTERM);
  std::string log = child.Log();
  EXPECT_EQ(CountOf(log, "QVSignalHandler"), 0u) << log;
  EXPECT_EQ(CountOf(log, "SignalAddin: stopped"), 0u) << log;
}

TEST_F(SignalAddinTest, AnAddinThatNeverPollsEndsOnTheSecondSigint) {
  Child child(1);
  Start(&child, {"spin"});
  ASSERT_TRUE(WaitForText(child.StatusFile(), "Spinning")) << child.Log();
  Send(child, SIGINT);
  ASSERT_TRUE(WaitForText(child.dir.File("qv.log"), SignalLine("SIGINT"))) << child.Log();
  EXPECT_EQ(WaitForSingleObject(child.process, 500), WAIT_TIMEOUT);  // still running
  Send(child, SIGINT);
  EXPECT_EQ(Finish(&child), 128 + SIGINT);
  EXPECT_EQ(CountOf(child.Log(), SignalLine("SIGINT")), 2u) << child.Log();
}

}  // namespace
}  // namespace qv
