// The background image of a page: the body tag of a whole document over a
// note whose background item holds a picture, read back by html5lib and
// tinycss2 (the url() of background-image) and, for inline pictures, by
// Pillow; the note's $$BackgroundUsed text of a MIME generation.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gd.h>

#include "media/base64.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/image_data.h"
#include "records/signatures.h"
#include "render/frame.h"
#include "render/render_test_support.h"
#include "render/stream_test_support.h"
#include "support/stored_images.h"
#include "support/testing.h"

namespace qv {
namespace {

using testing::ImageRun;
using testing::LongRecord;
using testing::Put16;
using testing::Put32;

// A picture drawn by libgd: noise (so that it does not compress) with a
// band across it.
std::string Drawn(const char* kind, int w, int h) {
  gdImagePtr im = gdImageCreateTrueColor(w, h);
  unsigned seed = 7;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      gdImageSetPixel(im, x, y, gdTrueColor(x * 255 / w, y * 255 / h, (seed >> 16) & 255));
    }
  }
  gdImageFilledRectangle(im, 0, h / 3, w - 1, h / 2, gdTrueColor(20, 40, 200));
  int size = 0;
  void* data = std::string(kind) == "png"  ? gdImagePngPtr(im, &size)
               : std::string(kind) == "gif" ? gdImageGifPtr(im, &size)
                                            : gdImageJpegPtr(im, &size, 90);
  std::string bytes(static_cast<char*>(data), static_cast<std::size_t>(size));
  gdFree(data);
  gdImageDestroy(im);
  return bytes;
}

// The stored image header (type, size) and the segments of the bytes.
std::string StoredImage(WORD type, WORD width, WORD height, const std::string& bytes) {
  ImageRun how;
  how.type = type;
  how.width = width;
  how.height = height;
  return testing::StoredImage(bytes, how);
}

// A stored graphic record (natural size).
std::string StoredGraphic() { return LongRecord(SIG_CD_GRAPHIC, std::string(22, '\0')); }

// A stored reference to a shared image resource of the page's database.
std::string StoredResource(const std::string& name, bool formula = false) {
  std::string r;
  Put16(r, SIG_CD_RESOURCE);
  Put16(r, static_cast<unsigned>(26 + 8 + name.size()));
  Put32(r, formula ? 1 : 0);
  Put16(r, 3);   // named element
  Put16(r, 19);  // shared image
  Put16(r, static_cast<unsigned>(name.size()));
  r += std::string(12, '\0');  // no hints, reserved
  r += std::string(8, '\0');   // replica id
  r += name;
  if (r.size() & 1) r += '\0';
  return r;
}

// The stored bytes of a DXL file's raw rich-text item.
std::string CorpusItem(const std::string& file, const std::string& item) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::regex raw("<item name='" + std::regex_replace(item, std::regex(R"(\$)"), R"(\$)") +
                       "'>\\s*<rawitemdata type='1'>([^<]*)</rawitemdata>");
  std::smatch m;
  const std::string all = text.str();
  if (!std::regex_search(all, m, raw)) return "";
  std::string b64 = m[1].str();
  std::string bytes(b64.size(), '\0');
  bytes.resize(Base64Decode(b64.c_str(), bytes.data(), static_cast<DWORD>(b64.size())));
  return bytes;
}

