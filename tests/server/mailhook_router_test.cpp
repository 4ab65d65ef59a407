// The mail hook inside its host: qvrouter loads the hook library and
// deposits memos into a mail box. Rich-text mail is held for the Message
// Processor (QRVAMultiProcess 1) or converted before it is stored; MIME mail
// passes unchanged; a conversion that fails leaves the mail as deposited.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mailbox_support.h"
#include "platform/nsf.h"
#include "server/qvtexts.h"
#include "support/testing.h"

namespace qv {
namespace {

using nlohmann::json;
using namespace mailbox_test;

const std::string kFixtures = std::string(QV_SOURCE_DIR) + "/tests/fixtures/mailbox/";

json MimeBody() {
  return {{"name", "Body"},
          {"mime",
           {{"headers", "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"},
            {"body", "Plain text part.\r\n"}}}};
}

// A Body whose records break off: the item does not load whole.
json DamagedBody() {
  // A paragraph record, then a text record that claims more bytes than the
  // value holds.
  return {{"name", "Body"}, {"raw", {{"type", 1}, {"base64", "gQAEAIUAQAAAAAAACgBUZXh0"}}}};
}

// The Body type of every document of the database, in note-id order.
std::vector<WORD> BodyTypes(const char* database) {
  DBHANDLE db = NULLHANDLE;
  EXPECT_EQ(DbOpen(database, &db), NOERROR);
  struct Found {
    std::vector<NOTEID> ids;
  } found;
  DbEnumNotes(
      db,
      [](NOTEID id, WORD note_class, BOOL deleted, void* c) -> STATUS {
        if (deleted == 0 && (note_class & NOTE_CLASS_DOCUMENT) != 0) static_cast<Found*>(c)->ids.push_back(id);
        return NOERROR;
      },
      &found);
  std::vector<WORD> types;
  for (NOTEID id : found.ids) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db, id, 0, &note) != NOERROR) continue;
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    types.push_back(NSFItemInfo(note, "Body", 0, &item, &type, &value, &length) == NOERROR ? type : 0);
    NoteClose(note);
  }
  DbClose(db);
  return types;
}

class MailHookRouter : public ::testing::Test {
 protected:
  void Settings(const std::vector<std::string>& extra) {
    std::vector<std::string> lines = {"KitType=2", "QRVADebug=1"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    dir_.WriteIni(lines);
  }
  // The memos: two rich-text ones, one already in MIME.
  json Notes() {
    testing::WriteFile(dir_.File("picture.cdt"), kPictureBody);
    return json::array({Memo(0, "Rich one", {CdTextBody("picture.cdt")}, false),
                        Memo(1, "In MIME", {MimeBody()}, false),
                        Memo(2, "Rich table", {CdTextBody(kFixtures + "memo-table.cdt")}, false)});
  }
  testing::ProgramRun Deposit(const json& notes, const std::string& db = "mail.box",
                              const std::vector<std::string>& extra = {}) {
    const std::string file = dir_.File("deposit.json");
    testing::WriteFile(file, json{{"notes", notes}}.dump());
    std::vector<std::string> args = {"=" + dir_.ini_path(), QV_MAILHOOK, db, file};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::RunProgram(QVROUTER_BIN, args);
  }
  void CreateBox(const std::string& db = "mail.box") {
    ASSERT_EQ(testing::RunQvdb({"create", db}).code, 0);
  }
  // The memo as qvdb import stores it, without the hook, for comparison.
  MemoState AsImported(const json& note) {
    const std::string name = "plain" + std::to_string(++imports_) + ".nsf";
    ImportBox(dir_, name, json::array({note}));
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(name.c_str(), &db), NOERROR);
    const MemoState s = ReadMemo(db, note["unid"].get<std::string>());
    DbClose(db);
    return s;
  }
  MemoState Stored(const std::string& unid, const std::string& box = "mail.box") {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(box.c_str(), &db), NOERROR);
    const MemoState s = ReadMemo(db, unid);
    DbClose(db);
    return s;
  }
  std::string Log() { return testing::ReadFile(dir_.File("qv.log")); }

  testing::TempDataDir dir_;
  int imports_ = 0;
};

