// The paragraph definitions of the notes-cd corpus: each described, read
// back and applied to a default definition agrees with the original; a
// pattern selects exactly the definitions it names; and the paragraph table
// of every corpus body takes what a plain search takes and rewrites every
// reference to an equivalent kept definition.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "builders/paragraph_table.h"
#include "builders_support.h"
#include "records/paragraphs.h"
#include "support/host_records.h"

namespace qv::builders_test {
namespace {

using testing::GetWord;
using testing::HostList;
using testing::HostRecord;

// The corpus is read anew for each test. When it is absent items_ stays empty and the tests skip
// instead of failing.
class ParagraphCorpusTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    items_ = testing::CorpusRichText();
  }
  std::vector<testing::CorpusRichTextItem> items_;
};

std::string Describe(const CDPABDEFEXT& d) {
  // The buffer ends with this call, so the text is copied into the returned string.
  char out[kPabDescriptionSize];
  return DescribePab(&d, out, 0, 0);
}

RTParagraphChange Parse(const std::string& text) {
  RTParagraphChange c;
  // A fatal assertion can't be used in a function that returns a value, so a failed parse is
  // recorded here and the caller goes on with whatever the change then holds.
  EXPECT_EQ(ParseParagraphString(text.c_str(), nullptr, &c), NOERROR);
  return c;
}

// The margin a description writes first for a side, in twips, as the
// describer chooses it; -1 for a percent.
struct Margins {
  // Lengths and percents share these fields: a percent p is kept as -1 - p, so 0% is -1 and 25% is
  // -26.
  long left, right, first;
};
Margins Described(const CDPABDEFEXT& d) {
  Margins m;
  // The order is offset, percent, plain margin. The sides treat zero differently: on the left and
  // for the first line an offset of 0 falls through to the next choice, while on the right an
  // offset of 0 counts and a percent of 0 falls through to the plain margin.
  m.left = (d.flags2 & kPab2LeftOffset) && d.leftMarginOffset ? d.leftMarginOffset
           : (d.flags2 & kPab2LeftPercent)                    ? -1 - d.leftMarginPercent
                                                              : d.leftMargin;
  m.right = (d.flags2 & kPab2RightOffset)                              ? d.rightMarginOffset
            : ((d.flags2 & kPab2RightPercent) && d.rightMarginPercent) ? -1 - d.rightMarginPercent
                                                                       : d.rightMargin;
  m.first = (d.flags2 & kPab2FirstOffset) && d.firstLineOffset ? d.firstLineOffset
            : (d.flags2 & kPab2FirstPercent)                   ? -1 - d.firstLinePercent
                                                               : d.firstLineLeftMargin;
  return m;
}

// Within the hundredth of an inch a description keeps (percents exact).
void ExpectClose(long original, long back, const char* what) {
  // If either side is negative the two must be equal. That compares percents exactly and also
  // fails a percent that came back as a length.
  if (original < 0 || back < 0) {
    EXPECT_EQ(original, back) << what;
  } else {
    // A hundredth of an inch is 14.4 twips, so text with two decimals can move a margin by up to
    // 14 whole twips.
    EXPECT_LE(std::labs(original - back), 14) << what << " " << original << " " << back;
  }
}

