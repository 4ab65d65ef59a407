// nQVDelvane64 end to end: started as an administrator starts it, over a
// data directory that qvdb builds, with its NOTES.INI argument first; what
// it did is read from the log, the files it wrote and its standard output.
#include <filesystem>
#include <string>
#include <vector>

#include "mailbox_support.h"
#include "support/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::ReadFile;

// The pieces occur in the text in this order.
::testing::AssertionResult InOrder(const std::string& text,
                                   const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const std::string& piece : pieces) {
    size_t found = text.find(piece, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing (in this order): " << piece << "\nlog:\n"
                                           << text;
    }
    at = found + piece.size();
  }
  return ::testing::AssertionSuccess();
}

const std::vector<nlohmann::json> kMimeBody = {
    {{"name", "Body"},
     {"mime",
      {{"headers", "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"},
       {"body", "Plain text.\r\n"}}}}};

// The line of the Message Processor's pass over a mail box of a Server.
std::string Ran(const std::string& box) {
  return "Quorvanta Delvane: Processing MIME email " + mailbox_test::UnidOf(0) + " '" + box +
         "'...\n";
}

// One data directory with its NOTES.INI and databases, and runs of the task
// in it.
class Server {
 public:
  // A mail box (a name ending in ".box") holds one held memo already in
  // MIME, whose subject is the mail box's name: the Message Processor
  // releases and saves it, and its line names the box that was run.
  Server(const std::vector<std::string>& ini, const std::vector<std::string>& databases)
      : dir_(ini) {
    for (const std::string& db : databases) {
      if (db.size() > 4 && db.compare(db.size() - 4, 4, ".box") == 0) {
        mailbox_test::ImportBox(dir_, db, nlohmann::json::array({mailbox_test::Memo(0, db, kMimeBody, true)}));
        continue;
      }
      ProgramRun r = testing::RunQvdb({"create", db});
      EXPECT_EQ(r.code, 0) << db << ": " << r.err;
    }
  }
  ProgramRun Task(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"=" + dir_.ini_path()};
    all.insert(all.end(), args.begin(), args.end());
    return testing::RunProgram(QV_TASK_BIN, all);
  }
  std::string Log() const { return ReadFile(dir_.File("qv.log")); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::string& path() const { return dir_.path(); }
  // Status files left in the data directory.
  int StatusFiles() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      n += e.path().extension() == ".status" ? 1 : 0;
    return n;
  }

 private:
  testing::TempDataDir dir_;
};

struct RunCase {
  const char* what;
  std::vector<std::string> ini;
  std::vector<std::string> databases;
  std::vector<std::string> args;
  std::vector<std::string> lines;   // in the log, in this order
  std::vector<std::string> absent;  // nowhere in the log
  int code = 0;                      // the exit status
};

void RunTable(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(c.ini, c.databases);
    ProgramRun r = server.Task(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::string log = server.Log();
    EXPECT_TRUE(InOrder(log, c.lines));
    for (const std::string& piece : c.absent)
      EXPECT_EQ(log.find(piece), std::string::npos) << piece << "\n" << log;
    EXPECT_EQ(server.StatusFiles(), 0);
  }
}

const std::vector<std::string> kIni = {"QRVADebug=1", "QRVALoggingLevel=2",
                                       "QRVAIncludeDraftMsgs=1"};
const std::string kBanner = "Quorvanta Delvane: Version 4.6\n";
const std::string kStarted = "QVDelvane: Program started\n";

