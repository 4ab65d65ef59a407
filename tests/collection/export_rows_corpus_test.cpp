// Repeated export rows over real input: a handful of the corpus bodies as
// memos with a subject and a list item, files of the mail corpus attached,
// and responses of two forms. Exported as JSON, XML and CSV, repeated by
// table, attachment, response and list value; every output is read by
// Python's json and csv and by xmllint, and each document gives as many
// rows as qvdb dump shows it tables, as it holds attachments, responses of
// the form asked and list values. Extracted files and their digests equal
// the originals (Python's hashlib).
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "collection/item_list.h"
#include "collection_support.h"
#include "export/mime_test_support.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBodies = 6;  // a handful: the suite runs under the sanitizers
constexpr int kResponsesDb = 16;
const std::string kChecker = std::string(QV_SOURCE_DIR) + "/tests/collection/check_rows.py";

class ExportRowsCorpusTest : public CollectionTest {
 protected:
  json Rows(WORD kind, const char* list, const char* linked, const std::string& options, const char* ext) {
    VexilCollection* c = NewCollection();
    EXPECT_EQ(static_cast<size_t>(c->AddByFormula("", "rows.nsf", "SELECT Form = \"Memo\"", "")), memos_);
    const std::string path = out_ + "/rows." + ext;
    c->SaveAsIterInternal(path.c_str(), "XHTML", list, linked, kind, options.c_str(), 0, nullptr, 1, nullptr,
                          nullptr);
    EXPECT_EQ(c->status, 0);
    delete c;
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), {kChecker, ext, path});
    if (r.out.rfind("{", 0) != 0) {
      ADD_FAILURE() << r.out << r.err;
      return json{{"rows", json::array()}, {"count", nullptr}, {"widths", json::array()}};
    }
    return json::parse(r.out);
  }
  // Rows per universal id (the member UNID, the attribute unid, or the CSV
  // column at `column`).
  static std::map<std::string, int> PerDocument(const json& rows, const char* key, int column = -1) {
    std::map<std::string, int> n;
    for (const json& row : rows) {
      if (column >= 0) {
        if (row.size() > static_cast<size_t>(column)) ++n[row[column].get<std::string>()];
      } else {
        ++n[row.value(key, "")];
      }
    }
    return n;
  }
  std::string out_;
  size_t memos_ = 0;
};

