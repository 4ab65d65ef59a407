// What the generators deliver: every corpus body as a MIME part equals the
// renderer's own output on a record prepared the same way; targets render
// in item order; a sub-definition's continued renders and closing render
// equal one full render; a large part spills into one attachment; the
// in-place conversions.
#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chunk/generate.h"
#include "chunk_test_support.h"
#include "generate_support.h"
#include "core/tracked.h"
#include "render/sink/sink.h"
#include "render/stream.h"
#include "session/xmlprops.h"

namespace qv::chunk_test {
namespace {

std::string ReadAll(std::FILE* f) {
  std::string out;
  std::fflush(f);
  std::rewind(f);
  char piece[4096];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) out.append(piece, n);
  return out;
}

// A stream the test owns.
struct TempStream {
  std::FILE* f = std::tmpfile();
  ~TempStream() {
    if (f != nullptr) std::fclose(f);
  }
  std::string Text() const { return ReadAll(f); }
};

RTRecordNode* NodeAt(const RTRecordList* list, DWORD number) {
  RTRecordNode* n = list->head;
  for (DWORD i = 1; n != nullptr && i < number; ++i) n = n->next;
  return n;
}

RTRecordNode* Tail(const RTRecordList* list) {
  RTRecordNode* n = list->head;
  while (n != nullptr && n->next != nullptr) n = n->next;
  return n;
}

STATUS CollectAttachment(const BYTE* bytes, DWORD length, void* context) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), length);
  return NOERROR;
}

class GenerateOutputTest : public ChunkTest {
 protected:
  // The renderer called directly on a record prepared as the generator
  // prepares it (same switches, same option text, "<html>" first), over
  // the runs [first, last] one after the other, into the stream.
  std::string Direct(VexilRTItem* item, VexilRTChunk* chunk, GeneratorKind kind, int mime,
                     const char* options,
                     const std::vector<std::pair<RTRecordNode*, RTRecordNode*>>& runs,
                     std::FILE* f, int mode = kRenderFull) {
    LSXLsiSession* s = session_.get();
    auto* p = static_cast<XMLProperties*>(QV_ALLOC(s, sizeof(XMLProperties), 1));
    new (p) XMLProperties();
    p->session = s;
    SetGeneratorPresets(p, kind, mime);
    EXPECT_EQ(s->PreprocessXMLProperties(p, 0, mime, "HTML", options, 0, 1, nullptr), 0);
    p->item = item;
    p->chunk = chunk;
    // The database's replica id, as the generation walk reads it (unnamed
    // image maps are named by it).
    if (item->databaseHandle != NULLHANDLE) DbGetReplicaInfo(item->databaseHandle, &p->replica_info);
    p->mime_output = mime;
    p->mime_part_mode = kind == GeneratorKind::kMimePart ? 1 : 0;
    p->part_number = p->sink.spill_id = 2;
    p->output_file = f;
    std::vector<char> buffer(kMainOutputSize);
    p->output_buffer = buffer.data();
    p->output_capacity = kMainOutputSize;
    p->output_cursor = buffer.data();
    AppendOutputText(p, kMainCursor, "<html>");
    // The item's paragraph definitions in record order, from entry 1, as the
    // generation walk collects them for the paragraph blocks.
    p->item_definitions = static_cast<RTRecordNode**>(
        QV_ALLOC(s, kItemDefinitionSlots * sizeof(RTRecordNode*), 1));
    for (RTRecordNode* n = item->state->loadedRecords != nullptr ? item->state->loadedRecords->head
                                                                 : nullptr;
         n != nullptr && p->item_definition_count + 1 < kItemDefinitionSlots; n = n->next) {
      if (n->signature == SIG_CD_PABDEFINITION) p->item_definitions[++p->item_definition_count] = n;
    }
    for (const auto& run : runs) {
      p->current_node = run.first;
      p->last_node = run.second;
      EXPECT_EQ(PrXMLStr(p, 0, 0, mode), 0);
    }
    if (mode == kRenderContinued) {
      EXPECT_EQ(PrXMLStr(p, 0, 0, kRenderClosing), 0);
    }
    FlushOutputNow(p, 0);
    s->CleanupXMLProperties(p);
    QV_FREE(s, p);
    return ReadAll(f);
  }

