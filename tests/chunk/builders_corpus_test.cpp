// Popups, hypertext links and image maps built through an action context
// into the bodies of the corpus, the way the engine's arms build them
// while it copies an item's records: stored, read back by qvdb dump and
// rendered for html5lib.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "builders/image_map.h"
#include "builders/images.h"
#include "builders/links.h"
#include "chunk_test_support.h"
#include "records/actioncontext.h"
#include "records/layouts.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

// The universal id text of a note: file part then note part, high word first.
std::string UnidText(const UNID& u) {
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", u.File.Innards[1], u.File.Innards[0],
                u.Note.Innards[1], u.Note.Innards[0]);
  return text;
}

// The last record of the first graphic: its END when it is bracketed, else
// the last of the records that follow it as its parts.
RTRecordNode* FirstGraphicEnd(RTRecordList* list) {
  RTRecordNode* g = list->head;
  while (g != nullptr && g->signature != SIG_CD_GRAPHIC) g = g->next;
  if (g == nullptr) return nullptr;
  if (g->prev != nullptr && g->prev->signature == SIG_CD_BEGIN &&
      BeginRecordView(g->prev).signature() == SIG_CD_GRAPHIC) {
    for (RTRecordNode* n = g; n != nullptr; n = n->next)
      if (n->signature == SIG_CD_END && EndRecordView(n).signature() == SIG_CD_GRAPHIC) return n;
    return nullptr;
  }
  RTRecordNode* last = g;
  for (RTRecordNode* n = g->next; n != nullptr; n = n->next) {
    switch (n->signature) {
      case SIG_CD_TEXT:
      case SIG_CD_PARAGRAPH:
      case SIG_CD_PABREFERENCE:
      case SIG_CD_PABDEFINITION:
      case SIG_CD_BEGIN:
      case SIG_CD_END:
      case SIG_CD_MAPELEMENT:
      case SIG_CD_GRAPHIC:
        return last;
      default:
        last = n;
    }
  }
  return last;
}

// The value of Name= on a record line of qvdb dump (0 when not printed).
int FieldOf(const std::string& line, const std::string& name) {
  const size_t at = line.find(" " + name + "=");
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + name.size() + 2);
}

std::string MapLine(const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    if (l.rfind("MAPELEMENT", 0) == 0) return l;
  return "";
}

class BuildersCorpusTest : public ChunkTest {
 protected:
  // One pass over the note's Body as the engine makes it: every record is
  // emitted again; after the first graphic's last record (when want_graphic)
  // or before the first record (a paragraph of its own first), at(ctx)
  // builds; the walk resumes where the builder says. The output replaces
  // the Body.
  void Pass(bool want_graphic, const std::function<void(RTActionContext*)>& at) {
    auto* item = new VexilRTItem(session_.get());
    ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), NOERROR);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    chunk->Exists();
    ASSERT_NE(item->state, nullptr);
    RTRecordList* list = item->state->loadedRecords;
    ASSERT_NE(list, nullptr);
    auto ctx = std::make_unique<RTActionContext>();
    InitActionContext(ctx.get(), session_.get(), item);
    ctx->chunk = chunk;
    ASSERT_EQ(InitRecordBuffer(&ctx->emit), NOERROR);
    bool built = false;
    RTRecordNode* graphic_end = want_graphic ? FirstGraphicEnd(list) : nullptr;
    if (!want_graphic) {
      ASSERT_EQ(EmitRecord(ctx->paragraphRecord, SIG_CD_PARAGRAPH, sizeof ctx->paragraphRecord,
                           &ctx->emit),
                NOERROR);
      ctx->currentNode = list->head;
      ctx->recordCounter = 1;
      at(ctx.get());
      built = true;
    }
    for (RTRecordNode* n = list->head; n != nullptr; n = n->next) {
      ASSERT_EQ(EmitRecord(n->data, n->signature, n->length, &ctx->emit), NOERROR);
      const bool here = want_graphic && n == graphic_end;
      if (built || !here) continue;
      built = true;
      ctx->currentNode = n;
      ctx->recordCounter = n->recordNumber;
      at(ctx.get());
      if (ctx->resumeNode != nullptr) {
        // The builder emitted the records up to the resume record again.
        RTRecordNode* resume = ctx->resumeNode;
        ctx->resumeNode = nullptr;
        ctx->resumeRecord = 0;
        for (; n->next != resume; n = n->next) {
        }
      }
    }
    ASSERT_TRUE(built);
    CloseRecordBuffer(&ctx->emit);
    ItemDelete(note_, "Body", 4);
    ASSERT_EQ(StoreItemRecords(item->state->outputRecords, item), NOERROR);
    FreeRecordBufferHandles(&ctx->emit, 0);
    ctx.reset();
    delete item;
    ASSERT_EQ(NSFNoteUpdate(note_, UPDATE_FORCE), NOERROR);
  }

  std::string Html() {
    VexilRTItem item(session_.get());
    EXPECT_EQ(item.ConnectBackend(note_, "Body", 0), NOERROR);
    char* html = Chunk(&item, "Everything")->GenerateHTML("", "HTML", "", 0);
    std::string out = html != nullptr ? html : "";
    if (html != nullptr) QV_FREE(session_.get(), html);
    return out;
  }

  NOTEID NoteId() {
    NOTEID id = 0;
    NoteGetInfo(note_, _NOTE_ID, &id);
    return id;
  }
};

