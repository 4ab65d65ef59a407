// Chunks: the canonical definition text, defining and redefining, sub-chunks,
// zooming, target types by name, the bound of the definition text, and the
// host events with their return strings.
#include <cstring>
#include <string>
#include <vector>

#include "builders/chunkdef.h"
#include "item/chunk_context.h"
#include "item/target_types.h"
#include "item_test_support.h"

namespace qv::item_test {
namespace {

// One index or range of a level. A last that is 0, equal to first or below it stands for the
// single index first: {1, 0} is written "1", {2, 2} "2" and {5, 3} "5", while {2, 4} is written
// "2-4".
struct Entry {
  DWORD first;
  DWORD last;
};

// One level of a chain in short form. An empty entries list is written as "*", except for the
// Everything target, which takes no index. The defaults of kind and qualifier let a case without a
// qualifier leave them out.
struct LevelSpec {
  WORD scope;
  WORD type;
  std::vector<Entry> entries;
  WORD kind = kQualifierNone;
  const char* qualifier = nullptr;
};

// A chain built by hand, freed with FreeChunkDefinitions.
chunkdef_info* Chain(const std::vector<LevelSpec>& levels) {
  // The conditional in the loop yields an lvalue, so the first level is stored in first and each
  // later one in the next of the level before it. An empty list gives a null chain, which
  // CalculateDefinition writes as "Everything".
  chunkdef_info* first = nullptr;
  chunkdef_info* last = nullptr;
  for (const LevelSpec& spec : levels) {
    // The braces zero the level, so next ends the chain at the last level and qualifierText stays
    // null where the spec gives none.
    auto* level = new chunkdef_info{};
    level->scope = spec.scope;
    level->targetType = spec.type;
    // The loop below does not check a bound, so a case must not have more entries than the level's
    // first and last arrays hold.
    level->count = static_cast<DWORD>(spec.entries.size());
    for (size_t i = 0; i < spec.entries.size(); ++i) {
      level->first[i] = spec.entries[i].first;
      level->last[i] = spec.entries[i].last;
    }
    level->qualifierKind = spec.kind;
    if (spec.qualifier != nullptr) {
      // The level gets a copy of its own, as the spec points to a string literal, which must not
      // be freed or changed. The extra byte is for the NUL that strcpy writes.
      level->qualifierText = new char[std::strlen(spec.qualifier) + 1];
      std::strcpy(level->qualifierText, spec.qualifier);
    }
    (first == nullptr ? first : last->next) = level;
    last = level;
  }
  return first;
}

// Each test starts with one connected item and defines chunks on it. A test that compares
// BlocksInUse has to delete its chunks first, or their blocks count as still in use.
class Chunks : public ItemTest {
 protected:
  // The base class goes first, because the item is built on the session_ it provides.
  void SetUp() override {
    ItemTest::SetUp();
    item_ = new VexilRTItem(session_.get());
    item_->isConnected = 1;  // definitions need a connected item, not a note
  }
  // Gives null for a refused definition, so tests check the result before they use it.
  VexilRTChunk* Define(const char* definition) { return item_->DefineChunk(definition); }
  VexilRTItem* item_ = nullptr;  // destroyed with the session
};

// Passes hand-built chains straight to CalculateDefinition, to reach values outside the named
// constants too. An unknown scope or target type puts "Error" in the place of its word, so scope 9
// on a table gives "Error Table 1" and type 47 gives "Error 1". The Contains scope writes no word
// at all, and a qualifier kind with a null text is left out.
TEST_F(Chunks, CanonicalTextOfChains) {
  struct Case {
    std::vector<LevelSpec> levels;
    const char* text;
  } cases[] = {
      {{}, "Everything"},
      {{{kScopeEverything, kTargetEverything, {}}}, "Everything"},
      {{{kScopeContains, kTargetTable, {{1, 0}}}}, "Table 1"},
      {{{kScopeContains, kTargetTable, {{2, 4}}}, {kScopeContains, kTargetRow, {{1, 0}}}},
       "Table 2-4; Row 1"},
      {{{kScopeInside, kTargetSection, {}}}, "Inside Section *"},
      {{{kScopeContains, kTargetText, {{1, 0}}, kQualifierText, "Hello"}}, "Text \"Hello\" 1"},
      {{{kScopeContains, kTargetRow, {{2, 2}}}}, "Row 2"},     // equal ends: one index
      {{{kScopeContains, kTargetRow, {{5, 3}}}}, "Row 5"},     // last below first
      {{{kScopeContains, kTargetTable, {{1, 0}, {3, 4}, {7, 0}}}}, "Table 1,3-4,7"},
      {{{kScopeOutside, kTargetTable, {{1, 0}}}}, "Outside Table 1"},
      {{{kScopeBefore, kTargetButton, {{2, 0}}}}, "Before Button 2"},
      {{{kScopeAfter, kTargetGraphic, {{1, 0}}}}, "After Graphic 1"},
      {{{kScopeStart, kTargetParagraph, {{1, 0}}}}, "Starts With Paragraph 1"},
      {{{kScopeEnd, kTargetParagraph, {{1, 0}}}}, "Ends With Paragraph 1"},
      {{{9, kTargetTable, {{1, 0}}}}, "Error Table 1"},
      {{{kScopeContains, 47, {{1, 0}}}}, "Error 1"},
      {{{kScopeContains, kTargetRTField, {{1, 0}}}}, "RTField 1"},
      {{{kScopeContains, kTargetField, {{2, 0}}, kQualifierStarts, "Sub"}},
       "Field Starts \"Sub\" 2"},
      {{{kScopeContains, kTargetField, {{1, 0}}, kQualifierEnds, "x"}}, "Field Ends \"x\" 1"},
      {{{kScopeContains, kTargetText, {{1, 0}}, kQualifierSubstring, "ab"}},
       "Text Substring \"ab\" 1"},
      {{{kScopeContains, kTargetSection, {{1, 0}}, kQualifierId, "s1"}}, "Section ID \"s1\" 1"},
      {{{kScopeContains, kTargetSection, {{1, 0}}, kQualifierName, "Intro"}},
       "Section Name \"Intro\" 1"},
      {{{kScopeContains, kTargetText, {{1, 0}}, kQualifierFont, "Bold"}},
       "Text Font \"Bold\" 1"},
      {{{kScopeContains, kTargetText, {{1, 0}}, kQualifierNotFont, "Bold"}},
       "Text NotFont \"Bold\" 1"},
      {{{kScopeContains, kTargetText, {{1, 0}}, 5, "q"}}, "Text \"q\" 1"},
      {{{kScopeContains, kTargetText, {{1, 0}}, kQualifierText, nullptr}}, "Text 1"},
      {{{kScopeContains, kTargetTable, {{4294967295u, 0}}}}, "Table 4294967295"},
      {{{kScopeContains, kTargetTable, {{1, 0}}},
        {kScopeContains, kTargetRow, {{2, 0}}},
        {kScopeContains, kTargetColumn, {}}},
       "Table 1; Row 2; Column *"},
  };
  // This chunk has no definition of its own. CalculateDefinition gets the chain as an argument, so
  // one chunk can serve all the cases.
  VexilRTChunk chunk(session_.get(), item_);
  for (const Case& c : cases) {
    chunkdef_info* chain = Chain(c.levels);
    char out[kScratchTextSize];
    EXPECT_EQ(chunk.CalculateDefinition(chain, out), 1) << c.text;
    EXPECT_STREQ(out, c.text);
    // Exactly the text and its NUL fit; one byte less does not.
    const DWORD need = static_cast<DWORD>(std::strlen(c.text)) + 1;
    EXPECT_EQ(chunk.CalculateDefinition(chain, out, need), 1) << c.text;
    EXPECT_STREQ(out, c.text);
    // A text that does not fit comes back empty, not cut short. "Table 1" has 7 characters and
    // needs 8 bytes, so a size of 7 returns 0 and leaves "".
    EXPECT_EQ(chunk.CalculateDefinition(chain, out, need - 1), 0) << c.text;
    EXPECT_STREQ(out, "");
    FreeChunkDefinitions(chain);
  }
}

// Goes through the parser, so the text written back can differ from the text given: letter case is
// made regular, single quotes become double, "Inside Table" gains the index 1 and "Table 3-2"
// shrinks to "Table 3".
TEST_F(Chunks, DefineWritesTheCanonicalTextAndTargetType) {
  struct Case {
    const char* definition;
    const char* text;
    // The type of the last level: "Table 2-4; Row 1" targets a row.
    WORD type;
    // Set to 1 only if each level names one index. A range in an earlier level, a "*", Everything
    // and the Inside scope all give 0, the last even though "Inside Table 1" has one index.
    int single;
  } cases[] = {
      {"table 2-4; row 1", "Table 2-4; Row 1", kTargetRow, 0},
      {"Table 2", "Table 2", kTargetTable, 1},
      {"Everything", "Everything", kTargetEverything, 0},
      {"Inside Table", "Inside Table 1", kTargetTable, 0},
      {"Section 'Summary' 2", "Section \"Summary\" 2", kTargetSection, 1},
      {"Table 3-2", "Table 3", kTargetTable, 1},
      {"Table *", "Table *", kTargetTable, 0},
      {"TextParagraph 4", "TextParagraph 4", kTargetTextParagraph, 1},
  };
  for (const Case& c : cases) {
    VexilRTChunk* chunk = Define(c.definition);
    ASSERT_NE(chunk, nullptr) << c.definition;
    EXPECT_STREQ(chunk->definitionText, c.text);
    EXPECT_EQ(chunk->targetType, c.type) << c.definition;
    EXPECT_EQ(chunk->context->singleTarget, c.single) << c.definition;
    EXPECT_EQ(chunk->item, item_);
    // These three do not depend on the definition, so they are the same for each case.
    EXPECT_EQ(chunk->accentSensitive, 1);
    EXPECT_EQ(chunk->appendFlag, 1);
    EXPECT_EQ(chunk->context->marker, 2660);
    delete chunk;
  }
}

TEST_F(Chunks, DefinitionsThatAreRefused) {
  // Taken after the fixture has made its item, so the later comparison sees only blocks that the
  // refused definitions leave behind.
  const DWORD base = BlocksInUse(session_.get());
  // Parts the parser refuses, a text over 4,095 bytes, and a text that
  // parses but whose canonical text outgrows the scratch text.
  std::string inside;
  // Each part is 13 characters, so the input is 300 * 13 + 7 = 3,907 and passes the input bound.
  // In canonical form each part becomes "Inside Table 1; " with 16 characters, which makes 4,807
  // in all.
  for (int i = 0; i < 300; ++i) inside += "Inside Table;";
  inside += "Table 1";
  ASSERT_LT(inside.size(), 4096u);
  const std::string too_long = "Table 1; Section '" + std::string(4200, 'x') + "'";
  // "Widget" is no target name, and "Row 1" is refused because no Table level comes before it. The
  // empty text is refused as well and does not mean Everything.
  for (const std::string& text : {std::string(""), std::string("Widget 1"), std::string("Row 1"),
                                  too_long, inside}) {
    // Walks the session's list of live chunks. The count must be the same after the refusal, so a
    // chunk made for a refused definition has to be out of the list again.
    const int chunks_before = [&] {
      int n = 0;
      for (VexilRTChunk* c = session_->liveChunks; c != nullptr; c = c->nextChunk) ++n;
      return n;
    }();
    EXPECT_EQ(Define(text.c_str()), nullptr) << text.substr(0, 40);
    int chunks_after = 0;
    for (VexilRTChunk* c = session_->liveChunks; c != nullptr; c = c->nextChunk) ++chunks_after;
    EXPECT_EQ(chunks_after, chunks_before);
  }
  EXPECT_EQ(BlocksInUse(session_.get()), base);

  // Redefining: a refused text leaves the chunk without a chain.
  VexilRTChunk* chunk = Define("Table 1");
  ASSERT_NE(chunk, nullptr);
  // The chunk already has an item, so null is passed for it here. The old chain is gone after the
  // failure, but the chunk stays usable, as the next definition shows.
  EXPECT_EQ(chunk->DefineChunk(nullptr, inside.c_str()), nullptr);
  EXPECT_EQ(chunk->context->definitionChain, nullptr);
  EXPECT_EQ(chunk->DefineChunk(nullptr, "Table 3"), chunk);
  EXPECT_STREQ(chunk->definitionText, "Table 3");

  // An unconnected item: nothing changes.
  VexilRTItem other(session_.get());
  // An unconnected item is turned down before the old definition is touched, unlike a refused
  // text, which costs the chunk its chain.
  EXPECT_EQ(chunk->DefineChunk(&other, "Table 5"), nullptr);
  EXPECT_STREQ(chunk->definitionText, "Table 3");
  EXPECT_EQ(other.DefineChunk("Table 1"), nullptr);
  other.isConnected = 1;
  EXPECT_EQ(chunk->DefineChunk(&other, "Table 5"), chunk);
  EXPECT_EQ(chunk->item, &other);
  // The chunk now points to other, a local of this test, so it is deleted before other goes out of
  // scope.
  delete chunk;
}

// A sub-chunk is a new chunk whose chain is a copy of this chunk's levels followed by the parsed
// sub-definition. The copy drops qualifiers, so "Section 'Intro' 2" with "Table 1" gives "Section
// 2; Table 1", and the chunk it came from keeps its own text.
TEST_F(Chunks, SubChunkCopiesLevelsWithoutQualifiers) {
  VexilRTChunk* chunk = Define("Section 'Intro' 2");
  ASSERT_NE(chunk, nullptr);
  VexilRTChunk* sub = chunk->DefineSubChunk("Table 1");
  ASSERT_NE(sub, nullptr);
  EXPECT_STREQ(sub->definitionText, "Section 2; Table 1");
  EXPECT_EQ(sub->targetType, kTargetTable);
  EXPECT_EQ(sub->item, item_);
  // The head of the sub-chunk's chain is the copied Section level, the one that had a qualifier in
  // the source.
  const chunkdef_info* level = sub->context->definitionChain;
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->qualifierText, nullptr);
  EXPECT_EQ(level->qualifierKind, kQualifierNone);
  EXPECT_EQ(sub->context->singleTarget, 1);
  EXPECT_STREQ(chunk->definitionText, "Section \"Intro\" 2");

