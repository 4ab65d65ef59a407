#include "platform/env.h"
#include "platform/status.h"
#include "platform/task.h"
#include "support/testing.h"

#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

namespace qv {
namespace {

using testing::PlatformTest;

TEST_F(PlatformTest, LogLinesCarryStatusTextsAndGoToTheLogFile) {
  testing::LogCapture capture;
  TaskLogMessage("%s: converted %d notes", 0, "Quorvanta", 12);
  TaskLogMessage("%s: Unable to open '%s'", static_cast<STATUS>(0x8000 | ERR_NOEXIST), "Quorvanta", "x.nsf");
  EXPECT_EQ(capture.Text(),
            "Quorvanta: converted 12 notes\n"
            "Quorvanta: Unable to open 'x.nsf': File does not exist\n");
  std::string file = testing::ReadFile(data_.File("qv.log"));
  EXPECT_NE(file.find(" [" + std::to_string(getpid()) + ":"), std::string::npos) << file;
  EXPECT_NE(file.find("] Quorvanta: converted 12 notes\n"), std::string::npos) << file;

  // A role that is not built logs once, however often it is called.
  EXPECT_EQ(PlatformNotImplemented("SomeRoleForTests"), ERR_QV_NOT_IMPLEMENTED);
  EXPECT_EQ(PlatformNotImplemented("SomeRoleForTests"), ERR_QV_NOT_IMPLEMENTED);
  std::string text = capture.Text();
  EXPECT_NE(text.find("SomeRoleForTests: not implemented\n"), std::string::npos);
  EXPECT_EQ(text.find("SomeRoleForTests"), text.rfind("SomeRoleForTests"));
}

TEST_F(PlatformTest, SignalSafeLinesLookLikeOrdinaryLines) {
  TaskPrepareSignalSafeLog();
  TaskLogMessage("Quorvanta: an ordinary line", 0);
  TaskLogSignalSafe("Quorvanta: a line from a signal handler");
  std::string file = testing::ReadFile(data_.File("qv.log"));
  // "YYYY-MM-DD hh:mm:ss [pid:tid] text": the same process and thread, local
  // time stamps at most a second apart.
  std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:(\d\d)) (\[\d+:\d+\]) (.*))");
  std::istringstream in(file);
  std::vector<std::string> texts;
  for (std::string l; std::getline(in, l);) texts.push_back(l);
  ASSERT_EQ(texts.size(), 2u) << file;
  std::smatch a, b;
  ASSERT_TRUE(std::regex_match(texts[0], a, line)) << texts[0];
  ASSERT_TRUE(std::regex_match(texts[1], b, line)) << texts[1];
  EXPECT_EQ(a[4], "Quorvanta: an ordinary line");
  EXPECT_EQ(b[4], "Quorvanta: a line from a signal handler");
  EXPECT_EQ(a[3], b[3]);
  EXPECT_EQ(a[3], "[" + std::to_string(getpid()) + ":" + std::to_string(gettid()) + "]");
  if (a[1] != b[1]) {
    EXPECT_EQ((std::stoi(a[2]) + 1) % 60, std::stoi(b[2])) << a[1] << " / " << b[1];
  }
  // Not seen by a capture: the handler takes no lock.
  testing::LogCapture capture;
  TaskLogSignalSafe("Quorvanta: not captured");
  EXPECT_EQ(capture.Text(), "");
}

TEST(StatusText, EveryStatusHasItsOwnTextAndIsMasked) {
  const STATUS engine[] = {257, 259, 263, 265, 527, 546, 673, 725, 970, 1026, 1027, 1028,
                           1033, 1095, 1298, 11721, 14409};
  char buf[256];
  for (STATUS s : engine) {
    StatusGetText(0, s, buf, sizeof buf);
    EXPECT_NE(std::strncmp(buf, "Error ", 6), 0) << s;  // a real text, not the fallback
  }
  for (STATUS s = ERR_QV_NOT_IMPLEMENTED; s <= ERR_QV_UNKNOWN_STRUCTURE; ++s) {
    StatusGetText(0, s, buf, sizeof buf);
    EXPECT_NE(std::strncmp(buf, "Error ", 6), 0) << s;
    for (STATUS e : engine) EXPECT_NE(s, e);  // clear of the engine's numbers
    EXPECT_TRUE(s < 20000 || s > 20099);
  }
  StatusGetText(0, 0xC000 | ERR_ITEM_NOT_FOUND, buf, sizeof buf);
  EXPECT_STREQ(buf, "Item not found");
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(StatusGetText(0, ERR_ITEM_NOT_FOUND, small, 4), 3);
  EXPECT_STREQ(small, "Ite");
  EXPECT_EQ(small[4], 'x');
}

TEST_F(PlatformTest, StatusLinesLiveInMemoryAndInTheStatusFile) {
  DHANDLE line = TaskCreateStatusLine("Quorvanta");
  ASSERT_NE(line, NULLHANDLE);
  TaskSetStatusText(line, "Idle");
  EXPECT_EQ(TaskStatusText(line), "Idle");
  EXPECT_EQ(testing::ReadFile(TaskStatusFilePath()), "Quorvanta\tIdle\n");
  TaskDeleteStatusLine(line);
  EXPECT_EQ(TaskStatusText(line), "");
  EXPECT_EQ(testing::ReadFile(TaskStatusFilePath()), "");
}

TEST_F(PlatformTest, HostRoutineOnlyWhenInstalled) {
  EXPECT_EQ(HostGetRoutine(3), nullptr);
  testing::HostRoutineCapture host;
  auto routine = reinterpret_cast<HostMessageRoutine>(HostGetRoutine(3));
  ASSERT_NE(routine, nullptr);
  routine("ORSAN: something", 6);
  ASSERT_EQ(host.Messages().size(), 1u);
  EXPECT_EQ(host.Messages()[0].text, "ORSAN: something");
  EXPECT_EQ(host.Messages()[0].code, 6);
}

TEST_F(PlatformTest, WaitReturnsEarlyOnAStopRequest) {
  EXPECT_FALSE(TaskShouldStop());
  EXPECT_FALSE(TaskWait(0));
  std::thread stopper([] {
    usleep(150000);
    TaskRequestStop();
  });
  EXPECT_TRUE(TaskWait(600000));  // would take ten minutes without the request
  stopper.join();
  EXPECT_TRUE(TaskShouldStop());
  TaskClearStopRequest();
  EXPECT_FALSE(TaskShouldStop());
  // The stop file of the task, in the data directory.
  testing::WriteFile(TaskStopFilePath(), "");
  EXPECT_EQ(TaskStopFilePath().rfind(data_.path() + "/", 0), 0u);
  EXPECT_TRUE(TaskShouldStop());
  EXPECT_TRUE(TaskWait(600000));
}

}  // namespace
}  // namespace qv
