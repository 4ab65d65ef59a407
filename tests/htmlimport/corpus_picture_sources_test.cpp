// Pictures of the mail corpus (its PNG parts, and the JPEG and GIF Pillow
// draws from their pixels) stored as the objects a page names them by:
// image resources of the database and of a resource database, attachments
// of the memo being written, picture notes by universal id and by key in a
// view. Each img comes back as that object: a reference naming the
// resource, or a graphic holding the attachment's bytes with the size
// Pillow reads; picture notes go only when an editor's page comes back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "html_import_support.h"
#include "picture_records.h"
#include "platform/base64.h"
#include "platform/nsf.h"
#include "records/image_data.h"
#include "records/layouts.h"
#include "session/cachedstuff.h"
#include "support/host_records.h"
#include "support/image_resource_note.h"
#include "support/python.h"
#include "support/stored_images.h"

namespace qv::testing {
namespace {

// The text with every "NAME" replaced by the picture's name.
std::string WithName(std::string text, const std::string& name) {
  for (size_t at; (at = text.find("NAME")) != std::string::npos;) text.replace(at, 4, name);
  return text;
}

using json = nlohmann::json;

// A picture file of the corpus as the reader wrote it.
struct CorpusPicture {
  std::string name;   // picN.png / .jpg / .gif
  std::string type;   // "png", "jpeg", "gif"
  std::string bytes;
  int width = 0;      // as Pillow reads it
  int height = 0;
};

std::string Page(const std::string& body) {
  return "<html><head></head><body><p>a" + body + "b</p></body></html>";
}

std::string UnidText(NOTEHANDLE note) {
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  char text[40];
  std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  return text;
}

// The names the resource records of the stored body carry, in order (each
// record's text up to its pad byte ends with the name).
std::vector<std::string> ResourceTexts(const std::string& stored) {
  std::vector<std::string> out;
  for (const HostRecord& r : StoredRecords(stored)) {
    if (r.signature != SIG_CD_RESOURCE) continue;
    std::string text(r.bytes.begin(), r.bytes.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    out.push_back(text);
  }
  return out;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class CorpusPictureSourcesTest : public HtmlImportTest {
 protected:
  // The pictures of two corpus messages (a 126 x 91 and a 14 x 14 PNG), in
  // the three forms; empty when the corpus or Pillow is absent.
  std::vector<CorpusPicture> CorpusPictures() {
    const std::string dir = CorpusDir("mail");
    if (dir.empty()) return {};
    const std::string folder = data_.File("pictures");
    std::filesystem::create_directories(folder);
    const ProgramRun run =
        RunProgram(Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/corpus_pictures.py",
                              folder, dir + "/stalwart/thirdparty/011.eml",
                              dir + "/stalwart/thirdparty/018.eml"});
    if (run.code == 77) return {};
    EXPECT_EQ(run.code, 0) << run.err;
    std::vector<CorpusPicture> out;
    for (const json& p : json::parse(run.out, nullptr, false)) {
      CorpusPicture c;
      c.name = p["name"].get<std::string>();
      c.type = p["type"].get<std::string>();
      c.width = p["width"].get<int>();
      c.height = p["height"].get<int>();
      c.bytes = ReadFile(folder + "/" + c.name);
      out.push_back(c);
    }
    return out;
  }
  // The database of the items, made by qvdb with two views of the picture
  // notes by key: "$TQIV" and "Uploads".
  void MakeDatabase() {
    const std::string path = data_.File("chunk.nsf");
    const std::string views = data_.File("views.json");
    WriteFile(views, R"({"database": {"title": "pictures"}, "notes": [
      {"class": "view", "title": "$TQIV",
       "view": {"selection": "SELECT Form = \"Picture\"",
                "columns": [{"item": "PicKey", "title": "Key", "sorted": true}]}},
      {"class": "view", "title": "Uploads",
       "view": {"selection": "SELECT Form = \"Picture\"",
                "columns": [{"item": "PicKey", "title": "Key", "sorted": true}]}}]})");
    ASSERT_EQ(RunQvdb({"create", path}).code, 0);
    const ProgramRun made = RunQvdb({"import", path, views});
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_EQ(DbOpen(path.c_str(), &db_), NOERROR);
  }
  static WORD StoredType(const CorpusPicture& p) {
    return p.type == "gif" ? kImageTypeGif : p.type == "png" ? kImageTypePng : kImageTypeJpeg;
  }
  static std::string Run(const CorpusPicture& p) {
    return StoredImage(p.bytes, {StoredType(p), static_cast<WORD>(p.width),
                                 static_cast<WORD>(p.height)});
  }
  // A picture note: the picture attached, its key; note id and universal id.
  NOTEID PictureNote(const CorpusPicture& p, const std::string& key, std::string* unid) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &note), NOERROR);
    EXPECT_EQ(ItemSetText(note, "Form", "Picture", MAXWORD_LEN), NOERROR);
    EXPECT_EQ(ItemSetText(note, "PicKey", key.c_str(), MAXWORD_LEN), NOERROR);
    const std::string file = data_.File("pictures/" + p.name);
    EXPECT_EQ(AttachFile(note, "$FILE", file.c_str(), p.name.c_str(), 0), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    *unid = UnidText(note);
    NoteClose(note);
    return id;
  }
  bool NoteThere(NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    if (NoteOpen(db_, id, 0, &note) != NOERROR) return false;
    NoteClose(note);
    return true;
  }
  STATUS Import(VexilRTItem* item, const std::string& html, const std::string& options) {
    item_ = item;
    return ImportTextInto(item, html, options, nullptr, kImportFull);
  }
  // The replica id of a database as a page's URL writes it.
  static std::string ReplicaText(DBHANDLE db) {
    DBREPLICAINFO info{};
    EXPECT_EQ(DbGetReplicaInfo(db, &info), NOERROR);
    char text[20];
    std::snprintf(text, sizeof text, "%08lX%08lX", static_cast<unsigned long>(info.ID.Innards[1]),
                  static_cast<unsigned long>(info.ID.Innards[0]));
    return text;
  }
  // The imported item rendered into memory, the default image handling
  // (server URLs), and written to file; its img srcs.
  std::optional<std::vector<std::string>> RenderedSrcs(const std::string& file,
                                                       const std::string& options = "") {
    std::vector<char> buffer(kHtmlCallerBufferSize);
    DWORD result = 0;
    item_->GenerateHTMLForRTItem(0, "HTML", options.c_str(), 0, buffer.data(), &result, nullptr,
                                 nullptr, nullptr, nullptr);
    // The pieces handed on while rendering, then what the buffer kept
    // behind the caller's first bytes.
    std::string page(session_->LengthOfCachedStuff(kActOnTextStream), '\0');
    session_->CopyFromCachedStuff(static_cast<DWORD>(page.size()), kActOnTextStream, page.data());
    WriteFile(file, page + (buffer.data() + 8));
    EXPECT_EQ(item_->status, NOERROR);
    return Srcs(file);
  }
  // The img srcs of the page in file as html5lib reads them; nothing when
  // html5lib is absent.
  std::optional<std::vector<std::string>> Srcs(const std::string& file) {
    const ProgramRun run = RunProgram(
        Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/image_check.py", "page", file});
    if (run.code == 77) return std::nullopt;
    EXPECT_EQ(run.code, 0) << run.err;
    const json read = json::parse(run.out, nullptr, false);
    std::vector<std::string> srcs;
    for (const json& img : read["imgs"])
      srcs.push_back(img["src"].is_string() ? img["src"].get<std::string>() : "");
    return srcs;
  }

  VexilRTItem* item_ = nullptr;
};

