// The test add-in (tests/platform/addin) started through the start-up main():
// log, status line, child processes, the named mutex across processes and
// stop requests.
#include "platform/os.h"
#include "platform/task.h"
#include "support/testing.h"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using testing::PlatformTest;
using testing::ReadFile;

class AddinTest : public PlatformTest {
 protected:
  HANDLE Start(const std::vector<std::string>& args) {
    std::string ini(1, '=');
    ini += data_.ini_path();
    std::vector<std::string> all = {QV_TEST_ADDIN, ini};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const auto& a : all) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    HANDLE h = ProcessStartNoWait(QV_TEST_ADDIN, argv.data());
    EXPECT_NE(h, nullptr);
    return h;
  }
  // Waits at most 30 s; returns the exit code, or -1 when it did not end.
  int Finish(HANDLE h) {
    DWORD r = WaitForSingleObject(h, 30000);
    int code = r == WAIT_OBJECT_0 ? ProcessExitCode(h) : -1;
    if (r != WAIT_OBJECT_0) testing::SignalProcess(ProcessId(h), SIGKILL);
    CloseHandle(h);
    return code;
  }
  std::string Log() { return ReadFile(data_.File("qv.log")); }
  // Polls (at most 20 s) until the file holds the text.
  bool WaitForText(const std::string& path, const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (ReadFile(path).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  std::string StatusFile(HANDLE h) {
    return data_.File("qv_test_addin-" + std::to_string(ProcessId(h)) + ".status");
  }
};

TEST_F(AddinTest, LogsLineWithStatusTextAndSpawnsAChild) {
  HANDLE h = Start({"log"});
  long pid = ProcessId(h);
  ASSERT_EQ(Finish(h), 0);
  std::string log = Log();
  std::string tag(1, '[');
  tag += std::to_string(pid);
  tag += ':';
  EXPECT_NE(log.find(tag), std::string::npos) << log;
  EXPECT_NE(log.find("TestAddin: logging with a status: Not found"), std::string::npos) << log;
  // Status lines end with the task: the file is gone.
  EXPECT_FALSE(OSFileExists(StatusFile(h).c_str()));

  ASSERT_EQ(Finish(Start({"spawn"})), 0) << Log();
  log = Log();
  EXPECT_NE(log.find("TestAddin: child running"), std::string::npos) << log;
  EXPECT_NE(log.find("TestAddin: child look 0x0 exit 0"), std::string::npos) << log;
}

TEST_F(AddinTest, NamedMutexTimesOutThenIsAbandonedByAKilledOwner) {
  std::string name = "qvtest-" + std::to_string(getpid()) + "-mutex";
  HANDLE holder = Start({"hold", name});
  ASSERT_TRUE(WaitForText(data_.File("holding"), "1")) << Log();

  // Another process sees the mutex exist and held.
  HANDLE m = CreateMutexA(nullptr, 0, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(m, 100), WAIT_TIMEOUT);

  HANDLE taker = Start({"take", name});
  usleep(300000);
  EXPECT_EQ(WaitForSingleObject(taker, 0), WAIT_TIMEOUT);  // still waiting
  ASSERT_TRUE(testing::SignalProcess(ProcessId(holder), SIGKILL));
  EXPECT_EQ(WaitForSingleObject(holder, 10000), WAIT_OBJECT_0);
  CloseHandle(holder);
  ASSERT_EQ(Finish(taker), 0);
  EXPECT_NE(Log().find("TestAddin: existed 183 wait 0x80"), std::string::npos) << Log();

  // Made consistent and released by the taker: free again.
  EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // a hold is recursive
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));  // not held any more
  EXPECT_TRUE(CloseHandle(m));
}

TEST_F(AddinTest, StopsWhenTheStopFileAppearsOrOnSigusr1) {
  HANDLE h = Start({"wait"});
  ASSERT_TRUE(WaitForText(StatusFile(h), "qv_test_addin\tWaiting for a stop")) << Log();
  testing::WriteFile(data_.File("qv_test_addin.stop"), "");
  ASSERT_EQ(Finish(h), 0);
  EXPECT_NE(Log().find("TestAddin: stopped"), std::string::npos);
  ASSERT_EQ(OSFileDelete(data_.File("qv_test_addin.stop").c_str()), 0);

  h = Start({"wait"});
  ASSERT_TRUE(WaitForText(StatusFile(h), "Waiting for a stop")) << Log();
  ASSERT_TRUE(testing::SignalProcess(ProcessId(h), SIGUSR1));
  ASSERT_EQ(Finish(h), 0);
  std::string log = Log();
  EXPECT_NE(log.find("TestAddin: stopped"), log.rfind("TestAddin: stopped"));  // twice
}

}  // namespace
}  // namespace qv
