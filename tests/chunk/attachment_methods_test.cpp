// Files attached at the targets of a chunk by AppendFileAttachment and
// InsertFileAttachment (action 2812 and the attachment builder): the file
// hotspot and its icon, the free names, the options, the refusals that
// leave the note as it was, and the corpus's attached files attached again
// and rendered.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "chunk/edit_frame.h"
#include "chunk_test_support.h"
#include "media/file_attachment.h"
#include "platform/env.h"
#include "platform/mime_message.h"
#include "support/python.h"

namespace qv {
// The attachment lookups of the media layer (whose header the render
// headers of the test support also declare in part).
STATUS FindAttachmentItem(NOTEHANDLE note, const char* name, WORD name_length, char* stored_name);
// On success data points to a buffer the caller owns and frees with delete[], as Attached() below
// does. The size is the only end mark, since an attached file may hold NUL bytes.
STATUS ReadAttachedFile(NOTEHANDLE note, const char* name, char** data, DWORD* size,
                        int delete_item);
int AttachmentIconPoints(const char* options);
}  // namespace qv

namespace qv::chunk_test {
namespace {

// The text goes between the quotes without escaping, so keep quotes and backslashes out of it.
std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
// Three records: the text "a", a paragraph, the text "b". "Text 2" names "b", the last record, so
// an append lands at the end of the body and an insert between the paragraph and "b".
const std::string kBody = Text("a") + "PARAGRAPH\n" + Text("b");

// Short names keep the expected signature lists below readable as one row per body.
constexpr WORD T = SIG_CD_TEXT, P = SIG_CD_PARAGRAPH, B = SIG_CD_BEGIN, E = SIG_CD_END,
               HB = SIG_CD_HOTSPOTBEGIN, HE = SIG_CD_HOTSPOTEND, G = SIG_CD_GRAPHIC,
               IH = SIG_CD_IMAGEHEADER, IS = SIG_CD_IMAGESEGMENT;

using Records = std::vector<testing::HostRecord>;

// Joins two 16-bit words, the low one first: 0x0008 at the offset and 0x0001 two bytes on give
// 0x00010008. The offset counts bytes, and nothing here checks it against the record's length.
DWORD Dword(const testing::HostRecord& r, DWORD at) {
  return testing::GetWord(r.bytes.data(), at) |
         (static_cast<DWORD>(testing::GetWord(r.bytes.data(), at + 2)) << 16);
}

// A file hotspot of the stored body: its flags and its two names.
struct FileHotspot {
  DWORD flags = 0;
  // The name the $FILE item is found by. It differs from the shown name once a free name had to be
  // chosen, as with "Att0.csv" for a file shown as "data.csv".
  std::string name;
  std::string shown;
};
// Reads the two names from the data behind the fixed part of the record, where they stand one
// after the other, each closed by a NUL. "report.pdf" twice makes 10 + 1 + 10 + 1 = 22 bytes. The
// result keeps body order, which the tests on placement depend on.
std::vector<FileHotspot> FileHotspots(const Records& records) {
  namespace H = layout::CDHOTSPOTBEGIN;
  std::vector<FileHotspot> out;
  for (const testing::HostRecord& r : records) {
    // The signature is tested first, so the type word is read only from a record that has one.
    // Type 4 marks a file hotspot; hotspots of other types are passed over.
    if (r.signature != HB || testing::GetWord(r.bytes.data(), H::kStoredTypeAt) != 4) continue;
    const unsigned length = testing::GetWord(r.bytes.data(), H::kStoredDataLengthAt);
    // Built from a range and not from a C string, because the NUL between the two names has to
    // survive.
    const std::string data(r.bytes.begin() + H::kStoredSize,
                           r.bytes.begin() + H::kStoredSize + length);
    FileHotspot h;
    h.flags = Dword(r, H::kStoredFlagsAt);
    h.name = data.substr(0, data.find('\0'));
    // Starts one past the first NUL. With no NUL in the data, npos + 1 wraps to 0 and both names
    // come out as the whole data.
    h.shown = data.substr(data.find('\0') + 1);
    h.shown = h.shown.substr(0, h.shown.find('\0'));
    out.push_back(h);
  }
  return out;
}

// The icons of the stored body: each image header's size and its GIF.
struct Icon {
  unsigned width = 0, height = 0;
  std::string gif;
};
// A segment belongs to the last image header seen before it, so the bytes of an image spread over
// several segments are joined again in order. Segments ahead of the first header are ignored.
std::vector<Icon> Icons(const Records& records) {
  std::vector<Icon> out;
  for (const testing::HostRecord& r : records) {
    if (r.signature == IH) {
      Icon icon;
      icon.width = testing::GetWord(r.bytes.data(), layout::CDIMAGEHEADER::kStoredWidthAt);
      icon.height = testing::GetWord(r.bytes.data(), layout::CDIMAGEHEADER::kStoredHeightAt);
      out.push_back(icon);
    } else if (r.signature == IS && !out.empty()) {
      // The length comes from the segment's own size field and not from the record's end, so bytes
      // behind the image data would not get into the GIF.
      const unsigned size = testing::GetWord(r.bytes.data(), layout::CDIMAGESEGMENT::kStoredDataSizeAt);
      out.back().gif.append(reinterpret_cast<const char*>(r.bytes.data()) +
                                layout::CDIMAGESEGMENT::kStoredSize,
                            size);
    }
  }
  return out;
}

// Text records with nothing behind their fixed part are skipped, so back() on the result is the
// last text that has characters.
std::vector<std::string> Texts(const Records& records) {
  std::vector<std::string> out;
  for (const testing::HostRecord& r : records)
    if (r.signature == T && r.bytes.size() > layout::CDTEXT::kStoredSize)
      out.emplace_back(r.bytes.begin() + layout::CDTEXT::kStoredSize, r.bytes.end());
  return out;
}

class AttachmentMethodsTest : public ChunkTest {
 protected:
  // Builds a new item over kBody on each call and returns a chunk on its last text. The item stays
  // with the caller; tests that loop delete chunk->item before they ask for the next one.
  VexilRTChunk* Target() { return Chunk(ItemOver(Encode(kBody)), "Text 2"); }
  Records Stored() { return testing::StoredRecords(StoredBody()); }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = data_.File(name);
    testing::WriteFile(path, bytes);
    return path;
  }
  // Only the status counts here, so no buffer is given for the stored name.
  bool Has(const char* name) { return FindAttachmentItem(note_, name, 0, nullptr) == NOERROR; }
  std::string Attached(const char* name) {
    char* data = nullptr;
    DWORD size = 0;
    if (ReadAttachedFile(note_, name, &data, &size, 0) != NOERROR) return "<none>";
    std::string bytes(data, size);
    delete[] data;
    return bytes;
  }
  // Walks the note's $FILE items, handing each item found back as the place to go on from. Any
  // status other than NOERROR ends the walk, so a note without attachments gives 0.
  int Attachments() {
    int n = 0;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    for (STATUS st = NSFItemInfo(note_, "$FILE", 0, &item, &type, &value, &length); st == NOERROR;
         st = NSFItemInfoNext(note_, item, "$FILE", 0, &item, &type, &value, &length))
      ++n;
    return n;
  }
};

TEST_F(AttachmentMethodsTest, TheFileIsAttachedAndItsHotspotFollowsTheTarget) {
  const std::string path = File("report.txt", "the report\n");
  VexilRTChunk* chunk = Target();
  ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), "", ""), NOERROR);
  EXPECT_EQ(Attached("report.txt"), "the report\n");
  const Records records = Stored();
  std::vector<WORD> signatures;
  for (const testing::HostRecord& r : records) signatures.push_back(r.signature);
  // The drawn icon: a graphic, its image header and segments.
  ASSERT_GE(signatures.size(), 10u);
  // The first three records are kBody itself, unchanged; the hotspot's group begins at the fourth.
  // Only the first eight and last two records are compared, because the number of image segments
  // depends on the icon. The check for ten records keeps the two ranges from overlapping.
  EXPECT_EQ(std::vector<WORD>(signatures.begin(), signatures.begin() + 8),
            (std::vector<WORD>{T, P, T, B, HB, G, IH, IS}));
  EXPECT_EQ(std::vector<WORD>(signatures.end() - 2, signatures.end()), (std::vector<WORD>{HE, E}));
  const std::vector<FileHotspot> hotspots = FileHotspots(records);
  ASSERT_EQ(hotspots.size(), 1u);
  // Without a "Sign=" option the signed flag is set; the Options test shows "Sign=No" taking it
  // away.
  EXPECT_EQ(hotspots[0].flags, kFileHotspotFlags | kFileHotspotSigned);
  EXPECT_EQ(hotspots[0].name, "report.txt");
  EXPECT_EQ(hotspots[0].shown, "report.txt");
  // The END closes the group with the hotspot-end word.
  const testing::HostRecord& end = records.back();
  EXPECT_EQ(testing::GetWord(end.bytes.data(), 4), SIG_CD_V4HOTSPOTEND);
  // The options in force during the insertion must not stay behind in the globals once the call
  // has returned.
  EXPECT_EQ(Globals()->insertionOptions, nullptr);
}

