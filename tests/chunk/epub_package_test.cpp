// Pictures of a chunk put into the zip storage of an EPUB package: the
// first picture's bytes (AddImageToZip) and the attachment icons with their
// manifest lines (AddAttachmentsToZip); the image resources an item names
// (EPubRecordWalk); and pass-through HTML of a page written as XHTML.
#include <libxml/parser.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk_test_support.h"
#include "generate_support.h"
#include "media/base64.h"
#include "media/epub_images.h"
#include "options/text.h"
#include "platform/cset.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "support/mail_corpus.h"
#include "support/stored_images.h"
#include "zip/zip_file_functions.h"
#include "zip/zip_storage.h"

namespace qv::chunk_test {
namespace {

using testing::LongFixedRecord;
using testing::Set16;
using testing::Set32;

// LMBCS of a UTF-8 name, by the platform's own translation.
std::string Lmbcs(const std::string& utf8) {
  // Room for three output bytes per UTF-8 byte plus eight, so even an empty name gives the call a
  // buffer: "a.pdf" gets 5 * 3 + 8 = 23 bytes.
  std::vector<char> out(utf8.size() * 3 + 8);
  const DWORD n = TranslateToLmbcs(nullptr, utf8.c_str(), CSET_NULTERM, out.data(),
                                   static_cast<DWORD>(out.size()), CSET_UTF8);
  // The string is cut to the length the translation returns, so the unused tail of the buffer
  // never becomes part of a stored name.
  return std::string(out.data(), n);
}

// The system interpreter is preferred by its full path. When it is absent or not executable, the
// bare name is left for the program runner to find.
const char* Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The stored graphic record that begins a picture.
std::string GraphicRun() {
  return LongFixedRecord(SIG_CD_GRAPHIC, layout::CDGRAPHIC::kStoredSize);
}

// A stored reference to the image resource name (a named element of class
// 19): the fixed part, the replica id, the name.
std::string ResourceReference(const std::string& name, bool formula = false) {
  namespace R = layout::CDRESOURCE;
  // The fixed part starts as all zeros, so every field not set below is zero. That includes the
  // two hint lengths, which puts the name directly after the eight replica id bytes.
  std::string r(R::kStoredSize, '\0');
  r += std::string(8, '\0') + name;
  // Records are padded to an even size, but the stated length below leaves the pad out. With an
  // even fixed part, "a.gif" (5 bytes) gets a pad byte and "logo.gif" (8 bytes) does not.
  if (r.size() & 1) r += '\0';
  Set16(r, layout::WSIG::kStoredSignatureAt, SIG_CD_RESOURCE);
  Set16(r, layout::WSIG::kStoredLengthAt, static_cast<unsigned>(R::kStoredSize + 8 + name.size()));
  // Bit 0 of the flags says that the name bytes are a compiled formula and not plain text. The
  // corpus walk test below tests the same bit.
  Set32(r, R::kStoredFlagsAt, formula ? 1 : 0);
  // Type 3 together with class 19 is the pair by which ExpectedImage and the corpus walk test
  // recognise an image resource. A record with any other pair is not counted there.
  Set16(r, R::kStoredTypeAt, 3);
  Set16(r, R::kStoredResourceClassAt, 19);
  // The length of the name alone, without the replica id or the pad. It comes from the string's
  // size because a compiled formula may hold zero bytes.
  Set16(r, R::kStoredLength1At, static_cast<unsigned>(name.size()));
  return r;
}

// A stored file hotspot (type 4) around a text: its stored and shown names.
std::string FileHotspotRun(const std::string& stored, const std::string& shown) {
  namespace H = layout::CDHOTSPOTBEGIN;
  // Both names are zero-terminated and both terminators count in the data length: "notes" and
  // "notes.txt" give 5 + 1 + 9 + 1 = 16 bytes. An empty shown name still leaves its terminator.
  const std::string data = stored + std::string(1, '\0') + shown + std::string(1, '\0');
  std::string r(H::kStoredSize, '\0');
  r += data;
  // The pad follows the data and is counted in neither of the two lengths set below.
  if (r.size() & 1) r += '\0';
  Set16(r, layout::WSIG::kStoredSignatureAt, SIG_CD_HOTSPOTBEGIN);
  Set16(r, layout::WSIG::kStoredLengthAt, static_cast<unsigned>(H::kStoredSize + data.size()));
  Set16(r, H::kStoredTypeAt, 4);
  Set16(r, H::kStoredDataLengthAt, static_cast<unsigned>(data.size()));
  // The begin record is already in stored form, so only the text goes through Encode. The closing
  // bytes are appended as they are, which makes the result ready to be joined to other encoded
  // runs.
  return r + Encode(TextRecord("attached")) + std::string("\xAA\x02", 2);
}

// Shared by all tests here. It undoes the global settings a test may leave behind and reads a
// finished archive back through a second storage, so that checks look at the archive itself and
// not at the writer's own lists.
class EPubPackageTest : public ChunkTest {
 protected:
  // Runs also when an ASSERT has left a test early. Without these resets a failure hook or a
  // manifest pointer set by one test would act on the next one.
  void TearDown() override {
    SetZipWriteFailure(nullptr);
    // The manifest pointer refers to a std::string local to a test, so it would dangle once that
    // test has returned.
    Globals()->epubManifest = nullptr;
    ChunkTest::TearDown();
  }
  // The entries of a finished memory zip, by name.
  std::map<std::string, std::string> Entries(zipstorage* written) {
    // Entries are keyed by name, so two entries of one name would show as one, the later bytes
    // winning. An archive that cannot be opened gives an empty map, which is why callers assert
    // that Finish succeeded before they call this.
    std::map<std::string, std::string> out;
    zipstorage read(session_.get());
    // The reader borrows the writer's image with its length and capacity; nothing is copied. Both
    // objects then hold the same pointer, so the reader has to drop it before it goes out of
    // scope.
    read.image = written->image;
    read.usedLength = written->usedLength;
    read.capacity = written->capacity;
    if (read.OpenFromMemory() == 0) {
      read.entries = read.ListEntries();
      for (zipstorage_entry* e = read.entries; e != nullptr; e = e->next) {
        // An entry that cannot be read is left out of the map, which the callers notice as a wrong
        // entry count. The data is taken by length, since pictures contain zero bytes.
        if (read.ReadEntry(e, 0, 0) == 0)
          out[e->name] = std::string(reinterpret_cast<const char*>(e->data), e->dataLength);
      }
    }
    read.image = nullptr;  // the writer's image
    return out;
  }
};

// The picture's bytes as its stored records hold them: the segments after
// the image header (and a second header), up to the size stated; empty
// when a bitmap header comes first or an image-resource reference is the
// next text, hotspot end or resource record.
std::string ExpectedImage(const std::vector<testing::HostRecord>& records, size_t graphic) {
  // Whichever header comes first after the graphic decides: a bitmap header means no exportable
  // picture, an image header starts the gathering below. Records of other kinds in between are
  // passed over.
  size_t i = graphic + 1;
  for (; i < records.size(); ++i) {
    if (records[i].signature == SIG_CD_BITMAPHEADER) return {};
    if (records[i].signature == SIG_CD_IMAGEHEADER) break;
  }
  if (i >= records.size()) return {};
  const auto word = [&](size_t r, size_t at) { return testing::GetWord(records[r].bytes.data(), at); };
  // Stored double words have the low word first: the words 0x1234 and 0x0001 give 0x00011234.
  const auto dword = [&](size_t r, size_t at) { return word(r, at) | (DWORD{word(r, at + 2)} << 16); };
  DWORD stated = dword(i, layout::CDIMAGEHEADER::kStoredImageDataSizeAt);
  DWORD count = dword(i, layout::CDIMAGEHEADER::kStoredSegCountAt);
  size_t at = i + 1;
  // The second header counts only when the first one states no segments and the second follows it
  // directly. Its size and segment count then replace both values of the first.
  if (count == 0 && at < records.size() && records[at].signature == SIG_CD_IMAGEHEADER2) {
    stated = dword(at, layout::CDIMAGEHEADER2::kStoredImageDataSizeAt);
    count = dword(at, layout::CDIMAGEHEADER2::kStoredSegCountAt);
    ++at;
  }
  if (count == 0) return {};
  // Looks ahead from the first segment for the first record of the listed kinds, and that one
  // record settles the matter. Text, a hotspot end or a resource of another type or class ends the
  // search and keeps the picture; only an image resource drops it. Image segments are not in the
  // list, so the search runs past them.
  for (size_t k = at; k < records.size(); ++k) {
    const WORD s = records[k].signature;
    if (s == SIG_CD_TEXT || s == SIG_CD_HOTSPOTEND || s == SIG_CD_RESOURCE || s == SIG_CD_HREF2 ||
        s == SIG_CD_TABLECELL_HREF || s == SIG_CD_BACKGROUND_RESOURCE) {
      if (s != SIG_CD_TEXT && s != SIG_CD_HOTSPOTEND &&
          word(k, layout::CDRESOURCE::kStoredTypeAt) == 3 &&
          word(k, layout::CDRESOURCE::kStoredResourceClassAt) == 19)
        return {};
      break;
    }
  }
  std::string bytes;
  // Gathers the unbroken run of segments and stops at the first record of another kind. The stated
  // segment count is not used as a limit here.
  for (; at < records.size() && records[at].signature == SIG_CD_IMAGESEGMENT; ++at) {
    const std::size_t data_at = layout::CDIMAGESEGMENT::kStoredSize;
    std::size_t n = word(at, layout::CDIMAGESEGMENT::kStoredDataSizeAt);
    // A segment that states more data than its record holds is cut to what is there.
    if (data_at + n > records[at].bytes.size()) n = records[at].bytes.size() - data_at;
    bytes.append(reinterpret_cast<const char*>(records[at].bytes.data()) + data_at, n);
  }
  // Bytes beyond the stated size are dropped: 102 gathered bytes with a stated size of 100 give
  // the first 100. Fewer bytes than stated are returned as they are.
  return bytes.size() > stated ? bytes.substr(0, stated) : bytes;
}

// Tests only the leading mark of GIF, PNG, JPEG or BMP; the rest is not decoded. Searching
// backwards from position 0 can match only at the start, so each rfind is a prefix test.
bool LooksLikeAPicture(const std::string& b) {
  return b.rfind("GIF8", 0) == 0 || b.rfind("\x89PNG", 0) == 0 || b.rfind("\xFF\xD8", 0) == 0 ||
         b.rfind("BM", 0) == 0;
}

// Each case puts one picture behind a text, exports it into a fresh memory zip and reads the
// archive back. An empty want covers two outcomes, told apart by the fails flag: a picture that is
// skipped with success and one that is refused with a log line.
TEST_F(EPubPackageTest, AddImageToZipCases) {
  const std::string gif = testing::Gif('a');
  // Long enough to need several segments: at the 10 KB named in the case below, 25000 bytes take
  // three. A wrong join or a lost last piece shows as a difference.
  const std::string noise = testing::NoiseBytes(25000, 3);
  testing::ImageRun png;
  png.type = kImageTypePng;
  png.second = true;
  testing::ImageRun cut;
  // The header states 25100 bytes while the segments hold 25000, so the picture is incomplete and
  // the action has to fail.
  cut.stated = static_cast<long long>(noise.size()) + 100;
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // the entry's bytes; empty: no entry
    bool fails;
  };
  const std::string bitmap = LongFixedRecord(SIG_CD_BITMAPHEADER, layout::CDBITMAPHEADER::kStoredSize);
  const Case cases[] = {
      {"a GIF", testing::ImageResourceRun(gif), gif, false},
      {"segments of 10 KB", GraphicRun() + testing::StoredImage(noise, testing::ImageRun{}), noise,
       false},
      {"a second header", GraphicRun() + testing::StoredImage(noise, png), noise, false},
      {"a bitmap first", GraphicRun() + bitmap + testing::StoredImage(gif, testing::ImageRun{}), "",
       false},
      {"an image resource's picture",
       testing::ImageResourceRun(gif) + ResourceReference("logo.gif"), "", false},
      {"segments shorter than the header says",
       GraphicRun() + testing::StoredImage(noise, cut), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The leading text means the picture is not the first record of the item, so the chunk has to
    // find it by its number.
    VexilRTItem* item = ItemOver(Encode(TextRecord("before")) + c.body);
    VexilRTChunk* chunk = Chunk(item, "Graphic 1");
    zipstorage zip(session_.get());
    ASSERT_EQ(zip.Create(0, nullptr), 0);
    testing::LogCapture log;
    const STATUS status = chunk->AddImageToZip(&zip, "OEBPS/images/p1.gif");
    EXPECT_EQ(status != NOERROR, c.fails) << status;
    if (c.fails) EXPECT_TRUE(log.Contains("AddImageToZip")) << log.Text();
    // Finish has to succeed after a refused picture too: a failed export must leave the archive
    // usable.
    ASSERT_EQ(zip.Finish(), 0);
    const auto entries = Entries(&zip);
    // This holds for the failing case as well, so a picture that breaks off must not leave a
    // partial entry behind.
    if (c.want.empty()) {
      EXPECT_TRUE(entries.empty());
    } else {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries.begin()->first, "OEBPS/images/p1.gif");
      EXPECT_EQ(entries.begin()->second, c.want);
    }
    // Null arguments: nothing, and no failure.
    EXPECT_EQ(chunk->AddImageToZip(nullptr, "x.gif"), NOERROR);
    EXPECT_EQ(chunk->AddImageToZip(&zip, nullptr), NOERROR);
    delete item;
  }
}

// A storage that refuses every append (no writer open): the failure is the
// action's status, with a log line.
TEST_F(EPubPackageTest, ARefusedZipWriteIsTheStatusOfAddImageToZip) {
  VexilRTItem* item = ItemOver(GraphicRun() + testing::StoredImage(testing::NoiseBytes(90000, 5),
                                                                   testing::ImageRun{}));
  VexilRTChunk* chunk = Chunk(item, "Graphic 1");
  zipstorage zip(session_.get());
  testing::LogCapture log;
  EXPECT_NE(chunk->AddImageToZip(&zip, "p.gif"), NOERROR);
  // The failure is kept in the chunk's status as well as returned, and both are checked.
  EXPECT_NE(chunk->status, NOERROR);
  EXPECT_TRUE(log.Contains("unable to write the zip entry p.gif")) << log.Text();
  delete item;
}

// Every picture of every corpus body: the entry holds the bytes its
// records hold, and is a picture; pictures that are not exported add none.
TEST_F(EPubPackageTest, EveryCorpusGraphic) {
  // An absent corpus skips the test instead of failing it, and the same holds for the other corpus
  // tests.
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  size_t written = 0;
  for (const auto& body : corpus) {
    const std::vector<testing::HostRecord> records = testing::StoredRecords(body.bytes);
    // Positions of the graphic records in stored order. The n-th of them, counted from 1, is the
    // one the definition "Graphic n" names below, so the order has to be kept.
    std::vector<size_t> graphics;
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].signature == SIG_CD_GRAPHIC) graphics.push_back(i);
    if (graphics.empty()) continue;
    VexilRTItem* item = ItemOver(body.bytes);
    for (size_t n = 0; n < graphics.size(); ++n) {
      SCOPED_TRACE(body.origin + " graphic " + std::to_string(n + 1));
      const std::string definition = "Graphic " + std::to_string(n + 1);
      VexilRTChunk* chunk = Chunk(item, definition.c_str());
      // A new archive for each graphic, so that the entry count below speaks of this picture
      // alone.
      zipstorage zip(session_.get());
      ASSERT_EQ(zip.Create(0, nullptr), 0);
      // A picture that cannot be exported is not an error: the call succeeds and only the entry is
      // missing.
      EXPECT_EQ(chunk->AddImageToZip(&zip, "images/p.img"), NOERROR);
      ASSERT_EQ(zip.Finish(), 0);
      const auto entries = Entries(&zip);
      const std::string want = ExpectedImage(records, graphics[n]);
      if (want.empty()) {
        EXPECT_TRUE(entries.empty());
        continue;
      }
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries.begin()->second, want);
      EXPECT_TRUE(LooksLikeAPicture(want));
      // Reached only by pictures that are exported. The check at the end expects a total of zero,
      // so adding a corpus body with such a picture means changing that number too.
      ++written;
    }
    delete item;
  }
  // The corpus pictures are old bitmaps and image resources' pictures.
  EXPECT_EQ(written, 0u);
}

