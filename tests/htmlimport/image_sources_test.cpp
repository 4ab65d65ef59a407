// Pictures that come back as the stored objects they were shown from:
// image resources (by replica URL, database URL, local prefix and resource
// database), attachments of the note being written, picture notes by
// universal id and by key in a view, picture files of the folder a file
// import reads, and graphics copied from the rich-text field their URL
// names; and the srcs that must read or delete nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "html_import_support.h"
#include "htmlimport/images.h"
#include "picture_records.h"
#include "platform/base64.h"
#include "platform/design.h"
#include "platform/nsf.h"
#include "records/layouts.h"
#include "render/stream.h"
#include "support/qvdb/run_here.h"
#include "support/host_records.h"
#include "support/image_resource_note.h"
#include "support/python.h"
#include "support/stored_images.h"

namespace qv::testing {
namespace {

using json = nlohmann::json;

// A GIF and a PNG of 3 x 2 pixels.
const char kGif64[] = "R0lGODdhAwACAIEAAMgKCgAAAAAAAAAAACwAAAAAAwACAAAIBgABCBwYEAA7";
// Both base64 texts serve twice: SetUp decodes them into gif_ and png_, and
// CopiesWithTheElementsChanges puts them unchanged behind a "data:image/...;base64," prefix. They
// therefore have to stay plain base64 that can stand inside a single-quoted src.
const char kPng64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAFUlEQVR4nGM8wcXFwMDAwMDAxAADABByAOAp6i43AAAAA"
    "ElFTkSuQmCC";

// The body goes in unescaped, so quoting is the caller's part. The letters a and b touch it on
// both sides, which puts the picture in the middle of a line of text rather than alone in its
// paragraph.
std::string Page(const std::string& body) {
  return "<html><head></head><body><p>a" + body + "b</p></body></html>";
}

// The script's first argument picks its job: "page" reads the imgs of an exported page, "mail" the
// parts of a message, "pictures" the sizes of image files. Callers take exit code 77 as a missing
// Python module and skip; any other nonzero code fails the test.
std::string Checker() { return std::string(QV_SOURCE_DIR) + "/tests/htmlimport/image_check.py"; }

// Writes the universal id as URLs carry it: the File half before the Note half, and in each half
// Innards[1] before Innards[0]. The zero padding of %08lX keeps the text at exactly 32 digits, so
// a word of 0x1A gives 0000001A; CopiesWithTheElementsChanges relies on that length when it
// replaces the id.
std::string UnidTextOf(NOTEHANDLE note) {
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

// The texts of the resource records of the stored body.
std::vector<std::string> ResourceRecords(const std::string& stored) {
  // Each text is the whole record, with its fixed binary part in front and a possible zero pad
  // byte behind. Callers search inside it or compare its end, never the whole string.
  std::vector<std::string> out;
  for (const HostRecord& r : StoredRecords(stored))
    if (r.signature == SIG_CD_RESOURCE) out.emplace_back(r.bytes.begin(), r.bytes.end());
  return out;
}

// Fixture for pictures that an img names by URL. A test makes the database first, then what the
// URL should find (resource, attachment, picture note, profile), then imports a page through
// Import and reads the result back with Imported. The item under test stays in item_, so that a
// test can export it afterwards.
class SourceImportTest : public HtmlImportTest {
 protected:
  void SetUp() override {
    HtmlImportTest::SetUp();
    gif_ = Base64DecodeLenient(kGif64);
    png_ = Base64DecodeLenient(kPng64);
  }
  // The database of the items, made before the first item.
  void MakeDatabase() {
    // An open database is left alone, so a second call does no harm. The file name matters: the
    // tests write chunk.nsf into their srcs and into BasePathname=. The ASSERTs end only this
    // helper, not the test that called it.
    if (db_ != NULLHANDLE) return;
    const std::string path = data_.File("chunk.nsf");
    ASSERT_EQ(DbCreate(path.c_str(), "chunk", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(path.c_str(), &db_), NOERROR);
  }
  // A fresh item with the attachments (name, bytes) on its note.
  VexilRTItem* ItemWith(const std::vector<std::pair<std::string, std::string>>& attachments) {
    // The item has to come first, because the attachments go to note_, the note that belongs to
    // the item just made.
    VexilRTItem* item = FreshItem();
    for (const auto& [name, bytes] : attachments) {
      // The prefix keeps the disk file apart from the attachment's own name, which is what a
      // $File/ URL gives. CorpusPicturesAttachedToTheMemo reads the originals back from disk under
      // this same prefix.
      const std::string file = data_.File("attach-" + name);
      WriteFile(file, bytes);
      EXPECT_EQ(AttachFile(note_, "$FILE", file.c_str(), name.c_str(), 0), NOERROR);
    }
    return item;
  }
  STATUS Import(VexilRTItem* item, const std::string& html, const std::string& options) {
    // Kept for tests that go on working with the item after the import, as the resource test does
    // when it exports it to HTML.
    item_ = item;
    return ImportTextInto(item, html, options, nullptr, kImportFull);
  }
  // A picture note of the database: the attachment, a key item and more
  // text items; its note id and universal id.
  NOTEID PictureNote(const std::string& name, const std::string& bytes, const std::string& key,
                     std::string* unid, const char* attach_key = nullptr) {
    // EXPECT is used here rather than ASSERT because ASSERT returns without a value, which a
    // function that returns a note id cannot do.
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &note), NOERROR);
    EXPECT_EQ(ItemSetText(note, "Form", "Picture", MAXWORD_LEN), NOERROR);
    EXPECT_EQ(ItemSetText(note, "PicKey", key.c_str(), MAXWORD_LEN), NOERROR);
    // AttachKey is left out unless a key is passed. PictureNotesByUniversalId passes the name of a
    // profile here, which ties the picture note to the profile that the import may remove.
    if (attach_key != nullptr)
      EXPECT_EQ(ItemSetText(note, "AttachKey", attach_key, MAXWORD_LEN), NOERROR);
    const std::string file = data_.File("note-" + name);
    WriteFile(file, bytes);
    EXPECT_EQ(AttachFile(note, "$FILE", file.c_str(), name.c_str(), 0), NOERROR);
    // The save comes before the id is read, since a new note gets its note id when it is first
    // written. The universal id is likewise read while the handle is still open.
    EXPECT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    if (unid != nullptr) *unid = UnidTextOf(note);
    NoteClose(note);
    return id;
  }
  bool NoteThere(DBHANDLE db, NOTEID id) {
    NOTEHANDLE note = NULLHANDLE;
    // Any error on opening counts as absent, so the tests can ask after an import whether a
    // picture note was deleted without knowing the exact status.
    if (NoteOpen(db, id, 0, &note) != NOERROR) return false;
    NoteClose(note);
    return true;
  }
  // A shared profile document of the name.
  void MakeProfile(const std::string& name) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
    // The $Name item carries the name's length as three digits and then the name: "ImageUpload"
    // gives $profile_011ImageUpload_ and "Ima" gives $profile_003Ima_. With 13 fixed characters
    // and the terminator, names of up to 50 characters fit the buffer; a longer one would be cut.
    char key[64];
    std::snprintf(key, sizeof key, "$profile_%03zu%s_", name.size(), name.c_str());
    ASSERT_EQ(ItemSetText(note, "$Name", key, MAXWORD_LEN), NOERROR);
    ASSERT_EQ(ItemSetText(note, "Note", "kept?", MAXWORD_LEN), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    NoteClose(note);
  }
  // Asks for the field "Note" (4 characters) that MakeProfile writes, with no user name, as the
  // profile is shared. Only the status counts; the value is not read.
  bool ProfileThere(const std::string& name) {
    WORD type = 0;
    BLOCKID value;
    DWORD length = 0;
    return ProfileGetField(db_, name.c_str(), static_cast<WORD>(name.size()), nullptr, 0, "Note",
                           4, &type, &value, &length) == NOERROR;
  }
  // Parses the stored body anew at each call, so a test that imports several times should call it
  // after each import and not hold on to an earlier result.
  std::vector<Picture> Imported() { return Pictures(StoredBody()); }

  std::string gif_;
  std::string png_;
  VexilRTItem* item_ = nullptr;
};

TEST_F(SourceImportTest, ImageResourcesByTheirUrls) {
  MakeDatabase();
  // One name is bare and one holds a folder, so that the rows can tell a lookup with the "images/"
  // part from a lookup of the name behind it.
  StoreImageResource(db_, "logo.gif", StoredImage(gif_, {kImageTypeGif, 3, 2}));
  StoreImageResource(db_, "images/banner.gif", StoredImage(gif_, {kImageTypeGif, 3, 2}));
  // A second database of resources, named by DBResource=.
  {
    // The handle lives in this block alone and is closed before any import, so the import has to
    // reach res.nsf by the path in DBResource= and not through a handle of the test.
    const std::string path = data_.File("res.nsf");
    DBHANDLE res = NULLHANDLE;
    ASSERT_EQ(DbCreate(path.c_str(), "res", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(path.c_str(), &res), NOERROR);
    StoreImageResource(res, "shared.gif", StoredImage(gif_, {kImageTypeGif, 3, 2}));
    DbClose(res);
  }
  const std::string replica = "0123456789ABCDEF";
  // Each row sets exactly one of resource and url. The null one tells the loop which result to
  // expect: a reference to a stored resource, or a graphic that merely keeps its URL.
  struct Case {
    const char* what;
    std::string src;
    std::string options;
    const char* resource;  // the name the reference carries; null: a URL graphic
    const char* url;       // the URL graphic's URL
  };
  // Near misses stand beside the hits. A replica URL becomes a reference even for none.gif, which
  // is stored nowhere, while the database URL and the local prefix need the name to exist.
  // BasePathname=mail\db.nsf still matches a src with forward slashes. The last row asks res.nsf
  // for logo.gif, which chunk.nsf holds, and gets a URL graphic: the two databases are not mixed.
  const Case cases[] = {
      {"a replica URL", "/__" + replica + ".nsf/logo.gif?OpenImageResource", "", "logo.gif",
       nullptr},
      {"a replica URL of any name, unlooked", "/__" + replica + ".nsf/none.gif?OpenImageResource",
       "", "none.gif", nullptr},
      {"a replica of non-hex characters", "/__0123456789ABCDEG.nsf/logo.gif?OpenImageResource",
       "", nullptr, "/__0123456789ABCDEG.nsf/logo.gif?OpenImageResource"},
      {"a replica of zeros names no database",
       "/__0000000000000000.nsf/logo.gif?OpenImageResource", "", nullptr,
       "/__0000000000000000.nsf/logo.gif?OpenImageResource"},
      {"a replica with a quote", "/__0123456789A'CDEF.nsf/logo.gif?OpenImageResource", "",
       nullptr, "/__0123456789A'CDEF.nsf/logo.gif?OpenImageResource"},
      {"the database URL", "/mail/db.nsf/logo.gif?OpenImageResource",
       "BasePathname=mail\\db.nsf ResolveLocalResources=Yes", "logo.gif", nullptr},
      {"the database URL of a name it lacks", "/mail/db.nsf/other.gif?OpenImageResource",
       "BasePathname=mail/db.nsf ResolveLocalResources=Yes", nullptr,
       "/mail/db.nsf/other.gif?OpenImageResource"},
      {"the database URL without resolving", "/mail/db.nsf/logo.gif?OpenImageResource",
       "BasePathname=mail/db.nsf", nullptr, "/mail/db.nsf/logo.gif?OpenImageResource"},
      {"the local prefix, the name with its folder", "http://h/images/banner.gif",
       "ResolveLocalResources=Yes", "images/banner.gif", nullptr},
      {"the local prefix, the name after it", "http://h/images/logo.gif",
       "ResolveLocalResources=Yes", "logo.gif", nullptr},
      {"the local prefix, a name the database lacks", "http://h/images/gone.gif",
       "ResolveLocalResources=Yes", nullptr, "http://h/images/gone.gif"},
      {"the resource database's path", "http://h/res.nsf/shared.gif", "DBResource=/res.nsf",
       "shared.gif", nullptr},
      {"the resource database's path, a name it lacks", "http://h/res.nsf/logo.gif",
       "DBResource=/res.nsf", nullptr, "http://h/res.nsf/logo.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The src stands in double quotes because one row holds an apostrophe, which would end a
    // single-quoted attribute early and test another URL than the one listed.
    ASSERT_EQ(Import(FreshItem(), Page("<img src=\"" + c.src + "\" width='3' height='2'>"),
                     c.options),
              NOERROR);
    const std::vector<Picture> got = Imported();
    ASSERT_EQ(got.size(), 1u);
    const std::vector<std::string> resources = ResourceRecords(StoredBody());
    // An unresolved src must leave no resource record at all and keep its URL as written. The
    // checks after the continue need a reference and would fail here.
    if (c.resource == nullptr) {
      EXPECT_TRUE(resources.empty());
      EXPECT_EQ(got[0].url, c.url);
      continue;
    }
    EXPECT_EQ(got[0].url, "");
    ASSERT_EQ(resources.size(), 1u);
    // The resource's name is the last part of the record. Once the zero padding is off, comparing
    // the tail checks the name without depending on the layout of the fixed part in front of it.
    std::string r = resources[0];
    while (!r.empty() && r.back() == '\0') r.pop_back();  // the pad byte
    const std::string name = c.resource;
    ASSERT_GE(r.size(), name.size());
    EXPECT_EQ(r.substr(r.size() - name.size()), name) << "the reference names the resource";
  }
  // Rendered again, the references show the same resources.
  ASSERT_EQ(Import(FreshItem(),
                   Page("<img src='/__" + replica + ".nsf/logo.gif?OpenImageResource'>"
                        "<img src='/mail/db.nsf/logo.gif?OpenImageResource'>"),
                   "BasePathname=mail/db.nsf ResolveLocalResources=Yes"),
            NOERROR);
  // Round trip: the stored references are exported to a page again, and an independent HTML parser
  // reads the srcs. The first picture came from the replica URL, the second from the database URL,
  // and both have to name logo.gif.
  const std::string out = data_.File("resources.html");
  item_->ExportToHTML(out.c_str(), "HTML", "", 0, nullptr);
  ASSERT_EQ(item_->status, NOERROR);
  const ProgramRun run = RunProgram(Python(), {Checker(), "page", out});
  if (run.code == 77) GTEST_SKIP() << "html5lib absent";
  ASSERT_EQ(run.code, 0) << run.err;
  const json page = json::parse(run.out);
  ASSERT_EQ(page["imgs"].size(), 2u) << run.out;
  for (const json& img : page["imgs"]) {
    const std::string src = img["src"].get<std::string>();
    EXPECT_NE(src.find("logo.gif"), std::string::npos) << src;
  }
}

// Pictures inside links: the file-attachment icons become references to
// the database's icon resources under ResolveLocalResources= (the view icon
// shows as the small attachment icon); a picture of a link part ("/M1.")
// inside an open link is left out (the link shows it). Outside a link, not
// directly inside the a, without the option or without the resource they
// stay URL graphics. A file link that drew its own icon leaves a later
// link's icon picture to convert.
TEST_F(SourceImportTest, IconsInsideLinks) {
  // The small icon is deliberately not stored yet: the first check below needs a database that has
  // fileatt.gif but lacks fileattsm.gif.
  MakeDatabase();
  StoreImageResource(db_, "icons/fileatt.gif", StoredImage(gif_, {kImageTypeGif, 3, 2}));
  const std::string resolve = "ResolveLocalResources=Yes";
  // When resource and url are both null, the row expects no picture at all; otherwise exactly one
  // of them is set and one picture is expected.
  struct Case {
    const char* what;
    std::string body;
    std::string options;
    size_t pictures;
    const char* resource;  // the reference's resource (null: none)
    const char* url;       // the URL graphic's URL (null: none)
  };
  // Makes the img a direct child of the a element, the position in which icons are converted. The
  // row with the span builds its markup by hand to break just that condition.
  const auto in_link = [](const std::string& src) {
    return "<a href='http://h/'>go<img src='" + src + "'></a>";
  };
  const Case without_small = {"the small icon, a database without its resource",
                              in_link("/icons/fileattsm.gif"), resolve, 1, nullptr,
                              "/icons/fileattsm.gif"};
  // The rows from "without ResolveLocalResources" to the span each drop one condition and must
  // fall back to a URL graphic. In the view icon's row the src and the resource differ on purpose:
  // vwicn005.gif comes back as a reference to icons/fileattsm.gif. Of the link parts, the one
  // whose src begins 0/ is kept although it stands inside a link.
  const Case cases[] = {
      {"the attachment icon in a link", in_link("/icons/fileatt.gif"), resolve, 1,
       "icons/fileatt.gif", nullptr},
      {"the small attachment icon in a link", in_link("http://h/icons/fileattsm.gif"), resolve, 1,
       "icons/fileattsm.gif", nullptr},
      {"the view icon in a link", in_link("/icons/vwicn005.gif"), resolve, 1,
       "icons/fileattsm.gif", nullptr},
      {"without ResolveLocalResources", in_link("/icons/fileatt.gif"), "", 1, nullptr,
       "/icons/fileatt.gif"},
      {"outside a link", "<img src='/icons/fileatt.gif'>", resolve, 1, nullptr,
       "/icons/fileatt.gif"},
      {"inside a span of the link", "<a href='http://h/'><span><img src='/icons/fileatt.gif'>"
       "</span></a>", resolve, 1, nullptr, "/icons/fileatt.gif"},
      {"a link part inside a link", in_link("http://h/db.nsf/V/N/Body/M1.gif"), "", 0, nullptr,
       nullptr},
      {"a link part outside a link", "<img src='http://h/db.nsf/V/N/Body/M1.gif'>", "", 1,
       nullptr, "http://h/db.nsf/V/N/Body/M1.gif"},
      {"a link part whose src begins 0/", in_link("0/N/Body/M1.gif"), "", 1, nullptr,
       "0/N/Body/M1.gif"},
  };
  // A failed ASSERT in this lambda ends the current row only; the remaining rows still run.
  const auto check = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(FreshItem(), Page(c.body), c.options), NOERROR);
    const std::vector<Picture> got = Imported();
    ASSERT_EQ(got.size(), c.pictures);
    const std::vector<std::string> resources = ResourceRecords(StoredBody());
    // The link's own URL resource comes first when there is a link.
    std::vector<std::string> references;
    for (const std::string& r : resources)
      if (r.find("http://h/") == std::string::npos) references.push_back(r);
    if (c.resource == nullptr) {
      EXPECT_TRUE(references.empty());
    } else {
      ASSERT_EQ(references.size(), 1u);
      std::string r = references[0];
      while (!r.empty() && r.back() == '\0') r.pop_back();
      const std::string name = c.resource;
      ASSERT_GE(r.size(), name.size());
      EXPECT_EQ(r.substr(r.size() - name.size()), name);
    }
    // Reading got[0] is sound in both branches: rows with a URL expect one picture, and the second
    // branch asks for the count first, because the link part inside a link leaves the list empty.
    if (c.url != nullptr) EXPECT_EQ(got[0].url, c.url);
    else if (c.pictures > 0) EXPECT_EQ(got[0].url, "");
  };
  // This order is needed. The row expects a URL graphic while the small icon is missing; once the
  // resource is stored on the next line, the same markup gives a reference.
  check(without_small);
  StoreImageResource(db_, "icons/fileattsm.gif", StoredImage(gif_, {kImageTypeGif, 3, 2}));
  for (const Case& c : cases) check(c);

  // A file link drawing its icon, then a URL link with the small icon.
  VexilRTItem* item = ItemWith({{"report.pdf", "%PDF-1.4\n"}});
  // Read after ItemWith, since note_ is then the note that holds report.pdf and the link's URL has
  // to carry that note's id.
  const std::string unid = UnidTextOf(note_);
  ASSERT_EQ(Import(item,
                   Page("<a href='/db.nsf/0/" + unid + "/$File/report.pdf'>report.pdf</a>" +
                        in_link("/icons/fileattsm.gif")),
                   resolve + " AutoAttachFiles=Yes"),
            NOERROR);
  // The file link's icon comes first and carries image bytes of its own, recognised by the GIF
  // signature. The URL link's icon comes second with an empty URL, as a reference.
  const std::vector<Picture> got = Imported();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes.substr(0, 3), "GIF") << "the drawn icon";
  EXPECT_EQ(got[1].url, "");
  // Exactly one record may name the small icon. None would mean that the first link's drawn icon
  // had stopped the second from converting; two would mean that the first had been made a
  // reference as well.
  size_t references = 0;
  for (const std::string& r : ResourceRecords(StoredBody()))
    references += r.find("icons/fileattsm.gif") != std::string::npos ? 1 : 0;
  EXPECT_EQ(references, 1u);
}

// Four outcomes of a src that names an attachment: a copy of its bytes for the plain $File/ forms
// in either case, nothing for a name the note lacks, and for ?OpenElement a reference that holds
// the attachment's name and no image bytes.
TEST_F(SourceImportTest, AttachmentsOfTheNoteBeingWritten) {
  MakeDatabase();
  struct Case {
    const char* what;
    std::string src;
    int pictures;
    std::string bytes;  // the graphic's image bytes ("" for a reference)
  };
  const Case cases[] = {
      {"./$File/", "./$File/chart.png", 1, png_},
      {"$File/", "$File/chart.png", 1, png_},
      {"$FILE/ in other case", "$FILE/logo.gif", 1, gif_},
      {"an attachment the note lacks", "$File/other.png", 0, ""},
      {"an element URL refers to the attachment", "$File/chart.png/chart.png?OpenElement", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row gets a new note with both attachments, so a row cannot find anything that an
    // earlier import left behind.
    VexilRTItem* item = ItemWith({{"chart.png", png_}, {"logo.gif", gif_}});
    ASSERT_EQ(Import(item, Page("<img src=\"" + c.src + "\">"), ""), NOERROR);
    const std::vector<Picture> got = Imported();
    ASSERT_EQ(static_cast<int>(got.size()), c.pictures);
    if (got.empty()) continue;
    // Compared inside EXPECT_TRUE so that a mismatch does not print raw image bytes into the test
    // output.
    EXPECT_TRUE(got[0].bytes == c.bytes);
    if (c.bytes.empty()) {
      EXPECT_EQ(got[0].url, "chart.png") << "the storage link names the attachment";
    } else {
      // The img gives no width or height, so 3 x 2 can only have come from the image data itself.
      EXPECT_EQ(got[0].headerWidth, 3);
      EXPECT_EQ(got[0].headerHeight, 2);
    }
  }
  // The element's alt text holding every quote reaches the reference whole.
  VexilRTItem* item = ItemWith({{"chart.png", png_}});
  // The alt text mixes an apostrophe, double quotes written as &quot; and a bar, so no single kind
  // of quote could enclose it unescaped. The width of 30 has to win over the picture's own 3
  // pixels.
  ASSERT_EQ(Import(item,
                   Page("<img src='$File/chart.png/x?OpenElement' alt=\"it's &quot;q&quot; |\" "
                        "width='30'>"),
                   ""),
            NOERROR);
  const std::vector<Picture> got = Imported();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].alt, "it's \"q\" |");
  EXPECT_EQ(got[0].headerWidth, 30);
}

