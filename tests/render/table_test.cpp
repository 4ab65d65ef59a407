// Tables: the table element, its rows and its cells, made from record runs
// laid out byte by byte and rendered through PrXMLStr; then tables that
// nest, tables with bad bytes, and the tables of the demo mail box.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "options/design.h"
#include "options/lengths.h"
#include "platform/cdtext.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "render/corpus_text_support.h"
#include "render/stream_test_support.h"
#include "render/tables/tables_internal.h"
#include "support/stored_images.h"

namespace qv {
namespace {

using testing::ByteRecord;
using testing::HostBytes;
using testing::HostRecord;
using testing::Para;
using testing::PutWord;
using testing::StreamRender;
using testing::TextRun;
using testing::WordRecord;

// A table begin: spacing words at 8 and 10, flags at 12.
HostRecord TableBegin(WORD flags = 0, WORD spacing_h = 0, WORD spacing_v = 0, WORD sig = 0xA3) {
  // ByteRecord puts a two-byte header in front of the body, so every body offset here is the
  // record offset less two: the flags word at record offset 12 goes to body offset 10. The same
  // shift holds for the cell and header marker bodies built below.
  HostBytes body(14, 0);
  PutWord(body, 6, spacing_h);
  PutWord(body, 8, spacing_v);
  PutWord(body, 10, flags);
  return ByteRecord(sig, body);
}
// The default signature ends an outer table. A nested table must be closed with 0xD1, to go with
// its begin 0xCF and its cells 0xD0; the tests pass that signature in by hand.
HostRecord TableEnd(WORD sig = 0xA5) { return ByteRecord(sig, {0, 0}); }

// The fields of one cell record; the defaults give a cell at row 0, column 0, one inch (1440
// twips) wide, with spans of 1 and no borders. The flag bits used by the tests are 0x02 for
// borders4 in place of borders2, 0x04 and 0x08 for a covered cell, 0x10 for a gradient, 0x40 for
// its direction across, and 0x20 and 0x80 for middle and bottom alignment.
struct CellSpec {
  BYTE row = 0;
  BYTE column = 0;
  WORD left = 0;
  WORD right = 1440;
  BYTE flags = 0;
  // Four widths of two bits each: left in bits 0-1, right in 2-3, top in 4-5 and bottom in 6-7. So
  // 0x55 is 1 on every side, 0xAA is 2 on every side, and 0x75 is 1 on three sides with a top of
  // 3.
  BYTE borders2 = 0;
  // Four widths of four bits each in the same order: left lowest, then right, top and bottom. They
  // go up to 15 where borders2 stops at 3, and the tests set flag 0x02 along with them.
  WORD borders4 = 0;
  WORD fraction = 0;
  // In a merged area the spans belong to the carrier, the area's last cell, and reach up and to
  // the left from it. A carrier at row 1, column 1 with spans of 2 and 2 therefore covers rows 0-1
  // and columns 0-1.
  BYTE row_span = 1;
  BYTE column_span = 1;
  WORD colour_index = 0;
};
HostRecord Cell(const CellSpec& c, WORD sig = 0xA4) {
  // The body has a fixed 18 bytes, and the last two stay zero. A cell record that is too short is
  // not built here but with ByteRecord directly, as BadInput does.
  HostBytes body(18, 0);
  body[0] = c.row;
  body[1] = c.column;
  PutWord(body, 2, c.left);
  PutWord(body, 4, c.right);
  PutWord(body, 6, c.fraction);
  body[8] = c.borders2;
  body[9] = c.flags;
  PutWord(body, 10, c.borders4);
  body[12] = c.row_span;
  body[13] = c.column_span;
  PutWord(body, 14, c.colour_index);
  return ByteRecord(sig, body);
}
// A cell one inch wide at its row and column.
CellSpec At(BYTE row, BYTE column) {
  CellSpec s;
  s.row = row;
  s.column = column;
  // The edges are cut to 16 bits. Column 70 gives 100800, stored as 35264, and its right edge
  // 102240, stored as 36704, so the cell is still 1440 wide although its place has wrapped round.
  // BadInput relies on such columns.
  s.left = static_cast<WORD>(column * 1440);
  s.right = static_cast<WORD>(column * 1440 + 1440);
  return s;
}
// A short form for a plain cell. The edges are not worked out from the column: a cell in column 1
// needs 1440 and 2880 passed in, otherwise it lies over column 0. Use At when the edges should
// follow the column.
HostRecord Cell(BYTE row, BYTE column, WORD left = 0, WORD right = 1440) {
  CellSpec c;
  c.row = row;
  c.column = column;
  c.left = left;
  c.right = right;
  return Cell(c);
}

// An id-name record: id, class, style, title, other attributes, name.
HostRecord IdName(const std::vector<std::string>& texts, WORD sig = 0xFF7A,
                  int claimed_first = -1) {
  // Six length words fill the first 12 bytes and ten zero bytes follow; the texts then stand one
  // after another without separators. A reader can find a text only by adding up the lengths
  // before it, so a missing or empty text still needs its length word of 0.
  HostBytes body(22, 0);
  for (size_t i = 0; i < 6; ++i) {
    const unsigned n = i < texts.size() ? static_cast<unsigned>(texts[i].size()) : 0;
    // With claimed_first at 0 or above, only the first length word is falsified and the text bytes
    // stay as they are. IdName({"abc"}, 0xFF7A, 5000) thus claims 5000 bytes where three follow,
    // which is how BadInput makes a length that runs past the record.
    PutWord(body, 2 * i, i == 0 && claimed_first >= 0 ? static_cast<unsigned>(claimed_first) : n);
  }
  for (size_t i = 0; i < texts.size(); ++i) body.insert(body.end(), texts[i].begin(), texts[i].end());
  return WordRecord(sig, body);
}

// A pre-table record: flags, column count, fixed-width bits, minimum height.
HostRecord PreTable(DWORD flags, BYTE columns = 0, DWORD fixed = 0, WORD min_height = 0) {
  // WordRecord adds a four-byte header, so body offset 18 is record offset 22. The 32-bit flags
  // and fixed-width bits are written as two words, low word first. The kind of a framed table sits
  // at record byte 20, inside the zeros left here, and FramedPreTable sets it afterwards.
  HostBytes body(20, 0);
  PutWord(body, 0, flags & 0xFFFF);
  PutWord(body, 2, flags >> 16);
  body[5] = columns;
  PutWord(body, 8, fixed & 0xFFFF);
  PutWord(body, 10, fixed >> 16);
  PutWord(body, 18, min_height);
  return WordRecord(0xFFFB, body);
}

// A header-cell marker with one value.
HostRecord HeaderMarker(DWORD value) {
  // The first word is the number of values the marker holds, here 1, and the value itself is split
  // into two words, low one first. A value of 1 makes the cell a column header and 2 a row header.
  // BadInput overwrites the count with 9000 while leaving only this one value.
  HostBytes body(14, 0);
  PutWord(body, 0, 1);
  PutWord(body, 2, 131);
  PutWord(body, 10, value & 0xFFFF);
  PutWord(body, 12, value >> 16);
  return ByteRecord(0x57, body);
}

// A paragraph reference by its definition's id. Most tables here use 1; HiddenTables uses 2 to
// point a cell at a hidden definition.
HostRecord Ref(unsigned id) { return testing::ReferenceRecord(id); }

// A table of rows x columns cells 1440 twips wide, each holding "rRcC".
std::vector<HostRecord> Grid(int rows, int columns, const std::vector<HostRecord>& before = {},
                             WORD flags = 0) {
  // The records in before stand directly in front of the table begin, which is where an id-name,
  // border or pre-table record must be to count for the table. Each cell is followed by a
  // reference and its text, so a 2 x 2 grid has 1 + 4 * 3 + 1 = 14 records.
  std::vector<HostRecord> r = before;
  r.push_back(TableBegin(flags));
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      r.push_back(Cell(static_cast<BYTE>(row), static_cast<BYTE>(column),
                       static_cast<WORD>(column * 1440), static_cast<WORD>(column * 1440 + 1440)));
      r.push_back(Ref(1));
      r.push_back(TextRun("r" + std::to_string(row) + "c" + std::to_string(column)));
    }
  }
  r.push_back(TableEnd());
  return r;
}

// Options every render here starts from, so that the defaults for line ends, forced fonts and
// accessibility do not change the expected text. The blank at the end matters: the options of a
// case are appended straight behind it.
const std::string kPlain =
    "AddNewlines=No ForceFontSize=No ForceFontFace=No WAICompliant=No WrapMailFields=Yes ";

std::string Render(const std::vector<HostRecord>& records, const std::string& options = "",
                   const char* generation = "HTML", STATUS* status = nullptr) {
  // Each call makes a fresh renderer, so table numbers in ids start again at 1 and no option of
  // one case reaches the next.
  StreamRender r(kPlain + options, generation);
  const STATUS st = r.Render(records);
  // A caller that passes a status pointer judges the result itself; without one a status other
  // than 0 fails the test. EXPECT is needed here because ASSERT returns without a value and cannot
  // be used in a function that returns a string.
  if (status != nullptr) {
    *status = st;
  } else {
    EXPECT_EQ(st, 0);
  }
  return r.Out();
}

// One row of the table-driven tests: render the records with the options, then look for the pieces
// that must be there and those that must not. The name goes into the trace of a failure.
struct Expect {
  const char* name;
  std::string options;
  std::vector<HostRecord> records;
  std::vector<std::string> present;  // in this order
  std::vector<std::string> absent;
};

// The pieces of present must come one behind the other, while those of absent are looked for in
// the whole output. Repeating a piece in present, such as "<td" twice, therefore asks for two
// separate occurrences.
void Check(const std::vector<Expect>& cases, const char* generation = "HTML") {
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Render(c.records, c.options, generation);
    size_t at = 0;
    for (const std::string& piece : c.present) {
      const size_t found = out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing " << piece << "\nin " << out;
      // The search goes on behind the piece just found, so two pieces cannot share characters.
      // After a missing piece the position stays where it was, and the remaining pieces are still
      // checked instead of all failing with it.
      if (found != std::string::npos) at = found + piece.size();
    }
    for (const std::string& piece : c.absent) {
      EXPECT_EQ(out.find(piece), std::string::npos) << "unwanted " << piece << "\nin " << out;
    }
  }
}

// Lengths turn into pixels at 15 twips each, 96 to the inch: columns of 1440 and 2880 twips are
// 96px and 192px, and their table is 288px. When the table fits the window, the same columns are
// 1440 / 4320 and 2880 / 4320, and the column group cuts the fractions to 33% and 66%.
TEST(Tables, TheTableElement) {
  // 30000 twips would be 2000px. The expected 1920px is the limit of 20 inches at 96px each, which
  // shows that the width is cut and not passed on.
  CellSpec wide;
  wide.right = 30000;
  Check({
      {"a centred table is wrapped in a centred division",
       "",
       Grid(1, 1, {}, 0x1000),
       {"<div align='center'><table", "</table></div>"},
       {"id='tbl"}},
      {"its id with AutoTag= Table", "AutoTag=Table", Grid(1, 1, {}, 0x1000), {"<table id='tbl1'"}, {}},
      {"a right-aligned table", "", Grid(1, 1, {}, 0x0020), {"<div align='right'><table"}, {}},
      {"a fixed table's column group in pixels",
       "",
       {TableBegin(), Cell(0, 0, 0, 1440), Ref(1), TextRun("a"), Cell(0, 1, 1440, 4320), Ref(1),
        TextRun("b"), TableEnd()},
       {"style='width:288px;", "<colgroup><col style=\"width:96px;\"><col style=\"width:192px;\"></colgroup>"},
       {}},
      {"fitting the window, in percent",
       "",
       {TableBegin(0x0001), Cell(0, 0, 0, 1440), Ref(1), TextRun("a"), Cell(0, 1, 1440, 4320),
        Ref(1), TextRun("b"), TableEnd()},
       {"width:100%;", "<col style=\"width:33%;\"><col style=\"width:66%;\">"},
       {}},
      {"30000 twips are cut to 20 inches", "", {TableBegin(), Cell(wide), TableEnd()},
       {"width:1920px;"}, {}},
      {"a style text with a trailing blank",
       "",
       {IdName({"", "", "color:red "}), TableBegin(), Cell(0, 0), TableEnd()},
       {"style='color:red;width:96px;"},
       {}},
      {"a style text with an apostrophe",
       "",
       {IdName({"", "", "font-family:'A B'"}), TableBegin(), Cell(0, 0), TableEnd()},
       {"style=\"font-family:'A B';width:96px;"},
       {}},
      {"a style text with both quotes",
       "",
       {IdName({"", "", "font-family:'A' \"B\""}), TableBegin(), Cell(0, 0), TableEnd()},
       {"style=\"font-family:'A' &quot;B&quot;;"},
       {}},
      {"id, name, class and title are attribute text",
       "AutoTag=Table",
       {IdName({"t'1", "c<x>", "", "a \"b\" 'c'", "", "n&m"}), TableBegin(), Cell(0, 0), TableEnd()},
       {"<table id='t&#39;1' name='n&amp;m' class='c&lt;x&gt;'", "title='a &quot;b&quot; &#39;c&#39;'"},
       {"id='tbl1'"}},
      {"OrsanDataTable= 9 counts as none",
       "",
       {IdName({"", "", "", "", "OrsanDataTable=9"}), TableBegin(), Cell(0, 0), TableEnd()},
       {"<td"},
       {"OrsanDataTable", "<th"}},
      {"OrsanDataTable= 3 makes the first column row headers",
       "",
       {IdName({"", "", "", "", "OrsanDataTable=3"}), TableBegin(), Cell(0, 0), Cell(0, 1, 1440, 2880),
        TableEnd()},
       {"<th", "scope='row'", "<td"},
       {"OrsanDataTable"}},
      {"Caption= and a further attribute",
       "",
       {IdName({"", "", "", "", "Caption='Q<1>' summary='s'"}), TableBegin(), Cell(0, 0), TableEnd()},
       {"<table summary='s'", "><caption>Q&lt;1&gt;</caption>"},
       {"Caption="}},
      {"other attributes of blanks write nothing",
       "",
       {IdName({"", "", "", "", "   "}), TableBegin(), Cell(0, 0), TableEnd()},
       {"<table cellspacing="},
       {"<table  "}},
      {"a table right behind a layer's head leaves the layer's id to the layer",
       "",
       {testing::Begin(0x6C), ByteRecord(0x6C, HostBytes(18, 0)), IdName({"L1"}), Para(), TableBegin(),
        Cell(0, 0), TableEnd(), testing::End(0x6C)},
       {"<div id=\"L1\"", "<table "},
       {"id='L1'"}},
      {"right to left, then left to right",
       "",
       {TableBegin(0x0010), Cell(0, 0), TableEnd(), TableBegin(), Cell(0, 0), TableEnd()},
       {" dir='rtl'", " dir='ltr'"},
       {}},
      {"uniform borders without CSSBorders=",
       "CSSBorders=No",
       {TableBegin(), Cell([] { CellSpec c; c.borders2 = 0x55; return c; }()), TableEnd()},
       {"<table border='1'"},
       {"cellspacing"}},
      {"a borderless table with CSSBorders=",
       "",
       Grid(1, 1),
       {"<table cellspacing='0' cellpadding='0' style='width:96px;border-spacing:0;border:none;table-layout:fixed; "
        "overflow-wrap:break-word;'>"},
       {}},
  });
}

