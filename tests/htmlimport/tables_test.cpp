// Tables of the HTML import: the records an HTML table becomes (widths,
// margins, spans, borders, the paragraphs around it), where each cell's
// content lands, the limits of the grid (255 rows, 64 columns, ten
// levels) and bad table markup, checked on the records of the imported
// item and against a model of HTML's table algorithm (table_check.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "html_import_support.h"
#include "support/host_records.h"
#include "support/testing.h"
#include "support/python.h"

namespace qv::testing {
namespace {

using json = nlohmann::json;

std::string Dir() { return std::string(QV_SOURCE_DIR) + "/tests/htmlimport/"; }

std::string Page(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

unsigned Word(const HostRecord& r, size_t at) {
  return at + 1 < r.bytes.size() ? r.bytes[at] | (r.bytes[at + 1] << 8) : 0;
}

// One cell record of the item with the text converted into it (texts of
// nested tables included, separated by "|").
struct Cell {
  int table = 0;  // the outermost tables of the item, counted from 0
  int depth = 0;  // 1 outermost
  int row = 0;
  int column = 0;
  unsigned left = 0, right = 0, fraction = 0;
  int border = 0, flags = 0, rowSpan = 0, columnSpan = 0;
  unsigned border_word = 0;
  std::string text;
  CDPABDEFEXT paragraph{};
};

struct ItemTables {
  std::vector<Cell> cells;
  std::vector<HostRecord> begins;   // table begin records, outermost and nested
  std::vector<HostRecord> pre;      // extended table records
  int depth_max = 0;
  std::string outside;  // text outside every table
};

ItemTables Tables(const std::vector<HostRecord>& records) {
  ItemTables t;
  int depth = 0;
  int outer = -1;
  std::vector<size_t> open;  // cell index of each open level
  for (const HostRecord& r : records) {
    switch (r.signature) {
      case SIG_CD_TABLEBEGIN:
      case SIG_CD_NESTEDTABLEBEGIN:
        if (depth == 0) ++outer;
        ++depth;
        if (depth > t.depth_max) t.depth_max = depth;
        t.begins.push_back(r);
        break;
      case SIG_CD_PRETABLEBEGIN:
        t.pre.push_back(r);
        break;
      case SIG_CD_TABLECELL:
      case SIG_CD_NESTEDTABLECELL: {
        Cell c;
        c.table = outer;
        c.depth = depth;
        c.row = r.bytes[2];
        c.column = r.bytes[3];
        c.left = Word(r, 4);
        c.right = Word(r, 6);
        c.fraction = Word(r, 8);
        c.border = r.bytes[10];
        c.flags = r.bytes[11];
        c.border_word = Word(r, 12);
        c.rowSpan = r.bytes[14];
        c.columnSpan = r.bytes[15];
        if (open.size() < static_cast<size_t>(depth)) open.resize(depth);
        open[depth - 1] = t.cells.size();
        t.cells.push_back(c);
        break;
      }
      case SIG_CD_TABLEEND:
      case SIG_CD_NESTEDTABLEEND:
        if (depth > 0) --depth;
        break;
      case SIG_CD_PABDEFINITION:
        if (depth > 0 && !open.empty() && t.cells[open[depth - 1]].paragraph.signature == 0)
          std::memcpy(&t.cells[open[depth - 1]].paragraph, r.bytes.data(),
                      std::min(r.bytes.size(), sizeof(CDPABDEFEXT)));
        break;
      case SIG_CD_TEXT: {
        const std::string text(r.bytes.begin() + 8, r.bytes.end());
        if (text.empty()) break;
        if (depth == 0) {
          t.outside += text;
        } else {
          for (int d = depth; d >= 1; --d) {
            Cell& c = t.cells[open[d - 1]];
            c.text += (d == depth ? "" : "|") + text;
            if (d < depth) break;
          }
        }
        break;
      }
      default:
        break;
    }
  }
  return t;
}

std::string Squeezed(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '|' && c != '\0') out += c;
  return out;
}

class TableImportTest : public HtmlImportTest {
 protected:
  ItemTables Import(const std::string& body, const std::string& options = "") {
    VexilRTItem* item = FreshItem();
    EXPECT_EQ(ImportTextInto(item, Page(body), options, nullptr, kImportFull), NOERROR);
    return Tables(StoredRecords(StoredBody()));
  }

