// The row and sort methods of a chunk on small built tables and on the
// corpus bodies: where a row copy lands and what it holds, the sort orders
// with title rows and secondary keys, and the refusals that leave the item
// as it was.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "records/layouts.h"
#include "support/python.h"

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

// A template row holding a cell merged down, copied as it stands, is copied
// whole, its cells unchanged; it cannot be rebuilt from column texts: 257
// with own code 20017, the item as it was.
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

  chunk->errorCode = 0;
  EXPECT_EQ(chunk->AppendRow(1, 1, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n),
            NOERROR);
  EXPECT_EQ(chunk->errorCode, 0);
  EXPECT_EQ(InnerTexts(StoredBody()), Texts({"wide", "a", "b", "wide"}));
  int spanning = 0;
  for (const testing::HostRecord& r : testing::StoredRecords(StoredBody()))
    if (r.signature == SIG_CD_TABLECELL && r.bytes.size() >= layout::CDTABLECELL::kSize)
      spanning += r.bytes[layout::CDTABLECELL::kRowSpanAt] == 2;
  EXPECT_EQ(spanning, 2);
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
      // Keys of 3,000 bytes: compared on their first 1,023, ties in item
      // order.
      {{std::string(3000, 'p'), std::string(3000, 'a')}, "TEXT", 0, 0, 0,
       {std::string(3000, 'a'), std::string(3000, 'p')}},
      {{std::string(1500, 'a') + "z", std::string(1500, 'a') + "b"}, "TEXT", 0, 0, 0,
       {std::string(1500, 'a') + "z", std::string(1500, 'a') + "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.front().substr(0, 20) + std::to_string(c.numeric) +
                 std::to_string(c.reverse));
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

// The top-level tables of a stored body: the row count of each (a row
// starts at a cell of column 0 of the table's own depth).
std::vector<int> TopLevelRows(const std::string& stored) {
  std::vector<int> rows;
  int depth = 0;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN) {
      if (depth++ == 0) rows.push_back(0);
    } else if ((r.signature == SIG_CD_TABLEEND || r.signature == SIG_CD_NESTEDTABLEEND) &&
               depth > 0) {
      --depth;
    } else if (r.signature == SIG_CD_TABLECELL && depth == 1 && r.bytes.size() > 3 &&
               r.bytes[3] == 0) {
      ++rows.back();
    }
  }
  return rows;
}

