// nQVDelvane64 -export end to end: a database of every rich-text body of the
// notes-cd corpus as sent memos, beside a MIME memo, a draft, appointments
// and a task, exported in every format to a folder and to standard output,
// and what it wrote read by real readers (check_export.py: Python's email
// and mailbox, html5lib, python-icalendar). Also the rules of the export
// one by one: the file name of an envelope, the slow-document line.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../export/mime_test_support.h"
#include "mailbox_support.h"
#include "platform/nsf.h"
#include "server/export_output.h"
#include "server/jobcontext.h"
#include "support/mail_corpus.h"
#include "support/read_only_folder.h"

namespace qv::mailbox_test {
namespace {

namespace fs = std::filesystem;

constexpr char kChecker[] = QV_SOURCE_DIR "/tests/server/check_export.py";
constexpr char kPython[] = "/usr/bin/python3";
constexpr char kEastern[] = "Z=5$DO=1$DL=3 2 1 11 1 1$ZN=Eastern";
// A zone name of 45 characters: kept as its first 31.
const std::string kLongZone = "Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZN=" + std::string(45, 'W');
// The subject of the memo with an attached file.
constexpr char kWithAttachment[] = "Quarterly figures, attached";
// The subject of the memo kept as MIME with an HTML alternative.
constexpr char kHtmlAlternative[] = "Plan, in HTML";

json Item(const std::string& name, const std::string& kind, const json& value) {
  return {{"name", name}, {kind, value}};
}

json Document(const std::string& unid, std::vector<json> items) {
  return {{"class", "document"}, {"unid", unid}, {"items", std::move(items)}};
}

std::vector<json> MailItems(const std::string& form, const std::string& subject, bool sent) {
  std::vector<json> items = {Item("Form", "text", form), Item("Subject", "text", subject),
                             Item("From", "text", "CN=Anna Berg/O=Acme"),
                             Item("SendTo", "textlist", json::array({"bob@example.com"}))};
  if (sent) items.push_back(Item("PostedDate", "time", "2024-03-01T10:14:58+01:00"));
  return items;
}

std::vector<json> Calendar(const std::string& form, const std::string& subject, const std::string& zone) {
  std::vector<json> items = MailItems(form, subject, false);
  items.push_back(Item("StartDateTime", "time", "2024-03-14T09:30:00-05:00"));
  items.push_back(Item("EndDateTime", "time", "2024-03-14T10:45:00-05:00"));
  if (!zone.empty()) items.push_back(Item("StartTimeZone", "text", zone));
  items.push_back(Item("$Created", "time", "2024-02-20T08:00:00+01:00"));
  items.push_back(CdTextBody("agenda.cdt"));
  return items;
}

// check_export.py's findings over an export's output.
json ExportRunCheck(const std::string& format, const std::string& path) {
  const testing::ProgramRun r = testing::RunProgram(kPython, {kChecker, format, path});
  EXPECT_EQ(r.code, 0) << r.err;
  json found = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(found.is_discarded()) << r.out << r.err;
  return found;
}

std::string Extra(int n) {
  char text[33];
  std::snprintf(text, sizeof text, "F0000000000000000000000000000%03d", n);
  return text;
}

// The counts of the job's summary line.
struct Summary {
  long processed = -1, skipped = 0, failed = 0;
};
Summary SummaryOf(const std::string& log) {
  Summary s;
  std::smatch m;
  if (std::regex_search(log, m, std::regex(R"((\d+) documents exported in [^\n]*)"))) {
    s.processed = std::stol(m[1]);
    const std::string line = m[0];
    std::smatch k;
    if (std::regex_search(line, k, std::regex(R"((\d+) were skipped)"))) s.skipped = std::stol(k[1]);
    if (std::regex_search(line, k, std::regex(R"((\d+) failed)"))) s.failed = std::stol(k[1]);
  }
  return s;
}

class ExportRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corpus_ = new std::vector<testing::CorpusRichTextItem>(testing::CorpusRichText());
    exported_ = new std::map<std::string, Run>;
    dir_ = new testing::TempDataDir({"QRVAInternetDomain=acme.example", "QRVALoggingLevel=1"});
    testing::WriteFile(dir_->File("agenda.cdt"), "PARAGRAPH\nTEXT FontID=0x0A000001 \"Agenda: one, two; three\"\n");
    json notes = json::array();
    for (size_t i = 0; i < corpus_->size(); ++i) {
      std::vector<json> items = MailItems("Memo", "Corpus body " + std::to_string(i), true);
      for (const json& b : mime_test::CorpusBodyItems((*corpus_)[i].bytes)) items.push_back(b);
      notes.push_back(Document(mime_test::CorpusMemoUnidText(i), items));
    }
    std::vector<json> mime = MailItems("Memo", "Re: Q3/Q4 plan  ", true);
    mime.push_back(Item("Body", "mime",
                        {{"headers", "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"},
                         {"body", "Line one.\r\nFrom here on, plain text.\r\n"}}));
    notes.push_back(Document(Extra(1), mime));
    std::vector<json> draft = MailItems("Memo", "Unsent plan", false);
    draft.push_back(Item("Body", "text", "Not-sent-yet."));
    notes.push_back(Document(Extra(2), draft));
    notes.push_back(Document(Extra(3), Calendar("Appointment", "Budget meeting", kEastern)));
    notes.push_back(Document(Extra(4), Calendar("appointment", "Second meeting", kEastern)));
    notes.push_back(Document(Extra(5), Calendar("Task", "Write the plan", kLongZone)));
    std::vector<json> plain = MailItems("Memo", "Caf\xC3\xA9 order", true);
    plain.push_back(Item("Body", "text", "A plain body."));
    notes.push_back(Document(Extra(6), plain));
    const std::string fixtures = std::string(QV_SOURCE_DIR) + "/tests/fixtures/mailbox/";
    std::vector<json> attached = MailItems("Memo", kWithAttachment, true);
    attached.push_back(CdTextBody(fixtures + "memo-table.cdt"));
    attached.push_back({{"name", "$FILE"}, {"attach", fixtures + "files/report.pdf"}});
    notes.push_back(Document(Extra(7), attached));
    // Mail kept as MIME with a plain-text and an HTML alternative, its
    // parts stored as inbound mail is: a prolog, the two body parts, an
    // epilog.
    std::vector<json> html_mail = MailItems("Memo", kHtmlAlternative, true);
    const auto part = [](int kind, const std::string& boundary, const std::string& headers, const std::string& body) {
      return Item("Body", "mime", {{"part", kind}, {"boundary", boundary}, {"headers", headers}, {"body", body}});
    };
    html_mail.push_back(part(1, "", "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"A\"\r\n\r\n", ""));
    html_mail.push_back(part(2, "--A\r\n", "Content-Type: text/plain; charset=UTF-8\r\n\r\n", "Plain alternative words."));
    html_mail.push_back(part(2, "\r\n--A\r\n", "Content-Type: text/html; charset=UTF-8\r\n\r\n",
                             "<html><body><p>HTML alternative words.</p></body></html>"));
    html_mail.push_back(part(3, "\r\n--A--\r\n", "", ""));
    notes.push_back(Document(Extra(8), html_mail));
    ImportBox(*dir_, "real.nsf", notes);
  }
  static void TearDownTestSuite() {
    delete exported_;
    exported_ = nullptr;
    delete dir_;
    delete corpus_;
    dir_ = nullptr;
    corpus_ = nullptr;
  }

