// Target matching on its own: the scope test and the type test over small
// record lists, the target-type table's offsets, the list test, and the
// rebuild rule of the action codes.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "builders/chunkdef.h"
#include "chunk/actions.h"
#include "chunk/target_table.h"
#include "chunk/walk.h"
#include "chunk_test_support.h"
#include "records/actioncontext.h"
#include "records/emitter.h"

namespace qv::chunk_test {
namespace {

using testing::HostBytes;
using testing::PutWord;

HostRecord Hotspot(unsigned type, unsigned flags, std::size_t length = 16) {
  HostBytes body(length - 4, 0);
  PutWord(body, 0, type);
  if (length >= 12) {
    PutWord(body, 4, flags & 0xFFFF);
    PutWord(body, 6, flags >> 16);
  }
  return testing::WordRecord(SIG_CD_V4HOTSPOTBEGIN, body);
}
HostRecord Bracket(WORD sig, WORD named) {
  HostBytes body{0, 0};
  PutWord(body, 2, named);
  return testing::ByteRecord(sig, body);
}
HostRecord Word(WORD sig, std::size_t length = 4) {
  return testing::WordRecord(sig, HostBytes(length - 4, 0));
}
// A long record (0x00nn): 6-byte header.
HostRecord Long(WORD sig, std::size_t length = 32) {
  HostRecord r{sig, HostBytes(length, 0)};
  r.bytes[0] = static_cast<std::uint8_t>(sig);
  PutWord(r.bytes, 2, static_cast<unsigned>(length));
  return r;
}
HostRecord Byte(WORD sig, std::size_t length = 2) {
  return testing::ByteRecord(sig, HostBytes(length - 2, 0));
}

class MatchTest : public ChunkTest {
 protected:
  void SetUp() override {
    ChunkTest::SetUp();
    ctx_ = std::make_unique<RTActionContext>();
    ctx_->session = session_.get();
  }
  void TearDown() override {
    FreeChunkDefinitions(level_);
    ChunkTest::TearDown();
  }
  chunkdef_info* Level(const char* definition) {
    FreeChunkDefinitions(level_);
    level_ = ParseChunkDefinition(session_.get(), nullptr, definition, nullptr);
    EXPECT_NE(level_, nullptr) << definition;
    PrepareWalkLevels(level_, nullptr);
    return level_;
  }
  // The scope test at record index of the list.
  int Scope(testing::HostList& list, std::size_t index, int* single = nullptr) {
    RTRecordNode* n = list.node(index);
    ctx_->currentNode = n;
    const WORD previous = index > 0 ? list.node(index - 1)->signature : 0;
    return MatchTargetScope(level_, reinterpret_cast<const BYTE*>(n->data), n->signature,
                            n->length, previous, single, ctx_.get());
  }
  int Type(testing::HostList& list, std::size_t index, int* is_start, int* continues,
           int matched = 0) {
    RTRecordNode* n = list.node(index);
    ctx_->currentNode = n;
    const WORD previous = index > 0 ? list.node(index - 1)->signature : 0;
    return MatchTargetType(level_, reinterpret_cast<const BYTE*>(n->data), n->signature, n->length,
                           previous, is_start, continues, matched, ctx_.get());
  }
  std::unique_ptr<RTActionContext> ctx_;
  chunkdef_info* level_ = nullptr;
};

TEST_F(MatchTest, ScopeTestPicksTheKindOfAHotspotByItsTypeAndFlags) {
  struct Case {
    const char* definition;
    HostRecord record;
    int expected;
  };
  const Case cases[] = {
      {"Button 1", Hotspot(3, 0), 1},
      {"Button 1", Hotspot(11, 0), 0},
      {"Hotspot 1", Hotspot(11, 0), 1},
      {"Hyperlink 1", Hotspot(11, 0), 1},
      {"Hyperlink 1", Hotspot(32, 0x1000), 1},
      {"URLLink 1", Hotspot(11, 0x1000), 1},
      {"URLLink 1", Hotspot(11, 0), 0},
      {"URLLink 1", Hotspot(11, 0x1000, 10), 0},  // too short for its flag word
      {"Popup 1", Hotspot(1, 0), 1},
      {"Popup 1", Hotspot(22, 0), 1},
      {"Popup 1", Hotspot(1, 0x40000), 0},
      {"ComputedText 1", Hotspot(1, 0x40000), 1},
      {"ComputedText 1", Hotspot(1, 0), 0},
      {"ActionHotspot 1", Hotspot(2, 0x10), 1},
      {"ActionHotspot 1", Hotspot(2, 0x100), 1},
      {"ActionHotspot 1", Hotspot(2, 0), 0},
      {"Section 1", Hotspot(13, 0), 1},
      {"File 1", Hotspot(10, 0), 1},
      {"File 1", Hotspot(4, 0), 1},
      {"Subform 1", Hotspot(14, 0), 1},
      {"Button 1", HostRecord{SIG_CD_V4HOTSPOTBEGIN, {0xAD, 0xFF, 5, 0, 3}}, 0},  // no whole type word
  };
  for (const Case& c : cases) {
    Level(c.definition);
    testing::HostList list({c.record});
    int single = -1;
    EXPECT_EQ(Scope(list, 0, &single), c.expected) << c.definition << " " << c.record.bytes.size();
    if (c.expected) {
      EXPECT_EQ(single, 0);
    }
  }
}

TEST_F(MatchTest, ScopeTestCountsInstancesAndChecksTheIndex) {
  Level("Text 1-3");
  testing::HostList texts({testing::TextRecord("a"), testing::TextRecord("b"),
                           testing::TextRecord("c"), testing::TextRecord("d")});
  int single = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Scope(texts, i, &single), 1);
    EXPECT_EQ(single, 1);
  }
  EXPECT_EQ(Scope(texts, 3), 0);
  EXPECT_EQ(level_->targetCounter, 4u);

