// Archive exports of real documents: every DXL file of the notes-cd corpus
// imported by "qvdb import-dxl" (forms and documents), the documents
// exported as HTML pages, web archives and mail archives, one file or one
// per document, with and without a table of contents. html5lib finds each
// document's text (the first text of its Body's stored records, as "qvdb cd
// decode" reads them) on its page or in the capsule; Python's email reads
// each archive without defect and every cid: of its HTML names exactly one
// part. Every picture of an archive is a cid: one but those a mail names on
// the web (http:, https:), which stay as the mail names them. Headless
// Chromium loads each HTML page with no console error, every image drawn
// (but those web pictures, which need not load offline), and every link
// and map area of a page (but those to other places: notes:, http:, ...)
// names a file of the folder and an anchor of it. Separate documents whose
// form cannot render them yet are saved from their own Body, and the log
// says so. A document whose Body is MIME shows its text wherever it goes,
// or fails the export by name.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "collection_support.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

class ArchiveDxlTest : public CollectionTest {};

json Read(const std::vector<std::string>& args) {
  const testing::ProgramRun r = testing::RunProgram(testing::Python(), args);
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  return r.code == 0 ? json::parse(r.out) : json::object();
}

// The checker's facts of each file, read by one Python run ("files": a
// .mht or .eml read as a mail, any other file as a page).
std::vector<json> ReadEach(const std::vector<std::string>& files) {
  std::vector<std::string> args = {QV_ARCHIVE_CHECKER, "files"};
  args.insert(args.end(), files.begin(), files.end());
  const json all = Read(args);
  std::vector<json> facts;
  for (const std::string& f : files) {
    EXPECT_TRUE(all.contains(f)) << f;
    facts.push_back(all.contains(f) ? all[f] : json::object());
  }
  return facts;
}