// The GIF and PNG pictures of the mail corpus attached to the memo being
// written, named by "$File/" and "./$File/": each graphic's bytes are the
// attachment's, and Pillow opens them.
TEST_F(SourceImportTest, CorpusPicturesAttachedToTheMemo) {
  const std::string dir = CorpusDir("mail");
  if (dir.empty()) GTEST_SKIP() << "mail corpus absent";
  MakeDatabase();
  // Gathers the pictures of all four messages into one list. The list's order is relied on to the
  // end: attachment i, img i and imported picture i are the same image.
  std::vector<std::pair<std::string, std::string>> attachments;
  for (const char* m : {"stalwart/rfc/002.eml", "stalwart/thirdparty/011.eml",
                        "stalwart/thirdparty/016.eml", "stalwart/thirdparty/018.eml"}) {
    const ProgramRun read = RunProgram(Python(), {Checker(), "mail", dir + "/" + m});
    if (read.code == 77) GTEST_SKIP() << "Python readers absent";
    ASSERT_EQ(read.code, 0) << read.err;
    const json mail = json::parse(read.out);
    for (const json& p : mail["parts"]) {
      const std::string type = p["type"].get<std::string>();
      // Parts of other types are passed over, as the test covers GIF and PNG alone; the extension
      // also becomes part of the attachment's name.
      const char* ext = type == "image/gif" ? ".gif" : type == "image/png" ? ".png" : nullptr;
      if (ext == nullptr) continue;
      // The number is the list's size before the new entry, hence the entry's own index. Names
      // such as pic0.gif and pic1.png cannot clash even when two messages hold pictures of the
      // same name.
      attachments.emplace_back("pic" + std::to_string(attachments.size()) + ext,
                               Base64DecodeLenient(p["b64"].get<std::string>()));
    }
  }
  ASSERT_FALSE(attachments.empty());
  std::string body;
  // Even entries use $File/ and odd ones ./$File/, so both spellings occur in one page as soon as
  // there are two pictures.
  for (size_t i = 0; i < attachments.size(); ++i)
    body += std::string("<img src='") + (i % 2 == 0 ? "$File/" : "./$File/") + attachments[i].first +
            "'>";
  ASSERT_EQ(Import(ItemWith(attachments), Page(body), ""), NOERROR);
  const std::vector<Picture> got = Imported();
  ASSERT_EQ(got.size(), attachments.size());
  // Pillow reads the copies as it reads the attached files.
  std::vector<std::string> args = {Checker(), "pictures"};
  // The argument list holds the n copies first and the n attached files after them, so the sizes
  // come back in that order: with n = 3, copy 0 is compared with entry 3.
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].bytes == attachments[i].second) << attachments[i].first;
    const std::string path = data_.File("copied" + std::to_string(i) + ".img");
    WriteFile(path, got[i].bytes);
    args.push_back(path);
  }
  for (const auto& a : attachments) args.push_back(data_.File("attach-" + a.first));
  const ProgramRun opened = RunProgram(Python(), args);
  if (opened.code == 77) GTEST_SKIP() << "Pillow absent";
  ASSERT_EQ(opened.code, 0) << opened.err;
  const json sizes = json::parse(opened.out);
  ASSERT_EQ(sizes.size(), 2 * got.size());
  int read = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(sizes[i], sizes[got.size() + i]) << attachments[i].first;
    // A null size means there are no dimensions to compare, and the check above has already asked
    // the same of the original. The count of the others is tested at the end, so the test cannot
    // pass with nothing but nulls.
    if (sizes[i].is_null()) continue;
    ++read;
    EXPECT_EQ(sizes[i][0].get<int>(), got[i].headerWidth) << attachments[i].first;
    EXPECT_EQ(sizes[i][1].get<int>(), got[i].headerHeight) << attachments[i].first;
  }
  EXPECT_GT(read, 0) << "Pillow opens the corpus pictures";
}

