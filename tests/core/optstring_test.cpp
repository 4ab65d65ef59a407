/*
 * Checks the readers of option texts, that is, "Key=value" items separated by blanks. One family
 * searches the text anew for each key; the other has SplitOptions record key pointers and lengths
 * once and looks keys up in those arrays. On top of both sit readers that turn a value into a
 * yes/no answer, a bounded number or flag bits, falling back to a default or to the flags passed
 * in. The remaining tests cover word searches, removal of an item in place, and small checks of
 * lists, hex digits and CSS. Most tests are tables of inputs with the exact result expected.
 */
#include "core/optstring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

struct ValueCase {
  const char* options;
  const char* key;
  // The expected return value. When it is 0 the value column is not compared; the output buffer
  // must then still hold its old text.
  int present;
  const char* value;
};

TEST(OptionValue, KeysQuotesAndValues) {
  const std::vector<ValueCase> cases = {
      {"TableWidth=5", "TableWidth=", 1, "5"},
      {"tablewidth=5", "TABLEWIDTH=", 1, "5"},            // case-insensitive key
      {"MyTableWidth=5", "TableWidth=", 0, ""},           // joined to a letter
      {"My_TableWidth=5", "TableWidth=", 1, "5"},         // underscore is no letter/digit
      {"'TableWidth=5", "TableWidth=", 0, ""},            // after a quote character
      {"X=1 2TableWidth=3 TableWidth=4", "TableWidth=", 1, "4"},  // later occurrence accepted
      // A key inside another item's quoted value is found; the unquoted value
      // runs to the next blank, closing quote included.
      {"Caption='see TableWidth=5' TableWidth=7", "TableWidth=", 1, "5'"},
      {"HTMLTitle=|It's| Caption=x", "HTMLTitle=", 1, "It's"},
      {"T=\"a b\" U=1", "T=", 1, "a b"},
      {"T=~x|y~", "T=", 1, "x|y"},
      {"HTMLTitle='' Caption=x", "HTMLTitle=", 1, ""},
      {"HTMLTitle=", "HTMLTitle=", 1, ""},
      {"HTMLTitle= x", "HTMLTitle=", 1, ""},
      {"HTMLTitle='abc", "HTMLTitle=", 1, "abc"},         // no closing quote: rest of text
      {"A=x\ty B=2", "A=", 1, "x\ty"},                    // a tab does not end a value
      {"", "A=", 0, ""},
      {"A=1", "", 0, ""},
  };
  for (const auto& c : cases) {
    char out[kOptionValueBufferSize] = "untouched";
    int got = GetOptionValue(c.options, c.key, out);
    EXPECT_EQ(got, c.present) << c.options << " / " << c.key;
    if (c.present) EXPECT_STREQ(out, c.value) << c.options;
    else EXPECT_STREQ(out, "untouched") << c.options;
  }
  char out[16];
  EXPECT_EQ(GetOptionValue(nullptr, "A=", out), 0);
}

// The limit counts characters without the closing NUL, so the buffer needs one byte more: limit 5
// with a 6-byte buffer turns "abcdefgh" into "abcde". An overlong value is cut and still reported
// as present.
TEST(OptionValue, LongValuesAreCutToTheLimit) {
  char out[kOptionValueBufferSize];
  std::string quoted = "K='" + std::string(5000, 'q');
  ASSERT_EQ(GetOptionValue(quoted.c_str(), "K=", out), 1);
  EXPECT_EQ(std::string(out), std::string(4095, 'q'));
  std::string bare = "K=" + std::string(5000, 'b');
  ASSERT_EQ(GetOptionValue(bare.c_str(), "K=", out), 1);
  EXPECT_EQ(std::string(out).size(), 4095u);

  char small[6];
  ASSERT_EQ(GetOptionText("K=abcdefgh", "K=", small, 5), 1);
  EXPECT_STREQ(small, "abcde");
}

