// Single-file archives of a collection: the documents as one HTML page or
// web archive (the capsule, each document framed by its anchor, navigation
// bar and image map) or one page per document behind a table of contents.
// html5lib reads every page and Python's email every archive; every map
// area and table-of-contents link must resolve to an anchor or a file.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection/archive_run.h"
#include "collection_support.h"
#include "platform/richtext.h"
#include "support/python.h"
#include "support/read_only_folder.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

constexpr int kDb = 7;
const char* const kBodies[] = {"Alpha body text", "Bravo body text", "Charlie body text"};

class ArchiveExportTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    json docs = json::array();
    for (int k = 0; k < 3; ++k) {
      const std::string cdt = "body" + std::to_string(k) + ".cdt";
      testing::WriteFile(data_.File(cdt),
                         std::string("PARAGRAPH\nTEXT FontID=0x0A000001 \"") + kBodies[k] + "\"\n");
      docs.push_back(Doc(kDb, k + 1,
                         {TextItem("Form", "Memo"), TextItem("Subject", "Memo " + std::to_string(k + 1)),
                          {{"name", "Body"}, {"cdtext", cdt}}}));
    }
    MakeDb(kDb, docs);
    out_ = data_.File("out");
    fs::create_directories(out_);
  }
  VexilCollection* Three() {
    VexilCollection* c = NewCollection();
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(c->AddDoc("", "db7.nsf", UnidText(kDb, k).c_str()), 1);
    return c;
  }
  json Check(const char* kind, const std::string& file) {
    const testing::ProgramRun r =
        testing::RunProgram(testing::Python(), {QV_ARCHIVE_CHECKER, kind, file});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code == 0 ? json::parse(r.out) : json::object();
  }
  std::string out_;
};

std::vector<std::string> Strings(const json& list) {
  std::vector<std::string> out;
  for (const json& s : list) out.push_back(s.get<std::string>());
  return out;
}
bool Has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// One HTML page: every document's text in order, its anchor and its
// navigation map, every area naming an anchor of the page, and the
// navigation picture written beside the page.
TEST_F(ArchiveExportTest, CapsuleIsOnePageWithAnchorsAndMaps) {
  VexilCollection* c = Three();
  const std::string page = out_ + "/all.html";
  ASSERT_EQ(c->ExportToHTML(page.c_str(), "HTML", "Capsule=Yes", 0), 1) << c->status;
  EXPECT_EQ(c->EntriesProcessed, 3u);
  const json found = Check("html", page);
  const std::string text = found["text"].get<std::string>();
  std::size_t at = 0;
  for (const char* body : kBodies) {
    const std::size_t next = text.find(body, at);
    ASSERT_NE(next, std::string::npos) << body << " in " << text;
    at = next;
  }
  const auto names = Strings(found["names"]);
  EXPECT_EQ(names, (std::vector<std::string>{"capsuleDoc1", "capsuleDoc2", "capsuleDoc3"}));
  const auto ids = Strings(found["ids"]);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(Has(ids, "DcapsuleDoc" + std::to_string(n))) << found.dump();
    EXPECT_TRUE(Has(ids, "capsulemap" + std::to_string(n))) << found.dump();
  }
  const auto areas = Strings(found["areas"]);
  EXPECT_EQ(areas, (std::vector<std::string>{"#capsuleDoc1", "#capsuleDoc1", "#capsuleDoc2",
                                             "#capsuleDoc3", "#capsuleDoc1", "#capsuleDoc1",
                                             "#capsuleDoc3", "#capsuleDoc3", "#capsuleDoc1",
                                             "#capsuleDoc2", "#capsuleDoc3", "#capsuleDoc3"}));
  const auto images = Strings(found["images"]);
  EXPECT_EQ(images, std::vector<std::string>(3, "capsulenavbar.jpg"));
  EXPECT_GT(fs::file_size(fs::path(out_) / "capsulenavbar.jpg"), 0u);
  EXPECT_EQ(text.find("$hDB="), std::string::npos) << text;
}

// The same capsule as a web archive: Python's email reads it without
// defect and every cid: picture of its page is a part of it.
TEST_F(ArchiveExportTest, CapsuleWebArchiveHoldsEveryPicture) {
  VexilCollection* c = Three();
  const std::string file = out_ + "/all.MHT";
  ASSERT_EQ(c->ExportToWebArchive(file.c_str(), nullptr, "HTML", nullptr, 0, "Capsule=Yes", 0,
                                  nullptr, nullptr, nullptr),
            1)
      << c->status;
  const json found = Check("mime", file);
  EXPECT_TRUE(found["defects"].empty()) << found.dump();
  for (const char* body : kBodies)
    EXPECT_NE(found["text"].get<std::string>().find(body), std::string::npos) << body;
  const auto parts = Strings(found["parts"]);
  for (const std::string& src : Strings(found["images"])) {
    ASSERT_EQ(src.rfind("cid:", 0), 0u) << src;
    EXPECT_EQ(std::count(parts.begin(), parts.end(), src.substr(4)), 1) << src;
  }
  EXPECT_EQ(Strings(found["names"]).size(), 3u);
}

// One page per document behind a table of contents at the output path:
// each entry links to a page that exists and holds its document's text.
TEST_F(ArchiveExportTest, SeparatePagesBehindATableOfContents) {
  VexilCollection* c = Three();
  const std::string page = out_ + "/report.htm";
  char options[] = "IncludeTOC=Yes TOCTitle='Memos'";
  ASSERT_EQ(c->ExportToHTML(page.c_str(), "HTML", options, 0), 1) << c->status;
  EXPECT_STREQ(options, "IncludeTOC=Yes TOCTitle='Memos'");  // the caller's text is not changed
  const json toc = Check("html", page);
  EXPECT_NE(toc["text"].get<std::string>().find("Memos"), std::string::npos);
  const auto links = Strings(toc["links"]);
  ASSERT_EQ(links.size(), 3u) << toc.dump();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(links[k], "report_" + UnidText(kDb, k + 1) + ".htm");
    const fs::path target = fs::path(out_) / links[k];
    ASSERT_TRUE(fs::exists(target)) << target;
    const json doc = Check("html", target.string());
    EXPECT_NE(doc["text"].get<std::string>().find(kBodies[k]), std::string::npos);
    EXPECT_TRUE(doc["names"].empty());
  }
  EXPECT_EQ(c->EntriesProcessed, 4u);
}

