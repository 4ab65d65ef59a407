// Base64: strict decoding for stored values, lenient decoding for MIME
// bodies, and encoding.
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace {

TEST(Base64, DecodesAndRejects) {
  struct Case {
    const char* in;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"", true, ""},
      {"QQ==", true, "A"},
      {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},
      {"QU\nJD\r\n RA==", true, "ABCD"},
      {"gv9a", true, "\x82\xFF\x5A"},
      {"Q", false, ""},        // a lone character is no byte
      {"Q===", false, ""},     // padding after one character
      {"QQ==QQ==", false, ""}, // data after padding
      {"QU!D", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Base64Decode(c.in, &out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(Base64, LenientDecodingSkipsWhatIsNotOfTheAlphabet) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QU\r\nJD\r\nRA==\r\n", "ABCD"},
      {"QU!D", "A@"},              // the "!" is skipped, not an error
      {"Q", ""},                   // bits short of a byte are dropped
      {"QQ==QQ==", "A\x04\x10"},   // padding in the middle is skipped too
      {"gv9a\n--\n", "\x82\xFF\x5A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64DecodeLenient(c.in), c.out) << c.in;
}

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  // RFC 4648's test vectors.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors)
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size()),
              coded);
  // Every byte value at every offset of a group, both decoders back.
  std::string bytes;
  for (int i = 0; i < 3 * 256 + 2; ++i) bytes.push_back(static_cast<char>((i * 7) & 0xFF));
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, bytes.size() - 1, bytes.size()}) {
    const std::string part = bytes.substr(0, n);
    const std::string coded =
        Base64Encode(reinterpret_cast<const unsigned char*>(part.data()), part.size());
    EXPECT_EQ(coded.size(), (n + 2) / 3 * 4);
    std::string back;
    EXPECT_TRUE(Base64Decode(coded, &back));
    EXPECT_EQ(back, part) << n;
    EXPECT_EQ(Base64DecodeLenient(coded), part) << n;
  }
}

TEST(Base64, LineWriterCutsLinesOfTheWidth) {
  std::string bytes;
  for (int i = 0; i < 120; ++i) bytes.push_back(static_cast<char>(i * 11));
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::string whole = Base64Encode(data, bytes.size());  // 160 characters
  // Appended to what out holds, every line ended, the last holding the rest.
  std::string out = "head\n";
  Base64AppendLines(data, bytes.size(), kBase64LineWidth, "\r\n", &out);
  EXPECT_EQ(out, "head\n" + whole.substr(0, 76) + "\r\n" + whole.substr(76, 76) + "\r\n" +
                     whole.substr(152) + "\r\n");
  std::string text;
  Base64AppendTextLines(whole, kBase64LineWidth, "\r\n", &text);
  EXPECT_EQ(text, out.substr(5));
  out.clear();
  Base64AppendLines(data, 0, kBase64LineWidth, "\n", &out);
  EXPECT_EQ(out, "");
  // Text with line breaks of its own keeps them, each in the line end.
  Base64TextLines("QUJD\nREVG\r\nR0g=", kBase64LineWidth, "\r\n", &text);
  EXPECT_EQ(text, "QUJD\r\nREVG\r\nR0g=\r\n");
  Base64TextLines(whole, kBase64LineWidth, "\n", &text);
  EXPECT_EQ(text, whole.substr(0, 76) + "\n" + whole.substr(76, 76) + "\n" + whole.substr(152) + "\n");
}

TEST(Base64, PairTableHoldsTwoCharactersPerTwelveBits) {
  const char* pairs = Base64PairTable();
  for (unsigned v : {0u, 1u, 63u, 64u, 0x820u, 0xFC0u, 0xFFFu}) {
    EXPECT_EQ(pairs[2 * v], kBase64Alphabet[v >> 6]) << v;
    EXPECT_EQ(pairs[2 * v + 1], kBase64Alphabet[v & 63]) << v;
  }
  // Groups, tails and the unbroken form agree with each other.
  const unsigned char bytes[] = {0xFB, 0xFF, 0xBF, 0x00, 0x10, 0x83};
  char out[16] = {};
  EXPECT_EQ(Base64EncodeGroups(bytes, 2, out), 8u);
  EXPECT_EQ(std::string(out, 8), "+/+/ABCD");
  EXPECT_EQ(Base64EncodeTail(bytes, 1, out), 4u);
  EXPECT_EQ(std::string(out, 4), "+w==");
  EXPECT_EQ(Base64EncodeTail(bytes, 2, out), 4u);
  EXPECT_EQ(std::string(out, 4), "+/8=");
  EXPECT_EQ(Base64EncodeTail(bytes, 3, out), 0u);
  EXPECT_EQ(Base64EncodeTo(bytes, 5, out), 8u);
  EXPECT_EQ(std::string(out, 8), "+/+/ABA=");
}

TEST(Base64, LenientDecodingIntoACallersBuffer) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"Zm\r\n9vYmFy", "foobar"},  // a line break inside a group
      {"====", ""},
      {"\"Zm9vYg==\"", "foob"},
      {"  Zm9vYmE=", "fooba"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // An output of three quarters of the text's length is enough.
    std::vector<unsigned char> out(c.in.size() * 3 / 4 + 1, 0xEE);
    size_t n = Base64DecodeLenient(c.in.data(), c.in.size(), out.data());
    ASSERT_LE(n, c.in.size() * 3 / 4);
    EXPECT_EQ(out[c.in.size() * 3 / 4], 0xEE);  // nothing written past it
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), c.out) << c.in;
  }
}

}  // namespace
}  // namespace qv