  struct Run {
    int code = -1;
    std::string log;
    std::string out;
    Summary summary;
  };
  // The task with these NOTES.INI lines and arguments, exporting real.nsf.
  static Run Export(const std::vector<std::string>& ini, const std::vector<std::string>& args) {
    testing::WriteFile(dir_->File("run.ini"), "");
    std::string text = testing::ReadFile(dir_->ini_path());
    for (const std::string& line : ini) text += line + "\n";
    testing::WriteFile(dir_->File("run.ini"), text);
    fs::remove(dir_->File("qv.log"));
    std::vector<std::string> all = {"=" + dir_->File("run.ini"), "-scope:all"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("-export");
    all.push_back("real.nsf");
    const testing::ProgramRun r = testing::RunProgram(QV_TASK_BIN, all);
    Run run;
    run.code = r.code;
    run.out = r.out;
    run.log = testing::ReadFile(dir_->File("qv.log"));
    run.summary = SummaryOf(run.log);
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    return run;
  }

  static json Check(const std::string& format, const std::string& path) { return ExportRunCheck(format, path); }

  // The database exported in the format to the folder "out-<format>", with
  // no further options: run once for the suite, since the tests that read
  // these files only read them.
  static const Run& ExportedToFolder(const std::string& format) {
    auto [at, fresh] = exported_->try_emplace(format);
    if (fresh) at->second = Export({}, {"-fmt:" + format, "-dir:" + Fresh("out-" + format)});
    return at->second;
  }

  static std::string Fresh(const std::string& name) {
    fs::remove_all(dir_->File(name));
    return dir_->File(name);
  }

  static std::vector<testing::CorpusRichTextItem>* corpus_;
  static testing::TempDataDir* dir_;
  static std::map<std::string, Run>* exported_;
};

std::vector<testing::CorpusRichTextItem>* ExportRun::corpus_ = nullptr;
testing::TempDataDir* ExportRun::dir_ = nullptr;
std::map<std::string, ExportRun::Run>* ExportRun::exported_ = nullptr;

// The mail of the database in each format, to a folder and to standard
// output: as many messages as the summary says were exported, each read
// without defect, the "From " line of a body escaped in its own mbox
// message, the attached file a part of its message, no temporary left, LF
// line ends on disk but in a web archive, whose every line ends CR LF and
// whose root is multipart/related (a browser shows an empty page
// otherwise), its attached file a part of that level.
TEST_F(ExportRun, EveryFormatReadsBackWhole) {
  // The MIME memos, the plain one and the one with an attachment.
  const long mails = static_cast<long>(corpus_->size()) + 4;
  const auto has_attachment = [](const json& m) {
    const std::vector<std::string> leaves = m["leaves"];
    return std::find(leaves.begin(), leaves.end(), "application/pdf") != leaves.end();
  };
  struct Case {
    const char* what;
    std::string format;
    bool to_folder;
  };
  const std::vector<Case> cases = {
      {"eml files", "eml", true}, {"an mbox file", "mbox", true}, {"mbox on standard output", "mbox", false},
      {"htm pages", "htm", true}, {"mht archives", "mht", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = c.to_folder ? dir_->File("out-" + c.format) : Fresh("out-" + c.format + "-stdout");
    const Run run = c.to_folder ? ExportedToFolder(c.format) : Export({}, {"-fmt:" + c.format});
    const long exported = run.summary.processed - run.summary.skipped - run.summary.failed;
    // Rich text the renderer cannot write whole yet fails with its line;
    // nothing else does.
    EXPECT_GE(exported, 2) << run.log;
    EXPECT_EQ(run.summary.processed, mails + 4) << run.log;  // the draft and the calendar notes are skipped
    EXPECT_EQ(run.code, run.summary.failed > 0 ? 1 : 0) << run.log;
    if (c.format == "mbox") {
      std::string file = out + "/real.mbox";
      if (!c.to_folder) {
        fs::create_directories(out);
        testing::WriteFile(file, run.out);
      }
      const json found = Check("mbox", file);
      ASSERT_EQ(static_cast<long>(found["messages"].size()), exported) << run.log;
      size_t escaped = 0;
      for (const json& m : found["messages"]) {
        EXPECT_EQ(m["defects"], json::array()) << m["subject"];
        EXPECT_EQ(has_attachment(m), m["subject"] == kWithAttachment) << m["subject"];
        EXPECT_EQ(m["missing_cids"], json::array()) << m["subject"];
        EXPECT_FALSE(m["crlf"].get<bool>()) << m["subject"];
        for (const json& t : m["texts"])
          if (t.get<std::string>().find(">From here on") != std::string::npos) {
            ++escaped;
            EXPECT_EQ(m["subject"], "Re: Q3/Q4 plan  ");
          }
      }
      EXPECT_EQ(escaped, 1u);
      continue;
    }
    const json found = Check(c.format, out);
    ASSERT_EQ(static_cast<long>(found["documents"].size()), exported) << run.log;
    if (found.contains("leftovers")) EXPECT_EQ(found["leftovers"], json::array());
    for (const auto& [name, d] : found["documents"].items()) {
      EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{32}\\." + c.format))) << name;
      if (c.format == "mht" || c.format == "eml") {
        EXPECT_TRUE(d["crlf"].get<bool>()) << name;
        EXPECT_EQ(d["bare_lf"], 0) << name;
        // Every web archive is a related level (a plain-text message's page
        // of its text included).
        if (c.format == "mht") EXPECT_EQ(d["type"], "multipart/related") << name;
      } else {
        EXPECT_FALSE(d["crlf"].get<bool>()) << name;
      }
      if (c.format == "htm") {
        EXPECT_EQ(d["errors"], json::array()) << name;
        // Every picture a page names is beside it: this database holds
        // neither the memo header's logo nor the image resources some
        // corpus bodies name, so the header goes without its logo and a
        // page that would lack a picture of its body fails with its line.
        EXPECT_EQ(d["missing_images"], json::array()) << name;
      } else {
        EXPECT_EQ(d["defects"], json::array()) << name;
        EXPECT_EQ(d["missing_cids"], json::array()) << name;
        EXPECT_EQ(has_attachment(d), d["subject"] == kWithAttachment) << name;
      }
    }
  }
}

// Headless Chromium loads every page and web archive the export wrote:
// each shows the text its HTML holds and every picture it names (natural
// width above 0) but the image resources the database lacks, and no
// script fails. Among the web
// archives: a page with a file attached, pages whose file hotspots name no
// file of the note (corpus bodies 156, 157), and pages whose related level
// holds no picture (70, 136), which Chromium showed empty while the page sat
// in an alternative level, or the related level in a mixed one; and mail
// kept as MIME with a plain-text and an HTML alternative, of which Chromium
// showed the plain text while the stored alternative level was the root.
TEST_F(ExportRun, BrowsersShowEveryPage) {
  for (const std::string format : {"htm", "mht"}) {
    SCOPED_TRACE(format);
    const std::string out = dir_->File("out-" + format);
    const Run& run = ExportedToFolder(format);
    const long exported = run.summary.processed - run.summary.skipped - run.summary.failed;
    const testing::ProgramRun r = testing::RunProgram(kPython, {kChecker, "chromium-" + format, out});
    if (r.code == 77) GTEST_SKIP() << "Chromium is not installed";
    ASSERT_EQ(r.code, 0) << r.err;
    const json found = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(found.is_discarded()) << r.out;
    ASSERT_EQ(static_cast<long>(found["documents"].size()), exported) << run.log;
    for (const auto& [name, d] : found["documents"].items()) {
      EXPECT_EQ(d["script_errors"], json::array()) << name;
      // A picture not shown is an image resource this database lacks: a
      // web archive leaves it out (no src, its name as the alt text, no
      // part), said by its line.
      for (const std::string src : d["unshown_images"]) {
        EXPECT_EQ(format, "mht") << name << ": " << src;
        EXPECT_EQ(src, "") << name;
        EXPECT_NE(run.log.find("is in no database: the picture is left out"), std::string::npos) << name;
      }
      EXPECT_EQ(d["shown"], d["held"]) << name;
    }
  }
}

// Calendar notes to an .ics file: one calendar, one VTIMEZONE per zone
// (two notes share Eastern; a 45-character name is kept as 31), one
// component per calendar note whatever the case of its form, memos passed
// over; lines end CR LF and fold before 75 octets.
TEST_F(ExportRun, CalendarNotesGoToOneCalendar) {
  const std::string out = Fresh("out-ics");
  const Run run = Export({}, {"-fmt:ics", "-dir:" + out});
  EXPECT_EQ(run.code, 0) << run.log;
  const json found = Check("ics", out + "/real.ics");
  EXPECT_EQ(found["calendars"], 1);
  std::vector<std::string> zones = found["zones"];
  std::sort(zones.begin(), zones.end());
  EXPECT_EQ(zones, (std::vector<std::string>{"Eastern", std::string(31, 'W')}));
  std::vector<std::string> summaries;
  for (const json& c : found["components"]) summaries.push_back(c["summary"]);
  std::sort(summaries.begin(), summaries.end());
  EXPECT_EQ(summaries, (std::vector<std::string>{"Budget meeting", "Second meeting", "Write the plan"}));
  EXPECT_EQ(found["bare_lf"], 0);
  EXPECT_TRUE(found["ends_crlf"].get<bool>());
  EXPECT_EQ(found["long_lines"], json::array());
  // The first pass wrote no lines of its own: one summary.
  EXPECT_EQ(mailbox_test::CountOf(run.log, "documents exported in"), 1u) << run.log;
  // The calendar's temporary (".real.ics.<pid>.<random>.part") is gone.
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    EXPECT_NE(name.rfind(".real.ics.", 0), 0u) << name;
    EXPECT_NE(e.path().extension(), ".part") << name;
  }
}

// The export's options, one run each on eml files: drafts with
// QRVAIncludeDraftMsgs, the -jrn: envelopes.
TEST_F(ExportRun, OptionsShapeTheMessages) {
  struct Case {
    const char* what;
    std::vector<std::string> ini;
    std::vector<std::string> args;
    std::string subject;             // of a message that must be there
    std::vector<std::string> texts;  // in that message's decoded texts, or its raw file
  };
  const std::vector<Case> cases = {
      {"a draft with QRVAIncludeDraftMsgs 1", {"QRVAIncludeDraftMsgs=1"}, {}, "[DRAFT]Unsent plan", {"Not-sent-yet."}},
      {"a draft's journal header says so", {"QRVAIncludeDraftMsgs=1"}, {"-jrn:2"}, "[DRAFT]Unsent plan",
       {"[DRAFT]", "Not-sent-yet."}},
      {"-jrn:1", {}, {"-jrn:1"}, "Re: Q3/Q4 plan  ", {"message/rfc822"}},
      {"-jrn:3 names the attached message", {}, {"-jrn:3"}, "Re: Q3/Q4 plan  ",
       {"message/rfc822", "Re_ Q3_Q4 plan.eml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = Fresh("out-options");
    std::vector<std::string> args = {"-fmt:eml", "-dir:" + out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Run run = Export(c.ini, args);
    const json found = Check("eml", out);
    bool seen = false;
    for (const auto& [name, d] : found["documents"].items()) {
      EXPECT_EQ(d["defects"], json::array()) << name;
      if (d["subject"] != c.subject) continue;
      seen = true;
      const std::string raw = testing::ReadFile(out + "/" + name);
      std::string all = raw;
      for (const json& t : d["texts"]) all += t.get<std::string>();
      for (const std::string& t : c.texts) EXPECT_NE(all.find(t), std::string::npos) << t << "\n" << raw;
    }
    EXPECT_TRUE(seen) << c.subject << "\n" << run.log;
  }
}

// QRVAIncludePlainText gives every message converted from rich text its
// text/plain alternative before the HTML, in eml files and in an mbox, in
// both character sets; without it there is none. A web archive takes none:
// a browser would show the plain text as the page.
TEST_F(ExportRun, PlainTextAlternativeAsTheOptionSays) {
  struct Case {
    const char* what;
    std::string format;
    std::vector<std::string> ini;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"eml", "eml", {"QRVAIncludePlainText=1"}, true},
      {"eml in UTF-8", "eml", {"QRVAIncludePlainText=1", "QRVAQuotedPrintable=1"}, true},
      {"mbox", "mbox", {"QRVAIncludePlainText=1"}, true},
      {"mht", "mht", {"QRVAIncludePlainText=1"}, false},
      {"eml without the option", "eml", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without settings of its own a case reads the suite's export in its
    // format, the same run.
    const std::string out = c.ini.empty() ? dir_->File("out-" + c.format) : Fresh("out-plain");
    const Run run = c.ini.empty() ? ExportedToFolder(c.format) : Export(c.ini, {"-fmt:" + c.format, "-dir:" + out});
    std::vector<json> messages;
    const json found = c.format == "mbox" ? Check("mbox", out + "/real.mbox") : Check(c.format, out);
    if (c.format == "mbox") {
      for (const json& m : found["messages"]) messages.push_back(m);
    } else {
      for (const auto& [name, d] : found["documents"].items()) messages.push_back(d);
    }
    size_t plain_memo = 0, corpus = 0;
    for (const json& m : messages) {
      EXPECT_EQ(m["defects"], json::array()) << m["subject"];
      EXPECT_EQ(m["missing_cids"], json::array()) << m["subject"];
      const std::string subject = m["subject"];
      if (subject.rfind("Corpus body ", 0) != 0 && subject != "Caf\xC3\xA9 order") continue;
      std::vector<std::string> leaves = m["leaves"];
      const auto plain = std::find(leaves.begin(), leaves.end(), "text/plain");
      const auto html = std::find(leaves.begin(), leaves.end(), "text/html");
      EXPECT_NE(html, leaves.end()) << subject;
      EXPECT_EQ(plain != leaves.end(), c.plain) << subject;
      if (c.plain && plain != leaves.end()) EXPECT_LT(plain, html) << subject;
      if (subject == "Caf\xC3\xA9 order") {
        ++plain_memo;
        if (c.plain) EXPECT_NE(m["texts"][0].get<std::string>().find("A plain body."), std::string::npos);
      } else {
        ++corpus;
      }
    }
    EXPECT_EQ(plain_memo, 1u) << run.log;
    if (!corpus_->empty()) EXPECT_GE(corpus, 1u) << run.log;
  }
}

// The task's page export of mail imported from the Internet, one message
// whose HTML is nested 200,000 elements deep beside a plain one: the deep
// one fails with the cleaner's line naming its depth and leaves no page,
// the other is exported; no sanitizer report.
TEST(ExportRules, AMessageNestedTooDeepFailsWithItsLine) {
  testing::TempDataDir dir({"QRVALoggingLevel=1"});
  const std::string db = dir.File("inbox.nsf");
  ASSERT_EQ(testing::RunProgram(QVDB_BIN, {"create", db}).code, 0);
  const auto message = [](const std::string& subject, const std::string& html) {
    return "From: anna@example.com\r\nTo: bob@example.com\r\nSubject: " + subject +
           "\r\nDate: Fri, 01 Mar 2024 10:14:58 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + html + "</body></html>\r\n";
  };
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<div>";
  deep += "deep text";
  testing::WriteFile(dir.File("deep.eml"), message("Deep", deep));
  testing::WriteFile(dir.File("plain.eml"), message("Plain", "<p>Plain words.</p>"));
  const testing::ProgramRun imported =
      testing::RunProgram(QVDB_BIN, {"import-eml", db, dir.File("deep.eml"), dir.File("plain.eml")});
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::string out = dir.File("pages");
  const testing::ProgramRun run = testing::RunProgram(
      QV_TASK_BIN, {"=" + dir.ini_path(), "-scope:all", "-fmt:htm", "-dir:" + out, "-export", "inbox.nsf"});
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  const std::string log = testing::ReadFile(dir.File("qv.log"));
  EXPECT_NE(log.find("levels deep refused"), std::string::npos) << log;
  const Summary summary = SummaryOf(log);
  EXPECT_EQ(summary.processed, 2) << log;
  EXPECT_EQ(summary.failed, 1) << log;
  EXPECT_EQ(run.code, 1) << log;
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().extension() == ".htm") pages.push_back(testing::ReadFile(entry.path().string()));
  ASSERT_EQ(pages.size(), 1u) << log;
  EXPECT_NE(pages[0].find("Plain words."), std::string::npos);
  EXPECT_EQ(pages[0].find("deep text"), std::string::npos);
}

// The file name an envelope gives the document.
TEST(ExportRules, AttachmentNames) {
  testing::TempDataDir dir;
  const std::string file = dir.File("names.nsf");
  ASSERT_EQ(DbCreate(file.c_str(), "", nullptr), NOERROR);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(file.c_str(), &db), NOERROR);
  struct Case {
    const char* subject;  // null: no Subject item
    WORD format;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"Re: Q3/Q4 plan  ", kQVFormatEml, "Re_ Q3_Q4 plan.eml"},
      {"Caf\xC3\xA9", kQVFormatEml, "Email.eml"},
      {"Caf\xC3\xA9", kQVFormatHtm, "Email.htm"},
      {nullptr, kQVFormatHtm, "Email.eml"},
      {"   ", kQVFormatMht, "Email.eml"},
      {"../../etc/passwd", kQVFormatEml, "______etc_passwd.eml"},
      {"say \"hi\" 'there'", kQVFormatMht, "say _hi_ _there_.mht"},
      {"line\r\nbreak", kQVFormatEml, "Email.eml"},
      {"a-b c_d", kQVFormatEml, "a-b c_d.eml"},
  };
  std::string long_subject(300, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject != nullptr ? c.subject : "(none)");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db, &note), NOERROR);
    if (c.subject != nullptr)
      ItemSetText(note, "Subject", c.subject, static_cast<WORD>(std::strlen(c.subject)));
    char name[64];
    QVExportAttachmentName(note, c.format, name, sizeof name);
    EXPECT_STREQ(name, c.name);
    NoteClose(note);
  }
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  ItemSetText(note, "Subject", long_subject.c_str(), static_cast<WORD>(long_subject.size()));
  char name[64];
  QVExportAttachmentName(note, kQVFormatEml, name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(40, 'x') + ".eml");
  NoteClose(note);
  DbClose(db);
}