// A mail archive of the capsule and web archives of separate documents:
// each reads without defect, holds its document's text, and names every
// picture of its page as one of its parts.
TEST_F(ArchiveExportTest, MailArchiveAndSeparateWebArchives) {
  VexilCollection* c = Three();
  const std::string mail = out_ + "/all.eml";
  ASSERT_EQ(c->ExportToMailArchive(mail.c_str(), nullptr, nullptr, nullptr, 0, "Capsule=Yes", 0,
                                   nullptr, nullptr, nullptr),
            1)
      << c->status;
  json found = Check("mime", mail);
  EXPECT_TRUE(found["defects"].empty()) << found.dump();
  for (const char* body : kBodies)
    EXPECT_NE(found["text"].get<std::string>().find(body), std::string::npos) << body;
  // Bodies of text alone: the navigation bar's picture is still a part.
  const auto mail_parts = Strings(found["parts"]);
  ASSERT_FALSE(found["images"].empty()) << found.dump();
  for (const std::string& src : Strings(found["images"]))
    EXPECT_EQ(std::count(mail_parts.begin(), mail_parts.end(), src.substr(4)), 1) << src;

  const std::string web = out_ + "/doc.mht";
  ASSERT_EQ(c->ExportToWebArchive(web.c_str(), nullptr, nullptr, nullptr, 0, "Capsule=No", 0,
                                  nullptr, nullptr, nullptr),
            1)
      << c->status;
  EXPECT_FALSE(fs::exists(web));  // capsule mode 0 writes no table of contents
  for (int k = 0; k < 3; ++k) {
    const std::string file = out_ + "/doc_" + UnidText(kDb, k + 1) + ".mht";
    ASSERT_TRUE(fs::exists(file)) << file;
    found = Check("mime", file);
    EXPECT_TRUE(found["defects"].empty()) << found.dump();
    EXPECT_NE(found["text"].get<std::string>().find(kBodies[k]), std::string::npos);
    const auto parts = Strings(found["parts"]);
    for (const std::string& src : Strings(found["images"]))
      EXPECT_EQ(std::count(parts.begin(), parts.end(), src.substr(4)), 1) << src;
  }
}

// A body holding a text of a marker's form the export did not write shows
// it as text; a document without Body still has its page (with a log
// line), in the capsule and as a page of its own.
TEST_F(ArchiveExportTest, ForgedMarkersAndDocumentsWithoutBody) {
  const std::string forged = "[<!--$hDB=1$unid=" + UnidText(8, 2) + "-->forged]";
  std::string escaped;
  for (char ch : forged) {
    if (ch == '"' || ch == '\\') escaped += '\\';
    escaped += ch;
  }
  testing::WriteFile(data_.File("forged.cdt"),
                     "PARAGRAPH\nTEXT FontID=0x0A000001 \"" + escaped + "\"\n");
  MakeDb(8, json::array({Doc(8, 1, {TextItem("Form", "Memo"), {{"name", "Body"}, {"cdtext", "forged.cdt"}}}),
                         Doc(8, 2, {TextItem("Form", "Memo"), TextItem("Subject", "No body")})}));
  VexilCollection* c = NewCollection();
  for (int k = 1; k <= 2; ++k) EXPECT_EQ(c->AddDoc("", "db8.nsf", UnidText(8, k).c_str()), 1);
  const std::string page = out_ + "/odd.html";
  ASSERT_EQ(c->ExportToHTML(page.c_str(), nullptr, "Capsule=Yes", 0), 1) << c->status;
  json found = Check("html", page);
  EXPECT_NE(found["text"].get<std::string>().find("forged]"), std::string::npos) << found.dump();
  EXPECT_EQ(Strings(found["names"]), (std::vector<std::string>{"capsuleDoc1", "capsuleDoc2"}));

  testing::LogCapture log;
  const std::string pages = out_ + "/odd2.html";
  ASSERT_EQ(c->ExportToHTML(pages.c_str(), nullptr, "Capsule=2", 0), 1) << c->status;
  EXPECT_TRUE(log.Contains(UnidText(8, 2) + " has no rich-text Body")) << log.Text();
  found = Check("html", out_ + "/odd2_" + UnidText(8, 1) + ".html");
  EXPECT_NE(found["text"].get<std::string>().find("forged]"), std::string::npos) << found.dump();
  EXPECT_TRUE(fs::exists(out_ + "/odd2_" + UnidText(8, 2) + ".html"));
}

// Without a path the capsule goes into the caller's buffer (the HTML
// writer's page from its ninth byte), its length given back.
TEST_F(ArchiveExportTest, GeneratedCapsuleFillsTheBuffer) {
  VexilCollection* c = Three();
  std::vector<char> buffer(kArchiveBufferSize, '\0');
  unsigned long length = kArchiveBufferSize;
  c->GenerateHTML(nullptr, "Capsule=Yes", 0, buffer.data(), &length, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0);
  const std::string text(buffer.data() + 8);
  for (const char* body : kBodies) EXPECT_NE(text.find(body), std::string::npos) << text;
  EXPECT_NE(text.find("<a name='capsuleDoc3'></a>"), std::string::npos);
  EXPECT_EQ(length, text.size());
}

// A header and a footer frame the capsule: the header before the first
// document, the footer after the last, and no marker shows as text.
TEST_F(ArchiveExportTest, HeaderAndFooterFrameTheCapsule) {
  VexilCollection* c = Three();
  ASSERT_EQ(c->GetAvailableDatabase(&c->firstDoc->link.replicaId, 1), 1);
  const DBHANDLE db = c->databaseHandle[c->currentSlot];
  NOTEHANDLE notes[2] = {NULLHANDLE, NULLHANDLE};
  const char* const words[2] = {"Header words", "Footer words"};
  std::vector<std::unique_ptr<VexilRTItem>> items;
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(NoteCreate(db, &notes[k]), NOERROR);
    items.push_back(std::make_unique<VexilRTItem>(session_.get()));
    items[k]->CreateBackend(notes[k], "Body", 1);
    ASSERT_NE(items[k]->defaultChunk, nullptr);
    items[k]->defaultChunk->AppendText(words[k], static_cast<WORD>(std::strlen(words[k])), nullptr);
  }
  const std::string page = out_ + "/framed.html";
  ASSERT_EQ(c->ExportToHTML(page.c_str(), nullptr, "Capsule=Yes", 0, nullptr, items[0].get(),
                            items[1].get()),
            1)
      << c->status;
  const std::string text = Check("html", page)["text"].get<std::string>();
  const std::size_t header = text.find(words[0]);
  const std::size_t footer = text.find(words[1]);
  ASSERT_NE(header, std::string::npos) << text;
  ASSERT_NE(footer, std::string::npos) << text;
  EXPECT_LT(header, text.find(kBodies[0]));
  EXPECT_GT(footer, text.find(kBodies[2]));
  EXPECT_EQ(text.find("$hNote="), std::string::npos) << text;
  items.clear();
  for (NOTEHANDLE note : notes) NoteClose(note);
}

// A folder that takes no file: every save fails, the export goes on to the
// last document, names each in the log and does not report success.
TEST_F(ArchiveExportTest, ReadOnlyFolderIsAFailure) {
  const std::string source = data_.File("source");
  fs::create_directories(source);
  testing::ReadOnlyOver read_only(source, out_);
  if (!read_only.mounted()) GTEST_SKIP() << "no read-only mount here";
  VexilCollection* c = Three();
  testing::LogCapture log;
  const std::string page = out_ + "/pages.html";
  EXPECT_EQ(c->ExportToHTML(page.c_str(), nullptr, "Capsule=2", 0), 0);
  EXPECT_NE(c->status, 0);
  EXPECT_EQ(c->EntriesProcessed, 3u);
  for (int k = 1; k <= 3; ++k)
    EXPECT_TRUE(log.Contains(UnidText(kDb, k) + " processed with errors")) << log.Text();
  EXPECT_TRUE(fs::is_empty(out_));
}

