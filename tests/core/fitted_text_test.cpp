// Texts formatted into fixed buffers: a text that fits to its last byte is
// written whole, one byte more is refused and leaves the buffer empty, never
// holding the first bytes of the text.
#include "core/fitted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(FittedText, WholeOrRefusedAndEmpty) {
  struct Case {
    const char* what;
    std::string text;
    bool fits;
  } cases[] = {
      {"empty", "", true},
      {"to the last byte, its NUL after", std::string(7, 'a'), true},
      {"one byte past", std::string(8, 'a'), false},
      {"far past", std::string(300, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char out[8] = "xxxxxxx";
    EXPECT_EQ(FormatFitted(out, sizeof out, "%s", c.text.c_str()), c.fits);
    EXPECT_EQ(std::string(out), c.fits ? c.text : "");
  }
  char none[1] = {'x'};
  EXPECT_FALSE(FormatFitted(none, 0, "%s", ""));
  EXPECT_EQ(none[0], 'x');
}

}  // namespace
}  // namespace qv
