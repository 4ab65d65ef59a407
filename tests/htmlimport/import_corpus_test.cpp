// The HTML import over real pages: the HTML parts of the mail corpus (as
// Python's email decodes them, the declared character set given as
// charset=) and the pages the renderer writes for every rich-text body of
// the notes-cd corpus (default and MoveStylesInline=No). Each page is
// imported as a file through the chunk's file import and as text (mode 0,
// and modes 1 then 2 on one context, which must give the same records);
// the note is saved, qvdb dumps the item whole and the item is exported as
// a page. html5lib's text of that page is the input's (white space
// removed), and the look of every character of the runs is Chromium's look
// of the input's text, apart from the differences the import states; the
// title and meta items read back as the page has them. The malformed mail,
// read whole as HTML, is imported too: a clear status, nothing read past a
// buffer, the note as it was after a failure.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "html_import_support.h"
#include "import_test_support.h"
#include "render/stream_test_support.h"
#include "support/host_records.h"
#include "support/python.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Page {
  std::string name;
  std::string html;
  std::string charset;
};

std::string Script() { return std::string(QV_SOURCE_DIR) + "/tests/htmlimport/import_check.py"; }

std::vector<Page> MailParts(const std::string& dir) {
  std::vector<Page> pages;
  const std::string mail = CorpusDir("mail");
  if (mail.empty()) return pages;
  const ProgramRun run = RunProgram(Python(), {Script(), "extract", mail, dir});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  std::istringstream list(ReadFile(dir + "/parts.txt"));
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    pages.push_back({"mail " + line.substr(tab2 + 1), ReadFile(dir + "/" + line.substr(0, tab1)),
                     line.substr(tab1 + 1, tab2 - tab1 - 1)});
  }
  EXPECT_EQ(pages.size(), 17u) << "HTML parts of the mail corpus";
  return pages;
}

std::vector<Page> RendererPages(const std::string& options) {
  std::vector<Page> pages;
  for (const auto& ci : CorpusRichText()) {
    StreamRender r("Generation=Full " + options);
    r.rc().OpenStream();
    r.rc().Write("<html><head>");
    const auto records = HostRecords(&r.item(), ci.bytes);
    EXPECT_EQ(r.RenderWithDefinitions(records), 0) << ci.origin;
    pages.push_back({ci.origin + (options.empty() ? "" : " " + options), r.All(), "utf-8"});
  }
  return pages;
}

// The flags of a run's font id, as the check reads them.
std::string RunFlags(const HostRecord& r) {
  std::string flags;
  const BYTE face = r.bytes[4];
  const BYTE attributes = r.bytes[5];
  if (attributes & 0x01) flags += 'B';
  if (attributes & 0x02) flags += 'I';
  if (attributes & 0x04) flags += 'U';
  if (attributes & 0x08) flags += 'S';
  if (attributes & 0x10) flags += 'P';
  if (attributes & 0x20) flags += 'D';
  if (face == 4) flags += 'M';
  return flags;
}

std::string Utf8(const std::string& lmbcs) {
  std::string utf8(lmbcs.size() * 3 + 4, '\0');
  utf8.resize(CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs.data(),
                                static_cast<DWORD>(lmbcs.size()), utf8.data(),
                                static_cast<DWORD>(utf8.size())));
  return utf8;
}

class ImportCorpusTest : public HtmlImportTest {};