// The marker texts, byte for byte, at the ends of the collection and by
// image limit, kind and generation.
TEST_F(ArchiveExportTest, OpeningMarkerTexts) {
  VexilCollection* c = Three();
  ASSERT_EQ(c->Count, 3u);
  const std::string unid = UnidText(kDb, 1);
  const UNID u = Unid(kDb, 1);
  struct Case {
    DWORD n;
    DWORD closes;
    DWORD limit;
    WORD kind;
    const char* closer;
    const char* expected;  // after "[<!--$hDB=5$unid=<unid>-->"
  };
  const std::string nav_cid =
      "<img src=\"cid:_a_capsulenavbar\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" "
      "border=\"0\" align='top' usemap=\"#capsulemap";
  const Case cases[] = {
      {1, 0, 0, 1, "",
       "<a name='capsuleDoc1'></a><img src=\"cid:_a_capsulenavbar\" height=\"24\" width=\"95\" "
       "alt=\"Capsule Nav Bar\" border=\"0\" align='top' usemap=\"#capsulemap1\"><span "
       "style=\"font-size: 16pt; font-family: Arial; \">1 / 3</span><map name=\"capsulemap1\" "
       "id=\"capsulemap1\"><area shape=\"rect\" coords=\"3,4,24,20\" alt=\"#1 (first)\" "
       "href=\"#capsuleDoc1\"><area shape=\"rect\" coords=\"25,4,46,20\" alt=\"#1\" "
       "href=\"#capsuleDoc1\"><area shape=\"rect\" coords=\"47,4,68,20\" alt=\"#2\" "
       "href=\"#capsuleDoc2\"><area shape=\"rect\" coords=\"69,4,90,20\" alt=\"#3 (last)\" "
       "href=\"#capsuleDoc3\"></map><div id='DcapsuleDoc1'>]"},
      {3, 2, 2175, 0, " /",
       "</div><!--capsuleDoc2--><hr width='100%' /><a name='capsuleDoc3'></a><img src=\"capsulenavbar.jpg\" height=\"24\" "
       "width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" align='top' usemap=\"#capsulemap3\" "
       "/><span style=\"font-size: 16pt; font-family: Arial; \">3 / 3</span><map "
       "name=\"capsulemap3\" id=\"capsulemap3\"><area shape=\"rect\" coords=\"3,4,24,20\" "
       "alt=\"#1 (first)\" href=\"#capsuleDoc1\" /><area shape=\"rect\" coords=\"25,4,46,20\" "
       "alt=\"#2\" href=\"#capsuleDoc2\" /><area shape=\"rect\" coords=\"47,4,68,20\" alt=\"#3\" "
       "href=\"#capsuleDoc3\" /><area shape=\"rect\" coords=\"69,4,90,20\" alt=\"#3 (last)\" "
       "href=\"#capsuleDoc3\" /></map><div id='DcapsuleDoc3'>]"},
  };
  for (const Case& k : cases) {
    ArchiveRun r;
    r.collection = c;
    r.imageLimit = k.limit;
    r.kind = k.kind;
    r.closer = k.closer;
    const std::string marker = ArchiveOpeningMarker(r, 5, u, k.n, k.closes);
    EXPECT_EQ(marker, "[<!--$hDB=5$unid=" + unid + "-->" + k.expected);
    EXPECT_TRUE(c->WroteContextMarker(marker));
  }
  // A limit of 2,176 or more embeds the picture as data, without the space
  // after "Arial;".
  ArchiveRun r;
  r.collection = c;
  r.imageLimit = 0xFFFFFFFFu;
  const std::string data = ArchiveOpeningMarker(r, 5, u, 2, 1);
  EXPECT_NE(data.find("<img src=\"data:image/jpeg;base64,/9j/"), std::string::npos);
  EXPECT_NE(data.find("font-family: Arial;\">2 / 3</span>"), std::string::npos);
  EXPECT_EQ(data.find(nav_cid), std::string::npos);
  const std::string closing = ArchiveClosingMarker(r, 5, u, 12);
  EXPECT_EQ(closing, "[<!--$hDB=5$unid=" + unid + "--></div><!--capsuleDoc12-->]");
  EXPECT_TRUE(c->WroteContextMarker(closing));
}

// Paths of another kind of file are refused before anything is written.
TEST_F(ArchiveExportTest, RefusedExtensions) {
  VexilCollection* c = Three();
  struct Case {
    int wrapper;  // 0 web archive, 1 mail archive, 2 HTML
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {0, "a.html", "ORSAN: Invalid extension '.html' for Web Archive file. Should be '.mht'"},
      {0, "a.eml", "ORSAN: Invalid extension '.eml' for Web Archive file. Should be '.mht'"},
      {1, "a.MHT", "ORSAN: Invalid extension '.MHT' for Mail Archive file. Should be '.eml'"},
      {1, "a.json", "ORSAN: Invalid extension '.json' for Mail Archive file. Should be '.eml'"},
      {2, "a.eml", "ORSAN: Invalid extension '.eml' for HTML file."},
      {2, "a.epub", "ORSAN: Invalid extension '.epub' for HTML file."},
  };
  for (const Case& k : cases) {
    testing::LogCapture log;
    const std::string path = out_ + "/" + k.file;
    int result = -1;
    if (k.wrapper == 0)
      result = c->ExportToWebArchive(path.c_str(), nullptr, nullptr, nullptr, 0, "", 0, nullptr,
                                     nullptr, nullptr);
    if (k.wrapper == 1)
      result = c->ExportToMailArchive(path.c_str(), nullptr, nullptr, nullptr, 0, "", 0, nullptr,
                                      nullptr, nullptr);
    if (k.wrapper == 2) result = c->ExportToHTML(path.c_str(), nullptr, "", 0);
    EXPECT_EQ(result, 0) << k.file;
    EXPECT_EQ(c->status, kArchiveBadArgument) << k.file;
    EXPECT_EQ(c->errorCode, kArchiveOwnCode) << k.file;
    EXPECT_TRUE(log.Contains(k.message)) << log.Text();
    EXPECT_TRUE(fs::is_empty(out_)) << k.file;
  }
  // The next export reports on itself: the refusal does not stay.
  const std::string page = out_ + "/after.html";
  EXPECT_EQ(c->ExportToHTML(page.c_str(), nullptr, "Capsule=Yes", 0), 1);
  EXPECT_EQ(c->status, 0);
}