// The pictures of the mail corpus, each placed as a graphic: the entry is
// the picture's bytes.
TEST_F(EPubPackageTest, TheMailCorpusPicturesAsGraphics) {
  const std::vector<std::string> messages = testing::CorpusMailMessages();
  if (messages.empty()) GTEST_SKIP() << "corpus absent";
  constexpr const char* kPictures = R"PY(
import base64, email, email.policy, json, sys
out = []
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    for part in msg.walk():
        if part.get_content_type() in ('image/gif', 'image/png', 'image/jpeg'):
            data = part.get_payload(decode=True)
            if data:
                out.append([part.get_content_type(), base64.b64encode(data).decode()])
print(json.dumps(out))
)PY";
  // With -c, Python sets argv[0] to "-c", so the message paths start at argv[1], where the script
  // reads them.
  std::vector<std::string> args = {"-c", kPictures};
  args.insert(args.end(), messages.begin(), messages.end());
  const testing::ProgramRun run = testing::RunProgram(Python(), args);
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json pictures = nlohmann::json::parse(run.out);
  if (pictures.empty()) GTEST_SKIP() << "no pictures in the mail corpus";
  for (const auto& picture : pictures) {
    const std::string type = picture[0];
    SCOPED_TRACE(type);
    const std::string text = picture[1];
    // Base64 text is longer than the bytes it encodes, 4 characters for at most 3 bytes, so a
    // buffer of the text's size is large enough. The resize then cuts it to the count the decoder
    // returns.
    std::string bytes(text.size(), '\0');
    bytes.resize(Base64Decode(text.c_str(), bytes.data(), static_cast<DWORD>(bytes.size())));
    testing::ImageRun how;
    how.type = type == "image/gif" ? kImageTypeGif : type == "image/png" ? kImageTypePng : kImageTypeJpeg;
    // PNG pictures are stored with the second header and the others without it, so real pictures
    // pass through both header forms.
    how.second = type == "image/png";
    VexilRTItem* item = ItemOver(Encode(TextRecord("mail")) + GraphicRun() + testing::StoredImage(bytes, how));
    zipstorage zip(session_.get());
    ASSERT_EQ(zip.Create(0, nullptr), 0);
    EXPECT_EQ(Chunk(item, "Graphic 1")->AddImageToZip(&zip, "images/mail.img"), NOERROR);
    ASSERT_EQ(zip.Finish(), 0);
    const auto entries = Entries(&zip);
    // ASSERT and not EXPECT, because the next line dereferences begin(), which an empty map does
    // not allow.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->second, bytes);
    delete item;
  }
}