  Level("Text 2, 4");
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(Scope(texts, i), i == 1 || i == 3 ? 1 : 0);
}

TEST_F(MatchTest, ScopeTestOnContinuationsBeginGroupsAndNesting) {
  // A hotspot begin right after a V4 hotspot begin is the same hotspot.
  Level("Hotspot *");
  testing::HostList pair({Hotspot(3, 0), testing::WordRecord(SIG_CD_HOTSPOTBEGIN, HostBytes(12, 0))});
  EXPECT_EQ(Scope(pair, 0), 1);
  EXPECT_EQ(Scope(pair, 1), 0);

  // Text after a text effect continues it; the effect starts a text target
  // of more than one record.
  Level("Text *");
  testing::HostList effect({Word(SIG_CD_TEXTEFFECT, 8), testing::TextRecord("x")});
  int single = -1;
  EXPECT_EQ(Scope(effect, 0, &single), 1);
  EXPECT_EQ(single, 0);
  EXPECT_EQ(Scope(effect, 1), 0);

  // A BEGIN group of the kind starts the instance, which is tested at its
  // record; inside the group the record itself is no new instance.
  Level("Doclink 1");
  testing::HostList group({Bracket(SIG_CD_BEGIN, 0xFF92), Word(0xFF92, 44),
                           Bracket(SIG_CD_END, 0xFF92)});
  EXPECT_EQ(Scope(group, 0, &single), 1);
  EXPECT_EQ(single, 0);
  ctx_->nestingSignatures[0] = 0xFF92;
  ctx_->nestingIndex = 1;
  EXPECT_EQ(Scope(group, 1), 0);
  ctx_->nestingIndex = 0;
  // A BEGIN of a kind the type does not bracket, or too short to name one.
  Level("Table *");
  testing::HostList other({Bracket(SIG_CD_BEGIN, SIG_CD_TEXT), Byte(SIG_CD_BEGIN, 5)});
  EXPECT_EQ(Scope(other, 0), 0);
  EXPECT_EQ(Scope(other, 1), 0);

  // A table announced by its pre-table record is not counted again at its
  // begin.
  Level("Table 1");
  testing::HostList table({Byte(SIG_CD_TABLEBEGIN, 14)});
  ctx_->preTable = 1;
  ctx_->walkTableDepth = 1;
  EXPECT_EQ(Scope(table, 0), 0);
  ctx_->preTable = 0;
  ctx_->walkTableDepth = 2;  // inside another table
  EXPECT_EQ(Scope(table, 0), 0);
  ctx_->walkTableDepth = 1;
  EXPECT_EQ(Scope(table, 0), 1);
}

TEST_F(MatchTest, NonBlankTextNeedsTextBeforeTheParagraphEnds) {
  Level("NonBlankText *");
  testing::HostList list({Word(SIG_CD_TEXT, 8), testing::TextRecord("a"), Word(SIG_CD_TEXTEFFECT, 8),
                          Byte(SIG_CD_PABREFERENCE, 4), testing::TextRecord("b")});
  EXPECT_EQ(Scope(list, 0), 0);  // empty
  EXPECT_EQ(Scope(list, 1), 1);
  EXPECT_EQ(Scope(list, 2), 0);  // a paragraph ends before its text
}

