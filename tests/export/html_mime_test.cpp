// The HTML page of memos whose body is stored as MIME: every message of the
// mail corpus imported by qvdb and exported with the memo header, read by
// html5lib and compared with the text Python's email package decodes; the
// note stays as it was.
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
  ASSERT_EQ(testing::RunProgram(QVDB_BIN, {"create", db_path}).code, 0);
  std::vector<std::string> args = {"import-eml", db_path};
  args.insert(args.end(), files.begin(), files.end());
  const testing::ProgramRun imported = testing::RunProgram(QVDB_BIN, args);
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::map<std::string, std::string> ids = testing::ImportedNoteIds(imported.out);
  ASSERT_EQ(ids.size(), files.size());

  auto session = std::make_unique<LSXLsiSession>();
  session->InitializeGlobalVariables();
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(db_path.c_str(), &db), NOERROR);
  std::vector<std::string> pairs;
  int exported = 0;
  int with_pictures = 0;
  int n = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string folder = data.File("page" + std::to_string(n++));
    fs::create_directories(folder);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, static_cast<NOTEID>(std::stoul(ids.at(file), nullptr, 0)), 0, &note),
              NOERROR);
    const std::vector<std::string> names_before = ItemNames(note);
    {
      VexilRTItem item(session.get());
      item.ConnectMimeBackend(note, "Body", 0, 0);
      const std::string page = folder + "/memo.htm";
      const std::string options = "WrapMailFields=yes BasePathname='" + page + "'";
      item.ExportToHTML(page.c_str(), "HTML", options.c_str(), 0, nullptr);
      if (item.status == ERR_QV_NOT_IMPLEMENTED) {
        // A message with pictures fails whole and leaves no page.
        ++with_pictures;
        EXPECT_FALSE(fs::exists(page));
      } else {
        EXPECT_EQ(item.status, NOERROR);
        pairs.push_back(file);
        pairs.push_back(page);
        ++exported;
      }
    }
    EXPECT_EQ(ItemNames(note), names_before);
    NoteClose(note);
  }
  DbClose(db);
  std::printf("pages %d, messages with pictures %d\n", exported, with_pictures);
  EXPECT_GT(exported, 20);
  std::vector<std::string> reader = {std::string(QV_SOURCE_DIR) +
                                     "/tests/export/check_mime_page.py"};
  reader.insert(reader.end(), pairs.begin(), pairs.end());
  const testing::ProgramRun run = testing::RunProgram(Python(), reader);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  size_t at = 0;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    SCOPED_TRACE(pairs[i]);
    const size_t end = run.out.find('\n', at);
    const nlohmann::json r = nlohmann::json::parse(run.out.substr(at, end - at), nullptr, false);
    at = end + 1;
    EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
    const std::string page = r["page"].get<std::string>();
    const std::string expected = r["expected"].get<std::string>();
    // The header first (its "From:" label), then the message's own text.
    EXPECT_NE(page.find("From:"), std::string::npos);
    // Python cannot decode a character set it does not know: no text to
    // compare with.
    if (expected.find("\xEF\xBF\xBD") != std::string::npos) continue;
    EXPECT_NE(page.find(expected.substr(0, 200)), std::string::npos)
        << "expected: " << expected.substr(0, 200) << "\npage: " << page.substr(0, 600);
  }
}

}  // namespace
}  // namespace qv::html_test