// A document of 500 hundredths of a second is logged as slow, one of 499 is
// not; the line says what the body was.
TEST(ExportRules, SlowDocumentLine) {
  struct Case {
    DWORD ticks;
    bool mime;
    bool attachments;
    const char* line;  // null: none
  };
  const std::vector<Case> cases = {
      {499, false, false, nullptr},
      {500, false, false, "QVDelvane: RT document 'ABC' took 500 ticks."},
      {731, true, true, "QVDelvane: MIME document with attachments 'ABC' took 731 ticks."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    QVJobContext ctx{};
    testing::LogCapture capture;
    EXPECT_EQ(QVNoteSlowLine(&ctx, "ABC", c.ticks, c.mime, c.attachments), c.line != nullptr);
    const std::string log = capture.Text();
    if (c.line == nullptr) {
      EXPECT_EQ(log, "");
      EXPECT_EQ(ctx.note_ticks, 0u);
    } else {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
      EXPECT_EQ(ctx.note_ticks, c.ticks);
      EXPECT_STREQ(ctx.note_time_text, "ABC");
    }
  }
}

}  // namespace
}  // namespace qv::mailbox_test

namespace qv::mailbox_test {
namespace {

// A database of n short memos with its "($All)" view, for the runs that are
// stopped midway.
void ImportMemos(const testing::TempDataDir& dir, const std::string& db, size_t n) {
  testing::WriteFile(dir.File("memo.cdt"), "PARAGRAPH\nTEXT FontID=0x0A000001 \"A memo of the export.\"\n");
  json notes = json::array();
  for (size_t i = 0; i < n; ++i) notes.push_back(Memo(i, "Memo " + std::to_string(i), {CdTextBody("memo.cdt")}, false));
  const json subject_column = {{"item", "Subject"}, {"title", "Subject"}, {"sorted", true}};
  notes.push_back({{"class", "view"},
                   {"title", "($All)"},
                   {"view", {{"selection", "SELECT @All"}, {"columns", json::array({subject_column})}}}});
  ImportBox(dir, db, notes);
}

// The files of the folder whose names end in the suffix. Read with readdir:
// the kill tests count a folder of a thousand files every few milliseconds
// while the export writes it.
size_t FilesEndingIn(const std::string& folder, const std::string& suffix) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) {
    ADD_FAILURE() << "cannot read the folder " << folder;
    return 0;
  }
  size_t n = 0;
  for (const dirent* e; (e = readdir(d)) != nullptr;) {
    const size_t length = std::strlen(e->d_name);
    if (length >= suffix.size() &&
        std::memcmp(e->d_name + length - suffix.size(), suffix.data(), suffix.size()) == 0)
      ++n;
  }
  closedir(d);
  return n;
}

