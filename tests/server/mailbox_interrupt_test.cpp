// nQVDelvane64 interrupted in the middle of a pass over a mail box of held
// memos: killed outright (SIGKILL), or asked to stop with qvdb stop. The
// database stays sound, every memo is whole (converted and released, or
// still held as it came), and the next run converts exactly the rest. A
// second task started on a box in use passes it over.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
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

// Held memos with the short two-paragraph body.
json ShortMemos(size_t memos) {
  json notes = json::array();
  for (size_t n = 0; n < memos; ++n)
    notes.push_back(Memo(n, "Memo " + std::to_string(n), {CdTextBody("body.cdt")}, true));
  return notes;
}

// The import file of a box of `memos` held short memos, as text: each memo
// the first one's JSON with its universal id and subject put in. Building
// tens of thousands of JSON values in this unoptimized test program costs
// more than the pass over them.
std::string ShortMemosText(size_t memos) {
  const std::string first = Memo(0, "Memo 0", {CdTextBody("body.cdt")}, true).dump();
  const std::string unid = UnidOf(0), subject = "\"Memo 0\"";
  const size_t unid_at = first.find(unid), subject_at = first.find(subject);
  EXPECT_NE(unid_at, std::string::npos);
  EXPECT_NE(subject_at, std::string::npos);
  std::string text = "{\"notes\":[";
  text.reserve(memos * (first.size() + 8));
  for (size_t n = 0; n < memos; ++n) {
    std::string memo = first;
    if (unid_at < subject_at) {
      memo.replace(subject_at, subject.size(), "\"Memo " + std::to_string(n) + "\"");
      memo.replace(unid_at, unid.size(), UnidOf(n));
    } else {
      memo.replace(unid_at, unid.size(), UnidOf(n));
      memo.replace(subject_at, subject.size(), "\"Memo " + std::to_string(n) + "\"");
    }
    if (n > 0) text += ',';
    text += memo;
  }
  return text + "]}";
}

// mail.box of the data directory made of `memos` held short memos (their
// body in body.cdt beside it).
void ImportShortMemos(const testing::TempDataDir& dir, size_t memos) {
  testing::WriteFile(dir.File("mail.box.json"), ShortMemosText(memos));
  ASSERT_EQ(testing::RunQvdb({"create", "mail.box"}).code, 0);
  const testing::ProgramRun imported = testing::RunQvdb({"import", "mail.box", dir.File("mail.box.json")});
  ASSERT_EQ(imported.code, 0) << imported.err;
}

// The occurrences of a text in a growing log since the counter was made.
// Each Count() reads only what was appended since the one before: the log
// of many runs grows long, and a run's memo lines are counted every few
// milliseconds while it goes.
class LogCounter {
 public:
  LogCounter(std::string path, std::string piece) : path_(std::move(path)), piece_(std::move(piece)) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    offset_ = error ? 0 : static_cast<long>(size);
  }

  size_t Count() {
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (file == nullptr) return count_;
    if (std::fseek(file, offset_, SEEK_SET) == 0) {
      char buffer[65536];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        pending_.append(buffer, n);
        offset_ += static_cast<long>(n);
      }
    }
    std::fclose(file);
    count_ += CountOf(pending_, piece_);
    // The end that may be the start of an occurrence not yet written whole.
    const size_t keep = std::min(pending_.size(), piece_.size() - 1);
    pending_.erase(0, pending_.size() - keep);
    return count_;
  }

 private:
  std::string path_, piece_;
  long offset_ = 0;
  std::string pending_;
  size_t count_ = 0;
};

