// Pictures of real mail: the corpus messages whose HTML shows pictures by
// cid: are stored by qvdb import-eml; each HTML part (as Python's email
// package decodes it) is imported with the note's MIME pictures, and every
// picture must come back as a graphic holding the part's bytes, which
// Pillow opens. The same pictures given as data: URLs and as entries of a
// zip package come back byte for byte, as do the graphics of the rich-text
// corpus given such pictures, rendered inline and imported again.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/globals.h"
#include "html_import_support.h"
#include "htmlimport/images.h"
#include "item/chunk_context.h"
#include "media/mime_import.h"
#include "platform/base64.h"
#include "platform/nsf.h"
#include "records/image_data.h"
#include "support/qvdb/run_here.h"
#include "records/layouts.h"
#include "render/stream.h"
#include "support/host_records.h"
#include "support/mail_corpus.h"
#include "support/python.h"
#include "support/stored_images.h"
#include "zip/zip_storage.h"

namespace qv::testing {
namespace {

using json = nlohmann::json;

// The messages of the corpus whose HTML names pictures by Content-ID.
const char* const kMessages[] = {
    "stalwart/malformed/020.eml",  "stalwart/malformed/021.eml",  "stalwart/thirdparty/011.eml",
    "stalwart/thirdparty/016.eml", "stalwart/thirdparty/017.eml", "stalwart/thirdparty/018.eml",
    "stalwart/thirdparty/019.eml",
};

std::string Checker() { return std::string(QV_SOURCE_DIR) + "/tests/htmlimport/image_check.py"; }

WORD Word(const HostBytes& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<WORD>(b[at] | (b[at + 1] << 8)) : 0;
}

struct Graphic {
  std::string bytes;
  WORD width = 0;
  WORD height = 0;
};

// The graphics of the stored body with their image bytes and header size.
std::vector<Graphic> Graphics(const std::string& stored) {
  std::vector<Graphic> out;
  for (const HostRecord& r : StoredRecords(stored)) {
    if (r.signature == SIG_CD_GRAPHIC) out.emplace_back();
    if (out.empty()) continue;
    if (r.signature == SIG_CD_IMAGEHEADER) {
      out.back().width = Word(r.bytes, layout::CDIMAGEHEADER::kStoredWidthAt);
      out.back().height = Word(r.bytes, layout::CDIMAGEHEADER::kStoredHeightAt);
    } else if (r.signature == SIG_CD_IMAGESEGMENT) {
      const size_t at = layout::CDIMAGESEGMENT::kStoredSize;
      const size_t n = Word(r.bytes, layout::CDIMAGESEGMENT::kStoredDataSizeAt);
      if (at + n <= r.bytes.size())
        out.back().bytes.append(r.bytes.begin() + at, r.bytes.begin() + at + n);
    }
  }
  return out;
}

class ImageCorpusTest : public HtmlImportTest {
 protected:
  STATUS Import(const std::string& html, MimeImageNode* packets, zipstorage* package) {
    item_ = FreshItem();
    VexilRTChunk* chunk = Chunk(item_, "Everything");
    if (chunk == nullptr || chunk->context == nullptr) return 1;
    Globals()->zipStorage = package;
    const STATUS status = ImportInto(item_, [&](RTActionContext* action) {
      action->chunk = chunk;
      chunk->context->mimeParts = packets;
      const STATUS s = ImportHTMLFromText(html.data(), static_cast<DWORD>(html.size()), "",
                                          action, nullptr, kImportFull);
      chunk->context->mimeParts = nullptr;
      return s;
    });
    Globals()->zipStorage = nullptr;
    return status;
  }
  // The stored body read by the chunk and rendered with its pictures
  // inline (data: URLs) as a page; "" when it renders nothing.
  std::string RenderInline(const std::string& stored) {
    VexilRTItem* source = ItemOver(stored);
    Enumerate(Chunk(source, "Everything"), 0);
    RTRecordList* list = source->state != nullptr ? source->state->loadedRecords : nullptr;
    if (list == nullptr || list->head == nullptr) return "";
    RTRecordNode* last = list->head;
    while (last->next != nullptr) last = last->next;
    chunk_test::Render render(session_.get(), "AddNewlines=No DataImages=Max");
    render.p()->item = source;
    render.p()->current_node = list->head;
    render.p()->last_node = last;
    if (PrXMLStr(render.p(), 0, 0, kRenderFull) != 0) return "";
    return "<html><body>" + render.Out() + "</body></html>";
  }
  // Pillow's size of each picture: [w, h] or null.
  json Opened(const std::vector<Graphic>& graphics, const std::string& stem) {
    std::vector<std::string> args = {Checker(), "pictures"};
    for (size_t i = 0; i < graphics.size(); ++i) {
      const std::string path = data_.File(stem + std::to_string(i) + ".img");
      WriteFile(path, graphics[i].bytes);
      args.push_back(path);
    }
    const ProgramRun run = RunProgram(Python(), args);
    if (run.code == 77) return json();
    EXPECT_EQ(run.code, 0) << run.err;
    return run.code == 0 ? json::parse(run.out) : json();
  }
  VexilRTItem* item_ = nullptr;
};

TEST_F(ImageCorpusTest, ContentIdPicturesOfCorpusMail) {
  const std::string dir = CorpusDir("mail");
  if (dir.empty()) GTEST_SKIP() << "mail corpus absent";
  std::vector<std::string> files;
  for (const char* m : kMessages) files.push_back(dir + "/" + m);
  const std::string db_path = data_.File("mail.nsf");
  ASSERT_EQ(RunQvdb({"create", db_path}).code, 0);
  std::vector<std::string> args = {"import-eml", db_path};
  args.insert(args.end(), files.begin(), files.end());
  const ProgramRun imported = RunQvdb(args);
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::map<std::string, std::string> ids = ImportedNoteIds(imported.out);
  ASSERT_EQ(ids.size(), files.size());
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(db_path.c_str(), &db), NOERROR);