  // A Row follows the copied Table level; on an undefined chunk the
  // sub-definition is the whole chain.
  VexilRTChunk* table = Define("Table 2");
  // "Row 3" is refused on its own. It is accepted here because it is checked as the level after
  // "Table 2".
  VexilRTChunk* row = table->DefineSubChunk("Row 3");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->definitionText, "Table 2; Row 3");
  EXPECT_EQ(row->targetType, kTargetRow);
  VexilRTChunk empty(session_.get(), item_);
  VexilRTChunk* whole = empty.DefineSubChunk("Table 4");
  ASSERT_NE(whole, nullptr);
  EXPECT_STREQ(whole->definitionText, "Table 4");

  // A refused sub-definition: null, no chunk left behind.
  VexilRTChunk* head = session_->liveChunks;
  // The last level of this chunk is a Section, so a Row cannot follow it.
  EXPECT_EQ(chunk->DefineSubChunk("Row 1"), nullptr);
  EXPECT_EQ(chunk->DefineSubChunk("Widget 2"), nullptr);
  EXPECT_EQ(session_->liveChunks, head);
  // A range in this chunk makes the sub-chunk's target not single.
  VexilRTChunk* range = Define("Table 2-3");
  VexilRTChunk* range_row = range->DefineSubChunk("Row 1");
  ASSERT_NE(range_row, nullptr);
  EXPECT_EQ(range_row->context->singleTarget, 0);
}

