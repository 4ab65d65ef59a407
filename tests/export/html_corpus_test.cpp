// Every rich-text body of the notes-cd corpus as the Body of a memo with the
// mail items (From, SendTo, CopyTo, BlindCopyTo, PostedDate and a Subject
// in ASCII, German, Japanese or with markup characters) in a database with
// the memo header's two image resources and a small GIF for every image
// resource the bodies name by a stored name, exported as an HTML page with
// its memo header: by ExportToHTML with "WrapMailFields=yes
// BasePathname=...", and by GenerateHTMLForRTItem into a stream, which
// writes the same bytes; the note keeps its items and its sequence number.
// The bodies whose pictures are image resources named by a formula Notes
// compiled (CorpusBodiesWithFormulaNamedPictures) fail whole with the line
// naming the nameless resource and leave no page; every other body exports.
// html5lib finds no error but the missing doctype, and each page's text
// holds the header (subject, sender, date, the From: and To: rows) and then
// every text record's text in order; headless Chromium loads each page with
// its body and the same texts and no error in its console (a script error,
// a picture that does not load); the XHTML form of each page (with
// UseXMLEntities=) reads with xmllint.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "html_export_support.h"
#include "render/graphics/graphic_source.h"
#include "support/xml_reader.h"

namespace qv::html_test {
namespace {

namespace fs = std::filesystem;

class HtmlCorpus : public MemoTest {
 protected:
  using MimeTest::session_;

  // The memo's mail items, the subject given as UTF-8.
  static void MailItems(NOTEHANDLE note, const std::string& subject) {
    const auto text = [&](const char* name, const std::string& utf8) {
      const std::string lmbcs = testing::Lmbcs(utf8);
      ItemDelete(note, name, 0);
      ASSERT_EQ(ItemSetText(note, name, lmbcs.data(), static_cast<WORD>(lmbcs.size())), NOERROR);
    };
    text("From", "CN=Anna Berg/O=Acme");
    text("Subject", subject);
    text("CopyTo", "dora@example.com");
    text("BlindCopyTo", "eve@example.com");
    ItemDelete(note, "SendTo", 0);
    for (const std::string& to : {std::string("CN=Bob Stone/O=Acme"), std::string("carl@example.com")})
      ASSERT_EQ(ItemTextListAppend(note, "SendTo", to.data(), static_cast<WORD>(to.size()), 1), NOERROR);
    const TIMEDATE posted = testing::MakeTime(2024, 3, 1, 12, 0, 0, 0, 0);
    ASSERT_EQ(ItemSetTime(note, "PostedDate", &posted), NOERROR);
  }

  // The names of the image resources the bodies name by a stored name (a
  // graphic's picture, a background), as the renderer reads them.
  std::set<std::string> StoredResourceNames(const std::vector<testing::CorpusRichTextItem>& corpus) {
    std::set<std::string> names;
    VexilRTItem converter(session_.get());
    for (const testing::CorpusRichTextItem& body : corpus) {
      testing::HostList list(testing::HostRecords(&converter, body.bytes));
      for (RTRecordNode& n : list.nodes()) {
        ImageResourceRef r;
        char name[260];
        if (n.signature == SIG_CD_RESOURCE && ReadImageResourceRef(&n, &r) &&
            (r.flags & kImageResourceFormula) == 0 &&
            ImageResourceName(session_.get(), NULLHANDLE, r, name, sizeof name))
          names.insert(name);
      }
    }
    return names;
  }
};

TEST_F(HtmlCorpus, EveryBodyAsAMemoPageWithItsHeader) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  const std::string db_path = data_.File("corpus.nsf");
  ASSERT_NO_FATAL_FAILURE(mime_test::ImportCorpusMemos(corpus, db_path));
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(db_path.c_str(), &db), NOERROR);
  AddImageResource("StdNotesLtr25", testing::Gif('\x10'), db);
  AddImageResource("Calendar - Spacer One", testing::Gif('\x20'), db);
  const std::set<std::string> resources = StoredResourceNames(corpus);
  for (const std::string& name : resources) AddImageResource(name, testing::Gif('\x30'), db);