TEST_F(MailHookRouter, RichTextMailIsHeldAndMimeMailPassesUnchanged) {
  Settings({"QRVAMultiProcess=1"});
  CreateBox();
  const json notes = Notes();
  const testing::ProgramRun r = Deposit(notes);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "stored NT"), 3u) << r.out;
  for (size_t n : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(n);
    const MemoState s = Stored(UnidOf(n));
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.routing_state, "HOLD");
    EXPECT_TRUE(s.holding_items);
    EXPECT_EQ(s.body_type, TYPE_COMPOSITE);
    EXPECT_EQ(s.body, AsImported(notes[n]).body);
  }
  const MemoState mime = Stored(UnidOf(1));
  ASSERT_TRUE(mime.found);
  EXPECT_EQ(mime.routing_state, "(none)");
  EXPECT_FALSE(mime.holding_items);
  EXPECT_EQ(mime.body, AsImported(notes[1]).body);
  EXPECT_EQ(CountOf(Log(), "Holding rich text email"), 2u) << Log();

  // No task ran meanwhile: the held mail waits. One pass of the Message
  // Processor converts each held memo once and restores its routing. The
  // pass runs in the task's own process: it has ended when the task has (a
  // monitor child may still be working after its manager has ended).
  Settings({"QRVAMultiProcess=0"});
  const testing::ProgramRun task = testing::RunProgram(QV_TASK_BIN, {"=" + dir_.ini_path()});
  ASSERT_EQ(task.code, 0) << task.err;
  for (size_t n : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(n);
    const MemoState s = Stored(UnidOf(n));
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.body_type, TYPE_MIME_PART);
    EXPECT_EQ(s.version, "4.6");
    EXPECT_EQ(s.routing_state, "");
    EXPECT_FALSE(s.holding_items);
    EXPECT_EQ(CountOf(Log(), "Processing rich text email " + UnidOf(n)), 1u);
    EXPECT_NE(MemoMessage("mail.box", UnidOf(n)).find("text/html"), std::string::npos);
  }
  EXPECT_EQ(Stored(UnidOf(1)).body, AsImported(notes[1]).body);
}

// A router deleting mail it delivered: the hook sees a deletion deposited
// (the update flag 0x8000), passes it untouched, and the memo is gone; the
// other memos stay as deposited.
TEST_F(MailHookRouter, ADeletionPassesTheHookAndTheMemoIsGone) {
  dir_.WriteIni({"KitType=2", "QRVADebug=4", "QRVAMultiProcess=1"});  // 4: skipped events are logged
  CreateBox();
  const std::string nowhere(32, 'F');
  const testing::ProgramRun r =
      Deposit(Notes(), "mail.box", {"--delete", UnidOf(0), "--delete", UnidOf(1), "--delete", nowhere});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "stored NT"), 3u) << r.out;
  EXPECT_EQ(CountOf(r.out, "deleted NT"), 2u) << r.out;
  EXPECT_EQ(CountOf(r.out, "not found: " + nowhere), 1u) << r.out;
  EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
  EXPECT_EQ(CountOf(Log(), "because deleted"), 2u) << Log();
  EXPECT_FALSE(Stored(UnidOf(0)).found);
  EXPECT_FALSE(Stored(UnidOf(1)).found);
  const MemoState kept = Stored(UnidOf(2));
  ASSERT_TRUE(kept.found);
  EXPECT_EQ(kept.routing_state, "HOLD");
  EXPECT_EQ(CountOf(Log(), "Holding rich text email"), 2u) << Log();

  const testing::ProgramRun bad = Deposit(Notes(), "mail.box", {"--delete", "not-a-universal-id"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("--delete"), std::string::npos) << bad.err;
}