std::string WithoutSpaces(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

class RowsRenderTest : public RowsSortTest {
 protected:
  // The page of a chunk of the item (one table), written to the file as
  // it fills (a page may outgrow the output buffer).
  void WritePage(VexilRTItem* item, const std::string& definition, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    char* out = Chunk(item, definition.c_str())
                    ->GenerateHTML("", "HTML", "", 0, nullptr, file, nullptr, nullptr);
    if (out != nullptr) QV_FREE(session_.get(), out);
    std::fclose(file);
  }
};

// Every top-level table of every corpus body (the DXL notes' rich-text
// items and the carved runs, run10's 210 x 9 table and nested tables among
// them), on chunks "Table n" and "Table n; Row m": a row copy, as it stands
// or with new cell texts, of row 0, 1 and the last. The body is saved and
// walks whole; html5lib reads the rendered page: the table has one row
// more, where the method and chunk put it, holding the template's cells or
// the column texts; every other row is as it was. A template row holding a
// merged cell, with new texts, is refused with the item unchanged.
TEST_F(RowsRenderTest, CorpusRowCopiesRenderWhereTheyLand) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  char dir_template[] = "/tmp/qv_row_copies_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // The new cell texts: options in the first columns, plain texts after.
  std::vector<std::string> texts = {"Text='n1' RowHeight=1in", "n2",
                                    "Text='n3' TextFont='Bold 12pt Arial'",
                                    "Text='n4' CellColor=Red"};
  for (int i = 5; i <= 20; ++i) texts.push_back("n" + std::to_string(i));
  const char* t[20];
  for (int i = 0; i < 20; ++i) t[i] = texts[i].c_str();
  enum Which { kRowZero, kFirst, kLast };
  struct Case {
    const char* name;
    bool row_chunk;  // "Table n; Row m" (m: the first or the last row)
    bool insert;
    int copy;
    Which which;
  };
  const Case cases[] = {
      {"append on table, row 0, as it stands", false, false, 1, kRowZero},
      {"append on table, last row, new texts", false, false, 0, kLast},
      {"insert on table, row 1, new texts", false, true, 0, kFirst},
      {"insert on table, last row, as it stands", false, true, 1, kLast},
      {"append on row 1, new texts", true, false, 0, kFirst},
      {"insert on the last row, as it stands", true, true, 1, kLast},
  };
  struct Expected {
    std::string origin, before_page, after_page;
    size_t at, from;  // where the copy lands, its template row
    int copy;
  };
  std::vector<Expected> expected;
  std::vector<testing::NoteItem> saved;
  for (size_t b = 0; b < corpus.size(); ++b) {
    const std::vector<int> rows = TopLevelRows(corpus[b].bytes);
    if (rows.empty()) continue;
    for (size_t table = 0; table < rows.size(); ++table) {
      if (rows[table] == 0) continue;
      const std::string table_definition = "Table " + std::to_string(table + 1);
      const std::string before_page = "b" + std::to_string(b) + "_t" + std::to_string(table) + ".html";
      WritePage(ItemOver(corpus[b].bytes), table_definition, dir + "/" + before_page);
      for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const std::string origin = corpus[b].origin + " table " + std::to_string(table + 1) +
                                   ": " + c.name;
        SCOPED_TRACE(origin);
        const int last = rows[table];
        const int row = c.which == kRowZero ? 0 : c.which == kFirst ? 1 : last;
        std::string definition = table_definition;
        if (c.row_chunk) definition += "; Row " + std::to_string(row);
        VexilRTItem* item = ItemOver(corpus[b].bytes);
        const std::string stored = StoredBody();
        VexilRTChunk* chunk = Chunk(item, definition.c_str());
        const WORD method_row = c.row_chunk ? 0 : static_cast<WORD>(row);
        const WORD status =
            c.insert ? chunk->InsertRow(c.copy, method_row, t[0], t[1], t[2], t[3], t[4], t[5],
                                        t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14],
                                        t[15], t[16], t[17], t[18], t[19])
                     : chunk->AppendRow(c.copy, method_row, t[0], t[1], t[2], t[3], t[4], t[5],
                                        t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14],
                                        t[15], t[16], t[17], t[18], t[19]);
        if (status == kStatusGenericFailure && c.copy == 0) {
          // A template row holding a merged cell.
          EXPECT_EQ(chunk->errorCode, kCodeInvalidArgument);
          EXPECT_EQ(StoredBody(), stored);
          delete item;
          continue;
        }
        ASSERT_EQ(status, NOERROR);
        const std::string after = StoredBody();
        std::vector<int> after_rows = TopLevelRows(after);
        ASSERT_EQ(after_rows.size(), rows.size());
        EXPECT_EQ(after_rows[table], last + 1);
        NOTEID id = 0;
        NoteGetInfo(note_, _NOTE_ID, &id);
        saved.push_back({id, "Body"});
        const std::string after_page = "b" + std::to_string(b) + "_t" + std::to_string(table) +
                                       "_c" + std::to_string(k) + ".html";
        WritePage(item, table_definition, dir + "/" + after_page);
        delete item;
        const size_t template_row = static_cast<size_t>(row == 0 ? 1 : row) - 1;
        const size_t at = c.insert ? template_row : c.row_chunk ? template_row + 1 : last;
        expected.push_back({origin, before_page, after_page, at, template_row, c.copy});
      }
    }
  }
  ASSERT_FALSE(expected.empty());
  // Every saved body walks whole in qvdb's dump.
  const std::vector<std::vector<std::string>> dumped =
      DumpedRecordsOf(data_.File("chunk.nsf"), saved);
  ASSERT_EQ(dumped.size(), saved.size());
  for (const std::vector<std::string>& lines : dumped) {
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line.find("records end early"), std::string::npos);
  }

  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/chunk/check_table_rows.py", dir});
  std::filesystem::remove_all(dir);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json pages = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(pages.is_object());
  int checked = 0;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.origin);
    const nlohmann::json& before = pages[e.before_page];
    const nlohmann::json& after = pages[e.after_page];
    // A table the page does not show (hidden) or shows other than a row a
    // row (tabs, captions) is not read here.
    if (before.empty()) continue;
    ASSERT_EQ(after.size(), before.size());
    if (before[0].size() <= e.from || after[0].size() != before[0].size() + 1) continue;
    const nlohmann::json& old_rows = before[0];
    const nlohmann::json& new_rows = after[0];
    ++checked;
    for (size_t r = 0; r < old_rows.size(); ++r)
      EXPECT_EQ(new_rows[r < e.at ? r : r + 1], old_rows[r]) << "row " << r;
    const nlohmann::json& added = new_rows[e.at];
    if (e.copy != 0) {
      // The template's cells, their texts spaces aside: the paragraphs of a
      // copied cell take the cell's first paragraph definition, which may
      // join lines the template showed apart.
      ASSERT_EQ(added.size(), old_rows[e.from].size());
      for (size_t i = 0; i < added.size(); ++i)
        EXPECT_EQ(WithoutSpaces(added[i].get<std::string>()),
                  WithoutSpaces(old_rows[e.from][i].get<std::string>()))
            << "cell " << i;
      continue;
    }
    // The column texts, one a cell, in column order.
    ASSERT_EQ(added.size(), old_rows[e.from].size()) << added.dump();
    int column = 0;
    for (const nlohmann::json& cell : added) {
      const std::string text = cell.get<std::string>();
      ASSERT_TRUE(text.size() > 1 && text[0] == 'n') << added.dump();
      const int n = std::atoi(text.c_str() + 1);
      EXPECT_GT(n, column) << added.dump();
      column = n;
    }
    EXPECT_EQ(added[0], "n1");
  }
  EXPECT_GT(checked, 0);
}

