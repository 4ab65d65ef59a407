// Base64: strict decoding for stored values, lenient decoding for MIME
// bodies, and encoding.
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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

}  // namespace
}  // namespace qv