// Reads DIR/icons.zip and DIR/manifest.xml: each entry's name and whether
// PIL opens it as a GIF; xmllint's verdict on the manifest; the items'
// hrefs and ids. Exit 77 without PIL.
constexpr const char* kReadIcons = R"PY(
import json, os, subprocess, sys, zipfile, io
import xml.dom.minidom
d = sys.argv[1]
try:
    from PIL import Image
except ImportError:
    Image = None
out = {'entries': {}, 'pil': Image is not None}
with zipfile.ZipFile(os.path.join(d, 'icons.zip')) as z:
    out['bad'] = z.testzip()
    for info in z.infolist():
        data = z.read(info)
        fmt = ''
        if Image is not None:
            try:
                im = Image.open(io.BytesIO(data)); im.load(); fmt = im.format
            except Exception as e:
                fmt = 'error: %s' % e
        out['entries'][info.filename] = {'gif': data[:4] == b'GIF8', 'format': fmt}
path = os.path.join(d, 'manifest.xml')
lint = subprocess.run(['xmllint', '--noout', path], capture_output=True, text=True)
out['lint'] = lint.stderr
doc = xml.dom.minidom.parse(path)
out['items'] = [[i.getAttribute('href'), i.getAttribute('id')] for i in doc.getElementsByTagName('item')]
print(json.dumps(out))
)PY";