// The primary weights of an ASCII key as the sort compares text keys
// without the accent and case switches: space, then digits, then letters
// regardless of case; false for a key with any other byte.
bool Weights(const std::string& key, std::vector<int>* weights) {
  weights->clear();
  for (const unsigned char c : key) {
    if (c == ' ')
      weights->push_back(0);
    else if (std::isdigit(c))
      weights->push_back(1 + c - '0');
    else if (std::isalpha(c))
      weights->push_back(11 + std::tolower(c) - 'a');
    else
      return false;
  }
  return true;
}

// Whether the keys come in the order (reversed or not); keys outside the
// weights above are passed over.
bool InTextOrder(const std::vector<std::string>& keys, bool reverse) {
  std::vector<int> a, b;
  for (size_t i = 1; i < keys.size(); ++i) {
    if (!Weights(keys[i - 1], &a) || !Weights(keys[i], &b)) continue;
    if (reverse ? a < b : b < a) return false;
  }
  return true;
}

// The section titles (of CD_BAR records) or button labels of a stored body,
// in order.
std::vector<std::string> Labels(const std::string& stored, WORD signature) {
  std::vector<std::string> labels;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature != signature) continue;
    const size_t at = signature == SIG_CD_BUTTON ? layout::CDBUTTON::kSize : layout::CDBAR::kSize;
    std::string label(r.bytes.begin() + static_cast<long>(std::min(at, r.bytes.size())),
                      r.bytes.end());
    while (!label.empty() && label.back() == '\0') label.pop_back();
    // What stands before the text (a colour word, a button's line breaks).
    label.erase(0, std::min(label.size(), label.find_first_not_of(std::string("\0\n", 2))));
    labels.push_back(label);
  }
  return labels;
}

// Sort on paragraphs of styledtext.xml, on sections made by MakeSection and
// on the buttons of form-buttonform.xml, with the key kinds given and
// taken from the chunk: the targets come in the order of their keys, every
// target kept.
TEST_F(RowsSortTest, SortsParagraphsSectionsAndButtonsByTheirKeys) {
  // Sections titled out of order, each around one paragraph.
  const std::vector<std::string> titles = {"pear", "Apple", "fig 2", "fig 10", "banana"};
  for (const char* kind : {"SECTION", "", "section title"}) {
    for (int reverse = 0; reverse <= 1; ++reverse) {
      SCOPED_TRACE(std::string("sections ") + kind + std::to_string(reverse));
      VexilRTItem* item = ItemOver(Encode(Paragraphs({"one", "two", "three", "four", "five"})));
      for (size_t i = titles.size(); i >= 1; --i)
        ASSERT_EQ(Chunk(item, ("Paragraph " + std::to_string(i)).c_str())
                      ->MakeSection(titles[i - 1].c_str(), nullptr, ""),
                  NOERROR);
      ASSERT_EQ(Labels(StoredBody(), SIG_CD_BAR), titles);
      EXPECT_EQ(Chunk(item, "Section *")->Sort(kind, 0, reverse), NOERROR);
      const Texts ascending = {"Apple", "banana", "fig 10", "fig 2", "pear"};
      const Texts want = reverse ? Texts(ascending.rbegin(), ascending.rend()) : ascending;
      EXPECT_EQ(Labels(StoredBody(), SIG_CD_BAR), want);
    }
  }
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  bool buttons = false, paragraphs = false;
  for (const testing::CorpusRichTextItem& body : corpus) {
    if (body.origin == "form-buttonform.xml:$Body") {
      buttons = true;
      for (const char* kind : {"BUTTON", "", "button"})
        for (int reverse = 0; reverse <= 1; ++reverse) {
          SCOPED_TRACE(std::string("buttons ") + kind + std::to_string(reverse));
          VexilRTItem* item = ItemOver(body.bytes);
          const std::vector<std::string> before = Labels(StoredBody(), SIG_CD_BUTTON);
          ASSERT_EQ(before.size(), 5u);
          EXPECT_EQ(Chunk(item, "Button *")->Sort(kind, 0, reverse), NOERROR);
          std::vector<std::string> after = Labels(StoredBody(), SIG_CD_BUTTON);
          const Texts ascending = {"I am a button", "I am a common JS button", "I am a JS button",
                                   "I am a Simple Action button", "I am an LS button"};
          EXPECT_EQ(after, reverse ? Texts(ascending.rbegin(), ascending.rend()) : ascending);
        }
    }
    if (body.origin == "styledtext.xml:Body") {
      paragraphs = true;
      for (int reverse = 0; reverse <= 1; ++reverse) {
        SCOPED_TRACE("styled text " + std::to_string(reverse));
        VexilRTItem* item = ItemOver(body.bytes);
        Texts before = InnerTexts(StoredBody());
        EXPECT_EQ(Chunk(item, "Paragraph *")->Sort("TEXT", 0, reverse), NOERROR);
        Texts after = InnerTexts(StoredBody());
        EXPECT_TRUE(InTextOrder(after, reverse != 0)) << ::testing::PrintToString(after);
        EXPECT_NE(after, before);
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
      }
    }
  }
  EXPECT_TRUE(buttons);
  EXPECT_TRUE(paragraphs);
}