// ZoomIn adds levels to the chunk itself, where DefineSubChunk makes a new one. The text from
// before the first zoom is kept in unzoomedDefinition, and a single ZoomOut goes back to it
// however many zooms were made.
TEST_F(Chunks, TwoZoomInsThenZoomOut) {
  VexilRTChunk* chunk = Define("Table 1");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->ZoomIn("Row 2"), 1);
  EXPECT_STREQ(chunk->definitionText, "Table 1; Row 2");
  EXPECT_STREQ(chunk->unzoomedDefinition, "Table 1");
  EXPECT_EQ(chunk->targetType, kTargetRow);
  EXPECT_EQ(chunk->ZoomIn("Column 3"), 1);
  EXPECT_STREQ(chunk->definitionText, "Table 1; Row 2; Column 3");
  // The second zoom must not overwrite the stored text with "Table 1; Row 2", or ZoomOut would go
  // back one step only.
  EXPECT_STREQ(chunk->unzoomedDefinition, "Table 1");
  EXPECT_EQ(chunk->targetType, kTargetColumn);
  EXPECT_EQ(chunk->context->singleTarget, 1);
  chunk->ZoomOut();
  EXPECT_STREQ(chunk->definitionText, "Table 1");
  EXPECT_EQ(chunk->unzoomedDefinition, nullptr);
  EXPECT_EQ(chunk->targetType, kTargetTable);
  // The chain is back to one level too, not just the text.
  ASSERT_NE(chunk->context->definitionChain, nullptr);
  EXPECT_EQ(chunk->context->definitionChain->next, nullptr);
  // Not zoomed: nothing changes.
  const chunkdef_info* chain = chunk->context->definitionChain;
  // A null unzoomedDefinition marks a chunk that is not zoomed. The unchanged chain pointer shows
  // that the call left the definition alone.
  chunk->ZoomOut();
  EXPECT_EQ(chunk->context->definitionChain, chain);
  EXPECT_STREQ(chunk->definitionText, "Table 1");
}