// The table's and the cell's start tags are built whole: an author's
// attribute text past 1,023 bytes and a style past 4,095 used to be cut,
// leaving an attribute without its closing quote.
TEST(Tables, LongAttributeTextsAreWrittenWhole) {
  // Both texts are longer than the limits named above: the table's attribute has 1510 bytes, and
  // the cell's style has 5000 blanks before its second declaration. The long run of blanks puts
  // "font-family" past byte 4095, so a style cut there would lose it entirely.
  const std::string other = "summary='" + std::string(1500, 's') + "'";
  const std::string style = "color:red;" + std::string(5000, ' ') + "font-family:" +
                            std::string(1200, 'f') + ";";
  const std::string out =
      Render({IdName({"", "", "", "", other}), TableBegin(), Cell(0, 0),
              IdName({"", "", style}, 0xFF7B), Ref(1), TextRun("a"), TableEnd()});
  // The attribute is matched together with the " cellspacing=" behind it. Finding its text alone
  // would not prove that its closing quote was written and that the tag goes on properly.
  EXPECT_NE(out.find("<table " + other + " cellspacing="), std::string::npos) << out;
  // The author's style already ends with a semicolon, so the renderer's own declarations must
  // follow directly, without a second one.
  EXPECT_NE(out.find("color:red;" + std::string(5000, ' ') + "font-family:" +
                     std::string(1200, 'f') + ";vertical-align:top;"),
            std::string::npos)
      << out;
}

// The author's attributes win by name: "data-width" is not "width".
TEST(Tables, TheAuthorsAttributesWinByName) {
  // The table writes no width of its own when the author gives one, as two widths would compete.
  // The second case guards the comparison: a search for "width=" anywhere in the text would also
  // hit "data-width=" and wrongly drop the table's 96px.
  Check({
      {"the author's width", "", {IdName({"", "", "", "", "width='50'"}), TableBegin(), Cell(0, 0), TableEnd()},
       {"<table width='50'"}, {"style='width:96px;"}},
      {"an attribute whose name only ends in width", "",
       {IdName({"", "", "", "", "data-width='50'"}), TableBegin(), Cell(0, 0), TableEnd()},
       {"<table data-width='50'", "style='width:96px;"}, {}},
  });
}

TEST(Tables, EpubAlignment) {
  // Flag 0x1000 centres the table and 0x0020 aligns it to the right. In a book page the first
  // becomes a division with automatic margins, and the second gets no division around it at all.
  for (WORD flags : {WORD{0x1000}, WORD{0x0020}}) {
    StreamRender r(kPlain);
    // The book mode is set on the renderer after it is made and before Render, not through the
    // option string.
    SetRenderOption(r.p(), ropt::EPubPage, true);
    ASSERT_EQ(r.Render(Grid(1, 1, {}, flags)), 0);
    if (flags == 0x1000) {
      EXPECT_NE(r.Out().find("<div style='margin-left:auto;margin-right:auto;width: 94%;'><table"),
                std::string::npos);
    } else {
      // Neither form of wrapper may appear for the right-aligned table: not the align attribute
      // used outside book pages and not the margins of the centred case.
      EXPECT_EQ(r.Out().find("<div align"), std::string::npos) << r.Out();
      EXPECT_EQ(r.Out().find("<div style='margin"), std::string::npos) << r.Out();
    }
  }
}

TEST(Tables, XhtmlColumnGroup) {
  // Only the form of the col element differs from the HTML case: XHTML needs an empty element
  // closed, so each col ends in " />". The widths are worked out the same way.
  const std::string out = Render({TableBegin(), Cell(0, 0, 0, 1440), Cell(0, 1, 1440, 4320), TableEnd()},
                                 "", "XHTML");
  EXPECT_NE(out.find("<col style=\"width:96px;\" /><col style=\"width:192px;\" />"), std::string::npos)
      << out;
}

TEST(Tables, ZeroWidthFittingTableHasNoColumnGroup) {
  // Degenerate edges: a first-row cell with a width while the table's is 0.
  CellSpec c;
  // The left edge lies right of the right edge. Flag 0x0001 asks for percentages, which are shares
  // of the table's width, and a width of 0 gives nothing to take a share of. The column group is
  // then left out, but the table must still be written and closed.
  c.left = 2000;
  c.right = 1000;
  const std::string out = Render({TableBegin(0x0001), Cell(c), TableEnd()});
  EXPECT_EQ(out.find("<colgroup>"), std::string::npos) << out;
  EXPECT_NE(out.find("</table>"), std::string::npos);
}

TEST(Tables, HiddenTables) {
  // Definition 2 is hidden (flag 0x0010 at 62): a table whose every
  // paragraph names it is left out; one that names no paragraph at all is
  // shown (its cells are content too).
  auto hidden = testing::DefaultDefinition(2);
  // The definition starts without any flags of its own, so the bit set further down in the built
  // record is the only thing that hides it.
  hidden.flags2 = 0;
  // Both definitions come first, as the references behind them look them up by id. The texts
  // outside the table use the visible definition 1, so that "after" shows that leaving out a table
  // does not swallow what follows it.
  std::vector<HostRecord> all_hidden = {testing::DefinitionRecord(testing::DefaultDefinition(1)),
                                        testing::DefinitionRecord(hidden), Ref(1), TextRun("before"),
                                        TableBegin(), Cell(0, 0), Ref(2), TextRun("secret"), TableEnd(),
                                        Ref(1), TextRun("after")};
  // The hide flag lives at offset 62 of the record.
  all_hidden[1].bytes[62] |= 0x10;
  // RenderWithDefinitions is used here because the records bring their own definitions, and the
  // hide flag must be read from them. The second half needs none, since its cell text refers to no
  // paragraph.
  StreamRender r(kPlain);
  ASSERT_EQ(r.RenderWithDefinitions(all_hidden), 0);
  EXPECT_EQ(r.Out().find("<table"), std::string::npos) << r.Out();
  EXPECT_EQ(r.Out().find("secret"), std::string::npos);
  EXPECT_NE(r.Out().find("after"), std::string::npos);

  // A cell text without any reference must not count as hidden: "every paragraph is hidden" would
  // be true of an empty set of paragraphs, and the table's text would be lost.
  const std::string shown = Render({TableBegin(), Cell(0, 0), TextRun("no reference"), TableEnd()});
  EXPECT_NE(shown.find("<table"), std::string::npos);
  EXPECT_NE(shown.find("no reference"), std::string::npos);
}

TEST(Tables, RowGroups) {
  // The head opens at the first row that asks for it and closes when a row follows that is no
  // header row. In the first case the row with OrsanTHEAD= is not a header row itself, so the head
  // opens and closes empty and the row lands in the body; the option's name must not leak into the
  // tag.
  Check({
      {"OrsanTHEAD= on a row that is no header row",
       "",
       {TableBegin(), Cell(0, 0), IdName({"", "", "", "", "OrsanTHEAD=Yes"}, 0xFF7B), TextRun("x"),
        TableEnd()},
       {"<thead></thead><tbody><tr"},
       {"OrsanTHEAD"}},
      {"a header row opens the head, the next row the body",
       "",
       {TableBegin(), Cell(0, 0), HeaderMarker(1), TextRun("h"), Cell(1, 0), TextRun("d"), TableEnd()},
       {"<thead><tr><th scope=\"col\"", "h", "</th></tr></thead><tbody><tr><td", "d", "</td></tr></tbody></table>"},
       {}},
  });
}

TEST(Tables, RowsAndCells) {
  // A cell with a left border of 1 is one pixel narrower in its width attribute: 96 - 1 = 95. The
  // copy made from it below serves the fitting table, where the same border does not change the
  // 50%.
  CellSpec bordered;
  bordered.borders2 = 0x01;  // left border 1
  CellSpec fit_cell = bordered;
  // Widths here are rounded with "%2.0f", so 144 of 2880 twips is written as " 5%" with a blank in
  // front, and 2736 of 2880 as "95%". Padding is in inches, top and bottom first: a horizontal
  // spacing of 144 and a vertical one of 72 twips give "0.0500in 0.1000in". A row height of 720
  // twips is 48px.
  Check({
      {"a borderless 2 x 2 table: its cells' borders none",
       "",
       Grid(2, 2),
       {"<tr><td width='96' style=\"vertical-align:top;border:none;\">", "r0c0", "</td><td width='96'", "r0c1",
        "</td></tr><tr><td", "r1c0", "r1c1", "</td></tr></table>"},
       {}},
      {"AutoTag= All at level 1",
       "AutoTag=All",
       {TableBegin(), TableEnd(), TableBegin(), TableEnd(), Grid(2, 2)[0]},
       {},
       {}},
      {"a left border of 1 narrows the cell", "", {TableBegin(), Cell(bordered), TableEnd()},
       {"width='95'"}, {}},
      {"a fitting table of 2880 twips gives percent",
       "",
       {TableBegin(0x0001), Cell(fit_cell), Cell(0, 1, 1440, 2880), TableEnd()},
       {"width='50%'"},
       {}},
      {"a narrow cell's percent stands right-aligned in two places, as %2.0f writes it",
       "",
       {TableBegin(0x0001), Cell(0, 0, 0, 144), Cell(0, 1, 144, 2880), TableEnd()},
       {"width=' 5%'", "width='95%'"},
       {}},
      {"OrsanDataTable= 1",
       "",
       {IdName({"", "", "", "", "OrsanDataTable=1"}), TableBegin(), Cell(0, 0), Cell(0, 1, 1440, 2880),
        Cell(1, 0), Cell(1, 1, 1440, 2880), TableEnd()},
       {"<th", "id='c1'", "<th", "id='c2'", "<td", "headers='c1'", "<td", "headers='c2'"},
       {}},
      {"OrsanDataTable= 4",
       "",
       {IdName({"", "", "", "", "OrsanDataTable=4"}), TableBegin(), Cell(0, 0), Cell(0, 1, 1440, 2880),
        Cell(1, 0), Cell(1, 1, 1440, 2880), TableEnd()},
       {"<th", "id='r1'", "<td", "headers='r1'", "<th", "id='r2'", "<td", "headers='r2'"},
       {}},
      {"a cell's own header attribute wins",
       "",
       {IdName({"", "", "", "", "OrsanDataTable=1"}), TableBegin(), Cell(0, 0), Cell(1, 0),
        IdName({"", "", "", "", "headers='x'"}, 0xFF7B), TableEnd()},
       {"headers='x'"},
       {"headers='c1'"}},
      {"a th of scope row", "", {TableBegin(), Cell(0, 0), HeaderMarker(2), TableEnd()},
       {"<th scope=\"row\""}, {}},
      {"a minimum row height of 720 twips",
       "",
       {PreTable(0, 1, 0, 720), TableBegin(), Cell(0, 0), TableEnd()},
       {"<tr style='min-height:48px'>", "height:45px;"},
       {}},
      {"a cell's own width", "",
       {TableBegin(), Cell(0, 0), IdName({"", "", "", "", "width='7'"}, 0xFF7B), TableEnd()},
       {"<td width='7'"}, {"width='96'"}},
      {"SparseTable= writes no width", "SparseTable=Yes", Grid(1, 1), {"<td style="}, {"width='96'"}},
      {"SparseTable= Width writes it", "SparseTable=Width", Grid(1, 1), {"<td width='96'"}, {}},
      {"an empty cell gets a line break", "", {TableBegin(), Cell(0, 0), TableEnd()},
       {"<td width='96' style=\"vertical-align:top;border:none;\"><br></td>"}, {}},
      {"a cell whose paragraph wrote a line is not filled",
       "",
       {TableBegin(), Cell(0, 0), Ref(1), TextRun("a"), Para(), Para(), TextRun("b"), Cell(0, 1, 1440, 2880), TableEnd()},
       {"a<br><br>b</div></td>"},
       {"b<br></div></td>", "b</div><br></td>"}},
      {"cell padding", "", {TableBegin(0, 144, 72), Cell(0, 0), TableEnd()},
       {"padding: 0.0500in 0.1000in; "}, {}},
      {"spacing words of a newer table holding other data give no padding",
       "", {TableBegin(0, 19989, 7306), Cell(0, 0), TableEnd()}, {"<td "}, {"padding:"}},
      {"a cell id-name record's attributes",
       "",
       {TableBegin(), Cell(0, 0), IdName({"my'id", "k", "color:blue", "t"}, 0xFF7B), TableEnd()},
       {"<td id='my&#39;id' class='k' title='t'", "style=\"color:blue;vertical-align:top;border:none;\""},
       {}},
      {"bottom and middle alignment",
       "",
       {TableBegin(), Cell([] { CellSpec c; c.flags = 0x80; return c; }()),
        Cell([] { CellSpec c; c.column = 1; c.left = 1440; c.right = 2880; c.flags = 0x20; return c; }()),
        TableEnd()},
       {"vertical-align:bottom;", "valign='middle'", "vertical-align:middle;"},
       {}},
  });
}

TEST(Tables, AutoTagIds) {
  // Two small tables go first so that the grid is the third table of the output and gets "tbl3"; a
  // number that stayed at 1 would show up at once. Row and column numbers in the ids count from 1,
  // although the records count from 0.
  std::vector<HostRecord> records;
  for (int i = 0; i < 2; ++i) {
    records.push_back(TableBegin());
    records.push_back(Cell(0, 0));
    records.push_back(TableEnd());
  }
  const std::vector<HostRecord> grid = Grid(2, 2);
  records.insert(records.end(), grid.begin(), grid.end());
  const std::string out = Render(records, "AutoTag=All");
  // These ids are looked for anywhere in the output, without regard to their order. Their full
  // quoted form keeps "tbl3_r1" from being satisfied by "tbl3_r1_c1".
  for (const char* id : {"<table id='tbl3'", "<tr id='tbl3_r1'>", "id='tbl3_r1_c1'", "id='tbl3_r1_c2'",
                         "<tr id='tbl3_r2'>", "id='tbl3_r2_c2'"}) {
    EXPECT_NE(out.find(id), std::string::npos) << id << "\n" << out;
  }
  // At level 2.
  const std::vector<HostRecord> nested = {TableBegin(), Cell(0, 0), TableBegin(0, 0, 0, 0xCF),
                                          Cell(CellSpec{}, 0xD0), TableEnd(0xD1), TableEnd()};
  const std::string inner = Render(nested, "AutoTag=All");
  EXPECT_NE(inner.find("<table id='n2tbl2'"), std::string::npos) << inner;
  EXPECT_NE(inner.find("<tr id='n2tbl2_r1'>"), std::string::npos) << inner;
  EXPECT_NE(inner.find("id='n2tbl2_r1_c1'"), std::string::npos) << inner;
}

