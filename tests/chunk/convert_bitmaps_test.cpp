// Old bitmaps turned into GIF records in place (ConvertBitmaps, action
// 2807): every bitmap of the rich-text corpus becomes the image records of
// the very GIF that WriteBitmapAsGIF writes of it, which a real reader
// (python3-pil) decodes at the bitmap's size; the rest of the body stays as
// it was. And pictures imported from image files (AppendImportFile and
// InsertImportFile with ImportNativeImages on) hold the file's bytes.
#include <sstream>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "chunk/edit_frame.h"
#include "media/attachment_write.h"
#include "media/file_walk.h"
#include "media/graphic_files.h"
#include "records/image_data.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

// The images of a stored body: each image header's bytes gathered from the
// segments behind it.
struct StoredImage {
  // Type, width and height come from the header record and are 0 when that record is too short to
  // hold the field.
  WORD type = 0, width = 0, height = 0;
  std::string bytes;
};
// (The records as stored: fields at their stored offsets.)
WORD StoredWord(const testing::HostRecord& r, DWORD at) {
  // Joins two bytes stored low byte first: 0x2C then 0x01 gives 0x2C | 0x100, which is 300. An
  // offset that would read past the record's end gives 0 instead.
  return at + 2 <= r.bytes.size() ? static_cast<WORD>(r.bytes[at] | (r.bytes[at + 1] << 8)) : 0;
}
// Relies on record order: a header opens a new image, and segments add to the last image opened. A
// segment that comes before the first header has no image to join and is passed over.
std::vector<StoredImage> ImagesOf(const std::string& stored) {
  namespace H = layout::CDIMAGEHEADER;
  namespace S = layout::CDIMAGESEGMENT;
  std::vector<StoredImage> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature == SIG_CD_IMAGEHEADER) {
      out.push_back({StoredWord(r, H::kStoredImageTypeAt), StoredWord(r, H::kStoredWidthAt),
                     StoredWord(r, H::kStoredHeightAt), ""});
    } else if (r.signature == SIG_CD_IMAGESEGMENT && !out.empty()) {
      // The count stated in the segment decides how much is taken, not the length of the record,
      // so anything stored behind the data stays out of the picture's bytes.
      const DWORD size = StoredWord(r, S::kStoredDataSizeAt);
      // A segment that states more data than its record holds adds nothing. The picture then comes
      // out short and fails the byte comparisons in the tests, and no read goes past the record.
      if (S::kStoredSize + size <= r.bytes.size())
        out.back().bytes.append(reinterpret_cast<const char*>(r.bytes.data()) + S::kStoredSize,
                                size);
    }
  }
  return out;
}

// The signatures of a stored body with every record of the given kinds left out.
std::vector<WORD> SignaturesBut(const std::string& stored, const std::vector<WORD>& left_out) {
  // Order and repeats are kept, so comparing two such lists shows a record that was moved, lost or
  // doubled, though not a change inside a record.
  std::vector<WORD> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    bool skip = false;
    for (WORD w : left_out) skip = skip || r.signature == w;
    if (!skip) out.push_back(r.signature);
  }
  return out;
}

// Adds to the chunk fixture the expected result of a conversion: the GIFs that WriteBitmapAsGIF
// makes from the same item's records, read back as bytes.
class ConvertBitmapsTest : public ChunkTest {
 protected:
  // The GIF WriteBitmapAsGIF makes of each bitmap of the item, in order.
  std::vector<std::string> GifsOfBitmaps(VexilRTItem* item) {
    std::vector<std::string> gifs;
    // The list belongs to this method once loaded and is given back with FreeItemRecords after the
    // walk. The nodes handed to WriteBitmapAsGIF are part of it, so it has to live until the loop
    // ends.
    RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr);
    EXPECT_NE(list, nullptr);
    if (list == nullptr) return gifs;
    int i = 0;
    for (RTRecordNode* n = list->head; n != nullptr; n = n->next) {
      // Only the header node stands for a bitmap here; the segments and tables that go with it are
      // nodes of their own and would otherwise be counted as more bitmaps.
      if (n->signature != SIG_CD_BITMAPHEADER) continue;
      // Numbering starts at 0 on each call, so a later call reuses the names bitmap0.gif,
      // bitmap1.gif and so on. That does no harm because each file is read into memory before the
      // method returns.
      const std::string path = data_.File("bitmap" + std::to_string(i++) + ".gif");
      EXPECT_EQ(WriteBitmapAsGIF(item, path.c_str(), n), NOERROR);
      gifs.push_back(testing::ReadFile(path));
    }
    FreeItemRecords(session_.get(), list);
    return gifs;
  }
};

