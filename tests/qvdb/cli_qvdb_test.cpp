// qvdb as a newcomer meets it: help for every command, mistyped options
// refused, input that is not what a command reads refused with the reader's
// message (never raw control bytes), numbers out of a field's range named
// by their place, and imports that say what they added and replaced.
#include "support/testing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) { return std::string(QV_FIXTURES) + "/" + name; }

class CliTest : public testing::PlatformTest {
 protected:
  testing::ProgramRun Q(const std::vector<std::string>& args) { return testing::RunProgram(QVDB_BIN, args); }
  std::vector<std::string> DataDirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The database file and its log, as bytes.
  std::string Snapshot(const std::string& db) const {
    std::string s = testing::ReadFile(data_.File(db));
    if (fs::exists(data_.File(db + "-wal"))) s += testing::ReadFile(data_.File(db + "-wal"));
    return s;
  }
};

// The command names listed by "qvdb help".
std::vector<std::string> CommandNames(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ')
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

TEST_F(CliTest, EveryCommandAnswersHelpAndTouchesNothing) {
  const testing::ProgramRun all = Q({"help"});
  ASSERT_EQ(all.code, 0);
  const std::vector<std::string> names = CommandNames(all.out);
  for (const char* expected : {"create", "import", "import-dxl", "stop", "canon-check"})
    ASSERT_NE(std::find(names.begin(), names.end(), expected), names.end()) << all.out;
  const std::vector<std::string> before = DataDirEntries();
  for (const std::string& name : names) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {name, "--help"}, {name, "-h"}, {"help", name}, {name, "some.nsf", "--help"}}) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      const testing::ProgramRun r = Q(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out.rfind("usage: qvdb " + name, 0), 0u) << r.out;
      EXPECT_TRUE(r.err.empty()) << r.err;
      // Each option of the usage line is explained below it, and an
      // example runs the command.
      const std::string usage = r.out.substr(0, r.out.find('\n'));
      const std::string details = r.out.substr(usage.size());
      for (size_t at = usage.find(" -"); at != std::string::npos; at = usage.find(" -", at + 1)) {
        const std::string option = usage.substr(at + 1, usage.find_first_of(" ]|", at + 1) - at - 1);
        EXPECT_NE(details.find("  " + option), std::string::npos) << option << "\n" << r.out;
      }
      EXPECT_NE(details.find("Example:\n  qvdb " + name), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(DataDirEntries(), before);
  const testing::ProgramRun unknown = Q({"help", "no-such-command"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_NE(unknown.err.find("no command 'no-such-command'"), std::string::npos) << unknown.err;
}

TEST_F(CliTest, NamesBeginningWithADashAreRefused) {
  ASSERT_EQ(Q({"create", "mail.box"}).code, 0);
  const std::vector<std::string> before = DataDirEntries();
  const std::vector<std::vector<std::string>> cases = {
      {"stop", "--force"},        {"stop", "-x"},
      {"list", "-v"},             {"dump", "--raw-db", "0x104"},
      {"export-json", "-o"},      {"import", "-f", Fixture("mailbox/mail1.box.json")},
      {"import-dxl", "-q", "x.xml"}, {"search", "-db", "@True"},
      {"ft", "-db", "word"},      {"create", "-new.nsf"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const testing::ProgramRun r = Q(args);
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("'" + args[1] + "'"), std::string::npos) << r.err;
  }
  EXPECT_EQ(DataDirEntries(), before);
}

TEST_F(CliTest, DxlThatIsNotDxlIsRefusedAtOnce) {
  ASSERT_EQ(Q({"create", "mail.box"}).code, 0);
  std::mt19937 random(7);
  std::string noise(512, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  noise[0] = '\x1b';  // an escape sequence for the terminal, were it printed raw
  struct Case {
    const char* file;
    std::string content;
    const char* message;
  };
  const std::vector<Case> cases = {
      // Found by fuzzing: the old reader restarted from the top for ever.
      {"fuzzed.xml", "<><item name='A'><text></text", "line 1: not well-formed XML"},
      {"plain.xml", "just a line of text\n", "line 1: not well-formed XML"},
      {"empty.xml", "", "the file is empty"},
      {"blank.xml", " \n\t\n", "the file is empty"},
      {"noise.xml", noise, "not well-formed XML"},
      {"html.xml", "<html><body><p>not DXL</p></body></html>", "the root element is <html>"},
      {"cut.xml", "<document>\n<item name='Subject'>\n<text>unfinished", "line 3"},
      {"number.xml", "<document><item name='N'><number>12abc</number></item></document>", "bad number '12abc'"},
  };
  const std::string before = Snapshot("mail.box");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::WriteFile(data_.File(c.file), c.content);
    const testing::ProgramRun r = Q({"import-dxl", "mail.box", data_.File(c.file)});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    for (char ch : r.err) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_EQ(Snapshot("mail.box"), before);

  // Entities, character references, CDATA and comments come from the parser.
  testing::WriteFile(data_.File("good.xml"),
                     "<?xml version='1.0' encoding='ISO-8859-1'?>\n<!-- a comment -->\n"
                     "<document xmlns='http://www.lotus.com/dxl'><noteinfo unid='000000000000000A000000000000000B'/>"
                     "<item name='Subject'><text>caf\xE9 &amp; &#x263A; <![CDATA[<raw>]]></text></item>"
                     "<item name='Body'><richtext><par>kept out</par></richtext></item></document>");
  const testing::ProgramRun r = Q({"import-dxl", "mail.box", data_.File("good.xml")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("item 'Body' skipped: <richtext> values are not read"), std::string::npos) << r.err;
  const testing::ProgramRun d = Q({"dump", "mail.box", "000000000000000A000000000000000B"});
  EXPECT_NE(d.out.find("caf\xC3\xA9 & \xE2\x98\xBA <raw>"), std::string::npos) << d.out;
}

TEST_F(CliTest, JsonNumbersOutOfRangeAreRefusedWithTheirPlace) {
  ASSERT_EQ(Q({"create", "mail.box"}).code, 0);
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"notes":[{"items":[{"name":"Body","mime":{"part":70000}}]}]})",
       "notes[0].items[0].mime.part: 70000 is out of range (0 to 255)"},
      {R"({"notes":[{"items":[{"name":"Body","mime":{"part":"x"}}]}]})",
       "notes[0].items[0].mime.part: a number from 0 to 255 is expected"},
      {R"({"notes":[{},{"items":[{"name":"S","text":"t","flags":65536}]}]})",
       "notes[1].items[0].flags: 65536 is out of range (0 to 65535)"},
      {R"({"notes":[{"class":-1}]})", "notes[0].class: a number from 0 to 65535 is expected"},
      {R"({"notes":[{"items":[{"name":"R","raw":{"type":70000,"base64":""}}]}]})",
       "notes[0].items[0].raw.type: 70000 is out of range"},
      {R"({"notes":[{"sequence":4294967296}]})", "notes[0].sequence: 4294967296 is out of range"},
  };
  const std::string before = Snapshot("mail.box");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    testing::WriteFile(data_.File("in.json"), c.json);
    const testing::ProgramRun r = Q({"import", "mail.box", data_.File("in.json")});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(Snapshot("mail.box"), before);
}

