// Chunk definitions parsed into levels, their refusals (no level left
// behind: the leak check of the sanitized build watches), the target-type
// names, and the text match modes of the named-element search.
#include "builders/chunkdef.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"

namespace qv {
namespace {

// One index entry as the parser keeps it. A last of 0 marks a single number, so "2,4" gives {2, 0}
// and {4, 0}, while "5-7" gives {5, 7}.
struct Entry {
  DWORD first;
  DWORD last;
  bool operator==(const Entry& o) const { return first == o.first && last == o.last; }
};

// What one parsed level must hold. The last two members have defaults, so a case without a
// qualifier can stop after its entries.
struct Level {
  WORD scope;
  WORD type;
  std::vector<Entry> entries;  // empty: count 0, every occurrence
  WORD kind = kQualifierNone;
  const char* text = nullptr;  // the qualifier text, or null
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Entry. A
// failed comparison then shows 5/7 instead of raw bytes.
void PrintTo(const Entry& e, std::ostream* os) { *os << e.first << "/" << e.last; }

// GoogleTest builds a new fixture for each test, so a session is shared by the definitions within
// one test but not between tests.
class ChunkDefinition : public ::testing::Test {
 protected:
  std::unique_ptr<LSXLsiSession> session_ = std::make_unique<LSXLsiSession>();
};

TEST_F(ChunkDefinition, Parses) {
  struct Case {
    std::string definition;
    std::vector<Level> levels;
    // Expected value of the parser's last argument. In these cases it is 1 when the last level has
    // the Contains scope and one entry that is not an ascending range: "Table 2" gives 1, "Table
    // 2,4" and "Inside Table 2" give 0, and the reversed "Table 3-2" gives 1.
    int single;
  } cases[] = {
      {"Table 1; Row 2-3",
       {{kScopeContains, kTargetTable, {{1, 0}}}, {kScopeContains, kTargetRow, {{2, 3}}}},
       0},
      {"Table 2", {{kScopeContains, kTargetTable, {{2, 0}}}}, 1},
      {"Table 2,4", {{kScopeContains, kTargetTable, {{2, 0}, {4, 0}}}}, 0},
      {"Inside Table 2", {{kScopeInside, kTargetTable, {{2, 0}}}}, 0},
      {"Everything", {{kScopeEverything, kTargetEverything, {}}}, 0},
      {"Inside Table", {{kScopeInside, kTargetTable, {{1, 0}}}}, 0},
      {"Section 'Summary' 2",
       {{kScopeContains, kTargetSection, {{2, 0}}, kQualifierText, "Summary"}},
       1},
      {"Section Name 'Intro'",
       {{kScopeContains, kTargetSection, {{1, 0}}, kQualifierName, "Intro"}},
       1},
      {"Section Name 3", {{kScopeContains, kTargetSection, {{3, 0}}}}, 1},
      {"Table 1,3,5-7", {{kScopeContains, kTargetTable, {{1, 0}, {3, 0}, {5, 7}}}}, 0},
      {"Table *", {{kScopeContains, kTargetTable, {}}}, 0},
      {"Starts With Table 1", {{kScopeStart, kTargetTable, {{1, 0}}}}, 0},
      {"Ends With Table 1", {{kScopeEnd, kTargetTable, {{1, 0}}}}, 0},
      {"GraphicHotspot 1", {{kScopeContains, kTargetGraphicHotspot, {{1, 0}}}}, 1},
      {"Graphic 1", {{kScopeContains, kTargetGraphic, {{1, 0}}}}, 1},
      {"HorizontalRule 1", {{kScopeContains, kTargetHorizontalRule, {{1, 0}}}}, 1},
      {"ImageHotspot 2", {{kScopeContains, kTargetGraphicHotspot, {{2, 0}}}}, 1},
      {"LayoutRegion 1", {{kScopeContains, kTargetLayoutRegion, {{1, 0}}}}, 1},
      {"TextParagraph 4", {{kScopeContains, kTargetTextParagraph, {{4, 0}}}}, 1},
      {"paragraphlist 2", {{kScopeContains, kTargetParagraphList, {{2, 0}}}}, 1},
      {"Table 1;;; Column 2;",
       {{kScopeContains, kTargetTable, {{1, 0}}}, {kScopeContains, kTargetColumn, {{2, 0}}}},
       1},
      {"Table 3; Row 2; Column 1",
       {{kScopeContains, kTargetTable, {{3, 0}}},
        {kScopeContains, kTargetRow, {{2, 0}}},
        {kScopeContains, kTargetColumn, {{1, 0}}}},
       1},
      // A quoted qualifier keeps its case and may hold blanks and commas.
      {"Text \"Hello, World\" 1",
       {{kScopeContains, kTargetText, {{1, 0}}, kQualifierText, "Hello, World"}},
       1},
      {"Field Starts |Sub| 2",
       {{kScopeContains, kTargetField, {{2, 0}}, kQualifierStarts, "Sub"}},
       1},
      {"Table 3-2", {{kScopeContains, kTargetTable, {{3, 2}}}}, 1},
      {"Before Button 4294967295", {{kScopeBefore, kTargetButton, {{4294967295u, 0}}}}, 0},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a parser that left the value unwritten would fail the comparison
    // below.
    int single = -1;
    chunkdef_info* chain = ParseChunkDefinition(session_.get(), nullptr, c.definition.c_str(),
                                                &single);
    ASSERT_NE(chain, nullptr) << c.definition;
    EXPECT_EQ(single, c.single) << c.definition;
    // The walk uses a second pointer because the head is still needed to free the chain.
    const chunkdef_info* level = chain;
    for (const Level& want : c.levels) {
      ASSERT_NE(level, nullptr) << c.definition;
      EXPECT_EQ(level->scope, want.scope) << c.definition;
      EXPECT_EQ(level->targetType, want.type) << c.definition;
      std::vector<Entry> entries;
      // first and last are parallel arrays of count elements. A count of 0, as for "Table *",
      // leaves the vector empty and so equals the {} of the case.
      for (DWORD i = 0; i < level->count; ++i) entries.push_back({level->first[i], level->last[i]});
      EXPECT_EQ(entries, want.entries) << c.definition;
      EXPECT_EQ(level->qualifierKind, want.kind) << c.definition;
      // Without a quoted qualifier both the text and the quoted flag must be unset. "Section Name
      // 3" is such a case: the 3 is read as the index, not as a name.
      if (want.text == nullptr) {
        EXPECT_EQ(level->qualifierText, nullptr) << c.definition;
        EXPECT_EQ(level->quoted, 0u) << c.definition;
      } else {
        ASSERT_NE(level->qualifierText, nullptr) << c.definition;
        EXPECT_STREQ(level->qualifierText, want.text) << c.definition;
        EXPECT_EQ(level->quoted, 1u) << c.definition;
      }
      // A parsed level must start with its counter at zero and no walk link, whatever the
      // definition says.
      EXPECT_EQ(level->targetCounter, 0u);
      EXPECT_EQ(level->walkNext, nullptr);
      level = level->next;
    }
    // Catches surplus levels, for example if the empty parts of "Table 1;;; Column 2;" each
    // produced one.
    EXPECT_EQ(level, nullptr) << c.definition << ": more levels than expected";
    FreeChunkDefinitions(chain);
  }
}

// Several texts sit right beside an accepted one: "Table" alone fails where "Inside Table" parses,
// blanks after the last semicolon fail where a bare trailing semicolon does not, and 4294967296 is
// one more than a DWORD holds. A Row also fails when a Paragraph level stands between it and the
// table.
TEST_F(ChunkDefinition, Refuses) {
  std::string entries_100 = "Table 1";
  // Gives "Table 1,2,3" and so on up to 100, which is exactly 100 entries. The string after it
  // adds the one entry too many.
  for (int i = 2; i <= 100; ++i) entries_100 += "," + std::to_string(i);
  const std::string entries_101 = entries_100 + ",101";
  const std::string long_text = "Table 1; Section '" + std::string(4200, 'x') + "'";
  // The last two pointers refer to the buffers of the strings above, so those strings must not
  // change before the loop is done.
  const char* refused[] = {
      "",
      ";;",
      "Table",
      "HR 1",
      "Row 1",
      "Column 2",
      "Table 1; Paragraph 2; Row 1",
      "Inside Table 1; Row 1",
      "Table 1;   ",
      "Table 1; Widget 2",
      "   ",
      "Table 4294967296",
      "Table 1-4294967296",
      "Section 'Intro'; Table",
      entries_101.c_str(),
      long_text.c_str(),
  };
  for (const char* text : refused) {
    // Starting from -1 proves that a refusal writes 0 itself instead of leaving the caller's value
    // alone.
    int single = -1;
    EXPECT_EQ(ParseChunkDefinition(session_.get(), nullptr, text, &single), nullptr)
        << std::string(text).substr(0, 60);
    EXPECT_EQ(single, 0);
  }
  // A null text and a null session are refused like a bad definition. Passing null for the last
  // argument is allowed too.
  EXPECT_EQ(ParseChunkDefinition(session_.get(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ParseChunkDefinition(nullptr, nullptr, "Table 1", nullptr), nullptr);

  // The limits themselves are accepted.
  chunkdef_info* chain = ParseChunkDefinition(session_.get(), nullptr, entries_100.c_str(), nullptr);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->count, 100u);
  // Index 99 is the last of the 100 entries, so this shows that the list was kept to its end.
  EXPECT_EQ(chain->first[99], 100u);
  FreeChunkDefinitions(chain);
  // "Table 1" has 7 characters, so the padding brings the text to exactly the maximum length.
  // Blanks after the index are accepted, which leaves the length as the only reason for the
  // refusal one blank later.
  std::string longest = "Table 1" + std::string(kChunkDefinitionMaxLength - 7, ' ');
  chain = ParseChunkDefinition(session_.get(), nullptr, longest.c_str(), nullptr);
  ASSERT_NE(chain, nullptr);
  FreeChunkDefinitions(chain);
  longest += " ";
  EXPECT_EQ(ParseChunkDefinition(session_.get(), nullptr, longest.c_str(), nullptr), nullptr);
  // Freeing null must do nothing, since the tests below free the result of a refused parse without
  // checking it.
  FreeChunkDefinitions(nullptr);
}

// Row and Column as the first part follow the level an enclosing chunk's
// definition ends with.
TEST_F(ChunkDefinition, SubDefinitionsFollowTheParentLevel) {
  struct Case {
    const char* parent;
    const char* sub;
    // The parent's scope counts as well as its type: "Table 2" allows a Row, "Inside Table 2" does
    // not. The last case shows that a Table needs no table level before it.
    bool accepted;
  } cases[] = {
      {"Table 2", "Row 1", true},         {"Table 2; Row 1", "Column 3", true},
      {"Table 2; Column 1", "Row 2", true}, {"Inside Table 2", "Row 1", false},
      {"Section 1", "Row 1", false},      {"Section 1", "Table 1", true},
  };
  for (const Case& c : cases) {
    chunkdef_info* parent = ParseChunkDefinition(session_.get(), nullptr, c.parent, nullptr);
    ASSERT_NE(parent, nullptr) << c.parent;
    // The parser is given the parent's last level, not its head. For "Table 2; Row 1" that is the
    // Row level, which must still allow a Column.
    const chunkdef_info* last = parent;
    while (last->next != nullptr) last = last->next;
    chunkdef_info* sub = ParseChunkDefinition(session_.get(), last, c.sub, nullptr);
    EXPECT_EQ(sub != nullptr, c.accepted) << c.parent << " / " << c.sub;
    // The two chains are freed separately, so a sub-definition must not link to or own the
    // parent's levels.
    FreeChunkDefinitions(sub);
    FreeChunkDefinitions(parent);
  }
}

TEST(TargetTypeNames, OneNamePerCode) {
  EXPECT_STREQ(kTargetTypeNames[kTargetEverything], "Everything");
  EXPECT_STREQ(kTargetTypeNames[kTargetHorizontalRule], "HR");
  EXPECT_STREQ(kTargetTypeNames[kTargetIgnored], "Ignored");
  EXPECT_STREQ(kTargetTypeNames[kTargetLayoutRegion], "LayoutRegion");
  EXPECT_STREQ(kTargetTypeNames[kTargetGraphicHotspot], "GraphicHotspot");
  EXPECT_STREQ(kTargetTypeNames[kTargetRTField], "RTField");
  // Each display name parses back to its own code, except those whose
  // parser word differs (HR, Ignored) or that need a table level (Row,
  // Column).
  LSXLsiSession session;
  for (WORD code = 0; code < kTargetTypeCount; ++code) {
    ASSERT_NE(kTargetTypeNames[code], nullptr);
    const std::string name = kTargetTypeNames[code];
    // Everything is written without an index. Other names get one, as in "Table 1", because a bare
    // type name is refused.
    const std::string definition = code == kTargetEverything ? name : name + " 1";
    chunkdef_info* chain = ParseChunkDefinition(&session, nullptr, definition.c_str(), nullptr);
    // HR is refused because the parser's word is HorizontalRule. Row and Column are refused
    // because no parent level is passed here.
    if (code == kTargetHorizontalRule || code == kTargetRow || code == kTargetColumn) {
      EXPECT_EQ(chain, nullptr) << name;
    } else {
      ASSERT_NE(chain, nullptr) << name;
      EXPECT_EQ(chain->targetType, code) << name;
    }
    FreeChunkDefinitions(chain);
  }
}

// Going by the cases, mode 1 wants the whole text, 2 its start, 3 its end and 4 any place, while 0
// and 5 match without looking and report length 0. An empty search matches any text in modes 2 and
// 4, but only an empty text in modes 1 and 3.
TEST(TextMatchesMode, Modes) {
  struct Case {
    std::string text;
    std::string search;
    int mode;
    int matches;
    WORD length;
  } cases[] = {
      {"Summary", "Summary", 1, 1, 7},  {"Summary", "summ", 1, 0, 4},
      {"Summary", "summ", 2, 1, 4},     {"Summary", "mary", 2, 0, 4},
      {"Summary", "mary", 3, 1, 4},     {"Summary", "summ", 3, 0, 4},
      {"Summary", "mm", 4, 1, 2},       {"Summary", "xyz", 4, 0, 3},
      {"Summary", "xyz", 0, 1, 0},      {"Summary", "xyz", 5, 1, 0},
      {"", "", 1, 1, 0},                {"Summary", "", 1, 0, 0},
      {"", "", 2, 1, 0},                {"Summary", "", 2, 1, 0},
      {"", "", 3, 1, 0},                {"Summary", "", 3, 0, 0},
      {"", "", 4, 1, 0},                {"Summary", "", 4, 1, 0},
      {"", "x", 4, 0, 0},               {"", "x", 1, 0, 0},
      {"a summary", "summary", 3, 1, 7}, {"summary a", "summary", 2, 1, 7},
  };
  for (const Case& c : cases) {
    // No case expects this value, so the length must be written on a failed match too: "xyz" is
    // not in "Summary", yet 3 is reported.
    WORD length = 0xBEEF;
    const int m = TextMatchesMode(c.text.data(), static_cast<WORD>(c.text.size()),
                                  c.search.data(), static_cast<WORD>(c.search.size()), c.mode, 0,
                                  0, 1, 0, 0, &length, nullptr);
    EXPECT_EQ(m, c.matches) << "'" << c.search << "' in '" << c.text << "' mode " << c.mode;
    EXPECT_EQ(length, c.length) << "'" << c.search << "' in '" << c.text << "' mode " << c.mode;
  }
  // The search options reach the finder: whole words, wildcards, case.
  WORD length = 0;
  // The pattern has 3 characters but the length must come back as 7, the size of the text it
  // matched.
  EXPECT_EQ(TextMatchesMode("Summary", 7, "S*y", 3, 1, 1, 0, 1, 0, 0, &length, nullptr), 1);
  EXPECT_EQ(length, 7);
  // "summ" differs from the text only in case, and the cases above accept that, so the case option
  // must be what refuses it.
  EXPECT_EQ(TextMatchesMode("Summary", 7, "summ", 4, 2, 0, 1, 1, 0, 0, &length, nullptr), 0);
  // "Summ" agrees in case, so this refusal comes from the whole-word option: the match would end
  // inside a word.
  EXPECT_EQ(TextMatchesMode("Summary", 7, "Summ", 4, 2, 0, 0, 1, 1, 0, &length, nullptr), 0);
}

}  // namespace
}  // namespace qv
