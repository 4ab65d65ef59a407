// EPUB 2 books of one item (ExportToEPub) read as readers read them
// (check_epub.py: zipfile, xmllint, the package and NCX, Pillow,
// epubcheck, headless Chromium), on every corpus body and on memos holding
// the pictures of the mail corpus; and the pictures a host fetches
// (RetrieveImageForHTML) against the image parts ExportToMIME writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mail_corpus_files.h"
#include "media/image_names.h"
#include "mime_test_support.h"
#include "platform/base64.h"
#include "platform/status.h"
#include "session/cachedstuff.h"
#include "support/read_only_folder.h"
#include "zip/zip_storage.h"

namespace qv::mime_test {
namespace {

namespace fs = std::filesystem;

// What check_epub.py read of each book, in order; empty with *missing set
// when a reader is not installed.
std::vector<nlohmann::json> ReadBooks(const std::vector<std::string>& paths, bool browser,
                                      bool* missing) {
  std::vector<std::string> args = {std::string(QV_SOURCE_DIR) + "/tests/export/check_epub.py"};
  if (browser) args.push_back("--browser");
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun run = testing::RunPythonCheck(args);
  *missing = run.code == 77;
  std::vector<nlohmann::json> out;
  if (run.code != 0) {
    if (!*missing) ADD_FAILURE() << run.err;
    return out;
  }
  size_t at = 0;
  while (at < run.out.size()) {
    const size_t end = run.out.find('\n', at);
    out.push_back(nlohmann::json::parse(run.out.substr(at, end - at)));
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  return out;
}

// What every book must be: mimetype first and stored, zipfile clean, XML
// that xmllint reads, every file listed and every listed file there, every
// reference of a page in the book, Pillow reading every picture, no error
// from epubcheck, the NCX's uid the package's identifier.
void ExpectSoundBook(const nlohmann::json& b) {
  SCOPED_TRACE(b["path"].get<std::string>());
  EXPECT_EQ(b["first"], "mimetype");
  EXPECT_TRUE(b["stored"].get<bool>());
  EXPECT_EQ(b["mimetype"], "application/epub+zip");
  EXPECT_TRUE(b["testzip"].is_null());
  for (const auto& [name, error] : b["xml"].items()) EXPECT_EQ(error, "") << name;
  EXPECT_TRUE(b["unlisted"].empty()) << b["unlisted"];
  EXPECT_TRUE(b["unstored"].empty()) << b["unstored"];
  EXPECT_TRUE(b["missing"].empty()) << b["missing"];
  for (const auto& [name, picture] : b["pictures"].items())
    EXPECT_FALSE(picture.contains("error")) << name << " " << picture;
  if (!b["epubcheck"].is_null()) EXPECT_TRUE(b["epubcheck"].empty()) << b["epubcheck"];
  ASSERT_EQ(b["meta"]["identifier"].size(), 1u);
  EXPECT_EQ(b["uid"], nlohmann::json::array({b["meta"]["identifier"][0]}));
}

// An exported link record (0xFF92) to a document, a view, a database or an
// anchor of another database.
HostRecord ExportedLink(bool view, bool note, const std::string& anchor = "") {
  std::string b;
  for (DWORD w : {0x12345678u, 0x9ABCDEF0u}) testing::Put32(b, w);
  for (DWORD w : {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}) testing::Put32(b, view ? w : 0);
  for (DWORD w : {0x55555555u, 0x66666666u, 0x77777777u, 0x88888888u}) testing::Put32(b, note ? w : 0);
  b += std::string("Link") + '\0' + '\0' + anchor + '\0';
  return HostRecord(0xFF92, 4).Data(b);
}

// A memo of text, the picture (as a graphic of its type) and links of all
// four kinds.
std::string PictureMemo(const std::string& bytes, WORD type) {
  testing::ImageRun how;
  how.type = type;
  how.segment = 1000;
  return StoredRecords({Paragraph(), Text("Picture: ")}) + GraphicRecord() +
         testing::StoredImage(bytes, how) +
         StoredRecords({Text(" and links "), ExportedLink(true, true), ExportedLink(true, false),
                        ExportedLink(false, false), ExportedLink(true, true, "Part 2")});
}

// The elements the render logged as left out of a page ("<kind> at record
// <n>"), in order.
std::vector<std::string> RenderLeftOut(const std::string& log) {
  std::vector<std::string> out;
  const std::string mark = "PrXMLStr: ";
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    const size_t from = line.find(mark);
    if (from == std::string::npos) continue;
    for (const std::string tail : {" skipped", " rendered as text"}) {
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        out.push_back(line.substr(from + mark.size(), line.size() - tail.size() - from - mark.size()));
        break;
      }
    }
  }
  return out;
}

// An HTML-properties record whose only text is the author's other
// attributes (0xFF7A an element's, 0xFF7B a table cell's).
HostRecord AuthorAttributes(const std::string& other, WORD signature = 0xFF7A) {
  HostRecord r(signature, 26);
  r.Word(4 + 2 * 4, static_cast<WORD>(other.size()));
  return r.Data(other);
}

// A table of one cell (one inch wide), the records of its cell after the
// cell's own.
std::vector<HostRecord> OneCellTable(const std::vector<HostRecord>& before,
                                     const std::vector<HostRecord>& in_cell) {
  std::vector<HostRecord> r = before;
  r.push_back(HostRecord(0x00A3, 16));
  HostRecord cell(0x00A4, 20);
  cell.Word(6, 1440);
  cell.bytes[14] = 1;
  cell.bytes[15] = 1;
  r.push_back(cell);
  r.insert(r.end(), in_cell.begin(), in_cell.end());
  r.push_back(HostRecord(0x00A5, 8));
  return r;
}

// A text as Notes stores it.
std::string Lmbcs(const std::string& utf8) {
  std::string out(utf8.size() * 3 + 4, '\0');
  out.resize(CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, utf8.data(), static_cast<DWORD>(utf8.size()),
                               out.data(), static_cast<DWORD>(out.size())));
  return out;
}