// Any value other than yes or no, in any letter case, yields the default. Rows with default 1 show
// that "maybe" and an empty value do not mean no; rows with default 0 show that "true", "Y", "1"
// and "Yesterday" do not mean yes.
TEST(OptionYesNo, OnlyYesAndNoAreWords) {
  struct Case {
    const char* options;
    int default_value;
    int expected;
  };
  const std::vector<Case> cases = {
      {"S=no", 1, 0},   {"S=yes", 1, 1},  {"S=maybe", 1, 1}, {"S=", 1, 1},
      {"X=1", 1, 1},    {"S=YES", 0, 1},  {"S=No", 0, 0},    {"S=true", 0, 0},
      {"S=Y", 0, 0},    {"S=1", 0, 0},    {"S=", 0, 0},      {"S=Yesterday", 0, 0},
  };
  char work[kOptionYesNoLimit + 1];
  for (const auto& c : cases) {
    EXPECT_EQ(GetOptionYesNo(c.options, "S=", work, c.default_value), c.expected)
        << c.options << " default " << c.default_value;
  }
  // The mask comes before the current flags. Yes sets the mask's bits (0x1 with 0x6 gives 0x7), no
  // clears them (0xF without 0x6 gives 0x9), and any other value or a missing key returns the
  // flags unchanged.
  EXPECT_EQ(ApplyYesNoOption("F=Yes", "F=", work, 0x6, 0x1), 0x7u);
  EXPECT_EQ(ApplyYesNoOption("F=no", "F=", work, 0x6, 0xF), 0x9u);
  EXPECT_EQ(ApplyYesNoOption("F=maybe", "F=", work, 0x6, 0x1), 0x1u);
  EXPECT_EQ(ApplyYesNoOption("G=Yes", "F=", work, 0x6, 0x1), 0x1u);
}

// The last three arguments are minimum, maximum and default. The default serves only a missing or
// empty value, and "CtlWidth= 500" is empty because the blank ends it. "abc" reads as 0 and is
// raised to 120, whereas -5 becomes a huge unsigned number and so ends at the maximum, 14400.
TEST(OptionNumber, BoundedAsUnsigned) {
  struct Case {
    const char* options;
    WORD expected;
  };
  const std::vector<Case> cases = {
      {"CtlWidth=100", 120},   {"CtlWidth=20000", 14400}, {"CtlWidth=-5", 14400},
      {"CtlWidth=abc", 120},   {"CtlWidth=", 999},        {"CtlWidth=300pt", 300},
      {"CtlWidth= 500", 999},  {"Other=5", 999},          {"CtlWidth=14400", 14400},
      {"CtlWidth=120", 120},   {"CtlWidth=99999999999", 14400},
  };
  char work[kOptionLongNumberLimit + 1];
  for (const auto& c : cases) {
    EXPECT_EQ(GetOptionNumber(c.options, "CtlWidth=", work, 120, 14400, 999), c.expected)
        << c.options;
  }
  // The 16-bit reader keeps the low 16 bits: 65656 reads as 120.
  EXPECT_EQ(GetOptionNumber("N=65656", "N=", work, 0, 60000, 7), 120);
  EXPECT_EQ(GetOptionLongNumber("M=123456", "M=", work, 0, 99999, 0), 99999u);
  EXPECT_EQ(GetOptionLongNumber("M=4567", "M=", work, 0, 99999, 0), 4567u);
  EXPECT_EQ(GetOptionLongNumber("M=-1", "M=", work, 0, 99999, 0), 99999u);
}

