// EPUB 3 books of a collection (ExportToEPub) read as readers read them
// (check_book.py): zipfile finds "mimetype" first and stored, xmllint reads
// every XML and XHTML entry, the package lists exactly the entries the
// archive holds, every reference of a page names an entry of the book, the
// spine holds the document pages in collection order with the navigation
// where the options put it, and epubcheck reports no error. Small memo
// databases, the option edge cases as a table, bad input (markup and
// non-Latin letters in every text, a cover that cannot be read, a folder
// that cannot be written, a refused extension), and a few corpus bodies.
#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "collection/epub_nav.h"
#include "collection_support.h"
#include "platform/task.h"
#include "support/python.h"
#include "support/read_only_folder.h"
#include "support/stored_images.h"
#include "export/mime_test_support.h"
#include "export/python_checks.h"
#include "export/mail_corpus_files.h"
#include "support/mail_corpus.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

constexpr int kDb = 31;
const char* const kCategories[] = {"Alpha\\One", "Alpha\\Two", "Beta\\One", "Beta\\One", "Gamma\\One"};
const char kCategoryOptions[] =
    " Title=Subject Category1='@Word(Categories; \"\\\\\"; 1)' "
    "Category2='@Word(Categories; \"\\\\\"; 2)' Cat1Sort=Yes Cat2Sort=Yes";

class EpubBookTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    json docs = json::array();
    for (int k = 0; k < 5; ++k) {
      const std::string cdt = "memo" + std::to_string(k) + ".cdt";
      testing::WriteFile(data_.File(cdt), "PARAGRAPH\nTEXT FontID=0x0A000001 \"Memo body number " +
                                              std::to_string(k + 1) + "\"\n");
      docs.push_back(Doc(kDb, k + 1,
                         {TextItem("Form", "Memo"), TextItem("Subject", "Memo " + std::to_string(k + 1)),
                          TextItem("Categories", kCategories[k]), {{"name", "Body"}, {"cdtext", cdt}}}));
    }
    MakeDb(kDb, docs);
    out_ = data_.File("books");
    fs::create_directories(out_);
  }

  VexilCollection* Memos(int count) {
    VexilCollection* c = NewCollection();
    for (int k = 1; k <= count; ++k)
      EXPECT_EQ(c->AddDoc("", "db31.nsf", UnidText(kDb, k).c_str()), 1);
    return c;
  }

  // The readers' view of each book, in order.
  // epubcheck only when asked: in the test program's one check server,
  // whose Java process checks the books of every case.
  // With browser, each page's images as headless Chromium loads them.
  json Read(const std::vector<std::string>& books, bool epubcheck = false, bool browser = false) {
    std::vector<std::string> args = {QV_BOOK_CHECKER};
    if (!epubcheck) args.push_back("--no-epubcheck");
    if (browser) args.push_back("--browser");
    args.insert(args.end(), books.begin(), books.end());
    const testing::ProgramRun r = testing::RunPythonCheck(args);
    if (r.code == 77) return json();
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code == 0 ? json::parse(r.out) : json::array();
  }

  // What every book must be, whatever its options.
  static void ExpectSound(const json& b) {
    SCOPED_TRACE(b["path"].get<std::string>());
    EXPECT_TRUE(b["mimetype_first"].get<bool>());
    EXPECT_TRUE(b["testzip"].is_null());
    EXPECT_TRUE(b["xml_errors"].empty()) << b["xml_errors"];
    EXPECT_TRUE(b["listed_missing"].empty()) << b["listed_missing"];
    EXPECT_TRUE(b["unlisted"].empty()) << b["unlisted"];
    EXPECT_TRUE(b["broken"].empty()) << b["broken"];
    if (!b["epubcheck"].is_null()) EXPECT_TRUE(b["epubcheck"].empty()) << b["epubcheck"];
  }

  // The document pages of the spine, in order.
  static std::vector<std::string> Spine(const json& b) { return b["spine"]; }

  std::string out_;
};

std::string Page(int doc) { return "xhtml/" + UnidText(kDb, doc) + ".xhtml"; }

std::string MetaText(const json& b, const std::string& tag) {
  for (const json& m : b["metadata"])
    if (m[0] == tag) return m[1];
  return "<none>";
}

// The options of a book and the reading order they give (null entries:
// end of list). "nav" stands for the navigation document, "cat" for the
// category pages, which follow it.
struct OptionCase {
  const char* name;
  const char* options;
  int documents;
  std::vector<std::string> spine;  // "1".."5" for the memos' pages, "title", "nav"
};

