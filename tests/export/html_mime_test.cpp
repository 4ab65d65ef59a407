// The HTML page of memos whose body is stored as MIME: every message of the
// mail corpus imported by qvdb and exported with the memo header, read by
// html5lib and headless Chromium (no console error) and compared with the text Python's email
// package decodes; every
// picture the page names is a file of its folder, each picture of the
// message's HTML part one of them with the part's bytes; the note stays as
// it was.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "html_export_support.h"
#include "support/mail_corpus.h"

namespace qv::html_test {
namespace {

namespace fs = std::filesystem;

TEST(HtmlMimePages, EveryCorpusMessageAsAPageWithItsHeader) {
  const std::vector<std::string> files = testing::CorpusMailMessages();
  if (files.empty()) GTEST_SKIP() << "mail corpus absent";
  testing::TempDataDir data;
  const std::string db_path = data.File("mail.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", db_path}).code, 0);
  std::vector<std::string> args = {"import-eml", db_path};
  args.insert(args.end(), files.begin(), files.end());
  const testing::ProgramRun imported = testing::RunQvdb(args);
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::map<std::string, std::string> ids = testing::ImportedNoteIds(imported.out);
  ASSERT_EQ(ids.size(), files.size());

  auto session = std::make_unique<LSXLsiSession>();
  session->InitializeGlobalVariables();
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(db_path.c_str(), &db), NOERROR);
  // Every page in one folder, as an export run writes them: the files of
  // each message beside its page under free names.
  const std::string folder = data.File("pages");
  fs::create_directories(folder);
  std::vector<std::string> pairs;
  int exported = 0;
  int n = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, static_cast<NOTEID>(std::stoul(ids.at(file), nullptr, 0)), 0, &note),
              NOERROR);
    const std::vector<std::string> names_before = ItemNames(note);
    {
      VexilRTItem item(session.get());
      item.ConnectMimeBackend(note, "Body", 0, 0);
      const std::string page = folder + "/" + std::to_string(n++) + ".html";
      const std::string options = "WrapMailFields=yes BasePathname='" + page + "'";
      item.ExportToHTML(page.c_str(), "HTML", options.c_str(), 0, nullptr);
      EXPECT_EQ(item.status, NOERROR);
      pairs.push_back(file);
      pairs.push_back(page);
      ++exported;
    }
    EXPECT_EQ(ItemNames(note), names_before);
    NoteClose(note);
  }
  DbClose(db);
  int beside = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    beside += entry.path().extension() != ".html" && entry.path().filename() != "spacer.gif";
  std::printf("pages %d, files beside them %d\n", exported, beside);
  EXPECT_EQ(exported, static_cast<int>(files.size()));
  std::vector<std::string> reader = {std::string(QV_SOURCE_DIR) +
                                     "/tests/export/check_mime_page.py"};
  reader.insert(reader.end(), pairs.begin(), pairs.end());
  const testing::ProgramRun run = testing::RunProgram(Python(), reader);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  size_t at = 0;
  std::map<std::string, std::string> expected_starts;  // page file -> its text's start
  for (size_t i = 0; i < pairs.size(); i += 2) {
    SCOPED_TRACE(pairs[i]);
    const size_t end = run.out.find('\n', at);
    const nlohmann::json r = nlohmann::json::parse(run.out.substr(at, end - at), nullptr, false);
    at = end + 1;
    EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
    EXPECT_TRUE(r["pictures"].empty()) << r["pictures"].dump();
    const std::string page = r["page"].get<std::string>();
    const std::string expected = r["expected"].get<std::string>();
    // The header first (its "From:" label), then the message's own text.
    EXPECT_NE(page.find("From:"), std::string::npos);
    // Python cannot decode a character set it does not know: no text to
    // compare with.
    if (expected.find("\xEF\xBF\xBD") != std::string::npos) continue;
    EXPECT_NE(page.find(expected.substr(0, 200)), std::string::npos)
        << "expected: " << expected.substr(0, 200) << "\npage: " << page.substr(0, 600);
    expected_starts[fs::path(pairs[i + 1]).filename().string()] = expected.substr(0, 200);
  }
  // Headless Chromium loads every page with its body and the same text and
  // logs no error (a script error, a picture or file that does not load).
  const testing::ProgramRun chromium = testing::RunProgram(
      Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "chromium-console", folder});
  if (chromium.code == 77) GTEST_SKIP() << "chromium is absent";
  ASSERT_EQ(chromium.code, 0) << chromium.out << chromium.err;
  const nlohmann::json loaded = nlohmann::json::parse(chromium.out, nullptr, false);
  for (size_t i = 1; i < pairs.size(); i += 2) {
    const std::string name = fs::path(pairs[i]).filename().string();
    SCOPED_TRACE(pairs[i - 1]);
    const nlohmann::json page = loaded.value(name, nlohmann::json{{"text", "ERR not loaded"}});
    const std::string text = page["text"].get<std::string>();
    EXPECT_NE(text.rfind("ERR", 0), 0u) << text;
    EXPECT_EQ(page.value("console", nlohmann::json::array()), nlohmann::json::array());
    if (expected_starts.count(name) != 0)
      EXPECT_NE(text.find(expected_starts[name]), std::string::npos) << text.substr(0, 600);
  }
}

}  // namespace
}  // namespace qv::html_test