  int pictures = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const ProgramRun read = RunProgram(Python(), {Checker(), "mail", file});
    if (read.code == 77) GTEST_SKIP() << "Python readers absent";
    ASSERT_EQ(read.code, 0) << read.err;
    const json mail = json::parse(read.out);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, static_cast<NOTEID>(std::stoul(ids.at(file), nullptr, 0)), 0, &note),
              NOERROR);
    STATUS status = NOERROR;
    MimeImageNode* packets = ImportMimeImages(note, "Body", nullptr, &status, session_.get(), 0);
    EXPECT_EQ(status, NOERROR);
    ASSERT_NE(packets, nullptr);
    for (const json& part : mail["html"]) {
      ASSERT_EQ(Import(part["text"].get<std::string>(), packets, nullptr), NOERROR);
      const std::vector<Graphic> got = Graphics(StoredBody());
      ASSERT_EQ(got.size(), part["imgs"].size()) << "every img became a graphic";
      const json opened = Opened(got, "mail");
      for (size_t i = 0; i < got.size(); ++i) {
        const std::string src = part["imgs"][i]["src"].get<std::string>();
        ASSERT_EQ(src.compare(0, 4, "cid:"), 0) << src;
        std::string expected;
        for (const json& p : mail["parts"])
          if (p["cid"].is_string() && strcasecmp(p["cid"].get<std::string>().c_str(),
                                                 src.c_str() + 4) == 0)
            expected = Base64DecodeLenient(p["b64"].get<std::string>());
        ASSERT_FALSE(expected.empty()) << "no part holds " << src;
        EXPECT_TRUE(got[i].bytes == expected) << src;
        if (!opened.is_null()) {
          ASSERT_TRUE(opened[i].is_array()) << "Pillow opens the picture of " << src;
          const json& w = part["imgs"][i]["width"];
          const json& h = part["imgs"][i]["height"];
          EXPECT_EQ(got[i].width, w.is_string() ? std::stoi(w.get<std::string>())
                                                : opened[i][0].get<int>());
          EXPECT_EQ(got[i].height, h.is_string() ? std::stoi(h.get<std::string>())
                                                 : opened[i][1].get<int>());
        }
        ++pictures;
      }
    }
    FreeMimeImageNodes(packets);
    NoteClose(note);
  }
  EXPECT_GT(pictures, 0);
  DbClose(db);
}

