// Files imported through the import filters NOTES.INI registers
// ("EDITIMP%d") and as CD files: a GIF and a JPEG keep their own bytes, a
// text file gives its paragraphs, a ".CD" file is appended; a filter that
// fails leaves the body and no work file. And an item written as a CD file
// (WriteItemToCDFile), the filter lookup's edge cases and BuildImageCDFile
// over cut filter files.
#include <gd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "media/import_filters.h"
#include "platform/env.h"
#include "records/image_data.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

// Pictures made with gd, text files and CD files are sent through the import and export functions,
// and the stored records or written files are compared with the input. PicturesOf and Texts pull
// the parts of interest out of the stored body. The fixture points the temporary directory at a
// folder of its own, so FilesIn can show whether an import left a work file there, and it
// registers three filters that are chosen by file extension. The last test calls the filter and
// BuildImageCDFile directly, without a chunk.
std::string MakeImage(const char* kind, int w, int h) {
  gdImagePtr im = gdImageCreateTrueColor(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) gdImageSetPixel(im, x, y, gdTrueColor(x * 7 & 255, y * 3 & 255, 90));
  int size = 0;
  // gd allocates the returned buffer and sets size, so the bytes are copied into the string before
  // gdFree releases it. Any kind other than "gif" gives a JPEG.
  void* data = std::string(kind) == "gif" ? gdImageGifPtr(im, &size) : gdImageJpegPtr(im, &size, 90);
  std::string bytes(static_cast<char*>(data), static_cast<size_t>(size));
  gdFree(data);
  gdImageDestroy(im);
  return bytes;
}

// Reads a little-endian word. One that would run past the record gives 0: in a record of 8 bytes,
// offset 6 is read and offset 7 is not. A short header thus fails the comparison instead of being
// read beyond its end.
WORD StoredWord(const testing::HostRecord& r, DWORD at) {
  return at + 2 <= r.bytes.size() ? static_cast<WORD>(r.bytes[at] | (r.bytes[at + 1] << 8)) : 0;
}

// One image header together with the joined data of the segments that follow it.
struct Picture {
  WORD type = 0, width = 0, height = 0;
  std::string bytes;
};
// A header opens a new picture and each later segment adds to the newest one, so the order of the
// records decides which picture gets the data. Segments before the first header are skipped.
std::vector<Picture> PicturesOf(const std::string& stored) {
  namespace H = layout::CDIMAGEHEADER;
  namespace S = layout::CDIMAGESEGMENT;
  std::vector<Picture> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature == SIG_CD_IMAGEHEADER) {
      out.push_back({StoredWord(r, H::kStoredImageTypeAt), StoredWord(r, H::kStoredWidthAt),
                     StoredWord(r, H::kStoredHeightAt), ""});
    } else if (r.signature == SIG_CD_IMAGESEGMENT && !out.empty()) {
      const DWORD size = StoredWord(r, S::kStoredDataSizeAt);
      // A segment that claims more data than its record holds adds nothing, and the picture then
      // differs from the source file.
      if (S::kStoredSize + size <= r.bytes.size())
        out.back().bytes.append(reinterpret_cast<const char*>(r.bytes.data()) + S::kStoredSize,
                                size);
    }
  }
  return out;
}

// Text records of 8 bytes or less hold no characters and are left out, so empty lines do not show
// in the result.
std::vector<std::string> Texts(const std::string& stored) {
  std::vector<std::string> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      out.emplace_back(r.bytes.begin() + 8, r.bytes.end());
  return out;
}

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

class ImportFiltersTest : public ChunkTest {
 protected:
  // The base fixture is set up first because data_ supplies the path of the work folder. In each
  // filter entry the third field is the module, the fourth may be empty, and the extensions
  // follow.
  void SetUp() override {
    ChunkTest::SetUp();
    temp_ = data_.File("work");
    std::filesystem::create_directory(temp_);
    EnvSetText("QuorvantaTempDirectory", (temp_ + "/").c_str());
    EnvSetText("EDITIMP1", "GIF Image,0,_IGIF,,.GIF,");
    EnvSetText("EDITIMP2", "JPEG Image,0,_IJPEG,,.JPG,.JPEG,");
    EnvSetText("EDITIMP3", "ASCII Text,0,_ITEXT,,.TXT,.PRN,");
  }
  // Blanks the settings so that they do not reach the next test. EDITEXP7 is listed because
  // FilterLookup sets it; EDITIMP4 and EDITIMP5 are not, and that test clears them itself.
  void TearDown() override {
    for (const char* name : {"QuorvantaTempDirectory", "EDITIMP1", "EDITIMP2", "EDITIMP3",
                             "EDITEXP7"})
      EnvSetText(name, "");
    ChunkTest::TearDown();
  }
  std::string temp_;
};