// The records that may vanish when a bitmap is converted. They are left out of the body before
// conversion, as the image records are left out of the body after it, and what remains must agree.
const std::vector<WORD> kBitmapParts = {SIG_CD_BITMAPHEADER, SIG_CD_BITMAPSEGMENT,
                                        SIG_CD_COLORTABLE, SIG_CD_PATTERNTABLE,
                                        SIG_CD_TRANSPARENTTABLE};
const std::vector<WORD> kImageParts = {SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT};

// Each body is handled in two rounds: a probe item finds out whether it has bitmaps at all, then a
// fresh item per mode is converted and its stored body compared with the one before.
TEST_F(ConvertBitmapsTest, CorpusBitmapsBecomeTheirGifs) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  // These two lists run in step: paths[i] is a GIF file written out for the Python reader,
  // sizes[i] the line the reader must print for it.
  std::vector<std::string> paths;
  std::vector<std::string> sizes;
  int bodies = 0;
  for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
    std::string before_body;
    {
      VexilRTItem* probe = ItemOver(body.bytes);
      // Taken from the stored form, not from body.bytes, so that both sides of the later
      // comparison have gone through the same storing.
      before_body = StoredBody();
      const std::vector<std::string> gifs = GifsOfBitmaps(probe);
      delete probe;
      if (gifs.empty()) continue;
      ++bodies;
    }
    // Both modes must convert the bitmaps. Each starts from a new item over the corpus bytes,
    // since the conversion changes the stored body in place.
    for (const char* mode : {"", "B"}) {
      SCOPED_TRACE(body.origin + " mode \"" + mode + "\"");
      VexilRTItem* item = ItemOver(body.bytes);
      // The expected GIFs have to be made before ConvertBitmaps runs, because afterwards the
      // bitmap records they are made from are gone.
      const std::vector<std::string> gifs = GifsOfBitmaps(item);
      const size_t images_before = ImagesOf(before_body).size();
      VexilRTChunk* chunk = Chunk(item, "Everything");
      // The outcome is read from chunk->status, not from a return value.
      chunk->ConvertBitmaps(mode);
      EXPECT_EQ(chunk->status, NOERROR);
      const std::string after = StoredBody();
      // The old images stay; each bitmap is now a GIF image after them in order.
      std::vector<StoredImage> images = ImagesOf(after);
      // Holds each GIF image of the converted body, including those that were GIF images before,
      // so it can be longer than the list of bitmaps.
      std::vector<std::string> new_gifs;
      for (const StoredImage& im : images)
        if (im.type == kImageTypeGif) new_gifs.push_back(im.bytes);
      ASSERT_GE(images.size(), images_before + gifs.size());
      // The records other than the graphic's data are as they were (text
      // records aside: a rebuild drops empty ones and ends a body in text).
      std::vector<WORD> made_parts = kImageParts, old_parts = kBitmapParts;
      // Text is added to both lists, since the number of text records may differ between the two
      // bodies without anything being wrong.
      made_parts.push_back(SIG_CD_TEXT);
      old_parts.push_back(SIG_CD_TEXT);
      EXPECT_EQ(SignaturesBut(after, made_parts), SignaturesBut(before_body, old_parts));
      // Counts matching pairs, not matched bitmaps: two bitmaps with the same GIF meet two equal
      // images and give 4. The count is therefore tested as a lower bound and not for equality.
      size_t matched = 0;
      for (const std::string& gif : gifs)
        for (const std::string& made : new_gifs) matched += made == gif ? 1 : 0;
      EXPECT_GE(matched, gifs.size());
      for (const StoredImage& im : images) {
        // Only the round with the empty mode hands its GIFs to the reader, so a picture is not
        // decoded once per mode.
        if (im.type != kImageTypeGif || *mode != '\0') continue;
        paths.push_back(data_.File("made" + std::to_string(paths.size()) + ".gif"));
        testing::WriteFile(paths.back(), im.bytes);
        // Built in the form the reader prints, for example "GIF 5 6" for a picture 5 wide and 6
        // high, from the sizes in the stored image header. The reader's sizes come from the GIF
        // itself, so the two are checked against each other.
        sizes.push_back("GIF " + std::to_string(im.width) + " " + std::to_string(im.height));
      }
      delete item;
    }
  }
  // Keeps the test from passing on a corpus in which few or no bodies hold bitmaps.
  EXPECT_GE(bodies, 7);
  // Image.open reads little more than the file's header; im.load() makes PIL decode the pixels, so
  // broken picture data raises an error and the program ends with a code other than 0.
  const char* reader = R"PY(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    im.load()
    print(im.format, im.size[0], im.size[1])
)PY";
  // With "-c" Python puts "-c" itself in sys.argv[0], so the paths added behind the script start
  // at sys.argv[1].
  std::vector<std::string> args = {"-c", reader};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun run = testing::RunProgram("/usr/bin/python3", args);
  ASSERT_EQ(run.code, 0) << run.err;
  std::istringstream in(run.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One comparison covers count, order, format and size, because the reader prints one line per
  // path in the order given.
  EXPECT_EQ(lines, sizes);
}