// The tab labels of the top-level table (counted from 1) of a stored body,
// in order.
Texts TabLabels(const std::string& stored, int table) {
  Texts labels;
  int depth = 0, seen = 0;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN) {
      seen += depth++ == 0;
    } else if ((r.signature == SIG_CD_TABLEEND || r.signature == SIG_CD_NESTEDTABLEEND) &&
               depth > 0) {
      --depth;
    } else if (r.signature == SIG_CD_TABLELABEL && depth == 1 && seen == table &&
               r.bytes.size() > layout::CDTABLELABEL::kLabelAt) {
      const char* at = reinterpret_cast<const char*>(r.bytes.data()) + layout::CDTABLELABEL::kLabelAt;
      labels.emplace_back(at, strnlen(at, r.bytes.size() - layout::CDTABLELABEL::kLabelAt));
    }
  }
  return labels;
}

// "SortBy=TabLabel" on the corpus's tabbed and caption tables: the rows
// come in the order of their labels, in both orders, every label kept.
TEST_F(RowsSortTest, TabbedCorpusTablesSortByTheirLabels) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  int sorted = 0;
  for (const testing::CorpusRichTextItem& body : corpus) {
    const size_t tables = TopLevelRows(body.bytes).size();
    for (int t = 1; t <= static_cast<int>(tables); ++t) {
      Texts before = TabLabels(body.bytes, t);
      if (before.size() < 2) continue;
      for (int reverse = 0; reverse <= 1; ++reverse) {
        SCOPED_TRACE(body.origin + " table " + std::to_string(t) + " " + std::to_string(reverse));
        VexilRTItem* item = ItemOver(body.bytes);
        EXPECT_EQ(Chunk(item, ("Table " + std::to_string(t)).c_str())
                      ->SortByRow(1, 0, 0, reverse, "SortBy=TabLabel"),
                  NOERROR);
        Texts after = TabLabels(StoredBody(), t);
        EXPECT_TRUE(InTextOrder(after, reverse != 0)) << ::testing::PrintToString(after);
        Texts kept = after, had = before;
        std::sort(kept.begin(), kept.end());
        std::sort(had.begin(), had.end());
        EXPECT_EQ(kept, had);
        sorted += after != before;
        delete item;
      }
    }
  }
  EXPECT_GT(sorted, 0);
}