TEST_F(SourceImportTest, PictureNotesByUniversalId) {
  MakeDatabase();
  std::string unid;
  // One picture note serves all rows, and its AttachKey names the profile ImageUpload. No row may
  // delete the note itself; what the options decide is whether the profile goes.
  const NOTEID gif_note = PictureNote("p.gif", gif_, "k1", &unid, "ImageUpload");
  MakeProfile("ImageUpload");
  // A decoy whose name is the first three characters of ImageUpload. A removal that worked with a
  // shortened key would hit this profile, and the last checks of every row would show it.
  MakeProfile("Ima");
  const std::string src = "/chunk.nsf/0/" + unid + "/$File/p.gif";
  struct Case {
    const char* what;
    std::string src;
    std::string options;
    int pictures;
    bool profile_kept;
    const char* log = nullptr;  // what the log says
  };
  const char* kept = "the profile ImageUpload of a picture note is kept";
  // The order matters, because the profile is made once, before the loop: the row that removes it
  // has to stay last. Two bad ids are also told apart: 32 hex digits that match no note leave no
  // picture and a log line, while an id ending in Z is no universal id and leaves a URL graphic.
  const Case cases[] = {
      {"outside editor mode the profile stays", src, "BasePathname=chunk.nsf", 1, true, kept},
      {"PreserveImageNotes= keeps it in editor mode", src,
       "BasePathname=chunk.nsf TormelquisteEditor=yes PreserveImageNotes=Yes", 1, true, kept},
      {"a universal id of no note", "/chunk.nsf/0/0123456789ABCDEF0123456789ABCDEF/$File/p.gif",
       "BasePathname=chunk.nsf TormelquisteEditor=yes", 0, true,
       "the picture note of /chunk.nsf/0/0123456789ABCDEF0123456789ABCDEF/$File/p.gif is not in "
       "the database"},
      {"a universal id of non-hex characters",
       "/chunk.nsf/0/0123456789ABCDEF0123456789ABCDEZ/$File/p.gif",
       "BasePathname=chunk.nsf TormelquisteEditor=yes", 1, true},
      {"an editor's page removes the profile named whole", src,
       "BasePathname=chunk.nsf TormelquisteEditor=yes", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row and before the import, so a message logged for an earlier row cannot
    // satisfy this one.
    LogCapture log;
    ASSERT_EQ(Import(FreshItem(), Page("<img src='" + c.src + "'>"), c.options), NOERROR);
    if (c.log != nullptr) EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    const std::vector<Picture> got = Imported();
    ASSERT_EQ(static_cast<int>(got.size()), c.pictures);
    // Picks out the row with the malformed id. The Z cannot occur in a hexadecimal id, so the src
    // of the real note never matches here.
    if (c.src.find("DEZ") != std::string::npos) {
      EXPECT_EQ(got[0].url, c.src) << "no universal id: a URL graphic";
    } else if (!got.empty()) {
      EXPECT_TRUE(got[0].bytes == gif_);
    }
    EXPECT_EQ(ProfileThere("ImageUpload"), c.profile_kept);
    EXPECT_TRUE(ProfileThere("Ima")) << "a profile named by the first three characters stays";
    EXPECT_TRUE(NoteThere(db_, gif_note)) << "a picture note by universal id stays";
  }
}

TEST_F(SourceImportTest, PictureNotesByKeyInAView) {
  // The database holds a view "$TQIV" of the picture notes by key.
  const std::string path = data_.File("chunk.nsf");
  const std::string views = data_.File("views.json");
  // Both views select the form that PictureNote writes and sort on PicKey, the item that holds the
  // key. The sorted first column is what makes a lookup by key possible. Two views are needed to
  // cover both ImageView=Uploads and the default $TQIV.
  WriteFile(views, R"({"database": {"title": "pictures"}, "notes": [
    {"class": "view", "title": "$TQIV",
     "view": {"selection": "SELECT Form = \"Picture\"",
              "columns": [{"item": "PicKey", "title": "Key", "sorted": true}]}},
    {"class": "view", "title": "Uploads",
     "view": {"selection": "SELECT Form = \"Picture\"",
              "columns": [{"item": "PicKey", "title": "Key", "sorted": true}]}}]})");
  // The database is built by the qvdb tool instead of MakeDatabase, because it needs the views. It
  // is opened only after the import of the design, and db_ has to be set before the first picture
  // note or item is made.
  ASSERT_EQ(RunQvdb({"create", path}).code, 0);
  const ProgramRun made = RunQvdb({"import", path, views});
  ASSERT_EQ(made.code, 0) << made.err;
  ASSERT_EQ(DbOpen(path.c_str(), &db_), NOERROR);
  struct Case {
    const char* what;
    std::string file;  // the picture note's attachment
    std::string src;   // with KEY for the key
    std::string options;
    int pictures;
    bool note_kept;
    bool url = false;  // the picture is a URL graphic of the src
    const char* log = nullptr;  // what the log says
  };
  // The note is deleted only where the editor option is set, PreserveImageNotes= is absent and the
  // src really leads to the note. The other rows take away one of these conditions and expect the
  // note to stay. With a well-formed key that no note has, the picture is dropped; with a URL that
  // yields no key, it remains as a URL graphic.
  const Case cases[] = {
      {"a GIF outside editor mode stays", "a.gif", "/chunk.nsf/Uploads/KEY/$File/a.gif",
       "BasePathname=chunk.nsf ImageView=Uploads", 1, true, false,
       "is kept (only an editor's page removes it)"},
      {"a PNG in editor mode is deleted", "b.png", "/chunk.nsf/Uploads/KEY/$File/b.png",
       "BasePathname=chunk.nsf ImageView=Uploads TormelquisteEditor=yes", 1, false},
      {"PreserveImageNotes= keeps it", "c.gif", "/chunk.nsf/Uploads/KEY/$File/c.gif",
       "BasePathname=chunk.nsf ImageView=Uploads TormelquisteEditor=yes PreserveImageNotes=Yes", 1,
       true},
      {"the default view $TQIV", "d.gif", "/chunk.nsf/$TQIV/KEY/$File/d.gif",
       "BasePathname=chunk.nsf TormelquisteEditor=yes", 1, false},
      {"a key of no note", "e.gif", "/chunk.nsf/Uploads/nokey/$File/e.gif",
       "BasePathname=chunk.nsf ImageView=Uploads TormelquisteEditor=yes", 0, true, false,
       "no picture note has the key nokey"},
      {"the view after $File forms no key", "f.gif", "/chunk.nsf/$File/KEY/Uploads/f.gif",
       "BasePathname=chunk.nsf ImageView=Uploads TormelquisteEditor=yes", 1, true, true},
      {"an empty key", "g.gif", "/chunk.nsf/Uploads/$File/g.gif",
       "BasePathname=chunk.nsf ImageView=Uploads TormelquisteEditor=yes", 1, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row makes its own note under its own key (key1, key2 and so on), so a note deleted by
    // one row is not missed by the next, and a lookup finds just one note.
    const std::string key = "key" + std::to_string(++n);
    const std::string bytes = c.file.find(".png") != std::string::npos ? png_ : gif_;
    const NOTEID id = PictureNote(c.file, bytes, key, nullptr);
    std::string src = c.src;
    // For the first row /chunk.nsf/Uploads/KEY/$File/a.gif becomes
    // /chunk.nsf/Uploads/key1/$File/a.gif. Two rows have no KEY in their src, and the test for it
    // is needed because replace throws when the position is npos.
    if (src.find("KEY") != std::string::npos) src.replace(src.find("KEY"), 3, key);
    LogCapture log;
    ASSERT_EQ(Import(FreshItem(), Page("<img src='" + src + "'>"), c.options), NOERROR);
    if (c.log != nullptr) EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    const std::vector<Picture> got = Imported();
    ASSERT_EQ(static_cast<int>(got.size()), c.pictures);
    if (c.url) {
      EXPECT_EQ(got[0].url, src) << "no key: a URL graphic";
    } else if (!got.empty()) {
      EXPECT_TRUE(got[0].bytes == bytes);
    }
    // Asked of the row's own note even when the src does not lead to it, which shows that a failed
    // lookup deletes nothing.
    EXPECT_EQ(NoteThere(db_, id), c.note_kept);
  }
}

