// The row and sort methods of a chunk on small built tables and on the
// corpus bodies: where a row copy lands and what it holds, the sort orders
// with title rows and secondary keys, and the refusals that leave the item
// as it was.
#include <algorithm>
#include <string>
#include <vector>

#include "chunk_test_support.h"

namespace qv::chunk_test {
namespace {

std::string Text(const std::string& t) { return "TEXT FontID=0x0A000001 \"" + t + "\"\n"; }

std::string Paragraphs(const std::vector<std::string>& texts) {
  std::string body;
  for (const std::string& t : texts) body += "PARAGRAPH\n" + Text(t);
  return body;
}

// A table of one row per entry, between a paragraph "before" and "after".
std::string Rows(const std::vector<std::vector<std::string>>& rows) {
  std::string body = "PARAGRAPH\n" + Text("before") + "TABLEBEGIN LeftMargin=1440\n";
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      body += "TABLECELL Row=" + std::to_string(r) + " Column=" + std::to_string(c) +
              " LeftMargin=" + std::to_string(1440 * (c + 1)) +
              " RightMargin=" + std::to_string(1440 * (c + 2)) + "\nPARAGRAPH\n";
      if (!rows[r][c].empty()) body += Text(rows[r][c]);
    }
  return body + "TABLEEND\nPARAGRAPH\n" + Text("after");
}

// The texts of the stored body between "before" and "after" (all of them
// when the body has no such frame).
std::vector<std::string> InnerTexts(const std::string& stored) {
  std::vector<std::string> texts;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      texts.emplace_back(r.bytes.begin() + 8, r.bytes.end());
  if (texts.size() >= 2 && texts.front() == "before" && texts.back() == "after") {
    texts.erase(texts.begin());
    texts.pop_back();
  }
  return texts;
}

using Texts = std::vector<std::string>;
const std::vector<std::vector<std::string>> kThreeRows = {{"a", "1"}, {"b", "2"}, {"c", "3"}};

class RowsSortTest : public ChunkTest {};

TEST_F(RowsSortTest, RowCopiesLandWhereTheMethodAndChunkSay) {
  struct Case {
    const char* name;
    const char* definition;
    bool insert;
    int copy;
    WORD row;
    const char* t1;
    const char* t2;
    Texts expected;
  };
  const Case cases[] = {
      {"append on table, row 0 reads as 1", "Table 1", false, 1, 0, nullptr, nullptr,
       {"a", "1", "b", "2", "c", "3", "a", "1"}},
      {"append on table, last row", "Table 1", false, 1, 3, nullptr, nullptr,
       {"a", "1", "b", "2", "c", "3", "c", "3"}},
      {"insert on table goes before the row", "Table 1", true, 1, 2, nullptr, nullptr,
       {"a", "1", "b", "2", "b", "2", "c", "3"}},
      {"insert on a row", "Table 1; Row 3", true, 1, 0, nullptr, nullptr,
       {"a", "1", "b", "2", "c", "3", "c", "3"}},
      {"append on a row goes after it", "Table 1; Row 1", false, 1, 0, nullptr, nullptr,
       {"a", "1", "a", "1", "b", "2", "c", "3"}},
      {"new cell texts", "Table 1", false, 0, 1, "x", "Text=y", 
       {"a", "1", "b", "2", "c", "3", "x", "y"}},
      {"no such row copies nothing", "Table 1", false, 1, 255, nullptr, nullptr,
       {"a", "1", "b", "2", "c", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(Rows(kThreeRows)));
    VexilRTChunk* chunk = Chunk(item, c.definition);
    const char* n = nullptr;
    const WORD status =
        c.insert ? chunk->InsertRow(c.copy, c.row, c.t1, c.t2, n, n, n, n, n, n, n, n, n, n, n, n,
                                    n, n, n, n, n, n)
                 : chunk->AppendRow(c.copy, c.row, c.t1, c.t2, n, n, n, n, n, n, n, n, n, n, n,
                                    n, n, n, n, n, n, n);
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(chunk->appendFlag, 1);
    EXPECT_EQ(InnerTexts(StoredBody()), c.expected);
    for (char* held : Globals()->table.columnOptions) EXPECT_EQ(held, nullptr);
  }
}

TEST_F(RowsSortTest, RefusalsLeaveTheItemAsItWas) {
  const std::string long_text(60000, 'q');
  struct Case {
    const char* name;
    std::string body;
    const char* definition;
    int method;  // 0 AppendRow, 1 InsertRow, 2 SortByRow
    const char* text;
    WORD expected;
    WORD own_code;
  };
  const Case cases[] = {
      {"row on a paragraph", Paragraphs({"a", "b"}), "Paragraph 1", 0, nullptr, 20016, 20016},
      {"insert row on a paragraph", Paragraphs({"a", "b"}), "Paragraph 1", 1, nullptr, 20016,
       20016},
      {"sort rows of a section", Paragraphs({"a"}), "Section 1", 2, nullptr, 20020, 0},
      {"row 255 of three", Rows(kThreeRows), "Table 1", 1, nullptr, 0, 0},
      {"column 0 keys nothing", Rows(kThreeRows), "Table 1", 2, "", 0, 0},
      {"every row a title row", Rows({{"b"}, {"a"}}), "Table 1", 2, "TitleRows=70000", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(c.body));
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, c.definition);
    const char* n = nullptr;
    WORD status = 0;
    if (c.method == 0)
      status = chunk->AppendRow(0, 1, long_text.c_str(), "\xff\xfe\x80", n, n, n, n, n, n, n, n,
                                n, n, n, n, n, n, n, n, n, n);
    else if (c.method == 1)
      status = chunk->InsertRow(1, 255, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n,
                                n);
    else
      status = chunk->SortByRow(c.text != nullptr && c.text[0] == '\0' ? 0 : 1, 1, 0, 0, c.text);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(chunk->errorCode, c.own_code);
    EXPECT_EQ(StoredBody(), before);
  }
}

// A template row holding a cell merged down cannot be rebuilt from column texts:
// 257 with own code 20017, the item as it was.
TEST_F(RowsSortTest, MergedTemplateRowIsRefusedWithNewTexts) {
  const std::string body =
      "TABLEBEGIN\nTABLECELL Row=0 Column=0 RowSpan=2\nPARAGRAPH\n" + Text("wide") +
      "TABLECELL Row=0 Column=1\nPARAGRAPH\nTABLECELL Row=1 Column=0\nPARAGRAPH\n" + Text("a") +
      "TABLECELL Row=1 Column=1\nPARAGRAPH\n" + Text("b") + "TABLEEND\n";
  const char* n = nullptr;
  VexilRTItem* item = ItemOver(Encode(body));
  const std::string before = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Table 1");
  EXPECT_EQ(chunk->AppendRow(0, 1, "x", "y", n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n),
            kStatusGenericFailure);
  EXPECT_EQ(chunk->errorCode, kCodeInvalidArgument);
  EXPECT_EQ(StoredBody(), before);
}

TEST_F(RowsSortTest, LongAndOddCellTextsMakeOneRow) {
  const std::string long_text(60000, 'q');
  VexilRTItem* item = ItemOver(Encode(Rows(kThreeRows)));
  VexilRTChunk* chunk = Chunk(item, "Table 1");
  const char* n = nullptr;
  const WORD status = chunk->AppendRow(0, 1, long_text.c_str(), "\xff\xfe\x80", n, n, n, n, n, n,
                                       n, n, n, n, n, n, n, n, n, n, n, n);
  EXPECT_EQ(status, NOERROR);
  const Texts texts = InnerTexts(StoredBody());
  ASSERT_GE(texts.size(), 6u);
  EXPECT_EQ(Texts(texts.begin(), texts.begin() + 6), Texts({"a", "1", "b", "2", "c", "3"}));
  std::string added;
  for (size_t i = 6; i < texts.size(); ++i) added += texts[i];
  EXPECT_EQ(added.substr(0, 60000), long_text);
}

TEST_F(RowsSortTest, SortOrdersTargetsByTheirKeys) {
  struct Case {
    Texts texts;
    const char* kind;
    int numeric, reverse;
    WORD expected;
    Texts sorted;
  };
  const Case cases[] = {
      {{"pear", "Apple", "fig"}, "TEXT", 0, 0, 0, {"Apple", "fig", "pear"}},
      {{"pear", "Apple", "fig"}, nullptr, 0, 1, 0, {"pear", "fig", "Apple"}},
      {{"pear", "Apple", "fig"}, "", 0, 0, 0, {"Apple", "fig", "pear"}},
      {{"10", "9", "word"}, "text", 1, 0, 0, {"word", "9", "10"}},
      {{"10", "9", "word"}, "TEXT", 1, 1, 0, {"10", "9", "word"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.front() + std::to_string(c.numeric) + std::to_string(c.reverse));
    VexilRTItem* item = ItemOver(Encode(Paragraphs(c.texts)));
    VexilRTChunk* chunk = Chunk(item, "Paragraph *");
    EXPECT_EQ(chunk->Sort(c.kind, c.numeric, c.reverse), c.expected);
    EXPECT_EQ(InnerTexts(StoredBody()), c.sorted);
  }
  // One target: refused, nothing moves.
  VexilRTItem* item = ItemOver(Encode(Paragraphs({"b", "a"})));
  const std::string before = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Paragraph 2");
  EXPECT_EQ(chunk->Sort("TEXT", 0, 0), kStatusSortRefused);
  EXPECT_EQ(chunk->status, kStatusSortRefused);
  EXPECT_EQ(StoredBody(), before);
}

TEST_F(RowsSortTest, SortByRowWithTitleRowsAndSecondaryKeys) {
  const std::vector<std::vector<std::string>> rows = {
      {"Name", "N"}, {"k", "2"}, {"j", "3"}, {"k", "1"}, {"", "0"}};
  struct Case {
    const char* name;
    WORD column;
    int keep, numeric, reverse;
    const char* options;
    Texts expected;
  };
  const Case cases[] = {
      {"column 1, one title row", 1, 1, 0, 0, nullptr,
       {"Name", "N", "0", "j", "3", "k", "2", "k", "1"}},
      {"title rows 0 sorts every row", 1, 1, 0, 0, "TitleRows=0",
       {"0", "j", "3", "k", "2", "k", "1", "Name", "N"}},
      {"secondary column 2", 1, 1, 0, 0, "SecondaryCol1=2",
       {"Name", "N", "0", "j", "3", "k", "1", "k", "2"}},
      {"secondary row, reversed numeric", 1, 1, 0, 0,
       "SecondaryRow1=2 SecondaryReverse1=Yes SecondaryNumeric1=yes",
       {"Name", "N", "0", "j", "3", "k", "2", "k", "1"}},
      {"column 2 numeric reversed, two title rows", 2, 1, 1, 1, "TitleRows=2",
       {"Name", "N", "k", "2", "j", "3", "k", "1", "0"}},
      // A secondary key with no key text, or no column, moves nothing; the
      // primary key still sorts.
      {"secondary column empty everywhere", 1, 1, 0, 0, "SecondaryCol1=5",
       {"Name", "N", "0", "j", "3", "k", "2", "k", "1"}},
      {"secondary column -4", 1, 1, 0, 0, "SecondaryCol1=-4",
       {"Name", "N", "0", "j", "3", "k", "2", "k", "1"}},
      {"secondary column abc", 1, 1, 0, 0, "SecondaryCol1=abc",
       {"Name", "N", "0", "j", "3", "k", "2", "k", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(Rows(rows)));
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    EXPECT_EQ(chunk->SortByRow(c.column, c.keep, c.numeric, c.reverse, c.options), NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(InnerTexts(StoredBody()), c.expected);
  }
}

// Every top-level table of every corpus body: a copy of its first row
// appended (as it stands) adds that row's texts behind the table's rows
// and keeps the rest; a row sort by the second column under a secondary
// key by the first keeps every text.
TEST_F(RowsSortTest, CorpusTablesTakeRowCopiesAndSorts) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  int copied = 0;
  for (const testing::CorpusRichTextItem& body : corpus) {
    int depth = 0, tables = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(body.bytes)) {
      if (r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN)
        tables += depth++ == 0;
      if ((r.signature == SIG_CD_TABLEEND || r.signature == SIG_CD_NESTEDTABLEEND) && depth > 0)
        --depth;
    }
    for (int t = 1; t <= tables; ++t) {
      SCOPED_TRACE(body.origin + " table " + std::to_string(t));
      const std::string definition = "Table " + std::to_string(t);
      const char* n = nullptr;
      VexilRTItem* item = ItemOver(body.bytes);
      const size_t before = testing::StoredRecords(body.bytes).size();
      const WORD status = Chunk(item, definition.c_str())
                              ->AppendRow(1, 1, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n,
                                          n, n, n, n);
      EXPECT_EQ(status, NOERROR);
      const size_t after = testing::StoredRecords(StoredBody()).size();
      EXPECT_GT(after, before);
      copied += after > before;

      item = ItemOver(body.bytes);
      Texts texts = InnerTexts(body.bytes);
      EXPECT_EQ(Chunk(item, definition.c_str())->SortByRow(2, 1, 0, 0, "SecondaryCol1=1"),
                NOERROR);
      Texts sorted = InnerTexts(StoredBody());
      std::sort(texts.begin(), texts.end());
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, texts);
    }
  }
  EXPECT_GT(copied, 0);
}

}  // namespace
}  // namespace qv::chunk_test