  // GenerateHTMLToMime of the whole chunk into a stream (MIME flag 1,
  // part 2).
  std::string MimeToStream(VexilRTChunk* chunk, const char* generation, const char* options) {
    TempStream out;
    DWORD length = 0;
    char name[kSpillNameSize] = "x";
    int icons[4] = {};
    int passed = 7;
    chunk->GenerateHTMLToMime(0, 1, generation, options, 0, nullptr, &length, 2, name, out.f,
                              nullptr, nullptr, nullptr, nullptr, icons, &passed, nullptr,
                              nullptr, 0);
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(passed, 7);
    return out.Text();
  }

  std::vector<std::string> SpillFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, "$MIME_PART_", 11) == 0) names.push_back(e->d_name);
      }
      closedir(d);
    }
    return names;
  }

  // The bytes of the note's only attachment ("" when it has none).
  std::string Attachment(NOTEHANDLE note) {
    BLOCKID item, value, next;
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length) != NOERROR) return "";
    std::string bytes;
    EXPECT_EQ(AttachExtractWithCallback(note, item, nullptr, 0, CollectAttachment, &bytes),
              NOERROR);
    EXPECT_NE(NSFItemInfoNext(note, item, "$FILE", 5, &next, &type, &value, &length), NOERROR)
        << "one attachment only";
    return bytes;
  }

  // The largest corpus run, twice.
  std::string LargeBody() {
    const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
    const testing::CorpusRichTextItem* largest = nullptr;
    for (const auto& c : corpus)
      if (largest == nullptr || c.bytes.size() > largest->bytes.size()) largest = &c;
    return largest != nullptr ? largest->bytes + largest->bytes : std::string();
  }
};

TEST_F(GenerateOutputTest, EveryCorpusBodyAsAMimePartIsWhatTheRendererWrites) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  const char* options = "AddNewlines=No";
  for (const auto& body : corpus) {
    SCOPED_TRACE(body.origin);
    VexilRTItem* item = ItemOver(body.bytes);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    const std::string generated = MimeToStream(chunk, "HTML", options);
    const RTRecordList* list = item->state->loadedRecords;
    ASSERT_NE(list, nullptr);
    TempStream direct;
    EXPECT_EQ(generated, Direct(item, chunk, GeneratorKind::kMimePart, 1, options,
                                {{list->head, Tail(list)}}, direct.f));
    EXPECT_EQ(generated.rfind("<html>", 0), 0u);
    const std::string plain = MimeToStream(chunk, "Plain Text", options);
    EXPECT_NE(plain.rfind("<html>", 0), 0u);
    delete item;
  }
}

TEST_F(GenerateOutputTest, TheDemoMemoTableIsOneTableOfTwoRowsOfTwoCells) {
  VexilRTItem* item = MailBoxMemo();
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const std::string html = MimeToStream(chunk, "HTML", "");
  char dir_template[] = "/tmp/qv_demo_table_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  testing::WriteFile(dir + "/memo.html", html);
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const testing::ProgramRun run = testing::RunProgram(
      python, {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "tables-many", dir});
  std::filesystem::remove_all(dir);
  delete item;
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json page = nlohmann::json::parse(run.out)["memo.html"];
  EXPECT_TRUE(page["errors"].empty()) << page["errors"].dump();
  ASSERT_EQ(page["tables"].size(), 1u) << html;
  EXPECT_EQ(page["tables"][0]["rows"],
            nlohmann::json::parse(R"([["Region", "Sales"], ["North", "1,234"]])"));
}

