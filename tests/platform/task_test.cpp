#include "platform/env.h"
#include "platform/status.h"
#include "platform/task.h"
#include "support/testing.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <cctype>
#include <cstdlib>
#include <ctime>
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

// A log line "YYYY-MM-DD hh:mm:ss [pid:tid] text" in its parts.
struct LogLine {
  std::string stamp, ids, text;
};
bool SplitLogLine(const std::string& line, LogLine* out) {
  const std::string shape = "dddd-dd-dd dd:dd:dd [";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  size_t close = line.find("] ", shape.size());
  if (close == std::string::npos) return false;
  out->stamp = line.substr(0, 19);
  out->ids = line.substr(20, close + 1 - 20);
  out->text = line.substr(close + 2);
  return true;
}

TEST_F(PlatformTest, SignalSafeLinesLookLikeOrdinaryLines) {
  // In a zone five hours east of UTC, so that a missing offset shows.
  const char* old_tz = std::getenv("TZ");
  const std::string saved_tz = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "QVT-5", 1);
  tzset();
  TaskPrepareSignalSafeLog();
  TaskLogMessage("Quorvanta: an ordinary line", 0);
  TaskLogSignalSafe("Quorvanta: a line from a signal handler");
  if (old_tz != nullptr)
    setenv("TZ", saved_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  std::string file = testing::ReadFile(data_.File("qv.log"));
  std::istringstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << file;
  LogLine a, b;
  ASSERT_TRUE(SplitLogLine(lines[0], &a)) << lines[0];
  ASSERT_TRUE(SplitLogLine(lines[1], &b)) << lines[1];
  EXPECT_EQ(a.text, "Quorvanta: an ordinary line");
  EXPECT_EQ(b.text, "Quorvanta: a line from a signal handler");
  // The same process and thread; local time stamps at most a second apart.
  EXPECT_EQ(a.ids, std::string("[").append(std::to_string(getpid())).append(":").append(std::to_string(gettid())).append("]"));
  EXPECT_EQ(b.ids, a.ids);
  auto seconds = [](const std::string& stamp) {
    return std::stoi(stamp.substr(11, 2)) * 3600 + std::stoi(stamp.substr(14, 2)) * 60 + std::stoi(stamp.substr(17, 2));
  };
  EXPECT_LE((seconds(b.stamp) - seconds(a.stamp) + 86400) % 86400, 1) << a.stamp << " / " << b.stamp;
  // Not seen by a capture: the writer takes no lock.
  testing::LogCapture capture;
  TaskLogSignalSafe("Quorvanta: not captured");
  EXPECT_EQ(capture.Text(), "");
}

