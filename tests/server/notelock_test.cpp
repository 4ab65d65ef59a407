// The note lock: the named mutex that serialises the conversion of a note
// across the task's processes. In one process (switched off, taken and given
// back, a wait cut to its cap, a stale or foreign object), and across real
// processes of nQVDelvane64: a holder that keeps it past the wait, a holder
// killed while holding it, QRVALockAddin 0, and two -convert jobs at once
// over one database of corpus memos.
#include "server/notelock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../export/mime_test_support.h"
#include "mailbox_support.h"
#include "platform/env.h"

namespace qv::mailbox_test {
namespace {

constexpr char kAttached[] = "Quorvanta Delvane: Attached semephore, but not initial owner";
constexpr char kTimeout[] = "Quorvanta Delvane: Locked semaphore timeout - proceeding [pid=";
constexpr char kAbandoned[] =
    "Quorvanta Delvane: Locked semaphore thread abandoned - proceeding [pid=";
constexpr char kSemaphore[] = "emaphore";  // in every line of the lock
constexpr char kChanged[] = "changed by another process; left to it";

std::string ObjectPath() { return "/dev/shm" + NamedObjectName(kQVDisplayName); }
bool ObjectExists() {
  struct stat st {};
  return ::stat(ObjectPath().c_str(), &st) == 0;
}

// Polls (at most 60 s) until the file holds the text count times.
bool WaitForText(const std::string& path, const std::string& text, size_t count = 1) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (CountOf(testing::ReadFile(path), text) < count) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(NoteLock, InOneProcessByTheWaitSetting) {
  struct Case {
    const char* wait;  // QRVASemaphoreWait, null when absent
    int locked;
    const char* line;  // a line logged, or null for none
  };
  const Case cases[] = {
      {nullptr, 0, nullptr},
      {"0", 0, nullptr},
      {"-5", 0, nullptr},
      {"2", 1, nullptr},
      {"99999", 1, "Quorvanta Delvane: QRVASemaphoreWait of 99999 seconds is cut to 3600 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait != nullptr ? c.wait : "(absent)");
    std::vector<std::string> ini;
    if (c.wait != nullptr) ini.push_back(std::string("QRVASemaphoreWait=") + c.wait);
    testing::TempDataDir dir(ini);
    testing::LogCapture capture;
    HANDLE lock = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(LockNoteSemaphore(&lock), c.locked);
    EXPECT_EQ(lock != nullptr, c.locked == 1);
    EXPECT_EQ(ObjectExists(), c.locked == 1);  // nothing made when switched off
    UnlockNoteSemaphore(&lock, c.locked);
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(ObjectExists());  // the name went with the last handle
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.Contains(c.line)) << capture.Text();
      // Said once per process.
      LockNoteSemaphore(&lock);
      UnlockNoteSemaphore(&lock, 1);
      EXPECT_EQ(CountOf(capture.Text(), c.line), 1u);
    } else {
      EXPECT_EQ(capture.Text().find(kSemaphore), std::string::npos) << capture.Text();
    }
  }
}

TEST(NoteLock, AHandleLeftWithoutTheLockIsForgottenWithALine) {
  testing::TempDataDir dir({"QRVASemaphoreWait=1"});
  HANDLE other = CreateMutexA(nullptr, 0, kQVDisplayName);
  ASSERT_NE(other, nullptr);
  testing::LogCapture capture;
  HANDLE lock = other;
  UnlockNoteSemaphore(&lock, 0);
  EXPECT_EQ(lock, nullptr);
  EXPECT_TRUE(capture.Contains("Quorvanta Delvane: Semaphore not locked, but semaphore handle exists."));
  EXPECT_TRUE(CloseHandle(other));  // not closed by the unlock
}

TEST(NoteLock, AnObjectLeftHalfMadeIsReplacedAndAForeignOneNeverUsed) {
  testing::TempDataDir dir({"QRVASemaphoreWait=1"});
  // A creator killed before it set the object up leaves it empty.
  int fd = open(ObjectPath().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    testing::LogCapture capture;
    HANDLE lock = nullptr;
    EXPECT_EQ(LockNoteSemaphore(&lock), 1);
    UnlockNoteSemaphore(&lock, 1);
    EXPECT_EQ(capture.Text().find(kSemaphore), std::string::npos) << capture.Text();
  }
  // One that others may write is refused: the note goes on unlocked.
  fd = open(ObjectPath().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchmod(fd, 0666), 0);
  close(fd);
  {
    testing::LogCapture capture;
    HANDLE lock = nullptr;
    EXPECT_EQ(LockNoteSemaphore(&lock), 0);
    EXPECT_EQ(lock, nullptr);
    EXPECT_TRUE(capture.Contains(
        "Quorvanta Delvane: Unable to attach to semephore - proceeding with processing"));
  }
  std::remove(ObjectPath().c_str());
}

// A data directory with a database of n corpus memos ("db.nsf"; none when
// the corpus is absent), whose memos' sequence numbers are kept.
class LockedJobs : public ::testing::Test {
 protected:
  void Make(const std::vector<std::string>& ini, size_t memos) {
    corpus_ = testing::CorpusRichText();
    if (corpus_.empty()) GTEST_SKIP() << "corpus not present";
    if (corpus_.size() > memos) corpus_.resize(memos);
    dir_.reset();  // its NOTES.INI setting goes before the next one's
    dir_ = std::make_unique<testing::TempDataDir>(ini);
    mime_test::ImportCorpusMemos(corpus_, dir_->File("db.nsf"));
    imported_ = Read();
  }
  std::vector<MemoState> Read() const {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen("db.nsf", &db), NOERROR);
    std::vector<MemoState> out;
    for (size_t n = 0; n < corpus_.size(); ++n)
      out.push_back(ReadMemo(db, mime_test::CorpusMemoUnidText(n)));
    DbClose(db);
    return out;
  }
  int StartConvert() const {
    return testing::StartProgram(QV_TASK_BIN,
                                 {"=" + dir_->ini_path(), "-scope:all", "-convert", "db.nsf"});
  }
  std::string Log() const { return testing::ReadFile(dir_->File("qv.log")); }
  // Every memo was saved at most once, and converted exactly when saved.
  // Returns how many were converted.
  size_t ConvertedOnce() const {
    size_t converted = 0;
    const std::vector<MemoState> now = Read();
    for (size_t n = 0; n < now.size(); ++n) {
      const bool mime = now[n].body_type == TYPE_MIME_PART;
      EXPECT_EQ(now[n].sequence, imported_[n].sequence + (mime ? 1 : 0)) << n;
      converted += mime ? 1 : 0;
    }
    return converted;
  }

