// The HTML page of memos whose body is stored as MIME: every message of the
// mail corpus imported by qvdb and exported with the memo header, read by
// html5lib and headless Chromium (no console error) and compared with the text Python's email
// package decodes; every
// picture the page names is a file of its folder, each picture of the
// message's HTML part one of them with the part's bytes; the note stays as
// it was.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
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

// Messages whose pictures are also inline files of the message (a picture
// part with a file name), beside pictures without one and an inline file
// that is no picture: each exported page's folder holds each picture and
// each file once, the page names every picture's file (check_mime_page.py:
// the bytes of each cid: picture), and every file but the page is one of
// the message's parts.
TEST(HtmlMimePages, EachPictureIsOneFileBesideThePage) {
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  const std::string gif2 = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  const std::string file = "cmVwb3J0IG9mIHRoZSB5ZWFy";  // "report of the year"
  struct Part {
    const char* type;
    std::string cid;       // Content-ID, or empty (no picture of the page)
    std::string fileName;  // filename= of an inline part, or empty
    const std::string* body;
  };
  struct Case {
    const char* name;
    std::vector<Part> parts;
  };
  const Case cases[] = {
      {"named picture", {{"image/gif", "p1", "a.gif", &gif}}},
      {"picture without a file name", {{"image/gif", "p1", "", &gif}}},
      {"named and unnamed", {{"image/gif", "p1", "a.gif", &gif}, {"image/gif", "p2", "", &gif2}}},
      {"one name twice", {{"image/gif", "p1", "same.gif", &gif}, {"image/gif", "p2", "same.gif", &gif2}}},
      {"named picture and a file",
       {{"image/gif", "p1", "a.gif", &gif}, {"application/octet-stream", "", "r.bin", &file}}},
  };
  testing::TempDataDir data;
  auto session = std::make_unique<LSXLsiSession>();
  session->InitializeGlobalVariables();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message =
        "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n--b1\r\n"
        "Content-Type: text/html\r\n\r\n<p>text";
    for (const Part& p : c.parts)
      if (!p.cid.empty()) message += "<img src=\"cid:" + p.cid + "\">";
    message += "</p>\r\n";
    std::set<std::string> wanted;  // the bytes of every part
    for (const Part& p : c.parts) {
      message += std::string("--b1\r\nContent-Type: ") + p.type + "\r\n";
      if (!p.cid.empty()) message += "Content-ID: <" + p.cid + ">\r\n";
      if (!p.fileName.empty())
        message += "Content-Disposition: inline; filename=\"" + p.fileName + "\"\r\n";
      message += "Content-Transfer-Encoding: base64\r\n\r\n" + *p.body + "\r\n";
      wanted.insert(Base64DecodeLenient(*p.body));
    }
    message += "--b1--\r\n";
    const std::string root = data.File("case-" + std::to_string(n++));
    const std::string folder = root + "/page";
    fs::create_directories(folder);
    const std::string eml = root + "/m.eml";
    testing::WriteFile(eml, message);
    const std::string db_path = root + "/mail.nsf";
    ASSERT_EQ(testing::RunQvdb({"create", db_path}).code, 0);
    const testing::ProgramRun imported = testing::RunQvdb({"import-eml", db_path, eml});
    ASSERT_EQ(imported.code, 0) << imported.err;
    const std::map<std::string, std::string> ids = testing::ImportedNoteIds(imported.out);
    ASSERT_EQ(ids.size(), 1u);
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbOpen(db_path.c_str(), &db), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, static_cast<NOTEID>(std::stoul(ids.begin()->second, nullptr, 0)), 0, &note),
              NOERROR);
    const std::string page = folder + "/m.html";
    {
      VexilRTItem item(session.get());
      item.ConnectMimeBackend(note, "Body", 0, 0);
      const std::string options = "BasePathname='" + page + "'";
      item.ExportToHTML(page.c_str(), "HTML", options.c_str(), 0, nullptr);
      EXPECT_EQ(item.status, NOERROR);
    }
    NoteClose(note);
    DbClose(db);
    // The memo header's spacer aside.
    std::multiset<std::string> beside;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path() != page && e.path().filename() != "spacer.gif")
        beside.insert(testing::ReadFile(e.path().string()));
    EXPECT_EQ(beside, std::multiset<std::string>(wanted.begin(), wanted.end()))
        << "each part once, nothing else";
    const testing::ProgramRun run = testing::RunProgram(
        Python(), {std::string(QV_SOURCE_DIR) + "/tests/export/check_mime_page.py", eml, page});
    if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
    ASSERT_EQ(run.code, 0) << run.err;
    const nlohmann::json r = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
    EXPECT_TRUE(r["pictures"].empty()) << r["pictures"].dump();
    // The header, then the message's text.
    const std::string text = r["page"].get<std::string>();
    const std::string expected = r["expected"].get<std::string>();
    EXPECT_NE(text.find("From:"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), expected.size())), expected) << text;
  }
}

}  // namespace
}  // namespace qv::html_test