TEST_F(GenerateOutputTest, TargetsRenderInItemOrderAndASubDefinitionAsAFullRender) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  const char* options = "AddNewlines=No";
  int with_two_tables = 0;
  for (const auto& body : corpus) {
    VexilRTItem* item = ItemOver(body.bytes);
    VexilRTChunk* everything = Chunk(item, "Everything");
    // Loads the records.
    everything->Exists();
    const RTRecordList* list = item->state->loadedRecords;
    ASSERT_NE(list, nullptr);
    const std::vector<TableSpan> tables = TopLevelTableSpans(list);
    if (tables.size() < 2) {
      delete item;
      continue;
    }
    SCOPED_TRACE(body.origin);
    ++with_two_tables;
    const std::pair<RTRecordNode*, RTRecordNode*> first{NodeAt(list, tables[0].first),
                                                        NodeAt(list, tables[0].last)};
    const std::pair<RTRecordNode*, RTRecordNode*> second{NodeAt(list, tables[1].first),
                                                         NodeAt(list, tables[1].last)};
    // Two targets: two renders into one output, in item order.
    VexilRTChunk* both = Chunk(item, "Table 1-2");
    TempStream generated;
    EXPECT_EQ(both->GenerateHTML("", "HTML", options, 0, nullptr, generated.f, nullptr, nullptr),
              nullptr);
    TempStream direct;
    EXPECT_EQ(generated.Text(),
              Direct(item, both, GeneratorKind::kHtml, 0, options, {first, second}, direct.f));
    // "Table 2" as a sub-definition (continued renders and the closing
    // render) and as the chunk's own definition (one full render).
    TempStream by_sub, by_chunk, by_direct;
    everything->GenerateHTML("Table 2", "HTML", options, 0, nullptr, by_sub.f, nullptr, nullptr);
    Chunk(item, "Table 2")->GenerateHTML("", "HTML", options, 0, nullptr, by_chunk.f, nullptr,
                                         nullptr);
    EXPECT_EQ(by_sub.Text(), by_chunk.Text());
    EXPECT_EQ(by_chunk.Text(),
              Direct(item, both, GeneratorKind::kHtml, 0, options, {second}, by_direct.f));
    delete item;
  }
  EXPECT_GT(with_two_tables, 0);
}

