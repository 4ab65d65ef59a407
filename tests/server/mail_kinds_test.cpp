// Every job and export over every kind of mail, as a new user tries them:
// a database made by qvdb import (a rich-text memo with a table, a
// picture, a web link, a file hotspot and its $FILE; a plain-text memo of
// three lines and a blank line; a memo already in MIME with an attached
// file; an appointment) and the mail corpus stored by qvdb import-eml.
// Archived and forwarded copies are read by Python's email against their
// sources; every export format by its reader (check_mail_kinds.py,
// check_export.py: Python's email and mailbox, python-icalendar,
// html5lib, headless Chromium).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "mailbox_support.h"
#include "platform/mime_message.h"
#include "platform/nsf_internal.h"
#include "support/mail_corpus.h"
#include "support/python.h"
#include "support/read_only_folder.h"

namespace qv::mailbox_test {
namespace {

namespace fs = std::filesystem;

constexpr char kKinds[] = QV_SOURCE_DIR "/tests/server/check_mail_kinds.py";
constexpr char kExport[] = QV_SOURCE_DIR "/tests/server/check_export.py";
constexpr char kPlainText[] = "first line\nsecond line\n\nfourth <line> & more";
constexpr char kPlainUnid[] = "0000000000000000000000000000A002";

// A table, a picture, a web link and a file hotspot of the attached report.
constexpr char kRichBody[] =
    "PARAGRAPH\nTEXT FontID=0x0A000101 \"Figures for March\"\nPARAGRAPH\n"
    "V4HOTSPOTBEGIN Type=11 Flags=4104 DataLength=21 \"http://example.com/a\\x00\"\n"
    "TEXT FontID=0x0A000001 \"The web page\"\nV4HOTSPOTEND\n"
    "TABLEBEGIN LeftMargin=1440\n"
    "TABLECELL Row=0 Column=0 LeftMargin=1440 RightMargin=4320 Border=17\nTEXT FontID=0x0A000001 \"North\"\n"
    "TABLECELL Row=0 Column=1 LeftMargin=4320 RightMargin=7200 Border=17\nTEXT FontID=0x0A000001 \"1,234\"\n"
    "TABLEEND\nPARAGRAPH\n"
    "HOTSPOTBEGIN Type=4 Flags=65544 DataLength=22 \"report.pdf\\x00report.pdf\\x00\"\n"
    "TEXT FontID=0x0A000001 \"report.pdf\"\nHOTSPOTEND\nPARAGRAPH\n";

json Item(const std::string& name, const std::string& kind, const json& value) {
  return {{"name", name}, {kind, value}};
}

json Mail(const std::string& unid, const std::string& form, const std::string& subject, std::vector<json> body) {
  std::vector<json> items = {Item("Form", "text", form), Item("Subject", "text", subject),
                             Item("From", "text", "CN=Anna Berg/O=Acme"),
                             Item("SendTo", "textlist", json::array({"bob@example.com"})),
                             Item("PostedDate", "time", "2024-03-01T10:14:58+01:00")};
  for (json& b : body) items.push_back(std::move(b));
  return {{"class", "document"}, {"unid", unid}, {"items", items}};
}

json Part(int kind, const std::string& boundary, const std::string& headers, const std::string& body) {
  return Item("Body", "mime", {{"part", kind}, {"boundary", boundary}, {"headers", headers}, {"body", body}});
}

json RunJson(const std::string& script, const std::vector<std::string>& args, bool* missing) {
  std::vector<std::string> all = {script};
  all.insert(all.end(), args.begin(), args.end());
  const testing::ProgramRun r = testing::RunProgram(testing::Python(), all);
  *missing = r.code == 77;
  if (*missing) return json();
  EXPECT_EQ(r.code, 0) << r.err;
  json found = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(found.is_discarded()) << r.out << r.err;
  return found;
}

// The counts of a job's summary line and its breakdown.
struct Summary {
  long processed = -1, converted = -1, skipped = 0, failed = 0;
  std::string breakdown;
};
Summary SummaryOf(const std::string& log) {
  Summary s;
  std::smatch m;
  if (std::regex_search(log, m, std::regex(R"((\d+) documents? \w+ in [^\n]*?(\d+) converted from rich text\.([^\n]*))"))) {
    s.processed = std::stol(m[1]);
    s.converted = std::stol(m[2]);
    const std::string rest = m[3];
    std::smatch k;
    if (std::regex_search(rest, k, std::regex(R"((\d+) (?:was|were) skipped)"))) s.skipped = std::stol(k[1]);
    if (std::regex_search(rest, k, std::regex(R"((\d+) failed)"))) s.failed = std::stol(k[1]);
  }
  if (std::regex_search(log, m, std::regex(R"(Of \d+ skipped, ([^\n]*))"))) s.breakdown = m[1];
  return s;
}

class MailKinds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDataDir({"QRVAInternetDomain=acme.example", "QRVALoggingLevel=1", "QRVADebug=1"});
    const std::string fixtures = std::string(QV_SOURCE_DIR) + "/tests/fixtures/mailbox/";
    std::string rich = kRichBody;
    rich += kPictureBody;
    testing::WriteFile(dir_->File("rich.cdt"), rich);
    const std::string pdf = testing::ReadFile(fixtures + "files/report.pdf");
    json notes = json::array();
    notes.push_back(Mail("0000000000000000000000000000A001", "Memo", "Figures with everything",
                         {CdTextBody("rich.cdt"), Item("$FILE", "attach", fixtures + "files/report.pdf")}));
    notes.push_back(Mail(kPlainUnid, "Memo", "Three lines", {Item("Body", "text", kPlainText)}));
    notes.push_back(Mail(
        "0000000000000000000000000000A003", "Memo", "Already MIME, with a file",
        {Item("MIME_Version", "text", "1.0"),
         Part(1, "", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m1\"\r\n\r\n", ""),
         Part(2, "--m1\r\n", "Content-Type: text/plain; charset=UTF-8\r\n\r\n", "Plain text part.\r\n"),
         Part(2, "\r\n--m1\r\n",
              "Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
              "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
              Base64Lines(pdf)),
         Part(3, "\r\n--m1--\r\n", "", "")}));
    json appointment = Mail("0000000000000000000000000000A004", "Appointment", "Budget meeting",
                            {Item("Body", "text", "Agenda: one, two.")});
    appointment["items"].push_back(Item("StartDateTime", "time", "2024-03-14T09:30:00-05:00"));
    appointment["items"].push_back(Item("EndDateTime", "time", "2024-03-14T10:45:00-05:00"));
    notes.push_back(appointment);
    ImportBox(*dir_, "kinds.nsf", notes);