TEST_F(SourceImportTest, PictureFilesOnlyFromTheImportedFolder) {
  MakeDatabase();
  const std::string folder = data_.File("pages");
  const std::string outside = data_.File("outside.gif");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  WriteFile(folder + "/pic.gif", gif_);
  WriteFile(folder + "/pic.png", png_);
  WriteFile(outside, gif_);
  // Two symbolic links set the two cases apart: link.gif lies in the folder but leads out of it,
  // inner.png leads to a file within it. Judging by the path as written would treat both alike;
  // the expected results differ, so the link's target has to decide.
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "/link.gif").c_str()), 0);
  ASSERT_EQ(::symlink((folder + "/pic.png").c_str(), (folder + "/inner.png").c_str()), 0);
  struct Case {
    const char* what;
    std::string src;
    std::string bytes;  // "" for a URL graphic naming the src
    const char* log = nullptr;  // what the log says
  };
  const char* outside_folder = "lies outside the folder of the page and is not read";
  // The first two rows are read and embedded; the others have to leave a URL graphic without image
  // bytes. Where a row gives a log text, the refusal or the missing file must also be reported.
  // The climbing path names a file that exists, so its row fails if the path is merely opened.
  const Case cases[] = {
      {"a GIF of the folder", folder + "/pic.gif", gif_},
      {"a PNG of the folder through a link inside it", folder + "/inner.png", png_},
      {"a system file", "/etc/passwd", "", outside_folder},
      {"a relative path out of the folder", "../../outside.gif", ""},
      {"a path that climbs out", folder + "/../outside.gif", "", outside_folder},
      {"a link out of the folder", folder + "/link.gif", "", outside_folder},
      {"a file the folder lacks", folder + "/none.gif", "", "none.gif is not there"},
      {"a drive letter", "C:\\pics\\pic.gif", ""},
      {"a network path", "//server/pic.gif", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The page itself lies in the folder, which makes that the folder the import may read from.
    // The same file is written over for each row.
    const std::string page = folder + "/page.htm";
    WriteFile(page, Page("<img src='" + c.src + "'>"));
    VexilRTItem* item = FreshItem();
    // Set by hand because this loop goes through the file import and not through Import, which
    // otherwise does it.
    item_ = item;
    chunk_ = Chunk(item, "Everything");
    LogCapture log;
    ASSERT_EQ(chunk_->AppendImportFile(page.c_str(), "Vexil .htm"), NOERROR);
    if (c.log != nullptr) EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    const std::vector<Picture> got = Imported();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].bytes == c.bytes);
    // The stored URL has forward slashes, so the expected one is converted first: C:\pics\pic.gif
    // is stored as C:/pics/pic.gif.
    std::string url = c.src;
    for (char& ch : url)
      if (ch == '\\') ch = '/';
    if (c.bytes.empty()) EXPECT_EQ(got[0].url, url);
  }
  // A text import never reads a disk path.
  ASSERT_EQ(Import(FreshItem(), Page("<img src='" + folder + "/pic.gif'>"),
                   "BasePathname=" + folder + "/"),
            NOERROR);
  // The same pic.gif that the file import embedded stays a URL graphic here, even with
  // BasePathname= pointing at its folder.
  const std::vector<Picture> got = Imported();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].url, folder + "/pic.gif");
}