// Starts the export and kills it (SIGKILL) once `until` says it is midway.
template <typename Until>
void KillMidway(const testing::TempDataDir& dir, const std::vector<std::string>& args, Until until) {
  std::vector<std::string> all = {"=" + dir.ini_path()};
  all.insert(all.end(), args.begin(), args.end());
  const int pid = testing::StartProgram(QV_TASK_BIN, all);
  ASSERT_GT(pid, 0);
  // Given up after five minutes (a count of polls would shorten as the
  // check gets cheaper).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!until() && std::chrono::steady_clock::now() < give_up) usleep(5000);
  testing::SignalProcess(pid, SIGKILL);
  EXPECT_EQ(testing::WaitProgram(pid), 128 + SIGKILL) << "the export ended before it was killed";
}

// An eml export killed midway leaves only whole files (and its temporary);
// the next run with -skip:existing removes the temporary of the dead
// process and writes exactly the documents that were missing. A killed
// mbox export leaves the earlier .mbox as it was.
TEST(ExportKilled, WholeFilesOnlyAndARerunWritesTheRest) {
  constexpr size_t kMemos = 2000;
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example"});
  ImportMemos(dir, "big.nsf", kMemos);
  const std::string out = dir.File("out");
  fs::create_directories(out);
  KillMidway(dir, {"-dir:" + out, "-fmt:eml", "-scope:view", "($All)", "-export", "big.nsf"},
             [&] { return FilesEndingIn(out, ".eml") >= kMemos / 2; });
  const size_t written = FilesEndingIn(out, ".eml");
  EXPECT_LT(written, kMemos);
  EXPECT_LE(FilesEndingIn(out, ".part"), 1u);
  const json first = ExportRunCheck("eml", out);
  ASSERT_EQ(first["documents"].size(), written);
  for (const auto& [name, d] : first["documents"].items()) EXPECT_EQ(d["defects"], json::array()) << name;
  std::map<std::string, fs::file_time_type> before;
  for (const auto& e : fs::directory_iterator(out)) before[e.path().filename().string()] = fs::last_write_time(e);

  const testing::ProgramRun rerun =
      testing::RunProgram(QV_TASK_BIN, {"=" + dir.ini_path(), "-dir:" + out, "-fmt:eml", "-skip:existing", "-scope:view", "($All)", "-export", "big.nsf"});
  EXPECT_EQ(rerun.code, 0) << rerun.err;
  EXPECT_EQ(FilesEndingIn(out, ".eml"), kMemos);
  EXPECT_EQ(FilesEndingIn(out, ".part"), 0u);
  for (const auto& [name, when] : before)
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0)
      EXPECT_EQ(fs::last_write_time(out + "/" + name), when) << name;
  const std::string log = testing::ReadFile(dir.File("qv.log"));
  EXPECT_NE(log.find(std::to_string(kMemos - written) + " converted from rich text."), std::string::npos) << log;

  // The mbox: a whole export, then one killed midway over it.
  const std::string box = dir.File("mbox");
  ASSERT_EQ(testing::RunProgram(QV_TASK_BIN, {"=" + dir.ini_path(), "-dir:" + box, "-fmt:mbox", "-scope:view", "($All)", "-export", "big.nsf"}).code, 0);
  const std::string whole = testing::ReadFile(box + "/big.mbox");
  ASSERT_FALSE(whole.empty());
  KillMidway(dir, {"-dir:" + box, "-fmt:mbox", "-scope:view", "($All)", "-export", "big.nsf"}, [&] {
    for (const auto& e : fs::directory_iterator(box))
      if (e.path().extension() == ".part" && fs::file_size(e) > whole.size() / 2) return true;
    return false;
  });
  EXPECT_EQ(testing::ReadFile(box + "/big.mbox"), whole);
  EXPECT_EQ(FilesEndingIn(box, ".part"), 1u);
}

}  // namespace
}  // namespace qv::mailbox_test