TEST_F(ImageCorpusTest, CorpusPicturesAsDataUrlsAndPackageEntries) {
  const std::string dir = CorpusDir("mail");
  if (dir.empty()) GTEST_SKIP() << "mail corpus absent";
  std::vector<std::string> pictures;
  std::vector<std::string> types;
  for (const char* m : kMessages) {
    const ProgramRun read = RunProgram(Python(), {Checker(), "mail", dir + "/" + m});
    if (read.code == 77) GTEST_SKIP() << "Python readers absent";
    ASSERT_EQ(read.code, 0) << read.err;
    const json mail = json::parse(read.out);
    for (const json& p : mail["parts"]) {
      pictures.push_back(Base64DecodeLenient(p["b64"].get<std::string>()));
      types.push_back(p["type"].get<std::string>());
    }
  }
  ASSERT_FALSE(pictures.empty());
  // One page of data: URLs, one of package entries.
  std::string data_page = "<html><body>";
  std::string entry_page = "<html><body>";
  zipstorage package(session_.get());
  {
    zipstorage writer(session_.get());
    ASSERT_EQ(writer.Create(0, nullptr), 0);
    for (size_t i = 0; i < pictures.size(); ++i) {
      const std::string& bytes = pictures[i];
      data_page += "<img src='data:" + types[i] + ";base64," +
                   Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size()) +
                   "'>";
      const std::string name = "pictures/p" + std::to_string(i) + ".png";
      ASSERT_EQ(writer.AddFromMemory(name.c_str(), reinterpret_cast<const BYTE*>(bytes.data()),
                                     static_cast<DWORD>(bytes.size()), 1, 1, 0),
                0);
      entry_page += "<p><img src='" + name + "'></p>";
    }
    ASSERT_EQ(writer.Finish(), 0);
    ASSERT_EQ(writer.SaveToFile(data_.File("pictures.zip").c_str()), 0);
  }
  data_page += "</body></html>";
  entry_page += "</body></html>";
  ASSERT_EQ(package.LoadFile(data_.File("pictures.zip").c_str()), 0);
  ASSERT_EQ(package.OpenFromMemory(), 0);
  package.entries = package.ListEntries();
  for (const auto& [what, page, zip] :
       {std::tuple<const char*, std::string, zipstorage*>{"data: URLs", data_page, nullptr},
        {"package entries", entry_page, &package}}) {
    SCOPED_TRACE(what);
    ASSERT_EQ(Import(page, nullptr, zip), NOERROR);
    const std::vector<Graphic> got = Graphics(StoredBody());
    ASSERT_EQ(got.size(), pictures.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].bytes == pictures[i]) << i;
    // Rendered with the pictures inline and imported again: the same bytes.
    const std::string html = RenderInline(StoredBody());
    ASSERT_EQ(Import(html, nullptr, nullptr), NOERROR);
    const std::vector<Graphic> again = Graphics(StoredBody());
    ASSERT_EQ(again.size(), pictures.size()) << html.substr(0, 400);
    for (size_t i = 0; i < again.size(); ++i) EXPECT_TRUE(again[i].bytes == pictures[i]) << i;
  }
}