TEST_F(EpubBookTest, OptionsShapeTheReadingOrderAndTheBookStaysSound) {
  const std::vector<OptionCase> cases = {
      {"plain", "", 3, {"nav", "1", "2", "3"}},
      {"no_toc", "IncludeTOC=No", 3, {"1", "2", "3"}},
      {"toc_zero", "IncludeTOC=0", 3, {"nav", "1", "2", "3"}},
      {"toc_count_above", "IncludeTOC=3 TOCPositionAfter=1 UseTheme=Blue Threadmap=Yes", 2, {"1", "2"}},
      {"after_two", "TOCPositionAfter=2", 5, {"1", "2", "nav", "3", "4", "5"}},
      {"after_last", "TOCPositionAfter=5", 5, {"1", "2", "3", "4", "5", "nav"}},
      {"after_nine", "TOCPositionAfter=9", 3, {"1", "2", "3", "nav"}},
      {"title_page", "TitlePage='A Book' Expand=3", 2, {"title", "nav", "1", "2"}},
      {"themed", "UseTheme=Blue Threadmap=Yes", 2, {"nav", "1", "2"}},
      {"no_form", "RenderWithForm=No", 2, {"nav", "1", "2"}},
      {"exact_form", "RenderWithForm=Exact", 2, {"nav", "1", "2"}},
  };
  std::vector<std::string> books;
  for (const OptionCase& k : cases) {
    VexilCollection* c = Memos(k.documents);
    books.push_back(out_ + "/" + k.name + ".epub");
    ASSERT_EQ(c->ExportToEPub(books.back().c_str(), k.options, 0), 1) << k.name << " " << c->status;
    delete c;
  }
  const json read = Read(books, true);
  if (read.is_null()) GTEST_SKIP() << "xmllint missing";
  ASSERT_EQ(read.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const json& b = read[i];
    ExpectSound(b);
    const std::vector<std::string> entries = b["entries"];
    const bool nav = std::find(entries.begin(), entries.end(), "EPUB/xhtml/nav.xhtml") != entries.end();
    std::vector<std::string> expected;
    for (const std::string& s : cases[i].spine) {
      if (s == "nav") {
        if (nav) expected.push_back("xhtml/nav.xhtml");
      } else if (s == "title") {
        expected.push_back("xhtml/titlepage.xhtml");
      } else {
        expected.push_back(Page(std::stoi(s)));
      }
    }
    std::vector<std::string> spine = Spine(b);
    // Outside the reading order: the navigation document of a book without
    // a table of contents.
    for (const std::string& apart : b["linear_no"].get<std::vector<std::string>>())
      spine.erase(std::find(spine.begin(), spine.end(), apart));
    EXPECT_EQ(spine, expected);
    if (nav) EXPECT_EQ(b["ncx_uid"], MetaText(b, "identifier"));
    const std::string themed = "EPUB/icons/titlebarLeft.jpg";
    EXPECT_EQ(std::find(entries.begin(), entries.end(), themed) != entries.end(),
              std::string(cases[i].name) == "themed");
  }
}