// Left-out documents: 60 ids in ExcludeUNIDs= (the named document among
// the last), a resume point, and a resume point not in the collection.
TEST_F(ArchiveExportTest, ExcludedAndResumedDocuments) {
  VexilCollection* c = Three();
  std::string ids;
  for (int k = 0; k < 59; ++k) ids += UnidText(99, k + 1) + ",";
  ids += UnidText(kDb, 2);
  const std::string page = out_ + "/left.html";
  const std::string options = "Capsule=Yes ExcludeUNIDs=" + ids;
  ASSERT_EQ(c->ExportToHTML(page.c_str(), nullptr, options.c_str(), 0), 1);
  const json left = Check("html", page);
  std::string text = left["text"].get<std::string>();
  EXPECT_NE(text.find(kBodies[0]), std::string::npos);
  EXPECT_EQ(text.find(kBodies[1]), std::string::npos);
  EXPECT_NE(text.find(kBodies[2]), std::string::npos);
  for (const std::string& area : Strings(left["areas"]))
    EXPECT_TRUE(Has(Strings(left["names"]), area.substr(1))) << area;

  const std::string resumed = out_ + "/resumed.html";
  const std::string after = "Capsule=Yes ResumeAfterUNID=" + UnidText(kDb, 1);
  ASSERT_EQ(c->ExportToHTML(resumed.c_str(), nullptr, after.c_str(), 0), 1);
  const json found = Check("html", resumed);
  text = found["text"].get<std::string>();
  EXPECT_EQ(text.find(kBodies[0]), std::string::npos);
  EXPECT_NE(text.find(kBodies[1]), std::string::npos);
  EXPECT_EQ(Strings(found["names"]), (std::vector<std::string>{"capsuleDoc1", "capsuleDoc2"}));
  // The navigation counts the documents the capsule holds: its buttons name
  // its anchors.
  for (const std::string& area : Strings(found["areas"]))
    EXPECT_TRUE(Has(Strings(found["names"]), area.substr(1))) << area;
  EXPECT_NE(text.find("2 / 2"), std::string::npos) << text;

  // Nothing follows an id the collection does not hold: an empty capsule.
  const std::string none = out_ + "/none.html";
  const std::string missing = "Capsule=Yes ResumeAfterUNID=" + UnidText(99, 1);
  ASSERT_EQ(c->ExportToHTML(none.c_str(), nullptr, missing.c_str(), 0), 1);
  EXPECT_EQ(c->EntriesProcessed, 0u);
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// A link's target with its percent escapes read.
std::string Unescaped(const std::string& link) {
  std::string out;
  for (std::size_t i = 0; i < link.size(); ++i) {
    if (link[i] == '%' && i + 2 < link.size()) {
      out += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += link[i];
    }
  }
  return out;
}
int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The export log beside the output, named after it ("a.b.htm" gives
// "a.b.log"): its opening and closing lines, and per document the lines
// its level asks for.
TEST_F(ArchiveExportTest, ExportLogByLevel) {
  struct Case {
    const char* options;
    int about;      // "About to process" lines
    int processed;  // "processed" lines
    bool appended;  // a second export adds to the log
  };
  const Case cases[] = {
      {"Logging=All", 3, 3, false},
      {"Logging=Errors", 0, 0, false},
      {"Logging=Yes AppendLog=Yes", 6, 6, true},
  };
  for (const Case& k : cases) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    VexilCollection* c = Three();
    const std::string page = out_ + "/a.b.htm";
    const std::string options = std::string("Capsule=2 ") + k.options;
    ASSERT_EQ(c->ExportToHTML(page.c_str(), nullptr, options.c_str(), 0), 1) << k.options;
    if (k.appended) ASSERT_EQ(c->ExportToHTML(page.c_str(), nullptr, options.c_str(), 0), 1);
    EXPECT_EQ(c->exportLog, nullptr);
    const std::string log = ReadAll(out_ + "/a.b.log");
    EXPECT_EQ(log.rfind("Opened log file '" + out_ + "/a.b.log' for export to HTML at ", 0), 0u)
        << log;
    EXPECT_EQ(Occurrences(log, std::string(50, '-') + "\n"), k.appended ? 4 : 2) << log;
    EXPECT_EQ(Occurrences(log, "Completed processing: "), k.appended ? 2 : 1) << log;
    EXPECT_EQ(Occurrences(log, ": About to process\n"), k.about) << log;
    EXPECT_EQ(Occurrences(log, "): processed"), k.processed) << log;
    for (int d = 1; d <= 3 && k.about > 0; ++d)
      EXPECT_NE(log.find(UnidText(kDb, d) + ": About to process"), std::string::npos) << log;
  }
  // A file export without a path writes no log, and says so.
  VexilCollection* c = Three();
  testing::LogCapture log;
  std::vector<char> buffer(kArchiveBufferSize, '\0');
  unsigned long length = kArchiveBufferSize;
  c->SaveAsMIMEInternal(nullptr, 0, nullptr, nullptr, nullptr, 0, "Capsule=Yes Logging=All", 0,
                        buffer.data(), &length, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0);
  EXPECT_TRUE(log.Contains("writes no log: the export has no output path")) << log.Text();
}

// UniqueIDFormula= names each document's output (and its contents entry)
// with one file-name part beside the others; a result that names no file
// leaves the universal id.
TEST_F(ArchiveExportTest, UniqueIdFormulaNamesOneFileBesideTheOthers) {
  struct Case {
    const char* formula;
    std::vector<std::string> names;  // for documents 1 to 3; "" = the universal id
  };
  const Case cases[] = {
      {"Subject", {"Memo 1", "Memo 2", "Memo 3"}},
      {"\"../x\" + @Right(Subject; 1)", {"x1", "x2", "x3"}},
      {"\"sub/\" + Subject + \"/\"", {"sub_Memo 1_", "sub_Memo 2_", "sub_Memo 3_"}},
      {"@If(Subject = \"Memo 2\"; \"..\"; Subject = \"Memo 3\"; \".\"; \"\")", {"", "", ""}},
  };
  for (const Case& k : cases) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    VexilCollection* c = Three();
    const std::string page = out_ + "/named.html";
    const std::string options =
        std::string("IncludeTOC=Yes Logging=All UniqueIDFormula='") + k.formula + "'";
    ASSERT_EQ(c->ExportToHTML(page.c_str(), nullptr, options.c_str(), 0), 1) << k.formula;
    const auto links = Strings(Check("html", page)["links"]);
    ASSERT_EQ(links.size(), 3u) << k.formula;
    for (int d = 0; d < 3; ++d) {
      const std::string base = k.names[d].empty() ? UnidText(kDb, d + 1) : k.names[d];
      EXPECT_EQ(Unescaped(links[d]), "named_" + base + ".html") << k.formula;
      const std::string file = out_ + "/named_" + base + ".html";
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_NE(Check("html", file)["text"].get<std::string>().find(kBodies[d]),
                std::string::npos);
      if (!k.names[d].empty())
        EXPECT_NE(ReadAll(out_ + "/named.log")
                      .find(UnidText(kDb, d + 1) + ": About to process as '" + base + "'"),
                  std::string::npos);
    }
    // Nothing was written outside the output folder.
    EXPECT_FALSE(fs::exists(fs::path(out_).parent_path() / "x1.html"));
  }
}

// Progress every n documents and at the end, to the host and the log.
TEST_F(ArchiveExportTest, ProgressReports) {
  VexilCollection* c = Three();
  testing::LogCapture log;
  const std::string page = out_ + "/progress.html";
  ASSERT_EQ(c->ExportToHTML(page.c_str(), nullptr, "Capsule=Yes ReportInterval=2", 0), 1);
  EXPECT_TRUE(log.Contains("2 of 3 documents rendered to HTML after ")) << log.Text();
  EXPECT_TRUE(log.Contains("seconds this interval [form: Memo]")) << log.Text();
  EXPECT_FALSE(log.Contains("1 of 3 documents rendered")) << log.Text();
  EXPECT_TRUE(log.Contains("3 of 3 documents rendered to HTML")) << log.Text();
}