    corpus_ = new std::vector<std::string>;
    for (const std::string& f : testing::CorpusMailMessages())
      if (f.find("/malformed/") == std::string::npos) corpus_->push_back(f);
    if (!corpus_->empty()) {
      EXPECT_EQ(testing::RunProgram(QVDB_BIN, {"create", dir_->File("corpus.nsf")}).code, 0);
      std::vector<std::string> args = {"import-eml", dir_->File("corpus.nsf")};
      args.insert(args.end(), corpus_->begin(), corpus_->end());
      const testing::ProgramRun r = testing::RunProgram(QVDB_BIN, args);
      EXPECT_EQ(r.code, 0) << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete corpus_;
    dir_ = nullptr;
    corpus_ = nullptr;
  }

  static std::string Base64Lines(const std::string& bytes) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                         (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                         (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
      line += k[(n >> 18) & 63];
      line += k[(n >> 12) & 63];
      line += i + 1 < bytes.size() ? k[(n >> 6) & 63] : '=';
      line += i + 2 < bytes.size() ? k[n & 63] : '=';
      if (line.size() >= 76) {
        out += line + "\r\n";
        line.clear();
      }
    }
    if (!line.empty()) out += line + "\r\n";
    return out;
  }

  struct Run {
    int code = -1;
    std::string log;
    std::string out;
    std::string err;
    Summary summary;
  };
  static Run Task(const std::vector<std::string>& args) {
    fs::remove(dir_->File("qv.log"));
    std::vector<std::string> all = {"=" + dir_->ini_path()};
    all.insert(all.end(), args.begin(), args.end());
    const testing::ProgramRun r = testing::RunProgram(QV_TASK_BIN, all);
    Run run{r.code, testing::ReadFile(dir_->File("qv.log")), r.out, r.err, {}};
    run.summary = SummaryOf(run.log);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    return run;
  }