TEST_F(AttachmentMethodsTest, InsertPutsTheHotspotBeforeTheTargetAndBeforeRecordOne) {
  const std::string path = File("a.txt", "A");
  struct Case {
    const char* definition;
    std::vector<WORD> head;
  };
  // Before "Text 2" the group follows the text and the paragraph; before "Text 1" nothing precedes
  // it, so it has to become the first record of the body.
  const Case cases[] = {{"Text 2", {T, P, B, HB}}, {"Text 1", {B, HB}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    VexilRTChunk* chunk = Chunk(ItemOver(Encode(kBody)), c.definition);
    // Null for the name and the options is accepted, and the attachment then takes its name from
    // the path.
    ASSERT_EQ(chunk->InsertFileAttachment(path.c_str(), nullptr, nullptr), NOERROR);
    // The chunk keeps this flag between calls, and the corpus test below mixes appends and inserts
    // on one chunk, so the value an insert leaves behind matters.
    EXPECT_EQ(chunk->appendFlag, 1);
    const std::vector<WORD> all = Signatures(StoredBody());
    // Guards the iterator range in the next check, which would run past the end of a shorter list.
    ASSERT_GT(all.size(), c.head.size());
    EXPECT_EQ(std::vector<WORD>(all.begin(), all.begin() + c.head.size()), c.head);
    EXPECT_EQ(all.back(), T);  // the target "b" closes the body
    EXPECT_TRUE(Has("a.txt"));
    delete chunk->item;
  }
}

// Four calls with one file. The first takes "data.csv", the second finds it taken and gets
// "Att0.csv", the third gets "Att1.csv", and the fourth only adds a hotspot for the "data.csv"
// already there. That makes three $FILE items but four hotspots.
TEST_F(AttachmentMethodsTest, TakenNamesAndAlreadyAttached) {
  const std::string path = File("data.csv", "1,2\n");
  VexilRTChunk* chunk = Target();
  ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), "", ""), NOERROR);
  ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), "", ""), NOERROR);
  // Only the last part of the given path counts as the name. "data.csv" is taken by now, so the
  // file is stored under the next free name with the extension kept.
  ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), "C:\\docs\\data.csv", ""), NOERROR);
  ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), "", "AlreadyAttached=Yes"), NOERROR);
  EXPECT_EQ(Attachments(), 3);
  EXPECT_EQ(Attached("Att0.csv"), "1,2\n");
  EXPECT_EQ(Attached("Att1.csv"), "1,2\n");
  std::vector<std::string> names, shown;
  for (const FileHotspot& h : FileHotspots(Stored())) {
    names.push_back(h.name);
    shown.push_back(h.shown);
  }
  // Each call's hotspot stands behind the target, the newest first.
  EXPECT_EQ(names, (std::vector<std::string>{"data.csv", "Att1.csv", "Att0.csv", "data.csv"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"data.csv", "data.csv", "data.csv", "data.csv"}));
}

