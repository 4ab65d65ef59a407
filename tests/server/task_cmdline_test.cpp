// nQVDelvane64's command line as an administrator types it, run as a
// process over a data directory that qvdb builds: the usage text, the
// mistakes people make and the command line's own refusals (exit status 2,
// a line naming the mistake, and no database opened or changed: file times
// and sequence numbers as they were), valid lines, and the Message
// Processor's summary line against what qvdb finds in the box afterwards.
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "mailbox_support.h"
#include "server/cmdline.h"
#include "support/testing.h"

namespace qv::mailbox_test {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;

constexpr char kTextBody[] = "PARAGRAPH\nTEXT FontID=0x0A000001 \"Held rich text.\"\n";
const std::vector<json> kMimeBody = {
    {{"name", "Body"},
     {"mime",
      {{"headers", "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"},
       {"body", "Plain text.\r\n"}}}}};

// A data directory with mail1.box (two held memos, one rich text and one
// MIME, and one memo not held), archive.nsf and target.nsf.
class Server {
 public:
  explicit Server(const std::vector<std::string>& ini = {"QRVADebug=1"}) : dir_(ini) {
    testing::WriteFile(dir_.File("text.cdt"), kTextBody);
    ImportBox(dir_, "mail1.box",
              json::array({Memo(0, "rich", {CdTextBody("text.cdt")}, true),
                           Memo(1, "mime", kMimeBody, true), Memo(2, "free", kMimeBody, false)}));
    for (const char* db : {"archive.nsf", "target.nsf"}) {
      ProgramRun r = testing::RunQvdb({"create", db});
      EXPECT_EQ(r.code, 0) << r.err;
    }
  }
  ProgramRun Task(const std::vector<std::string>& args, bool with_ini = true) const {
    std::vector<std::string> all;
    if (with_ini) all.push_back("=" + dir_.ini_path());
    all.insert(all.end(), args.begin(), args.end());
    return testing::RunProgram(QV_TASK_BIN, all);
  }
  std::string Log() const { return testing::ReadFile(dir_.File("qv.log")); }
  const testing::TempDataDir& dir() const { return dir_; }

  // One line per note of the database, read in this process (a qvdb run
  // per database and case was most of the test's time): id, originator id
  // with its sequence number, modified time, class and deletion.
  static std::string Notes(const std::string& name) {
    DBHANDLE db = NULLHANDLE;
    const STATUS opened = DbOpen(name.c_str(), &db);
    if (opened != NOERROR) return "\nnot opened: " + std::to_string(opened);
    struct Walk {
      DBHANDLE db;
      std::string lines;
    } walk{db, ""};
    const STATUS s = DbEnumNotes(
        db,
        [](NOTEID id, WORD note_class, BOOL deleted, void* context) -> STATUS {
          auto* w = static_cast<Walk*>(context);
          ORIGINATORID oid{};
          TIMEDATE modified{};
          const STATUS got = NoteGetInfoById(w->db, id, &oid, &modified, nullptr);
          char line[160];
          std::snprintf(line, sizeof line, "\n0x%X %08X%08X%08X%08X seq %u at %08X%08X 0x%04X %d %u",
                        id, oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
                        oid.Note.Innards[0], oid.Sequence, modified.Innards[1], modified.Innards[0],
                        note_class, deleted ? 1 : 0, got);
          w->lines += line;
          return NOERROR;
        },
        &walk);
    DbClose(db);
    return walk.lines + "\nend " + std::to_string(s);
  }

  // Every file of the data directory but the log, with its modification
  // time and size, and every database's notes with their sequence numbers.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name == "qv.log") continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      files[name] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                    " " + std::to_string(st.st_size);
      if (e.path().extension() == ".box" || e.path().extension() == ".nsf") files[name] += Notes(name);
    }
    return files;
  }

 private:
  testing::TempDataDir dir_;
};

const std::string kHint = "--help lists the switches\n";

struct Refusal {
  const char* what;
  std::vector<std::string> args;
  std::string line;  // in standard error (after the task name and ": ")
};