  std::vector<testing::CorpusRichTextItem> corpus_;
  std::unique_ptr<testing::TempDataDir> dir_;
  std::vector<MemoState> imported_;
};

TEST_F(LockedJobs, AHolderPastTheWaitGivesTheTimeOutLineAndTheNotesConvertUnlocked) {
  Make({"QRVALockAddin=1", "QRVASemaphoreWait=1"}, 2);
  if (IsSkipped()) return;
  // This process holds the lock for the whole job.
  HANDLE held = CreateMutexA(nullptr, 0, kQVDisplayName);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
  const int pid = StartConvert();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(testing::WaitProgram(pid), 0) << Log();
  EXPECT_TRUE(ReleaseMutex(held));
  EXPECT_TRUE(CloseHandle(held));
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, kAttached), corpus_.size()) << log;
  const std::regex line(R"(Locked semaphore timeout - proceeding \[pid=(\d+) tid=(\d+)\])");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, line)) << log;
  EXPECT_EQ(m[1].str(), std::to_string(pid));
  EXPECT_EQ(CountOf(log, kTimeout), corpus_.size());
  EXPECT_EQ(ConvertedOnce(), corpus_.size());
}

TEST_F(LockedJobs, TheTaskLeavesTheLockAloneWithoutLockAddinOrWait) {
  for (const char* ini : {"QRVALockAddin=0", "QRVASemaphoreWait=0"}) {
    SCOPED_TRACE(ini);
    Make({ini, std::string(ini).find("Addin") != std::string::npos ? "QRVASemaphoreWait=5"
                                                                  : "QRVALockAddin=1"},
         2);
    if (IsSkipped()) return;
    // Held here: a task that touched it would say so, or wait.
    HANDLE held = CreateMutexA(nullptr, 0, kQVDisplayName);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
    EXPECT_EQ(testing::WaitProgram(StartConvert()), 0);
    ReleaseMutex(held);
    CloseHandle(held);
    EXPECT_EQ(Log().find(kSemaphore), std::string::npos) << Log();
    EXPECT_EQ(ConvertedOnce(), corpus_.size());
  }
}