// The first record of the signature's low byte: its word after the
// header; -1 when there is none.
int FirstWord(const std::string& stored, WORD signature) {
  // Only the low byte is compared, because in short records the high byte of the signature holds
  // the length. The word is read low byte first from offset 2, so the bytes 01 00 give 1. A word
  // lies between 0 and 65535, so -1 cannot be mistaken for a stored value.
  for (const HostRecord& r : StoredRecords(stored))
    if ((r.signature & 0xFF) == (signature & 0xFF) && r.bytes.size() >= 4)
      return r.bytes[2] | (r.bytes[3] << 8);
  return -1;
}

// The srcs of the page's imgs that name a field graphic, as written.
std::vector<std::string> FieldSrcs(const std::string& html) {
  std::vector<std::string> out;
  // The 5 is the length of src=" and moves the search past the opening quote. The srcs are found
  // only in double quotes, and since nothing is decoded, a src can be put back into a
  // double-quoted attribute as it is.
  for (size_t at = html.find("src=\""); at != std::string::npos; at = html.find("src=\"", at + 5)) {
    const size_t end = html.find('"', at + 5);
    const std::string src = html.substr(at + 5, end - at - 5);
    if (src.find("FieldElemFormat") != std::string::npos) out.push_back(src);
  }
  return out;
}