TEST_F(AttachmentMethodsTest, Options) {
  const std::string path = File("notes.txt", "n");
  struct Case {
    const char* options;
    DWORD flags;
    bool icon;              // a graphic inside the hotspot
    const char* text;       // a text inside the hotspot ("" none)
  };
  // The last two rows hold point sizes outside the range. They are brought into range and not
  // refused, so an icon is still drawn; IconPointSizes below checks the resulting numbers.
  const Case cases[] = {
      {"Sign=No", kFileHotspotFlags, true, ""},
      {"Sign=yes", kFileHotspotFlags | kFileHotspotSigned, true, ""},
      {"UseText='see the notes'", kFileHotspotFlags | kFileHotspotSigned, true, "see the notes"},
      // A picture type no import filter is registered for: only the text.
      {"UseGraphic=/nowhere/picture.xyz UseText=only", kFileHotspotFlags | kFileHotspotSigned,
       false, "only"},
      {"IconPtSize=-5 IconFont=Serif", kFileHotspotFlags | kFileHotspotSigned, true, ""},
      {"IconPtSize=1000 HorizIcon=yes", kFileHotspotFlags | kFileHotspotSigned, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    VexilRTChunk* chunk = Target();
    ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), "", c.options), NOERROR);
    const Records records = Stored();
    const std::vector<FileHotspot> hotspots = FileHotspots(records);
    // Also shows that every case began with a new body, with no hotspot left from the case before.
    ASSERT_EQ(hotspots.size(), 1u);
    EXPECT_EQ(hotspots[0].flags, c.flags);
    EXPECT_EQ(!Icons(records).empty(), c.icon);
    const std::vector<std::string> texts = Texts(records);
    if (c.text[0] != '\0') {
      // The hotspot stands behind "b", so a text inside it is the last one of the body. Without
      // "UseText=" the last text is still "b".
      EXPECT_EQ(texts.back(), c.text);
    } else {
      EXPECT_EQ(texts.back(), "b");
    }
    delete chunk->item;
  }
}

