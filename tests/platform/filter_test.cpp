// Filter modules (image and text import, text export) and the CD files they
// write, and signature blocks.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <gd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<BYTE>;

// Runs the filter modules through their loaded entry points and checks the CD files they write,
// then checks the blocks made by SecSignBlock. Images are drawn in memory with gd, saved in a
// temporary directory and given to an import routine; the CD file named in the filter data is then
// read back as records. Text makes a longer trip, since the CD file from the importer is the input
// of the exporter. A module has to be loaded before its routine is called and freed afterwards,
// because each call passes the module's own handle.
Bytes MakeImage(bool gif, int w, int h) {
  gdImagePtr im = gdImageCreateTrueColor(w, h);
  gdImageFilledRectangle(im, 0, 0, w - 1, h - 1, gdTrueColor(200, 10, 10));
  int size = 0;
  void* data = gif ? gdImageGifPtr(im, &size) : gdImageJpegPtr(im, &size, 80);
  Bytes bytes(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
  gdFree(data);
  gdImageDestroy(im);
  return bytes;
}

// Nothing here frees the module: whoever calls Load passes the handle to ModuleFree when the
// routine is no longer needed.
struct Loaded {
  DHANDLE module = NULLHANDLE;
  FilterRoutine routine = nullptr;
};

// Importers and the exporter are both reached through the entry name "EditImport". A failed load
// is reported with the module's name but does not end the test, so the routine may come back null.
Loaded Load(const char* name) {
  Loaded l;
  void* routine = nullptr;
  EXPECT_EQ(ModuleLoad(name, "EditImport", &l.module, &routine), NOERROR) << name;
  l.routine = reinterpret_cast<FilterRoutine>(routine);
  return l;
}

// The bytes include the record's own header, so offsets used in the tests count from the first
// byte of the record.
struct Record {
  WORD signature;
  Bytes bytes;
};

// The callback captures nothing and gets the vector through the context pointer. The caller has to
// look at the status, because records collected before a failure are still returned.
std::vector<Record> ReadCdFile(const std::string& path, STATUS* status) {
  std::vector<Record> records;
  *status = RichTextFromText(
      path.c_str(),
      [](const BYTE* r, WORD sig, DWORD len, void* ctx) -> STATUS {
        static_cast<std::vector<Record>*>(ctx)->push_back({sig, Bytes(r, r + len)});
        return NOERROR;
      },
      &records, 1440);
  return records;
}

TEST(FilterModules, ImageImportersWriteAGraphicAndABitmapHeaderOfTheImagesSize) {
  testing::TempDataDir tmp;
  // One image is wide and the other tall, and all four sizes differ, so swapped or fixed
  // dimensions would fail the header check.
  const Bytes gif = MakeImage(true, 123, 45), jpeg = MakeImage(false, 31, 250);
  testing::WriteFile(tmp.File("in.gif"), std::string(gif.begin(), gif.end()));
  testing::WriteFile(tmp.File("in.jpg"), std::string(jpeg.begin(), jpeg.end()));
  struct Case {
    const char* module;
    const char* source;
    unsigned w, h;
  };
  // The names differ in case and in the ".dll" ending, and both must find their module.
  const Case cases[] = {{"_IGIF", "in.gif", 123, 45}, {"_ijpeg.dll", "in.jpg", 31, 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    Loaded l = Load(c.module);
    ASSERT_NE(l.routine, nullptr);
    FILTER_IMPORT_DATA data;
    // A name set beforehand is kept by the importer and becomes the CD file.
    std::strcpy(data.FileName, tmp.File("default.cd").c_str());
    ASSERT_EQ(l.routine(&data, 3, l.module, "", tmp.File(c.source).c_str()), NOERROR);
    EXPECT_EQ(std::string(data.FileName), tmp.File("default.cd"));
    STATUS s = 0;
    const std::vector<Record> records = ReadCdFile(data.FileName, &s);
    ASSERT_EQ(s, NOERROR);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].signature, 0x0099);
    EXPECT_EQ(records[1].signature, 0x0095);
    // Stored bitmap header: 6-byte header, destination and crop sizes,
    // flags, reserved words, then width and height.
    const Bytes& header = records[1].bytes;
    ASSERT_GE(header.size(), 26u);
    // Sizes are stored low byte first: a height of 250 is the bytes FA 00.
    EXPECT_EQ(header[22] | (header[23] << 8), static_cast<int>(c.w));
    EXPECT_EQ(header[24] | (header[25] << 8), static_cast<int>(c.h));
    ModuleFree(l.module);
  }
  // Wrong or missing input, and an empty file name (a temporary file is made).
  Loaded gif_module = Load("IGIF");
  FILTER_IMPORT_DATA data;
  EXPECT_EQ(gif_module.routine(&data, 3, gif_module.module, "", tmp.File("in.jpg").c_str()),
            ERR_QV_FILTER_INPUT);
  EXPECT_EQ(gif_module.routine(&data, 3, gif_module.module, "", tmp.File("none.gif").c_str()),
            ERR_NOEXIST);
  ASSERT_EQ(gif_module.routine(&data, 3, gif_module.module, "", tmp.File("in.gif").c_str()), NOERROR);
  EXPECT_NE(data.FileName[0], '\0');
  STATUS s = 0;
  EXPECT_EQ(ReadCdFile(data.FileName, &s).size(), 2u);
  EXPECT_EQ(s, NOERROR);
  // The module chose this name, so the test deletes the file itself instead of relying on the
  // temporary directory.
  OSFileDelete(data.FileName);
  char text[200];
  EXPECT_GT(OSLoadString(gif_module.module, ERR_QV_FILTER_INPUT, text, sizeof text), 0);
  EXPECT_STREQ(text, "The filter cannot read the format of the input file");
  ModuleFree(gif_module.module);
}

