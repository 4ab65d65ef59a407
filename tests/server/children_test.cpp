// The manager and its children under QRVAMultiProcess=1, with real
// processes of nQVDelvane64: one monitor per mail box started with the
// parent's NOTES.INI, a second manager that starts none while they work, a
// monitor killed and restarted after its back-off, a stop that ends them
// all; the monitor file's rules in one process; -load spread over load
// children; and the edge cases of the process kinds.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "options/dbhelpers.h"
#include "../export/mime_test_support.h"
#include "item/rtitem_internal.h"
#include "mailbox_support.h"
#include "platform/mime_message.h"
#include "platform/nsf.h"
#include "platform/os.h"
#include "platform/task.h"
#include "server/jobcontext.h"
#include "server/monitor.h"
#include "server/children.h"
#include "server/notelock.h"
#include "server/task.h"

namespace qv::mailbox_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kProcessingLine[] = "Quorvanta Delvane: Processing rich text email ";

// The command line of a process as the system shows it (empty when it is
// gone or a zombie).
std::vector<std::string> CommandLine(const std::string& pid) {
  std::string all;
  // Read plainly: a process may end while it is read.
  const int fd = open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY);
  if (fd >= 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
    close(fd);
  }
  std::vector<std::string> args;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    at = end == std::string::npos ? all.size() : end + 1;
  }
  return args;
}

// The task's processes of this data directory whose command line is
// program, "=<ini>", then the given switch: pid to the argument after it.
std::map<int, std::string> TaskProcesses(const testing::TempDataDir& dir, const std::string& sw) {
  std::map<int, std::string> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::vector<std::string> args = CommandLine(e->d_name);
    if (args.size() == 4 && args[0] == QV_TASK_BIN && args[1] == "=" + dir.ini_path() &&
        args[2] == sw)
      found[std::atoi(e->d_name)] = args[3];
  }
  closedir(proc);
  return found;
}

