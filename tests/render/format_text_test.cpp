// FormatText gives snprintf's text and length for every format the renderer
// uses, in every room: the conversions it writes itself and those it hands
// to the C library.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "render/format_text.h"

namespace qv {
namespace {

// Each case formats into rooms of 0, 1, 4 and 64 bytes, by snprintf and by
// FormatText, and compares the return values and the texts.
#define EXPECT_LIKE_SNPRINTF(...)                                                    \
  do {                                                                               \
    for (size_t room : {size_t{0}, size_t{1}, size_t{4}, size_t{64}}) {              \
      char want[64];                                                                 \
      char got[64];                                                                  \
      std::memset(want, '#', sizeof want);                                           \
      std::memset(got, '#', sizeof got);                                             \
      const int w = std::snprintf(want, room, __VA_ARGS__);                          \
      const int g = FormatText(got, room, __VA_ARGS__);                              \
      EXPECT_EQ(g, w) << #__VA_ARGS__ << " in " << room;                             \
      EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want))        \
          << #__VA_ARGS__ << " in " << room;                                         \
    }                                                                                \
  } while (0)

TEST(FormatText, TheRenderersConversionsGiveSnprintfsText) {
  const char* none = nullptr;
  EXPECT_LIKE_SNPRINTF("plain text");
  EXPECT_LIKE_SNPRINTF("%s", "");
  EXPECT_LIKE_SNPRINTF("%s: %upx %s %s; ", "border-top", 3u, "ridge", "#0a0b0c");
  EXPECT_LIKE_SNPRINTF("#%02x%02x%02x", 0, 255, 10);
  EXPECT_LIKE_SNPRINTF("#%06x", 0xABCDEu);
  EXPECT_LIKE_SNPRINTF("%04X|%x|%X", 0xBEEFu, 0u, 0xFFFFFFFFu);
  EXPECT_LIKE_SNPRINTF("%08lX%08lX", 0x1234ABCDUL, ULONG_MAX);
  EXPECT_LIKE_SNPRINTF("%d %d %d %d", 0, -1, INT_MIN, INT_MAX);
  EXPECT_LIKE_SNPRINTF("%ld|%lu|%lx", LONG_MIN, ULONG_MAX, 0UL);
  EXPECT_LIKE_SNPRINTF("%08d|%08d|%3d|%3u|%1u", -42, 42, -7, 7u, 12345u);
  EXPECT_LIKE_SNPRINTF("tbl%u_r%u_c%u", 1u, 22u, 333u);
  EXPECT_LIKE_SNPRINTF("%.4s|%.6s|%.1s|%.2s", "abcdefgh", "ab", "", "xyz");
  EXPECT_LIKE_SNPRINTF("%.*s|%.*s|%.*s", 3, "abcdef", 0, "abc", -1, "whole");
  EXPECT_LIKE_SNPRINTF("%5s|%2s", "ab", "abcd");
  EXPECT_LIKE_SNPRINTF("%c%c|%3c", 'a', '\n', 'z');
  EXPECT_LIKE_SNPRINTF("100%%|%u%%|%%s", 50u);
  EXPECT_LIKE_SNPRINTF("%s", none);
  // Texts and format pieces longer than the largest room: cut, their whole
  // length counted.
  const std::string long_text = std::string(63, 'a') + std::string(90, 'b');
  EXPECT_LIKE_SNPRINTF("%s|%s|%s", long_text.c_str(), "end", long_text.c_str() + 60);
  EXPECT_LIKE_SNPRINTF("a piece of format text longer than the largest room, so cut %s", "here");
  EXPECT_LIKE_SNPRINTF("%.3s|%s", "abcdef", none);
  EXPECT_LIKE_SNPRINTF("padding: %6.4fin %6.4fin; ", 0.0625, 1.0 / 3.0);
  // Halfway values round to even, as the exact value is; negative zero
  // keeps its sign.
  EXPECT_LIKE_SNPRINTF("%.2f|%.2f|%.0f|%.0f|%.1f|%2.0f%%", 0.125, 0.375, 2.5, 3.5, 0.25, 33.5);
  EXPECT_LIKE_SNPRINTF("%f|%.0f|%.3f|%5.1f|%.f|%.20f", -0.0, -0.4, -2.0005, -7.25, 9.5, 0.1);
  EXPECT_LIKE_SNPRINTF("%4.2fin|%3.1fem|%c%5.3f ", 1e16 + 2, 123456.789, ':', 1.0 / 1440);
  // Whole numbers: just below a half, halfway at the edge of exact
  // fractions and beyond it.
  EXPECT_LIKE_SNPRINTF("%.0f|%.0f|%.0f|%.0f|%.0f", 0.49999999999999994, 0.5, 1e15 + 0.5,
                       4503599627370495.5, 4503599627370497.0);
  // Handed to the C library whole.
  EXPECT_LIKE_SNPRINTF("%2.0f%%|%g|%u", 33.5, 1e-7, 9u);
  EXPECT_LIKE_SNPRINTF("%f|%f|%f|%.21f|%08.3f|%lf", 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0, 0.5, -1.5, 2.0);
  EXPECT_LIKE_SNPRINTF("%f|%.*f|%-6.1f|%+.1f", 1e17, 2, 1.005, 1.25, 1.25);
  EXPECT_LIKE_SNPRINTF("%-4d|%+d|% d|%#x", 5, 5, 5, 255u);
  EXPECT_LIKE_SNPRINTF("%hu|%zu", static_cast<unsigned short>(7), size_t{8});
}

// The lengths and sizes the renderer writes with %f (twips and points over
// their units, percents), each against snprintf's text.
TEST(FormatText, FixedPointTextsAreSnprintfsOverTheRenderersValues) {
  for (const char* format : {"%6.4f", "%4.2f", "%3.1f", "%2.0f", "%5.3f", "%2.1f"}) {
    for (int twips = -1440; twips <= 20000; ++twips) {
      for (double value : {twips / 1440.0, twips / 20.0, twips / 10.0, twips / 100.0,
                           static_cast<double>(static_cast<float>(twips) / 1440.0f)}) {
        char want[64];
        char got[64];
        const int w = std::snprintf(want, sizeof want, format, value);
        const int g = FormatText(got, sizeof got, format, value);
        ASSERT_EQ(g, w) << format << " " << value;
        ASSERT_STREQ(got, want) << format << " " << value;
      }
    }
  }
}

}  // namespace
}  // namespace qv
