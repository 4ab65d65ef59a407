// AppendHTML: the kinds of source, the session's package from one call to
// the next, the import context a conversion leaves, the HTML an item
// conversion holds, and pages that cannot be imported whole. Packages are
// written by Python's zipfile; the mail corpus's HTML parts go in by the
// three roads (text, file, package entry) and are read back by qvdb dump
// and html5lib.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "chunk/append_html.h"
#include "core/globals.h"
#include "htmlimport/html_import_support.h"
#include "records/layouts.h"
#include "records/rtitemstate.h"
#include "support/host_records.h"
#include "support/python.h"
#include "support/testing.h"
#include "zip/zip_storage.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string Script() { return std::string(QV_SOURCE_DIR) + "/tests/chunk/append_html_check.py"; }

const char kPage[] =
    "<html><head><title>t</title></head><body><p>Hello <b>bold</b> world</p>"
    "<div>second <i>line</i></div></body></html>";

struct Entry {
  std::string name;
  std::string data;
  bool stored = false;
};

class AppendHtmlTest : public HtmlImportTest {
 protected:
  // A zip archive of the entries, written by Python's zipfile.
  std::string Zip(const std::string& name, const std::vector<Entry>& entries) {
    json spec = json::array();
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string file = data_.File(name + ".part" + std::to_string(i));
      WriteFile(file, entries[i].data);
      spec.push_back({entries[i].name, file, entries[i].stored ? "stored" : "deflated"});
    }
    const std::string spec_file = data_.File(name + ".json");
    WriteFile(spec_file, spec.dump());
    const std::string path = data_.File(name);
    const ProgramRun run = RunProgram(Python(), {Script(), "zip", path, spec_file});
    EXPECT_EQ(run.code, 0) << run.err;
    return path;
  }

  // AppendHTML on a fresh item's whole body.
  WORD Append(const char* kind, const std::string& source, const std::string& options) {
    chunk_ = Chunk(FreshItem(), "Everything");
    return chunk_->AppendHTML(kind, source.c_str(), options.c_str());
  }

  zipstorage* Package() { return session_->globals->zipStorage; }
};

// Each kind: what it imports, and what it answers.
TEST_F(AppendHtmlTest, KindsOfSource) {
  const std::string file = data_.File("page.htm");
  WriteFile(file, kPage);
  ASSERT_EQ(Append("INLINE", kPage, ""), NOERROR);
  const std::vector<std::string> expected = Added();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(StoredText(StoredBody()), "Hello bold worldsecond line");

  struct Case {
    const char* kind;
    std::string source;
    WORD status;
    WORD own_code;
    bool imports;
  };
  const Case cases[] = {
      {"FILE", file, 0, 0, true},
      {"file", file, 0, 0, true},
      {"", file, 0, 0, true},
      {nullptr, file, 0, 0, true},
      {"in", kPage, 0, 0, true},
      {"Input", kPage, 0, 0, true},
      {"URL", "http://example.com/page.htm", 0, 0, false},
      {"none", file, 0, 0, false},
      {"XYZ", kPage, 1028, 0, false},
      {"FILEX", file, 1028, 0, false},
      // No conversion under way: the item holds no HTML record lists.
      {"bodycontext", "", 1028, 20014, false},
      // A file that is not there, or no text at all.
      {"FILE", data_.File("absent.htm"), 0, 20029, false},
      {"INLINE", "", 259, 20029, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind != nullptr ? c.kind : "(null)") + " " + c.source.substr(0, 30));
    const WORD status = Append(c.kind, c.source, "");
    if (c.status != 0 || c.own_code == 0) EXPECT_EQ(status, c.status);
    else EXPECT_NE(status, NOERROR);
    EXPECT_EQ(chunk_->errorCode, c.own_code);
    if (c.imports) EXPECT_EQ(Added(), expected);
    else EXPECT_EQ(Added(), std::vector<std::string>{});
  }
}