// Tables nested depth deep, each in the only cell of the one around it.
std::vector<HostRecord> Nested(int depth) {
  // Going in, each level adds four records: begin, cell, reference and text. Going out, from the
  // innermost level, each adds a cell in row 1, a text and an end. For a depth of 2 the texts come
  // as d1, d2, e2, e1. FramesOfBadInput counts on the four records per level to find the place of
  // the tenth table.
  std::vector<HostRecord> r;
  for (int i = 0; i < depth; ++i) {
    r.push_back(TableBegin(0, 0, 0, i == 0 ? 0xA3 : 0xCF));
    r.push_back(Cell(CellSpec{}, i == 0 ? 0xA4 : 0xD0));
    r.push_back(Ref(1));
    r.push_back(TextRun("d" + std::to_string(i + 1)));
  }
  for (int i = depth - 1; i >= 0; --i) {
    // The cell in row 1 stands behind the complete inner table. Its text reaches the right table
    // only if the renderer went back to the outer table's own state when the inner one ended.
    r.push_back(i == 0 ? Cell(CellSpec{1, 0}) : Cell(CellSpec{1, 0}, 0xD0));
    r.push_back(TextRun("e" + std::to_string(i + 1)));
    r.push_back(TableEnd(i == 0 ? 0xA5 : 0xD1));
  }
  return r;
}

TEST(Tables, NestedTables) {
  // The level in the ids stops at 9, so depths of 9 and 10 stand on both sides of that limit, and
  // 70 goes far past it. The ids are capped, but the tables themselves must not be dropped or
  // flattened.
  for (int depth : {3, 9, 10, 70}) {
    SCOPED_TRACE(depth);
    StreamRender r(kPlain + "AutoTag=Table");
    ASSERT_EQ(r.Render(Nested(depth)), 0);
    const std::string out = r.Out();
    // Every table is whole: its second row holds its own text after the
    // tables nested in its first row.
    size_t tables = 0;
    // Starts and ends are counted separately. Equal numbers alone would also come out if a table
    // were lost completely, so both are compared with the depth.
    for (size_t at = out.find("<table"); at != std::string::npos; at = out.find("<table", at + 1)) ++tables;
    EXPECT_EQ(tables, static_cast<size_t>(depth));
    size_t ends = 0;
    for (size_t at = out.find("</table>"); at != std::string::npos; at = out.find("</table>", at + 1)) ++ends;
    EXPECT_EQ(ends, static_cast<size_t>(depth));
    for (int i = depth; i >= 1; --i) {
      // The text, the filling line break and the three end tags are matched as one piece. This
      // shows that the second row belongs to the table that ends right there. The "<br>" behind
      // the number also keeps "e1" from matching "e10".
      const std::string tail = "e" + std::to_string(i) + "<br></td></tr></table>";
      EXPECT_NE(out.find(tail), std::string::npos) << tail;
    }
    if (depth >= 9) EXPECT_NE(out.find("<table id='n9tbl9'"), std::string::npos);
    // The tenth table is one level deeper than the ninth, but its prefix stays "n9"; the running
    // table number keeps the two ids apart.
    if (depth >= 10) EXPECT_NE(out.find("<table id='n9tbl10'"), std::string::npos);
    // Both level counters must be back at 0 after the last end. A counter left above 0 would make
    // a later table look nested.
    EXPECT_EQ(r.p()->table.depth, 0);
    EXPECT_EQ(r.p()->stream.table_level, 0);
  }
}

// A table laid out as rows of letters, one slot per cell record: a letter
// on more than one slot is a merged area (a rectangle), as the records hold
// one: its covered cells (0x04 across columns, 0x08 across rows) in their
// places, the carrier with the spans and the area's text at its last row
// and column. Every other cell holds its letter.
std::vector<HostRecord> MergedTable(const std::vector<std::string>& layout, WORD flags = 0) {
  // The smallest rectangle around all slots of one letter. The starting values lie outside any
  // layout, so the first slot seen sets all four sides. Letters are taken to form full rectangles;
  // a layout where they do not is not noticed here.
  struct Box {
    int r0 = 1000, c0 = 1000, r1 = -1, c1 = -1;
  };
  std::map<char, Box> boxes;
  for (int r = 0; r < static_cast<int>(layout.size()); ++r) {
    for (int c = 0; c < static_cast<int>(layout[r].size()); ++c) {
      // The whole layout is measured before any record is made, because a covered cell must know
      // whether its area goes on to the right or below, which shows only in later slots.
      Box& b = boxes[layout[r][c]];
      b.r0 = std::min(b.r0, r);
      b.c0 = std::min(b.c0, c);
      b.r1 = std::max(b.r1, r);
      b.c1 = std::max(b.c1, c);
    }
  }
  std::vector<HostRecord> records = {TableBegin(flags)};
  for (int r = 0; r < static_cast<int>(layout.size()); ++r) {
    for (int c = 0; c < static_cast<int>(layout[r].size()); ++c) {
      const char letter = layout[r][c];
      const Box& b = boxes[letter];
      CellSpec s;
      s.row = static_cast<BYTE>(r);
      s.column = static_cast<BYTE>(c);
      s.left = static_cast<WORD>(c * 1440);
      s.right = static_cast<WORD>(c * 1440 + 1440);
      // An unmerged letter has its first and last slot in the same place, so it is its own carrier
      // with spans of 1 and takes the same path as a merged area.
      const bool carrier = r == b.r1 && c == b.c1;
      if (!carrier) {
        // The flags describe the area, not the single slot. In {"AA", "AA"} the three covered
        // slots all get 0x0C, and in {"A", "A"} the upper one gets 0x08. Covered cells carry no
        // text; the area's letter follows the carrier.
        s.flags = static_cast<BYTE>((b.c1 > b.c0 ? 0x04 : 0) | (b.r1 > b.r0 ? 0x08 : 0));
        records.push_back(Cell(s));
        continue;
      }
      s.row_span = static_cast<BYTE>(b.r1 - b.r0 + 1);
      s.column_span = static_cast<BYTE>(b.c1 - b.c0 + 1);
      records.push_back(Cell(s));
      records.push_back(Ref(1));
      records.push_back(TextRun(std::string(1, letter)));
    }
  }
  records.push_back(TableEnd());
  return records;
}

// The grids html5lib lays out of each page of the folder (null slots as "").
std::map<std::string, std::vector<std::vector<std::vector<std::string>>>> Grids(
    const std::string& dir, bool* skipped) {
  // The script lays out every page of the folder in one run, which saves starting Python once per
  // page. Exit code 77 means that html5lib is not there; the caller then skips its test. Any other
  // code than 0 fails, and the empty result makes the caller's lookups fail too.
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "grid-many", dir});
  std::map<std::string, std::vector<std::vector<std::vector<std::string>>>> grids;
  *skipped = run.code == 77;
  if (*skipped) return grids;
  EXPECT_EQ(run.code, 0) << run.err;
  if (run.code != 0) return grids;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  // The result maps each page's file name to its parse errors and to one grid per table. Errors
  // are reported for each page, but its grids are still collected, so that the caller can also
  // show what the layout looked like.
  for (const auto& [name, page] : result.items()) {
    EXPECT_TRUE(page["errors"].empty()) << name << " " << page["errors"].dump();
    for (const auto& grid : page["grids"]) {
      std::vector<std::vector<std::string>> rows;
      for (const auto& row : grid) {
        std::vector<std::string> slots;
        // A null slot is one that no cell covers. It becomes an empty string, which no letter of a
        // layout can equal, so a hole in the table fails the comparison.
        for (const auto& slot : row) slots.push_back(slot.is_null() ? "" : slot.get<std::string>());
        rows.push_back(slots);
      }
      grids[name].push_back(rows);
    }
  }
  return grids;
}

TEST(Tables, MergedAreasKeepTheTablesShape) {
  // Each layout rendered, read back by html5lib and laid out as the HTML
  // table model does: every slot holds its area's letter, so every row
  // spans the column count and each area is one cell.
  struct Shape {
    const char* name;
    std::vector<std::string> layout;
  };
  // The shapes put areas at each edge and include rows whose slots are all covered from above. In
  // {"A", "A"} the second row has no cell of its own, yet the row must be written, otherwise the
  // rowspan of 2 reaches past the table's end.
  const Shape shapes[] = {
      {"3 x 3 with a 2 x 2 area", {"AAB", "AAC", "DEF"}},
      {"a 2 x 2 area at the bottom right", {"ABC", "DEE", "FEE"}},
      {"a row merge", {"ABC", "ADE", "FGH"}},
      {"a column merge", {"AAB", "CDE"}},
      {"two merged columns at the row end", {"ABB", "CDE"}},
      {"column 0 covered down the table", {"ABC", "ADE", "AFG"}},
      {"a whole row covered", {"AB", "AB", "CD"}},
      {"two merged rows, the last row empty", {"A", "A"}},
      {"every row's areas across rows", {"AB", "AB", "AB", "CD"}},
      {"areas side by side across rows", {"ABBC", "ABBC", "DEFG"}},
      {"a whole table one area", {"AA", "AA"}},
  };
  // mkdtemp writes the name it has chosen into this array, so it must be a char array that can be
  // changed, not a pointer to a literal.
  char dir_template[] = "/tmp/qv_merged_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::map<std::string, const Shape*> pages;
  int n = 0;
  for (const Shape& shape : shapes) {
    for (const char* options : {"", "StandardFontTags=Yes AutoTag=All"}) {
      SCOPED_TRACE(std::string(shape.name) + " " + options);
      // A new log capture for each render, so that the message about an unmerged cell can be
      // blamed on one shape and one option set. Well-formed areas must not cause it.
      testing::LogCapture log;
      const std::string out = Render(MergedTable(shape.layout), options);
      EXPECT_FALSE(log.Contains("unmerged")) << log.Text();
      const std::string name = std::to_string(n++) + ".html";
      testing::WriteFile(dir + "/" + name, out);
      // The map points into the local shapes array, which lives until the end of the test. The
      // file name is the key because the script's result is keyed by it too.
      pages[name] = &shape;
    }
  }
  bool skipped = false;
  const auto grids = Grids(dir, &skipped);
  // The folder is removed before the skip and the checks below, as both can leave the function and
  // would leave it behind.
  std::filesystem::remove_all(dir);
  if (skipped) GTEST_SKIP() << "html5lib is not installed";
  for (const auto& [name, shape] : pages) {
    SCOPED_TRACE(std::string(shape->name) + " " + name);
    // Each page must be in the result and hold exactly one table. These are ASSERTs because at()
    // and the index below them need both to be true.
    ASSERT_EQ(grids.count(name), 1u);
    ASSERT_EQ(grids.at(name).size(), 1u);
    std::vector<std::vector<std::string>> want;
    // The wanted grid is simply the layout itself with one string per letter. It can be compared
    // directly because a slot in the script's grid holds the text of the cell that covers it, so
    // an area's letter comes back in each of its slots.
    for (const std::string& row : shape->layout) {
      std::vector<std::string> slots;
      for (char letter : row) slots.emplace_back(1, letter);
      want.push_back(slots);
    }
    EXPECT_EQ(grids.at(name)[0], want);
  }
}

// The merged-cell fixtures (readable records of tables whose areas come
// as Notes stores them) rendered in two option sets; a model of the stored
// records written in Python (each uncovered cell closes an area of its
// spans, the text after it is the area's) lays out the grid each table
// must have, and html5lib's layout of the page must be that grid: every
// row spans the column count and each cell record's text is in its area.
TEST(Tables, MergedFixturesLayOutAsTheirRecordsSay) {
  const std::filesystem::path fixtures = std::filesystem::path(QV_SOURCE_DIR) / "tests/fixtures/render/merged";
  char dir_template[] = "/tmp/qv_merged_fixtures_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
    if (entry.path().extension() != ".cdt") continue;
    const std::string stem = entry.path().stem().string();
    SCOPED_TRACE(stem);
    std::vector<BYTE> stored;
    std::string error;
    // The readable fixture is turned into stored record bytes once. The same bytes are rendered
    // and written beside the pages as a .cd file, so the script's model and the renderer start
    // from the same input.
    ASSERT_EQ(CdTextToRecords(testing::ReadFile(entry.path().string()), &stored, &error), NOERROR) << error;
    const std::string bytes(stored.begin(), stored.end());
    // The file shares its stem with the pages, which are named after it as stem.0.html and
    // stem.1.html for the two option sets.
    testing::WriteFile(dir + "/" + stem + ".cd", bytes);
    int form = 0;
    for (const char* options : {"", "StandardFontTags=Yes AutoTag=All"}) {
      SCOPED_TRACE(options);
      StreamRender r(kPlain + options);
      testing::LogCapture log;
      ASSERT_EQ(r.RenderWithDefinitions(testing::HostRecords(&r.item(), bytes)), 0);
      EXPECT_FALSE(log.Contains("unmerged")) << log.Text();
      // At least one colspan or rowspan must be in the output. Without this check, a render that
      // lost every merge could only be noticed by the script, which does not run everywhere.
      EXPECT_NE(r.Out().find("span="), std::string::npos) << r.Out();
      const std::string page = stem + "." + std::to_string(form++) + ".html";
      testing::WriteFile(dir + "/" + page, r.Out());
      pages.push_back(page);
    }
  }
  // The exact number guards against a folder that is empty or only partly read, for which the
  // loops would pass without checking anything. Adding a fixture means raising this number by two.
  ASSERT_EQ(pages.size(), 10u);  // five fixtures, two option sets
  const testing::ProgramRun run = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/render/check_output.py", "merged-model", dir});
  std::filesystem::remove_all(dir);
  if (run.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  // One result for every page: a page the script passed over would otherwise go unnoticed, since
  // the loop below visits only what came back.
  ASSERT_EQ(result.size(), pages.size());
  for (const auto& [name, page] : result.items()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(page["errors"].empty()) << page["errors"].dump();
    // The model's own grid is whole: one table, every slot in an area.
    ASSERT_EQ(page["grids"].size(), 1u);
    // Each row is measured against the first one, so the grid must be a full rectangle, and every
    // slot must name an area. This checks the model's grid, so that a broken model cannot agree
    // with a broken page.
    for (const auto& row : page["grids"][0]) {
      EXPECT_EQ(row.size(), page["grids"][0][0].size());
      for (const auto& slot : row) EXPECT_TRUE(slot.is_string() && !slot.get<std::string>().empty());
    }
  }
}