TEST(QVTaskCommandLine, RefusedLinesRunNothing) {
  const std::string unid31(31, 'A');
  const std::vector<Refusal> cases = {
      // Mistakes people make.
      {"a misspelt action", {"-scope:all", "-covert", "archive.nsf"},
       "QVDelvane: unknown switch -covert; did you mean -convert?"},
      {"-dri: for -dir:", {"-dri:/out"}, "QVDelvane: unknown switch -dri:; did you mean -dir:?"},
      {"-dir without its colon", {"-dir", "/out"}, "QVDelvane: unknown switch -dir; did you mean -dir:?"},
      {"an export format the task does not write", {"-fmt:pdf", "-scope:all", "-export", "archive.nsf"},
       "QVDelvane: -fmt: takes mbox, eml, htm, mht or ics, not 'pdf'"},
      {"html is not htm", {"-fmt:html"}, "QVDelvane: -fmt: takes mbox, eml, htm, mht or ics, not 'html'"},
      {"a mail box that does not exist", {"-mbox", "mail2.box"},
       "QVDelvane: -mbox: mail box 'mail2.box' not found in "},
      {"an action on a mail box", {"-scope:all", "-convert", "mail1.box"},
       "QVDelvane: -convert is not run on mail boxes: 'mail1.box' holds \".box\" in its name"},
      {"an export of a mail box", {"-scope:all", "-export", "mail1.box"},
       "QVDelvane: -export is not run on mail boxes"},
      {"an argument of no switch", {"archive.nsf"}, "QVDelvane: 'archive.nsf' belongs to no switch"},
      {"an action without its database", {"-scope:all", "-convert"},
       "QVDelvane: -convert needs the database after it: -convert DATABASE"},
      {"a switch where the database belongs", {"-scope:all", "-convert", "-xyz"},
       "QVDelvane: unknown switch -xyz; did you mean "},
      {"a switch of the table where the database belongs", {"-scope:all", "-convert", "-r5"},
       "QVDelvane: -convert needs the database after it: -convert DATABASE"},
      {"a database name too short to run", {"-scope:all", "-convert", "db"},
       "QVDelvane: -convert: database name 'db' is shorter than 4 characters"},
      {"-convert with text after it", {"-scope:all", "-converted", "archive.nsf"},
       "QVDelvane: unknown switch -converted; did you mean -convert?"},
      {"-skip: takes existing only", {"-skip:all"}, "QVDelvane: -skip: takes existing, not 'all'"},
      {"-r takes a number", {"-rx"}, "QVDelvane: -r takes nothing or a whole number of 0 or more, not 'x'"},
      {"-jrn: takes a number", {"-jrn:yes"}, "QVDelvane: -jrn: takes a whole number, not 'yes'"},
      {"-months: takes a number", {"-months:three"},
       "QVDelvane: invalid months specified, must use -months:nn format"},
      {"a scope that does not exist", {"-scope:everything"},
       "QVDelvane: -scope: takes all, rule NAME, view NAME, folder NAME or unid ID, not 'everything'"},
      {"-scope:rule without its name", {"-scope:rule", "-convert", "archive.nsf"},
       "QVDelvane: -scope:rule needs the rule's name after it"},
      {"'=' without a path", {"="}, "QVDelvane: '=' must be followed by the path of NOTES.INI"},
      // The command line's own order rules.
      {"the scope after the action", {"-export", "-scope:all", "archive.nsf"},
       "QVDelvane: -scope parameter required and must appear before -export"},
      {"two actions", {"-scope:all", "-export", "-convert", "archive.nsf"},
       "QVDelvane: -convert cannot be combined with other action mode parameters such as -export"},
      {"a scope after an action", {"-scope:all", "-convert", "archive.nsf", "-scope:all"},
       "QVDelvane: -convert cannot be combined with other action mode parameters such as -export"},
      {"an empty scope", {"-scope:"}, "QVDelvane -scope parameter required and must appear before -convert"},
      {"an archive without its target", {"-scope:all", "-archive", "archive.nsf"},
       "QVDelvane: -targetdb parameter required and must appear before -archive"},
      {"a target that does not exist", {"-scope:all", "-targetdb:nowhere.nsf", "-archive", "archive.nsf"},
       "QVDelvane: invalid -targetdb specified for -archive"},
      {"a forward without its address", {"-scope:all", "-forward", "archive.nsf"},
       "QVDelvane: -sendto parameter required and must appear before -forward"},
      {"a forward after a convert",
       {"-scope:all", "-sendto:a@example.com", "-convert", "target.nsf", "-forward", "archive.nsf"},
       "QVDelvane: -forward cannot be combined with other action mode parameters such as -convert"},
      {"a universal id of 31 characters", {"-scope:unid", unid31, "-convert", "archive.nsf"},
       "QVDelvane: -scope:unid requires a valid unique id as next parameter"},
      {"-months: without a number", {"-months:"}, "QVDelvane: invalid months specified, must use -months:nn format"},
      {"a directory over 130 characters", {"-dir:/" + std::string(140, 'd')},
       "QVDelvane: Could not access or create create -dir:directory '/"},
      {"a database name over 259 characters", {"-scope:all", "-convert", std::string(260, 'n')},
       "QVDelvane: Database name longer than 259 characters refused"},
  };
  // One data directory for every case: each must leave it as it was.
  Server server;
  const auto before = server.Snapshot();
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun r = server.Task(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kHint), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Nothing started: no start-up line, no pass, nothing opened or written.
    EXPECT_EQ(r.err.find("Program started"), std::string::npos) << r.err;
    EXPECT_EQ(server.Snapshot(), before);
  }
}