// Contents of a collection with two levels of categories: a page per
// category, headed by its values, linking to its documents' files, and
// the table of the categories at the output path linking to the pages.
TEST_F(ArchiveExportTest, CategoryContents) {
  json docs = json::array();
  const char* const cat1[] = {"Alpha", "Alpha", "", "Omega"};
  const char* const cat2[] = {"One", "Two", "Lone", ""};
  for (int k = 0; k < 4; ++k) {
    const std::string cdt = "cat" + std::to_string(k) + ".cdt";
    testing::WriteFile(data_.File(cdt), "PARAGRAPH\nTEXT FontID=0x0A000001 \"Category body " +
                                            std::to_string(k + 1) + "\"\n");
    docs.push_back(Doc(9, k + 1,
                       {TextItem("Form", "Memo"), TextItem("Subject", "Doc " + std::to_string(k + 1)),
                        TextItem("C1", cat1[k]), TextItem("C2", cat2[k]),
                        {{"name", "Body"}, {"cdtext", cdt}}}));
  }
  MakeDb(9, docs);
  VexilCollection* c = NewCollection();
  for (int k = 1; k <= 4; ++k) ASSERT_EQ(c->AddDoc("", "db9.nsf", UnidText(9, k).c_str()), 1);
  const std::string page = out_ + "/report.htm";
  ASSERT_EQ(c->ExportToHTML(page.c_str(), nullptr,
                            "Capsule=2 IncludeTOC=Yes Title=Subject Category1=C1 Category2=C2 "
                            "Cat1Sort=Yes Cat2Sort=Yes",
                            0),
            1)
      << c->status;
  ASSERT_NE(c->firstCategory, nullptr);
  // The table: every link leads to a page; every page's links lead to a
  // document's file that holds its body.
  const json table = Check("html", page);
  const auto pages = Strings(table["links"]);
  ASSERT_FALSE(pages.empty()) << table.dump();
  std::vector<std::string> headings;
  int documents = 0;
  for (const std::string& link : pages) {
    const fs::path file = fs::path(out_) / link;
    ASSERT_TRUE(fs::exists(file)) << link;
    EXPECT_EQ(link.rfind("report_toc", 0), 0u) << link;
    const json found = Check("html", file.string());
    headings.push_back(found["text"].get<std::string>());
    for (const std::string& doc : Strings(found["links"])) {
      ASSERT_TRUE(fs::exists(fs::path(out_) / doc)) << doc;
      EXPECT_NE(Check("html", (fs::path(out_) / doc).string())["text"].get<std::string>().find(
                    "Category body"),
                std::string::npos);
      ++documents;
    }
  }
  // The document without a first-level value belongs to no category.
  EXPECT_EQ(documents, 3) << table.dump();
  const std::string all = [&] {
    std::string t;
    for (const std::string& h : headings) t += h + "|";
    return t;
  }();
  EXPECT_NE(all.find("Contents - Alpha / One"), std::string::npos) << all;
  EXPECT_NE(all.find("Contents - Alpha / Two"), std::string::npos) << all;
  EXPECT_NE(all.find("Contents - Omega"), std::string::npos) << all;
  // "Alpha" stands once in the table, as text, its second levels as links.
  const std::string text = table["text"].get<std::string>();
  EXPECT_EQ(Occurrences(text, "Alpha"), 1) << text;
  EXPECT_TRUE(Has(Strings(table["links"]), "report_toc1.htm")) << table.dump();
}

// A capsule carries its own table of contents: links to the anchors of
// its documents, in front of them.
TEST_F(ArchiveExportTest, CapsuleContentsLinkToAnchors) {
  VexilCollection* c = Three();
  const std::string page = out_ + "/withtoc.html";
  ASSERT_EQ(c->ExportToHTML(page.c_str(), nullptr, "Capsule=Yes IncludeTOC=Yes", 0), 1)
      << c->status;
  const json found = Check("html", page);
  const auto links = Strings(found["links"]);
  EXPECT_EQ(links, (std::vector<std::string>{"#capsuleDoc1", "#capsuleDoc2", "#capsuleDoc3"}))
      << found.dump() << ReadAll(page);
  const auto names = Strings(found["names"]);
  for (const std::string& link : links) EXPECT_TRUE(Has(names, link.substr(1))) << link;
  const std::string text = found["text"].get<std::string>();
  EXPECT_LT(text.find("Table of Contents"), text.find(kBodies[0])) << text;
  EXPECT_LT(text.find("Memo 3"), text.find(kBodies[0])) << text;
  EXPECT_FALSE(fs::exists(out_ + "/withtoc_" + UnidText(kDb, 1) + ".html"));
}

// Forms: a document is rendered through the form found for it (the kind's
// suffix first), its field values where the form shows them; separate
// pages whose form rendering fails (a form listing a field it holds no
// field record of) are saved from their own Body, with a log line;
// NativeRender=Yes renders them through the platform.
TEST_F(ArchiveExportTest, DocumentsThroughTheirForms) {
  const std::string heading = "PARAGRAPH\nTEXT FontID=0x0A000001 \"Form heading words\"\n";
  testing::WriteFile(data_.File("form.cdt"),
                     heading +
                         "PARAGRAPH\nFIELD DataType=1280 FontID=0x0A000001 NameLength=7 "
                         "\"Subject\"\nPARAGRAPH\nFIELD DataType=1 FontID=0x0A000001 "
                         "NameLength=4 \"Body\"\n");
  testing::WriteFile(data_.File("listed.cdt"), heading);
  json docs = json::array();
  docs.push_back({{"class", "form"},
                  {"items", {TextItem("$TITLE", "Memo-HTML"), {{"name", "$Body"}, {"cdtext", "form.cdt"}}}}});
  docs.push_back({{"class", "form"},
                  {"items",
                   {TextItem("$TITLE", "Listed"), {{"name", "$Body"}, {"cdtext", "listed.cdt"}},
                    {{"name", "$FIELDS"}, {"textlist", {"Subject", "Body"}}}}}});
  const char* const forms[] = {"Memo", "Other", "Listed"};
  for (int k = 0; k < 3; ++k) {
    const std::string cdt = "fbody" + std::to_string(k) + ".cdt";
    testing::WriteFile(data_.File(cdt), std::string("PARAGRAPH\nTEXT FontID=0x0A000001 \"") +
                                            kBodies[k] + "\"\n");
    docs.push_back(Doc(10, k + 1,
                       {TextItem("Form", forms[k]),
                        TextItem("Subject", "Formed " + std::to_string(k + 1)),
                        {{"name", "Body"}, {"cdtext", cdt}}}));
  }
  MakeDb(10, docs);
  VexilCollection* c = NewCollection();
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(c->AddDoc("", "db10.nsf", UnidText(10, k).c_str()), 1);

  // Separate pages: every page holds its document's text; the document of
  // form Memo shows the form's words and its own values in the form's order.
  testing::LogCapture log;
  const std::string pages = out_ + "/formed.html";
  ASSERT_EQ(c->ExportToHTML(pages.c_str(), nullptr, "Capsule=2", 0), 1) << c->status;
  EXPECT_FALSE(log.Contains(UnidText(10, 1) + " could not be rendered")) << log.Text();
  EXPECT_TRUE(log.Contains(UnidText(10, 2) + " has no form to render with")) << log.Text();
  EXPECT_TRUE(log.Contains(UnidText(10, 3) + " could not be rendered through its form"))
      << log.Text();
  EXPECT_TRUE(log.Contains("item Subject; its value would be left out")) << log.Text();
  for (int k = 0; k < 3; ++k) {
    const std::string file = out_ + "/formed_" + UnidText(10, k + 1) + ".html";
    EXPECT_NE(Check("html", file)["text"].get<std::string>().find(kBodies[k]), std::string::npos);
  }
  {
    const std::string text =
        Check("html", out_ + "/formed_" + UnidText(10, 1) + ".html")["text"].get<std::string>();
    const size_t words = text.find("Form heading words");
    const size_t subject = text.find("Formed 1");
    ASSERT_NE(words, std::string::npos) << text;
    ASSERT_NE(subject, std::string::npos) << text;
    EXPECT_LT(words, subject) << text;
    EXPECT_LT(subject, text.find(kBodies[0])) << text;
  }
  // Natively, the document of form Memo shows its form.
  const std::string native = out_ + "/native.html";
  ASSERT_EQ(c->ExportToHTML(native.c_str(), nullptr, "Capsule=2 NativeRender=Yes", 0), 1)
      << c->status;
  EXPECT_NE(Check("html", out_ + "/native_" + UnidText(10, 1) + ".html")["text"]
                .get<std::string>()
                .find("Form heading words"),
            std::string::npos);
  // The document whose form does not exist shows through the database's
  // default form, as the platform renders it.
  EXPECT_FALSE(
      Check("html", out_ + "/native_" + UnidText(10, 2) + ".html")["text"].get<std::string>().empty());
}