// Texts from options and documents are escaped once: markup characters,
// quotes, named references, non-Latin letters and long titles give XML
// that xmllint reads and metadata that holds the text as given.
TEST_F(EpubBookTest, TextsWithMarkupAreEscapedOnce) {
  const std::string odd = "Tom & Jerry <b>\"quoted\"</b> &amp; &eacute; \xC3\xA9t\xC3\xA9 "
                          "\xE6\x97\xA5\xE6\x9C\xAC \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 "
                          "long enough to pass seventy-three characters";
  VexilCollection* c = Memos(3);
  ASSERT_EQ(c->SortCollection(nullptr, nullptr, nullptr, kCategoryOptions), 1);
  const std::string book = out_ + "/odd.epub";
  const std::string options = "dc:title='" + odd + "' dc:creator='" + odd + "' BookProducedBy='" + odd +
                              "' dc:description='" + odd + "' TitlePage='" + odd + "'";
  ASSERT_EQ(c->ExportToEPub(book.c_str(), options.c_str(), 0), 1) << c->status;
  const json read = Read({book}, true);
  if (read.is_null()) GTEST_SKIP() << "xmllint missing";
  const json& b = read[0];
  ExpectSound(b);
  // The title as held is HTML text: "&amp;" and "&eacute;" are read as the
  // characters they name.
  const std::string shown = "Tom & Jerry <b>\"quoted\"</b> & \xC3\xA9 \xC3\xA9t\xC3\xA9 "
                            "\xE6\x97\xA5\xE6\x9C\xAC \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 "
                            "long enough to pass seventy-three characters";
  EXPECT_EQ(MetaText(b, "title"), shown);
  EXPECT_EQ(MetaText(b, "creator"), shown);
  EXPECT_EQ(MetaText(b, "contributor"), shown);
  // The producer's role in the EPUB 3 form: a meta refining it.
  bool role = false;
  for (const json& m : b["metadata"])
    role = role || (m[0] == "meta" && m[2].value("refines", "") == "#producer" && m[1] == "bkp");
  EXPECT_TRUE(role);
  // The modification time in UTC, to the second.
  bool modified = false;
  for (const json& m : b["metadata"])
    if (m[0] == "meta" && m[2].value("property", "") == "dcterms:modified") {
      modified = true;
      EXPECT_TRUE(std::regex_match(m[1].get<std::string>(),
                                   std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
          << m[1];
    }
  EXPECT_TRUE(modified);
}

// Titles of the book: dc:title= given, one document's own, "EPub File: "
// and the file name, or (dc:title= present and empty) "Untitled collection".
TEST_F(EpubBookTest, BookTitleFollowsItsSources) {
  struct Case {
    const char* name;
    int documents;
    const char* options;
    std::string title;  // "%s": the book's path
  };
  const Case cases[] = {
      {"given", 3, "dc:title='Given'", "Given"},
      {"one", 1, "Title=Subject", "Memo 1"},
      {"several", 2, "", "EPub File: %s"},
      {"empty", 2, "dc:title=''", "Untitled collection"},
  };
  std::vector<std::string> books;
  for (const Case& k : cases) {
    VexilCollection* c = Memos(k.documents);
    books.push_back(out_ + "/title_" + k.name + ".epub");
    ASSERT_EQ(c->ExportToEPub(books.back().c_str(), k.options, 0), 1) << k.name;
    delete c;
  }
  const json read = Read(books);
  if (read.is_null()) GTEST_SKIP() << "xmllint missing";
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string title = cases[i].title;
    if (title.find("%s") != std::string::npos) title.replace(title.find("%s"), 2, books[i]);
    EXPECT_EQ(MetaText(read[i], "title"), title) << cases[i].name;
    ExpectSound(read[i]);
  }
}

// A file name with another format's extension is refused with its
// message; the EPUB extension in any case, a zip extension and a name
// without extension are accepted.
TEST_F(EpubBookTest, ExtensionsAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {{"book.EPUB", true}, {"book.zip", true}, {"book", true},
                        {"book.HTML", false}, {"book.json", false}, {"book.mht", false}};
  for (const Case& k : cases) {
    VexilCollection* c = Memos(1);
    const std::string path = out_ + "/" + k.name;
    EXPECT_EQ(c->ExportToEPub(path.c_str(), "", 0), k.accepted ? 1 : 0) << k.name;
    EXPECT_EQ(fs::exists(path), k.accepted) << k.name;
    if (!k.accepted) {
      EXPECT_EQ(c->status, 1028);
      EXPECT_EQ(c->errorCode, 20017);
      const std::string ext = std::string(k.name).substr(4);
      EXPECT_EQ(std::string(session_->scratch1),
                "ORSAN: Invalid extension '" + ext + "' for EPUB file. Should be '.epub'");
    }
    delete c;
  }
}

// Bad input: a cover that cannot be read gives a book without cover; a
// folder that cannot be written ends the run with a status and leaves no
// file; an empty file name writes export.epub in the temporary folder.
TEST_F(EpubBookTest, BadInputGivesASoundBookOrAStatus) {
  const std::string cover = data_.File("cover.gif");
  testing::WriteFile(cover, testing::Gif('\x40'));
  const std::vector<std::string> books = {out_ + "/nocover.epub", out_ + "/cover.epub", out_ + "/stopped.epub",
                                          out_ + "/deep.epub"};
  const std::string covers[] = {"/no/such/cover.jpg", cover};
  for (size_t i = 0; i < std::size(covers); ++i) {
    VexilCollection* c = Memos(2);
    ASSERT_EQ(c->ExportToEPub(books[i].c_str(), ("CoverImg=" + covers[i] + " TitlePage=Cover").c_str(), 0), 1);
    delete c;
  }
  // A stop request is seen at the hundredth document: the book holds the
  // pages written before it, whole.
  constexpr int kStopDb = 33, kStopDocs = 101;
  json docs = json::array();
  for (int k = 1; k <= kStopDocs; ++k)
    docs.push_back(Doc(kStopDb, k, {TextItem("Form", "Memo"), TextItem("Subject", "Stop " + std::to_string(k)),
                                    {{"name", "Body"}, {"cdtext", "memo0.cdt"}}}));
  const std::string stop_db = MakeDb(kStopDb, docs);
  {
    VexilCollection* c = NewCollection();
    for (int k = 1; k <= kStopDocs; ++k) c->AddDoc("", stop_db.c_str(), UnidText(kStopDb, k).c_str());
    TaskRequestStop();
    EXPECT_EQ(c->ExportToEPub(books[2].c_str(), "IncludeTOC=No", 0), 1) << c->status;
    TaskClearStopRequest();
    delete c;
  }
  // A thread of responses 40 levels deep, each the response of the one
  // before (the levels a view's response hierarchy gives), with the
  // thread map on.
  constexpr int kDeepest = 40;
  {
    VexilCollection* c = NewCollection();
    for (int k = 1; k <= kDeepest + 1; ++k) c->AddDoc("", stop_db.c_str(), UnidText(kStopDb, k).c_str());
    WORD level = 0;
    for (vexil_collection* node = c->firstDoc; node != nullptr; node = node->next) node->level = level++;
    EXPECT_EQ(level, kDeepest + 1);
    EXPECT_EQ(c->ExportToEPub(books[3].c_str(), "Threadmap=Yes Expand=2", 0), 1) << c->status;
    delete c;
  }
  const json read = Read(books, true);
  if (!read.is_null()) {
    for (size_t i = 0; i < std::size(covers); ++i) {
      ExpectSound(read[i]);
      bool listed = false;
      for (const json& m : read[i]["manifest"]) listed = listed || m["id"] == "cover";
      EXPECT_EQ(listed, i == 1) << books[i];
    }
    ExpectSound(read[2]);
    const std::vector<std::string> spine = Spine(read[2]);
    for (int k = 1; k <= kStopDocs; ++k)
      EXPECT_EQ(std::count(spine.begin(), spine.end(), "xhtml/" + UnidText(kStopDb, k) + ".xhtml"), k < 100 ? 1 : 0)
          << k;
    ExpectSound(read[3]);
    const std::vector<std::string> deep = Spine(read[3]);
    for (int k = 1; k <= kDeepest + 1; ++k)
      EXPECT_EQ(std::count(deep.begin(), deep.end(), "xhtml/" + UnidText(kStopDb, k) + ".xhtml"), 1) << k;
  }
  {
    const std::string source = data_.File("source");
    const std::string locked = out_ + "/locked";
    fs::create_directories(source);
    fs::create_directories(locked);
    testing::ReadOnlyOver read_only(source, locked);
    if (!read_only.mounted()) GTEST_SKIP() << "no read-only mount here";
    VexilCollection* c = Memos(2);
    const std::string book = locked + "/book.epub";
    EXPECT_EQ(c->ExportToEPub(book.c_str(), "", 0), 0);
    EXPECT_NE(c->status, 0);
    EXPECT_EQ(c->errorCode, 20017);
    EXPECT_TRUE(fs::is_empty(locked));
    delete c;
  }
}

TEST_F(EpubBookTest, EmptyFileNameWritesIntoTheTemporaryFolder) {
  const std::string temp = data_.File("temp");
  fs::create_directories(temp);
  const char* old_temp = std::getenv("TEMP");
  const std::string saved = old_temp != nullptr ? old_temp : "";
  setenv("TEMP", temp.c_str(), 1);
  VexilCollection* c = Memos(1);
  EXPECT_EQ(c->ExportToEPub("", "", 0), 1);
  delete c;
  if (old_temp != nullptr) setenv("TEMP", saved.c_str(), 1);
  else unsetenv("TEMP");
  EXPECT_TRUE(fs::exists(temp + "/export.epub"));
}

// A view read as it is walked (LateBinding=Yes) stands for every entry:
// each gets its page, manifest item and place in the reading order, in
// view order. Front and end items become the first and last pages.
TEST_F(EpubBookTest, LateBoundViewAndFrontAndEndPages) {
  json notes = json::array();
  for (int k = 0; k < 3; ++k)
    notes.push_back(Doc(33, k + 1,
                        {TextItem("Form", "Memo"), TextItem("Subject", "Viewed " + std::to_string(3 - k)),
                         {{"name", "Body"}, {"cdtext", "memo" + std::to_string(k) + ".cdt"}}}));
  notes.push_back({{"class", "view"}, {"title", "By Subject"},
                   {"view", {{"columns", {{{"item", "Subject"}, {"title", "S"}, {"sorted", true}}}}}}});
  MakeDb(33, notes);
  VexilCollection* c = NewCollection();
  ASSERT_EQ(c->AddByView(nullptr, "db33.nsf", "By Subject", nullptr, "LateBinding=Yes"), 3u);
  ASSERT_EQ(c->firstDoc->flags, kDocNodeView);
  // The front and end items: the Bodies of two memos of the first database.
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(data_.File("db31.nsf").c_str(), &db), NOERROR);
  NOTEHANDLE front_note = NULLHANDLE;
  NOTEHANDLE end_note = NULLHANDLE;
  const UNID front_unid = Unid(kDb, 4);
  const UNID end_unid = Unid(kDb, 5);
  ASSERT_EQ(NoteOpenByUnid(db, &front_unid, 0, &front_note), NOERROR);
  ASSERT_EQ(NoteOpenByUnid(db, &end_unid, 0, &end_note), NOERROR);
  std::vector<std::string> books;
  {
    VexilRTItem front(session_.get());
    VexilRTItem end(session_.get());
    ASSERT_EQ(front.ConnectBackend(front_note, "Body", 0), NOERROR);
    ASSERT_EQ(end.ConnectBackend(end_note, "Body", 0), NOERROR);
    books.push_back(out_ + "/viewed.epub");
    ASSERT_EQ(c->ExportToEPub(books.back().c_str(), "XHTML", "TOCPositionAfter=1", 0, nullptr, &front, &end), 1)
        << c->status;
  }
  NoteClose(front_note);
  NoteClose(end_note);
  DbClose(db);
  const json read = Read(books);
  if (read.is_null()) GTEST_SKIP() << "xmllint missing";
  ExpectSound(read[0]);
  std::vector<std::string> spine = Spine(read[0]);
  spine.erase(std::remove(spine.begin(), spine.end(), "xhtml/nav.xhtml"), spine.end());
  const auto page = [](int doc) { return "xhtml/" + UnidText(33, doc) + ".xhtml"; };
  EXPECT_EQ(spine, (std::vector<std::string>{"xhtml/FrontPages.xhtml", page(3), page(2), page(1),
                                             "xhtml/EndPages.xhtml"}));
}