// Polls (at most 3 minutes) until done() holds.
template <typename Done>
bool PollUntil(Done done) {
  const auto give_up = Clock::now() + std::chrono::minutes(3);
  while (!done()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// True when no process holds the box's monitor file.
bool BoxFree(const testing::TempDataDir& dir, const std::string& box) {
  const int fd = open(dir.File(box + ".monitor").c_str(), O_RDWR);
  if (fd < 0) return true;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

std::string MonitorRecord(const testing::TempDataDir& dir, const std::string& box) {
  return testing::ReadFile(dir.File(box + ".monitor"));
}

// The status texts of a process of the task, from the status file it keeps
// in the data directory while it runs ("name<TAB>text" per line).
std::vector<std::string> StatusTexts(const testing::TempDataDir& dir, int pid) {
  std::string task = QV_TASK_BIN;
  task = task.substr(task.rfind('/') + 1);
  const std::string file = testing::ReadFile(dir.File(task + "-" + std::to_string(pid) + ".status"));
  std::vector<std::string> texts;
  for (size_t at = 0; at < file.size();) {
    const size_t end = file.find('\n', at);
    const std::string line = file.substr(at, end - at);
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) texts.push_back(line.substr(tab + 1));
    at = end == std::string::npos ? file.size() : end + 1;
  }
  return texts;
}

// One run of the task with the arguments, its status file read every few
// milliseconds while it runs: its exit code and every status text it showed
// long enough to be seen (a manager shows its own for its 1000 ms look).
struct WatchedRun {
  int code = -1;
  std::set<std::string> status;
};
WatchedRun RunWatched(const testing::TempDataDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"=" + dir.ini_path()};
  all.insert(all.end(), args.begin(), args.end());
  WatchedRun run;
  const int pid = testing::StartProgram(QV_TASK_BIN, all);
  if (pid < 0) return run;
  int status = 0;
  for (;;) {
    for (const std::string& text : StatusTexts(dir, pid)) run.status.insert(text);
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0) return run;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string Listed(const std::set<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += "\n  " + t;
  return out;
}

// Mail boxes of held memos: box b's memo n has the universal id of
// UnidOf(1000 * b + n).
class Boxes {
 public:
  Boxes(const std::vector<std::string>& ini, const std::vector<std::string>& boxes, size_t memos,
        bool corpus)
      : dir_(ini), boxes_(boxes), memos_(memos) {
    testing::WriteFile(dir_.File("body.cdt"), "PARAGRAPH\nTEXT FontID=0x0A000001 \"Held.\"\n");
    const std::vector<testing::CorpusRichTextItem> bodies =
        corpus ? testing::CorpusRichText() : std::vector<testing::CorpusRichTextItem>{};
    for (size_t b = 0; b < boxes.size(); ++b) {
      json notes = json::array();
      for (size_t n = 0; n < memos; ++n) {
        const std::vector<json> body =
            bodies.empty() ? std::vector<json>{CdTextBody("body.cdt")}
                           : mime_test::CorpusBodyItems(bodies[(b * memos + n) % bodies.size()].bytes);
        notes.push_back(Memo(1000 * (b + 1) + n, "Memo " + std::to_string(n), body, true));
      }
      ImportBox(dir_, boxes[b], notes);
    }
  }
  std::string Log() const { return testing::ReadFile(dir_.File("qv.log")); }
  // One manager run (or a run with args); its exit code.
  int Run(const std::vector<std::string>& args = {}) const {
    std::vector<std::string> all = {"=" + dir_.ini_path()};
    all.insert(all.end(), args.begin(), args.end());
    return testing::RunProgram(QV_TASK_BIN, all).code;
  }
  // The memos of box b after the runs.
  std::vector<MemoState> Read(size_t b) const {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(boxes_[b].c_str(), &db), NOERROR);
    std::vector<MemoState> out;
    for (size_t n = 0; n < memos_; ++n) out.push_back(ReadMemo(db, UnidOf(1000 * (b + 1) + n)));
    DbClose(db);
    return out;
  }
  // The texts each memo's rich-text body holds, read before the runs, by
  // box and memo.
  std::vector<std::vector<std::vector<std::string>>> ExpectedTexts() const {
    std::vector<std::vector<std::vector<std::string>>> out(boxes_.size());
    LSXLsiSession session;
    for (size_t b = 0; b < boxes_.size(); ++b) {
      DBHANDLE db = NULLHANDLE;
      EXPECT_EQ(DbOpen(boxes_[b].c_str(), &db), NOERROR);
      for (size_t n = 0; n < memos_; ++n) {
        const UNID unid = UnidFromText(UnidOf(1000 * (b + 1) + n));
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
        {
          VexilRTItem item(&session);
          EXPECT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
          // Connecting reads no record: the texts come from the loaded records.
          EXPECT_EQ(LoadWholeItemRecords(&item), NOERROR);
          out[b].push_back(mime_test::ExpectedTexts(&session, &item));
        }
        NoteClose(note);
      }
      DbClose(db);
    }
    return out;
  }
  bool AllFree() const {
    for (const std::string& box : boxes_)
      if (!BoxFree(dir_, box)) return false;
    return true;
  }
  const testing::TempDataDir& dir() const { return dir_; }
  const std::vector<std::string>& boxes() const { return boxes_; }
  size_t memos() const { return memos_; }

 private:
  testing::TempDataDir dir_;
  std::vector<std::string> boxes_;
  size_t memos_;
};

// The note lock, held by this process: every monitor stops at its first
// memo until it is let go.
class HeldLock {
 public:
  HeldLock() : mutex_(CreateMutexA(nullptr, 0, kQVDisplayName)) {
    EXPECT_NE(mutex_, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex_, 0), WAIT_OBJECT_0);
  }
  ~HeldLock() { LetGo(); }
  void LetGo() {
    if (mutex_ == nullptr) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }

 private:
  HANDLE mutex_;
};