TEST_F(MatchTest, TypeTestTellsTargetRecordsAndContinuation) {
  struct Case {
    const char* definition;
    std::vector<HostRecord> records;
    std::size_t index;
    DWORD counter;
    int matched;
    int result, is_start, continues;
  };
  const Case cases[] = {
      // Graphic: its image records are not counted; an END of it ends it.
      {"Graphic 1", {Long(0x99), Byte(0x7D, 10)}, 1, 1, 1, 0, 0, 0},
      {"Graphic 1", {Long(0x99), Bracket(SIG_CD_END, 0x99)}, 1, 1, 1, 1, 1, 0},
      {"Graphic 1", {Long(0x99), testing::TextRecord("t")}, 1, 1, 1, 1, 1, 1},
      {"Graphic 1", {Bracket(SIG_CD_BEGIN, 0xFFF4)}, 0, 1, 1, 0, 0, 0},
      {"Graphic 1", {Long(0x99)}, 0, 1, 1, 0, 0, 0},
      {"Graphic 1", {Long(0x99)}, 0, 1, 0, 1, 1, 1},
      {"Graphic 2", {Long(0x99)}, 0, 1, 0, 0, 0, 1},
      // Text: an effect after text goes on with it; text after an effect
      // is none.
      {"Text 1", {testing::TextRecord("a"), Word(SIG_CD_TEXTEFFECT, 8)}, 1, 1, 0, 1, 0, 1},
      {"Text 1", {Word(SIG_CD_TEXTEFFECT, 8), testing::TextRecord("a")}, 1, 1, 0, 0, 0, 0},
      // Members of the kind, and ENDs that name one.
      {"Hotspot 1", {Byte(SIG_CD_V4HOTSPOTEND)}, 0, 1, 0, 1, 1, 0},
      {"Hotspot 1", {Bracket(SIG_CD_END, SIG_CD_V4HOTSPOTEND)}, 0, 1, 0, 1, 1, 0},
      {"Hotspot 1", {testing::TextRecord("a")}, 0, 1, 0, 0, 0, 0},
      {"OleObject 1", {Bracket(SIG_CD_END, 0xFFA7)}, 0, 1, 0, 1, 1, 0},
      {"Table 2", {Byte(SIG_CD_TABLEEND, 8)}, 0, 1, 0, 0, 0, 0},
      {"Table 2", {Byte(SIG_CD_TABLEEND, 8)}, 0, 2, 0, 1, 1, 0},
      {"Record 1", {Byte(0x81)}, 0, 1, 0, 1, 1, 0},
      {"RawText 1", {Byte(0x81)}, 0, 1, 0, 1, 0, 1},
      {"Hotspot *", {Hotspot(3, 0), testing::WordRecord(SIG_CD_HOTSPOTBEGIN, HostBytes(12, 0))}, 1, 1,
       0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Level(c.definition);
    level_->targetCounter = c.counter;
    testing::HostList list(c.records);
    int is_start = -1, continues = -1;
    EXPECT_EQ(Type(list, c.index, &is_start, &continues, c.matched), c.result) << c.definition;
    EXPECT_EQ(is_start, c.is_start) << c.definition;
    if (c.result) {
      EXPECT_EQ(continues, c.continues) << c.definition;
    }
  }
  // Inside an open group of the kind only an Inside level counts.
  Level("Hotspot 1");
  level_->targetCounter = 1;
  ctx_->nestingSignatures[0] = SIG_CD_V4HOTSPOTBEGIN;
  ctx_->nestingIndex = 1;
  testing::HostList end({Byte(SIG_CD_V4HOTSPOTEND)});
  int is_start = 0, continues = 0;
  EXPECT_EQ(Type(end, 0, &is_start, &continues), 0);
}

TEST(TargetTypeTable, RowsCarryTheOffsetsTheScopeTestReads) {
  for (WORD type = 1; type < kTargetTypeCount; ++type) {
    const RTTargetTypeRow* row = TargetTypeRow(type);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->type, type);
    EXPECT_EQ(row->hotspotTypeAt, row->hotspotTypeCount != 0 ? 4 : 0) << kTargetTypeNames[type];
    EXPECT_EQ(row->counted, type == kTargetRow || type == kTargetColumn ? 0u : 1u);
  }
  EXPECT_EQ(TargetTypeRow(0), nullptr);
  EXPECT_EQ(TargetTypeRow(kTargetTypeCount), nullptr);
  EXPECT_EQ(TargetTypeRow(kTargetRow)->cellPositionAt, 2);
  EXPECT_EQ(TargetTypeRow(kTargetColumn)->cellPositionAt, 3);
  for (WORD type : {kTargetPopup, kTargetComputedText, kTargetUrlLink})
    EXPECT_EQ(TargetTypeRow(type)->flagWordAt, 8) << kTargetTypeNames[type];
  EXPECT_EQ(TargetTypeRow(kTargetButton)->flagWordAt, 0);
  EXPECT_STREQ(TargetTypeRow(kTargetXhtml)->markers[0], "<!DOCTYPE xhtml ");
  EXPECT_STREQ(TargetTypeRow(kTargetXml)->markers[3], "</xml>");
}

