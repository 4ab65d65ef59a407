// Table and cell operations on the targets of a chunk: cell borders set and
// read back, cells merged and split, cell colours, the HTML attributes of
// tables and cells, table changes and the property texts of a table, on
// small tables written here; and on the tables of the corpus, each changed
// on a copy and rendered, the page read back by html5lib (and tinycss2).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chunk_test_support.h"
#include "records/layouts.h"
#include "support/python.h"

namespace qv::chunk_test {
namespace {

namespace C = layout::CDTABLECELL;

std::string Text(const std::string& t) { return "TEXT FontID=0x0A000001 \"" + t + "\"\n"; }

// A table of rows x columns whose cells hold "rRcC" (from 1), each cell
// with the extra fields given.
std::string Table(int rows, int columns, const std::string& cell_fields = "",
                  const std::string& begin = "TABLEBEGIN LeftMargin=1440\n") {
  std::string t = "PARAGRAPH\n" + Text("before") + begin;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      char cell[160];
      std::snprintf(cell, sizeof cell, "TABLECELL Row=%d Column=%d LeftMargin=%d RightMargin=%d %s\n",
                    r, c, 1440 + 1440 * c, 2880 + 1440 * c, cell_fields.c_str());
      t += cell;
      t += "PARAGRAPH\n" + Text("r" + std::to_string(r + 1) + "c" + std::to_string(c + 1));
    }
  return t + "TABLEEND\nPARAGRAPH\n" + Text("after");
}

struct Cell {
  int row, column, flags, rowSpan, columnSpan, border, word, background;
};

std::vector<Cell> CellsOf(const std::string& stored) {
  std::vector<Cell> cells;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature != SIG_CD_TABLECELL && r.signature != SIG_CD_NESTEDTABLECELL) continue;
    const auto* b = r.bytes.data();
    cells.push_back({b[C::kStoredRowAt], b[C::kStoredColumnAt], b[C::kStoredFlagsAt],
                     b[C::kStoredRowSpanAt], b[C::kStoredColumnSpanAt], b[C::kStoredBorderAt],
                     static_cast<int>(testing::GetWord(b, C::kStoredv42BorderAt)),
                     static_cast<int>(testing::GetWord(b, C::kStoredBackgroundColorAt))});
  }
  return cells;
}

std::vector<std::string> TextsOf(const std::string& stored) {
  std::vector<std::string> texts;
  for (const testing::HostRecord& r : testing::StoredRecords(stored))
    if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      texts.emplace_back(r.bytes.begin() + 8, r.bytes.end());
  return texts;
}

int Count(const std::string& stored, WORD sig) {
  int n = 0;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) n += r.signature == sig;
  return n;
}

// The pages of a folder read by check_output.py in the mode; null when the
// reader is missing (the caller skips).
nlohmann::json ReadPages(const std::string& dir, const char* mode) {
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", mode, dir});
  if (run.code == 77) return nullptr;
  EXPECT_EQ(run.code, 0) << run.err;
  return nlohmann::json::parse(run.out, nullptr, false);
}

class TableOpsTest : public ChunkTest {
 protected:
  void PageToFile(VexilRTItem* item, const std::string& path) {
    VexilRTChunk* all = Chunk(item, "Everything");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    char* out = all->GenerateHTML("", "HTML", "", 0, nullptr, file, nullptr, nullptr);
    if (out != nullptr) QV_FREE(session_.get(), out);
    std::fclose(file);
  }
  std::string TempDir() {
    char dir_template[] = "/tmp/qv_table_ops_XXXXXX";
    EXPECT_NE(mkdtemp(dir_template), nullptr);
    return dir_template;
  }
};