TEST(FilterModules, TextImportAndExportRoundTripATextFile) {
  testing::TempDataDir tmp;
  // Each text is empty or ends with a line feed. The exporter ends every paragraph with one, so
  // only such texts can come back byte for byte.
  const std::string texts[] = {
      "first line\nzweite Zeile mit \xC3\xBC und \xE2\x82\xAC\n\n\xE4\xB8\x89 after an empty line\n",
      "one line\n",
      "",
  };
  Loaded in = Load("_ITEXT"), out = Load("_XTEXT");
  for (const std::string& original : texts) {
    SCOPED_TRACE(original);
    testing::WriteFile(tmp.File("in.txt"), original);
    FILTER_IMPORT_DATA import;
    std::strcpy(import.FileName, tmp.File("text.cd").c_str());
    import.DefaultFont = (12u << 24) | 4u;
    ASSERT_EQ(in.routine(&import, 3, in.module, "", tmp.File("in.txt").c_str()), NOERROR);
    STATUS s = 0;
    std::size_t paragraphs = 0;
    for (const Record& r : ReadCdFile(import.FileName, &s)) {
      if (r.signature == 0x81) ++paragraphs;
      if (r.signature == 0xFF85) {
        // The font id sits at offset 4, low byte first. Only its lowest byte (4) and highest byte
        // (12) are compared, which gives 0x0C000004.
        EXPECT_EQ(r.bytes[4] | (r.bytes[7] << 24), 0x0C000004);
      }
    }
    ASSERT_EQ(s, NOERROR);
    // One 0x81 record stands for each line end: four for the first text, where the blank line
    // counts too, then one, then none.
    EXPECT_EQ(paragraphs, static_cast<std::size_t>(std::count(original.begin(), original.end(), '\n')));

    FILTER_EXPORT_DATA export_data;
    // For export the name goes in as the CD file to read and comes back as the text file written.
    std::strcpy(export_data.FileName, import.FileName);
    ASSERT_EQ(out.routine(&export_data, 3, out.module, "", tmp.File("out.txt").c_str()), NOERROR);
    EXPECT_EQ(std::string(export_data.FileName), tmp.File("out.txt"));
    EXPECT_EQ(testing::ReadFile(tmp.File("out.txt")), original);
  }
  // Line ends of other systems end lines too.
  testing::WriteFile(tmp.File("crlf.txt"), "a\r\nb\rc");
  FILTER_IMPORT_DATA import;
  std::strcpy(import.FileName, tmp.File("crlf.cd").c_str());
  ASSERT_EQ(in.routine(&import, 3, in.module, "", tmp.File("crlf.txt").c_str()), NOERROR);
  FILTER_EXPORT_DATA export_data;
  std::strcpy(export_data.FileName, import.FileName);
  ASSERT_EQ(out.routine(&export_data, 3, out.module, "", tmp.File("crlf.out").c_str()), NOERROR);
  // The pair "\r\n" counts as one line end, and the unfinished last line "c" gains a line feed.
  EXPECT_EQ(testing::ReadFile(tmp.File("crlf.out")), "a\nb\nc\n");
  std::strcpy(export_data.FileName, tmp.File("missing.cd").c_str());
  EXPECT_EQ(out.routine(&export_data, 3, out.module, "", tmp.File("x.txt").c_str()), ERR_NOEXIST);
  ModuleFree(in.module);
  ModuleFree(out.module);
}

