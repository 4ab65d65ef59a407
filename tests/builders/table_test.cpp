// The table builder: the run of records a table is made of, its margins,
// the table-wide group, cell borders and texts, a table inside a cell, and
// the refusals that emit nothing.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "builders/table.h"
#include "builders_support.h"
#include "core/table_slots.h"
#include "options/describe.h"
#include "platform/nsf.h"
#include "records/layouts.h"
#include "records/paragraphs.h"
#include "support/host_records.h"
#include "support/testing.h"

namespace qv::builders_test {
namespace {

constexpr WORD P = SIG_CD_PARAGRAPH, R = SIG_CD_PABREFERENCE, D = SIG_CD_PABDEFINITION,
               T = SIG_CD_TEXT, B = SIG_CD_TABLEBEGIN, C = SIG_CD_TABLECELL,
               E = SIG_CD_TABLEEND;

// The table is built into an item connected to a note, so the fixture opens a database and creates
// a note first. TearDown undoes this in reverse: records, item, note, database.
class TableTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    ASSERT_EQ(DbCreate("t.nsf", "Tables", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("t.nsf", &db_), NOERROR);
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 1), NOERROR);
    ctx_->emit.noteHandle = note_;
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
    TableSlots& slots = session_->globals->table;
    // The slots belong to the session, so they are emptied before the test's widths go in: each
    // column is 1440 twips, one inch, and the total is six of them.
    slots = TableSlots();
    slots.totalWidth = 8640;
    for (WORD& w : slots.columnWidths) w = 1440;
  }
  void TearDown() override {
    // Tests point these at arrays local to their bodies, which are gone by now; the pointers are
    // dropped, not freed.
    for (char*& t : session_->globals->table.columnOptions) t = nullptr;
    FreeRecordBufferHandles(&ctx_->emit, 0);
    RTRecordList*& list = item_->state->outputRecords;
    if (list != nullptr) {
      FreeItemRecords(session_, list);
      QV_FREE(session_, list);
      list = nullptr;
    }
    // The item is connected to the note, so it goes first, and the null keeps the base class from
    // meeting a deleted item.
    delete item_;
    item_ = nullptr;
    NoteClose(note_);
    DbClose(db_);
    ActionTest::TearDown();
  }
  std::vector<const RTRecordNode*> All(WORD sig) const {
    std::vector<const RTRecordNode*> out;
    for (const RTRecordNode* n : Nodes())
      if (n->signature == sig) out.push_back(n);
    return out;
  }
  static WORD W(const RTRecordNode* n, DWORD at) { return LoadWord(n->data + at); }
  static DWORD DW(const RTRecordNode* n, DWORD at) { return LoadDword(n->data + at); }
  // The characters start after 8 bytes of header. A text record of length 8 gives an empty string;
  // a shorter one would make the subtraction wrap.
  std::string TextOf(const RTRecordNode* n) const { return std::string(n->data + 8, n->length - 8); }

  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(TableTest, ATableWithoutOptionsIsItsPlainRunOfRecords) {
  EXPECT_EQ(BuildTable(3, 2, ctx_.get()), NOERROR);
  // Two records open the run, the first row has 3 x 5, the second 3 x 4 because its cells refer to
  // the definitions above, and four close it: 33 in all.
  std::vector<WORD> expected = {P, B};
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 3; ++column) {
      expected.insert(expected.end(), {C, P});
      if (row == 0) expected.push_back(D);
      expected.insert(expected.end(), {R, T});
    }
  expected.insert(expected.end(), {E, P, R, T});
  EXPECT_EQ(Signatures(), expected);
  const RTRecordNode* begin = Find(B);
  EXPECT_EQ(W(begin, layout::CDTABLEBEGIN::kLeftMarginAt), 1440);
  EXPECT_EQ(W(begin, layout::CDTABLEBEGIN::kFlagsAt), 2);
  // Each column's definition has an id of its own, none the item's
  // default paragraph's, and every row's cell refers to its column's.
  const std::vector<const RTRecordNode*> defs = All(D);
  ASSERT_EQ(defs.size(), 3u);
  std::vector<WORD> ids;
  for (const RTRecordNode* d : defs) ids.push_back(W(d, kPabIdAt));
  EXPECT_NE(ids[0], 1);
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[0] + 2);
  const std::vector<const RTRecordNode*> refs = All(R);
  for (int cell = 0; cell < 6; ++cell) EXPECT_EQ(W(refs[cell], 2), ids[cell % 3]) << cell;
  // Cell margins run from the table's margin by the columns' widths.
  const std::vector<const RTRecordNode*> cells = All(C);
  // Cell 2 is the third column of row 0 and spans 1440 + 2880 = 4320 to 5760. Cell 4 is 1 x 3 + 1,
  // so row 1, column 1.
  EXPECT_EQ(W(cells[2], layout::CDTABLECELL::kLeftMarginAt), 1440 + 2 * 1440);
  EXPECT_EQ(W(cells[2], layout::CDTABLECELL::kRightMarginAt), 1440 + 3 * 1440);
  EXPECT_EQ(cells[4]->data[layout::CDTABLECELL::kRowAt], 1);
  EXPECT_EQ(cells[4]->data[layout::CDTABLECELL::kColumnAt], 1);
}