// ReportInterval=2 over five documents: a progress line for the 2nd, the
// 4th and the last one, and no other.
TEST_F(EpubBookTest, ProgressLinesAtTheIntervalAndTheLastDocument) {
  VexilCollection* c = Memos(5);
  testing::LogCapture log;
  ASSERT_EQ(c->ExportToEPub((out_ + "/progress.epub").c_str(), "ReportInterval=2", 0), 1);
  for (const char* line : {"2 of 5 rendered to EPUB", "4 of 5 rendered to EPUB", "5 of 5 rendered to EPUB"})
    EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
  for (const char* line : {"1 of 5 rendered", "3 of 5 rendered"}) EXPECT_FALSE(log.Contains(line)) << line;
  delete c;
}

// A book large enough that its package document is written in more than
// one piece (the held text goes out each time it passes 32,703 bytes): 250
// memos. zipfile and xmllint read the package document back whole, and it
// lists every page, once, in the reading order.
TEST_F(EpubBookTest, LargePackageDocumentIsReadBackWhole) {
  constexpr int kLargeDb = 34, kLargeDocs = 250;
  json docs = json::array();
  for (int k = 1; k <= kLargeDocs; ++k)
    docs.push_back(Doc(kLargeDb, k, {TextItem("Form", "Memo"), TextItem("Subject", "Large " + std::to_string(k)),
                                     {{"name", "Body"}, {"cdtext", "memo0.cdt"}}}));
  const std::string db = MakeDb(kLargeDb, docs);
  VexilCollection* c = NewCollection();
  for (int k = 1; k <= kLargeDocs; ++k) ASSERT_EQ(c->AddDoc("", db.c_str(), UnidText(kLargeDb, k).c_str()), 1);
  const std::string book = out_ + "/large.epub";
  ASSERT_EQ(c->ExportToEPub(book.c_str(), "IncludeTOC=No", 0), 1) << c->status;
  delete c;
  const json read = Read({book});
  if (read.is_null()) GTEST_SKIP() << "xmllint missing";
  const json& b = read[0];
  ExpectSound(b);
  EXPECT_GT(b["opf_size"].get<int>(), 32703);
  std::vector<std::string> spine = Spine(b);
  // Outside the reading order: the navigation document.
  for (const std::string& apart : b["linear_no"].get<std::vector<std::string>>())
    spine.erase(std::find(spine.begin(), spine.end(), apart));
  ASSERT_EQ(spine.size(), static_cast<size_t>(kLargeDocs));
  for (int k = 1; k <= kLargeDocs; ++k)
    EXPECT_EQ(spine[k - 1], "xhtml/" + UnidText(kLargeDb, k) + ".xhtml") << k;
}

