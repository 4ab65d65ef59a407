// nQVDelvane64's database jobs end to end over a database of every
// rich-text body of the notes-cd corpus as memos (a long run as several
// Body items), half of them sent, beside a MIME memo, plain-text and
// text-list bodies, a memo without Body, two deletion stubs, an unsent
// appointment, a categorised view, "($All)" and a folder of 30. The task
// runs each scope with -convert, -load, -archive and -forward as an
// administrator starts it; Python (check_job.py) reads qvdb export-json of
// the databases before and after, the task's log and the message of every
// converted memo (as qvdb eml writes it), and the summary's counts must be
// what the databases show.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../export/mime_test_support.h"
#include "mailbox_support.h"
#include "platform/mime_message.h"
#include "platform/nsf_internal.h"
#include "support/python.h"

namespace qv::mailbox_test {
namespace {

namespace fs = std::filesystem;

constexpr char kChecker[] = QV_SOURCE_DIR "/tests/server/check_job.py";
constexpr size_t kFolderSize = 30;

json Doc(const std::string& unid, const std::string& form, const std::string& subject,
         const std::vector<json>& body, bool sent, const std::string& category) {
  json items = json::array();
  items.push_back({{"name", "Form"}, {"text", form}});
  items.push_back({{"name", "Subject"}, {"text", subject}});
  items.push_back({{"name", "From"}, {"text", "CN=Anna Berg/O=Acme"}});
  items.push_back({{"name", "SendTo"}, {"textlist", {"bob@example.com"}}});
  items.push_back({{"name", "Categories"}, {"textlist", {category}}});
  if (sent) items.push_back({{"name", "PostedDate"}, {"time", "2024-03-01T10:14:58+01:00"}});
  for (const json& b : body) items.push_back(b);
  return {{"class", "document"}, {"unid", unid}, {"items", items}};
}

class CorpusJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus_ = testing::CorpusRichText();
    if (corpus_.empty()) GTEST_SKIP() << "corpus not present";
    dir_ = std::make_unique<testing::TempDataDir>(std::vector<std::string>{
        "QRVAInternetDomain=acme.example", "QRVAScopeSent=@Text(PostedDate) != \"\"", "QRVALoggingLevel=1"});
    json notes = json::array();
    json folder = json::array();
    for (size_t i = 0; i < corpus_.size(); ++i) {
      const std::string unid = mime_test::CorpusMemoUnidText(i);
      notes.push_back(Doc(unid, "Memo", "Corpus body " + std::to_string(i),
                          mime_test::CorpusBodyItems(corpus_[i].bytes), i % 2 == 0,
                          "Group " + std::to_string(i % 3)));
      if (folder.size() < kFolderSize) folder.push_back(unid);
    }
    auto extra = [&](size_t n) { return "F000000000000000000000000000000" + std::to_string(n); };
    notes.push_back(Doc(extra(1), "Memo", "In MIME",
                        {{{"name", "Body"},
                          {"mime",
                           {{"headers", "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"},
                            {"body", "Plain text part.\r\n"}}}}},
                        true, "Group 0"));
    notes.push_back(Doc(extra(2), "Memo", "Plain", {{{"name", "Body"}, {"text", "Plain text body."}}}, true,
                        "Group 1"));
    notes.push_back(Doc(extra(3), "Memo", "A list",
                        {{{"name", "Body"}, {"textlist", {"First line.", "Second line."}}}}, true, "Group 2"));
    notes.push_back(Doc(extra(4), "Memo", "Without body", {}, true, "Group 0"));
    notes.push_back(Doc(extra(5), "Appointment", "Meeting", mime_test::CorpusBodyItems(corpus_[0].bytes),
                        false, "Group 1"));
    notes.push_back({{"class", "document"}, {"unid", extra(6)}, {"deleted", true}});
    notes.push_back({{"class", "document"}, {"unid", extra(7)}, {"deleted", true}});
    const json subject_column = {{"item", "Subject"}, {"title", "Subject"}, {"sorted", true}};
    notes.push_back({{"class", "view"},
                     {"title", "($All)"},
                     {"view", {{"selection", "SELECT @All"}, {"columns", json::array({subject_column})}}}});
    notes.push_back({{"class", "view"},
                     {"title", "By Category"},
                     {"view",
                      {{"selection", "SELECT @All"},
                       {"columns",
                        json::array({{{"item", "Categories"}, {"title", "Category"}, {"categorized", true}},
                                     subject_column})}}}});
    notes.push_back({{"class", "folder"},
                     {"title", "Thirty"},
                     {"view", {{"columns", json::array({subject_column})}}},
                     {"members", folder}});
    ImportBox(*dir_, "real.nsf", notes);
    live_ = corpus_.size() + 5;
    // Each run starts from copies of these: job.nsf is a copy of real.nsf
    // (so the export of real.nsf is the one of job.nsf before the run), and
    // the archive target and the mail box are empty databases made once.
    Export("real.nsf", "before.json");
    fs::create_directory(dir_->File("fresh"));
    for (const char* db : {"fresh/target.nsf", "fresh/mail.box"})
      ASSERT_EQ(testing::RunQvdb({"create", db}).code, 0) << db;
  }

