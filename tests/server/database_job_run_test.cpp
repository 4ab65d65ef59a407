// nQVDelvane64's database jobs run as an administrator runs them, over
// good and bad input: the exit status says whether the job did what it was
// asked (0) or not (1: its database, rule, view or document could not be
// had, or a document failed), with a line saying why; a document that
// fails is left as it was stored.
#include <filesystem>
#include <string>
#include <vector>

#include "mailbox_support.h"

namespace qv::mailbox_test {
namespace {

namespace fs = std::filesystem;

constexpr char kBody[] = "PARAGRAPH\nTEXT FontID=0x0A000001 \"A memo.\"\n";

struct RunCase {
  const char* what;
  std::vector<std::string> args;  // after the NOTES.INI argument
  int code;
  std::vector<std::string> lines;  // in the log, in this order
};

TEST(DatabaseJobRun, ExitStatusAndLinesForGoodAndBadInput) {
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example"});
  testing::WriteFile(dir.File("body.cdt"), kBody);
  const json good = json::array({Memo(0, "First", {CdTextBody("body.cdt")}, false),
                                 Memo(1, "Second", {{{"name", "Body"}, {"text", "Plain."}}}, false)});
  ImportBox(dir, "good.nsf", good);
  // Body records that do not read: a record whose length runs past the item.
  const json damaged_body = {{"name", "Body"}, {"raw", {{"type", 1}, {"base64", "gQD/fwAAQUJD"}}}};
  ImportBox(dir, "bad.nsf", json::array({Memo(0, "Damaged", {damaged_body}, false),
                                         Memo(1, "Whole", {CdTextBody("body.cdt")}, false)}));
  ImportBox(dir, "half.nsf", good);
  const std::string half = testing::ReadFile(dir.File("half.nsf"));
  testing::WriteFile(dir.File("half.nsf"), half.substr(0, half.size() / 2));
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("bad.nsf", &db), NOERROR);
  const MemoState damaged_before = ReadMemo(db, UnidOf(0));
  DbClose(db);