namespace corpus {

// Corpus bodies chosen for their pictures, tables and image map, each the
// Body of a memo with an attached file and a category of one or two levels.
const char* const kChosen[] = {"form-activityreport.xml:$Body", "Post.form:$Body", "doc-span.xml:Body",
                               "page-importnav.xml:$Body"};
const char* const kCorpusCategories[] = {"Corpus\\Pictures", "Corpus\\Tables", "Documents",
                                         "Corpus\\Maps"};

// Mails of the mail corpus that show pictures inline (cid: parts), stored
// as inbound mail is stored; and one that carries a file in a part of its
// own, which the rich text cannot keep.
const char* const kMails[] = {"thirdparty/011.eml", "thirdparty/016.eml", "thirdparty/017.eml"};
const char kMailWithFile[] = "thirdparty/018.eml";
constexpr int kCorpusDb = 32;
constexpr int kFilesDb = 34;

bool EndsWith(const std::string& text, const char* end) {
  const size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// A file hotspot around its name, in the readable record form.
std::string FileHotspotText(const std::string& name) {
  const std::string data = name + "\\x00" + name + "\\x00";
  return "HOTSPOTBEGIN Type=4 Flags=65544 DataLength=" + std::to_string(2 * name.size() + 2) + " \"" + data +
         "\"\nTEXT FontID=0x0A000001 \"" + name + "\"\nHOTSPOTEND\n";
}

// Real bodies as books with and without a table of contents, with the
// first memo as front page, and the mails as a book: the readers and
// epubcheck (one run for all) accept each, and every picture, icon and
// attachment icon a page names is in the book. Each mail's page draws its
// pictures from the book, and the package lists an icon for each of its
// attached files.
TEST_F(EpubBookTest, CorpusMemosMakeSoundBooks) {
  std::vector<std::string> books;
  const std::vector<testing::CorpusRichTextItem> all = testing::CorpusRichText();
  std::vector<const testing::CorpusRichTextItem*> chosen;
  for (const char* end : kChosen)
    for (const testing::CorpusRichTextItem& item : all)
      if (item.origin.size() >= std::strlen(end) &&
          item.origin.compare(item.origin.size() - std::strlen(end), std::string::npos, end) == 0) {
        chosen.push_back(&item);
        break;
      }
  if (chosen.size() == std::size(kChosen)) {
    json notes = json::array();
    for (size_t k = 0; k < chosen.size(); ++k) {
      const std::string attached = "notes " + std::to_string(k + 1) + ".txt";
      testing::WriteFile(data_.File(attached), "Attached notes of memo " + std::to_string(k + 1) + "\n");
      json items = json::array({TextItem("Form", "Memo"),
                                TextItem("Subject", "Corpus memo " + std::to_string(k + 1)),
                                TextItem("Categories", kCorpusCategories[k]),
                                {{"name", "$FILE"}, {"attach", attached}}});
      for (const json& body : mime_test::CorpusBodyItems(chosen[k]->bytes)) items.push_back(body);
      notes.push_back(Doc(kCorpusDb, static_cast<int>(k) + 1, items));
    }
    const std::string db_name = MakeDb(kCorpusDb, notes);
    const char* const options[] = {kCategoryOptions,
                                   "IncludeTOC=No RenderWithForm=No",
                                   "TOCPositionAfter=2 UseTheme=Blue Threadmap=Yes Expand=2 TitlePage=Corpus"};
    for (size_t i = 0; i < std::size(options); ++i) {
      VexilCollection* c = NewCollection();
      for (size_t k = 0; k < chosen.size(); ++k)
        ASSERT_EQ(c->AddDoc("", db_name.c_str(), UnidText(kCorpusDb, static_cast<int>(k) + 1).c_str()), 1);
      books.push_back(out_ + "/corpus" + std::to_string(i) + ".epub");
      EXPECT_EQ(c->ExportToEPub(books.back().c_str(), options[i], 0), 1) << options[i] << " " << c->status;
      delete c;
    }
  }
  const size_t body_books = books.size();

  // The mails as a book, with a memo holding the mail corpus's attached
  // files, each behind a file hotspot: the pages of the mails and the
  // icons of the files the package must list.
  std::vector<std::string> mail_pages;
  std::vector<std::string> icons;
  std::vector<std::string> import = {"import-eml", data_.File("mail.nsf")};
  std::string with_file;
  for (const std::string& file : testing::CorpusMailMessages()) {
    for (const char* end : kMails)
      if (EndsWith(file, end)) import.push_back(file);
    if (EndsWith(file, kMailWithFile)) with_file = file;
  }
  const std::vector<std::string> files = mime_test::MailCorpusFiles(data_.File("files"));
  if (import.size() == 2 + std::size(kMails) && !with_file.empty() && !files.empty()) {
    ASSERT_EQ(testing::RunQvdb({"create", import[1]}).code, 0);
    const testing::ProgramRun imported = testing::RunQvdb(import);
    ASSERT_EQ(imported.code, 0) << imported.err;
    std::string text = "PARAGRAPH\nTEXT FontID=0x0A000001 \"The files:\"\n";
    json items = json::array({TextItem("Form", "Memo"), TextItem("Subject", "Files of the mail corpus"),
                              {{"name", "Body"}, {"cdtext", "files.cdt"}}});
    for (const std::string& name : files) {
      text += FileHotspotText(name);
      items.push_back({{"name", "$FILE"}, {"attach", data_.File("files/" + name)}});
      icons.push_back("xhtml/" + UnidText(kFilesDb, 1) + "/" + name.substr(0, name.rfind('.')) + ".gif");
    }
    testing::WriteFile(data_.File("files.cdt"), text);
    const std::string files_db = MakeDb(kFilesDb, json::array({Doc(kFilesDb, 1, items)}));
    VexilCollection* c = NewCollection();
    ASSERT_EQ(c->AddByFormula("", "mail.nsf", "", ""), std::size(kMails));
    for (const vexil_collection* node = c->firstDoc; node != nullptr; node = node->next)
      mail_pages.push_back("EPUB/xhtml/" + UnidOf(node) + ".xhtml");
    ASSERT_EQ(c->AddDoc("", files_db.c_str(), UnidText(kFilesDb, 1).c_str()), 1);
    books.push_back(out_ + "/mail.epub");
    EXPECT_EQ(c->ExportToEPub(books.back().c_str(), "", 0), 1) << c->status;
    delete c;

    // A mail whose MIME Body the rich text cannot keep whole (a file in a
    // part of its own) fails the book: a status, and no file.
    ASSERT_EQ(testing::RunQvdb({"create", data_.File("withfile.nsf")}).code, 0);
    ASSERT_EQ(testing::RunQvdb({"import-eml", data_.File("withfile.nsf"), with_file}).code, 0);
    for (const char* render : {"RenderWithForm=Yes", "RenderWithForm=No"}) {
      SCOPED_TRACE(render);
      c = NewCollection();
      ASSERT_EQ(c->AddByFormula("", "withfile.nsf", "", ""), 1u);
      const std::string refused = out_ + "/withfile.epub";
      testing::LogCapture log;
      EXPECT_EQ(c->ExportToEPub(refused.c_str(), render, 0), 0);
      EXPECT_NE(c->status, 0);
      EXPECT_EQ(c->errorCode, 20017);
      EXPECT_TRUE(log.Contains("cannot be made rich text")) << log.Text();
      EXPECT_FALSE(fs::exists(refused));
      delete c;
    }
  }
  if (books.empty()) GTEST_SKIP() << "corpus not present";

  const json read = Read(books, true, true);
  if (read.is_null()) GTEST_SKIP() << "xmllint missing";
  ASSERT_EQ(read.size(), books.size());
  for (const json& b : read) {
    ExpectSound(b);
    // Every picture of every page is drawn from the book.
    if (!b["natural"].is_null()) {
      bool pictures = false;
      for (const auto& [page, images] : b["natural"].items())
        for (const json& image : images) {
          pictures = true;
          EXPECT_GT(image[1].get<int>(), 0) << page << " " << image[0];
        }
      EXPECT_TRUE(pictures);
    }
    // The bodies' graphics are in the book.
    const std::vector<std::string> entries = b["entries"];
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.rfind("EPUB/images/", 0) == 0; }));
  }
  for (size_t i = 0; i < body_books; ++i) {
    const std::vector<std::string> spine = read[i]["spine"];
    for (size_t k = 0; k < chosen.size(); ++k)
      EXPECT_NE(std::find(spine.begin(), spine.end(), "xhtml/" + UnidText(kCorpusDb, static_cast<int>(k) + 1) + ".xhtml"),
                spine.end());
  }
  if (mail_pages.empty()) return;
  const json& mail = read[body_books];
  // Each mail's page shows its pictures from the book, Pillow reading each.
  for (const std::string& page : mail_pages) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(mail["pictures"].contains(page));
    EXPECT_FALSE(mail["pictures"][page].empty());
    for (const json& picture : mail["pictures"][page]) EXPECT_GT(picture[1].get<int>(), 0) << picture[0];
  }
  // Every attached file shown in the memo has its icon in the package.
  std::vector<std::string> listed;
  for (const json& m : mail["manifest"]) listed.push_back(m["href"]);
  for (const std::string& icon : icons) EXPECT_NE(std::find(listed.begin(), listed.end(), icon), listed.end()) << icon;
}