TEST_F(MailHookRouter, WithoutMultiProcessRichTextMailIsStoredConverted) {
  for (const bool send : {false, true}) {
    SCOPED_TRACE(send ? "sent" : "deposited");
    Settings({"QRVAMultiProcess=0"});
    CreateBox();
    if (send) CreateBox("user.nsf");
    const json notes = Notes();
    const testing::ProgramRun r =
        send ? Deposit(notes, "user.nsf", {"--send"}) : Deposit(notes);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(CountOf(r.out, send ? "sent" : "stored NT"), 3u) << r.out;
    // Sent mail gets a new universal id in mail.box: every document there
    // is in MIME.
    EXPECT_EQ(BodyTypes("mail.box"), std::vector<WORD>(3, TYPE_MIME_PART));
    if (!send) {
      for (size_t n : {size_t{0}, size_t{2}}) {
        SCOPED_TRACE(n);
        const MemoState s = Stored(UnidOf(n));
        ASSERT_TRUE(s.found);
        EXPECT_EQ(s.body_type, TYPE_MIME_PART);
        EXPECT_EQ(s.routing_state, "(none)");
        EXPECT_FALSE(s.holding_items);
        const std::string message = MemoMessage("mail.box", UnidOf(n));
        EXPECT_NE(message.find("text/html"), std::string::npos) << message.substr(0, 400);
        EXPECT_EQ(CountOf(Log(), "Processing rich text email " + UnidOf(n)), 1u);
      }
      EXPECT_EQ(Stored(UnidOf(1)).body, AsImported(notes[1]).body);
    } else {
      // Nothing is left behind in the sender's database.
      EXPECT_TRUE(BodyTypes("user.nsf").empty());
      EXPECT_EQ(CountOf(Log(), "Processing rich text email "), 2u) << Log();
    }
    std::remove(dir_.File("mail.box").c_str());
    std::remove(dir_.File("user.nsf").c_str());
    std::remove(dir_.File("qv.log").c_str());
  }
}

TEST_F(MailHookRouter, AFailedConversionLeavesTheMailAsDeposited) {
  Settings({"QRVAMultiProcess=0"});
  CreateBox();
  const json notes = json::array({Memo(0, "Damaged", {DamagedBody()}, false)});
  const testing::ProgramRun r = Deposit(notes);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "stored NT"), 1u) << r.out;
  const MemoState s = Stored(UnidOf(0));
  ASSERT_TRUE(s.found);
  const MemoState deposited = AsImported(notes[0]);
  EXPECT_EQ(s.body_type, deposited.body_type);
  EXPECT_EQ(s.body, deposited.body);
  EXPECT_EQ(s.routing_state, "(none)");
  EXPECT_NE(Log().find("failed; the mail goes on as deposited"), std::string::npos) << Log();
}