TEST_F(Chunks, FailedZoomInThenZoomOut) {
  VexilRTChunk* chunk = Define("Table 1");
  ASSERT_NE(chunk, nullptr);
  const chunkdef_info* chain = chunk->context->definitionChain;
  EXPECT_EQ(chunk->ZoomIn("Widget 2"), 0);
  // Zoomed all the same; chain and text as they were.
  EXPECT_STREQ(chunk->unzoomedDefinition, "Table 1");
  EXPECT_STREQ(chunk->definitionText, "Table 1");
  EXPECT_EQ(chunk->context->definitionChain, chain);
  EXPECT_EQ(chunk->context->definitionChain->next, nullptr);
  // A failed zoom clears the flag although "Table 1" names one table, so after a ZoomIn that
  // returned 0 it does not describe the chain that was kept.
  EXPECT_EQ(chunk->context->singleTarget, 0);
  // The texts are equal: nothing is parsed again, the stored text goes.
  chunk->ZoomOut();
  EXPECT_EQ(chunk->context->definitionChain, chain);
  EXPECT_EQ(chunk->unzoomedDefinition, nullptr);
  EXPECT_STREQ(chunk->definitionText, "Table 1");
}

TEST_F(Chunks, JoinedDefinitionsThatDoNotFitAreRefused) {
  // Two levels of 100 long ranges: each fits, the two together do not.
  std::string table = "Table ";
  // Each range has 21 characters, so 100 of them with 99 commas take 2,199. The table text is then
  // 2,205 and the row text 2,203, and joined by "; " they come to 4,410, over the 4,095 limit.
  std::string row = "Row ";
  for (int i = 0; i < 100; ++i) {
    // The unsigned bases keep the sums within 32 bits, the largest being 4000000199. Each last is
    // above its first, so both ends are written and the length holds in the canonical text too.
    const std::string range = std::to_string(4000000000u + i) + "-" +
                              std::to_string(4000000100u + i) + (i < 99 ? "," : "");
    table += range;
    row += range;
  }
  ASSERT_LT(table.size(), 4096u);
  VexilRTChunk* chunk = Define(table.c_str());
  ASSERT_NE(chunk, nullptr);
  // Kept as a copy, since later calls may rewrite the chunk's own text.
  const std::string before = chunk->definitionText;
  const chunkdef_info* chain = chunk->context->definitionChain;
  EXPECT_EQ(chunk->ZoomIn(row.c_str()), 0);
  EXPECT_EQ(chunk->definitionText, before);
  EXPECT_EQ(chunk->context->definitionChain, chain);
  EXPECT_EQ(chain->next, nullptr);
  EXPECT_EQ(chunk->targetType, kTargetTable);
  // The limit holds for sub-chunks as well as for zooming.
  EXPECT_EQ(chunk->DefineSubChunk(row.c_str()), nullptr);
  chunk->ZoomOut();
  EXPECT_EQ(chunk->definitionText, before);
}