TEST_F(TableOpsTest, BorderCodesAreWrittenAndReadBack) {
  struct Case {
    const char* top;
    const char* bottom;
    const char* left;
    const char* right;
    const char* fields;  // the cell before the change
    int word, border;    // after it
    const char* left_width;
    const char* all;     // left, right, top, bottom
  };
  const Case cases[] = {
      // NNNN clears the whole word and keeps the byte (all sides 1).
      {"N", "N", "N", "N", "Border=0x55 v42Border=0x1234", 0x0000, 0x55, "1", "1,1,1,1"},
      // 1, 2, N, 0: the word's top 1, bottom 2; the byte's left kept.
      {"1", "2", "N", "0", "Border=0x55", 0x2100, 0x91, "1", "1,0,1,2"},
      // The same read through the four-bit word.
      {"1", "2", "N", "0", "Border=0x55 Flags=2", 0x2100, 0x91, "0", "0,0,1,2"},
      // Null and empty texts stand for N; a digit is its own width.
      {nullptr, "", "2", "9", "Border=0x55", 0x0092, 0x56, "2", "2,1,1,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " " + (c.left != nullptr ? c.left : "null"));
    VexilRTItem* item = ItemOver(Encode(Table(1, 2, c.fields)));
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    ASSERT_EQ(chunk->SetCellBorders(c.top, c.bottom, c.left, c.right), NOERROR);
    for (const Cell& cell : CellsOf(StoredBody())) {
      EXPECT_EQ(cell.word, c.word);
      EXPECT_EQ(cell.border, c.border);
    }
    EXPECT_STREQ(chunk->GetCellBorder("Left"), c.left_width);
    EXPECT_STREQ(chunk->GetCellBorder("x"), c.all);
    EXPECT_STREQ(chunk->GetCellBorder(nullptr), c.all);
  }
}

TEST_F(TableOpsTest, MergeHidesTheRangeAndSplitUndoesIt) {
  const std::string body = Encode(Table(3, 3));
  VexilRTItem* item = ItemOver(body);
  VexilRTChunk* chunk = Chunk(item, "Table 1");
  ASSERT_EQ(chunk->MergeCells(1, 1, 2, 2), 1);
  const std::string merged = StoredBody();
  const std::vector<Cell> cells = CellsOf(merged);
  ASSERT_EQ(cells.size(), 9u);
  // (1,1) and (1,2) hidden downwards, (2,1) across, (2,2) carries the spans.
  EXPECT_EQ(cells[0].flags, 0x08);
  EXPECT_EQ(cells[1].flags, 0x08);
  EXPECT_EQ(cells[3].flags, 0x04);
  EXPECT_EQ(cells[4].flags, 0);
  EXPECT_EQ(cells[4].rowSpan, 2);
  EXPECT_EQ(cells[4].columnSpan, 2);
  for (int i : {2, 5, 6, 7, 8}) EXPECT_EQ(cells[i].flags, 0) << i;
  // The carrier is followed by a paragraph of the merged width; every text
  // stays in the item, the hidden cells' too.
  const std::vector<testing::HostRecord> records = testing::StoredRecords(merged);
  size_t at = 0;
  int seen = 0;
  for (; at < records.size(); ++at)
    if (records[at].signature == SIG_CD_TABLECELL && ++seen == 5) break;
  ASSERT_LT(at + 3, records.size());
  EXPECT_EQ(records[at + 1].signature, SIG_CD_PARAGRAPH);
  EXPECT_EQ(records[at + 2].signature, SIG_CD_PABDEFINITION);
  EXPECT_EQ(records[at + 3].signature, SIG_CD_PABREFERENCE);
  const auto* def = records[at + 2].bytes.data();
  EXPECT_EQ(testing::GetWord(def, kPabLeftMarginAt), 1440u);   // the first cell's left edge
  EXPECT_EQ(testing::GetWord(def, kPabRightMarginAt), 4320u);  // the last cell's right edge
  EXPECT_EQ(testing::GetWord(records[at + 3].bytes.data(), 2), testing::GetWord(def, kPabIdAt));
  EXPECT_EQ(TextsOf(merged), TextsOf(body));

  // Merging over the merged cell fails and changes nothing.
  EXPECT_EQ(chunk->MergeCells(2, 2, 3, 3), 0);
  EXPECT_EQ(chunk->status, kStatusGenericFailure);
  EXPECT_EQ(StoredBody(), merged);

  ASSERT_EQ(chunk->SplitCells(), NOERROR);
  const std::string split = StoredBody();
  for (const Cell& c : CellsOf(split)) {
    EXPECT_EQ(c.flags & 0x0C, 0);
    EXPECT_EQ(c.rowSpan, 1);
    EXPECT_EQ(c.columnSpan, 1);
  }
  EXPECT_EQ(Count(split, SIG_CD_PABDEFINITION), Count(merged, SIG_CD_PABDEFINITION));
  EXPECT_EQ(TextsOf(split), TextsOf(body));
}

TEST_F(TableOpsTest, MergesThatCannotBeMadeLeaveTheItemAsItWas) {
  struct Case {
    const char* name;
    std::string body;
    WORD top, left, bottom, right;
  };
  const Case cases[] = {
      {"range past the table", Table(2, 2), 1, 1, 3, 3},
      {"range that starts past the table", Table(2, 2), 4, 4, 5, 5},
      {"a cell spanning columns already", Table(2, 2, "ColumnSpan=2"), 1, 1, 2, 2},
      {"a covered cell in the range", Table(2, 2, "Flags=4"), 1, 1, 1, 2},
      {"no table at all", "PARAGRAPH\n" + Text("plain"), 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(c.body));
    const std::string before = StoredBody();
    VexilRTChunk* chunk = Chunk(item, "Everything");
    testing::LogCapture log;
    EXPECT_EQ(chunk->MergeCells(c.top, c.left, c.bottom, c.right), 0);
    EXPECT_EQ(chunk->status, kStatusGenericFailure);
    EXPECT_EQ(StoredBody(), before);
    EXPECT_TRUE(log.Contains("MergeCells")) << log.Text();
  }
}

TEST_F(TableOpsTest, MergeLeavesANestedTablesCellsAlone) {
  const std::string nested = "TABLEBEGIN\nTABLECELL Row=0 Column=0\n" + Text("n11") +
                             "TABLECELL Row=0 Column=1\n" + Text("n12") +
                             "TABLECELL Row=1 Column=0\n" + Text("n21") +
                             "TABLECELL Row=1 Column=1\n" + Text("n22") + "TABLEEND\n";
  std::string body = "TABLEBEGIN\nTABLECELL Row=0 Column=0\n" + Text("a") + nested;
  body += "TABLECELL Row=0 Column=1\n" + Text("b") + "TABLECELL Row=1 Column=0\n" + Text("c") +
          "TABLECELL Row=1 Column=1\n" + Text("d") + "TABLEEND\n";
  VexilRTItem* item = ItemOver(Encode(body));
  VexilRTChunk* chunk = Chunk(item, "Table 1");
  ASSERT_EQ(chunk->MergeCells(1, 1, 2, 2), 1);
  const std::vector<Cell> cells = CellsOf(StoredBody());
  ASSERT_EQ(cells.size(), 8u);
  for (int i = 1; i <= 4; ++i) {  // the nested table's cells
    EXPECT_EQ(cells[i].flags, 0) << i;
    EXPECT_LE(cells[i].rowSpan, 1) << i;
  }
  EXPECT_EQ(cells[0].flags, 0x08);
  EXPECT_EQ(cells[7].rowSpan, 2);
}

TEST_F(TableOpsTest, CellColoursOfTheTargetCellsOnly) {
  struct Case {
    const char* definition;
    const char* colour;
    int colour_records;            // cell-colour records after the change
    std::vector<int> coloured;     // cells with the background flag
  };
  const Case cases[] = {
      {"Table 1", "RGB10,20,30", 4, {0, 1, 2, 3}},
      {"Table 1; Row 2", "RGB10,20,30", 2, {2, 3}},
      {"Table 1; Column 2", "#0A141E", 2, {1, 3}},
      {"Table 1", "Red", 0, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.definition) + " " + c.colour);
    VexilRTItem* item = ItemOver(Encode(Table(2, 2)));
    VexilRTChunk* chunk = Chunk(item, c.definition);
    ASSERT_EQ(chunk->SetCellColor(c.colour), NOERROR);
    const std::string after = StoredBody();
    EXPECT_EQ(Count(after, SIG_CD_CELLBACKGROUND), c.colour_records);
    const std::vector<Cell> cells = CellsOf(after);
    ASSERT_EQ(cells.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const bool coloured = std::find(c.coloured.begin(), c.coloured.end(), i) != c.coloured.end();
      EXPECT_EQ(cells[i].flags & 1, coloured ? 1 : 0) << i;
    }
    // Each colour record ends a coloured cell: the next record is a cell or
    // the table end, and the RGB bytes are the colour's.
    const std::vector<testing::HostRecord> records = testing::StoredRecords(after);
    for (size_t k = 0; k + 1 < records.size(); ++k) {
      if (records[k].signature != SIG_CD_CELLBACKGROUND) continue;
      EXPECT_TRUE(records[k + 1].signature == SIG_CD_TABLECELL ||
                  records[k + 1].signature == SIG_CD_TABLEEND);
      EXPECT_EQ(records[k].bytes[4], 10);
      EXPECT_EQ(records[k].bytes[5], 20);
      EXPECT_EQ(records[k].bytes[6], 30);
    }
  }
  // A colour text that does not parse: nothing runs, the status stays.
  VexilRTItem* item = ItemOver(Encode(Table(2, 2)));
  const std::string before = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Table 1");
  chunk->status = 77;
  EXPECT_EQ(chunk->SetCellColor("NoSuchColour"), kStatusBadArgument);
  EXPECT_EQ(chunk->status, 77);
  EXPECT_EQ(StoredBody(), before);
  // Colouring twice leaves one colour record per cell.
  chunk->status = 0;
  ASSERT_EQ(chunk->SetCellColor("RGB1,2,3"), NOERROR);
  ASSERT_EQ(chunk->SetCellColor("RGB10,20,30"), NOERROR);
  EXPECT_EQ(Count(StoredBody(), SIG_CD_CELLBACKGROUND), 4);
}