TEST_F(ArchiveDxlTest, DxlDocumentsAsPagesAndArchives) {
  const std::vector<std::string> dxl = testing::CorpusDxlFiles({".xml"});
  if (dxl.empty()) GTEST_SKIP() << "corpus not present";
  const std::string db = data_.File("dxl.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", db}).code, 0);
  std::vector<std::string> import = {"import-dxl", db};
  import.insert(import.end(), dxl.begin(), dxl.end());
  const testing::ProgramRun imported = testing::RunQvdb(import);
  ASSERT_EQ(imported.code, 0) << imported.err;
  const testing::ProgramRun notes = testing::RunQvdb({"export-json", db});
  ASSERT_EQ(notes.code, 0) << notes.err;
  testing::WriteFile(data_.File("notes.json"), notes.out);
  // Universal id -> the text the document's page must show.
  const json texts = Read({QV_ARCHIVE_CHECKER, "body-texts", QVDB_BIN, data_.File("notes.json")});
  ASSERT_GE(texts.size(), 3u) << texts.dump();
  // The documents whose Body is MIME: exported on their own below.
  std::set<std::string> mime;
  const json stored = json::parse(notes.out);
  for (const json& n : stored["notes"])
    for (const json& item : n.value("items", json::array()))
      if (item["name"] == "Body" && item.contains("raw") && item["raw"].value("type", 0) == 0x19)
        mime.insert(n["unid"].get<std::string>());
  std::string excluded = " ExcludeUNIDs=";
  for (const std::string& unid : mime) excluded += unid + ",";

  struct Case {
    const char* name;
    const char* ext;  // html, mht or eml
    const char* options;
    bool capsule;
  };
  // The separate documents, then the capsules.
  const Case cases[] = {
      {"pages", "html", "Capsule=2", false},
      {"pages-toc", "html", "Capsule=2 IncludeTOC=Yes", false},
      {"capsule", "html", "Capsule=Yes", true},
      {"capsule-toc", "html", "Capsule=Yes IncludeTOC=Yes", true},
      {"web", "mht", "Capsule=Yes IncludeTOC=Yes", true},
      {"webs", "mht", "Capsule=2 IncludeTOC=Yes", false},
      {"mail", "eml", "Capsule=Yes", true},
      {"mails", "eml", "Capsule=2", false},
  };
  const std::string pages_root = data_.File("out");
  std::map<std::string, size_t> page_counts;  // HTML pages by case
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VexilCollection* c = NewCollection();
    ASSERT_EQ(c->AddByFormula("", "dxl.nsf", "", ""), texts.size());
    const std::string dir = pages_root + "/" + k.name;
    fs::create_directories(dir);
    const std::string path = dir + "/dxl." + k.ext;
    const std::string ext = k.ext;
    testing::LogCapture log;
    int result = 0;
    const std::string options = k.options + excluded;
    if (ext == "html")
      result = c->ExportToHTML(path.c_str(), nullptr, options.c_str(), 0);
    else if (ext == "mht")
      result = c->ExportToWebArchive(path.c_str(), nullptr, nullptr, nullptr, 0, options.c_str(), 0,
                                     nullptr, nullptr, nullptr);
    else
      result = c->ExportToMailArchive(path.c_str(), nullptr, nullptr, nullptr, 0, options.c_str(), 0,
                                      nullptr, nullptr, nullptr);
    ASSERT_EQ(result, 1) << c->status << log.Text();

    // Each document's text on its page or in the capsule; each archive
    // read without defect, its cid: pictures one part each.
    // The files read by one Python run, a capsule once for all its documents.
    std::vector<std::string> files;
    for (const auto& [unid, text] : texts.items()) {
      if (mime.count(unid) != 0) continue;  // excluded here; the MIME cases below
      if (!k.capsule || files.empty()) files.push_back(k.capsule ? path : dir + "/dxl_" + unid + "." + ext);
    }
    const std::vector<json> facts = ReadEach(files);
    size_t at = 0;
    for (const auto& [unid, text] : texts.items()) {
      SCOPED_TRACE(unid);
      if (mime.count(unid) != 0) continue;
      const std::string file = k.capsule ? path : dir + "/dxl_" + unid + "." + ext;
      ASSERT_TRUE(fs::exists(file)) << file;
      const json& found = facts[k.capsule ? 0 : at++];
      // In a capsule a document with a form shows as the platform renders
      // it through that form (its fields, current or of an old release,
      // with the document's values, its Body among them); one without
      // shows its own Body.
      EXPECT_NE(found["text"].get<std::string>().find(text.get<std::string>()), std::string::npos)
          << text << " in " << found["text"];
      EXPECT_TRUE(found["defects"].empty()) << found["defects"].dump();
      std::vector<std::string> parts;
      for (const json& p : found["parts"]) parts.push_back(p.get<std::string>());
      for (const json& src : found["images"]) {
        const std::string s = src.get<std::string>();
        // A picture the mail names on the web stays as the mail names it.
        const bool web = s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
        if (ext != "html" && !web) EXPECT_EQ(s.rfind("cid:", 0), 0u) << s;
        if (s.rfind("cid:", 0) == 0)
          EXPECT_EQ(std::count(parts.begin(), parts.end(), s.substr(4)), 1) << s;
      }
      // A separate document rendered through a form falls back to its
      // own Body until forms render into an item, and the log says why.
      if (!k.capsule) {
        const bool formed = log.Contains(unid + " could not be rendered through its form");
        EXPECT_TRUE(formed || log.Contains(unid + " has no form to render with")) << log.Text();
      }
    }
    if (ext == "html")
      page_counts[k.name] = (k.capsule ? 1 : texts.size() - mime.size()) +
                            (!k.capsule && std::string(k.options).find("TOC") != std::string::npos);
  }
  // Every HTML page of every case in the browser at once: the capsules,
  // the pages and their tables of contents.
  const testing::ProgramRun shown =
      testing::RunProgram(testing::Python(), {QV_ARCHIVE_CHECKER, "chromium", pages_root});
  if (shown.code != 77) {  // without Chromium the readers above stand
    ASSERT_EQ(shown.code, 0) << shown.err << shown.out;
    const json pages = json::parse(shown.out);
    std::map<std::string, size_t> shown_counts;
    for (const auto& [name, page] : pages.items()) {
      SCOPED_TRACE(name);
      ++shown_counts[name.substr(0, name.find('/'))];
      EXPECT_TRUE(page["console"].empty()) << page["console"].dump();
      EXPECT_TRUE(page["unresolved"].empty()) << page["unresolved"].dump();
      for (const json& image : page["images"]) EXPECT_GT(image[1].get<int>(), 0) << image.dump();
    }
    EXPECT_EQ(shown_counts, page_counts);
  }

  // A document whose Body is MIME (a mail as the platform stores it) shows
  // its text in a capsule, through native rendering and on a page of its
  // own, once its Body is made rich text; a Body the HTML import cannot
  // take whole fails the export, which names the document and writes no
  // output of it.
  ASSERT_FALSE(mime.empty());
  const Case alone[] = {
      {"mime-capsule", "html", "Capsule=Yes", true},
      {"mime-mail", "eml", "Capsule=Yes", true},
      {"mime-native", "html", "Capsule=2 NativeRender=Yes", false},
      {"mime-web", "mht", "Capsule=2", false},
  };
  for (const Case& k : alone) {
    SCOPED_TRACE(k.name);
    for (const std::string& unid : mime) {
      VexilCollection* c = NewCollection();
      ASSERT_EQ(c->AddDoc("", "dxl.nsf", unid.c_str()), 1);
      const std::string dir = data_.File(k.name);
      fs::create_directories(dir);
      const std::string ext = k.ext;
      const std::string path = dir + "/m." + ext;
      const std::string file = k.capsule ? path : dir + "/m_" + unid + "." + ext;
      testing::LogCapture log;
      const int result =
          ext == "html" ? c->ExportToHTML(path.c_str(), nullptr, k.options, 0)
          : ext == "mht" ? c->ExportToWebArchive(path.c_str(), nullptr, nullptr, nullptr, 0,
                                                 k.options, 0, nullptr, nullptr, nullptr)
                         : c->ExportToMailArchive(path.c_str(), nullptr, nullptr, nullptr, 0,
                                                  k.options, 0, nullptr, nullptr, nullptr);
      if (result == 1) {
        const json found = Read({QV_ARCHIVE_CHECKER, ext == "html" ? "html" : "mime", file});
        EXPECT_TRUE(found["defects"].empty()) << found["defects"].dump();
        EXPECT_NE(found["text"].get<std::string>().find(texts[unid].get<std::string>()),
                  std::string::npos)
            << texts[unid] << " in " << found["text"];
      } else {
        EXPECT_NE(c->status, 0);
        EXPECT_TRUE(log.Contains("the MIME Body of document " + unid + " cannot be made rich text"))
            << log.Text();
        EXPECT_FALSE(fs::exists(file)) << file;
      }
    }
  }
}

}  // namespace
}  // namespace qv::collection_test