TEST_F(ConvertBitmapsTest, ModesWithoutBLeaveBitmapsAndBadBitmapsFailWhole) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
    // A cheap first sieve before the item is built. A hit can be chance, so GifsOfBitmaps decides
    // below. The length 2 is given because the second byte is zero and would end a plain C string.
    if (body.bytes.find(std::string("\x95\x00", 2)) == std::string::npos) continue;
    VexilRTItem* item = ItemOver(body.bytes);
    if (GifsOfBitmaps(item).empty()) {
      delete item;
      continue;
    }
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->ConvertBitmaps("S");  // no attachments: nothing to restore, no bitmap converted
    EXPECT_EQ(StoredBody(), before);
    chunk->ConvertBitmaps("b");  // letters are compared with their case
    EXPECT_EQ(StoredBody(), before);
    delete item;
    // The first body that really holds a bitmap is enough, and the test ends with it.
    return;
  }
}

// Bitmap records whose header the conversion refuses: the walk fails, the
// body stays as stored.
TEST_F(ConvertBitmapsTest, ABitmapThatDoesNotConvertLeavesTheBody) {
  // The bitmap header states a size of 0 by 0 and has no segment behind it, so there is no picture
  // to build a GIF from.
  const std::string cd =
      "TEXT FontID=0x0A000001 \"a\"\n"
      "GRAPHIC\n"
      "BITMAPHEADER Width=0 Height=0 BitsPerPixel=8 SamplesPerPixel=1 BitsPerSample=8\n";
  VexilRTItem* item = ItemOver(Encode(cd));
  const std::string before = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Everything");
  // Mode "B" asks for the bitmaps, so the failure must show in the status and the half-done work
  // must not reach the stored body.
  chunk->ConvertBitmaps("B");
  EXPECT_NE(chunk->status, NOERROR);
  EXPECT_EQ(StoredBody(), before);
  delete item;
}

// Puts the high byte first, as PNG and JPEG store their sizes: 300 becomes 0x01 0x2C. The braces
// make a string of exactly two characters, so a zero high byte is kept.
std::string Be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 255)}; }