namespace qv::mailbox_test {
namespace {

// Hostile subjects (a path, a header smuggled after CR LF, quotes, 300
// characters) in journal envelopes named by the rule: every file is named
// by its universal id, reads without defect, and carries no smuggled
// header and no path in its attachment's name.
TEST(ExportBadInput, HostileSubjects) {
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example", "QRVALoggingLevel=1"});
  testing::WriteFile(dir.File("small.cdt"), "PARAGRAPH\nTEXT FontID=0x0A000001 \"A short memo.\"\n");
  const std::vector<std::string> subjects = {"../../etc/passwd", "Hi\r\nBcc: evil@example.com",
                                             "say \"hi\" 'there'", std::string(300, 's')};
  json notes = json::array();
  for (size_t i = 0; i < subjects.size(); ++i) notes.push_back(Memo(i, subjects[i], {CdTextBody("small.cdt")}, false));
  ImportBox(dir, "bad.nsf", notes);

  // The hostile subjects, each in an envelope named by the rule.
  const std::string out = dir.File("hostile");
  testing::ProgramRun r = testing::RunProgram(
      QV_TASK_BIN, {"=" + dir.ini_path(), "-dir:" + out, "-fmt:eml", "-jrn:3", "-scope:all", "-export", "bad.nsf"});
  EXPECT_EQ(r.code, 0) << testing::ReadFile(dir.File("qv.log"));
  json found = ExportRunCheck("eml", out);
  EXPECT_EQ(found["documents"].size(), notes.size());
  for (const auto& [name, d] : found["documents"].items()) {
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{32}\\.eml"))) << name;
    EXPECT_EQ(d["defects"], json::array()) << name;
    const std::string raw = testing::ReadFile(out + "/" + name);
    EXPECT_EQ(raw.find("\nBcc: evil"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("filename=\"../"), std::string::npos) << raw;
  }
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("passwd"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace qv::mailbox_test

namespace qv::mailbox_test {
namespace {

// The universal id text of a note, as the export names its file.
std::string UnidTextOf(NOTEHANDLE note) {
  ORIGINATORID oid{};
  NoteGetInfo(note, _NOTE_OID, &oid);
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  return text;
}

// A message file of the mail corpus stored by qvdb import-eml: how its MIME
// body reads back against it (testing::ReadBackHow), and whether it has a
// Date (a PostedDate header item: sent mail; else a draft).
struct StoredMessage {
  std::string file, how;
  bool dated = false;
};

// The files stored by one qvdb import-eml into a new database of the data
// directory, by the universal id text of each one's note.
std::map<std::string, StoredMessage> ImportMessages(const std::string& db_name, const std::vector<std::string>& files) {
  std::map<std::string, StoredMessage> by_unid;
  EXPECT_EQ(testing::RunProgram(QVDB_BIN, {"create", db_name}).code, 0);
  std::vector<std::string> args = {"import-eml", db_name};
  args.insert(args.end(), files.begin(), files.end());
  const testing::ProgramRun imported = testing::RunProgram(QVDB_BIN, args);
  EXPECT_EQ(imported.code, 0) << imported.err;
  const std::map<std::string, std::string> ids = testing::ImportedNoteIds(imported.out);
  EXPECT_EQ(ids.size(), files.size());
  DBHANDLE db = NULLHANDLE;
  EXPECT_EQ(DbOpen(db_name.c_str(), &db), NOERROR);
  if (db == NULLHANDLE) return by_unid;
  for (const auto& [file, id] : ids) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db, static_cast<NOTEID>(std::stoul(id, nullptr, 0)), 0, &note) != NOERROR) {
      ADD_FAILURE() << "note " << id << " of " << file << " does not open";
      continue;
    }
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    const bool dated = NSFItemInfo(note, "PostedDate", 0, &item, &type, &value, &length) == NOERROR;
    by_unid[UnidTextOf(note)] = {file, testing::ReadBackHow(note, "Body"), dated};
    NoteClose(note);
  }
  DbClose(db);
  return by_unid;
}

// The malformed messages of the mail corpus (bad boundaries, cut parts, bad
// encodings) stored as inbound mail and exported in every format: no crash;
// each document either whole (an .eml file reads as its original in
// Python's email, a web archive holds its original's leaves with the HTML
// page first, an mbox holds one message per document exported, an .htm page
// reads in html5lib) or failed with its line in the error log, never a
// partial file or temporary. At the default settings the messages stored
// with a Date (a PostedDate header item) are sent mail; the rest are drafts,
// taken with QRVAIncludeDraftMsgs.
TEST(ExportBadInput, MalformedMailInEveryFormat) {
  std::vector<std::string> files;
  for (const std::string& f : testing::CorpusMailMessages())
    if (f.find("/malformed/") != std::string::npos) files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example", "QRVALoggingLevel=1"});
  const std::map<std::string, StoredMessage> by_unid = ImportMessages("mal.nsf", files);
  ASSERT_EQ(by_unid.size(), files.size());
  long dated = 0;
  for (const auto& [unid, s] : by_unid) dated += s.dated ? 1 : 0;

  struct Case {
    std::string format;
    bool drafts;
  };
  const std::vector<Case> cases = {{"eml", false}, {"eml", true}, {"mht", true}, {"mbox", true}, {"htm", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + (c.drafts ? " with drafts" : ""));
    const std::string out = dir.File("out-" + c.format + (c.drafts ? "-drafts" : ""));
    testing::WriteFile(dir.File("run.ini"), testing::ReadFile(dir.ini_path()) +
                                               (c.drafts ? "QRVAIncludeDraftMsgs=1\n" : ""));
    std::filesystem::remove(dir.File("qv.log"));
    const testing::ProgramRun r = testing::RunProgram(
        QV_TASK_BIN, {"=" + dir.File("run.ini"), "-dir:" + out, "-fmt:" + c.format, "-scope:all", "-export", "mal.nsf"});
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    const std::string log = testing::ReadFile(dir.File("qv.log"));
    const Summary summary = SummaryOf(log);
    const long exported = summary.processed - summary.skipped - summary.failed;
    EXPECT_EQ(summary.processed, static_cast<long>(files.size())) << log;
    EXPECT_EQ(summary.skipped, c.drafts ? 0 : static_cast<long>(files.size()) - dated) << log;
    EXPECT_EQ(r.code, summary.failed > 0 ? 1 : 0) << log;
    for (const auto& e : std::filesystem::directory_iterator(out))
      EXPECT_NE(e.path().extension(), ".part") << e.path();
    const std::string errors = testing::ReadFile(out + "/mal.log");

    if (c.format == "mbox") {
      const json found = ExportRunCheck("mbox", out + "/mal.mbox");
      EXPECT_EQ(static_cast<long>(found["messages"].size()), exported);
      continue;
    }
    const json found = ExportRunCheck(c.format, out);
    EXPECT_EQ(static_cast<long>(found["documents"].size()), exported) << log;
    std::vector<std::string> triples;
    for (const auto& [unid, s] : by_unid) {
      SCOPED_TRACE(s.file);
      const std::string name = unid + "." + c.format;
      if (!found["documents"].contains(name)) {
        // Not exported: a draft at the default settings, or failed with its line.
        if (c.drafts || s.dated) EXPECT_NE(errors.find(unid), std::string::npos) << errors;
        continue;
      }
      // A page of a malformed message may carry the message's own broken
      // HTML: it must be there with its text.
      if (c.format == "htm")
        EXPECT_NE(found["documents"][name]["text"], "") << name;
      else
        triples.push_back((c.format == "mht" ? "archive+" : "") + s.how + ":" + s.file + ":" + out + "/" + name);
    }
    if (!triples.empty()) testing::ExpectReadAsOriginals(triples);
  }
}

// The well-formed messages of the mail corpus (rfc/, thirdparty/: nested
// messages, encoded words, UTF-16 and EUC-JP bodies, HTML with pictures)
// stored as inbound mail and exported in every format, to a folder and
// (eml, mbox) to standard output: every document exported, none failed.
// Each .eml file and each mbox message reads in Python's email as its
// original: the tree of parts, each part's decoded bytes, file name and
// Content-ID, no defect the original lacks; a web archive holds the
// original's leaves, its HTML page first; mailbox.mbox reads as many
// messages as the summary counts. An .htm page reads in html5lib without
// an error, declares UTF-8, and every picture it names is a file beside
// it. Headless Chromium loads every page and web archive and shows each
// picture (natural width above 0); a page shows the text its HTML holds.
// The stream to standard output holds what the folder does: the mbox file
// byte for byte, the .eml files one after the other, each a whole line.
TEST(ExportMailCorpus, EveryMessageWholeInEveryFormat) {
  std::vector<std::string> files;
  for (const std::string& f : testing::CorpusMailMessages())
    if (f.find("/malformed/") == std::string::npos) files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  // Messages without a Date are drafts: taken with QRVAIncludeDraftMsgs.
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example", "QRVALoggingLevel=1", "QRVAIncludeDraftMsgs=1"});
  const std::map<std::string, StoredMessage> by_unid = ImportMessages("mail.nsf", files);
  ASSERT_EQ(by_unid.size(), files.size());
  const long all = static_cast<long>(files.size());

  struct Case {
    std::string format;
    bool to_folder;
  };
  const std::vector<Case> cases = {{"eml", true}, {"mbox", true}, {"htm", true},
                                   {"mht", true}, {"eml", false}, {"mbox", false}};
  std::vector<std::string> triples;  // every message against its original, read at the end
  std::map<std::string, std::string> streams;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + (c.to_folder ? " files" : " to standard output"));
    const std::string out = dir.File("out-" + c.format);
    std::vector<std::string> args = {"=" + dir.ini_path(), "-fmt:" + c.format, "-scope:all", "-export", "mail.nsf"};
    if (c.to_folder) args.insert(args.begin() + 1, "-dir:" + out);
    fs::remove(dir.File("qv.log"));
    const testing::ProgramRun r = testing::RunProgram(QV_TASK_BIN, args);
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    const std::string log = testing::ReadFile(dir.File("qv.log"));
    const Summary summary = SummaryOf(log);
    EXPECT_EQ(r.code, 0) << log;
    EXPECT_EQ(summary.processed, all) << log;
    EXPECT_EQ(summary.skipped + summary.failed, 0) << log;
    if (!c.to_folder) {
      streams[c.format] = r.out;
      continue;
    }
    for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().extension(), ".part") << e.path();
    if (c.format == "mbox") {
      EXPECT_EQ(ExportRunCheck("mbox", out + "/mail.mbox")["messages"].size(), by_unid.size());
      for (const auto& [unid, m] : by_unid) triples.push_back(m.how + ":" + m.file + ":" + out + "/mail.mbox#" + unid);
      continue;
    }
    const json found = ExportRunCheck(c.format, out);
    ASSERT_EQ(found["documents"].size(), by_unid.size()) << log;
    for (const auto& [unid, m] : by_unid) {
      SCOPED_TRACE(m.file);
      const std::string name = unid + "." + c.format;
      ASSERT_TRUE(found["documents"].contains(name));
      const json& d = found["documents"][name];
      if (c.format == "htm") {
        EXPECT_EQ(d["errors"], json::array());
        EXPECT_EQ(d["missing_images"], json::array());
        EXPECT_EQ(d["charset"], "utf-8");
      } else {
        EXPECT_EQ(d["missing_cids"], json::array());
        triples.push_back((c.format == "mht" ? "archive+" : "") + m.how + ":" + m.file + ":" + out + "/" + name);
      }
    }
    if (c.format == "eml") continue;
    // One browser for every file of the format.
    const testing::ProgramRun shown = testing::RunProgram(kPython, {kChecker, "chromium-" + c.format, out});
    if (shown.code == 77) continue;  // Chromium is not installed
    ASSERT_EQ(shown.code, 0) << shown.err;
    const json browser = json::parse(shown.out, nullptr, false);
    ASSERT_FALSE(browser.is_discarded()) << shown.out;
    ASSERT_EQ(browser["documents"].size(), by_unid.size());
    for (const auto& [name, d] : browser["documents"].items()) {
      SCOPED_TRACE(name);
      EXPECT_EQ(d["script_errors"], json::array());
      EXPECT_EQ(d["unshown_images"], json::array());
      // A web archive of mail that keeps the message's structure (nested
      // levels): what a browser shows of it is its own choice. A browser
      // shows nothing of an archive holding a part it cannot decode (bad
      // base64 of the original, kept as it is).
      const json& file = found["documents"][name];
      if (c.format == "htm" || (file["type"] == "multipart/related" && file["decode_defects"].empty()))
        EXPECT_EQ(d["shown"], d["held"]);
    }
  }
  testing::ExpectReadAsOriginals(triples);