// Every memo the monitors converted, written by qvdb eml (the first of each
// box; the rest by the platform call qvdb eml makes, in this process, as a
// process per message is the slow part under the sanitizers) and read by
// Python's email: no defect and every text of its rich text in order; the
// note holds one $MIMETrack value.
void ExpectConvertedMemosWhole(const Boxes& m,
                               const std::vector<std::vector<std::vector<std::string>>>& expected) {
  std::vector<std::string> paths, names;
  std::vector<const std::vector<std::string>*> texts;
  for (size_t b = 0; b < m.boxes().size(); ++b) {
    const std::string& box = m.boxes()[b];
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen(box.c_str(), &db), NOERROR);
    bool through_qvdb = true;
    for (size_t n = 0; n < m.memos(); ++n) {
      const std::string unid_text = UnidOf(1000 * (b + 1) + n);
      const UNID unid = UnidFromText(unid_text);
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
      if (GetItemDataType(note, "Body") != TYPE_MIME_PART) {
        NoteClose(note);
        continue;  // its conversion failed, and said so
      }
      EXPECT_EQ(ItemTextListCount(note, "$MIMETrack"), 1u) << box << " " << unid_text;
      const std::string out = m.dir().File(box + "-" + std::to_string(n) + ".eml");
      if (through_qvdb) {
        NoteClose(note);
        const testing::ProgramRun eml = testing::RunProgram(QVDB_BIN, {"eml", box, unid_text, "--out", out});
        ASSERT_EQ(eml.code, 0) << eml.err;
        through_qvdb = false;
      } else {
        std::string message;
        EXPECT_EQ(NoteMimeMessage(note, "Body", "acme.example", &message), NOERROR);
        NoteClose(note);
        testing::WriteFile(out, message);
      }
      paths.push_back(out);
      names.push_back(box + " " + unid_text);
      texts.push_back(&expected[b][n]);
    }
    DbClose(db);
  }
  ASSERT_FALSE(paths.empty());
  const std::vector<mime_test::Parsed> parsed = mime_test::ParseMessages(paths);
  if (parsed.front().code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(parsed.front().code, 0) << parsed.front().error;
  for (size_t k = 0; k < parsed.size(); ++k) {
    SCOPED_TRACE(names[k]);
    const mime_test::Parsed& p = parsed[k];
    EXPECT_TRUE(p.Defects().empty()) << p.json["defects"].dump();
    EXPECT_EQ(mime_test::MissingInOrder(mime_test::Squeezed(mime_test::VisibleText(p)), *texts[k]),
              std::vector<std::string>{});
  }
  std::printf("%zu converted memos read whole\n", paths.size());
}