// Every corpus picture an image resource of the database (and of a second
// database named by DBResource=), named by each URL form of a resource: one
// reference per img naming its resource, the replica URL's replica with it;
// a name no database holds stays a URL. Rendered again, every img shows the
// resource it names.
TEST_F(CorpusPictureSourcesTest, ImageResourcesMadeFromCorpusPictures) {
  const std::vector<CorpusPicture> pictures = CorpusPictures();
  if (pictures.empty()) GTEST_SKIP() << "mail corpus or Pillow absent";
  MakeDatabase();
  {
    const std::string path = data_.File("res.nsf");
    DBHANDLE res = NULLHANDLE;
    ASSERT_EQ(DbCreate(path.c_str(), "res", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(path.c_str(), &res), NOERROR);
    for (const CorpusPicture& p : pictures) StoreImageResource(res, "shared-" + p.name, Run(p));
    DbClose(res);
  }
  for (const CorpusPicture& p : pictures) StoreImageResource(db_, p.name, Run(p));
  const std::string replica = "0123456789ABCDEF";
  struct Case {
    const char* what;
    std::string src;      // NAME stands for the picture's name
    std::string options;
    std::string named;    // the name the reference carries; empty: the src stays a URL
    bool replica = false; // the reference carries the replica 0123456789ABCDEF
  };
  const Case cases[] = {
      {"a replica URL", "/__" + replica + ".nsf/NAME?OpenImageResource", "", "NAME", true},
      {"the database URL", "/mail/db.nsf/NAME?OpenImageResource",
       "BasePathname=mail/db.nsf ResolveLocalResources=Yes", "NAME"},
      {"the local prefix", "http://h/images/NAME", "ResolveLocalResources=Yes", "NAME"},
      {"the resource database's path", "http://h/res.nsf/shared-NAME", "DBResource=/res.nsf",
       "shared-NAME"},
      {"a name no database holds", "/mail/db.nsf/gone-NAME?OpenImageResource",
       "BasePathname=mail/db.nsf ResolveLocalResources=Yes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    for (const CorpusPicture& p : pictures)
      body += "<img src=\"" + WithName(c.src, p.name) + "\" width='" + std::to_string(p.width) +
              "' height='" + std::to_string(p.height) + "'>";
    ASSERT_EQ(Import(FreshItem(), Page(body), c.options), NOERROR);
    const std::vector<Picture> got = Pictures(StoredBody());
    const std::vector<std::string> resources = ResourceTexts(StoredBody());
    ASSERT_EQ(got.size(), pictures.size());
    ASSERT_EQ(resources.size(), c.named.empty() ? 0u : pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(pictures[i].name);
      if (c.named.empty()) {
        EXPECT_EQ(got[i].url, WithName(c.src, pictures[i].name));
        continue;
      }
      EXPECT_EQ(got[i].url, "");
      EXPECT_EQ(got[i].width, pictures[i].width) << "the element's size";
      EXPECT_EQ(got[i].height, pictures[i].height);
      EXPECT_TRUE(got[i].bytes.empty()) << "a reference, not a copy of the picture";
      EXPECT_TRUE(EndsWith(resources[i], WithName(c.named, pictures[i].name))) << resources[i];
      // The replica's two stored words, low one first.
      EXPECT_EQ(resources[i].find("\xEF\xCD\xAB\x89\x67\x45\x23\x01") != std::string::npos,
                c.replica);
    }
  }
  // The resources of the database rendered again: html5lib reads one img
  // per picture, each naming its resource.
  std::string body;
  for (const CorpusPicture& p : pictures)
    body += "<img src='/mail/db.nsf/" + p.name + "?OpenImageResource'>";
  ASSERT_EQ(Import(FreshItem(), Page(body), "BasePathname=mail/db.nsf ResolveLocalResources=Yes"),
            NOERROR);
  const std::string out = data_.File("resources.html");
  item_->ExportToHTML(out.c_str(), "HTML", "", 0, nullptr);
  ASSERT_EQ(item_->status, NOERROR);
  const ProgramRun run = RunProgram(
      Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/image_check.py", "page", out});
  if (run.code == 77) GTEST_SKIP() << "html5lib absent";
  ASSERT_EQ(run.code, 0) << run.err;
  const json page = json::parse(run.out);
  ASSERT_EQ(page["imgs"].size(), pictures.size()) << run.out;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string src = page["imgs"][i]["src"].get<std::string>();
    EXPECT_NE(src.find(pictures[i].name), std::string::npos) << src;
  }
}

// The pages of the resource test imported and rendered again as a server
// renders a page: each img names the resource and database its page gave.
// A replica URL comes back as the same text (of this database, of another
// one on this machine, of one that is not: the URL is made from the
// reference alone). The database URL and the local prefix name a resource
// of the database written to, the resource database's path one of that
// database: each comes back as the server URL of that resource in that
// database by its replica id. A name no database holds stays its URL. The
// page rendered, imported and rendered again gives the same srcs. Exported
// to a file, the page names each resource by the file of its name beside
// it, which holds the picture; a resource no database here holds fails
// that export. The file icons inside links come back as the icon
// resources of this database.
TEST_F(CorpusPictureSourcesTest, ImageResourcesRenderedBackToTheirSrc) {
  const std::vector<CorpusPicture> pictures = CorpusPictures();
  if (pictures.empty()) GTEST_SKIP() << "mail corpus or Pillow absent";
  MakeDatabase();
  std::string shared;  // the replica id of the resource database
  {
    const std::string path = data_.File("res.nsf");
    DBHANDLE res = NULLHANDLE;
    ASSERT_EQ(DbCreate(path.c_str(), "res", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(path.c_str(), &res), NOERROR);
    for (const CorpusPicture& p : pictures) StoreImageResource(res, "shared-" + p.name, Run(p));
    shared = ReplicaText(res);
    DbClose(res);
  }
  for (const CorpusPicture& p : pictures) StoreImageResource(db_, p.name, Run(p));
  const std::string own = ReplicaText(db_);
  const std::string absent = "0123456789ABCDEF";
  ASSERT_NE(own, absent);
  ASSERT_NE(shared, absent);
  const auto resource = [](const std::string& replica, const std::string& name) {
    return "/__" + replica + ".nsf/" + name + "?OpenImageResource";
  };
  struct Case {
    const char* what;
    std::string src;  // NAME stands for the picture's name
    std::string options;
    std::string rendered;  // the src rendered again
    std::string file;      // the resource the file export saves beside the page ("": none)
    bool exported = true;  // false: no database here holds the resource
  };
  const Case cases[] = {
      {"a replica URL of a database not here", resource(absent, "NAME"), "",
       resource(absent, "NAME"), "NAME"},
      {"of a resource only that database holds", resource(absent, "elsewhere-NAME"), "",
       resource(absent, "elsewhere-NAME"), "", false},
      {"a replica URL of the resource database", resource(shared, "shared-NAME"), "",
       resource(shared, "shared-NAME"), "shared-NAME"},
      {"a replica URL of this database", resource(own, "NAME"), "", resource(own, "NAME"), "NAME"},
      {"the database URL", "/mail/db.nsf/NAME?OpenImageResource",
       "BasePathname=mail/db.nsf ResolveLocalResources=Yes", resource(own, "NAME"), "NAME"},
      {"the local prefix", "http://h/images/NAME", "ResolveLocalResources=Yes",
       resource(own, "NAME"), "NAME"},
      {"the resource database's path", "http://h/res.nsf/shared-NAME", "DBResource=/res.nsf",
       resource(shared, "shared-NAME"), "shared-NAME"},
      {"a name no database holds", "/mail/db.nsf/gone-NAME?OpenImageResource",
       "BasePathname=mail/db.nsf ResolveLocalResources=Yes",
       "/mail/db.nsf/gone-NAME?OpenImageResource", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    std::vector<std::string> expected;
    for (const CorpusPicture& p : pictures) {
      body += "<img src=\"" + WithName(c.src, p.name) + "\" width='" + std::to_string(p.width) +
              "' height='" + std::to_string(p.height) + "'>";
      expected.push_back(WithName(c.rendered, p.name));
    }
    ASSERT_EQ(Import(FreshItem(), Page(body), c.options), NOERROR);
    const std::string page = data_.File("rendered.html");
    const std::optional<std::vector<std::string>> srcs = RenderedSrcs(page);
    if (!srcs) GTEST_SKIP() << "html5lib absent";
    EXPECT_EQ(*srcs, expected);
    // The file export: each resource saved beside the page as a file of its
    // name holding the picture (from the database of the reference's
    // replica when it is here, else from the memo's own).
    const std::string folder = data_.File("export");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    item_->ExportToHTML((folder + "/page.html").c_str(), "HTML",
                        ("BasePathname=" + folder + "/page.html").c_str(), 0, nullptr);
    if (!c.exported) {
      EXPECT_NE(item_->status, NOERROR) << "a page naming a file that is not there";
      item_->status = NOERROR;
    } else {
      EXPECT_EQ(item_->status, NOERROR);
      const std::vector<std::string> files = Srcs(folder + "/page.html").value_or(expected);
      ASSERT_EQ(files.size(), pictures.size());
      for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(pictures[i].name);
        if (c.file.empty()) {
          EXPECT_EQ(files[i], expected[i]);
          continue;
        }
        EXPECT_EQ(files[i], WithName(c.file, pictures[i].name));
        EXPECT_TRUE(ReadFile(folder + "/" + files[i]) == pictures[i].bytes) << "the picture";
      }
    }
    // The rendered page imported as it is and rendered again.
    ASSERT_EQ(Import(FreshItem(), ReadFile(page), ""), NOERROR);
    EXPECT_EQ(RenderedSrcs(data_.File("again.html")).value_or(expected), expected);
  }
  // The file icons of links, the database's icon resources (the corpus
  // GIF), come back as those resources of this database, and stay so.
  const CorpusPicture* gif = nullptr;
  for (const CorpusPicture& p : pictures)
    if (p.type == "gif" && gif == nullptr) gif = &p;
  ASSERT_NE(gif, nullptr);
  for (const char* icon : {"icons/fileatt.gif", "icons/fileattsm.gif"})
    StoreImageResource(db_, icon, Run(*gif));
  const std::vector<std::string> icons = {resource(own, "icons/fileatt.gif"),
                                          resource(own, "icons/fileattsm.gif"),
                                          resource(own, "icons/fileattsm.gif")};
  ASSERT_EQ(Import(FreshItem(),
                   Page("<a href='http://h/a'>a<img src='/icons/fileatt.gif'></a>"
                        "<a href='http://h/b'>b<img src='http://h/icons/fileattsm.gif'></a>"
                        "<a href='http://h/c'>c<img src='/icons/vwicn005.gif'></a>"),
                   "ResolveLocalResources=Yes"),
            NOERROR);
  const std::string page = data_.File("icons.html");
  EXPECT_EQ(RenderedSrcs(page).value_or(icons), icons);
  ASSERT_EQ(Import(FreshItem(), ReadFile(page), ""), NOERROR);
  EXPECT_EQ(RenderedSrcs(data_.File("icons-again.html")).value_or(icons), icons);
}

// Every corpus picture given as a data: URL, so held by the memo's own
// graphics, rendered by the HTML export into memory (default image
// handling, the server's path of the database as InPlaceImageURLDirectory=):
// each img names its graphic by the server URL of the memo's field (never a
// cid: part, which no page carries), and that page imported into another
// memo of the database copies the graphics from the field with their bytes.
TEST_F(CorpusPictureSourcesTest, OwnPicturesOfTheHtmlExportsPageByServerUrl) {
  const std::vector<CorpusPicture> pictures = CorpusPictures();
  if (pictures.empty()) GTEST_SKIP() << "mail corpus or Pillow absent";
  MakeDatabase();
  std::string body;
  for (const CorpusPicture& p : pictures)
    body += "<img src='data:image/" + p.type + ";base64," +
            Base64Encode(reinterpret_cast<const unsigned char*>(p.bytes.data()), p.bytes.size()) +
            "'>";
  ASSERT_EQ(Import(FreshItem(), Page(body), ""), NOERROR);
  const std::string unid = UnidText(note_);
  const std::string page = data_.File("own.html");
  const std::optional<std::vector<std::string>> srcs =
      RenderedSrcs(page, "InPlaceImageURLDirectory=/chunk.nsf");
  if (!srcs) GTEST_SKIP() << "html5lib absent";
  ASSERT_EQ(srcs->size(), pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(pictures[i].name);
    const std::string& src = (*srcs)[i];
    const std::string ext = pictures[i].type == "jpeg" ? "jpg" : pictures[i].type;
    EXPECT_EQ(src.rfind("/chunk.nsf/0/" + unid + "/Body/", 0), 0u) << src;
    EXPECT_TRUE(EndsWith(src, "?OpenElement&FieldElemFormat=" + ext)) << src;
  }
  ASSERT_EQ(Import(FreshItem(), ReadFile(page), "BasePathname=chunk.nsf"), NOERROR);
  std::vector<std::string> back;
  for (const HostRecord& r : StoredRecords(StoredBody())) {
    if (r.signature == SIG_CD_GRAPHIC) back.emplace_back();
    if (r.signature != SIG_CD_IMAGESEGMENT || back.empty()) continue;
    const size_t at = layout::CDIMAGESEGMENT::kStoredSize;
    const size_t n = r.bytes[layout::CDIMAGESEGMENT::kStoredDataSizeAt] |
                     (r.bytes[layout::CDIMAGESEGMENT::kStoredDataSizeAt + 1] << 8);
    if (at + n <= r.bytes.size()) back.back().append(r.bytes.begin() + at, r.bytes.begin() + at + n);
  }
  ASSERT_EQ(back.size(), pictures.size()) << ReadFile(page).substr(0, 1000);
  for (size_t i = 0; i < pictures.size(); ++i)
    EXPECT_TRUE(back[i] == pictures[i].bytes) << pictures[i].name;
}

// Every corpus picture as a picture note (by universal id; by key in the
// import's view and in "$TQIV") and as an attachment of the memo being
// written ("$File/", "./$File/", an element URL): each graphic holds the
// attached bytes, its image header the size Pillow reads, and the element
// URL a storage link naming the attachment. Picture notes by key are
// deleted only for an editor's page without PreserveImageNotes=; a note
// named by its universal id always stays.
TEST_F(CorpusPictureSourcesTest, CorpusPicturesAsNotesAndAttachments) {
  const std::vector<CorpusPicture> pictures = CorpusPictures();
  if (pictures.empty()) GTEST_SKIP() << "mail corpus or Pillow absent";
  MakeDatabase();
  struct Case {
    const char* what;
    std::string src;  // NAME, KEY and UNID stand for the picture's
    std::string options;
    bool noteKept;
    bool link = false;  // a storage link naming the attachment
  };
  const Case cases[] = {
      {"by universal id in an editor's page", "/chunk.nsf/0/UNID/$File/NAME",
       "BasePathname=chunk.nsf TormelquisteEditor=yes", true},
      {"by key in the import's view", "/chunk.nsf/Uploads/KEY/$File/NAME",
       "BasePathname=chunk.nsf ImageView=Uploads", true},
      {"by key in an editor's page", "/chunk.nsf/Uploads/KEY/$File/NAME",
       "BasePathname=chunk.nsf ImageView=Uploads TormelquisteEditor=yes", false},
      {"by key, PreserveImageNotes=", "/chunk.nsf/$TQIV/KEY/$File/NAME",
       "BasePathname=chunk.nsf TormelquisteEditor=yes PreserveImageNotes=Yes", true},
      {"by key in $TQIV in an editor's page", "/chunk.nsf/$TQIV/KEY/$File/NAME",
       "BasePathname=chunk.nsf TormelquisteEditor=yes", false},
      {"attached, $File/", "$File/NAME", "", true},
      {"attached, ./$File/", "./$File/NAME", "", true},
      {"attached, an element URL", "$File/NAME/NAME?OpenElement", "", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NOTEID> notes;
    std::string body;
    for (const CorpusPicture& p : pictures) {
      const std::string key = "key" + std::to_string(++n);
      std::string unid;
      notes.push_back(PictureNote(p, key, &unid));
      std::string src = c.src;
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"NAME", p.name},
                                     {"KEY", key}, {"UNID", unid}})
        for (size_t at; (at = src.find(from)) != std::string::npos;) src.replace(at, from.size(), to);
      body += "<img src='" + src + "'>";
    }
    VexilRTItem* item = FreshItem();
    for (const CorpusPicture& p : pictures) {
      const std::string file = data_.File("pictures/" + p.name);
      ASSERT_EQ(AttachFile(note_, "$FILE", file.c_str(), p.name.c_str(), 0), NOERROR);
    }
    ASSERT_EQ(Import(item, Page(body), c.options), NOERROR);
    const std::vector<Picture> got = Pictures(StoredBody());
    ASSERT_EQ(got.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(pictures[i].name);
      if (c.link) {
        EXPECT_EQ(got[i].url, pictures[i].name) << "the storage link names the attachment";
        EXPECT_TRUE(got[i].bytes.empty());
      } else {
        EXPECT_TRUE(got[i].bytes == pictures[i].bytes) << "the attached bytes";
        EXPECT_EQ(got[i].headerWidth, pictures[i].width);
        EXPECT_EQ(got[i].headerHeight, pictures[i].height);
      }
      EXPECT_EQ(NoteThere(notes[i]), c.noteKept);
    }
  }
}

}  // namespace
}  // namespace qv::testing