// A document whose Body is MIME shows its content wherever it goes: in a
// capsule and through native rendering (which copy rich text alone) as in
// a page of its own. A MIME Body that cannot be made rich text is a
// failure of the export, named in the log: the capsule is not written, a
// separate document gets no output, the others theirs.
TEST_F(ArchiveExportTest, MimeBodiesShowOrFailTheExport) {
  const auto mime = [](const std::string& type, const std::string& body) {
    return json{{"name", "Body"},
                {"mime",
                 {{"headers", "MIME-Version: 1.0\r\nContent-Type: " + type + "; charset=UTF-8\r\n\r\n"},
                  {"body", body}}}};
  };
  MakeDb(12, json::array({Doc(12, 1, {TextItem("Form", "Memo"), TextItem("Subject", "Rich"),
                                      {{"name", "Body"}, {"cdtext", "body0.cdt"}}}),
                          Doc(12, 2, {TextItem("Form", "Memo"), TextItem("Subject", "Mime"),
                                      mime("text/html", "<p>Mime body words</p>")}),
                          // No text a rich-text body could hold.
                          Doc(12, 3, {TextItem("Form", "Memo"), TextItem("Subject", "Invitation"),
                                      mime("text/calendar", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")})}));
  struct Case {
    int wrapper;  // 0 HTML, 1 web archive, 2 mail archive
    const char* options;
    bool capsule;
  };
  const Case cases[] = {
      {0, "Capsule=Yes", true},
      {1, "Capsule=Yes IncludeTOC=Yes", true},
      {2, "Capsule=Yes", true},
      {0, "Capsule=2 NativeRender=Yes", false},
      {1, "Capsule=2", false},
  };
  const char* const exts[] = {".html", ".mht", ".eml"};
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    for (const bool unreadable : {false, true}) {
      const std::string dir = out_ + "/" + std::to_string(++round);
      fs::create_directories(dir);
      const std::string path = dir + "/m" + exts[k.wrapper];
      VexilCollection* c = NewCollection();
      for (int d = 1; d <= (unreadable ? 3 : 2); ++d)
        ASSERT_EQ(c->AddDoc("", "db12.nsf", UnidText(12, d).c_str()), 1);
      testing::LogCapture log;
      int result = 0;
      if (k.wrapper == 0) result = c->ExportToHTML(path.c_str(), nullptr, k.options, 0);
      if (k.wrapper == 1)
        result = c->ExportToWebArchive(path.c_str(), nullptr, nullptr, nullptr, 0, k.options, 0,
                                       nullptr, nullptr, nullptr);
      if (k.wrapper == 2)
        result = c->ExportToMailArchive(path.c_str(), nullptr, nullptr, nullptr, 0, k.options, 0,
                                        nullptr, nullptr, nullptr);
      const auto file_of = [&](int d) {
        return k.capsule ? path : dir + "/m_" + UnidText(12, d) + exts[k.wrapper];
      };
      if (!unreadable) {
        ASSERT_EQ(result, 1) << c->status << log.Text();
        for (int d = 1; d <= 2; ++d) {
          const json found = Check(k.wrapper == 0 ? "html" : "mime", file_of(d));
          EXPECT_TRUE(found["defects"].empty()) << found.dump();
          EXPECT_NE(found["text"].get<std::string>().find(d == 1 ? kBodies[0] : "Mime body words"),
                    std::string::npos)
              << d << " " << found["text"];
        }
        continue;
      }
      EXPECT_EQ(result, 0);
      EXPECT_NE(c->status, 0);
      EXPECT_TRUE(log.Contains("the MIME Body of document " + UnidText(12, 3) +
                               " cannot be made rich text"))
          << log.Text();
      EXPECT_TRUE(log.Contains(UnidText(12, 3) + " processed with errors") ||
                  log.Contains("document " + UnidText(12, 3) +
                               " could not be rendered into the capsule"))
          << log.Text();
      if (k.capsule) {
        EXPECT_FALSE(fs::exists(path));  // not written without one of its documents
      } else {
        EXPECT_FALSE(fs::exists(file_of(3)));
        for (int d = 1; d <= 2; ++d) EXPECT_TRUE(fs::exists(file_of(d))) << d;
      }
    }
  }
}

// The names of the outputs: the output path cut at the last "." of its
// file name (a path without one gives ".html" pages), a collection prefix
// (honoured only in an option text the export may extend), a
// subdirectory named after the output; the table of contents links to
// each file where it lies.
TEST_F(ArchiveExportTest, OutputNamesByPathAndOptions) {
  struct Case {
    const char* path;  // below the output folder
    const char* options;
    bool measured;        // optionsLength 0: the export may extend the text
    const char* pattern;  // a document's output ("%s": its universal id)
    const char* link;     // its entry in the table of contents at the path
  };
  const Case cases[] = {
      {"report", "IncludeTOC=Yes", true, "report_%s.html", "report_%s.html"},
      {"a.b.xhtml", "IncludeTOC=Yes", true, "a.b_%s.xhtml", "a.b_%s.xhtml"},
      {"dir.x/page", "IncludeTOC=Yes", true, "dir.x/page_%s.html", "page_%s.html"},
      {"r.htm", "IncludeTOC=Yes CollectionPrefix=pre", true, "pre_%s.htm", "pre_%s.htm"},
      {"r.htm", "IncludeTOC=Yes CollectionPrefix=pre", false, "r_%s.htm", "r_%s.htm"},
      {"s.htm", "IncludeTOC=Yes UseSubdirectory=Yes", true, "s/%s.htm", "s/%s.htm"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.path) + " " + k.options + (k.measured ? "" : " (length given)"));
    fs::remove_all(out_);
    fs::create_directories(out_ + "/dir.x");
    VexilCollection* c = Three();
    const std::string path = out_ + "/" + k.path;
    ASSERT_EQ(c->ExportToHTML(path.c_str(), nullptr, k.options,
                              k.measured ? 0 : static_cast<WORD>(std::strlen(k.options))),
              1)
        << c->status;
    std::vector<std::string> args = {QV_ARCHIVE_CHECKER, "files", path};
    for (int d = 0; d < 3; ++d) {
      char name[128];
      std::snprintf(name, sizeof name, k.pattern, UnidText(kDb, d + 1).c_str());
      args.push_back(out_ + "/" + name);
      ASSERT_TRUE(fs::exists(args.back())) << args.back();
    }
    const testing::ProgramRun read = testing::RunProgram(testing::Python(), args);
    ASSERT_EQ(read.code, 0) << read.err;
    const json found = json::parse(read.out);
    const auto links = Strings(found[path]["links"]);
    ASSERT_EQ(links.size(), 3u) << ReadAll(path);
    for (int d = 0; d < 3; ++d) {
      EXPECT_NE(found[args[3 + d]]["text"].get<std::string>().find(kBodies[d]), std::string::npos);
      char name[128];
      std::snprintf(name, sizeof name, k.link, UnidText(kDb, d + 1).c_str());
      EXPECT_EQ(Unescaped(links[d]), name);
      EXPECT_TRUE(fs::exists(fs::path(path).parent_path() / Unescaped(links[d]))) << links[d];
    }
  }
}

// A composition that cannot be written into the scratch note leaves that
// document without output (named in the log, the export not a success);
// the next documents get a new scratch note and their pages.
TEST_F(ArchiveExportTest, FailedCompositionCloseLeavesTheNextDocumentsTheirPages) {
  // The first memo's records fill more than one stored item, the others'
  // one: closes that fail after one item fail the first document alone.
  std::string big = "PARAGRAPH\n";
  for (int i = 0; i < 500; ++i)
    big += "TEXT FontID=0x0A000001 \"Long line " + std::to_string(i) + " " +
           std::string(90, 'x') + "\"\n";
  testing::WriteFile(data_.File("big.cdt"), big);
  MakeDb(13, json::array({Doc(13, 1, {TextItem("Form", "Memo"), {{"name", "Body"}, {"cdtext", "big.cdt"}}}),
                          Doc(13, 2, {TextItem("Form", "Memo"), {{"name", "Body"}, {"cdtext", "body1.cdt"}}}),
                          Doc(13, 3, {TextItem("Form", "Memo"), {{"name", "Body"}, {"cdtext", "body2.cdt"}}})}));
  VexilCollection* c = NewCollection();
  for (int d = 1; d <= 3; ++d) ASSERT_EQ(c->AddDoc("", "db13.nsf", UnidText(13, d).c_str()), 1);
  struct CloseFailures {
    CloseFailures() { RichTextFailCloseAfter(1); }
    ~CloseFailures() { RichTextFailCloseAfter(-1); }
  };
  testing::LogCapture log;
  const std::string page = out_ + "/native.html";
  int result = 0;
  {
    CloseFailures failing;
    result = c->ExportToHTML(page.c_str(), nullptr, "Capsule=2 NativeRender=Yes", 0);
  }
  EXPECT_EQ(result, 0);
  EXPECT_NE(c->status, 0);
  EXPECT_TRUE(log.Contains(UnidText(13, 1) + " processed with errors")) << log.Text();
  EXPECT_FALSE(fs::exists(out_ + "/native_" + UnidText(13, 1) + ".html"));
  for (int d = 2; d <= 3; ++d) {
    const std::string file = out_ + "/native_" + UnidText(13, d) + ".html";
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_NE(Check("html", file)["text"].get<std::string>().find(kBodies[d - 1]),
              std::string::npos);
  }
}

// A view read as it is walked: the table of contents walks it to its end,
// and the documents' walk starts it again at its first entry, so every
// document has its output.
TEST_F(ArchiveExportTest, ALateBoundViewIsWalkedWholeEachTime) {
  json notes = json::array();
  for (int k = 0; k < 3; ++k)
    notes.push_back(Doc(14, k + 1,
                        {TextItem("Form", "Memo"), TextItem("Subject", "Viewed " + std::to_string(k + 1)),
                         {{"name", "Body"}, {"cdtext", "body" + std::to_string(k) + ".cdt"}}}));
  notes.push_back({{"class", "view"}, {"title", "By Subject"},
                   {"view", {{"columns", {{{"item", "Subject"}, {"title", "S"}, {"sorted", true}}}}}}});
  MakeDb(14, notes);
  struct Case {
    const char* options;
    bool capsule;
  };
  for (const Case& k : {Case{"Capsule=2 IncludeTOC=Yes", false}, Case{"Capsule=Yes IncludeTOC=Yes", true}}) {
    SCOPED_TRACE(k.options);
    fs::remove_all(out_);
    fs::create_directories(out_);
    VexilCollection* c = NewCollection();
    ASSERT_EQ(c->AddByView(nullptr, "db14.nsf", "By Subject", nullptr, "LateBinding=Yes"), 3u);
    ASSERT_EQ(c->firstDoc->flags, kDocNodeView);
    const std::string page = out_ + "/viewed.html";
    ASSERT_EQ(c->ExportToHTML(page.c_str(), nullptr, k.options, 0), 1) << c->status;
    const json found = Check("html", page);
    const auto links = Strings(found["links"]);
    ASSERT_EQ(links.size(), 3u) << found.dump();
    const std::string text = found["text"].get<std::string>();
    for (int d = 0; d < 3; ++d) {
      if (k.capsule) {
        EXPECT_NE(text.find(kBodies[d]), std::string::npos) << text;
        EXPECT_TRUE(Has(Strings(found["names"]), links[d].substr(1))) << links[d];
      } else {
        const std::string file = out_ + "/viewed_" + UnidText(14, d + 1) + ".html";
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_NE(Check("html", file)["text"].get<std::string>().find(kBodies[d]),
                  std::string::npos);
      }
    }
  }
}

// The navigation picture of a capsule: embedded as data when DataImages=
// allows its 2,176 characters of base64 text, else named beside the page;
// DataImages= counts only in an option text the export may extend.
TEST_F(ArchiveExportTest, NavigationPictureByImageLimit) {
  struct Case {
    const char* options;
    bool measured;  // optionsLength 0
    bool data;      // the picture embedded
  };
  const Case cases[] = {
      {"Capsule=Yes", true, false},
      {"Capsule=Yes DataImages=Yes", true, true},       // 8,192
      {"Capsule=Yes DataImages=100", true, false},      // at least 256
      {"Capsule=Yes DataImages=2175", true, false},
      {"Capsule=Yes DataImages=2176", true, true},
      {"Capsule=Yes DataImages=maximum", true, true},   // "Max...": all
      {"Capsule=Yes DataImages=No", true, false},
      {"Capsule=Yes DataImages=Yes", false, false},     // the length given
  };
  VexilCollection* c = Three();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.options) + (k.measured ? "" : " (length given)"));
    std::vector<char> buffer(kArchiveBufferSize, '\0');
    unsigned long length = kArchiveBufferSize;
    c->GenerateHTML(nullptr, k.options, k.measured ? 0 : static_cast<WORD>(std::strlen(k.options)),
                    buffer.data(), &length, nullptr, nullptr, nullptr);
    ASSERT_EQ(c->status, 0);
    const std::string page(buffer.data() + 8);
    // (The writer breaks its lines at blanks: the attribute is matched
    // alone.)
    EXPECT_EQ(Occurrences(page, "src=\"data:image/jpeg;base64,"), k.data ? 3 : 0);
    EXPECT_EQ(Occurrences(page, "src=\"capsulenavbar.jpg\""), k.data ? 0 : 3);
  }
}

// A collection without documents writes nothing, and reports no failure.
TEST_F(ArchiveExportTest, AnEmptyCollectionWritesNothing) {
  VexilCollection* c = NewCollection();
  const std::string page = out_ + "/empty.html";
  EXPECT_EQ(c->ExportToHTML(page.c_str(), nullptr, "Capsule=2 IncludeTOC=Yes Logging=All", 0), 1);
  EXPECT_EQ(c->status, 0);
  EXPECT_EQ(c->EntriesProcessed, 0u);
  EXPECT_FALSE(fs::exists(page));
  for (const auto& e : fs::directory_iterator(out_))
    EXPECT_EQ(e.path().extension(), ".log") << e.path();
  EXPECT_EQ(ReadAll(out_ + "/empty.log").find("About to process"), std::string::npos);
}

// The form cache of a slot: the lookup names, the colour default and the
// background picture's note id.
TEST_F(ArchiveExportTest, RenderFormHandleLookups) {
  json notes = json::array();
  notes.push_back({{"class", "form"}, {"items", {TextItem("$TITLE", "Memo")}}});
  notes.push_back({{"class", "form"},
                   {"items", {TextItem("$TITLE", "Web Memo"), TextItem("$Background", "x")}}});
  notes.push_back(Doc(11, 1, {TextItem("Form", "Memo")}));
  MakeDb(11, notes);
  struct Case {
    const char* renderFormName;  // null: none
    const char* form;
    const char* suffix;
    bool found;
    bool pictureId;
  };
  const Case cases[] = {
      {nullptr, "Memo", "-HTML", true, false},    // "Memo-HTML" missing: "Memo"
      {"Web *", "Memo", "-HTML", true, true},     // "Web Memo"
      {"Web *", "Nothing", "", false, false},     // neither "Web Nothing" nor "Nothing"
      {nullptr, "", "", false, false},            // no name at all
  };
  for (const Case& k : cases) {
    VexilCollection* c = NewCollection();
    ASSERT_EQ(c->AddDoc("", "db11.nsf", UnidText(11, 1).c_str()), 1);
    ASSERT_EQ(c->GetAvailableDatabase(&c->firstDoc->link.replicaId, 1), 1);
    if (k.renderFormName != nullptr) {
      c->renderFormName = new char[std::strlen(k.renderFormName) + 1];
      std::strcpy(c->renderFormName, k.renderFormName);
    }
    for (int round = 0; round < 2; ++round) {  // the second from the cache
      char colour[8] = "";
      char id[16] = "";
      const DWORD form = c->RenderFormHandle(k.form, k.suffix, colour, id);
      EXPECT_EQ(form != 0, k.found) << k.form << " " << round;
      EXPECT_STREQ(colour, "#ffffff");
      EXPECT_EQ(id[0] != '\0', k.pictureId) << k.form << " " << round;
    }
  }
}

// The attachment methods store the whole output as a file attachment of
// the note the options name; handles that name nothing, or an export that
// would leave several outputs in one block, attach nothing.
TEST_F(ArchiveExportTest, ExportsStoredAsAttachments) {
  VexilCollection* c = Three();
  ASSERT_EQ(c->GetAvailableDatabase(&c->firstDoc->link.replicaId, 1), 1);
  const DBHANDLE db = c->databaseHandle[c->currentSlot];
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  const std::string handles = " AttachDBHandle=" + std::to_string(db) +
                              " AttachNoteHandle=" + std::to_string(note);
  testing::LogCapture log;
  const std::string html_options = "Capsule=Yes" + handles;
  EXPECT_EQ(c->ExportToHTMLAttachment((out_ + "/pages.html").c_str(), nullptr,
                                      html_options.c_str(), 0, nullptr, nullptr, nullptr),
            1)
      << c->status;
  EXPECT_TRUE(log.Contains(": attached file '" + out_ + "/pages.html' with length ")) << log.Text();
  const std::string mht_options = "Capsule=Yes" + handles;
  EXPECT_EQ(c->ExportToWebArchiveAttachment((out_ + "/pages.mht").c_str(), nullptr, nullptr,
                                            nullptr, 0, mht_options.c_str(), 0, nullptr, nullptr,
                                            nullptr),
            1)
      << c->status;
  EXPECT_TRUE(fs::is_empty(out_)) << "an attachment export writes no file";

  // Refusals: handles naming nothing, a note of another database, several
  // outputs for one attachment.
  const std::string none = "Capsule=Yes AttachDBHandle=999 AttachNoteHandle=12345";
  const std::string several = std::string("Capsule=2") + handles;
  for (const std::string& options : {none, several}) {
    testing::LogCapture refused;
    EXPECT_EQ(c->ExportToHTMLAttachment((out_ + "/x.html").c_str(), nullptr, options.c_str(), 0,
                                        nullptr, nullptr, nullptr),
              0)
        << options;
    EXPECT_NE(c->status, 0) << options;
    EXPECT_TRUE(refused.Contains("failed to attach file")) << refused.Text();
  }

  // The note read back holds both files: each reads as a page with every
  // document's text.
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  c->CloseAllDatabases();
  const testing::ProgramRun run = testing::RunQvdb({"export-json", data_.File("db7.nsf")});
  ASSERT_EQ(run.code, 0) << run.err;
  const json exported = json::parse(run.out);
  int files = 0;
  for (const json& n : exported["notes"]) {
    if (!n.contains("items")) continue;
    for (const json& item : n["items"]) {
      if (item["name"] != "$FILE" || !item.contains("data")) continue;
      std::string bytes;
      ASSERT_TRUE(Base64Decode(item["data"].get<std::string>(), &bytes));
      const bool mime = bytes.find("MIME-Version:") != std::string::npos;
      const std::string file = data_.File("back" + std::to_string(files) + (mime ? ".mht" : ".html"));
      testing::WriteFile(file, bytes);
      const json found = Check(mime ? "mime" : "html", file);
      if (mime) EXPECT_TRUE(found["defects"].empty()) << found.dump();
      for (const char* body : kBodies)
        EXPECT_NE(found["text"].get<std::string>().find(body), std::string::npos) << file;
      ++files;
    }
  }
  EXPECT_EQ(files, 2) << run.out.substr(0, 2000);
}

}  // namespace
}  // namespace qv::collection_test