// Row sorts of seeded tables (keys of letters, digits, spaces and numbers,
// ties and empty cells among them) and of every corpus table, through
// SortByRow with title rows kept or not, a secondary column or none, in the
// four orders: the rows come in the order a Python sort gives
// (tests/chunk/sort_model.py).
TEST_F(RowsSortTest, RowSortsFollowThePythonModel) {
  char dir_template[] = "/tmp/qv_row_sorts_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  struct Sorted {
    std::string name;  // the model's file stem
    std::string before;
    std::string after;
  };
  std::vector<Sorted> runs;
  // One sort: column and secondary column counted from 1 (0: no secondary
  // key); the model counts from 0 with 0 the first text anywhere.
  auto sort = [&](const std::string& body, int b, int table, int column, int title, int order,
                  int secondary, int secondary_order) {
    VexilRTItem* item = ItemOver(body);
    std::string options = title ? "" : "TitleRows=0";
    if (secondary != 0) {
      options += " SecondaryCol1=" + std::to_string(secondary);
      if (secondary_order & 1) options += " SecondaryReverse1=Yes";
      if (secondary_order & 2) options += " SecondaryNumeric1=Yes";
    }
    const WORD status = Chunk(item, ("Table " + std::to_string(table)).c_str())
                            ->SortByRow(static_cast<WORD>(column), title, order & 2, order & 1,
                                        options.c_str());
    EXPECT_EQ(status, NOERROR) << options;
    std::string name = "b" + std::to_string(b) + "_t" + std::to_string(table) + "_c" +
                       std::to_string(column - 1) + "_h" + std::to_string(title) + "_o" +
                       std::to_string(order);
    if (secondary != 0)
      name += "_s" + std::to_string(secondary - 1) + "_p" + std::to_string(secondary_order);
    runs.push_back({name, body, StoredBody()});
    delete item;
  };
  const std::vector<std::string> pool = {"a",  "b",  "B",   "ab", "Ab", "c d", "10", "9",
                                         "2",  "",   "x1",  "-3", "2.5", " 7", "1e1"};
  std::mt19937 random(20261217);
  for (int seed = 0; seed < 24; ++seed) {
    std::vector<std::vector<std::string>> rows(2 + random() % 11);
    const size_t columns = 2 + random() % 2;
    // Text keys of the model's letters for even seeds; numbers too for odd.
    const size_t choices = seed % 2 == 0 ? 11 : pool.size();
    for (auto& row : rows)
      for (size_t c = 0; c < columns; ++c) row.push_back(pool[random() % choices]);
    const std::string body = Encode(Rows(rows));
    const int column = 1 + static_cast<int>(random() % columns);
    const int secondary = seed % 3 == 0 ? 0 : 1 + static_cast<int>(random() % columns);
    for (int order = 0; order < 4; ++order)
      sort(body, 1000 + seed, 1, column, seed % 2, order, secondary,
           static_cast<int>(random() % 4));
  }
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  for (size_t b = 0; b < corpus.size(); ++b) {
    const size_t tables = TopLevelRows(corpus[b].bytes).size();
    for (size_t t = 1; t <= tables; ++t)
      for (int order = 0; order < 4; ++order) {
        sort(corpus[b].bytes, static_cast<int>(b), static_cast<int>(t), 2, 1, order, 1, order);
        sort(corpus[b].bytes, static_cast<int>(b), static_cast<int>(t), 1, 0, order, 0, 0);
      }
  }
  for (const Sorted& r : runs) {
    testing::WriteFile(dir + "/" + r.name + ".before.cd", r.before);
    testing::WriteFile(dir + "/" + r.name + ".after.cd", r.after);
  }
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/chunk/sort_model.py", dir});
  std::filesystem::remove_all(dir);
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object());
  ASSERT_EQ(result.size(), runs.size());
  int modelled = 0, reordered = 0;
  for (const auto& [name, r] : result.items()) {
    if (!r["modelled"].get<bool>()) continue;
    ++modelled;
    EXPECT_EQ(r["got"], r["expected"]) << name << " from " << r["before"].dump();
    reordered += r["expected"] != r["before"];
  }
  EXPECT_GT(modelled, 0);
  EXPECT_GT(reordered, 0);
}

// With AutoSave on, every rewrite of a row sort saves the note (the key
// passes change nothing and save nothing); a key without key text is passed
// over unsaved; without AutoSave nothing is saved.
TEST_F(RowsSortTest, AutoSaveSavesEachSortPass) {
  struct Case {
    short auto_save;
    const char* options;
    int saves;
  };
  const Case cases[] = {
      {1, "", 1},
      {1, "SecondaryCol1=2", 2},
      {1, "SecondaryCol1=2 SecondaryCol2=1", 3},
      {1, "SecondaryCol1=5", 1},
      {0, "SecondaryCol1=2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + std::to_string(c.auto_save));
    VexilRTItem* item = ItemOver(Encode(Rows({{"Name", "N"}, {"k", "2"}, {"j", "3"}, {"k", "1"}})));
    item->autoSave = c.auto_save;
    NoteUpdates() = 0;
    EXPECT_EQ(Chunk(item, "Table 1")->SortByRow(1, 1, 0, 0, c.options), NOERROR);
    EXPECT_EQ(NoteUpdates(), c.saves);
    EXPECT_EQ(InnerTexts(StoredBody()).size(), 8u);
    delete item;
  }
}

}  // namespace
}  // namespace qv::chunk_test