  const std::string subjects[] = {"Plain subject", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln",
                                  "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6",
                                  "a<b&c"};
  const std::string pages = data_.File("pages");
  const std::string xhtml = data_.File("xhtml");
  fs::create_directories(pages);
  fs::create_directories(xhtml);
  nlohmann::json expected = nlohmann::json::object();
  int exported = 0;
  std::vector<std::string> failed;  // origins of the bodies that fail whole
  std::map<std::string, std::string> xhtml_of;  // XHTML page -> its corpus item, for xmllint
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    const UNID unid = testing::UnidFromText(mime_test::CorpusMemoUnidText(i));
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
    const std::string& subject = subjects[i % 4];
    ASSERT_NO_FATAL_FAILURE(MailItems(note, subject));
    const std::vector<std::string> names = ItemNames(note);
    ORIGINATORID oid_before{};
    NoteGetInfo(note, _NOTE_OID, &oid_before);
    {
      VexilRTItem item(session_.get());
      ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      const std::string name = std::to_string(i) + ".html";
      const std::string page = pages + "/" + name;
      const std::string options = "WrapMailFields=yes BasePathname='" + page + "'";
      const size_t log_at = testing::ReadFile(data_.File("qv.log")).size();
      item.ExportToHTML(page.c_str(), "HTML", options.c_str(), 0, nullptr);
      if (item.status != NOERROR) {
        // A picture of an image resource named by a formula Notes compiled:
        // the page fails whole, with its line, and no file is left.
        const std::string lines = testing::ReadFile(data_.File("qv.log")).substr(log_at);
        EXPECT_EQ(item.status, ERR_QV_NOT_IMPLEMENTED) << lines;
        EXPECT_NE(lines.find("has no name"), std::string::npos) << lines;
        EXPECT_NE(lines.find("left out: its picture was not written"), std::string::npos) << lines;
        EXPECT_FALSE(fs::exists(page));
        failed.push_back(corpus[i].origin);
        item.status = NOERROR;
      } else {
        ++exported;
        // The stream form writes the same page.
        const std::string streamed = data_.File("streamed.htm");
        FILE* out = std::fopen(streamed.c_str(), "w");
        ASSERT_NE(out, nullptr);
        DWORD result = 9;
        std::vector<char> buffer(kHtmlCallerBufferSize);
        item.GenerateHTMLForRTItem(0xFFFF, "HTML", options.c_str(), 0, buffer.data(), &result,
                                   nullptr, nullptr, out, nullptr, nullptr);
        std::fclose(out);
        EXPECT_EQ(item.status, NOERROR);
        // The same bytes: the stream's pictures folder is named after the
        // page BasePathname= names, as the file's is ("14/" beside "14.html").
        const std::string same = testing::ReadFile(streamed);
        const std::string file = testing::ReadFile(page);
        size_t differ = 0;
        while (differ < same.size() && differ < file.size() && same[differ] == file[differ]) ++differ;
        EXPECT_TRUE(same == file) << "stream: " << same.substr(differ > 80 ? differ - 80 : 0, 200)
                                  << "\nfile: " << file.substr(differ > 80 ? differ - 80 : 0, 200);
        // The XHTML page, beside its own folder's images.
        const std::string page_x = xhtml + "/" + name;
        item.ExportToHTML(page_x.c_str(), "XHTML",
                          ("WrapMailFields=yes UseXMLEntities=Yes BasePathname='" + page_x + "'").c_str(),
                          0, nullptr);
        EXPECT_EQ(item.status, NOERROR);
        xhtml_of[page_x] = corpus[i].origin;
        nlohmann::json texts = {subject, "Anna Berg", "03/01/2024", "From:", "To:"};
        for (const std::string& t : mime_test::ExpectedTexts(session_.get(), &item)) texts.push_back(t);
        expected[name] = texts;
      }
    }
    EXPECT_EQ(ItemNames(note), names);
    ORIGINATORID oid_after{};
    NoteGetInfo(note, _NOTE_OID, &oid_after);
    EXPECT_EQ(oid_after.Sequence, oid_before.Sequence);
    NoteClose(note);
  }
  DbClose(db);
  std::printf("%d pages; %zu image resources added; %zu bodies fail whole for a picture\n", exported,
              resources.size(), failed.size());
  std::vector<std::string> expected_failures = mime_test::CorpusBodiesWithFormulaNamedPictures();
  std::sort(expected_failures.begin(), expected_failures.end());
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, expected_failures);
  EXPECT_EQ(static_cast<size_t>(exported) + failed.size(), corpus.size());

  // xmllint reads every XHTML page (one run over them all).
  std::vector<std::string> xhtml_files;
  for (const auto& [file, origin] : xhtml_of) xhtml_files.push_back(file);
  const testing::XmlLintRun lint = testing::XmlLint(xhtml_files, false);
  if (lint.code != 127) {
    for (const auto& [file, origin] : xhtml_of) {
      SCOPED_TRACE(origin);
      EXPECT_EQ(lint.errors.count(file), 0u) << lint.errors.at(file);
    }
    EXPECT_EQ(lint.code, 0) << lint.err.substr(0, 2000);
  }

  const std::string expected_file = data_.File("expected.json");
  testing::WriteFile(expected_file, expected.dump());
  const testing::ProgramRun read = testing::RunProgram(
      Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "html-many", pages,
                 expected_file});
  if (read.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(read.code, 0) << read.err;
  const nlohmann::json pages_read = nlohmann::json::parse(read.out);
  const testing::ProgramRun chromium = testing::RunProgram(
      Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "chromium-console", pages});
  const bool browser = chromium.code != 77;
  if (browser) ASSERT_EQ(chromium.code, 0) << chromium.out << chromium.err;
  const nlohmann::json loaded = browser ? nlohmann::json::parse(chromium.out) : nlohmann::json();
  for (size_t i = 0; i < corpus.size(); ++i) {
    const std::string name = std::to_string(i) + ".html";
    if (!expected.contains(name)) continue;
    SCOPED_TRACE(corpus[i].origin);
    const nlohmann::json& r = pages_read.at(name);
    EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
    EXPECT_TRUE(r["missing"].empty()) << r["missing"].dump();
    if (!browser) continue;
    const nlohmann::json page = loaded.value(name, nlohmann::json{{"text", "ERR not loaded"}});
    const std::string text = page["text"].get<std::string>();
    EXPECT_NE(text.rfind("ERR", 0), 0u) << text;
    EXPECT_EQ(page.value("console", nlohmann::json::array()), nlohmann::json::array());
    std::vector<std::string> texts;
    for (const nlohmann::json& t : expected[name]) texts.push_back(mime_test::Squeezed(t.get<std::string>()));
    EXPECT_EQ(mime_test::MissingInOrder(text, texts), std::vector<std::string>{});
  }
  if (!browser) GTEST_SKIP() << "chromium is absent";
}

}  // namespace
}  // namespace qv::html_test