TEST_F(GenerateOutputTest, ALargePartSpillsIntoOneAttachment) {
  const std::string body = LargeBody();
  if (body.empty()) GTEST_SKIP() << "corpus absent";
  const std::string temp = data_.File("temp");
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  data_.WriteIni({"QuorvantaTempDirectory=" + temp});
  const char* options = "AddNewlines=No";
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const std::string file_form = MimeToStream(chunk, "HTML", options);
  ASSERT_GT(file_form.size(), kMainOutputSize);

  // Without a stream: one attachment, named in the buffer and in the
  // "ActOnText" stream, with the stream form's bytes; no file stays.
  session_->CreateCachedStuff(64, "ActOnText");
  std::vector<char> buffer(kMainOutputSize);
  DWORD length = kMainOutputSize;
  char name[kSpillNameSize] = {};
  int icons[4] = {};
  chunk->GenerateHTMLToMime(0, 1, "HTML", options, 0, buffer.data(), &length, 2, name, nullptr,
                            nullptr, nullptr, nullptr, nullptr, icons, nullptr, nullptr, nullptr,
                            0);
  EXPECT_EQ(chunk->status, NOERROR);
  EXPECT_EQ(std::string(name).rfind("$MIME_PART_00000002", 0), 0u) << name;
  EXPECT_EQ(Attachment(note_), file_form);
  bool named = false;
  for (cachedstuff_info* n = session_->GetNextCache("ActOnText", nullptr); n != nullptr;
       n = session_->GetNextCache("ActOnText", n)) {
    if (n->kind == 1 && std::string(n->data) == name) named = true;
  }
  EXPECT_TRUE(named);
  EXPECT_TRUE(SpillFilesIn(temp).empty());
  session_->CleanUpCachedStuff("ActOnText");

  // A failed attachment: no name, the status, no file left.
  VexilRTItem* again = ItemOver(body);
  VexilRTChunk* failing = Chunk(again, "Everything");
  std::memset(name, 'x', sizeof name);
  length = kMainOutputSize;
  PlatformFailNextItemAppends(1);
  failing->GenerateHTMLToMime(0, 1, "HTML", options, 0, buffer.data(), &length, 2, name, nullptr,
                              nullptr, nullptr, nullptr, nullptr, icons, nullptr, nullptr,
                              nullptr, 0);
  PlatformFailNextItemAppends(0);
  EXPECT_NE(failing->status, NOERROR);
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(Attachment(note_), "");
  EXPECT_TRUE(SpillFilesIn(temp).empty());

  // With an ActOnText callback the pieces join to the stream form.
  VexilRTItem* third = ItemOver(body);
  VexilRTChunk* evented = Chunk(third, "Everything");
  EventText().clear();
  length = kMainOutputSize;
  evented->GenerateHTMLToMime(0, 1, "HTML", "AddNewlines=No OutputToEvent=Yes OutputAllToEvent=Yes",
                              0, buffer.data(), &length, 2, name, nullptr, nullptr, nullptr,
                              CollectEvent, nullptr, icons, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(EventText(), file_form);
  EXPECT_TRUE(SpillFilesIn(temp).empty());
}

TEST_F(GenerateOutputTest, APartThatFitsStaysInTheBuffer) {
  VexilRTItem* item = ItemOver(Encode(SmallBody()));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  const std::string file_form = MimeToStream(chunk, "HTML", "");
  std::vector<char> buffer(kMainOutputSize);
  DWORD length = kMainOutputSize;
  char name[kSpillNameSize];
  std::memset(name, 'x', sizeof name);
  int icons[4] = {1, 0, 1, 0};
  int passed = 42;
  chunk->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &length, 1, name, nullptr,
                            nullptr, nullptr, nullptr, nullptr, icons, &passed, nullptr, nullptr,
                            0);
  EXPECT_EQ(std::string(name, 8), std::string(8, '\0'));
  // The stream gets LF line ends where the buffer holds CR LF.
  std::string reduced(buffer.data(), length);
  for (size_t at; (at = reduced.find("\r\n")) != std::string::npos;) reduced.erase(at, 1);
  EXPECT_EQ(reduced, file_form);
  EXPECT_EQ(length, std::strlen(buffer.data()));
  EXPECT_EQ(icons[0], 1);
  EXPECT_EQ(icons[2], 1);
  EXPECT_EQ(passed, 42);
  EXPECT_EQ(chunk->context->renderOptions, nullptr);
}

// Only the first byte of the caller's buffer is cleared: every writer ends
// its text with a NUL, so a buffer full of stale bytes gives the same part
// as a clean one (length, bytes and terminator).
TEST_F(GenerateOutputTest, StaleBytesInTheCallersBufferChangeNothing) {
  std::vector<std::string> bodies = {Encode(SmallBody())};
  for (const auto& c : testing::CorpusRichText()) bodies.push_back(c.bytes);
  for (const char* kind : {"HTML", "Plain Text"}) {
    for (const auto& body : bodies) {
      SCOPED_TRACE(kind);
      VexilRTItem* item = ItemOver(body);
      VexilRTChunk* chunk = Chunk(item, "Everything");
      std::string parts[2];
      for (int stale = 0; stale < 2; ++stale) {
        std::vector<char> buffer(kMainOutputSize, stale != 0 ? 'x' : '\0');
        DWORD length = kMainOutputSize;
        char name[kSpillNameSize] = {};
        int icons[4] = {};
        chunk->GenerateHTMLToMime(0, 1, kind, "", 0, buffer.data(), &length, 1, name, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, icons, nullptr, nullptr,
                                  nullptr, 0);
        ASSERT_LT(length, kMainOutputSize);
        if (name[0] == '\0') EXPECT_EQ(buffer[length], '\0');
        parts[stale] = std::string(buffer.data(), name[0] == '\0' ? length : 0);
      }
      delete item;
      EXPECT_EQ(parts[1], parts[0]);
    }
  }
}