TEST(Tables, MergedCellMarkup) {
  // A merged cell stands at the place of the area's first slot, though its text and spans come
  // from the last. "ABB" gives B a width of 2 * 96 = 192px, or 2880 / 4320 = 67% when fitting the
  // window. Covered places write no cell at all, so a row covered completely is an empty tr, and
  // no id exists for a covered place such as _r2_c1.
  Check({
      {"a row of three, its last two merged: one start tag with colspan",
       "",
       MergedTable({"ABB"}),
       {"<tr><td width='96'", "A", "</td><td width='192'", "colspan='2'", ">", "B", "</td></tr></table>"},
       {"rowspan", "<td></td>"}},
      {"a fitting table sums the percentages of the area's columns",
       "",
       MergedTable({"ABB"}, 0x0001),
       {"width='33%'", "width='67%'", "colspan='2'"},
       {}},
      {"two merged rows: rowspan in the first, an empty row after",
       "",
       MergedTable({"A", "A"}),
       {"<tr><td", "rowspan='2'", "A", "</td></tr><tr></tr></table>"},
       {"colspan"}},
      {"the merged cell takes its place's ids", "AutoTag=All", MergedTable({"AB", "AC"}),
       {"id='tbl1_r1_c1'", "rowspan='2'", "A", "id='tbl1_r1_c2'", "B", "<tr id='tbl1_r2'>",
        "id='tbl1_r2_c2'", "C"},
       {"_r2_c1'"}},
  });
}

// A colour value: flags, red, green, blue and a byte not used.
HostBytes Colour(WORD flags, BYTE red, BYTE green, BYTE blue) { return {static_cast<BYTE>(flags & 0xFF), static_cast<BYTE>(flags >> 8), red, green, blue, 0}; }
// A cell background record: its colour, and a gradient's end colour.
HostRecord Background(const HostBytes& start, const HostBytes& end = {}) {
  // Without an end colour the record holds the start colour alone, six bytes. The tests use this
  // form both for a solid colour and for a gradient cell whose record lacks its second colour.
  HostBytes body = start;
  body.insert(body.end(), end.begin(), end.end());
  return ByteRecord(0xD3, body);
}
// A text colour record. The tests put it behind the background, since the solid colour chosen for
// a gradient depends on the colour of the text in the cell.
HostRecord TextColour(const HostBytes& colour) { return ByteRecord(0xD2, colour); }

TEST(Tables, CellBackgroundColours) {
  // The first word of a colour says how to read it: 1 uses the three values, 4 means no colour,
  // and 8 takes the system colour whatever the values are. The record is chosen by this word, so
  // "none" is not black although its values are 0.
  const HostBytes white = Colour(1, 255, 255, 255);
  const HostBytes navy = Colour(1, 0, 0, 128);
  const HostBytes none = Colour(4, 0, 0, 0);
  // Builds a table of a single cell with the given flags, content and palette index. The content
  // follows the cell record directly, as a background counts for the cell it stands in.
  auto one_cell = [](BYTE flags, std::vector<HostRecord> content, WORD index = 0) {
    CellSpec s;
    s.flags = flags;
    s.colour_index = index;
    std::vector<HostRecord> r = {TableBegin(), Cell(s)};
    r.insert(r.end(), content.begin(), content.end());
    r.push_back(TableEnd());
    return r;
  };
  const std::string gradient = "background:linear-gradient(to bottom, rgb(255,255,255), rgb(0,0,128)); ";
  // A gradient cell also gets one solid colour for readers without gradients: the end that stands
  // out more against the text. From white to navy, black text takes #ffffff and white text
  // #000080; with no text the start colour is used. A colour record, even an unreadable one, takes
  // the place of the palette index, and an author's bgcolor= goes before both.
  Check({
      {"its own colour", "", one_cell(0, {Background(Colour(1, 0x12, 0x34, 0x56)), TextRun("x")}),
       {"<td", " bgcolor=\"#123456\"", ">"}, {"linear-gradient"}},
      {"the system colour", "", one_cell(0, {Background(Colour(8, 1, 2, 3))}), {" bgcolor=\"#f0f0f0\""}, {}},
      {"no colour: the note's paper (white without one)", "", one_cell(0, {Background(none)}),
       {" bgcolor=\"#ffffff\""}, {}},
      {"gradient white to navy, black text: white stands out more", "CSS3=gradient",
       one_cell(0x10, {Background(white, navy), TextColour(Colour(1, 0, 0, 0)), TextRun("x")}),
       {" bgcolor=\"#ffffff\"", gradient + "background-color:rgb(255,255,255);"}, {}},
      {"white text: navy", "CSS3=gradient",
       one_cell(0x10, {Background(white, navy), TextColour(white), TextRun("x")}),
       {" bgcolor=\"#000080\"", gradient + "background-color:rgb(0,0,128);"}, {}},
      {"no text: the start colour", "CSS3=gradient", one_cell(0x10, {Background(white, navy)}),
       {" bgcolor=\"#ffffff\"", "background-color:rgb(255,255,255);"}, {}},
      {"a run in palette white, no colour record: navy", "CSS3=gradient",
       one_cell(0x10, {Background(white, navy), TextRun("x", 1, 0, 1)}), {" bgcolor=\"#000080\""}, {}},
      {"across, left to right", "CSS3=gradient", one_cell(0x10 | 0x40, {Background(white, navy)}),
       {"linear-gradient(to right, "}, {}},
      {"a start without colour, with rgba", "CSS3=gradient,rgba", one_cell(0x10, {Background(none, navy)}),
       {" bgcolor=\"#ffffff\"",
        "background:linear-gradient(to bottom, rgba(255,255,255,0), rgb(0,0,128)); background-color:transparent;"},
       {}},
      {"a gradient without CSS3 gradients: the solid colour", "CSS3=No", one_cell(0x10, {Background(white, navy)}),
       {" bgcolor=\"#ffffff\""}, {"linear-gradient"}},
      {"a gradient record without its end colour: solid", "CSS3=gradient",
       one_cell(0x10, {Background(white)}), {" bgcolor=\"#ffffff\""}, {"linear-gradient"}},
      {"palette index 2", "", one_cell(0, {TextRun("x")}, 2), {" bgcolor='#ff0000'"}, {}},
      {"palette index 250: no palette colour", "", one_cell(0, {TextRun("x")}, 250), {"<td"}, {"bgcolor"}},
      {"a 2-byte colour record: no colour", "", one_cell(0, {ByteRecord(0xD3, {0, 0}), TextRun("x")}, 2),
       {"<td", "x"}, {"bgcolor"}},
      {"the cell's own bgcolor= wins", "",
       one_cell(0, {IdName({"", "", "", "", "bgcolor='red'"}, 0xFF7B), Background(navy)}),
       {"bgcolor='red'"}, {"#000080"}},
      {"SparseTable= writes no colour", "SparseTable=Yes", one_cell(0, {Background(navy)}), {"<td"}, {"bgcolor"}},
  });
}

TEST(Tables, ANestedTableTakesItsCellsColourForNoColour) {
  // The inner cell has a gradient whose start has no colour. The colour to show through is that of
  // the outer cell, 0x10, 0x20, 0x30, which is rgb 16, 32, 48; the inner start must be that colour
  // with an alpha of 0, not the white of the paper.
  CellSpec outer;
  outer.right = 4320;
  CellSpec inner;
  inner.flags = 0x10;
  const std::vector<HostRecord> records = {
      TableBegin(), Cell(outer), Background(Colour(1, 0x10, 0x20, 0x30)), TextRun("outer"),
      TableBegin(0, 0, 0, 0xCF), Cell(inner, 0xD0), Background(Colour(4, 0, 0, 0), Colour(1, 0, 0, 128)),
      TableEnd(0xD1), TableEnd()};
  const std::string out = Render(records, "CSS3=gradient,rgba");
  EXPECT_NE(out.find("bgcolor=\"#102030\""), std::string::npos) << out;
  EXPECT_NE(out.find("linear-gradient(to bottom, rgba(16,32,48,0), rgb(0,0,128)); background-color:transparent;"),
            std::string::npos)
      << out;
  // White would be the answer for a table that stands alone. Finding it here would mean the nested
  // cell looked past the cell around it.
  EXPECT_EQ(out.find("bgcolor=\"#ffffff\""), std::string::npos) << out;
}

// A cell's own records (id-name, header marker, background) count wherever
// they stand among its content, also behind a table nested in it; the
// nested table's records are its own cell's, and a record of a later cell
// is that cell's.
TEST(Tables, ACellsRecordsAroundANestedTable) {
  CellSpec outer;
  // The outer cell is three inches wide, and the second cell starts where it ends, at 4320, so the
  // two lie side by side in one row of the outer table.
  outer.right = 4320;
  CellSpec second = At(0, 1);
  second.left = 4320;
  second.right = 5760;
  // The outer cell's background and header marker stand behind the nested table's end, although
  // they belong in a start tag written before that table. The cell's whole content must therefore
  // be looked through first, skipping the nested part, where a marker, colour and id of other
  // values lie in wait.
  const std::vector<HostRecord> records = {
      TableBegin(), Cell(outer), TextRun("before"), TableBegin(0, 0, 0, 0xCF), Cell(CellSpec{}, 0xD0),
      HeaderMarker(0x1), Background(Colour(1, 0xAA, 0, 0)), IdName({"inner"}, 0xFF7B), TextRun("inner"),
      TableEnd(0xD1), Background(Colour(1, 0, 0, 0xBB)), HeaderMarker(0x2), TextRun("after"), Cell(second),
      IdName({"second"}, 0xFF7B), Background(Colour(1, 0, 0xCC, 0)), TextRun("x"), TableEnd()};
  const std::string out = Render(records);
  // The outer cell: a row header with its own colour and no id; the nested
  // cell: a column header of its colour with its id; the second cell: its
  // id and colour.
  for (const char* piece : {"<th scope=\"row\"", " bgcolor=\"#0000bb\"", ">before", "<th scope=\"col\"",
                            "id='inner'", " bgcolor=\"#aa0000\"", ">inner", "after", "<td", "id='second'",
                            " bgcolor=\"#00cc00\""}) {
    EXPECT_NE(out.find(piece), std::string::npos) << piece << "\n" << out;
  }
  const size_t outer_tag = out.find("<th scope=\"row\"");
  ASSERT_NE(outer_tag, std::string::npos) << out;
  // Cuts out just the outer cell's start tag, up to its closing bracket. The ids "inner" and
  // "second" are both in the output rightly, so only a search within this one tag can show that
  // neither was put on the outer cell.
  const std::string outer_start = out.substr(outer_tag, out.find('>', outer_tag) - outer_tag);
  EXPECT_EQ(outer_start.find("id="), std::string::npos) << outer_start;
  EXPECT_NE(outer_start.find("#0000bb"), std::string::npos) << outer_start;
}

TEST(Tables, AlternatingRowsTakeTheTablesStyleColours) {
  // The loader links each cell to its pre-table and table begin records.
  HostRecord pre = PreTable(0);
  // The plain pre-table record is too short for the style colours, so it is made 40 bytes long and
  // the zeros in between keep their meaning of "not set". Each colour takes four bytes: red,
  // green, blue and a zero, written as two words.
  pre.bytes.resize(40, 0);
  PutWord(pre.bytes, 28, 0xD3D3);  // style colour 1: light grey
  PutWord(pre.bytes, 30, 0x00D3);
  PutWord(pre.bytes, 32, 0xFFFF);  // style colour 2: white
  PutWord(pre.bytes, 34, 0x00FF);
  // The record states its own length at offset 2. After the resize it has to be written again,
  // otherwise the style colours lie behind the stated end.
  PutWord(pre.bytes, 2, static_cast<WORD>(pre.bytes.size()));
  const std::vector<HostRecord> records = {pre, TableBegin(0x0800), Cell(0, 0), TextRun("r0"),
                                           Cell(1, 0), TextRun("r1"), TableEnd()};
  StreamRender r(kPlain);
  testing::HostList list(records);
  RTTableExtra table{2, 1};
  // The row colours are found through the cell's links to its pre-table and begin records, which
  // StreamRender does not set up. They are set by hand on nodes 2 and 4, the two cell records, and
  // both cells share one extra. These locals must outlive the render, as the nodes only point to
  // them.
  RTCellExtra cell{list.node(0), list.node(1)};
  list.node(1)->extra = &table;
  list.node(2)->extra = &cell;
  list.node(4)->extra = &cell;
  // The render is called directly and needs its first and last node set, since the list was built
  // by hand and not handed to Render.
  r.p()->current_node = list.node(0);
  r.p()->last_node = list.node(records.size() - 1);
  ASSERT_EQ(PrXMLStr(r.p(), 0, 0, kRenderFull), 0);
  const std::string out = r.Out();
  const size_t row0 = out.find("bgcolor=\"#ffffff\"");
  const size_t row1 = out.find("bgcolor=\"#d3d3d3\"");
  EXPECT_NE(row0, std::string::npos) << out;
  EXPECT_NE(row1, std::string::npos) << out;
  // The first row takes style colour 2, white, and the second row style colour 1, grey. The order
  // of the two in the output is what proves this; finding both would not.
  EXPECT_LT(row0, row1);
}

