// Paragraph-style strings read into definitions, definitions changed,
// matched, compared and described, the default paragraph of an action and
// the item's highest paragraph id.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "records/actioncontext.h"
#include "records/paragraphs.h"
#include "records_support.h"
#include "support/host_records.h"

namespace qv::records_test {
namespace {

using testing::DefaultDefinition;
using testing::DefinitionRecord;
using testing::HostList;
using testing::ReferenceRecord;
using testing::TextRecord;

// Collects the indexes of the marks that are set, in ascending order, so the expected lists in the
// cases must be ascending too. The argument which picks the row of marks: 0 for the first string,
// 1 for the second.
std::vector<int> GivenMarks(const RTParagraphChange& c, int which) {
  std::vector<int> out;
  for (int i = 0; i < kParagraphGivenMarks; ++i) {
    if (c.given[which][i]) out.push_back(i);
  }
  return out;
}

// Starts from a fresh change, so whatever a test finds in it came from the strings. EXPECT is used
// because ASSERT returns without a value and cannot stand in a function that returns one; on
// failure the change is still handed back.
RTParagraphChange Parse(const char* first, const char* second = nullptr) {
  RTParagraphChange c;
  EXPECT_EQ(ParseParagraphString(first, second, &c), NOERROR);
  return c;
}

// ---------------------------------------------------------------------------
// Parsing.

TEST(ParagraphStringTest, ValuedKeysFillTheDefinitionAndMarkWhatWasGiven) {
  // A case passes only if its marks match exactly, so a key that sets one mark too many fails even
  // when its values are right.
  struct Case {
    const char* text;
    std::vector<int> given;
    void (*check)(const RTParagraphChange&);
  };
  const Case cases[] = {
      {"LEFTMARGIN=1.5 Justify=center", {0, 8},
       [](const RTParagraphChange& c) {
         // Lengths are given in inches and stored in twips, 1440 to the inch: 1.5 becomes 2160.
         // Keys and words are read without regard to case.
         EXPECT_EQ(c.definition[0].leftMargin, 2160);
         EXPECT_EQ(c.definition[0].justification, 3);
       }},
      {"RIGHTMARGIN=0.5 LEFTMARGINFIRST=2", {1, 2},
       [](const RTParagraphChange& c) {
         EXPECT_EQ(c.definition[0].rightMargin, 720);
         EXPECT_EQ(c.definition[0].firstLineLeftMargin, 2880);
       }},
      {"leftmargin=0.7", {0},
       [](const RTParagraphChange& c) { EXPECT_EQ(c.definition[0].leftMargin, 1008); }},
      {"Above=triple Below=DOUBLE InterLine=single", {3, 4, 5},
       [](const RTParagraphChange& c) {
         // The word triple has no value of its own and ends up as 1, the value that DescribePab
         // writes as 1.5; single is 0 and double is 2.
         EXPECT_EQ(c.definition[0].spacingAbove, 1);
         EXPECT_EQ(c.definition[0].spacingBelow, 2);
         EXPECT_EQ(c.definition[0].lineSpacing, 0);
       }},
      {"Justify=Full", {8},
       [](const RTParagraphChange& c) { EXPECT_EQ(c.definition[0].justification, 2); }},
      {"Justify=justify", {8},
       [](const RTParagraphChange& c) { EXPECT_EQ(c.definition[0].justification, 2); }},
      {"Justify=none", {8},
       [](const RTParagraphChange& c) { EXPECT_EQ(c.definition[0].justification, 4); }},
      {"Justify=sideways", {8},
       [](const RTParagraphChange& c) { EXPECT_EQ(c.definition[0].justification, 0); }},
      {"TabInterval=0.25", {7},
       [](const RTParagraphChange& c) {
         // An interval of 0.25 inch is kept as 360 in tabs[0] while tabCount stays 0. The count is
         // what tells an interval from a list with a first stop at that position.
         EXPECT_EQ(c.definition[0].tabs[0], 360);
         EXPECT_EQ(c.definition[0].tabCount, 0);
       }},
      {"RightMarginPercent=0", {10, 11, 13},
       [](const RTParagraphChange& c) {
         // A right margin of 0 percent is stored as 100.
         EXPECT_EQ(c.definition[0].rightMarginPercent, 100);
         EXPECT_EQ(c.definition[0].flags2, 0x0080);
         EXPECT_EQ(c.flags2Add, 0x0080);
         // A margin is either an offset or a percent, so choosing one form puts the other's bit in
         // the remove word. Here 0x0040, the right offset bit, is removed along with 0x0400; the
         // next case removes 0x0080, the percent bit, in its place.
         EXPECT_EQ(c.flags2Remove, 0x0440);
       }},
      {"RightMarginOffset=1", {10, 11, 13},
       [](const RTParagraphChange& c) {
         EXPECT_EQ(c.definition[0].rightMarginOffset, 1440);
         EXPECT_EQ(c.definition[0].flags2, 0x0040);
         EXPECT_EQ(c.flags2Add, 0x0040);
         EXPECT_EQ(c.flags2Remove, 0x0480);
       }},
      {"LEFTMARGINOFFSET=1 LEFTMARGINPERCENT=20", {10, 11, 12},
       [](const RTParagraphChange& c) {
         // Both values stored; the percent key, read second, decides the bits.
         EXPECT_EQ(c.definition[0].leftMarginOffset, 1440);
         EXPECT_EQ(c.definition[0].leftMarginPercent, 20);
         EXPECT_EQ(c.definition[0].flags2, 0x0008);
       }},
      {"FirstLeftMarginOffset=0.5 FirstLeftMarginPercent=5", {10, 11, 14},
       [](const RTParagraphChange& c) {
         // A first-line percent counts only without a first-line offset.
         EXPECT_EQ(c.definition[0].firstLineOffset, 720);
         EXPECT_EQ(c.definition[0].firstLinePercent, 0);
         EXPECT_EQ(c.definition[0].flags2, 0x0010);
       }},
      {"FirstLineLeftMarginPercent=7", {10, 11, 14},
       [](const RTParagraphChange& c) {
         EXPECT_EQ(c.definition[0].firstLinePercent, 7);
         EXPECT_EQ(c.definition[0].flags2, 0x0020);
       }},
      {"ShiftLeftOffset='-0.25in' ShiftRightPercent=4", {15, 18},
       [](const RTParagraphChange& c) {
         // Shifts are relative to the margins of a target that is not known yet, so they stay in
         // the change and not in the definition. Quotes and the unit are accepted: -0.25 times
         // 1440 is -360.
         EXPECT_EQ(c.shiftLeftOffset, -360);
         EXPECT_EQ(c.shiftRightPercent, 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RTParagraphChange parsed = Parse(c.text);
    EXPECT_EQ(GivenMarks(parsed, 0), c.given);
    c.check(parsed);
  }
}

// Reads tab lists with mixed separators, with and without type letters. Two bits of the type word
// belong to each of the first sixteen tabs, tab i at bit 2i: L is 0, R is 1, D is 2 and C is 3.
TEST(ParagraphStringTest, TabListsReadTypesPositionsAndStopsAtTwenty) {
  struct Case {
    const char* text;
    WORD count;
    // Only the positions listed here are compared, so a long list can be checked by its first
    // stops and its count.
    std::vector<short> tabs;
    DWORD types;
  };
  // Twenty-five stops are written but twenty are kept. The two strings must outlive the case
  // table, which holds pointers into them.
  std::string many = "Tabs='";
  for (int i = 1; i <= 25; ++i) many += (i > 1 ? ";" : "") + std::to_string(i);
  many += "'";
  // Types on tabs beyond the sixteenth have no bits in the type word.
  std::string typed = "Tabs='";
  for (int i = 1; i <= 20; ++i) typed += (i > 1 ? ",C" : "C") + std::to_string(i);
  typed += "'";
  // In the first case R, C and D on tabs 1, 2 and 3 give 1 at bit 2, 3 at bit 4 and 2 at bit 6. A
  // type letter without a number, as in 1;2;R, still counts as a stop, at position 0. A minus sign
  // ends the list like other unexpected characters.
  const Case cases[] = {
      {"Tabs='L1,R2.5;C3 D4'", 4, {1440, 3600, 4320, 5760}, 0x1u << 2 | 0x3u << 4 | 0x2u << 6},
      {"Tabs='l1, r2'", 2, {1440, 2880}, 0x1u << 2},
      {"Tabs=", 0, {0}, 0},
      {"Tabs=1;2;R", 3, {1440, 2880, 0}, 0x1u << 4},
      // An entry that starts with another character ends the list uncounted.
      {"Tabs='L1,x2,3'", 1, {1440}, 0},
      {"Tabs='-1,2'", 0, {}, 0},
      {"Tabs='.5;1.25'", 2, {720, 1800}, 0},
      {many.c_str(), 20, {1440, 2880}, 0},
      {typed.c_str(), 20, {1440, 2880}, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RTParagraphChange parsed = Parse(c.text);
    const CDPABDEFEXT& d = parsed.definition[0];
    EXPECT_EQ(d.tabCount, c.count);
    for (std::size_t i = 0; i < c.tabs.size(); ++i) EXPECT_EQ(d.tabs[i], c.tabs[i]) << i;
    EXPECT_EQ(d.tabTypes, c.types);
    // The tab mark is set even when no stop was read, so an empty list is a request for no tabs
    // and differs from a string that does not name tabs.
    EXPECT_EQ(GivenMarks(parsed, 0), std::vector<int>{6});
  }
}

// Results that do not fit are held at the nearest limit of the field: 0 to 65535 for margins, the
// range of a short for tabs, and 32 bits for shifts.
TEST(ParagraphStringTest, LengthsNeverWrapInTheirFields) {
  struct Case {
    const char* text;
    WORD left;
    short tab0;
    std::int32_t shift;
  };
  // 45.5 inches is 65520 twips and just fits a WORD, while 100 inches is 144000 and would wrap to
  // 12928 if it were cut to 16 bits. Text that is no number reads as 0. The lowest shift is
  // written as a subtraction because 2147483648 does not fit an int.
  const Case cases[] = {
      {"LEFTMARGIN=100", 0xFFFF, 0, 0},
      {"LEFTMARGIN=45.5", 65520, 0, 0},
      {"LEFTMARGIN=-1", 0, 0, 0},
      {"LEFTMARGIN=99999999999999999999", 0xFFFF, 0, 0},
      {"TabInterval=50", 0, 32767, 0},
      {"TabInterval=-50", 0, -32768, 0},
      {"ShiftLeftOffset=9999999999", 0, 0, 2147483647},
      {"ShiftLeftOffset=-9999999999", 0, 0, -2147483647 - 1},
      {"LEFTMARGIN=abc", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RTParagraphChange parsed = Parse(c.text);
    EXPECT_EQ(parsed.definition[0].leftMargin, c.left);
    EXPECT_EQ(parsed.definition[0].tabs[0], c.tab0);
    EXPECT_EQ(parsed.shiftLeftOffset, c.shift);
  }
}

// A bare keyword goes into the definition's own flag words and sets mark 9. A plus sends it to the
// add words with mark 10, and a minus to the remove words with mark 11.
TEST(ParagraphStringTest, KeywordsSetAddOrRemoveByTheirPrefix) {
  struct Case {
    const char* text;
    WORD flags, flags2;
    DWORD flags3;
    WORD add, remove, add2, remove2, add3, remove3;
    std::vector<int> given;
  };
  // LM_OFFSET also removes the matching percent bit, hence marks 9 and 11 together, but
  // -LMF_PERCENT only removes its own bit and does not turn the offset on. NO_FLAGS wipes the
  // HIDE_READ and HIDE_EDIT before it, while a HIDE_WEB after it stays.
  const Case cases[] = {
      {"+HIDE_READ -HIDE_EDIT", 0, 0, 0, 0x0010, 0x0020, 0, 0, 0, 0, {10, 11}},
      {"HIDE_READ", 0x0010, 0, 0, 0, 0, 0, 0, 0, 0, {9}},
      {"hide_read KEEP_WITH_NEXT", 0x0012, 0, 0, 0, 0, 0, 0, 0, 0, {9}},
      {"TABLE_FLAGS", 0x0006, 0, 0, 0, 0, 0, 0, 0, 0, {9}},
      {"HIDE_PREVIEW_READ", 0x2000, 0, 0, 0, 0, 0, 0, 0, 0, {9}},
      {"HIDE_WEB RTL", 0, 0x4001, 0, 0, 0, 0, 0, 0, 0, {9}},
      {"-RTL", 0, 0, 0, 0, 0, 0, 0x4000, 0, 0, {11}},
      {"+HIDE_MOBILE", 0, 0, 0, 0, 0, 0, 0, 0x2, 0, {10}},
      {"HIDE_EMBEDDED", 0, 0, 0x1, 0, 0, 0, 0, 0, 0, {9}},
      {"LM_OFFSET", 0, 0x0004, 0, 0, 0, 0, 0x0008, 0, 0, {9, 11}},
      {"+RM_PERCENT", 0, 0, 0, 0, 0, 0x0080, 0x0040, 0, 0, {10, 11}},
      {"-LMF_PERCENT", 0, 0, 0, 0, 0, 0, 0x0020, 0, 0, {11}},
      {"HIDE_READ HIDE_EDIT NO_FLAGS", 0, 0, 0, 0, 0, 0, 0, 0, 0, {9}},
      {"NO_FLAGS HIDE_WEB", 0, 0x0001, 0, 0, 0, 0, 0, 0, 0, {9}},
      // Parts of other words are not keywords.
      {"XHIDE_READ HIDE_READY", 0, 0, 0, 0, 0, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RTParagraphChange p = Parse(c.text);
    EXPECT_EQ(p.definition[0].flags, c.flags);
    EXPECT_EQ(p.definition[0].flags2, c.flags2);
    EXPECT_EQ(p.definition[0].flags3, c.flags3);
    EXPECT_EQ(p.flagsAdd, c.add);
    EXPECT_EQ(p.flagsRemove, c.remove);
    EXPECT_EQ(p.flags2Add, c.add2);
    EXPECT_EQ(p.flags2Remove, c.remove2);
    EXPECT_EQ(p.flags3Add, c.add3);
    EXPECT_EQ(p.flags3Remove, c.remove3);
    EXPECT_EQ(GivenMarks(p, 0), c.given);
  }
}

// List keywords do not touch the flag words' marks. They fill separate add and remove words with
// marks 19 and 20, and a bare keyword counts as an addition.
TEST(ParagraphStringTest, ListKeywordsFillTheListWords) {
  struct Case {
    const char* text;
    DWORD add, remove;
    std::vector<int> given;
  };
  // Without a prefix one list type is kept, and the numbered list wins over the bullet in either
  // order, so the result is 0x4 both times. With a plus both bits stay: 0x2 and 0x4 make 0x6.
  const Case cases[] = {
      {"BULLET NUMBERED_LIST", 0x4, 0, {19}},
      {"NUMBERED_LIST BULLET", 0x4, 0, {19}},
      {"+BULLET +NUMBERED_LIST", 0x6, 0, {19}},
      {"-BULLET", 0, 0x2, {20}},
      {"LIST_TYPE", 0x1, 0, {19}},
      {"-LIST_TYPE", 0, 0x1, {20}},
      {"Unchecked_List", 0x40, 0, {19}},
      {"Upper_Roman_List -Circle_List", 0x400, 0x10, {19, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RTParagraphChange p = Parse(c.text);
    EXPECT_EQ(p.listTypesAdd[0], c.add);
    EXPECT_EQ(p.listTypesRemove[0], c.remove);
    EXPECT_EQ(GivenMarks(p, 0), c.given);
  }
}

// The change is filled with old values first, to show which parts a parse clears, which it keeps
// and which it adds to.
TEST(ParagraphStringTest, SecondStringFillsTheSecondDefinitionWithoutShifts) {
  RTParagraphChange c;
  c.definition[0].flags = 0x1234;
  c.definition[1].flags2 = 0x4321;
  c.definition[1].rightMargin = 77;
  c.flagsAdd = 0x0100;
  ASSERT_EQ(ParseParagraphString("LEFTMARGIN=1", "ShiftLeftOffset=1 Justify=right +HIDE_PRINT",
                                 &c),
            NOERROR);
  EXPECT_EQ(c.definition[0].flags, 0);  // cleared
  EXPECT_EQ(c.definition[1].flags2, 0);
  EXPECT_EQ(c.definition[1].rightMargin, 77);  // not named: kept
  EXPECT_EQ(c.definition[1].justification, 1);
  // The add words are shared by both strings and are not cleared: the earlier 0x0100 joins the
  // 0x0040 of HIDE_PRINT. A caller that reuses a change therefore carries old additions along.
  EXPECT_EQ(c.flagsAdd, 0x0140);  // added to
  // A shift in the second string has no effect: neither its value nor its mark appears.
  EXPECT_EQ(c.shiftLeftOffset, 0);
  EXPECT_EQ(GivenMarks(c, 0), std::vector<int>{0});
  // Marks are kept for each string apart, so mark 10 shows only in the second row although the add
  // word itself is shared.
  EXPECT_EQ(GivenMarks(c, 1), (std::vector<int>{8, 10}));

  // The first string is required; a valid second one does not make up for its absence.
  EXPECT_EQ(ParseParagraphString(nullptr, "Justify=right", &c), kStatusBadArgument);
}

// ---------------------------------------------------------------------------
// Changes applied.

CDPABDEFEXT Applied(CDPABDEFEXT target, const char* style, int margin_kind, int imported = 0) {
  // The target comes in by value, so the definition in the case table stays as it was and the
  // changed copy is returned.
  RTParagraphChange c = Parse(style);
  ApplyPabChanges(&target, &c, 0, margin_kind, imported);
  return target;
}

// A list paragraph as it looks after the list was added with the margin kind: the default 1440
// plus a list indentation of 360. Taking the list away can then be checked by a return to 1440.
CDPABDEFEXT Bulleted() {
  CDPABDEFEXT d = DefaultDefinition(3);
  d.flags = kPabBullet;
  d.leftMargin = d.firstLineLeftMargin = 1800;
  return d;
}
CDPABDEFEXT Numbered() {
  CDPABDEFEXT d = DefaultDefinition(3);
  d.flags = kPabNumbered;
  d.leftMargin = d.firstLineLeftMargin = 1800;
  return d;
}
// The percent fields call for the longer record of 84 bytes; the default length is 72. The first
// line gets the same percent so that both can be seen to move together.
CDPABDEFEXT PercentLeft(WORD percent) {
  CDPABDEFEXT d = DefaultDefinition(3, 84);
  d.flags2 = kPab2LeftPercent | kPab2FirstPercent;
  d.leftMarginPercent = d.firstLinePercent = percent;
  return d;
}

// Each case applies one style to one target. A margin kind of 1 lets list changes move the margins
// and lets a left margin carry the first line with it; with 0 only the named attributes change.
TEST(ApplyPabChangesTest, ListsIndentAndChangesLandInTheTarget) {
  struct Case {
    const char* name;
    CDPABDEFEXT target;
    const char* style;
    int margin_kind;
    void (*check)(const CDPABDEFEXT&);
  };
  const Case cases[] = {
      {"bullet added", DefaultDefinition(3), "BULLET", 1,
       [](const CDPABDEFEXT& d) {
         EXPECT_EQ(d.flags & kPabListFlags, kPabBullet);
         EXPECT_EQ(d.flags2 & kPab2ListBits, 0);
         // The list indentation is a quarter inch, 1440 plus 360. A margin in twips fits the short
         // record, so the length stays 72.
         EXPECT_EQ(d.leftMargin, 1800);
         EXPECT_EQ(d.firstLineLeftMargin, 1800);
         EXPECT_EQ(d.length, 72);
       }},
      {"bullet added to percent margins", PercentLeft(10), "BULLET", 1,
       [](const CDPABDEFEXT& d) {
         // When the margins are percents, the indentation is 3 points of percent instead of 360
         // twips: 10 becomes 13.
         EXPECT_EQ(d.leftMarginPercent, 13);
         EXPECT_EQ(d.firstLinePercent, 13);
       }},
      {"bullet added without the margin kind", DefaultDefinition(3), "BULLET", 0,
       [](const CDPABDEFEXT& d) {
         EXPECT_EQ(d.flags & kPabListFlags, kPabBullet);
         EXPECT_EQ(d.leftMargin, 1440);
       }},
      {"bullet removed", Bulleted(), "-BULLET", 1,
       [](const CDPABDEFEXT& d) {
         EXPECT_EQ(d.flags & kPabListFlags, 0);
         EXPECT_EQ(d.leftMargin, 1440);
         EXPECT_EQ(d.firstLineLeftMargin, 1440);
       }},
      {"bullet removed from a numbered paragraph", Numbered(), "-BULLET", 1,
       [](const CDPABDEFEXT& d) {
         // The paragraph was not bulleted, so nothing is removed and the indentation must not be
         // taken back.
         EXPECT_EQ(d.flags & kPabListFlags, kPabNumbered);
         EXPECT_EQ(d.leftMargin, 1800);
         EXPECT_EQ(d.firstLineLeftMargin, 1800);
       }},
      {"numbered made bulleted keeps its indentation", Numbered(), "-NUMBERED_LIST BULLET", 1,
       [](const CDPABDEFEXT& d) {
         // One list type replaces another here. Removing and adding the indentation must cancel
         // out, or repeated changes of type would make the margin drift.
         EXPECT_EQ(d.flags & kPabListFlags, kPabBullet);
         EXPECT_EQ(d.leftMargin, 1800);
       }},
      {"any list removed", Numbered(), "-LIST_TYPE", 1,
       [](const CDPABDEFEXT& d) {
         EXPECT_EQ(d.flags & kPabListFlags, 0);
         EXPECT_EQ(d.leftMargin, 1440);
       }},
      {"checked list", DefaultDefinition(3), "CHECKED_LIST", 0,
       [](const CDPABDEFEXT& d) {
         // A checked list is a bullet list with an extra bit in the second flag word, so both
         // words have to be right.
         EXPECT_EQ(d.flags & kPabListFlags, kPabBullet);
         EXPECT_EQ(d.flags2 & kPab2ListBits, 0x0002);
       }},
      {"lower alpha list", DefaultDefinition(3), "LOWER_ALPHA_LIST", 0,
       [](const CDPABDEFEXT& d) {
         EXPECT_EQ(d.flags & kPabListFlags, kPabNumbered);
         EXPECT_EQ(d.flags2 & kPab2ListBits, 0x1802);
       }},
      {"left margin with the margin kind", DefaultDefinition(3), "LEFTMARGIN=1", 1,
       [](const CDPABDEFEXT& d) {
         EXPECT_EQ(d.leftMargin, 1440);
         EXPECT_EQ(d.firstLineLeftMargin, 1440);
         // With the margin kind the value is also stored as an offset, for the left margin and the
         // first line alike, and the offset bits are set.
         EXPECT_EQ(d.leftMarginOffset, 1440);
         EXPECT_EQ(d.firstLineOffset, 1440);
         EXPECT_EQ(d.flags2 & (kPab2LeftOffset | kPab2FirstOffset),
                   kPab2LeftOffset | kPab2FirstOffset);
         // The offset fields lie beyond the first 72 bytes, so the record has to grow or they
         // would not count as part of it.
         EXPECT_EQ(d.length, 84);
       }},
      {"left margin without the margin kind", DefaultDefinition(3), "LEFTMARGIN=2", 0,
       [](const CDPABDEFEXT& d) {
         EXPECT_EQ(d.leftMargin, 2880);
         // The first line keeps its own margin here, since only LEFTMARGIN was named and the
         // margin kind is 0.
         EXPECT_EQ(d.firstLineLeftMargin, 1440);
         EXPECT_EQ(d.length, 72);
       }},
      {"right percent 0", DefaultDefinition(3), "RightMarginPercent=0", 1,
       [](const CDPABDEFEXT& d) {
         EXPECT_EQ(d.rightMarginPercent, 100);
         EXPECT_EQ(d.flags2 & (kPab2RightPercent | kPab2RightOffset), kPab2RightPercent);
         EXPECT_EQ(d.length, 84);
       }},
      {"left percent sets the margins in twips", DefaultDefinition(3), "LEFTMARGINPERCENT=50",
       1,
       [](const CDPABDEFEXT& d) {
         // 50 percent comes out as half of 12024 twips. The next case asks for 6000 percent, which
         // is 721440 on that scale, and is held at 0xFFFF.
         EXPECT_EQ(d.leftMargin, 6012);
         EXPECT_EQ(d.firstLineLeftMargin, 6012);
         EXPECT_EQ(d.firstLinePercent, 50);
       }},
      {"left percent beyond the field", DefaultDefinition(3), "LEFTMARGINPERCENT=6000", 1,
       [](const CDPABDEFEXT& d) { EXPECT_EQ(d.leftMargin, 0xFFFF); }},
      {"shift below 0", DefaultDefinition(3), "ShiftLeftOffset=-2", 1,
       [](const CDPABDEFEXT& d) {
         // 1440 less 2880 would be negative; the fields are unsigned, so the result stops at 0 and
         // does not wrap to a huge margin.
         EXPECT_EQ(d.leftMargin, 0);
         EXPECT_EQ(d.firstLineLeftMargin, 0);
       }},
      {"list removed from a margin below the indentation",
       [] {
         // The lambda is called on the spot to build the target inside the table. Its margin of
         // 100 is less than the 360 to be taken off, so the result has to stop at 0.
         CDPABDEFEXT d = Bulleted();
         d.leftMargin = d.firstLineLeftMargin = 100;
         return d;
       }(),
       "-BULLET", 1,
       [](const CDPABDEFEXT& d) {
         EXPECT_EQ(d.leftMargin, 0);
         EXPECT_EQ(d.firstLineLeftMargin, 0);
       }},
      {"offset shift from an unset offset", [] {
         CDPABDEFEXT d = DefaultDefinition(3, 84);
         d.flags2 = kPab2LeftOffset | kPab2LeftDefault;
         return d;
       }(),
       "ShiftLeftOffset=0.5", 1,
       [](const CDPABDEFEXT& d) {
         // The shift of 720 is added to a base of 1440. The default bit goes, because the offset
         // now has a value of its own.
         EXPECT_EQ(d.leftMarginOffset, 2160);
         EXPECT_EQ(d.flags2 & kPab2LeftDefault, 0);
       }},
      {"spacing, tabs and justification", DefaultDefinition(3),
       "Above=DOUBLE Tabs='R1,C2' Justify=center", 0,
       [](const CDPABDEFEXT& d) {
         EXPECT_EQ(d.spacingAbove, 2);
         EXPECT_EQ(d.tabCount, 2);
         EXPECT_EQ(d.tabs[1], 2880);
         // R is 1 in the lowest two bits for tab 0, and C is 3 in the next two for tab 1.
         EXPECT_EQ(d.tabTypes, 0x1u | 0x3u << 2);
         EXPECT_EQ(d.justification, 3);
       }},
      {"flags replaced, then added and removed", [] {
         CDPABDEFEXT d = DefaultDefinition(3);
         d.flags = kPabHideRead | kPabHidePrint;
         return d;
       }(),
       "+KEEP_WITH_NEXT -HIDE_PRINT", 0,
       [](const CDPABDEFEXT& d) {
         // Additions and removals work on the target's existing flags, so kPabHideRead survives,
         // and kPabChanged is set as well. Flags given outright, as in the next case, replace the
         // whole word and leave no kPabChanged.
         EXPECT_EQ(d.flags, kPabHideRead | kPabKeepWithNext | kPabChanged);
       }},
      {"flag words given outright", Bulleted(), "HIDE_EDIT", 0,
       [](const CDPABDEFEXT& d) { EXPECT_EQ(d.flags, kPabHideEdit); }},
      {"third flag word added", DefaultDefinition(3), "+HIDE_MOBILE", 0,
       [](const CDPABDEFEXT& d) {
         // A third flag word does not come alone: the length grows to 92, extensionFlags says that
         // the word is there, and a bit in flags2 points to the extension. These have to change
         // together.
         EXPECT_EQ(d.flags3, 0x2u);
         EXPECT_EQ(d.length, 92);
         EXPECT_EQ(d.extensionFlags, kPabExtensionHasFlags3);
         EXPECT_EQ(d.flags2 & kPab2MoreFlags, kPab2MoreFlags);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(Applied(c.target, c.style, c.margin_kind));
  }
}

// The style names nothing in the third flag word. The value 4 and the longer record come from the
// imported argument alone.
TEST(ApplyPabChangesTest, ImportedDefinitionsCarryTheThirdFlagWord) {
  const CDPABDEFEXT d = Applied(DefaultDefinition(3), "Justify=right", 0, 1);
  EXPECT_EQ(d.length, 92);
  EXPECT_EQ(d.flags3, 4u);
  EXPECT_EQ(d.extensionFlags, kPabExtensionHasFlags3);
  EXPECT_EQ(d.flags2 & kPab2MoreFlags, kPab2MoreFlags);
}

// A change may be applied to many paragraphs, so applying it must leave nothing behind. The list
// indentation is worked out for each target through the shift marks; if those stayed set, the next
// target would be shifted by them too.
TEST(ApplyPabChangesTest, OneChangeGivesEveryTargetTheSameResult) {
  for (const char* style : {"LEFTMARGIN=1 BULLET", "BULLET", "LEFTMARGINPERCENT=20 -HIDE_READ"}) {
    SCOPED_TRACE(style);
    RTParagraphChange c = Parse(style);
    CDPABDEFEXT first = DefaultDefinition(3);
    CDPABDEFEXT second = DefaultDefinition(4);
    ApplyPabChanges(&first, &c, 0, 1, 0);
    ApplyPabChanges(&second, &c, 0, 1, 0);
    // The ids differ by design. Making them equal allows one comparison of the whole structures,
    // including bytes beyond the record's length.
    second.id = first.id;
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
    // The list indentation marks were for one call only.
    EXPECT_EQ(c.given[0][kGivenShiftLeftOffset], 0u);
    EXPECT_EQ(c.given[0][kGivenShiftLeftPercent], 0u);
  }
}

// ---------------------------------------------------------------------------
// Compared and matched.

TEST(PabsAreEqualTest, OnlyIdsMayDiffer) {
  CDPABDEFEXT a = DefaultDefinition(3);
  CDPABDEFEXT b = DefaultDefinition(9);
  EXPECT_EQ(PabsAreEqual(&a, &b, 1, 1), 1);
  b.rightMargin = 10;
  EXPECT_EQ(PabsAreEqual(&a, &b, 1, 1), 0);
  // The attributes are the same, but a length of 84 against 72 is enough to make two definitions
  // unequal.
  b = DefaultDefinition(9, 84);
  EXPECT_EQ(PabsAreEqual(&a, &b, 1, 1), 0);
  // Bytes beyond the record's length do not count.
  b = DefaultDefinition(9);
  b.flags3 = 7;
  EXPECT_EQ(PabsAreEqual(&a, &b, 1, 1), 1);
  b = DefaultDefinition(9);
  b.tabCount = 1;
  EXPECT_EQ(PabsAreEqual(&a, &b, 1, 1), 0);
  // With the last argument 0 the difference in tab count is ignored.
  EXPECT_EQ(PabsAreEqual(&a, &b, 1, 0), 1);
  // Once the tab count is back at 0, the two definitions differ only by id, so the 0 expected
  // below is due to kPabHideIf being set in both.
  a.flags = b.flags = kPabHideIf;
  b.tabCount = 0;
  EXPECT_EQ(PabsAreEqual(&a, &b, 1, 1), 0);
}

// The marks of a parsed pattern decide what is compared. The centred definition has a left margin
// of 5000 that a pattern for justification alone must ignore.
TEST(PabMatchesMaskTest, OnlyGivenAttributesAreCompared) {
  struct Case {
    const char* pattern;
    CDPABDEFEXT definition;
    int matches;
  };
  CDPABDEFEXT centred = DefaultDefinition(3);
  centred.justification = 3;
  centred.leftMargin = 5000;
  CDPABDEFEXT centred_list = Bulleted();
  centred_list.justification = 3;
  CDPABDEFEXT tabs = DefaultDefinition(3);
  tabs.tabCount = 2;
  tabs.tabs[0] = 1440;
  tabs.tabs[1] = 2880;
  // 0x4 is R on tab 1 and L on tab 0, the types of the pattern L1,R2. The pattern L1,L2 has the
  // same positions and must fail on the type alone.
  tabs.tabTypes = 0x4;
  // A removed type matches a paragraph that lacks it, so -BULLET matches a numbered one.
  // -LIST_TYPE still matches a bulleted one. A margin in percent does not match a pattern for an
  // offset, whatever the numbers are.
  const Case cases[] = {
      {"Justify=CENTER", centred, 1},
      {"Justify=CENTER", centred_list, 1},
      {"Justify=CENTER", DefaultDefinition(3), 0},
      {"Justify=CENTER LEFTMARGIN=1", centred, 0},
      {"BULLET", Bulleted(), 1},
      {"BULLET", Numbered(), 0},
      {"LIST_TYPE", Numbered(), 1},
      {"-BULLET", Numbered(), 1},
      {"-BULLET", Bulleted(), 0},
      {"-LIST_TYPE", Bulleted(), 1},
      {"Tabs='L1,R2'", tabs, 1},
      {"Tabs='L1,L2'", tabs, 0},
      {"TabInterval=0.5", DefaultDefinition(3), 1},
      {"TabInterval=0.5", tabs, 0},
      {"LEFTMARGINPERCENT=10", PercentLeft(10), 1},
      {"LEFTMARGINPERCENT=11", PercentLeft(10), 0},
      {"LEFTMARGINOFFSET=1", PercentLeft(10), 0},
      {"NO_FLAGS", DefaultDefinition(3), 1},
      {"NO_FLAGS", Bulleted(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const RTParagraphChange p = Parse(c.pattern);
    EXPECT_EQ(PabMatchesMask(&c.definition, &p, 0), c.matches);
  }
}

// ---------------------------------------------------------------------------
// Described.

std::string Describe(const CDPABDEFEXT& d, int brief, WORD property = 0) {
  // The text is written to a local buffer and copied into the returned string before the buffer
  // goes away. A property of 0 asks for the style string; other values ask for the tag or the list
  // style.
  char out[kPabDescriptionSize];
  return DescribePab(&d, out, brief, property);
}

// The full form writes out margins, spacing, tabs and justification even at their defaults, while
// the brief form leaves default values out. A null full text means that only the brief form is
// checked.
TEST(DescribePabTest, StyleStringsFullAndBrief) {
  struct Case {
    const char* name;
    CDPABDEFEXT definition;
    const char* full;
    const char* brief;
  };
  CDPABDEFEXT hidden_web = DefaultDefinition(1);
  hidden_web.flags2 = 0x0001;
  CDPABDEFEXT web_offset = DefaultDefinition(1);
  // 0x0005 is the hide-from-web bit with the left offset bit. NO_FLAGS is left out when
  // hide-from-web stands alone in the second flag word, but it is written here and for right to
  // left.
  web_offset.flags2 = 0x0005;
  CDPABDEFEXT rtl = DefaultDefinition(1);
  rtl.flags2 = 0x4000;
  CDPABDEFEXT styled = DefaultDefinition(1, 84);
  // Each margin uses a different form. With kPabBullet below, 0x0800 makes the list a circle list,
  // which is why the text says Circle_List and not Bullet.
  styled.flags2 = kPab2LeftOffset | kPab2RightPercent | kPab2FirstPercent | 0x0800;
  styled.leftMarginOffset = 2160;
  styled.rightMarginPercent = 25;
  styled.firstLinePercent = 3;
  styled.spacingAbove = 2;
  styled.lineSpacing = 1;
  styled.tabCount = 3;
  styled.tabs[0] = 1440;
  styled.tabs[1] = 3600;
  // A negative stop keeps its sign in the text: -720 twips is written as -0.50.
  styled.tabs[2] = -720;
  styled.tabTypes = 0x1u << 2 | 0x3u << 4;
  // 7 is none of the values that parsing yields, and it is described as NONE, which reads back as
  // 4.
  styled.justification = 7;
  styled.flags = kPabBullet | kPabKeepWithNext | kPabHidePreviewRead | kPabHideNotes;
  CDPABDEFEXT interval = DefaultDefinition(1);
  interval.tabs[0] = 0;
  const Case cases[] = {
      {"default", DefaultDefinition(1),
       "LeftMargin=\"1.00\" RightMargin=\"0.00\" LeftMarginFirst=\"1.00\" Above=\"SINGLE\" "
       "Below=\"SINGLE\" InterLine=\"SINGLE\" TabInterval=\"0.50\" Justify=\"LEFT\" NO_FLAGS",
       "NO_FLAGS"},
      {"hidden from the web only", hidden_web,
       "LeftMargin=\"1.00\" RightMargin=\"0.00\" LeftMarginFirst=\"1.00\" Above=\"SINGLE\" "
       "Below=\"SINGLE\" InterLine=\"SINGLE\" TabInterval=\"0.50\" Justify=\"LEFT\" HIDE_WEB",
       "HIDE_WEB"},
      {"hidden from the web with an offset bit", web_offset, nullptr, "NO_FLAGS HIDE_WEB"},
      {"right to left", rtl, nullptr, "NO_FLAGS RTL"},
      {"styled", styled,
       "LeftMarginOffset=\"1.50\" RightMarginPercent=\"25%\" FirstLeftMarginPercent=\"3%\" "
       "Above=\"DOUBLE\" Below=\"SINGLE\" InterLine=\"1.5\" Tabs=\"L1.00;R2.50;C-0.50\" "
       "Justify=\"NONE\" KEEP_WITH_NEXT HIDE_PREVIEW_READ Circle_List HIDE_NOTES",
       "LeftMarginOffset=\"1.50\" RightMarginPercent=\"25%\" FirstLeftMarginPercent=\"3%\" "
       "Above=\"DOUBLE\" InterLine=\"1.5\" Tabs=\"L1.00;R2.50;C-0.50\" Justify=\"NONE\" "
       "KEEP_WITH_NEXT HIDE_PREVIEW_READ Circle_List HIDE_NOTES"},
      {"no tab interval", interval, nullptr, "NO_FLAGS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.full != nullptr) {
      EXPECT_EQ(Describe(c.definition, 0), c.full);
    }
    EXPECT_EQ(Describe(c.definition, 1), c.brief);
  }
  // With no stored interval the full form falls back to 0.5 with one decimal, whereas a stored 720
  // is written as 0.50. The brief form leaves it out.
  EXPECT_NE(Describe(interval, 0).find("TabInterval=\"0.5\" "), std::string::npos);
}

TEST(DescribePabTest, ParagraphTagsAndListStyles) {
  struct Case {
    WORD flags;
    WORD flags2;
    const char* tag;
    const char* list;
    const char* word;
  };
  // The bits in flags2 have to be read together with the list flag: 0x1000 under a bullet is a
  // square, while 0x1002 under a numbered list is lower roman. For the alpha lists 0x0002 marks
  // lower case, 0x1802 against 0x1800.
  const Case cases[] = {
      {0, 0, "p", "", nullptr},
      {kPabBullet, 0, "ul", "disc", "Bullet"},
      {kPabBullet, 0x0002, "ul", "checked", "Checked_List"},
      {kPabBullet, 0x0800, "ul", "circle", "Circle_List"},
      {kPabBullet, 0x1000, "ul", "square", "Square_List"},
      {kPabBullet, 0x2000, "ul", "unchecked", "Unchecked_List"},
      {kPabNumbered, 0, "ol", "decimal", "Numbered_List"},
      {kPabNumbered, 0x1802, "ol", "lower-alpha", "Lower_Alpha_List"},
      {kPabNumbered, 0x1002, "ol", "lower-roman", "Lower_Roman_List"},
      {kPabNumbered, 0x1800, "ol", "upper-alpha", "Upper_Alpha_List"},
      {kPabNumbered, 0x0802, "ol", "upper-roman", "Upper_Roman_List"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag + std::string(" ") + c.list);
    CDPABDEFEXT d = DefaultDefinition(1);
    d.flags = c.flags;
    d.flags2 = c.flags2;
    EXPECT_EQ(Describe(d, 0, kDescribeParagraphType), c.tag);
    EXPECT_EQ(Describe(d, 0, kDescribeListType), c.list);
    // A plain paragraph has no list word, so there is nothing to read back.
    if (c.word != nullptr) {
      EXPECT_EQ(Describe(d, 1), c.word);
      // The word reads back as the same list type.
      const RTParagraphChange p = Parse(c.word);
      CDPABDEFEXT back = DefaultDefinition(1);
      ApplyPabChanges(&back, const_cast<RTParagraphChange*>(&p), 0, 0, 0);
      EXPECT_EQ(back.flags & kPabListFlags, c.flags);
      EXPECT_EQ(back.flags2 & kPab2ListBits, c.flags2);
    }
  }
}

// What a description says: the parse of its text (definition, marks, list
// and flag words). Two descriptions that say the same parse the same.
std::string Meaning(const std::string& text) {
  const RTParagraphChange p = Parse(text.c_str());
  // The definition is taken as raw bytes with an explicit length, because zero bytes inside it
  // would end an ordinary C string.
  std::string out(reinterpret_cast<const char*>(&p.definition[0]), sizeof p.definition[0]);
  out.append(reinterpret_cast<const char*>(p.given[0]), sizeof p.given[0]);
  // The words are widened to one type so that they can share a list. The comma after each number
  // keeps neighbours apart: without it 1 and 23 would look like 12 and 3.
  for (DWORD w : {DWORD{p.listTypesAdd[0]}, DWORD{p.listTypesRemove[0]}, DWORD{p.flagsAdd},
                  DWORD{p.flagsRemove}, DWORD{p.flags2Add}, DWORD{p.flags2Remove}}) {
    out += std::to_string(w) + ",";
  }
  return out;
}

// A description read back and applied to a default paragraph is described
// alike (hide-from-web and right-to-left included).
TEST(DescribePabTest, DescriptionsReadBackAsTheSameDefinition) {
  std::vector<CDPABDEFEXT> definitions;
  for (WORD f2 : {0x0000, 0x0001, 0x0005, 0x4000, 0x4001, 0x0041}) {
    CDPABDEFEXT d = DefaultDefinition(2, 84);
    d.flags2 = f2;
    // 500 twips is no round number of hundredths of an inch: it is written as 0.35, which is 504
    // when read back, and 504 is written as 0.35 again. Descriptions are therefore compared, not
    // the definitions. The offset counts only where 0x0040 is set, in the last value.
    d.rightMarginOffset = 500;
    definitions.push_back(d);
  }
  CDPABDEFEXT styled = DefaultDefinition(2, 84);
  styled.flags = kPabHideRead | kPabDisplayRight | kPabNumbered;
  styled.flags2 = 0x1802 | kPab2FirstOffset;
  styled.firstLineOffset = 100;
  styled.tabCount = 2;
  styled.tabs[0] = 1000;
  styled.tabs[1] = 2000;
  styled.tabTypes = 0x2u << 2;
  definitions.push_back(styled);
  for (const CDPABDEFEXT& d : definitions) {
    const std::string text = Describe(d, 0);
    SCOPED_TRACE(text);
    RTParagraphChange p = Parse(text.c_str());
    CDPABDEFEXT back = DefaultDefinition(1);
    ApplyPabChanges(&back, &p, 0, 0, 0);
    EXPECT_EQ(Meaning(Describe(back, 0)), Meaning(text));
    // The bits are checked directly too. A description that left out both words would lose them in
    // the same way twice, and the comparison of meanings alone would still pass.
    EXPECT_EQ(back.flags2 & (kPab2HideWeb | kPab2RightToLeft),
              d.flags2 & (kPab2HideWeb | kPab2RightToLeft));
  }
}

// ---------------------------------------------------------------------------
// The default paragraph and the highest id of an item.

class DefaultParagraphTest : public RecordsTest {
 protected:
  // The base class goes first, since the context is initialised with the session and item it
  // provides.
  void SetUp() override {
    RecordsTest::SetUp();
    ctx_ = std::make_unique<RTActionContext>();
    InitActionContext(ctx_.get(), session_, item_);
  }
  void TearDown() override {
    // The context goes before the base class tears down the session and item it was initialised
    // with.
    ctx_.reset();
    RecordsTest::TearDown();
  }
  // The right margin serves as a label: several records share an id, and the margin shows which of
  // them was found.
  static CDPABDEFEXT Def(WORD id, WORD right) {
    CDPABDEFEXT d = DefaultDefinition(id);
    d.rightMargin = right;
    return d;
  }
  std::unique_ptr<RTActionContext> ctx_;
};

TEST_F(DefaultParagraphTest, SearchesFindTheDefinitionTheModeAsksFor) {
  // Records: def 2 (right 10), ref, def 5 (20), def 5 (30), text, def 3 (40), def 5 (50).
  HostList list({DefinitionRecord(Def(2, 10)), ReferenceRecord(2), DefinitionRecord(Def(5, 20)),
                 DefinitionRecord(Def(5, 30)), TextRecord("x"), DefinitionRecord(Def(3, 40)),
                 DefinitionRecord(Def(5, 50))});
  list.Attach(item_);
  struct Case {
    const char* name;
    WORD id;
    WORD mode;
    int current;  // index of the current record, -1 none
    WORD right;
    WORD found_id;
  };
  // Without the first-match bit a search runs on to the end of its direction. Forward for id 5 it
  // ends at 50, and backward it ends at 20. A search from the current record includes that record,
  // which is how id 3 is found at index 5. When backward has a first match, forward is skipped, or
  // 50 would replace 30.
  const Case cases[] = {
      {"any id forward: the highest, ties to the later", kAnyParagraphId, kPabSearchForward, -1,
       50, 5},
      {"any id forward, first match", kAnyParagraphId, kPabSearchForward | kPabSearchFirstMatch,
       -1, 10, 2},
      {"id backward from the current record, first match", 5,
       kPabSearchBackward | kPabSearchFromCurrent | kPabSearchFirstMatch, 4, 30, 5},
      {"id backward from the current record itself", 3,
       kPabSearchBackward | kPabSearchFromCurrent | kPabSearchFirstMatch, 5, 40, 3},
      {"id backward from the end: the earliest", 5, kPabSearchBackward, -1, 20, 5},
      {"id forward from the current record", 5, kPabSearchForward | kPabSearchFromCurrent, 4,
       50, 5},
      {"backward found, forward skipped", 5,
       kPabSearchBackward | kPabSearchForward | kPabSearchFromCurrent | kPabSearchFirstMatch, 4,
       30, 5},
      {"id not present", 7, kPabSearchForward | kPabSearchBackward, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null current record goes with the searches that start from an end of the list.
    ctx_->currentNode = c.current >= 0 ? list.node(static_cast<std::size_t>(c.current)) : nullptr;
    // An id that is not found is no error: for id 7 the status is still NOERROR, and the default
    // template with id 0 is left in the context.
    EXPECT_EQ(InitDefaultParagraph(c.id, c.mode, ctx_.get()), NOERROR);
    // The requested id is kept apart from the id found, so a caller can see that 7 was asked for
    // although the template has id 0.
    EXPECT_EQ(ctx_->requestedParagraphId, c.id);
    EXPECT_EQ(ctx_->paragraphDefinition.rightMargin, c.right);
    EXPECT_EQ(ctx_->paragraphDefinition.id, c.found_id);
  }
}

TEST_F(DefaultParagraphTest, DefaultTemplateWithoutDefinitions) {
  // The reference to paragraph 4 is not a definition, so the search must end with the default
  // template and not take up that id.
  HostList list({TextRecord("a"), ReferenceRecord(4)});
  list.Attach(item_);
  // A template left from an earlier search keeps nothing of it.
  ctx_->paragraphDefinition.flags2 = kPab2HideWeb;
  ctx_->paragraphDefinition.length = 92;
  ctx_->paragraphDefinition.flags3 = 2;
  EXPECT_EQ(InitDefaultParagraph(kAnyParagraphId, kPabSearchForward, ctx_.get()), NOERROR);
  const CDPABDEFEXT expected = DefaultDefinition(0, 72);
  // The whole structure is compared, beyond the 72 bytes in use, so an old flags3 left past the
  // end would show up.
  EXPECT_EQ(std::memcmp(&ctx_->paragraphDefinition, &expected, sizeof expected), 0);
}

TEST_F(DefaultParagraphTest, HighestIdIsRaisedNeverLowered) {
  // The highest id is neither first nor last among the definitions, so the whole list has to be
  // looked at. The reference to 40 does not count, or the result would be 40.
  HostList list({DefinitionRecord(Def(2, 0)), DefinitionRecord(Def(9, 0)),
                 DefinitionRecord(Def(4, 0)), ReferenceRecord(40)});
  list.Attach(item_);
  ctx_->maxParagraphId = 3;
  UpdateMaxParagraphId(ctx_.get());
  EXPECT_EQ(ctx_->maxParagraphId, 9);
  // The context already holds a higher id than the item's 9, and it must stay at 12.
  ctx_->maxParagraphId = 12;
  UpdateMaxParagraphId(ctx_.get());
  EXPECT_EQ(ctx_->maxParagraphId, 12);
}

}  // namespace
}  // namespace qv::records_test
