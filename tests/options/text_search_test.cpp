// The text finder of chunk operations: plain, case and accent options,
// whole words, wildcards, and multibyte LMBCS text.
#include "options/text_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/text.h"
#include "options_test_support.h"

namespace qv {
namespace {

using testing::Lmbcs;

struct Options {
  int wildcard = 0;
  int cased = 0;
  int accents = 0;
  int words = 0;
};

struct Found {
  int at;
  WORD length;
};

Found Find(const std::string& text, const std::string& search, Options o = {}) {
  WORD length = 0xBEEF;
  int at = FindTextInRun(text.data(), static_cast<WORD>(text.size()), search.data(),
                         static_cast<WORD>(search.size()), o.wildcard, o.cased, o.accents,
                         o.words, &length, nullptr);
  return {at, length};
}

TEST(FindTextInRun, Cases) {
  const Options plain;
  const Options words{0, 0, 0, 1};
  const Options wild{1, 0, 0, 0};
  const Options wild_words{1, 0, 0, 1};
  struct Case {
    std::string text;
    std::string search;
    Options options;
    int at;
    WORD length;  // checked when found
  } cases[] = {
      {"the cat", "cat", plain, 4, 3},
      {"the cat", "dog", plain, -1, 0},
      {"the cat", "CAT", plain, 4, 3},
      {"the cat", "CAT", {0, 1, 0, 0}, -1, 0},
      {"the Cat", "Cat", {0, 1, 0, 0}, 4, 3},
      {"concatenate", "cat", plain, 3, 3},
      {"concatenate", "cat", words, -1, 0},
      {"cat, dog", "cat", words, 0, 3},
      {"cats", "cat", words, -1, 0},  // the character after a match ending one byte short is tested
      {"a cats", "cat", words, -1, 0},
      {"the cat", "cat", words, 4, 3},
      {"the cat.", "cat", words, 4, 3},
      {"bobcat cat", "cat", words, 7, 3},
      {"a cut", "c?t", wild, 2, 3},
      {"a cut", "c?t", plain, -1, 0},  // without the option "?" is itself
      {"a c?t", "c?t", plain, 2, 3},
      {"a cart", "c*t", wild, 2, 4},
      {"a cart", "ca*", wild, 2, 4},  // to the end of the run
      {"a cart", "ca*", wild_words, 2, 4},
      {"a cart is", "c*t", wild_words, 2, 4},
      {"a carts", "c*t", wild_words, -1, 0},
      {"a CART", "c*t", wild, 2, 4},  // the suffix compares in upper case
      {"x", "xyz", plain, -1, 0},
      {"xy", "x*yz", wild, -1, 0},
      {"", "a", plain, -1, 0},
      {"a", "", plain, -1, 0},
  };
  for (const Case& c : cases) {
    Found f = Find(c.text, c.search, c.options);
    EXPECT_EQ(f.at, c.at) << "'" << c.search << "' in '" << c.text << "'";
    if (c.at >= 0) {
      EXPECT_EQ(f.length, c.length) << "'" << c.search << "' in '" << c.text << "'";
    }
  }
}

TEST(FindTextInRun, CaseAndAccentsOnAccentedLatin) {
  const std::string cafe = Lmbcs("un café crème");
  const std::string upper = Lmbcs("CAFÉ");
  struct Case {
    std::string search;
    int cased, accents;
    int at;
  } cases[] = {
      {"cafe", 0, 0, 3},         {"cafe", 0, 1, -1},    {Lmbcs("café"), 0, 1, 3},
      {upper, 0, 1, 3},          {upper, 1, 1, -1},     {upper, 1, 0, -1},
      {"CAFE", 0, 0, 3},         {Lmbcs("creme"), 0, 0, 8}, {Lmbcs("crème"), 1, 1, 8},
      {Lmbcs("crême"), 0, 1, -1},
  };
  for (const Case& c : cases) {
    Found f = Find(cafe, c.search, {0, c.cased, c.accents, 0});
    EXPECT_EQ(f.at, c.at) << c.search << " case " << c.cased << " accents " << c.accents;
  }
  // Matched length is that of the text: "e" (one byte) matched "é".
  EXPECT_EQ(Find(cafe, "cafe").length, Lmbcs("café").size());
}

// Printable ASCII is compared without the platform's collation call: the
// result must be the call's for every pair and every flag.
TEST(FindTextInRun, AsciiComparesAsThePlatformCollates) {
  for (int flags = 0; flags < 4; ++flags) {
    for (int a = 0x20; a < 0x7F; ++a) {
      for (int b = 0x20; b < 0x7F; ++b) {
        const char ca = static_cast<char>(a), cb = static_cast<char>(b);
        const bool platform = CsetCompareText(&ca, 1, &cb, 1, static_cast<WORD>(flags)) == 0;
        const bool found = FindTextInRun(&cb, 1, &ca, 1, 0, flags & CSET_COMPARE_CASE,
                                         flags & CSET_COMPARE_ACCENT, 0, nullptr, nullptr) == 0;
        ASSERT_EQ(found, platform) << "'" << ca << "' '" << cb << "' flags " << flags;
      }
    }
  }
}

// ASCII word characters are told without the platform's character test:
// the answer must be the test's for every ASCII byte that is a character of
// its own.
TEST(FindTextInRun, AsciiWordCharactersAsThePlatformTells) {
  for (int b = 0; b < 0x80; ++b) {
    const char ch = static_cast<char>(b);
    if (CsetIsLeadByte(CsetGetNative(), static_cast<BYTE>(b))) continue;
    const bool non_word = CsetCharTest(nullptr, &ch, 1, CSET_TEST_NONWORD) != 0;
    const std::string text = std::string("a") + ch;
    EXPECT_EQ(FindTextInRun(text.data(), 2, "a", 1, 0, 0, 0, 1, nullptr, nullptr) == 0, non_word)
        << b;
  }
}

// A search text whose bytes occur inside a multibyte character is not found
// there: start positions are whole characters.
TEST(FindTextInRun, NoMatchInsideAMultibyteCharacter) {
  const std::string greek = Lmbcs("α");   // a two-byte character of a group
  const std::string han = Lmbcs("䅣");    // U+4163: group byte, then 0x41 0x63 ("Ac")
  ASSERT_EQ(greek.size(), 2u);
  ASSERT_EQ(han, std::string("\x14\x41\x63", 3));
  struct Case {
    std::string text;
    std::string search;
    int at;
  } cases[] = {
      {"x" + han + "y", "Ac", -1},
      {"x" + han + "y", "c", -1},
      {"x" + han + "Acy", "Ac", 4},
      {"x" + han + "y", han, 1},
      {greek + "x", greek.substr(1), -1},
      {"x" + greek + greek.substr(1), greek.substr(1), 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.text, c.search).at, c.at);
    EXPECT_EQ(Find(c.text, c.search, {1, 0, 0, 0}).at, c.at);
  }
  // A "?" matches one whole character, and the match covers it.
  Found f = Find("x" + han + "y", "x?y", {1, 0, 0, 0});
  EXPECT_EQ(f.at, 0);
  EXPECT_EQ(f.length, 5);
  // A suffix after "*" is not found inside a character either.
  EXPECT_EQ(Find("x" + han + "y", "x*c", {1, 0, 0, 0}).at, -1);
}

}  // namespace
}  // namespace qv