TEST(FilterModules, UnknownModulesAreRefusedAndNothingIsLoadedFromDisk) {
  for (const char* name : {"_IPDF", "/usr/lib/libc.so.6", "", "nIGFx"}) {
    // Both outputs start out non-null, so the checks below show that a refused load clears them.
    DHANDLE module = 7;
    void* routine = &module;
    EXPECT_EQ(ModuleLoad(name, nullptr, &module, &routine), ERR_QV_NO_MODULE) << name;
    EXPECT_EQ(module, NULLHANDLE);
    EXPECT_EQ(routine, nullptr);
  }
  char text[100];
  StatusGetText(0, ERR_QV_NO_MODULE, text, sizeof text);
  EXPECT_STREQ(text, "No filter module of this name on this platform");
  // Counting from the present number keeps modules held elsewhere from affecting the result.
  const std::size_t before = HandleCount(kHandleModule);
  Loaded l = Load("igif");
  EXPECT_EQ(HandleCount(kHandleModule), before + 1);
  ModuleFree(l.module);
  // Freeing the same handle twice, or a number that is no module, must not lower the count
  // further.
  ModuleFree(l.module);
  ModuleFree(12345);
  EXPECT_EQ(HandleCount(kHandleModule), before);
}

// Copies the block out of its memory handle and frees the handle. A failure gives an empty vector,
// and its reason only through the status pointer.
Bytes Sign(const std::string& data, STATUS* status = nullptr) {
  DHANDLE h = NULLHANDLE;
  DWORD n = 0;
  STATUS s = SecSignBlock(data.data(), static_cast<DWORD>(data.size()), 0, nullptr, &h, &n);
  if (status != nullptr) *status = s;
  if (s != NOERROR) return {};
  const auto* p = static_cast<const BYTE*>(MemLock(h));
  Bytes block(p, p + n);
  MemUnlock(h);
  MemFree(h);
  return block;
}

TEST(Signatures, SameDataSameBlock) {
  // The explicit length keeps the embedded zero bytes: 9 for the first name and 11 for the second
  // make 20.
  const std::string data("Att1.pdf\0report.pdf\0", 20);
  const Bytes a = Sign(data), b = Sign(data), other = Sign("Att2.pdf");
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "QVSG");
  // A block is 10 bytes: a 4-byte tag, the data length in 2 bytes and the checksum in 4, low bytes
  // first.
  EXPECT_EQ(a[4] | (a[5] << 8), 20);
  // CRC-32 of the data: the standard check value of "123456789".
  const Bytes check = Sign("123456789");
  EXPECT_EQ(check[6] | (check[7] << 8) | (check[8] << 16) | (static_cast<DWORD>(check[9]) << 24),
            0xCBF43926u);
  STATUS s = 0;
  // 70,000 bytes is more than a 2-byte length can express, whose largest value is 65,535.
  Sign(std::string(70000, 'x'), &s);
  EXPECT_EQ(s, ERR_QV_TOO_LARGE);
  DHANDLE h = 9;
  DWORD n = 9;
  // A null pointer with a length of 4 is refused, and the outputs, preset to 9, must be cleared.
  EXPECT_EQ(SecSignBlock(nullptr, 4, 0, nullptr, &h, &n), ERR_QV_BAD_ARGUMENT);
  EXPECT_EQ(h, NULLHANDLE);
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace qv