TEST_F(ConvertBitmapsTest, ImageFilesImportedKeepTheirBytes) {
  // A PNG signature, then the IHDR chunk with its length of 13, then width 33 and height 44 as
  // four-byte numbers, each made of two zero bytes and Be16. The pieces with zero bytes need an
  // explicit length, or the string would stop at the first zero.
  std::string png = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0dIHDR", 8) +
                    std::string("\0\0", 2) + Be16(33) + std::string("\0\0", 2) + Be16(44);
  // Filler, not decodable picture data: the import has to get the size from the front of the file
  // and carry the rest over unchanged.
  png += std::string(23000, 'p');
  // A JPEG frame header gives the height before the width, so Be16(12) then Be16(34) means 34 wide
  // and 12 high, which is what the table below expects.
  std::string jpeg = "\xFF\xD8\xFF\xC0" + Be16(17) + "\x08" + Be16(12) + Be16(34);
  jpeg += std::string(5000, 'j');
  // GIF stores its sizes low byte first and the width before the height: 05 00 06 00 is 5 by 6.
  std::string gif = std::string("GIF89a\x05\x00\x06\x00", 10) + std::string(100, 'g');
  struct Case {
    const char* name;
    const std::string* bytes;
    WORD type, width, height;
  };
  // The ending in capitals checks that such a name is imported like the others.
  const Case cases[] = {{"in.png", &png, kImageTypePng, 33, 44},
                        {"in.JPEG", &jpeg, kImageTypeJpeg, 34, 12},
                        {"in.gif", &gif, kImageTypeGif, 5, 6}};
  for (const Case& c : cases) {
    // Runs each file through both entry points, append first and then insert, each on a new item,
    // and expects the same stored picture.
    for (int insert = 0; insert < 2; ++insert) {
      SCOPED_TRACE(std::string(c.name) + (insert ? " inserted" : " appended"));
      const std::string path = data_.File(c.name);
      testing::WriteFile(path, *c.bytes);
      VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"a\"\n"));
      item->importNativeImages = 1;
      VexilRTChunk* chunk = Chunk(item, "Everything");
      const WORD status = insert ? chunk->InsertImportFile(path.c_str(), "")
                                 : chunk->AppendImportFile(path.c_str(), "");
      EXPECT_EQ(status, NOERROR);
      const std::vector<StoredImage> images = ImagesOf(StoredBody());
      ASSERT_EQ(images.size(), 1u);
      EXPECT_EQ(images[0].type, c.type);
      EXPECT_EQ(images[0].width, c.width);
      EXPECT_EQ(images[0].height, c.height);
      // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary bytes.
      EXPECT_TRUE(images[0].bytes == *c.bytes);
      delete item;
    }
  }
}