WORD ImageTypeOf(const std::string& source) {
  return source == "rfc/002" ? kImageTypeGif : source == "rfc/000" ? kImageTypeJpeg : kImageTypePng;
}

class EPubBookTest : public MimeTest {
 protected:
  void SetStoredBody(const std::string& stored) {
    ItemDelete(note_, "Body", 0);
    ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, stored.data(),
                         static_cast<DWORD>(stored.size())),
              NOERROR);
    Connect();
  }
  // The item exported as a book at path; the item's status.
  STATUS Export(const std::string& path, const std::string& options = "") {
    item_->status = 0;
    item_->ownErrorCode = 0;
    item_->ExportToEPub(path.c_str(), nullptr, options.c_str(), 0, nullptr);
    return item_->status;
  }
  // The "ActOnText" stream's text.
  std::string ActOnText() {
    const DWORD n = session_->LengthOfCachedStuff(kActOnTextStream);
    std::string text(n, '\0');
    if (n != 0) session_->CopyFromCachedStuff(n, kActOnTextStream, text.data());
    return text;
  }
};

// The options of the page and of the package together.
constexpr const char* kBookOptions =
    "dc:description='A memo' dc:language='de' dc:creator='Anna Smith' dc:title='Chosen title' "
    "BookProducedBy='Quorvanta' DataImages=No";