// "UseGraphic=" with a GIF through the import filter NOTES.INI registers
// for it: the picture stands inside the hotspot with its own bytes, and the
// filter's work file is gone afterwards.
TEST_F(AttachmentMethodsTest, UseGraphicThroughTheImportFilter) {
  // A directory of its own, so that finding it empty at the end can only mean that no work file
  // was left.
  const std::string work = data_.File("work");
  std::filesystem::create_directory(work);
  EnvSetText("QuorvantaTempDirectory", (work + "/").c_str());
  EnvSetText("EDITIMP1", "GIF Image,0,_IGIF,,.GIF,");
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00"
      "\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
      43);
  const std::string picture = File("picture.gif", gif);
  const std::string path = File("sheet.ods", "ods");
  VexilRTChunk* chunk = Target();
  const std::string options = "UseGraphic=" + picture + " UseText=sheet";
  const WORD status = chunk->AppendFileAttachment(path.c_str(), "", options.c_str());
  // Both settings are cleared before the status is asserted. A failing ASSERT returns from the
  // test at once and would leave them set for the tests that run after it.
  EnvSetText("EDITIMP1", "");
  EnvSetText("QuorvantaTempDirectory", "");
  ASSERT_EQ(status, NOERROR);
  const Records records = Stored();
  const std::vector<Icon> icons = Icons(records);
  // Exactly one image: the picture replaces the drawn icon and does not stand beside it.
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].width, 1u);
  EXPECT_EQ(icons[0].height, 1u);
  EXPECT_EQ(icons[0].gif, gif);
  EXPECT_EQ(Texts(records).back(), "sheet");
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

// The icon's point size: "IconPtSize=" within 0 to 72 (0 asks NOTES.INI),
// 12 without one, whatever NOTES.INI says; any other within 8 to 72.
TEST_F(AttachmentMethodsTest, IconPointSizes) {
  EnvSetText("QRVAIconPtSize", "20");
  struct Case {
    const char* options;
    int points;
  };
  // With 20 in NOTES.INI: -5 is first raised to 0, and 0 asks NOTES.INI, giving 20. 4 is a valid
  // request but is then raised to 8, and 1000 is cut to 72. The empty option string gives 12 and
  // does not look at the 20.
  const Case cases[] = {{"", 12},          {"IconPtSize=4", 8},  {"IconPtSize=100", 72},
                        {"IconPtSize=1000", 72}, {"IconPtSize=0", 20}, {"IconPtSize=-5", 20},
                        {"IconPtSize=30", 30}};
  for (const Case& c : cases) EXPECT_EQ(AttachmentIconPoints(c.options), c.points) << c.options;
  // An empty setting counts as none, so a size of 0 now falls back to 12. It also clears the value
  // for later tests.
  EnvSetText("QRVAIconPtSize", "");
  EXPECT_EQ(AttachmentIconPoints("IconPtSize=0"), 12);
}

