// Image resources by name: found in the document's database or only in the
// mail template database, the failures of the template, the text and its
// heap, and no database left open by any call.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "core/tracked.h"
#include "image_fixture.h"
#include "media/attachment_records.h"
#include "media/image_resources.h"
#include "platform/handles.h"
#include "support/image_resource_note.h"

namespace qv {
namespace {

using namespace media_testing;

class ImageResourcesTest : public ImagesTest {
 public:
  // Stores the records of a stored run as the image resource name of db.
  void AddResource(DBHANDLE db, const std::string& name, const std::string& run) {
    testing::StoreImageResource(db, name, run);
  }
  // A second database that holds resources.
  DBHANDLE Template(const std::string& file) {
    DBHANDLE db = NULLHANDLE;
    EXPECT_EQ(DbCreate(file.c_str(), "Template", nullptr), NOERROR);
    EXPECT_EQ(DbOpen(file.c_str(), &db), NOERROR);
    return db;
  }
  void SetTemplate(const std::string& file) {
    data_.WriteIni({"QuorvantaTempDirectory=" + temp_dir_, "QRVAMailTemplate=" + file});
  }
  static std::size_t OpenDatabases() { return HandleCount(kHandleDatabase); }

  // The text of a resource, freed as its flag tells.
  std::string Text(const char* name, WORD style, int breaks, const char* prefix, DWORD* length,
                   int* plain) {
    const std::size_t before = OpenDatabases();
    char* text = EncodeImageResourceBase64(&session_, db_, name, nullptr, length, plain, prefix,
                                           style, breaks, nullptr);
    EXPECT_EQ(OpenDatabases(), before);
    if (text == nullptr) return "(none)";
    std::string copy = text;
    if (plain != nullptr && *plain) {
      delete[] text;
    } else {
      QV_FREE(&session_, text);
    }
    return copy;
  }
};

TEST_F(ImageResourcesTest, FoundInTheDocumentsDatabase) {
  const std::string gif = MakeImage("gif", 120, 90);
  AddResource(db_, "logo.gif", StoredImage(gif, {kImageTypeGif, 120, 90}));
  const std::size_t before = OpenDatabases();
  const DWORD size = static_cast<DWORD>(gif.size());
  EXPECT_EQ(ImageResourceBase64Size(&session_, db_, "logo.gif", 0, 1), Base64SizeOfLength(size, 0, 1));
  EXPECT_EQ(ImageResourceBase64Size(&session_, db_, "LOGO.GIF", 1, 0), Base64SizeOfLength(size, 1, 0));
  EXPECT_EQ(OpenDatabases(), before);

  DWORD length = 0;
  const std::string text = Text("logo.gif", 0, 1, "data:image/gif;base64,", &length, nullptr);
  ASSERT_EQ(text.substr(0, 22), "data:image/gif;base64,");
  EXPECT_EQ(length, text.size() - 22);
  EXPECT_EQ(length, Base64SizeOfLength(size, 0, 1));

  OutputFile out(data_.File("logo.txt"));
  EXPECT_EQ(EncodeImageResourceBase64(&session_, db_, "logo.gif", out.get(), &length, nullptr,
                                      "begin\n", 1, 1, nullptr),
            nullptr);
  const std::string written = out.Text();
  EXPECT_EQ(written.substr(0, 6), "begin\n");
  EXPECT_EQ(length, written.size() - 6);
  EXPECT_EQ(OpenDatabases(), before);

  const std::string orig = data_.File("logo.gif");
  testing::WriteFile(orig, gif);
  testing::WriteFile(data_.File("logo0"), text.substr(22));
  testing::WriteFile(data_.File("logo1"), written.substr(6));
  EXPECT_EQ(Python(kBase64ReadBack, {"0:" + orig + ":" + data_.File("logo0"),
                               "1:" + orig + ":" + data_.File("logo1")}),
            "\n");
}

TEST_F(ImageResourcesTest, FoundOnlyInTheTemplate) {
  const std::string png = MakeImage("png", 64, 48);
  DBHANDLE other = Template("mailtemplate.nsf");
  AddResource(other, "header.png", StoredImage(png, {kImageTypePng, 64, 48, true}));
  DbClose(other);
  SetTemplate("mailtemplate.nsf");
  const std::size_t before = OpenDatabases();
  EXPECT_EQ(ImageResourceBase64Size(&session_, db_, "header.png", 1, 1),
            Base64SizeOfLength(static_cast<DWORD>(png.size()), 1, 1));
  DWORD length = 0;
  EXPECT_EQ(Text("header.png", 1, 0, "", &length, nullptr).size(), length);
  EXPECT_EQ(length, Base64SizeOfLength(static_cast<DWORD>(png.size()), 1, 0));
  // Found in neither: the template is closed all the same.
  EXPECT_EQ(ImageResourceBase64Size(&session_, db_, "absent.png", 1, 1), 0u);
  EXPECT_EQ(Text("absent.png", 1, 1, "x", &length, nullptr), "(none)");
  EXPECT_EQ(length, 0u);
  char digest[33] = "x";
  EXPECT_NE(ImageResourceMD5(&session_, db_, "absent.png", digest), NOERROR);
  EXPECT_EQ(OpenDatabases(), before);
}

TEST_F(ImageResourcesTest, TemplateAbsentOrNotOpenable) {
  testing::HostRoutineCapture host;
  const std::size_t before = OpenDatabases();
  // No template named: the lookup's failure, without any message.
  char digest[33] = "x";
  const STATUS lookup = ImageResourceMD5(&session_, db_, "nowhere.gif", digest);
  EXPECT_NE(lookup, NOERROR);
  EXPECT_STREQ(digest, "");
  EXPECT_EQ(ImageResourceBase64Size(&session_, db_, "nowhere.gif", 0, 1), 0u);
  EXPECT_TRUE(host.Messages().empty());
  // A template that does not open.
  SetTemplate("missing/template.nsf");
  std::memset(session_.notesErrorText, 0, sizeof session_.notesErrorText);
  EXPECT_EQ(ImageResourceBase64Size(&session_, db_, "nowhere.gif", 0, 1), 0u);
  const std::vector<testing::HostRoutineCapture::Message> messages = host.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "ORSAN: Unable to open database.");
  EXPECT_EQ(messages[0].code, 6);
  EXPECT_NE(session_.notesErrorText[0], '\0');
  EXPECT_NE(ImageResourceMD5(&session_, db_, "nowhere.gif", digest), NOERROR);
  EXPECT_EQ(OpenDatabases(), before);
}

TEST_F(ImageResourcesTest, DigestResults) {
  const std::string gif = MakeImage("gif", 30, 20);
  AddResource(db_, "plain.gif", StoredImage(gif, {kImageTypeGif, 30, 20}));
  AddResource(db_, "empty.gif", StoredImage("", {kImageTypeGif, 30, 20}));
  AddResource(db_, "noimage", LongRecord(SIG_CD_GRAPHIC, std::string(26, '\0')));
  {
    // A resource whose image item is not rich text.
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
    ItemSetText(note, "$TITLE", "textdata", MAXWORD_LEN);
    ItemSetText(note, "$Flags", "34CiQP", MAXWORD_LEN);
    ItemSetText(note, "$ImageData", "GIF89a", MAXWORD_LEN);
    const WORD note_class = NOTE_CLASS_FORM;
    NoteSetInfo(note, _NOTE_CLASS, &note_class);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  }
  const std::size_t before = OpenDatabases();
  struct Case {
    const char* name;
    STATUS status;
  };
  const Case cases[] = {
      {nullptr, kStatusGenericFailure},
      {"", kStatusGenericFailure},
      {"empty.gif", kStatusGenericFailure},  // a header without segments
      {"noimage", kStatusNoRecord},          // no image header at all
      {"textdata", kStatusNoRecord},         // no rich-text image item
  };
  for (const Case& c : cases) {
    char digest[33] = "x";
    EXPECT_EQ(ImageResourceMD5(&session_, db_, c.name, digest), c.status) << (c.name ? c.name : "(null)");
    EXPECT_STREQ(digest, "");
  }
  EXPECT_EQ(ImageResourceMD5(&session_, db_, "plain.gif", nullptr), kStatusBadArgument);
  EXPECT_EQ(OpenDatabases(), before);
}

// A PNG file of exactly size bytes: a picture of noise with a text chunk
// that makes up the rest (so still a valid PNG).
std::string PngOfSize(std::size_t size) {
  std::string png = MakeImage("png", 110, 110);
  constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
  const std::string keyword("Comment\0", 8);
  EXPECT_LE(png.size() + kChunkOverhead + keyword.size(), size);
  if (png.size() + kChunkOverhead + keyword.size() > size) return png;
  std::string chunk = "tEXt" + keyword + std::string(size - png.size() - kChunkOverhead - keyword.size(), 'x');
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  std::string whole;
  const auto length = static_cast<DWORD>(chunk.size() - 4);
  for (int shift = 24; shift >= 0; shift -= 8) whole += static_cast<char>((length >> shift) & 0xFF);
  whole += chunk;
  for (int shift = 24; shift >= 0; shift -= 8) whole += static_cast<char>((crc >> shift) & 0xFF);
  png.insert(png.size() - kChunkOverhead, whole);  // before the closing IEND chunk
  return png;
}

// The digest names the stated length of the image: the bytes of its
// segments, made up with zeros where they end early; the encoders and the
// file writer take the same walk over the same segments but stop where
// they end.
TEST_F(ImageResourcesTest, DigestOfAnImageIsMd5sumOfItsStatedBytes) {
  const std::string png = PngOfSize(50000);
  ASSERT_EQ(png.size(), 50000u);
  const std::string png_path = data_.File("whole.png");
  testing::WriteFile(png_path, png);
  const Oracle oracle = FileCommand(png_path);
  ASSERT_NE(oracle.description.find("PNG image data"), std::string::npos) << oracle.description;
  EXPECT_EQ(oracle.width, 110u);
  struct Case {
    const char* name;
    std::size_t present;  // bytes the segments hold
    long long stated;     // length the headers state (-1: present)
    bool second;          // a second image header
  };
  const Case cases[] = {
      {"whole.png", 50000, -1, true},
      {"header-only.png", 50000, -1, false},  // the length stated by the header itself
      {"ends-early.png", 41000, 50000, true},  // 9,000 zeros make up the stated length
      {"cut.png", 50000, 30000, true},         // only the stated bytes
      {"odd.png", 49999, 50000, true},         // an odd last segment: its pad byte is no data
  };
  const std::size_t before = OpenDatabases();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageRun how{kImageTypePng, 110, 110, c.second};
    how.stated = c.stated;
    AddResource(db_, c.name, StoredImage(png.substr(0, c.present), how));
    const std::size_t stated = c.stated < 0 ? c.present : static_cast<std::size_t>(c.stated);
    const std::string data = png.substr(0, std::min(stated, c.present));
    std::string digested = data;
    digested.resize(stated, '\0');
    const std::string expected_path = data_.File(std::string("expected-") + c.name);
    testing::WriteFile(expected_path, digested);

    char digest[33] = "x";
    ASSERT_EQ(ImageResourceMD5(&session_, db_, c.name, digest), NOERROR);
    EXPECT_EQ(digest, Md5sumOf(expected_path));
    // The encoders and the file writer give the data the segments hold.
    const auto data_length = static_cast<DWORD>(data.size());
    EXPECT_EQ(ImageResourceBase64Size(&session_, db_, c.name, 1, 1),
              Base64SizeOfLength(data_length, 1, 1));
    const std::string saved = data_.File(std::string("saved-") + c.name);
    ASSERT_EQ(SaveImageResourceToFile(&session_, "", "m.nsf", c.name, saved.c_str()), NOERROR);
    EXPECT_EQ(testing::ReadFile(saved), data);
  }
  EXPECT_EQ(OpenDatabases(), before);
}

