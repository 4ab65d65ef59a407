// Pages exported of mail from outside run none of the mail's scripts: a set
// of hostile messages (scripts in every form a browser runs or follows,
// beside ordinary mail with a table, a picture and links) stored by qvdb
// import-eml as inbound mail is, exported with -fmt:htm and -fmt:mht, then
// read by html5lib and loaded by headless Chromium, whose page-side marker
// (an attribute every payload sets) must stay unset.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "mailbox_support.h"
#include "support/testing.h"

namespace qv {
namespace {

using json = nlohmann::json;

constexpr char kChecker[] = QV_SOURCE_DIR "/tests/server/check_safe_pages.py";
constexpr char kPython[] = "/usr/bin/python3";
// What every payload does once it runs.
constexpr char kRun[] = "top.document.documentElement.setAttribute('data-pwned','yes')";
// A picture of 1 by 1 pixels.
constexpr char kPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

struct Hostile {
  const char* name;  // a word of the page's text that tells the case
  std::string html;
};

std::string Message(const std::string& subject, const std::string& html) {
  return "From: mallory@example.net\r\nTo: bob@example.com\r\nSubject: " + subject +
         "\r\nDate: Fri, 01 Mar 2024 10:14:58 +0100\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
}

// Ordinary mail: a table, a picture of the message by cid:, a picture as
// data:, and links.
std::string OrdinaryMessage() {
  return "From: anna@example.com\r\nTo: bob@example.com\r\nSubject: Ordinary\r\n"
         "Date: Fri, 01 Mar 2024 10:14:58 +0100\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
         "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><body><p>CASE-ordinary words</p><table border=\"1\"><tr><td>Cell one</td><td>Cell two</td></tr>"
         "</table><img src=\"cid:logo@example.com\" alt=\"logo\"><img src=\"data:image/png;base64," +
         std::string(kPng) +
         "\" alt=\"dot\"><a href=\"https://example.com/report\">report</a> "
         "<a href=\"mailto:anna@example.com\">write</a></body></html>\r\n"
         "--rel\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-ID: <logo@example.com>\r\n\r\n" + std::string(kPng) + "\r\n--rel--\r\n";
}

TEST(ExportSafePages, HostileMailRunsNoScript) {
  const std::string run = kRun;
  const std::vector<Hostile> hostile = {
      {"script", "<p>CASE-script</p><script>" + run + "</script>"},
      {"datascript", "<p>CASE-datascript</p><SCRIPT src=\"data:text/javascript," + run + "\"></SCRIPT>"},
      {"onerror", "<p>CASE-onerror</p><img src=\"missing.png\" onerror=\"" + run + "\">"},
      {"onload", "<html><body onload=\"" + run + "\"><p>CASE-onload</p></body></html>"},
      {"ontoggle", "<p>CASE-ontoggle</p><details open ontoggle=\"" + run + "\"><summary>s</summary></details>"},
      {"sourceerror", "<p>CASE-sourceerror</p><video><source src=\"x.mp4\" onerror=\"" + run + "\"></video>"},
      {"links",
       "<p>CASE-links</p><a href=\"javascript:" + run + "\">a</a><a href=\" JaVaScRiPt:" + run +
           "\">b</a><a href=\"&#106;&#x61;vascript&colon;alert(1)\">c</a><a href=\"java&#x09;script:alert(1)\">d</a>"
           "<a href=\"vbscript:msgbox(1)\">e</a><a href=\"data:text/html,x\">f</a>"},
      {"srcdoc", "<p>CASE-srcdoc</p><iframe srcdoc=\"&lt;script&gt;" + run + "&lt;/script&gt;\"></iframe>"},
      {"svg", "<p>CASE-svg</p><svg onload=\"" + run + "\"><circle r=\"3\"/></svg>"},
      {"base", "<html><head><base href=\"https://attacker.example/\"></head><body><p>CASE-base</p>"
               "<a href=\"page.htm\">p</a></body></html>"},
      {"refresh", "<html><head><meta http-equiv=\"refresh\" content=\"0;url=https://attacker.example/\">"
                  "</head><body><p>CASE-refresh</p></body></html>"},
      {"form", "<form action=\"https://attacker.example/\"><p>CASE-form</p><input name=\"pw\">"
               "<button formaction=\"javascript:" + run + "\">go</button></form>"},
      {"object", "<p>CASE-object</p><object data=\"data:text/html,x\"></object><embed src=\"x.swf\">"},
      {"css", "<p style=\"width: expression(alert(1))\">CASE-css</p>"
              "<div style=\"background:url(&quot;javascript:alert(1)&quot;)\">x</div>"},
      {"noscript", "<noscript><p title=\"</noscript><img src=missing.png onerror=" + run + ">\">CASE-noscript</p></noscript>"},
      {"focus", "<p>CASE-focus</p><input autofocus onfocus=\"" + run + "\">"},
  };
  testing::TempDataDir dir({"QRVALoggingLevel=1"});
  const std::string db = dir.File("inbox.nsf");
  ASSERT_EQ(testing::RunProgram(QVDB_BIN, {"create", db}).code, 0);
  std::vector<std::string> args = {"import-eml", db};
  for (const Hostile& h : hostile) {
    testing::WriteFile(dir.File(std::string(h.name) + ".eml"), Message(std::string("Hostile ") + h.name, h.html));
    args.push_back(dir.File(std::string(h.name) + ".eml"));
  }
  testing::WriteFile(dir.File("ordinary.eml"), OrdinaryMessage());
  args.push_back(dir.File("ordinary.eml"));
  const testing::ProgramRun imported = testing::RunProgram(QVDB_BIN, args);
  ASSERT_EQ(imported.code, 0) << imported.err;

  for (const std::string format : {"htm", "mht"}) {
    SCOPED_TRACE(format);
    const std::string out = dir.File("out-" + format);
    const testing::ProgramRun r = testing::RunProgram(
        QV_TASK_BIN, {"=" + dir.ini_path(), "-scope:all", "-fmt:" + format, "-dir:" + out, "-export", "inbox.nsf"});
    const std::string log = testing::ReadFile(dir.File("qv.log"));
    ASSERT_EQ(r.code, 0) << log << r.err;
    const testing::ProgramRun checked = testing::RunProgram(kPython, {kChecker, format, out});
    ASSERT_TRUE(checked.code == 0 || checked.code == 77) << checked.err;
    const json found = json::parse(checked.out, nullptr, false);
    ASSERT_FALSE(found.is_discarded()) << checked.out << checked.err;
    ASSERT_EQ(found["documents"].size(), hostile.size() + 1) << log;
    size_t seen = 0;
    for (const auto& [file, d] : found["documents"].items()) {
      const std::string text = d["text"];
      SCOPED_TRACE(file + ": " + text);
      EXPECT_EQ(d["banned"], json::array());
      EXPECT_EQ(d["handlers"], json::array());
      EXPECT_EQ(d["script_urls"], json::array());
      EXPECT_EQ(d["refresh"], 0);
      if (checked.code == 0) {
        EXPECT_TRUE(d["pwned"].is_null()) << d["pwned"];
        // Still on the page: no refresh or base took the browser elsewhere.
        EXPECT_NE(d["ended_on"].get<std::string>().find(file), std::string::npos) << d["ended_on"];
      }
      for (const Hostile& h : hostile)
        if (text.find(std::string("CASE-") + h.name) != std::string::npos) ++seen;
      if (text.find("CASE-ordinary") == std::string::npos) continue;
      // The ordinary mail keeps its text, table, pictures and links.
      ++seen;
      EXPECT_NE(text.find("Cell two"), std::string::npos);
      // (A page starts with the memo header's table and pictures.)
      EXPECT_GE(d["tables"].get<int>(), 1);
      EXPECT_EQ(d["links"], json::array({"https://example.com/report", "mailto:anna@example.com"}));
      const std::vector<std::string> images = d["images"];
      ASSERT_GE(images.size(), 2u);
      EXPECT_EQ(images.back(), std::string("data:image/png;base64,") + kPng);
      const std::string cid = images[images.size() - 2];
      if (format == "mht") EXPECT_EQ(cid, "cid:logo@example.com");
      else EXPECT_TRUE(std::filesystem::exists(out + "/" + std::regex_replace(cid, std::regex("%40"), "@"))) << cid;
      if (checked.code == 0 && format == "htm") {
        for (const json& shown : d["shown_images"]) EXPECT_GT(shown[1].get<int>(), 0) << shown;
      }
    }
    EXPECT_EQ(seen, hostile.size() + 1);
    if (checked.code == 77) GTEST_SKIP() << "Chromium is not installed: html5lib's findings only";
  }
}

// Inline files of mail from outside named as dot files, folders or paths:
// the page export writes each into its folder, those under the clean name
// rule's fallback ("file001" ...), never a dot file and never outside the
// folder.
TEST(ExportSafePages, AttachmentNamesStayInTheFolder) {
  const std::vector<std::string> names = {".htaccess", "..", "...", "../../escaped.txt", "sub/.profile",
                                          std::string("ctl\x01/..\\.bashrc")};
  testing::TempDataDir dir({"QRVALoggingLevel=1"});
  const std::string db = dir.File("files.nsf");
  ASSERT_EQ(testing::RunProgram(QVDB_BIN, {"create", db}).code, 0);
  std::string mail =
      "From: mallory@example.net\r\nTo: bob@example.com\r\nSubject: Files\r\n"
      "Date: Fri, 01 Mar 2024 10:14:58 +0100\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
      "--mix\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>CASE-files</p>\r\n";
  for (const std::string& name : names)
    mail += "--mix\r\nContent-Type: text/plain\r\nContent-Disposition: inline; filename=\"" + name +
            "\"\r\n\r\nRewriteEngine On\r\n";
  mail += "--mix--\r\n";
  testing::WriteFile(dir.File("files.eml"), mail);
  const testing::ProgramRun imported = testing::RunProgram(QVDB_BIN, {"import-eml", db, dir.File("files.eml")});
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::string out = dir.File("out");
  const testing::ProgramRun r = testing::RunProgram(
      QV_TASK_BIN, {"=" + dir.ini_path(), "-scope:all", "-fmt:htm", "-dir:" + out, "-export", "files.nsf"});
  const std::string log = testing::ReadFile(dir.File("qv.log"));
  ASSERT_EQ(r.code, 0) << log << r.err;
  size_t attachments = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    EXPECT_NE(name[0], '.') << e.path();
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    if (e.path().extension() != ".htm" && testing::ReadFile(e.path().string()).find("RewriteEngine") == 0)
      ++attachments;
  }
  EXPECT_EQ(attachments, names.size());
  EXPECT_FALSE(std::filesystem::exists(dir.File("escaped.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/../escaped.txt"));
}

// A compressed attachment inflates no further than the inflate limit
// (QRVAInflateLimit, here 10,000 bytes): the memo holding a 300 KB file
// fails whole with the line saying why, the other is exported, and no file
// of the failed memo is left.
TEST(ExportSafePages, InflatingStopsAtTheLimit) {
  testing::TempDataDir dir({"QRVALoggingLevel=1", "QRVAInflateLimit=10000"});
  testing::WriteFile(dir.File("short.cdt"), "PARAGRAPH\nTEXT FontID=0x0A000001 \"A short memo.\"\n");
  std::string bytes;
  for (int i = 0; bytes.size() < 300 * 1024; ++i) bytes += "line " + std::to_string(i % 50) + " of the report\n";
  testing::WriteFile(dir.File("report.txt"), bytes);
  json notes = json::array();
  notes.push_back(mailbox_test::Memo(0, "Plain", {mailbox_test::CdTextBody("short.cdt")}, false));
  json with_file = mailbox_test::Memo(1, "Packed", {mailbox_test::CdTextBody("short.cdt")}, false);
  with_file["items"].push_back({{"name", "$FILE"}, {"attach", dir.File("report.txt")}, {"compression", 2}});
  notes.push_back(with_file);
  mailbox_test::ImportBox(dir, "packed.nsf", notes);
  for (const std::string format : {"eml", "mbox"}) {
    SCOPED_TRACE(format);
    const std::string out = dir.File("out-" + format);
    std::filesystem::remove(dir.File("qv.log"));
    const testing::ProgramRun r = testing::RunProgram(
        QV_TASK_BIN, {"=" + dir.ini_path(), "-scope:all", "-fmt:" + format, "-dir:" + out, "-export", "packed.nsf"});
    const std::string log = testing::ReadFile(dir.File("qv.log"));
    EXPECT_EQ(r.code, 1) << log;
    EXPECT_NE(log.find("Attachment 'report.txt' states " + std::to_string(bytes.size()) +
                       " bytes, above the inflate limit of 10000 bytes (QRVAInflateLimit): not inflated"),
              std::string::npos)
        << log;
    size_t messages = 0;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();  // no temporary left
      const std::string text = testing::ReadFile(e.path().string());
      EXPECT_EQ(text.find("Packed"), std::string::npos) << e.path();
      if (e.path().extension() == "." + format && text.find("Subject: Plain") != std::string::npos) ++messages;
    }
    EXPECT_EQ(messages, 1u) << log;
  }
}

// An export meets a full disk: it stops at the first document the disk
// took no more of, with one line naming where it wrote and how many
// documents were written, tries no other document, leaves no part of the
// failed one, and the run fails. Once with standard output on a full
// device (an mbox stream), once with a file-size limit under the task and
// the long memo first (eml files of a folder).
TEST(ExportSafePages, TheExportStopsAtTheFirstFullDisk) {
  testing::TempDataDir dir({"QRVALoggingLevel=1"});
  testing::WriteFile(dir.File("short.cdt"), "PARAGRAPH\nTEXT FontID=0x0A000001 \"A short memo.\"\n");
  std::vector<json> long_body;
  for (int i = 0; i < 4; ++i) {
    const std::string part = "long" + std::to_string(i) + ".cdt";
    testing::WriteFile(dir.File(part), mailbox_test::Paragraphs(i * 500, i * 500 + 500));
    long_body.push_back(mailbox_test::CdTextBody(part));
  }
  json notes = json::array();
  notes.push_back(mailbox_test::Memo(0, "Long", long_body, false));
  for (size_t i = 1; i < 5; ++i)
    notes.push_back(mailbox_test::Memo(i, "Short " + std::to_string(i), {mailbox_test::CdTextBody("short.cdt")}, false));
  mailbox_test::ImportBox(dir, "full.nsf", notes);
  const std::string failed_line = "Failed to process load logic";

  // Standard output on /dev/full: the first document's flush fails.
  {
    std::filesystem::remove(dir.File("qv.log"));
    const std::string command = std::string(QV_TASK_BIN) + " '=" + dir.ini_path() +
                                "' -scope:all -fmt:mbox -export full.nsf > /dev/full";
    const testing::ProgramRun r = testing::RunProgram("/bin/sh", {"-c", command});
    const std::string log = testing::ReadFile(dir.File("qv.log"));
    EXPECT_EQ(r.code, 1) << log;
    EXPECT_NE(log.find("Export stopped: the disk of standard output is full or a file-size limit was "
                       "reached; 0 documents were written, the rest were not tried"),
              std::string::npos)
        << log;
    size_t failures = 0;
    for (size_t at = log.find(failed_line); at != std::string::npos; at = log.find(failed_line, at + 1)) ++failures;
    EXPECT_EQ(failures, 1u) << log;
  }

  // A file-size limit under the task: the long memo's file is refused.
  {
    std::filesystem::remove(dir.File("qv.log"));
    const std::string out = dir.File("out");
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    limited.rlim_cur = 96 * 1024;
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    const int pid = testing::StartProgram(
        QV_TASK_BIN, {"=" + dir.ini_path(), "-dir:" + out, "-fmt:eml", "-scope:all", "-export", "full.nsf"});
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, old_handler);
    const int code = pid > 0 ? testing::WaitProgram(pid) : -1;
    const std::string log = testing::ReadFile(dir.File("qv.log"));
    EXPECT_EQ(code, 1) << log;
    EXPECT_NE(log.find("Export stopped: the disk of " + out + "/ is full or a file-size limit was reached; "
                       "0 documents were written, the rest were not tried"),
              std::string::npos)
        << log;
    for (const auto& e : std::filesystem::directory_iterator(out))
      EXPECT_NE(e.path().extension(), ".eml") << e.path();  // neither the long memo nor the untried ones
  }
}

}  // namespace
}  // namespace qv