// Whatever the records claim, the text they hold must reach the output, the render must return 0,
// and where cells cannot be merged the log must say which one. Each case is a different break of a
// length, a span or the order of records.
TEST(Tables, BadInput) {
  struct Bad {
    const char* name;
    std::vector<HostRecord> records;
    const char* log;         // a line the render must log ("" none)
    const char* must_show;  // text the output must hold
  };
  // The largest row and column a cell record can hold. The place lies far from any other cell, and
  // the text must still be written.
  CellSpec far;
  far.row = 255;
  far.column = 255;
  // Makes a cell at a place with its flags and spans in one call, so that each case reads as a
  // list of cells. The edges come from At, so columns 69 and 70 have edges that wrapped round.
  auto cell = [](BYTE row, BYTE column, BYTE flags, BYTE row_span = 1, BYTE column_span = 1) {
    CellSpec s = At(row, column);
    s.flags = flags;
    s.row_span = row_span;
    s.column_span = column_span;
    return Cell(s);
  };
  // An area is sound if it lies within the table, its carrier comes last, its other places are
  // covered cells and no other area has them. Spans of 255 at column 1 would start at column -253.
  // In the overlap case the first area has rows 0-1 and columns 0-1; the second would need row 1,
  // columns 1-2, and column 1 is taken.
  const std::vector<Bad> cases = {
      {"spans of 255",
       {TableBegin(), cell(0, 0, 0), TextRun("a"), cell(0, 1, 0, 255, 255), TextRun("huge"), TableEnd()},
       "(row 0, column 1) written unmerged: its spans make no sound merged area", "huge"},
      {"a carrier before its origin",
       {TableBegin(), cell(0, 1, 0, 1, 2), TextRun("carrier"), cell(0, 0, 0x04), TextRun("origin"), TableEnd()},
       "(row 0, column 0) written unmerged: no sound merged area covers it", "origin"},
      {"a covered cell without carrier",
       {TableBegin(), cell(0, 0, 0), TextRun("a"), cell(0, 1, 0x04), TextRun("lonely"), TableEnd()},
       "(row 0, column 1) written unmerged", "lonely"},
      {"overlapping areas: the later one unmerged",
       {TableBegin(), cell(0, 0, 0x0C), cell(0, 1, 0x0C), cell(0, 2, 0), TextRun("c"), cell(1, 0, 0x0C),
        cell(1, 1, 0, 2, 2), TextRun("first"), cell(1, 2, 0, 1, 2), TextRun("second"), TableEnd()},
       "(row 1, column 2) written unmerged: its spans make no sound merged area", "second"},
      {"a carrier past column 63",
       {TableBegin(), cell(0, 69, 0x04), cell(0, 70, 0, 1, 2), TextRun("wide"), TableEnd()},
       "(row 0, column 70) written unmerged", "wide"},
      {"an area with an uncovered cell inside",
       {TableBegin(), cell(0, 0, 0x04), cell(0, 1, 0), TextRun("inside"), cell(0, 2, 0, 1, 3), TextRun("area"),
        TableEnd()},
       "(row 0, column 2) written unmerged", "inside"},
      {"cells past the table end",
       {TableBegin(), Cell(0, 0), TextRun("in"), TableEnd(), Cell(0, 1), TextRun("stray")},
       "outside any table", "stray"},
      {"a stray table end", {TextRun("a"), TableEnd(), TextRun("b")}, "table end at record 2 outside any table", "b"},
      {"row and column 255", {TableBegin(), Cell(far), TextRun("far"), TableEnd()}, "", "far"},
      {"a begin without cells", {TableBegin(), TableEnd(), TextRun("after")}, "", "after"},
      {"a begin that never ends", {TableBegin(), Cell(0, 0), TextRun("open")}, "", "open"},
      {"id-name lengths past the record",
       {IdName({"abc"}, 0xFF7A, 5000), TableBegin(), Cell(0, 0), IdName({"x"}, 0xFF7B, 900), TableEnd()},
       "", "<table id='abc'"},
      {"a 6-byte table begin", {ByteRecord(0xA3, {0, 0, 0, 0}), Cell(0, 0), TextRun("short"), TableEnd()}, "", "short"},
      {"a hotspot end in a cell, its hotspot not drawn",
       {TableBegin(), Cell(0, 0), TextRun("x"), ByteRecord(0xAE, {0, 0}), TextRun("y"), TableEnd()},
       "", "y<br></td>"},
      {"a 4-byte cell", {TableBegin(), ByteRecord(0xA4, {0, 0}), TextRun("tiny"), TableEnd()}, "", "tiny"},
      {"a header marker claiming more values than it holds",
       {TableBegin(), Cell(0, 0), [] { HostRecord m = HeaderMarker(0); PutWord(m.bytes, 2, 9000); return m; }(),
        TableEnd()},
       "", "<td"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    const std::string out = Render(c.records, "AutoTag=Table");
    // An empty log text means that the case makes no demand on the log, not that the log must stay
    // empty.
    if (c.log[0] != '\0') EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    EXPECT_NE(out.find(c.must_show), std::string::npos) << out;
  }
}

TEST(Tables, ColumnChunkWritesNoRows) {
  StreamRender r(kPlain);
  // With this value the table is walked and the cells' contents are written, but the row tags are
  // not. The text of the last cell shows that the walk went through the whole grid.
  r.p()->contains_target_type = 6;
  ASSERT_EQ(r.Render(Grid(2, 2)), 0);
  EXPECT_EQ(r.Out().find("<tr"), std::string::npos) << r.Out();
  EXPECT_NE(r.Out().find("r1c1"), std::string::npos);
}

TEST(Tables, StandardFontTagsPutsTheTableOnALine) {
  const std::string html = Render({TextRun("a"), Para(), TextRun("b<br>")}, "StandardFontTags=Yes");
  (void)html;
  for (const char* generation : {"HTML", "XHTML"}) {
    SCOPED_TRACE(generation);
    const std::string out = Render({TextRun("text"), TableBegin(), Cell(0, 0), TableEnd()},
                                   "StandardFontTags=Yes", generation);
    // The break is written in the form of the generation, and exactly one is wanted: the first
    // check asks for it between text and table, the second rules out two in a row.
    const std::string br = std::string(generation) == "HTML" ? "<br>" : "<br />";
    EXPECT_NE(out.find("text" + br + "<table"), std::string::npos) << out;
    EXPECT_EQ(out.find(br + br + "<table"), std::string::npos) << out;
  }
}

// Whether a line break goes before a table reads how the output ends: the
// bytes are the same wherever the sink cut the text into pieces, a break
// delivered by the flush before the table included.
TEST(Tables, TheLineBeforeATableDoesNotDependOnTheFlushThreshold) {
  // The lengths move the paragraph breaks and the table to other places in the output, so that the
  // thresholds below cut it at different points: within a word, within a tag, or right behind the
  // break before the table.
  for (const size_t prefix : {size_t{0}, size_t{9}, size_t{37}, size_t{90}, size_t{700}}) {
    const std::vector<HostRecord> records = Grid(
        2, 2, {TextRun(std::string(prefix, 'w') + " before"), Para(), TextRun("after the break"), Para()});
    for (const char* options : {"StandardFontTags=Yes", ""}) {
      SCOPED_TRACE(std::to_string(prefix) + " " + options);
      auto render = [&](DWORD threshold) {
        // The output area is made 16 times the usual size, and the pieces already delivered are
        // put together again by All. Out would give only what is still held back once a flush has
        // taken place.
        StreamRender r(kPlain + options, "HTML", 16 * kMainOutputSize);
        r.p()->mime_part_mode = 1;
        r.p()->flush_threshold = threshold;
        r.rc().OpenStream();
        EXPECT_EQ(r.Render(records), 0);
        return r.All();
      };
      // The run with a threshold of 0 is the standard that every other threshold has to match byte
      // for byte. It is checked for a table first, so that empty outputs cannot agree with each
      // other.
      const std::string whole = render(0);
      EXPECT_NE(whole.find("<table"), std::string::npos);
      for (const DWORD threshold : {16u, 40u, 64u, 100u, 256u, 2000u, 8192u}) {
        EXPECT_EQ(render(threshold), whole) << "threshold " << threshold;
      }
    }
  }
}

TEST(Tables, TheBorderRecordGivesTheTableItsBox) {
  // All fields start at zero, and only the style and the four thicknesses are set. The structure
  // is copied as a whole into the record's bytes; the signature is given to HostRecord separately,
  // so the header within the structure can stay zero.
  CDBorderInfo b{};
  b.borderStyle = 1;
  b.thicknessTop = b.thicknessLeft = b.thicknessBottom = b.thicknessRight = 2;
  HostRecord border{SIG_CD_BORDERINFO, HostBytes(sizeof b)};
  std::memcpy(border.bytes.data(), &b, sizeof b);
  // The same record gives two forms: with CSS borders a solid border of 2px in the table's style,
  // and without them a border attribute and no border style at all.
  Check({
      {"with CSS borders, the box in the table's style", "CSSBorders=Yes", Grid(1, 1, {border}),
       {"<table", "border-style:solid;", "2px", "'>"},
       {}},
      {"without them, the border attribute", "CSSBorders=No", Grid(1, 1, {border}), {"<table", " border='"},
       {"border-style"}},
  });
}


// Renders records whose cells the loader would link to the pre-table and
// table begin records before them (the first of each).
std::string RenderLinked(const std::vector<HostRecord>& records, const std::string& options,
                         const char* generation = "HTML", bool epub = false) {
  StreamRender r(kPlain + options, generation);
  // The option is set in both cases, so the caller's choice holds whatever the option string says.
  SetRenderOption(r.p(), ropt::EPubPage, epub);
  testing::HostList list(records);
  RTRecordNode* pre = nullptr;
  RTRecordNode* begin = nullptr;
  for (RTRecordNode& n : list.nodes()) {
    // Only the first record of each kind is taken. Records with more than one table would have all
    // their cells linked to the first table, so the callers pass a single one.
    if (n.signature == SIG_CD_PRETABLEBEGIN && pre == nullptr) pre = &n;
    if (n.signature == SIG_CD_TABLEBEGIN && begin == nullptr) begin = &n;
  }
  // One extra for the begin and one for all cells are enough, since the cells share the same
  // links. Both are locals that the nodes point to, so the render has to run before this function
  // returns. A list without a pre-table record leaves that link null.
  RTTableExtra table{1, 1};
  RTCellExtra cell{pre, begin};
  if (begin != nullptr) begin->extra = &table;
  for (RTRecordNode& n : list.nodes()) {
    if (n.signature == SIG_CD_TABLECELL) n.extra = &cell;
  }
  r.p()->current_node = list.node(0);
  r.p()->last_node = list.node(records.size() - 1);
  EXPECT_EQ(PrXMLStr(r.p(), 0, 0, kRenderFull), 0);
  return r.Out();
}

// The key of a cell's border widths is their decimal digits one after
// another, cut to its room as snprintf cuts.
TEST(Tables, CellBorderKeyIsTheWidthsInDecimal) {
  const CellBorders cases[] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {15, 0, 7, 10}, {65535, 65535, 65535, 65535}};
  for (const CellBorders& b : cases) {
    // A room of 0 must write nothing, not even the end mark; 1 gives an empty text; 3 leaves two
    // digits. The widest key is four times 65535, 20 digits, which has to fit in the full size.
    for (size_t room : {size_t{0}, size_t{1}, size_t{3}, size_t{5}, kCellBorderKeySize}) {
      char want[kCellBorderKeySize];
      char got[kCellBorderKeySize];
      // Both buffers are filled with the same mark, so that bytes the functions did not touch
      // compare equal.
      std::memset(want, '#', sizeof want);
      std::memset(got, '#', sizeof got);
      std::snprintf(want, room, "%u%u%u%u", b.top, b.right, b.bottom, b.left);
      CellBorderKey(b, got, room);
      // The whole arrays are compared, past the end mark too. A write behind the given room would
      // replace a '#' and show as a difference, even if the key itself were right.
      EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want))
          << b.top << " " << b.right << " " << b.bottom << " " << b.left << " in " << room;
    }
  }
}

// Cell borders: the widths with the neighbour rules, the style sheet's
// border texts used as classes or inline, decorated and plain tables.
TEST(Tables, CellBorders) {
  // 2-bit widths: left bits 0-1, right 2-3, top 4-5, bottom 6-7.
  auto cell = [](BYTE row, BYTE column, BYTE borders2) {
    CellSpec s = At(row, column);
    s.borders2 = borders2;
    return Cell(s);
  };
  // The second cell has 2 on every side, but it comes out as 2221, in the order top, right,
  // bottom, left: an edge between two cells is drawn once, and its left edge takes the width 1 of
  // the cell before it.
  const std::vector<HostRecord> ones_then_twos = {TableBegin(), cell(0, 0, 0x55), TextRun("a"),
                                                  cell(0, 1, 0xAA), TextRun("b"), TableEnd()};
  // Row 1's cell has a top of 3: row 0's bottom becomes 3.
  const std::vector<HostRecord> taller_below = {TableBegin(), cell(0, 0, 0x55), TextRun("a"),
                                                cell(1, 0, 0x75), TextRun("b"), TableEnd()};
  const std::string kOnes = "border:1px solid black";
  // The blanks are uneven, one behind the colon for right and bottom and none for top and left.
  // The text is compared byte by byte, so it must be copied as it is written.
  const std::string k2221 =
      "border-top:2px solid black; border-left:1px solid black; border-right: 2px solid black; "
      "border-bottom: 2px solid black";
  // In class mode each kind of border is one rule in the style block and the cells name it;
  // inline, the rule's text goes into the cell's own style. A class from the author, given as an
  // attribute or in the id-name record, keeps the border class off, since an element has one class
  // attribute.
  Check({
      {"class mode: classes with their rules in the style block", "MoveStylesInline=No", ones_then_twos,
       {"td.brdr1111 {" + kOnes + "}", "td.brdr2221 {" + k2221 + "}", " class='brdr1111'", " class='brdr2221'"},
       {}},
      {"inline: the declarations of the cell's text", "", ones_then_twos,
       {"<td", kOnes + ";", "<td", k2221 + ";"},
       {"class='brdr", "td.brdr"}},
      {"the bottom edge is the top of the cell below", "", taller_below,
       {"border-top:1px solid black; border-left:1px solid black; border-right: 1px solid black; "
        "border-bottom: 3px solid black;",
        "border-top:3px solid black; border-left:1px solid black; border-right: 1px solid black; "
        "border-bottom: 1px solid black;"},
       {}},
      {"a cell's own class= keeps its borders off", "",
       {TableBegin(), cell(0, 0, 0xAA), IdName({"", "", "", "", "class='k'"}, 0xFF7B), TableEnd()},
       {"class='k'"},
       {"border:2px"}},
      {"an id-name record's class keeps the border class off", "MoveStylesInline=No",
       {TableBegin(), cell(0, 0, 0xAA), IdName({"", "k"}, 0xFF7B), TableEnd()},
       {"class='k'"},
       {"class='brdr"}},
      {"CSSBorders=No: no border texts, the left width as the cell's border", "CSSBorders=No MoveStylesInline=No",
       ones_then_twos, {"<td", "border:1px solid black;", "<td", "border:1px solid black;"}, {"brdr"}},
      {"a borderless table: border:none", "", Grid(1, 1), {"<td", "border:none;"}, {"solid black"}},
  });
  // A table whose cells all have widths of 1 has one border state: each
  // cell gets the plain border.
  std::vector<HostRecord> uniform = {TableBegin(), cell(0, 0, 0x55), TextRun("a"), cell(0, 1, 0x55),
                                     TextRun("b"), TableEnd()};
  // With one border state for the whole table no key is needed, so no "brdr" may appear.
  // StandardFontTags= asks for attributes in place of styles and turns the same state into
  // border="1".
  Check({
      {"a bordered table: border:1px solid black", "", uniform, {"<td", "border:1px solid black;"}, {"brdr"}},
      {"with StandardFontTags=, the attribute", "StandardFontTags=Yes", uniform, {"<td", " border=\"1\""}, {}},
  });
}

