// Single-file archives of a collection: the documents as one HTML page or
// web archive (the capsule, each document framed by its anchor, navigation
// bar and image map) or one page per document behind a table of contents.
// html5lib reads every page and Python's email every archive; every map
// area and table-of-contents link must resolve to an anchor or a file.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection/archive_run.h"
#include "collection_support.h"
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
  std::string text = Check("html", page)["text"].get<std::string>();
  EXPECT_NE(text.find(kBodies[0]), std::string::npos);
  EXPECT_EQ(text.find(kBodies[1]), std::string::npos);
  EXPECT_NE(text.find(kBodies[2]), std::string::npos);

  const std::string resumed = out_ + "/resumed.html";
  const std::string after = "Capsule=Yes ResumeAfterUNID=" + UnidText(kDb, 1);
  ASSERT_EQ(c->ExportToHTML(resumed.c_str(), nullptr, after.c_str(), 0), 1);
  const json found = Check("html", resumed);
  text = found["text"].get<std::string>();
  EXPECT_EQ(text.find(kBodies[0]), std::string::npos);
  EXPECT_NE(text.find(kBodies[1]), std::string::npos);
  EXPECT_EQ(Strings(found["names"]), (std::vector<std::string>{"capsuleDoc1", "capsuleDoc2"}));

  // Nothing follows an id the collection does not hold: an empty capsule.
  const std::string none = out_ + "/none.html";
  const std::string missing = "Capsule=Yes ResumeAfterUNID=" + UnidText(99, 1);
  ASSERT_EQ(c->ExportToHTML(none.c_str(), nullptr, missing.c_str(), 0), 1);
  EXPECT_EQ(c->EntriesProcessed, 0u);
}

// What is not built yet refuses the export with a log line, writing nothing.
TEST_F(ArchiveExportTest, OptionsNotBuiltAreRefused) {
  VexilCollection* c = Three();
  const char* const refused[] = {"Logging=All", "UniqueIDFormula='Subject'",
                                 "RenderWithForm=Other", "ReportInterval=1",
                                 "Capsule=Yes IncludeTOC=Yes"};
  for (const char* options : refused) {
    testing::LogCapture log;
    const std::string page = out_ + "/refused.html";
    EXPECT_EQ(c->ExportToHTML(page.c_str(), nullptr, options, 0), 0) << options;
    EXPECT_EQ(c->status, static_cast<WORD>(ERR_QV_NOT_IMPLEMENTED)) << options;
    EXPECT_TRUE(log.Contains("not implemented")) << options;
    EXPECT_TRUE(fs::is_empty(out_)) << options;
  }
  testing::LogCapture log;
  const std::string page = out_ + "/a.html";
  EXPECT_EQ(c->ExportToHTMLAttachment(page.c_str(), nullptr, "", 0, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(log.Contains("not implemented"));
  EXPECT_TRUE(fs::is_empty(out_));
}

}  // namespace
}  // namespace qv::collection_test