// The script's JSON answer. ran becomes true only after the script has ended with code 0 and its
// output has been parsed, so out means nothing while ran is false.
struct IconCheck {
  nlohmann::json out;
  bool ran = false;
};

// Saves the archive and the manifest to a temporary folder and lets independent tools read them:
// Python's zipfile, PIL when present, and xmllint. The zip has to be finished before the call.
IconCheck ReadIcons(zipstorage* zip, const std::string& manifest) {
  IconCheck check;
  // A writable array, because mkdtemp replaces the trailing X characters in place with the name it
  // chose.
  char dir_template[] = "/tmp/qv_epub_icons_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return check;
  const std::string dir = dir_template;
  EXPECT_EQ(zip->SaveToFile((dir + "/icons.zip").c_str()), 0);
  // The engine writes only item lines, and an XML document needs a single root element, so the
  // lines are wrapped in one before xmllint and the DOM parser see them.
  testing::WriteFile(dir + "/manifest.xml", "<manifest>\r\n" + manifest + "</manifest>\r\n");
  const testing::ProgramRun run = testing::RunProgram(Python(), {"-c", kReadIcons, dir});
  // Removed before the exit code is looked at, so that the early return below leaves no folder
  // behind.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run.code, 0) << run.err;
  if (run.code != 0) return check;
  check.out = nlohmann::json::parse(run.out);
  check.ran = true;
  return check;
}

// Expects as many entries as items, each item's href to be an entry, and no id used twice. A
// failed ASSERT here returns from this helper only; the calling test goes on.
void ExpectIconsListed(const IconCheck& check, size_t icons) {
  ASSERT_TRUE(check.ran);
  // testzip answers None, which is null in JSON, when every entry's checksum is right; otherwise
  // it gives the name of the first bad entry.
  EXPECT_TRUE(check.out["bad"].is_null());
  EXPECT_EQ(check.out["lint"], "");
  EXPECT_EQ(check.out["entries"].size(), icons);
  ASSERT_EQ(check.out["items"].size(), icons);
  std::set<std::string> ids;
  for (const auto& item : check.out["items"]) {
    const std::string href = item[0];
    // Has to come before the lookups below: check is const, and nlohmann's const operator[] must
    // not be given a missing key.
    ASSERT_TRUE(check.out["entries"].contains(href)) << href;
    EXPECT_TRUE(check.out["entries"][href]["gif"].get<bool>()) << href;
    // Without PIL the script still runs and reports pil as false. The format check is then left
    // out and only the test of the leading bytes remains.
    if (check.out["pil"].get<bool>()) EXPECT_EQ(check.out["entries"][href]["format"], "GIF") << href;
    // insert reports false when the id is already in the set. XML ids have to be unique within the
    // manifest.
    EXPECT_TRUE(ids.insert(item[1].get<std::string>()).second) << item[1];
    // No entry leaves the package's folder.
    EXPECT_EQ(href.rfind("images/", 0), 0u) << href;
    EXPECT_EQ(href.find("/../"), std::string::npos) << href;
    EXPECT_LE(href.size(), kZipNameLimit) << href;
  }
}