TEST(Tables, AMergedCellTakesItsCarriersBorders) {
  // A 1 x 2 area: the origin (no borders of its own) and its carrier (all
  // widths 2), beside a cell of widths 1.
  CellSpec origin;
  origin.flags = 0x04;
  // The carrier holds the colspan and the borders, while the start tag is written at the origin's
  // place. Taking the borders from the origin's record would leave the merged cell without any, as
  // that record has none.
  CellSpec carrier;
  carrier.column = 1;
  carrier.left = 1440;
  carrier.right = 2880;
  carrier.column_span = 2;
  carrier.borders2 = 0xAA;
  CellSpec other;
  other.row = 1;
  other.borders2 = 0x55;
  const std::string out = Render({TableBegin(), Cell(origin), Cell(carrier), TextRun("merged"), Cell(other),
                                  TextRun("below"), TableEnd()});
  EXPECT_NE(out.find("colspan='2'"), std::string::npos) << out;
  EXPECT_NE(out.find("border:2px solid black;"), std::string::npos) << out;
}

TEST(Tables, CellBorderTextsPastTwentyGoInlineFromTheirOwnWidths) {
  // Row i: top i % 16, bottom that of the next row, left 1 + i / 16, so
  // that every key differs; 4-bit widths.
  std::vector<HostRecord> records = {TableBegin()};
  // The top repeats after 16 rows, and rows 4 and 20 would have the same key but for the left
  // width of 1 + i / 16. Row i + 1 has the same top as row i has for its bottom, so the rule for
  // the shared edge changes nothing.
  auto top = [](int i) { return i % 16; };
  for (int i = 0; i < 22; ++i) {
    CellSpec s;
    s.row = static_cast<BYTE>(i);
    s.flags = 0x02;
    // Four bits for each side, left lowest. Row 20 gives left 2, right 1, top 4 and bottom 5,
    // which is 0x5412; flag 0x02 makes the renderer read this word. Its key in the order top,
    // right, bottom, left is 4152.
    s.borders4 = static_cast<WORD>((1 + i / 16) | 1 << 4 | top(i) << 8 | top(i + 1) << 12);
    records.push_back(Cell(s));
    records.push_back(TextRun("r" + std::to_string(i)));
  }
  records.push_back(TableEnd());
  // Row 20: top 4, right 1, bottom 5, left 2.
  const std::string row20 =
      "border-top:4px solid black; border-left:2px solid black; border-right: 1px solid black; "
      "border-bottom: 5px solid black;";
  // Only twenty border texts are kept for a table, and row 20 is the twenty-first. Inline, it must
  // get its own widths and not those of a kept text. In class mode the cell still names its class,
  // but the style block has no rule for it.
  Check({
      {"inline: the 21st key gets its own declarations", "", records, {row20}, {}},
      {"class mode: no rule past twenty", "MoveStylesInline=No", records, {" class='brdr4152'"},
       {"td.brdr4152"}},
  });
}

// The indexes the style-sheet scan builds are taken by the tables they
// were built for, each once, in any order, and are what the render would
// build itself.
TEST(Tables, KeptCellIndexesGoToTheirOwnTables) {
  // Table A (record 0) holds table B (record 2) in its first cell; table C
  // (record 8) follows A.
  const std::vector<HostRecord> records = {TableBegin(),   Cell(0, 0), TableBegin(), Cell(0, 0),   TableEnd(),
                                           Cell(0, 1),     TableEnd(), TextRun("x"), TableBegin(), Cell(0, 0),
                                           Cell(1, 0),     TableEnd()};
  testing::HostList list(records);
  RTRecordNode* a = list.node(0);
  RTRecordNode* b = list.node(2);
  RTRecordNode* c = list.node(8);
  KeptCellIndexes kept;
  // The indexes are added in document order, outer table before the nested one, and then taken in
  // another order below.
  for (RTRecordNode* begin : {a, b, c}) kept.Add(begin);
  const struct {
    RTRecordNode* begin;
    bool kept;
  } takes[] = {{b, true}, {a, true}, {c, true}, {a, false}, {list.node(1), false}};
  // The nested table is taken before the one around it, so the store cannot work as a simple
  // queue. Taking A a second time must fail, since an index is given out once, and so must a cell
  // record that was never added.
  for (const auto& t : takes) {
    SCOPED_TRACE(t.begin->recordNumber);
    TableCellIndex taken;
    ASSERT_EQ(kept.Take(t.begin, &taken), t.kept);
    if (!t.kept) continue;
    // A newly built index for the same begin is the measure: equal size, equal end and the same
    // nodes in the same order. Find has to lead from each node back to its position, which shows
    // that the lookup was handed over with the entries.
    TableCellIndex built;
    built.Build(t.begin);
    ASSERT_EQ(taken.size(), built.size());
    EXPECT_EQ(taken.end(), built.end());
    for (int i = 0; i < built.size(); ++i) {
      EXPECT_EQ(taken.at(i).node, built.at(i).node);
      EXPECT_EQ(taken.Find(built.at(i).node), i);
    }
  }
}

TEST(Tables, DecoratedCellBorders) {
  // top 1, right 2, bottom 1, left 1.
  CellSpec s;
  // The four parts are left 1, right 2, top 1 and bottom 1, together 0x59, the value used again
  // for the tabbed table below.
  s.borders2 = 0x01 | 0x08 | 0x10 | 0x40;
  // Flag 0x0004 on the table begin gives groove borders and 0x0008 ridge ones. Both need the
  // cell's link to a pre-table record, so these tables are rendered with RenderLinked.
  const std::vector<HostRecord> embossed = {PreTable(0), TableBegin(0x0004, 144, 72), Cell(s), TextRun("x"),
                                            TableEnd()};
  const std::string out = RenderLinked(embossed, "");
  EXPECT_NE(out.find("border-top: 1px groove black; border-left: 1px groove black; border-right: 2px groove "
                     "black; border-bottom: 1px groove black;"),
            std::string::npos)
      << out;
  const size_t padding = out.find("padding: ");
  ASSERT_NE(padding, std::string::npos) << out;
  // The borders and the padding come from different steps, and a decorated cell passes through
  // both; the padding must still be written once.
  EXPECT_EQ(out.find("padding: ", padding + 1), std::string::npos) << "padding written twice: " << out;
  // Extruded, all widths 2: one declaration.
  s.borders2 = 0xAA;
  const std::string ridge =
      RenderLinked({PreTable(0), TableBegin(0x0008), Cell(s), TextRun("x"), TableEnd()}, "");
  EXPECT_NE(ridge.find("border: 2px ridge black;"), std::string::npos) << ridge;
  // Without the pre-table link the borders are not decorated.
  const std::string plain = Render({TableBegin(0x0004), Cell(s), TextRun("x"), TableEnd()});
  EXPECT_EQ(plain.find("groove"), std::string::npos) << plain;
  // The rows of a decorated tabbed table stand in a raised frame, whatever
  // the widths (rgba colours with CSS3=, on by default); a width of 0 none.
  const struct {
    const char* options;
    BYTE borders2;
    const char* border;
  } tabbed[] = {
      {"", 0x59,
       "border:2px groove rgba(0,0,0,0.8);border-left:2px groove rgba(240,240,240,0.6);"
       "border-top:2px groove rgba(240,240,240,0.6);"},
      {"CSS3=No", 0x59, "border:2px groove black;"},
      {"", 0x58, "border:none;"},
  };
  // 0x59 and 0x58 differ only in the left width, 1 against 0, and that alone switches the frame
  // between 2px and none.
  for (const auto& t : tabbed) {
    SCOPED_TRACE(t.options);
    s.borders2 = t.borders2;
    HostRecord pre = PreTable(0);
    pre.bytes[20] = 4;  // a tabbed table
    const std::string out =
        RenderLinked({pre, TableBegin(0x0004), Cell(s), TextRun("x"), TableEnd()}, t.options);
    // The tab strip above the row has td elements too, so the search starts from the last one,
    // which is the row's own cell.
    const size_t cell = out.rfind("<td");  // the row's cell, after the tab strip
    ASSERT_NE(cell, std::string::npos) << out;
    EXPECT_NE(out.find(t.border, cell), std::string::npos) << out;
    EXPECT_EQ(out.find("1px groove", cell), std::string::npos) << out;
  }
  // Cells one under the other whose widths agree, then differ: each cell's
  // declarations are its own.
  const struct {
    BYTE borders2;
    const char* border;
  } rows[] = {
      {0xAA, "border: 2px groove black;"},
      {0xAA, "border: 2px groove black;"},
      {0xA6, "border-top: 2px groove black; border-left: 2px groove black; border-right: 1px groove black; "
             "border-bottom: 2px groove black;"},
      {0xAA, "border-top: 2px groove black; border-left: 2px groove black; border-right: 2px groove black; "
             "border-bottom: none;"},  // the bottom edge is the top edge of the cell below
      {0x00, "border: none;"},
  };
  // One table with five rows in a single column. Rows 0 and 1 have the same text, and then each
  // change must show in its own row, which would fail if the text of the cell above were used
  // again without comparing the widths.
  std::vector<HostRecord> column = {PreTable(0), TableBegin(0x0004, 144, 72)};
  for (size_t i = 0; i < std::size(rows); ++i) {
    CellSpec r;
    r.row = static_cast<BYTE>(i);
    r.borders2 = rows[i].borders2;
    column.push_back(Cell(r));
    column.push_back(TextRun("x"));
  }
  column.push_back(TableEnd());
  const std::string cells = RenderLinked(column, "");
  size_t at = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.border);
    at = cells.find("<td", at);
    ASSERT_NE(at, std::string::npos) << cells;
    // The check stays within one start tag, and the next search begins at its end. So the n-th
    // wanted border is compared with the n-th cell, not with any cell that happens to have it.
    const size_t end = cells.find('>', at);
    EXPECT_NE(cells.substr(at, end - at).find(r.border), std::string::npos) << cells;
    at = end;
  }
  // Rows whose widths come back after others (more kinds than a table call
  // keeps texts of): each cell's declarations are still its own. A row's
  // four widths are its own w, its bottom the w of the row below.
  const std::vector<unsigned> widths = {1, 2, 3, 2, 1, 3, 1, 1, 2, 0, 2, 3, 0, 1};
  std::vector<HostRecord> alternating = {PreTable(0), TableBegin(0x0004, 144, 72)};
  for (size_t i = 0; i < widths.size(); ++i) {
    CellSpec r;
    r.row = static_cast<BYTE>(i);
    // Multiplying by 0x55 copies a two-bit width to all four sides: 2 gives 0xAA and 3 gives 0xFF.
    r.borders2 = static_cast<BYTE>(widths[i] * 0x55);
    alternating.push_back(Cell(r));
    alternating.push_back(TextRun("x"));
  }
  alternating.push_back(TableEnd());
  auto side = [](const char* name, unsigned w) {
    return std::string(name) + ": " + (w == 0 ? "none" : std::to_string(w) + "px groove black") + ";";
  };
  const std::string rendered = RenderLinked(alternating, "");
  at = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    const unsigned w = widths[i];
    // The bottom edge belongs to the row below; only the last row keeps its own. Row 0 has a width
    // of 1 and row 1 has 2, so row 0 is written with four declarations and a bottom of 2px. Row 6
    // and the row below it both have 1, so row 6 needs only the short form.
    const unsigned bottom = i + 1 < widths.size() ? widths[i + 1] : w;
    const std::string want = bottom == w ? side("border", w)
                                         : side("border-top", w) + " " + side("border-left", w) + " " +
                                               side("border-right", w) + " " + side("border-bottom", bottom);
    SCOPED_TRACE(i);
    at = rendered.find("<td", at);
    ASSERT_NE(at, std::string::npos) << rendered;
    const size_t end = rendered.find('>', at);
    EXPECT_NE(rendered.substr(at, end - at).find(want), std::string::npos)
        << want << "\n" << rendered.substr(at, end - at);
    at = end;
  }
}


// A cell's reference to a shared image resource (0xFF78 in host form):
// flags (1: the name is a formula), kind 3, class 19, the name's length,
// no hints, an empty replica id and the name.
HostRecord CellImageResource(const std::string& name, WORD sig = 0xFF78) {
  // The name begins at body offset 32, behind the 24 fixed bytes and the eight of the replica id.
  // It has no end mark, so its length word at body offset 8 is the only thing that says where it
  // ends.
  HostBytes body(24, 0);
  PutWord(body, 4, 3);
  PutWord(body, 6, 19);
  PutWord(body, 8, static_cast<unsigned>(name.size()));
  body.resize(body.size() + 8, 0);
  body.insert(body.end(), name.begin(), name.end());
  return WordRecord(sig, body);
}
// The image repeat record that follows a reference.
HostRecord ImageRepeat(BYTE mode) { return WordRecord(0xFFEE, {mode, 0}); }

// Cell background images: the URL forms, the repeat, the file names made
// from resource names, and names or saves that give no image.
TEST(Tables, CellBackgroundImages) {
  CellSpec bordered;
  bordered.borders2 = 0x55;  // all widths 1: one border for each cell
  // Puts the content into a bordered cell with a text behind it in the cell and another behind the
  // table. The cases that give no image look for these two texts, so that a refused name is seen
  // to cost the image only.
  auto table = [&](const std::vector<HostRecord>& content) {
    std::vector<HostRecord> r = {TableBegin(), Cell(bordered)};
    r.insert(r.end(), content.begin(), content.end());
    r.push_back(TextRun("after"));
    r.push_back(TableEnd());
    r.push_back(TextRun("behind the table"));
    return r;
  };
  // A name becomes a file name first and a URL after that: separators turn into "_", the part from
  // "|" on is dropped, and then a quote, blank or bracket is escaped, as "(" to %28, because each
  // could end the url() early. A URL that does not fit is left out whole, since half of one would
  // name another file.
  Check({
      {"a plain name, no repeat record", "", table({CellImageResource("pic.gif"), TextRun("x")}),
       {"background-image: url(pic.gif);background-repeat:repeat;border:1px solid black;"}, {}},
      {"the background resource record", "", table({CellImageResource("pic.gif", 0xFF5A)}),
       {"background-image: url(pic.gif);"}, {}},
      {"separators become _, | ends the name", "", table({CellImageResource("design\\blue-gradient.gif|alias")}),
       {"url(design_blue-gradient.gif);"}, {"alias"}},
      {"the image URL directory", "ImageURLDirectory=/img", table({CellImageResource("pic.gif")}),
       {"url(/img/pic.gif);"}, {}},
      {"markup characters in a name are escaped for the URL", "", table({CellImageResource("a\"b c(1).gif")}),
       {"url(a%22b%20c%281%29.gif);"}, {"a\"b"}},
      {"repeat down", "", table({CellImageResource("p.gif"), ImageRepeat(2)}),
       {"background-repeat:repeat-y;background-position:left top;"}, {}},
      {"stretched", "", table({CellImageResource("p.gif"), ImageRepeat(5)}),
       {"background-repeat:repeat;background-position:left top;background-size:100% 100%;"}, {}},
      {"centred once", "", table({CellImageResource("p.gif"), ImageRepeat(6)}),
       {"background-repeat:no-repeat;background-position:center;"}, {}},
      {"StandardFontTags= writes none", "StandardFontTags=Yes", table({CellImageResource("p.gif")}), {"<td"},
       {"background-image"}},
      {"a name of dots gives none", "", table({CellImageResource("..")}), {"<td", "after", "behind the table"},
       {"background-image"}},
      {"a URL longer than the cell's style gives none, never a cut one",
       "ImageURLDirectory=/" + std::string(700, 'u'), table({CellImageResource("pic.gif")}),
       {"<td", "after", "behind the table"}, {"background", "uuu"}},
  });
}