class PageBackground : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("page.nsf", "Page", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("page.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  }
  void TearDown() override {
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  static void SetItem(NOTEHANDLE note, const char* name, const std::string& stored) {
    ASSERT_EQ(ItemAppend(note, 0, name, 0, TYPE_COMPOSITE, stored.data(),
                         static_cast<DWORD>(stored.size())),
              NOERROR);
  }
  // The body tag of a whole document over the note, as html5lib, tinycss2
  // and Pillow read it (one line each).
  std::string Render(const std::string& options = "", int mime = 0) {
    testing::StreamRender r("Generation=Full AddNewlines=No " + options);
    r.item().noteHandle = note_;
    r.p()->mime_part_mode = mime;
    r.rc().Write("<html><head>");
    EXPECT_EQ(r.Render({}), 0);
    out_ = r.Out();
    const testing::ReaderResult read = testing::RunReader("body-background", out_);
    if (read.code == 77) return "SKIP";
    EXPECT_EQ(read.code, 0) << read.err;
    return read.out;
  }
  std::string BackgroundUsed() {
    char text[65000] = {};
    const WORD n = ItemGetText(note_, "$$BackgroundUsed", text, sizeof text);
    return std::string(text, n);
  }
  testing::TempDataDir data_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  std::string out_;
};

TEST_F(PageBackground, CorpusBackgroundItems) {
  const std::string dir = testing::CorpusDir("notes-cd/dxl/domino-jnx");
  if (dir.empty()) GTEST_SKIP() << "corpus absent";
  struct Case {
    const char* file;
    std::string expect;
  } cases[] = {
      // Shared image resources by name: their names (one holds a blank).
      {"testDbDesignForms/form-othertype.xml", "URL Untitled 3.gif\n"},
      {"testDbDesignEmbedded/embedded_outline.xml", "URL BackgroundSystemLightest\n"},
      // Named by formulas: only a render of the page knows the name.
      {"testDbDesignEmbedded/embedded_date.xml", "NONE\n"},
      {"testDbDesignEmbedded/embedded_view.xml", "NONE\n"},
      // An old bitmap of 39 x 31 pixels, converted to GIF.
      {"testDbDesignForms/form-testls.xml", "IMAGE GIF 39 31\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    NoteClose(note_);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    const std::string stored = CorpusItem(dir + "/" + c.file, "$BackgroundR5");
    ASSERT_FALSE(stored.empty());
    SetItem(note_, "$BackgroundR5", stored);
    const std::string read = Render();
    if (read == "SKIP") GTEST_SKIP() << "html5lib or tinycss2 absent";
    EXPECT_NE(read.find(c.expect), std::string::npos) << read << "\n" << out_.substr(0, 300);
    EXPECT_EQ(read.find("ERROR"), std::string::npos) << read;
  }
}

TEST_F(PageBackground, InlinePicturesAsDataUrlsAndMimeParts) {
  const std::string png = Drawn("png", 60, 40);
  const std::string jpeg = Drawn("jpeg", 30, 20);
  SetItem(note_, "$Background", StoredGraphic() + StoredImage(kImageTypePng, 60, 40, png));

  // A web page: the picture inline.
  std::string read = Render();
  if (read == "SKIP") GTEST_SKIP() << "html5lib or tinycss2 absent";
  EXPECT_EQ(read, "DATA image/png " + std::to_string(png.size()) + "\nIMAGE PNG 60 40\n");
  EXPECT_NE(out_.find(";background-repeat:no-repeat;background-size:100% 100%;'>"), std::string::npos);
  EXPECT_EQ(BackgroundUsed(), "");

  // A MIME generation: the related part, its data kept in the note.
  read = Render("", 1);
  EXPECT_EQ(read, "URL cid:_background_image\n");
  const std::string used = BackgroundUsed();
  ASSERT_EQ(used.rfind("image/png;", 0), 0u) << used.substr(0, 40);
  std::string decoded(used.size(), '\0');
  decoded.resize(Base64Decode(used.c_str() + 10, decoded.data(), static_cast<DWORD>(used.size() - 10)));
  EXPECT_EQ(decoded, png);
  EXPECT_NE(used.find('\n'), std::string::npos);  // in lines, as a MIME body

  // The picture of another note of the database (BackgroundImgNoteID=):
  // inline also in a MIME generation, and this note is left as it was.
  NOTEHANDLE other = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db_, &other), NOERROR);
  SetItem(other, "$BackgroundR5", StoredGraphic() + StoredImage(kImageTypeJpeg, 30, 20, jpeg));
  ASSERT_EQ(NSFNoteUpdate(other, 0), NOERROR);
  NOTEID other_id = 0;
  NoteGetInfo(other, _NOTE_ID, &other_id);
  NoteClose(other);
  NoteClose(note_);
  ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  read = Render("BackgroundImgNoteID=" + std::to_string(other_id), 1);
  EXPECT_EQ(read, "DATA image/jpeg " + std::to_string(jpeg.size()) + "\nIMAGE JPEG 30 20\n");
  EXPECT_EQ(BackgroundUsed(), "");
}

TEST_F(PageBackground, PicturesNotTakenLeaveTheBodyWithoutImage) {
  struct Case {
    const char* name;
    std::string stored;
    std::string log;  // a line the log must hold ("" none)
  } cases[] = {
      {"no picture", LongRecord(SIG_CD_GRAPHIC, std::string(22, '\0')), ""},
      {"a header without data", StoredGraphic() + StoredImage(kImageTypeGif, 4, 4, ""), "not taken"},
      {"past the inline limit",
       StoredGraphic() + StoredImage(kImageTypePng, 400, 300, Drawn("png", 400, 300)), "not taken"},
      {"an image of unknown type", StoredGraphic() + StoredImage(9, 4, 4, "abc"), ""},
      {"a formula-named resource", StoredGraphic() + StoredResource("@Text(1)", true), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoteClose(note_);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    SetItem(note_, "$BackgroundBody", c.stored);
    testing::LogCapture log;
    const std::string read = Render();
    if (read == "SKIP") GTEST_SKIP() << "html5lib or tinycss2 absent";
    EXPECT_EQ(read, "NONE\n") << out_.substr(0, 200);
    EXPECT_NE(out_.find("<body style='background-color: #ffffff;'>"), std::string::npos) << out_;
    if (!c.log.empty()) EXPECT_TRUE(log.Contains(c.log));
  }
}

TEST_F(PageBackground, ResourceNamesStayInsideTheirUrl) {
  // Quotes, a backslash, an apostrophe that would end the style attribute,
  // markup and a control character: the readers give the name back whole.
  const std::string name = "a'b\"c\\d <e>&f\tg.gif";
  SetItem(note_, "$BackgroundR5", StoredGraphic() + StoredResource(name + "|alias"));
  const std::string read = Render();
  if (read == "SKIP") GTEST_SKIP() << "html5lib or tinycss2 absent";
  EXPECT_EQ(read, "URL " + name + "\n") << out_;
}

}  // namespace
}  // namespace qv