TEST_F(TableTest, OptionsSetMarginsFitAndBorders) {
  struct Case {
    const char* options;
    WORD tableMargin;
    WORD tableFlags;
    bool marginDefinition;
    DWORD preFlags;
    BYTE border;
    WORD nibbles;
  };
  // Half an inch is 720 twips. In the SD case the four nibbles pack into the border byte as two
  // bits each: 2, 1, 2, 2 is 10 01 10 10, or 0x9A. CellBorder=3 departs from this, with nibbles of
  // 3 but the byte at 0x55, as for nibbles of 1.
  const Case cases[] = {
      {"TableMarginLeft=0.5", 720, 2, true, 0, 0x55, 0x1111},
      {"TableWidth=FIT_TO_WINDOW", 1080, 3, false, 0x41, 0x55, 0x1111},
      {"CellBorder=SD", 1440, 2, false, 0, 0x9A, 0x2122},
      {"CellBorder=N", 1440, 2, false, 0, 0x00, 0x0000},
      {"CellBorder=3", 1440, 2, false, 0, 0x55, 0x3333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
    RTRecordList*& list = item_->state->outputRecords;
    FreeItemRecords(session_, list);
    QV_FREE(session_, list);
    list = nullptr;
    ctx_->emit.tableDepth = 0;
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
    ctx_->optionText = c.options;
    EXPECT_EQ(BuildTable(2, 1, ctx_.get()), NOERROR);
    const RTRecordNode* begin = Find(B);
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(W(begin, layout::CDTABLEBEGIN::kLeftMarginAt), c.tableMargin);
    EXPECT_EQ(W(begin, layout::CDTABLEBEGIN::kFlagsAt), c.tableFlags);
    const std::vector<const RTRecordNode*> defs = All(D);
    // Two columns need two definitions. Only a left margin given by option adds a third, ahead of
    // them; fitting to the window also moves the margin but adds none.
    EXPECT_EQ(defs.size(), c.marginDefinition ? 3u : 2u);
    if (c.marginDefinition) {
      EXPECT_EQ(W(defs[0], kPabLeftMarginAt), c.tableMargin);
      EXPECT_EQ(W(defs[0], kPabFirstLineAt), c.tableMargin);
    }
    const RTRecordNode* pre = Find(SIG_CD_PRETABLEBEGIN);
    ASSERT_NE(pre, nullptr);
    EXPECT_EQ(DW(pre, layout::CDPRETABLEBEGIN::kFlagsAt), c.preFlags);
    const RTRecordNode* cell = Find(C);
    EXPECT_EQ(static_cast<BYTE>(cell->data[layout::CDTABLECELL::kBorderAt]), c.border);
    EXPECT_EQ(W(cell, layout::CDTABLECELL::kv42BorderAt), c.nibbles);
  }
}

TEST_F(TableTest, AColumnTextWithoutKeysIsTheTextOfEveryRow) {
  char plain[] = "Plain text";
  char keyed[] = "Text=Keyed CellColor=red RowName=first";
  session_->globals->table.columnOptions[0] = plain;
  session_->globals->table.columnOptions[1] = keyed;
  EXPECT_EQ(BuildTable(2, 3, ctx_.get()), NOERROR);
  std::vector<std::string> texts;
  for (const RTRecordNode* t : All(T)) texts.push_back(TextOf(t));
  EXPECT_EQ(texts, (std::vector<std::string>{"Plain text", "Keyed", "Plain text", "Keyed",
                                             "Plain text", "Keyed", ""}));
  // The row label belongs to the first column only; the colour to the cells
  // of the second.
  EXPECT_TRUE(All(SIG_CD_TABLELABEL).empty());
  EXPECT_EQ(All(SIG_CD_CELLBACKGROUND).size(), 3u);
  const std::vector<const RTRecordNode*> cells = All(C);
  // Bit 0x01 is set in a cell with a colour of its own and stays clear in the plain column.
  EXPECT_EQ(cells[0]->data[layout::CDTABLECELL::kFlagsAt] & 0x01, 0);
  EXPECT_EQ(cells[1]->data[layout::CDTABLECELL::kFlagsAt] & 0x01, 0x01);
}

TEST_F(TableTest, ATableInsideACellIsNested) {
  const BYTE begin[14] = {0xA3, 14};
  BYTE cell[18] = {0xA4, 18};
  cell[14] = cell[15] = 1;
  // The outer table is opened by hand and not ended, so BuildTable starts inside a cell. The depth
  // is back at 1 afterwards because only the inner table was closed.
  ASSERT_EQ(EmitRecord(begin, B, sizeof begin, &ctx_->emit), NOERROR);
  ASSERT_EQ(EmitRecord(cell, C, sizeof cell, &ctx_->emit), NOERROR);
  EXPECT_EQ(BuildTable(1, 1, ctx_.get()), NOERROR);
  EXPECT_EQ(All(SIG_CD_NESTEDTABLEBEGIN).size(), 1u);
  EXPECT_EQ(All(SIG_CD_NESTEDTABLECELL).size(), 1u);
  EXPECT_EQ(All(SIG_CD_NESTEDTABLEEND).size(), 1u);
  EXPECT_EQ(ctx_->emit.tableDepth, 1);
}

TEST_F(TableTest, CountsOutOfRangeAndMarginsPastSixteenBitsEmitNothing) {
  struct Case {
    WORD columns, rows;
    WORD width;
    const char* options;
  };
  // Columns run from 1 to 64 and rows from 1 to 255. The last two cases keep to those limits but
  // not to 16-bit margins: 64 x 1440 = 92,160 and 100 x 1440 = 144,000 twips both exceed 65,535.
  const Case cases[] = {{0, 1, 1440, nullptr},  {65, 1, 1440, nullptr},
                        {1, 0, 1440, nullptr},  {1, 256, 1440, nullptr},
                        {64, 1, 1440, nullptr},  // 64 columns of an inch pass 65,535 twips
                        {1, 1, 1440, "TableMarginLeft=100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    for (WORD& w : session_->globals->table.columnWidths) w = c.width;
    ctx_->optionText = c.options;
    EXPECT_EQ(BuildTable(c.columns, c.rows, ctx_.get()), kStatusBadArgument);
    EXPECT_TRUE(Nodes().empty());
  }
}

TEST_F(TableTest, AFittedTableOfNoWidthGivesCellsNoShare) {
  TableSlots& slots = session_->globals->table;
  slots.fitToWindow = 1;
  // A cell's share is its part of the total width; a total of 0 has no such quotient, and the
  // share must come out as 0.
  slots.totalWidth = 0;
  EXPECT_EQ(BuildTable(2, 1, ctx_.get()), NOERROR);
  for (const RTRecordNode* c : All(C)) EXPECT_EQ(W(c, layout::CDTABLECELL::kFractionalWidthAt), 0);
  slots.totalWidth = 2880;
  ctx_->emit.tableDepth = 0;
  EXPECT_EQ(BuildTable(2, 1, ctx_.get()), NOERROR);
  const std::vector<const RTRecordNode*> cells = All(C);
  // One column of 1440 in a total of 2880 is a half, stored as 14400. The list still holds the
  // first table's cells, so the last one is read.
  EXPECT_EQ(W(cells.back(), layout::CDTABLECELL::kFractionalWidthAt), 14400);
}

}  // namespace
}  // namespace qv::builders_test