TEST_F(TableOpsTest, HtmlAttributesOfTablesAndCellsRoundTrip) {
  const char* const kinds[] = {"NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
  VexilRTItem* item = ItemOver(Encode(Table(2, 2)));
  VexilRTChunk* table = Chunk(item, "Table 1");
  VexilRTChunk* cell = Chunk(item, "Table 1; Column 2");
  // Made where the table builder puts them: the table's in a pre-table
  // bracket, each cell's behind its content. (A getter answers from the
  // last attribute record of its targets, whatever the element kind: the
  // table's values are read before the cells have records.)
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string value = std::string("t-") + kind;
    ASSERT_EQ(table->SetHTMLValue(kind, value.c_str(), "Table"), NOERROR);
    EXPECT_EQ(table->GetHTMLValue(kind, "Table"), value);
  }
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string cell_value = std::string("c-") + kind + "x";  // odd and even lengths
    ASSERT_EQ(cell->SetHTMLValue(kind, cell_value.c_str(), "Cell"), NOERROR);
    EXPECT_EQ(cell->GetHTMLValue(kind, "Cell"), cell_value);
  }
  const std::string body = StoredBody();
  EXPECT_EQ(Count(body, SIG_CD_IDNAME), 1);
  EXPECT_EQ(Count(body, SIG_CD_CELLIDNAME), 2);
  for (const testing::HostRecord& r : testing::StoredRecords(body))
    if (r.signature == SIG_CD_IDNAME || r.signature == SIG_CD_CELLIDNAME)
      EXPECT_EQ(r.bytes.size() % 2, 0u);
  // Every value kept through the later changes: the table's read through
  // its properties, the cells' through the cells.
  const char* const properties[] = {"TableHTMLName", "TableHTMLId", "TableHTMLClass",
                                    "TableHTMLStyle", "TableHTMLTitle", "TableHTMLOther"};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(table->GetTargetProperties("Table", properties[k]), std::string("t-") + kinds[k]);
    EXPECT_EQ(cell->GetHTMLValue(kinds[k], "Cell"), std::string("c-") + kinds[k] + "x");
  }
  // The last attribute record of a table target is a cell's.
  EXPECT_EQ(table->GetHTMLValue("ID", "Table"), std::string("c-IDx"));
  // A value of the same length is written in place; an unknown name does
  // nothing and reads empty.
  ASSERT_EQ(table->SetHTMLValue("id", "T-ID", "Table"), NOERROR);
  EXPECT_EQ(table->GetTargetProperties("Table", "TableHTMLId"), std::string("T-ID"));
  const std::string same = StoredBody();
  EXPECT_EQ(same.size(), body.size());
  EXPECT_EQ(table->SetHTMLValue("colour", "x", "Table"), NOERROR);
  EXPECT_EQ(StoredBody(), same);
  EXPECT_STREQ(table->GetHTMLValue("colour", "Table"), "");
  // The rendered table carries its id, class and title; the cells their class.
  const std::string dir = TempDir();
  PageToFile(item, dir + "/page.html");
  // html5lib's attributes of the page's table.
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(),
      {"-c",
       "import sys, json\n"
       "try:\n import html5lib\nexcept ImportError:\n sys.exit(77)\n"
       "doc = html5lib.parse(open(sys.argv[1], 'rb').read(), namespaceHTMLElements=False)\n"
       "print(json.dumps(dict(doc.find('.//table').attrib)))\n",
       dir + "/page.html"});
  const nlohmann::json cells = ReadPages(dir, "cells-many");
  std::filesystem::remove_all(dir);
  if (cells.is_null() || run.code == 77) GTEST_SKIP() << "html5lib or tinycss2 is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json attributes = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_EQ(attributes["id"], "T-ID") << run.out;
  EXPECT_EQ(attributes["class"], "t-CLASS") << run.out;
  EXPECT_EQ(attributes["title"], "t-TITLE") << run.out;
  EXPECT_EQ(attributes["name"], "t-NAME") << run.out;
  const nlohmann::json& rows = cells["page.html"]["tables"][0]["rows"];
  ASSERT_EQ(rows.size(), 2u);
  for (const nlohmann::json& row : rows) {
    EXPECT_TRUE(row[0]["class"].is_null()) << row;
    EXPECT_EQ(row[1]["class"], "c-CLASSx") << row;
  }
}