TEST_F(ImportCorpusTest, RealPagesImportWhole) {
  const std::string dir = data_.File("pages");
  fs::create_directories(dir);
  std::vector<Page> pages = MailParts(dir);
  for (const std::string& options : {std::string(), std::string("MoveStylesInline=No")})
    for (Page& p : RendererPages(options)) pages.push_back(std::move(p));
  if (pages.empty()) GTEST_SKIP() << "corpus absent";

  json manifest = json::array();
  std::vector<std::pair<std::string, std::string>> titles;  // expected title items
  NOTEID note_id = 0;
  std::vector<NoteItem> saved;         // each imported page's saved note
  std::vector<size_t> saved_records;   // and the records its item holds
  std::vector<std::string> saved_names;
  for (size_t i = 0; i < pages.size(); ++i) {
    const Page& page = pages[i];
    SCOPED_TRACE(page.name);
    const std::string options = (page.charset.empty() ? "" : "charset=" + page.charset) +
                                " TitleField=QVTitle StoreMetaData=Yes";
    if (page.html.empty()) {
      // A part with no body: no input, the note as it was.
      EXPECT_EQ(ImportText(page.html, options), 259);
      EXPECT_EQ(ImportFile(page.html, options, "page.htm"), 259);
      EXPECT_EQ(chunk_->errorCode, 20029);
      EXPECT_EQ(Added(), std::vector<std::string>{});
      continue;
    }
    // As text: mode 0, then modes 1 and 2 on one context.
    ASSERT_EQ(ImportText(page.html, options), NOERROR);
    const std::vector<std::string> as_text = Added();
    {
      ImportRun context;
      VexilRTItem* item = FreshItem();
      ASSERT_EQ(ImportTextInto(item, page.html, options, context.get(), kImportCleanOnly), NOERROR);
      ASSERT_EQ(ImportTextInto(item, "", options, context.get(), kImportConverted), NOERROR);
      EXPECT_TRUE(Added() == as_text) << "modes 1 and 2 differ from mode 0";
    }
    // As a file, through the chunk; the note saved.
    ASSERT_EQ(ImportFile(page.html, options, "page.htm"), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
    NoteGetInfo(note_, _NOTE_ID, &note_id);
    const std::vector<HostRecord> stored = StoredRecords(StoredBody());
    // Every page's note stays in the database as saved: qvdb dumps them
    // all in one run after the loop.
    saved.push_back({note_id, "Body"});
    saved_records.push_back(stored.size());
    saved_names.push_back(page.name);
    // The title item as the page has it, in LMBCS back to UTF-8.
    char title[2048] = {};
    const WORD n = ItemGetText(note_, "QVTitle", title, sizeof title);
    titles.emplace_back(page.name, Utf8(std::string(title, n)));

    const std::string output = dir + "/out" + std::to_string(i) + ".html";
    chunk_->item->ExportToHTML(output.c_str(), "HTML", "", 0, nullptr);
    ASSERT_EQ(chunk_->item->status, NOERROR);
    const std::string input = dir + "/in" + std::to_string(i) + ".html";
    WriteFile(input, page.html);
    json runs = json::array();
    for (const HostRecord& r : stored) {
      if ((r.signature != SIG_CD_TEXT && r.signature != SIG_CD_BIDI_TEXT) || r.bytes.size() < 8)
        continue;
      std::string text = Utf8(std::string(r.bytes.begin() + 8, r.bytes.end()));
      runs.push_back({text, RunFlags(r)});
    }
    manifest.push_back({{"name", page.name},
                        {"input", input},
                        {"charset", page.charset},
                        {"output", output},
                        {"runs", runs}});
  }
  const std::vector<std::vector<std::string>> dumped =
      chunk_test::DumpedRecordsOf(data_.File("chunk.nsf"), saved);
  for (size_t k = 0; k < saved.size() && k < dumped.size(); ++k) {
    SCOPED_TRACE(saved_names[k]);
    EXPECT_EQ(dumped[k].size(), saved_records[k]) << "qvdb dump walks the item whole";
  }
  WriteFile(dir + "/manifest.json", manifest.dump());
  const ProgramRun run = RunProgram(Python(), {Script(), "check", dir + "/manifest.json"});
  if (run.code == 77) GTEST_SKIP() << "html5lib or Chromium absent";
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const json result = json::parse(run.out);
  for (const auto& [name, title] : titles) {
    SCOPED_TRACE(name);
    const json& entry = result.at(name);
    EXPECT_EQ(entry["output"].get<std::string>(), entry["input"].get<std::string>());
    EXPECT_EQ(entry["differences"], json::array());
    std::string ours;
    for (char c : title)
      if (!std::isspace(static_cast<unsigned char>(c))) ours += c;
    EXPECT_EQ(ours, entry["title"].get<std::string>());
  }
}

TEST_F(ImportCorpusTest, MalformedMailReadWholeAsHtml) {
  const std::string mail = CorpusDir("mail");
  if (mail.empty()) GTEST_SKIP() << "corpus absent";
  int seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(mail)) {
    if (entry.path().parent_path().filename() != "malformed") continue;
    SCOPED_TRACE(entry.path().string());
    ++seen;
    const std::string bytes = ReadFile(entry.path().string());
    for (bool as_file : {false, true}) {
      VexilRTItem* item = FreshItem();
      const std::string before = StoredBody();
      STATUS status;
      if (as_file) {
        WriteFile(data_.File("bad.htm"), bytes);
        chunk_ = Chunk(item, "Everything");
        status = chunk_->AppendImportFile(data_.File("bad.htm").c_str(), "Vexil.htm");
      } else {
        status = ImportTextInto(item, bytes, "", nullptr, kImportFull);
      }
      EXPECT_TRUE(status == NOERROR || status == 257 || status == 259) << status;
      if (status != NOERROR) EXPECT_EQ(StoredBody(), before);
    }
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace qv::testing
