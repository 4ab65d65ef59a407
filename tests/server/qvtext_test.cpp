// Text helpers of the server task: the NOTES.INI reader with its translation
// into LMBCS, the case-insensitive search, path parts and hexadecimal texts.
#include "platform/cset.h"
#include "server/qvtext.h"
#include "support/testing.h"

#include <cstring>
#include <string>

namespace qv {
namespace {

using testing::PlatformTest;

// The length is passed in and the string is built from the returned count, so neither the input
// nor the output needs a terminating zero. ReadIniString relies on this, as it can fill its buffer
// without ending it.
std::string ToUtf8(const char* lmbcs, DWORD length) {
  char out[512];
  DWORD n = CsetTranslateMode(CSET_MODE_LMBCS_TO_NATIVE, lmbcs, length, out, sizeof out);
  return std::string(out, n);
}

TEST(QVText, FindTextNoCase) {
  struct Case {
    const char* text;
    const char* pattern;
    int at;  // -1: null
  };
  // For "aaB" and "AB" the first a matches but the second does not match B, so the search must
  // start again at index 1. An empty pattern is found at 0 in "abc" but gives null in an empty
  // text.
  const Case cases[] = {
      {"Hello World", "WORLD", 6}, {"Hello World", "xyz", -1}, {"aaB", "AB", 1},
      {"abc", "", 0},              {"", "", -1},              {"ab", "abc", -1},
      {"xAbC", "abc", 1},          {nullptr, "a", -1},        {"a", nullptr, -1},
  };
  for (const Case& c : cases) {
    const char* found = FindTextNoCase(c.text, c.pattern);
    // Null results are kept apart because c.text may itself be null here: adding to it or
    // streaming it would be undefined.
    if (c.at < 0) {
      EXPECT_EQ(found, nullptr) << (c.text ? c.text : "(null)") << " / " << (c.pattern ? c.pattern : "(null)");
    } else {
      // Compares addresses, not characters: the result must point into the caller's own text.
      EXPECT_EQ(found, c.text + c.at) << c.text << " / " << c.pattern;
    }
  }
}

TEST(QVText, FileNameFromPath) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Both separators count and the last of either kind wins, so "a\\b/c" gives "c". A path ending
  // in a separator has an empty name.
  const Case cases[] = {
      {"c:\\data\\mail\\x.nsf", "x.nsf"}, {"dir/sub\\name", "name"}, {"x.nsf", "x.nsf"},
      {"a\\b/c", "c"},                    {"dir/", ""},              {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(FileNameFromPath(c.path), c.name) << c.path;
}

TEST(QVText, HexTextsOfValuesAndUniversalIds) {
  char pair[kHexPairSize];
  char colon[kHexPairColonSize];
  struct Value {
    std::uint64_t value;
    const char* pair;
    const char* colon;
  };
  // The high 32 bits come first, padded with zeros to eight digits each, and the digits are upper
  // case.
  const Value values[] = {
      {0x00000001000000ABull, "00000001000000AB", "00000001:000000AB"},
      {0, "0000000000000000", "00000000:00000000"},
      {0xFFFFFFFFFFFFFFFFull, "FFFFFFFFFFFFFFFF", "FFFFFFFF:FFFFFFFF"},
      {0x0123456789abcdefull, "0123456789ABCDEF", "01234567:89ABCDEF"},
  };
  for (const Value& v : values) {
    FormatHexPair(v.value, pair);
    FormatHexPairColon(v.value, colon);
    EXPECT_STREQ(pair, v.pair);
    EXPECT_STREQ(colon, v.colon);
  }

  // Never assigned, so the rows that expect zeros rely on a new UNID starting out as zero.
  UNID zero;
  UNID id;
  id.File.Innards[0] = 0x89ABCDEF;  // low word first
  id.File.Innards[1] = 0x01234567;
  id.Note.Innards[0] = 0xdeadbeef;
  id.Note.Innards[1] = 0x0BADF00D;
  struct Unid {
    const UNID* id;
    bool ndl;
    bool skip_empty;
    const char* text;
  };
  // Each half prints Innards[1] before Innards[0]. An all-zero id gives an empty text only when
  // skip_empty is set; otherwise its zeros are written out.
  const Unid unids[] = {
      {&zero, false, true, ""},
      {&zero, false, false, "00000000000000000000000000000000"},
      {&zero, true, false, "OF00000000:00000000-ON00000000:00000000"},
      {&id, false, true, "0123456789ABCDEF0BADF00DDEADBEEF"},
      {&id, true, false, "OF01234567:89ABCDEF-ON0BADF00D:DEADBEEF"},
  };
  for (const Unid& u : unids) {
    char text[kUnidTextSize];
    // With this fill the empty-text row passes only if the function writes the terminating zero
    // itself.
    std::memset(text, 'x', sizeof text);
    FormatUNIDText(u.id, text, u.ndl, u.skip_empty);
    EXPECT_STREQ(text, u.text);
  }
}

TEST(QVText, ExecutablePathIsThisProgram) {
  char path[4096];
  ASSERT_EQ(GetExecutablePath(path, sizeof path), 1);
  // Tied to the name of the test program: renaming the build target breaks this line.
  EXPECT_STREQ(FileNameFromPath(path), "qv_server_tests");
  char tiny[1] = {'x'};
  EXPECT_EQ(GetExecutablePath(tiny, 0), 0);
}

TEST_F(PlatformTest, ReadIniStringTranslatesIntoLmbcs) {
  data_.WriteIni({"Greeting=Grüße", "Plain=abcdef", "Accent=aé", "Empty="});
  struct Case {
    const char* name;
    WORD max_length;
    WORD length;             // returned
    const char* utf8;        // the result read back from LMBCS
    bool terminated;         // a zero follows the result in the buffer
  };
  // The limit counts UTF-8 bytes, the result LMBCS bytes. "aé" is three bytes of UTF-8: a limit of
  // 2 splits the é and leaves "a", a limit of 3 keeps both characters and returns 2.
  const Case cases[] = {
      {"Greeting", 64, 5, "Grüße", true},  // one LMBCS byte per character here
      {"greeting", 64, 5, "Grüße", true},  // keys ignore case
      {"Plain", 64, 6, "abcdef", true},
      {"Plain", 6, 6, "abcdef", false},   // fills the buffer: not terminated
      {"Plain", 4, 4, "abcd", false},
      {"Accent", 2, 1, "a", true},         // a cut character is left out
      {"Accent", 3, 2, "aé", true},
      {"Empty", 64, 0, "", true},
      {"Absent", 64, 0, "", true},
  };
  for (const Case& c : cases) {
    char buffer[80];
    // A zero found after the result must therefore come from ReadIniString. The buffer is larger
    // than the highest limit of 64, so buffer[length] stays inside it.
    std::memset(buffer, 'x', sizeof buffer);
    WORD length = ReadIniString(c.name, buffer, c.max_length);
    EXPECT_EQ(length, c.length) << c.name << " " << c.max_length;
    EXPECT_EQ(ToUtf8(buffer, length), c.utf8) << c.name << " " << c.max_length;
    EXPECT_EQ(buffer[length] == '\0', c.terminated) << c.name << " " << c.max_length;
  }
}

TEST(QVText, ElapsedTimeOfASummaryLine) {
  struct Case {
    long seconds;
    const char* text;
  };
  // Minutes start at 120 seconds, not 60, and hours at 3600. Hours do not roll over into days:
  // 90061 = 25 * 3600 + 60 + 1. The leading field is not padded.
  const Case cases[] = {
      {0, "0 seconds"},         {119, "119 seconds"},         {120, "2:00 MM:SS"},
      {3599, "59:59 MM:SS"},    {3600, "1:00:00 HH:MM:SS"},   {90061, "25:01:01 HH:MM:SS"},
  };
  for (const Case& c : cases) {
    char text[48];
    FormatElapsedText(c.seconds, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace qv