TEST(Manager, KeepsOneMonitorPerBoxAndRestartsAKilledOneAfterItsBackOff) {
  const std::vector<std::string> boxes = {"mail1.box", "mail2.box", "mail3.box"};
  Boxes m({"QRVAMultiProcess=1", "QRVADebug=3", "QRVAInternetDomain=acme.example",
           "QRVALockAddin=1", "QRVASemaphoreWait=600"},
          boxes, 20, true);
  if (testing::CorpusRichText().empty()) GTEST_SKIP() << "corpus not present";
  const std::vector<std::vector<std::vector<std::string>>> expected = m.ExpectedTexts();
  HeldLock lock;

  // The first manager starts a monitor per box, says so on its status line
  // while it looks at them, and ends; the monitors go on and wait for the
  // lock at their first memo.
  const WatchedRun first = RunWatched(m.dir(), {});
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.status.count("QVDelvane: Managing monitors"), 1u) << Listed(first.status);
  std::string log = m.Log();
  EXPECT_NE(log.find("QVDelvane: Program started\n"), std::string::npos) << log;
  EXPECT_NE(log.find("QVDelvane: Monitor manager shutdown\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Message Processor:"), std::string::npos) << log;  // it walked nothing
  ASSERT_TRUE(PollUntil([&] { return CountOf(m.Log(), "Attached semephore") >= 3; })) << m.Log();
  std::map<int, std::string> monitors = TaskProcesses(m.dir(), "-mbox");
  std::set<std::string> monitored;
  for (const auto& [pid, box] : monitors) monitored.insert(box);
  EXPECT_EQ(monitors.size(), 3u);
  EXPECT_EQ(monitored, std::set<std::string>(boxes.begin(), boxes.end()));
  // Each monitor's status line names its box.
  for (const auto& [pid, box] : monitors) {
    const std::vector<std::string> status = StatusTexts(m.dir(), pid);
    EXPECT_EQ(status, std::vector<std::string>{"QVDelvane: Monitoring " + box}) << box;
  }

  // A second manager while they work starts none, and manages none.
  size_t mark = m.Log().size();
  const WatchedRun second = RunWatched(m.dir(), {});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.status.count("QVDelvane: Managing monitors"), 0u) << Listed(second.status);
  log = m.Log().substr(mark);
  EXPECT_EQ(log.find("Process monitoring"), std::string::npos) << log;
  for (const std::string& box : boxes)
    EXPECT_NE(log.find("QVDelvane: " + box + " process still alive (process "), std::string::npos)
        << log;
  EXPECT_EQ(TaskProcesses(m.dir(), "-mbox"), monitors);

  // mail2.box's monitor killed: the next manager delays its restart, the
  // one after the back-off restarts that box alone.
  int killed = 0;
  for (const auto& [pid, box] : monitors)
    if (box == "mail2.box") killed = pid;
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(testing::SignalProcess(killed, SIGKILL));
  ASSERT_TRUE(PollUntil([&] { return BoxFree(m.dir(), "mail2.box"); }));
  mark = m.Log().size();
  EXPECT_EQ(m.Run(), 0);
  log = m.Log().substr(mark);
  EXPECT_NE(log.find("QVDelvane: Respawn of mail2.box delayed 1 seconds"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Process monitoring"), std::string::npos) << log;
  // The record: dead, one death, and when the back-off ends.
  long pid = 0, since = 0, deaths = 0, retry = 0;
  ASSERT_EQ(std::sscanf(MonitorRecord(m.dir(), "mail2.box").c_str(), "dead %ld %ld %ld %ld", &pid,
                        &since, &deaths, &retry),
            4)
      << MonitorRecord(m.dir(), "mail2.box");
  EXPECT_EQ(pid, killed);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(retry, since + 1);
  ASSERT_TRUE(PollUntil([&] { return static_cast<long>(std::time(nullptr)) >= retry; }));
  mark = m.Log().size();
  EXPECT_EQ(m.Run(), 0);
  // The new monitor logs on its own time, and waits at its first memo.
  ASSERT_TRUE(PollUntil([&] { return CountOf(m.Log(), "Attached semephore") >= 4; })) << m.Log();
  log = m.Log().substr(mark);
  EXPECT_EQ(CountOf(log, "Process monitoring"), 1u) << log;
  EXPECT_NE(log.find("QVDelvane: Process monitoring mail2.box"), std::string::npos) << log;
  std::map<int, std::string> now = TaskProcesses(m.dir(), "-mbox");
  EXPECT_EQ(now.size(), 3u);
  EXPECT_EQ(now.count(killed), 0u);

  // Let go, the monitors convert their boxes and end cleanly.
  lock.LetGo();
  ASSERT_TRUE(PollUntil([&] { return TaskProcesses(m.dir(), "-mbox").empty(); })) << m.Log();
  log = m.Log();
  for (const std::string& box : boxes) {
    EXPECT_NE(log.find("QVDelvane: Monitor process " + box + " shutdown"), std::string::npos);
    EXPECT_EQ(MonitorRecord(m.dir(), box).rfind("ended ", 0), 0u) << MonitorRecord(m.dir(), box);
    EXPECT_EQ(IntegrityCheck(m.dir().File(box)), "ok");
  }
  // Every memo released and saved once, converted unless its conversion
  // failed; each named once, but the memo the killed monitor had in hand.
  for (size_t b = 0; b < boxes.size(); ++b) {
    const std::vector<MemoState> memos = m.Read(b);
    for (size_t n = 0; n < memos.size(); ++n) {
      SCOPED_TRACE(boxes[b] + " memo " + std::to_string(n));
      EXPECT_TRUE(memos[n].found);
      EXPECT_FALSE(memos[n].holding_items);
      EXPECT_NE(memos[n].routing_state, "HOLD");
      const size_t lines = CountOf(log, kProcessingLine + UnidOf(1000 * (b + 1) + n));
      EXPECT_EQ(lines, b == 1 && n == 0 ? 2u : 1u);
    }
  }
  ExpectConvertedMemosWhole(m, expected);
}

TEST(Manager, AStopEndsEveryMonitor) {
  Boxes m({"QRVAMultiProcess=1", "QRVADebug=1", "QRVALockAddin=1", "QRVASemaphoreWait=600"},
          {"mail1.box", "mail2.box"}, 60, false);
  {
    HeldLock lock;
    EXPECT_EQ(m.Run(), 0);
    ASSERT_TRUE(PollUntil([&] { return CountOf(m.Log(), "Attached semephore") >= 2; }));
    const testing::ProgramRun stop = testing::RunProgram(QVDB_BIN, {"stop", "nQVDelvane64"});
    ASSERT_EQ(stop.code, 0) << stop.err;
  }
  // Each ends at its next poll, within 20 memos.
  ASSERT_TRUE(PollUntil([&] { return TaskProcesses(m.dir(), "-mbox").empty(); })) << m.Log();
  const std::string log = m.Log();
  EXPECT_NE(log.find("QVDelvane: Monitor process mail1.box shutdown"), std::string::npos) << log;
  EXPECT_NE(log.find("QVDelvane: Monitor process mail2.box shutdown"), std::string::npos) << log;
  EXPECT_LE(CountOf(log, kProcessingLine), 2u * 20u);
  EXPECT_TRUE(m.AllFree());
}

// Runs a manager with the given boxes (empty ones) and settings and waits
// until its monitors ended; returns the log.
std::string ManagerRun(const std::vector<std::string>& ini, const std::vector<std::string>& boxes,
                       int* code) {
  Boxes m(ini, boxes, 1, false);
  *code = m.Run();
  EXPECT_TRUE(PollUntil([&] { return TaskProcesses(m.dir(), "-mbox").empty(); }));
  return m.Log();
}

TEST(Manager, StartsMonitorsForTheBoxesThatExist) {
  struct Case {
    std::vector<std::string> ini;
    std::vector<std::string> boxes;
    std::vector<std::string> monitored;  // "Process monitoring" lines
    std::vector<std::string> lines;      // more lines logged
  };
  const Case cases[] = {
      {{"QRVAMultiProcess=1"}, {"mail1.box", "mail2.box"}, {"mail1.box", "mail2.box"}, {}},
      {{"QRVAMultiProcess=1"}, {"mail.box"}, {"mail.box"}, {}},
      {{"QRVAMultiProcess=1"}, {"mail2.box"}, {}, {"QVDelvane: Monitor manager shutdown"}},
      // Switched off: the children end at their own gate.
      {{"QRVAMultiProcess=1", "QRVAEnabled=0", "QRVADebug=1"},
       {"mail1.box"},
       {"mail1.box"},
       {"QVDelvane: Processing disabled", "QVDelvane: Monitor process mail1.box shutdown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boxes.front() + (c.ini.size() > 1 ? " " + c.ini[1] : ""));
    int code = -1;
    const std::string log = ManagerRun(c.ini, c.boxes, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(CountOf(log, "Process monitoring"), c.monitored.size()) << log;
    for (const std::string& box : c.monitored)
      EXPECT_NE(log.find("QVDelvane: Process monitoring " + box + "\n"), std::string::npos) << log;
    for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("Processing rich text email"), std::string::npos) << log;
  }
}

TEST(Manager, AMonitorChildWithoutMultiProcessingWalksTheBoxes) {
  Boxes m({"QRVADebug=1"}, {"mail1.box", "mail2.box"}, 1, false);
  EXPECT_EQ(m.Run({"-mbox", "mail2.box"}), 0);
  const std::string log = m.Log();
  EXPECT_NE(log.find(kProcessingLine + UnidOf(1000)), std::string::npos) << log;
  EXPECT_NE(log.find(kProcessingLine + UnidOf(2000)), std::string::npos) << log;
}

TEST(MonitorFile, RestartRulesByTheRecord) {
  struct Case {
    const char* record;  // the file's content before the look, null for no file
    QVBoxLook look;
    long delay;
    const char* after;  // the record's state after the look
    const char* line;   // a line logged, or null
  };
  const long now = static_cast<long>(std::time(nullptr));
  const std::string running = "running 999999 " + std::to_string(now - 5) + " 0 0\n";
  const std::string third = "running 999999 " + std::to_string(now - 5) + " 2 0\n";
  const std::string many = "running 999999 " + std::to_string(now - 5) + " 40 0\n";
  const std::string dead_waiting =
      "dead 999999 " + std::to_string(now) + " 1 " + std::to_string(now + 100) + "\n";
  const std::string dead_past = "dead 999999 " + std::to_string(now - 10) + " 1 " +
                                std::to_string(now - 1) + "\n";
  const std::string starting_gone = "starting 999999 " + std::to_string(now) + " 0 0\n";
  const std::string starting_here =
      "starting " + std::to_string(getpid()) + " " + std::to_string(now) + " 0 0\n";
  const Case cases[] = {
      {nullptr, QVBoxLook::kStart, 0, "", nullptr},
      {"", QVBoxLook::kStart, 0, "", nullptr},
      {"ended 999999 5 0 0\n", QVBoxLook::kStart, 0, "ended", nullptr},
      {running.c_str(), QVBoxLook::kDelayed, 1, "dead 999999", nullptr},
      {third.c_str(), QVBoxLook::kDelayed, 4, "dead 999999", nullptr},
      {many.c_str(), QVBoxLook::kDelayed, 300, "dead 999999", nullptr},
      {dead_waiting.c_str(), QVBoxLook::kDelayed, 100, "dead", nullptr},
      {dead_past.c_str(), QVBoxLook::kStart, 0, "dead", nullptr},
      {starting_gone.c_str(), QVBoxLook::kStart, 0, "starting", nullptr},
      {starting_here.c_str(), QVBoxLook::kLiving, 0, "starting", nullptr},
      {"\x01garbage\n", QVBoxLook::kStart, 0, "",
       "QVDelvane: The monitor file of mail1.box is damaged; it starts afresh"},
      {"running 12 13\n", QVBoxLook::kStart, 0, "",
       "QVDelvane: The monitor file of mail1.box is damaged; it starts afresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record != nullptr ? c.record : "(no file)");
    testing::TempDataDir dir;
    const std::string file = dir.File("mail1.box.monitor");
    if (c.record != nullptr) testing::WriteFile(file, c.record);
    testing::LogCapture capture;
    QVBoxHold hold;
    long holder = -1, delay = -1;
    EXPECT_EQ(QVLookAtMailBox("mail1.box", &hold, &holder, &delay), c.look);
    EXPECT_NEAR(delay, c.delay, 1);  // a second may turn meanwhile
    EXPECT_EQ(hold.fd >= 0, c.look == QVBoxLook::kStart);
    EXPECT_EQ(testing::ReadFile(file).rfind(c.after, 0), 0u) << testing::ReadFile(file);
    if (c.look == QVBoxLook::kStart) {
      // Held meanwhile: a monitor passes it over.
      QVBoxHold other;
      EXPECT_FALSE(QVHoldMailBox("mail1.box", &other));
      QVRecordMonitorStart(&hold, 4242);
      EXPECT_EQ(testing::ReadFile(file).rfind("starting 4242 ", 0), 0u);
    }
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
    } else {
      EXPECT_EQ(capture.Text().find("monitor file"), std::string::npos) << capture.Text();
    }
  }
}

TEST(MonitorFile, APassHoldsTheBoxAndACleanEndResetsTheBackOff) {
  testing::TempDataDir dir;
  const std::string file = dir.File("mail1.box.monitor");
  testing::WriteFile(file, "dead 77 5 3 6\n");
  QVBoxHold pass;
  ASSERT_TRUE(QVHoldMailBox("MAIL1.BOX", &pass));  // one file whatever the case
  EXPECT_EQ(testing::ReadFile(file).rfind("running " + std::to_string(getpid()) + " ", 0), 0u);
  {
    testing::LogCapture capture;
    QVBoxHold other;
    EXPECT_FALSE(QVHoldMailBox("mail1.box", &other));
    EXPECT_FALSE(other.unusable);  // held by a process: no failure
    EXPECT_TRUE(capture.Contains("QVDelvane: mail1.box is monitored by process " +
                                 std::to_string(getpid()) + "; passed over"));
    long holder = 0, delay = 0;
    EXPECT_EQ(QVLookAtMailBox("mail1.box", &other, &holder, &delay), QVBoxLook::kLiving);
    EXPECT_EQ(holder, static_cast<long>(getpid()));
  }
  QVLetGoMailBox(&pass);
  EXPECT_EQ(testing::ReadFile(file).rfind("ended " + std::to_string(getpid()) + " ", 0), 0u);
  EXPECT_NE(testing::ReadFile(file).find(" 0 0\n"), std::string::npos);
  EXPECT_EQ(QVRespawnDelaySeconds(1), 1);
  EXPECT_EQ(QVRespawnDelaySeconds(2), 2);
  EXPECT_EQ(QVRespawnDelaySeconds(9), 256);
  EXPECT_EQ(QVRespawnDelaySeconds(10), 300);
}

TEST(MonitorFile, AFileThatIsNotThisUsersOwnIsRefused) {
  testing::TempDataDir dir;
  // A link planted where the monitor file goes is never followed.
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("mail1.box.monitor").c_str()), 0);
  testing::LogCapture capture;
  QVBoxHold hold;
  long holder = 0, delay = 0;
  EXPECT_EQ(QVLookAtMailBox("mail1.box", &hold, &holder, &delay), QVBoxLook::kRefused);
  EXPECT_FALSE(QVHoldMailBox("mail1.box", &hold));
  EXPECT_TRUE(hold.unusable);  // the run fails for it
  EXPECT_TRUE(capture.Contains("passed over")) << capture.Text();
  EXPECT_FALSE(OSFileExists(dir.File("elsewhere").c_str()));
  if (geteuid() == 0) {  // another user's file
    std::remove(dir.File("mail1.box.monitor").c_str());
    testing::WriteFile(dir.File("mail1.box.monitor"), "");
    ASSERT_EQ(chown(dir.File("mail1.box.monitor").c_str(), 65534, 65534), 0);
    testing::LogCapture other;
    EXPECT_FALSE(QVHoldMailBox("mail1.box", &hold));
    EXPECT_TRUE(hold.unusable);
    EXPECT_TRUE(other.Contains("is not this user's own file; mail1.box passed over"))
        << other.Text();
  }
}

// -load with several files under QRVAMultiProcess=1: a load child per file.
class LoadChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteFile(dir_.File("body.cdt"), "PARAGRAPH\nTEXT FontID=0x0A000001 \"x\"\n");
    const json all_view = {
        {"class", "view"},
        {"title", "($All)"},
        {"view",
         {{"selection", "SELECT @All"},
          {"columns", json::array({{{"item", "Subject"}, {"title", "Subject"}}})}}}};
    for (int i = 0; i < 12; ++i) {
      const std::string db = std::string(1, static_cast<char>('a' + i)) + ".nsf";
      ImportBox(dir_, db,
                json::array({Memo(static_cast<size_t>(i), "Memo", {CdTextBody("body.cdt")}, false),
                             all_view}));
    }
  }
  testing::TempDataDir dir_{{"QRVAMultiProcess=1", "QRVADebug=1"}};
  std::string Log() const { return testing::ReadFile(dir_.File("qv.log")); }
  // Runs the task with the arguments and waits until n load children ended.
  WatchedRun Run(const std::vector<std::string>& args, size_t children) {
    const WatchedRun run = RunWatched(dir_, args);
    EXPECT_TRUE(PollUntil([&] { return CountOf(Log(), "QVDelvane: Shutdown after ") >= children; }))
        << Log();
    EXPECT_TRUE(PollUntil([&] { return TaskProcesses(dir_, "-load").empty(); }));
    return run;
  }
};

