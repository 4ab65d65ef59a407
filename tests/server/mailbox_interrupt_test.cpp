// nQVDelvane64 interrupted in the middle of a pass over a mail box of held
// memos: killed outright (SIGKILL), or asked to stop with qvdb stop. The
// database stays sound, every memo is whole (converted and released, or
// still held as it came), and the next run converts exactly the rest.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mailbox_support.h"

namespace qv::mailbox_test {
namespace {

constexpr char kBody[] =
    "PARAGRAPH\nTEXT FontID=0x0A000001 \"Held until the task has converted it.\"\n"
    "PARAGRAPH\nTEXT FontID=0x0A010001 \"A second paragraph in bold.\"\n";
constexpr char kProcessing[] = "Processing rich text email";
// The most memos the pass saves in one transaction: it commits before each
// stop poll, after every 20 documents.
constexpr size_t kGroup = 20;

// A data directory with one mail box of held memos.
class HeldBox {
 public:
  explicit HeldBox(size_t memos) : dir_({"QRVADebug=1", "QRVAInternetDomain=acme.example"}),
                                   memos_(memos) {
    testing::WriteFile(dir_.File("body.cdt"), kBody);
    json notes = json::array();
    for (size_t n = 0; n < memos; ++n)
      notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("body.cdt")}, true));
    ImportBox(dir_, "mail.box", notes);
    imported_ = Read();
  }

  std::vector<MemoState> Read() const {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen("mail.box", &db), NOERROR);
    std::vector<MemoState> out;
    for (size_t n = 0; n < memos_; ++n) out.push_back(ReadMemo(db, UnidOf(n)));
    DbClose(db);
    return out;
  }

  std::string Log() const { return testing::ReadFile(dir_.File("qv.log")); }

  // Starts the task and waits until the log names `seen` memos of this run
  // (or the task ends); then `interrupt` runs. Returns the exit code and the
  // number of memos the log named right after the interrupt.
  template <typename Interrupt>
  int RunUntil(size_t seen, Interrupt interrupt, size_t* seen_at_interrupt) {
    const size_t earlier = CountOf(Log(), kProcessing);
    const int pid = testing::StartProgram(QV_TASK_BIN, {"=" + dir_.ini_path()});
    EXPECT_GT(pid, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    size_t now = 0;
    for (;;) {
      now = CountOf(Log(), kProcessing) - earlier;
      if (now >= seen || std::chrono::steady_clock::now() > give_up) break;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {  // ended before it was interrupted
        ADD_FAILURE() << "the task ended after " << now << " memos";
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    interrupt(pid);
    *seen_at_interrupt = CountOf(Log(), kProcessing) - earlier;
    return testing::WaitProgram(pid);
  }

  int Run() const {
    return testing::RunProgram(QV_TASK_BIN, {"=" + dir_.ini_path()}).code;
  }

  const testing::TempDataDir& dir() const { return dir_; }
  const std::vector<MemoState>& imported() const { return imported_; }

 private:
  testing::TempDataDir dir_;
  size_t memos_;
  std::vector<MemoState> imported_;
};

// Each memo either converted and released, or still held exactly as it was
// imported; the count of each comes back.
void ExpectWhole(const std::vector<MemoState>& memos, const std::vector<MemoState>& imported,
                 size_t* converted, size_t* held) {
  *converted = 0;
  *held = 0;
  for (size_t n = 0; n < memos.size(); ++n) {
    SCOPED_TRACE(n);
    const MemoState& m = memos[n];
    ASSERT_TRUE(m.found);
    EXPECT_FALSE(m.body.empty());
    EXPECT_FALSE(m.mixed_body);
    EXPECT_EQ(m.missing_attachments, std::vector<std::string>{});
    if (m.body_type == TYPE_MIME_PART) {
      EXPECT_EQ(m.version, "4.6");
      EXPECT_FALSE(m.holding_items);
      EXPECT_EQ(m.routing_state, "");
      ++*converted;
    } else {
      EXPECT_EQ(m.body_type, TYPE_COMPOSITE);
      EXPECT_EQ(m.body, imported[n].body);
      EXPECT_EQ(m.sequence, imported[n].sequence);
      EXPECT_TRUE(m.holding_items);
      ++*held;
    }
  }
}

// The memos converted are the first `converted` of the box: the pass goes
// in note order and commits its groups in that order.
void ExpectConvertedFirst(const std::vector<MemoState>& memos, size_t converted) {
  for (size_t n = 0; n < memos.size(); ++n)
    EXPECT_EQ(memos[n].body_type == TYPE_MIME_PART, n < converted) << n;
}

// The second run converts the memos still held and leaves the others as
// they are.
void ExpectTheRestConverted(const HeldBox& box, const std::vector<MemoState>& first,
                            size_t held) {
  const size_t earlier = CountOf(box.Log(), kProcessing);
  EXPECT_EQ(box.Run(), 0);
  EXPECT_EQ(CountOf(box.Log(), kProcessing) - earlier, held);
  const std::vector<MemoState> second = box.Read();
  size_t converted = 0, still_held = 0;
  ExpectWhole(second, box.imported(), &converted, &still_held);
  EXPECT_EQ(still_held, 0u);
  for (size_t n = 0; n < second.size(); ++n) {
    if (first[n].body_type == TYPE_MIME_PART) {  // converted once, never again
      EXPECT_EQ(second[n].sequence, first[n].sequence) << n;
    }
  }
}

TEST(MailBoxInterrupted, KilledHalfWayTheBoxIsSoundAndTheNextRunConvertsTheRest) {
  constexpr size_t kMemos = 2000;
  HeldBox box(kMemos);
  size_t seen = 0;
  const int code = box.RunUntil(kMemos / 2, [](int pid) { kill(pid, SIGKILL); }, &seen);
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_EQ(IntegrityCheck(box.dir().File("mail.box")), "ok");
  const std::vector<MemoState> first = box.Read();
  size_t converted = 0, held = 0;
  ExpectWhole(first, box.imported(), &converted, &held);
  // Each memo's line comes before its conversion, and the saves land in
  // groups: the memos of the group open when the kill came (the one in hand
  // among them) are still held.
  EXPECT_GE(converted + kGroup, seen);
  EXPECT_LE(converted, seen);
  ExpectConvertedFirst(first, converted);
  EXPECT_GE(seen, kMemos / 2);
  EXPECT_GT(held, 0u);
  ExpectTheRestConverted(box, first, held);
}

TEST(MailBoxInterrupted, KillsInTheMiddleOfGroupsLoseOnlyTheOpenGroupNeverAConvertedMemo) {
  constexpr size_t kMemos = 240;
  HeldBox box(kMemos);
  // Kills after a seeded number of memos, none at a group's end; after each,
  // the box against the model: the first `converted` memos converted (no
  // fewer than before: a committed group stays), the rest held and whole.
  std::mt19937 random(4711);
  std::uniform_int_distribution<size_t> memos_seen(1, 3 * kGroup);
  size_t converted = 0;
  std::vector<MemoState> last = box.imported();
  for (int kill_number = 0; kill_number < 4; ++kill_number) {
    size_t wanted = memos_seen(random);
    if (wanted % kGroup == 0) ++wanted;
    SCOPED_TRACE("kill " + std::to_string(kill_number) + " after " + std::to_string(wanted));
    size_t seen = 0;
    EXPECT_EQ(box.RunUntil(wanted, [](int pid) { kill(pid, SIGKILL); }, &seen), 128 + SIGKILL);
    EXPECT_EQ(IntegrityCheck(box.dir().File("mail.box")), "ok");
    const std::vector<MemoState> now = box.Read();
    size_t now_converted = 0, held = 0;
    ExpectWhole(now, box.imported(), &now_converted, &held);
    ExpectConvertedFirst(now, now_converted);
    EXPECT_GE(now_converted, converted);
    EXPECT_LE(now_converted, converted + seen);
    EXPECT_GE(now_converted + kGroup, converted + seen);
    for (size_t n = 0; n < converted; ++n) EXPECT_EQ(now[n].sequence, last[n].sequence) << n;
    converted = now_converted;
    last = now;
  }
  size_t converted_now = 0, held = 0;
  ExpectWhole(last, box.imported(), &converted_now, &held);
  ExpectTheRestConverted(box, last, held);
}

TEST(MailBoxInterrupted, AStopEndsThePassWithinTwentyMemosAndTheNextRunConvertsTheRest) {
  constexpr size_t kMemos = 300;
  HeldBox box(kMemos);
  size_t seen = 0;
  const int code = box.RunUntil(
      50,
      [](int) {
        const testing::ProgramRun stop = testing::RunProgram(QVDB_BIN, {"stop", "nQVDelvane64"});
        EXPECT_EQ(stop.code, 0) << stop.err;
      },
      &seen);
  EXPECT_EQ(code, 0);
  const std::string log = box.Log();
  EXPECT_NE(log.find("QVDelvane: Monitor manager shutdown\n"), std::string::npos) << log;
  const size_t handled = CountOf(log, kProcessing);
  EXPECT_LE(handled, seen + 20);
  EXPECT_EQ(handled % 20, 0u);  // the pass ends at its poll after every 20 memos
  const std::vector<MemoState> first = box.Read();
  size_t converted = 0, held = 0;
  ExpectWhole(first, box.imported(), &converted, &held);
  EXPECT_EQ(converted, handled);
  EXPECT_EQ(held, kMemos - handled);
  // While the stop file stands the task stops before its pass; removed, the
  // next run converts the rest.
  std::remove(box.dir().File("nQVDelvane64.stop").c_str());
  ExpectTheRestConverted(box, first, held);
}

}  // namespace
}  // namespace qv::mailbox_test
