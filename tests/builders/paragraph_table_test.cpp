// The paragraph-definition table of a render: which definitions are taken,
// which are grouped, and the ids rewritten in the item's records.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builders/paragraph_table.h"
#include "builders_support.h"
#include "platform/memory.h"
#include "records/paragraphs.h"
#include "support/host_records.h"

namespace qv::builders_test {
namespace {

using testing::DefaultDefinition;
using testing::DefinitionRecord;
using testing::GetWord;
using testing::HideFormulaRecord;
using testing::HostList;
using testing::HostRecord;
using testing::ParagraphRecord;
using testing::ReferenceRecord;
using testing::TextRecord;

// The change is made on the default definition before it is turned into a record. The length is
// set first, so two definitions can differ in record length alone.
HostRecord Def(WORD id, const std::function<void(CDPABDEFEXT&)>& change = nullptr,
               WORD length = 72) {
  CDPABDEFEXT d = DefaultDefinition(id, length);
  if (change) change(d);
  return DefinitionRecord(d);
}
// A paragraph that uses the definition: paragraph, reference, text.
std::vector<HostRecord> Paragraph(unsigned id) {
  // The reference comes second of the three records, which matters to tests that count positions
  // in a joined list.
  return {ParagraphRecord(), ReferenceRecord(id), TextRecord("p")};
}
// The order of the parts is the record order, and the table depends on it: only a reference after
// a definition makes that definition used.
std::vector<HostRecord> Join(std::initializer_list<std::vector<HostRecord>> parts) {
  std::vector<HostRecord> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using Map = std::vector<std::pair<WORD, WORD>>;

class ParagraphTableTest : public ActionTest {
 protected:
  // Builds the table over the records; the references' ids afterwards.
  STATUS Build(HostList& list, std::vector<unsigned>* references = nullptr) {
    // The item borrows the list for the build alone. The references are read before it is handed
    // back, whatever the status, so a caller can also see that nothing was rewritten.
    list.Attach(item_);
    const STATUS s = BuildParagraphTable(ctx_.get(), props_);
    if (references != nullptr) {
      references->clear();
      for (RTRecordNode& n : list.nodes()) {
        if (n.signature == SIG_CD_PABREFERENCE) references->push_back(GetWord(n.data, 2));
      }
    }
    list.Detach();
    return s;
  }
  // Pairs of old id and kept id in stored order, so a comparison with an expected map checks the
  // order of the keys as well.
  Map Table() {
    Map out;
    for (WORD i = 0; i < props_->pab_id_count; ++i)
      out.emplace_back(props_->pab_id_keys[i], props_->pab_id_values[i]);
    return out;
  }
  std::vector<unsigned> TakenIds() {
    std::vector<unsigned> out;
    for (WORD i = 0; i < props_->pab_table_count; ++i)
      out.push_back(GetWord(props_->pab_table[i]->data, 4));
    return out;
  }
};

// Each case gives the whole mapping from old to kept ids and the references afterwards. A row {2,
// 1} means that paragraphs of definition 2 now use definition 1.
TEST_F(ParagraphTableTest, DefinitionsThatRenderAlikeAreGrouped) {
  auto keep = [](CDPABDEFEXT& d) { d.flags = kPabKeepWithNext; };
  auto left0 = [](CDPABDEFEXT& d) { d.leftMargin = 0; };
  // The number 0 differs from the 1440 of a default definition, but the flag makes the margin
  // count as default, so this one groups with it while left0 does not.
  auto left0_default = [](CDPABDEFEXT& d) {
    d.leftMargin = 0;
    d.flags2 = kPab2LeftDefault;
  };
  auto bullet = [](CDPABDEFEXT& d) { d.flags = kPabBullet; };
  auto numbered = [](CDPABDEFEXT& d) { d.flags = kPabNumbered; };
  auto hide_read = [](CDPABDEFEXT& d) { d.flags = kPabHideRead; };
  auto hide_if = [](CDPABDEFEXT& d) { d.flags = kPabHideIf; };
  auto centred = [](CDPABDEFEXT& d) { d.justification = 3; };
  auto paginate = [](CDPABDEFEXT& d) { d.flags = kPabPaginateBefore; };
  auto tabs = [](CDPABDEFEXT& d) {
    d.tabCount = 1;
    d.tabs[0] = 100;
  };
  auto tabs_elsewhere = [](CDPABDEFEXT& d) {
    d.tabCount = 1;
    d.tabs[0] = 900;
  };
  struct Case {
    const char* name;
    std::vector<HostRecord> records;
    bool respect_hidden;
    Map table;
    std::vector<unsigned> references;
  };
  // Being alike does not carry over from one pair to the next. In the last case 4 joins 3 because
  // its margin is marked default. Definition 5 has the same 0 as 4, but it is compared with the
  // kept 3, whose margin is 1440, and so starts its own group. List paragraphs stay apart even
  // when they are identical, as the two bulleted ones show.
  const Case cases[] = {
      {"differ only in KEEP_WITH_NEXT", Join({{Def(1), Def(2, keep)}, Paragraph(1), Paragraph(2),
                                               Paragraph(2)}),
       false, {{1, 1}, {2, 1}}, {1, 1, 1}},
      {"left margin 0 against 1440", Join({{Def(1), Def(2, left0)}, Paragraph(1), Paragraph(2)}),
       false, {{1, 1}, {2, 2}}, {1, 2}},
      {"left margin 0 marked default", Join({{Def(1), Def(2, left0_default)}, Paragraph(1),
                                             Paragraph(2)}),
       false, {{1, 1}, {2, 1}}, {1, 1}},
      {"bulleted and numbered", Join({{Def(1, bullet), Def(2, numbered)}, Paragraph(1),
                                      Paragraph(2)}),
       false, {{1, 1}, {2, 2}}, {1, 2}},
      {"two bulleted", Join({{Def(1, bullet), Def(2, bullet)}, Paragraph(1), Paragraph(2)}),
       false, {{1, 1}, {2, 2}}, {1, 2}},
      {"hide formula", Join({{Def(1), Def(2), HideFormulaRecord(2)}, Paragraph(1), Paragraph(2)}),
       false, {{1, 1}, {2, 2}}, {1, 2}},
      {"hidden by formula flag", Join({{Def(1), Def(2, hide_if)}, Paragraph(1), Paragraph(2)}),
       false, {{1, 1}, {2, 2}}, {1, 2}},
      {"HIDE_READ without RespectHiddenFormulas",
       Join({{Def(1), Def(2, hide_read)}, Paragraph(1), Paragraph(2)}), false, {{1, 1}, {2, 1}},
       {1, 1}},
      {"HIDE_READ with RespectHiddenFormulas",
       Join({{Def(1), Def(2, hide_read)}, Paragraph(1), Paragraph(2)}), true, {{1, 1}, {2, 2}},
       {1, 2}},
      {"justification", Join({{Def(1), Def(2, centred)}, Paragraph(1), Paragraph(2)}), false,
       {{1, 1}, {2, 2}}, {1, 2}},
      {"page break before", Join({{Def(1), Def(2, paginate)}, Paragraph(1), Paragraph(2)}), false,
       {{1, 1}, {2, 2}}, {1, 2}},
      {"tab positions are not compared", Join({{Def(1, tabs), Def(2, tabs_elsewhere)},
                                               Paragraph(1), Paragraph(2)}),
       false, {{1, 1}, {2, 1}}, {1, 1}},
      {"record lengths", Join({{Def(1), Def(2, nullptr, 84)}, Paragraph(1), Paragraph(2)}), false,
       {{1, 1}, {2, 2}}, {1, 2}},
      {"greedy in list order", Join({{Def(3), Def(4, left0_default), Def(5, left0)}, Paragraph(3),
                                     Paragraph(4), Paragraph(5)}),
       false, {{3, 3}, {4, 3}, {5, 5}}, {3, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one set of properties, so the option is written on every pass, also when it
    // is false.
    SetRenderOption(props_, ropt::RespectHiddenFormulas, c.respect_hidden);
    // Each case needs a list of its own because the build changes the ids in the records.
    HostList list(c.records);
    std::vector<unsigned> references;
    ASSERT_EQ(Build(list, &references), NOERROR);
    EXPECT_EQ(Table(), c.table);
    EXPECT_EQ(references, c.references);
    // The ids of hide formulas are needed only while definitions are compared, so the list is
    // empty again after the build.
    EXPECT_EQ(props_->hide_formula_count, 0);
  }
}

TEST_F(ParagraphTableTest, OnlyDefinitionsThatALaterParagraphUsesAreTaken) {
  // The margin of 5 marks one of several definitions with the same id, so a test can tell which of
  // them was taken.
  auto right5 = [](CDPABDEFEXT& d) { d.rightMargin = 5; };
  struct Case {
    const char* name;
    std::vector<HostRecord> records;
    std::vector<unsigned> taken;
    unsigned second_right;  // right margin of the second definition taken
  };
  // In the second case definition 2 is named only before it appears, which leaves one used
  // definition and so no table at all. In the last two, the first used definition of id 2, with
  // margin 5, is taken and the later ones are passed over.
  const Case cases[] = {
      {"unused definition", Join({{Def(1), Def(2), Def(3)}, Paragraph(1), Paragraph(3)}), {1, 3},
       0},
      {"reference before the definition", Join({Paragraph(2), {Def(1), Def(2)}, Paragraph(1)}),
       {}, 0},
      {"first definition of an id", Join({{Def(1), Def(2, right5), Def(2)}, Paragraph(1),
                                          Paragraph(2)}),
       {1, 2}, 5},
      {"a later definition of the id used after it",
       Join({{Def(1)}, Paragraph(1), {Def(2, right5)}, Paragraph(2), {Def(2)}, Paragraph(2)}),
       {1, 2}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostList list(c.records);
    ASSERT_EQ(Build(list), NOERROR);
    EXPECT_EQ(TakenIds(), c.taken);
    // An entry with index 1 exists only when at least two definitions were taken.
    if (c.taken.size() >= 2) {
      EXPECT_EQ(GetWord(props_->pab_table[1]->data, 16), c.second_right);
    }
  }
}

// Definition 1 is unused, which leaves only definition 2. No array is left behind, and the
// references keep their 2 even though the two definitions would have been grouped.
TEST_F(ParagraphTableTest, ASingleUsedDefinitionGivesNoTable) {
  HostList list(Join({{Def(1), Def(2, [](CDPABDEFEXT& d) { d.flags = kPabKeepWithNext; })},
                      Paragraph(2), Paragraph(2), {HideFormulaRecord(1)}}));
  std::vector<unsigned> references;
  ASSERT_EQ(Build(list, &references), NOERROR);
  EXPECT_EQ(props_->pab_table, nullptr);
  EXPECT_EQ(props_->pab_table_count, 0);
  EXPECT_EQ(props_->pab_id_keys, nullptr);
  EXPECT_EQ(props_->pab_id_count, 0);
  EXPECT_EQ(props_->hide_formula_count, 0);
  EXPECT_EQ(references, (std::vector<unsigned>{2, 2}));
}

TEST_F(ParagraphTableTest, EveryRecordThatNamesAGroupedIdIsRewritten) {
  // Style name (0xA6): id at 8; formula reference (0xBC): ids at 2 and 4.
  testing::HostBytes style(48, 0);
  style[0] = 0xA6;
  style[1] = 48;
  // The style record names the id that will be replaced. In the formula reference below the first
  // id is replaced too, while the second already names the kept definition and must stay 1.
  testing::PutWord(style, 8, 2);
  testing::HostBytes formula_ref{0xBC, 6};
  testing::PutWord(formula_ref, 2, 2);
  testing::PutWord(formula_ref, 4, 1);
  HostList list(Join({{Def(1), Def(2, [](CDPABDEFEXT& d) { d.flags = kPabPropagate; })},
                      Paragraph(1), Paragraph(2),
                      {HostRecord{0xA6, style}, HostRecord{0xBC, formula_ref}}}));
  ASSERT_EQ(Build(list), NOERROR);
  EXPECT_EQ(Table(), (Map{{1, 1}, {2, 1}}));
  // Two definitions and two paragraphs of three records fill positions 0 to 7, so the style name
  // is at 8 and the formula reference at 9.
  const std::vector<RTRecordNode>& n = list.nodes();
  EXPECT_EQ(GetWord(n[1].data, 4), 2u);  // definitions keep their ids
  EXPECT_EQ(GetWord(n[8].data, 8), 1u);
  EXPECT_EQ(GetWord(n[9].data, 2), 1u);
  EXPECT_EQ(GetWord(n[9].data, 4), 1u);
}

TEST_F(ParagraphTableTest, HideFormulaIdsAreCollectedAndEmptied) {
  std::vector<HostRecord> records = {Def(1), Def(2)};
  // These 600 formulas with ids 1000 to 1599 overfill the list before the one that matters, for id
  // 2, arrives.
  for (int i = 0; i < 600; ++i) records.push_back(HideFormulaRecord(1000 + i));
  records.push_back(HideFormulaRecord(2));  // beyond the 511 the list holds
  for (const HostRecord& r : Join({Paragraph(1), Paragraph(2)})) records.push_back(r);
  HostList list(records);
  ASSERT_EQ(Build(list), NOERROR);
  EXPECT_EQ(props_->hide_formula_count, 0);
  // A definition with a hide formula is never grouped, whether or not the
  // list had room for its id.
  EXPECT_EQ(Table(), (Map{{1, 1}, {2, 2}}));
}

// A build must free what the one before left in the same properties. The number of blocks after
// the first build is the measure, and repeated builds have to stay at it.
TEST_F(ParagraphTableTest, ABuildReplacesTheLastAndKeepsNoMemory) {
  const std::vector<HostRecord> records =
      Join({{Def(1), Def(2, [](CDPABDEFEXT& d) { d.flags = kPabKeepWithNext; })}, Paragraph(1),
            Paragraph(2)});
  DWORD after_first = 0;
  for (int i = 0; i < 5; ++i) {
    HostList list(records);
    ASSERT_EQ(Build(list), NOERROR);
    if (i == 0) after_first = BlocksInUse();
    EXPECT_EQ(BlocksInUse(), after_first);
    EXPECT_EQ(Table(), (Map{{1, 1}, {2, 1}}));
  }
  // Built again over its own rewritten references, a list uses one
  // definition: the table goes.
  {
    HostList list(records);
    ASSERT_EQ(Build(list), NOERROR);
    // The first build turned both references into 1, so now only definition 1 is in use and the
    // table is dropped.
    ASSERT_EQ(Build(list), NOERROR);
    EXPECT_EQ(props_->pab_table, nullptr);
    // Three blocks fewer: the table, the keys and the values.
    EXPECT_EQ(BlocksInUse(), after_first - 3);
  }
  HostList list(records);
  ASSERT_EQ(Build(list), NOERROR);
  session_->ResetXMLProperties(props_);
  // The session is set by hand after the reset, so that the properties are tied to it again when
  // the fixture is taken down.
  props_->session = session_;
  EXPECT_EQ(BlocksInUse(), after_first - 3);
}

// The list of records is made first, because it has to exist before memory runs out.
TEST_F(ParagraphTableTest, NoMemoryForTheListIsReported) {
  HostList list(Join({{Def(1), Def(2)}, Paragraph(1), Paragraph(2)}));
  // Every free block large enough is taken, and the platform gives no more.
  std::vector<void*> held;
  for (int i = 0; i < 8; ++i) {
    void* p = QV_ALLOC(session_, kMaxPoolBlock, 0);
    // Running out early is fine: the aim is only that no large block is left free in the pool.
    if (p == nullptr) break;
    held.push_back(p);
  }
  // The number is far above what one build asks for, so every request to the platform during it
  // fails.
  PlatformFailNextAllocations(1000);
  // Counted after the held blocks were taken, so the comparison below shows only what the failed
  // build itself left behind.
  const DWORD before = BlocksInUse();
  EXPECT_EQ(Build(list), kStatusOutOfMemory);
  // Allocation is allowed again straight away, since the checks and the teardown may need memory.
  PlatformFailNextAllocations(0);
  EXPECT_EQ(BlocksInUse(), before);
  EXPECT_EQ(props_->pab_table, nullptr);
  for (void* p : held) QV_FREE(session_, p);
}

}  // namespace
}  // namespace qv::builders_test