TEST(QVTaskRun, StartedAsAnAdministratorWould) {
  std::vector<std::string> multi = kIni;
  multi.push_back("QRVAMultiProcess=1");
  const std::vector<RunCase> cases = {
      {"no switch: the Message Processor walks the mail boxes",
       kIni,
       {"mail1.box"},
       {},
       {kBanner, kStarted, Ran("mail1.box"),
        "Quorvanta Delvane: Unable to open 'mail2.box'. Disabling this mailbox\n",
        "QVDelvane: Monitor manager shutdown\n"},
       {}},
      {"-mbox without multi-processing still walks the numbered mail boxes",
       kIni,
       {"mail1.box"},
       {"-mbox"},
       {kBanner, kStarted, "QVDelvane: Process monitoring MAIL.BOX\n",
        Ran("mail1.box"),
        "QVDelvane: Monitor process MAIL.BOX shutdown\n"},
       {"on 'MAIL.BOX'"}},
      {"an initiated convert",
       kIni,
       {"db.nsf"},
       {"-scope:all", "-convert", "db.nsf"},
       {kBanner, kStarted, "QVDelvane: DB 'db.nsf'. 0 documents processed in ",
        "QVDelvane: Shutdown after db.nsf completed\n"},
       {}},
      {"a trailing argument stops the initiation; the job still runs",
       kIni,
       {"db.nsf"},
       {"-scope:all", "-convert", "db.nsf", "-r5"},
       {"QVDelvane: DB 'db.nsf'. 0 documents processed in ",
        "QVDelvane: Shutdown\n"},
       {"Shutdown after"}},
      {"a monitor child runs its own mail box",
       multi,
       {"mail1.box", "mail2.box"},
       {"-mbox", "mail2.box"},
       {"QVDelvane: Process monitoring mail2.box\n",
        Ran("mail2.box"),
        "QVDelvane: Monitor process mail2.box shutdown\n"},
       {kStarted, Ran("mail1.box")}},
      {"traces of the pass at debug level 4",
       {"QRVADebug=4"},
       {"db.nsf"},
       {"-scope:all", "-convert", "db.nsf"},
       {"QVDelvane: 1) About to run_job with no multiprocessing in process 'db.nsf' with filename "
        "'db.nsf'\n",
        "Quorvanta Delvane: In run_job in child process 'db.nsf' with filename 'db.nsf'\n",
        "QVDelvane: DB 'db.nsf'. 0 documents processed in "},
       {}},
      {"a child of a multi-process run at debug level 4",
       {"QRVADebug=4", "QRVAMultiProcess=1"},
       {"db.nsf"},
       {"-scope:all", "-convert", "db.nsf"},
       {"QVDelvane: About to run_job in LOAD child process 'db.nsf' with filename 'db.nsf'\n",
        "QVDelvane: DB 'db.nsf'. 0 documents processed in ",
        "QVDelvane: Shutdown after db.nsf completed\n"},
       {"1) About"}},
      {"without a debug level: no banner",
       {},
       {"mail1.box"},
       {},
       {kStarted, "QVDelvane: Monitor manager shutdown\n"},
       {"Version 4.6", "Unable to open", "Processing MIME email"}},
  };
  RunTable(cases);
}

TEST(QVTaskRun, TheLogShowsThroughQvdb) {
  Server server(kIni, {"mail1.box"});
  ASSERT_EQ(server.Task({}).code, 0);
  ProgramRun log = testing::RunProgram(QVDB_BIN, {"log"});
  ASSERT_EQ(log.code, 0) << log.err;
  EXPECT_TRUE(InOrder(log.out, {kBanner, kStarted, Ran("mail1.box"),
                                "QVDelvane: Message Processor: 1 mail box walked, 1 memo looked "
                                "at, 1 held, ",
                                "QVDelvane: Monitor manager shutdown\n"}));
}

TEST(QVTaskRun, GateAndMailBoxWalk) {
  const std::vector<RunCase> cases = {
      {"processing disabled",
       {"QRVADebug=1", "QRVAEnabled=0"},
       {"mail1.box"},
       {},
       {"QVDelvane: Processing disabled\n", "QVDelvane: Monitor manager shutdown\n"},
       {"Processing MIME email"}},
      {"processing level 2",
       {"QRVADebug=1", "QRVAEnabled=2"},
       {"mail1.box"},
       {},
       {"QVDelvane: Processing level switched to 2\n",
        Ran("mail1.box"), "QVDelvane: Monitor manager shutdown\n"},
       {}},
      {"three numbered mail boxes",
       {"QRVADebug=1"},
       {"mail1.box", "mail2.box", "mail3.box", "mail5.box"},
       {},
       {Ran("mail1.box"), Ran("mail2.box"), Ran("mail3.box"),
        "Quorvanta Delvane: Unable to open 'mail4.box'. Disabling this mailbox\n",
        "QVDelvane: Monitor manager shutdown\n"},
       {"mail5.box", "'mail.box'"}},
      {"only mail.box: it is run in the same pass",
       {"QRVADebug=1"},
       {"mail.box"},
       {},
       {"Quorvanta Delvane: No 'mail1.box' in the data directory: processing 'mail.box'\n",
        Ran("mail.box"),
        "QVDelvane: Monitor manager shutdown\n"},
       {"Unable to open"}},
      {"numbered mail boxes leave mail.box alone",
       {"QRVADebug=1"},
       {"mail.box", "mail1.box"},
       {},
       {Ran("mail1.box"), "Unable to open 'mail2.box'. Disabling this mailbox\n"},
       {"'mail.box'"}},
      {"no mail box at all",
       {"QRVADebug=1"},
       {},
       {},
       {"Quorvanta Delvane: No 'mail1.box' in the data directory: processing 'mail.box'\n",
        "Quorvanta Delvane: Unable to open 'mail.box'. Disabling this mailbox\n",
        "QVDelvane: Monitor manager shutdown\n"},
       {"Processing MIME email"}},
  };
  RunTable(cases);
}