TEST(QVTaskCommandLine, NotesIniMustBeGivenWithItsEqualsSignAndExist) {
  Server server;
  const auto before = server.Snapshot();
  // The path without "=" in front: taken for a mistake, not passed over.
  ProgramRun r = server.Task({server.dir().ini_path()}, false);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("QVDelvane: '" + server.dir().ini_path() +
                       "' is not a switch; to use it as NOTES.INI give it with '=' before it: =" +
                       server.dir().ini_path()),
            std::string::npos)
      << r.err;
  // A NOTES.INI that is not there, and one that is a directory.
  const std::string missing = server.dir().File("none/notes.ini");
  r = server.Task({"=" + missing}, false);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("QVDelvane: NOTES.INI '" + missing + "' (given as =" + missing + ") not found"),
            std::string::npos)
      << r.err;
  r = server.Task({"=" + server.dir().path()}, false);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find(") is a directory"), std::string::npos) << r.err;
  // An empty one (a rewrite caught midway): no run on no settings.
  const std::string empty = server.dir().File("empty.ini");
  testing::WriteFile(empty, "");
  r = server.Task({"=" + empty}, false);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("QVDelvane: NOTES.INI '" + empty + "' (given as =" + empty + ") is empty"), std::string::npos)
      << r.err;
  fs::remove(empty);
  EXPECT_EQ(server.Snapshot(), before);
  EXPECT_FALSE(fs::exists(server.dir().File("none")));
}

TEST(QVTaskCommandLine, HelpListsEverySwitchAndRunsNothing) {
  // Every switch of the table the parse runs from, each on a line of its
  // own, and the arguments outside it.
  size_t count = 0;
  const QVSwitch* table = QVSwitches(&count);
  std::vector<std::string> switches = {"=NOTES.INI", "-h, --help, -?", "-q, --quiet"};
  for (size_t i = 0; i < count; ++i) switches.push_back(table[i].name);
  ASSERT_EQ(switches.size(), 23u);
  // One data directory for the three: each must leave it as it was.
  Server server;
  const auto before = server.Snapshot();
  for (const char* help : {"-h", "--help", "-?"}) {
    SCOPED_TRACE(help);
    // Help wins over anything else on the line.
    ProgramRun r = server.Task({"-scope:all", "-covert", help});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& s : switches) EXPECT_NE(r.out.find("\n  " + s), std::string::npos) << s;
    for (const char* piece : {"QRVAInternetDomain", "@notes.invalid", "qv.log", "Exit status: 0",
                              "1 a job or a document failed", "2 the command"})
      EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
    EXPECT_EQ(server.Snapshot(), before);
  }
}

// The summary counts of "Message Processor: ..." in the text.
std::vector<unsigned long> SummaryCounts(const std::string& text) {
  const std::string key = "QVDelvane: Message Processor: ";
  size_t at = text.find(key);
  if (at == std::string::npos) return {};
  std::vector<unsigned long> counts;
  const char* p = text.c_str() + at + key.size();
  while (counts.size() < 6) {
    while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') break;
    char* end = nullptr;
    counts.push_back(std::strtoul(p, &end, 10));
    p = end;
  }
  return counts;
}

