// Graphics appended to a chunk (AppendGraphic and action 2438): pictures
// named by URL or attached to the note, the graphic before the item's
// first record, and the calls that change nothing.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "chunk/edit_frame.h"
#include "chunk_test_support.h"
#include "platform/base64.h"
#include "support/python.h"

namespace qv {
// The attachment lookup of the media layer (whose header the render
// headers of the test support also declare in part).
STATUS FindAttachmentItem(NOTEHANDLE note, const char* name, WORD name_length, char* stored_name);
}  // namespace qv

namespace qv::chunk_test {
namespace {

std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }

std::vector<HostRecord> Records(const std::string& stored) { return testing::StoredRecords(stored); }

std::string StorageLinkSource(const std::string& stored) {
  for (const HostRecord& r : Records(stored)) {
    if (r.signature != SIG_CD_STORAGELINK) continue;
    const StorageLinkView v(r.bytes.data(), static_cast<DWORD>(r.bytes.size()));
    return std::string(reinterpret_cast<const char*>(r.bytes.data()) + layout::CDSTORAGELINK::kSize,
                       v.data_length());
  }
  return "";
}

const WORD T = SIG_CD_TEXT, P = SIG_CD_PARAGRAPH, B = SIG_CD_BEGIN, G = SIG_CD_GRAPHIC,
           S = SIG_CD_STORAGELINK, H = SIG_CD_BITMAPHEADER, A = SIG_CD_ALTTEXT, E = SIG_CD_END;

class AppendGraphicTest : public ChunkTest {
 protected:
  // The attachments of the note by name, and the bytes of one.
  bool HasAttachment(const char* name) {
    return FindAttachmentItem(note_, name, 0, nullptr) == NOERROR;
  }
};

TEST_F(AppendGraphicTest, AUrlGraphicFollowsEachTarget) {
  VexilRTItem* item = ItemOver(Encode(Text("a")));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  ASSERT_EQ(chunk->AppendGraphic("url", "http://example.org/p.gif", "AltText=pic"), NOERROR);
  const std::string stored = StoredBody();
  EXPECT_EQ(Signatures(stored), (std::vector<WORD>{T, T, B, G, S, H, A, E}));
  EXPECT_EQ(StorageLinkSource(stored), "http://example.org/p.gif");
  EXPECT_EQ(Globals()->insertionOptions, nullptr);
  delete item;
}

// Before the item's very first record the graphic gets a paragraph and an
// empty text run of its own; before a later record it has only its own.
TEST_F(AppendGraphicTest, BeforeATarget) {
  struct Case {
    const char* definition;
    std::vector<WORD> signatures;
  };
  const Case cases[] = {
      // The graphic's own empty text run joins the leading one.
      {"Everything", {P, T, B, G, S, H, E, T, P, T}},
      {"Text 2", {T, P, T, B, G, S, H, E, T}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    VexilRTItem* item = ItemOver(Encode(Text("a") + "PARAGRAPH\n" + Text("b")));
    VexilRTChunk* chunk = Chunk(item, c.definition);
    {
      PlacementScope before(chunk, 0);
      EXPECT_EQ(RunEditFrame(chunk, kActionGraphic, 2, 0, 0, 0, "http://a/b.png", ""), NOERROR);
    }
    EXPECT_EQ(Signatures(StoredBody()), c.signatures);
    delete item;
  }
}

const std::string kLongAttributes = "ImageHTMLOther=|" + std::string(65000, 'o') + "|";

TEST_F(AppendGraphicTest, CallsThatChangeNothing) {
  struct Case {
    const char* kind;
    const char* source;
    const char* options;
    STATUS status;
    const char* logged;  // a piece of the log line (null: none)
  };
  const Case cases[] = {
      {"ATTACHMENT", "x.gif", "", NOERROR, nullptr},
      {"BUFFER", "x.gif", "", NOERROR, nullptr},
      {"PICTURE", "x.gif", "", kStatusBadArgument, nullptr},
      {"URL", "", "", kStatusBadArgument, "names no image"},
      {"URL", nullptr, "AltText=x", kStatusBadArgument, "names no image"},
      {"URL", "http://a/b.gif", kLongAttributes.c_str(), kStatusBadArgument, "HTML attributes"},
  };
  const std::string body = Encode(Text("a"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    testing::LogCapture log;
    VexilRTItem* item = ItemOver(body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->AppendGraphic(c.kind, c.source, c.options), c.status);
    EXPECT_EQ(StoredBody(), body);
    if (c.logged != nullptr) EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    delete item;
  }
}

TEST_F(AppendGraphicTest, AFileIsAttachedUnderAFreeNameBeforeTheGraphicNamesIt) {
  const std::string dir = data_.File("pictures");
  std::filesystem::create_directory(dir);
  const std::string path = dir + "/chart.gif";
  const std::string bytes("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
  testing::WriteFile(path, bytes);
  VexilRTItem* item = ItemOver(Encode(Text("a")));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  ASSERT_EQ(chunk->AppendGraphic("FILE", path.c_str(), "Attach=Yes AltText=chart"), NOERROR);
  EXPECT_TRUE(HasAttachment("chart.gif"));
  EXPECT_EQ(StorageLinkSource(StoredBody()), "chart.gif");
  // The same file again: the first free name.
  ASSERT_EQ(chunk->AppendGraphic("", path.c_str(), "Attach=yes"), NOERROR);
  EXPECT_TRUE(HasAttachment("Att0.gif"));
  std::vector<std::string> sources;
  for (const HostRecord& r : Records(StoredBody()))
    if (r.signature == SIG_CD_STORAGELINK)
      sources.emplace_back(reinterpret_cast<const char*>(r.bytes.data()) +
                               layout::CDSTORAGELINK::kSize,
                           r.bytes.size() - layout::CDSTORAGELINK::kSize);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[1].substr(0, 8), "Att0.gif");

  // What qvdb reads of the saved note: the attachment holds the file's
  // bytes, the storage links name the two attachments.
  ASSERT_EQ(item->Save(), NOERROR);
  NOTEID id = 0;
  NoteGetInfo(note_, _NOTE_ID, &id);
  const std::string db = data_.File("chunk.nsf");
  const testing::ProgramRun attached = testing::RunQvdb({"dump", db, std::to_string(id)});
  ASSERT_EQ(attached.code, 0) << attached.err;
  const std::string data =
      "data: " + Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  for (const char* name : {"file=chart.gif ", "file=Att0.gif "}) {
    const size_t at = attached.out.find(name);
    ASSERT_NE(at, std::string::npos) << name << attached.out;
    EXPECT_NE(attached.out.find(data, at), std::string::npos) << attached.out;
  }
  delete item;
}

TEST_F(AppendGraphicTest, AFailedAttachIsTheStatusAndNothingIsInserted) {
  const std::string body = Encode(Text("a"));
  {
    testing::LogCapture log;
    VexilRTItem* item = ItemOver(body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const std::string missing = data_.File("no-such-picture.gif");
    EXPECT_NE(chunk->AppendGraphic("FILE", missing.c_str(), "Attach=Yes"), NOERROR);
    EXPECT_NE(chunk->status, NOERROR);
    EXPECT_EQ(StoredBody(), body);
    EXPECT_FALSE(HasAttachment("no-such-picture.gif"));
    EXPECT_TRUE(log.Contains("cannot be attached")) << log.Text();
    delete item;
  }
  // Every name from the file's own to Att999.gif taken: refused.
  const std::string path = data_.File("x.gif");
  testing::WriteFile(path, "GIF89a;");
  VexilRTItem* item = ItemOver(body);
  ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), "x.gif", 0), NOERROR);
  for (int n = 0; n < 1000; ++n) {
    const std::string name = "Att" + std::to_string(n) + ".gif";
    ASSERT_EQ(AttachFile(note_, "$FILE", path.c_str(), name.c_str(), 0), NOERROR);
  }
  testing::LogCapture log;
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->AppendGraphic("FILE", path.c_str(), "Attach=Yes"), kStatusGenericFailure);
  EXPECT_EQ(StoredBody(), body);
  EXPECT_TRUE(log.Contains("Att0 to Att999")) << log.Text();
  delete item;
}