namespace qv::builders_test {
namespace {

// The table-wide options described from every table of the notes-cd corpus
// (its pre-table and table begin records, in one request) build a table
// that describes back to the same text.
TEST_F(TableTest, DescribedCorpusTablesBuildTablesThatDescribeTheSame) {
  // Both records go through one request and one done array, which is zeroed for each table so that
  // no mark carries over from the one before.
  auto describe = [](const RTRecordNode* pre, const RTRecordNode* begin) {
    BYTE done[kDescribeDoneFlags] = {};
    DescribeRequest all;
    all.property = all.all = table_property::kAll;
    all.done = done;
    DescribedText out;
    DescribeTableOptionsEx(pre, all, &out);
    DescribeTableOptions(begin, all, &out);
    return std::string(out.text());
  };
  std::set<std::string> texts;
  VexilRTItem converter(session_);
  for (const testing::CorpusRichTextItem& item : testing::CorpusRichText()) {
    testing::HostList list(testing::HostRecords(&converter, item.bytes));
    for (const RTRecordNode& node : list.nodes()) {
      if (node.signature != SIG_CD_PRETABLEBEGIN) continue;
      // The begin record need not follow directly, so the walk goes on to the next one, outer or
      // nested; a pre-table record with none after it is left out.
      const RTRecordNode* begin = node.next;
      while (begin != nullptr && begin->signature != B && begin->signature != SIG_CD_NESTEDTABLEBEGIN)
        begin = begin->next;
      if (begin != nullptr) texts.insert(describe(&node, begin));
    }
  }
  // Without a corpus the loop below would pass having checked nothing, so the test is reported as
  // skipped.
  if (texts.empty()) GTEST_SKIP() << "corpus absent";
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    RTRecordList*& list = item_->state->outputRecords;
    FreeItemRecords(session_, list);
    QV_FREE(session_, list);
    list = nullptr;
    // At depth 0 even a text taken from a nested table builds an outer one, which is why B is
    // looked for below.
    ctx_->emit.tableDepth = 0;
    ASSERT_EQ(InitRecordBuffer(&ctx_->emit), NOERROR);
    ctx_->optionText = text.c_str();
    // One cell is enough, since only table-wide options are compared. The set keeps the option
    // text alive through the call.
    ASSERT_EQ(BuildTable(1, 1, ctx_.get()), NOERROR);
    const RTRecordNode* pre = Find(SIG_CD_PRETABLEBEGIN);
    const RTRecordNode* begin = Find(B);
    ASSERT_NE(pre, nullptr);
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(describe(pre, begin), text);
  }
}

}  // namespace
}  // namespace qv::builders_test