TEST_F(TableOpsTest, AttributeLengthsPastTheirRecordAreRefused) {
  // A cell attribute record whose id length runs past the record.
  const std::string body = Table(1, 1) + "";
  std::string stored = Encode(body);
  const std::string bad = Encode("TABLECELL_IDNAME Length=40 \"ab\"\n");
  // Put the record behind the cell's text (before the table end).
  const std::vector<testing::HostRecord> records = testing::StoredRecords(stored);
  std::string rebuilt;
  for (const testing::HostRecord& r : records) {
    if (r.signature == SIG_CD_TABLEEND) rebuilt += bad;
    std::string bytes(r.bytes.begin(), r.bytes.end());
    if (bytes.size() & 1) bytes += '\0';
    rebuilt += bytes;
  }
  VexilRTItem* item = ItemOver(rebuilt);
  const std::string before = StoredBody();
  VexilRTChunk* chunk = Chunk(item, "Table 1");
  testing::LogCapture log;
  EXPECT_STREQ(chunk->GetHTMLValue("ID", "Cell"), "");
  EXPECT_EQ(chunk->SetHTMLValue("ID", "x", "Cell"), kStatusBadArgument);
  EXPECT_EQ(StoredBody(), before);
  EXPECT_TRUE(log.Contains("run past")) << log.Text();
}

TEST_F(TableOpsTest, ChangeTableAddsOneRowTimerAndPropertiesReadIt) {
  VexilRTItem* item = ItemOver(Encode(Table(2, 2)));
  VexilRTChunk* chunk = Chunk(item, "Table 1");
  EXPECT_STREQ(chunk->GetTargetProperties("Table", "RowCycleMilliseconds"), "");
  for (const char* options : {"RowCycleMilliseconds=250", "RowCycleMilliseconds=500"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(chunk->ChangeTable(options, static_cast<WORD>(std::strlen(options))), NOERROR);
    EXPECT_EQ(Count(StoredBody(), SIG_CD_TIMERINFO), 1);
  }
  EXPECT_STREQ(chunk->GetTargetProperties("Table", "RowCycleMilliseconds"), "500");
  EXPECT_NE(std::string(chunk->GetTableProperties(nullptr)).find("RowCycleMilliseconds=500"),
            std::string::npos);
  EXPECT_STREQ(chunk->GetTableProperties(2, 1, nullptr), "500");
  // A type name that names no target type describes nothing.
  EXPECT_STREQ(chunk->GetTargetProperties("Nothing", nullptr), "");
  // The empty interval still adds the timer to a table without one.
  VexilRTItem* other = ItemOver(Encode(Table(1, 1)));
  VexilRTChunk* second = Chunk(other, "Table 1");
  ASSERT_EQ(second->ChangeTable("RowCycleMilliseconds=", 21), NOERROR);
  EXPECT_EQ(Count(StoredBody(), SIG_CD_TIMERINFO), 1);
}

// ---- The corpus ----------------------------------------------------------

struct CorpusBody {
  std::string origin;
  std::string bytes;
  int tables = 0;  // top-level tables
};

std::vector<CorpusBody> CorpusTables() {
  std::vector<CorpusBody> out;
  for (const testing::CorpusRichTextItem& c : testing::CorpusRichText()) {
    int depth = 0, tables = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(c.bytes)) {
      if (r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN)
        tables += depth++ == 0;
      if ((r.signature == SIG_CD_TABLEEND || r.signature == SIG_CD_NESTEDTABLEEND) && depth > 0)
        --depth;
    }
    if (tables > 0) out.push_back({c.origin, c.bytes, tables});
  }
  return out;
}

// Every corpus table described and the description given back to
// ChangeTable leaves the body as a change without effect leaves it.
TEST_F(TableOpsTest, CorpusTablePropertiesGivenBackChangeNothing) {
  const std::vector<CorpusBody> bodies = CorpusTables();
  if (bodies.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  int described = 0;
  for (const CorpusBody& b : bodies) {
    for (int t = 1; t <= b.tables; ++t) {
      SCOPED_TRACE(b.origin + " table " + std::to_string(t));
      const std::string definition = "Table " + std::to_string(t);
      VexilRTItem* item = ItemOver(b.bytes);
      VexilRTChunk* chunk = Chunk(item, definition.c_str());
      ASSERT_EQ(chunk->ChangeTable("NoSuchOption=1", 14), NOERROR);
      const std::string baseline = StoredBody();
      const std::string properties = chunk->GetTableProperties(nullptr);
      EXPECT_EQ(chunk->status, NOERROR);
      if (properties.empty()) continue;
      ++described;
      ASSERT_EQ(chunk->ChangeTable(properties.c_str(), static_cast<WORD>(properties.size())),
                NOERROR);
      const std::vector<testing::HostRecord> got = testing::StoredRecords(StoredBody());
      const std::vector<testing::HostRecord> want = testing::StoredRecords(baseline);
      ASSERT_EQ(got.size(), want.size()) << properties;
      for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k].signature, want[k].signature) << k << " " << properties;
        testing::HostBytes wanted = want[k].bytes;
        // A pre-table record that says the table fits is described first;
        // its table begin then takes the fit bit too (the page is the same).
        if ((got[k].signature == SIG_CD_TABLEBEGIN || got[k].signature == SIG_CD_NESTEDTABLEBEGIN) &&
            properties.find("TableWidth=FIT") != std::string::npos &&
            wanted.size() > layout::CDTABLEBEGIN::kStoredFlagsAt && got[k].bytes != wanted)
          wanted[layout::CDTABLEBEGIN::kStoredFlagsAt] |= 0x01;
        EXPECT_EQ(got[k].bytes, wanted)
            << "record " << k << " (" << std::hex << got[k].signature << std::dec << ") "
            << properties;
      }
    }
  }
  EXPECT_GT(described, 0);
}