TEST(Tables, CellBackgroundImagesInEpub) {
  CellSpec bordered;
  bordered.borders2 = 0x55;
  // In a book the pictures lie in the imageres folder. Pictures of a database with a number above
  // 0 get a folder of their own, here db2, so that equal names from two databases do not meet.
  for (WORD database : {WORD{0}, WORD{2}}) {
    StreamRender r(kPlain);
    SetRenderOption(r.p(), ropt::EPubPage, true);
    r.p()->database_number = database;
    ASSERT_EQ(r.Render({TableBegin(), Cell(bordered), CellImageResource("p.gif"), TableEnd()}), 0);
    EXPECT_NE(r.Out().find(database == 0 ? "background-image: url(imageres/p.gif);"
                                         : "background-image: url(imageres/db2/p.gif);"),
              std::string::npos)
        << r.Out();
  }
}

// In a MIME part a cell's picture is a cid: of its cleaned name, and its
// reference goes on the writer's list of pictures to carry; a render
// without that list (nobody would carry the part) counts the picture left
// out, so the mail is not sent without it.
TEST(Tables, CellBackgroundImagesInMimeParts) {
  CellSpec bordered;
  bordered.borders2 = 0x55;
  struct Case {
    const char* name;
    const char* picture;
    bool list;
    const char* shown;  // null: no background image, the picture left out
  };
  const Case cases[] = {
      {"with the writer's list", "p.gif", true, "background-image: url(cid:p.gif);"},
      {"a name without extension", "logo", true, "background-image: url(cid:logo);"},
      {"without a list", "p.gif", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamRender r(kPlain);
    r.p()->mime_output = 1;
    r.p()->mime_part_mode = 1;
    RenderedPictures pictures;
    // The list is a local that the renderer only points to; it outlives the render and is read
    // after it. Without it the pointer keeps its starting value, which is the case where both
    // pictures count as left out.
    if (c.list) r.p()->rendered_pictures = &pictures;
    ASSERT_EQ(r.Render({TableBegin(), Cell(bordered), CellImageResource(c.picture), TextRun("a"),
                        Cell(0, 1, 1440, 2880), CellImageResource("q.png"), TextRun("b"), TableEnd()}),
              0);
    if (c.shown == nullptr) {
      EXPECT_EQ(r.Out().find("background-image"), std::string::npos) << r.Out();
      // The table has two cells with a picture each, so the count is 2 and not 1: every picture is
      // counted, not just the fact that something is missing.
      EXPECT_EQ(r.p()->stream.left_out_count, 2u);
      EXPECT_STREQ(r.p()->stream.left_out_kind, "cell background picture");
      continue;
    }
    EXPECT_NE(r.Out().find(c.shown), std::string::npos) << r.Out();
    EXPECT_NE(r.Out().find("url(cid:q.png);"), std::string::npos) << r.Out();
    EXPECT_EQ(r.p()->stream.left_out_count, 0u);
    // The two references, in render order.
    ASSERT_EQ(pictures.resourceRecords.size(), 2u);
    EXPECT_LT(pictures.resourceRecords[0], pictures.resourceRecords[1]);
  }
}

TEST(Tables, CellBackgroundImagesSavedUnderDisk) {
  char folder_template[] = "/tmp/qv_cell_images_XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  // The image folder lies one step below the temporary folder, so that the walk at the end of each
  // turn also sees a file that landed beside the image folder.
  const std::string folder = std::string(folder_template) + "/images";
  CellSpec bordered;
  bordered.borders2 = 0x55;
  for (const char* name : {"..\\..\\x", "/etc/x", "design\\blue-gradient.gif"}) {
    SCOPED_TRACE(name);
    testing::LogCapture log;
    // The options ask for shared images to be saved to disk, but the render has no database to
    // take them from. The cell then gets no image at all, as a URL without its file would show a
    // broken picture.
    const std::string out =
        Render({TableBegin(), Cell(bordered), CellImageResource(name), TextRun("a"), Cell(0, 1, 1440, 2880),
                TextRun("b"), TableEnd(), TextRun("behind the table")},
               "ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + folder);
    // No database yields the resource: the cell has no image, the rest of
    // the table and of the body is written.
    EXPECT_EQ(out.find("background-image"), std::string::npos) << out;
    EXPECT_NE(out.find("behind the table"), std::string::npos) << out;
    EXPECT_NE(out.find(">b"), std::string::npos) << out;
    EXPECT_TRUE(log.Contains("not found in the database: left out")) << log.Text();
    // Nothing was written anywhere but in the folder.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder_template)) {
      // Folders may have been made, but no file: any regular file under the temporary folder means
      // that something was saved without its resource being found.
      EXPECT_TRUE(e.is_directory()) << e.path();
    }
  }
  std::filesystem::remove_all(folder_template);
}

// Under DISK a cell's picture found in the rendered document's database is
// saved into the image folder under its cleaned name (separators as "_",
// cut at "|", ".gif" when it has no extension, a leading dot as "_") and the cell names that
// file; names from mail data that would climb out of the folder or name
// an absolute path land in it like any other.
TEST(Tables, CellBackgroundImagesSavedFromTheDatabase) {
  struct Case {
    const char* resource;  // the resource's name in the database and in the cell
    const char* file;      // the file in the image folder, as the URL names it
  };
  // The second name shows the order of the steps: "..\..\x" becomes ".._.._x", and then its first
  // dot becomes "_". It still has dots in it and so counts as having an extension, which is why no
  // ".gif" is added, unlike "/etc/x".
  const Case cases[] = {
      {"logos\\a|b", "logos_a.gif"},
      {"..\\..\\x", "_._.._x"},  // the leading dot as "_" too: never a dot file
      {"/etc/x", "_etc_x.gif"},
      {"../../../y.gif", "_._.._.._y.gif"},
  };
  CellSpec bordered;
  bordered.borders2 = 0x55;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    char top_template[] = "/tmp/qv_cell_saved_XXXXXX";
    ASSERT_NE(mkdtemp(top_template), nullptr);
    const std::string top = top_template;
    const std::string folder = top + "/images";
    // The renderer is made before the database is filled, since the picture's records are laid out
    // with its item.
    StreamRender disk(kPlain + "ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + folder);
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(DbCreate("cells.nsf", "Cells", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("cells.nsf", &db), NOERROR);
    const std::string gif = testing::Gif('r');
    // The picture is stored as a graphic record followed by the image data, and it is saved in the
    // database under the same name that the cell uses. The lookup thus goes by the raw name, and
    // only the file gets the cleaned one.
    const std::string stored = testing::LongRecord(SIG_CD_GRAPHIC, std::string(26, '\0')) +
                               testing::StoredImage(gif, {kImageTypeGif, 1, 1});
    testing::HostList image(testing::HostRecords(&disk.item(), stored));
    ASSERT_EQ(WriteImageResourceItems(c.resource, image.node(0), db, 1), NOERROR);
    ASSERT_EQ(NoteCreate(db, &note), NOERROR);
    char path[] = "cells.nsf";
    // The item gets the path, the note and the evaluation note, which together make the resource
    // lookup possible; the test above does without them and finds nothing.
    disk.item().databasePath = path;
    disk.item().noteHandle = note;
    disk.item().evaluationNoteHandle = note;
    testing::LogCapture log;
    ASSERT_EQ(disk.Render({TableBegin(), Cell(bordered), CellImageResource(c.resource), TextRun("a"),
                           Cell(0, 1, 1440, 2880), TextRun("b"), TableEnd(), TextRun("behind the table")}),
              0);
    // The path is a local declared after the renderer and so is gone before it. The pointer is
    // cleared so that the item does not keep the address of an array that no longer exists.
    disk.item().databasePath = nullptr;
    NoteClose(note);
    DbClose(db);
    const std::string out = disk.Out();
    EXPECT_NE(out.find("background-image: url(" + std::string(c.file) + ");"), std::string::npos) << out;
    EXPECT_NE(out.find("behind the table"), std::string::npos) << out;
    // The file must hold exactly the bytes of the picture stored in the database, without the
    // records around them.
    EXPECT_EQ(testing::ReadFile(folder + "/" + c.file), gif) << log.Text();
    // The one file written under the output folder is the picture.
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
      if (!e.is_directory()) written.push_back(e.path().string());
    }
    // The whole temporary folder is searched, not just the image folder. The single entry must be
    // the cleaned name in the right place, so neither a second copy nor a file one folder up goes
    // unseen.
    EXPECT_EQ(written, std::vector<std::string>{folder + "/" + c.file});
    std::filesystem::remove_all(top);
  }
}

// Tabbed, caption and click tables: the pre-table record's kind, the
// labels of the rows and the label font.
HostRecord FramedPreTable(BYTE kind, DWORD flags = 0) {
  HostRecord r = PreTable(flags);
  // Byte 20 of the record tells the kind: 4 is a tabbed table, 5 a programmable one, 8 a caption
  // table and 1 a click table. Kind 5 shows tabs only with flag 0x0080 or with ExpandAll=.
  r.bytes[20] = kind;
  return r;
}
// A table label record: the text in its 128-byte field, flags at 138;
// size cuts the record (a label record shorter than its flags).
HostRecord Label(const std::string& text, WORD flags = 0x0002, size_t size = 136) {
  HostBytes body(136, 0);
  // A text of 128 bytes or more fills its field without leaving room for an end mark, so a reader
  // has to stop at the field's end. FramesOfBadInput uses this with 200 letters and expects 128.
  std::copy(text.begin(), text.begin() + static_cast<long>(std::min<size_t>(text.size(), 128)), body.begin());
  PutWord(body, 134, flags);
  // The body is cut after everything has been written, so a small size gives a true short record:
  // a size of 6 leaves ten bytes with the header, and the flags at 138 are not there at all.
  body.resize(size);
  return WordRecord(0xFFE3, body);
}
// A label font record; the font is a 32-bit value at record offset 48, low word first. It stands
// in front of the table begin and replaces the plain span around the labels.
HostRecord LabelFont(DWORD font) {
  HostBytes body(48, 0);
  PutWord(body, 44, font & 0xFFFF);
  PutWord(body, 46, font >> 16);
  return WordRecord(0xFF5C, body);
}
// A framed table of one column whose rows carry the labels (an empty
// label: the row has none).
std::vector<HostRecord> Framed(BYTE kind, const std::vector<std::string>& labels, DWORD flags = 0,
                               const std::vector<HostRecord>& before = {}) {
  // Without extra records the order is pre-table, table begin, then for each row its cell, label,
  // reference and text. The first label is therefore the record at index 3, which FramesOfBadInput
  // replaces by position.
  std::vector<HostRecord> r = {FramedPreTable(kind, flags)};
  r.insert(r.end(), before.begin(), before.end());
  r.push_back(TableBegin());
  for (size_t i = 0; i < labels.size(); ++i) {
    r.push_back(Cell(static_cast<BYTE>(i), 0));
    if (!labels[i].empty()) r.push_back(Label(labels[i]));
    r.push_back(Ref(1));
    r.push_back(TextRun("row" + std::to_string(i + 1)));
  }
  r.push_back(TableEnd());
  return r;
}

TEST(Tables, TabbedCaptionAndClickTables) {
  const std::vector<std::string> three = {"Alpha", "Beta", "Gamma"};
  // The start of a tab strip: a row of its own in front of the labelled row. The cases look for it
  // once per row in the default mode, and its absence shows that the scripted list took its place.
  const std::string strip = "<tr class='RTTabTR' style='padding-top:4px;'><td width='100%' style='border: none; ' "
                            "bgcolor='#ffffff'><div style='margin-left: 7px; position: relative; margin-top: 2px; '>";
  const std::string no_label = "&lt;No&nbsp;tab&nbsp;label&gt;";
  // The handlers carry the number of rows, the number of the table and the row: switchTab(3, 1, 2)
  // shows the second of three rows in table 1. With a script only the first row is shown at the
  // start. Without one, every row must be shown, since nothing could bring a hidden row back, and
  // no handler may be written.
  Check({
      {"tabbed, scripted: the list, its first item selected, rows switched by id",
       "UseJavaScript=Yes",
       Framed(4, three),
       {"<div id=\"ttbl1\"></div><ul class=\"RTTabUL\" id=\"tabnav\">",
        "<li id=\"tab1\"><a href=\"#ttbl1\" id='t1link1' onClick=\"switchTab(3, 1, 1)\" \nstyle=\"color:#000000;background:#f7f7f7\">Alpha</a></li>\n",
        "<li id=\"tab2\"><a href=\"#ttbl1\" id='t1link2' onClick=\"switchTab(3, 1, 2)\" \nstyle=\"color:#0e0e0e;background:#e0e0e0;\">Beta</a></li>\n",
        "switchTab(3, 1, 3)", "</ul>", "<table",
        "<tr title=\"Alpha\" id='ttbl1row1' style=\"display:block;vertical-align:top;\">",
        "<tr title=\"Beta\" id='ttbl1row2' style=\"display:none;vertical-align:top;\">",
        "id='ttbl1row3' style=\"display:none;"},
       {"RTTabTR"}},
      {"tabbed, scripted colours of the options", "UseJavaScript=Yes CSSTabSelTextColor=red CSSTabNoSelBackgroundColor=blue",
       Framed(4, three),
       {"style=\"color:red;background:#f7f7f7\">Alpha", "style=\"color:#0e0e0e;background:blue;\">Beta"}, {}},
      {"tabbed, default options: a strip before every row, no list", "",
       Framed(4, three),
       {strip, "<span style=\"font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; \">"
               "<font color=\"#000000\" size=\"4\">&#x2302;</font>Alpha&nbsp;</span></td></tr></table></div></td></tr><tr>",
        strip, "Beta", strip, "Gamma"},
       {"tabnav", "ttbl1row", "%'><tr><td>"}},
      {"tabbed, pseudo script: hidden strips, list items by class", "UseJavaScript=Pseudo",
       Framed(4, three),
       {"<ul class=\"RTTabUL\" id=\"tabnav\">", "class=\"switchTab_3_1_1\"",
        "<tr class='RTTabTR' style='padding-top:4px;display:none;'>", "id='ttbl1row1' style=\"display:block;",
        "id='ttbl1row2' style=\"display:none;"},
       {"onClick"}},
      {"tabbed, pseudo script with ExpandAll=: shown strips, hidden list", "UseJavaScript=Pseudo ExpandAll=Yes",
       Framed(4, three),
       {"<ul class=\"RTTabUL\" style='display:none;' id=\"tabnav\">",
        "<tr class='RTTabTR' style='padding-top:4px;display:block;'>", "id='ttbl1row2' style=\"display:block;"},
       {}},
      {"StandardFontTags=: a label of eight is 17 percent, none 10", "StandardFontTags=Yes",
       Framed(4, {"Eightchr", ""}),
       {" width='17%'><tr><td>", "Eightchr", " width='10%'><tr><td>", no_label}, {}},
      {"BlankTabLabel= empty: no label text", "BlankTabLabel=",
       Framed(4, {""}),
       {"&#x2302;</font>&nbsp;</span>"}, {"&lt;"}},
      {"BlankTabLabel= a word", "BlankTabLabel=Empty",
       Framed(4, {""}),
       {"&#x2302;</font>&lt;Empty&gt;&nbsp;</span>"}, {"No&nbsp;tab"}},
      {"a label font takes the place of the plain span", "",
       Framed(4, {"Alpha"}, 0, {LabelFont(0x0A000100)}),
       {"<font color=\"#000000\" size=\"4\">&#x2302;</font>Alpha&nbsp;"},
       {"<span style=\"font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; \">"}},
      {"programmable without 0x0080: plain", "", Framed(5, three), {"<tr>"}, {"RTTabTR"}},
      {"programmable with 0x0080: tabs", "", Framed(5, three, 0x0080), {strip}, {}},
      {"programmable with ExpandAll=: tabs", "ExpandAll=Yes", Framed(5, three), {"RTTabTR"}, {}},
      {"captions, scripted: header rows call switchCaption", "CaptionTablesInCSS=Yes",
       Framed(8, three),
       {"<table class='RTCapTbl' id='ctbl1'",
        "<tr class='RTCapTblH' id='ctblh1_1' style='vertical-align:top;'><td><table style=\"border:1px solid "
        "#000000;width:100%;\" bgcolor='#ffffff' ><tr onclick=\"switchCaption(3,1,1)\"><td style='width:95%'>"
        "<span style=\"font-size:10pt; color:rgb(0,0,0); font-family:sans-serif;\">Alpha</span></td>"
        "<td style=\"width:5%;background:#f0f0f0;border-right:1px solid #000000;border-bottom:1px solid "
        "#000000;\">&nbsp;</td></tr></table></td></tr>",
        "<tr id='ctbl1row1' style=\"display:block;vertical-align:top;\">", "switchCaption(3,1,2)",
        "<tr id='ctbl1row2' style=\"display:none;vertical-align:top;\">"},
       {}},
      {"captions without the script: every row shown, no handler", "",
       Framed(8, three),
       {"><tr><td style='width:95%'>", "id='ctbl1row2' style=\"display:block;"}, {"onclick", "display:none"}},
      {"captions, pseudo script: handlers by class", "UseJavaScript=Pseudo",
       Framed(8, three), {"<tr class=\"switchCaption_3_1_2\">"}, {"onclick"}},
      {"click table, scripted", "OnClickTablesInCSS=Yes",
       Framed(1, three),
       {"<table class='RTClkTbl' id='ktbl1'",
        "<tr onclick=\"clickTblForward(3,1,1)\" id='ktbl1row1' style=\"display:block;vertical-align:top;\">",
        "<tr onclick=\"clickTblForward(3,1,2)\" id='ktbl1row2' style=\"display:none;"},
       {"RTTabTR", "RTCapTblH"}},
      {"click table without the script: every row shown", "ExpandAll=Yes",
       Framed(1, three), {"id='ktbl1row2' style=\"display:block;"}, {"onclick"}},
      {"the frame's ids win over the id-name record's", "CaptionTablesInCSS=Yes",
       [&] {
         std::vector<HostRecord> r = Framed(8, three);
         // The id-name record goes between the pre-table record and the table begin. The frame's
         // id must win because the script finds its rows through it; the author's id and class are
         // dropped.
         r.insert(r.begin() + 1, IdName({"mine", "grid"}));
         return r;
       }(),
       {"<table class='RTCapTbl' id='ctbl1'"}, {"mine", "grid"}},
  });
}

TEST(Tables, TabStripsInEpubAndOnColouredCells) {
  // The EPUB strip has no background; a strip in a coloured cell of an
  // outer table stands on that cell's colour; the row's first cell lends
  // the strip table its own colour.
  StreamRender epub(kPlain);
  // The same strip as in the tests above, but in a book page: the width moves from the attribute
  // into the style, and bgcolor disappears.
  SetRenderOption(epub.p(), ropt::EPubPage, true);
  ASSERT_EQ(epub.Render(Framed(4, {"Alpha"})), 0);
  EXPECT_NE(epub.Out().find("<td style='width:100%;border: none; ' ><div"), std::string::npos) << epub.Out();
  EXPECT_EQ(epub.Out().find("bgcolor"), std::string::npos) << epub.Out();

  // Two palette colours that cannot be mixed up: the outer cell is red and the inner one navy. The
  // strip's cell must be red and the label's box navy, so each value shows which of the two cells
  // it was taken from.
  CellSpec red;
  red.colour_index = 2;  // #ff0000 of the palette
  CellSpec navy;
  navy.colour_index = 10;  // #000080
  std::vector<HostRecord> r = {TableBegin(), Cell(red), Ref(1), FramedPreTable(4), TableBegin(0, 0, 0, 0xCF),
                               Cell(navy, 0xD0), Label("Inner"), Ref(1), TextRun("x"), TableEnd(0xD1),
                               TableEnd()};
  const std::string out = Render(r);
  EXPECT_NE(out.find("style='border: none; ' bgcolor='#ff0000'><div style='margin-left: 12px;"), std::string::npos)
      << out;
  EXPECT_NE(out.find("border-top: 1px solid #000000;box-shadow:1px 0px 1px #888888;\" bgcolor='#000080'><tr><td>"), std::string::npos) << out;
}

// Tables in the EPUB mode (merged areas, per-cell, plain and decorated
// borders, coloured cells of each kind, a tab strip) as chapters of an
// EPUB book that epubcheck reads without an error or warning (without
// epubcheck, xmllint reads each chapter); colours, spacing, padding,
// alignment and widths are declarations there, never the HTML 4 attributes
// (bgcolor, cellspacing, cellpadding, valign, width) or font elements.
TEST(Tables, EpubTablesPassEpubcheck) {
  // As in the border tests, with the palette index and flags added, since the coloured page needs
  // both in one cell.
  auto cell = [](BYTE row, BYTE column, BYTE borders2, WORD colour_index = 0, BYTE flags = 0) {
    CellSpec s = At(row, column);
    s.borders2 = borders2;
    s.colour_index = colour_index;
    s.flags = flags;
    return Cell(s);
  };
  HostRecord styled = PreTable(0);
  styled.bytes.resize(40, 0);
  // The colours are laid out as in AlternatingRowsTakeTheTablesStyleColours, with the record made
  // longer and its length written again. Flag 0x0800 on the table begin makes the rows use them.
  PutWord(styled.bytes, 28, 0xD3D3);  // style colour 1: light grey
  PutWord(styled.bytes, 30, 0x00D3);
  PutWord(styled.bytes, 32, 0xFFFF);  // style colour 2: white
  PutWord(styled.bytes, 34, 0x00FF);
  PutWord(styled.bytes, 2, static_cast<WORD>(styled.bytes.size()));
  const HostBytes white = Colour(1, 255, 255, 255);
  const HostBytes navy = Colour(1, 0, 0, 128);
  struct Page {
    const char* name;
    std::string options;
    std::vector<HostRecord> records;
    bool linked;  // the cells linked to the pre-table and table begin
    std::vector<std::string> present;
  };
  std::vector<HostRecord> merged = MergedTable({"AAB", "AAC", "DEF"});
  const std::vector<HostRecord> rows_merged = MergedTable({"AB", "AC"});
  // Two tables follow each other on this page, so the chapter also covers merged areas of
  // different shapes side by side in one file.
  merged.insert(merged.end(), rows_merged.begin(), rows_merged.end());
  const Page pages[] = {
      {"merged", "", merged, false, {"colspan='2' rowspan='2'"}},
      {"per-cell borders", "",
       {TableBegin(), cell(0, 0, 0x55), TextRun("a"), cell(0, 1, 0xAA), TextRun("b"), cell(1, 0, 0x75),
        TextRun("c"), cell(1, 1, 0x00), TextRun("d"), TableEnd()},
       false,
       {"border-bottom: 3px solid black", "border-top:3px solid black"}},
      {"one border", "", {TableBegin(), cell(0, 0, 0x55), TextRun("a"), cell(0, 1, 0x55), TextRun("b"), TableEnd()},
       false, {"border:1px solid black;", "padding:0;"}},
      {"embossed", "", {PreTable(0), TableBegin(0x0004, 144, 72), cell(0, 0, 0x59), TextRun("x"), TableEnd()},
       true, {"groove black"}},
      {"coloured cells", "CSS3=Yes",
       {TableBegin(), cell(0, 0, 0x55, 2), TextRun("palette"), cell(0, 1, 0x55), Background(navy), TextRun("own"),
        cell(1, 0, 0x55, 0, 0x10), Background(white, navy), TextColour(Colour(1, 0, 0, 0)), TextRun("gradient"),
        cell(1, 1, 0x55), Background(Colour(4, 0, 0, 0)), TextRun("none"), TableEnd()},
       false,
       {"background:#ff0000;", "background:rgb(0,0,128);", "background:linear-gradient(to bottom, "}},
      {"style colours", "", {styled, TableBegin(0x0800), Cell(0, 0), TextRun("r0"), Cell(1, 0), TextRun("r1"), TableEnd()},
       true, {"background:rgb(255,255,255);", "background:rgb(211,211,211);"}},
      {"tab strip", "", Framed(4, {"Alpha", "Beta"}), false, {"RTTabTR"}},
  };
  std::vector<std::pair<std::string, std::string>> chapters;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    std::string out;
    // The options the EPUB generator gives.
    const std::string options = "UseXMLEntities=Yes " + page.options;
    // Decorated borders and row colours are reached through the cells' links, so those pages go
    // through RenderLinked; the others take the usual way. Both are rendered as XHTML in the book
    // mode.
    if (page.linked) {
      out = RenderLinked(page.records, options, "XHTML", true);
    } else {
      StreamRender r(kPlain + options, "XHTML");
      SetRenderOption(r.p(), ropt::EPubPage, true);
      EXPECT_EQ(r.Render(page.records), 0);
      out = r.Out();
    }
    size_t at = 0;
    for (const std::string& piece : page.present) {
      const size_t found = out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing " << piece << "\nin " << out;
      if (found != std::string::npos) at = found + piece.size();
    }
    // Each name is looked for in the whole page. The blank and the equals sign in " width=" keep
    // it from matching the width declarations inside a style, which are allowed.
    for (const char* html4 : {"bgcolor", "cellspacing", "cellpadding", "valign", " width=", "<font"}) {
      EXPECT_EQ(out.find(html4), std::string::npos) << html4 << " in " << out;
    }
    chapters.push_back({page.name, out});
  }
  const testing::EpubCheck check = testing::CheckAsEpub(chapters);
  // Code 77 means that there is no program to read the book with. The checks on the text above
  // have been made by then, so only the reading of the whole book is skipped.
  if (check.code == 77) GTEST_SKIP() << "neither epubcheck nor xmllint is installed";
  ASSERT_EQ(check.code, 0) << check.err;
  // The findings are compared with an empty list instead of being counted, so a failure prints the
  // messages themselves.
  EXPECT_EQ(check.findings, std::vector<std::string>{}) << check.checker;
}