// The GIF, JPEG and PNG parts of the mail corpus imported as native images:
// each picture holds the file's bytes and its header the size PIL reads.
TEST_F(ConvertBitmapsTest, MailCorpusPicturesImported) {
  if (testing::CorpusDir("mail").empty()) GTEST_SKIP() << "no mail corpus";
  // Saves each GIF, JPEG and PNG part of the mails under a numbered name such as p000.gif and
  // prints the name with PIL's width and height. A part PIL cannot open is still saved and is
  // printed with -1 -1. Sorting the paths keeps the numbering the same from run to run.
  const char* extract = R"PY(
import email, glob, os, sys
from PIL import Image
out = sys.argv[2]
n = 0
ends = {"image/gif": ".gif", "image/jpeg": ".jpg", "image/png": ".png"}
for path in sorted(glob.glob(sys.argv[1] + "/**/*", recursive=True)):
    if not os.path.isfile(path):
        continue
    try:
        msg = email.message_from_bytes(open(path, "rb").read())
    except Exception:
        continue
    for part in msg.walk():
        end = ends.get(part.get_content_type())
        data = part.get_payload(decode=True) if end else None
        if not data:
            continue
        name = "%s/p%03d%s" % (out, n, end)
        open(name, "wb").write(data)
        try:
            im = Image.open(name)
            print(name, im.size[0], im.size[1])
        except Exception:
            print(name, -1, -1)
        n += 1
)PY";
  const std::string dir = data_.File("parts");
  // The script opens its output files without making their directory, so it must exist first.
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  const testing::ProgramRun run = testing::RunProgram(
      "/usr/bin/python3", {"-c", extract, testing::CorpusDir("mail"), dir});
  ASSERT_EQ(run.code, 0) << run.err;
  std::istringstream in(run.out);
  int imported = 0;
  // Reads three fields per line, split at white space, so the path of the directory must not
  // contain a blank.
  for (std::string path; in >> path;) {
    long width = 0, height = 0;
    in >> width >> height;
    SCOPED_TRACE(path);
    VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"a\"\n"));
    item->importNativeImages = 1;
    VexilRTChunk* chunk = Chunk(item, "Everything");
    // Called before the size is looked at, so parts PIL cannot read go through the import as well;
    // for those nothing is checked about the result.
    const WORD status = chunk->AppendImportFile(path.c_str(), "");
    if (width < 0 || width > 65535 || height > 65535) {
      delete item;  // a part PIL cannot read, or too large for the header
      continue;
    }
    EXPECT_EQ(status, NOERROR);
    const std::vector<StoredImage> images = ImagesOf(StoredBody());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(images[0].bytes == testing::ReadFile(path));
    EXPECT_EQ(images[0].width, width);
    EXPECT_EQ(images[0].height, height);
    ++imported;
    delete item;
  }
  // Fails if the corpus gave no picture that could be checked.
  EXPECT_GT(imported, 0);
}

TEST_F(ConvertBitmapsTest, AltTextOfTheInsertionOptions) {
  const std::string path = data_.File("in.gif");
  testing::WriteFile(path, std::string("GIF89a\x05\x00\x06\x00", 10) + std::string(100, 'g'));
  VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"a\"\n"));
  item->importNativeImages = 1;
  VexilRTChunk* chunk = Chunk(item, "Everything");
  Globals()->insertionOptions = "AltText='a small picture'";
  EXPECT_EQ(chunk->AppendImportFile(path.c_str(), ""), NOERROR);
  // Cleared so that no later import through the same globals picks up this alt text.
  Globals()->insertionOptions = nullptr;
  std::vector<WORD> sigs;
  std::string alt;
  for (const testing::HostRecord& r : testing::StoredRecords(StoredBody())) {
    sigs.push_back(r.signature);
    if (r.signature == SIG_CD_ALTTEXT) {
      // The text lies behind the fixed part of the record, kSize bytes in, and its length is
      // stated in the record. Bytes reports in got how much it gives, and only that much is taken.
      AltTextView v(r.bytes.data(), static_cast<DWORD>(r.bytes.size()));
      DWORD got = 0;
      const char* text = v.Bytes(layout::CDALTTEXT::kSize, v.length(), &got);
      alt.assign(text, got);
    }
  }
  EXPECT_EQ(alt, "a small picture");
  // Guards the index below: size() - 2 would wrap round to a huge number on a list with fewer than
  // two entries.
  ASSERT_GE(sigs.size(), 6u);
  // The alt text has to be the last record inside the graphic, directly before the end record that
  // closes the body.
  EXPECT_EQ(sigs[sigs.size() - 2], SIG_CD_ALTTEXT);
  EXPECT_EQ(sigs.back(), SIG_CD_END);
  delete item;
}

