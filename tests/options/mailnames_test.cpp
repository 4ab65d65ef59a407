// Names from mail: the base-name rule.
#include <gtest/gtest.h>

#include <string>

#include "options/mailnames.h"

namespace qv {
namespace {

TEST(MailNamesTest, BaseNameCases) {
  struct Case {
    const char* name;
    size_t size;
    const char* want;
  } cases[] = {
      {"photo.jpg", 64, "photo.jpg"},
      {"../../x", 64, "x"},
      {"..\\..\\evil.png", 64, "evil.png"},
      {"C:\\outbg.png", 64, "outbg.png"},
      {"/etc/passwd", 64, "passwd"},
      {"dir/", 64, ""},
      {"..", 64, ""},
      {".", 64, ""},
      {"a/..", 64, ""},
      {"tab\there\x7f.gif", 64, "tabhere.gif"},
      {"abcdef", 4, "abc"},
      {"\xc3\xa9\xc3\xa9", 4, "\xc3\xa9"},   // cut before a split character
      {"", 64, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    const size_t n = MailFileBaseName(c.name, out, c.size);
    EXPECT_EQ(std::string(out), c.want) << c.name;
    EXPECT_EQ(n, std::string(c.want).size()) << c.name;
  }
  char none[1] = {'x'};
  EXPECT_EQ(MailFileBaseName(nullptr, none, 1), 0u);
  EXPECT_EQ(none[0], '\0');
}

}  // namespace
}  // namespace qv
