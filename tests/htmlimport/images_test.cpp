// Pictures of the HTML import: lengths in pixels, the values read from an
// image element, where the picture comes from (zip package, data: URL, MIME
// part, URL), the URL graphic's sizes and classes, and image maps, seen in
// the records the import leaves in the item and in the page rendered again.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "html_import_support.h"
#include "htmlimport/images.h"
#include "import_test_support.h"
#include "picture_records.h"
#include "item/chunk_context.h"
#include "media/mime_import.h"
#include "platform/base64.h"
#include "records/layouts.h"
#include "support/host_records.h"
#include "support/python.h"
#include "zip/zip_storage.h"

namespace qv::testing {
namespace {

using json = nlohmann::json;

// A GIF and a PNG of 3 x 2 pixels.
const char kGif64[] = "R0lGODdhAwACAIEAAMgKCgAAAAAAAAAAACwAAAAAAwACAAAIBgABCBwYEAA7";
const char kPng64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAFUlEQVR4nGM8wcXFwMDAwMDAxAADABByAOAp6i43AAAAA"
    "ElFTkSuQmCC";

std::string Decoded(const char* b64) { return Base64DecodeLenient(b64); }

// The fragment goes into the body unescaped, so each case decides its markup down to the quotes.
std::string Page(const std::string& body) {
  return "<html><head></head><body>" + body + "</body></html>";
}

// A list of MIME pictures as the MIME conversion leaves them.
struct Packets {
  // The destructor frees the whole list that Add builds. An import only borrows head, so a Packets
  // has to outlive the Import call it is passed to.
  MimeImageNode* head = nullptr;
  ~Packets() { FreeMimeImageNodes(head); }
  // Appends at the end, so the order of calls is the order of the parts. A part added without a
  // name keeps a null name rather than an empty one.
  void Add(const char* content_id, const std::string& bytes, short type,
           const char* name = nullptr) {
    // The walk at the end of Add stops at a null next, so a new node must start with its fields
    // cleared.
    auto* n = new MimeImageNode();
    // The bytes are not terminated and may hold zeros; length alone tells where they end.
    n->data = new char[bytes.size()];
    std::memcpy(n->data, bytes.data(), bytes.size());
    n->length = static_cast<DWORD>(bytes.size());
    n->imageType = type;
    auto copy = [](const char* t) -> char* {
      if (t == nullptr) return nullptr;
      char* c = new char[std::strlen(t) + 1];
      std::strcpy(c, t);
      return c;
    };
    n->contentId = copy(content_id);
    n->attachmentName = copy(name);
    // This points at the link to fill: head itself for an empty list, otherwise the last node's
    // next. The first node therefore needs no case of its own.
    MimeImageNode** at = &head;
    while (*at != nullptr) at = &(*at)->next;
    *at = n;
  }
};

// A zip package written, saved and loaded again, listed as the session
// keeps its package.
class Package {
 public:
  // One storage writes the entries and another reads them back, so get() gives a package that has
  // been through a file. Failures are reported with EXPECT because the ASSERT macros return from
  // the function, which a constructor does not allow.
  Package(LSXLsiSession* session, const std::string& path,
          const std::vector<std::pair<std::string, std::string>>& entries)
      : storage_(new zipstorage(session)) {
    {
      // The writer has a block of its own, so it is gone before the saved file is loaded.
      zipstorage writer(session);
      EXPECT_EQ(writer.Create(0, nullptr), 0);
      for (const auto& [name, bytes] : entries)
        EXPECT_EQ(writer.AddFromMemory(name.c_str(), reinterpret_cast<const BYTE*>(bytes.data()),
                                       static_cast<DWORD>(bytes.size()), 1, 1, 0),
                  0);
      EXPECT_EQ(writer.Finish(), 0);
      EXPECT_EQ(writer.SaveToFile(path.c_str()), 0);
    }
    // The order counts: the file is loaded, then opened, and only then can its entries be listed.
    EXPECT_EQ(storage_->LoadFile(path.c_str()), 0);
    EXPECT_EQ(storage_->OpenFromMemory(), 0);
    storage_->entries = storage_->ListEntries();
  }
  // Import clears the global pointer to this storage before it returns, so nothing global still
  // refers to it when it is deleted here.
  ~Package() { delete storage_; }
  zipstorage* get() { return storage_; }