// MergeCells 2 x 2 from (1,1) on the first table of each corpus body that
// has the room: the page shows one cell over the four slots with the last
// cell's text, every other slot as before; SplitCells gives the first grid
// back; no text leaves the item.
TEST_F(TableOpsTest, CorpusTablesMergedAndSplitRenderTheirGrids) {
  const std::vector<CorpusBody> bodies = CorpusTables();
  if (bodies.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const std::string dir = TempDir();
  std::vector<std::string> merged_names;
  for (size_t n = 0; n < bodies.size(); ++n) {
    const CorpusBody& b = bodies[n];
    SCOPED_TRACE(b.origin);
    VexilRTItem* item = ItemOver(b.bytes);
    const std::string name = "b" + std::to_string(n);
    PageToFile(item, dir + "/" + name + ".0.html");
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    const std::string before = StoredBody();
    if (chunk->MergeCells(1, 1, 2, 2) != 1) {
      // Only a table without the room (or with a merge in it) is refused,
      // and then nothing changes.
      EXPECT_EQ(StoredBody(), before);
      std::filesystem::remove(dir + "/" + name + ".0.html");
      continue;
    }
    EXPECT_EQ(TextsOf(StoredBody()), TextsOf(before));
    PageToFile(item, dir + "/" + name + ".1.html");
    ASSERT_EQ(chunk->SplitCells(), NOERROR);
    PageToFile(item, dir + "/" + name + ".2.html");
    merged_names.push_back(name);
  }
  const nlohmann::json pages = ReadPages(dir, "grid-many");
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(merged_names.empty());
  if (pages.is_null()) GTEST_SKIP() << "html5lib is not installed";
  for (const std::string& name : merged_names) {
    SCOPED_TRACE(name);
    const nlohmann::json& first = pages[name + ".0.html"]["grids"];
    const nlohmann::json& merged = pages[name + ".1.html"]["grids"];
    const nlohmann::json& split = pages[name + ".2.html"]["grids"];
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(merged.size(), first.size());
    EXPECT_EQ(split, first);
    const nlohmann::json& g0 = first[0];
    const nlohmann::json& g1 = merged[0];
    ASSERT_EQ(g1.size(), g0.size());
    for (size_t y = 0; y < g0.size(); ++y)
      for (size_t x = 0; x < g0[y].size(); ++x)
        EXPECT_EQ(g1[y][x], y < 2 && x < 2 ? g0[1][1] : g0[y][x]) << y << "," << x;
  }
}

// Border codes set on every top-level corpus table read back the same,
// through the cell's border word or its border byte, whichever it uses.
TEST_F(TableOpsTest, CorpusBorderCodesAreReadBack) {
  const std::vector<CorpusBody> bodies = CorpusTables();
  if (bodies.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  int read = 0;
  for (const CorpusBody& b : bodies)
    for (int t = 1; t <= b.tables; ++t) {
      SCOPED_TRACE(b.origin + " table " + std::to_string(t));
      VexilRTItem* item = ItemOver(b.bytes);
      const std::string definition = "Table " + std::to_string(t);
      VexilRTChunk* chunk = Chunk(item, definition.c_str());
      ASSERT_EQ(chunk->SetCellBorders("1", "2", "0", "1"), NOERROR);
      VexilRTChunk* again = Chunk(item, definition.c_str());
      EXPECT_STREQ(again->GetCellBorder(nullptr), "0,1,1,2");
      EXPECT_STREQ(again->GetCellBorder("Top"), "1");
      EXPECT_STREQ(again->GetCellBorder("Bottom"), "2");
      ++read;
    }
  EXPECT_GT(read, 0);
}

// SetCellColor on the second row of the first table of each corpus body:
// exactly those cells take the colour, every other cell reads as before.
TEST_F(TableOpsTest, CorpusCellColoursOnExactlyTheTargetCells) {
  const std::vector<CorpusBody> bodies = CorpusTables();
  if (bodies.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const std::string dir = TempDir();
  std::vector<std::string> names;
  for (size_t n = 0; n < bodies.size(); ++n) {
    SCOPED_TRACE(bodies[n].origin);
    VexilRTItem* item = ItemOver(bodies[n].bytes);
    const std::string name = "b" + std::to_string(n);
    PageToFile(item, dir + "/" + name + ".0.html");
    VexilRTChunk* chunk = Chunk(item, "Table 1; Row 2");
    if (!chunk->Exists()) {
      std::filesystem::remove(dir + "/" + name + ".0.html");
      continue;
    }
    ASSERT_EQ(chunk->SetCellColor("RGB10,20,30"), NOERROR);
    PageToFile(item, dir + "/" + name + ".1.html");
    names.push_back(name);
  }
  const nlohmann::json pages = ReadPages(dir, "cells-many");
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(names.empty());
  if (pages.is_null()) GTEST_SKIP() << "html5lib or tinycss2 is not installed";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const nlohmann::json& before = pages[name + ".0.html"]["tables"];
    const nlohmann::json& after = pages[name + ".1.html"]["tables"];
    ASSERT_EQ(after.size(), before.size());
    ASSERT_FALSE(before.empty());
    const nlohmann::json& rows0 = before[0]["rows"];
    const nlohmann::json& rows1 = after[0]["rows"];
    ASSERT_EQ(rows1.size(), rows0.size());
    for (size_t y = 0; y < rows0.size(); ++y) {
      ASSERT_EQ(rows1[y].size(), rows0[y].size());
      for (size_t x = 0; x < rows0[y].size(); ++x) {
        if (y != 1) {
          EXPECT_EQ(rows1[y][x], rows0[y][x]) << y << "," << x;
          continue;
        }
        const nlohmann::json& c = rows1[y][x];
        const std::string shown = c.dump();
        EXPECT_TRUE(shown.find("#0a141e") != std::string::npos ||
                    shown.find("rgb(10,20,30)") != std::string::npos)
            << y << "," << x << " " << shown;
      }
    }
    for (size_t k = 1; k < before.size(); ++k) EXPECT_EQ(after[k], before[k]) << k;
  }
}

namespace row_copy {

// The session's column texts of a row copy, set for one scope.
class ColumnTexts {
 public:
  ColumnTexts(SessionGlobals* g, std::vector<std::string> texts) : g_(g), texts_(std::move(texts)) {
    for (size_t i = 0; i < texts_.size(); ++i)
      g_->table.columnOptions[i] = texts_[i].empty() ? nullptr : texts_[i].data();
  }
  ~ColumnTexts() {
    for (size_t i = 0; i < texts_.size(); ++i) g_->table.columnOptions[i] = nullptr;
  }

 private:
  SessionGlobals* g_;
  std::vector<std::string> texts_;
};

}  // namespace row_copy

// A row copy on a table of three rows: the template row's range from an
// enumeration, then action 2355 with that range and the copy switch, the
// new row where the chunk and its placement put it.
TEST_F(TableOpsTest, RowCopyAddsOneRowOfTheGivenTexts) {
  struct Case {
    const char* definition;
    int append;
    const char* row;  // the template row's definition
    DWORD copy;       // non-zero: the row as it stands
    std::vector<std::string> columns;
    std::vector<std::string> texts;  // every text of the body afterwards
    int preTableRows;               // the announced row count (0: not announced)
  };
  const std::vector<Case> cases = {
      {"Table 1", 1, "Table 1; Row 2", 0, {"new1", "Text=new2"},
       {"before", "r1c1", "r1c2", "r2c1", "r2c2", "r3c1", "r3c2", "new1", "new2", "after"}, 0},
      {"Table 1; Row 2", 0, "Table 1; Row 3", 0, {"Text='x' CellColor='Red'", ""},
       {"before", "r1c1", "r1c2", "x", "r2c1", "r2c2", "r3c1", "r3c2", "after"}, 0},
      {"Table 1; Row 1", 1, "Table 1; Row 1", 0, {"a b", "TextFont=Bold"},
       {"before", "r1c1", "r1c2", "a b", "r2c1", "r2c2", "r3c1", "r3c2", "after"}, 0},
      {"Table 1", 1, "Table 1; Row 3", 1, {"ignored", "ignored"},
       {"before", "r1c1", "r1c2", "r2c1", "r2c2", "r3c1", "r3c2", "r3c1", "r3c2", "after"}, 0},
      // Inserting on a Table target adds nothing.
      {"Table 1", 0, "Table 1; Row 1", 0, {"no"},
       {"before", "r1c1", "r1c2", "r2c1", "r2c2", "r3c1", "r3c2", "after"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.definition) + (c.append ? " append " : " insert ") + c.row);
    VexilRTItem* item = ItemOver(Encode(Table(3, 2)));
    const std::pair<DWORD, DWORD> range = Enumerate(Chunk(item, c.row), kSubActionRange);
    ASSERT_NE(range.first, 0u);
    row_copy::ColumnTexts texts(Globals(), c.columns);
    VexilRTChunk* chunk = Chunk(item, c.definition);
    chunk->appendFlag = c.append;
    chunk->AlterRichText(kActionAppendRow, range.first, range.second, c.copy, 0, nullptr, nullptr,
                         nullptr, nullptr);
    EXPECT_EQ(chunk->status, NOERROR);
    const std::string body = StoredBody();
    EXPECT_EQ(TextsOf(body), c.texts);
    const std::vector<Cell> cells = CellsOf(body);
    const size_t added = c.definition == std::string("Table 1") && c.append == 0 ? 0 : 2;
    EXPECT_EQ(cells.size(), 6u + added);
    if (c.columns[0].find("CellColor=") != std::string::npos) {
      EXPECT_EQ(cells[2].flags & 0x01, 0x01);
      EXPECT_EQ(cells[3].flags & 0x01, 0);
    }
  }
}

// Row copies that cannot be made leave the item as it was.
TEST_F(TableOpsTest, RowCopiesThatCannotBeMadeChangeNothing) {
  struct Case {
    const char* name;
    bool merged;   // the template row holds a merged cell
    bool range;    // the template row's range is given
  };
  const std::vector<Case> cases = {
      {"merged cell in the template row", true, true},
      {"no template row", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(Table(3, 3)));
    if (c.merged) ASSERT_EQ(Chunk(item, "Table 1")->MergeCells(1, 1, 2, 2), 1);
    const std::string before = StoredBody();
    std::pair<DWORD, DWORD> range{0, 0};
    if (c.range) range = Enumerate(Chunk(item, "Table 1; Row 1"), kSubActionRange);
    Globals()->resultCount = Globals()->listedMessageCount = 0;
    row_copy::ColumnTexts texts(Globals(), {"x", "y", "z"});
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    chunk->AlterRichText(kActionAppendRow, range.first, range.second, 0, 0, nullptr, nullptr,
                         nullptr, nullptr);
    EXPECT_NE(chunk->status, NOERROR);
    EXPECT_EQ(StoredBody(), before);
  }
}

// A template cell whose paragraph hides (a hide-when flag or formula): the
// new cell's text goes into a paragraph like it that shows, under a new
// id; the template's own paragraph keeps hiding. A shown one is kept.
TEST_F(TableOpsTest, RowCopyOfAHiddenParagraphShowsItsText) {
  namespace D = layout::CDPABDEFINITION;
  struct Case {
    const char* fields;  // of the template cell's definition
    bool hides;
  };
  const Case cases[] = {
      {"Flags=32768", true},         // hidden in Notes
      {"Flags2=1", true},            // hidden on the web
      {"Flags=16", true},            // hidden when read
      {"Flags=2048", true},          // hidden by a formula
      {"Flags=384 Flags2=1", true},  // other flags stay
      {"Flags=384", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string body =
        "PARAGRAPH\nPABDEFINITION PABID=1 LeftMargin=1440 FirstLineLeftMargin=1440\n"
        "PABREFERENCE PABID=1\n" + Text("before") +
        "TABLEBEGIN LeftMargin=1440\nTABLECELL LeftMargin=1440 RightMargin=4320\nPARAGRAPH\n"
        "PABDEFINITION PABID=2 LeftMargin=1440 FirstLineLeftMargin=1440 " + std::string(c.fields) +
        "\nPABREFERENCE PABID=2\n" + Text("old") + "TABLEEND\nPARAGRAPH\nPABREFERENCE PABID=1\n" +
        Text("after");
    VexilRTItem* item = ItemOver(Encode(body));
    const std::pair<DWORD, DWORD> range = Enumerate(Chunk(item, "Table 1; Row 1"), kSubActionRange);
    ASSERT_NE(range.first, 0u);
    row_copy::ColumnTexts texts(Globals(), {"Text=fresh"});
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    chunk->AlterRichText(kActionAppendRow, range.first, range.second, 0, 0, nullptr, nullptr,
                         nullptr, nullptr);
    ASSERT_EQ(chunk->status, NOERROR);
    const std::string stored = StoredBody();
    EXPECT_EQ(TextsOf(stored), (std::vector<std::string>{"before", "old", "fresh", "after"}));
    // Definitions by id (each id defined once) and the new cell's reference.
    std::map<WORD, std::pair<WORD, WORD>> defined;
    WORD reference = 0;
    int cells = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
      if (r.signature == SIG_CD_PABDEFINITION) {
        const WORD id = testing::GetWord(r.bytes.data(), D::kStoredPABIDAt);
        EXPECT_EQ(defined.count(id), 0u) << id;
        defined[id] = {testing::GetWord(r.bytes.data(), D::kStoredFlagsAt),
                       testing::GetWord(r.bytes.data(), D::kStoredFlags2At)};
      }
      cells += r.signature == SIG_CD_TABLECELL;
      if (r.signature == SIG_CD_PABREFERENCE && cells == 2 && reference == 0)
        reference = testing::GetWord(r.bytes.data(), layout::CDPABREFERENCE::kStoredPABIDAt);
    }
    ASSERT_EQ(cells, 2);
    ASSERT_EQ(defined.count(reference), 1u);
    EXPECT_EQ(reference != 2, c.hides);
    EXPECT_EQ(defined[reference].first & 0xEA70, 0);
    EXPECT_EQ(defined[reference].second & 0x0001, 0);
    if (c.hides) {
      EXPECT_EQ(defined[reference].first & 0x0180, defined[2].first & 0x0180);
      const std::string dir = TempDir();
      PageToFile(item, dir + "/page.html");
      std::ifstream in(dir + "/page.html");
      const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::filesystem::remove_all(dir);
      EXPECT_NE(page.find("fresh"), std::string::npos);
    }
  }
}

// The rows of the first top-level table of a body: its cells in column 0
// at its own depth.
int FirstTableRows(const std::string& stored) {
  int depth = 0, rows = 0;
  for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
    if (r.signature == SIG_CD_TABLEBEGIN || r.signature == SIG_CD_NESTEDTABLEBEGIN) ++depth;
    if (r.signature == SIG_CD_TABLEEND || r.signature == SIG_CD_NESTEDTABLEEND) {
      if (--depth == 0) break;
    }
    if (depth == 1 && (r.signature == SIG_CD_TABLECELL || r.signature == SIG_CD_NESTEDTABLECELL) &&
        r.bytes.size() > C::kStoredColumnAt && r.bytes[C::kStoredColumnAt] == 0)
      ++rows;
  }
  return rows;
}

// On the first table of every corpus body: a new row from the first row,
// appended with texts of its own, read by html5lib: the table has one more
// row, holding those texts (a tabbed table shows it as one more tab, named
// by the row's label); every other row reads as before. A template cell
// whose paragraph hides still shows its new text.
TEST_F(TableOpsTest, CorpusRowCopyAddsOneRowOfTheGivenTexts) {
  const std::vector<CorpusBody> bodies = CorpusTables();
  if (bodies.empty()) GTEST_SKIP() << "the notes-cd corpus is absent";
  const std::string dir = TempDir();
  std::vector<std::string> names;
  std::vector<std::string> columns;
  for (int i = 0; i < 20; ++i) columns.push_back("Text=new" + std::to_string(i));
  columns[0] += " TabLabel=tab0";
  std::map<std::string, int> rows;
  for (size_t n = 0; n < bodies.size(); ++n) {
    const CorpusBody& b = bodies[n];
    SCOPED_TRACE(b.origin);
    VexilRTItem* item = ItemOver(b.bytes);
    const std::string name = "b" + std::to_string(n);
    const std::pair<DWORD, DWORD> range = Enumerate(Chunk(item, "Table 1; Row 1"), kSubActionRange);
    if (range.first == 0) continue;
    PageToFile(item, dir + "/" + name + ".0.html");
    const std::string before = StoredBody();
    row_copy::ColumnTexts texts(Globals(), columns);
    VexilRTChunk* chunk = Chunk(item, "Table 1");
    chunk->AlterRichText(kActionAppendRow, range.first, range.second, 0, 0, nullptr, nullptr,
                         nullptr, nullptr);
    if (chunk->status != NOERROR) {
      // Only a first row holding a merged cell is refused, and then nothing
      // changes.
      EXPECT_EQ(chunk->status, kStatusGenericFailure);
      EXPECT_EQ(StoredBody(), before);
      std::filesystem::remove(dir + "/" + name + ".0.html");
      continue;
    }
    PageToFile(item, dir + "/" + name + ".1.html");
    EXPECT_EQ(FirstTableRows(StoredBody()), FirstTableRows(b.bytes) + 1);
    rows[name] = FirstTableRows(b.bytes);
    names.push_back(name);
  }
  const nlohmann::json pages = ReadPages(dir, "grid-many");
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(names.empty());
  if (pages.is_null()) GTEST_SKIP() << "html5lib is not installed";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const nlohmann::json& first = pages[name + ".0.html"]["grids"];
    const nlohmann::json& added = pages[name + ".1.html"]["grids"];
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(added.empty());
    const nlohmann::json& g0 = first[0];
    const nlohmann::json& g1 = added[0];
    // Grid rows per stored row: 2 where a tab strip stands before each row.
    ASSERT_GT(rows[name], 0);
    ASSERT_EQ(g0.size() % rows[name], 0u);
    const size_t per = g0.size() / rows[name];
    ASSERT_EQ(g1.size(), g0.size() + per);
    for (size_t y = 0; y < g0.size(); ++y) EXPECT_EQ(g1[y], g0[y]) << y;
    if (per == 2) {
      ASSERT_EQ(g1[g0.size()].size(), 1u);
      EXPECT_NE(g1[g0.size()][0].get<std::string>().find("tab0"), std::string::npos) << g1[g0.size()];
    }
    // The page's other tables read as before; a tabbed table's new tab
    // brings a tab strip of its own (a table of the label).
    std::vector<nlohmann::json> others(added.begin() + 1, added.end());
    if (per == 2) {
      const auto strip = std::find(others.begin(), others.end(), nlohmann::json::array({g1[g0.size()]}));
      ASSERT_NE(strip, others.end());
      others.erase(strip);
    }
    EXPECT_EQ(others, std::vector<nlohmann::json>(first.begin() + 1, first.end()));
    const nlohmann::json& row = g1.back();
    ASSERT_EQ(row.size(), g0.back().size());
    for (size_t x = 0; x < row.size(); ++x) EXPECT_EQ(row[x], "new" + std::to_string(x)) << x;
  }
}

}  // namespace
}  // namespace qv::chunk_test