TEST(TargetTypeTable, ListTest) {
  const WORD list[4] = {0xA3, 0xFFFB, 0xCF, 0};
  EXPECT_EQ(IsCodeInList(list, 3, 0xCF), 1);
  EXPECT_EQ(IsCodeInList(list, 2, 0xCF), 0);
  EXPECT_EQ(IsCodeInList(list, 0, 0xA3), 0);
  EXPECT_EQ(IsCodeInList(nullptr, 3, 0xA3), 0);
  EXPECT_EQ(IsCodeInList(list, 4, 0), 0);  // a zero entry is no code
}

TEST(WikiDelimiters, OnlyAValueOfFourCharactersCounts) {
  struct Case {
    const char* options;
    const char* open;
    const char* close;
  };
  const Case cases[] = {
      {nullptr, "((", "))"},
      {"", "((", "))"},
      {"WikiDelimiters=[[]]", "[[", "]]"},
      {"Tag=x WikiDelimiters='{{}}' Other=1", "{{", "}}"},
      {"WikiDelimiters=[[]", "((", "))"},
      {"WikiDelimiters=[[]]]", "((", "))"},
  };
  for (const Case& c : cases) {
    char open[3] = "xx", close[3] = "yy";
    ReadWikiDelimiters(c.options, open, close);
    EXPECT_STREQ(open, c.open) << (c.options ? c.options : "null");
    EXPECT_STREQ(close, c.close) << (c.options ? c.options : "null");
  }
}

TEST(ActionDescriptors, RebuildRuleOfEveryCodeRange) {
  struct Case {
    WORD code;
    DWORD sub_action;
    int rebuilds;
  };
  const Case cases[] = {
      {1, 2315, 0},    {2, 0, 0},       {3, 0, 0},       {4, 0, 1},       {19, 0, 1},
      {49, 0, 1},      {50, 0, 0},      {89, 0, 1},      {90, 0, 0},      {95, 0, 0},
      {2301, 0, 0},    {2348, 0, 0},    {2351, 0, 1},    {2365, 0, 0},    {2366, 0, 1},
      {2386, 2801, 1}, {2386, 2804, 0}, {2419, 0, 0},    {2427, 0, 0},    {2449, 0, 1},
      {2450, 0, 0},    {2601, 0, 0},    {2659, 0, 0},    {2801, 0, 1},    {2804, 0, 0},
      {2819, 0, 1},    {2819, 2818, 0}, {2828, 0, 1},    {2829, 0, 1},    {2830, 0, 0},
      {0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ActionRebuilds(c.code, c.sub_action), c.rebuilds) << c.code << "/" << c.sub_action;
  for (WORD code = 2351; code <= 2449; ++code) EXPECT_EQ(ActionDescriptor(code)->code, code);
  for (WORD code = 2801; code <= 2829; ++code) EXPECT_EQ(ActionDescriptor(code)->code, code);
  EXPECT_EQ(ActionDescriptor(2350), nullptr);
  EXPECT_EQ(ActionDescriptor(2830), nullptr);
}

// Each trait is held by exactly the codes the driver and the stages act on.
TEST(ActionDescriptors, TraitsOfTheCodesThatHoldThem) {
  using Trait = bool rtaction_info::*;
  struct Case {
    const char* trait;
    Trait member;
    std::vector<WORD> codes;
  };
  const Case cases[] = {
      {"not built", &rtaction_info::notBuilt,
       {}},
      {"wildcard-sensitive", &rtaction_info::wildcardSensitive, {2373, 2392, 2398, 2399}},
      {"drop keeps unmodified", &rtaction_info::dropKeepsUnmodified,
       {2363, 2372, 2373, 2392, 2399, 2824}},
      {"keeps the emitter mark", &rtaction_info::keepsEmitterMark, {2386, 2816}},
      {"keeps the item status", &rtaction_info::keepsItemStatus, {2, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trait);
    for (DWORD code = 0; code <= 0xFFFF; ++code) {
      const bool listed =
          std::find(c.codes.begin(), c.codes.end(), static_cast<WORD>(code)) != c.codes.end();
      EXPECT_EQ(ActionRow(static_cast<WORD>(code)).*c.member, listed) << code;
    }
  }
  // Cell paragraphs are fitted by level except when another item's or
  // chunk's rich text is copied in.
  for (DWORD code = 0; code <= 0xFFFF; ++code) {
    const bool copies_rich_text = code == kActionCopyChunk || code == kActionCopyItem;
    EXPECT_EQ(ActionRow(static_cast<WORD>(code)).marginsByLevel, !copies_rich_text) << code;
  }
  EXPECT_STREQ(ActionRow(kActionSortKeys).name, "Sort: sort keys");
  EXPECT_EQ(ActionRow(kActionRemove).endArm, kEndArmWhenAppending);
  EXPECT_EQ(ActionRow(kActionGenerate).endArm, kEndArmAlways);
  EXPECT_EQ(ActionRow(2365).endArm, kEndArmNone);
  // The image-map area is made on a graphic's END, nothing behind a target.
  EXPECT_EQ(ActionRow(kActionSetImageHotspot).endArm, kEndArmNone);
}

}  // namespace
}  // namespace qv::chunk_test