// Top-level tables of the note as qvdb dump shows its rich text.
int TablesOf(const std::string& path, const std::string& unid) {
  const testing::ProgramRun r = testing::RunQvdb({"dump", path, unid});
  EXPECT_EQ(r.code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int depth = 0;
  int tables = 0;
  while (std::getline(lines, line)) {
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    if (line.compare(at, 11, "TABLEBEGIN ") == 0 || line.compare(at, 10, "TABLEBEGIN") == 0) {
      if (depth == 0) ++tables;
      ++depth;
    } else if (line.compare(at, 8, "TABLEEND") == 0 && depth > 0) {
      --depth;
    }
  }
  return tables;
}

TEST_F(ExportRowsCorpusTest, RowsOfCorpusMemos) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  std::vector<std::string> mails;
  const std::string mail_dir = std::string(QV_CORPUS_DIR) + "/mail";
  if (fs::exists(mail_dir))
    for (const auto& f : fs::recursive_directory_iterator(mail_dir))
      if (f.is_regular_file() && f.path().extension() == ".eml" && f.file_size() < 20000)
        mails.push_back(f.path().string());
  std::sort(mails.begin(), mails.end());
  // Three files of different names.
  std::vector<std::string> picked;
  for (const std::string& m : mails)
    if (picked.size() < 3 && std::none_of(picked.begin(), picked.end(), [&](const std::string& p) {
          return fs::path(p).filename() == fs::path(m).filename();
        }))
      picked.push_back(m);
  mails = picked;
  if (corpus.empty() || mails.size() < 3) GTEST_SKIP() << "corpus not present";

  // Memos: every k-th body so that the handful is spread over the corpus.
  json notes = json::array();
  std::vector<std::string> unids;
  std::vector<int> attachments;
  std::vector<int> values;
  const size_t step = std::max<size_t>(1, corpus.size() / kBodies);
  for (size_t i = 0; i < corpus.size() && unids.size() < kBodies; i += step) {
    const size_t n = unids.size();
    json items = json::array({{{"name", "Form"}, {"text", "Memo"}},
                              {{"name", "Subject"}, {"text", "Corpus body " + std::to_string(i)}}});
    json list = json::array();
    for (size_t v = 0; v <= n % 3; ++v) list.push_back("value " + std::to_string(v));
    items.push_back({{"name", "Tags"}, {"textlist", list}});
    for (const json& body : mime_test::CorpusBodyItems(corpus[i].bytes)) items.push_back(body);
    for (size_t a = 0; a < n % 3; ++a) items.push_back({{"name", "$FILE"}, {"attach", mails[a]}});
    unids.push_back(UnidText(kResponsesDb, static_cast<int>(n + 1)));
    attachments.push_back(static_cast<int>(n % 3));
    values.push_back(static_cast<int>(n % 3 + 1));
    notes.push_back({{"class", "document"}, {"unid", unids.back()}, {"items", items}});
  }
  memos_ = unids.size();
  // Responses to the first memo: two replies and a note.
  const char* forms[] = {"Reply", "Note", "Reply"};
  for (int r = 0; r < 3; ++r)
    notes.push_back({{"class", "document"},
                     {"unid", UnidText(kResponsesDb, 100 + r)},
                     {"responseTo", unids[0]},
                     {"items", json::array({{{"name", "Form"}, {"text", forms[r]}},
                                            {{"name", "Subject"}, {"text", "reply " + std::to_string(r)}}})}});
  testing::WriteFile(data_.File("rows.json"), json{{"notes", notes}}.dump());
  ASSERT_EQ(testing::RunQvdb({"create", data_.File("rows.nsf")}).code, 0);
  const testing::ProgramRun imported = testing::RunQvdb({"import", data_.File("rows.nsf"), data_.File("rows.json")});
  ASSERT_EQ(imported.code, 0) << imported.err;
  out_ = data_.File("out");
  fs::create_directories(out_);

  // By table: as many rows as tables, "Count" their sum, in every format.
  std::map<std::string, int> tables;
  int all_tables = 0;
  for (const std::string& u : unids) all_tables += tables[u] = TablesOf(data_.File("rows.nsf"), u);
  EXPECT_GT(all_tables, 0);
  const json j = Rows(kExportKindJSON, "Subject,@ChunkNum(TextLen)=Length", nullptr,
                      "RepeatBy=Chunk RepeatChunk=Table", "json");
  EXPECT_EQ(j["count"], all_tables);
  std::map<std::string, int> by_json = PerDocument(j["rows"], "UNID");
  const json x = Rows(kExportKindXML, "Subject", nullptr, "RepeatBy=Chunk RepeatChunk=Table IncludeUNID=Yes", "xml");
  std::map<std::string, int> by_xml = PerDocument(x["rows"], "unid");
  const json c = Rows(kExportKindCSV, "Subject", nullptr,
                      "RepeatBy=Chunk RepeatChunk=Table IncludeUNID=Yes FieldTitles=Yes IncludeHash=Yes", "csv");
  std::map<std::string, int> by_csv = PerDocument(c["rows"], nullptr, 3);
  EXPECT_EQ(c["widths"], json({5}));
  for (const std::string& u : unids) {
    SCOPED_TRACE(u);
    EXPECT_EQ(by_json[u], tables[u]);
    EXPECT_EQ(by_xml[u], tables[u]);
    EXPECT_EQ(by_csv[u], tables[u]);
  }
  // The chunk's text length, a formula result written as text.
  for (const json& row : j["rows"]) {
    const std::string length = row.value("Length", "");
    EXPECT_TRUE(!length.empty() && length.find_first_not_of("0123456789") == std::string::npos) << row.dump();
  }

  // By attachment, the files written out with their digests.
  const json a = Rows(kExportKindCSV, "Subject", nullptr,
                      "RepeatBy=Attachments IncludeNoAttachments=Yes SkipExtracts=No IncludeHash=Yes "
                      "IncludeUNID=Yes FieldTitles=Yes",
                      "csv");
  EXPECT_EQ(a["widths"], json({6}));
  std::map<std::string, int> by_attachment = PerDocument(a["rows"], nullptr, 4);
  const std::string md5 =
      "import hashlib,sys\nfor p in sys.argv[1:]: print(hashlib.md5(open(p,'rb').read()).hexdigest().upper())";
  std::vector<std::string> args = {"-c", md5};
  for (const std::string& m : mails) args.push_back(m);
  std::istringstream digests(testing::RunProgram(testing::Python(), args).out);
  std::map<std::string, std::string> digest_of;
  for (const std::string& m : mails) std::getline(digests, digest_of[fs::path(m).filename().string()]);
  for (size_t n = 0; n < unids.size(); ++n) {
    SCOPED_TRACE(unids[n]);
    EXPECT_EQ(by_attachment[unids[n]], std::max(1, attachments[n]));
  }
  for (size_t i = 1; i < a["rows"].size(); ++i) {
    const json& row = a["rows"][i];
    const std::string name = row[0].get<std::string>();
    if (name == "-NoAttachments-") {
      EXPECT_EQ(row[3], std::string(32, '0'));
      continue;
    }
    const std::string file = fs::path(name.substr(name.find('\\') + 1)).string();
    std::string hash = row[3].get<std::string>();
    std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char ch) { return std::toupper(ch); });
    EXPECT_EQ(hash, digest_of[file]) << name;
    const std::string original = std::find_if(mails.begin(), mails.end(), [&](const std::string& m) {
      return fs::path(m).filename().string() == file;
    })[0];
    EXPECT_EQ(testing::ReadFile(out_ + "/" + row[4].get<std::string>() + "/" + file), testing::ReadFile(original));
  }

  // By response, restricted to replies; by list value.
  const json r = Rows(kExportKindJSON, "Subject", "Subject=ReplySubject",
                      "RepeatBy=Responses RestrictRelatedToForm=Reply", "json");
  std::map<std::string, int> by_response = PerDocument(r["rows"], "UNID");
  EXPECT_EQ(by_response[unids[0]], 2);
  for (size_t n = 1; n < unids.size(); ++n) EXPECT_EQ(by_response[unids[n]], 1);
  const json v = Rows(kExportKindXML, "Tags,Subject", nullptr,
                      "RepeatBy=Items RepeatItems=1 IncludeRepeatInfo=Yes IncludeUNID=Yes", "xml");
  std::map<std::string, int> by_value = PerDocument(v["rows"], "unid");
  for (size_t n = 0; n < unids.size(); ++n) EXPECT_EQ(by_value[unids[n]], values[n]) << unids[n];
}

}  // namespace
}  // namespace qv::collection_test
