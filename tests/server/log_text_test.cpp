// The log lines that carry a memo's Subject, through the server task and
// through qvrouter with the mail hook, at debug levels 0 to 2: every line of
// qv.log and of standard error is UTF-8 (as Python decodes it), and each
// Subject reads as it was stored, in any script. The hook's "Holding" line
// comes once the host has stored the mail.
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailbox_support.h"
#include "support/python.h"

namespace qv::mailbox_test {
namespace {

const std::vector<std::string> kSubjects = {"Grüße aus Köln", "会議の議題について",
                                            "Party tonight 🎉🥳", "Café ☕ und Crème brûlée"};
constexpr char kBody[] = "PARAGRAPH\nTEXT FontID=0x0A000001 \"A memo.\"\n";

// The lines that name a memo by its Subject, and where the Subject stands.
struct LineKind {
  const char* name;
  std::regex pattern;  // group 1: the Subject
};

const std::vector<LineKind>& Kinds() {
  static const std::vector<LineKind> kinds = {
      {"task and hook: processing", std::regex(R"(Processing rich text email [0-9A-F]{32} '(.*)'\.\.\.$)")},
      {"hook: holding", std::regex(R"(Holding rich text email [0-9A-F]{32} '(.*)' for processing \[\d+\]$)")},
      {"task and hook: converting", std::regex(R"(Quorvanta: Converting email '(.*)'$)")},
      {"task: saved", std::regex(R"(Processed and saved Note 0x[0-9a-f]+ '(.*)'$)")},
      {"hook: processing mail", std::regex(R"(Processing mail\. Subject: (.*)$)")},
      {"hook: processed mail", std::regex(R"(Processed mail\. Subject=(.*)$)")},
      {"job: failed", std::regex(R"(Failed to process load logic for Note 0x[0-9a-f]+ '(.*)'(: .*)?$)")},
  };
  return kinds;
}

// How often each kind of line names each Subject; a Subject that is none
// of the stored ones fails.
std::map<std::string, std::map<std::string, int>> SubjectsByKind(const std::string& log) {
  std::map<std::string, std::map<std::string, int>> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    for (const LineKind& kind : Kinds()) {
      std::smatch m;
      if (!std::regex_search(line, m, kind.pattern)) continue;
      const std::string subject = m[1];
      EXPECT_NE(std::find(kSubjects.begin(), kSubjects.end(), subject), kSubjects.end())
          << kind.name << ": " << line;
      ++found[kind.name][subject];
    }
  }
  return found;
}

TEST(LogText, SubjectsInEveryScriptReadAsStoredInTheTaskAndHookLines) {
  testing::TempDataDir dir;
  testing::WriteFile(dir.File("body.cdt"), kBody);
  json memos = json::array();
  for (size_t n = 0; n < kSubjects.size(); ++n)
    memos.push_back(Memo(n, kSubjects[n], {CdTextBody(dir.File("body.cdt"))}, false));
  testing::WriteFile(dir.File("deposit.json"), json{{"notes", memos}}.dump());
  std::string errors;  // standard error of every run
  auto run = [&](const std::string& program, std::vector<std::string> args, const std::vector<std::string>& ini) {
    dir.WriteIni(ini);
    args.insert(args.begin(), "=" + dir.ini_path());
    const testing::ProgramRun r = testing::RunProgram(program, args);
    errors += r.err;
    return r;
  };
  auto deposit = [&](const std::string& box, const std::vector<std::string>& ini) {
    EXPECT_EQ(testing::RunQvdb({"create", box}).code, 0);
    const testing::ProgramRun r = run(QVROUTER_BIN, {QV_MAILHOOK, box, dir.File("deposit.json")}, ini);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(CountOf(r.out, "stored NT"), kSubjects.size()) << r.out;
  };
  const std::string domain = "QRVAInternetDomain=acme.example";

  // The hook holds the memos (debug 1), the task converts them (debug 2,
  // with a progress line every two memos).
  deposit("mail1.box", {"KitType=2", "QRVADebug=1", "QRVAMultiProcess=1", domain});
  testing::ProgramRun r = run(QV_TASK_BIN, {"-r2"}, {"QRVADebug=2", domain});
  EXPECT_EQ(r.code, 0) << r.err;
  // The hook converts them on the spot, at debug 2 and at debug 0.
  deposit("mail2.box", {"KitType=2", "QRVADebug=2", domain});
  deposit("mail3.box", {"KitType=2", "QRVADebug=0", domain});
  // The task at debug 1 over held memos, and a database job at debug 0
  // whose memo fails (its body records do not read).
  json held = json::array();
  for (size_t n = 0; n < kSubjects.size(); ++n)
    held.push_back(Memo(n, kSubjects[n], {CdTextBody("body.cdt")}, true));
  ImportBox(dir, "mail4.box", held);
  r = run(QV_TASK_BIN, {}, {"QRVADebug=1", domain});
  EXPECT_EQ(r.code, 0) << r.err;
  const json damaged = {{"name", "Body"}, {"raw", {{"type", 1}, {"base64", "gQD/fwAAQUJD"}}}};
  ImportBox(dir, "jobs.nsf", json::array({Memo(0, kSubjects[1], {damaged}, false)}));
  r = run(QV_TASK_BIN, {"-scope:all", "-convert", "jobs.nsf"}, {"QRVADebug=0", domain});
  EXPECT_EQ(r.code, 1) << r.err;

  const std::string log = testing::ReadFile(dir.File("qv.log"));
  const auto found = SubjectsByKind(log);
  const std::map<std::string, int> each_by = {
      {"task and hook: processing", 3},  // task at 2 and 1, hook at 2
      {"hook: holding", 1},              {"task and hook: converting", 2},
      {"task: saved", 1},                {"hook: processing mail", 1},
      {"hook: processed mail", 1}};
  for (const auto& [kind, times] : each_by) {
    for (const std::string& subject : kSubjects) {
      const auto k = found.find(kind);
      EXPECT_EQ(k == found.end() ? 0 : k->second.count(subject) ? k->second.at(subject) : 0, times)
          << kind << ": " << subject << "\n" << log;
    }
  }
  EXPECT_EQ(found.count("job: failed") ? found.at("job: failed").size() : 0u, 1u) << log;
  // The progress lines of -r2 over the four held memos.
  EXPECT_NE(log.find("QVDelvane: mail1.box: 2 of 4 memos looked at, 2 converted, "), std::string::npos)
      << log;
  EXPECT_NE(log.find("QVDelvane: mail1.box: 4 of 4 memos looked at, 4 converted, "), std::string::npos)
      << log;

  // Python decodes the whole log and standard error as UTF-8.
  testing::WriteFile(dir.File("stderr.txt"), errors);
  const testing::ProgramRun decode = testing::RunProgram(
      testing::Python(), {"-c", "import sys\nfor p in sys.argv[1:]: open(p, 'rb').read().decode('utf-8')",
                          dir.File("qv.log"), dir.File("stderr.txt")});
  EXPECT_EQ(decode.code, 0) << decode.err;
}

}  // namespace
}  // namespace qv::mailbox_test