TEST_F(ImageResourcesTest, LargeTextsComeFromTheHeapTheCallerAllows) {
  const std::string bytes = testing::NoiseBytes(100000, 11);
  AddResource(db_, "big.jpg", StoredImage(bytes, {kImageTypeJpeg, 10, 10}));
  const std::string small = testing::NoiseBytes(3000, 12);
  AddResource(db_, "small.jpg", StoredImage(small, {kImageTypeJpeg, 10, 10}));
  const std::string orig = data_.File("big.bin");
  testing::WriteFile(orig, bytes);
  struct Case {
    const char* name;
    bool flag_given;
    int flag_in;
    int flag_out;
  };
  const Case cases[] = {
      {"big.jpg", true, 0, 1},    // above the threshold, the caller allows the heap
      {"big.jpg", false, 0, 0},   // no flag: the pool
      {"small.jpg", true, 0, 0},  // at most the threshold: the pool
      {"small.jpg", true, 1, 1},  // unless the flag is already set
  };
  for (const Case& c : cases) {
    int flag = c.flag_in;
    DWORD length = 0;
    const std::string text = Text(c.name, 0, 1, "", &length, c.flag_given ? &flag : nullptr);
    EXPECT_EQ(flag, c.flag_out) << c.name;
    const DWORD size = static_cast<DWORD>(std::strcmp(c.name, "big.jpg") == 0 ? bytes.size() : small.size());
    EXPECT_EQ(length, Base64SizeOfLength(size, 0, 1)) << c.name;
    EXPECT_EQ(text.size(), length);
  }
  EXPECT_EQ(Base64SizeOfLength(100000, 0, 1), 133336u + 1755u * 2);
  // Every style fits the text made for it, also the longer lines of the
  // folded and the escaped styles.
  std::vector<std::string> args;
  for (WORD style = 0; style <= 3; ++style) {
    int flag = 0;
    DWORD length = 0;
    const std::string text = Text("big.jpg", style, 1, "", &length, &flag);
    ASSERT_NE(text, "(none)") << style;
    EXPECT_EQ(text.size(), length);
    const std::string path = data_.File("big" + std::to_string(style));
    testing::WriteFile(path, text);
    args.push_back(std::to_string(style) + ":" + orig + ":" + path);
  }
  EXPECT_EQ(Python(kBase64ReadBack, args), "\n");
}

}  // namespace
}  // namespace qv