  const Cell* At(const ItemTables& t, int table, int row, int column, int depth = 1) {
    for (const Cell& c : t.cells)
      if (c.table == table && c.depth == depth && c.row == row && c.column == column) return &c;
    return nullptr;
  }

  // The model's placement of every cell of the page's first outermost
  // table; null without html5lib.
  json Model(const std::string& html) {
    const std::string page = data_.File("model.html");
    WriteFile(page, html);
    const ProgramRun run = RunProgram(Python(), {Dir() + "table_check.py", "model", page});
    if (run.code == 77) return json();
    EXPECT_EQ(run.code, 0) << run.err;
    return run.code == 0 ? json::parse(run.out) : json();
  }

  // Each cell's text where the model puts it: consecutive rich-text tables
  // of the item are the 255-row pieces of the HTML table.
  void ExpectModelPlacement(const std::string& body, const ItemTables& t) {
    const json model = Model(Page(body));
    if (model.is_null()) {
      if (!HasFailure()) GTEST_SKIP() << "html5lib absent";
      return;
    }
    ASSERT_FALSE(model.empty());
    std::map<std::pair<int, int>, std::string> texts;
    for (const Cell& c : t.cells)
      if (c.depth == 1) texts[{c.table * 255 + c.row, c.column}] += Squeezed(c.text);
    for (const auto& cell : model[0]) {
      const std::string text = cell["text"];
      if (text.empty()) continue;
      const auto found = texts.find({cell["row"].get<int>(), cell["column"].get<int>()});
      ASSERT_NE(found, texts.end()) << cell.dump();
      EXPECT_NE(found->second.find(text), std::string::npos)
          << cell.dump() << " holds " << found->second;
    }
  }
};

std::string Rows(int rows, int columns, const std::string& prefix = "c") {
  std::string s;
  for (int r = 0; r < rows; ++r) {
    s += "<tr>";
    for (int k = 0; k < columns; ++k)
      s += "<td>" + prefix + std::to_string(r) + "x" + std::to_string(k) + "</td>";
    s += "</tr>";
  }
  return s;
}

// Widths, margins, fit to window and alignment on the cell records.
TEST_F(TableImportTest, WidthsAndMarginsOfTheCells) {
  struct Case {
    const char* what;
    std::string table;
    std::vector<unsigned> lefts;  // first row
    std::vector<unsigned> rights;
    unsigned fraction;
    WORD flags2;
    unsigned begin_flags;
  };
  const Case cases[] = {
      {"two columns without widths", "<table><tr><td>a</td><td>b</td></tr></table>",
       {1440, 1440 + 8640 + 45}, {1440 + 8640, 1440 + 8640 + 45 + 8640}, 0, 0x8494, 0x0003},
      {"600 px with a first column of 25%",
       "<table width=\"600\"><tr><td width=\"25%\">a</td><td>b</td></tr></table>",
       {1440, 1440 + 3000 + 45}, {1440 + 3000, 1440 + 3000 + 45 + 6000}, 0, 0x8494, 0x0003},
      {"100% fits the window", "<table width=\"100%\"><tr><td>a</td><td>b</td></tr></table>",
       {1440, 1440 + 8640 + 45}, {1440 + 8640, 1440 + 8640 + 45 + 8640}, 14400, 0x8794, 0x0003},
      {"centred at 9000 twips",
       "<table align=\"center\" width=\"600\"><tr><td>a</td></tr></table>", {4860}, {4860 + 9000},
       0, 0x8494, 0x1003},
      {"colgroup widths",
       "<table width=\"600\"><colgroup><col width=\"100\"><col width=\"500\"></colgroup>"
       "<tr><td>a</td><td>b</td></tr></table>",
       {1440, 1440 + 1500 + 45}, {1440 + 1500, 1440 + 1500 + 45 + 7500}, 0, 0x8494, 0x0003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ItemTables t = Import(c.table);
    ASSERT_EQ(t.begins.size(), 1u);
    EXPECT_EQ(Word(t.begins[0], 2), 1440u) << "the table begin keeps its margin";
    EXPECT_EQ(Word(t.begins[0], 12), c.begin_flags);
    for (size_t k = 0; k < c.lefts.size(); ++k) {
      const Cell* cell = At(t, 0, 0, static_cast<int>(k));
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->left, c.lefts[k]) << k;
      EXPECT_EQ(cell->right, c.rights[k]) << k;
      EXPECT_EQ(cell->fraction, c.fraction) << k;
      EXPECT_EQ(cell->paragraph.flags2, c.flags2) << k;
      EXPECT_EQ(cell->paragraph.leftMargin, c.lefts[k]) << k;
      EXPECT_EQ(cell->paragraph.rightMargin, c.rights[k]) << k;
    }
  }
}

// Widths past every field, negative and fractional, in each place a width
// comes from: a huge one takes the whole 16-bit field (scaled down when the
// table has a width of its own), a negative one is no width, a fraction is
// kept to the twip. A digit string past long's range must not overflow.
TEST_F(TableImportTest, HugeNegativeAndFractionalWidths) {
  const std::string huge = "99999999999999999999";
  const std::string two = "<td>a</td><td>b</td></tr></table>";
  struct Case {
    const char* what;
    std::string table;
    std::vector<unsigned> lefts;  // first row
    std::vector<unsigned> rights;
  };
  // 600 px is 9000 twips; a huge column beside one of 100 px (1500) scales
  // to 65535 * 9000 / 67035 and 1500 * 9000 / 67035.
  const std::vector<unsigned> scaled_lefts = {1440, 1440 + 8798 + 45};
  const std::vector<unsigned> scaled_rights = {1440 + 8798, 1440 + 8798 + 45 + 201};
  const Case cases[] = {
      {"td width", "<table width=\"600\"><tr><td width=\"" + huge + "\">a</td>"
       "<td width=\"100\">b</td></tr></table>", scaled_lefts, scaled_rights},
      {"td CSS px", "<table width=\"600\"><tr><td style=\"width:" + huge + "px\">a</td>"
       "<td style=\"width:75pt\">b</td></tr></table>", scaled_lefts, scaled_rights},
      {"td CSS pt", "<table width=\"600\"><tr><td style=\"width:" + huge + "pt\">a</td>"
       "<td width=\"100\">b</td></tr></table>", scaled_lefts, scaled_rights},
      {"td CSS in", "<table width=\"600\"><tr><td style=\"width:" + huge + "in\">a</td>"
       "<td style=\"width:100px\">b</td></tr></table>", scaled_lefts, scaled_rights},
      {"td CSS %", "<table width=\"600\"><tr><td style=\"width:" + huge + "%\">a</td>"
       "<td width=\"100\">b</td></tr></table>", scaled_lefts, scaled_rights},
      {"col width", "<table width=\"600\"><colgroup><col width=\"" + huge + "\">"
       "<col width=\"100\"></colgroup><tr>" + two, scaled_lefts, scaled_rights},
      {"col CSS in", "<table width=\"600\"><colgroup><col style=\"width:" + huge + "in\">"
       "<col width=\"100\"></colgroup><tr>" + two, scaled_lefts, scaled_rights},
      // 65535 twips over two columns; the second cell's right clamps.
      {"table width", "<table width=\"" + huge + "\"><tr>" + two,
       {1440, 1440 + 32767 + 45}, {1440 + 32767, 65535}},
      {"table CSS pt", "<table style=\"width:" + huge + "pt\"><tr>" + two,
       {1440, 1440 + 32767 + 45}, {1440 + 32767, 65535}},
      // No width of the table: 17280 twips over the columns.
      {"table CSS %", "<table style=\"width:" + huge + "%\"><tr>" + two,
       {1440, 1440 + 8640 + 45}, {1440 + 8640, 1440 + 8640 + 45 + 8640}},
      {"negative widths are none",
       "<table width=\"-600\"><tr><td width=\"-5\">a</td><td style=\"width:-" + huge +
           "px\">b</td></tr></table>",
       {1440, 1440 + 8640 + 45}, {1440 + 8640, 1440 + 8640 + 45 + 8640}},
      // 0.5in is 720 twips, 33.7 px 33 whole pixels (495), 12.5% of the
      // default 17280 is 2160.
      {"fractions", "<table><tr><td style=\"width:0.5in\">a</td><td style=\"width:33.7px\">b"
       "</td><td width=\"12.5%\">c</td></tr></table>",
       {1440, 1440 + 720 + 45, 1440 + 720 + 45 + 495 + 45},
       {1440 + 720, 1440 + 720 + 45 + 495, 1440 + 720 + 45 + 495 + 45 + 2160}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ItemTables t = Import(c.table);
    ASSERT_EQ(t.begins.size(), 1u);
    for (size_t k = 0; k < c.lefts.size(); ++k) {
      const Cell* cell = At(t, 0, 0, static_cast<int>(k));
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->left, c.lefts[k]) << k;
      EXPECT_EQ(cell->right, c.rights[k]) << k;
    }
  }
  // A nested table of a huge share takes its cell's width.
  const ItemTables nested = Import("<table><tr><td><table width=\"" + huge +
                                   "%\"><tr><td>n</td></tr></table></td></tr></table>");
  const Cell* inner = At(nested, 0, 0, 0, 2);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->right - inner->left, 17280u);
  // Spacing, padding and row height past long's range: the spacing words
  // take their field's whole range, the row height is too tall to keep.
  namespace B = layout::CDTABLEBEGIN;
  const ItemTables spaced =
      Import("<table cellspacing=\"" + huge + "\" cellpadding=\"-" + huge + "\"><tr style=\"height:" +
             huge + "px\"><td style=\"padding-top:" + huge + "in\">a</td></tr></table>");
  ASSERT_EQ(spaced.begins.size(), 1u);
  ASSERT_EQ(spaced.pre.size(), 1u);
  EXPECT_EQ(Word(spaced.begins[0], B::kV4HorizInterCellSpaceAt), 65535u);
  EXPECT_EQ(Word(spaced.begins[0], B::kV4VertInterCellSpaceAt), 65535u) << "padding-top";
  EXPECT_EQ(Word(spaced.pre[0], layout::CDPRETABLEBEGIN::kMinRowHeightAt), 0u);
  // The same through the options, in inches; not a number counts 0.
  const ItemTables optioned =
      Import("<table><tr><td>a</td></tr></table>",
             "TableMarginLeft=1e300 TableMarginRight=-1e300 cellspacing=1e300 cellpadding=nan "
             "PABID=1e300");
  ASSERT_EQ(optioned.begins.size(), 1u);
  EXPECT_EQ(Word(optioned.begins[0], B::kLeftMarginAt), 65535u);
  EXPECT_EQ(Word(optioned.begins[0], B::kV4HorizInterCellSpaceAt), 65535u);
  EXPECT_EQ(Word(optioned.begins[0], B::kV4VertInterCellSpaceAt), 0u);
}

// Spans, flags and the cell each content lands in.
TEST_F(TableImportTest, SpansAndWhereContentLands) {
  struct Case {
    const char* what;
    std::string table;
    int rows, columns;
    std::vector<std::tuple<int, int, std::string, int, int, int>> cells;  // row, col, text, flags, rs, cs
  };
  const Case cases[] = {
      {"rowspan 2 then one cell",
       "<table><tr><td rowspan=\"2\">A</td><td>B</td></tr><tr><td>D</td></tr></table>", 2, 2,
       {{0, 0, "", 0x0A, 1, 1}, {0, 1, "B", 0x02, 1, 1}, {1, 0, "A", 0x02, 2, 1},
        {1, 1, "D", 0x02, 1, 1}}},
      {"colspan 3 over three cells",
       "<table><tr><td colspan=\"3\">A</td></tr><tr><td>x</td><td>y</td><td>z</td></tr></table>",
       2, 3,
       {{0, 0, "", 0x06, 1, 1}, {0, 1, "", 0x06, 1, 1}, {0, 2, "A", 0x02, 1, 3},
        {1, 0, "x", 0x02, 1, 1}}},
      {"both ways",
       "<table><tr><td rowspan=\"2\" colspan=\"2\">A</td><td>B</td></tr><tr><td>C</td></tr>"
       "</table>",
       2, 3, {{1, 1, "A", 0x02, 2, 2}, {0, 2, "B", 0x02, 1, 1}, {1, 2, "C", 0x02, 1, 1}}},
      {"td align and CSS text-align", "<table><tr><td align=\"center\">a</td>"
       "<td style=\"text-align:right\">b</td></tr></table>", 1, 2, {{0, 0, "a", 0x02, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ItemTables t = Import(c.table);
    ASSERT_EQ(t.pre.size(), 1u);
    EXPECT_EQ(t.pre[0].bytes[8], c.rows);
    EXPECT_EQ(t.pre[0].bytes[9], c.columns);
    EXPECT_EQ(t.cells.size(), static_cast<size_t>(c.rows * c.columns));
    for (const auto& [row, column, text, flags, rs, cs] : c.cells) {
      const Cell* cell = At(t, 0, row, column);
      ASSERT_NE(cell, nullptr) << row << "," << column;
      EXPECT_EQ(cell->text, text) << row << "," << column;
      EXPECT_EQ(cell->flags, flags) << row << "," << column;
      EXPECT_EQ(cell->rowSpan, rs) << row << "," << column;
      EXPECT_EQ(cell->columnSpan, cs) << row << "," << column;
    }
  }
  const ItemTables aligned = Import(cases[3].table);
  EXPECT_EQ(At(aligned, 0, 0, 0)->paragraph.justification, 3);
  EXPECT_EQ(At(aligned, 0, 0, 1)->paragraph.justification, 1);
}

// CellBorder= from the border attribute and from the options: the border
// byte of every cell. The border-width word is each cell's own (from its
// CSS and the border attributes of its row and table, 4 bits a side), so a
// CellBorder= option alone leaves it 0 and border="3" gives 3 a side.
TEST_F(TableImportTest, CellBordersFromAttributeAndOptions) {
  struct Case {
    const char* what;
    std::string table;
    std::string options;
    int border;
    unsigned word;
  };
  const Case cases[] = {
      {"border 1", "<table border=\"1\"><tr><td>a</td></tr></table>", "", 0x55, 0x1111},
      {"border 2", "<table border=\"2\"><tr><td>a</td></tr></table>", "", 0xAA, 0x2222},
      {"empty border", "<table border><tr><td>a</td></tr></table>", "", 0x55, 0x1111},
      {"border 3 sets none", "<table border=\"3\"><tr><td>a</td></tr></table>", "", 0, 0x3333},
      {"option 2002", "<table><tr><td>a</td></tr></table>", "CellBorder=2002", 0x28, 0},
      {"option S", "<table><tr><td>a</td></tr></table>", "CellBorder=S", 0x55, 0},
      {"option X111", "<table><tr><td>a</td></tr></table>", "CellBorder=X111", 0, 0},
      {"option wins over the attribute", "<table border=\"2\"><tr><td>a</td></tr></table>",
       "CellBorder=1111", 0x55, 0x2222},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ItemTables t = Import(c.table, c.options);
    ASSERT_EQ(t.cells.size(), 1u);
    EXPECT_EQ(t.cells[0].border, c.border);
    EXPECT_EQ(t.cells[0].border_word, c.word);
    EXPECT_EQ(t.cells[0].text, "a");
  }
  // Border options of the caller bring the table's border record into its
  // bracket, whole.
  const ItemTables t = Import("<table border=\"1\"><tr><td>a</td></tr></table>",
                              "BorderThickness=2 BorderColor=red");
  const std::vector<std::string> words = StoredWords(StoredBody());
  EXPECT_NE(std::find(words.begin(), words.end(), "xFFFC"), words.end());
  EXPECT_EQ(std::find(words.begin(), words.end(), "x0"), words.end())
      << "no record without a signature";
}

// Nested tables, pre, the paragraph after a table, text around tables.
TEST_F(TableImportTest, NestingPreAndParagraphs) {
  {
    const ItemTables t = Import(
        "<p>before</p><table><tr><td>a<table width=\"50%\"><tr><td>in</td></tr></table>after"
        "</td><td>b</td></tr></table>tail");
    EXPECT_EQ(t.depth_max, 2);
    const Cell* a = At(t, 0, 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Squeezed(a->text), "ainafter");
    EXPECT_EQ(At(t, 0, 0, 1)->text, "b");
    const Cell* in = At(t, 0, 0, 0, 2);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->text, "in");
    EXPECT_EQ(in->right - in->left, (a->right - a->left) / 2) << "50% of the enclosing cell";
    EXPECT_EQ(t.outside, "beforetail");
  }
  {
    const ItemTables t = Import("<pre>one\ntwo\n  three</pre><p>after</p>");
    ASSERT_EQ(t.cells.size(), 1u);
    EXPECT_NE(t.cells[0].text.find("one"), std::string::npos);
    EXPECT_NE(t.cells[0].text.find("three"), std::string::npos);
    EXPECT_EQ(t.outside, "after");
  }
  {
    // An empty table queues nothing; the text after it stays outside.
    const ItemTables t = Import("<table></table><p>x</p>");
    EXPECT_TRUE(t.cells.empty());
    EXPECT_TRUE(t.begins.empty());
    EXPECT_EQ(t.outside, "x");
  }
}

// The option text is the same after a table and a pre as before them:
// a second import of the same context starts from the caller's options.
TEST_F(TableImportTest, OptionTextComesBack) {
  const std::string options = "CellBorder=2002 BasePtSize=10";
  VexilRTItem* item = FreshItem();
  ASSERT_EQ(ImportTextInto(item,
                           Page("<table border=\"1\" style=\"border-color:red\"><tr><td>a</td>"
                                "</tr></table><pre style=\"background-color:#ff0000\">p</pre>"),
                           options, nullptr, kImportFull),
            NOERROR);
  const ItemTables t = Tables(StoredRecords(StoredBody()));
  ASSERT_EQ(t.cells.size(), 2u);
  EXPECT_EQ(t.cells[0].border, 0x28) << "the caller's CellBorder= wins";
  EXPECT_EQ(t.cells[1].border, 0x28) << "the pre's options did not stay behind";
}

// Decided limits: rows past 255, columns past 64, spans, row groups.
TEST_F(TableImportTest, LimitsOfTheGrid) {
  struct Case {
    const char* what;
    std::string table;
    int tables;
    const char* line;
  };
  std::string spans = "<table><tr><td colspan=\"0\">s0</td><td rowspan=\"-1\">s1</td>"
                      "<td colspan=\"255\" rowspan=\"1000\">s2</td></tr>" +
                      Rows(3, 3, "r") + "</table>";
  std::string groups = "<table><thead><tr><td rowspan=\"5\">h</td><td>h2</td></tr></thead>"
                       "<tbody><tr><td>b1</td><td>b1x</td></tr></tbody>"
                       "<tbody><tr><td rowspan=\"2\">b2</td><td>b2x</td></tr><tr><td>b3</td></tr>"
                       "</tbody><tfoot><tr><td>f</td><td>f2</td></tr></tfoot></table>";
  std::string both = "<table><tr><td>a</td><td rowspan=\"2\" colspan=\"2\">B</td><td>c</td></tr>"
                     "<tr><td>d</td><td>e</td></tr><tr><td>f</td><td>g</td><td>h</td><td>i</td>"
                     "</tr></table>";
  const Case cases[] = {
      {"300 rows", "<table>" + Rows(300, 2) + "</table>", 2, "converted as 2 tables"},
      {"100 columns", "<table>" + Rows(2, 100) + "</table>", 1, "wider than 64 columns"},
      {"spans 0, -1, 255, 1000", spans, 1, "wider than 64 columns"},
      {"row groups", groups, 1, ""},
      {"both-way spans", both, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    const ItemTables t = Import(c.table);
    if (c.line[0] != '\0') EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    ASSERT_EQ(t.begins.size(), static_cast<size_t>(c.tables));
    for (const HostRecord& pre : t.pre) EXPECT_LE(pre.bytes[9], 64);
    ExpectModelPlacement(c.table, t);
    if (IsSkipped()) return;
  }
}

// Nesting past nine levels (the deepest the record emitter takes): the
// tenth table and a pre in the tenth level put their content into the
// enclosing cell; nothing is lost.
TEST_F(TableImportTest, NestingPastNineLevels) {
  std::string deep;
  for (int i = 0; i < 12; ++i) deep += "<table><tr><td>L" + std::to_string(i + 1);
  for (int i = 0; i < 12; ++i) deep += "</td></tr></table>";
  std::string pre;
  for (int i = 0; i < 10; ++i) pre += "<table><tr><td>P" + std::to_string(i + 1);
  pre += "<pre>x\ny</pre>";
  for (int i = 0; i < 10; ++i) pre += "</td></tr></table>";
  for (const auto& [body, depth, text] :
       {std::tuple{deep, 9, std::string("L9L10L11L12")}, std::tuple{pre, 9, std::string("P9P10xy")}}) {
    LogCapture log;
    const ItemTables t = Import(body);
    EXPECT_EQ(t.depth_max, depth);
    EXPECT_TRUE(log.Contains("nested more than 9")) << log.Text();
    const Cell* innermost = nullptr;
    for (const Cell& c : t.cells)
      if (c.depth == depth) innermost = &c;
    ASSERT_NE(innermost, nullptr);
    EXPECT_EQ(Squeezed(innermost->text), text);
  }
}

// Bad markup: the import succeeds, nothing past a buffer, qvdb walks it.
TEST_F(TableImportTest, BadTableMarkup) {
  const std::string cases[] = {
      "<td>outside</td><tr><td>row outside</td></tr>",
      "<table><colgroup span=\"300\"></colgroup><tr><td>a</td></tr></table>",
      "<table width=\"99999in\"><tr><td width=\"-5\">a</td><td width=\"%\">b</td></tr></table>",
      "<table><colgroup><col span=\"300\" width=\"99999in\"></colgroup><tr><td>a</td></tr></table>",
      "<table width=\"%\"><tr><td>a<table width=\"999%\"><tr><td>n</td></tr></table></td></tr>"
      "</table>",
      "<table><tbody></tbody><tr><td>after empty group</td></tr></table>",
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    VexilRTItem* item = FreshItem();
    ASSERT_EQ(ImportTextInto(item, Page(body), "", nullptr, kImportFull), NOERROR);
    NOTEID note_id = 0;
    NoteGetInfo(note_, _NOTE_ID, &note_id);
    const std::vector<HostRecord> stored = StoredRecords(StoredBody());
    EXPECT_EQ(chunk_test::DumpedRecords(data_.File("chunk.nsf"), note_id, "Body").size(),
              stored.size())
        << "qvdb dump walks the item whole";
    const ItemTables t = Tables(stored);
    std::string all = t.outside;
    for (const Cell& c : t.cells) all += c.text;
    for (const char* word : {"outside", "a", "b", "n", "after empty group"})
      if (body.find(std::string(">") + word + "<") != std::string::npos)
        EXPECT_NE(Squeezed(all).find(Squeezed(word)), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace qv::testing