// "NONE" opens the package and inserts nothing; the same package named
// again is not loaded again (its file is gone by then); a call without
// "Package=" closes it; another name replaces it; the session's end
// releases one still open.
TEST_F(AppendHtmlTest, PackageLivesFromCallToCall) {
  const std::string zip = Zip("site.zip", {{"pages/index.htm", kPage},
                                           {"pages/other.htm", "<p>other page</p>", true},
                                           {"pages/logo.gif", "GIF89a\x01\x00\x01\x00", true}});
  const std::string copy = data_.File("copy.zip");
  fs::copy_file(zip, copy);
  ASSERT_EQ(Append("NONE", "", "Package=" + zip), NOERROR);
  EXPECT_EQ(Added(), std::vector<std::string>{});
  zipstorage* package = Package();
  ASSERT_NE(package, nullptr);
  fs::remove(zip);
  ASSERT_EQ(Append("FILE", "pages/index.htm", "Package=" + zip), NOERROR);
  EXPECT_EQ(Package(), package);
  EXPECT_EQ(StoredText(StoredBody()), "Hello bold worldsecond line");
  // Separators of either kind and a leading "./" find the same entry; its
  // data is given back after the import.
  ASSERT_EQ(Append("FILE", "./pages\\other.htm", "Package=" + zip), NOERROR);
  EXPECT_EQ(StoredText(StoredBody()), "other page");
  for (const zipstorage_entry* e = package->entries; e != nullptr; e = e->next)
    EXPECT_EQ(e->data, nullptr) << e->name;
  // Missing entries, and a path that climbs out, find nothing.
  for (const char* missing : {"pages/absent.htm", "../index.htm", "index.htm", ""}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(Append("FILE", missing, "Package=" + zip), 1028);
    EXPECT_EQ(chunk_->errorCode, 20014);
    EXPECT_EQ(Added(), std::vector<std::string>{});
  }
  // Another name replaces the package, none closes it.
  ASSERT_EQ(Append("NONE", "", "Package=" + copy), NOERROR);
  ASSERT_NE(Package(), nullptr);
  EXPECT_STREQ(Package()->archiveName, copy.c_str());
  ASSERT_EQ(Append("INLINE", "<p>x</p>", "BasePtSize=12"), NOERROR);
  EXPECT_EQ(Package(), nullptr);
  // Without a package a "FILE" source is a path again.
  EXPECT_NE(Append("FILE", "pages/index.htm", ""), NOERROR);
  // An unknown kind leaves the package alone.
  ASSERT_EQ(Append("NONE", "", "Package=" + copy), NOERROR);
  package = Package();
  EXPECT_EQ(Append("XYZ", "", ""), 1028);
  EXPECT_EQ(Package(), package);
  // Left open: the session releases it (the sanitizer sees no leak).
}

// A package that cannot be loaded: its status before any engine run, a log
// line naming it, none held, and a later call tries again.
TEST_F(AppendHtmlTest, PackagesThatDoNotLoad) {
  const std::string text = data_.File("text.zip");
  WriteFile(text, "this is not an archive");
  const std::string missing = data_.File("missing.zip");
  for (const std::string& path : {text, missing}) {
    SCOPED_TRACE(path);
    LogCapture log;
    EXPECT_EQ(Append("FILE", "index.htm", "Package=" + path), 257);
    EXPECT_TRUE(log.Contains(path)) << log.Text();
    EXPECT_EQ(Package(), nullptr);
    EXPECT_EQ(Added(), std::vector<std::string>{});
  }
  Zip("missing.zip", {{"index.htm", kPage}});
  ASSERT_EQ(Append("FILE", "index.htm", "Package=" + missing), NOERROR);
  EXPECT_EQ(StoredText(StoredBody()), "Hello bold worldsecond line");
}

// The pictures of a package page come from the package: an entry's bytes
// become the graphic's image. A picture naming the page itself (in memory
// while it is imported) is taken from there and refused as no picture; the
// page's text stays whole.
TEST_F(AppendHtmlTest, PackagePicturesComeFromThePackage) {
  const std::string gif("GIF87a\x03\x00\x02\x00\x81\x00\x00\xC8\n\n\x00\x00\x00\x00\x00\x00"
                        "\x00\x00\x00,\x00\x00\x00\x00\x03\x00\x02\x00\x00\x08\x06\x00\x01\x08"
                        "\x1C\x18\x10\x00;",
                        45);
  const std::string page = "<p>a<img src=\"pages/index.htm\">b<img src=\"pages/img/logo.gif\">c</p>";
  const std::string zip =
      Zip("pictures.zip", {{"pages/index.htm", page}, {"pages/img/logo.gif", gif, true}});
  ASSERT_EQ(Append("FILE", "pages/index.htm", "Package=" + zip), NOERROR);
  EXPECT_EQ(StoredText(StoredBody()), "abc");
  std::string image;
  for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
    if (r.signature == SIG_CD_IMAGESEGMENT)
      image.append(r.bytes.begin() + layout::CDIMAGESEGMENT::kStoredSize, r.bytes.end());
  EXPECT_EQ(image.substr(0, gif.size()), gif);
}

