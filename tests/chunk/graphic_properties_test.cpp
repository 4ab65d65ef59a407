// The graphic properties of a chunk: sizes in both units, ratio, unit,
// format, extension, storage, stored position, data length, digest and
// alternate text, on graphics made here and on every corpus graphic
// against an independent Python reading of the stored records
// (graphic_properties.py); the mail corpus's pictures placed as graphics,
// read against Pillow and the Content-ID of the part ExportToMIME writes
// (Python's email); the three changes of a graphic record.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk_test_support.h"
#include "records/layouts.h"

namespace qv::chunk_test {
namespace {

// Prefers the system interpreter by full path when it is executable; otherwise the bare name is
// left to be resolved by whatever runs it.
const char* Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
std::string Script() { return std::string(QV_FIXTURES) + "/../chunk/graphic_properties.py"; }

// Writes each byte as a four-character escape, so quotes, backslashes, NULs and line ends in
// picture data cannot break the record notation. The loop variable is unsigned because a negative
// char would be sign-extended and print as \xffffffff instead of \xff.
std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  char hex[8];
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  }
  return out + "\"";
}

// A graphic record (stored field names), and an inline picture of the
// bytes: image header and segments of at most 10,240 bytes.
std::string GraphicLine(int width, int height, int resize, int flags) {
  return "GRAPHIC DestSize.width=" + std::to_string(width) + " DestSize.height=" +
         std::to_string(height) + " fResize=" + std::to_string(resize) +
         " Version=2 bFlags=" + std::to_string(flags) + "\n";
}
// The type and size in the header are what the caller passes, never read from the bytes. That lets
// tests use filler for a picture and still expect a definite format and natural size.
std::string Picture(const std::string& bytes, int type, int width, int height) {
  std::string text;
  // Rounds up, so SegCount matches the number of turns of the loop below: 25,000 bytes give 35239
  // / 10240 = 3, exactly 10,240 give 1, and an empty picture gives 0 with no segment written.
  const size_t segments = (bytes.size() + 10239) / 10240;
  text += "IMAGEHEADER ImageType=" + std::to_string(type) + " Width=" + std::to_string(width) +
          " Height=" + std::to_string(height) + " ImageDataSize=" + std::to_string(bytes.size()) +
          " SegCount=" + std::to_string(segments) + "\n";
  for (size_t at = 0; at < bytes.size(); at += 10240) {
    const std::string piece = bytes.substr(at, 10240);
    // SegSize is the piece padded to an even length while DataSize keeps the true count: a piece
    // of 4,521 bytes has a SegSize of 4,522. Full pieces of 10,240 are already even.
    const size_t seg = piece.size() + (piece.size() & 1);
    text += "IMAGESEGMENT DataSize=" + std::to_string(piece.size()) + " SegSize=" +
            std::to_string(seg) + " " + Quoted(piece) + "\n";
  }
  return text;
}
const std::string kText = "TEXT FontID=0x0A000001 \"x\"\n";

// Builds the string from the returned length and not up to the first NUL, so a wrong length or an
// embedded NUL shows up in the comparison. The buffer has one byte more than the limit passed.
std::string TextOf(VexilRTChunk* chunk, const char* name) {
  char buffer[4097] = {};
  const WORD n = chunk->GetPropertyText(name, buffer, 4096);
  return std::string(buffer, n);
}

class GraphicPropertiesTest : public ChunkTest {};

