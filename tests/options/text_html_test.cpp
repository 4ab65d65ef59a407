// LMBCS text as HTML text, translation to and from LMBCS, text lists,
// universal-id lists, file URLs and the multibyte test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VexilRTItem.h"
#include "records/rtitemstate.h"
#include "LSXLsiSession.h"
#include "options/text.h"
#include "options_test_support.h"
#include "records/rtnotes.h"
#include "core/globals.h"
#include "support/testing.h"

namespace qv {
namespace {

using testing::Lmbcs;

std::string Html(WORD cset, const std::string& lmbcs, int drop = 0, int nbsp = 0, int raw = 0,
                 const std::string& before = "") {
  std::vector<char> out(lmbcs.size() * 12 + before.size() + 16, '\0');
  std::memcpy(out.data(), before.c_str(), before.size());
  LmbcsToHtmlText(nullptr, cset, lmbcs.data(), static_cast<DWORD>(lmbcs.size()), out.data(), drop,
                  nbsp, raw);
  return out.data();
}

TEST(LmbcsToHtmlText, Cases) {
  const std::string cyrillic_a("\x14\x04\x10", 3);  // U+0410 in the Unicode group
  const std::string control("\x14\x00\x01", 3);     // U+0001
  struct Case {
    WORD cset;
    std::string text;
    int drop, nbsp, raw;
    std::string expected;
  } cases[] = {
      {CSET_ISO_8859_1, "a<b & \"c\"", 0, 0, 0, "a&lt;b &amp; &quot;c&quot;"},
      {CSET_ISO_8859_1, "a<b & \"c\"", 0, 0, 1, "a<b & \"c\""},
      {CSET_ISO_8859_1, "a  b c", 0, 1, 0, "a&#160;&#160;b&#160;c"},
      {CSET_ISO_8859_1, "a  b", 0, 0, 0, "a  b"},
      {CSET_ISO_8859_1, std::string("a\0b", 3), 0, 0, 0, "ab"},
      {CSET_ISO_8859_1, "x\ty", 0, 0, 0, "x y"},
      {CSET_ISO_8859_1, "l1\r\nl2", 1, 0, 0, "l1l2"},
      {CSET_ISO_8859_1, "l1\r\nl2", 0, 0, 0, "l1\r\nl2"},
      {CSET_ISO_8859_1, "\x9C" "5", 0, 0, 0, "&pound;5"},  // group-1 pound sign
      {CSET_ISO_8859_1, "caf\x82", 0, 0, 0, "caf&eacute;"},
      {CSET_ISO_8859_1, std::string("\x14\x20\xAC", 3), 0, 0, 0, "&euro;"},
      {CSET_ISO_8859_1, cyrillic_a, 0, 0, 0, "&#1040;"},  // no name: its code point
      {CSET_WINDOWS_1252, cyrillic_a, 0, 0, 0, "&#1040;"},
      {0, cyrillic_a, 0, 0, 0, "&#1040;"},  // a set that does not load: the same
      {CSET_ISO_8859_1, control, 0, 0, 0, "?"},  // code point below 32
      {CSET_ISO_8859_1, Lmbcs("\xc5\xbd"), 0, 0, 0, "&#381;"},  // in windows-1252, no name
      {CSET_WINDOWS_1252, Lmbcs("\xc5\xbd"), 0, 0, 0, "&#381;"},
      // UTF-8 output keeps every character as its UTF-8 bytes.
      {CSET_UTF8, "caf\x82 <" + cyrillic_a, 0, 0, 0, "caf\xc3\xa9 &lt;\xd0\x90"},
      {CSET_UTF8, Lmbcs("\xe6\x97\xa5\xe6\x9c\xac"), 0, 0, 0, "\xe6\x97\xa5\xe6\x9c\xac"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Html(c.cset, c.text, c.drop, c.nbsp, c.raw), c.expected) << c.text;
  }
  // The text is appended to what the output holds.
  EXPECT_EQ(Html(CSET_ISO_8859_1, "<", 0, 0, 0, "x"), "x&lt;");
}

TEST(LmbcsToHtmlText, WideArgumentFormAndBound) {
  // The export writers' form: (..., drop, blanks, 1, 0, raw[, collection]).
  char out[64] = "";
  LmbcsToHtmlText(nullptr, 0, "a <b>\r\n", 7, out, 1, 1, 1, 0, 0);
  EXPECT_STREQ(out, "a&#160;&lt;b&gt;");
  out[0] = '\0';
  LmbcsToHtmlText(nullptr, CSET_ISO_8859_1, "a <b>", 5, out, 0, 0, 1, 0, 1, nullptr);
  EXPECT_STREQ(out, "a <b>");

  // With a size the output stops before a reference that would not fit.
  char small[12];
  std::memset(small, '#', sizeof small);
  small[0] = '\0';
  LmbcsToHtmlText(nullptr, CSET_ISO_8859_1, "ab&&", 4, small, 0, 0, 0, 8);
  EXPECT_STREQ(small, "ab&amp;");
  EXPECT_EQ(small[8], '#');
  LmbcsToHtmlText(nullptr, CSET_ISO_8859_1, "c", 1, small, 0, 0, 0, 8);
  EXPECT_STREQ(small, "ab&amp;");  // full: nothing more
}

TEST(TranslateLmbcs, FromAndTo) {
  char out[64];
  // Into ISO-8859-1; characters it cannot hold become "?".
  EXPECT_EQ(TranslateFromLmbcs(nullptr, "caf\x82", 4, out, sizeof out, CSET_ISO_8859_1), 4u);
  EXPECT_STREQ(out, "caf\xe9");
  EXPECT_EQ(TranslateFromLmbcs(nullptr, "\x14\x04\x10", 3, out, sizeof out, CSET_ISO_8859_1), 1u);
  EXPECT_STREQ(out, "?");
  // The whole NUL-terminated text; trailing NULs are dropped.
  EXPECT_EQ(TranslateFromLmbcs(nullptr, "caf\x82", CSET_NULTERM, out, sizeof out, CSET_UTF8), 5u);
  EXPECT_STREQ(out, "caf\xc3\xa9");
  // A NUL within the length: left out, the text around it translated (see
  // the table below).
  EXPECT_EQ(TranslateFromLmbcs(nullptr, "ab\0\x82z", 5, out, sizeof out, CSET_UTF8), 5u);
  EXPECT_STREQ(out, "ab\xc3\xa9z");
  // A set that does not load: a plain copy, also bounded.
  EXPECT_EQ(TranslateFromLmbcs(nullptr, "abc\x82", 4, out, 3, 9999), 2u);
  EXPECT_STREQ(out, "ab");
  // Cut at the output size, never a character split.
  EXPECT_EQ(TranslateFromLmbcs(nullptr, "\x82\x82", 2, out, 4, CSET_UTF8), 2u);
  EXPECT_STREQ(out, "\xc3\xa9");

  const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac \xd0\x90 \xe6\x97\xa5";
  DWORD n = TranslateToLmbcs(nullptr, utf8.c_str(), CSET_NULTERM, out, sizeof out, CSET_UTF8);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(out[n], '\0');
  EXPECT_EQ(std::string(out, 4), "caf\x82");
  char back[64];
  EXPECT_EQ(TranslateFromLmbcs(nullptr, out, n, back, sizeof back, CSET_UTF8), utf8.size());
  EXPECT_EQ(std::string(back), utf8);
  // Unknown set: copied, bounded.
  EXPECT_EQ(TranslateToLmbcs(nullptr, "abcdef", CSET_NULTERM, out, 4, 9999), 3u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(TranslateToLmbcs(nullptr, utf8.c_str(), CSET_NULTERM, out, 5, CSET_UTF8), 4u);
  EXPECT_STREQ(out, "caf\x82");
}

// A stored text holding NULs (line separators, a damaged item) is
// translated around them, never copied as it stands: each run between NULs
// on its own, so a character a NUL cut short takes nothing of the next
// run; the NULs are left out, and a full output ends at a whole run's
// character, never with a later run after a character left out.
TEST(TranslateLmbcs, NulsWithinTheLengthAreLeftOutAndTheRunsTranslated) {
  const std::string cyrillic = Lmbcs("Иван") + std::string(1, '\0') + Lmbcs("Петров");
  const struct {
    const char* name;
    std::string lmbcs;
    DWORD size;  // of the output
    WORD cset;
    std::string expected;
  } cases[] = {
      {"Latin lines", std::string("caf\x82\0na\x82ve", 10), 64, CSET_UTF8, "caf\xc3\xa9na\xc3\xa9ve"},
      {"Cyrillic runs with group bytes", cyrillic, 64, CSET_UTF8, "ИванПетров"},
      {"into ISO-8859-1", std::string("ab\0\x82", 4), 64, CSET_ISO_8859_1, "ab\xe9"},
      {"NULs first and last", std::string("\0\x82\0", 3), 64, CSET_UTF8, "\xc3\xa9"},
      {"a group byte cut short by a NUL", std::string("x\x10\0abc", 6), 64, CSET_UTF8, "x?abc"},
      {"an output full after the first run", std::string("\x82\0\x82\0z", 5), 4, CSET_UTF8,
       "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out(c.size, '#');
    const DWORD n = TranslateFromLmbcsBytes(nullptr, c.lmbcs.data(), static_cast<DWORD>(c.lmbcs.size()),
                                            out.data(), c.size, c.cset);
    EXPECT_EQ(std::string(out.data(), n), c.expected);
    EXPECT_EQ(out[n], '\0');
  }
}

// Texts of more characters than a WORD counts go both ways whole, given
// whole (CSET_NULTERM) or by their length.
TEST(TranslateLmbcs, TextsPastSixtyFourKilobytesAreTranslatedWhole) {
  std::string utf8;
  for (int i = 0; utf8.size() < (1u << 20); ++i) utf8 += "Z\xc3\xbcrich;" + std::to_string(i) + ' ';
  std::vector<char> lmbcs(utf8.size() * 3 + 8);
  const DWORD n = TranslateToLmbcs(nullptr, utf8.c_str(), CSET_NULTERM, lmbcs.data(),
                                   static_cast<DWORD>(lmbcs.size()), CSET_UTF8);
  ASSERT_GT(n, 0u);
  std::vector<char> back(utf8.size() + 8);
  for (const DWORD length : {n, DWORD{CSET_NULTERM}}) {
    SCOPED_TRACE(length);
    const DWORD got = TranslateFromLmbcs(nullptr, lmbcs.data(), length, back.data(),
                                         static_cast<DWORD>(back.size()), CSET_UTF8);
    EXPECT_EQ(got, utf8.size());
    EXPECT_TRUE(std::string(back.data(), got) == utf8);
  }
}

// A length of 65,535 bytes is a length to TranslateFromLmbcsBytes, not
// "NUL-terminated": the text is read to its last byte and never past it
// (the allocation ends there, so AddressSanitizer sees any read beyond),
// with or without a NUL after it, and translated whole; the lengths around
// it read the same way.
TEST(TranslateLmbcs, ALengthOf65535BytesIsALength) {
  for (const DWORD length : {DWORD{65534}, DWORD{65535}, DWORD{65536}}) {
    SCOPED_TRACE(length);
    for (const bool terminated : {false, true}) {
      std::vector<char> text(length + (terminated ? 1 : 0), 'a');
      text[length - 1] = '\x82';  // "é"
      if (terminated) text[length] = '\0';
      std::vector<char> out(length + 8);
      const DWORD n = TranslateFromLmbcsBytes(nullptr, text.data(), length, out.data(),
                                              static_cast<DWORD>(out.size()), CSET_UTF8);
      ASSERT_EQ(n, length + 1);
      EXPECT_EQ(std::string(out.data() + n - 3, 3), "a\xc3\xa9");
      EXPECT_EQ(out[n], '\0');
    }
  }
  // A NUL-terminated text given as such still reads to its NUL.
  EXPECT_EQ(TranslateFromLmbcs(nullptr, std::string(70000, 'a').c_str(), CSET_NULTERM,
                               std::vector<char>(80000).data(), 80000, CSET_UTF8),
            70000u);
}

class SessionText : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    ASSERT_NE(session_->globals, nullptr);
    ASSERT_EQ(CsetLoad(CSET_UTF8, &utf8_), 0);
  }
  void TearDown() override {
    if (session_ && session_->globals) session_->globals->outputCharset = nullptr;
    CsetUnload(utf8_);
  }
  testing::TempDataDir data_;
  std::unique_ptr<LSXLsiSession> session_;
  CSETINFO* utf8_ = nullptr;
};

TEST_F(SessionText, TranslateLmbcsTextNulModes) {
  session_->globals->outputCharset = utf8_;
  const std::string text("l1\0caf\x82\0l3", 10);
  struct Case {
    int mode;
    std::string expected;
  } cases[] = {
      {kNulModeLF, "l1\ncaf\xc3\xa9\nl3"},
      {kNulModeCRLF, "l1\r\ncaf\xc3\xa9\r\nl3"},
      {kNulModeBlank, "l1 caf\xc3\xa9 l3"},
      {3, "l1caf\xc3\xa9l3"},
      {kNulModeNone, std::string("l1\0caf\xc3\xa9\0l3", 11)},
  };
  for (const Case& c : cases) {
    char out[64];
    DWORD cap = sizeof out;
    DWORD n = TranslateLmbcsText(session_.get(), text.data(), 10, out, &cap, c.mode);
    EXPECT_EQ(n, cap);
    EXPECT_EQ(std::string(out, n), c.expected) << c.mode;
  }
  // A terminating NUL counted in the length is not part of the result.
  char out[65342];
  EXPECT_EQ(TranslateLmbcsText(session_.get(), "ab", 3, out, nullptr, kNulModeNone), 2u);
  // The capacity bounds the result.
  char small[6];
  DWORD cap = sizeof small;
  EXPECT_EQ(TranslateLmbcsText(session_.get(), text.data(), 10, small, &cap, kNulModeCRLF), 5u);
  EXPECT_EQ(std::string(small), "l1\r\nc");
  // No output set: the bytes as they stand.
  session_->globals->outputCharset = nullptr;
  cap = sizeof small;
  EXPECT_EQ(TranslateLmbcsText(session_.get(), "a\x82", 2, small, &cap, kNulModeNone), 2u);
  EXPECT_EQ(std::string(small), "a\x82");
}

// A text list value: count, the entry lengths, then the entries.
std::string TextList(const std::vector<std::string>& entries) {
  std::string v;
  auto word = [&v](size_t w) {
    v.push_back(char(w & 0xFF));
    v.push_back(char(w >> 8));
  };
  word(entries.size());
  for (const auto& e : entries) word(e.size());
  for (const auto& e : entries) v += e;
  return v;
}

TEST(JoinTextList, Cases) {
  struct Case {
    std::vector<std::string> entries;
    const char* separator;
    DWORD capacity;
    std::string expected;
  } cases[] = {
      {{"a", "b", "c"}, nullptr, 64, "a;b;c"},
      {{"a", "b", "c"}, nullptr, 3, "a"},
      {{"a", "b", "c"}, nullptr, 4, "a;b"},
      {{"a", "b", "c"}, nullptr, 1, ""},
      {{"a", "b", "c"}, ", ", 64, "a, b, c"},
      {{"a", "b", "c"}, "", 64, "abc"},
      {{"a", "b", "c"}, "", 3, "ab"},
      {{}, nullptr, 64, ""},
      {{""}, nullptr, 64, ""},
      {{"", "x"}, nullptr, 64, ";x"},
  };
  for (const Case& c : cases) {
    std::string list = TextList(c.entries);
    std::vector<char> out(c.capacity + 8, '#');
    DWORD n = JoinTextList(list.data(), out.data(), c.separator, c.capacity);
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(std::string(out.data()), c.expected);
    for (size_t i = c.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << "past capacity";
  }
}

TEST(JoinTextList, Translated) {
  CSETINFO* utf8 = nullptr;
  ASSERT_EQ(CsetLoad(CSET_UTF8, &utf8), 0);
  const CSETINFO* native = CsetGetNative();
  std::string list = TextList({"caf\x82", std::string("l1\0l2", 5), "x"});
  char out[64];
  EXPECT_EQ(JoinTextListTranslated(list.data(), out, nullptr, sizeof out, utf8, native,
                                   kNulModeCRLF),
            14u);
  EXPECT_EQ(std::string(out), "caf\xc3\xa9;l1\r\nl2;x");
  // Without both sets: a plain join.
  EXPECT_EQ(JoinTextListTranslated(list.data(), out, "|", sizeof out, utf8, nullptr, 0), 12u);
  EXPECT_EQ(std::string(out, 12), std::string("caf\x82|l1\0l2|x", 12));
  // The capacity bounds translated entries that grow.
  std::string wide = TextList({"\x82\x82\x82\x82"});
  char small[8];
  std::memset(small, '#', sizeof small);
  DWORD n = JoinTextListTranslated(wide.data(), small, nullptr, 6, utf8, native, 0);
  EXPECT_LE(n, 5u);
  EXPECT_EQ(small[6], '#');
  EXPECT_EQ(std::string(small, n), "\xc3\xa9\xc3\xa9");
  CsetUnload(utf8);
}

TEST(FormatUnidList, Cases) {
  std::string list("\x02\x00", 2);
  UNID ids[2];
  ids[0].File.Innards[0] = 0x11111111;
  ids[0].File.Innards[1] = 0xAAAAAAAA;
  ids[0].Note.Innards[0] = 0x22222222;
  ids[0].Note.Innards[1] = 0x0000BEEF;
  ids[1].File.Innards[0] = 1;
  ids[1].File.Innards[1] = 2;
  ids[1].Note.Innards[0] = 3;
  ids[1].Note.Innards[1] = 4;
  list.append(reinterpret_cast<const char*>(ids), sizeof ids);
  char out[128];
  EXPECT_EQ(FormatUnidList(list.data(), out, nullptr), 65u);
  EXPECT_STREQ(out,
               "AAAAAAAA111111110000BEEF22222222,"
               "00000002000000010000000400000003");
  EXPECT_EQ(FormatUnidList(list.data(), out, "];["), 67u);
  // Bounded: only whole ids.
  EXPECT_EQ(FormatUnidList(list.data(), out, nullptr, 40), 32u);
  EXPECT_EQ(FormatUnidList(std::string(2, '\0').data(), out, nullptr), 0u);
  EXPECT_STREQ(out, "");
}

TEST(PathToFileUrl, Cases) {
  struct Case {
    std::string path;
    size_t size;
    std::string expected;
  } cases[] = {
      {"C:\\Data\\Out\\", 0, "file:///C:/Data/Out"},
      {"C:/Data/Out/", 0, "file:///C:/Data/Out"},
      {"d:\\x", 0, "file:///d:/x"},
      {"\\\\server\\share\\dir\\", 0, "//server/share/dir"},  // UNC: no prefix
      {"rel\\path", 0, "rel/path"},
      {"", 0, ""},
      {"C:\\a\\", 12, "C:/a"},  // no room for the prefix
      {"C:\\a\\", 15, "file:///C:/a"},
  };
  for (const Case& c : cases) {
    std::vector<char> path(c.path.size() + 16, '\0');
    std::memcpy(path.data(), c.path.c_str(), c.path.size());
    PathToFileUrl(path.data(), nullptr, c.size);
    EXPECT_EQ(std::string(path.data()), c.expected) << c.path;
  }
}

// Text records (host form) holding the given LMBCS texts.
struct Records {
  explicit Records(const std::vector<std::string>& texts, WORD signature = 0xFF85) {
    for (const auto& t : texts) {
      auto data = std::make_unique<std::string>(8, '\0');
      (*data)[0] = char(signature & 0xFF);
      (*data)[1] = char(signature >> 8);
      *data += t;
      auto node = std::make_unique<RTRecordNode>();
      node->signature = signature;
      node->length = static_cast<DWORD>(data->size());
      node->data = data->data();
      if (!nodes.empty()) {
        nodes.back()->next = node.get();
        node->prev = nodes.back().get();
      }
      bytes.push_back(std::move(data));
      nodes.push_back(std::move(node));
    }
  }
  const RTRecordNode* head() const { return nodes.empty() ? nullptr : nodes.front().get(); }
  std::vector<std::unique_ptr<std::string>> bytes;
  std::vector<std::unique_ptr<RTRecordNode>> nodes;
};

TEST(HasMultibyteText, CountsMultibyteCharacters) {
  const std::string kanji = Lmbcs("\xe6\x97\xa5");  // one double-byte character
  ASSERT_GE(kanji.size(), 2u);
  ASSERT_TRUE(kanji[0] >= 4 && kanji[0] != 0x14) << "not in a double-byte group";
  std::string four, five;
  for (int i = 0; i < 4; ++i) four += kanji;
  five = four + kanji;
  const CSETINFO* native = CsetGetNative();
  EXPECT_EQ(HasMultibyteTextInRecords(native, Records({four}).head(), 0), 0);
  EXPECT_EQ(HasMultibyteTextInRecords(native, Records({four}).head(), 1), 1);
  EXPECT_EQ(HasMultibyteTextInRecords(native, Records({five}).head(), 0), 1);
  // Counted across records.
  EXPECT_EQ(HasMultibyteTextInRecords(native, Records({four, "x" + kanji}).head(), 0), 1);
  EXPECT_EQ(HasMultibyteTextInRecords(native, Records({five}, 0xFFE4).head(), 0), 1);
  // Latin, Greek (group 2) and Unicode-group characters are not multibyte here.
  std::string others = std::string(20, '\x82') + std::string(10, 'a');
  for (int i = 0; i < 6; ++i) others += std::string("\x02\xD6\x14\x20\xAC", 5);
  EXPECT_EQ(HasMultibyteTextInRecords(native, Records({others}).head(), 1), 0);
  // Only the first 200 bytes of a record are looked at.
  EXPECT_EQ(HasMultibyteTextInRecords(native, Records({std::string(192, 'a') + five}).head(), 1),
            0);
  // A character whose first byte is the 200th counts as a byte of its own;
  // one that ends there counts.
  EXPECT_EQ(HasMultibyteTextInRecords(native, Records({std::string(191, 'a') + kanji}).head(), 1),
            0);
  EXPECT_EQ(HasMultibyteTextInRecords(
                native, Records({std::string(192 - kanji.size(), 'a') + kanji}).head(), 1),
            1);
  // Only the first 50 text records.
  std::vector<std::string> many(50, "plain");
  many.push_back(five);
  EXPECT_EQ(HasMultibyteTextInRecords(native, Records(many).head(), 1), 0);
  // Other records are not text.
  EXPECT_EQ(HasMultibyteTextInRecords(native, Records({five}, 0xFF82).head(), 1), 0);
  EXPECT_EQ(HasMultibyteTextInRecords(native, nullptr, 1), 0);
  EXPECT_EQ(HasMultibyteText(nullptr, 1), 0);
}

}  // namespace
}  // namespace qv