// Each icon is a GIF that Pillow opens at the size its image header gives;
// the horizontal icon is wider than it is high.
TEST_F(AttachmentMethodsTest, IconsOpenAtTheirHeaderSize) {
  const std::string path = File("a-rather-long-file-name.pdf", "%PDF-1.4\n");
  // Image.open reads little more than the header, so load() is called to make Pillow decode the
  // pixels too. Exit code 77 says that Pillow is absent, which is a reason to skip and not a
  // failure.
  std::vector<std::string> args = {"-c",
                                   "import sys\n"
                                   "try:\n"
                                   "    from PIL import Image\n"
                                   "except ImportError:\n"
                                   "    sys.exit(77)\n"
                                   "for p in sys.argv[1:]:\n"
                                   "    im = Image.open(p); im.load(); print(im.format, *im.size)\n"};
  std::vector<Icon> icons;
  // The vertical icon comes first, so icons[0] is vertical and icons[1] horizontal. The file
  // arguments are added in the same order, and the script prints its lines in that order.
  for (int vertical : {1, 0}) {
    VexilRTChunk* chunk = Target();
    ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), "", vertical, "", 1), NOERROR);
    const std::vector<Icon> found = Icons(Stored());
    ASSERT_EQ(found.size(), 1u);
    icons.push_back(found[0]);
    const std::string gif = data_.File("icon" + std::to_string(vertical) + ".gif");
    testing::WriteFile(gif, found[0].gif);
    args.push_back(gif);
    delete chunk->item;
  }
  EXPECT_GT(icons[1].width, icons[1].height);
  const testing::ProgramRun run = testing::RunProgram(testing::Python(), args);
  if (run.code == 77) GTEST_SKIP() << "Pillow is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  // Built from the image headers in the stored body, while the script's output comes from the GIF
  // bytes; the two must agree on both sizes.
  const std::string expected = "GIF " + std::to_string(icons[0].width) + " " +
                               std::to_string(icons[0].height) + "\nGIF " +
                               std::to_string(icons[1].width) + " " +
                               std::to_string(icons[1].height) + "\n";
  EXPECT_EQ(run.out, expected);
}

TEST_F(AttachmentMethodsTest, BadInputLeavesTheNoteAsItWas) {
  const std::string empty = File("empty.txt", "");
  // A file that can be attached, so in the long-name case the name alone is the cause of the
  // refusal: 300 letters and ".txt" make 304 characters, over the limit of 255.
  const std::string good = File("good.txt", "g");
  const std::string dir = data_.File("folder");
  std::filesystem::create_directory(dir);
  const std::string long_name(300, 'n');
  struct Case {
    const char* name;
    std::string path;
    std::string attachment;
    const char* logged;
  };
  const Case cases[] = {
      {"missing file", data_.File("missing.txt"), "", "Failed to attach"},
      {"empty file", empty, "", "the file is empty"},
      {"a folder", dir, "", "Failed to attach"},
      {"300-character name", good, long_name + ".txt", "longer than 255"},
      {"no path", "", "", "Failed to attach"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a message logged by an earlier case cannot satisfy this one.
    testing::LogCapture log;
    VexilRTChunk* chunk = Target();
    const std::string before = StoredBody();
    EXPECT_NE(chunk->AppendFileAttachment(c.path.c_str(), c.attachment.c_str(), ""), NOERROR);
    // The failure is kept on the chunk as well as returned, for callers that look at the status
    // later.
    EXPECT_NE(chunk->status, NOERROR);
    EXPECT_EQ(StoredBody(), before);
    EXPECT_EQ(Attachments(), 0);
    EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    delete chunk->item;
  }
}

TEST_F(AttachmentMethodsTest, EveryFreeNameTakenIsRefused) {
  const std::string path = File("x.gif", "GIF89a;");
  VexilRTChunk* chunk = Target();
  ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), "x.gif", 0), NOERROR);
  // With "x.gif" itself this makes 1001 items: the wanted name and each of the thousand names the
  // search may fall back on.
  for (int n = 0; n < 1000; ++n) {
    const std::string name = "Att" + std::to_string(n) + ".gif";
    ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), name.c_str(), 0), NOERROR);
  }
  const std::string before = StoredBody();
  testing::LogCapture log;
  EXPECT_EQ(chunk->AppendFileAttachment(path.c_str(), "", ""), kStatusBadArgument);
  EXPECT_EQ(StoredBody(), before);
  // Still 1001, so the refused call neither added an item nor replaced one.
  EXPECT_EQ(Attachments(), 1001);
  EXPECT_TRUE(log.Contains("Att0 to Att999")) << log.Text();
}