TEST_F(EPubBookTest, EveryCorpusBodyBecomesASoundBook) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  const std::vector<std::string>& unnamed = CorpusBodiesWithFormulaNamedPictures();
  std::vector<std::string> books;
  size_t refused = 0;
  size_t left_out_refused = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].origin);
    ASSERT_NO_FATAL_FAILURE(SetStoredBody(corpus[i].bytes));
    ASSERT_EQ(ItemSetText(note_, "Subject", ("Corpus body " + std::to_string(i)).c_str(), MAXWORD_LEN), NOERROR);
    for (const char* options : {"", kBookOptions}) {
      const std::string path = data_.File("c" + std::to_string(books.size()) + ".epub");
      testing::LogCapture log;
      const STATUS status = Export(path, options);
      const bool unnamed_picture =
          std::find(unnamed.begin(), unnamed.end(), corpus[i].origin) != unnamed.end();
      const std::vector<std::string> left_out = RenderLeftOut(log.Text());
      if (status == NOERROR) {
        // A book holds every element of the body.
        EXPECT_TRUE(left_out.empty()) << log.Text();
      } else if (log.Contains("EPUB export: rendering of ")) {
        // An element the render left out: no book, the first one named.
        ++left_out_refused;
        if (!left_out.empty())
          EXPECT_TRUE(log.Contains("EPUB export: rendering of " + left_out[0] + ": ")) << log.Text();
      }
      if (unnamed_picture || status != NOERROR) {
        // A picture the book cannot carry (one without a name, an image
        // resource of a database that is not here) or an element the
        // render left out: no book, the reason in the log.
        EXPECT_TRUE(unnamed_picture || log.Contains("imageres/") ||
                    log.Contains("EPUB export: rendering of "))
            << log.Text();
        EXPECT_NE(status, NOERROR);
        EXPECT_EQ(item_->ownErrorCode, 20014);
        EXPECT_FALSE(fs::exists(path));
        ++refused;
        continue;
      }
      books.push_back(path);
    }
    NewNote();
  }
  bool missing = false;
  const std::vector<nlohmann::json> read = ReadBooks(books, false, &missing);
  if (missing) GTEST_SKIP() << "xmllint or Pillow missing";
  ASSERT_EQ(read.size(), books.size());
  for (const nlohmann::json& b : read) ExpectSoundBook(b);
  // Most bodies make books.
  EXPECT_GT(books.size(), 10 * refused);
  std::printf("%zu books, %zu refused, %zu of them for an element left out\n", books.size(), refused,
              left_out_refused);
}

// The mail corpus's GIF, JPEG and PNGs as graphics beside links of every
// kind: each picture is in the book with its bytes where the page names
// it, each icon too, and Chromium shows every image of the unzipped page.
TEST_F(EPubBookTest, MailPicturesAndLinkIconsAreWhereThePageNamesThem) {
  const std::map<std::string, std::string> images = MailCorpusImages(data_.File("images"));
  if (images.empty()) GTEST_SKIP() << "mail corpus absent";
  std::vector<std::string> books;
  std::vector<std::string> originals;
  for (const auto& [source, bytes] : images) {
    // rfc/000's JPEG part holds 22 bytes that are no picture and rfc/002's
    // GIF part begins "GMF8": no reader opens either, in a book or not.
    if (source == "rfc/000" || source == "rfc/002") continue;
    SCOPED_TRACE(source);
    ASSERT_NO_FATAL_FAILURE(SetStoredBody(PictureMemo(bytes, ImageTypeOf(source))));
    for (const char* options : {"", kBookOptions}) {
      const std::string path = data_.File("m" + std::to_string(books.size()) + ".epub");
      EXPECT_EQ(Export(path, options), NOERROR);
      books.push_back(path);
      originals.push_back(bytes);
    }
    NewNote();
  }
  bool missing = false;
  const std::vector<nlohmann::json> read = ReadBooks(books, true, &missing);
  if (missing) GTEST_SKIP() << "xmllint or Pillow missing";
  ASSERT_EQ(read.size(), books.size());
  for (size_t k = 0; k < read.size(); ++k) {
    const nlohmann::json& b = read[k];
    ExpectSoundBook(b);
    std::vector<std::string> icons;
    std::string graphic;
    for (const auto& [name, picture] : b["pictures"].items()) {
      if (name.rfind("xhtml/icons/", 0) == 0) icons.push_back(name.substr(12));
      if (name.rfind("images/", 0) == 0) graphic = name;
    }
    EXPECT_EQ(icons, (std::vector<std::string>{"dblink.gif", "doclink.gif", "textlink.gif",
                                               "viewlink.gif"}));
    ASSERT_FALSE(graphic.empty());
    EXPECT_EQ(Base64DecodeLenient(b["pictures"][graphic].value("base64", std::string())), originals[k]);
    if (!b.contains("natural")) continue;  // no Chromium here
    for (const auto& [page, drawn] : b["natural"].items()) {
      EXPECT_EQ(drawn.size(), 5u) << page;
      for (const auto& image : drawn) EXPECT_GT(image[1].get<int>(), 0) << image[0];
    }
  }
}