TEST_F(CliTest, ImportSaysWhatItAddedAndReplacedAndKeepsTheDatabaseTitle) {
  ASSERT_EQ(Q({"create", "mine.box", "--title", "Mine"}).code, 0);
  ASSERT_EQ(Q({"create", "blank.box"}).code, 0);
  const std::string fixture = Fixture("mailbox/mail.box.json");
  testing::ProgramRun r = Q({"import", "mine.box", fixture});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "imported 3 notes into mine.box: 3 added, 0 replaced\n");
  r = Q({"import", "mine.box", fixture});
  EXPECT_EQ(r.out, "imported 3 notes into mine.box: 0 added, 3 replaced\n");
  EXPECT_NE(Q({"export-json", "mine.box"}).out.find("\"title\": \"Mine\""), std::string::npos);
  ASSERT_EQ(Q({"import", "blank.box", fixture}).code, 0);
  EXPECT_NE(Q({"export-json", "blank.box"}).out.find("\"title\": \"Outgoing mail\""), std::string::npos);
}

TEST_F(CliTest, CanonCheckOfADirectorySaysSo) {
  fs::create_directories(data_.File("folder"));
  const testing::ProgramRun r = Q({"canon-check", data_.File("folder")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
}

// qvdb status lists the tasks that run; the file of a task killed before it
// could remove it is dropped, not listed as running.
TEST_F(CliTest, StatusDropsTheLinesOfTasksThatNoLongerRun) {
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  int wstatus = 0;
  ASSERT_EQ(waitpid(dead, &wstatus, 0), dead);
  const std::string live_file = "nQVDelvane64-" + std::to_string(getpid()) + ".status";
  const std::string dead_file = "nQVDelvane64-" + std::to_string(dead) + ".status";
  testing::WriteFile(data_.File(live_file), "Quorvanta\tQVDelvane: Monitoring\n");
  testing::WriteFile(data_.File(dead_file), "Quorvanta\tQVDelvane: Loading at doc#40\n");
  // A line written but not yet renamed into place when its writer was killed,
  // and one of a live writer that is about to rename it.
  testing::WriteFile(data_.File(dead_file + ".tmp"), "Quorvanta\tQVDelvane: Loading at doc#41\n");
  testing::WriteFile(data_.File(live_file + ".tmp"), "Quorvanta\tQVDelvane: Monitoring\n");
  const testing::ProgramRun r = Q({"status"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("== " + live_file + "\nQuorvanta\tQVDelvane: Monitoring"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(dead_file), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("doc#40"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(data_.File(dead_file)));
  EXPECT_FALSE(fs::exists(data_.File(dead_file + ".tmp")));
  EXPECT_TRUE(fs::exists(data_.File(live_file + ".tmp")));
  EXPECT_EQ(r.out.find(".tmp"), std::string::npos) << r.out;
}

// What qvdb writes about notes, as a newcomer reads it: one form of note id
// in every command, counts in words that agree with them, times with their
// zone, text lists as text, and refusals that say what was refused and what
// to do instead.
TEST_F(CliTest, OutputsNameNotesOneWayCountInWordsAndSayWhatWasRefused) {
  ASSERT_EQ(Q({"create", "mail.box"}).code, 0);
  ASSERT_EQ(Q({"import", "mail.box", Fixture("mailbox/mail.box.json")}).code, 0);
  const std::string rich = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";

  // --all gives the counts alone; -v a line per memo as well.
  testing::ProgramRun r = Q({"hold", "mail.box", "--all"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "2 memos held, 1 left as it was\n");
  r = Q({"release", "mail.box", "--all", "-v"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("0x104      released " + rich + " 'Quarterly figures'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 memos released, 1 left as it was\n"), std::string::npos) << r.out;

  // The note id as qvdb list writes it, and the count in words.
  const testing::ProgramRun list = Q({"list", "mail.box"});
  ASSERT_NE(list.out.find("0x104      " + rich), std::string::npos) << list.out;
  r = Q({"search", "mail.box", "SELECT @Contains(Subject; \"figures\")"});
  EXPECT_EQ(r.out, "0x104      " + rich + " class=0x0001 flags=0x01\n");
  EXPECT_EQ(r.err, "1 note\n");
  r = Q({"ft", "mail.box", "noon"});
  EXPECT_EQ(r.out, "0x108      00000000000000010000000000000002\n");
  EXPECT_EQ(r.err, "1 document\n");

  // Refusals name the operator or function.
  r = Q({"ft", "mail.box", "lunch NEAR friday"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Full-text query form not supported: the operator NEAR"), std::string::npos) << r.err;
  r = Q({"search", "mail.box", "SELECT @DbLookup(\"\"; \"\"; \"v\"; \"k\"; 1) = \"x\""});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Formula function not supported: @DbLookup"), std::string::npos) << r.err;

  // Times with their zone; text lists and times as JSON values.
  r = Q({"dump", "mail.box", rich});
  EXPECT_NE(r.out.find("item PostedDate type 0x0400 flags 0x0004 length 8\n    2024-03-01T09:14:58.00Z\n"),
            std::string::npos)
      << r.out;
  r = Q({"export-json", "mail.box"});
  EXPECT_NE(r.out.find("\"textlist\": [\n            \"bob@example.com\","), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"time\": \"2024-03-01T12:00:00.00Z\""), std::string::npos) << r.out;
  for (const char* raw_type : {"\"type\": 1281", "\"type\": 1024"})  // text lists, times
    EXPECT_EQ(r.out.find(raw_type), std::string::npos) << r.out;

  // A memo not converted yet: the message says so and names the task.
  r = Q({"eml", "mail.box", rich});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("note " + rich + " is not converted yet: its Body is rich text, not MIME "
                       "parts. The server task nQVDelvane64 converts it"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace qv