// A data directory with one mail box of held memos (their record texts in
// the files named `files` beside it).
class HeldBox {
 public:
  explicit HeldBox(size_t memos) : dir_(IniLines({})), memos_(memos) {
    testing::WriteFile(dir_.File("body.cdt"), kBody);
    ImportShortMemos(dir_, memos);
    imported_ = Read();
  }
  HeldBox(const json& notes, const std::vector<std::pair<std::string, std::string>>& files,
          const std::vector<std::string>& ini = {})
      : dir_(IniLines(ini)), memos_(notes.size()) {
    testing::WriteFile(dir_.File("body.cdt"), kBody);
    for (const auto& [name, text] : files) testing::WriteFile(dir_.File(name), text);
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
    LogCounter lines(dir_.File("qv.log"), kProcessing);
    const int pid = testing::StartProgram(QV_TASK_BIN, {"=" + dir_.ini_path()});
    if (pid <= 0) {
      ADD_FAILURE() << "the task did not start";
      return -1;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    size_t now = 0;
    for (;;) {
      now = lines.Count();
      if (now >= seen || std::chrono::steady_clock::now() > give_up) break;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {  // ended before it was interrupted
        ADD_FAILURE() << "the task ended after " << now << " memos";
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    interrupt(pid);
    *seen_at_interrupt = lines.Count();
    return testing::WaitProgram(pid);
  }

  int Run() const {
    return testing::RunProgram(QV_TASK_BIN, {"=" + dir_.ini_path()}).code;
  }

  const testing::TempDataDir& dir() const { return dir_; }
  const std::vector<MemoState>& imported() const { return imported_; }

 private:
  static std::vector<std::string> IniLines(std::vector<std::string> more) {
    more.insert(more.begin(), {"QRVADebug=1", "QRVAInternetDomain=acme.example"});
    return more;
  }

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
  // Half of the box is seconds of conversion still to go when the kill
  // comes, for a task many times quicker than the test's poll of the log.
  constexpr size_t kMemos = 1000;
  HeldBox box(kMemos);
  size_t seen = 0;
  const int code = box.RunUntil(
      kMemos / 2, [](int pid) { testing::SignalProcess(pid, SIGKILL); }, &seen);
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

// While a pass runs: qvdb status shows the task's line, and a setting
// changed in NOTES.INI takes effect within the pass, at the check after the
// group in hand. QRVADebug turned from 1 to 0 after 40 memos: the memo
// lines stop within two groups of the change, and the pass converts every
// memo all the same.
TEST(MailBoxInterrupted, ASettingChangedDuringAPassTakesEffectAtTheNextGroup) {
  constexpr size_t kMemos = 400;
  HeldBox box(kMemos);
  size_t seen = 0;
  testing::ProgramRun status;
  int task = 0;
  const int code = box.RunUntil(
      40,
      [&](int pid) {
        task = pid;
        status = testing::RunProgram(QVDB_BIN, {"status"});
        testing::WriteFile(box.dir().ini_path(), "[Notes]\nDirectory=" + box.dir().path() +
                                                     "\nQRVADebug=0\nQRVAInternetDomain=acme.example\n");
      },
      &seen);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(status.code, 0) << status.err;
  const std::string file = "== nQVDelvane64-" + std::to_string(task) + ".status\n";
  const size_t at = status.out.find(file);
  ASSERT_NE(at, std::string::npos) << status.out;
  EXPECT_NE(status.out.find("QVDelvane: Converting mail.box: ", at), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(" of 400 memos, ", at), std::string::npos) << status.out;

  const size_t lines = CountOf(box.Log(), kProcessing);
  EXPECT_GE(lines, seen);
  EXPECT_LE(lines, seen + 2 * kGroup) << "memo lines went on after the change";
  const std::vector<MemoState> after = box.Read();
  size_t converted = 0, held = 0;
  ExpectWhole(after, box.imported(), &converted, &held);
  EXPECT_EQ(converted, kMemos);
}

// The seconds of a log line's time stamp ("2024-03-01 10:14:58 [..."), from
// the start of its day.
long StampSeconds(const std::string& line) {
  return std::stol(line.substr(11, 2)) * 3600 + std::stol(line.substr(14, 2)) * 60 +
         std::stol(line.substr(17, 2));
}

// A long pass at the default debug level, as a newcomer runs it: it writes a
// progress line at least every ten seconds, each with the memos looked at,
// the box's total, the converted and the rate; qvdb status shows the same
// figures while it runs; and a stop ends the pass with the count of memos
// that stay held, the count qvdb search finds. (A suite of its own: its
// ctest run is timed apart from the interruptions above.)
TEST(MailBoxProgress, ALongPassShowsItsProgressAndAStopSaysWhatStaysHeld) {
  // Enough memos that the pass is still running at its second progress
  // line, twenty seconds in, on a quick machine too.
  constexpr size_t kMemos = 50000;
  const std::string total = std::to_string(kMemos);
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example"});
  testing::WriteFile(dir.File("body.cdt"), kBody);
  ASSERT_EQ(ShortMemosText(3), json({{"notes", ShortMemos(3)}}).dump());
  ASSERT_NO_FATAL_FAILURE(ImportShortMemos(dir, kMemos));
  const std::string log_file = dir.File("qv.log");
  const int pid = testing::StartProgram(QV_TASK_BIN, {"=" + dir.ini_path()});
  ASSERT_GT(pid, 0);
  const std::string progress = "QVDelvane: mail.box: ";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  bool ended = false;
  int code = -1;
  // Two progress lines, so that the time between them is seen.
  while (CountOf(testing::ReadFile(log_file), progress) < 2) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(ended) << "the pass ended before its first progress line: " << testing::ReadFile(log_file);
  const testing::ProgramRun status = testing::RunProgram(QVDB_BIN, {"status"});
  const testing::ProgramRun stop = testing::RunProgram(QVDB_BIN, {"stop", "nQVDelvane64"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  code = testing::WaitProgram(pid);
  std::filesystem::remove(dir.File("nQVDelvane64.stop"));
  EXPECT_EQ(code, 0);

  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_TRUE(std::regex_search(status.out, std::regex(R"(QVDelvane: Converting mail\.box: \d+ of )" + total + R"( memos, [0-9.]+ a second)")))
      << status.out;
  // Every progress line with its figures, none more than ten seconds after
  // the line before: the line comes after the memo that passes the ten
  // seconds, so the stamps (whole seconds) may be 11 apart, and one more on
  // a machine so busy that a memo and its save group take a second.
  const std::string log = testing::ReadFile(log_file);
  const std::regex line_form(R"(QVDelvane: mail\.box: (\d+) of )" + total +
                             R"( memos looked at, (\d+) converted, [0-9.]+ a second$)");
  std::istringstream lines(log);
  long last = -1;
  size_t progress_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(progress) == std::string::npos) continue;
    if (last >= 0) EXPECT_LE(StampSeconds(line) - last, 12) << line;
    last = StampSeconds(line);
    ++progress_lines;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, line_form)) << line;
  }
  EXPECT_GE(progress_lines, 2u);
  // The summary: the rate, and the memos that stay held as the box and
  // qvdb search count them.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(Message Processor: 1 mail box walked, (\d+) memos looked at, .* \(([0-9.]+) memos a second\); stopped: (\d+) memos stay held)")))
      << log;
  const size_t looked_at = std::stoul(m[1]), stay_held = std::stoul(m[3]);
  EXPECT_LT(looked_at, kMemos);
  EXPECT_EQ(looked_at + stay_held, kMemos);
  const testing::ProgramRun search =
      testing::RunProgram(QVDB_BIN, {"search", "mail.box", "SELECT @IsAvailable(QRVARoutingState)"});
  EXPECT_EQ(search.err, std::to_string(stay_held) + " notes\n");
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
    EXPECT_EQ(box.RunUntil(
                  wanted, [](int pid) { testing::SignalProcess(pid, SIGKILL); }, &seen),
              128 + SIGKILL);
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

// The sequence number of every note of a database file, by universal id.
std::map<std::string, long> Sequences(const std::string& file) {
  std::map<std::string, long> out;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT unid, sequence FROM notes", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = sqlite3_column_int64(st, 1);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// The attachment objects of a database file that no living note owns, and
// their bytes: "0 objects, 0 bytes" when there are none.
std::string UnownedObjects(const std::string& file) {
  std::string result = "cannot read";
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db,
                         "SELECT count(*), coalesce(sum(length(data)), 0) FROM objects WHERE "
                         "owner_note IS NULL OR owner_note NOT IN "
                         "(SELECT note_id FROM notes WHERE deleted = 0)",
                         -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    result = std::to_string(sqlite3_column_int64(st, 0)) + " objects, " +
             std::to_string(sqlite3_column_int64(st, 1)) + " bytes";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return result;
}

// The files of a folder whose names hold `piece`.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& piece) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.find(piece) != std::string::npos) names.push_back(name);
  }
  return names;
}

// Thirty kills at seeded moments over a box whose memos are short, long
// enough to spill their HTML into an attachment, or long and failing after
// the spill (a button the renderer does not draw). After each kill the box
// is sound, no memo was saved more than once and no attachment object is
// left without its memo; after the last, one run ends every hold: each memo
// saved exactly once (converted, or released whole), no spill file of the
// killed processes left in the temporary directory, and no status line of
// theirs shown by qvdb status.
TEST(MailBoxInterrupted, ThirtyKillsLoseNoMailConvertNoneTwiceAndLeaveNothingBehind) {
  constexpr int kKills = 30;
  // Every memo a killed pass saved stays saved, so each kill can take up to
  // the 25 memos it waits for and those in flight: the box must still hold
  // held memos at the last kill.
  constexpr size_t kMemos = 1000;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<json> spilling, failing;
  for (int from = 0; from < 1200; from += 400) {
    const std::string name = "long" + std::to_string(from) + ".cdt";
    files.emplace_back(name, Paragraphs(from, from + 400));
    spilling.push_back(CdTextBody(name));
    failing.push_back(CdTextBody(name));
  }
  files.emplace_back("button.cdt", std::string(kBody) + "BUTTON\nPARAGRAPH\n");
  failing.push_back(CdTextBody("button.cdt"));
  enum class Kind { kShort, kSpills, kFailsAfterSpilling };
  std::vector<Kind> kinds;
  json notes = json::array();
  for (size_t n = 0; n < kMemos; ++n) {
    const Kind kind = n % 20 == 3 ? Kind::kSpills : n % 20 == 13 ? Kind::kFailsAfterSpilling
                                                                 : Kind::kShort;
    kinds.push_back(kind);
    notes.push_back(Memo(n, "Memo " + std::to_string(n),
                         kind == Kind::kShort    ? std::vector<json>{CdTextBody("body.cdt")}
                         : kind == Kind::kSpills ? spilling
                                                 : failing,
                         true));
  }
  testing::TempDataDir scratch;
  const std::string temp = scratch.path();
  HeldBox box(notes, files, {"QuorvantaTempDirectory=" + temp});
  const std::string file = box.dir().File("mail.box");
  const std::map<std::string, long> imported = Sequences(file);
  ASSERT_EQ(imported.size(), kMemos);

  std::mt19937 random(1913);
  std::uniform_int_distribution<size_t> memos_seen(1, 25);
  std::vector<int> killed;
  std::map<std::string, long> last = imported;
  for (int k = 0; k < kKills; ++k) {
    const size_t wanted = memos_seen(random);
    SCOPED_TRACE("kill " + std::to_string(k) + " after " + std::to_string(wanted));
    size_t seen = 0;
    EXPECT_EQ(box.RunUntil(
                  wanted,
                  [&](int pid) {
                    testing::SignalProcess(pid, SIGKILL);
                    killed.push_back(pid);
                  },
                  &seen),
              128 + SIGKILL);
    ASSERT_EQ(IntegrityCheck(file), "ok");
    EXPECT_EQ(UnownedObjects(file), "0 objects, 0 bytes");
    const std::map<std::string, long> now = Sequences(file);
    for (const auto& [unid, sequence] : now) {
      // Saved once at most, and a save that landed stays.
      EXPECT_GE(sequence, last[unid]) << unid;
      EXPECT_LE(sequence, imported.at(unid) + 1) << unid;
    }
    last = now;
  }

  EXPECT_EQ(box.Run(), 0) << box.Log();
  EXPECT_EQ(IntegrityCheck(file), "ok");
  EXPECT_EQ(UnownedObjects(file), "0 objects, 0 bytes");
  const std::vector<MemoState> after = box.Read();
  for (size_t n = 0; n < kMemos; ++n) {
    SCOPED_TRACE(n);
    const MemoState& m = after[n];
    ASSERT_TRUE(m.found);
    EXPECT_FALSE(m.holding_items);
    EXPECT_EQ(m.routing_state, "");
    EXPECT_EQ(m.sequence, box.imported()[n].sequence + 1);
    EXPECT_EQ(m.missing_attachments, std::vector<std::string>{});
    if (kinds[n] == Kind::kFailsAfterSpilling) {
      EXPECT_EQ(m.body_type, TYPE_COMPOSITE);
      EXPECT_EQ(m.body, box.imported()[n].body);
    } else {
      EXPECT_EQ(m.body_type, TYPE_MIME_PART);
      EXPECT_EQ(m.spilled_bodies.empty(), kinds[n] == Kind::kShort);
    }
  }
  // No temporary file of any kind is left (spill files, pictures, work files).
  EXPECT_EQ(FilesNamed(temp, "qv-"), std::vector<std::string>{});
  const testing::ProgramRun status = testing::RunProgram(QVDB_BIN, {"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  for (int pid : killed)
    EXPECT_EQ(status.out.find("-" + std::to_string(pid) + ".status"), std::string::npos)
        << status.out;
  EXPECT_EQ(FilesNamed(box.dir().path(), ".status"), std::vector<std::string>{});
}

// Two tasks started on one box: the second finds it held by the first and
// passes it over with one line; every memo is converted exactly once.
TEST(MailBoxInterrupted, TwoTasksOnOneBoxConvertEachMemoOnce) {
  constexpr size_t kMemos = 300;
  HeldBox box(kMemos);
  size_t seen = 0;
  int second_code = -1;
  const int first_code = box.RunUntil(
      5, [&](int) { second_code = box.Run(); }, &seen);
  EXPECT_EQ(first_code, 0);
  EXPECT_EQ(second_code, 0);
  const std::string log = box.Log();
  EXPECT_EQ(CountOf(log, "mail.box is monitored by process "), 1u) << log;
  EXPECT_EQ(CountOf(log, kProcessing), kMemos) << log;
  const std::vector<MemoState> after = box.Read();
  for (size_t n = 0; n < kMemos; ++n) {
    EXPECT_EQ(after[n].body_type, TYPE_MIME_PART) << n;
    EXPECT_EQ(after[n].sequence, box.imported()[n].sequence + 1) << n;
  }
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