// "Attach=no" imports the file: the options are published for the import
// during its run and gone afterwards.
TEST_F(AppendGraphicTest, WithoutAttachTheFileIsImportedWithTheOptionsPublished) {
  VexilRTItem* item = ItemOver(Encode(Text("a")));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const std::string path = data_.File("notes.txt");
  testing::WriteFile(path, "x");
  chunk->AppendGraphic("FILE", path.c_str(), "Attach=no AltText=x");
  EXPECT_EQ(Globals()->insertionOptions, nullptr);
  EXPECT_EQ(Globals()->paragraphIdBase, 0);
  delete item;
}

// The pictures of the corpus (the mail's image parts, and the graphics of
// notes-cd bodies as the renderer writes them to files) appended by URL to
// a memo's Body with the graphic options, saved and rendered: html5lib
// finds one img per call with the URL, alt text, size and alignment asked
// for, and Chromium draws each file: picture.
TEST_F(AppendGraphicTest, CorpusPicturesByUrlRenderAsAskedFor) {
  const std::string corpus = testing::CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  const std::string dir = data_.File("pictures");
  std::filesystem::create_directory(dir);
  // The pictures of the notes-cd bodies as the renderer writes them to
  // files (a few bodies with graphics).
  const std::string written = data_.File("written");
  std::filesystem::create_directory(written);
  int rendered = 0;
  for (const testing::CorpusRichTextItem& c : testing::CorpusRichText()) {
    if (rendered == 4) break;
    bool graphic = false;
    for (const HostRecord& r : testing::StoredRecords(c.bytes))
      graphic = graphic || r.signature == SIG_CD_GRAPHIC;
    if (!graphic) continue;
    ++rendered;
    VexilRTItem* item = ItemOver(c.bytes);
    const std::string options = "ImageHandling=DISK ImageDirectory=" + written;
    if (char* html = Chunk(item, "Everything")->GenerateHTML("", "HTML", options.c_str(), 0))
      QV_FREE(session_.get(), html);
    delete item;
  }
  const std::string checker = std::string(QV_SOURCE_DIR) + "/tests/chunk/check_graphics.py";
  std::vector<std::string> image_args = {checker, "images", corpus, dir};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(written)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".gif" || ext == ".png" || ext == ".jpg" || ext == ".jpeg"))
      image_args.push_back(entry.path().string());
  }
  EXPECT_GT(image_args.size(), 4u) << "the renderer wrote no picture of the corpus bodies";
  const testing::ProgramRun found = testing::RunProgram(testing::Python(), image_args);
  ASSERT_EQ(found.code, 0) << found.err;
  std::vector<std::string> pictures;
  std::vector<bool> drawable;  // a picture Pillow reads (or no Pillow to ask)
  for (const nlohmann::json& p : nlohmann::json::parse(found.out)) {
    pictures.push_back(p[0].get<std::string>());
    drawable.push_back(p[1].is_null() || p[1].get<bool>());
  }
  if (pictures.empty()) GTEST_SKIP() << "no picture in the mail corpus";

  struct Case {
    const char* options;
    const char* alt;
    const char* width;
    const char* height;
    const char* align;  // "" none
    const char* cls;    // "" none
  };
  const Case cases[] = {
      {"ImageWidth=120 ImageHeight=80 AltText='a chart' Caption=below CaptionPosition=Bottom", "a chart",
       "120", "80", "", ""},
      {"WrapText=WRAP_FLOAT_LEFT AltText=left", "left", "100", "100", "left", ""},
      {"WrapText=WRAP_FLOAT_RIGHT AltText=right ImageWidth=64", "right", "64", "100", "right", ""},
      {"WrapText=ALIGN_TOP AltText=top", "top", "100", "100", "top", ""},
      {"WrapText=ALIGN_CENTER AltText=middle", "middle", "100", "100", "middle", ""},
      {"WrapText=ALIGN_BOTTOM AltText=bottom", "bottom", "100", "100", "bottom", ""},
      {"WrapText=WRAP_AROUND AltText=around", "around", "100", "100", "top", ""},
      {"ImageHTMLClass=|big| AltText=big Caption=c CaptionPosition=Center", "big", "100", "100", "",
       "big"},
      {"BorderStyle=SOLID BorderThickness=2 AltText=framed ImageHeight=50", "framed", "100", "50", "",
       ""},
  };
  struct Made {
    std::string page;
    std::string url;
    const Case* c;
    bool drawable;
  };
  std::vector<Made> made;
  const size_t runs = std::max(pictures.size(), std::size(cases));
  for (size_t i = 0; i < runs; ++i) {
    const Case& c = cases[i % std::size(cases)];
    const std::string url = i + 1 == runs ? "http://example.org/pictures/p" + std::to_string(i) + ".png"
                                          : "file://" + pictures[i % pictures.size()];
    SCOPED_TRACE(url + " " + c.options);
    VexilRTItem* item = ItemOver(Encode(Text("memo")));
    VexilRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(chunk->AppendGraphic("URL", url.c_str(), c.options), NOERROR);
    ASSERT_EQ(item->Save(), NOERROR);
    delete item;
    VexilRTItem again(session_.get());
    ASSERT_EQ(again.ConnectBackend(note_, "Body", 0), NOERROR);
    char* html = Chunk(&again, "Everything")->GenerateHTML("", "HTML", "", 0);
    ASSERT_NE(html, nullptr);
    const std::string page = dir + "/page" + std::to_string(i) + ".html";
    testing::WriteFile(page, std::string("<!DOCTYPE html><html><body>") + html + "</body></html>");
    QV_FREE(session_.get(), html);
    made.push_back({page, url, &c,
                    url.rfind("file://", 0) == 0 && drawable[i % pictures.size()]});
  }
  std::vector<std::string> args = {checker, "pages"};
  for (const Made& m : made) args.push_back(m.page);
  const testing::ProgramRun run = testing::RunProgram(testing::Python(), args);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json read = nlohmann::json::parse(run.out);
  int drawn = 0;
  bool browser = false;
  for (const Made& m : made) {
    SCOPED_TRACE(m.page + " " + m.c->options);
    const nlohmann::json& page = read[std::filesystem::path(m.page).filename().string()];
    ASSERT_EQ(page["imgs"].size(), 1u) << page.dump();
    const nlohmann::json& img = page["imgs"][0];
    EXPECT_EQ(img.value("src", ""), m.url);
    EXPECT_EQ(img.value("alt", ""), m.c->alt);
    EXPECT_EQ(img.value("width", ""), m.c->width);
    EXPECT_EQ(img.value("height", ""), m.c->height);
    EXPECT_EQ(img.value("align", ""), m.c->align);
    EXPECT_EQ(img.value("class", ""), m.c->cls);
    browser = !page["natural"].is_null();
    if (browser && m.drawable) {
      ASSERT_EQ(page["natural"].size(), 1u);
      EXPECT_GT(page["natural"][0][1].get<int>(), 0) << "Chromium drew no picture";
      ++drawn;
    }
  }
  if (browser) EXPECT_GT(drawn, 0) << "no picture of the corpus was drawn";
}

}  // namespace
}  // namespace qv::chunk_test