  // Standard output against the folder.
  EXPECT_EQ(streams["mbox"], testing::ReadFile(dir.File("out-mbox/mail.mbox")));
  std::vector<std::string> messages;
  for (const auto& [unid, m] : by_unid) {
    std::string message = testing::ReadFile(dir.File("out-eml/" + unid + ".eml"));
    if (!message.empty() && message.back() != '\n') message += "\r\n";
    messages.push_back(message);
  }
  // In the stream's order: each message where it begins.
  const std::string& stream = streams["eml"];
  std::sort(messages.begin(), messages.end(), [&](const std::string& a, const std::string& b) {
    return stream.find(a) < stream.find(b);
  });
  std::string joined;
  for (const std::string& m : messages) joined += m;
  EXPECT_TRUE(joined == stream) << "the stream holds other messages than the files, or glues them together";
}

}  // namespace
}  // namespace qv::mailbox_test

namespace qv::mailbox_test {
namespace {

// The export runs the task as a child: what it wrote, its log and exit code.
struct LimitedRun {
  int code = -1;
  std::string log;
  Summary summary;
};

// The task started with its file-size limit at limit bytes and SIGXFSZ
// ignored (so a write past the limit fails with EFBIG), both set in this
// process only while the child is started and inherited by it.
LimitedRun ExportUnderLimit(const testing::TempDataDir& dir, rlim_t limit, const std::vector<std::string>& args) {
  std::filesystem::remove(dir.File("qv.log"));
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit limited = before;
  limited.rlim_cur = limit;
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> all = {"=" + dir.ini_path()};
  all.insert(all.end(), args.begin(), args.end());
  setrlimit(RLIMIT_FSIZE, &limited);
  const int pid = testing::StartProgram(QV_TASK_BIN, all);
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);
  LimitedRun run;
  run.code = pid > 0 ? testing::WaitProgram(pid) : -1;
  run.log = testing::ReadFile(dir.File("qv.log"));
  run.summary = SummaryOf(run.log);
  return run;
}

// A file-size limit hit in the middle of a message: the database opens and
// the short memos are written whole, the long one fails with its line and
// leaves no partial file or temporary (its own file, the web archive's copy,
// the staged mbox message), and the run says it failed. A limit the
// database's open cannot take is said to be one.
TEST(ExportBadInput, FileSizeLimitHitMidMessage) {
  // A limit well above what the database's own files need to open (its
  // shared-memory file) and below the long memo's message.
  constexpr rlim_t kLimit = 420 * 1024;
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example", "QRVALoggingLevel=1"});
  testing::WriteFile(dir.File("short.cdt"), "PARAGRAPH\nTEXT FontID=0x0A000001 \"A short memo.\"\n");
  // The long body: rich text over several items, each within an item's size.
  std::vector<json> long_body;
  for (int i = 0; i < 7; ++i) {
    const std::string part = "long" + std::to_string(i) + ".cdt";
    testing::WriteFile(dir.File(part), Paragraphs(i * 500, i * 500 + 500));
    long_body.push_back(CdTextBody(part));
  }
  json notes = json::array();
  for (size_t i = 0; i < 3; ++i) notes.push_back(Memo(i, "Short " + std::to_string(i), {CdTextBody("short.cdt")}, false));
  notes.push_back(Memo(3, "Long", long_body, false));
  ImportBox(dir, "limit.nsf", notes);
  const std::string long_unid = UnidOf(3);

  for (const std::string format : {"eml", "mht", "mbox"}) {
    SCOPED_TRACE(format);
    const std::string out = dir.File("out-" + format);
    const LimitedRun run = ExportUnderLimit(dir, kLimit, {"-dir:" + out, "-fmt:" + format, "-scope:all", "-export", "limit.nsf"});
    EXPECT_EQ(run.code, 1) << run.log;
    EXPECT_EQ(run.summary.processed, 4) << run.log;
    EXPECT_EQ(run.summary.failed, 1) << run.log;
    EXPECT_NE(testing::ReadFile(out + "/limit.log").find(long_unid), std::string::npos) << run.log;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      EXPECT_NE(e.path().extension(), ".part") << e.path();
      EXPECT_EQ(e.path().filename().string().find(long_unid), std::string::npos) << e.path();
    }
    if (format == "mbox") {
      const json found = ExportRunCheck("mbox", out + "/limit.mbox");
      ASSERT_EQ(found["messages"].size(), 3u);
      for (const json& m : found["messages"]) EXPECT_EQ(m["defects"], json::array()) << m["subject"];
    } else {
      const json found = ExportRunCheck(format, out);
      ASSERT_EQ(found["documents"].size(), 3u);
      for (const auto& [name, d] : found["documents"].items()) EXPECT_EQ(d["defects"], json::array()) << name;
    }
  }