namespace qv::chunk_test {
namespace {

HostRecord Cell(BYTE row, BYTE column) {
  HostRecord r = testing::ByteRecord(SIG_CD_TABLECELL, HostBytes(2, 0));
  r.bytes[2] = row;
  r.bytes[3] = column;
  return r;
}

TEST_F(MatchTest, QualifiersCellsAndParagraphsInTheScopeAndTypeTests) {
  // Kind 1: the whole text, in any case; a longer text is no match.
  Level("Text 'abc' *");
  testing::HostList texts({testing::TextRecord("ABC"), testing::TextRecord("abcd")});
  EXPECT_EQ(Scope(texts, 0), 1);
  EXPECT_EQ(Scope(texts, 1), 0);
  EXPECT_EQ(level_->targetCounter, 1u);  // a text the qualifier refuses is not counted

  // Rows and columns number themselves from the cell's bytes; a cell too
  // short for them does not match. The levels are tested on their own,
  // with no table above them walked.
  testing::HostList cells({Cell(0, 0), Cell(1, 1), Cell(1, 0),
                           testing::ByteRecord(SIG_CD_TABLECELL, {}), Byte(SIG_CD_TABLEEND)});
  auto scope = [&](chunkdef_info* level, std::size_t i) {
    RTRecordNode* n = cells.node(i);
    ctx_->currentNode = n;
    return MatchTargetScope(level, reinterpret_cast<const BYTE*>(n->data), n->signature, n->length,
                            0, nullptr, ctx_.get());
  };
  auto type = [&](chunkdef_info* level, std::size_t i) {
    RTRecordNode* n = cells.node(i);
    ctx_->currentNode = n;
    return MatchTargetType(level, reinterpret_cast<const BYTE*>(n->data), n->signature, n->length,
                           0, nullptr, nullptr, 0, ctx_.get());
  };
  chunkdef_info* row = Level("Table 1; Row 2-2")->next;
  row->walkPrevious = nullptr;
  EXPECT_EQ(scope(row, 0), 0);
  EXPECT_EQ(scope(row, 1), 1);
  EXPECT_EQ(row->targetCounter, 2u);
  EXPECT_EQ(scope(row, 3), 0);
  EXPECT_EQ(type(row, 1), 0);  // not the row's first column
  EXPECT_EQ(type(row, 2), 1);
  EXPECT_EQ(type(row, 4), 1);  // a table end ends the row
  chunkdef_info* column = Level("Table 1; Column 2")->next;
  column->walkPrevious = nullptr;
  EXPECT_EQ(scope(column, 1), 1);
  EXPECT_EQ(scope(column, 2), 0);
  EXPECT_EQ(type(column, 2), 1);  // any cell ends a column's cell
}

}  // namespace
}  // namespace qv::chunk_test