// The searches differ in what may stand beside the word and in whether a rejected hit is followed
// by a search for the next one. FindKeyword accepts a hit anywhere, even inside "cleaner".
TEST(OptionKeywords, SubstringWholeWordAndLetterRules) {
  const char* t = "x cleaner";
  EXPECT_EQ(FindKeyword(t, "CLEAN"), t + 2);
  EXPECT_EQ(FindKeyword("ab", "abc"), nullptr);

  struct Case {
    const char* text;
    const char* word;
    int offset;  // -1: none
  };
  const std::vector<Case> whole = {
      {"cleaner", "clean", 0},      // at the start nothing after it is examined
      {"x cleaner", "clean", -1},
      {"x clean,y", "clean", 2},
      {"x_clean y", "clean", -1},   // underscore before
      {"x clean_y", "clean", 2},    // underscore after is allowed
      {"xclean CLEAN", "clean", 7}, // later occurrence accepted
      {"a clean", "clean", 2},
  };
  for (const auto& c : whole) {
    const char* r = FindWholeWord(c.text, c.word);
    EXPECT_EQ(r == nullptr ? -1 : static_cast<int>(r - c.text), c.offset) << c.text;
  }
  // Here only letters count as neighbours, so the digit in "RED2" and the underscores in "_red_"
  // are accepted. Unlike FindWholeWord, a hit at the start of the text is checked too, which
  // rejects "reddish".
  const std::vector<Case> letters = {
      {"RED2", "RED", 0},
      {"DARKRED RED", "RED", -1},  // only the first occurrence is examined
      {"_red_", "RED", 1},
      {"reddish", "RED", -1},
  };
  for (const auto& c : letters) {
    const char* r = FindWholeWordByLetters(c.text, c.word);
    EXPECT_EQ(r == nullptr ? -1 : static_cast<int>(r - c.text), c.offset) << c.text;
  }
  // Only the character before the word matters, so "Bold123" matches. In "xbold bold" the first
  // hit is rejected and the second is not tried.
  EXPECT_NE(FindWordStart("x Bold123", "bold"), nullptr);
  EXPECT_EQ(FindWordStart("xbold bold", "bold"), nullptr);
}

TEST(OptionTokens, SplitAndLookUp) {
  const char* keys[kOptionTokenCapacity];
  WORD lengths[kOptionTokenCapacity];

  // The quote opened at C= is never closed, so it swallows the rest of the text and D= yields no
  // token: three tokens, not four.
  const char* s = "A=1 B='x y' C=|z D=2";
  ASSERT_EQ(SplitOptions(s, keys, lengths, kOptionTokenCapacity), 3);
  EXPECT_EQ(std::string(keys[1], lengths[1]), "B=");

  const char* u = "My_Key=1 bare W='Q=1' Z=2";
  ASSERT_EQ(SplitOptions(u, keys, lengths, kOptionTokenCapacity), 3);
  EXPECT_EQ(std::string(keys[0], lengths[0]), "Key=");
  EXPECT_EQ(std::string(keys[1], lengths[1]), "W=");  // Q= inside the quotes is no token
  EXPECT_EQ(std::string(keys[2], lengths[2]), "Z=");

  std::string many;
  // Builds 41 items, K0 to K40, one more than the arrays hold. The split stops at 40 without
  // failing, and K40 is the item left out.
  for (int i = 0; i < 41; ++i) many.append("K").append(std::to_string(i)).append("=").append(std::to_string(i)).append(" ");
  ASSERT_EQ(SplitOptions(many.c_str(), keys, lengths, kOptionTokenCapacity), 40);
  char out[kOptionValueBufferSize];
  EXPECT_EQ(GetTokenOptionValue(keys, lengths, 40, "k39=", out), 1);
  EXPECT_STREQ(out, "39");
  EXPECT_EQ(GetTokenOptionValue(keys, lengths, 40, "K40=", out), 0);  // beyond the capacity
  EXPECT_EQ(GetOptionValue(many.c_str(), "K40=", out), 1);            // the keyed lookup sees it

  // Token lookup compares the whole key length: "K1=" is not "K10=".
  ASSERT_EQ(GetTokenOptionValue(keys, lengths, 40, "K1=", out), 1);
  EXPECT_STREQ(out, "1");

  const char* t = "Mode=fragment Other=Full Empty= ";
  WORD n = SplitOptions(t, keys, lengths, kOptionTokenCapacity);
  char work[kOptionChoiceLimit + 1];
  // The mask 0x10 is set when the value equals the first word in any letter case. With no second
  // word, any other value, even an empty one, clears it: 0x11 becomes 0x1. With a second word
  // given, a value that matches neither leaves the flags alone, as an absent key does.
  EXPECT_EQ(ApplyTokenChoiceOption(keys, lengths, n, "Mode=", work, 0x10, 0x1, "Fragment", nullptr), 0x11u);
  EXPECT_EQ(ApplyTokenChoiceOption(keys, lengths, n, "Other=", work, 0x10, 0x11, "Fragment", nullptr), 0x1u);
  EXPECT_EQ(ApplyTokenChoiceOption(keys, lengths, n, "Empty=", work, 0x10, 0x11, "Fragment", nullptr), 0x1u);
  EXPECT_EQ(ApplyTokenChoiceOption(keys, lengths, n, "Absent=", work, 0x10, 0x11, "Fragment", nullptr), 0x11u);
  EXPECT_EQ(ApplyTokenChoiceOption(keys, lengths, n, "Other=", work, 0x10, 0x11, "Fragment", "Part"), 0x11u);
  EXPECT_EQ(ApplyTokenChoiceOption(keys, lengths, n, "Empty=", work, 0x10, 0x11, "Fragment", "Part"), 0x11u);
  EXPECT_EQ(ApplyTokenYesNoOption(keys, lengths, n, "Mode=", work, 0x10, 0x1), 0x1u);
  EXPECT_EQ(GetTokenOptionYesNo(keys, lengths, 0, "Mode=", work, 1), 1);
}