// Real documents with their forms: a discussion's main topic form and a
// document made with it, a document whose form the database lacks (and
// no subject) and the database's default form, imported by "qvdb
// import-dxl". Each rendering choice (through the form, the document's
// own items, the form exactly) gives a book epubcheck accepts. A page
// made from the document's own Body holds the first text of that Body as
// the stored records hold it; a page made through the main topic form
// (its fields in an old release's field records but Categories) holds the
// form's labels and the values of its fields, the Body's text among them.
TEST_F(EpubBookTest, DxlDocumentsWithTheirFormsMakeSoundBooks) {
  const char* const kFiles[] = {"testV1discuss/2190.xml", "testV1discuss/2294.xml",
                                "testDbDesignForms/doc-span.xml", "testDbDesignForms/form-default.xml"};
  std::vector<std::string> import = {"import-dxl", data_.File("forms.nsf")};
  for (const std::string& dxl : testing::CorpusDxlFiles({".xml"}))
    for (const char* end : kFiles)
      if (dxl.size() >= std::strlen(end) && dxl.compare(dxl.size() - std::strlen(end), std::string::npos, end) == 0)
        import.push_back(dxl);
  if (import.size() < 2 + std::size(kFiles)) GTEST_SKIP() << "corpus not present";
  ASSERT_EQ(testing::RunQvdb({"create", import[1]}).code, 0);
  const testing::ProgramRun imported = testing::RunQvdb(import);
  ASSERT_EQ(imported.code, 0) << imported.err;
  const testing::ProgramRun notes = testing::RunQvdb({"export-json", import[1]});
  ASSERT_EQ(notes.code, 0) << notes.err;
  testing::WriteFile(data_.File("notes.json"), notes.out);
  // Universal id -> the text the document's own Body shows.
  const testing::ProgramRun texts_run = testing::RunProgram(
      testing::Python(), {QV_ARCHIVE_CHECKER, "body-texts", QVDB_BIN, data_.File("notes.json")});
  ASSERT_EQ(texts_run.code, 0) << texts_run.err;
  const json texts = json::parse(texts_run.out);
  ASSERT_EQ(texts.size(), 2u) << texts.dump();
  // The document whose form is in the database.
  std::string topic;
  const json stored = json::parse(notes.out);
  for (const json& n : stored["notes"])
    for (const json& item : n.value("items", json::array()))
      if (item["name"] == "Form" && item.value("text", "") == "MainTopic") topic = n["unid"];
  ASSERT_TRUE(texts.contains(topic)) << notes.out.substr(0, 2000);
  struct Choice {
    const char* value;
    bool through_form;  // the main topic document rendered through its form
  };
  const Choice choices[] = {{"Yes", true}, {"No", false}, {"Exact", true}};
  std::vector<std::string> books;
  for (const Choice& k : choices) {
    VexilCollection* c = NewCollection();
    ASSERT_EQ(c->AddByFormula("", "forms.nsf", "", ""), texts.size());
    books.push_back(out_ + "/forms_" + k.value + ".epub");
    EXPECT_EQ(c->ExportToEPub(books.back().c_str(), (std::string("RenderWithForm=") + k.value).c_str(), 0), 1)
        << k.value << " " << c->status;
    delete c;
  }
  const json read = Read(books, true);
  if (read.is_null()) GTEST_SKIP() << "xmllint missing";
  for (size_t i = 0; i < std::size(choices); ++i) {
    const json& b = read[i];
    ExpectSound(b);
    for (const auto& [unid, text] : texts.items()) {
      const std::string page = "EPUB/xhtml/" + unid + ".xhtml";
      ASSERT_TRUE(b["texts"].contains(page)) << page;
      const std::string shown = b["texts"][page];
      const std::vector<std::string> wanted =
          choices[i].through_form && unid == topic
              ? std::vector<std::string>{"Topic:", "Hello main topic", "Category:", "Some Category",
                                         text.get<std::string>()}
              : std::vector<std::string>{text.get<std::string>()};
      for (const std::string& w : wanted) EXPECT_NE(shown.find(w), std::string::npos) << w << " in " << shown;
    }
  }
}

}  // namespace corpus

}  // namespace
}  // namespace qv::collection_test