// Each definition goes through text twice: it is described and parsed, applied to a default
// definition, then described and parsed again. The two parses must agree to the byte, and the
// rebuilt definition must match the original in what a description can express.
TEST_F(ParagraphCorpusTest, EveryDefinitionDescribedReadsBackAlike) {
  if (items_.empty()) GTEST_SKIP() << "corpus not present";
  std::size_t definitions = 0;
  std::size_t centred = 0;
  const RTParagraphChange centre = Parse("Justify=CENTER");
  for (const testing::CorpusRichTextItem& c : items_) {
    SCOPED_TRACE(c.origin);
    for (const HostRecord& r : testing::HostRecords(item_, c.bytes)) {
      if (r.signature != SIG_CD_PABDEFINITION) continue;
      ++definitions;
      CDPABDEFEXT original;
      LoadParagraphDefinition(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), &original);
      const std::string text = Describe(original);
      SCOPED_TRACE(text);
      RTParagraphChange parsed = Parse(text);
      // ApplyPabChanges takes the change by a pointer it may write through, so the comparison
      // below needs a copy made before the call.
      const RTParagraphChange pristine = parsed;
      CDPABDEFEXT back = testing::DefaultDefinition(1);
      ApplyPabChanges(&back, &parsed, 0, 0, 0);

      // What the description says is said again by the description of the
      // definition it was applied to.
      const RTParagraphChange again = Parse(Describe(back));
      // The comparison covers every byte of the structure, padding included, so it relies on both
      // changes having been filled in the same way by Parse.
      EXPECT_EQ(std::memcmp(&again.definition[0], &pristine.definition[0],
                            sizeof again.definition[0]),
                0)
          << Describe(back);
      EXPECT_EQ(std::memcmp(again.given, pristine.given, sizeof again.given), 0);
      EXPECT_EQ(again.listTypesAdd[0], pristine.listTypesAdd[0]);

      // Attribute by attribute.
      const Margins mo = Described(original);
      const Margins mb = Described(back);
      ExpectClose(mo.left, mb.left, "left");
      ExpectClose(mo.right, mb.right, "right");
      ExpectClose(mo.first, mb.first, "first line");
      // Spacing is compared only by class, zero or not and two or not; other values may come back
      // changed without failing here.
      EXPECT_EQ(back.spacingAbove == 0, original.spacingAbove == 0);
      EXPECT_EQ(back.spacingAbove == 2, original.spacingAbove == 2);
      EXPECT_EQ(back.spacingBelow == 0, original.spacingBelow == 0);
      EXPECT_EQ(back.lineSpacing == 2, original.lineSpacing == 2);
      // Justification values of 4 and above all come back as 4.
      EXPECT_EQ(back.justification, original.justification < 4 ? original.justification : 4);
      // No more than 20 tabs survive the round trip, so only the first 20 of a longer list are
      // compared.
      const WORD tabs = original.tabCount < 20 ? original.tabCount : 20;
      EXPECT_EQ(back.tabCount, tabs);
      for (WORD i = 0; i < tabs; ++i) ExpectClose(original.tabs[i], back.tabs[i], "tab");
      if (tabs != 0) {
        // Each tab has two bits in the type word, so 3 tabs use (1 << 6) - 1 = 0x3F. From 16 tabs
        // on all 32 bits are in use, and shifting by 32 would be undefined, hence the separate
        // case.
        const DWORD used = tabs >= 16 ? 0xFFFFFFFFu : (1u << (2 * tabs)) - 1;
        EXPECT_EQ(back.tabTypes & used, original.tabTypes & used);
      } else if (original.tabs[0] != 0) {
        // With no tabs set, the first tab entry serves as the interval between default stops; zero
        // means that none was given.
        ExpectClose(original.tabs[0], back.tabs[0], "interval");
      }
      // Only flags that a description carries are compared. The hide-if flag is taken out of the
      // mask, so a difference in it goes unnoticed here.
      constexpr WORD kDescribedFlags = 0xE2FF & ~kPabHideIf;
      EXPECT_EQ(back.flags & kDescribedFlags, original.flags & kDescribedFlags);
      EXPECT_EQ(PabListType(&back), PabListType(&original));
      EXPECT_EQ(back.flags2 & (kPab2HideWeb | kPab2RightToLeft),
                original.flags2 & (kPab2HideWeb | kPab2RightToLeft));

      // A pattern of one attribute selects exactly the definitions with it.
      const int matches = PabMatchesMask(&original, &centre, 0);
      // Centred is stored as 3, and the match must be exactly 1 or 0 because it is also added to
      // the count below.
      EXPECT_EQ(matches, original.justification == 3 ? 1 : 0);
      centred += static_cast<std::size_t>(matches);
    }
  }
  std::printf("corpus: %zu paragraph definitions, %zu centred\n", definitions, centred);
  // The lower bounds keep the test from passing on a corpus that yields few or no definitions,
  // where the loops above would check nothing.
  EXPECT_GE(definitions, 385u);
  EXPECT_GT(centred, 0u);
}

// The definitions a plain forward search takes: for each definition, in
// record order, whether a later reference names its id and no definition of
// the id is taken yet.
std::vector<const RTRecordNode*> PlainSearch(RTRecordList* list) {
  // This is a deliberately plain model to hold the table builder against, quadratic in the length
  // of the list. For the records definition 2, reference 2, definition 2, reference 2 it takes
  // only the first definition.
  std::vector<const RTRecordNode*> taken;
  std::map<unsigned, bool> ids;
  for (RTRecordNode* n = list->head; n != nullptr; n = n->next) {
    // Once the limit is reached later definitions are passed over, just like records of other
    // kinds.
    if (n->signature != SIG_CD_PABDEFINITION || taken.size() >= kParagraphTableLimit) continue;
    const unsigned id = GetWord(n->data, 4);
    bool used = false;
    // Only records after the definition are searched, so a reference that comes before it does not
    // make it used.
    for (RTRecordNode* m = n->next; m != nullptr && !used; m = m->next)
      used = m->signature == SIG_CD_PABREFERENCE && GetWord(m->data, 2) == id;
    if (used && !ids[id]) {
      ids[id] = true;
      taken.push_back(n);
    }
  }
  return taken;
}