// The package's texts: the edge cases of the options, the title and the
// identifier, and texts that are hostile to XML.
TEST_F(EPubBookTest, PackageTexts) {
  const std::string long_text(300, 'x');
  const std::string hostile = "A & B <c> \"q\" 'a' \x01\x1f end " + long_text;
  struct Case {
    const char* name;
    const char* subject;  // null: none
    const char* title;    // null: none
    std::string options;
    const char* opf_title;  // null: the subject cut at 60 characters
    const char* label;      // null: the same
  };
  const std::string long_subject = "Subject of exactly sixty characters, no more, and then some. Rest";
  const Case cases[] = {
      {"no Title, no Subject", nullptr, nullptr, "", "Document 1", "Document 1"},
      {"dc:title changes the package only", nullptr, nullptr, "dc:title='Mine'", "Mine", "Document 1"},
      {"Title before Subject", "The subject", "The title", "", "The title", "The title"},
      {"Subject cut at 60 characters", long_subject.c_str(), nullptr, "", nullptr, nullptr},
      {"hostile Subject", hostile.c_str(), nullptr, "", nullptr, nullptr},
      {"hostile options", "S", nullptr,
       "dc:description=|" + hostile + "| dc:creator=|" + hostile + "| BookProducedBy=|" + hostile +
           "| dc:title=|" + hostile + "|",
       nullptr, "S"},
  };
  std::vector<std::string> books;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(SetBody({Paragraph(), Text("Plain text.")}));
    if (c.subject != nullptr) ASSERT_EQ(ItemSetText(note_, "Subject", Lmbcs(c.subject).c_str(), MAXWORD_LEN), NOERROR);
    if (c.title != nullptr) ASSERT_EQ(ItemSetText(note_, "Title", Lmbcs(c.title).c_str(), MAXWORD_LEN), NOERROR);
    const std::string path = data_.File("t" + std::to_string(books.size()) + ".epub");
    EXPECT_EQ(Export(path, c.options), NOERROR);
    books.push_back(path);
    NewNote();
  }
  bool missing = false;
  const std::vector<nlohmann::json> read = ReadBooks(books, false, &missing);
  if (missing) GTEST_SKIP() << "xmllint or Pillow missing";
  ASSERT_EQ(read.size(), books.size());
  // XML holds no control bytes: they come back as blanks.
  std::string clean = hostile;
  for (char& ch : clean)
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  for (size_t k = 0; k < read.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const nlohmann::json& b = read[k];
    ExpectSoundBook(b);
    const std::string subject = c.subject != nullptr ? c.subject : "";
    const std::string cut = subject == hostile ? clean.substr(0, 60) : subject.substr(0, 60);
    const std::string title = c.opf_title != nullptr ? c.opf_title
                              : c.options.empty()    ? cut
                                                     : clean;
    EXPECT_EQ(b["meta"]["title"], nlohmann::json::array({title}));
    EXPECT_EQ(b["label"], c.label != nullptr ? std::string(c.label) : cut);
    if (c.options.find("dc:creator") != std::string::npos) {
      EXPECT_EQ(b["meta"]["creator"], nlohmann::json::array({clean}));
      EXPECT_EQ(b["meta"]["description"], nlohmann::json::array({clean}));
      EXPECT_EQ(b["meta"]["contributor"], nlohmann::json::array({clean}));
    } else {
      // Without options: English, no description or contributor, the
      // process's user as creator.
      char user[MAXUSERNAME + 1] = {}, canonical[MAXUSERNAME + 1] = {}, abbreviated[MAXUSERNAME + 1] = {};
      ASSERT_EQ(UserGetName(user, sizeof user), NOERROR);
      ASSERT_EQ(NameCanonicalize(user, canonical, sizeof canonical), NOERROR);
      ASSERT_EQ(NameAbbreviate(canonical, abbreviated, sizeof abbreviated), NOERROR);
      EXPECT_EQ(b["meta"]["creator"], nlohmann::json::array({std::string(abbreviated)}));
      EXPECT_TRUE(b["meta"]["description"].empty());
      EXPECT_TRUE(b["meta"]["contributor"].empty());
    }
    EXPECT_EQ(b["meta"]["language"], nlohmann::json::array({"en"}));
    EXPECT_EQ(b["meta"]["publisher"], nlohmann::json::array({"Orsan LSX"}));
    // A page without links carries no icon.
    EXPECT_TRUE(b["pictures"].empty()) << b["pictures"];
    // The identifier is the note's universal id: the same note, the same
    // book.
    EXPECT_EQ(b["meta"]["identifier"], nlohmann::json::array({"urn:uuid:0a0b0c0d-0e0f-1011-0011-223344556677"}));
    EXPECT_EQ(b["entries"][0], "mimetype");
    EXPECT_NE(std::find(b["entries"].begin(), b["entries"].end(), "xhtml/" + std::string(kUnidText) + ".html"),
              b["entries"].end());
  }
}