  const std::vector<RunCase> cases = {
      {"a convert job that converts everything", {"-scope:all", "-convert", "good.nsf"}, 0,
       {"QVDelvane: DB 'good.nsf'. 2 documents processed in ", "2 converted from rich text.\n",
        "QVDelvane: Shutdown after good.nsf completed"}},
      {"a missing database", {"-scope:all", "-convert", "nowhere.nsf"}, 1,
       {"QVDelvane: Failed to load nowhere.nsf."}},
      {"a database cut in half", {"-scope:all", "-load", "half.nsf"}, 1, {"QVDelvane: Failed to load half.nsf."}},
      {"damaged body records", {"-scope:all", "-convert", "bad.nsf"}, 1,
       {"QVDelvane: Failed to process load logic for Note 0x", " 'Damaged'",
        "1 converted from rich text. 1 failed.\n"}},
      {"a rule that is not in NOTES.INI", {"-scope:rule", "Nope", "-convert", "good.nsf"}, 1,
       {"Quorvanta Delvane: Unable to find 'QRVAScopeNope' rule in NOTES.INI"}},
      {"a view that does not exist", {"-scope:view", "Nope", "-load", "good.nsf"}, 1,
       {"Quorvanta Delvane: Unable to open Nope view for 'good.nsf'"}},
      {"a unid of 32 characters that are not hexadecimal",
       {"-scope:unid", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", "-load", "good.nsf"}, 1,
       {"QVDelvane: Unable to open note by unid.", "Of 1 skipped, 1 was an error\n"}},
      // The convert job above left both memos in MIME: they go out as they are.
      {"an export to standard output", {"-scope:all", "-export", "good.nsf"}, 0,
       {"QVDelvane: DB 'good.nsf'. 2 documents exported in ", "0 converted from rich text.\n"}},
      {"an export into a folder that cannot be made", {"-scope:all", "-dir:/proc/nope", "-export", "good.nsf"}, 2,
       {"Could not access or create create -dir:directory '/proc/nope'"}},
      {"a pass of the Message Processor", {}, 0, {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.File("qv.log"));
    std::vector<std::string> args = {"=" + dir.ini_path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::ProgramRun r = testing::RunProgram(QV_TASK_BIN, args);
    const std::string log = testing::ReadFile(dir.File("qv.log"));
    EXPECT_EQ(r.code, c.code) << log << r.err;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = log.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
  }
  // The damaged memo was left as stored: only the whole memo was saved.
  ASSERT_EQ(DbOpen("bad.nsf", &db), NOERROR);
  const MemoState damaged = ReadMemo(db, UnidOf(0));
  EXPECT_EQ(damaged.body_type, TYPE_COMPOSITE);
  EXPECT_EQ(damaged.body, damaged_before.body);
  EXPECT_EQ(damaged.sequence, damaged_before.sequence);
  EXPECT_EQ(ReadMemo(db, UnidOf(1)).body_type, TYPE_MIME_PART);
  DbClose(db);
}

// Settings and arguments a run once passed over in silence: each is now
// said, with the exit status that goes with it.
TEST(DatabaseJobRun, SettingsThatOnceWentUnsaidAreSaid) {
  testing::TempDataDir dir;
  testing::WriteFile(dir.File("body.cdt"), kBody);
  const json memos = json::array({Memo(0, "First", {CdTextBody("body.cdt")}, false)});
  const json all_view = {{"class", "view"},
                         {"title", "($All)"},
                         {"view", {{"selection", "SELECT @All"},
                                   {"columns", json::array({{{"item", "Subject"}, {"title", "Subject"}}})}}}};
  json with_view = memos;
  with_view.push_back(all_view);
  ImportBox(dir, "a.nsf", with_view);
  ImportBox(dir, "b.nsf", with_view);
  const std::string domain = "QRVAInternetDomain=acme.example";
  const std::string missing_dir = dir.File("not-made");
  testing::WriteFile(dir.File("elsewhere.ini"), "[Notes]\nDirectory=" + missing_dir + "\n");

  struct Case {
    const char* what;
    std::vector<std::string> ini;
    std::vector<std::string> args;  // a first "=..." names another NOTES.INI
    int code;
    std::vector<std::string> lines;    // in the log or on standard error, in this order
    std::vector<std::string> absent = {};  // nowhere in either
  };
  const std::vector<Case> cases = {
      {"-load of several databases without QRVAMultiProcess loads each in turn",
       {domain},
       {"-load", "a.nsf", "b.nsf", "nosuch.nsf"},
       1,
       {"QVDelvane: Loading 3 databases in turn", "DB 'a.nsf'. 1 document processed in ",
        "DB 'b.nsf'. 1 document processed in ", "QVDelvane: Failed to load nosuch.nsf."}},
      {"a Directory= that does not exist is refused",
       {},
       {"=" + dir.File("elsewhere.ini")},
       2,
       {"QVDelvane: the data directory '" + missing_dir + "' (Directory= in NOTES.INI '" +
        dir.File("elsewhere.ini") + "') does not exist"}},
      {"QRVAEnabled=0 says processing is off and still sums the pass up",
       {"QRVAEnabled=0", domain},
       {},
       0,
       {"QVDelvane: No pass: processing is off (QRVAEnabled=0)",
        "QVDelvane: Message Processor: 0 mail boxes walked, 0 memos looked at, 0 held, 0 converted, 0 "
        "released unconverted, 0 failed, in 0 seconds (0.0 memos a second); processing is off "
        "(QRVAEnabled=0)"}},
      {"a run that writes mail without QRVAInternetDomain warns once",
       {},
       {"-scope:all", "-convert", "a.nsf"},
       0,
       {"QVDelvane: QRVAInternetDomain is not set in NOTES.INI: the addresses of Notes names in the "
        "mail this run writes end in \"@notes.invalid\" and its message ids in "
        "\"@message-id.invalid\""}},
      {"a load writes no mail: no warning",
       {},
       {"-scope:all", "-load", "b.nsf"},
       0,
       {"DB 'b.nsf'. 1 document processed in "},
       {"QRVAInternetDomain is not set"}},
      {"an archive into a target that does not exist says it must exist",
       {domain},
       {"-targetdb:nosuch.nsf", "-scope:all", "-archive", "a.nsf"},
       2,
       {"QVDelvane: invalid -targetdb specified for -archive: 'nosuch.nsf' does not exist in " +
        dir.path() + "; the target database must exist (qvdb create makes one)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.File("qv.log"));
    dir.WriteIni(c.ini);
    std::vector<std::string> args = c.args;
    if (args.empty() || args[0][0] != '=') args.insert(args.begin(), "=" + dir.ini_path());
    const testing::ProgramRun r = testing::RunProgram(QV_TASK_BIN, args);
    const std::string said = testing::ReadFile(dir.File("qv.log")) + r.err;
    EXPECT_EQ(r.code, c.code) << said;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = said.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << said;
    }
    for (const std::string& line : c.absent) EXPECT_EQ(said.find(line), std::string::npos) << said;
    // Said once (the log also goes to standard error).
    if (std::string(c.what).find("warns once") != std::string::npos)
      EXPECT_EQ(CountOf(testing::ReadFile(dir.File("qv.log")), "QRVAInternetDomain is not set"), 1u);
  }
  EXPECT_FALSE(fs::exists(missing_dir));
}

}  // namespace
}  // namespace qv::mailbox_test