TEST_F(LoadChildren, EachFileGetsAChildWithTheArgumentsBeforeLoad) {
  struct Case {
    std::vector<std::string> args;
    size_t children;
    int code;
    std::vector<std::string> lines;
    const char* status;  // the manager's status line while it looks at its children
  };
  const Case cases[] = {
      {{"-load", "a.nsf", "b.nsf", "c.nsf"},
       3,
       0,
       {"QVDelvane: Shutdown after a.nsf completed", "QVDelvane: Shutdown after b.nsf completed",
        "QVDelvane: Shutdown after c.nsf completed", "QVDelvane: Shutdown\n"},
       "QVDelvane: Managing 3 load processes"},
      // Every argument before -load goes to each child: the view is asked
      // for in each file.
      {{"-scope:view", "V", "-load", "a.nsf", "b.nsf"},
       0,
       0,
       {"Quorvanta Delvane: Unable to open V view for 'a.nsf'",
        "Quorvanta Delvane: Unable to open V view for 'b.nsf'"},
       "QVDelvane: Managing 2 load processes"},
      // Ten children at most: the rest are named, and the run fails.
      {{"-load", "a.nsf", "b.nsf", "c.nsf", "d.nsf", "e.nsf", "f.nsf", "g.nsf", "h.nsf", "i.nsf",
        "j.nsf", "k.nsf", "l.nsf"},
       10,
       1,
       {"QVDelvane: No load process for k.nsf: a run starts at most 10",
        "QVDelvane: No load process for l.nsf: a run starts at most 10",
        "QVDelvane: Shutdown after j.nsf completed"},
       "QVDelvane: Managing 10 load processes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
    std::remove(dir_.File("qv.log").c_str());
    const WatchedRun run = Run(c.args, c.children);
    EXPECT_EQ(run.code, c.code) << Log();
    EXPECT_EQ(run.status.count(c.status), 1u) << Listed(run.status);
    if (c.children == 0)
      EXPECT_TRUE(PollUntil([&] { return CountOf(Log(), "Unable to open V view") >= 2; })) << Log();
    const std::string log = Log();
    for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to spawn"), std::string::npos) << log;
  }
}

// The load manager's status line after its look counts the load children
// still living; a look with none living, or a monitor manager's, leaves it.
TEST(LoadManager, TheStatusLineCountsTheLivingLoadChildren) {
  testing::TempDataDir data;  // where the status file goes
  SetDebugLevel(0);
  DHANDLE module = NULLHANDLE, before = NULLHANDLE;
  TaskGetDefaults(&module, &before);
  const DHANDLE line = TaskCreateStatusLine("Quorvanta");
  TaskSetDefaults(module, line);
  struct Case {
    int living;
    int ended;
    int kind;
    const char* status;
  };
  const Case cases[] = {
      {1, 0, kQVKindLoad, "QVDelvane: Managing 1 load process"},
      {2, 1, kQVKindLoad, "QVDelvane: Managing 2 load processes"},
      {0, 2, kQVKindLoad, "Idle"},
      {2, 0, kQVKindMailMonitor, "Idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.living) + " living, kind " + std::to_string(c.kind));
    TaskSetStatusText(line, "Idle");
    QVJobContext ctx{};
    ctx.process_kind = c.kind;
    QVRunState run{};
    const char* sleeper[] = {"/bin/sleep", "30", nullptr};
    const char* done[] = {"/bin/true", nullptr};
    int slot = 0;
    for (int i = 0; i < c.living; ++i, ++slot)
      run.children.slot[slot] = ProcessStartNoWait("/bin/sleep", sleeper);
    for (int i = 0; i < c.ended; ++i, ++slot) {
      run.children.slot[slot] = ProcessStartNoWait("/bin/true", done);
      ASSERT_NE(run.children.slot[slot], nullptr);
      ASSERT_EQ(WaitForSingleObject(run.children.slot[slot], 10000), WAIT_OBJECT_0);
    }
    for (int i = 0; i < slot; ++i) {
      ASSERT_NE(run.children.slot[i], nullptr);
      run.children.name[i] = "a.nsf";
    }
    run.children.started = slot;
    // A monitor's slot restarted by the look would start this program:
    // the monitor case holds living children only.
    QVLookAtChildren(&ctx, &run);
    EXPECT_EQ(TaskStatusText(line), c.status);
    for (int i = 0; i < c.living; ++i)
      testing::SignalProcess(ProcessId(run.children.slot[i]), SIGKILL);
    for (int i = 0; i < c.living; ++i) WaitForSingleObject(run.children.slot[i], 10000);
    QVCloseChildren(&run);
  }
  TaskSetDefaults(module, before);
  TaskDeleteStatusLine(line);
}

TEST(LoadManager, AnEndedLoadChildIsNotStartedAgain) {
  QVJobContext ctx{};
  ctx.process_kind = kQVKindLoad;
  SetDebugLevel(3);
  struct LevelBack {
    ~LevelBack() { SetDebugLevel(0); }
  } level_back;
  QVRunState run{};
  const char* argv[] = {"/bin/true", nullptr};
  HANDLE ended = ProcessStartNoWait("/bin/true", argv);
  ASSERT_NE(ended, nullptr);
  ASSERT_EQ(WaitForSingleObject(ended, 10000), WAIT_OBJECT_0);
  run.children.slot[0] = ended;
  run.children.name[0] = "a.nsf";
  run.children.started = 1;
  testing::LogCapture capture;
  QVLookAtChildren(&ctx, &run);
  EXPECT_EQ(run.children.slot[0], ended);  // left alone
  EXPECT_EQ(run.children.started, 1);
  EXPECT_EQ(capture.Text().find("process still alive"), std::string::npos);
  QVCloseChildren(&run);
  EXPECT_EQ(run.children.slot[0], nullptr);
}

}  // namespace
}  // namespace qv::mailbox_test