// TargetTypeFromName needs the whole name, while TargetTypeFromPrefix needs only a name at the
// start of the text. "TABLES" is therefore found by prefix alone, and "TextParagraph" gives Text
// by prefix. Both ignore case. They return 0 for no match and also for "Everything", so 0 does not
// tell the two apart.
TEST_F(Chunks, TargetTypesByName) {
  struct Case {
    const char* text;
    WORD by_name;
    WORD by_prefix;
  } cases[] = {
      {"TextParagraph", kTargetTextParagraph, kTargetText},
      {"GraphicHotspot", kTargetGraphicHotspot, kTargetGraphic},
      {"table", kTargetTable, kTargetTable},
      {"TABLES", 0, kTargetTable},
      {"RTField", kTargetRTField, kTargetRTField},
      {"Widget", 0, 0},
      {"", 0, 0},
      {"Everything", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TargetTypeFromName(c.text), c.by_name) << c.text;
    EXPECT_EQ(TargetTypeFromPrefix(c.text), c.by_prefix) << c.text;
  }
  EXPECT_EQ(TargetTypeFromName(nullptr), 0);
  EXPECT_EQ(TargetTypeFromPrefix(nullptr), 0);
  EXPECT_STREQ(TargetTypeName(kTargetTextParagraph, "Error"), "TextParagraph");
  EXPECT_STREQ(TargetTypeName(0, "Error"), "Everything");
  // 46 is the highest type with a name; from there on the second argument is returned.
  EXPECT_STREQ(TargetTypeName(46, "Error"), "RTField");
  EXPECT_STREQ(TargetTypeName(47, "Error"), "Error");
}