TEST(QVTaskRun, AStopFileEndsTheRunBeforeThePass) {
  Server server({"QRVADebug=1"}, {"mail1.box", "db.nsf"});
  testing::WriteFile(server.File("nQVDelvane64.stop"), "");
  ASSERT_EQ(server.Task({"-scope:all", "-convert", "db.nsf"}).code, 0);
  std::string log = server.Log();
  // The job did not run: it did not complete either.
  EXPECT_TRUE(InOrder(log, {kStarted, "QVDelvane: Shutdown\n"}));
  EXPECT_EQ(log.find("completed"), std::string::npos) << log;
  EXPECT_EQ(log.find("not implemented"), std::string::npos) << log;
  EXPECT_EQ(server.StatusFiles(), 0);
}

TEST(QVTaskRun, ADirectoryThatCannotBeMadeEndsTheRun) {
  // Found only when the run makes the directory: the parse ends there, and
  // the run goes to its cleanup and shutdown line.
  Server server({"QRVADebug=1"}, {"x.nsf"});
  ProgramRun r = server.Task({"-dir:" + server.path() + "/x.nsf/sub", "-scope:all", "-export", "x.nsf"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_TRUE(InOrder(server.Log(),
                      {kStarted,
                       "QVDelvane: Could not access or create create -dir:directory '" +
                           server.path() + "/x.nsf/sub'\n",
                       "QVDelvane: Monitor manager shutdown\n"}));
  EXPECT_FALSE(fs::exists(server.File("x.nsf/sub")));
}

// A mail box that is there but cannot be used is said at every debug level
// with the reason, nothing is written into it, the next box is processed,
// and the exit status says the run failed.
TEST(QVTaskRun, AnUnusableMailBoxIsSaidAndFailsTheRun) {
  struct Case {
    const char* what;
    std::string (*damage)(const std::string& bytes);
    std::string line;
  };
  const Case cases[] = {
      {"not a database", [](const std::string&) { return std::string("plain text\n"); },
       "QVDelvane: Unable to open the mail box 'mail1.box'; passed over: File is not a database\n"},
      {"empty", [](const std::string&) { return std::string(); },
       "QVDelvane: Unable to open the mail box 'mail1.box'; passed over: File is not a database\n"},
      {"a zeroed header",
       [](const std::string& b) { return std::string(100, '\0') + b.substr(100); },
       "QVDelvane: Unable to open the mail box 'mail1.box'; passed over: File is not a database\n"},
      {"cut in half", [](const std::string& b) { return b.substr(0, b.size() / 2); },
       "QVDelvane: Unable to open the mail box 'mail1.box'; passed over: Stored data is damaged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server({"QRVADebug=0"}, {"mail1.box", "mail2.box"});
    // Some pages of notes, so that half the file is a damaged box.
    nlohmann::json notes = nlohmann::json::array();
    for (size_t n = 0; n < 40; ++n)
      notes.push_back(mailbox_test::Memo(n, std::string(300, 'm'), kMimeBody, true));
    testing::WriteFile(server.File("many.json"), nlohmann::json{{"notes", notes}}.dump());
    fs::remove(server.File("mail1.box"));
    ASSERT_EQ(testing::RunQvdb({"create", "mail1.box"}).code, 0);
    ASSERT_EQ(testing::RunQvdb({"import", "mail1.box", server.File("many.json")}).code, 0);
    const std::string damaged = c.damage(ReadFile(server.File("mail1.box")));
    testing::WriteFile(server.File("mail1.box"), damaged);
    ProgramRun r = server.Task({});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string log = server.Log();
    EXPECT_TRUE(InOrder(log, {c.line})) << log;
    EXPECT_EQ(ReadFile(server.File("mail1.box")), damaged);
    // mail2.box was processed, and only it.
    EXPECT_NE(log.find("Message Processor: 1 mail box walked, 1 memo looked at, 1 held"),
              std::string::npos)
        << log;
  }
}

// A log file that cannot be written: its lines go to stderr instead of
// nowhere, even in a quiet run, which writes nothing there while the log
// takes its lines.
TEST(QVTaskRun, LinesTheLogCannotTakeGoToStderr) {
  struct Case {
    const char* what;
    bool log_takes_lines;
  };
  const Case cases[] = {
      {"a log no file can be opened for", false},
      {"a log that takes every line", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server({"QRVADebug=1"}, {"mail1.box"});
    if (!c.log_takes_lines) fs::create_directory(server.File("qv.log"));
    ProgramRun r = server.Task({"--quiet"});
    EXPECT_EQ(r.code, 0) << r.err;
    if (c.log_takes_lines) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(InOrder(server.Log(), {kStarted, Ran("mail1.box")})) << server.Log();
    } else {
      EXPECT_TRUE(InOrder(r.err, {kStarted, Ran("mail1.box"), "QVDelvane: Monitor manager shutdown\n"}))
          << r.err;
    }
  }
}

}  // namespace
}  // namespace qv