// Fixture for graphics that come back from a rich-text field. Rendered turns a source item into a
// page whose srcs name the field's graphics, FieldSrcs picks those srcs out, and the page or a
// single img is then imported into another note, either as text or through ImportFromRichText with
// the source's records at hand.
class FieldCopyTest : public SourceImportTest {
 protected:
  // The page of the source item rendered with server URLs under the
  // database's name.
  std::string Rendered(VexilRTItem* source, RTRecordList** list_out) {
    // Enumerating the chunk comes first, as the record list is taken from the item's state
    // afterwards. That state may be null, hence the test on the next line.
    Enumerate(Chunk(source, "Everything"), 0);
    RTRecordList* list = source->state != nullptr ? source->state->loadedRecords : nullptr;
    // Handed out before the early returns, so the caller gets null when nothing was loaded. The
    // list still belongs to the source item; callers pass it on but do not free it.
    if (list_out != nullptr) *list_out = list;
    if (list == nullptr || list->head == nullptr) return "";
    RTRecordNode* last = list->head;
    while (last->next != nullptr) last = last->next;
    chunk_test::Render render(session_.get(), "AddNewlines=No InPlaceImageURLDirectory=/chunk.nsf");
    // The renderer gets the item and both ends of the record range, from the head to the last node
    // found above, so the whole body is rendered.
    render.p()->item = source;
    render.p()->current_node = list->head;
    render.p()->last_node = last;
    // A failed render gives an empty page just as an empty body does. Callers notice it because
    // FieldSrcs then finds nothing.
    if (PrXMLStr(render.p(), 0, 0, kRenderFull) != 0) return "";
    return "<html><body>" + render.Out() + "</body></html>";
  }
  // The page imported through the rich-text entry point (its HTML held in
  // one text record) with source_item as the list the import searches.
  STATUS ImportFromRichText(VexilRTItem* item, const std::string& html,
                            RTRecordList* source_item, const std::string& options) {
    item_ = item;
    // Eight zero bytes stand where a text record keeps its header and font, since the text starts
    // at offset 8, as StoredWord also reads it. The node points into this string, so the string
    // has to outlive the import; it does, because ImportInto runs the callback before it returns.
    std::string data = std::string(8, '\0') + html;
    RTRecordNode node;
    node.signature = SIG_CD_TEXT;
    node.data = data.data();
    node.length = static_cast<DWORD>(data.size());
    node.recordNumber = 1;
    RTRecordList source;
    source.head = &node;
    // The two lists have different parts: source carries the HTML to import, source_item the
    // records in which the field graphics are looked up.
    return ImportInto(item, [&](RTActionContext* action) {
      return ImportHTMLFromRichText(&source, source_item, options.c_str(), action);
    });
  }
};