TEST_F(ParagraphCorpusTest, TablesOfEveryBodyRewriteReferencesToEquivalentDefinitions) {
  if (items_.empty()) GTEST_SKIP() << "corpus not present";
  std::size_t bodies = 0, rewritten = 0, grouped = 0;
  for (const testing::CorpusRichTextItem& c : items_) {
    SCOPED_TRACE(c.origin);
    HostList list(testing::HostRecords(item_, c.bytes));
    // The model and the ids below must be taken before the build, which rewrites the references in
    // these same records.
    const std::vector<const RTRecordNode*> model = PlainSearch(list.list());
    std::vector<unsigned> before;
    for (RTRecordNode& n : list.nodes())
      if (n.signature == SIG_CD_PABREFERENCE) before.push_back(GetWord(n.data, 2));

    list.Attach(item_);
    ASSERT_EQ(BuildParagraphTable(ctx_.get(), props_), NOERROR);
    // The records belong to list and end with this pass of the loop, so the item must let go of
    // them first.
    list.Detach();
    ++bodies;
    // With fewer than two definitions in use there is nothing to group, and the builder leaves no
    // table.
    if (model.size() < 2) {
      EXPECT_EQ(props_->pab_table, nullptr);
      continue;
    }
    ASSERT_EQ(props_->pab_table_count, model.size());
    std::map<unsigned, CDPABDEFEXT> kept;
    for (WORD i = 0; i < props_->pab_table_count; ++i) {
      // Pointers are compared, so the table must hold the very nodes of the model in the same
      // order, not just equal definitions.
      EXPECT_EQ(props_->pab_table[i], model[i]);
      CDPABDEFEXT d;
      LoadParagraphDefinition(props_->pab_table[i], &d);
      kept[d.id] = d;
    }
    std::map<unsigned, unsigned> table;
    for (WORD i = 0; i < props_->pab_id_count; ++i)
      table[props_->pab_id_keys[i]] = props_->pab_id_values[i];
    // Every kept definition has an entry, also when it maps to itself; the next line counts those
    // that map to another id.
    EXPECT_EQ(table.size(), kept.size());
    for (const auto& [key, value] : table) grouped += key != value;

    std::size_t r = 0;
    for (RTRecordNode& n : list.nodes()) {
      if (n.signature != SIG_CD_PABREFERENCE) continue;
      // The index moves on for each reference, before any skip, so that it stays in step with the
      // ids noted earlier.
      const unsigned old_id = before[r++];
      const unsigned new_id = GetWord(n.data, 2);
      if (old_id == new_id) continue;
      ++rewritten;
      ASSERT_EQ(table.count(old_id), 1u);
      EXPECT_EQ(table[old_id], new_id);
      ASSERT_EQ(kept.count(new_id), 1u);
      // The kept definition renders as the one named before.
      const CDPABDEFEXT& a = kept[new_id];
      const CDPABDEFEXT& b = kept[old_id];
      EXPECT_EQ(a.length, b.length);
      EXPECT_EQ(a.justification, b.justification);
      EXPECT_EQ(a.lineSpacing, b.lineSpacing);
      EXPECT_EQ(a.spacingAbove, b.spacingAbove);
      EXPECT_EQ(a.spacingBelow, b.spacingBelow);
      EXPECT_EQ(a.tabCount, b.tabCount);
      EXPECT_EQ(a.rightMargin, b.rightMargin);
      EXPECT_EQ(a.flags & (kPabListFlags | kPabPaginateBefore | kPabHideIf),
                b.flags & (kPabListFlags | kPabPaginateBefore | kPabHideIf));
      EXPECT_EQ(a.flags2 & kPab2ListBits, b.flags2 & kPab2ListBits);
      // Together with the equality just checked, this means that a definition with list flags is
      // never grouped.
      EXPECT_EQ(a.flags & kPabListFlags, 0);
      // Margins may differ when at least one of the two is marked as default, because its stored
      // number then does not count.
      EXPECT_TRUE(a.leftMargin == b.leftMargin || (a.flags2 & kPab2LeftDefault) ||
                  (b.flags2 & kPab2LeftDefault));
      EXPECT_TRUE(a.firstLineLeftMargin == b.firstLineLeftMargin ||
                  (a.flags2 & kPab2FirstDefault) || (b.flags2 & kPab2FirstDefault));
    }
  }
  std::printf("corpus: %zu bodies, %zu groupings, %zu references rewritten\n", bodies, grouped,
              rewritten);
  // The checks inside the loop run only for changed references, so at least one has to exist for
  // the test to mean anything.
  EXPECT_GT(rewritten, 0u);
}

}  // namespace
}  // namespace qv::builders_test