  // The message of every document of the database whose Body holds MIME
  // parts (what qvdb eml writes of it), as UNID.eml in a fresh folder; the
  // number of documents.
  static size_t WriteMessages(const std::string& db_name, const std::string& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbOpen(dir_->File(db_name).c_str(), &db), NOERROR);
    if (db == NULLHANDLE) return 0;
    std::vector<NOTEID> ids;
    DbEnumNotes(
        db,
        [](NOTEID id, WORD note_class, BOOL deleted, void* context) -> STATUS {
          if (!deleted && (note_class & NOTE_CLASS_DOCUMENT) != 0) static_cast<std::vector<NOTEID>*>(context)->push_back(id);
          return NOERROR;
        },
        &ids);
    for (NOTEID id : ids) {
      NOTEHANDLE note = NULLHANDLE;
      if (NoteOpen(db, id, 0, &note) != NOERROR) {
        ADD_FAILURE() << db_name << ": note " << id << " does not open";
        continue;
      }
      ORIGINATORID oid{};
      NoteGetInfo(note, _NOTE_OID, &oid);
      std::string message;
      const STATUS s = NoteMimeMessage(note, "Body", "acme.example", &message);
      NoteClose(note);
      if (s == ERR_QV_NOT_FOUND) continue;  // no MIME parts
      EXPECT_EQ(s, NOERROR) << db_name << ": note " << id;
      testing::WriteFile(out + "/" + nsf::UnidText(UNID{oid.File, oid.Note}) + ".eml", message);
    }
    DbClose(db);
    return ids.size();
  }

  static testing::TempDataDir* dir_;
  static std::vector<std::string>* corpus_;
};

testing::TempDataDir* MailKinds::dir_ = nullptr;
std::vector<std::string>* MailKinds::corpus_ = nullptr;

// -archive into an empty database and -forward into a mail box: every
// document copied or forwarded, mail already in MIME as it is stored, exit
// 0; every copy's message reads in Python's email without defect, and each
// source's MIME message is carried whole by a copy (the same leaves, the
// same decoded bytes). Mail already in MIME once failed both jobs ("File
// does not exist").
TEST_F(MailKinds, ArchiveAndForwardCarryEveryDocumentWhole) {
  std::vector<std::string> databases = {"kinds.nsf"};
  if (!corpus_->empty()) databases.push_back("corpus.nsf");
  for (const std::string& db : databases) {
    const size_t documents = WriteMessages(db, dir_->File("sources"));
    for (const std::string job : {"archive", "forward"}) {
      SCOPED_TRACE(db + " " + job);
      const std::string target = job == "archive" ? "target.nsf" : "mail.box";
      fs::remove(dir_->File(target));
      ASSERT_EQ(testing::RunProgram(QVDB_BIN, {"create", dir_->File(target)}).code, 0);
      const Run run = job == "archive"
                          ? Task({"-targetdb:" + target, "-scope:all", "-archive", db})
                          : Task({"-sendto:archive@example.com", "-max:100000", "-scope:all", "-forward", db});
      EXPECT_EQ(run.code, 0) << run.log;
      EXPECT_EQ(run.log.find("Failed to process"), std::string::npos) << run.log;
      EXPECT_EQ(run.summary.processed, static_cast<long>(documents)) << run.log;
      EXPECT_EQ(run.summary.failed, 0) << run.log;
      EXPECT_EQ(WriteMessages(target, dir_->File("copies")), documents);
      bool missing = false;
      const json found = RunJson(kKinds, {"copies", dir_->File("sources"), dir_->File("copies")}, &missing);
      if (missing) GTEST_SKIP() << "Python's email package is missing";
      EXPECT_EQ(found["copies"], documents);
      EXPECT_EQ(found["unmatched"], json::array());
      EXPECT_EQ(found["defects"], json::object());
    }
  }
}

// A forward without ServerName goes out from the process's own name and
// says so once, naming the setting.
TEST_F(MailKinds, ForwardSaysWhereItsSenderComesFrom) {
  fs::remove(dir_->File("mail.box"));
  ASSERT_EQ(testing::RunProgram(QVDB_BIN, {"create", dir_->File("mail.box")}).code, 0);
  const Run run = Task({"-sendto:archive@example.com", "-scope:all", "-forward", "kinds.nsf"});
  EXPECT_EQ(run.code, 0) << run.log;
  const std::regex line("-forward: no ServerName in NOTES.INI: forwarded mail goes out from '[^']+'");
  EXPECT_EQ(std::distance(std::sregex_iterator(run.log.begin(), run.log.end(), line), std::sregex_iterator()), 1)
      << run.log;
}