// The log and the status file are made owner-only, and never written
// through a link planted under their names: the linked file stays as it
// was, a line says so, and the run is marked failed.
TEST_F(PlatformTest, TheTasksFilesAreOwnerOnlyAndNeverWrittenThroughALink) {
  const std::string victim = data_.File("victim");
  testing::WriteFile(victim, "kept");
  std::filesystem::create_symlink(victim, TaskLogFilePath());
  std::filesystem::create_symlink(victim, TaskStatusFilePath());
  testing::LogCapture capture;
  TaskLogMessage("Quorvanta: a line for the log", 0);
  DHANDLE line = TaskCreateStatusLine("Quorvanta");
  TaskSetStatusText(line, "Converting");
  EXPECT_EQ(testing::ReadFile(victim), "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(TaskLogFilePath()));
  EXPECT_TRUE(std::filesystem::is_symlink(TaskStatusFilePath()));
  EXPECT_TRUE(TaskFilesRefused());
  EXPECT_TRUE(capture.Contains("Could not write the status file " + TaskStatusFilePath() +
                               ": a symbolic link or other file has its name")) << capture.Text();
  TaskDeleteStatusLine(line);

  // Without the links: both made, 0600, no temporary left beside them.
  std::filesystem::remove(TaskLogFilePath());
  std::filesystem::remove(TaskStatusFilePath());
  TaskLogMessage("Quorvanta: a line for the log", 0);
  line = TaskCreateStatusLine("Quorvanta");
  for (const std::string& file : {TaskLogFilePath(), TaskStatusFilePath()}) {
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  TaskDeleteStatusLine(line);
  for (const auto& e : std::filesystem::directory_iterator(data_.path()))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Status files of processes that are gone, and the temporaries of status
// files, go at a start; those of living processes, other users' files and
// names of another form stay.
TEST_F(PlatformTest, StatusFilesOfEndedProcessesGo) {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  int wstatus = 0;
  ASSERT_EQ(waitpid(ended, &wstatus, 0), ended);
  const std::string dead = std::to_string(ended);
  const std::string own = std::to_string(getpid());
  struct Case {
    std::string name;
    bool stays;
  } cases[] = {
      {"nQVDelvane64-" + dead + ".status", false},
      {"nQVDelvane64-" + dead + ".status.tmp", false},
      {"nQVDelvane64-" + dead + ".aB3dE9.status.tmp", false},
      {"nQVDelvane64-" + own + ".status", true},
      {"nQVDelvane64-" + own + ".aB3dE9.status.tmp", true},
      {"nQVDelvane64.status", true},
      {"nQVDelvane64-" + dead + ".stop", true},
  };
  for (const Case& c : cases) testing::WriteFile(data_.File(c.name), "Quorvanta\tIdle\n");
  std::vector<Case> all(std::begin(cases), std::end(cases));
  const std::string others = "nQVDelvane64-" + dead + ".zZ9yY8.status.tmp";
  testing::WriteFile(data_.File(others), "theirs");
  if (chown(data_.File(others).c_str(), 65534, 65534) == 0)
    all.push_back({others, true});
  else
    std::filesystem::remove(data_.File(others));  // not root: no other user's file here
  EXPECT_EQ(TaskRemoveStaleStatusFiles(), 3);
  for (const Case& c : all) EXPECT_EQ(std::filesystem::exists(data_.File(c.name)), c.stays) << c.name;
}

TEST(StatusText, EveryStatusHasItsOwnTextAndIsMasked) {
  const STATUS engine[] = {257, 259, 263, 265, 527, 546, 673, 725, 970, 1026, 1027, 1028,
                           1033, 1095, 1298, 11721, 14409};
  char buf[256];
  for (STATUS s : engine) {
    StatusGetText(0, s, buf, sizeof buf);
    EXPECT_NE(std::strncmp(buf, "Error ", 6), 0) << s;  // a real text, not the fallback
  }
  for (STATUS s = ERR_QV_NOT_IMPLEMENTED; s <= ERR_QV_TEMP_UNUSABLE; ++s) {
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

TEST_F(PlatformTest, AStatusCountMovingOnIsWrittenAtMostOnceASecond) {
  DHANDLE line = TaskCreateStatusLine("Quorvanta");
  ASSERT_NE(line, NULLHANDLE);
  // Each change right after the file was written: written at once, or left
  // waiting for the next write.
  struct Change {
    const char* from;
    const char* to;
    bool at_once;
  } changes[] = {
      {"Loading at doc#1", "Loading at doc#2", false},
      {"Loading at doc#9", "Loading at doc#10", false},
      {"Loading at doc#1", "Loaded at doc#1", true},
      {"Monitoring", "Loading at doc#1", true},
      {"Loading at doc#1", "Loading at doc#1 of 2", true},
      {"Idle", "Idle", false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    TaskSetStatusText(line, c.from);
    TaskFlushStatus();
    EXPECT_EQ(testing::ReadFile(TaskStatusFilePath()), std::string("Quorvanta\t") + c.from + "\n");
    const unsigned long writes = TaskStatusFileWrites();
    TaskSetStatusText(line, c.to);
    EXPECT_EQ(TaskStatusText(line), c.to);
    EXPECT_EQ(TaskStatusFileWrites() - writes, c.at_once ? 1u : 0u);
    TaskFlushStatus();
    EXPECT_EQ(testing::ReadFile(TaskStatusFilePath()), std::string("Quorvanta\t") + c.to + "\n");
  }

  // A count set for each of 2,000 notes: about one write a second.
  TaskSetStatusText(line, "Loading at doc#0");
  const unsigned long writes = TaskStatusFileWrites();
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= 2000; ++n) {
    TaskSetStatusText(line, ("Loading at doc#" + std::to_string(n)).c_str());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LE(TaskStatusFileWrites() - writes, static_cast<unsigned long>(seconds.count()) + 1);
  TaskFlushStatus();
  EXPECT_EQ(testing::ReadFile(TaskStatusFilePath()), "Quorvanta\tLoading at doc#2000\n");
  TaskDeleteStatusLine(line);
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
  testing::LogCapture capture;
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
  // Each stop says once where it came from.
  const std::string log = capture.Text();
  const std::string asked = ": Stop requested (SIGUSR1 or the task itself)\n";
  const std::string file = ": Stop file " + TaskStopFilePath() + " found; stopping\n";
  EXPECT_NE(log.find(asked), std::string::npos) << log;
  EXPECT_EQ(log.find(asked), log.rfind(asked)) << log;
  EXPECT_NE(log.find(file), std::string::npos) << log;
  EXPECT_EQ(log.find(file), log.rfind(file)) << log;
  TaskClearStopRequest();
  std::remove(TaskStopFilePath().c_str());
}

// A line is one line whatever its texts hold.
TEST_F(PlatformTest, ALogLineIsOneLineWhateverItsTextsHold) {
  testing::LogCapture capture;
  TaskLogMessage("Subject '%s'", 0, "a\r\n2024-01-01 00:00:00 [1:1] forged\x01");
  EXPECT_EQ(capture.Text(), "Subject 'a\\r\\n2024-01-01 00:00:00 [1:1] forged\\x01'\n");
}

}  // namespace
}  // namespace qv