TEST(Tables, FramesOfBadInput) {
  struct Bad {
    const char* name;
    std::vector<HostRecord> records;
    std::vector<std::string> present;
  };
  // Two rows with a label each. The extra labels are put in front of the table end and so fall
  // into the last row's cell; the list must still have two items, as switchTab can only reach rows
  // that exist.
  std::vector<HostRecord> more_labels = Framed(4, {"A", "B"});
  // Two labels more than the rows: one list item per row all the same.
  more_labels.insert(more_labels.end() - 1, Label("C"));
  more_labels.insert(more_labels.end() - 1, Label("D"));
  // Ten nested tables, with four records for each on the way in. Position 36 is thus right behind
  // the text of the ninth table and in front of the tenth begin, the table that the pre-table
  // record then makes a tabbed one.
  std::vector<HostRecord> deep = Nested(10);
  // A pre-table record inside the ninth table: its table is the tenth.
  deep.insert(deep.begin() + 4 * 9, FramedPreTable(4));
  std::vector<HostRecord> short_label = Framed(4, {"A"});
  // Cut to ten bytes, the record ends inside its text field and has no flags. It must count as no
  // label, which gives the row the standard text for a missing one.
  short_label[3] = Label("A", 0x0002, 6);  // 10 bytes
  const std::vector<Bad> cases = {
      {"a label record of 10 bytes is no label", short_label, {"&lt;No&nbsp;tab&nbsp;label&gt;"}},
      {"a label without NUL stops at its field", Framed(4, {std::string(200, 'L')}),
       {std::string(128, 'L') + "</a></li>"}},
      {"labels past the rows", more_labels, {"switchTab(2, 1, 2)", "</ul>"}},
      {"a pre-table record at level 9", deep,
       {"<ul class=\"RTTabUL\" id=\"tabnav\"><li id=\"tab1\"><a href=\"#ttbl10\"", "<table id='n9tbl10'",
        "<tr id='ttbl10row1' style=\"display:block;", "e1<br></td></tr></table>"}},
      {"a pre-table record of 2 bytes", {ByteRecord(0xFB, {}), TableBegin(), Cell(0, 0), TableEnd()}, {"<tr>"}},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Render(c.records, "UseJavaScript=Yes AutoTag=Table");
    size_t at = 0;
    for (const std::string& piece : c.present) {
      const size_t found = out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << piece << "\nin " << out;
      // The next search starts at the piece just found, not behind it, so two pieces may share
      // text here; they still may not go backwards.
      if (found != std::string::npos) at = found;
    }
    // Checked for every case, though it is aimed at the one with too many labels: a third item in
    // a table of two rows would call for a row that is not there.
    EXPECT_EQ(out.find("switchTab(2, 1, 3)"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv
