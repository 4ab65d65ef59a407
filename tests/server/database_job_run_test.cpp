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

}  // namespace
}  // namespace qv::mailbox_test