// Tables nested too deep in a file: 14409, a log line, the item as it was;
// given as text they are converted, the levels past ten as the content of
// the tenth. A page with a link converts whole from text, file and package
// alike: its text and the link's URL are stored.
TEST_F(AppendHtmlTest, PagesThatCannotBeImportedWhole) {
  const std::string linked = "<p>before</p><p><a href=\"http://x/\">cell</a></p><p>after</p>";
  const std::string file = data_.File("linked.htm");
  WriteFile(file, linked);
  const std::string zip = Zip("linked.zip", {{"p.htm", linked}});
  struct Case {
    const char* kind;
    std::string source;
    std::string options;
  };
  std::string deep;
  for (int i = 0; i < 12; ++i) deep += "<table><tr><td>";
  deep += "x";
  const std::string deep_file = data_.File("deep.htm");
  WriteFile(deep_file, deep);
  {
    chunk_ = Chunk(FreshItem(), "Everything");
    const std::string before = StoredBody();
    LogCapture log;
    EXPECT_EQ(chunk_->AppendHTML("FILE", deep_file.c_str(), ""), 14409);
    EXPECT_EQ(chunk_->errorCode, 14409);
    EXPECT_FALSE(log.Text().empty());
    EXPECT_EQ(StoredBody(), before);
  }
  const Case linking[] = {
      {"INLINE", linked, ""},
      {"FILE", file, ""},
      {"FILE", "p.htm", "Package=" + zip},
  };
  for (const Case& c : linking) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.source.substr(0, 30));
    chunk_ = Chunk(FreshItem(), "Everything");
    ASSERT_EQ(chunk_->AppendHTML(c.kind, c.source.c_str(), c.options.c_str()), NOERROR);
    const std::string body = StoredBody();
    EXPECT_EQ(StoredText(body), "beforecellafter");
    int urls = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(body)) {
      const std::string bytes(r.bytes.begin(), r.bytes.end());
      urls += r.signature == SIG_CD_RESOURCE && bytes.find("http://x/") != std::string::npos;
    }
    EXPECT_EQ(urls, 1);  // the link's URL resource
  }
  // The file import of the same page keeps the link's text.
  ASSERT_EQ(ImportFile(linked), NOERROR);
  EXPECT_EQ(StoredText(StoredBody()), "beforecellafter");
  // Tables convert: a page of a table imports whole, and so does text
  // nested twelve tables deep.
  for (const std::string& page :
       {std::string("<p>before</p><table><tr><td>cell</td></tr></table><p>after</p>"), deep}) {
    chunk_ = Chunk(FreshItem(), "Everything");
    EXPECT_EQ(chunk_->AppendHTML("INLINE", page.c_str(), ""), NOERROR) << page;
    EXPECT_NE(StoredText(StoredBody()).find(page == deep ? "x" : "cell"), std::string::npos);
  }
}