// The cases of the graphic properties on bodies made here.
TEST_F(GraphicPropertiesTest, TablesOfGraphics) {
  // Filler, not a real GIF. The cases below pass the same bytes as types 1, 2 and 3 and expect
  // GIF, JPEG and PNG, so the format must come from the header's ImageType.
  const std::string gif(40, 'G');
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<const char*, std::string>> texts;
  };
  // Eight zero bytes stand before the eight characters of the name; the case using this expects
  // GraphicOffset to give logo.gif alone, without the zeros.
  const std::string resource =
      "HREF Flags=0 Type=3 ResourceClass=19 Length1=8 \"\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
      "\\x00logo.gif\"\n";
  // In the twips case 2880 / 1440 gives 2.000 inches, and at 96 pixels an inch 192 pixels; the
  // ratio stays 30 / 20 = 1.5000 because it follows the picture's natural size, not the 2:1
  // resize. With bFlags=1 the same fields are pixels and 300 is read back as 300. Without fResize
  // the image header's size counts. The old bitmap's length is the sum of its segments, 10,000 +
  // 10,000 + 4,000, and its ratio 50 / 25.
  const std::vector<Case> cases = {
      {"resized in twips", GraphicLine(2880, 1440, 1, 0) + Picture(gif, 1, 30, 20) + kText,
       {{"GraphicWidth", "2.000"}, {"GraphicWidthPX", "192"}, {"GraphicHeight", "1.000"},
        {"GraphicHeightPX", "96"}, {"GraphicUnit", "inches"}, {"GraphicUnitAbbrev", "in"},
        {"ImageInPixels", "FALSE"}, {"GraphicRatio", "1.5000"}, {"GraphicFormat", "GIF"},
        {"GraphicExt", "gif"}, {"GraphicStorage", "Inline"}, {"GraphicLen", "40"}}},
      {"resized in pixels", GraphicLine(300, 200, 1, 1) + Picture(gif, 1, 300, 200),
       {{"GraphicWidth", "300"}, {"GraphicWidthPX", "300"}, {"GraphicUnitAbbrev", "px"},
        {"GraphicRatio", "1.5000"}, {"ImageInPixels", "TRUE"}}},
      {"natural size", GraphicLine(0, 0, 0, 0) + Picture(gif, 2, 64, 32),
       {{"GraphicWidth", "64"}, {"GraphicHeightPX", "32"}, {"GraphicUnit", "pixels"},
        {"GraphicFormat", "JPEG"}, {"GraphicExt", "jpg"}, {"GraphicStorage", "Inline"}}},
      {"a PNG", GraphicLine(0, 0, 0, 0) + Picture(gif, 3, 8, 8),
       {{"GraphicFormat", "PNG"}, {"GraphicExt", "png"}}},
      {"an image resource",
       GraphicLine(0, 0, 0, 0) +
           "IMAGEHEADER ImageType=1 Width=16 Height=16 ImageDataSize=0 SegCount=0\n" + resource,
       {{"GraphicFormat", "GIF Image Resource"}, {"GraphicStorage", "Image Resource"},
        {"GraphicOffset", "logo.gif"}, {"GraphicMD5", ""}}},
      {"an old bitmap",
       GraphicLine(0, 0, 0, 0) + "BITMAPHEADER Width=50 Height=25 SegmentCount=3\n" +
           "BITMAPSEGMENT DataSize=10000 \"" + std::string(10000, 'a') + "\"\n" +
           "BITMAPSEGMENT DataSize=10000 \"" + std::string(10000, 'b') + "\"\n" +
           "BITMAPSEGMENT DataSize=4000 \"" + std::string(4000, 'c') + "\"\n",
       {{"GraphicLen", "24000"}, {"GraphicFormat", "Notes Bitmap"}, {"GraphicExt", "bmp"},
        {"GraphicRatio", "2.0000"}, {"GraphicMD5", ""}, {"GraphicStorage", "Inline"}}},
      {"a picture by URL",
       GraphicLine(0, 0, 0, 0) + "STORAGELINK StorageType=4 DataLength=5 \"u.gif\"\n",
       {{"GraphicFormat", "URL reference"}, {"GraphicExt", ""},
        {"GraphicStorage", "Storage Link URL"}}},
      {"no graphic", kText,
       {{"GraphicFormat", "Undetermined"}, {"GraphicExt", ""}, {"GraphicStorage", ""},
        {"GraphicLen", "0"}, {"GraphicAltText", ""}, {"GraphicWidth", ""}}},
      {"alternate text of the first graphic only",
       "BEGIN Signature=153\n" + GraphicLine(0, 0, 0, 0) + Picture(gif, 1, 4, 4) +
           "END Signature=153\n" + GraphicLine(0, 0, 0, 0) + Picture(gif, 1, 4, 4) +
           "ALTTEXT wLength=5 \"later\"\n",
       {{"GraphicAltText", ""}}},
      {"alternate text", GraphicLine(0, 0, 0, 0) + "ALTTEXT wLength=5 \"chart\"\n" +
                             Picture(gif, 1, 4, 4),
       {{"GraphicAltText", "chart"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VexilRTItem* item = ItemOver(Encode(c.body));
    // The chunk covers the whole body, so with several graphics the properties answer for the
    // first one; the case with two graphics depends on this.
    VexilRTChunk* chunk = Chunk(item, "Everything");
    for (const auto& [name, want] : c.texts) {
      EXPECT_EQ(TextOf(chunk, name), want) << name;
      // Holds for the body without a graphic too: a property with nothing to tell gives empty
      // text, "0" or "Undetermined", and is not an error.
      EXPECT_EQ(chunk->status, NOERROR) << name;
    }
    delete item;
  }
}

TEST_F(GraphicPropertiesTest, NumbersAndTheMD5OfThePicture) {
  // Long enough for three segments (10,240 + 10,240 + 4,520), so the length and the digest have to
  // be gathered across segment borders.
  const std::string gif(25000, 'P');
  VexilRTItem* item = ItemOver(Encode(GraphicLine(2880, 1440, 1, 0) + Picture(gif, 1, 30, 20)));
  VexilRTChunk* chunk = Chunk(item, "Graphic 1");
  EXPECT_EQ(chunk->GetPropertyNumber("GraphicWidth"), 2.0);
  // 1440 twips are one inch, hence 96 pixels.
  EXPECT_EQ(chunk->GetPropertyNumber("GraphicHeightPX"), 96.0);
  EXPECT_EQ(chunk->GetPropertyNumber("GraphicLen"), 25000.0);
  // The number form of a FALSE text row is zero.
  EXPECT_EQ(chunk->GetPropertyNumber("ImageInPixels"), 0.0);
  EXPECT_EQ(chunk->GetPropertyNumber("GraphicUnit"), 0.0);  // a text row
  // The digest of the segment data (three segments).
  EXPECT_EQ(TextOf(chunk, "GraphicMD5"), "abc1cabe1fd4ae7992000f71c44765e0");
  // Read-only rows refuse a setter.
  EXPECT_EQ(chunk->SetPropertyText("GraphicFormat", "PNG", 0), 0);
  delete item;
}

// Actions 30, 32 and 40 change every graphic record of the targets.
TEST_F(GraphicPropertiesTest, SizeChangesRewriteTheGraphicRecord) {
  const std::string gif(10, 'g');
  // The first graphic starts at its natural size, the second resized to 100 by 100 in pixels, so
  // each action meets both kinds of record.
  VexilRTItem* item = ItemOver(Encode(GraphicLine(0, 0, 0, 0) + Picture(gif, 1, 30, 20) + kText +
                                      GraphicLine(100, 100, 1, 1) + Picture(gif, 1, 30, 20)));
  // The wildcard targets both graphics, so every step below changes both records, whichever one it
  // reads back.
  VexilRTChunk* chunk = Chunk(item, "Graphic *");
  struct Step {
    WORD code;
    DWORD number;
    const char* property;
    const char* sub;
    const char* want;
  };
  // The steps build on one another, so their order matters. Setting a width puts the record back
  // to inches: after pixels are switched on, width 300 reads 300 / 1440 = 0.208. Switching to
  // pixels does not convert the stored number, so that same 300 then reads as 300 pixels. A width
  // of 0 removes the set width, and the image header's 30 shows again.
  for (const Step& s : {Step{kActionSetGraphicWidth, 2880, "GraphicWidth", "Graphic 2", "2.000"},
                        Step{kActionSetGraphicHeight, 720, "GraphicHeight", "Graphic 1", "0.500"},
                        Step{kActionSetImageInPixels, 1, "ImageInPixels", "Graphic 2", "TRUE"},
                        Step{kActionSetGraphicWidth, 300, "GraphicWidth", "Graphic 2", "0.208"},
                        Step{kActionSetImageInPixels, 1, "GraphicWidthPX", "Graphic 2", "300"},
                        Step{kActionSetImageInPixels, 0, "GraphicUnit", "Graphic 1", "inches"},
                        Step{kActionSetGraphicWidth, 0, "GraphicWidth", "Graphic 1", "30"}}) {
    chunk->AlterRichText(s.code, 0, s.number, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    char buffer[64] = {};
    // Takes a new chunk by name after the action, so the value is looked up in the changed body
    // and for one graphic only.
    Chunk(item, s.sub)->GetPropertyText(s.property, buffer, 63);
    EXPECT_EQ(std::string(buffer), s.want) << s.property << " " << s.number;
  }
  // Nothing but the graphic records changed.
  const std::vector<HostRecord> after = testing::StoredRecords(StoredBody());
  // Each graphic is three records (graphic, image header, one segment for ten bytes) with the text
  // record between them: 3 + 1 + 3, which puts the text at index 3. The assertion also guards that
  // index.
  ASSERT_EQ(after.size(), 7u);
  EXPECT_EQ(after[3].signature, SIG_CD_TEXT);
  delete item;
}

// GraphicStorage's setter moves the graphic into an attachment of the note
// and back (the graphic storage action).
TEST_F(GraphicPropertiesTest, StorageIsSetThroughTheGraphicStorageAction) {
  const std::string gif(300, 'S');
  VexilRTItem* item = ItemOver(Encode(kText + GraphicLine(0, 0, 0, 0) + Picture(gif, 1, 10, 10) + kText));
  VexilRTChunk* chunk = Chunk(item, "Graphic 1");
  // Kept to show that the picture's bytes come back unchanged from the round trip through the
  // attachment.
  const std::string md5 = TextOf(chunk, "GraphicMD5");
  EXPECT_EQ(TextOf(chunk, "GraphicStorage"), "Inline");
  // The setter takes the short words "storage" and "inline", while the getter answers with the
  // longer description.
  EXPECT_EQ(chunk->SetPropertyText("GraphicStorage", "storage", 0), 1);
  EXPECT_EQ(TextOf(chunk, "GraphicStorage"), "Storage Link Attachment");
  EXPECT_EQ(chunk->SetPropertyText("GraphicStorage", "inline", 0), 1);
  EXPECT_EQ(TextOf(chunk, "GraphicStorage"), "Inline");
  EXPECT_EQ(TextOf(chunk, "GraphicMD5"), md5);
  // Any other text changes nothing.
  const std::string before = StoredBody();
  // The setter returns 1 here as well, unlike the 0 of a read-only row, so only comparing the
  // stored body shows that nothing happened.
  EXPECT_EQ(chunk->SetPropertyText("GraphicStorage", "elsewhere", 0), 1);
  EXPECT_EQ(StoredBody(), before);
  delete item;
}

// Every graphic of the corpus bodies against the Python reading of its
// records.
TEST_F(GraphicPropertiesTest, CorpusGraphicsAgreeWithAnIndependentReading) {
  const std::vector<testing::CorpusRichTextItem> items = testing::CorpusRichText();
  if (items.empty()) GTEST_SKIP() << "corpus not present";
  nlohmann::json ranges = nlohmann::json::array();
  std::vector<size_t> with_graphics;
  for (size_t i = 0; i < items.size(); ++i) {
    VexilRTItem* item = ItemOver(items[i].bytes);
    nlohmann::json list = nlohmann::json::array();
    // The number of graphics is not known beforehand. Record numbers count from 1, so a
    // FirstRecord of 0 means there is no graphic of that number and ends the loop.
    for (int n = 1;; ++n) {
      const std::string d = "Graphic " + std::to_string(n);
      VexilRTChunk* chunk = Chunk(item, d.c_str());
      const long first = static_cast<long>(chunk->GetPropertyNumber("FirstRecord"));
      if (first == 0) break;
      // The braces make a two-element JSON array, first and last record, which tells the script
      // where each graphic lies.
      list.push_back({first, static_cast<long>(chunk->GetPropertyNumber("LastRecord"))});
    }
    delete item;
    if (list.empty()) continue;
    const std::string path = data_.File("graphics" + std::to_string(i) + ".cd");
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // script opens it.
    std::ofstream(path, std::ios::binary) << items[i].bytes;
    ranges.push_back({{"file", path}, {"ranges", list}});
    // Bodies without graphics are left out of the ranges, so this list leads from the k-th result
    // back to its corpus item.
    with_graphics.push_back(i);
  }
  ASSERT_FALSE(with_graphics.empty());
  const std::string ranges_path = data_.File("graphic_ranges.json");
  std::ofstream(ranges_path) << ranges.dump();
  const testing::ProgramRun run = testing::RunProgram(Python(), {Script(), "bodies", ranges_path});
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json expected = nlohmann::json::parse(run.out);
  ASSERT_EQ(expected.size(), with_graphics.size());
  int graphics = 0;
  for (size_t k = 0; k < with_graphics.size(); ++k) {
    const testing::CorpusRichTextItem& body = items[with_graphics[k]];
    SCOPED_TRACE(body.origin);
    VexilRTItem* item = ItemOver(body.bytes);
    // The results count from 0 and the chunk names from 1.
    for (size_t g = 0; g < expected[k].size(); ++g) {
      const nlohmann::json& want = expected[k][g];
      const std::string d = "Graphic " + std::to_string(g + 1);
      SCOPED_TRACE(d);
      ++graphics;
      VexilRTChunk* chunk = Chunk(item, d.c_str());
      EXPECT_EQ(TextOf(chunk, "GraphicFormat"), want["format"].get<std::string>());
      EXPECT_EQ(TextOf(chunk, "GraphicExt"), want["ext"].get<std::string>());
      EXPECT_EQ(TextOf(chunk, "GraphicStorage"), want["storage"].get<std::string>());
      EXPECT_EQ(TextOf(chunk, "ImageInPixels"), want["pixels"].get<std::string>());
      EXPECT_EQ(chunk->GetPropertyNumber("GraphicLen"), want["len"].get<double>());
      EXPECT_EQ(TextOf(chunk, "GraphicMD5"), want["md5"].get<std::string>());
      for (const char* side : {"Width", "Height"}) {
        const std::string name = std::string("Graphic") + side;
        if (want[side].is_null()) continue;  // told by the image data only
        EXPECT_EQ(TextOf(chunk, name.c_str()), want[side].get<std::string>()) << side;
        EXPECT_EQ(TextOf(chunk, (name + "PX").c_str()), want[std::string(side) + "PX"].get<std::string>())
            << side;
      }
      if (!want["ratio"].get<std::string>().empty())
        EXPECT_EQ(TextOf(chunk, "GraphicRatio"), want["ratio"].get<std::string>());
      // The stored position (a segment and a hexadecimal offset), or the
      // name of the image resource the graphic shows.
      const std::string offset = TextOf(chunk, "GraphicOffset");
      // Only graphics showing an image resource carry this key in the script's output; the others
      // must give a position with a dot between its two parts.
      if (want.contains("resource"))
        EXPECT_EQ(offset, want["resource"].get<std::string>());
      else
        EXPECT_NE(offset.find('.'), std::string::npos) << offset;
    }
    delete item;
  }
  // Keeps the test from passing with few or no graphics compared.
  EXPECT_GE(graphics, 25);
}

// The mail corpus's pictures placed as graphics: what the properties say
// is what Pillow reads in the picture and in the part ExportToMIME writes
// for it, whose Content-ID the part-name action gives.
TEST_F(GraphicPropertiesTest, MailPicturesPlacedAsGraphics) {
  const std::string corpus = testing::CorpusDir("mail");
  if (corpus.empty()) GTEST_SKIP() << "corpus not present";
  // Drops the last path component, since the script is given the directory above the mail corpus
  // and finds the named messages from there.
  const std::string root = corpus.substr(0, corpus.rfind('/'));
  const std::string out = data_.File("pictures");
  ::mkdir(out.c_str(), 0700);
  const testing::ProgramRun run = testing::RunProgram(
      Python(), {Script(), "pictures", root, out, "rfc/002", "rfc/000", "thirdparty/011",
                 "thirdparty/016"});
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json pictures = nlohmann::json::parse(run.out);
  // One picture is expected from each of the four messages named above.
  ASSERT_EQ(pictures.size(), 4u);
  for (const nlohmann::json& p : pictures) {
    const std::string file = p["file"].get<std::string>();
    SCOPED_TRACE(file);
    const std::string format = p["format"].get<std::string>();
    // The ImageType numbers of the made graphics: GIF 1, JPEG 2, and anything else is taken as
    // PNG, 3.
    const int type = format == "GIF" ? 1 : format == "JPEG" ? 2 : 3;
    const int w = p["width"].get<int>(), h = p["height"].get<int>();
    VexilRTItem* item = ItemOver(Encode(kText + GraphicLine(0, 0, 0, 0) +
                                        Picture(testing::ReadFile(file), type, w, h) + kText));
    VexilRTChunk* chunk = Chunk(item, "Graphic 1");
    EXPECT_EQ(TextOf(chunk, "GraphicFormat"), format);
    EXPECT_EQ(TextOf(chunk, "GraphicExt"), format == "JPEG" ? "jpg" : format == "GIF" ? "gif" : "png");
    // Bytes Pillow does not read as a picture (rfc/000's) have no size.
    const bool sized = w != 0 && h != 0;
    if (sized) {
      EXPECT_EQ(chunk->GetPropertyNumber("GraphicWidthPX"), w);
      EXPECT_EQ(chunk->GetPropertyNumber("GraphicHeight"), h);
      char ratio[16];
      // The cast avoids integer division, which would turn 30 / 20 into 1; the check for a size
      // above keeps the divisor from being zero.
      std::snprintf(ratio, sizeof ratio, "%5.4f", static_cast<double>(w) / h);
      EXPECT_EQ(TextOf(chunk, "GraphicRatio"), ratio);
    }
    EXPECT_EQ(TextOf(chunk, "GraphicUnit"), "pixels");
    EXPECT_EQ(TextOf(chunk, "GraphicStorage"), "Inline");
    EXPECT_EQ(chunk->GetPropertyNumber("GraphicLen"), static_cast<double>(testing::ReadFile(file).size()));
    EXPECT_EQ(TextOf(chunk, "GraphicMD5"), p["md5"].get<std::string>());
    // The part name, and the part the MIME writer makes of the graphic.
    session_->scratch1[0] = '\0';
    // The action leaves the part name in scratch1. It is emptied just before, so a name left by
    // the previous picture cannot pass for this one's.
    chunk->AlterRichText(kActionGraphicContentId, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const std::string cid = session_->scratch1;
    // Searching backwards from position 0 can match only at the start, so this tests for a leading
    // underscore.
    EXPECT_EQ(cid.rfind("_", 0), 0u) << cid;
    const std::string eml = data_.File("picture.eml");
    item->ExportToMIME(eml.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    const testing::ProgramRun parts = testing::RunProgram(Python(), {Script(), "message", eml});
    ASSERT_EQ(parts.code, 0) << parts.err;
    const nlohmann::json written = nlohmann::json::parse(parts.out);
    // The body holds one graphic, so the message must hold one picture part; the lines below index
    // it.
    ASSERT_EQ(written.size(), 1u) << parts.out;
    EXPECT_EQ(written[0]["cid"].get<std::string>(), cid);
    // The same digest as the source picture shows that its bytes survived the transfer encoding of
    // the message.
    EXPECT_EQ(written[0]["md5"].get<std::string>(), p["md5"].get<std::string>());
    EXPECT_EQ(written[0]["format"].get<std::string>(), format);
    EXPECT_EQ(written[0]["width"].get<int>(), w);
    EXPECT_EQ(written[0]["type"].get<std::string>(), p["type"].get<std::string>());
    // The offset names the graphic record's stored place.
    const std::string offset = TextOf(chunk, "GraphicOffset");
    EXPECT_NE(offset.find('.'), std::string::npos);
    delete item;
  }
}

}  // namespace
}  // namespace qv::chunk_test
