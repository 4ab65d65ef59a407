// Sort order of a chunk's targets: the four comparators under qsort and
// std::sort, numeric keys read by their grammar, leading entries, and
// equal keys kept in input order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "builders/sortorder.h"
#include "platform/cset.h"

namespace qv {
namespace {

// The texts own the key bytes and the entries point into them, so copying a Keys would leave the
// copy's entries on the original's strings. Each sort works on its own copy of the entries, which
// lets one object be sorted many times.
struct Keys {
  std::vector<std::string> texts;
  std::vector<RTSortEntry> entries;
  explicit Keys(const std::vector<std::string>& keys, const std::vector<int>& leading = {})
      : texts(keys) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      RTSortEntry e;
      // Record numbers encode the input position: entries 0, 1 and 2 start at 10, 20 and 30, and
      // Positions turns 30 back into 30 / 10 - 1 = 2.
      e.firstRecord = static_cast<DWORD>(10 * (i + 1));
      e.lastRecord = e.firstRecord + 5;
      e.key = texts[i].data();
      e.keyLength = static_cast<WORD>(texts[i].size());
      e.leading = std::find(leading.begin(), leading.end(), static_cast<int>(i)) != leading.end();
      entries.push_back(e);
    }
  }
  // The keys in the order qsort left them.
  std::vector<std::string> QSorted(SortComparator compare) {
    std::vector<RTSortEntry> v = entries;
    std::qsort(v.data(), v.size(), sizeof v[0], compare);
    return Texts(v);
  }
  std::vector<std::string> StdSorted(SortComparator compare) {
    std::vector<RTSortEntry> v = entries;
    std::sort(v.begin(), v.end(), SortEntryLess{compare});
    return Texts(v);
  }
  // The input positions in the order qsort left them.
  std::vector<DWORD> Positions(SortComparator compare) {
    std::vector<RTSortEntry> v = entries;
    std::qsort(v.data(), v.size(), sizeof v[0], compare);
    std::vector<DWORD> out;
    for (const RTSortEntry& e : v) out.push_back(e.firstRecord / 10 - 1);
    return out;
  }
  static std::vector<std::string> Texts(const std::vector<RTSortEntry>& v) {
    std::vector<std::string> out;
    for (const RTSortEntry& e : v) out.emplace_back(e.key, e.keyLength);
    return out;
  }
};

using Strings = std::vector<std::string>;

// The collation is set by a free function and outlasts a test, so it is put back to 0 before and
// after each one.
class SortOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSortCollation(0); }
  void TearDown() override { SetSortCollation(0); }
};