// Text against the context a conversion left in "CONTEXT8": the records of
// a mode-0 import of the same text. The HTML an item conversion holds
// (BodyContext): the records of ImportHTMLFromRichText on its two lists.
TEST_F(AppendHtmlTest, ConversionContexts) {
  ASSERT_EQ(Append("INLINE", kPage, "BasePtSize=12"), NOERROR);
  const std::vector<std::string> direct = Added();

  HTMLImport* context = NewHtmlImport(session_.get());
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(ImportTextInto(FreshItem(), kPage, "BasePtSize=12", context, kImportCleanOnly),
            NOERROR);
  cachedstuff_info* node = session_->CreateCachedStuff(sizeof context, kImportContextCacheName);
  ASSERT_NE(node, nullptr);
  std::memcpy(node->data, &context, sizeof context);
  node->used = sizeof context;
  ASSERT_EQ(Append("INLINE", "<p>not this text</p>", "BasePtSize=12"), NOERROR);
  EXPECT_EQ(Added(), direct);
  EXPECT_EQ(context->document, nullptr) << "the cleaned document was converted";
  // An emptied node: the text itself again.
  node->used = 0;
  ASSERT_EQ(Append("INLINE", "<p>this text</p>", "BasePtSize=12"), NOERROR);
  EXPECT_EQ(StoredText(StoredBody()), "this text");
  FreeHtmlImport(context);

  // The HTML of a conversion, as text records of two lists.
  std::vector<std::string> data = {std::string(8, '\0') + "<p><b>rich</b>",
                                   std::string(8, '\0') + "text <i>here</i></p>"};
  std::vector<RTRecordNode> nodes(2);
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].signature = SIG_CD_TEXT;
    nodes[i].data = data[i].data();
    nodes[i].length = static_cast<DWORD>(data[i].size());
    nodes[i].recordNumber = 1;
  }
  RTRecordList source, body;
  source.head = &nodes[0];
  body.head = &nodes[1];
  VexilRTItem* item = FreshItem();
  ASSERT_EQ(ImportInto(item,
                       [&](RTActionContext* action) {
                         return ImportHTMLFromRichText(&source, &body, "BasePtSize=12", action);
                       }),
            NOERROR);
  const std::vector<std::string> from_lists = Added();
  ASSERT_FALSE(from_lists.empty());
  item = FreshItem();
  item->state->htmlSourceRecords = &source;
  item->state->htmlBodyRecords = &body;
  chunk_ = Chunk(item, "Everything");
  const WORD status = chunk_->AppendHTML("BodyContext", "", "BasePtSize=12");
  item->state->htmlSourceRecords = nullptr;
  item->state->htmlBodyRecords = nullptr;
  ASSERT_EQ(status, NOERROR);
  EXPECT_EQ(Added(), from_lists);
}

// Bad input: a clear status and the item as it was, nothing read past a
// buffer.
TEST_F(AppendHtmlTest, BadInput) {
  std::string nul_text(70 * 1024, 'a');
  for (size_t i = 0; i < nul_text.size(); i += 97) nul_text[i] = '\0';
  nul_text.replace(0, 3, "<p>");
  // The text ends at its first NUL: "<p>" and 94 letters.
  ASSERT_EQ(Append("INLINE", nul_text, ""), NOERROR);
  EXPECT_EQ(StoredText(StoredBody()), std::string(94, 'a'));
  const std::string zip = Zip("bad.zip", {{"../x.htm", kPage}, {"ok.htm", "<p>ok</p>"}});
  // The climbing name was left out of the list; the other entry reads.
  EXPECT_EQ(Append("FILE", "../x.htm", "Package=" + zip), 1028);
  EXPECT_EQ(Append("FILE", "x.htm", "Package=" + zip), 1028);
  EXPECT_EQ(Append("FILE", std::string(600, 'n') + ".htm", "Package=" + zip), 1028);
  ASSERT_EQ(Append("FILE", "ok.htm", "Package=" + zip), NOERROR);
  EXPECT_EQ(StoredText(StoredBody()), "ok");
  // A whole mail read as HTML: whatever the import says, the item is whole.
  const std::string mail = CorpusDir("mail");
  if (mail.empty()) return;
  for (const auto& e : fs::recursive_directory_iterator(mail)) {
    if (!e.is_regular_file() || e.path().parent_path().filename() != "malformed") continue;
    SCOPED_TRACE(e.path().string());
    chunk_ = Chunk(FreshItem(), "Everything");
    const std::string before = StoredBody();
    const std::string text = ReadFile(e.path().string());
    const WORD status = chunk_->AppendHTML("INLINE", text.c_str(), "");
    if (status != NOERROR) EXPECT_EQ(StoredBody(), before);
  }
}

