// Rebuilding calls: the record clean-up before action 49, the resume range
// of a definition without target, every corpus body rebuilt twice, the pad
// bytes of rebuilt bodies, and damaged records walked under the sanitizers.
#include <functional>
#include <string>
#include <vector>

#include "chunk/walk.h"
#include "chunk_test_support.h"
#include "core/tracked.h"
#include "records/emitter.h"

namespace qv::chunk_test {
namespace {

std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
const std::string kEmpty = "TEXT FontID=0x0A000001\n";
const std::string kBegin = "HTMLBEGIN\n";
const std::string kEnd = "HTMLEND\n";
const std::string kTextBegin = "BEGIN Signature=0xFF85\n";
const std::string kTextEnd = "END Signature=0xFF85\n";
const std::string kColor = "COLOR\n";
const std::string kPar = "PARAGRAPH\n";

// What the clean-up leaves, as signatures and lengths.
std::vector<std::pair<WORD, DWORD>> Shape(const RTRecordList* list) {
  std::vector<std::pair<WORD, DWORD>> out;
  for (const RTRecordNode* n = list->head; n != nullptr; n = n->next)
    out.emplace_back(n->signature, n->length);
  return out;
}

TEST_F(ChunkTest, RecordCleanUpRemovesEmptySpansAndSurplusEmptyText) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    int auto_merge;
  };
  const Case cases[] = {
      {"span begin after a begin", kBegin + Text("a") + kBegin + Text("b") + kEnd,
       kBegin + Text("a") + Text("b") + kEnd, 0},
      {"span begin last", Text("a") + kBegin, Text("a"), 0},
      {"begin then end", Text("a") + kBegin + kEnd + Text("b"), Text("a") + Text("b"), 0},
      {"begin, empty text and end", kPar + kBegin + kEmpty + kEnd + kPar, kPar + kEmpty + kPar, 0},
      {"begin and empty text at the end", kPar + kBegin + kEmpty, kPar + kEmpty, 0},
      {"end outside a span", Text("a") + kEnd + Text("b"), Text("a") + Text("b"), 0},
      {"span kept", kBegin + Text("a") + kEnd, kBegin + Text("a") + kEnd, 0},
      {"two empty text records", kPar + kEmpty + kEmpty + kPar, kPar + kEmpty + kPar, 0},
      {"empty text before text", kEmpty + Text("a"), Text("a"), 0},
      {"empty text after text", Text("a") + kEmpty + kPar, Text("a") + kPar, 0},
      {"merge group after text", Text("a") + kTextBegin + kEmpty + kColor + kTextEnd + kPar,
       Text("a") + kPar, 1},
      {"merge group before text", kPar + kTextBegin + kEmpty + kColor + kTextEnd + Text("b"),
       kPar + Text("b"), 1},
      {"merge group alone", kPar + kTextBegin + kEmpty + kColor + kTextEnd + kPar,
       kPar + kTextBegin + kEmpty + kColor + kTextEnd + kPar, 1},
      {"merge group with merging off", Text("a") + kTextBegin + kEmpty + kColor + kTextEnd + kPar,
       Text("a") + kTextBegin + kEmpty + kColor + kTextEnd + kPar, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(c.in));
    RTRecordList* list = LoadItemRecords(item, nullptr, 0, 0, nullptr);
    ASSERT_NE(list, nullptr);
    CleanUpTextRecords(session_.get(), list, c.auto_merge);
    VexilRTItem* expected_item = ItemOver(Encode(c.out));
    RTRecordList* expected = LoadItemRecords(expected_item, nullptr, 0, 0, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(Shape(list), Shape(expected));
    // The list is whole again: links both ways and the tail.
    const RTRecordNode* last = nullptr;
    for (const RTRecordNode* n = list->head; n != nullptr; n = n->next) {
      EXPECT_EQ(n->prev, last);
      last = n;
    }
    if (list->tail != nullptr) {
      EXPECT_EQ(list->tail, last);
    }
    FreeItemRecords(session_.get(), list);
    QV_FREE(session_.get(), list);
    FreeItemRecords(session_.get(), expected);
    QV_FREE(session_.get(), expected);
  }
}

TEST_F(ChunkTest, DefinitionWithoutTargetStoresWhatARebuildOfEverythingStores) {
  const std::string body = Encode(
      "PABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\nPABREFERENCE PABID=1\n" +
      Text("before") + kPar + "TABLEBEGIN\nTABLECELL Row=0 Column=0\n" + Text("cell") +
      "TABLEEND\n" + kPar + Text("after"));
  VexilRTItem* everything_item = ItemOver(body);
  EXPECT_EQ(RunChunkAction(Chunk(everything_item, "Everything"), kActionCleanUpRecords, 0, 0, 0,
                           0, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  const std::string by_everything = StoredBody();
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Table 2");
  EXPECT_EQ(RunChunkAction(chunk, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr),
            NOERROR);
  EXPECT_EQ(StoredBody(), by_everything);
  EXPECT_EQ(Signatures(by_everything), Signatures(body));
}

// The text of every non-empty text record, in order.
std::vector<std::string> Texts(const std::string& stored) {
  std::vector<std::string> out;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      out.emplace_back(r.bytes.begin() + 8, r.bytes.end());
  return out;
}

TEST_F(ChunkTest, EveryCorpusBodyRebuildsKeepingItsTextAndASecondRebuildChangesNothing) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  int rebuilt = 0;
  for (const testing::CorpusRichTextItem& body : corpus) {
    SCOPED_TRACE(body.origin);
    VexilRTItem* item = ItemOver(body.bytes);
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(RunChunkAction(chunk, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr),
              NOERROR);
    const std::string once = StoredBody();
    EXPECT_EQ(Texts(once), Texts(before));
    ASSERT_EQ(RunChunkAction(chunk, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr),
              NOERROR);
    EXPECT_EQ(StoredBody(), once);
    ++rebuilt;
    delete item;
  }
  EXPECT_EQ(rebuilt, static_cast<int>(corpus.size()));
}

// Offsets of the pad bytes behind odd-length records of a stored run that
// are not 0 (the walk is the one StoredRecords makes).
std::vector<std::size_t> NonZeroPads(const std::string& run) {
  std::vector<std::size_t> out;
  std::size_t at = 0;
  for (const testing::HostRecord& r : testing::StoredRecords(run)) {
    at += r.bytes.size();
    if ((r.bytes.size() & 1) != 0) {
      if (at < run.size() && run[at] != 0) out.push_back(at);
      ++at;
    }
  }
  return out;
}

// Corpus bodies hold leftover bytes (text of earlier records) in the pad
// byte behind some odd-length records; every edit that rebuilds the item
// stores 0 there, so no stale byte is carried from a loaded value into the
// saved one.
TEST_F(ChunkTest, EveryCorpusBodyRebuiltAndSavedHasZeroPadBytes) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  struct Edit {
    const char* name;
    std::function<STATUS(VexilRTChunk*)> run;
  };
  const Edit edits[] = {
      {"record clean-up",
       [](VexilRTChunk* c) {
         return RunChunkAction(c, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                               nullptr);
       }},
      {"AppendText", [](VexilRTChunk* c) { return STATUS(c->AppendText("x", 1, nullptr)); }},
      {"AppendNewLines", [](VexilRTChunk* c) { return STATUS(c->AppendNewLines(1, 1)); }},
  };
  int stale_pads = 0;
  for (const testing::CorpusRichTextItem& body : corpus) {
    stale_pads += static_cast<int>(NonZeroPads(body.bytes).size());
    for (const Edit& edit : edits) {
      SCOPED_TRACE(body.origin + " " + edit.name);
      VexilRTItem* item = ItemOver(body.bytes);
      EXPECT_EQ(edit.run(Chunk(item, "Everything")), NOERROR);
      EXPECT_EQ(item->Save(), NOERROR);
      EXPECT_EQ(NonZeroPads(StoredBody()), std::vector<std::size_t>{});
      delete item;
    }
  }
  // The corpus does hold stale pad bytes for the rebuild to drop.
  EXPECT_GT(stale_pads, 0);
}

TEST_F(ChunkTest, CorpusTablesGraphicsAndDoclinksAreFoundWhereAPlainCountFindsThem) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  int bodies_with_tables = 0, doclinks = 0, graphics = 0;
  for (const testing::CorpusRichTextItem& body : corpus) {
    SCOPED_TRACE(body.origin);
    VexilRTItem* item = ItemOver(body.bytes);
    ASSERT_EQ(Chunk(item, "Everything")->Exists(), 1);
    const RTRecordList* list = item->state->loadedRecords;
    ASSERT_NE(list, nullptr);
    const std::vector<TableSpan> spans = TopLevelTableSpans(list);
    const std::vector<DWORD> tables = TopLevelTables(list);
    DWORD graphic_count = 0, doclink_count = 0, first_doclink = 0;
    DWORD number = 0;
    for (const RTRecordNode* n = list->head; n != nullptr; n = n->next) {
      ++number;
      if (n->signature == SIG_CD_GRAPHIC) ++graphic_count;
      if (n->signature == 0xFF92 || n->signature == 0xFF91) {
        // A link in a BEGIN group starts at its BEGIN.
        WORD named = 0;
        const RTRecordNode* p = n->prev;
        if (p != nullptr && p->signature == SIG_CD_BEGIN && p->length >= 6)
          std::memcpy(&named, p->data + 4, 2);
        if (doclink_count++ == 0) first_doclink = named == n->signature ? number - 1 : number;
      }
    }
    char definition[32];
    for (DWORD k = 1; k <= tables.size() + 1; ++k) {
      std::snprintf(definition, sizeof definition, "Table %u", static_cast<unsigned>(k));
      VexilRTChunk* chunk = Chunk(item, definition);
      const DWORD expected = k <= tables.size() ? tables[k - 1] : 0;
      EXPECT_EQ(Enumerate(chunk, kSubActionExists).first, expected) << definition;
      // A table runs from its first record to the table end that closes it.
      if (k <= spans.size() && spans[k - 1].last != 0) {
        EXPECT_EQ(Enumerate(chunk, kSubActionRange),
                  std::make_pair(spans[k - 1].first, spans[k - 1].last))
            << definition;
      }
    }
    std::snprintf(definition, sizeof definition, "Graphic %u", static_cast<unsigned>(graphic_count));
    if (graphic_count > 0) {
      EXPECT_EQ(Chunk(item, definition)->Exists(), 1) << definition;
    }
    std::snprintf(definition, sizeof definition, "Graphic %u",
                  static_cast<unsigned>(graphic_count + 1));
    EXPECT_EQ(Chunk(item, definition)->Exists(), 0) << definition;
    EXPECT_EQ(Enumerate(Chunk(item, "Doclink 1"), kSubActionExists).first, first_doclink);
    bodies_with_tables += tables.size() >= 2 ? 1 : 0;
    doclinks += doclink_count != 0;
    graphics += graphic_count >= 2;
    delete item;
  }
  EXPECT_GT(bodies_with_tables, 0);
  EXPECT_GT(doclinks, 0);
  EXPECT_GT(graphics, 0);
}

