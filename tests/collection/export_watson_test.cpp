// Watson-shape JSON exports with a configuration note: the answer units of
// each row built from the note's "FormatBody" and "FormatIteration"
// templates, inline or in HTML and text pages per document, with rows
// repeated by item. Every output is read by Python's json and every page by
// html5lib (check_watson.py); each item reference equals its item's text,
// and a document's markup stays text in an HTML page.
#include <filesystem>
#include <string>
#include <vector>

#include "collection/item_list.h"
#include "collection_support.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

constexpr int kDb = 21;
constexpr int kConfig = 9;
const std::string kChecker = std::string(QV_SOURCE_DIR) + "/tests/collection/check_watson.py";

// Texts that need escaping in JSON and in HTML.
const char* const kSubjects[] = {"He said \"hi\" & left / C:\\dir", "second", "a <script>alert(1)</script> third"};
const char* const kTopics[] = {"<Topic> & \"one\"", "Topic two", ""};
const std::vector<std::vector<std::string>> kColors = {{"red", "green", "blue"}, {"grey"}, {"cyan", "pink"}};
// Letters beyond ASCII (the database stores them as LMBCS), and prepared
// "$$" items with what a JSON string must escape.
const char* const kGreek[] = {"\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
                              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC",
                              "caf\xC3\xA9 \xE2\x82\xAC"};
const char* const kPrepared[] = {"say \"\xCF\x89\" \\ done", "plain", "a/b"};
const char* const kKeys[] = {"same", "other", "same"};

class ExportWatsonTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    json docs = json::array();
    for (int i = 0; i < 3; ++i)
      docs.push_back(Doc(kDb, i + 1,
                         {TextItem("Form", "Memo"), TextItem("Subject", kSubjects[i]), TextItem("Topic", kTopics[i]),
                          {{"name", "Colors"}, {"textlist", kColors[i]}}, TextItem("Greek", kGreek[i]),
                          TextItem("$$Prepared", kPrepared[i]), TextItem("Key", kKeys[i])}));
    docs.push_back(Doc(kDb, kConfig,
                       {TextItem("Form", "Config"), TextItem("Main1Name", "Colors"),
                        TextItem("Main2Name", "Subject"), TextItem("FormatBody", "<p>$$Subject</p>"),
                        TextItem("FormatIteration", "<p>$$Subject</p><p>$$Colors</p>"),
                        TextItem("DocTitle", "Topic"), TextItem("BodyTitle", "Topic"),
                        TextItem("IterationTitle", "Topic"), TextItem("BodyHdr", "none"), TextItem("IterHdr", "H3")}));
    MakeDb(kDb, docs);
    ASSERT_EQ(DbOpen(("db" + std::to_string(kDb) + ".nsf").c_str(), &db_), NOERROR);
    const UNID u = Unid(kDb, kConfig);
    ASSERT_EQ(NoteOpenByUnid(db_, &u, 0, &config_), NOERROR);
    out_ = data_.File("out");
    fs::create_directories(out_);
  }
  void TearDown() override {
    if (config_ != 0) NoteClose(config_);
    if (db_ != 0) DbClose(db_);
    CollectionTest::TearDown();
  }

  void SetConfig(const char* item, const std::string& text) {
    ASSERT_EQ(ItemSetText(config_, item, text.c_str(), static_cast<WORD>(text.size())), NOERROR);
  }

  // The three documents exported to a file with the configuration note,
  // read back; status_ keeps the run's status.
  json Export(const std::string& fmt, const std::string& options) {
    SetConfig("Fmt", fmt);
    VexilCollection* c = NewCollection();
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(c->AddDoc("", ("db" + std::to_string(kDb) + ".nsf").c_str(), UnidText(kDb, i).c_str()), 1);
    const std::string path = out_ + "/watson.json";
    const std::string all = "JSONFormat=watson DirectHandle=" + std::to_string(config_) + " " + options;
    c->SaveAsIterInternal(path.c_str(), "HTML", nullptr, nullptr, kExportKindJSON, all.c_str(), 0, nullptr, 1,
                          nullptr, nullptr);
    status_ = c->status;
    delete c;
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), {kChecker, path});
    if (r.out.rfind("{", 0) != 0) {
      ADD_FAILURE() << r.out << r.err << "\n" << testing::ReadFile(path);
      return json{{"rows", json::array()}, {"pages", json::object()}};
    }
    return json::parse(r.out);
  }

  DBHANDLE db_ = 0;
  NOTEHANDLE config_ = 0;
  std::string out_;
  WORD status_ = 0;
};

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& v : list) out += (out.empty() ? "" : ";") + v;
  return out;
}

std::string TitleOf(int doc) { return kTopics[doc][0] != '\0' ? kTopics[doc] : "no-title"; }

// The rows each document gives, in order: one, or one per list value.
std::vector<int> RowDocuments(bool by_item) {
  std::vector<int> out;
  for (int d = 0; d < 3; ++d)
    for (size_t v = 0; v < (by_item ? kColors[d].size() : 1); ++v) out.push_back(d);
  return out;
}