// The mail corpus's HTML parts by the three roads: a page the import
// converts whole gives the same records each way, is saved, walks whole and
// renders with html5lib's text of the input; any other gives 14409 and the
// item as it was.
TEST_F(AppendHtmlTest, MailCorpusByThreeRoads) {
  const std::string mail = CorpusDir("mail");
  if (mail.empty()) GTEST_SKIP() << "corpus absent";
  const std::string dir = data_.File("parts");
  fs::create_directories(dir);
  const std::string extract = std::string(QV_SOURCE_DIR) + "/tests/htmlimport/import_check.py";
  const ProgramRun run = RunProgram(Python(), {extract, "extract", mail, dir});
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<std::vector<std::string>> parts;  // file, charset, message
  std::istringstream list(ReadFile(dir + "/parts.txt"));
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    parts.push_back({dir + "/" + line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                     line.substr(tab2 + 1)});
  }
  ASSERT_EQ(parts.size(), 17u);
  std::vector<Entry> entries;
  for (size_t i = 0; i < parts.size(); ++i)
    entries.push_back({"mail/part" + std::to_string(i) + ".htm", ReadFile(parts[i][0]), i % 2 == 0});
  const std::string zip = Zip("mail.zip", entries);

  json manifest = json::array();
  std::vector<std::string> whole;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& file = parts[i][0];
    SCOPED_TRACE(parts[i][2]);
    const std::string html = ReadFile(file);
    if (html.empty()) continue;
    const std::string options = parts[i][1].empty() ? "" : "charset=" + parts[i][1];
    chunk_ = Chunk(FreshItem(), "Everything");
    const std::string before = StoredBody();
    const WORD status = chunk_->AppendHTML("INLINE", html.c_str(), options.c_str());
    if (status != NOERROR) {
      std::printf("not whole (%u): %s\n", static_cast<unsigned>(status), parts[i][2].c_str());
      EXPECT_EQ(StoredBody(), before);
      EXPECT_EQ(Append("FILE", file, options), status);
      EXPECT_EQ(Append("FILE", entries[i].name, options + " Package=" + zip), status);
      EXPECT_EQ(Added(), std::vector<std::string>{});
      continue;
    }
    if (html.find('\0') != std::string::npos) continue;  // text ends at a NUL
    whole.push_back(parts[i][2]);
    const std::vector<std::string> as_text = Added();
    const std::string text_runs = StoredText(StoredBody());
    // A file import numbers its paragraphs from the item's last paragraph
    // id, a text import from the import's own base, and a page's final line
    // break may end the one and not the other: the same text, the
    // definitions' ids and a trailing break may differ.
    auto trimmed = [](std::string t) {
      while (!t.empty() && t.back() == '|') t.pop_back();
      return t;
    };
    ASSERT_EQ(Append("FILE", file, options), NOERROR);
    EXPECT_EQ(trimmed(StoredText(StoredBody())), trimmed(text_runs)) << "file and text differ";
    ASSERT_EQ(Append("FILE", entries[i].name, options + " Package=" + zip), NOERROR);
    EXPECT_TRUE(Added() == as_text) << "package entry and text differ";
    ASSERT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
    NOTEID note_id = 0;
    NoteGetInfo(note_, _NOTE_ID, &note_id);
    EXPECT_EQ(chunk_test::DumpedRecords(data_.File("chunk.nsf"), note_id, "Body").size(),
              StoredRecords(StoredBody()).size());
    const std::string output = dir + "/out" + std::to_string(i) + ".html";
    chunk_->item->ExportToHTML(output.c_str(), "HTML", "", 0, nullptr);
    ASSERT_EQ(chunk_->item->status, NOERROR);
    manifest.push_back({file, parts[i][1], output});
  }
  RecordProperty("WholePages", std::to_string(whole.size()));
  for (const std::string& name : whole) std::printf("converts whole: %s\n", name.c_str());
  if (manifest.empty()) return;
  WriteFile(dir + "/manifest.json", manifest.dump());
  const ProgramRun texts = RunProgram(Python(), {Script(), "texts", dir + "/manifest.json"});
  if (texts.code == 77) GTEST_SKIP() << "html5lib absent";
  ASSERT_EQ(texts.code, 0) << texts.err;
  for (const json& pair : json::parse(texts.out)) EXPECT_EQ(pair[1], pair[0]);
}

}  // namespace
}  // namespace qv::testing