// Every export format over the database, each output read by its reader:
// .eml files without an mbox line, one MIME-Version each, no defect, CR LF;
// the mbox by mailbox.mbox; web archives in headless Chromium showing each
// message's text, the plain-text one line by line; the calendar by
// python-icalendar with one document exported and three skipped, each with
// its reason. A .log beside every output but the calendar's.
TEST_F(MailKinds, EveryFormatReadsInItsReader) {
  for (const std::string format : {"eml", "mbox", "mht", "htm", "ics"}) {
    SCOPED_TRACE(format);
    const std::string out = dir_->File("out-" + format);
    fs::remove_all(out);
    const Run run = Task({"-dir:" + out, "-fmt:" + format, "-scope:all", "-export", "kinds.nsf"});
    EXPECT_EQ(run.code, 0) << run.log;
    EXPECT_EQ(run.summary.processed, 4) << run.log;
    EXPECT_EQ(run.summary.failed, 0) << run.log;
    EXPECT_EQ(fs::exists(out + "/kinds.log"), format != "ics");
    bool missing = false;
    if (format == "ics") {
      EXPECT_EQ(run.summary.skipped, 3) << run.log;
      EXPECT_EQ(run.summary.converted, 1) << run.log;
      EXPECT_EQ(run.summary.breakdown, "3 were not calendar items") << run.log;
      const json found = RunJson(kExport, {"ics", out + "/kinds.ics"}, &missing);
      if (missing) continue;
      EXPECT_EQ(found["calendars"], 1) << found;
      ASSERT_EQ(found["components"].size(), 1u) << found;
      EXPECT_EQ(found["components"][0]["summary"], "Budget meeting") << found;
      continue;
    }
    // The appointment is a calendar item, skipped by mail formats.
    EXPECT_EQ(run.summary.skipped, 1) << run.log;
    EXPECT_EQ(run.summary.breakdown, "1 was a calendar item") << run.log;
    if (format == "eml") {
      const json found = RunJson(kKinds, {"eml", out}, &missing);
      if (missing) continue;
      ASSERT_EQ(found["documents"].size(), 3u);
      for (const auto& [name, d] : found["documents"].items()) {
        EXPECT_TRUE(d["header_line"].get<bool>()) << name << ": " << d["first_line"];
        EXPECT_EQ(d["mime_versions"], 1) << name;
        EXPECT_EQ(d["defects"], json::array()) << name;
      }
      const json lines = RunJson(kExport, {"eml", out}, &missing);
      for (const auto& [name, d] : lines["documents"].items()) {
        EXPECT_TRUE(d["crlf"].get<bool>()) << name;
        EXPECT_EQ(d["bare_lf"], 0) << name;
      }
    } else if (format == "mbox") {
      const json found = RunJson(kExport, {"mbox", out + "/kinds.mbox"}, &missing);
      if (missing) continue;
      ASSERT_EQ(found["messages"].size(), 3u);
      for (const json& m : found["messages"]) EXPECT_EQ(m["defects"], json::array()) << m["subject"];
    } else {
      std::vector<std::string> args = {"text"};
      for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == "." + format) args.push_back(e.path().string());
      ASSERT_EQ(args.size(), 4u);
      const json found = RunJson(kKinds, args, &missing);
      if (missing) continue;
      for (const auto& [name, d] : found["documents"].items()) {
        if (d["chromium"].is_null()) continue;  // Chromium is not installed
        EXPECT_NE(d["chromium"].get<std::string>().find_first_not_of(" \n"), std::string::npos) << name;
      }
      const json& plain = found["documents"][std::string(kPlainUnid) + "." + format];
      if (!plain["chromium"].is_null()) {
        EXPECT_NE(plain["chromium"].get<std::string>().find(
                      "first line\nsecond line\n\nfourth <line> & more"),
                  std::string::npos)
            << plain;
      }
      EXPECT_NE(plain["html5lib"].get<std::string>().find("first line\nsecond line\n\nfourth <line> & more"),
                std::string::npos)
          << plain;
    }
  }
}

