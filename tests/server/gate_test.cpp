// The processing gate and held mail: the database limit on our "/" paths, the
// program mode of mail from the mail hook (journaling override, multi-process,
// QRVAMode) against notes the task hands over itself, and the hold and release
// of mail with the routing items they change, saved and read back.
#include "server/gate.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errhook.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "server/held_mail.h"
#include "server/jobcontext.h"
#include "server/settings.h"
#include "support/testing.h"

namespace qv {
namespace {

// Selects the Body item a MailNote gets: kRichText appends a TYPE_COMPOSITE item, kMime a
// TYPE_MIME_PART item, and kNone leaves the note with no Body at all. The expected log lines show
// the first two as datatype=1 and datatype=25.
enum class Body { kRichText, kMime, kNone };

// The Body of a rich-text mail: the first rich-text item of the corpus (an
// empty rich-text value when the corpus is absent; neither the gate nor the
// hold reads more than the item's type).
const std::string& CorpusBody() {
  // Built once, on the first call. The reference handed out stays valid for the rest of the run,
  // so callers may pass its data() straight to ItemAppend.
  static const std::string body = [] {
    std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
    return items.empty() ? std::string() : items.front().bytes;
  }();
  return body;
}

// One header line, the blank line that ends the headers, then the content. The array also counts
// its terminating zero, which is why the append takes sizeof minus one.
constexpr char kMimeBody[] = "Content-Type: text/plain; charset=us-ascii\r\n\r\nHello\r\n";

// A mail note in a new database of the data directory at path, with the
// given Body, text items and, when asked, an attached file.
struct MailNote {
  // NULLHANDLE means "nothing to close" to the destructor. A test that closes one of these handles
  // itself must set it back to NULLHANDLE, or it would be closed twice.
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  MailNote(const testing::TempDataDir& data, const std::string& path, Body body,
           const std::map<std::string, std::string>& texts, bool attachment = false) {
    EXPECT_EQ(DbCreate(path.c_str(), "", nullptr), NOERROR) << path;
    EXPECT_EQ(DbOpen(path.c_str(), &db), NOERROR) << path;
    EXPECT_EQ(NoteCreate(db, &note), NOERROR);
    // MAXWORD_LEN stands in for a length: the text runs up to its terminating zero, here and for
    // the c_str() values below.
    ItemSetText(note, "Form", "Memo", MAXWORD_LEN);
    if (body == Body::kRichText) {
      EXPECT_EQ(ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, CorpusBody().data(),
                           static_cast<DWORD>(CorpusBody().size())),
                NOERROR);
    } else if (body == Body::kMime) {
      EXPECT_EQ(ItemAppend(note, 0, "Body", 0, TYPE_MIME_PART, kMimeBody, sizeof kMimeBody - 1), NOERROR);
    }
    // These texts are set on the note in memory only. Nothing in the constructor saves it, so a
    // test that wants stored items has to call SaveAndReopen.
    for (const auto& [name, value] : texts) ItemSetText(note, name.c_str(), value.c_str(), MAXWORD_LEN);
    if (attachment) {
      // The file has to exist on disk before AttachFile can read it. Its content does not matter
      // to the tests, which look only at whether the mail has an attachment (fileatt=True in the
      // log).
      const std::string file = data.File("report.txt");
      testing::WriteFile(file, "quarterly figures\n");
      EXPECT_EQ(AttachFile(note, "$FILE", file.c_str(), "report.txt", 0), NOERROR);
    }
  }
  // The note goes first because it belongs to the open database.
  ~MailNote() {
    if (note != NULLHANDLE) NoteClose(note);
    if (db != NULLHANDLE) DbClose(db);
  }
  // Saves the note, closes it and opens it again from the database.
  void SaveAndReopen() {
    // The order matters: a new note gets its ID when it is first saved, and the ID must be read
    // while the handle is still open. The handle is then set to NULLHANDLE before reopening, so a
    // failed NoteOpen does not leave the destructor a handle that is already closed. An ASSERT
    // that fails here leaves this method only; the calling test goes on.
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
    note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
  }
  // The item's text, or nothing when the note has no such item.
  std::optional<std::string> Text(const char* name) const {
    // The lookup with null outputs only asks whether the item exists. The text length alone could
    // not tell an empty item from an absent one, and the hold tests depend on that difference: a
    // saved value of "" means the mail had no such item or an empty one, while absent means
    // nothing is saved.
    if (NSFItemInfo(note, name, 0, nullptr, nullptr, nullptr, nullptr) != NOERROR) return std::nullopt;
    // Large enough for the routing state of more than 10 KB used below; the string is then cut to
    // the length that ItemGetText returns.
    std::string buffer(0xFFFF, '\0');
    buffer.resize(ItemGetText(note, name, buffer.data(), 0xFFFF));
    return buffer;
  }
};

// Every item the hold and the release touch, as text (absent: nullopt).
using Routing = std::map<std::string, std::optional<std::string>>;
// Items outside this list, such as Subject or $QRVAJournalStatus, are not compared. An expected
// Routing must name all six, since map equality compares the keys as well as the values.
const char* const kRoutingItems[] = {"RoutingState",     "FailureReason",     "DeadFailureReason",
                                     "QRVARoutingState", "QRVAFailureReason", "$KeepPrivate"};

// Enters a key for an absent item too, with nullopt as its value, so the result has the same six
// keys for any note and callers may use at() on them.
Routing RoutingOf(const MailNote& mail) {
  Routing r;
  for (const char* name : kRoutingItems) r[name] = mail.Text(name);
  return r;
}

// Text for failure messages, in the key order of the map, for example "$KeepPrivate=(absent)
// DeadFailureReason=(absent) FailureReason='Retry later' ...". The quotes make an empty value
// visible as ''.
std::string Show(const Routing& r) {
  std::string out;
  for (const auto& [name, value] : r) out += name + "=" + (value ? "'" + *value + "'" : "(absent)") + " ";
  return out;
}

const std::nullopt_t absent = std::nullopt;

// The settings the gate and the hold read from the configuration record.
struct Config {
  // The case tables fill these members by position, so their order must not change: {2, 1, 0, 0}
  // is journaling override 2 with multi-process on, and {} leaves all four at 0.
  WORD journaling_override = 0;
  WORD multi_process = 0;
  WORD use_dead_msgs = 0;
  WORD conflict_method = 0;
};

QVServerConfig MakeConfig(const Config& c) {
  // The braces zero every other setting, so a case depends on nothing but the four values it
  // names.
  QVServerConfig config{};
  config.journaling_override = c.journaling_override;
  config.multi_process = c.multi_process;
  config.use_dead_msgs = c.use_dead_msgs;
  config.conflict_method = c.conflict_method;
  return config;
}

// One call of the gate and what it must leave behind. Rows are filled by position, so a new member
// has to be added to each row at the same place.
struct GateCase {
  const char* what;
  std::vector<std::string> ini;  // QRVADebug=2 is added
  std::string path;              // the database of the note
  // Passed to the gate unchanged, like second_mark. The rows for hook mail have 0 in both; a 1 in
  // either one keeps the program mode out, so the note is not held even with QRVAMode=1 and
  // override 1.
  DWORD message_processor_mark;
  DWORD second_mark;
  Config config;
  Body body;
  bool attachment;
  // 1 when the note may be processed now, 0 when it may not. A 0 covers both a refused database
  // and a held mail; the held member tells the two apart.
  int result;
  bool held;
  std::vector<std::string> lines;    // logged, in this order
  std::vector<std::string> missing;  // not logged
};

class GateTest : public testing::PlatformTest {
 protected:
  // The gate reads the debug level of the process afresh: the next test
  // starts from none.
  void TearDown() override {
    SetDebugLevel(0);
    testing::PlatformTest::TearDown();
  }
};

TEST_F(GateTest, DatabaseLimitAndProgramMode) {
  // The limit rows show a case-sensitive search anywhere in the path: "x.nsf" allows "box.nsf",
  // but "X.nsf" does not allow "archive/x.nsf". Reading stops at the first unset number, so with
  // limits 1 and 3 set and 2 unset, limit 3 is not compared. The mode rows start once the limit
  // has passed. Override 1 holds any mail, 2 holds an attachment or a MIME body, and 3 holds an
  // attachment only. Without an override, multi-process holds even with QRVAMode=0; otherwise
  // QRVAMode decides, and 0 is its value when unset.
  const std::vector<GateCase> cases = {
      {"no limit: every database passes",
       {},
       "archive/x.nsf", 1, 0, {}, Body::kRichText, false, 1, false,
       {}, {"limited dbs", "gProgramMode"}},
      {"no first limit: the second is not read",
       {"QRVALimitToDB2=other.nsf"},
       "x.nsf", 1, 0, {}, Body::kRichText, false, 1, false,
       {}, {"limited dbs"}},
      {"limits 1 and 3 without 2: the third is not compared",
       {"QRVALimitToDB1=a.nsf", "QRVALimitToDB3=x.nsf"},
       "x.nsf", 1, 0, {}, Body::kRichText, false, 0, false,
       {"Quorvanta Delvane: skipped 'x.nsf' because not one of limited dbs"}, {}},
      {"limits 1 and 3 without 2: the first matches",
       {"QRVALimitToDB1=a.nsf", "QRVALimitToDB3=x.nsf"},
       "a.nsf", 1, 0, {}, Body::kRichText, false, 1, false,
       {"Quorvanta Delvane: Allowed 'a.nsf' because one of limited dbs"}, {}},
      {"the second limit matches",
       {"QRVALimitToDB1=a.nsf", "QRVALimitToDB2=x.nsf"},
       "x.nsf", 1, 0, {}, Body::kRichText, false, 1, false,
       {"Allowed 'x.nsf' because one of limited dbs"}, {}},
      {"a value at the start of the path",
       {"QRVALimitToDB1=mail"},
       "mail/jdoe.nsf", 1, 0, {}, Body::kRichText, false, 1, false,
       {"Allowed 'mail/jdoe.nsf' because one of limited dbs"}, {}},
      {"a value right after a \"/\" of the path",
       {"QRVALimitToDB1=x.nsf"},
       "archive/x.nsf", 1, 0, {}, Body::kRichText, false, 1, false,
       {"Allowed 'archive/x.nsf' because one of limited dbs"}, {}},
      {"a value written with a backslash",
       {"QRVALimitToDB1=archive\\x.nsf"},
       "archive/x.nsf", 1, 0, {}, Body::kRichText, false, 1, false,
       {"Allowed 'archive/x.nsf'"}, {}},
      {"a value written with a slash",
       {"QRVALimitToDB1=archive/x.nsf"},
       "archive/x.nsf", 1, 0, {}, Body::kRichText, false, 1, false,
       {"Allowed 'archive/x.nsf'"}, {}},
      {"a value after any other character",
       {"QRVALimitToDB1=x.nsf"},
       "box.nsf", 1, 0, {}, Body::kRichText, false, 1, false,
       {"Allowed 'box.nsf'"}, {}},
      {"letter case counts",
       {"QRVALimitToDB1=X.nsf"},
       "archive/x.nsf", 1, 0, {}, Body::kRichText, false, 0, false,
       {"skipped 'archive/x.nsf' because not one of limited dbs"}, {}},
      {"a refused database is refused for hook mail too, before any hold",
       {"QRVALimitToDB1=a.nsf", "QRVAMode=1"},
       "x.nsf", 0, 0, {}, Body::kRichText, false, 0, false,
       {"skipped 'x.nsf'"}, {"gProgramMode", "Holding"}},
      {"hook mail without any mode setting is converted at once",
       {},
       "mail.box", 0, 0, {}, Body::kRichText, false, 1, false,
       {"Quorvanta Delvane: Setting gProgramMode to 0 at 1157"}, {"Holding"}},
      {"hook mail with QRVAMode 1 is held",
       {"QRVAMode=1"},
       "mail.box", 0, 0, {}, Body::kRichText, false, 0, true,
       {"Setting gProgramMode to 1 at 1157", "Holding rich text email",
        "Quorvanta Delvane: Stopped for processing by MsgProc in 'AddIn [1f]'"}, {}},
      {"a note the task hands over itself is never held",
       {"QRVAMode=1"},
       "mail.box", 1, 0, {1, 1, 0, 0}, Body::kMime, true, 1, false,
       {}, {"gProgramMode", "Stopped", "Holding"}},
      {"the second mark also keeps the mode out",
       {"QRVAMode=1"},
       "mail.box", 0, 1, {1, 1, 0, 0}, Body::kRichText, false, 1, false,
       {}, {"gProgramMode", "Stopped", "Holding"}},
      {"override 2: mail with an attachment is held",
       {},
       "mail.box", 0, 0, {2, 0, 0, 0}, Body::kRichText, true, 0, true,
       {"Quorvanta Delvane: Stopped in mbox with override=2, fileatt=True datatype=1",
        "Holding rich text email", "Stopped for processing by MsgProc"}, {}},
      {"override 2: mail with a MIME body is held",
       {},
       "mail.box", 0, 0, {2, 0, 0, 0}, Body::kMime, false, 0, true,
       {"Stopped in mbox with override=2, fileatt=False datatype=25", "Holding MIME email"}, {}},
      {"override 2: rich-text mail without attachment is converted, whatever the other settings",
       {"QRVAMode=1"},
       "mail.box", 0, 0, {2, 1, 0, 0}, Body::kRichText, false, 1, false,
       {}, {"gProgramMode", "Stopped", "Holding"}},
      {"override 1 holds any mail",
       {},
       "mail.box", 0, 0, {1, 0, 0, 0}, Body::kRichText, false, 0, true,
       {"Stopped in mbox with override=1, fileatt=False datatype=1"}, {}},
      {"override 3: a MIME body alone is converted",
       {},
       "mail.box", 0, 0, {3, 0, 0, 0}, Body::kMime, false, 1, false,
       {}, {"Stopped", "Holding"}},
      {"override 3: mail with an attachment is held",
       {},
       "mail.box", 0, 0, {3, 0, 0, 0}, Body::kMime, true, 0, true,
       {"Stopped in mbox with override=3, fileatt=True datatype=25", "Holding MIME email"}, {}},
      {"multi-process holds hook mail",
       {"QRVAMode=0"},
       "mail.box", 0, 0, {0, 1, 0, 0}, Body::kRichText, false, 0, true,
       {"Quorvanta Delvane: Setting gProgramMode to 1 at 1150", "Holding rich text email"}, {"at 1157"}},
      {"hook mail without Body is held as rich-text mail is",
       {"QRVAMode=1"},
       "mail.box", 0, 0, {}, Body::kNone, false, 0, true,
       {"Stopped for processing by MsgProc"}, {}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> ini = c.ini;
    // At level 1 the "Allowed" and "Stopped for processing" lines are left out, so the rows need
    // level 2 to see them.
    ini.push_back("QRVADebug=2");
    // Declared before the mail, so it is destroyed after it: the note and the database are closed
    // before their directory goes away.
    testing::TempDataDir dir(ini);
    // The mail starts with a routing state but no FailureReason, so finding the held text in
    // FailureReason later can only be the work of this gate call.
    MailNote mail(dir, c.path, c.body, {{"RoutingState", "ROUTING"}, {"Subject", "Figures"}}, c.attachment);
    QVServerConfig config = MakeConfig(c.config);
    QVJobContext ctx{};
    ctx.config = &config;
    // Three different values other than zero, so a mark that is left standing, cleared too early
    // or mixed up with another one shows in the check below.
    ctx.bitmap_marks[0] = 3;
    ctx.bitmap_marks[1] = 4;
    ctx.bitmap_marks[2] = 5;
    // The previous case leaves the level at 2. Starting from 0 makes the later check for 2 prove
    // that this call read the setting.
    SetDebugLevel(0);
    std::string log;
    int result;
    {
      // The log is copied out before the capture ends, because the failure messages below still
      // need it.
      testing::LogCapture capture;
      result = ProcessQuorvantaLogic(mail.db, mail.note, "AddIn [1f]", nullptr, c.message_processor_mark,
                                     c.second_mark, &ctx);
      log = capture.Text();
    }
    EXPECT_EQ(result, c.result) << log;
    EXPECT_EQ(DebugLevel(), 2) << "the gate reads QRVADebug afresh";
    // The marks are cleared exactly when the note passes.
    const DWORD expected_marks[3] = {c.result ? 0u : 3u, c.result ? 0u : 4u, c.result ? 0u : 5u};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ctx.bitmap_marks[i], expected_marks[i]) << i;
    // Checks both directions: a row with held set must carry exactly the held text, and a row
    // without it must not. An absent item compares unequal to the text, so it counts as not held.
    EXPECT_EQ(mail.Text("FailureReason") == std::optional<std::string>(kQVHeldText), c.held)
        << Show(RoutingOf(mail));
    size_t at = 0;
    for (const std::string& line : c.lines) {
      // The search resumes where the last piece was found, which enforces the order yet lets two
      // pieces match in one log line. Once a piece is missing, the position is npos and the pieces
      // after it fail as well; the first failure is the one to look at.
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    for (const std::string& piece : c.missing) EXPECT_EQ(log.find(piece), std::string::npos) << piece << "\n" << log;
  }
}

// Runs the same held mail at debug levels 0, 1 and 2. The result has to stay 0 throughout: the
// level changes what is logged, not what is decided.
TEST_F(GateTest, DebugLevelsGateTheLines) {
  struct Case {
    int debug;
    std::vector<std::string> lines;
    std::vector<std::string> missing;
  };
  const std::vector<Case> cases = {
      {0, {}, {"Quorvanta Delvane"}},
      {1, {"Setting gProgramMode to 1 at 1157", "Holding rich text email"}, {"Allowed", "Stopped for processing"}},
      {2, {"Allowed 'mail.box'", "Setting gProgramMode to 1 at 1157", "Stopped for processing by MsgProc"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug);
    // The level comes in through the settings, as the gate reads it from there. The limit is set
    // to the mail's own path so that there is an "Allowed" line to log or leave out.
    testing::TempDataDir dir({"QRVALimitToDB1=mail.box", "QRVAMode=1", "QRVADebug=" + std::to_string(c.debug)});
    MailNote mail(dir, "mail.box", Body::kRichText, {});
    QVServerConfig config{};
    QVJobContext ctx{};
    ctx.config = &config;
    testing::LogCapture capture;
    EXPECT_EQ(ProcessQuorvantaLogic(mail.db, mail.note, "AddIn", nullptr, 0, 0, &ctx), 0);
    for (const std::string& line : c.lines) EXPECT_TRUE(capture.Contains(line)) << line << "\n" << capture.Text();
    for (const std::string& piece : c.missing) EXPECT_FALSE(capture.Contains(piece)) << piece << "\n" << capture.Text();
  }
}

TEST_F(GateTest, RefusesWithoutContextOrReadableDatabase) {
  testing::TempDataDir dir({"QRVALimitToDB1=x.nsf", "QRVADebug=2"});
  // The path matches the limit and the mark is 1, so this note would pass with a context. The 0
  // below comes from the null context alone.
  MailNote mail(dir, "x.nsf", Body::kRichText, {});
  EXPECT_EQ(ProcessQuorvantaLogic(mail.db, mail.note, "AddIn", nullptr, 1, 0, nullptr), 0);

  // The note's database is closed under it: its path cannot be read.
  QVJobContext ctx{};
  // The handle is cleared right after the close, since the destructor of the mail would otherwise
  // close the database again.
  ASSERT_EQ(DbClose(mail.db), NOERROR);
  mail.db = NULLHANDLE;
  testing::LogCapture capture;
  EXPECT_EQ(ProcessQuorvantaLogic(NULLHANDLE, mail.note, "AddIn", nullptr, 1, 0, &ctx), 0);
  EXPECT_TRUE(capture.Contains("Quorvanta Delvane: Skipped because error with database and limited dbs: "))
      << capture.Text();
}

// One hold-and-release story: the steps run in order on one mail.
struct HeldCase {
  const char* what;
  Config config;
  Body body;
  std::map<std::string, std::string> items;  // text items of the mail at the start
  std::vector<std::string> steps;            // "hold", "save", "release", or "set Item=value"
  // One entry for each "release" step, so a story without a release has an empty list.
  std::vector<int> released;                 // the results of the releases, in order
  Routing after;
};

// Drives the hold and the release directly, without the gate in front. The full set of routing
// items is compared once, after the last step, so whatever a middle step must do has to show in
// that final state or in the release results.
TEST_F(GateTest, HoldAndReleaseMail) {
  const std::string held = kQVHeldText;
  // The two directions differ in strictness. The hold ignores letter case when it asks whether a
  // mail is already held, so the upper-case text counts as held; the release wants the exact text,
  // so the lower-case one blocks it.
  std::string held_lower = held;
  // The cast to unsigned char is needed because tolower is undefined for negative char values; the
  // same goes for toupper below.
  for (char& ch : held_lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string held_upper = held;
  for (char& ch : held_upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Longer than the texts the hold reads for its tests.
  std::string long_state;
  // The numbers make each piece different ("hop0;hop1;hop2;..."), so a lost, repeated or swapped
  // part of the value would show. The loop stops at the first length of 10240 or more.
  for (int i = 0; long_state.size() < 10240; ++i) long_state += "hop" + std::to_string(i) + ";";
  // 18 characters of text and 600 of filler, 618 in all.
  const std::string long_reason = "Delivery delayed: " + std::string(600, 'r');
  // A hold copies RoutingState and FailureReason to the two QRVA items, writes HOLD (DEAD with
  // dead messages) and the held text, and removes $KeepPrivate. A release copies them back and
  // deletes the QRVA items: TRANSFERRING and "Retry later" become HOLD and the held text, then
  // return. What was absent is saved as "" and comes back as an empty item, not an absent one, and
  // $KeepPrivate does not come back. A saved DEAD, in any letter case, also puts the saved reason
  // in DeadFailureReason. Conflict method 1 leaves no routing items.
  const std::vector<HeldCase> cases = {
      {"a rich-text mail without routing state is held with empty saved values",
       {}, Body::kRichText, {{"$KeepPrivate", "1"}, {"DeadFailureReason", "old"}},
       {"hold", "save"}, {},
       {{"RoutingState", "HOLD"}, {"FailureReason", held}, {"DeadFailureReason", absent},
        {"QRVARoutingState", ""}, {"QRVAFailureReason", ""}, {"$KeepPrivate", absent}}},
      {"releasing it gives it an empty routing state",
       {}, Body::kRichText, {{"$KeepPrivate", "1"}},
       {"hold", "save", "release", "save"}, {1},
       {{"RoutingState", ""}, {"FailureReason", ""}, {"DeadFailureReason", absent},
        {"QRVARoutingState", absent}, {"QRVAFailureReason", absent}, {"$KeepPrivate", absent}}},
      {"the earlier routing state and reason come back",
       {}, Body::kRichText, {{"RoutingState", "TRANSFERRING"}, {"FailureReason", "Retry later"}},
       {"hold", "save", "release"}, {1},
       {{"RoutingState", "TRANSFERRING"}, {"FailureReason", "Retry later"}, {"DeadFailureReason", absent},
        {"QRVARoutingState", absent}, {"QRVAFailureReason", absent}, {"$KeepPrivate", absent}}},
      {"dead messages: held as DEAD with the dead reason",
       {0, 0, 1, 0}, Body::kRichText, {{"RoutingState", "DEAD"}, {"FailureReason", "No route found"}},
       {"hold"}, {},
       {{"RoutingState", "DEAD"}, {"FailureReason", held}, {"DeadFailureReason", held},
        {"QRVARoutingState", "DEAD"}, {"QRVAFailureReason", "No route found"}, {"$KeepPrivate", absent}}},
      {"dead messages: a saved DEAD state restores the dead reason",
       {0, 0, 1, 0}, Body::kRichText, {{"RoutingState", "dead"}, {"FailureReason", "No route found"}},
       {"hold", "save", "release"}, {1},
       {{"RoutingState", "dead"}, {"FailureReason", "No route found"}, {"DeadFailureReason", "No route found"},
        {"QRVARoutingState", absent}, {"QRVAFailureReason", absent}, {"$KeepPrivate", absent}}},
      {"a mail held before is not held again: the first saved values stay",
       {}, Body::kRichText, {{"RoutingState", "TRANSFERRING"}},
       {"hold", "hold"}, {},
       {{"RoutingState", "HOLD"}, {"FailureReason", held}, {"DeadFailureReason", absent},
        {"QRVARoutingState", "TRANSFERRING"}, {"QRVAFailureReason", ""}, {"$KeepPrivate", absent}}},
      {"held state and text in another letter case count as held",
       {}, Body::kRichText, {{"RoutingState", "hold"}, {"FailureReason", held_upper}, {"$KeepPrivate", "1"}},
       {"hold"}, {},
       {{"RoutingState", "hold"}, {"FailureReason", held_upper}, {"DeadFailureReason", absent},
        {"QRVARoutingState", absent}, {"QRVAFailureReason", absent}, {"$KeepPrivate", "1"}}},
      {"a MIME mail is not held without the journaling override",
       {}, Body::kMime, {{"RoutingState", "TRANSFERRING"}, {"$KeepPrivate", "1"}},
       {"hold"}, {},
       {{"RoutingState", "TRANSFERRING"}, {"FailureReason", absent}, {"DeadFailureReason", absent},
        {"QRVARoutingState", absent}, {"QRVAFailureReason", absent}, {"$KeepPrivate", "1"}}},
      {"a MIME mail is held with the journaling override",
       {2, 0, 0, 0}, Body::kMime, {{"RoutingState", "TRANSFERRING"}},
       {"hold"}, {},
       {{"RoutingState", "HOLD"}, {"FailureReason", held}, {"DeadFailureReason", absent},
        {"QRVARoutingState", "TRANSFERRING"}, {"QRVAFailureReason", ""}, {"$KeepPrivate", absent}}},
      {"a held text changed in letter case only is not released",
       {}, Body::kRichText, {{"RoutingState", "TRANSFERRING"}},
       {"hold", "save", "set FailureReason=" + held_lower, "release"}, {0},
       {{"RoutingState", "HOLD"}, {"FailureReason", held_lower}, {"DeadFailureReason", absent},
        {"QRVARoutingState", "TRANSFERRING"}, {"QRVAFailureReason", ""}, {"$KeepPrivate", absent}}},
      {"a held mail whose reason someone replaced is not released",
       {}, Body::kRichText, {},
       {"hold", "set FailureReason=Delivery failed", "release"}, {0},
       {{"RoutingState", "HOLD"}, {"FailureReason", "Delivery failed"}, {"DeadFailureReason", absent},
        {"QRVARoutingState", ""}, {"QRVAFailureReason", ""}, {"$KeepPrivate", absent}}},
      {"conflict method 1: the released mail has no routing items at all",
       {0, 0, 1, 1}, Body::kRichText, {{"RoutingState", "TRANSFERRING"}, {"FailureReason", "Retry"}},
       {"hold", "save", "release"}, {1},
       {{"RoutingState", absent}, {"FailureReason", absent}, {"DeadFailureReason", absent},
        {"QRVARoutingState", absent}, {"QRVAFailureReason", absent}, {"$KeepPrivate", absent}}},
      {"mail with a journal status stays held",
       {}, Body::kRichText, {{"RoutingState", "TRANSFERRING"}},
       {"hold", "set $QRVAJournalStatus=Journaled", "save", "release"}, {0},
       {{"RoutingState", "HOLD"}, {"FailureReason", held}, {"DeadFailureReason", absent},
        {"QRVARoutingState", "TRANSFERRING"}, {"QRVAFailureReason", ""}, {"$KeepPrivate", absent}}},
      {"mail never held is not released",
       {}, Body::kRichText, {{"RoutingState", "HOLD"}, {"FailureReason", held}},
       {"release"}, {0},
       {{"RoutingState", "HOLD"}, {"FailureReason", held}, {"DeadFailureReason", absent},
        {"QRVARoutingState", absent}, {"QRVAFailureReason", absent}, {"$KeepPrivate", absent}}},
      {"a 10 KB routing state and a long reason are saved whole",
       {}, Body::kRichText, {{"RoutingState", long_state}, {"FailureReason", long_reason}},
       {"hold", "save"}, {},
       {{"RoutingState", "HOLD"}, {"FailureReason", held}, {"DeadFailureReason", absent},
        {"QRVARoutingState", long_state}, {"QRVAFailureReason", long_reason}, {"$KeepPrivate", absent}}},
      {"a 10 KB routing state and a long reason come back whole",
       {}, Body::kRichText, {{"RoutingState", long_state}, {"FailureReason", long_reason}},
       {"hold", "save", "release", "save"}, {1},
       {{"RoutingState", long_state}, {"FailureReason", long_reason}, {"DeadFailureReason", absent},
        {"QRVARoutingState", absent}, {"QRVAFailureReason", absent}, {"$KeepPrivate", absent}}},
      {"dead messages: a long dead reason comes back whole",
       {0, 0, 1, 0}, Body::kRichText, {{"RoutingState", "DEAD"}, {"FailureReason", long_reason}},
       {"hold", "save", "release"}, {1},
       {{"RoutingState", "DEAD"}, {"FailureReason", long_reason}, {"DeadFailureReason", long_reason},
        {"QRVARoutingState", absent}, {"QRVAFailureReason", absent}, {"$KeepPrivate", absent}}},
      {"released once, the second release finds nothing",
       {}, Body::kRichText, {{"RoutingState", "TRANSFERRING"}},
       {"hold", "release", "release"}, {1, 0},
       {{"RoutingState", "TRANSFERRING"}, {"FailureReason", ""}, {"DeadFailureReason", absent},
        {"QRVARoutingState", absent}, {"QRVAFailureReason", absent}, {"$KeepPrivate", absent}}},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDataDir dir;
    MailNote mail(dir, "mail1.box", c.body, c.items);
    QVServerConfig config = MakeConfig(c.config);
    QVJobContext ctx{};
    ctx.config = &config;
    std::vector<int> released;
    for (const std::string& step : c.steps) {
      if (step == "hold") {
        // NOERROR is expected even where the hold leaves the mail as it was, as for one already
        // held or a MIME mail without the override. The status therefore does not tell whether
        // anything was held; the items do.
        EXPECT_EQ(HoldMailForProcessing(&ctx, mail.note, 1162), NOERROR);
      } else if (step == "save") {
        // Replaces the handle in mail.note, so every step takes it from there anew. After this
        // step the items come from the database, which shows that they were stored.
        mail.SaveAndReopen();
      } else if (step == "release") {
        released.push_back(ReleaseHeldMail(&ctx, mail.note));
      } else {
        // Any step that is not one of the three words is taken as "set Item=value". In "set
        // FailureReason=Delivery failed" the name starts at 4 and the "=" is at 17, giving 13
        // characters of name and a value from 18 on. Only the first "=" splits, so a value may
        // contain more.
        const size_t eq = step.find('=');
        const std::string name = step.substr(4, eq - 4);
        ItemSetText(mail.note, name.c_str(), step.c_str() + eq + 1, MAXWORD_LEN);
      }
    }
    // Compares number and order as well: {1, 0} means that the first release worked and the second
    // found nothing to do.
    EXPECT_EQ(released, c.released);
    EXPECT_EQ(RoutingOf(mail), c.after) << Show(RoutingOf(mail));
  }
}

// The status comes from one of two places: from looking up the saved routing state when there is
// none, otherwise from deleting the saved reason, which is the last step. ERR_ITEM_NOT_FOUND can
// therefore also follow a restore that did its work, as in the third case, and must not be read as
// "nothing changed".
TEST_F(GateTest, RestoreReportsItsLookupAndLastDeletion) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> items;
    STATUS status;
  };
  const std::vector<Case> cases = {
      {"not held: the lookup's status, nothing changes", {{"RoutingState", "HOLD"}}, ERR_ITEM_NOT_FOUND},
      {"both saved items", {{"QRVARoutingState", "X"}, {"QRVAFailureReason", "Y"}}, NOERROR},
      {"no saved reason: its deletion finds nothing", {{"QRVARoutingState", "X"}}, ERR_ITEM_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDataDir dir;
    MailNote mail(dir, "mail1.box", Body::kRichText, c.items);
    QVServerConfig config{};
    QVJobContext ctx{};
    ctx.config = &config;
    // Taken before the call, so that the case without a saved state can show that the note was
    // left alone.
    const Routing before = RoutingOf(mail);
    EXPECT_EQ(RestoreHeldRouting(&ctx, mail.note), c.status);
    // Tests whether the item was present, not whether it had text; a saved empty state would count
    // as held.
    if (!before.at("QRVARoutingState")) {
      EXPECT_EQ(RoutingOf(mail), before);
    }
  }
}

// Compares the whole log with one expected line, so a second line or a change in its wording,
// spacing or line end fails the test.
TEST_F(GateTest, HoldLogNamesTheMailByItsUniversalId) {
  struct Case {
    Body body;
    WORD journaling_override;
    const char* kind;
  };
  // The MIME case needs the override, because without it the hold leaves a MIME mail alone and
  // would have no hold to report.
  for (const Case& c : {Case{Body::kRichText, 0, "rich text"}, Case{Body::kMime, 2, "MIME"}}) {
    SCOPED_TRACE(c.kind);
    testing::TempDataDir dir;
    MailNote mail(dir, "mail1.box", c.body, {{"Subject", "Quarterly figures"}});
    ORIGINATORID oid;
    NoteGetInfo(mail.note, _NOTE_OID, &oid);
    // Room for 32 hexadecimal digits and the terminating zero.
    char unid[40];
    // The File part comes before the Note part, and in each the higher half, Innards[1], before
    // the lower. That is the usual written form of a universal ID; %08X keeps the leading zeros,
    // so the length stays 32.
    std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    QVServerConfig config{};
    config.journaling_override = c.journaling_override;
    QVJobContext ctx{};
    ctx.config = &config;
    // The gate, which reads the level from the settings, is not called here, so the level is set
    // by hand. Level 1 is enough for the "Holding" line.
    SetDebugLevel(1);
    testing::LogCapture capture;
    // The number passed in returns in the brackets at the end of the logged line, which tells the
    // places that call the hold apart.
    HoldMailForProcessing(&ctx, mail.note, 1162);
    SetDebugLevel(0);
    EXPECT_EQ(capture.Text(), std::string("Quorvanta Delvane: Holding ") + c.kind + " email " + unid +
                                  " 'Quarterly figures' for processing [1162]\n");
  }
}

}  // namespace
}  // namespace qv