TEST_F(BuildersCorpusTest, PopupsLinksAndMapsInTheCorpusBodies) {
  const std::string corpus = testing::CorpusDir("notes-cd");
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  // The discussion documents the hypertext links point at.
  const std::string linked = data_.File("discuss.nsf");
  ASSERT_EQ(testing::RunQvdb({"create", linked}).code, 0);
  std::vector<std::string> args = {"import-dxl", linked};
  for (const auto& entry :
       std::filesystem::directory_iterator(corpus + "/dxl/domino-jnx/testV1discuss"))
    args.push_back(entry.path().string());
  const testing::ProgramRun imported = testing::RunQvdb(args);
  ASSERT_EQ(imported.code, 0) << imported.err;
  const testing::ProgramRun listed = testing::RunQvdb({"list", linked});
  ASSERT_EQ(listed.code, 0) << listed.err;
  // The first document's note id (the lines: note id, universal id, class 0x0001 ...).
  NOTEID document = 0;
  {
    std::istringstream in(listed.out);
    std::string line;
    while (document == 0 && std::getline(in, line)) {
      unsigned id = 0, note_class = 0;
      char unid[40] = {};
      if (std::sscanf(line.c_str(), "%x %39s %x", &id, unid, &note_class) == 3 && note_class == 1)
        document = id;
    }
  }
  ASSERT_NE(document, 0u) << listed.out;
  DBHANDLE discussion = NULLHANDLE;
  ASSERT_EQ(DbOpen(linked.c_str(), &discussion), NOERROR);
  ORIGINATORID oid;
  ASSERT_EQ(NoteGetInfoById(discussion, document, &oid, nullptr, nullptr), NOERROR);
  UNID target;
  std::memcpy(&target, &oid, sizeof target);
  DBREPLICAINFO replica;
  ASSERT_EQ(DbGetReplicaInfo(discussion, &replica), NOERROR);
  SessionGlobals* g = Globals();
  g->linkMatchingDatabase = discussion;
  g->linkMatchingReplica.id = replica.ID;

  // Bodies of the corpus with a text and a graphic, a few of them.
  std::vector<std::string> bodies;
  for (const testing::CorpusRichTextItem& c : testing::CorpusRichText()) {
    const std::vector<HostRecord> records = testing::StoredRecords(c.bytes);
    bool graphic = false, text = false;
    for (const HostRecord& r : records) {
      graphic = graphic || r.signature == SIG_CD_GRAPHIC;
      text = text || r.signature == SIG_CD_TEXT;
    }
    if (graphic && text && bodies.size() < 3) bodies.push_back(c.bytes);
  }
  ASSERT_FALSE(bodies.empty());

  const std::string dir = data_.File("pages");
  std::filesystem::create_directory(dir);
  std::vector<std::string> pages;
  for (size_t b = 0; b < bodies.size(); ++b) {
    SCOPED_TRACE("body " + std::to_string(b));
    delete ItemOver(bodies[b]);
    // A popup of each style and a hypertext link at the start, in a paragraph of their own.
    Pass(false, [&](RTActionContext* ctx) {
      EXPECT_EQ(BuildPopup("Hover", "popup one", "Hotspot=Mouseover Style=Highlight", ctx), NOERROR);
      EXPECT_EQ(BuildPopup("Plain", "popup two", "Style=None", ctx), NOERROR);
      EXPECT_EQ(BuildHypertextLink("Discussion", "the topic", document,
                                   "Anchor=top ID=hl1 Title=$1", ctx),
                NOERROR);
    });
    // The last ids of a map the graphic has already (a new map starts at 1).
    const std::string before = MapLine(DumpedRecords(data_.File("chunk.nsf"), NoteId(), "Body"));
    const bool had_map = !before.empty();
    const int base[4] = {had_map ? FieldOf(before, "LastDefaultRegionID") : 1,
                         had_map ? FieldOf(before, "LastRectRegionID") : 1,
                         had_map ? FieldOf(before, "LastCircleRegionID") : 1,
                         had_map ? FieldOf(before, "LastPolyRegionID") : 1};
    // The areas of the first graphic's map, one pass each: the second and
    // later ones join the map the first opened.
    Pass(true, [&](RTActionContext* ctx) {
      EXPECT_EQ(BuildImageMap("rect", "1,2,30,40", "http://example.org/r", nullptr, "_blank", 1, 1,
                              "", ctx),
                NOERROR);
    });
    Pass(true, [&](RTActionContext* ctx) {
      EXPECT_EQ(BuildImageMap("circle", nullptr, "http://example.org/c", nullptr, nullptr, 1, 1,
                              "left=10 top=10 width=20 height=20", ctx),
                NOERROR);
    });
    Pass(true, [&](RTActionContext* ctx) {
      EXPECT_EQ(BuildImageMap("poly", "0,0,40,0,40,40", "http://example.org/p", nullptr, nullptr, 1,
                              1, "", ctx),
                NOERROR);
    });
    Pass(true, [&](RTActionContext* ctx) {
      EXPECT_EQ(BuildImageMap("POLYGON", nullptr, "http://example.org/q", nullptr, nullptr, 1, 1,
                              "NumPoints=3 x1=5 y1=5 x2=25 y2=5 x3=15 y3=25", ctx),
                NOERROR);
    });
    Pass(true, [&](RTActionContext* ctx) {
      EXPECT_EQ(BuildImageMap("rect", "50,50,60,60", "http://example.org/r2", nullptr, nullptr, 1, 1,
                              "", ctx),
                NOERROR);
    });
    Pass(true, [&](RTActionContext* ctx) {
      EXPECT_EQ(BuildImageMap("default", nullptr, "http://example.org/d", nullptr, nullptr, 1, 1, "",
                              ctx),
                NOERROR);
    });

    // What qvdb reads of the stored Body: the records in the order the builders lay them out.
    const std::vector<std::string> lines = DumpedRecords(data_.File("chunk.nsf"), NoteId(), "Body");
    std::string kinds;
    for (const std::string& l : lines) kinds += l.substr(0, l.find(' ')) + " ";
    EXPECT_NE(kinds.find("BEGIN HOTSPOTBEGIN TEXT V4HOTSPOTEND END "), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("BEGIN V5HOTSPOTBEGIN HREF V4HOTSPOTBEGIN LINKEXPORT2 TEXT IDNAME "
                         "V4HOTSPOTEND END "),
              std::string::npos)
        << kinds;
    EXPECT_NE(kinds.find("BEGIN MAPELEMENT BEGIN AREAELEMENT"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("BEGIN AREAELEMENT HREF TARGET END"), std::string::npos) << kinds;
    const std::string map_line = MapLine(lines);
    // Two rectangles, a circle, two polygons and the default area more.
    EXPECT_EQ(FieldOf(map_line, "LastDefaultRegionID"), base[0] + 1) << map_line;
    EXPECT_EQ(FieldOf(map_line, "LastRectRegionID"), base[1] + 2) << map_line;
    EXPECT_EQ(FieldOf(map_line, "LastCircleRegionID"), base[2] + 1) << map_line;
    EXPECT_EQ(FieldOf(map_line, "LastPolyRegionID"), base[3] + 2) << map_line;

    const std::string page = dir + "/body" + std::to_string(b) + ".html";
    testing::WriteFile(page, "<!DOCTYPE html><html><body>" + Html() + "</body></html>");
    pages.push_back(page);
  }
  DbClose(discussion);
  g->linkMatchingDatabase = 0;

  args = {std::string(QV_SOURCE_DIR) + "/tests/chunk/check_graphics.py", "pages"};
  args.insert(args.end(), pages.begin(), pages.end());
  const testing::ProgramRun run = testing::RunProgram(testing::Python(), args);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json read = nlohmann::json::parse(run.out);
  const std::string unid = UnidText(target);
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    const nlohmann::json& p = read[std::filesystem::path(page).filename().string()];
    std::vector<std::string> titles;
    for (const auto& a : p["abbrs"]) titles.push_back(a.value("title", ""));
    EXPECT_NE(std::find(titles.begin(), titles.end(), "popup one"), titles.end()) << p.dump();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "popup two"), titles.end()) << p.dump();
    bool to_document = false;
    for (const auto& a : p["links"]) {
      std::string href = a.value("href", "");
      for (char& c : href) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      to_document = to_document || href.find(unid) != std::string::npos;
    }
    EXPECT_TRUE(to_document) << unid << " " << p["links"].dump();
    std::vector<std::pair<std::string, std::string>> areas;
    for (const auto& a : p["areas"]) areas.emplace_back(a.value("shape", ""), a.value("coords", ""));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"rect", "1,2,30,40"},       {"circle", "20,20,10"}, {"poly", "0,0,40,0,40,40"},
        {"poly", "5,5,25,5,15,25"},  {"rect", "50,50,60,60"}, {"default", ""}};
    for (const auto& e : expected)
      EXPECT_NE(std::find(areas.begin(), areas.end(), e), areas.end())
          << e.first << " " << e.second << " " << p["areas"].dump();
  }
}

}  // namespace
}  // namespace qv::chunk_test