TEST_F(EPubPackageTest, AddAttachmentsToZipCases) {
  struct Case {
    std::string stored, shown;
    std::string entry, id;  // empty: only the checks of every icon
  };
  // 304 characters, to make the engine shorten the name: the helper checks the resulting path
  // against kZipNameLimit.
  const std::string long_name = std::string(300, 'n') + ".pdf";
  // The order of the rows matters, since names collide with earlier ones. report.doc would also
  // become images/report.gif, so it gets _2 in path and id. report.2.pdf loses only its last
  // extension and has a free path, but its id images_report_2 is already taken by the row before,
  // so it becomes images_report_2_2.
  const Case cases[] = {
      {"report.pdf", "report.pdf", "images/report.gif", "images_report"},
      {"notes", "notes.txt", "images/notes.gif", "images_notes"},
      {"report.doc", "report.doc", "images/report_2.gif", "images_report_2"},  // same path
      {"report.2.pdf", "", "images/report.2.gif", "images_report_2_2"},       // same id
      {"1st.pdf", "", "images/1st.gif", "images_1st"},
      {"../../x", "", "", ""},
      {"/etc/x", "", "", ""},
      {"a\\b:c.txt", "", "", ""},
      {long_name, "", "", ""},
  };
  std::string body = Encode(TextRecord("memo"));
  // All hotspots go into one body, because collisions can arise only among the icons of one
  // archive.
  for (const Case& c : cases) body += FileHotspotRun(c.stored, c.shown);
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  zipstorage zip(session_.get());
  ASSERT_EQ(zip.Create(0, nullptr), 0);
  // Without a manifest nothing is added.
  EXPECT_EQ(chunk->AddAttachmentsToZip(&zip, "images"), NOERROR);
  std::string manifest;
  Globals()->epubManifest = &manifest;
  // The nine entries expected below are this call's alone. Had the earlier call without a manifest
  // added icons, the count would be too high.
  EXPECT_EQ(chunk->AddAttachmentsToZip(&zip, "images"), NOERROR);
  Globals()->epubManifest = nullptr;
  ASSERT_EQ(zip.Finish(), 0);
  const IconCheck check = ReadIcons(&zip, manifest);
  ExpectIconsListed(check, std::size(cases));
  // Tested again because a failed ASSERT in the helper does not end this test, and out is filled
  // only when the script ran.
  if (check.ran) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      // Rows without an expected name have passed the checks made for every icon, such as the
      // images/ prefix and the length limit; their exact names are left open.
      if (cases[i].entry.empty()) continue;
      SCOPED_TRACE(cases[i].stored);
      // Items come in the order of the hotspots in the body, so index i of the manifest belongs to
      // row i.
      EXPECT_EQ(check.out["items"][i][0], cases[i].entry);
      EXPECT_EQ(check.out["items"][i][1], cases[i].id);
    }
  }
  EXPECT_NE(manifest.find("\" media-type=\"image/gif\"/>\r\n"), std::string::npos) << manifest;
  delete item;
}

// Covers two moments of failure: a storage that refuses the entry at once, and one that takes the
// entry but cannot complete the archive.
TEST_F(EPubPackageTest, ARefusedZipWriteIsTheStatusOfAddAttachmentsToZip) {
  VexilRTItem* item = ItemOver(Encode(TextRecord("memo")) + FileHotspotRun("a.pdf", "a.pdf"));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  std::string manifest;
  Globals()->epubManifest = &manifest;
  {
    zipstorage refusing(session_.get());
    testing::LogCapture log;
    EXPECT_NE(chunk->AddAttachmentsToZip(&refusing, "images"), NOERROR);
    EXPECT_TRUE(log.Contains("unable to write the zip entry images/a.gif")) << log.Text();
    EXPECT_EQ(manifest, "");  // no line for an icon the package lacks
  }
  // Writes that fail when the archive is finished (a full disk): the
  // archive is not finished.
  zipstorage zip(session_.get());
  ASSERT_EQ(zip.Create(0, nullptr), 0);
  // The chunk that has just failed is used again, so an earlier failure must not stick to the
  // status of the next call.
  EXPECT_EQ(chunk->AddAttachmentsToZip(&zip, "images"), NOERROR);
  // Set only after the icon was added, so that the add succeeds and the failure first shows in
  // Finish. The hook answers true for every write, which refuses it.
  SetZipWriteFailure([](const zipstorage*, uLong) { return true; });
  EXPECT_NE(zip.Finish(), 0);
  SetZipWriteFailure(nullptr);
  delete item;
}