TEST_F(FieldCopyTest, CopiesWithTheElementsChanges) {
  MakeDatabase();
  const std::string gif_url = std::string("data:image/gif;base64,") + kGif64;
  const std::string png_url = std::string("data:image/png;base64,") + kPng64;
  // A bare GIF, then a PNG grouped with an alt text, a middle alignment, an
  // hspace and a border.
  ASSERT_EQ(Import(FreshItem(),
                   Page("<img src='" + gif_url + "'> and <img src='" + png_url +
                        "' alt='Old' align='middle' hspace='4' border='2'>"),
                   ""),
            NOERROR);
  const std::vector<Picture> original = Imported();
  // The rows depend on this starting point: the GIF is stored bare and the PNG in a group. Were
  // both stored alike, the row about the bare graphic coming back bracketed would prove nothing.
  ASSERT_EQ(original.size(), 2u);
  ASSERT_FALSE(original[0].grouped);
  ASSERT_TRUE(original[1].grouped);
  // The imported body becomes the source item on a note of its own, and the id is read right
  // after, while note_ is still that note. Later FreshItem calls move note_ on.
  VexilRTItem* source = ItemOver(StoredBody());
  const std::string unid = UnidTextOf(note_);
  RTRecordList* list = nullptr;
  const std::vector<std::string> srcs = FieldSrcs(Rendered(source, &list));
  ASSERT_EQ(srcs.size(), 2u);
  ASSERT_NE(srcs[1].find(unid), std::string::npos) << srcs[1];
  std::string no_note = srcs[1];
  // Replaces the 32 characters of the id by 32 others, so the URL keeps its shape and its item and
  // graphic location, and only the note it names changes.
  no_note.replace(no_note.find(unid), 32, std::string(32, '0'));
  struct Case {
    const char* what;
    std::string img;
    bool png;        // the second graphic (else the first)
    WORD width, height;  // the copied graphic record's size (0: as it was)
    const char* alt;
    int alignment;   // the vertical-alignment word, -1 none
    int floated;     // the float word, -1 none
    const char* attributes_hold;  // a text the HTML attributes hold; null: as they were
    const char* attributes_lack;
  };
  // The source PNG has alt Old, middle alignment (word 1) and hspace 4. What the img states
  // replaces this: hspace 9 must appear and the 4 must be gone. A missing alt or align keeps the
  // group's value, but a missing hspace drops it from the attributes. align='left' moves from the
  // alignment word (-1, none) to the float word (1).
  const Case cases[] = {
      {"the second graphic with the element's size",
       "<img src=\"" + srcs[1] + "\" width='30' height='20' alt='Old' align='middle' hspace='4'>",
       true, 30, 20, "Old", 1, -1, nullptr, nullptr},
      {"a new alt text replaces the group's", "<img src=\"" + srcs[1] + "\" alt='New'>", true, 0,
       0, "New", 1, -1, nullptr, "hspace"},
      {"no alt text keeps the group's", "<img src=\"" + srcs[1] + "\">", true, 0, 0, "Old", 1, -1,
       nullptr, "hspace"},
      {"absmiddle is the middle", "<img src=\"" + srcs[1] + "\" align='absmiddle'>", true, 0, 0,
       "Old", 1, -1, nullptr, nullptr},
      {"left drops the alignment and floats", "<img src=\"" + srcs[1] + "\" align='left'>", true,
       0, 0, "Old", -1, 1, nullptr, nullptr},
      {"another hspace replaces the old", "<img src=\"" + srcs[1] + "\" hspace='9' vspace='3'>",
       true, 0, 0, "Old", 1, -1, "hspace=\"9\"", "4"},
      {"the bare graphic comes back bracketed", "<img src=\"" + srcs[0] + "\" alt='G'>", false, 0,
       0, "G", -1, -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(FreshItem(), Page(c.img), "BasePathname=chunk.nsf"), NOERROR);
    const std::string stored = StoredBody();
    const std::vector<Picture> got = Pictures(stored);
    ASSERT_EQ(got.size(), 1u);
    // The png flag picks the original to compare with; it has to agree with the srcs index used in
    // the row's img.
    const Picture& from = original[c.png ? 1 : 0];
    EXPECT_TRUE(got[0].grouped);
    EXPECT_TRUE(got[0].bytes == from.bytes);
    EXPECT_EQ(got[0].url, "");
    // A zero in the row stands for the size of the original record, so a row without width and
    // height checks that the copy is not resized.
    EXPECT_EQ(got[0].width, c.width != 0 ? c.width : from.width);
    EXPECT_EQ(got[0].height, c.height != 0 ? c.height : from.height);
    EXPECT_EQ(got[0].alt, c.alt);
    // Exactly one alt text record may remain. A second would mean that the new text was added
    // beside the group's old one instead of replacing it.
    EXPECT_EQ(Count(stored, SIG_CD_ALTTEXT), 1);
    EXPECT_EQ(FirstWord(stored, SIG_CD_VERTICALALIGN), c.alignment);
    EXPECT_EQ(FirstWord(stored, SIG_CD_FLOAT), c.floated);
    if (c.attributes_hold != nullptr)
      EXPECT_NE(got[0].attributes.find(c.attributes_hold), std::string::npos) << got[0].attributes;
    if (c.attributes_lack != nullptr)
      EXPECT_EQ(got[0].attributes.find(c.attributes_lack), std::string::npos) << got[0].attributes;
    // One BEGIN and one END for the graphic in every row: a bare source gains the pair, and a
    // grouped source does not get a second pair around its own.
    EXPECT_EQ(CountBrackets(stored, SIG_CD_GRAPHIC, SIG_CD_BEGIN), 1);
    EXPECT_EQ(CountBrackets(stored, SIG_CD_GRAPHIC, SIG_CD_END), 1);
  }
  // The same hspace leaves the HTML attributes as they were.
  ASSERT_EQ(Import(FreshItem(), Page("<img src=\"" + srcs[1] + "\" alt='Old' hspace='4'>"),
                   "BasePathname=chunk.nsf"),
            NOERROR);
  ASSERT_EQ(Imported().size(), 1u);
  EXPECT_EQ(Imported()[0].attributes, original[1].attributes);
  // A URL naming a note the database lacks: a text import has no list of
  // its own (a URL graphic); the rich-text import searches its source item.
  ASSERT_EQ(Import(FreshItem(), Page("<img src=\"" + no_note + "\">"), "BasePathname=chunk.nsf"),
            NOERROR);
  ASSERT_EQ(Imported().size(), 1u);
  EXPECT_NE(Imported()[0].url, "");
  ASSERT_EQ(ImportFromRichText(FreshItem(), Page("<img src=\"" + no_note + "\">"), list,
                               "BasePathname=chunk.nsf"),
            NOERROR);
  ASSERT_EQ(Imported().size(), 1u);
  EXPECT_TRUE(Imported()[0].bytes == original[1].bytes);
  // A URL naming another note's item the note lacks: the source item too.
  std::string no_item = srcs[1];
  // Only the item name in the URL changes; "/Body/" is the 6 characters replaced. The same list is
  // searched as in the case before, but the location no longer matches, so the result is a URL
  // graphic without bytes.
  no_item.replace(no_item.find("/Body/"), 6, "/Other/");
  ASSERT_EQ(ImportFromRichText(FreshItem(), Page("<img src=\"" + no_item + "\">"), list,
                               "BasePathname=chunk.nsf"),
            NOERROR);
  ASSERT_EQ(Imported().size(), 1u);
  EXPECT_NE(Imported()[0].url, "") << "no graphic of the source item has that location";
  EXPECT_EQ(Imported()[0].bytes, "");
}