  // A limit below what opening the database takes (its shared-memory
  // file): the run fails, its line saying the limit was reached, not that
  // the stored data is damaged.
  const LimitedRun tiny =
      ExportUnderLimit(dir, 16 * 1024, {"-dir:" + dir.File("out-tiny"), "-fmt:eml", "-scope:all", "-export", "limit.nsf"});
  EXPECT_EQ(tiny.code, 1) << tiny.log;
  EXPECT_NE(tiny.log.find("Failed to load limit.nsf.: Disk full or file size limit reached"), std::string::npos)
      << tiny.log;

  // The limit met by the message writer's own write: the memo's attached
  // file (300 KB of bytes that do not compress) is read and stored within
  // the limit, its base64 text in the message (400 KB) is not. The
  // document fails with the status of a full disk.
  std::string bytes(300 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919u + (i >> 8) * 31u) & 0xFF);
  testing::WriteFile(dir.File("figures.bin"), bytes);
  json attached = json::array();
  attached.push_back(Memo(0, "Short", {CdTextBody("short.cdt")}, false));
  json with_file = Memo(1, "With a file", {CdTextBody("short.cdt")}, false);
  with_file["items"].push_back({{"name", "$FILE"}, {"attach", dir.File("figures.bin")}});
  attached.push_back(with_file);
  ImportBox(dir, "attached.nsf", attached);
  for (const std::string format : {"eml", "mbox"}) {
    SCOPED_TRACE("the writer's own write: " + format);
    const std::string out = dir.File("out-attached-" + format);
    const LimitedRun run =
        ExportUnderLimit(dir, 360 * 1024, {"-dir:" + out, "-fmt:" + format, "-scope:all", "-export", "attached.nsf"});
    EXPECT_EQ(run.code, 1) << run.log;
    EXPECT_EQ(run.summary.processed, 2) << run.log;
    EXPECT_EQ(run.summary.failed, 1) << run.log;
    // The line says the limit was reached, not that a file failed.
    EXPECT_NE(run.log.find("'With a file': Disk full or file size limit reached"), std::string::npos) << run.log;
    EXPECT_NE(testing::ReadFile(out + "/attached.log").find(UnidOf(1)), std::string::npos) << run.log;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      EXPECT_NE(e.path().extension(), ".part") << e.path();
      EXPECT_EQ(e.path().filename().string().find(UnidOf(1)), std::string::npos) << e.path();
    }
    if (format == "mbox") {
      const json found = ExportRunCheck("mbox", out + "/attached.mbox");
      ASSERT_EQ(found["messages"].size(), 1u);
      EXPECT_EQ(found["messages"][0]["defects"], json::array());
    } else {
      const json found = ExportRunCheck(format, out);
      ASSERT_EQ(found["documents"].size(), 1u);
    }
  }
}

// An output folder that cannot be had, as root too (no permission bits
// involved): a path through a regular file is refused before anything runs,
// with a line naming it, and nothing is written; a folder that goes away in
// the middle of an eml export (moved, a regular file put in its place) fails
// every later document with a line naming the file and the system's error,
// while the files written before stay whole and the run says it failed.
TEST(ExportBadInput, OutputFolderThatCannotBeHad) {
  constexpr size_t kMemos = 300;
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example", "QRVALoggingLevel=1"});
  ImportMemos(dir, "ro.nsf", kMemos);
  testing::WriteFile(dir.File("plain-file"), "not a folder");
  const std::string through_file = dir.File("plain-file") + "/out";
  // The files of the data directory but the database's own and the log.
  const auto files = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("ro.nsf", 0) != 0 && name != "qv.log") found.push_back(e.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = files();
  for (const std::string format : {"eml", "htm", "mht", "mbox", "ics"}) {
    SCOPED_TRACE(format);
    std::filesystem::remove(dir.File("qv.log"));
    const testing::ProgramRun r = testing::RunProgram(
        QV_TASK_BIN, {"=" + dir.ini_path(), "-dir:" + through_file, "-fmt:" + format, "-scope:all", "-export", "ro.nsf"});
    const std::string log = testing::ReadFile(dir.File("qv.log"));
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_NE(r.code, 0) << log;
    EXPECT_NE(log.find(through_file), std::string::npos) << log;
    EXPECT_EQ(testing::ReadFile(dir.File("plain-file")), "not a folder");
    EXPECT_EQ(files(), before);
  }

  // The folder taken away midway.
  const std::string out = dir.File("out");
  const std::string moved = dir.File("moved");
  std::filesystem::create_directories(out);
  std::filesystem::remove(dir.File("qv.log"));
  const int pid = testing::StartProgram(
      QV_TASK_BIN, {"=" + dir.ini_path(), "-dir:" + out, "-fmt:eml", "-scope:all", "-export", "ro.nsf"});
  ASSERT_GT(pid, 0);
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
       FilesEndingIn(out, ".eml") < kMemos / 4 && std::chrono::steady_clock::now() < give_up;)
    usleep(5000);
  std::filesystem::rename(out, moved);
  testing::WriteFile(out, "not a folder any more");
  EXPECT_EQ(testing::WaitProgram(pid), 1);
  const std::string log = testing::ReadFile(dir.File("qv.log"));
  const Summary summary = SummaryOf(log);
  const size_t written = FilesEndingIn(moved, ".eml");
  EXPECT_GT(summary.failed, 0) << log;
  EXPECT_EQ(summary.processed, static_cast<long>(kMemos)) << log;
  EXPECT_EQ(static_cast<long>(written), summary.processed - summary.failed) << log;
  EXPECT_NE(log.find("Not a directory"), std::string::npos) << log;
  // At most the temporary of the document in hand when the folder went:
  // its rename into place and its removal both went to the old path.
  EXPECT_LE(FilesEndingIn(moved, ".part"), 1u);
  const json found = ExportRunCheck("eml", moved);
  EXPECT_EQ(found["documents"].size(), written);
  for (const auto& [name, d] : found["documents"].items()) EXPECT_EQ(d["defects"], json::array()) << name;
  EXPECT_EQ(testing::ReadFile(out), "not a folder any more");
}