// The attached files of the mail corpus, each as a file hotspot of a memo.
TEST_F(EPubPackageTest, TheMailCorpusAttachmentsAsIcons) {
  const std::vector<std::string> messages = testing::CorpusMailMessages();
  if (messages.empty()) GTEST_SKIP() << "corpus absent";
  constexpr const char* kNames = R"PY(
import email, email.policy, json, sys
names = []
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    for part in msg.walk():
        name = part.get_filename()
        if name and part.get_content_disposition() == 'attachment':
            names.append(name)
print(json.dumps(names))
)PY";
  // The paths follow the script text and so become argv[1] onwards.
  std::vector<std::string> args = {"-c", kNames};
  args.insert(args.end(), messages.begin(), messages.end());
  const testing::ProgramRun run = testing::RunProgram(Python(), args);
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> names = nlohmann::json::parse(run.out);
  if (names.empty()) GTEST_SKIP() << "no attached files in the mail corpus";
  std::string body = Encode(TextRecord("memo"));
  std::set<std::string> distinct;
  for (const std::string& n : names) {
    // Stored names are LMBCS, so the UTF-8 names of the messages are translated first. This brings
    // names with characters outside ASCII into the test.
    body += FileHotspotRun(Lmbcs(n), Lmbcs(n));
    distinct.insert(n);
  }
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  zipstorage zip(session_.get());
  ASSERT_EQ(zip.Create(0, nullptr), 0);
  std::string manifest;
  Globals()->epubManifest = &manifest;
  // The folder is given with a trailing backslash here, yet the helper still expects every href to
  // begin with images/.
  EXPECT_EQ(chunk->AddAttachmentsToZip(&zip, "images\\"), NOERROR);
  Globals()->epubManifest = nullptr;
  ASSERT_EQ(zip.Finish(), 0);
  // The count is that of all names, repeats included: two attachments of the same name have to
  // give two entries with different ids.
  ExpectIconsListed(ReadIcons(&zip, manifest), names.size());
  delete item;
}

// The image names of a walk, in list order, as "tag:name".
std::vector<std::string> WalkNames(const _Image_Offset_Info* head) {
  // Turns the linked list into strings of its own, so the result stays valid after the list is
  // freed. A null head gives an empty vector. A node with tag 1 and name logo.gif becomes
  // "1:logo.gif".
  std::vector<std::string> out;
  for (const _Image_Offset_Info* n = head; n != nullptr; n = n->next) {
    EXPECT_EQ(n->inUse, 1u);
    EXPECT_EQ(n->nul, '\0');
    out.push_back(std::to_string(n->documentTag) + ":" + n->name);
  }
  return out;
}

// A compiled formula as a record's name.
std::string CompiledFormula(const std::string& text) {
  // Compiles the text and returns the formula's bytes as a string that can stand in a record. The
  // compiled formula arrives as a memory handle, which this function has to free.
  DHANDLE formula = 0;
  WORD length = 0;
  EXPECT_EQ(FormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &formula,
                           &length, nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  // The bytes are copied with their length while the block is locked. The copy must come before
  // the unlock and the free, and a formula may contain zero bytes.
  std::string bytes(static_cast<const char*>(MemLock(formula)), length);
  MemUnlock(formula);
  MemFree(formula);
  return bytes;
}

// Each body is walked twice into the same list with tags 1 and 2. This shows that a second walk
// appends to the list and that a name is dropped as a repeat only within its own tag.
TEST_F(EPubPackageTest, EPubRecordWalkCases) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;  // after walks with tags 1 and 2
    bool fails;
  };
  const std::string text = Encode(TextRecord("t"));
  // In the first case "logo.gif|Logo" is cut to logo.gif and LOGO.GIF then counts as the same
  // name, so the first spelling stays. A formula that yields a text list gives one name joined
  // with semicolons, not one name per element.
  const Case cases[] = {
      {"one name per document, case ignored, cut at |",
       text + ResourceReference("logo.gif|Logo") + ResourceReference("LOGO.GIF"),
       {"1:logo.gif", "2:logo.gif"}, false},
      {"two names", ResourceReference("a.gif") + text + ResourceReference("b.png"),
       {"1:a.gif", "1:b.png", "2:a.gif", "2:b.png"}, false},
      {"a text-list formula", ResourceReference(CompiledFormula("\"a.gif\":\"b.gif\""), true),
       {"1:a.gif;b.gif", "2:a.gif;b.gif"}, false},
      {"a name past 131 characters", ResourceReference(std::string(200, 'n')),
       {"1:" + std::string(131, 'n'), "2:" + std::string(131, 'n')}, false},
      {"no reference", text, {}, false},
      {"a formula this platform cannot evaluate", ResourceReference("\x01\x02garbage", true), {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(c.body);
    // Has to start as null: the first walk begins the list and the second continues it through the
    // same pointer.
    _Image_Offset_Info* head = nullptr;
    testing::LogCapture log;
    const STATUS first = EPubRecordWalk(item, &head, 1);
    const STATUS second = EPubRecordWalk(item, &head, 2);
    EXPECT_EQ(first != NOERROR, c.fails) << first;
    EXPECT_EQ(second != NOERROR, c.fails) << second;
    if (c.fails) EXPECT_TRUE(log.Contains("cannot be evaluated")) << log.Text();
    EXPECT_EQ(WalkNames(head), c.want);
    // The caller owns the list. This runs for the failing case too, where head is expected to be
    // still null.
    FreeImageOffsetList(head);
    delete item;
  }
}

// Every corpus body: the names of its image-resource references, read from
// its stored records here, once per name (case ignored); a body whose
// names include a formula compiled elsewhere fails the walk.
TEST_F(EPubPackageTest, EPubRecordWalkOverTheCorpus) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  // Together with embedded_view this keeps the test from passing without content: at the end at
  // least one name must have been compared and the embedded view body must have been met.
  size_t named = 0;
  bool embedded_view = false;
  for (const auto& body : corpus) {
    SCOPED_TRACE(body.origin);
    if (body.origin.find("embedded_view.xml") != std::string::npos) embedded_view = true;
    std::vector<std::string> want;
    bool formula = false;
    for (const testing::HostRecord& r : testing::StoredRecords(body.bytes)) {
      const WORD s = r.signature;
      if (s != SIG_CD_RESOURCE && s != SIG_CD_HREF2 && s != SIG_CD_TABLECELL_HREF &&
          s != SIG_CD_BACKGROUND_RESOURCE)
        continue;
      namespace R = layout::CDRESOURCE;
      // Too short to hold the fixed fields that are read below, so it is passed over.
      if (r.bytes.size() < R::kStoredSize) continue;
      const auto* b = r.bytes.data();
      if (testing::GetWord(b, R::kStoredTypeAt) != 3 || testing::GetWord(b, R::kStoredResourceClassAt) != 19)
        continue;
      // This reading cannot evaluate a formula, so it only notes that one is present. For such a
      // body the status alone is checked and the names are not compared.
      if ((testing::GetWord(b, R::kStoredFlagsAt) & 1) != 0) {
        formula = true;
        continue;
      }
      // The name follows the fixed part, the server hint, the file hint and the eight bytes of the
      // replica id. With both hints empty that is kStoredSize + 8, where ResourceReference puts
      // it.
      const size_t at = R::kStoredSize + testing::GetWord(b, R::kStoredServerHintLengthAt) +
                        testing::GetWord(b, R::kStoredFileHintLengthAt) + 8;
      if (at >= r.bytes.size()) continue;
      std::string name(reinterpret_cast<const char*>(b) + at,
                       std::min<size_t>(testing::GetWord(b, R::kStoredLength1At), r.bytes.size() - at));
      // The cut at the bar comes first and the limit of 131 second. In "logo.gif|Logo" the bar is
      // at 8, which leaves logo.gif; without a bar find gives npos and the whole name stays.
      name = name.substr(0, name.find('|')).substr(0, 131);
      if (name.empty()) continue;
      bool seen = false;
      // The offset 2 skips the "7:" in front of each wanted name. It fits only a tag of one digit,
      // so it has to change along with the tag.
      for (const std::string& w : want) seen = seen || strcasecmp(w.c_str() + 2, name.c_str()) == 0;
      if (!seen) want.push_back("7:" + name);
    }
    VexilRTItem* item = ItemOver(body.bytes);
    _Image_Offset_Info* head = nullptr;
    // The tag 7 has to match the prefix given to the wanted names above.
    const STATUS status = EPubRecordWalk(item, &head, 7);
    if (formula) {
      EXPECT_NE(status, NOERROR);
    } else {
      EXPECT_EQ(status, NOERROR);
      EXPECT_EQ(WalkNames(head), want);
      named += want.size();
    }
    FreeImageOffsetList(head);
    delete item;
  }
  EXPECT_TRUE(embedded_view);
  EXPECT_GT(named, 0u);
}