// A memo kept as MIME of plain text only: its web archive is an HTML page
// of its text, line by line, and its parts stay behind the page.
TEST_F(MailKinds, PlainTextMessageWebArchiveShowsItsText) {
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example"});
  json notes = json::array();
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"Content-Type: text/plain; charset=UTF-8\r\n\r\n", "one\r\ntwo <b>\r\n\r\nfour\r\n"},
      {"Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
       "one\r\ntwo <b>\r\n\r\nfo=\r\nur\r\n"},
      {"Content-Type: text/plain; charset=ISO-8859-1\r\n\r\n", "one\rtwo <b>\r\n\r\nfour\r\n"},
  };
  for (size_t i = 0; i < bodies.size(); ++i)
    notes.push_back(Mail("0000000000000000000000000000B00" + std::to_string(i), "Memo", "Plain " + std::to_string(i),
                         {Part(2, "", "MIME-Version: 1.0\r\n" + bodies[i].first, bodies[i].second)}));
  ImportBox(dir, "plain.nsf", notes);
  const std::string out = dir.File("out");
  const testing::ProgramRun r = testing::RunProgram(
      QV_TASK_BIN, {"=" + dir.ini_path(), "-dir:" + out, "-fmt:mht", "-scope:all", "-export", "plain.nsf"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> args = {"text"};
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".mht") args.push_back(e.path().string());
  ASSERT_EQ(args.size(), bodies.size() + 1);
  bool missing = false;
  const json found = RunJson(kKinds, args, &missing);
  if (missing) GTEST_SKIP() << "html5lib is missing";
  for (const auto& [name, d] : found["documents"].items()) {
    EXPECT_EQ(d["html5lib"], "one\ntwo <b>\n\nfour\n") << name;
    if (!d["chromium"].is_null())
      EXPECT_EQ(d["chromium"].get<std::string>().find("one\ntwo <b>\n\nfour"), 0u) << name << ": " << d;
  }
  const json parts = RunJson(kExport, {"mht", out}, &missing);
  for (const auto& [name, d] : parts["documents"].items()) {
    EXPECT_EQ(d["type"], "multipart/related") << name;
    EXPECT_EQ(d["leaves"], json::array({"text/html", "text/plain"})) << name;
    EXPECT_EQ(d["defects"], json::array()) << name;
    EXPECT_TRUE(d["crlf"].get<bool>()) << name;
    EXPECT_EQ(d["bare_lf"], 0) << name;
    EXPECT_EQ(d["bare_cr"], 0) << name;  // the stored body's lone CR too
  }
}

// -skip:existing over a folder that holds every file: nothing written, each
// document counted skipped with its reason, in a search and a view scope
// alike. An mbox export whose only document fails leaves no file.
TEST_F(MailKinds, SkipsAndEmptyStreamsAreCounted) {
  const std::string out = dir_->File("out-skip");
  fs::remove_all(out);
  ASSERT_EQ(Task({"-dir:" + out, "-fmt:eml", "-scope:all", "-export", "kinds.nsf"}).code, 0);
  for (const std::vector<std::string>& scope : {std::vector<std::string>{"-scope:all"},
                                               std::vector<std::string>{"-scope:unid", kPlainUnid}}) {
    std::vector<std::string> args = {"-dir:" + out, "-fmt:eml", "-skip:existing"};
    args.insert(args.end(), scope.begin(), scope.end());
    args.push_back("-export");
    args.push_back("kinds.nsf");
    const Run run = Task(args);
    SCOPED_TRACE(scope[0]);
    EXPECT_EQ(run.code, 0) << run.log;
    if (scope.size() == 1) {
      EXPECT_EQ(run.summary.skipped, 4) << run.log;
      EXPECT_EQ(run.summary.breakdown, "1 was a calendar item, 3 were skipped: their file exists") << run.log;
    } else {
      EXPECT_EQ(run.summary.skipped, 1) << run.log;
      EXPECT_EQ(run.summary.breakdown, "1 was skipped: its file exists") << run.log;
    }
  }

  // A document the export cannot write: a body item that is no MIME part
  // nor rich text (a number).
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example", "QRVALoggingLevel=1"});
  json notes = json::array({Mail("0000000000000000000000000000C001", "Memo", "Unreadable",
                                 {Item("Body", "number", 7)})});
  ImportBox(dir, "bad.nsf", notes);
  const std::string bad_out = dir.File("out");
  const testing::ProgramRun r = testing::RunProgram(
      QV_TASK_BIN, {"=" + dir.ini_path(), "-dir:" + bad_out, "-fmt:mbox", "-scope:all", "-export", "bad.nsf"});
  const std::string log = testing::ReadFile(dir.File("qv.log"));
  EXPECT_EQ(r.code, 1) << log;
  EXPECT_EQ(SummaryOf(log).failed, 1) << log;
  EXPECT_FALSE(fs::exists(bad_out + "/bad.mbox")) << log;
  for (const auto& e : fs::directory_iterator(bad_out)) EXPECT_NE(e.path().extension(), ".part") << e.path();
}