// Event n keeps its string in eventRetStrings[n - 1], for n from 1 to 6.
TEST_F(Chunks, EventReturnStrings) {
  const DWORD base = BlocksInUse(session_.get());
  auto* chunk = new VexilRTChunk(session_.get(), item_);
  chunk->SetEventRetString(1, "first", 5);
  // The length decides what is copied, so a NUL inside the text survives. The comparison of 4
  // bytes also covers the NUL added after the 3 given.
  chunk->SetEventRetString(6, "a\0b", 3);
  EXPECT_STREQ(chunk->eventRetStrings[0], "first");
  EXPECT_EQ(std::memcmp(chunk->eventRetStrings[5], "a\0b\0", 4), 0);
  // The new string replaces the old one and is cut to the length given. The block count at the end
  // shows that the replaced string was freed.
  chunk->SetEventRetString(1, "longer text", 6);
  EXPECT_STREQ(chunk->eventRetStrings[0], "longer");
  // A length of 0 stores an empty string, which is not the same as an empty slot, whose pointer is
  // null.
  chunk->SetEventRetString(2, "", 0);
  EXPECT_STREQ(chunk->eventRetStrings[1], "");
  // Slots outside 1 to 6 store nothing and lower the write position.
  EXPECT_EQ(chunk->eventWritePosition, 0);
  // The position is an unsigned 16-bit value, so lowering it from 0 wraps to 65535, and the next
  // refused slot makes it 65534.
  chunk->SetEventRetString(7, "x", 1);
  EXPECT_EQ(chunk->eventWritePosition, 65535);
  chunk->SetEventRetString(0, "x", 1);
  EXPECT_EQ(chunk->eventWritePosition, 65534);
  for (char* text : chunk->eventRetStrings) {
    if (text != nullptr) {
      EXPECT_STRNE(text, "x");
    }
  }
  chunk->CleanupEventRetString(1);
  EXPECT_EQ(chunk->eventRetStrings[0], nullptr);
  // A slot out of range is ignored here too and must not reach past the array.
  chunk->CleanupEventRetString(9);
  // The chunk frees the rest with itself.
  delete chunk;
  EXPECT_EQ(BlocksInUse(session_.get()), base);
}