TEST_F(ConvertBitmapsTest, BadImageFilesLeaveTheBody) {
  struct Case {
    const char* name;
    std::string bytes;
    STATUS status;
  };
  // The JPEG has a marker segment that claims 9000 bytes with only 20 behind it, the GIF stops
  // inside its six-byte signature, and the PNG has a right signature followed by zeros where the
  // IHDR chunk belongs.
  const Case cases[] = {
      {"cut.jpg", "\xFF\xD8\xFF\xE0" + Be16(9000) + std::string(20, 'x'), kStatusGenericFailure},
      {"short.gif", "GIF8", kStatusOutOfMemory},
      {"bad.png", "\x89PNG\r\n\x1a\n" + std::string(30, '\0'), kStatusGenericFailure},
      {"absent.gif", "", kStatusNoInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = data_.File(c.name);
    // A case without bytes gets no file, so the import is handed a path where nothing exists.
    if (!c.bytes.empty()) testing::WriteFile(path, c.bytes);
    VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"a\"\n"));
    item->importNativeImages = 1;
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->AppendImportFile(path.c_str(), ""), c.status);
    // The returned status depends on the cause, while errorCode is the same for each case.
    EXPECT_EQ(chunk->errorCode, 20014);
    EXPECT_EQ(StoredBody(), before);
    delete item;
  }
}

// The stored records of a body but its text records (a rebuild drops empty
// ones and ends a body in text), each as its bytes.
std::vector<std::string> NonTextRecords(const std::string& stored) {
  // Keeps whole records, so unlike SignaturesBut a comparison of two results also finds a changed
  // byte within a record.
  std::vector<std::string> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature != SIG_CD_TEXT) out.emplace_back(r.bytes.begin(), r.bytes.end());
  return out;
}

std::vector<std::string> AttachmentNames(NOTEHANDLE note) {
  std::vector<std::string> names;
  AttachmentWalk walk(note);
  while (walk.Next()) names.emplace_back(walk.name(), walk.nameLength());
  return names;
}

// Every graphic of the corpus bodies moved into attachments ("storage"),
// then back (ConvertBitmaps "S"): the records as they were, the
// attachments "Graphic", "Graphic0" ... there between and gone after.
TEST_F(ConvertBitmapsTest, GraphicsStoredAsAttachmentsAndBack) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  int stored_bodies = 0;
  for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
    SCOPED_TRACE(body.origin);
    VexilRTItem* item = ItemOver(body.bytes);
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(RunEditFrame(chunk, kActionGraphicStorage, 0, 0, 0, 0, "storage", nullptr), NOERROR);
    const std::string between = StoredBody();
    // Each link record stands for one graphic moved out, so the number of links must equal the
    // number of attachments.
    size_t links = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(between))
      links += r.signature == SIG_CD_STORAGELINK ? 1 : 0;
    const std::vector<std::string> names = AttachmentNames(note_);
    ASSERT_EQ(names.size(), links);
    // The first name has no number, so the numbers lag by one: index 1 is "Graphic0" and index 2
    // is "Graphic1".
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(names[i], i == 0 ? std::string("Graphic") : "Graphic" + std::to_string(i - 1));
    // A body without graphics gets no links and no attachments, and there is nothing to bring
    // back.
    if (links == 0) {
      delete item;
      continue;
    }
    ++stored_bodies;
    // The pictures must now live in the attachments alone, with no image record left in the body.
    EXPECT_EQ(ImagesOf(between).size(), 0u);
    chunk->ConvertBitmaps("S");
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_TRUE(NonTextRecords(StoredBody()) == NonTextRecords(before));
    EXPECT_TRUE(AttachmentNames(note_).empty());
    delete item;
  }
  EXPECT_GT(stored_bodies, 0);
}