// Odd mail from many threads at once: every deposit is stored, none is
// refused or lost, and rich text is held. The task's pass then releases
// every memo with the routing state it was deposited with, whole.
TEST_F(MailHookRouter, OddMailFromSixteenThreadsIsStoredWhole) {
  Settings({"QRVAMultiProcess=1", "QRVAConflictMethod=0"});
  CreateBox();
  testing::WriteFile(dir_.File("picture.cdt"), kPictureBody);
  json notes = json::array();
  constexpr size_t kMemos = 64;
  const std::string long_state = std::string(10000, 'R');
  for (size_t n = 0; n < kMemos; ++n) {
    json memo = Memo(n, "Line one\r\nLine two " + std::to_string(n), {CdTextBody("picture.cdt")}, false);
    if (n % 4 == 1) memo["items"].push_back({{"name", "RoutingState"}, {"text", long_state}});
    if (n % 4 == 2) memo["items"][0] = {{"name", "Form"}, {"text", std::string(300, 'F')}};
    if (n % 4 == 3) memo["items"].push_back(DamagedBody());
    notes.push_back(memo);
  }
  const testing::ProgramRun r = Deposit(notes, "mail.box", {"--threads", "16"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountOf(r.out, "stored NT"), kMemos) << r.out;
  EXPECT_EQ(CountOf(r.out, "refused"), 0u);
  for (size_t n = 0; n < kMemos; ++n) {
    SCOPED_TRACE(n);
    const MemoState s = Stored(UnidOf(n));
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.body_type, TYPE_COMPOSITE);
    EXPECT_EQ(s.routing_state, "HOLD");
  }

  // The pass in the task's own process: it has ended when the task has.
  Settings({"QRVAMultiProcess=0", "QRVAConflictMethod=0"});
  const testing::ProgramRun task = testing::RunProgram(QV_TASK_BIN, {"=" + dir_.ini_path()});
  ASSERT_EQ(task.code, 0) << task.err;
  for (size_t n = 0; n < kMemos; ++n) {
    SCOPED_TRACE(n);
    const MemoState s = Stored(UnidOf(n));
    ASSERT_TRUE(s.found);
    EXPECT_FALSE(s.holding_items);
    const std::string deposited = n % 4 == 1 ? long_state : "";
    EXPECT_EQ(s.routing_state.size(), deposited.size());
    EXPECT_EQ(s.routing_state, deposited);
  }
}

// The host program under other file names: the hook registers only in the
// processes its kit type and the name accept.
TEST_F(MailHookRouter, RegistersByTheHostsKitAndFileName) {
  struct Case {
    const char* what;
    const char* name;
    std::vector<std::string> ini;
    std::vector<std::string> want;
    std::vector<std::string> not_want;
  };
  const std::string registering = "Registering EM_NSFNOTEUPDATEMAILBOX in process ";
  const Case cases[] = {
      {"a router", "qvrouter", {"KitType=2"},
       {registering + "qvrouter", "Registering EM_MAILSENDNOTE in process qvrouter", "Init for 'qvrouter' successful"},
       {"excluded"}},
      {"a server", "qvserver", {"KitType=2"}, {registering + "qvserver"}, {"excluded"}},
      {"a server whose name holds st", "qvstserver", {"KitType=2"}, {"excluded on server"}, {"Registering"}},
      {"neither router nor server", "qvhost", {"KitType=2"}, {"excluded on server"}, {"Registering"}},
      {"a client", "lnotes", {"KitType=1"},
       {registering + "lnotes", "Outbound MIME rendering disabled on client"}, {"excluded"}},
      {"no kit type", "qvrouter", {}, {"excluded on unrecognized"}, {"Registering"}},
      {"iNotes rendering on", "qvrouter", {"KitType=2", "QRVAiNotesRendering=1"}, {"iNotes MIME rendering enabled"},
       {}},
      {"iNotes rendering 0", "qvrouter", {"KitType=2", "QRVAiNotesRendering=0"}, {registering}, {"iNotes"}},
      {"QRVAForceRC 0", "qvrouter", {"KitType=2", "QRVAForceRC=0"}, {"QRVAForceRC '0' would discard"}, {}},
  };
  CreateBox();
  const std::string notes = dir_.File("none.json");
  testing::WriteFile(notes, R"({"notes": []})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines = c.ini;
    lines.push_back("QRVADebug=3");
    dir_.WriteIni(lines);
    const std::string host = dir_.File(c.name);
    std::remove(host.c_str());
    std::filesystem::copy_file(QVROUTER_BIN, host);
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    std::remove(dir_.File("qv.log").c_str());
    const testing::ProgramRun r = testing::RunProgram(host, {"=" + dir_.ini_path(), QV_MAILHOOK, "mail.box", notes});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string log = Log();
    for (const std::string& piece : c.want) EXPECT_NE(log.find(piece), std::string::npos) << piece << "\n" << log;
    for (const std::string& piece : c.not_want) EXPECT_EQ(log.find(piece), std::string::npos) << piece << "\n" << log;
    std::remove(host.c_str());
  }
}

}  // namespace
}  // namespace qv