// Holds what OnLinkData last received. The texts and identities are copied, so the test can read
// them after the callback has returned.
struct LinkCall {
  int calls = 0;
  WORD kind = 0;
  std::string replica_text;
  WORD replica_length = 0;
  TIMEDATE replica;
  UNID view;
  UNID note;
  std::string texts[3];
  WORD lengths[3] = {};
};
LinkCall g_link;

// Null texts are recorded as "(null)", because a std::string cannot be built from null and the
// test has to tell a null text from an empty one. The three identities are read without a check,
// so RaiseQueryLinkData has to pass real objects even where their text is null.
void OnLinkData(VexilRTChunk*, WORD kind, const char* replica_text, WORD replica_length,
                const TIMEDATE* replica, const UNID* view, const UNID* note, const char* t1,
                WORD l1, const char* t2, WORD l2, const char* t3, WORD l3) {
  ++g_link.calls;
  g_link.kind = kind;
  g_link.replica_text = replica_text != nullptr ? replica_text : "(null)";
  g_link.replica_length = replica_length;
  g_link.replica = *replica;
  g_link.view = *view;
  g_link.note = *note;
  g_link.texts[0] = t1 != nullptr ? t1 : "(null)";
  g_link.texts[1] = t2 != nullptr ? t2 : "(null)";
  g_link.texts[2] = t3 != nullptr ? t3 : "(null)";
  g_link.lengths[0] = l1;
  g_link.lengths[1] = l2;
  g_link.lengths[2] = l3;
}