// The name of a stored graphic: the first free of "Graphic", "Graphic0" ...
// "Graphic999"; with all of them taken nothing is stored.
TEST_F(ConvertBitmapsTest, StoredGraphicNames) {
  const std::string path = data_.File("in.gif");
  testing::WriteFile(path, std::string("GIF89a\x05\x00\x06\x00", 10) + std::string(300, 'g'));
  // With 2 names taken, "Graphic" and "Graphic0", the next free one is "Graphic1". With 1001
  // taken, "Graphic" and "Graphic0" to "Graphic999", none is left.
  for (int taken : {2, 1001}) {
    SCOPED_TRACE(taken);
    VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"a\"\n"));
    item->importNativeImages = 1;
    VexilRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(chunk->AppendImportFile(path.c_str(), ""), NOERROR);
    DBHANDLE db = NULLHANDLE;
    NoteGetInfo(note_, _NOTE_DB, &db);
    for (int i = 0; i < taken; ++i) {
      const std::string name = i == 0 ? "Graphic" : "Graphic" + std::to_string(i - 1);
      ASSERT_EQ(WriteAttachmentObject(db, note_, name.c_str(), "x", 1), NOERROR);
    }
    // Read after the attachments are made, so a difference later can only come from the storage
    // action.
    const std::string before = StoredBody();
    const STATUS status =
        RunEditFrame(chunk, kActionGraphicStorage, 0, 0, 0, 0, "storage", nullptr);
    if (taken == 2) {
      EXPECT_EQ(status, NOERROR);
      const std::vector<std::string> names = AttachmentNames(note_);
      EXPECT_EQ(names.back(), "Graphic1");
    } else {
      EXPECT_EQ(status, kStatusGenericFailure);
      EXPECT_EQ(StoredBody(), before);
      EXPECT_EQ(AttachmentNames(note_).size(), 1001u);
    }
    delete item;
  }
}

// A stored object whose counts and lengths lie: the restore fails, the body
// and the attachment stay.
TEST_F(ConvertBitmapsTest, StoredObjectsThatLieAreNotRestored) {
  const std::string gif = std::string("GIF89a\x05\x00\x06\x00", 10) + std::string(3000, 'g');
  const std::string path = data_.File("in.gif");
  testing::WriteFile(path, gif);
  struct Case {
    const char* what;
    size_t at;  // the byte of the object changed
    char value;
  };
  // Each case changes a single byte of an otherwise good object, so the restore has to fail over
  // that one lie.
  const Case cases[] = {
      {"a segment count of 0", 0, 0},
      {"a segment count past the lengths", 0, 9},
      {"a segment length past the end", 3, 0x7F},
      {"a record length past its segment", 9, 0x7F},
      {"a record of length 0", 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexilRTItem* item = ItemOver(Encode("TEXT FontID=0x0A000001 \"a\"\n"));
    item->importNativeImages = 1;
    VexilRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(chunk->AppendImportFile(path.c_str(), ""), NOERROR);
    ASSERT_EQ(RunEditFrame(chunk, kActionGraphicStorage, 0, 0, 0, 0, "storage", nullptr), NOERROR);
    ASSERT_EQ(AttachmentNames(note_), std::vector<std::string>{"Graphic"});
    // The object rewritten with the lie.
    AttachmentWalk walk(note_);
    ASSERT_TRUE(walk.Find("Graphic", 7));
    DBHANDLE db = NULLHANDLE;
    NoteGetInfo(note_, _NOTE_DB, &db);
    // The object's id and size are copied out while the walk still holds the attachment's item,
    // and only then is it unlocked.
    const DWORD object = walk.header().Header.RRV;
    const DWORD size = walk.header().FileSize;
    walk.Unlock();
    // The read fills this handle with a block that the test owns: it is locked to change the byte,
    // unlocked before the write, and freed after it.
    DHANDLE block = NULLHANDLE;
    ASSERT_EQ(NSFDbReadObject(db, object, 0, size, &block), NOERROR);
    auto* bytes = static_cast<char*>(MemLock(block));
    bytes[c.at] = c.value;
    MemUnlock(block);
    ASSERT_EQ(NSFDbWriteObject(db, object, block, 0, size), NOERROR);
    MemFree(block);
    // Taken after the object is spoiled and before the restore; at this point the body still
    // refers to the graphic by its link.
    const std::string between = StoredBody();
    chunk->ConvertBitmaps("S");
    EXPECT_NE(chunk->status, NOERROR);
    EXPECT_EQ(StoredBody(), between);
    EXPECT_EQ(AttachmentNames(note_), std::vector<std::string>{"Graphic"});
    delete item;
  }
}

}  // namespace
}  // namespace qv::chunk_test