namespace qv::chunk_test {
namespace {

// Stored tables that push the operations' limits: a cell at row and column
// 255, spans past the table, 70 tables nested in each other, a table of
// 5,000 rows. Each operation ends with a clear status; a refusal leaves the
// item as it was, with a log line; nothing is read or written past a record
// (the build's address checks).
std::string Nested(int depth) {
  std::string t = "PARAGRAPH\n" + Text("before");
  for (int d = 0; d < depth; ++d)
    t += "TABLEBEGIN\nTABLECELL LeftMargin=1440 RightMargin=14400\nPARAGRAPH\n" +
         Text("level" + std::to_string(d + 1));
  for (int d = 0; d < depth; ++d) t += "TABLEEND\n";
  return t + "PARAGRAPH\n" + Text("after");
}

std::string ManyRows(int rows) {
  std::string t = "PARAGRAPH\n" + Text("before") + "TABLEBEGIN\n";
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 2; ++c)
      t += "TABLECELL Row=" + std::to_string(r % 256) + " Column=" + std::to_string(c) +
           " LeftMargin=" + std::to_string(1440 + 1440 * c) +
           " RightMargin=" + std::to_string(2880 + 1440 * c) + "\nPARAGRAPH\n" +
           Text(c == 0 ? "k" + std::to_string(100000 - r) : "v" + std::to_string(r));
  return t + "TABLEEND\nPARAGRAPH\n" + Text("after");
}

TEST_F(TableOpsTest, BadTablesGiveAClearStatus) {
  enum Op { kMerge, kMergeFar, kSplit, kColour, kChange, kSort, kCopy };
  struct Case {
    const char* name;
    std::string body;
    Op op;
    STATUS status;
    const char* log;  // in the log ("": no line asked)
    bool changed;
    std::vector<std::string> ends;  // first and last text of the body afterwards, when given
  };
  const std::string corner =
      "PARAGRAPH\n" + Text("before") +
      "TABLEBEGIN\nTABLECELL Row=255 Column=255 LeftMargin=1440 RightMargin=2880\nPARAGRAPH\n" +
      Text("x") + "TABLEEND\nPARAGRAPH\n" + Text("after");
  const std::string spans = Table(2, 2, "RowSpan=200 ColumnSpan=200");
  const std::string nested = Nested(70);
  const std::string many = ManyRows(5000);
  const char* deep = "Tables nested deeper than 10 levels";
  const std::vector<Case> cases = {
      {"cell at 255: merged", corner, kMergeFar, kStatusGenericFailure, "past the last", false, {}},
      {"cell at 255: coloured", corner, kColour, NOERROR, "", true, {}},
      {"cell at 255: no row to sort", corner, kSort, kStatusSortRefused, "", false, {}},
      {"cell at 255: no template row", corner, kCopy, kStatusBadArgument, "", false, {}},
      {"spans past the table: merged", spans, kMerge, kStatusGenericFailure, "merged cell", false, {}},
      {"spans past the table: split", spans, kSplit, NOERROR, "", true, {}},
      {"spans past the table: copied row", spans, kCopy, kStatusGenericFailure, "merged cell", false, {}},
      {"70 nested tables: merged", nested, kMerge, kStatusStructureRefused, deep, false, {}},
      {"70 nested tables: coloured", nested, kColour, kStatusStructureRefused, deep, false, {}},
      {"70 nested tables: changed", nested, kChange, kStatusStructureRefused, deep, false, {}},
      {"70 nested tables: sorted", nested, kSort, kStatusStructureRefused, deep, false, {}},
      {"70 nested tables: copied row", nested, kCopy, kStatusStructureRefused, deep, false, {}},
      // Row numbers are a byte: rows 1 and 257 share one, so a merge range
      // would name 20 areas.
      {"5,000 rows: merged", many, kMerge, kStatusGenericFailure, "start again", false, {}},
      {"5,000 rows: coloured", many, kColour, NOERROR, "", true, {}},
      {"5,000 rows: changed", many, kChange, NOERROR, "", true, {}},
      {"5,000 rows: sorted", many, kSort, NOERROR, "", true, {"k100000", "v1"}},
      {"5,000 rows: copied row", many, kCopy, NOERROR, "", true, {"k100000", "n1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(Encode(c.body));
    const std::string before = StoredBody();
    const std::pair<DWORD, DWORD> range =
        c.op == kCopy ? Enumerate(Chunk(item, "Table 1; Row 1"), kSubActionRange)
                      : std::pair<DWORD, DWORD>{0, 0};
    Globals()->resultCount = Globals()->listedMessageCount = 0;
    row_copy::ColumnTexts texts(Globals(), {"Text=n0", "Text=n1"});
    testing::LogCapture log;
    VexilRTChunk* chunk = Chunk(item, c.op == kMerge || c.op == kMergeFar ? "Everything" : "Table 1");
    switch (c.op) {
      case kMerge: chunk->MergeCells(1, 1, 2, 2); break;
      case kMergeFar: chunk->MergeCells(256, 256, 256, 256); break;
      case kSplit: chunk->SplitCells(); break;
      case kColour: chunk->SetCellColor("RGB1,2,3"); break;
      case kChange: chunk->ChangeTable("RowCycleMilliseconds=100", 24); break;
      case kSort:
        chunk->AlterRichText(kActionSortByRow, 0, 0, 0, 0, nullptr, "TEXT", "Row *", nullptr);
        if (chunk->status == NOERROR)
          chunk->AlterRichText(kActionSort, 0, 0, 0, 0, "", nullptr, "Row *", nullptr);
        break;
      case kCopy:
        chunk->AlterRichText(kActionAppendRow, range.first, range.second, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
        break;
    }
    EXPECT_EQ(chunk->status, c.status);
    if (c.log[0] != '\0') EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    const std::string after = StoredBody();
    EXPECT_EQ(after != before, c.changed);
    if (!c.ends.empty()) {
      const std::vector<std::string> t = TextsOf(after);
      ASSERT_GT(t.size(), 3u);
      EXPECT_EQ(t[1], c.ends[0]);
      EXPECT_EQ(t[t.size() - 2], c.ends[1]);
    }
  }
}

}  // namespace
}  // namespace qv::chunk_test