 private:
  zipstorage* storage_;
};

// Each test runs a page through Import and then looks at what Imported finds in the stored item
// body, not at the import's own state. A new Import replaces item_, so results must be read before
// the next call.
class ImageImportTest : public HtmlImportTest {
 protected:
  // Imports the page into a fresh item; the chunk's context holds packets
  // (may be null) and the session package (may be null) while it runs.
  STATUS Import(const std::string& html, const std::string& options = "",
                MimeImageNode* packets = nullptr, zipstorage* package = nullptr) {
    item_ = FreshItem();
    VexilRTChunk* chunk = Chunk(item_, "Everything");
    // The value 1 stands for a setup that failed before an import could run. HostileData tests for
    // it by number.
    if (chunk == nullptr || chunk->context == nullptr) return 1;
    // The package is reached through a global, so it is set just for this run and cleared below.
    // Otherwise the next import, which may pass none, would still find the old package.
    Globals()->zipStorage = package;
    const STATUS status = ImportInto(item_, [&](RTActionContext* action) {
      action->chunk = chunk;
      // The list belongs to the caller's Packets. The context holds it only during the import and
      // lets go of it before the status is returned, on failure as well.
      chunk->context->mimeParts = packets;
      const STATUS s = ImportHTMLFromText(html.data(), static_cast<DWORD>(html.size()),
                                          options.c_str(), action, nullptr, kImportFull);
      chunk->context->mimeParts = nullptr;
      return s;
    });
    Globals()->zipStorage = nullptr;
    return status;
  }
  std::vector<Picture> Imported() { return Pictures(StoredBody()); }
  VexilRTItem* item_ = nullptr;
};

// One import context serves all the cases, so whatever a case depends on has to be set anew in the
// loop.
TEST(ImageLengthTest, PixelsOfLengthTexts) {
  ImportRun run;
  struct Case {
    const char* text;
    int allow_zero;
    WORD pixels;
  };
  // Absolute units count 96 pixels to the inch and drop the fraction: 2cm is 2 * 96 / 2.54 =
  // 75.59, hence 75. An em or ex counts 14 pixels. With px only the leading digits are read, so
  // 1e9px is 1, while oversized inches and plain numbers stop at 65535, the largest WORD. A
  // leading blank makes the text no length at all, but a negative value with a unit gives 0.
  const Case cases[] = {
      {"3in", 0, 288},   {"2cm", 0, 75},    {"10mm", 0, 37},     {"12pt", 0, 16},
      {"1pc", 0, 16},    {"16px", 0, 16},   {"2em", 0, 28},      {"2ex", 0, 28},
      {"120", 0, 120},   {"0", 0, 7},       {"0", 1, 0},         {"50%", 0, 7},
      {"auto", 0, 7},    {"-5", 0, 7},      {"inherit", 0, 0},   {"12.7px", 0, 12},
      {"1e9px", 0, 1},   {"99999in", 0, 65535}, {"1e999in", 0, 65535}, {"70000", 0, 65535},
      {"-3in", 0, 0},    {"", 0, 7},        {" 12", 0, 7},       {"0x10px", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the text "0" is tried both ways: without the flag it falls back to the default, with it
    // zero is a real size.
    run->allowZeroSize = static_cast<DWORD>(c.allow_zero);
    // The last argument is the default for texts that give no length. No length in the table works
    // out to 7, so a 7 there always means the default was taken.
    EXPECT_EQ(HTMLLengthToPixels(run.get(), c.text, 7), c.pixels);
  }
}

// Runs each fragment through the cleaner and reads the attributes from the resulting tree, so no
// records are written here. A null expected text means absent and differs from an empty one.
TEST(ImageElementTest, ValuesReadFromTheElement) {
  struct Case {
    const char* what;
    const char* body;
    const char* element;
    WORD width, height;
    int width_given, height_given;
    const char* align;   // null: none
    const char* alt;
    const char* hspace;
    const char* vspace;
    const char* border;  // border text
    // The three border values are separate: a border attribute without a value counts as given,
    // with a null text and the value 0.
    long border_value;
    int border_given;
  };
  // A width of 50% counts as given but reads as 100, not 50. CSS wins over the attributes: 2in
  // gives 192 although width says 5. Texts that could carry markup are cut down to numbers: the
  // border keeps only its leading 2, and an hspace with anything beyond digits and px is dropped
  // whole. Picture markup takes its alignment from a square wrap beside it and, unlike img, not
  // from an enclosing float.
  const Case cases[] = {
      {"a width of 50% and no height", "<img src='a.gif' width='50%'>", "img", 100, 0, 1, 0,
       nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
      {"CSS sizes before the attributes", "<img src='a.gif' style='width:2in;height:10px' "
       "width='5' height='6'>", "img", 192, 10, 1, 1, nullptr, nullptr, nullptr, nullptr,
       nullptr, 0, 0},
      {"a float right over align left",
       "<img src='a.gif' style='float:right' align='left'>", "img", 0, 0, 0, 0, "right",
       nullptr, nullptr, nullptr, nullptr, 0, 0},
      {"a float of none keeps the align attribute",
       "<img src='a.gif' style='float:none' align='left'>", "img", 0, 0, 0, 0, "left",
       nullptr, nullptr, nullptr, nullptr, 0, 0},
      {"a float of an enclosing element", "<div style='float:left'><img src='a.gif'></div>",
       "img", 0, 0, 0, 0, "left", nullptr, nullptr, nullptr, nullptr, 0, 0},
      {"huge widths are held to 16 bits", "<img src='a.gif' width='1e9px' height='99999in'>",
       "img", 1, 65535, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
      {"whole-number spaces, px allowed", "<img src='a' hspace='12px' vspace=' 3 '>", "img", 0,
       0, 0, 0, nullptr, nullptr, "12", "3", nullptr, 0, 0},
      {"spaces carrying markup are absent", "<img src='a' hspace=\"1' onerror='x\" "
       "vspace='2em'>", "img", 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
      {"a border as its leading integer", "<img src='a' border='2px\" onload=\"x'>", "img", 0,
       0, 0, 0, nullptr, nullptr, nullptr, nullptr, "2", 2, 1},
      {"a border without value", "<img src='a' border>", "img", 0, 0, 0, 0, nullptr, nullptr,
       nullptr, nullptr, nullptr, 0, 1},
      {"an alt text", "<img src='a' alt='Logo'>", "img", 0, 0, 0, 0, nullptr, "Logo", nullptr,
       nullptr, nullptr, 0, 0},
      {"an empty alt text stays empty", "<img src='a' alt=''>", "img", 0, 0, 0, 0, nullptr, "",
       nullptr, nullptr, nullptr, 0, 0},
      {"picture markup wrapped square behind a blank",
       "<v:shape><v:imagedata src='a.png'></v:imagedata> <w:wrap type='Square'></w:wrap>"
       "</v:shape>", "v:imagedata", 0, 0, 0, 0, "left", nullptr, nullptr, nullptr, nullptr, 0,
       0},
      {"picture markup wrapped otherwise",
       "<v:shape><v:imagedata src='a.png'></v:imagedata><w:wrap type='tight'></w:wrap>"
       "</v:shape>", "v:imagedata", 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
       0},
      {"picture markup ignores the float without align",
       "<div style='float:right'><v:imagedata src='a.png'></v:imagedata></div>", "v:imagedata",
       0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
  };
  // Null equals only null. Treating it as an empty text would hide the difference between alt=''
  // and no alt.
  auto same = [](const char* a, const char* b) {
    return (a == nullptr && b == nullptr) ||
           (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A context for each case, so that the element found below can only come from this case's
    // page.
    ImportRun run;
    // A cleaning result of 1 is accepted along with 0; anything higher ends the test before the
    // tree is searched.
    ASSERT_LE(run.Clean(Page(c.body)), 1u);
    HtmlNode* element = FindHtmlElement(run.root(), c.element);
    ASSERT_NE(element, nullptr);
    HTMLImageAttributes a;
    ReadHTMLImageAttributes(run.get(), element, &a);
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(a.height, c.height);
    EXPECT_EQ(a.widthGiven, c.width_given);
    EXPECT_EQ(a.heightGiven, c.height_given);
    EXPECT_TRUE(same(a.align, c.align)) << (a.align ? a.align : "(none)");
    EXPECT_TRUE(same(a.altText, c.alt)) << (a.altText ? a.altText : "(none)");
    EXPECT_TRUE(same(a.hspace, c.hspace)) << (a.hspace ? a.hspace : "(none)");
    EXPECT_TRUE(same(a.vspace, c.vspace)) << (a.vspace ? a.vspace : "(none)");
    EXPECT_TRUE(same(a.borderText, c.border)) << (a.borderText ? a.borderText : "(none)");
    EXPECT_EQ(a.borderValue, c.border_value);
    EXPECT_EQ(a.borderGiven, c.border_given);
  }
}

// The PNG and the GIF differ in their bytes, so comparing bytes shows which stored picture was
// picked. URL graphics have no bytes and are told apart by their URL.
TEST_F(ImageImportTest, WhereThePictureComesFrom) {
  const std::string gif = Decoded(kGif64);
  const std::string png = Decoded(kPng64);
  Packets packets;
  packets.Add("Part1.Img@example", png, kMimeImagePng);
  // This part has a file name besides its Content-ID. The cases find it by that name, through
  // cid:LOGO.GIF and through the last segment of the persistence URL.
  packets.Add("logo", gif, kMimeImageGif, "logo.gif");
  Package package(session_.get(), data_.File("pictures.zip"), {{"pics/p.png", png}, {"a.gif", gif}});
  struct Case {
    const char* what;
    std::string body;
    int pictures;       // graphics built
    std::string bytes;  // the first one's image bytes ("" for none or a URL graphic)
    std::string url;    // the first one's URL
  };
  const std::string data_png = std::string("data:image/png;base64,") + kPng64;
  // Content-IDs, part names and package entries match in any case. A source that cannot be
  // resolved ends in one of two ways: cid: and data: sources leave no graphic, while a plain name
  // such as other/b.gif becomes a URL graphic holding that name. A web address stays a URL graphic
  // even if its last part, a.gif, is also an entry of the package.
  const Case cases[] = {
      {"no src", "<img alt='x'>", 0, "", ""},
      {"a src of blanks", "<img src='  \n '>", 0, "", ""},
      {"inline data", "<img src='" + data_png + "'>", 1, png, ""},
      {"inline data in other case", std::string("<img src='DATA:Image/GIF;base64,") + kGif64 +
       "'>", 1, gif, ""},
      {"a Content-ID in other case", "<img src='cid:part1.IMG@Example'>", 1, png, ""},
      {"a picture by its name", "<img src='cid:LOGO.GIF'>", 1, gif, ""},
      {"a link icon's Content-ID", "<img src='cid:_a_doclink'>", 0, "", ""},
      {"a Content-ID of no part", "<img src='cid:nothing@here'>", 0, "", ""},
      {"a persistence URL", "<img src='/db.nsf/xsp/.ibmmodres/persistence/DominoDoc-12/"
       "logo.gif'>", 1, gif, ""},
      {"a package entry", "<img src='pics/p.png'>", 1, png, ""},
      {"a package entry below ./", "<img src='./pics/P.PNG'>", 1, png, ""},
      {"a web URL", "<img src='http://example.com/x.gif'>", 1, "", "http://example.com/x.gif"},
      {"a web URL also named in the package", "<img src='http://example.com/a.gif'>", 1, "",
       "http://example.com/a.gif"},
      {"a name of no entry", "<img src='other/b.gif'>", 1, "", "other/b.gif"},
      {"data without image type", "<img src='data:text/plain;base64,aGVsbG8='>", 0, "", ""},
      {"data without comma", "<img src='data:image/png;base64'>", 0, "", ""},
      {"data of bad base64", "<img src='data:image/png;base64,!!!!****'>", 0, "", ""},
      {"data that is no picture", "<img src='data:image/png;base64,aGVsbG8gd29ybGQhIQ=='>", 0,
       "", ""},
      {"a Content-ID of 100,000 characters", "<img src='cid:" + std::string(100000, 'c') + "'>",
       0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The status is not checked here; the records left in the item decide. The letters around the
    // picture give the paragraph content even when no graphic is built.
    Import(Page("<p>a" + c.body + "b</p>"), "", packets.head, package.get());
    const std::vector<Picture> got = Imported();
    ASSERT_EQ(static_cast<int>(got.size()), c.pictures);
    // Without a graphic there is no first element to look at.
    if (got.empty()) continue;
    EXPECT_EQ(got[0].bytes, c.bytes);
    EXPECT_EQ(got[0].url, c.url);
  }
}

// Pictures whose bytes are in the item are bracketed as a group only when something besides the
// size has to be kept with them. The size goes into the graphic's header instead.
TEST_F(ImageImportTest, GroupsOfPicturesHeldInMemory) {
  const std::string png = Decoded(kPng64);
  const std::string data = std::string("data:image/png;base64,") + kPng64;
  struct Case {
    const char* what;
    std::string attributes;
    bool grouped;
    std::string alt;
    WORD width, height;
  };
  // Zero sizes in this table mean that the header must show the picture's own 3 x 2 pixels.
  const Case cases[] = {
      {"a bare picture", "", false, "", 0, 0},
      {"alt alone brackets it", " alt='Chart'", true, "Chart", 0, 0},
      {"an alignment", " align='left'", true, "", 0, 0},
      {"an hspace", " hspace='4'", true, "", 0, 0},
      {"a size of the element", " width='30' height='20'", false, "", 30, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(Page("<img src='" + data + "'" + c.attributes + ">")), NOERROR);
    const std::vector<Picture> got = Imported();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].grouped, c.grouped);
    EXPECT_EQ(got[0].border, c.grouped) << "a group is closed by a border record";
    EXPECT_EQ(got[0].alt, c.alt);
    EXPECT_EQ(got[0].bytes, png);
    if (c.width != 0) {
      EXPECT_EQ(got[0].headerWidth, c.width);
      EXPECT_EQ(got[0].headerHeight, c.height);
    } else {
      EXPECT_EQ(got[0].headerWidth, 3);  // the picture's own size
      EXPECT_EQ(got[0].headerHeight, 2);
    }
    // Every opened group must be closed again. For a picture without a group both counts may be
    // zero.
    EXPECT_EQ(CountBrackets(StoredBody(), SIG_CD_GRAPHIC, SIG_CD_BEGIN),
              CountBrackets(StoredBody(), SIG_CD_GRAPHIC, SIG_CD_END));
  }
  // BlankAltString= stands in for an empty alt text only.
  ASSERT_EQ(Import(Page("<img src='" + data + "' alt=''><img src='" + data + "'>"),
                   "BlankAltString='(picture)'"),
            NOERROR);
  // The two pictures differ only in alt='', so the second shows that a missing alt neither takes
  // the option's text nor opens a group.
  const std::vector<Picture> got = Imported();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].alt, "(picture)");
  EXPECT_EQ(got[1].alt, "");
  EXPECT_FALSE(got[1].grouped);
}

// A URL graphic has no bytes to measure, so its header size comes from the element, from the table
// cell around it, or from the default of 100 x 100.
TEST_F(ImageImportTest, UrlGraphicSizes) {
  struct Case {
    const char* what;
    std::string body;
    std::string options;
    // Load type 1 is what an import without the option gives; LoadType='Immediate' gives 2.
    WORD load;
    WORD width, height;        // the bitmap header's
    const char* size_class;    // in the HTML attributes; "" for none
  };
  // A size given alone leaves the other at 100, and the class names the known one: width 200 gives
  // 200 x 100 and WBase200. With no size given, the cell's width serves for both sides. A cell of
  // 50 is used even with text beside the picture, but one of 300 only if the picture is all it
  // holds; otherwise 100 stays. A percentage is no usable cell width.
  const Case cases[] = {
      {"no size known", "<img src='http://h/x.gif'>", "", 1, 100, 100, "NBase;"},
      {"a width alone", "<img src='http://h/x.gif' width='200'>", "", 1, 200, 100, "WBase200;"},
      {"a height alone", "<img src='http://h/x.gif' height='40'>", "", 1, 100, 40, "HBase40;"},
      {"both sizes", "<img src='http://h/x.gif' width='20' height='30'>", "", 1, 20, 30, ""},
      {"a load type of the options", "<img src='http://h/x.gif' width='5' height='5'>",
       "LoadType='Immediate'", 2, 5, 5, ""},
      {"a small cell's width", "<table><tr><td width='50'>t<img src='http://h/x.gif'></td>"
       "</tr></table>", "", 1, 50, 50, "NBase;"},
      {"a wide cell holding only the picture", "<table><tr><td width='300'>"
       "<img src='http://h/x.gif'></td></tr></table>", "", 1, 300, 300, "NBase;"},
      {"a wide cell holding more", "<table><tr><td width='300'>t"
       "<img src='http://h/x.gif'></td></tr></table>", "", 1, 100, 100, "NBase;"},
      {"a cell width in percent", "<table><tr><td width='40%'><img src='http://h/x.gif'>"
       "</td></tr></table>", "", 1, 100, 100, "NBase;"},
      {"the cell's own CSS width", "<table><tr><td style='width:60px'>"
       "<img src='http://h/x.gif'></td></tr></table>", "", 1, 60, 60, "NBase;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(Page(c.body), c.options), NOERROR);
    const std::vector<Picture> got = Imported();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].url, "http://h/x.gif");
    EXPECT_EQ(got[0].loadType, c.load);
    EXPECT_EQ(got[0].headerWidth, c.width);
    EXPECT_EQ(got[0].headerHeight, c.height);
    // All three class forms contain "Base", so searching for that word alone proves that none was
    // written when both sizes are known.
    if (c.size_class[0] != '\0')
      EXPECT_NE(got[0].attributes.find(c.size_class), std::string::npos) << got[0].attributes;
    else
      EXPECT_EQ(got[0].attributes.find("Base"), std::string::npos) << got[0].attributes;
  }
}

// The option that fetches pictures is switched on, since without it the default size would prove
// nothing about local files.
TEST_F(ImageImportTest, SrcsOfImportedHtmlNeverReadLocalFiles) {
  // A local picture the platform could measure: RetrieveURLImages= asks
  // only for web addresses, so the file's size never reaches the graphic.
  const std::string path = data_.File("local.gif");
  // A real GIF of 3 x 2 pixels: had it been measured, the header would show 3 and 2 in place of
  // the default 100.
  WriteFile(path, Decoded(kGif64));
  // Tried both as a file: URL and as a bare path.
  for (const std::string& src : {"file://" + path, path}) {
    SCOPED_TRACE(src);
    ASSERT_EQ(Import(Page("<img src='" + src + "'>"), "RetrieveURLImages=Yes"), NOERROR);
    const std::vector<Picture> got = Imported();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].headerWidth, 100);
    EXPECT_EQ(got[0].headerHeight, 100);
  }
}

// A page with a map of rect, circle and poly areas with href, a default
// area with only a click script, the picture in or outside a cell.
std::string MapPage(bool in_cell, const char* usemap = "#Shapes") {
  // The default usemap is #Shapes while the map is named shapes, so each page built with it also
  // relies on names matching in any case.
  const std::string picture = std::string("<img src='http://h/map.gif' width='100' height='80' "
                                          "usemap='") + usemap + "'>";
  // Of these five areas three become hotspots. The default area has no href, and the last one sits
  // inside a div rather than directly in the map.
  const std::string map =
      "<map name='shapes'>\n"
      "<area shape='rect' coords='0,0,10,10' href='http://h/r'>\n"
      "<area shape='circle' coords='50,40,10' href='http://h/c'>\n"
      "<area shape='default' onclick='alert(1)'>\n"
      "<area shape='poly' coords='1,1,20,1,10,20' href='http://h/p'>\n"
      "<div><area shape='rect' coords='5,5,6,6' href='http://h/hidden'></div>\n"
      "</map>";
  // The map stands after the table, so the picture refers to something that comes later in the
  // page.
  if (in_cell)
    return Page("<table><tr><td>" + picture + "after</td><td>next</td></tr></table>" + map);
  return Page("<p>before" + picture + "after</p>" + map);
}

// Counts the records instead of reading them; ImageMapsRenderedAgain checks the coordinates and
// links. A refused area must take neither its neighbours nor the map's closing record with it.
TEST_F(ImageImportTest, ImageMapsBecomeHotspots) {
  struct Case {
    const char* what;
    std::string html;
    int maps;
    int areas;
  };
  std::string many = "<map name='m'>";
  // The left edge runs from 0 to 59 and stays below the right edge of 70, so no rectangle is
  // empty: area 125 gets 5,0,70,9.
  for (int i = 0; i < 1000; ++i)
    many += "<area shape='rect' coords='" + std::to_string(i % 60) + ",0,70,9' href='http://h/" +
            std::to_string(i) + "'>";
  many += "</map>";
  // A usemap without '#' or naming no map leaves no map records, yet the picture itself is still
  // imported.
  const Case cases[] = {
      {"three areas with href, one with a script", MapPage(false), 1, 3},
      {"in a table cell", MapPage(true), 1, 3},
      {"a usemap without '#'", MapPage(false, "shapes"), 0, 0},
      {"a usemap naming no map", MapPage(false, "#none"), 0, 0},
      {"a thousand areas", Page("<img src='http://h/m.gif' usemap='#M'>" + many), 1, 1000},
      {"a refused area last", Page("<img src='http://h/m.gif' usemap='#m'><map name='m'>"
                                   "<area shape='rect' coords='1,1,5,5' href='http://h/a'>"
                                   "<area shape='poly' coords='' href='http://h/b'></map>"),
       1, 1},
      {"a refused area first", Page("<img src='http://h/m.gif' usemap='#m'><map name='m'>"
                                    "<area shape='rect' coords='1,x' href='http://h/a'>"
                                    "<area shape='rect' coords='1,1,5,5' href='http://h/b'></map>"),
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(c.html), NOERROR);
    const std::string stored = StoredBody();
    EXPECT_EQ(CountBrackets(stored, SIG_CD_MAPELEMENT, SIG_CD_BEGIN), c.maps);
    // The end records are counted as well as the beginnings, so a map left open would show.
    EXPECT_EQ(CountBrackets(stored, SIG_CD_MAPELEMENT, SIG_CD_END), c.maps);
    EXPECT_EQ(Count(stored, SIG_CD_AREAELEMENT), c.areas);
    EXPECT_EQ(Imported().size(), 1u);
  }
}

// Takes the page through the item and back to HTML, then has a Python script read the result, so
// the check does not rest on the import's own parser.
TEST_F(ImageImportTest, ImageMapsRenderedAgain) {
  for (bool in_cell : {false, true}) {
    SCOPED_TRACE(in_cell ? "in a cell" : "in a paragraph");
    ASSERT_EQ(Import(MapPage(in_cell)), NOERROR);
    const std::string out = data_.File("map.html");
    item_->ExportToHTML(out.c_str(), "HTML", "", 0, nullptr);
    // The outcome of the export is read from the item's status.
    ASSERT_EQ(item_->status, NOERROR);
    const ProgramRun run = RunProgram(Python(), {std::string(QV_SOURCE_DIR) +
                                                     "/tests/htmlimport/image_check.py",
                                                 "page", out});
    // The script ends with 77 when its parser is not installed. The skip leaves the whole test,
    // including the round not yet run.
    if (run.code == 77) GTEST_SKIP() << "html5lib absent";
    ASSERT_EQ(run.code, 0) << run.err;
    const json page = json::parse(run.out);
    ASSERT_EQ(page["imgs"].size(), 1u) << run.out;
    EXPECT_EQ(page["imgs"][0]["src"], "http://h/map.gif");
    ASSERT_EQ(page["maps"].size(), 1u) << run.out;
    const json& areas = page["maps"][0]["areas"];
    ASSERT_EQ(areas.size(), 3u) << run.out;
    EXPECT_EQ(areas[0]["href"], "http://h/r");
    EXPECT_EQ(areas[1]["href"], "http://h/c");
    EXPECT_EQ(areas[2]["href"], "http://h/p");
    // Coordinates must come back as written for each shape: the circle still as centre and radius,
    // 50,40,10.
    EXPECT_EQ(areas[0]["coords"], "0,0,10,10");
    EXPECT_EQ(areas[1]["coords"], "50,40,10");
    EXPECT_EQ(areas[2]["coords"], "1,1,20,1,10,20");
    // The rendered map may have a name other than the input's; what matters is that the picture
    // refers to it.
    EXPECT_EQ(page["imgs"][0]["usemap"], "#" + page["maps"][0]["name"].get<std::string>());
    if (in_cell) {
      ASSERT_EQ(page["cells"].size(), 1u) << run.out;
      EXPECT_NE(page["cells"][0].get<std::string>().find("after"), std::string::npos)
          << "the text after a mapped picture stays in its cell: " << run.out;
    }
  }
}

// The source reads &amp; in the page and is parsed again from the output, so an ampersand escaped
// twice or not decoded would show in the comparison.
TEST_F(ImageImportTest, UrlGraphicsRenderedAgain) {
  ASSERT_EQ(Import(Page("<p><img src='http://example.com/a.gif?x=1&amp;y=2' width='20' "
                        "height='30'><img src='https://example.com/b.png'></p>")),
            NOERROR);
  const std::string out = data_.File("urls.html");
  item_->ExportToHTML(out.c_str(), "HTML", "", 0, nullptr);
  ASSERT_EQ(item_->status, NOERROR);
  const ProgramRun run = RunProgram(
      Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/image_check.py", "page", out});
  if (run.code == 77) GTEST_SKIP() << "html5lib absent";
  ASSERT_EQ(run.code, 0) << run.err;
  const json page = json::parse(run.out);
  // Both pictures must still be there, in page order, before they are looked at by index.
  ASSERT_EQ(page["imgs"].size(), 2u) << run.out;
  EXPECT_EQ(page["imgs"][0]["src"], "http://example.com/a.gif?x=1&y=2");
  EXPECT_EQ(page["imgs"][1]["src"], "https://example.com/b.png");
}

TEST_F(ImageImportTest, HostileData) {
  // Ten megabytes of base64 that decode into no picture, and as many of
  // bytes after a picture's header.
  std::string junk(10 * 1024 * 1024, 'A');
  // Any status will do except the 1 that Import gives when it could not start. The text is valid
  // base64 but decodes to nothing but zero bytes, which are no picture.
  ASSERT_NE(Import(Page("<img src='data:image/png;base64," + junk + "'>")), 1u);
  EXPECT_TRUE(Imported().empty());
  // A valid GIF padded with ten megabytes of trailing data: taken whole.
  const std::string gif = Decoded(kGif64);
  // Seven megabytes of zeros grow by a third in base64, to nearly ten megabytes of text in the
  // src.
  const std::string big = gif + std::string(7 * 1024 * 1024, '\0');
  const std::string b64 =
      Base64Encode(reinterpret_cast<const unsigned char*>(big.data()), big.size());
  ASSERT_EQ(Import(Page("<img src='data:image/gif;base64," + b64 + "'>")), NOERROR);
  const std::vector<Picture> got = Imported();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes.size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
  EXPECT_TRUE(got[0].bytes == big);
}

}  // namespace
}  // namespace qv::testing