// The stored HTML-begin or HTML-end record.
std::string RegionRecord(WORD signature) {
  // Eight bytes in all: the signature at 0, the record's own length at 2, and the remaining four
  // left zero.
  std::string r(8, '\0');
  Set16(r, 0, signature);
  Set16(r, 2, 8);
  return r;
}

// Pass-through HTML in a page: written as XHTML, its script gone, its
// text kept; markup that is not XML (unclosed tags, named references) is
// read by libxml2.
TEST_F(EPubPackageTest, PassThroughHtmlInAPageIsXhtml) {
  // Has p, b, br and img left unclosed, named references that XML does not know, and script both
  // as an element and as an event attribute.
  const std::string html =
      "<p>one<br>two&nbsp;&euro; <b>bold<script>alert(1)</script><img src=x onerror=alert(2)>";
  // The region records are already in stored form and stand between the encoded runs. Text before
  // and after the region shows that the page goes on normally around it.
  const std::string body = Encode(TextRecord("before") + kParagraph) +
                           RegionRecord(SIG_CD_HTMLBEGIN) + Encode(TextRecord(html.c_str())) +
                           RegionRecord(SIG_CD_HTMLEND) + Encode(kParagraph + TextRecord("after"));
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  zipstorage zip(session_.get());
  ASSERT_EQ(zip.Create(0, nullptr), 0);
  chunk->GenerateHTMLToEPub(&zip, "p.xhtml", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, 0);
  // The outcome is read from the chunk's status, as the call above is made without using a result.
  EXPECT_EQ(chunk->status, NOERROR);
  ASSERT_EQ(zip.Finish(), 0);
  // When the page is missing, the lookup gives an empty string, and the checks for expected text
  // below then fail.
  const std::string page = Entries(&zip)["p.xhtml"];
  // XML predefines only five named references, so &nbsp; and &euro; have to come out as numbers:
  // 160, and 8364, which is 0x20AC.
  for (const char* has : {"<br />", "<b>bold", "&#160;", "&#8364;", "before", "after"})
    EXPECT_NE(page.find(has), std::string::npos) << has << "\n" << page;
  // The word alert stands both in the script element and in the onerror attribute, so its absence
  // covers the two of them.
  for (const char* lacks : {"<script", "alert", "&nbsp;", "&euro;", "<br>"})
    EXPECT_EQ(page.find(lacks), std::string::npos) << lacks << "\n" << page;
  // Parsed without the recover option, so libxml2 returns null for a page that is not well-formed.
  // NONET keeps the parser off the network.
  xmlDocPtr doc = xmlReadMemory(page.data(), static_cast<int>(page.size()), "p.xhtml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_NE(doc, nullptr) << page;
  if (doc != nullptr) xmlFreeDoc(doc);
  delete item;
}

// Makes DIR/book.epub of DIR/parts.zip (pages, pictures and icons) and
// DIR/manifest.txt (the icons' manifest lines): the mimetype first and
// stored, the container, a package listing every entry. A page starts
// with a bare <html>: the book's page is its body under an XHTML 1.1 head.
// Prints epubcheck's error lines as JSON; exit 77 without epubcheck.
constexpr const char* kBook = R"PY(
import json, os, re, shutil, subprocess, sys, zipfile
d = sys.argv[1]
epubcheck = shutil.which('epubcheck')
if epubcheck is None:
    sys.exit(77)
items, spine = [], []
with zipfile.ZipFile(os.path.join(d, 'parts.zip')) as parts, \
     zipfile.ZipFile(os.path.join(d, 'book.epub'), 'w') as book:
    book.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip', zipfile.ZIP_STORED)
    book.writestr('META-INF/container.xml',
        '<?xml version="1.0" encoding="UTF-8"?>\n<container version="1.0" '
        'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
        '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
        '</rootfiles></container>', zipfile.ZIP_DEFLATED)
    for i, name in enumerate(parts.namelist()):
        data = parts.read(name)
        if name.endswith('.xhtml'):
            text = data.decode('utf-8')
            body = text[text.index('<body'):text.rindex('</body>') + 7]
            data = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
                    '<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en"><head>'
                    '<title>p</title></head>' + body + '</html>\n').encode('utf-8')
            items.append('<item id="p%d" href="%s" media-type="application/xhtml+xml"/>' % (i, name))
            spine.append('<itemref idref="p%d"/>' % i)
        elif not name.startswith('images/'):
            items.append('<item id="i%d" href="%s" media-type="image/gif"/>' % (i, name))
        book.writestr('OEBPS/' + name, data, zipfile.ZIP_DEFLATED)
    manifest = open(os.path.join(d, 'manifest.txt')).read()
    nav = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html>\n'
           '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">'
           '<head><title>Contents</title></head><body><nav epub:type="toc"><ol>'
           '<li><a href="p0.xhtml">p</a></li></ol></nav></body></html>')
    book.writestr('OEBPS/nav.xhtml', nav, zipfile.ZIP_DEFLATED)
    book.writestr('OEBPS/content.opf',
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
        '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
        '<dc:identifier id="id">urn:uuid:6f1c2f0e-3b8a-4c1d-9d0e-2a7b5c4d3e21</dc:identifier>'
        '<dc:title>Pages</dc:title><dc:language>en</dc:language>'
        '<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta></metadata><manifest>'
        '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
        + ''.join(items) + manifest + '</manifest><spine>' + ''.join(spine) + '</spine></package>',
        zipfile.ZIP_DEFLATED)