  // One run of the task over a fresh copy of real.nsf ("job.nsf"), checked
  // by check_job.py.
  struct Outcome {
    int code = -1;
    std::string log;
    nlohmann::json found;
  };
  Outcome Run(const std::string& kind, const std::vector<std::string>& args) {
    const std::string db = dir_->File("job.nsf");
    for (const char* f : {"job.nsf", "target.nsf", "mail.box", "qv.log"}) fs::remove(dir_->File(f));
    fs::remove_all(dir_->File("messages"));
    fs::copy_file(dir_->File("real.nsf"), db);
    fs::copy_file(dir_->File("fresh/target.nsf"), dir_->File("target.nsf"));
    fs::copy_file(dir_->File("fresh/mail.box"), dir_->File("mail.box"));
    std::vector<std::string> all = {"=" + dir_->ini_path()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("job.nsf");
    Outcome o;
    o.code = testing::RunProgram(QV_TASK_BIN, all).code;
    o.log = testing::ReadFile(dir_->File("qv.log"));
    Export("job.nsf", "after.json");
    // The archive target and the mail box are read only by the checks of
    // their own kind.
    std::string target = "-", mailbox = "-";
    if (kind == "archive") {
      Export("target.nsf", "target.json");
      target = dir_->File("target.json");
    }
    if (kind == "forward") {
      Export("mail.box", "mailbox.json");
      mailbox = dir_->File("mailbox.json");
    }
    fs::create_directory(dir_->File("messages"));
    if (kind == "convert") WriteMessages("job.nsf", dir_->File("messages"));
    const testing::ProgramRun check =
        testing::RunProgram(testing::Python(), {kChecker, dir_->File("messages"), kind, dir_->File("before.json"),
                                        dir_->File("after.json"), dir_->File("qv.log"), target, mailbox});
    if (check.code == 77) return o;
    EXPECT_EQ(check.code, 0) << check.err;
    o.found = nlohmann::json::parse(check.out, nullptr, false);
    EXPECT_FALSE(o.found.is_discarded()) << check.out << check.err;
    return o;
  }

  // The message of every document of the database whose Body holds MIME
  // parts, as qvdb eml writes it (the platform call it makes, here in this
  // process: a qvdb run per document was most of the test's time), as
  // UNID.eml in the directory.
  void WriteMessages(const std::string& db_name, const std::string& out) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen(db_name.c_str(), &db), NOERROR);
    std::vector<NOTEID> ids;
    ASSERT_EQ(DbEnumNotes(
                  db,
                  [](NOTEID id, WORD note_class, BOOL deleted, void* context) -> STATUS {
                    if (!deleted && (note_class & NOTE_CLASS_DOCUMENT) != 0)
                      static_cast<std::vector<NOTEID>*>(context)->push_back(id);
                    return NOERROR;
                  },
                  &ids),
              NOERROR);
    for (NOTEID id : ids) {
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
      ORIGINATORID oid{};
      NoteGetInfo(note, _NOTE_OID, &oid);
      std::string message;
      const STATUS s = NoteMimeMessage(note, "Body", "acme.example", &message);
      NoteClose(note);
      if (s == ERR_QV_NOT_FOUND) continue;  // no MIME parts
      EXPECT_EQ(s, NOERROR) << id;
      testing::WriteFile(out + "/" + nsf::UnidText(UNID{oid.File, oid.Note}) + ".eml", message);
    }
    DbClose(db);
  }

  void Export(const std::string& db, const std::string& file) {
    const testing::ProgramRun r = testing::RunQvdb({"export-json", db});
    ASSERT_EQ(r.code, 0) << r.err;
    testing::WriteFile(dir_->File(file), r.out);
  }

  std::vector<testing::CorpusRichTextItem> corpus_;
  std::unique_ptr<testing::TempDataDir> dir_;
  size_t live_ = 0;  // live documents of real.nsf
};