TEST_F(ImportFiltersTest, ImagesKeepTheirBytesAndTextGivesParagraphs) {
  const std::string gif = MakeImage("gif", 37, 21);
  const std::string jpeg = MakeImage("jpeg", 64, 48);
  struct Case {
    const char* name;
    const std::string* bytes;
    WORD type, width, height;
  };
  // Width and height differ in both pictures, so swapped values would be noticed. "pic.jpeg"
  // matches the second extension of its entry, in another letter case.
  const Case cases[] = {{"pic.gif", &gif, kImageTypeGif, 37, 21},
                        {"pic.jpeg", &jpeg, kImageTypeJpeg, 64, 48}};
  for (const Case& c : cases) {
    for (int insert = 0; insert < 2; ++insert) {
      SCOPED_TRACE(std::string(c.name) + (insert ? " inserted" : " appended"));
      const std::string path = data_.File(c.name);
      testing::WriteFile(path, *c.bytes);
      VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"a\"\n"));
      item->importNativeImages = 0;  // through the filter
      VexilRTChunk* chunk = Chunk(item, "Everything");
      EXPECT_EQ(insert ? chunk->InsertImportFile(path.c_str(), "")
                       : chunk->AppendImportFile(path.c_str(), ""),
                NOERROR);
      const std::vector<Picture> pictures = PicturesOf(StoredBody());
      ASSERT_EQ(pictures.size(), 1u);
      EXPECT_EQ(pictures[0].type, c.type);
      EXPECT_EQ(pictures[0].width, c.width);
      EXPECT_EQ(pictures[0].height, c.height);
      // Comparing inside EXPECT_TRUE keeps the binary data out of the failure message.
      EXPECT_TRUE(pictures[0].bytes == *c.bytes);
      EXPECT_EQ(FilesIn(temp_), 0u);
      delete item;
    }
  }
  testing::WriteFile(data_.File("words.txt"), "one\ntwo\n");
  VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"a\"\n"));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->AppendImportFile(data_.File("words.txt").c_str(), ""), NOERROR);
  EXPECT_EQ(Texts(StoredBody()), (std::vector<std::string>{"a", "one", "two"}));
  EXPECT_EQ(FilesIn(temp_), 0u);
  delete item;
}

TEST_F(ImportFiltersTest, AFailingFilterLeavesTheBodyAndNoFile) {
  // The extension selects the GIF filter, and the content then makes it fail.
  testing::WriteFile(data_.File("not.gif"), "this is no picture at all");
  VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"a\"\n"));
  item->importNativeImages = 0;
  const std::string before = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_NE(chunk->AppendImportFile(data_.File("not.gif").c_str(), ""), NOERROR);
  EXPECT_EQ(chunk->errorCode, 20014);
  EXPECT_EQ(StoredBody(), before);
  EXPECT_EQ(FilesIn(temp_), 0u);
  // No entry lists this extension, so the import is refused as a bad argument although the file
  // does not exist either.
  EXPECT_EQ(chunk->AppendImportFile(data_.File("x.unknown").c_str(), ""), kStatusBadArgument);
  delete item;
}

TEST_F(ImportFiltersTest, FilterLookup) {
  EnvSetText("EDITIMP4", "Word,0,_IW8,W8Import,.DOC,.docx,");
  EnvSetText("EDITIMP5", "Broken,0,_IBROKEN");
  EnvSetText("EDITEXP7", "Export,0,_XTEXT,XF,.TXT,");
  struct Case {
    const char* text;
    int import, is_extension;
    int found;
    const char* module;
    const char* fourth;
  };
  // The import flag picks the family of settings: "notes.txt" with 0 finds _XTEXT from EDITEXP7,
  // not the _ITEXT that EDITIMP3 holds for the same extension. With is_extension set, the text is
  // a bare extension such as ".gif" instead of a file name.
  const Case cases[] = {
      {"letter.docx", 1, 0, 1, "_IW8", "W8Import"},
      {"LETTER.DOCX", 1, 0, 1, "_IW8", "W8Import"},
      {".gif", 1, 1, 1, "_IGIF", ""},
      {"notes.txt", 0, 0, 1, "_XTEXT", "XF"},  // only the seventh export setting exists
      {"no-extension", 1, 0, 0, "", ""},
      {"x.broken", 1, 0, 0, "", ""},  // an entry without its fourth field is passed over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh strings for each case, so a result from the case before cannot pass for this one; a
    // miss must leave both empty.
    std::string module, fourth;
    EXPECT_EQ(FindImportExportFilter(session_.get(), c.text, &module, &fourth, c.import,
                                     c.is_extension),
              c.found);
    EXPECT_EQ(module, c.module);
    EXPECT_EQ(fourth, c.fourth);
  }
  EnvSetText("EDITIMP4", "");
  EnvSetText("EDITIMP5", "");
}