// Another note gives another identifier; dc:language= names the language,
// an empty one keeps English (a book must name one).
TEST_F(EPubBookTest, IdentifierPerNoteAndLanguage) {
  std::vector<std::string> books;
  for (const char* options : {"dc:language='fr'", "dc:language=''"}) {
    ASSERT_NO_FATAL_FAILURE(SetBody({Paragraph(), Text("Text.")}));
    books.push_back(data_.File("l" + std::to_string(books.size()) + ".epub"));
    EXPECT_EQ(Export(books.back(), options), NOERROR);
  }
  NOTEHANDLE other = NULLHANDLE;
  ASSERT_NO_FATAL_FAILURE(CreateNoteWithUnid(db_, UnidFromText("00000000000000010000000000000002"), &other));
  ASSERT_EQ(ItemAppend(other, 0, "Body", 0, TYPE_COMPOSITE, StoredRecords({Paragraph(), Text("x")}).data(),
                       static_cast<DWORD>(StoredRecords({Paragraph(), Text("x")}).size())),
            NOERROR);
  {
    VexilRTItem item(session_.get());
    ASSERT_EQ(item.ConnectBackend(other, "Body", 0), NOERROR);
    books.push_back(data_.File("other.epub"));
    item.ExportToEPub(books.back().c_str(), nullptr, "", 0, nullptr);
    EXPECT_EQ(item.status, NOERROR);
  }
  NoteClose(other);
  bool missing = false;
  const std::vector<nlohmann::json> read = ReadBooks(books, false, &missing);
  if (missing) GTEST_SKIP() << "xmllint or Pillow missing";
  ASSERT_EQ(read.size(), 3u);
  for (const nlohmann::json& b : read) ExpectSoundBook(b);
  EXPECT_EQ(read[0]["meta"]["language"], nlohmann::json::array({"fr"}));
  EXPECT_EQ(read[1]["meta"]["language"], nlohmann::json::array({"en"}));
  EXPECT_EQ(read[0]["meta"]["identifier"], read[1]["meta"]["identifier"]);
  EXPECT_EQ(read[2]["meta"]["identifier"], nlohmann::json::array({"urn:uuid:00000000-0000-0001-0000-000000000002"}));
}

