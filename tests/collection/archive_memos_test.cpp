// Archive exports of real bodies: a few notes-cd bodies chosen for their
// pictures and tables, each the Body of a memo with an attached file and a
// category of one or two levels, exported by every wrapper of the archive
// exporter (files, buffers, attachments) as HTML, web archives and mail
// archives, one file for all or one per memo, with and without a table of
// contents, a header and a footer, native rendering, pictures as data,
// a subdirectory and a collection prefix. Every output is read back:
// Python's email reads each archive without defect and every cid: of its
// page names exactly one part; html5lib finds each memo's texts (those of
// its Body's text records, in order) on its page or in the capsule; every
// link and map area of a page names a file beside it or an anchor of the
// page it names; headless Chromium loads each HTML page with no console
// error and every picture drawn; an attachment wrapper's file, read back by
// "qvdb export-json", is byte for byte the output the same export gives
// into a buffer (a web archive but for its own ids and date, which differ
// from one export to the next).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection/archive_run.h"
#include "collection_support.h"
#include "export/mime_test_support.h"
#include "item/rtitem_internal.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

namespace fs = std::filesystem;

constexpr int kDb = 21;
// The bodies, by the end of their origin: pictures with a table, a page's
// picture, a form's tables, and a document's own Body.
const char* const kChosen[] = {"form-activityreport.xml:$Body", "page-importnav.xml:$Body",
                               "Post.form:$Body", "doc-span.xml:Body"};
// The memos' categories: two levels ("\" between them), or one.
const char* const kCategories[] = {"Corpus\\Pictures", "Corpus\\Pictures", "Corpus\\Tables",
                                   "Documents"};
const char kCategoryOptions[] =
    " Title=Subject Category1='@Word(Categories; \"\\\\\"; 1)' "
    "Category2='@Word(Categories; \"\\\\\"; 2)' Cat1Sort=Yes Cat2Sort=Yes";

enum class Wrapper {
  kHtml,            // ExportToHTML
  kWeb,             // ExportToWebArchive
  kMail,            // ExportToMailArchive
  kGenerateHtml,    // GenerateHTML into a buffer
  kGenerateWeb,     // GenerateWebArchive into a buffer
  kHtmlAttachment,  // ExportToHTMLAttachment
  kWebAttachment,   // ExportToWebArchiveAttachment
};

struct Case {
  const char* name;  // the case's folder and the output's name
  Wrapper wrapper;
  const char* options;
  bool categories;  // titles and categories from the memos' items
  bool framed;      // with a header and a footer
  // Each memo's output below the folder ("%s": its universal id); null for
  // one output holding every memo.
  const char* pages;
  // The table of contents (pages only; null: none): the output path, or
  // with a collection prefix the prefix's name in the output's folder.
  const char* contents;
};

const char* Extension(Wrapper w) {
  switch (w) {
    case Wrapper::kHtml:
    case Wrapper::kGenerateHtml:
    case Wrapper::kHtmlAttachment:
      return ".html";
    case Wrapper::kMail:
      return ".eml";
    default:
      return ".mht";
  }
}

class ArchiveMemosTest : public CollectionTest {
 protected:
  json Read(const std::vector<std::string>& args) {
    const testing::ProgramRun r = testing::RunProgram(testing::Python(), args);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    return r.code == 0 ? json::parse(r.out) : json::object();
  }
};

std::string UnidOfMemo(size_t k) { return UnidText(kDb, static_cast<int>(k) + 1); }

// Every file below dir with an output's extension.
std::vector<std::string> Outputs(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".html" || ext == ".mht" || ext == ".eml") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A message without what tells one export from another: the ids of the
// note it was written from (its boundaries carry them) and its date.
std::string Unstamped(const std::string& message) {
  const std::string ids = std::regex_replace(message, std::regex("[0-9A-F]{16,}"), "#");
  return std::regex_replace(ids, std::regex("[0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8}"), "#");
}