// The platform's test add-in, started with this data directory's NOTES.INI.
int StartAddin(const testing::TempDataDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"=" + dir.ini_path()};
  all.insert(all.end(), args.begin(), args.end());
  return testing::StartProgram(QV_TEST_ADDIN, all);
}

TEST_F(LockedJobs, AHolderKilledWhileHoldingIsAbandonedAndTheLockServesAgain) {
  Make({"QRVALockAddin=1", "QRVASemaphoreWait=60"}, 1);
  if (IsSkipped()) return;
  const int holder = StartAddin(*dir_, {"hold", kQVDisplayName});
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(WaitForText(dir_->File("holding"), "1"));
  const int job = StartConvert();
  ASSERT_GT(job, 0);
  ASSERT_TRUE(WaitForText(dir_->File("qv.log"), kAttached)) << Log();
  ASSERT_TRUE(testing::SignalProcess(holder, SIGKILL));
  EXPECT_EQ(testing::WaitProgram(holder), 128 + SIGKILL);
  EXPECT_EQ(testing::WaitProgram(job), 0) << Log();
  EXPECT_EQ(CountOf(Log(), kAbandoned), 1u) << Log();
  EXPECT_EQ(ConvertedOnce(), 1u);
  // Taken over and given back whole: free for the next one.
  testing::LogCapture capture;
  HANDLE lock = nullptr;
  EXPECT_EQ(LockNoteSemaphore(&lock), 1);
  UnlockNoteSemaphore(&lock, 1);
  EXPECT_EQ(capture.Text().find(kSemaphore), std::string::npos) << capture.Text();
  EXPECT_FALSE(ObjectExists());
}

TEST_F(LockedJobs, TwoConvertJobsAtOnceConvertEveryMemoOnce) {
  // A wait long enough that a loaded machine never times out: the test is
  // about processes meeting on one note, not about the wait.
  Make({"QRVALockAddin=1", "QRVASemaphoreWait=120", "QRVAInternetDomain=acme.example"}, 40);
  if (IsSkipped()) return;
  // Both jobs are let go together at the first memo, so they meet there.
  HANDLE gate = CreateMutexA(nullptr, 0, kQVDisplayName);
  ASSERT_NE(gate, nullptr);
  ASSERT_EQ(WaitForSingleObject(gate, 0), WAIT_OBJECT_0);
  const int first = StartConvert();
  const int second = StartConvert();
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_TRUE(WaitForText(dir_->File("qv.log"), kAttached, 2)) << Log();
  EXPECT_TRUE(ReleaseMutex(gate));
  EXPECT_TRUE(CloseHandle(gate));
  // A corpus memo the converter cannot convert yet fails in both, which
  // then end alike.
  const int first_code = testing::WaitProgram(first);
  EXPECT_EQ(testing::WaitProgram(second), first_code) << Log();
  const std::string log = Log();
  EXPECT_GE(CountOf(log, kChanged), 1u) << log;
  EXPECT_TRUE(log.find("was left to another process") != std::string::npos ||
              log.find("were left to other processes") != std::string::npos)
      << log;
  EXPECT_EQ(log.find(kTimeout), std::string::npos) << log;
  // What the two jobs say they converted is what the database holds, each
  // memo once (a memo whose conversion fails fails in both and stays).
  const std::regex summary(R"(documents processed in .*?\. (\d+) converted from rich text)");
  size_t said = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), summary), end; it != end; ++it)
    said += std::stoul((*it)[1].str());
  EXPECT_EQ(CountOf(log, "converted from rich text"), 2u);
  const size_t converted = ConvertedOnce();
  EXPECT_EQ(converted, said) << log;
  EXPECT_GT(converted, corpus_.size() / 2);
  EXPECT_EQ(IntegrityCheck(dir_->File("db.nsf")), "ok");
}

}  // namespace
}  // namespace qv::mailbox_test