// -fmt:htm to standard output run in a read-only current directory: the
// pages on standard output, their pictures and files in the folder the log
// names, nothing written into the current directory.
TEST_F(MailKinds, PagesToStandardOutputLeaveTheCurrentDirectoryAlone) {
  const std::string here = dir_->File("here");
  const std::string empty = dir_->File("here-empty");
  fs::create_directories(here);
  fs::create_directories(empty);
  testing::ReadOnlyOver read_only(empty, here);
  if (!read_only.mounted()) GTEST_SKIP() << "mounting is not allowed here";
  fs::remove(dir_->File("qv.log"));
  const testing::ProgramRun r = testing::RunProgram(
      "/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" \"=$3\" -fmt:htm -scope:all -export kinds.nsf", "sh", here,
                  QV_TASK_BIN, dir_->ini_path()});
  const std::string log = testing::ReadFile(dir_->File("qv.log"));
  EXPECT_EQ(r.code, 0) << log;
  EXPECT_TRUE(fs::is_empty(here));
  EXPECT_EQ(log.find("could not be written"), std::string::npos) << log;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("the pages' pictures and attached files go into (\\S+)/")))
      << log;
  const std::string folder = m[1];
  // The rich-text memo's picture and attached report, the memo header's spacer.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_GE(files, 3u) << folder;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\0'), 0);
  EXPECT_NE(r.out.find("first line<br>second line<br><br>fourth &lt;line&gt; &amp;"), std::string::npos);
  fs::remove_all(folder);
}

// The plain-text memo through the Message Processor and -fmt:htm: html5lib
// reads its three lines and the blank line, Chromium shows the stored text.
TEST_F(MailKinds, PlainTextKeepsItsLines) {
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example"});
  json notes = json::array({Mail(kPlainUnid, "Memo", "Three lines", {Item("Body", "text", kPlainText)})});
  for (const json& held : HeldItems()) notes[0]["items"].push_back(held);
  ImportBox(dir, "mail.box", notes);
  ASSERT_EQ(testing::RunProgram(QV_TASK_BIN, {"=" + dir.ini_path()}).code, 0);
  const std::string message = testing::RunQvdb({"eml", dir.File("mail.box"), kPlainUnid}).out;
  const size_t html = message.find("<html>");
  ASSERT_NE(html, std::string::npos) << message;
  testing::WriteFile(dir.File("converted.htm"), message.substr(html));
  const std::string out = dir.File("out");
  ImportBox(dir, "copy.nsf", json::array({Mail(kPlainUnid, "Memo", "Three lines", {Item("Body", "text", kPlainText)})}));
  ASSERT_EQ(testing::RunProgram(QV_TASK_BIN,
                                {"=" + dir.ini_path(), "-dir:" + out, "-fmt:htm", "-scope:all", "-export", "copy.nsf"})
                .code,
            0);
  bool missing = false;
  const json found =
      RunJson(kKinds, {"text", dir.File("converted.htm"), out + "/" + kPlainUnid + ".htm"}, &missing);
  if (missing) GTEST_SKIP() << "html5lib is missing";
  for (const auto& [name, d] : found["documents"].items()) {
    EXPECT_NE(d["html5lib"].get<std::string>().find("first line\nsecond line\n\nfourth <line> & more"),
              std::string::npos)
        << name << ": " << d;
    if (d["chromium"].is_null()) continue;
    const std::string shown = d["chromium"];
    if (name == "converted.htm")
      EXPECT_EQ(shown, kPlainText) << name;
    else
      EXPECT_NE(shown.find(kPlainText), std::string::npos) << name << ": " << shown;
  }
}

}  // namespace
}  // namespace qv::mailbox_test