// Three same-named items give one file: the type word, the font table, the
// three values in order; read back as a ".CD" file it brings their records.
TEST_F(ImportFiltersTest, ItemsWrittenAsACDFileAndReadBack) {
  std::string a = Encode("TEXT FontID=0x0A000001 \"first\"\nPARAGRAPH\n");
  std::string b = Encode("TEXT FontID=0x0A000001 \"second\"\nPARAGRAPH\n");
  std::string c = Encode("TEXT FontID=0x0A000001 \"third\"\n");
  VexilRTItem* item = ItemOver(a);
  AppendBody(b);
  AppendBody(c);
  const std::string fonts = Encode("FONTTABLE Fonts=1\n") ;
  EXPECT_EQ(ItemAppend(note_, 0, "$Fonts", 0, TYPE_COMPOSITE, fonts.data(),
                       static_cast<DWORD>(fonts.size())),
            NOERROR);
  const std::string path = data_.File("body.cd");
  EXPECT_EQ(WriteItemToCDFile(item, path.c_str()), NOERROR);
  // The explicit length 2 is needed because the second byte of the type word is zero and would
  // otherwise end the literal.
  EXPECT_TRUE(testing::ReadFile(path) == std::string("\x01\x00", 2) + fonts + a + b + c);

  VexilRTItem* fresh = ItemOver(Encode("TEXT FontID=0x0A000001 \"x\"\n"));
  VexilRTChunk* chunk = Chunk(fresh, "Everything");
  EXPECT_EQ(chunk->AppendImportFile(path.c_str(), ""), NOERROR);
  EXPECT_EQ(Texts(StoredBody()), (std::vector<std::string>{"x", "first", "second", "third"}));
  // The folder does not exist, so the file cannot be created.
  EXPECT_EQ(WriteItemToCDFile(fresh, data_.File("absent-dir/x.cd").c_str()), 0xFFFF);
  delete item;
  delete fresh;
}

TEST_F(ImportFiltersTest, NotRichTextIsRefused) {
  VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"a\"\n"));
  // A second "Body" of plain text stands behind the rich-text one. The whole write must be
  // refused, with no file holding just the first value.
  EXPECT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_TEXT, "plain", 5), NOERROR);
  const std::string path = data_.File("mixed.cd");
  EXPECT_EQ(WriteItemToCDFile(item, path.c_str()), kStatusGenericFailure);
  EXPECT_EQ(item->ownErrorCode, kCodeNotRichText);
  EXPECT_FALSE(std::filesystem::exists(path));
  delete item;
}

TEST_F(ImportFiltersTest, CutFilterFilesAreRefused) {
  const std::string image = data_.File("pic.gif");
  testing::WriteFile(image, MakeImage("gif", 5, 5));
  // The filter's own output for this image, then cut at every length.
  std::string cd;
  ASSERT_EQ(RunImportFilter(image.c_str(), "_IGIF", "", &cd, 0), NOERROR);
  const std::string whole = testing::ReadFile(cd);
  // The filter's output file is left to the caller, so the test removes it once it has been read.
  std::filesystem::remove(cd);
  // The loop stops one byte short of the whole file, since the full length is the case that must
  // succeed.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string filter = data_.File("filter.cd");
    testing::WriteFile(filter, whole.substr(0, cut));
    const std::string out = data_.File("out.cd");
    EXPECT_EQ(BuildImageCDFile(image.c_str(), filter.c_str(), out.c_str(), kImageTypeGif),
              kStatusBadArgument);
    // An output that already exists is refused with the same status, so a leftover file would make
    // the later cuts pass for the wrong reason.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The loop left a cut filter file behind, so the whole one is put back. The empty image comes
  // before the successful build because that build creates out.cd, which must not exist until
  // then.
  testing::WriteFile(data_.File("filter.cd"), whole);
  testing::WriteFile(data_.File("empty.gif"), "");
  EXPECT_EQ(BuildImageCDFile(data_.File("empty.gif").c_str(), data_.File("filter.cd").c_str(),
                             data_.File("out.cd").c_str(), kImageTypeGif),
            0xFFFF);
  EXPECT_EQ(BuildImageCDFile(image.c_str(), data_.File("filter.cd").c_str(),
                             data_.File("out.cd").c_str(), kImageTypeGif),
            NOERROR);
  // An output that stands there already is not written through.
  EXPECT_EQ(BuildImageCDFile(image.c_str(), data_.File("filter.cd").c_str(),
                             data_.File("out.cd").c_str(), kImageTypeGif),
            kStatusBadArgument);
}

}  // namespace
}  // namespace qv::chunk_test