// The corpus bodies' graphics whose pictures are kept outside the item (an
// image header that states no data and no segments, the picture being the
// shared image resource the graphic's block names), each given a picture of
// the corpus mail (its PNGs, and the JPEGs and GIFs Pillow draws from them)
// of its own: stored behind the graphic as a header and its segments, the
// resource reference of its block left out. Rendered with the pictures
// inline (data: URLs) and imported again, every picture comes back with the
// same bytes, in the order of the body.
TEST_F(ImageCorpusTest, CorpusGraphicsComeBackFromDataUrls) {
  const std::vector<CorpusRichTextItem> items = CorpusRichText();
  const std::string mail = CorpusDir("mail");
  if (items.empty() || mail.empty()) GTEST_SKIP() << "corpus absent";
  const std::string folder = data_.File("pictures");
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  const ProgramRun made =
      RunProgram(Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/corpus_pictures.py", folder,
                            mail + "/stalwart/thirdparty/011.eml", mail + "/stalwart/thirdparty/018.eml"});
  if (made.code == 77) GTEST_SKIP() << "Pillow absent";
  ASSERT_EQ(made.code, 0) << made.err;
  const json pictures = json::parse(made.out);
  ASSERT_FALSE(pictures.empty());
  size_t next = 0;
  int bodies = 0;
  for (const CorpusRichTextItem& corpus : items) {
    std::string filled;
    std::vector<std::string> given;
    bool behind_graphic = false;
    bool own_picture = false;  // inside the block of a graphic given a picture
    for (const HostRecord& r : StoredRecords(corpus.bytes)) {
      if (r.signature == SIG_CD_END) own_picture = false;
      if (own_picture && r.signature == SIG_CD_RESOURCE) continue;
      namespace Header = layout::CDIMAGEHEADER;
      const bool kept_outside = r.signature == SIG_CD_IMAGEHEADER && behind_graphic &&
                                Word(r.bytes, Header::kStoredImageDataSizeAt) == 0 &&
                                Word(r.bytes, Header::kStoredImageDataSizeAt + 2) == 0 &&
                                Word(r.bytes, Header::kStoredSegCountAt) == 0 &&
                                Word(r.bytes, Header::kStoredSegCountAt + 2) == 0;
      behind_graphic = r.signature == SIG_CD_GRAPHIC;
      if (kept_outside) {
        const json& p = pictures[next++ % pictures.size()];
        const std::string type = p["type"].get<std::string>();
        ImageRun how;
        how.type = type == "gif" ? kImageTypeGif : type == "png" ? kImageTypePng : kImageTypeJpeg;
        how.width = static_cast<WORD>(p["width"].get<int>());
        how.height = static_cast<WORD>(p["height"].get<int>());
        given.push_back(ReadFile(folder + "/" + p["name"].get<std::string>()));
        filled += StoredImage(given.back(), how);
        own_picture = true;
        continue;
      }
      filled.append(r.bytes.begin(), r.bytes.end());
      if (r.bytes.size() & 1) filled += '\0';
    }
    if (given.empty()) continue;
    SCOPED_TRACE(corpus.origin);
    ++bodies;
    const std::string html = RenderInline(filled);
    size_t inline_pictures = 0;
    for (size_t at = html.find("src=\"data:image/"); at != std::string::npos;
         at = html.find("src=\"data:image/", at + 1))
      ++inline_pictures;
    EXPECT_EQ(inline_pictures, given.size()) << html.substr(0, 2000);
    ASSERT_EQ(Import(html, nullptr, nullptr), NOERROR);
    std::vector<std::string> back;
    for (const Graphic& g : Graphics(StoredBody()))
      if (!g.bytes.empty()) back.push_back(g.bytes);
    ASSERT_EQ(back.size(), given.size()) << html.substr(0, 2000);
    for (size_t i = 0; i < given.size(); ++i)
      EXPECT_TRUE(back[i] == given[i]) << "picture " << i << " of " << given[i].size() << " bytes";
  }
  // The corpus holds such graphics: the test always checks some.
  EXPECT_GT(bodies, 0);
  EXPECT_GE(next, pictures.size()) << "every picture placed at least once";
}

}  // namespace
}  // namespace qv::testing