TEST_F(FieldCopyTest, FieldGraphicsOfTheCorpusComeBackWhole) {
  const std::vector<CorpusRichTextItem> items = CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "rich-text corpus absent";
  MakeDatabase();
  int bodies = 0;
  int graphics = 0;
  for (const CorpusRichTextItem& corpus : items) {
    const std::vector<Picture> original = Pictures(corpus.bytes);
    bool with_picture = false;
    // A header width of 0 marks a picture that is not counted as shown here. Bodies with no other
    // kind are skipped before the costly rendering and importing.
    for (const Picture& p : original) with_picture = with_picture || p.headerWidth != 0;
    if (!with_picture) continue;
    SCOPED_TRACE(corpus.origin);
    // The source memo, saved; its body rendered with server URLs.
    VexilRTItem* source = ItemOver(corpus.bytes);
    RTRecordList* list = nullptr;
    const std::string html = Rendered(source, &list);
    // A body can hold pictures and still render without a field URL; it then has nothing to copy
    // back and does not count towards the bodies tested.
    if (html.find("FieldElemFormat") == std::string::npos) continue;
    // Imported into another memo: the graphics come back from the field.
    std::vector<Picture> shown;
    for (const Picture& p : original)
      if (p.headerWidth != 0) shown.push_back(p);
    // Each body is imported twice from the same page. The first way has to open the source note
    // through its URL and the base path; the second has no base path and depends on the list
    // handed over.
    for (int way = 0; way < 2; ++way) {
      SCOPED_TRACE(way == 0 ? "as text, the note opened by its URL"
                            : "from rich text, the body handed over");
      // Imported into another memo: the graphics come back from the field.
      if (way == 0) {
        ASSERT_EQ(Import(FreshItem(), html, "BasePathname=chunk.nsf"), NOERROR);
      } else {
        // No base path: the list handed over is searched.
        ASSERT_EQ(ImportFromRichText(FreshItem(), html, list, ""), NOERROR);
      }
      // An empty URL marks a graphic that was really copied. Those left as URL graphics drop out
      // here, and the count below then falls short of the srcs in the page.
      std::vector<Picture> copied;
      for (const Picture& p : Imported())
        if (p.url.empty()) copied.push_back(p);
      // Every picture the page shows comes back as one of the body's.
      ASSERT_EQ(copied.size(), FieldSrcs(html).size()) << html.substr(0, 600);
      for (size_t i = 0; i < copied.size(); ++i) {
        bool same = false;
        // A copy has to agree with one original in header size, image bytes and bitmap at once. It
        // is looked up among all shown pictures, not by position, so the order of the copies is
        // not checked.
        for (const Picture& p : shown)
          same = same || (p.headerWidth == copied[i].headerWidth &&
                          p.headerHeight == copied[i].headerHeight && p.bytes == copied[i].bytes &&
                          p.bitmap == copied[i].bitmap);
        // Built for the failure message alone: the size and bitmap length of every candidate, such
        // as " 3x2/0".
        std::string seen;
        for (const Picture& p : shown)
          seen += " " + std::to_string(p.headerWidth) + "x" + std::to_string(p.headerHeight) + "/" +
                  std::to_string(p.bitmap.size());
        EXPECT_TRUE(same) << i << ": " << copied[i].headerWidth << "x" << copied[i].headerHeight
                          << "/" << copied[i].bitmap.size() << " among" << seen;
        ++graphics;
      }
    }
    // Twelve bodies that got as far as an import are enough; the limit keeps the running time
    // bounded on a large corpus. Bodies skipped above do not use it up.
    if (++bodies == 12) break;
  }
  // A corpus without a usable body skips the test instead of passing it. If bodies were imported,
  // at least one graphic must have been compared.
  if (bodies == 0) GTEST_SKIP() << "no corpus body shows a field graphic";
  EXPECT_GT(graphics, 0);
}

}  // namespace
}  // namespace qv::testing