TEST_F(ArchiveMemosTest, EveryWrapperOverCorpusMemos) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  std::vector<const testing::CorpusRichTextItem*> chosen;
  for (const char* end : kChosen)
    for (const testing::CorpusRichTextItem& item : corpus)
      if (item.origin.size() >= std::strlen(end) &&
          item.origin.compare(item.origin.size() - std::strlen(end), std::string::npos, end) == 0) {
        chosen.push_back(&item);
        break;
      }
  if (chosen.size() < std::size(kChosen)) GTEST_SKIP() << "corpus not present";

  // The memos: Body, an attached file, a subject and a category.
  json notes = json::array();
  for (size_t k = 0; k < chosen.size(); ++k) {
    const std::string attached = "notes-" + std::to_string(k + 1) + ".txt";
    testing::WriteFile(data_.File(attached), "Attached notes of memo " + std::to_string(k + 1) + "\n");
    json items = json::array({TextItem("Form", "Memo"),
                              TextItem("Subject", "Corpus memo " + std::to_string(k + 1)),
                              TextItem("Categories", kCategories[k]),
                              {{"name", "$FILE"}, {"attach", attached}}});
    for (const json& body : mime_test::CorpusBodyItems(chosen[k]->bytes)) items.push_back(body);
    notes.push_back(Doc(kDb, static_cast<int>(k) + 1, items));
  }
  const std::string db_name = MakeDb(kDb, notes);
  // The texts of each memo's Body records, in order, as a page must show
  // them (blanks left out).
  std::vector<std::string> unids;
  for (size_t k = 0; k < chosen.size(); ++k) unids.push_back(UnidOfMemo(k));
  std::vector<std::vector<std::string>> texts;
  {
    DBHANDLE memos = NULLHANDLE;
    ASSERT_EQ(DbOpen(data_.File(db_name).c_str(), &memos), NOERROR);
    for (const std::string& unid_text : unids) {
      const UNID unid = testing::UnidFromText(unid_text);
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpenByUnid(memos, &unid, 0, &note), NOERROR);
      {
        VexilRTItem item(session_.get());
        ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
        ASSERT_EQ(LoadWholeItemRecords(&item), NOERROR);
        texts.push_back(mime_test::ExpectedTexts(session_.get(), &item));
      }
      NoteClose(note);
    }
    DbClose(memos);
  }
  // The bodies chosen for their text show some.
  EXPECT_FALSE(texts[0].empty());
  EXPECT_FALSE(texts[2].empty());

  // A header and a footer, and the note the attachment wrappers store into.
  VexilCollection* holder = NewCollection();
  ASSERT_EQ(holder->AddDoc("", db_name.c_str(), UnidOfMemo(0).c_str()), 1);
  ASSERT_EQ(holder->GetAvailableDatabase(&holder->firstDoc->link.replicaId, 1), 1);
  const DBHANDLE db = holder->databaseHandle[holder->currentSlot];
  NOTEHANDLE frame_notes[2] = {NULLHANDLE, NULLHANDLE};
  const char* const frame_words[2] = {"Header of the corpus memos", "Footer of the corpus memos"};
  std::unique_ptr<VexilRTItem> frame[2];
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(NoteCreate(db, &frame_notes[k]), NOERROR);
    frame[k] = std::make_unique<VexilRTItem>(session_.get());
    frame[k]->CreateBackend(frame_notes[k], "Body", 1);
    ASSERT_NE(frame[k]->defaultChunk, nullptr);
    frame[k]->defaultChunk->AppendText(frame_words[k],
                                       static_cast<WORD>(std::strlen(frame_words[k])), nullptr);
  }
  NOTEHANDLE attach_note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db, &attach_note), NOERROR);
  const std::string handles = " AttachDBHandle=" + std::to_string(db) +
                              " AttachNoteHandle=" + std::to_string(attach_note);

  const Case cases[] = {
      {"capsule", Wrapper::kHtml, "Capsule=Yes IncludeTOC=Yes", false, true, nullptr, nullptr},
      {"pages", Wrapper::kHtml, "Capsule=2 IncludeTOC=Yes", true, false, "pages_%s.html", "pages.html"},
      {"each", Wrapper::kHtml, "Capsule=No", false, false, "each_%s.html", nullptr},
      {"native", Wrapper::kHtml, "Capsule=2 IncludeTOC=Yes NativeRender=Yes UseSubdirectory=Yes",
       false, false, "native/%s.html", "native.html"},
      {"data", Wrapper::kHtml, "Capsule=Yes IncludeTOC=No DataImages=Yes", false, true, nullptr,
       nullptr},
      {"prefixed", Wrapper::kHtml, "IncludeTOC=Yes CollectionPrefix=memo", true, false,
       "memo_%s.html", "memo.html"},
      {"web", Wrapper::kWeb, "Capsule=Yes IncludeTOC=Yes DataImages=Yes", false, true, nullptr,
       nullptr},
      {"webs", Wrapper::kWeb, "Capsule=2 IncludeTOC=Yes", false, false, "webs_%s.mht", "webs.mht"},
      {"webs-native", Wrapper::kWeb, "Capsule=No NativeRender=Yes", false, false,
       "webs-native_%s.mht", nullptr},
      {"mail", Wrapper::kMail, "Capsule=Yes", false, true, nullptr, nullptr},
      {"mails", Wrapper::kMail, "Capsule=2 IncludeTOC=Yes UseSubdirectory=Yes", true, false,
       "mails/%s.eml", "mails.eml"},
      {"generated", Wrapper::kGenerateHtml, "Capsule=Yes DataImages=Yes", false, false, nullptr,
       nullptr},
      {"generated-web", Wrapper::kGenerateWeb, "Capsule=Yes", false, false, nullptr, nullptr},
      {"attached", Wrapper::kHtmlAttachment, "Capsule=Yes DataImages=Yes", false, false, nullptr,
       nullptr},
      {"attached-web", Wrapper::kWebAttachment, "Capsule=Yes", false, false, nullptr, nullptr},
  };
  const std::string outputs = data_.File("out");
  size_t html_pages = 0;
  // The buffer outputs, by options and extension, that the attachments
  // must equal, and
  // the collection that gave each (the attachment is exported from the
  // same collection: its pages name the database handle it holds).
  std::map<std::string, VexilCollection*> generators;
  std::map<std::string, std::string> generated;
  std::map<std::string, std::string> attached;  // case -> the bytes its attachment holds
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string options = k.options;
    if (k.categories) options += kCategoryOptions;
    const bool attaching =
        k.wrapper == Wrapper::kHtmlAttachment || k.wrapper == Wrapper::kWebAttachment;
    const std::string ext = Extension(k.wrapper);
    VexilCollection* c = attaching ? generators[options + ext] : NewCollection();
    ASSERT_NE(c, nullptr);
    if (!attaching) ASSERT_EQ(c->AddByFormula("", db_name.c_str(), "", ""), chosen.size());
    const std::string dir = outputs + "/" + k.name;
    fs::create_directories(dir);
    const std::string path = dir + "/" + k.name + ext;
    VexilRTItem* header = k.framed ? frame[0].get() : nullptr;
    VexilRTItem* footer = k.framed ? frame[1].get() : nullptr;
    testing::LogCapture log;
    int result = -1;
    std::vector<char> buffer(kArchiveBufferSize, '\0');
    unsigned long length = kArchiveBufferSize;
    switch (k.wrapper) {
      case Wrapper::kHtml:
        result = c->ExportToHTML(path.c_str(), nullptr, options.c_str(), 0, nullptr, header, footer);
        break;
      case Wrapper::kWeb:
        result = c->ExportToWebArchive(path.c_str(), nullptr, nullptr, nullptr, 0, options.c_str(),
                                       0, nullptr, header, footer);
        break;
      case Wrapper::kMail:
        result = c->ExportToMailArchive(path.c_str(), nullptr, nullptr, nullptr, 0, options.c_str(),
                                        0, nullptr, header, footer);
        break;
      case Wrapper::kGenerateHtml:
      case Wrapper::kGenerateWeb: {
        if (k.wrapper == Wrapper::kGenerateHtml)
          c->GenerateHTML(nullptr, options.c_str(), 0, buffer.data(), &length, nullptr, nullptr,
                          nullptr);
        else
          c->GenerateWebArchive(nullptr, nullptr, nullptr, 0, options.c_str(), 0, buffer.data(),
                                &length, nullptr, nullptr, nullptr, nullptr);
        result = c->status == 0 ? 1 : 0;
        // The HTML writer's page starts at the ninth byte of the buffer.
        const char* from = buffer.data() + (k.wrapper == Wrapper::kGenerateHtml ? 8 : 0);
        ASSERT_LE(length, kArchiveBufferSize);
        const std::string bytes(from, length);
        testing::WriteFile(path, bytes);
        generated[options + ext] = bytes;
        generators[options + ext] = c;
        break;
      }
      case Wrapper::kHtmlAttachment:
      case Wrapper::kWebAttachment: {
        const std::string with_handles = options + handles;
        result = k.wrapper == Wrapper::kHtmlAttachment
                     ? c->ExportToHTMLAttachment(path.c_str(), nullptr, with_handles.c_str(), 0,
                                                 nullptr, nullptr, nullptr)
                     : c->ExportToWebArchiveAttachment(path.c_str(), nullptr, nullptr, nullptr, 0,
                                                       with_handles.c_str(), 0, nullptr, nullptr,
                                                       nullptr);
        attached[k.name] = generated[options + ext];
        EXPECT_TRUE(fs::is_empty(dir)) << "an attachment export writes no file";
        break;
      }
    }
    ASSERT_EQ(result, 1) << c->status << " " << log.Text();
    if (attaching) continue;

    // Every output of the folder read at once.
    std::vector<std::string> files = Outputs(dir);
    std::vector<std::string> args = {QV_ARCHIVE_CHECKER, "files"};
    args.insert(args.end(), files.begin(), files.end());
    const json found = Read(args);
    ASSERT_EQ(found.size(), files.size());
    if (ext == ".html") html_pages += files.size();

    // Each memo's text on its own page, or every memo's in the one output.
    for (size_t m = 0; m < chosen.size(); ++m) {
      const std::string unid = UnidOfMemo(m);
      SCOPED_TRACE(chosen[m]->origin);
      std::string file = path;
      if (k.pages != nullptr) {
        char name[128];
        std::snprintf(name, sizeof name, k.pages, unid.c_str());
        file = dir + "/" + name;
      }
      ASSERT_TRUE(found.contains(file)) << file << " " << json(files).dump();
      const std::string shown = mime_test::Squeezed(found[file]["text"].get<std::string>());
      EXPECT_EQ(mime_test::MissingInOrder(shown, texts[m]), std::vector<std::string>()) << shown;
    }
    const size_t expected_files =
        k.pages == nullptr ? 1 : chosen.size() + (k.contents != nullptr ? 1 : 0);
    if (!k.categories || k.contents == nullptr) EXPECT_EQ(files.size(), expected_files) << json(files).dump();
    else EXPECT_GT(files.size(), expected_files) << json(files).dump();  // and a page per category
    if (k.contents != nullptr) EXPECT_TRUE(fs::exists(dir + "/" + k.contents)) << k.contents;
    if (k.framed) {
      const std::string text = found[path]["text"].get<std::string>();
      const std::size_t head = text.find(frame_words[0]);
      const std::size_t foot = text.find(frame_words[1]);
      ASSERT_NE(head, std::string::npos) << text;
      ASSERT_NE(foot, std::string::npos) << text;
      EXPECT_LT(head, foot);
    }

    // Archives read without defect, their pictures one part each; every
    // link and map area names a file beside its page or an anchor.
    int linked_memos = 0;
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const json& page = found[file];
      EXPECT_TRUE(page["defects"].empty()) << page["defects"].dump();
      std::vector<std::string> parts;
      for (const json& p : page["parts"]) parts.push_back(p.get<std::string>());
      for (const json& src : page["images"]) {
        const std::string s = src.get<std::string>();
        if (ext != ".html") EXPECT_TRUE(s.rfind("cid:", 0) == 0 || s.rfind("data:", 0) == 0) << s;
        if (s.rfind("cid:", 0) == 0)
          EXPECT_EQ(std::count(parts.begin(), parts.end(), s.substr(4)), 1) << s;
      }
      std::vector<std::string> targets;
      for (const char* key : {"links", "areas"})
        for (const json& t : page[key])
          if (t.is_string()) targets.push_back(t.get<std::string>());  // an area may have none
      for (const std::string& t : targets) {
        if (t.find(':') != std::string::npos) continue;  // another place: notes:, http:, ...
        if (t.rfind("#", 0) == 0) {
          const std::string anchor = t.substr(1);
          const bool named = std::count(page["names"].begin(), page["names"].end(), anchor) > 0 ||
                             std::count(page["ids"].begin(), page["ids"].end(), anchor) > 0;
          EXPECT_TRUE(named) << t;
          continue;
        }
        const fs::path target = fs::path(file).parent_path() / t.substr(0, t.find('#'));
        EXPECT_TRUE(fs::exists(target)) << t;
        for (size_t m = 0; m < chosen.size(); ++m)
          if (t.find(UnidOfMemo(m)) != std::string::npos) ++linked_memos;
      }
    }
    // A table of contents leads to every memo.
    if (k.contents != nullptr) EXPECT_EQ(linked_memos, static_cast<int>(chosen.size()));

  }

  // Every HTML page of every case in the browser, at once.
  const testing::ProgramRun shown =
      testing::RunProgram(testing::Python(), {QV_ARCHIVE_CHECKER, "chromium", outputs});
  if (shown.code != 77) {  // without Chromium the readers above stand
    ASSERT_EQ(shown.code, 0) << shown.err << shown.out;
    const json pages = json::parse(shown.out);
    EXPECT_EQ(pages.size(), html_pages);
    for (const auto& [name, page] : pages.items()) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(page["console"].empty()) << page["console"].dump();
      EXPECT_TRUE(page["unresolved"].empty()) << page["unresolved"].dump();
      for (const json& image : page["images"]) EXPECT_GT(image[1].get<int>(), 0) << image.dump();
    }
  }

  // The attachments read back: each is the output the same export gave
  // into a buffer, byte for byte.
  ASSERT_EQ(NSFNoteUpdate(attach_note, 0), NOERROR);
  NoteClose(attach_note);
  for (int k = 0; k < 2; ++k) {
    frame[k].reset();
    NoteClose(frame_notes[k]);
  }
  holder->CloseAllDatabases();
  const testing::ProgramRun run = testing::RunQvdb({"export-json", data_.File(db_name)});
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<std::string> stored;
  const json back = json::parse(run.out);
  for (const json& n : back["notes"]) {
    if (!n.contains("items")) continue;
    for (const json& item : n["items"]) {
      if (item["name"] != "$FILE" || !item.contains("data")) continue;
      std::string bytes;
      ASSERT_TRUE(Base64Decode(item["data"].get<std::string>(), &bytes));
      stored.push_back(bytes);
    }
  }
  for (const auto& [name, expected] : attached) {
    const std::string& bytes = expected;
    const bool mime = bytes.find("MIME-Version:") != std::string::npos;
    const auto same = [&](const std::string& back) {
      return mime ? back.size() == bytes.size() && Unstamped(back) == Unstamped(bytes)
                  : back == bytes;
    };
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), same), 1)
        << name << ": " << bytes.size() << " bytes expected";
  }
}

}  // namespace
}  // namespace qv::collection_test