// A quoted value is overwritten with blanks, keeping the text's length: 8 characters of key and 5
// of value leave 13 blanks. An unquoted value is cut out together with one neighbouring blank, and
// the text closes up. With an empty value followed by more text, or an unclosed quote, just the 8
// key characters turn into blanks, which with the blank already there makes 9.
TEST(OptionRemove, EachValueShape) {
  struct Case {
    const char* before;
    int removed;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"Caption='a b' X=1", 1, std::string(13, ' ') + " X=1"},
      {"Caption=ab X=1", 1, "X=1"},
      {"X=1 Caption=ab", 1, "X=1"},
      {"X=1 Caption='ab", 1, "X=1" + std::string(9, ' ') + "'ab"},  // no closing quote: the key only
      {"Caption= X=1", 1, std::string(9, ' ') + "X=1"},
      {"X=1 Caption=", 1, "X=1"},
      {"X=1", 0, "X=1"},
      {"'Caption=ab X=1", 1, "'X=1"},  // a quote before the key is accepted here
  };
  for (const auto& c : cases) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.before);
    EXPECT_EQ(RemoveOption(text, "Caption="), c.removed) << c.before;
    EXPECT_EQ(std::string(text), c.after) << c.before;
  }
  // A cut-out item leaves NULs in the freed tail.
  char text[] = "Caption=ab X=1";
  ASSERT_EQ(RemoveOption(text, "Caption="), 1);
  for (size_t i = 3; i < sizeof text; ++i) EXPECT_EQ(text[i], '\0') << i;
}

// List items are compared whole and with their letter case, and a blank after a comma belongs to
// the item, so " beta" is not "beta".
TEST(OptionSmallTests, CommaListHexAndCss) {
  EXPECT_EQ(IsInCommaList("alpha,beta", 10, "beta", 4), 1);
  EXPECT_EQ(IsInCommaList("alpha,beta", 10, "bet", 3), 0);
  EXPECT_EQ(IsInCommaList("alpha, beta", 11, "beta", 4), 0);
  EXPECT_EQ(IsInCommaList("alpha,beta,gamma", 10, "beta", 4), 1);  // bounded by the length
  EXPECT_EQ(IsInCommaList("al", 2, "alpha", 5), 0);
  EXPECT_EQ(IsInCommaList("Alpha", 5, "alpha", 5), 0);

  // Length 0 means the whole text, so the G in "12G4" is met; length 2 stops before it. An empty
  // text passes.
  EXPECT_EQ(IsHexText("0123456789abcdefABCDEF0123456789", 0), 1);
  EXPECT_EQ(IsHexText("12G4", 0), 0);
  EXPECT_EQ(IsHexText("12G4", 2), 1);
  EXPECT_EQ(IsHexText("", 0), 1);

  // The name must not be the tail of a longer one, as in "max-width", and a colon must follow,
  // with blanks allowed before it. A rejected hit does not end the search: the second "width" in
  // the third text is found.
  EXPECT_EQ(HasCssProperty("max-width:10px", "width"), 0);
  EXPECT_EQ(HasCssProperty("x;border-collapse : collapse", "border-collapse"), 1);
  EXPECT_EQ(HasCssProperty("max-width:1px; width:2px", "width"), 1);
  EXPECT_EQ(HasCssProperty("width 10px", "width"), 0);
}

}  // namespace
}  // namespace qv
