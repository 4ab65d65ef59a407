// The element census, the forbidden-element finder and the merged-cell
// finder over stored runs built record by record.
#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "records/actioncontext.h"
#include "records/census.h"
#include "platform/cdtext.h"
#include "records_support.h"

namespace qv::records_test {
namespace {

using Counters = std::array<DWORD, kCensusKinds>;

// ---- Stored records of each kind ----------------------------------------------

Bytes Zeros(std::size_t n) { return Bytes(n, 0); }
void SetU16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void SetU32(Bytes& b, std::size_t at, std::uint32_t v) {
  SetU16(b, at, v & 0xFFFF);
  SetU16(b, at + 2, v >> 16);
}

// Offsets below are of the stored record (header included); the body
// starts after a word header at 4, after a byte header at 2.

// A hotspot begin: type at 4, flags at 6 (stored), data length at 10.
Bytes Hotspot(unsigned type, std::uint32_t flags = 0, unsigned sig = SIG_CD_V4HOTSPOTBEGIN) {
  Bytes body = Zeros(8);
  SetU16(body, 0, type);
  SetU32(body, 2, flags);
  return StoredRecord('W', sig, body);
}
// A link resource: flags at 4, link type at 8; 26 bytes stored.
Bytes LinkResource(unsigned type, unsigned sig = SIG_CD_RESOURCE) {
  Bytes body = Zeros(22);
  SetU16(body, 4, type);
  return StoredRecord('W', sig, body);
}
// A table cell: border byte at 10, flags at 11, wide borders at 12, spans
// at 14 and 15.
Bytes Cell(unsigned row, unsigned column, unsigned border = 0x55, unsigned flags = 0,
           unsigned row_span = 0, unsigned column_span = 0, unsigned sig = SIG_CD_TABLECELL) {
  Bytes body = Zeros(16);
  body[0] = static_cast<std::uint8_t>(row);
  body[1] = static_cast<std::uint8_t>(column);
  body[8] = static_cast<std::uint8_t>(border);
  body[9] = static_cast<std::uint8_t>(flags);
  body[12] = static_cast<std::uint8_t>(row_span);
  body[13] = static_cast<std::uint8_t>(column_span);
  return StoredRecord('B', sig, body);
}
// A pre-table record: flags at 4, viewer type at 18 and minimum row height
// at 20 (stored; 20 and 22 in host form); 44 bytes stored.
Bytes PreTable(unsigned viewer, unsigned row_height = 0, std::uint32_t flags = 0) {
  Bytes body = Zeros(40);
  SetU32(body, 0, flags);
  body[14] = static_cast<std::uint8_t>(viewer);
  SetU16(body, 16, row_height);
  return StoredRecord('W', SIG_CD_PRETABLEBEGIN, body);
}
Bytes Begin(unsigned bracketed) {
  Bytes body = Zeros(4);
  SetU16(body, 2, bracketed);
  return StoredRecord('B', SIG_CD_BEGIN, body);
}
Bytes End(unsigned bracketed) {
  Bytes body = Zeros(4);
  SetU16(body, 2, bracketed);
  return StoredRecord('B', SIG_CD_END, body);
}
// A border record: style at 8, four widths at 10-16, inner widths from 26
// (stored; 28 in host form).
Bytes Border(unsigned style, unsigned width, unsigned inner = 0) {
  Bytes body = Zeros(56);
  SetU16(body, 4, style);
  for (int i = 0; i < 4; ++i) SetU16(body, 6 + 2 * i, width);
  SetU16(body, 22, inner);
  return StoredRecord('W', SIG_CD_BORDERINFO, body);
}
Bytes Color(unsigned flags, unsigned sig = SIG_CD_COLOR) {
  Bytes body = Zeros(6);
  SetU16(body, 0, flags);
  return StoredRecord('B', sig, body);
}
Bytes Bar(std::uint32_t flags) {
  Bytes body = Zeros(8);
  SetU32(body, 0, flags);
  return StoredRecord('W', SIG_CD_BAR, body);
}
// A paragraph definition: flags at 62, second flags at 68.
Bytes Pab(unsigned flags, unsigned flags2) {
  Bytes body = Zeros(66);
  SetU16(body, 58, flags);
  SetU16(body, 64, flags2);
  return StoredRecord('W', SIG_CD_PABDEFINITION, body);
}
Bytes DataFlags(unsigned element_type, std::size_t body_size = 10) {
  Bytes body = Zeros(body_size);
  SetU16(body, 2, element_type);
  return StoredRecord('B', SIG_CD_DATAFLAGS, body);
}
Bytes Plain(char kind, unsigned sig, std::size_t body_size) {
  return StoredRecord(kind, sig, Zeros(body_size));
}

Bytes StoredRun(const std::vector<Bytes>& records) {
  Bytes run;
  for (const Bytes& r : records) AppendRecord(run, r);
  return run;
}

Counters Only(int kind, DWORD n = 1) {
  Counters c{};
  c[kind] = n;
  return c;
}

class CensusTest : public RecordsTest {
 protected:
  Counters Census(const char* mask = nullptr) {
    Counters c{};
    EXPECT_EQ(CountElementKinds(note_, mask, c.data()), NOERROR);
    return c;
  }
};

// ---- Each kind moves exactly its counter ------------------------------------------

TEST_F(CensusTest, EachKindMovesItsCounter) {
  struct Case {
    const char* what;
    std::vector<Bytes> records;
    Counters expected;
  };
  const std::vector<Case> cases = {
      {"doclink", {Plain('W', SIG_CD_LINK2, 2)}, Only(kKindDocLink)},
      {"doclink export", {Plain('W', SIG_CD_LINKEXPORT2, 40)}, Only(kKindDocLink)},
      {"link resource to a document", {LinkResource(2)}, Only(kKindDocLink)},
      {"cell link resource to a document", {LinkResource(2, SIG_CD_TABLECELL_HREF)},
       Only(kKindDocLink)},
      {"cell border 0x56", {Cell(0, 0, 0x56)}, Only(kKindUnevenCellBorders)},
      {"cell border 0x55", {Cell(0, 0, 0x55)}, Counters{}},
      {"tabbed table", {PreTable(4)}, Only(kKindTabbedTable)},
      {"animated table with its flag", {PreTable(5, 0, 0x80)}, Only(kKindTabbedTable)},
      {"animated table without it", {PreTable(5)}, Counters{}},
      {"horizontal rule", {Plain('W', SIG_CD_HRULE, 20)}, Only(kKindHorizontalRule)},
      {"layout region", {Plain('B', SIG_CD_LAYOUT, 26)}, Only(kKindLayoutRegion)},
      {"button", {Hotspot(3)}, Only(kKindButton)},
      {"action hotspot", {Hotspot(2, 0, SIG_CD_V5HOTSPOTBEGIN)}, Only(kKindActionHotspot)},
      {"graphic border with inner widths",
       {Begin(SIG_CD_GRAPHIC), Border(0, 1, 3), End(SIG_CD_GRAPHIC)},
       Only(kKindGraphicInnerBorder)},
      {"graphic border not plain", {Begin(SIG_CD_GRAPHIC), Border(2, 1), End(SIG_CD_GRAPHIC)},
       Only(kKindGraphicBorder)},
      {"graphic border plain", {Begin(SIG_CD_GRAPHIC), Border(1, 1), End(SIG_CD_GRAPHIC)},
       Counters{}},
      {"table border not plain",
       {Begin(SIG_CD_PRETABLEBEGIN), Border(0, 2), End(SIG_CD_PRETABLEBEGIN)},
       Only(kKindTableBorder)},
      {"border outside any bracket", {Border(2, 3, 4)}, Counters{}},
      {"border after the bracket ended",
       {Begin(SIG_CD_GRAPHIC), End(SIG_CD_GRAPHIC), Border(2, 3, 4)}, Counters{}},
      {"link resource to a named element", {LinkResource(3, SIG_CD_HREF2)},
       Only(kKindNamedElementLink)},
      {"popup", {Hotspot(1)}, Only(kKindPopup)},
      {"popup of type 22", {Hotspot(22, 0, SIG_CD_HOTSPOTBEGIN)}, Only(kKindPopup)},
      {"colour with a high bit", {Color(0x1001)}, Only(kKindHighColorFlags)},
      {"collapsed section", {Bar(0x10000000)}, Only(kKindCollapsedSection)},
      {"expanded section of style 2", {Bar(0x20002000)}, Only(kKindOtherSection)},
      {"section of style 3", {Bar(0x30000000)}, Only(kKindOtherSection)},
      {"data flags of a section", {DataFlags(128)}, Only(kKindOtherSection)},
      {"computed text", {Hotspot(1, 0x40000)}, Only(kKindComputedText)},
      {"paragraph kept together", {Pab(0, 0x0002)}, Only(kKindKeepTogether)},
      {"embedded control 28", {Hotspot(28)}, Only(kKindEmbeddedControl)},
      {"embedded control 35", {Hotspot(35)}, Only(kKindEmbeddedControl)},
      {"keyword record", {Plain('W', SIG_CD_KEYWORD, 8)}, Only(kKindEmbeddedControl)},
      {"hidden paragraph by flag", {Pab(0x8000, 0)}, Only(kKindHiddenParagraph)},
      {"hidden paragraph by second flags", {Pab(0, 0x0001)}, Only(kKindHiddenParagraph)},
      {"paragraph flag 0x0800", {Pab(0x0800, 0)}, Only(kKindParagraphFlag0800)},
      {"storage link", {Plain('W', SIG_CD_STORAGELINK, 20)}, Only(kKindStorageLink)},
      {"caption table", {PreTable(8)}, Only(kKindCaptionTable)},
      {"colour with bit 0x0010", {Color(0x0011, SIG_CD_CELLBACKGROUND)},
       Only(kKindMinimumRowHeight)},
      {"cell with flag 0x10", {Cell(0, 0, 0x55, 0x10)}, Only(kKindMinimumRowHeight)},
      {"table with a minimum row height", {PreTable(0, 360)}, Only(kKindTableRowHeight)},
      {"continuation hotspot of type 3", {Hotspot(3, 0, SIG_CD_V6HOTSPOTBEGIN_CONTINUATION)},
       Counters{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItemDelete(note_, "Body", 0);
    AppendBody(StoredRun(c.records));
    EXPECT_EQ(Census(), c.expected);
  }
}

// Each fixture of tests/fixtures/census holds one element of the kind its
// name begins with, between two plain paragraphs, in the readable record
// form: as the note's Body (the "$Body" one in an item of that name) it
// moves exactly that counter.
TEST_F(CensusTest, EachKindsFixtureMovesItsCounter) {
  const std::filesystem::path dir = std::filesystem::path(QV_SOURCE_DIR) / "tests/fixtures/census";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".cdt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::set<int> kinds;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const int kind = std::stoi(file.filename().string().substr(0, 2));
    ASSERT_LT(kind, kCensusKinds);
    std::vector<BYTE> records;
    std::string error;
    ASSERT_EQ(CdTextToRecords(testing::ReadFile(file.string()), &records, &error), NOERROR) << error;
    ItemDelete(note_, "Body", 0);
    ItemDelete(note_, "$Body", 0);
    AppendBody(Bytes(records.begin(), records.end()), kind == kKindDollarBody ? "$Body" : "Body");
    EXPECT_EQ(Census(), Only(kind));
    kinds.insert(kind);
  }
  EXPECT_EQ(kinds.size(), static_cast<size_t>(kCensusKinds));
}

// The host offsets are tested, not the stored ones: a hotspot's flags lie
// at 6 when stored and a pre-table's viewer type and row height at 18 and
// 20, so reading stored offsets would see the wrong bytes.
TEST_F(CensusTest, StoredOffsetsAreNotTakenForHostOnes) {
  // The first holds the computed-text flag 0x40000; read at the stored
  // offset 8 it would look like 0x0004, a plain popup.
  AppendBody(StoredRun({Hotspot(1, 0x00040000), Hotspot(1, 0x00000004)}));
  Counters c = Census();
  EXPECT_EQ(c[kKindComputedText], 1u);
  EXPECT_EQ(c[kKindPopup], 1u);
  ItemDelete(note_, "Body", 0);
  // Stored byte 20 is the row height's low byte (8): not a caption table.
  AppendBody(StoredRun({PreTable(0, 8)}));
  EXPECT_EQ(Census(), Only(kKindTableRowHeight));
}

TEST_F(CensusTest, MaskDollarBodyAndCounting) {
  // A mask of four N stops kinds 0 to 3 and leaves the rest counting.
  AppendBody(StoredRun({Plain('W', SIG_CD_LINK2, 2), Cell(0, 0, 0x56), PreTable(4),
                  Plain('W', SIG_CD_HRULE, 20), Plain('B', SIG_CD_LAYOUT, 26), Hotspot(3)}));
  Counters all = Census();
  Counters masked = Census("NNNN");
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(all[k], 1u) << k;
    EXPECT_EQ(masked[k], 0u) << k;
  }
  EXPECT_EQ(masked[kKindLayoutRegion], 1u);
  EXPECT_EQ(masked[kKindButton], 1u);
  // Another character, or a mask ending early, counts.
  EXPECT_EQ(Census("nYx")[kKindDocLink], 1u);

  // A "$Body" item adds exactly one, whatever it holds; a text item among
  // rich-text ones is passed over.
  ASSERT_EQ(ItemSetText(note_, "$Body", "not rich text", MAXWORD_LEN), NOERROR);
  AppendBody(StoredRun({Hotspot(3)}), "Other");
  Counters with_body = Census();
  EXPECT_EQ(with_body[kKindDollarBody], 1u);
  EXPECT_EQ(with_body[kKindButton], 2u);
  EXPECT_EQ(Census("NNNNN")[kKindDollarBody], 0u);

  // Counting adds to what the counters hold.
  Counters twice{};
  ASSERT_EQ(CountElementKinds(note_, nullptr, twice.data()), NOERROR);
  ASSERT_EQ(CountElementKinds(note_, nullptr, twice.data()), NOERROR);
  EXPECT_EQ(twice[kKindButton], 4u);
}

TEST_F(CensusTest, RenderingImprovedPresenceAndCounts) {
  AppendBody(StoredRun({Hotspot(3), Hotspot(3), Hotspot(3), Plain('W', SIG_CD_HRULE, 20)}));
  DWORD counters[kElementKindCount] = {};
  EXPECT_EQ(session_->RenderingImproved(note_, nullptr, counters, 1), 1);
  EXPECT_EQ(counters[kKindButton], 1u);
  EXPECT_EQ(counters[kKindHorizontalRule], 1u);
  EXPECT_EQ(session_->RenderingImproved(note_, nullptr, counters, 0), 1);
  EXPECT_EQ(counters[kKindButton], 4u);  // accumulated: 1, then 3
  EXPECT_EQ(counters[kKindHorizontalRule], 2u);
  EXPECT_EQ(counters[kKindPopup], 0u);
  // Handle 0 and a handle the platform does not know give 0 and count nothing.
  DWORD before[kElementKindCount];
  std::copy(counters, counters + kElementKindCount, before);
  EXPECT_EQ(session_->RenderingImproved(0, nullptr, counters, 0), 0);
  EXPECT_EQ(session_->RenderingImproved(0x7FFF1234, nullptr, counters, 0), 0);
  EXPECT_TRUE(std::equal(counters, counters + kElementKindCount, before));
  // A mask leaves a kind out of the answer too.
  EXPECT_EQ(session_->RenderingImproved(note_, "NNNNNNNNNNNNNNNNNNNNNNNNN", counters, 0), 0);
}

TEST_F(CensusTest, BadRecords) {
  testing::LogCapture log;
  // A 6-byte hotspot holds its type but not its flags: a button still
  // counts, a popup (which needs the flags) does not.
  Bytes short_button = StoredRecord('W', SIG_CD_V4HOTSPOTBEGIN, {3, 0});
  Bytes short_popup = StoredRecord('W', SIG_CD_V4HOTSPOTBEGIN, {1, 0});
  // A 12-byte data-flags record has no bytes 20-23; a 26-byte one has them.
  Bytes short_flags = DataFlags(0, 10);
  Bytes long_flags = DataFlags(0, 24);
  long_flags[18] = 4;  // host byte 20: the stored fixed part is 2 bytes shorter
  // A 40-byte paragraph definition holds neither of its flag words.
  Bytes short_pab = Plain('W', SIG_CD_PABDEFINITION, 36);
  std::fill(short_pab.begin() + 4, short_pab.end(), 0xFF);
  // A 40-byte border holds no inner widths.
  Bytes short_border = Plain('W', SIG_CD_BORDERINFO, 36);
  short_border[8] = 2;
  AppendBody(StoredRun({short_button, short_popup, short_flags, long_flags, short_pab, Begin(SIG_CD_GRAPHIC),
                  short_border, End(SIG_CD_GRAPHIC)}));
  Counters c = Census();
  Counters expected{};
  expected[kKindButton] = 1;
  expected[kKindTabbedTable] = 1;
  expected[kKindGraphicBorder] = 1;
  EXPECT_EQ(c, expected);

  // A record whose length runs past its item: what came before counts, the
  // walk ends with a log line, the next item is still walked.
  ItemDelete(note_, "Body", 0);
  Bytes past = StoredRun({Hotspot(3)});
  Bytes tail = StoredRecord('W', SIG_CD_HRULE, Zeros(20));
  SetU16(tail, 2, 4000);
  past.insert(past.end(), tail.begin(), tail.end());
  AppendBody(past);
  AppendBody(StoredRun({Hotspot(2)}), "Second");
  c = Census();
  EXPECT_EQ(c[kKindButton], 1u);
  EXPECT_EQ(c[kKindActionHotspot], 1u);
  EXPECT_EQ(c[kKindHorizontalRule], 0u);
  EXPECT_TRUE(log.Contains("Element census: stopped inside the item Body")) << log.Text();

  // Null note and null counters.
  Counters none{};
  EXPECT_EQ(CountElementKinds(NULLHANDLE, nullptr, none.data()), 257);
  EXPECT_EQ(CountElementKinds(note_, nullptr, nullptr), 257);
  EXPECT_NE(CountElementKinds(0x7FFF1234, nullptr, none.data()), NOERROR);
}

TEST(CensusSignatures, HotspotTests) {
  struct Case {
    WORD sig;
    int begin;
    int begin_or_end;
  };
  const Case cases[] = {
      {SIG_CD_V6HOTSPOTBEGIN_CONTINUATION, 1, 1}, {SIG_CD_V5HOTSPOTBEGIN, 1, 1},
      {SIG_CD_HOTSPOTBEGIN, 1, 1},  {SIG_CD_V4HOTSPOTBEGIN, 1, 1},
      {SIG_CD_V5HOTSPOTEND, 0, 1},  {SIG_CD_HOTSPOTEND, 0, 1},
      {SIG_CD_V4HOTSPOTEND, 0, 1},  {SIG_CD_BUTTON, 0, 0},
      {SIG_CD_TEXT, 0, 0},          {0x0074, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAnyHotspotBegin(c.sig), c.begin) << std::hex << c.sig;
    EXPECT_EQ(IsHotspotBeginOrEnd(c.sig), c.begin_or_end) << std::hex << c.sig;
  }
}

// ---- Forbidden elements ---------------------------------------------------------

TEST_F(CensusTest, ForbiddenElements) {
  struct Case {
    const char* what;
    std::vector<Bytes> records;
    const char* kinds;
    WORD result;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"button with +", {Hotspot(12), Hotspot(3)}, "+", 1, "Button"},
      {"section with +", {Hotspot(12)}, "+", 0, ""},
      {"section with 6", {Hotspot(12)}, "6", 1, "Section"},
      {"sections 7 and 13", {Hotspot(13, 0, SIG_CD_V5HOTSPOTBEGIN)}, "36", 1, "Section"},
      {"action hotspot with 3", {Hotspot(2)}, "3", 1, "Action Hotspot"},
      {"popup with *", {Hotspot(1)}, "*", 1, "Popup"},
      {"popup 22 with 7", {Hotspot(22)}, "x7", 1, "Popup"},
      {"computed text with 7", {Hotspot(1, 0x40000)}, "7", 0, ""},
      {"computed text with 8", {Hotspot(1, 0x40000)}, "8", 1, "Computed Text"},
      {"layout region with 9", {Plain('B', SIG_CD_LAYOUT, 26)}, "9", 1, "Layout region"},
      {"layout region with +", {Plain('B', SIG_CD_LAYOUT, 26)}, "+", 0, ""},
      {"OLE object with +", {Plain('W', SIG_CD_OLEBEGIN, 16)}, "+", 1, "OLE object"},
      {"OLE object with 4", {Plain('W', SIG_CD_OLEBEGIN, 16)}, "4", 1, "OLE object"},
      {"tabbed table with 2", {PreTable(4)}, "2", 1, "Tabbed or Animated table"},
      {"caption table with 2", {PreTable(8)}, "2", 1, "Tabbed or Animated table"},
      {"plain table with 2", {PreTable(0, 300)}, "2", 0, ""},
      {"first of several", {PreTable(4), Hotspot(3)}, "*", 1, "Tabbed or Animated table"},
      {"6-byte hotspot", {StoredRecord('W', SIG_CD_V4HOTSPOTBEGIN, {1, 0})}, "*", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItemDelete(note_, "Body", 0);
    AppendBody(StoredRun(c.records));
    char name[kForbiddenNameSize] = "junk";
    EXPECT_EQ(FindForbiddenElement(item_, c.kinds, name), c.result);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(FindForbiddenElement(item_, c.kinds, nullptr), c.result);
  }
}

TEST_F(CensusTest, ForbiddenElementBadInput) {
  testing::LogCapture log;
  EXPECT_EQ(FindForbiddenElement(nullptr, "*", nullptr), 257);
  EXPECT_EQ(FindForbiddenElement(item_, "", nullptr), 257);
  EXPECT_EQ(FindForbiddenElement(item_, nullptr, nullptr), 257);
  EXPECT_EQ(FindForbiddenElement(item_, "*", nullptr), 0);  // no item at all

  // A text item of the name is passed over with code 20026; the next
  // rich-text item is still searched.
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_TEXT, "abc", 3), NOERROR);
  AppendBody(StoredRun({Hotspot(3)}));
  EXPECT_EQ(FindForbiddenElement(item_, "3", nullptr), 1);
  EXPECT_EQ(item_->ownErrorCode, kCodeNotRichText);
  item_->ownErrorCode = 0;
  ItemDelete(note_, "Body", 0);