TEST_F(ExportWatsonTest, InlineUnits) {
  for (const bool by_item : {false, true}) {
    SCOPED_TRACE(by_item);
    const json j = Export("JSON", by_item ? "RepeatBy=Items" : "");
    EXPECT_EQ(status_, 0);
    const std::vector<int> docs = RowDocuments(by_item);
    ASSERT_EQ(j["rows"].size(), docs.size()) << j.dump();
    for (size_t r = 0; r < docs.size(); ++r) {
      const int d = docs[r];
      const bool first = r == 0 || docs[r - 1] != d;
      const json& units = j["rows"][r]["answer_units"];
      ASSERT_EQ(units.size(), first ? 2u : 1u) << units.dump();
      const std::string unid = UnidText(kDb, d + 1);
      if (first) {
        const json& body = units[0];
        EXPECT_EQ(body["type"], "body");
        EXPECT_EQ(body["id"].get<std::string>().substr(0, 33), unid + "-");
        EXPECT_EQ(body["id"].get<std::string>().back(), 'm');
        EXPECT_EQ(body["title"], TitleOf(d));
        EXPECT_EQ(body["content"][0]["media_type"], "text/html");
        EXPECT_EQ(body["content"][0]["text"], std::string("<p>") + kSubjects[d] + "</p>");
      }
      const json& iteration = units.back();
      EXPECT_EQ(iteration["type"], "h3");
      EXPECT_EQ(iteration["id"].get<std::string>().back(), 'i');
      EXPECT_EQ(iteration["title"], TitleOf(d));
      EXPECT_EQ(iteration["content"][0]["text"],
                std::string("<p>") + kSubjects[d] + "</p><p>" + Joined(kColors[d]) + "</p>");
    }
  }
}

TEST_F(ExportWatsonTest, PagesPerDocument) {
  struct Case {
    const char* fmt;
    const char* ext;
  } cases[] = {{"JSON HTML", ".htm"}, {"JSON plain", ".txt"}};
  for (const Case& k : cases) {
    for (const bool by_item : {false, true}) {
      SCOPED_TRACE(std::string(k.fmt) + (by_item ? " by item" : ""));
      const json j = Export(k.fmt, by_item ? "RepeatBy=Items" : "");
      EXPECT_EQ(status_, 0);
      const std::vector<int> docs = RowDocuments(by_item);
      ASSERT_EQ(j["rows"].size(), docs.size()) << j.dump();
      // Every row names its document's page, and only that.
      for (size_t r = 0; r < docs.size(); ++r) {
        const json& units = j["rows"][r]["answer_units"];
        ASSERT_EQ(units.size(), 1u) << units.dump();
        EXPECT_EQ(units[0]["pathname"], out_ + "/" + UnidText(kDb, docs[r] + 1) + k.ext);
      }
      ASSERT_EQ(j["pages"].size(), 3u);
      for (int d = 0; d < 3; ++d) {
        const size_t rows = by_item ? kColors[d].size() : 1;
        const json& page = j["pages"][out_ + "/" + UnidText(kDb, d + 1) + k.ext];
        const std::string title = kTopics[d][0] != '\0' ? kTopics[d] : "No title";
        const std::string body = std::string("<p>") + kSubjects[d] + "</p>";
        const std::string iteration = body + "<p>" + Joined(kColors[d]) + "</p>";
        if (std::string(k.ext) == ".htm") {
          EXPECT_EQ(page["title"], title);
          EXPECT_EQ(page["scripts"], 0);  // a document's text stays text
          // "BodyHdr" none: the body's title stands without a tag; "IterHdr"
          // H3: each iteration's title in h3.
          json headings = json::array();
          json paragraphs = json::array({kSubjects[d]});
          for (size_t r = 0; r < rows; ++r) {
            headings.push_back({"h3", TitleOf(d)});
            paragraphs.push_back(kSubjects[d]);
            paragraphs.push_back(Joined(kColors[d]));
          }
          EXPECT_EQ(page["headings"], headings);
          EXPECT_EQ(page["paragraphs"], paragraphs);
          EXPECT_EQ(page["body"].get<std::string>().rfind(TitleOf(d) + "\n" + kSubjects[d], 0), 0u) << page.dump();
        } else {
          std::string text = title + "\n\n" + TitleOf(d) + "\n\n" + body;
          for (size_t r = 0; r < rows; ++r) text += TitleOf(d) + "\n\n" + iteration;
          EXPECT_EQ(page["text"], text);
        }
      }
    }
  }
}

// Templates that are nothing but item references, 64 KB of them; a tab in
// an inline template.
TEST_F(ExportWatsonTest, LargeAndOddTemplates) {
  struct Case {
    std::string body;
    const char* fmt;
  } cases[] = {
      {[] { std::string t; while (t.size() < 65000) t += "$$Subject"; return t; }(), "JSON"},
      {[] { std::string t; while (t.size() < 65000) t += "$$Subject"; return t; }(), "JSON HTML"},
      {std::string(65400, '$'), "JSON"},
      {[] { std::string t; while (t.size() < 65000) t += "$$Nothing\"/"; return t; }(), "JSON"},
      {"a\tb\"c/d", "JSON"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.fmt) + " " + k.body.substr(0, 20));
    SetConfig("FormatBody", k.body);
    const json j = Export(k.fmt, "");
    EXPECT_EQ(status_, 0);
    ASSERT_EQ(j["rows"].size(), 3u);
    if (k.body[0] == 'a') {
      // The tab stays as a backslash and t; the quote and the slash as they are.
      EXPECT_EQ(j["rows"][0]["answer_units"][0]["content"][0]["text"], "a\\tb\"c/d");
    }
  }
}

// Values with letters beyond ASCII reach the JSON and the pages as those
// letters, and a prepared "$$" item with a quote and a backslash stays
// inside its JSON string: Python's json and html5lib read them back.
TEST_F(ExportWatsonTest, ValuesReadBackAsTheirCharacters) {
  SetConfig("FormatBody", "<p>$$Greek</p><p>$$Prepared</p>");
  for (const char* fmt : {"JSON", "JSON HTML", "JSON plain"}) {
    SCOPED_TRACE(fmt);
    const json j = Export(fmt, "");
    EXPECT_EQ(status_, 0);
    ASSERT_EQ(j["rows"].size(), 3u) << j.dump();
    for (int d = 0; d < 3; ++d) {
      const std::string body = std::string("<p>") + kGreek[d] + "</p><p>" + kPrepared[d] + "</p>";
      const json& units = j["rows"][d]["answer_units"];
      if (std::string(fmt) == "JSON") {
        EXPECT_EQ(units[0]["content"][0]["text"], body);
        continue;
      }
      const json& page = j["pages"][units[0]["pathname"].get<std::string>()];
      if (std::string(fmt) == "JSON HTML") {
        EXPECT_EQ(page["paragraphs"][0], kGreek[d]);
        EXPECT_EQ(page["paragraphs"][1], kPrepared[d]);
      } else {
        EXPECT_NE(page["text"].get<std::string>().find(body), std::string::npos) << page.dump();
      }
    }
  }
}

// Two documents of one key (UniqueIDFormula=): the first keeps the page
// name, the later one's page has the key and its universal id; each page
// holds its own document and no page replaces another.
TEST_F(ExportWatsonTest, DocumentsOfOneKeyKeepTheirOwnPages) {
  for (const char* fmt : {"JSON HTML", "JSON plain"}) {
    SCOPED_TRACE(fmt);
    const std::string ext = std::string(fmt) == "JSON HTML" ? ".htm" : ".txt";
    const json j = Export(fmt, "UniqueIDFormula='Key'");
    EXPECT_EQ(status_, 0);
    ASSERT_EQ(j["rows"].size(), 3u) << j.dump();
    const std::string names[] = {out_ + "/same" + ext, out_ + "/other" + ext,
                                 out_ + "/same-" + UnidText(kDb, 3) + ext};
    ASSERT_EQ(j["pages"].size(), 3u);
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(j["rows"][d]["answer_units"][0]["pathname"], names[d]);
      const json& page = j["pages"][names[d]];
      if (ext == ".htm")
        EXPECT_EQ(page["paragraphs"][0], kSubjects[d]);
      else
        EXPECT_NE(page["text"].get<std::string>().find(kSubjects[d]), std::string::npos) << page.dump();
    }
  }
}

// A page name already taken by a link: the page is not written through it,
// the run stops with the error and no row names a page that was not made.
TEST_F(ExportWatsonTest, APageIsNeverWrittenThroughALink) {
  const std::string target = data_.File("elsewhere.htm");
  testing::WriteFile(target, "kept");
  fs::create_symlink(target, out_ + "/" + UnidText(kDb, 1) + ".htm");
  SetConfig("Fmt", "JSON HTML");
  VexilCollection* c = NewCollection();
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(c->AddDoc("", ("db" + std::to_string(kDb) + ".nsf").c_str(), UnidText(kDb, i).c_str()), 1);
  const std::string path = out_ + "/watson.json";
  const std::string options = "JSONFormat=watson DirectHandle=" + std::to_string(config_);
  c->SaveAsIterInternal(path.c_str(), "HTML", nullptr, nullptr, kExportKindJSON, options.c_str(), 0, nullptr, 1,
                        nullptr, nullptr);
  EXPECT_EQ(c->status, 257);
  EXPECT_EQ(c->errorCode, 257);
  delete c;
  EXPECT_EQ(testing::ReadFile(target), "kept");
  const std::string written = testing::ReadFile(path);
  EXPECT_EQ(written.find("pathname"), std::string::npos) << written;
  EXPECT_FALSE(fs::exists(out_ + "/" + UnidText(kDb, 2) + ".htm"));
}

}  // namespace
}  // namespace qv::collection_test