// The process ids the next programs started will most likely get.
std::vector<long> NextPids(int n) {
  const long last = std::stol(testing::ReadFile("/proc/sys/kernel/ns_last_pid"));
  std::vector<long> pids;
  for (int i = 1; i <= n; ++i) pids.push_back(last + i);
  return pids;
}

// Links planted under the names the task writes, in the export folder and
// the data directory (the temporaries and status files of the next process
// ids included): the linked file stays as it was, a line names the file,
// the run fails; an existing output folder of another user that others may
// write into is refused before anything runs. Exports go owner-only.
TEST(ExportBadInput, PlantedLinksAreNeverWrittenThrough) {
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example", "QRVALoggingLevel=1"});
  ImportMemos(dir, "ro.nsf", 3);
  const std::string victim = dir.File("victim");
  const std::string out = dir.File("out");
  struct Case {
    std::string what;
    std::string format;
    std::vector<std::string> links;  // in the data directory
    std::string line;                // in the log or on standard error
    int code;
  };
  std::vector<std::string> eml_links = {"out/" + UnidOf(1) + ".eml"};
  std::vector<std::string> mbox_links = {"out/ro.mbox"};
  std::vector<std::string> data_links = {"qv.log"};
  for (long pid : NextPids(300)) {
    eml_links.push_back("out/." + UnidOf(0) + ".eml." + std::to_string(pid) + ".part");
    mbox_links.push_back("out/.ro.mbox." + std::to_string(pid) + ".part");
    data_links.push_back("nQVDelvane64-" + std::to_string(pid) + ".status");
    data_links.push_back("nQVDelvane64-" + std::to_string(pid) + ".status.tmp");
  }
  const std::vector<Case> cases = {
      {"a document's file", "eml", eml_links, "Refused to write " + out + "/" + UnidOf(1) + ".eml: it is a symbolic link", 1},
      {"the stream's file", "mbox", mbox_links, "Refused to write " + out + "/ro.mbox: it is a symbolic link", 1},
      {"the log and status files", "eml", data_links, "Refused to write the log " + dir.File("qv.log"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::create_directories(out);
    fs::remove(dir.File("qv.log"));
    testing::WriteFile(victim, "kept");
    for (const std::string& link : c.links) fs::create_symlink(victim, dir.File(link));
    const testing::ProgramRun r = testing::RunProgram(
        QV_TASK_BIN, {"=" + dir.ini_path(), "-dir:" + out, "-fmt:" + c.format, "-scope:all", "-export", "ro.nsf"});
    const std::string said = r.err + (fs::is_symlink(dir.File("qv.log")) ? "" : testing::ReadFile(dir.File("qv.log")));
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.code, c.code) << said;
    EXPECT_NE(said.find(c.line), std::string::npos) << said;
    EXPECT_EQ(testing::ReadFile(victim), "kept");
    for (const std::string& link : c.links) EXPECT_TRUE(fs::is_symlink(dir.File(link))) << link;
    for (const auto& e : fs::directory_iterator(out)) {
      if (fs::is_symlink(e.symlink_status())) continue;
      EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << e.path();
    }
    for (const std::string& link : c.links) fs::remove(dir.File(link));
  }

  // An output folder of another user that others may write into.
  fs::remove_all(out);
  fs::create_directories(out);
  if (chown(out.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "not root: no other user's folder here";
  fs::permissions(out, fs::perms::all);
  fs::remove(dir.File("qv.log"));
  const testing::ProgramRun r = testing::RunProgram(
      QV_TASK_BIN, {"=" + dir.ini_path(), "-dir:" + out, "-fmt:eml", "-scope:all", "-export", "ro.nsf"});
  const std::string log = testing::ReadFile(dir.File("qv.log"));
  EXPECT_NE(r.code, 0) << log;
  EXPECT_NE(log.find("Refused -dir:directory '" + out + "': another user's folder that others may write into"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::is_empty(out));
}

using testing::ReadOnlyOver;

// A read-only output folder: refused before anything runs, with a line
// naming it and a failed run; made read-only in the middle of an eml export
// (a read-only mount laid over it), every later document fails with its
// line while the files written before stay whole, no partial file is left
// where the folder can be written, and the run says it failed.
TEST(ExportBadInput, OutputFolderMadeReadOnly) {
  constexpr size_t kMemos = 300;
  testing::TempDataDir dir({"QRVAInternetDomain=acme.example", "QRVALoggingLevel=1"});
  ImportMemos(dir, "ro.nsf", kMemos);
  const std::string out = dir.File("out");
  const std::string empty = dir.File("empty");
  fs::create_directories(out);
  fs::create_directories(empty);
  const std::vector<std::string> args = {"=" + dir.ini_path(), "-dir:" + out, "-fmt:eml", "-scope:all", "-export",
                                         "ro.nsf"};
  {
    ReadOnlyOver read_only(empty, out);
    if (!read_only.mounted()) GTEST_SKIP() << "mounting is not allowed here";
    fs::remove(dir.File("qv.log"));
    const testing::ProgramRun r = testing::RunProgram(QV_TASK_BIN, args);
    const std::string log = testing::ReadFile(dir.File("qv.log"));
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_NE(r.code, 0) << log;
    EXPECT_NE(log.find(out), std::string::npos) << log;
    EXPECT_NE(log.find("Read-only"), std::string::npos) << log;
  }
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_TRUE(fs::is_empty(empty));

  fs::remove(dir.File("qv.log"));
  const int pid = testing::StartProgram(QV_TASK_BIN, args);
  ASSERT_GT(pid, 0);
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
       FilesEndingIn(out, ".eml") < kMemos / 4 && std::chrono::steady_clock::now() < give_up;)
    usleep(5000);
  size_t written = 0;
  {
    ReadOnlyOver read_only(empty, out);
    ASSERT_TRUE(read_only.mounted());
    EXPECT_EQ(testing::WaitProgram(pid), 1);
    // A document may have been written into the folder laid over between
    // the mount and its remount as read-only.
    written = FilesEndingIn(empty, ".eml");
  }
  const std::string log = testing::ReadFile(dir.File("qv.log"));
  const Summary summary = SummaryOf(log);
  written += FilesEndingIn(out, ".eml");
  EXPECT_GT(summary.failed, 0) << log;
  EXPECT_LT(summary.failed, static_cast<long>(kMemos)) << log;
  EXPECT_EQ(summary.processed, static_cast<long>(kMemos)) << log;
  EXPECT_EQ(static_cast<long>(written), summary.processed - summary.failed) << log;
  EXPECT_NE(log.find("Read-only file system"), std::string::npos) << log;
  // At most the temporary of the document in hand when the folder became
  // read-only: neither its rename into place nor its removal could be made.
  EXPECT_LE(FilesEndingIn(out, ".part"), 1u);
  EXPECT_EQ(FilesEndingIn(empty, ".part"), 0u);
  const json found = ExportRunCheck("eml", out);
  for (const auto& [name, d] : found["documents"].items()) EXPECT_EQ(d["defects"], json::array()) << name;
}

}  // namespace
}  // namespace qv::mailbox_test