  // A zero stored length and a length past the item each end that item's
  // walk with a log line; the next item is still read.
  Bytes zero = StoredRecord('W', SIG_CD_HRULE, Zeros(4));
  SetU16(zero, 2, 0);
  AppendBody(StoredRun({zero, Hotspot(3)}));
  Bytes past = StoredRecord('W', SIG_CD_HRULE, Zeros(4));
  SetU16(past, 2, 900);
  AppendBody(StoredRun({past, Hotspot(3)}));
  AppendBody(StoredRun({Hotspot(2)}));
  char name[kForbiddenNameSize] = {};
  EXPECT_EQ(FindForbiddenElement(item_, "3", name), 1);
  EXPECT_STREQ(name, "Action Hotspot");
  EXPECT_TRUE(log.Contains("has a stored length that does not fit it")) << log.Text();
}

// ---- Merged cells -----------------------------------------------------------------

TEST_F(CensusTest, MergedCells) {
  // A 4 x 3 table whose cells (1,0) to (3,0) are merged: the spanning cell
  // stands at the area's last row (row 3, column 0) with a row span of 3;
  // a span of 255 at row 0 (column 2) covers only itself.
  std::vector<Bytes> records = {PreTable(0), Plain('W', SIG_CD_TABLEBEGIN, 28)};
  for (unsigned row = 0; row < 4; ++row)
    for (unsigned col = 0; col < 3; ++col) {
      if (row == 3 && col == 0) records.push_back(Cell(row, col, 0x55, 0, 3, 1));
      else if (row == 0 && col == 2) records.push_back(Cell(row, col, 0x55, 0, 255, 1));
      else records.push_back(Cell(row, col));
      records.push_back(StoredText("x"));
    }
  records.push_back(Plain('B', SIG_CD_TABLEEND, 4));
  AppendBody(StoredRun(records));
  // Record numbers: 1 pre-table, 2 table begin, then cell/text pairs.
  auto cell_record = [](unsigned row, unsigned col) { return WORD(3 + 2 * (row * 3 + col)); };
  struct Case {
    unsigned row, col;
    int merged_row, merged_col;
  };
  const Case cases[] = {
      {1, 0, 4, 1}, {2, 0, 4, 1}, {3, 0, 4, 1}, {0, 0, 0, 0},
      {1, 1, 0, 0}, {0, 2, 1, 3}, {3, 2, 0, 0}, {1, 2, 0, 0},
  };
  auto* chunk = new VexilRTChunk(session_, item_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
    auto ctx = std::make_unique<RTActionContext>();
    ctx->chunk = chunk;
    EXPECT_EQ(FindMergedCellPosition(cell_record(c.row, c.col), ctx.get()), NOERROR);
    EXPECT_EQ(ctx->mergedRow, c.merged_row);
    EXPECT_EQ(ctx->mergedColumn, c.merged_col);
    EXPECT_EQ(ctx->sourceNote, note_);
  }
  auto ctx = std::make_unique<RTActionContext>();
  EXPECT_EQ(FindMergedCellPosition(3, ctx.get()), 257);  // no chunk
  delete chunk;
}

}  // namespace
}  // namespace qv::records_test