TEST_F(ChunkTest, RecordsTooShortForTheirFieldsAreWalkedWithoutReadingPastThem) {
  VexilRTItem* item = ItemOver(Encode(kPar + Text("a") + kPar + Text("b")));
  VexilRTChunk* everything = Chunk(item, "Everything");
  ASSERT_EQ(everything->Exists(), 1);
  RTRecordList* list = item->state->loadedRecords;
  // Records of exactly their own size, put after the first text record:
  // a paragraph definition of 2,000 bytes, a text record of 4 bytes, a
  // BEGIN of 5 bytes and a V4 hotspot begin of 6 bytes.
  struct Damaged {
    WORD signature;
    DWORD length;
  };
  const Damaged damaged[] = {{SIG_CD_PABDEFINITION, 2000}, {SIG_CD_TEXT, 4}, {SIG_CD_BEGIN, 5},
                             {SIG_CD_V4HOTSPOTBEGIN, 6},  {SIG_CD_PABREFERENCE, 3}, {0xFF68, 5}};
  std::vector<std::vector<char>> buffers;
  RTRecordNode* at = list->head->next;
  for (const Damaged& d : damaged) {
    buffers.emplace_back(d.length, '\x01');
    auto* node = new RTRecordNode();
    node->signature = d.signature;
    node->length = d.length;
    node->data = buffers.back().data();
    std::memcpy(node->data, &d.signature, 2);
    node->next = at->next;
    node->prev = at;
    at->next->prev = node;
    at->next = node;
    at = node;
  }
  for (const char* definition : {"Everything", "Table 1", "Text 3", "NonBlankText 2", "Hotspot 1",
                                 "Button 1", "Graphic 1", "Record 5", "URLLink 1", "Popup 1"})
    Chunk(item, definition)->Exists();
  EXPECT_EQ(Enumerate(Chunk(item, "Record *"), kSubActionRange).second, 10u);
  // The definition kept as the default is cut to the 92 bytes it holds.
  // (The rebuild itself may refuse the damaged records; nothing is read
  // past them either way.)
  RunChunkAction(everything, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Take the test's nodes out again before the item frees its list.
  list = item->state->loadedRecords;
  for (RTRecordNode* n = list->head; n != nullptr;) {
    RTRecordNode* next = n->next;
    for (const std::vector<char>& b : buffers) {
      if (n->data == b.data()) {
        RemoveListNode(session_.get(), list, n);
        break;
      }
    }
    n = next;
  }
}

}  // namespace
}  // namespace qv::chunk_test