// The author's attribute texts of a picture, a table and a cell, written
// for HTML (events, names, presentation attributes, words out of their
// lists, markup, unquoted and bare attributes): the book passes epubcheck,
// keeps what its XHTML allows, each with its value, and nothing else of
// them.
TEST_F(EPubBookTest, AuthorsAttributesAreThoseThePageAllows) {
  testing::ImageRun how;
  const std::string picture =
      "onerror=alert(1) name=pic border=0 align=left ISMAP lang=de-CH data-x='1' title=\"a & b\"";
  const std::string table =
      "onclick=\"alert(1)\" name=t bgcolor=#ff0000 border=1 summary='Sum & \"more\"' align=center "
      "nowrap data-x=1 dir=RTL";
  const std::string cell =
      "valign=Middle align=MIDDLE bgcolor=yellow nowrap name=c onmouseover=x lang=en_GB "
      "title=<b> id=9x class=k";
  ASSERT_NO_FATAL_FAILURE(SetStoredBody(
      StoredRecords({Paragraph(), Text("Picture: ")}) + GraphicRecord() +
      testing::StoredImage(testing::Gif('\x10'), how) +
      StoredRecords(OneCellTable({AuthorAttributes(picture), Paragraph(), AuthorAttributes(table)},
                                 {AuthorAttributes(cell, 0xFF7B), Text("In the cell")}))));
  const std::string path = data_.File("attributes.epub");
  testing::LogCapture log;
  ASSERT_EQ(Export(path), NOERROR) << log.Text();
  bool missing = false;
  const std::vector<nlohmann::json> read = ReadBooks({path}, false, &missing);
  if (missing) GTEST_SKIP() << "xmllint or Pillow missing";
  ASSERT_EQ(read.size(), 1u);
  ExpectSoundBook(read[0]);
  // The attributes of each element kind, as ElementTree read them.
  std::map<std::string, nlohmann::json> kept;
  for (const auto& [href, page] : read[0]["pages"].items()) {
    for (const auto& element : page["attributes"]) {
      for (const auto& [name, value] : element[1].items()) {
        kept[element[0].get<std::string>()][name] = value;
        for (const char* gone : {"onerror", "onclick", "onmouseover", "name", "bgcolor", "nowrap",
                                 "data-x", "ISMAP"})
          EXPECT_NE(name, gone) << element;
      }
    }
  }
  const std::string xml_lang = "{http://www.w3.org/XML/1998/namespace}lang";
  EXPECT_EQ(kept["img"]["ismap"], "ismap") << kept["img"];
  EXPECT_EQ(kept["img"]["lang"], "de-CH");
  EXPECT_EQ(kept["img"]["title"], "a & b");
  EXPECT_EQ(kept["table"]["summary"], "Sum & \"more\"") << kept["table"];
  EXPECT_EQ(kept["table"]["dir"], "rtl");
  EXPECT_EQ(kept["td"]["valign"], "middle") << kept["td"];
  EXPECT_EQ(kept["td"]["title"], "<b>");
  EXPECT_EQ(kept["td"]["class"], "k");
  // Values that do not fit their attribute are left out.
  EXPECT_FALSE(kept["td"].contains("lang"));
  EXPECT_NE(kept["td"].value("align", std::string()), "MIDDLE");
  EXPECT_NE(kept["td"].value("id", std::string()), "9x");
}

