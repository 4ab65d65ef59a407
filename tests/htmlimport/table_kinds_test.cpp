// Tabbed, caption and click-through tables and the cells' own records in
// the HTML import: the recognisers of the label markup on small trees; the
// kind, labels, tab font and grid of imported tables; each cell's border
// widths, vertical alignment, colour, gradient, background records, header
// records and the copies a spanning cell hands to the cells it hides; bad
// input, with the item walked whole by qvdb.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "html_import_support.h"
#include "htmlimport/import_test_support.h"
#include "htmlimport/tab_tables.h"
#include "htmlimport/tables.h"
#include "support/host_records.h"
#include "support/python.h"
#include "support/testing.h"

namespace qv::testing {
namespace {

// The body goes in unescaped, so the cases with unclosed functions, invalid UTF-8 or very long
// attributes reach the import unchanged.
std::string Page(const std::string& body) {
  return "<html><head></head><body>" + body + "</body></html>";
}

// Reads a little-endian word: the bytes 53 00 give 0x0053. When either byte lies beyond the record
// the answer is 0, so a 0 can mean a stored zero or a record that is too short.
unsigned Word(const HostRecord& r, size_t at) {
  return at + 1 < r.bytes.size() ? r.bytes[at] | (r.bytes[at + 1] << 8) : 0;
}

// A row of a tabbed table as the renderer writes its tab strip.
std::string StripRow(const std::string& label) {
  // The label follows the font element inside the span, and that is where the recognisers look for
  // it. The span's Courier New and #ff0000 are what the tab font test expects to find in the
  // stored record, so they must change together.
  return "<tr class=\"RTTabTR\"><td width=\"100%\"><div><table><tr><td>"
         "<span style=\"font-family: Courier New; color: #ff0000\"><font size=\"4\">&#x2302;</font>" +
         label + "</span></td></tr></table></div></td></tr>";
}
// A caption header row.
std::string CaptionRow(const std::string& caption, const std::string& cls = "RTCapTblH") {
  // The caption sits in a nested table. When the class is not recognised, as in the cases that
  // pass it in lower case, the row is imported as an ordinary one and its text belongs to the
  // nested table's cell.
  return "<tr class=\"" + cls + "\"><td><table><tr><td>" + caption + "</td></tr></table></td></tr>";
}

// ---------------------------------------------------------------------------
// The recognisers on small trees.

struct Recognised {
  // The recogniser's return value, compared exactly and not just as true or false.
  int result = 0;
  std::string text;
  std::string label;  // the label element's id, "-" for none
};

// Each row names a tree, a recogniser and the node to start from. The same tree appears with
// several starting nodes because the answer depends on where the recogniser is asked, not only on
// what the table holds.
TEST(TabTablesTest, RecognisersOfTheLabelMarkup) {
  // The ids mark possible starting nodes: t the whole table, r the label row, inner the table
  // around the label. s is the span expected back as the label element.
  const std::string font_label =
      "<table id=t><tr id=r class=RTTabTR><td><div><table id=inner><tr><td><span id=s>"
      "<font size=4>x</font>Label one</span></td></tr></table></div></td></tr>"
      "<tr><td>a</td></tr></table>";
  const std::string image_label =
      "<table id=t><tr id=r><td><table><tr><td><img src=\"/icons/folderp.gif\">Label two</td>"
      "</tr></table></td></tr><tr><td>a</td></tr></table>";
  const std::string data_image =
      "<table id=t><tr id=r><td><table><tr><td><img src=\"DATA:image/gif;base64,"
      "R0lGODlhCgAJAMIAAMyZZv/MM//MZv/Mmf//mcyZZsyZZsyZZiH5BAEKAAcALAAAAAAKAAkAAAMbeAegrm09CBmDJ"
      "OtoOwdDKDaMYJ4kEKzs5x0JADs=\">Data</td></tr></table></td></tr></table>";
  // The label row comes second, behind a row with an empty cell, so a search that starts at the
  // table has to go past the first row to find it.
  const std::string placeholder =
      "<table id=t><tr><td></td></tr><tr id=r><td><table><tr><td><font size=4>x</font>After"
      "</td></tr></table></td></tr></table>";
  const std::string titled = "<table id=t><tr id=ttbl1row1 title=\"Tab one\"><td>a</td></tr></table>";
  // The row id is in capitals here and in small letters in the tree before it. Both must be
  // recognised, unlike the caption class, which has to match in case.
  const std::string capitals = "<table id=t><tr id=TTBL2ROW1 title=\"Big\"><td>a</td></tr></table>";
  const std::string empty_title = "<table id=t><tr id=ttbl1row1 title=\"\"><td>a</td></tr></table>";
  const std::string long_title =
      "<table id=t><tr id=ttbl1row1 title=\"" + std::string(200, 'T') + "\"><td>a</td></tr></table>";
  // The class attribute holds two words, so the caption class has to be found among several and
  // not by comparing the whole attribute.
  const std::string caption =
      "<table id=t><tr id=r class=\"x RTCapTblH\"><td><table><tr><td><span id=s>Cap</span></td>"
      "</tr></table></td></tr></table>";
  const std::string caption_case =
      "<table id=t><tr id=r class=rtcaptblh><td><table><tr><td>Cap</td></tr></table></td></tr>"
      "</table>";
  const std::string ordinary = "<table id=t><tr id=r><td>plain</td></tr></table>";
  // DetectTabbedTable looks at one level only: asked on nested it finds Deep, asked on t it finds
  // nothing, although t contains nested.
  const std::string deeper =
      "<table id=t><tr><td><table id=nested><tr><td><font size=4>x</font>Deep</td></tr></table>"
      "</td></tr></table>";
  // Selects which of the four recognisers the switch in the loop calls.
  enum Kind { kTab, kCaption, kTitled, kDetect };
  struct Case {
    const char* what;
    std::string html;
    Kind kind;
    // The id of the node handed to the recogniser. The caption tree gives 1 from its row r but 0
    // from its table t.
    const char* node;
    Recognised want;
  };
  const Case cases[] = {
      {"font label row", font_label, kTab, "r", {1, "Label one", "s"}},
      {"font label row of the table", font_label, kTab, "t", {1, "Label one", "s"}},
      {"folder image and the text after it", image_label, kTab, "r", {1, "Label two", "-"}},
      {"the folder image as a data URL in capitals", data_image, kTab, "t", {1, "Data", "-"}},
      {"a placeholder row first", placeholder, kTab, "t", {1, "After", "-"}},
      {"an ordinary row is no label row", ordinary, kTab, "r", {0, "", "-"}},
      {"titled row", titled, kTitled, "t", {1, "Tab one", "-"}},
      {"titled row id in capitals", capitals, kTitled, "t", {1, "Big", "-"}},
      {"an empty title is no tab", empty_title, kTitled, "t", {0, "", "-"}},
      {"a 200-byte title is cut at 127", long_title, kTitled, "t", {1, std::string(127, 'T'), "-"}},
      {"caption row", caption, kCaption, "r", {1, "Cap", "s"}},
      {"a table is not examined on its first row for a caption", caption, kCaption, "t",
       {0, "", "-"}},
      {"caption class in other case", caption_case, kCaption, "r", {0, "", "-"}},
      {"caption on a table of ordinary rows", ordinary, kCaption, "t", {0, "", "-"}},
      {"caption on an ordinary row", ordinary, kCaption, "r", {0, "", "-"}},
      {"label table one level down", font_label, kDetect, "inner", {1, "Label one", "-"}},
      {"label table at level one", deeper, kDetect, "nested", {1, "Deep", "-"}},
      {"the font sits one table further down", deeper, kDetect, "t", {0, "", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImportRun r;
    ASSERT_EQ(r.Clean(c.html), 0);
    HtmlNode* node = ById(r.root(), c.node);
    ASSERT_NE(node, nullptr);
    // Starts as all zeros, so a recogniser that answers 0 without writing gives the empty text
    // these rows expect. One that left a partial text behind would fail them.
    char text[kTabLabelSize] = {};
    // Only the calls for the label row and the caption row receive this pointer. For the other two
    // kinds it stays null and the id is reported as "-".
    HtmlNode* label = nullptr;
    Recognised got;
    switch (c.kind) {
      case kTab: got.result = MatchTabLabelRow(r.get(), node, text, &label); break;
      case kCaption: got.result = MatchCaptionRow(r.get(), node, text, &label); break;
      case kTitled: got.result = MatchTitledTabRow(r.get(), node, text); break;
      case kDetect: got.result = DetectTabbedTable(r.get(), node, text); break;
    }
    got.text = text;
    const HtmlAttr* id = label != nullptr ? FindHtmlAttr(label, "id") : nullptr;
    // "-" stands for no label element, one without an id and one whose id has no value, so it does
    // not tell these apart.
    got.label = id != nullptr && id->value != nullptr ? id->value : "-";
    EXPECT_EQ(got.result, c.want.result);
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.label, c.want.label);
  }
}

// The first row has the cells a, b and c, of which b is a th, and the second has d and e. That is
// enough to tell apart a walk that counts th cells from one that answers with them.
TEST(TabTablesTest, CellNeighbours) {
  ImportRun r;
  ASSERT_EQ(r.Clean("<table><tr><td id=a>a</td> <th id=b>b</th><td id=c><b id=in>c</b></td></tr>"
                    "<tr><td id=d>d</td><td id=e>e</td></tr></table>"),
            0);
  // Accepts null, so a missing neighbour can be compared as "-" like any other answer.
  auto id = [&](const HtmlNode* n) {
    const HtmlAttr* a = n != nullptr ? FindHtmlAttr(n, "id") : nullptr;
    return std::string(a != nullptr && a->value != nullptr ? a->value : "-");
  };
  HtmlNode* a = ById(r.root(), "a");
  HtmlNode* b = ById(r.root(), "b");
  HtmlNode* in = ById(r.root(), "in");
  HtmlNode* d = ById(r.root(), "d");
  EXPECT_EQ(id(NextCellInRow(a)), "-");  // a th is no td
  // The starting cell may itself be a th; it is the answer that has to be a td.
  EXPECT_EQ(id(NextCellInRow(b)), "c");
  // The start is an element inside c, whose neighbour to the left is the th b, so there is no td
  // to give.
  EXPECT_EQ(id(PreviousCellInRow(in)), "-");
  EXPECT_EQ(id(PreviousCellInRow(ById(r.root(), "e"))), "d");
  // The position in the row counts th and td alike: b is second, so e lies below it. If b were not
  // counted, c would be second and the next check would give e instead of nothing.
  EXPECT_EQ(id(CellBelow(b)), "e");
  EXPECT_EQ(id(CellBelow(in)), "-");  // the next row has no third cell
  EXPECT_EQ(id(CellAbove(d)), "a");
  EXPECT_EQ(id(CellAbove(a)), "-");
  // The parent of e is its tr, so the function is asked about a node that is not inside any cell
  // of this table.
  EXPECT_EQ(id(CellBelow(ById(r.root(), "e")->parent)), "-");  // a row is no cell
}

// ---------------------------------------------------------------------------
// Imported tables.

struct CellOut {
  int table = 0;  // the outermost table it belongs to, from 0
  // The cell record as stored: the tests read row and column from bytes 2 and 3, flags from byte
  // 11 and the border widths from the word at 12.
  HostRecord record;
  // The text runs stored after this cell record and before the next one, joined without a
  // separator.
  std::string text;
  std::vector<HostRecord> extra;  // colour, header, label, background records after it
};

struct Imported {
  std::vector<int> display;            // row display byte of each extended table record
  std::vector<unsigned> begin_flags;   // flags of each table begin
  std::vector<std::string> labels;     // label records in item order
  std::vector<HostRecord> tab_fonts;   // tab font records
  std::vector<CellOut> cells;          // outermost and nested, in item order
  std::vector<HostRecord> all;
};

// Sorts the records in one pass. The only state is the number of the current outermost table and
// the last cell read: text and extra records go to that cell. After a nested table this is the
// nested cell, so a cell that holds nothing but a nested table has an empty text.
Imported Read(const std::vector<HostRecord>& records) {
  Imported t;
  t.all = records;
  int table = -1;
  for (const HostRecord& r : records) {
    switch (r.signature) {
      case SIG_CD_PRETABLEBEGIN:
        // -1 marks a record too short to hold the byte, which no expected kind can equal.
        t.display.push_back(r.bytes.size() > layout::CDPRETABLEBEGIN::kStoredViewerTypeAt
                                ? r.bytes[layout::CDPRETABLEBEGIN::kStoredViewerTypeAt]
                                : -1);
        break;
      case SIG_CD_TABLEBEGIN:
        // Counts outermost tables only. It starts at -1, so the first is 0, and a nested table's
        // cells keep the number of the table around them.
        ++table;
        t.begin_flags.push_back(Word(r, 12));
        break;
      case SIG_CD_NESTEDTABLEBEGIN:
        t.begin_flags.push_back(Word(r, 12));
        break;
      case SIG_CD_TABLEDATAEXTENSION:
        t.tab_fonts.push_back(r);
        break;
      case SIG_CD_TABLECELL:
      case SIG_CD_NESTEDTABLECELL:
        t.cells.push_back({table, r, "", {}});
        break;
      case SIG_CD_TABLELABEL: {
        // The label has a field of 128 bytes from offset 4. The text ends at the first zero;
        // without one find gives npos and all 128 bytes are kept, which the limit of 127 in the
        // bad input test would catch.
        std::string text(r.bytes.begin() + 4, r.bytes.begin() + 4 + 128);
        t.labels.push_back(text.substr(0, text.find('\0')));
        // A label that comes before any cell is still listed in labels but has no cell to go to.
        if (!t.cells.empty()) t.cells.back().extra.push_back(r);
        break;
      }
      case SIG_CD_TEXT:
        // The text follows the first 8 bytes of the record.
        if (!t.cells.empty()) t.cells.back().text += std::string(r.bytes.begin() + 8, r.bytes.end());
        break;
      case SIG_CD_CELLBACKGROUND:
      case SIG_CD_HEADERCELL:
      case SIG_CD_TABLECELL_HREF:
      case SIG_CD_CELLIDNAME:
        if (!t.cells.empty()) t.cells.back().extra.push_back(r);
        break;
      default:
        break;
    }
  }
  return t;
}

// Gives the first record of that signature or null. The pointer leads into the cell, so the
// Imported it came from has to stay alive while it is used.
const HostRecord* Extra(const CellOut& c, WORD signature) {
  for (const HostRecord& r : c.extra)
    if (r.signature == signature) return &r;
  return nullptr;
}

class TableKindsTest : public HtmlImportTest {
 protected:
  // Imports into a fresh item, then reads the stored records back and sorts them with Read. Each
  // call also checks that the qvdb dump counts as many records as were read, so every test that
  // imports through here checks the structure as well.
  Imported Import(const std::string& body, const std::string& options = "") {
    VexilRTItem* item = FreshItem();
    EXPECT_EQ(ImportTextInto(item, Page(body), options, nullptr, kImportFull), NOERROR);
    NOTEID note_id = 0;
    NoteGetInfo(note_, _NOTE_ID, &note_id);
    const std::vector<HostRecord> stored = StoredRecords(StoredBody());
    EXPECT_EQ(chunk_test::DumpedRecords(data_.File("chunk.nsf"), note_id, "Body").size(),
              stored.size())
        << "qvdb dump walks the item whole";
    return Read(stored);
  }
  // The one outermost-table cell at row and column (of the table-th
  // outermost table), or null.
  static const CellOut* At(const Imported& t, int row, int column, int table = 0) {
    // Nested cells have a signature of their own and are passed over, so their rows and columns
    // cannot be mistaken for the outer table's. The result points into t, which must outlive it.
    for (const CellOut& c : t.cells)
      if (c.record.signature == SIG_CD_TABLECELL && c.table == table && c.record.bytes[2] == row &&
          c.record.bytes[3] == column)
        return &c;
    return nullptr;
  }
};

TEST_F(TableKindsTest, KindsLabelsAndGrid) {
  struct Case {
    const char* what;
    std::string body;
    // The display byte of the outermost table: 4 tabbed, 8 caption, 1 click-through, 0 plain.
    int display;
    // Whether bit 0x0040 is set in the flags of the table begin record. In these rows it goes with
    // a display byte other than 0.
    bool kind_flag;
    // One entry for each outermost cell, empty where the cell has no label. A label sits on the
    // first cell of its row, so two rows of two cells give First, empty, Second, empty. An empty
    // list means that no label may appear anywhere.
    std::vector<std::string> labels;
    std::vector<std::string> texts;  // each cell of the outermost table, in grid order
    // Strip rows bring one tab font, taken from the label's span; titled rows have no such span
    // and bring none.
    size_t tab_fonts;
  };
  // Recognised label rows leave the grid. The first table has four rows in its markup but only a,
  // b, c and d as cells, with the two labels moved onto the rows below them.
  const Case cases[] = {
      {"tabbed by its strip rows",
       "<table>" + StripRow("First") + "<tr><td>a</td><td>b</td></tr>" + StripRow("Second") +
           "<tr><td>c</td><td>d</td></tr></table>",
       4, true, {"First", "", "Second", ""}, {"a", "b", "c", "d"}, 1},
      {"tabbed by titled rows",
       "<table><tr id=\"ttbl1row1\" title=\"One\"><td>a</td><td>b</td></tr>"
       "<tr id=\"TTBL1ROW2\" title=\"Two\"><td>c</td><td>d</td></tr></table>",
       4, true, {"One", "", "Two", ""}, {"a", "b", "c", "d"}, 0},
      {"an empty title makes no tabbed table",
       "<table><tr id=\"ttbl1row1\" title=\"\"><td>a</td></tr></table>", 0, false, {}, {"a"}, 0},
      {"caption table",
       "<table>" + CaptionRow("Cap one") + "<tr><td>a</td></tr>" + CaptionRow("Cap two") +
           "<tr><td>b</td></tr></table>",
       8, true, {"Cap one", "Cap two"}, {"a", "b"}, 0},
      {"caption class in other case is an ordinary row",
       "<table>" + CaptionRow("Cap", "rtcaptblh") + "<tr><td>a</td></tr></table>", 0, false, {},
       {"", "a"}, 0},  // the caption row's text is its nested table's
      {"click-through table",
       "<table class=\"RTClkTbl\"><tr><td>a</td></tr><tr><td>b</td></tr></table>", 1, true, {},
       {"a", "b"}, 0},
      {"click-through class in other case",
       "<table class=\"rtclktbl\"><tr><td>a</td></tr></table>", 0, false, {}, {"a"}, 0},
      {"plain table", "<table><tr><td>a</td></tr></table>", 0, false, {}, {"a"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Imported t = Import(c.body);
    ASSERT_FALSE(t.display.empty());
    // Index 0 is the outer table, since its records come before those of any table nested in it.
    EXPECT_EQ(t.display[0], c.display);
    ASSERT_FALSE(t.begin_flags.empty());
    EXPECT_EQ((t.begin_flags[0] & 0x0040) != 0, c.kind_flag);
    EXPECT_EQ(t.tab_fonts.size(), c.tab_fonts);
    std::vector<std::string> labels;
    std::vector<std::string> texts;
    for (const CellOut& cell : t.cells) {
      // Nested cells are left out, so the lists match the grid of the outermost table.
      if (cell.record.signature != SIG_CD_TABLECELL) continue;
      texts.push_back(cell.text);
      const HostRecord* label = Extra(cell, SIG_CD_TABLELABEL);
      std::string text;
      if (label != nullptr) {
        text.assign(label->bytes.begin() + 4, label->bytes.begin() + 4 + 128);
        text = text.substr(0, text.find('\0'));
        EXPECT_EQ(Word(*label, 138), 2u) << "a row's label";
      }
      labels.push_back(text);
    }
    EXPECT_EQ(texts, c.texts);
    if (!c.labels.empty()) EXPECT_EQ(labels, c.labels);
    // This looks at all label records, not only those on outermost cells, so a label in a nested
    // table would fail as well.
    if (c.labels.empty()) EXPECT_TRUE(t.labels.empty());
  }
}

// The tab font: the font of the span that holds the first label.
TEST_F(TableKindsTest, TabFontFromTheLabelSpan) {
  const Imported t = Import("<table>" + StripRow("First") + "<tr><td>a</td></tr></table>");
  ASSERT_EQ(t.tab_fonts.size(), 1u);
  const HostRecord& f = t.tab_fonts[0];
  ASSERT_EQ(f.bytes.size(), 62u);
  EXPECT_EQ(Word(f, 40), 14u);
  // Courier New's face is the fixed face; red as the colour value.
  EXPECT_EQ(f.bytes[56 + 2], 0xFF);
  // Bytes 58, 59 and 60 are red, green and blue, so the span's #ff0000 must read FF 00 00.
  EXPECT_EQ(f.bytes[56 + 3], 0);
  EXPECT_EQ(f.bytes[56 + 4], 0);
}

// Borders: each side's width, 4 bits a side (left 0-3, right 4-7, top
// 8-11, bottom 12-15), of the cell with id "x".
TEST_F(TableKindsTest, BorderWidthsOfACell) {
  struct Case {
    const char* what;
    std::string body;
    int row, column;
    // One hex digit a side, in the order bottom, top, right, left. A thin top is 1 and a thick
    // bottom is 4, which gives 0x4100; a left of 3 and a right of 5 give 0x0053.
    unsigned word;
  };
  // The names thin, medium and thick count as 1, 2 and 4. In the row with the medium top, the
  // upper cell's bottom is none and takes the 2 of the cell below, so the word is 0x2000. Widths
  // are held between 0 and 15, the most that four bits can carry.
  const Case cases[] = {
      {"border=2 and no CSS", "<table border=\"2\"><tr><td>a</td></tr></table>", 0, 0, 0x2222},
      {"thin top, thick bottom",
       "<table><tr><td style=\"border-top: thin solid; border-bottom: thick solid\">a</td></tr>"
       "</table>",
       0, 0, 0x4100},
      {"side widths in pixels",
       "<table><tr><td style=\"border-left-width: 3px; border-right-width: 5px\">a</td></tr>"
       "</table>",
       0, 0, 0x0053},
      {"border-width for every side",
       "<table><tr><td style=\"border-width: 1px\">a</td></tr></table>", 0, 0, 0x1111},
      {"none above a medium top",
       "<table><tr><td style=\"border-bottom-width: none\">a</td></tr>"
       "<tr><td style=\"border-top-width: medium\">b</td></tr></table>",
       0, 0, 0x2000},
      {"the row's width",
       "<table><tr style=\"border-top-width: 3px\"><td>a</td></tr></table>", 0, 0, 0x0300},
      {"the row's border attribute before the table's",
       "<table border=\"1\"><tr border=\"2\"><td>a</td></tr></table>", 0, 0, 0x2222},
      {"shorthand none with border-width none gives the table's",
       "<table border=\"1\"><tr><td style=\"border-top: none; border-width: none none\">a</td></tr>"
       "</table>",
       0, 0, 0x1111},
      {"999 is 15", "<table><tr><td style=\"border-top-width: 999px\">a</td></tr></table>", 0, 0,
       0x0F00},
      {"-1 is 0", "<table><tr><td style=\"border-top-width: -1px\">a</td></tr></table>", 0, 0, 0},
      {"border=999 is 15", "<table border=\"999\"><tr><td>a</td></tr></table>", 0, 0, 0xFFFF},
      {"no border", "<table><tr><td>a</td></tr></table>", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Imported t = Import(c.body);
    const CellOut* cell = At(t, c.row, c.column);
    ASSERT_NE(cell, nullptr);
    // The message is printed in hex so that a wrong digit points to its side.
    EXPECT_EQ(Word(cell->record, 12), c.word) << std::hex << Word(cell->record, 12);
  }
}

TEST_F(TableKindsTest, VerticalAlignment) {
  struct Case {
    const char* what;
    std::string body;
    int flags;  // 0x20 centred, 0x80 bottom
  };
  // The cell's CSS wins over its valign attribute, and a cell without either takes valign from its
  // row or its table.
  const Case cases[] = {
      {"valign middle", "<table><tr><td valign=\"middle\">a</td></tr></table>", 0x20},
      {"valign center", "<table><tr><td valign=\"center\">a</td></tr></table>", 0x20},
      {"valign from the row", "<table><tr valign=\"bottom\"><td>a</td></tr></table>", 0x80},
      {"valign from the table", "<table valign=\"middle\"><tr><td>a</td></tr></table>", 0x20},
      {"CSS before the attribute",
       "<table><tr><td valign=\"middle\" style=\"vertical-align: bottom\">a</td></tr></table>",
       0x80},
      {"top", "<table><tr><td valign=\"top\">a</td></tr></table>", 0},
      {"none", "<table><tr><td>a</td></tr></table>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Imported t = Import(c.body);
    const CellOut* cell = At(t, 0, 0);
    ASSERT_NE(cell, nullptr);
    // The mask keeps the two alignment bits and drops the other flags in the byte. Top has no bit
    // of its own and shows as 0.
    EXPECT_EQ(cell->record.bytes[11] & 0xA0, c.flags);
  }
}

TEST_F(TableKindsTest, ColoursGradientsAndBackgrounds) {
  struct Case {
    const char* what;
    // Pasted into the td tag as it stands, so the quotes around values belong to the string.
    std::string cell;  // the td's attributes
    std::string options;
    // Black is 0 and a real colour, so the absence of a record needs a value outside the range.
    // The two rows with #000000 differ only in this: 0 by default, -1 under
    // SuppressBlackBackground.
    int rgb;          // -1: no colour record
    // A gradient that names one colour still gets a second, white, so it is expected as 0xFFFFFF
    // and not as -1.
    int second;       // the gradient's second colour, -1 for none
    // 0x10 marks a gradient and 0x40 is added when it runs to the right: to bottom gives 0x10, to
    // right 0x50.
    int cell_flags;   // flags 0x10 and 0x40
    const char* picture;  // content id of a background picture record, or null
    const char* style;    // text of a background style record, or null
  };
  // The values without a closing parenthesis are still used up to their end: the gradient keeps
  // #123456 and the picture keeps the name open. A picture and a colour in the same declaration
  // give two separate records.
  const Case cases[] = {
      {"bgcolor", "bgcolor=\"#ff0000\"", "", 0xFF0000, -1, 0, nullptr, nullptr},
      {"background-color", "style=\"background-color: rgb(0, 128, 255)\"", "", 0x0080FF, -1, 0,
       nullptr, nullptr},
      {"gradient to bottom",
       "style=\"background: linear-gradient(to bottom, #ff0000, rgb(0,0,255))\"", "", 0xFF0000,
       0x0000FF, 0x10, nullptr, nullptr},
      {"gradient to right", "style=\"background: linear-gradient(to right, rgb(1,2,3), #00ff00)\"",
       "", 0x010203, 0x00FF00, 0x50, nullptr, nullptr},
      {"gradient without a second colour",
       "style=\"background: linear-gradient(to right, #123456)\"", "", 0x123456, 0xFFFFFF, 0x50,
       nullptr, nullptr},
      {"gradient without parenthesis end", "style=\"background: linear-gradient(to right, #123456\"",
       "", 0x123456, 0xFFFFFF, 0x50, nullptr, nullptr},
      {"transparent", "bgcolor=\"transparent\"", "", -1, -1, 0, nullptr, nullptr},
      {"not a colour", "bgcolor=\"nonsense-colour\"", "", -1, -1, 0, nullptr, nullptr},
      {"black passes", "bgcolor=\"#000000\"", "", 0, -1, 0, nullptr, nullptr},
      {"black left out under SuppressBlackBackground", "bgcolor=\"#000000\"",
       "SuppressBlackBackground=Yes", -1, -1, 0, nullptr, nullptr},
      {"picture by content id", "style=\"background: url('cid:part1@x') #00ff00\"", "", 0x00FF00,
       -1, 0, "part1@x", nullptr},
      {"picture by URL",
       "style=\"background-image: url(http://example.invalid/a.png); background-repeat: no-repeat\"",
       "", -1, -1, 0, nullptr, "background: url(http://example.invalid/a.png) no-repeat;"},
      {"url( without an end", "style=\"background: url(cid:open\"", "", -1, -1, 0, "open", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Imported t = Import("<table><tr><td " + c.cell + ">a</td></tr></table>", c.options);
    const CellOut* cell = At(t, 0, 0);
    ASSERT_NE(cell, nullptr);
    // Whatever the attributes hold, the cell's own text has to come through.
    EXPECT_EQ(cell->text, "a");
    EXPECT_EQ(cell->record.bytes[11] & 0x50, c.cell_flags);
    const HostRecord* colour = Extra(*cell, SIG_CD_CELLBACKGROUND);
    if (c.rgb < 0) {
      EXPECT_EQ(colour, nullptr);
    } else {
      ASSERT_NE(colour, nullptr);
      ASSERT_EQ(colour->bytes.size(), 14u);
      // Bit 0x01 goes with the first colour and bit 0x10 with the second, so a gradient reads 0x11
      // and a plain colour 0x01.
      EXPECT_EQ(Word(*colour, 2), c.second >= 0 ? 0x11u : 0x01u);
      // Puts bytes 4, 5 and 6 together with red on top, so 00 80 FF compares as 0x0080FF. The
      // second colour sits in bytes 10 to 12 in the same way.
      EXPECT_EQ(colour->bytes[4] << 16 | colour->bytes[5] << 8 | colour->bytes[6], c.rgb);
      if (c.second >= 0)
        EXPECT_EQ(colour->bytes[10] << 16 | colour->bytes[11] << 8 | colour->bytes[12], c.second);
    }
    const HostRecord* picture = Extra(*cell, SIG_CD_TABLECELL_HREF);
    if (c.picture == nullptr) {
      EXPECT_EQ(picture, nullptr);
    } else {
      ASSERT_NE(picture, nullptr);
      const std::string name(c.picture);
      // Stored form: the resource record's fields packed, the name after
      // the record's fixed part.
      namespace R = layout::CDRESOURCE;
      // The fixed part is stored packed and is shorter than the structure by kSize - kStoredSize
      // bytes, so the name starts that much earlier than offset 36.
      const size_t at = 36 - (R::kSize - R::kStoredSize);
      EXPECT_EQ(Word(*picture, R::kStoredTypeAt), 3u);
      EXPECT_EQ(Word(*picture, R::kStoredResourceClassAt), 19u);
      // The stored length leaves out the terminating zero, although the zero is stored too. That
      // is why the size check below asks for one byte more than the name.
      EXPECT_EQ(Word(*picture, R::kStoredLength1At), name.size());
      ASSERT_GE(picture->bytes.size(), at + name.size() + 1);
      EXPECT_EQ(std::string(picture->bytes.begin() + at, picture->bytes.begin() + at + name.size()),
                name);
      EXPECT_EQ(picture->bytes[at + name.size()], 0);
    }
    const HostRecord* style = Extra(*cell, SIG_CD_CELLIDNAME);
    if (c.style == nullptr) {
      EXPECT_EQ(style, nullptr);
    } else {
      ASSERT_NE(style, nullptr);
      const std::string text(c.style);
      EXPECT_EQ(Word(*style, 8), text.size());
      // Of the words from 4 to 14 only the one at 8, the length of the style text, may be set.
      for (size_t at : {4u, 6u, 10u, 12u, 14u}) EXPECT_EQ(Word(*style, at), 0u) << at;
      EXPECT_EQ(std::string(style->bytes.begin() + 26, style->bytes.begin() + 26 + text.size()),
                text);
    }
  }
  // Where the colour comes from when the cell has none.
  struct Source {
    const char* what;
    std::string table;
    int rgb;
  };
  // When the cell names no colour, CSS on the table goes before bgcolor on the row, and between
  // two bgcolor attributes the row's wins. In the second row #00ff00 from the table's CSS
  // therefore beats the row's #ff0000.
  const Source sources[] = {
      {"the row's CSS", "<table><tr style=\"background-color: #0000ff\"><td>a</td></tr></table>",
       0x0000FF},
      {"the table's CSS before the row's bgcolor",
       "<table style=\"background-color: #00ff00\"><tr bgcolor=\"#ff0000\"><td>a</td></tr></table>",
       0x00FF00},
      {"the row's bgcolor", "<table bgcolor=\"#00ff00\"><tr bgcolor=\"#ff0000\"><td>a</td></tr></table>",
       0xFF0000},
      {"the table's bgcolor", "<table bgcolor=\"#00ff00\"><tr><td>a</td></tr></table>", 0x00FF00},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.what);
    const Imported t = Import(s.table);
    const CellOut* cell = At(t, 0, 0);
    ASSERT_NE(cell, nullptr);
    const HostRecord* colour = Extra(*cell, SIG_CD_CELLBACKGROUND);
    // ASSERT and not EXPECT, because the next line reads through the pointer.
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->bytes[4] << 16 | colour->bytes[5] << 8 | colour->bytes[6], s.rgb);
  }
}

TEST_F(TableKindsTest, HeaderCellsByScope) {
  struct Case {
    // Null means that the th has no scope attribute at all, which counts the same as col.
    const char* scope;
    // 1 is for a column, 2 for a row, and a scope that names both gives 1 + 2 = 3. rowgroup counts
    // as a row.
    unsigned value;
  };
  const Case cases[] = {{nullptr, 1}, {"col", 1}, {"row", 2}, {"rowgroup", 2}, {"row col", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope != nullptr ? c.scope : "no scope");
    const std::string th = c.scope != nullptr ? std::string("<th scope=\"") + c.scope + "\">" : "<th>";
    const Imported t = Import("<table><tr>" + th + "h</th><td>d</td></tr></table>");
    const CellOut* header = At(t, 0, 0);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text, "h");
    const HostRecord* mark = Extra(*header, SIG_CD_HEADERCELL);
    ASSERT_NE(mark, nullptr);
    ASSERT_EQ(mark->bytes.size(), 20u);
    EXPECT_EQ(Word(*mark, 12), c.value);
    // The value is kept as two little-endian words, the low half at 16 and the high half at 18.
    EXPECT_EQ(Word(*mark, 16) | Word(*mark, 18) << 16, 0x26FF7Bu);
    // The mark follows the cell's content.
    EXPECT_EQ(Extra(*At(t, 0, 1), SIG_CD_HEADERCELL), nullptr);
  }
}

// A spanning cell hands its borders, gradient flags and colour to the
// cells it hides.
TEST_F(TableKindsTest, SpansCopyToHiddenCells) {
  // The grid has two rows and three columns. The spanning cell covers columns 0 and 1 of both
  // rows, which leaves c at 0,2 and f at 1,2.
  const Imported t = Import(
      "<table border=\"1\"><tr><td colspan=\"2\" rowspan=\"2\" style=\"border-top-width: 3px\" "
      "bgcolor=\"#ff8000\">big</td><td>c</td></tr><tr><td>f</td></tr></table>");
  // The visible cell of a span is its bottom right one, here 1,1, and not the corner where the td
  // stands in the markup.
  const CellOut* shown = At(t, 1, 1);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text, "big");
  const unsigned word = Word(shown->record, 12);
  // border="1" gives 1 on all sides and the cell's CSS raises the top to 3, so the digits for
  // bottom, top, right and left are 1, 3, 1, 1.
  EXPECT_EQ(word, 0x1311u);
  // The three positions the span covers besides the visible one. They have to exist as cells and
  // carry the same widths and colour.
  for (auto [row, column] : {std::pair{0, 0}, {0, 1}, {1, 0}}) {
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
    const CellOut* hidden = At(t, row, column);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(Word(hidden->record, 12), word);
    const HostRecord* colour = Extra(*hidden, SIG_CD_CELLBACKGROUND);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->bytes[4] << 16 | colour->bytes[5] << 8 | colour->bytes[6], 0xFF8000);
  }
  // The copy must stop at the edge of the span: the neighbour c gets no colour.
  EXPECT_EQ(Extra(*At(t, 0, 2), SIG_CD_CELLBACKGROUND), nullptr);
}

// Bad input: the import succeeds, labels and records stay within their
// limits, qvdb walks the item whole (Import checks it).
TEST_F(TableKindsTest, BadInput) {
  const std::string long_label(10000, 'L');
  struct Case {
    const char* what;
    std::string body;
  };
  // The texts of 70,000 characters are longer than a 16-bit length can express, and the labels of
  // 10,000 are far longer than the label field. The last two rows have label rows with no data row
  // after them.
  const Case cases[] = {
      {"a label of 10,000 characters",
       "<table>" + StripRow(long_label) + "<tr><td>a</td></tr></table>"},
      {"a title of 10,000 characters",
       "<table><tr id=\"ttbl1row1\" title=\"" + long_label + "\"><td>a</td></tr></table>"},
      {"a title of invalid UTF-8",
       "<table><tr id=\"ttbl1row1\" title=\"\xc3\x28\x80\xe2\x82\"><td>a</td></tr></table>"},
      {"border widths 999 and -1",
       "<table border=\"-1\"><tr><td style=\"border-width: 999px -1px\">a</td></tr></table>"},
      {"windowtext and transparent",
       "<table><tr><td bgcolor=\"windowtext\">a</td><td bgcolor=\"transparent\">b</td></tr>"
       "</table>"},
      {"gradient without a parenthesis",
       "<table><tr><td style=\"background: linear-gradient(\">a</td></tr></table>"},
      {"url( without end", "<table><tr><td style=\"background-image: url(\">a</td></tr></table>"},
      {"a long content id",
       "<table><tr><td style=\"background: url(cid:" + std::string(70000, 'c') +
           ")\">a</td></tr></table>"},
      {"a long style text",
       "<table><tr><td style=\"background: url(http://x.invalid/" + std::string(70000, 'u') +
           ")\">a</td></tr></table>"},
      {"label rows only", "<table>" + StripRow("only") + "</table>"},
      {"a label row outside a tabbed table",
       "<table><tr><td>a</td></tr>" + StripRow("late") + "</table>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Imported t = Import(c.body);
    // 127 bytes is the most a label may have if its field of 128 is to keep a terminating zero.
    for (const std::string& label : t.labels) EXPECT_LE(label.size(), 127u);
    // 65,535 is the largest value a 16-bit length can hold, so the long content id and the long
    // style text may not end up whole in one record.
    for (const HostRecord& r : t.all) EXPECT_LE(r.bytes.size(), 65535u);
    bool found_a = false;
    for (const CellOut& cell : t.cells) found_a = found_a || cell.text.find('a') != std::string::npos;
    // A bad attribute must not cost the cell its text. The check depends on the body having >a< in
    // it, because the table of label rows alone has no such cell to find.
    if (c.body.find(">a<") != std::string::npos) EXPECT_TRUE(found_a);
  }
  // The long label is cut to 127 bytes.
  const Imported t = Import("<table>" + StripRow(long_label) + "<tr><td>a</td></tr></table>");
  // One strip row above one data row gives exactly one label, and the strip row's own nested table
  // must not bring another.
  ASSERT_EQ(t.labels.size(), 1u);
  EXPECT_EQ(t.labels[0], std::string(127, 'L'));
}

// Against a browser: for each case's cell (id "c..."), which sides have a
// border and how wide, the vertical alignment, the background colour and
// picture the import gives, next to what headless Chromium computes for the
// same page. Chromium's thin, medium and thick (1, 3 and 5 pixels) stand
// for 1, 2 and 4 where the case's CSS names them. Where the two differ by
// the import's design, the difference is listed below and must be just
// that.
TEST_F(TableKindsTest, AgainstTheBrowser) {
  struct Case {
    // This has to equal the id on the td in the markup. It is also the key in the browser's answer
    // and the first word of each recorded difference.
    const char* id;
    std::string table;
    // The cell's place in the grid, which is how the import side finds it, since its records are
    // looked up by position and not by id.
    int row, column;
    // True turns the browser's pixels back into the import's numbers. It must stay false for
    // widths given in pixels: in c3 a width of 3px is 3 and not medium.
    bool keywords;  // the border widths are named
  };
  // Each case must hold exactly one outermost table, because the loop finds a case's table by
  // counting. A second one would shift all the cases after it.
  const Case cases[] = {
      {"c1", "<table border=\"2\"><tr><td id=\"c1\">a</td></tr></table>", 0, 0, false},
      {"c2",
       "<table><tr><td id=\"c2\" style=\"border-top: thin solid; border-bottom: thick solid\">a"
       "</td></tr></table>",
       0, 0, true},
      {"c3",
       "<table><tr><td id=\"c3\" style=\"border-style: solid; border-left-width: 3px; "
       "border-right-width: 5px; border-top-width: 0; border-bottom-width: 2px\">a</td></tr>"
       "</table>",
       0, 0, false},
      {"c4", "<table><tr><td id=\"c4\" style=\"border-left-width: 3px\">a</td></tr></table>", 0,
       0, false},
      {"c5",
       "<table><tr><td id=\"c5\" style=\"border-bottom-width: none\">a</td></tr>"
       "<tr><td style=\"border-top: medium solid\">b</td></tr></table>",
       0, 0, true},
      {"c6", "<table><tr><td id=\"c6\" style=\"border: 2px solid\">a</td></tr></table>", 0, 0,
       false},
      {"c7", "<table><tr valign=\"bottom\"><td id=\"c7\">a</td></tr></table>", 0, 0, false},
      {"c8", "<table valign=\"middle\"><tr><td id=\"c8\">a</td></tr></table>", 0, 0, false},
      {"c9", "<table><tr><td id=\"c9\">a</td></tr></table>", 0, 0, false},
      {"c10", "<table><tr><td id=\"c10\" style=\"vertical-align: top\">a</td></tr></table>", 0,
       0, false},
      {"c11", "<table><tr><td id=\"c11\" bgcolor=\"#ff0000\">a</td></tr></table>", 0, 0, false},
      {"c12",
       "<table><tr><td id=\"c12\" style=\"background-color: rgb(0, 128, 255)\">a</td></tr>"
       "</table>",
       0, 0, false},
      {"c13",
       "<table><tr><td id=\"c13\" style=\"background: linear-gradient(to bottom, #ff0000, "
       "#0000ff)\">a</td></tr></table>",
       0, 0, false},
      {"c14",
       "<table><tr><td id=\"c14\" style=\"background: url(cid:part1)\">a</td></tr></table>", 0,
       0, false},
      {"c15",
       "<table><tr><td id=\"c15\" style=\"background: url(http://example.invalid/a.png)\">a"
       "</td></tr></table>",
       0, 0, false},
      {"c16", "<table bgcolor=\"#00ff00\"><tr><td id=\"c16\">a</td></tr></table>", 0, 0, false},
      {"c17",
       "<table><tr><td>a</td><td id=\"c17\" style=\"border-left: none; border-width: 1px; "
       "border-style: solid\">b</td></tr></table>",
       0, 1, false},
  };
  // The differences by design.
  const std::set<std::string> expected = {
      // border="2": HTML gives the table the 2-pixel border and each cell
      // a 1-pixel one; a rich-text cell takes the attribute's number.
      "c1 top 1 2", "c1 bottom 1 2", "c1 left 1 2", "c1 right 1 2",
      // A width without a border style draws no border in HTML; the
      // import takes the width.
      "c4 left 0 3",
      // "none" is no width in CSS (the declaration is dropped); the import
      // takes the neighbour's opposite side.
      "c5 bottom 0 2",
      // HTML's rows centre their cells by default; a rich-text cell without
      // valign is at the top.
      "c5 valign middle top", "c9 valign middle top", "c1 valign middle top",
      "c2 valign middle top", "c3 valign middle top", "c4 valign middle top",
      "c6 valign middle top", "c11 valign middle top", "c12 valign middle top",
      "c13 valign middle top", "c14 valign middle top", "c15 valign middle top",
      "c16 valign middle top", "c17 valign middle top",
      // A gradient's first colour is the cell's colour too (shown where
      // gradients are not).
      "c13 colour  255,0,0",
      // A table's bgcolor is each cell's colour in rich text.
      "c16 colour  0,255,0",
  };
  std::string page;
  // All cases go into one page, so the browser is started once. The paragraph between them keeps
  // neighbouring tables apart.
  for (const Case& c : cases) page += c.table + "<p>x</p>";
  const std::string path = data_.File("browser.html");
  // Import wraps its argument with Page itself, so the file is wrapped here and the browser and
  // the import get the same HTML.
  WriteFile(path, Page(page));
  const ProgramRun run =
      RunProgram(Python(), {std::string(QV_SOURCE_DIR) + "/tests/htmlimport/check_cell_styles.py", path});
  // The script's exit code 77 means that the browser is absent and skips the test; any other code
  // but 0 fails it.
  if (run.code == 77) GTEST_SKIP() << "chromium absent";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json browser = nlohmann::json::parse(run.out);
  const Imported t = Import(page);
  std::set<std::string> differences;
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const CellOut* cell = At(t, c.row, c.column, table++);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(browser.contains(c.id));
    const nlohmann::json& b = browser[c.id];
    const unsigned word = Word(cell->record, 12);
    // The name is the key in the browser's answer and the shift is the place of that side's four
    // bits in the border word.
    const struct {
      const char* name;
      int shift;
    } sides[] = {{"top", 8}, {"bottom", 12}, {"left", 0}, {"right", 4}};
    for (const auto& side : sides) {
      // Widths come as numbers with a fraction; adding a half before the cut rounds to the nearest
      // pixel, so 2.6 becomes 3.
      int px = static_cast<int>(b[side.name].get<double>() + 0.5);
      // 3 pixels become 2 for medium and 5 become 4 for thick. Thin is 1 on both sides and passes
      // through.
      if (c.keywords) px = px == 3 ? 2 : px == 5 ? 4 : px;
      const int imported = (word >> side.shift) & 0xF;
      // A difference names the case, the side, the browser's value and then the import's: "c1 top
      // 1 2" means that the browser draws 1 pixel where the import stores 2.
      if (px != imported)
        differences.insert(std::string(c.id) + " " + side.name + " " + std::to_string(px) + " " +
                           std::to_string(imported));
    }
    const int flags = cell->record.bytes[11];
    const std::string valign = (flags & 0x20) ? "middle" : (flags & 0x80) ? "bottom" : "top";
    const std::string shown = b["valign"];
    // The browser's baseline is accepted where the import says top, as rich text has no such
    // alignment to store here.
    if (shown != valign && !(shown == "baseline" && valign == "top"))
      differences.insert(std::string(c.id) + " valign " + shown + " " + valign);
    const HostRecord* colour = Extra(*cell, SIG_CD_CELLBACKGROUND);
    // Without a colour record the text is empty, to match an empty colour from the browser. An
    // empty value also explains the two blanks in "c13 colour  255,0,0": the browser reports none
    // and the import has red.
    const std::string rgb = colour == nullptr ? ""
                                              : std::to_string(colour->bytes[4]) + "," +
                                                    std::to_string(colour->bytes[5]) + "," +
                                                    std::to_string(colour->bytes[6]);
    if (rgb != b["colour"].get<std::string>())
      differences.insert(std::string(c.id) + " colour " + b["colour"].get<std::string>() + " " + rgb);
    const std::string image = b["image"];
    const bool gradient = (flags & 0x10) != 0;
    // rfind with position 0 tests whether the text begins with the word. Pictures and gradients
    // have to agree in every case, so they are checked at once and never enter the list of
    // differences.
    EXPECT_EQ(image.rfind("linear-gradient", 0) == 0, gradient) << image;
    const HostRecord* picture = Extra(*cell, SIG_CD_TABLECELL_HREF);
    // A picture by content id must be stored as a picture record, and one by URL as a style
    // record, which the last check of the loop covers.
    EXPECT_EQ(image.find("cid:") != std::string::npos, picture != nullptr) << image;
    const HostRecord* style = Extra(*cell, SIG_CD_CELLIDNAME);
    EXPECT_EQ(image.find("http:") != std::string::npos, style != nullptr) << image;
  }
  // Printed before the comparison, so the full list can be seen whether or not the test passes.
  for (const std::string& d : differences) std::cout << "[ browser  ] " << d << "\n";
  // The sets must be equal in both directions: a new difference fails, and so does a listed one
  // that no longer occurs.
  EXPECT_EQ(differences, expected);
}

}  // namespace
}  // namespace qv::testing