// A file hotspot inside another file hotspot is refused by the emitter:
// the call fails and the file it attached is removed again.
TEST_F(AttachmentMethodsTest, AHotspotInsideAnotherIsRefusedAndTheFileRemoved) {
  const std::string path = File("inner.txt", "i");
  const std::string body = Text("a") +
                           "HOTSPOTBEGIN Type=4 Flags=8 DataLength=22 "
                           "\"report.pdf\\x00report.pdf\\x00\"\n" +
                           Text("report") + "HOTSPOTEND\n";
  VexilRTItem* item = ItemOver(Encode(body));
  // "Text 2" is the text "report" between HOTSPOTBEGIN and HOTSPOTEND, so an insert before it
  // would put the new hotspot inside the existing one.
  VexilRTChunk* chunk = Chunk(item, "Text 2");
  const std::string before = StoredBody();
  EXPECT_NE(chunk->InsertFileAttachment(path.c_str(), "", ""), NOERROR);
  EXPECT_EQ(StoredBody(), before);
  // The outer hotspot names "report.pdf", but no such file was attached in this test, so 0 is the
  // count from before the call.
  EXPECT_EQ(Attachments(), 0);
  delete item;
}

// The attached files of the mail corpus (decoded by Python's email) and a
// 5 MB file, attached by each form of the methods into one memo: each
// $FILE holds the file's bytes, the renderer shows every hotspot without
// leaving anything out, and written to disk beside the page each file
// equals its source.
TEST_F(AttachmentMethodsTest, CorpusFilesAttachedAndRendered) {
  std::vector<std::string> files;
  const std::string mail = testing::CorpusDir("mail");
  const std::string parts = data_.File("parts");
  std::filesystem::create_directory(parts);
  // Without the corpus the test still runs, with the 5 MB file alone.
  if (!mail.empty()) {
    const testing::ProgramRun run = testing::RunProgram(
        testing::Python(),
        {std::string(QV_SOURCE_DIR) + "/tests/chunk/mail_parts.py", mail, parts});
    ASSERT_EQ(run.code, 0) << run.err;
    for (const nlohmann::json& p : nlohmann::json::parse(run.out))
      files.push_back(p[0].get<std::string>());
  }
  std::string big(5 * 1024 * 1024, '\0');
  // A fixed pattern that looks random, the same on every run: byte 0 is 0 and byte 1 is 0xBB. The
  // NUL bytes in it would show up any code that treats the file as text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  files.push_back(File("big.bin", big));

  VexilRTItem* item = ItemOver(Encode(kBody));
  VexilRTChunk* chunk = Chunk(item, "Text 2");
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const char* p = files[i].c_str();
    // Files take turns by index: 0, 3, 6 use the short append, 1, 4, 7 the form with the vertical
    // argument, and 2, 5, 8 the insert. All go through one chunk, so its target has to remain "b"
    // while records are added on both sides of it.
    const WORD status = i % 3 == 0   ? chunk->AppendFileAttachment(p, "", "")
                        : i % 3 == 1 ? chunk->AppendFileAttachment(p, "", 1, "HorizIcon=yes", 0)
                                     : chunk->InsertFileAttachment(p, "", "HorizIcon=yes");
    ASSERT_EQ(status, NOERROR);
  }
  const std::vector<FileHotspot> hotspots = FileHotspots(Stored());
  ASSERT_EQ(hotspots.size(), files.size());
  // Hotspots do not stand in the order of the files: appends land right behind "b" with the newest
  // first, inserts before it. Four files would be stored as 2, "b", 3, 1, 0. The source is
  // therefore looked up by the hotspot's name.
  for (const FileHotspot& h : hotspots) {
    const std::string source = parts + "/" + h.name;
    const std::string expected =
        h.name == "big.bin" ? big : testing::ReadFile(std::filesystem::exists(source) ? source : "");
    EXPECT_EQ(Attached(h.name.c_str()), expected) << h.name;
  }
  ASSERT_EQ(item->Save(), NOERROR);

  // Rendered with the attachments written beside the page.
  const std::string out = data_.File("page");
  std::filesystem::create_directory(out);
  testing::LogCapture log;
  const std::string options = "AttachmentHandling=DISK AttachmentDirectory=" + out;
  char* html = Chunk(item, "Everything")->GenerateHTML("", "HTML", options.c_str(), 0);
  ASSERT_NE(html, nullptr);
  // Copied first, because the returned buffer belongs to the session's allocator and is released
  // by QV_FREE on the next line.
  const std::string page = html;
  QV_FREE(session_.get(), html);
  EXPECT_FALSE(log.Contains("left out")) << log.Text();
  for (const FileHotspot& h : hotspots) EXPECT_NE(page.find(h.shown), std::string::npos) << h.shown;
  // Each file written beside the page equals its source.
  int written = 0;
  // Searches subdirectories too, so the test does not depend on where below the directory the
  // files are put. Files whose names match no hotspot are passed over.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    for (const FileHotspot& h : hotspots) {
      if (h.name != name) continue;
      const std::string source = h.name == "big.bin" ? big : testing::ReadFile(parts + "/" + name);
      EXPECT_EQ(testing::ReadFile(entry.path().string()) == source, true) << name;
      ++written;
    }
  }
  // The comparison in the loop only sees files that exist; this count is what catches an
  // attachment that was never written.
  EXPECT_EQ(written, static_cast<int>(hotspots.size()));

  // Converted in place by the MIME writer: Python's email finds each file
  // as a part with its name, byte for byte.
  item->status = 0;
  item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  ASSERT_EQ(item->status, 0);
  std::string message;
  ASSERT_EQ(NoteMimeMessage(note_, "Body", "example.com", &message), NOERROR);
  const std::string eml = data_.File("converted.eml");
  testing::WriteFile(eml, message);
  // The big file was made outside the parts directory. It is written there now so that the script
  // finds every source under one path built from the hotspot's name.
  testing::WriteFile(parts + "/big.bin", big);
  std::vector<std::string> args = {
      "-c",
      "import email, email.policy, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "found = {p.get_filename(): p.get_payload(decode=True) for p in m.walk() if p.get_filename()}\n"
      "bad = [a for a in sys.argv[2:] if found.get(a.split('=', 1)[0]) !=\n"
      "       open(a.split('=', 1)[1], 'rb').read()]\n"
      "print('missing or different:', bad) if bad else print('ok')\n",
      eml};
  // Each argument pairs the name expected in the message, which is the shown one, with the path of
  // the source file. The script splits at the first "=" only, so the path may contain others.
  for (const FileHotspot& h : hotspots) args.push_back(h.shown + "=" + parts + "/" + h.name);
  const testing::ProgramRun read = testing::RunProgram(testing::Python(), args);
  ASSERT_EQ(read.code, 0) << read.err;
  // The script exits with 0 even when parts are missing or different, so the printed "ok" is the
  // real result and the exit code only tells that it ran.
  EXPECT_EQ(read.out, "ok\n");
  delete item;
}

}  // namespace
}  // namespace qv::chunk_test