struct JobCase {
  const char* what;
  const char* kind;  // what check_job.py checks ("convert" reads every message too)
  std::vector<std::string> args;
  bool stubs_seen;     // the scope meets the two deletion stubs
  size_t mime_skips;   // "already in MIME" of the breakdown
  size_t mailbox;      // notes forwarded
};

TEST_F(CorpusJobs, SummariesEqualWhatTheDatabasesShow) {
  if (corpus_.empty()) return;
  const std::string first_unid = mime_test::CorpusMemoUnidText(0);
  const std::vector<JobCase> cases = {
      {"convert, scope all", "convert", {"-scope:all", "-convert"}, true, 2, 0},
      {"convert, rule Sent", "convert-counts", {"-scope:rule", "Sent", "-convert"}, true, 2, 0},
      {"convert, the categorised view", "convert-counts", {"-scope:view", "By Category", "-convert"}, false, 2, 0},
      {"convert, the folder of 30", "convert-counts", {"-scope:folder", "Thirty", "-convert"}, false, 0, 0},
      {"convert, one memo by unid", "convert-counts", {"-scope:unid", first_unid, "-convert"}, false, 0, 0},
      {"load without a scope", "load", {"-load"}, false, 2, 0},
      {"load, scope all", "load", {"-scope:all", "-load"}, true, 2, 0},
      {"archive, scope all", "archive", {"-targetdb:target.nsf", "-scope:all", "-archive"}, true, 0, 0},
      // The limit of 10 ends the search before it meets the deletion stubs.
      {"forward, scope all", "forward", {"-sendto:archive@example.com", "-scope:all", "-forward"}, false, 0, 10},
      {"forward, the view", "forward", {"-sendto:archive@example.com", "-scope:view", "($All)", "-forward"},
       false, 0, 10},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Run(c.kind, c.args);
    if (o.found.is_null()) GTEST_SKIP() << "Python's email package is missing";
    EXPECT_EQ(o.found["problems"], nlohmann::json::array()) << o.log;
    const nlohmann::json& summary = o.found["summary"];
    const size_t failed = summary["failed"].get<size_t>();
    EXPECT_EQ(o.code, failed > 0 ? 1 : 0) << o.log;
    const nlohmann::json& reasons = o.found["reasons"];
    EXPECT_EQ(reasons.value("marked for deletion", 0), c.stubs_seen ? 2 : 0) << o.log;
    EXPECT_EQ(reasons.value("already in MIME", 0), static_cast<int>(c.mime_skips)) << o.log;
    const std::string kind = c.kind;
    if (kind.rfind("convert", 0) == 0) {
      // Every document handed over either converted or failed, left as
      // stored.
      EXPECT_GE(o.found["still_rich"].get<size_t>(), failed);
    }
    if (kind == "archive") {
      // One copy in the target per document that went through.
      EXPECT_EQ(o.found["target"].get<size_t>(), summary["processed"].get<size_t>() -
                                                     summary["skipped"].get<size_t>() - failed);
    }
    if (kind == "forward") {
      // The limit counts the documents handed over; a failed one is not sent.
      EXPECT_EQ(o.found["mailbox"].get<size_t>(), c.mailbox - failed) << o.log;
    }
    if (kind != "forward" && std::find(c.args.begin(), c.args.end(), "-scope:all") != c.args.end()) {
      EXPECT_EQ(summary["processed"].get<size_t>(), live_ + 2);
    }
  }
}

}  // namespace
}  // namespace qv::mailbox_test