java = shutil.which('java')
# The JVM's quick compiler and one-thread collector: one book is mostly
# start-up, which the optimising compiler makes dearer in CPU.
command = ([java, '-XX:TieredStopAtLevel=1', '-XX:+UseSerialGC', '-jar', os.path.realpath(epubcheck)]
           if java else [epubcheck])
run = subprocess.run(command + [os.path.join(d, 'book.epub')], capture_output=True)
lines = (run.stdout + run.stderr).decode('utf-8', errors='replace').splitlines()
errors = [l[:300] for l in lines if l.startswith(('ERROR', 'FATAL'))]
if run.returncode != 0 and not errors:
    errors = lines[-20:]
print(json.dumps(errors))
)PY";

// Pages of the small bodies, a picture and attachment icons put into one
// zip by the engine, wrapped into a book that epubcheck reads without
// error.
TEST_F(EPubPackageTest, APackageOfPagesPicturesAndIconsPassesEpubcheck) {
  zipstorage zip(session_.get());
  ASSERT_EQ(zip.Create(0, nullptr), 0);
  const std::vector<std::string> bodies = {
      // Paragraphs without definitions of their own: the renderer writes a
      // defined paragraph's alignment as an align attribute, which EPUB 3
      // does not know.
      Encode(TextRecord("first line") + kParagraph + TextRecord("second & last \\x14\\x20\\xAC")),
      Encode(TextRecord("memo")) + FileHotspotRun("report.pdf", "report.pdf") +
          FileHotspotRun("notes.txt", "notes.txt"),
      Encode(TextRecord("picture")) + testing::ImageResourceRun(testing::Gif('b')),
  };
  // One string for all bodies, so the icon lines of the whole book collect here before they are
  // handed to the script.
  std::string manifest;
  for (size_t i = 0; i < bodies.size(); ++i) {
    VexilRTItem* item = ItemOver(bodies[i]);
    VexilRTChunk* page = Chunk(item, "Everything");
    // The page of the picture would name a file of its own beside it: the
    // picture goes in alone.
    if (i + 1 < bodies.size()) {
      // The script's table of contents links to p0.xhtml, so the first page has to keep this name.
      const std::string name = "p" + std::to_string(i) + ".xhtml";
      page->GenerateHTMLToEPub(&zip, name.c_str(), "", 0, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0);
      EXPECT_EQ(page->status, NOERROR);
    }
    Globals()->epubManifest = &manifest;
    // The folder name matters to the script: it writes manifest lines of its own for pictures
    // outside images/ and leaves those inside to the engine's lines. Another folder would have the
    // icons listed twice.
    EXPECT_EQ(page->AddAttachmentsToZip(&zip, "images"), NOERROR);
    Globals()->epubManifest = nullptr;
    // Asked of every body, including the two without a picture, where the call has to succeed as
    // well. The picture of the last body is named g2.gif.
    EXPECT_EQ(Chunk(item, "Graphic 1")->AddImageToZip(&zip, ("g" + std::to_string(i) + ".gif").c_str()),
              NOERROR);
    delete item;
  }
  ASSERT_EQ(zip.Finish(), 0);
  EXPECT_NE(manifest, "");
  char dir_template[] = "/tmp/qv_epub_book_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  ASSERT_EQ(zip.SaveToFile((dir + "/parts.zip").c_str()), 0);
  testing::WriteFile(dir + "/manifest.txt", manifest);
  const testing::ProgramRun run = testing::RunProgram(Python(), {"-c", kBook, dir});
  // The folder goes before the skip and the checks, since each of them may leave the test early.
  std::filesystem::remove_all(dir);
  if (run.code == 77) GTEST_SKIP() << "epubcheck is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  // The script prints a JSON list of error lines, so a book without errors gives an empty array.
  EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json::array()) << run.out;
}

}  // namespace
}  // namespace qv::chunk_test