TEST_F(Chunks, QueryLinkDataReadsTheIdentities) {
  VexilRTChunk chunk(session_.get(), item_);
  // No callback: nothing happens.
  g_link = LinkCall{};
  chunk.RaiseQueryLinkData("", 0, 0, "85258CFB:005445E", nullptr, nullptr, nullptr, nullptr,
                           nullptr);
  EXPECT_EQ(g_link.calls, 0);
  chunk.context->queryLinkData = OnLinkData;

  // word0 and word1 are the expected Innards[0] and Innards[1]. The first eight hex digits go to
  // Innards[1] and the next eight to Innards[0], after the two leading characters of the '_' form
  // are skipped. In the 16-character form the ':' stays in its group, so "85258CFBA05445E:" reads
  // "A05445E:" as 0xA05445E.
  struct Case {
    const char* replica;
    DWORD word0;
    DWORD word1;
  } replicas[] = {
      {"85258CFB:005445E", 0, 0x85258CFB},              // word 0 from ":005445E": no digit
      {"85258CFB005445E7", 0, 0},                       // no ':'
      {"85258CFBA05445E:", 0xA05445E, 0x85258CFB},      // 16 characters with ':'
      {"_R85258CFB005445E7:", 0x005445E7, 0x85258CFB},  // '_' form
      {"_R85258CFB005445E7", 0, 0},                     // '_' form without ':'
      {"X:85258CFB005445E7", 0, 0},                     // 18 without '_'
      {nullptr, 0, 0},
  };
  for (const Case& c : replicas) {
    chunk.RaiseQueryLinkData("", 0, 2, c.replica, nullptr, nullptr, "a", nullptr, "ccc");
    EXPECT_EQ(g_link.replica.Innards[0], c.word0) << (c.replica ? c.replica : "null");
    EXPECT_EQ(g_link.replica.Innards[1], c.word1) << (c.replica ? c.replica : "null");
    // The text and its length reach the callback even if the identity could not be read and is
    // zero.
    EXPECT_EQ(g_link.replica_length, c.replica ? std::strlen(c.replica) : 0u);
    EXPECT_EQ(g_link.kind, 2);
    EXPECT_EQ(g_link.texts[0], "a");
    EXPECT_EQ(g_link.lengths[0], 1);
    EXPECT_EQ(g_link.texts[1], "(null)");
    EXPECT_EQ(g_link.lengths[1], 0);
    EXPECT_EQ(g_link.lengths[2], 3);
  }

  // The 32 digits are cut into four groups of eight, which fill File.Innards[1], File.Innards[0],
  // Note.Innards[1] and Note.Innards[0] in that order.
  const char* unid = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
  chunk.RaiseQueryLinkData("", 0, 0, nullptr, unid, "0F1E2D3C4B5A69788796A5B4C3D2E1F", nullptr,
                           nullptr, nullptr);
  EXPECT_EQ(g_link.view.File.Innards[1], 0x0F1E2D3Cu);
  EXPECT_EQ(g_link.view.File.Innards[0], 0x4B5A6978u);
  EXPECT_EQ(g_link.view.Note.Innards[1], 0x8796A5B4u);
  EXPECT_EQ(g_link.view.Note.Innards[0], 0xC3D2E1F0u);
  // A note text of 31 characters gives a zero universal id.
  for (DWORD w : {g_link.note.File.Innards[0], g_link.note.File.Innards[1],
                  g_link.note.Note.Innards[0], g_link.note.Note.Innards[1]})
    EXPECT_EQ(w, 0u);
}

// The callbacks below capture nothing, so they report through these globals.
int g_act_calls = 0;
std::string g_act_text;
std::string g_export[3];

TEST_F(Chunks, ActOnTextAndQueryExportNamesCallTheHost) {
  VexilRTChunk chunk(session_.get(), item_);
  // With no callback set, both calls must simply return. The count of 1 further down shows that
  // this one reached no callback.
  chunk.RaiseActOnText("ignored", 7);
  chunk.RaiseQueryExportNames("a", "b", "c");
  chunk.SetActOnText([](VexilRTChunk*, const char* text, WORD length) -> WORD {
    ++g_act_calls;
    // The text goes on after the part that is meant, so the length has to be used: 12 covers
    // "<p>Hello</p>" and leaves out "tail".
    g_act_text.assign(text, length);
    return 0;
  });
  chunk.context->queryExportNames = [](VexilRTChunk*, const char* a, const char* b,
                                       const char* c) {
    g_export[0] = a;
    g_export[1] = b;
    g_export[2] = c;
  };
  chunk.RaiseActOnText("<p>Hello</p>tail", 12);
  EXPECT_EQ(g_act_calls, 1);
  EXPECT_EQ(g_act_text, "<p>Hello</p>");
  chunk.RaiseQueryExportNames("image", "img1.gif", "http://x/img1.gif");
  EXPECT_EQ(g_export[1], "img1.gif");
}

}  // namespace
}  // namespace qv::item_test