TEST_F(GenerateOutputTest, InPlaceConversionByDesignToHtml) {
  const std::string body = Encode(SmallBody());
  // What the HTML of the targets is.
  VexilRTItem* reference = ItemOver(body);
  // Pass-through records hold the text as the renderer wrote it, without
  // the sink's line cutting.
  char* html = Chunk(reference, "Everything")->GenerateHTML("", "HTML", "AddNewlines=No", 0);
  ASSERT_NE(html, nullptr);
  const std::string generated(html);
  QV_FREE(session_.get(), html);
  const std::vector<WORD> original = Signatures(body);

  struct Case {
    const char* options;
    int kind;  // 0 unchanged, 1 replaced, 2 kept and added
  };
  const Case cases[] = {
      {"AddNewlines=No", 0},
      {"DesignToHTML=No AddNewlines=No", 0},
      {"DesignToHTML=inline AddNewlines=No", 1},
      {"DesignToHTML=Yes AddNewlines=No", 1},
      {"DesignToHTML=INLINE AddNewlines=No", 1},
      {"DesignToHTML=x AddNewlines=No", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    VexilRTItem* item = ItemOver(body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->GenerateHTMLForDesignInPlace(c.options, 0), 0);
    const std::string stored = StoredBody();
    if (c.kind == 0) {
      EXPECT_EQ(stored, body);
      continue;
    }
    const std::vector<HostRecord> records = testing::StoredRecords(stored);
    size_t first_added = 0;  // where the pass-through part begins
    if (c.kind == 2) {
      // Every record stays, in its place; its definitions hidden from the web.
      ASSERT_GT(records.size(), original.size());
      for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_EQ(records[i].signature, original[i]) << i;
        if (records[i].signature != SIG_CD_PABDEFINITION) continue;
        WORD flags2 = 0;
        std::memcpy(&flags2, records[i].bytes.data() + 68, 2);
        EXPECT_EQ(flags2 & 1, 1) << i;
      }
      first_added = original.size();
    }
    std::string text;
    bool in_html = false;
    for (size_t i = first_added; i < records.size(); ++i) {
      const HostRecord& r = records[i];
      if (r.signature == SIG_CD_HTMLBEGIN) in_html = true;
      if (r.signature == SIG_CD_HTMLEND) in_html = false;
      if (r.signature != SIG_CD_TEXT) continue;
      if (in_html) {
        text.append(reinterpret_cast<const char*>(r.bytes.data()) + 8, r.bytes.size() - 8);
      } else {
        EXPECT_EQ(r.bytes.size(), 8u) << "no text of the target outside the HTML";
      }
    }
    EXPECT_EQ(text, generated);
  }
  // The pass follows the call's own DesignToHTML=, also on a session-wide
  // record made without one.
  char* cached = Chunk(reference, "Everything")->GenerateHTML("", "HTML", "CacheContext=Yes", 0);
  QV_FREE(session_.get(), cached);
  ASSERT_NE(Globals()->sessionRenderOptions, nullptr);
  VexilRTItem* item = ItemOver(body);
  Chunk(item, "Everything")->ConvertInPlaceToHTML(nullptr);
  const std::vector<WORD> converted = Signatures(StoredBody());
  EXPECT_NE(std::find(converted.begin(), converted.end(), SIG_CD_HTMLBEGIN), converted.end());
  EXPECT_NE(item->state->loadedRecords, nullptr);
}

}  // namespace
}  // namespace qv::chunk_test