// A body with an element the render leaves out makes no book: the item's
// status says why and the log names the first such element; the page's
// render reports it to its caller, and a body without one reports none.
TEST_F(EPubBookTest, AnElementTheRenderLeavesOutRefusesTheBook) {
  struct Case {
    const char* name;
    std::vector<HostRecord> records;  // between two paragraphs of text
    const char* line;                 // the refusal; null: a book
    DWORD count;                      // elements left out
    DWORD record;                     // the first one's record
  };
  const std::vector<Case> cases = {
      {"button", {HostRecord(0xFFAB, 16)},
       "EPUB export: rendering of button at record 3: not implemented; no book is written", 1, 3},
      {"embedded view", {HostRecord(0xFFED, 32)},
       "EPUB export: rendering of embedded view at record 3: not implemented; no book is written", 1,
       3},
      {"the first of two is named", {Text("x"), HostRecord(0xFFED, 32), HostRecord(0xFFAB, 16)},
       "EPUB export: rendering of embedded view at record 4: not implemented; no book is written", 2,
       4},
      {"nothing left out", {Text("x")}, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HostRecord> records = {Paragraph(), Text("Before")};
    records.insert(records.end(), c.records.begin(), c.records.end());
    records.push_back(Paragraph());
    records.push_back(Text("After"));
    ASSERT_NO_FATAL_FAILURE(SetBody(records));
    const std::string path = data_.File("left_out.epub");
    testing::LogCapture log;
    if (c.line != nullptr) {
      EXPECT_EQ(Export(path), ERR_QV_NOT_IMPLEMENTED);
      EXPECT_EQ(item_->ownErrorCode, 20014);
      EXPECT_TRUE(log.Contains(c.line)) << log.Text();
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(Export(path), NOERROR) << log.Text();
      EXPECT_TRUE(fs::exists(path));
    }
    // The page's render itself: what it left out, for its caller.
    VexilRTChunk* chunk = item_->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    zipstorage zip(session_.get());
    ASSERT_EQ(zip.Create(0, nullptr), 0);
    RenderOmissions left_out;
    left_out.count = 99;
    chunk->GenerateHTMLToEPub(&zip, "p.xhtml", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0, &left_out);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(left_out.count, c.count);
    EXPECT_EQ(left_out.record, c.record);
    EXPECT_EQ(left_out.kind == nullptr, c.line == nullptr);
    NewNote();
  }
}

// Targets the book cannot be written to and bodies that do not load: the
// item's status and 20014, and no file; an empty name writes export.epub in
// $TEMP.

TEST_F(EPubBookTest, FailuresLeaveNoFile) {
  const std::string folder = data_.File("ro");
  fs::create_directories(folder);
  testing::ReadOnlyOver read_only(folder, folder);
  struct Case {
    const char* name;
    std::string path;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"missing folder", data_.File("none/book.epub"), true},
      {"read-only folder", folder + "/book.epub", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == std::string("read-only folder") && !read_only.mounted()) continue;
    ASSERT_NO_FATAL_FAILURE(SetBody({Paragraph(), Text("Text.")}));
    EXPECT_NE(Export(c.path), NOERROR);
    EXPECT_EQ(item_->ownErrorCode, 20014);
    EXPECT_FALSE(fs::exists(c.path));
    NewNote();
  }
  for (const BodyLoad& body : BodyLoads()) {
    if (body.status == NOERROR) continue;
    SCOPED_TRACE(body.what);
    ASSERT_NO_FATAL_FAILURE(SetBodyValues(body.values));
    const std::string path = data_.File("broken.epub");
    EXPECT_EQ(Export(path), body.status);
    EXPECT_EQ(item_->ownErrorCode, 20014);
    EXPECT_FALSE(fs::exists(path));
    NewNote();
  }
  // An empty name: export.epub in the folder TEMP names.
  const char* temp_before = std::getenv("TEMP");
  const std::string saved = temp_before != nullptr ? temp_before : "";
  setenv("TEMP", data_.path().c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(SetBody({Paragraph(), Text("Text.")}));
  EXPECT_EQ(Export(""), NOERROR);
  if (temp_before != nullptr) setenv("TEMP", saved.c_str(), 1);
  else unsetenv("TEMP");
  EXPECT_TRUE(fs::exists(data_.File("export.epub")));
}

// The pictures a host fetches: each graphic of the corpus bodies and of
// memos of the mail corpus's pictures as base64 text in "ActOnText" whose
// bytes are those of its image part in ExportToMIME's message; 0 and one
// past the count answer 0 with the stream empty.
TEST_F(EPubBookTest, RetrievedPicturesAreTheMessagesImageParts) {
  struct Body {
    std::string origin;
    std::string stored;
  };
  std::vector<Body> bodies;
  for (const auto& c : testing::CorpusRichText()) bodies.push_back({c.origin, c.bytes});
  for (const auto& [source, bytes] : MailCorpusImages(data_.File("images")))
    bodies.push_back({source, PictureMemo(bytes, ImageTypeOf(source))});
  if (bodies.empty()) GTEST_SKIP() << "corpus absent";
  const std::vector<std::string>& unnamed = CorpusBodiesWithFormulaNamedPictures();
  // Per message: the Content-ID of each graphic and its retrieved text.
  std::vector<std::string> messages;
  std::vector<std::map<std::string, std::string>> retrieved;
  for (const Body& body : bodies) {
    if (std::find(unnamed.begin(), unnamed.end(), body.origin) != unnamed.end()) continue;
    SCOPED_TRACE(body.origin);
    ASSERT_NO_FATAL_FAILURE(SetStoredBody(body.stored));
    std::map<std::string, std::string> texts;
    int count = 0;
    std::vector<const RTRecordNode*> graphics;
    ASSERT_EQ(item_->RetrieveImageForHTML(0, nullptr), 0);
    // A number past any graphic loads the records and finds none.
    ASSERT_EQ(item_->RetrieveImageForHTML(0xFFFF, nullptr), 0);
    const RTRecordList* list = item_->state->loadedRecords;
    for (const RTRecordNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
      if (n->signature == SIG_CD_GRAPHIC) graphics.push_back(n);
    for (const RTRecordNode* g : graphics) {
      DWORD length = 7;
      ++count;
      char cid[kImageContentIdSize];
      ImageContentId(g, UnidFromText(kUnidText), cid, sizeof cid);
      const int found = item_->RetrieveImageForHTML(static_cast<WORD>(count), &length);
      const std::string text = ActOnText();
      if (found == 0) {
        // A graphic of no picture (a picture of an image resource): nothing.
        EXPECT_EQ(length, 0u);
        EXPECT_TRUE(text.empty());
        continue;
      }
      EXPECT_EQ(length, text.size());
      texts[cid] = text;
    }
    DWORD length = 7;
    EXPECT_EQ(item_->RetrieveImageForHTML(static_cast<WORD>(count + 1), &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(ActOnText().empty());
    if (texts.empty()) {
      NewNote();
      continue;
    }
    const std::string path = data_.File("r" + std::to_string(messages.size()) + ".eml");
    item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    ASSERT_EQ(item_->status, NOERROR);
    messages.push_back(path);
    retrieved.push_back(texts);
    NewNote();
  }
  if (messages.empty()) GTEST_SKIP() << "no body holds a picture";
  // The image parts as Python's email package reads them.
  std::vector<std::string> args = {QV_RELATED_CHECKER};
  args.insert(args.end(), messages.begin(), messages.end());
  const testing::ProgramRun run = testing::RunPythonCheck(args);
  if (run.code == 77) GTEST_SKIP() << "email, html5lib or Pillow missing";
  ASSERT_EQ(run.code, 0) << run.err;
  size_t at = 0;
  size_t compared = 0;
  for (size_t k = 0; k < messages.size(); ++k) {
    SCOPED_TRACE(messages[k]);
    const size_t end = run.out.find('\n', at);
    const nlohmann::json j = nlohmann::json::parse(run.out.substr(at, end - at));
    at = end + 1;
    std::map<std::string, std::string> parts;
    for (const auto& image : j["images"])
      parts[image["cid"].get<std::string>()] = Base64DecodeLenient(image["base64"].get<std::string>());
    for (const auto& [cid, text] : retrieved[k]) {
      // A graphic the message does not show by its own part (an old
      // bitmap the message carries under its bitmap's name) is compared
      // where it is shown.
      if (parts.count(cid) == 0) continue;
      EXPECT_EQ(Base64DecodeLenient(text), parts[cid]) << cid;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0u);
}

// Two graphics: number 1 gives the first picture, 2 the second (only it
// stays in the stream), 3 gives 0 and an empty stream.
TEST_F(EPubBookTest, RetrieveImageNumbers) {
  const std::string first = testing::Gif('\x10');
  const std::string second = testing::Gif('\x70');
  ASSERT_NE(first, second);
  testing::ImageRun how;
  ASSERT_NO_FATAL_FAILURE(SetStoredBody(StoredRecords({Paragraph()}) + GraphicRecord() +
                                        testing::StoredImage(first, how) + GraphicRecord() +
                                        testing::StoredImage(second, how)));
  struct Case {
    WORD number;
    int found;
    const std::string* bytes;
  };
  const Case cases[] = {{1, 1, &first}, {2, 1, &second}, {3, 0, nullptr}, {0, 0, nullptr}, {1, 1, &first}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    DWORD length = 99;
    EXPECT_EQ(item_->RetrieveImageForHTML(c.number, &length), c.found);
    const std::string text = ActOnText();
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(Base64DecodeLenient(text), c.bytes != nullptr ? *c.bytes : "");
  }
  EXPECT_STREQ(item_->AddFileImageToMime(nullptr), "/icons/fileatt.gif");
}

}  // namespace
}  // namespace qv::mime_test
