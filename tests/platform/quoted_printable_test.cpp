// Quoted-printable: the line writer's escapes, line ends and soft breaks.
#include "platform/quoted_printable.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(QuotedPrintable, EscapesLineEndsAndSoftBreaks) {
  const std::string x75(75, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::string encoded;
  };
  // The soft break's own "=" needs a column, so a line that goes on holds at most 75 characters
  // before it. After 74 an escape would reach 77 and moves down whole; after 73 it ends exactly at
  // 76.
  const Case cases[] = {
      {"equals sign and bytes outside ASCII", "a=b \xC3\xA9", "a=3Db =C3=A9"},
      {"LF and CR LF both become the line end", "a\nb\r\nc", "a\r\nb\r\nc"},
      {"a lone CR is a byte", "a\rb", "a=0Db"},
      {"blank and TAB before a line end and at the end", "a \nb\t", "a=20\r\nb=09"},
      {"a line may take 76 characters", x75 + "y\n", x75 + "y\r\n"},
      {"one more gets a soft break", x75 + "yz", x75 + "=\r\nyz"},
      {"an escape is never cut", std::string(74, 'x') + "\xC3\xA9",
       std::string(74, 'x') + "=\r\n=C3=A9"},
      {"an escape that ends its line may fill it", std::string(73, 'x') + "=",
       std::string(73, 'x') + "=3D"},
  };
  for (const Case& c : cases) {
    // The text already in `out` must stay, and its five characters do not count towards the line's
    // 76.
    std::string out = "kept:";
    AppendQuotedPrintable(c.text, "\r\n", &out);
    EXPECT_EQ(out, "kept:" + c.encoded) << c.what;
  }
  std::string lf;
  // The caller's line end is used for soft breaks too.
  AppendQuotedPrintable(x75 + "yz\n", "\n", &lf);
  EXPECT_EQ(lf, x75 + "=\nyz\n");
}

}  // namespace
}  // namespace qv