TEST_F(SortOrderTest, ComparatorsOrderKeysAsTextOrNumbers) {
  struct Case {
    const char* name;
    SortComparator compare;
    Strings keys;
    Strings sorted;
  };
  // A key without a leading number counts as 0, so abc comes before 9. The long case reads as 2.5,
  // -1, 3, 10, 0.5, 2.5, 1, 0: the exponent in 1e has no digits and is left out, and the two 2.5
  // keys stay in input order.
  const Case cases[] = {
      {"numeric", CompareSortNumeric, {"10", "9", "abc"}, {"abc", "9", "10"}},
      {"numeric reverse", CompareSortNumericReverse, {"10", "9", "abc"}, {"10", "9", "abc"}},
      {"text", CompareSortText, {"10", "9", "abc"}, {"10", "9", "abc"}},
      {"text reverse", CompareSortTextReverse, {"10", "9", "abc"}, {"abc", "9", "10"}},
      {"numbers with blanks, signs, points and exponents", CompareSortNumeric,
       {" 2.5", "-1", "+3", "1e1", ".5", "2.5x", "1e", "-0"},
       {"-1", "-0", ".5", "1e", " 2.5", "2.5x", "+3", "1e1"}},
      {"text ignoring case by default", CompareSortText, {"b", "B", "a"}, {"a", "b", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys k(c.keys);
    // Neither sort promises stability, so the same result from both rests on the comparator
    // settling ties itself.
    EXPECT_EQ(k.QSorted(c.compare), c.sorted);
    EXPECT_EQ(k.StdSorted(c.compare), c.sorted);
  }
}

TEST_F(SortOrderTest, CollationFlagsOfTheChunkDecide) {
  Keys k({"b", "B", "a", "A"});
  // The comparators take no flags, so the collation must be set before the sort that is to use it.
  SetSortCollation(CSET_COMPARE_CASE | CSET_COMPARE_ACCENT);
  const Strings cased = k.QSorted(CompareSortText);
  SetSortCollation(0);
  const Strings uncased = k.QSorted(CompareSortText);
  // Without case the input order decides between a and A.
  EXPECT_EQ(uncased, (Strings{"a", "A", "b", "B"}));
  EXPECT_EQ(cased.size(), 4u);
  EXPECT_NE(CsetCompareText("a", 1, "A", 1, CSET_COMPARE_CASE), 0);
  EXPECT_EQ(std::find(cased.begin(), cased.end(), "a") < std::find(cased.begin(), cased.end(), "b"),
            true);
}

TEST_F(SortOrderTest, EqualKeysKeepInputOrderInEveryComparator) {
  const SortComparator all[] = {CompareSortText, CompareSortTextReverse, CompareSortNumeric,
                                CompareSortNumericReverse};
  // Many equal keys, so that an unstable sort would reorder them.
  std::vector<std::string> keys;
  // Numerically "7" and "07.0" are equal, so 133 of the 200 keys tie there, while as text the
  // three keys all differ.
  for (int i = 0; i < 200; ++i) keys.push_back(i % 3 == 0 ? "7" : (i % 3 == 1 ? "x" : "07.0"));
  Keys k(keys);
  for (SortComparator compare : all) {
    for (bool use_std : {false, true}) {
      std::vector<RTSortEntry> v = k.entries;
      if (use_std) {
        std::sort(v.begin(), v.end(), SortEntryLess{compare});
      } else {
        std::qsort(v.data(), v.size(), sizeof v[0], compare);
      }
      // Equal keys lie side by side once sorted, so looking at neighbours is enough to show that a
      // whole run is in input order, in the reverse comparators as well.
      for (std::size_t i = 1; i < v.size(); ++i) {
        if (compare(&v[i - 1], &v[i]) == 0) continue;
        const bool same_key = std::string(v[i - 1].key, v[i - 1].keyLength) ==
                              std::string(v[i].key, v[i].keyLength);
        // Numeric comparators may put different texts together, so equality there is judged by the
        // value read from the key.
        const bool numeric = compare == CompareSortNumeric || compare == CompareSortNumericReverse;
        const bool equal = numeric ? SortKeyNumber(v[i - 1].key, v[i - 1].keyLength) ==
                                         SortKeyNumber(v[i].key, v[i].keyLength)
                                   : same_key;
        if (equal) {
          EXPECT_LT(v[i - 1].firstRecord, v[i].firstRecord) << i;
        }
      }
    }
  }
  // Each comparator gives 0 only for an entry with itself.
  for (SortComparator compare : all) {
    EXPECT_EQ(compare(&k.entries[0], &k.entries[0]), 0);
    // Entries 0 and 3 are both "7": the earlier one is smaller, and swapping the arguments flips
    // the sign.
    EXPECT_LT(compare(&k.entries[0], &k.entries[3]), 0);
    EXPECT_GT(compare(&k.entries[3], &k.entries[0]), 0);
  }
}

TEST_F(SortOrderTest, LeadingEntriesComeFirstInInputOrder) {
  // Leading positions 1 and 3 are z and y. Neither sorting nor reversal touches their order; only
  // the rest, a and b, change places.
  Keys k({"b", "z", "a", "y"}, {1, 3});
  for (SortComparator compare : {CompareSortText, CompareSortTextReverse}) {
    const std::vector<DWORD> order = k.Positions(compare);
    EXPECT_EQ(order[0], 1u);
    EXPECT_EQ(order[1], 3u);
  }
  EXPECT_EQ(k.QSorted(CompareSortText), (Strings{"z", "y", "a", "b"}));
  EXPECT_EQ(k.QSorted(CompareSortTextReverse), (Strings{"z", "y", "b", "a"}));
}

TEST_F(SortOrderTest, KeysThatAreNoOrdinaryNumbersSortWithoutFault) {
  struct Case {
    const char* key;
    double value;
  };
  // Words such as nan and the hex prefix are not read as numbers, so 0x10 gives the 0 before the
  // x. A NaN would compare false with everything and break the strict weak ordering std::sort
  // requires. Overflow gives plus or minus HUGE_VAL and underflow gives 0.
  const Case cases[] = {
      {"nan", 0},          {"NaN", 0},   {"inf", 0},       {"-infinity", 0},
      {"0x10", 0},         {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL}, {"1e-999", 0},
      {"", 0},             {"   ", 0},   {"-", 0},         {".", 0},
      {"12abc", 12},       {"3.", 3},    {"1e+2", 100},    {"\t-4.5e-1z", -0.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const double v = SortKeyNumber(c.key, static_cast<WORD>(std::string(c.key).size()));
    EXPECT_FALSE(std::isnan(v));
    EXPECT_EQ(v, c.value);
  }
  // A key of many digits keeps its magnitude.
  const std::string long_key = "1" + std::string(400, '0');
  // Ten to the 400th exceeds the range of a double, and the 5e-501 below lies under its smallest
  // positive value.
  EXPECT_EQ(SortKeyNumber(long_key.data(), static_cast<WORD>(long_key.size())), HUGE_VAL);
  const std::string long_fraction = "0." + std::string(500, '0') + "5";
  EXPECT_EQ(SortKeyNumber(long_fraction.data(), static_cast<WORD>(long_fraction.size())), 0.0);
  // Keys are read within their length only.
  EXPECT_EQ(SortKeyNumber("12345", 2), 12);

  // A large array of such keys sorts into a consistent order.
  std::mt19937 rng(7);
  const char* pool[] = {"nan", "inf", "1e999", "-1e999", "abc", "3", "-2", "1e-999", "0x1p3", ""};
  std::vector<std::string> keys;
  // The modulus must match the ten pool entries. The fixed seed gives the same keys on every run.
  for (int i = 0; i < 2000; ++i) keys.push_back(pool[rng() % 10]);
  Keys k(keys);
  for (SortComparator compare : {CompareSortNumeric, CompareSortNumericReverse}) {
    std::vector<RTSortEntry> v = k.entries;
    std::sort(v.begin(), v.end(), SortEntryLess{compare});
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), SortEntryLess{compare}));
    std::qsort(v.data(), v.size(), sizeof v[0], compare);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), SortEntryLess{compare}));
  }
}

TEST_F(SortOrderTest, OptionTextsChooseTheComparator) {
  struct Case {
    const char* options;
    SortComparator compare;
  };
  const Case cases[] = {
      {nullptr, CompareSortText},
      {"", CompareSortText},
      {"numeric", CompareSortNumeric},
      {"Reverse", CompareSortTextReverse},
      {"REVERSE NUMERIC", CompareSortNumericReverse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options != nullptr ? c.options : "(null)");
    // A null and an empty option text both mean a plain text sort, the words are matched without
    // regard to case, and numeric and reverse combine.
    EXPECT_EQ(SortComparatorFor(c.options), c.compare);
  }
}

}  // namespace
}  // namespace qv
