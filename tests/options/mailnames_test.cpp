// Names from mail: the base-name rule.
#include <gtest/gtest.h>

#include <string>

#include "options/mailnames.h"

namespace qv {
namespace {

TEST(MailNamesTest, BaseNameCases) {
  struct Case {
    std::string name;
    // The size includes the closing NUL, so "abcdef" with 4 leaves three letters. Names are also
    // capped at 255 bytes, however large the buffer is.
    size_t size;
    std::string want;
  };
  // An empty result means that nothing usable follows the last separator, or that what follows
  // starts with a dot. A colon does not separate, it is dropped: "C:x" gives "Cx".
  const Case cases[] = {
      {"photo.jpg", 64, "photo.jpg"},
      {"../../x", 64, "x"},
      {"..\\..\\evil.png", 64, "evil.png"},
      {"C:\\outbg.png", 64, "outbg.png"},
      {"/etc/passwd", 64, "passwd"},
      {"a\\b", 64, "b"},
      {"C:x", 64, "Cx"},
      {"dir/", 64, ""},
      {"..", 64, ""},
      {".", 64, ""},
      {"a/..", 64, ""},
      {"...", 64, ""},
      {".\r.", 64, ""},
      {"a/....", 64, ""},
      {"..a", 64, ""},
      {".htaccess", 64, ""},        // a dot file: another program's settings
      {"dir/.profile", 64, ""},
      {"a.b.", 64, "a.b."},
      {"tab\there\x7f.gif", 64, "tabhere.gif"},
      {"a\x01\x1f\x7f b.txt", 64, "a b.txt"},
      {std::string("nul\0cut", 7), 64, "nulcut"},
      {"abcdef", 4, "abc"},
      {"\xc3\xa9\xc3\xa9", 4, "\xc3\xa9"},  // cut before a split character
      {"", 64, ""},
      {std::string(300, 'n'), 1024, std::string(255, 'n')},
      {std::string(254, 'n') + "\xc3\xa9", 1024, std::string(254, 'n')},  // not cut inside
      {std::string(253, 'n') + "\xc3\xa9", 1024, std::string(253, 'n') + "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    char out[1024];
    // The length is passed separately, so the NUL inside "nul\0cut" does not end the name.
    const size_t n = MailFileBaseName(c.name.data(), c.name.size(), out, c.size);
    EXPECT_EQ(std::string(out), c.want) << c.name;
    EXPECT_EQ(n, c.want.size()) << c.name;
  }
  // The 'x' makes the write of the terminator visible when there is room for nothing else.
  char none[1] = {'x'};
  EXPECT_EQ(MailFileBaseName(nullptr, 0, none, 1), 0u);
  EXPECT_EQ(none[0], '\0');
}

}  // namespace
}  // namespace qv