TEST(QVTaskCommandLine, ValidLinesAndTheSummaryLine) {
  {
    SCOPED_TRACE("a pass over the mail boxes, its summary against the box");
    Server server;
    ProgramRun r = server.Task({});
    ASSERT_EQ(r.code, 0) << r.err;
    // Log lines reach standard error though it is a pipe here.
    EXPECT_NE(r.err.find("QVDelvane: Program started"), std::string::npos) << r.err;
    const std::vector<unsigned long> counts = SummaryCounts(r.err);
    ASSERT_EQ(counts.size(), 6u) << r.err;
    // The pass's seconds are whatever a loaded machine takes.
    EXPECT_TRUE(std::regex_search(r.err, std::regex(" in [0-9]+ seconds \\("))) << r.err;
    EXPECT_NE(r.err.find(" memos a second)\n"), std::string::npos) << r.err;
    // What qvdb finds in the box after the pass: every memo, none held any
    // more, the converted ones stamped by the task, the rest unconverted.
    ProgramRun list = testing::RunProgram(QVDB_BIN, {"list", "mail1.box"});
    const size_t memos = CountOf(list.out, " Memo ");
    ProgramRun exported = testing::RunQvdb({"export-json", "mail1.box"});
    ASSERT_EQ(exported.code, 0) << exported.err;
    const json box = json::parse(exported.out);
    size_t stamped = 0, held = 0, holding_left = 0;
    for (const json& note : box["notes"]) {
      for (const json& item : note["items"]) {
        const std::string name = item["name"];
        stamped += name == "$QRVAVersion" ? 1 : 0;
        holding_left += name == "QRVARoutingState" ? 1 : 0;
        held += name == "FailureReason" && item.value("text", "") == kQVHeldText ? 1 : 0;
      }
    }
    ProgramRun release = testing::RunProgram(QVDB_BIN, {"release", "mail1.box", "--all"});
    EXPECT_NE(release.out.find("0 memos released, 3 left as they were"), std::string::npos) << release.out;
    EXPECT_EQ(held + holding_left, 0u);
    EXPECT_EQ(counts[0], 1u);                           // mail boxes walked
    EXPECT_EQ(counts[1], memos);                        // memos looked at
    EXPECT_EQ(counts[2], 2u);                           // held before the pass
    EXPECT_EQ(counts[3], stamped);                      // converted
    EXPECT_EQ(counts[3], 1u);                           // the MIME memo was not converted
    EXPECT_EQ(counts[3] + counts[4] + counts[5], counts[2]);
    EXPECT_EQ(memos, 3u);
  }
  {
    SCOPED_TRACE("no mail box at all: the summary still says so");
    testing::TempDataDir dir;
    ProgramRun r = testing::RunProgram(QV_TASK_BIN, {"=" + dir.ini_path()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("QVDelvane: Message Processor: 0 mail boxes walked, 0 memos looked at, 0 "
                         "held, 0 converted, 0 released unconverted, 0 failed, in "),
              std::string::npos)
        << r.err;
  }
  {
    SCOPED_TRACE("quiet: the log file only");
    Server server;
    ProgramRun r = server.Task({"-q"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(server.Log().find("QVDelvane: Message Processor: 1 mail box walked"), std::string::npos);
  }
  {
    SCOPED_TRACE("a monitor of a mail box that exists");
    Server server({"QRVADebug=1", "QRVAMultiProcess=1"});
    ProgramRun r = server.Task({"-mbox", "mail1.box"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("QVDelvane: Message Processor: 1 mail box walked, 3 memos looked at, 2 held"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("QVDelvane: Monitor process mail1.box shutdown"), std::string::npos);
  }
  {
    SCOPED_TRACE("an export with no document to write makes no file");
    Server server;
    const std::string out = server.dir().File("out");
    ProgramRun r = server.Task({"-dir:" + out, "-scope:all", "-export", "archive.nsf"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("QVDelvane: DB 'archive.nsf'. 0 documents exported in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QVDelvane: Shutdown after archive.nsf completed\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Message Processor:"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace qv::mailbox_test
