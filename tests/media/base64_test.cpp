// The engine's base64 forms: every encoder on the RFC 4648 vectors, the line
// styles, streamed text equal to direct text whatever the pieces, Python's
// base64, email and json modules reading every style back, the lenient
// decoder, RFC 2047 words and JSON escaping.
#include "media/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "media/extract.h"
#include "media_fixture.h"

namespace qv {
namespace {

using media_testing::MediaTest;
using media_testing::OutputFile;
using media_testing::Python;

std::string Bytes(size_t n, char value) { return std::string(n, value); }
// Six zero bits encode as "A", so the text of zero bytes can be written down without an encoder:
// 57 zero bytes are A(76).
std::string A(size_t n) { return std::string(n, 'A'); }
// n escaped slashes: what n "/" of base64 become in a JSON string.
std::string S(size_t n) {
  // "/" stands for six one bits, so bytes of 0xFF give runs of it. Escaped, it takes two
  // characters: S(76) is 152 characters long.
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "\\/";
  return s;
}

// Room for any base64 form of n bytes.
size_t Room(size_t n) { return 2 * ((n + 2) / 3 * 4 + (n / 51 + 2) * 5) + 16; }

// Encodes into a buffer filled with 0xEE and returns the n characters the encoder reports, so a
// count that is too high brings 0xEE bytes into the compared text. A value of 0 for lines asks for
// one unbroken text.
std::string Encode(const std::string& bytes, WORD style, int lines, DWORD* result = nullptr) {
  // Room doubles its estimate because JSON escaping makes two characters of a slash. For 58 bytes
  // it gives 2 * (80 + 15) + 16 = 206, while 58 bytes of 0xFF in style 3 take 165.
  std::string out(Room(bytes.size()), '\xEE');
  DWORD n = Base64Encode(nullptr, out.data(), bytes.data(), static_cast<DWORD>(bytes.size()),
                         nullptr, style, lines);
  if (result != nullptr) *result = n;
  // With n at 0 both sides are 0xEE, so the terminator is checked only where there is text.
  EXPECT_EQ(n == 0 ? '\xEE' : out[n], n == 0 ? '\xEE' : '\0');  // NUL-terminated
  return out.substr(0, n);
}

// The streamed encoder fed in pieces of the size given, finished with the
// width given, into a buffer.
std::string Stream(const std::string& bytes, WORD style, WORD finish, size_t piece) {
  std::string out(Room(bytes.size()), '\0');
  Base64StreamState state{};
  Base64StreamStart(&state, style, nullptr, out.data(), static_cast<DWORD>(out.size()), nullptr,
                    nullptr);
  const auto* p = reinterpret_cast<const BYTE*>(bytes.data());
  // A piece whose length is no multiple of three ends inside a base64 group, and state carries the
  // rest into the next call. The min shortens the last piece; empty input skips the loop and goes
  // straight to the finish.
  for (size_t at = 0; at < bytes.size(); at += piece) {
    DWORD n = static_cast<DWORD>(std::min(piece, bytes.size() - at));
    EXPECT_EQ(Base64ExtractCallback(p + at, n, &state), NOERROR);
  }
  // Padding can be written only once the end of the input is known, so the text in out is not
  // complete before this call.
  DWORD count = Base64StreamFinish(&state, finish);
  EXPECT_EQ(count, std::strlen(out.c_str()));
  return out.substr(0, count);
}

// Fetches the same content as base64 by different routes: memory, a file, or a cached stream of
// session_. Each of the four helpers checks the count the engine reports against the text that
// arrived, so the tests need to compare only the text.
class Base64Forms : public MediaTest {
 protected:
  // Without a status pointer a failed extraction is a test failure here, under the attachment's
  // name. With one, the caller receives the status and judges it.
  std::string Extract(const std::string& name, WORD style, STATUS* status = nullptr) {
    std::string out(1 << 20, '\0');
    DWORD count = 0;
    STATUS s = ExtractAttachment(&session_, note_, out.data(), static_cast<DWORD>(out.size()),
                                 name.c_str(), nullptr, nullptr, style, &count);
    if (status != nullptr) {
      *status = s;
    } else {
      EXPECT_EQ(s, NOERROR) << name;
    }
    EXPECT_EQ(count, std::strlen(out.c_str()));
    return out.substr(0, count);
  }
  // A null buffer of length 0 together with a file sends the text to the file. The name x.b64 is
  // used again by the next call, so the text is returned as a copy.
  std::string ExtractToFile(const std::string& name, WORD style) {
    OutputFile f(data_.File("x.b64"));
    DWORD count = 0;
    EXPECT_EQ(ExtractAttachment(&session_, note_, nullptr, 0, name.c_str(), nullptr, f.get(),
                                style, &count),
              NOERROR);
    std::string text = f.Text();
    EXPECT_EQ(count, text.size());
    return text;
  }
  std::string Emit(const std::string& name, WORD style) {
    const char* stream = "EmitTest";
    // Emit uses one stream name for every call, so text left from an earlier call has to go before
    // the length and the contents are read.
    session_.CleanUpCachedStuff(stream);
    DWORD count = 0;
    EXPECT_EQ(EmitAttachment(&session_, note_, stream, name.c_str(), nullptr, style, &count),
              NOERROR);
    std::string out(session_.LengthOfCachedStuff(stream), '\0');
    // The length reported sizes the string and the number of bytes copied then trims it. If the
    // two differ, the check against count below fails.
    out.resize(session_.CopyFromCachedStuff(static_cast<DWORD>(out.size()), stream, out.data()));
    EXPECT_EQ(count, out.size());
    return out;
  }
  // An lf of 1 ends lines with LF and 0 ends them with CR LF; a lines value of 0 leaves the text
  // unbroken, whatever lf says.
  std::string Appended(const std::string& bytes, WORD lf, int lines) {
    const char* stream = "AppendTest";
    session_.CleanUpCachedStuff(stream);
    DWORD n = AppendBase64ToCachedStuff(&session_, bytes.data(), static_cast<int>(bytes.size()),
                                        stream, lf, lines);
    std::string out(session_.LengthOfCachedStuff(stream), '\0');
    out.resize(session_.CopyFromCachedStuff(static_cast<DWORD>(out.size()), stream, out.data()));
    EXPECT_EQ(n, out.size());
    return out;
  }
};

// Takes the seven vectors through the decoder, the header word and then the encoders. The lengths
// 0 to 6 cover the three endings twice: a whole group, "==" after one spare byte and "=" after
// two.
TEST_F(Base64Forms, Rfc4648VectorsThroughEveryEncoderAndTheDecoder) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  int k = 0;
  for (const auto& [plain, coded] : vectors) {
    SCOPED_TRACE("\"" + plain + "\"");
    // The attachments pile up on one note, so a fresh number in the name keeps a lookup from
    // finding an earlier vector.
    const std::string name = "v" + std::to_string(k++) + ".txt";
    Attach(name, plain);
    // The four spare bytes leave the decoder a real buffer even for the empty vector.
    std::string decoded(plain.size() + 4, '\0');
    EXPECT_EQ(Base64Decode(coded.data(), decoded.data(), static_cast<DWORD>(coded.size())),
              plain.size());
    EXPECT_EQ(decoded.substr(0, plain.size()), plain);
    char word[64];
    ASSERT_NE(EncodeHeaderWord(&session_, plain.c_str(), word, sizeof word, 1, 0), nullptr);
    EXPECT_EQ(std::string(word), "=?UTF-8?B?" + coded + "?=");
    // Empty input has no line, hence no line end, so the expectations further down (coded plus a
    // line end) do not hold for it. Its header word, checked above, still has the full frame
    // around nothing.
    if (plain.empty()) {
      EXPECT_EQ(Encode(plain, kBase64StyleLf, 1), "");
      EXPECT_EQ(Extract(name, kBase64StyleLf), "");  // no output, not even a line end
      EXPECT_EQ(Emit(name, kBase64StyleLf), "");
      EXPECT_EQ(Appended(plain, 1, 1), "");
      continue;
    }
    EXPECT_EQ(Encode(plain, kBase64StyleLf, 0), coded);
    EXPECT_EQ(Encode(plain, kBase64StyleLf, 1), coded + "\n");
    EXPECT_EQ(Encode(plain, kBase64StyleCrLf, 1), coded + "\r\n");
    OutputFile f(data_.File("v.b64"));
    // With a file as the target the return value is 0 although text was written, so the result is
    // checked in the file.
    EXPECT_EQ(Base64Encode(nullptr, nullptr, plain.data(), static_cast<DWORD>(plain.size()),
                           f.get(), kBase64StyleCrLf, 1),
              0u);
    EXPECT_EQ(f.Text(), coded + "\r\n");
    // One byte per call splits every group over three calls, the hardest split for the bytes
    // carried in state.
    EXPECT_EQ(Stream(plain, kBase64StyleCrLf, 76, 1), coded + "\r\n");
    EXPECT_EQ(Appended(plain, 1, 0), coded);
    EXPECT_EQ(Appended(plain, 0, 1), coded + "\r\n");
    EXPECT_EQ(Extract(name, kBase64StyleLf), coded + "\n");
    EXPECT_EQ(Emit(name, kBase64StyleLf), coded + "\n");
  }
}

// Compares the exact text of each style on each route. The routes differ in width: 58 bytes of
// 0xFF are 77 slashes, then "w==". Direct style 3 breaks after 76, leaving one slash for the
// second line, and streamed style 3 breaks after 68, leaving nine.
TEST_F(Base64Forms, LineStyles) {
  enum Form { kEncode, kEncodeFlat, kStream, kDirect, kCompressed, kEmit };
  struct Case {
    const char* what;
    std::string bytes;
    WORD style;
    Form form;
    std::string want;
  };
  // 58 bytes are one more than a 76-character line holds (57), so the last line comes from a
  // single byte: "AA==" for 0x00 and "/w==" for 0xFF.
  const std::string zeros58 = Bytes(58, '\0');
  const std::string ones58 = Bytes(58, '\xFF');
  // The wanted texts come from counting bits. In style 2 the encoder folds after 72 characters (54
  // bytes) and starts without a blank, while the extraction routes put a blank before the first
  // line too. A style of 7 gives the same text as style 1.
  const Case cases[] = {
      {"57 bytes, style 0", Bytes(57, 0), 0, kEncode, A(76) + "\r\n"},
      {"58 bytes, style 0", zeros58, 0, kEncode, A(76) + "\r\nAA==\r\n"},
      {"58 bytes, style 1", zeros58, 1, kEncode, A(76) + "\nAA==\n"},
      {"58 bytes, an unknown style", zeros58, 7, kEncode, A(76) + "\nAA==\n"},
      {"108 bytes, style 2: 148 characters", Bytes(108, 0), 2, kEncode,
       A(72) + "\n " + A(72) + "\n "},
      {"110 bytes, style 2", Bytes(110, 0), 2, kEncode, A(72) + "\n " + A(72) + "\n AAA=\n"},
      {"58 bytes, style 3", ones58, 3, kEncode, S(76) + "\\r\\n" + S(1) + "w==\\r\\n"},
      {"120 bytes, no lines", Bytes(120, 0), 1, kEncodeFlat, A(160)},
      {"120 bytes, style 2, no lines", Bytes(120, 0), 2, kEncodeFlat, A(160)},
      {"60 bytes, style 3, no lines", Bytes(60, '\xFF'), 3, kEncodeFlat, S(80)},
      {"58 bytes, streamed, style 0", zeros58, 0, kStream, A(76) + "\r\nAA==\r\n"},
      {"58 bytes, streamed, style 2", zeros58, 2, kStream, " " + A(72) + "\n AAAAAA==\n"},
      // A last line longer than the finishing width (68) whose last group
      // is not whole ends after the first character that passes it.
      {"52 bytes, streamed, style 2", Bytes(52, 0), 2, kStream, " " + A(70) + "\n ==\n"},
      {"52 bytes, compressed, style 2", Bytes(52, 0), 2, kCompressed, " " + A(70) + "\n ==\n"},
      {"58 bytes, streamed, style 3", ones58, 3, kStream,
       S(68) + "\\r\\n" + S(9) + "w==\\r\\n"},
      {"58 bytes, direct, style 0", zeros58, 0, kDirect, A(76) + "\r\nAA==\r\n"},
      {"102 bytes, direct, style 2", Bytes(102, 0), 2, kDirect,
       " " + A(68) + "\n " + A(68) + "\n"},
      {"58 bytes, direct, style 3", ones58, 3, kDirect, S(76) + "\\r\\n" + S(1) + "w==\\r\\n"},
      {"58 bytes, compressed, style 0", zeros58, 0, kCompressed, A(76) + "\r\nAA==\r\n"},
      {"58 bytes, compressed, style 1", zeros58, 1, kCompressed, A(76) + "\nAA==\n"},
      {"58 bytes, compressed, style 2", zeros58, 2, kCompressed, " " + A(72) + "\n AAAAAA==\n"},
      {"58 bytes, emitted, style 2", zeros58, 2, kEmit, " " + A(72) + "\n AAAAAA==\n"},
      {"58 bytes, emitted, style 3", ones58, 3, kEmit, S(68) + "\\r\\n" + S(9) + "w==\\r\\n"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "s" + std::to_string(k++);
    std::string got;
    switch (c.form) {
      case kEncode: got = Encode(c.bytes, c.style, 1); break;
      case kEncodeFlat: got = Encode(c.bytes, c.style, 0); break;
      // The finishing width comes from the engine's own style table, and pieces of three bytes
      // hand over whole groups.
      case kStream: got = Stream(c.bytes, c.style, Base64StyleOf(c.style).extractWidth, 3); break;
      case kDirect:
        // Stored without compression, the attachment takes the direct route; the compressed cases
        // below take the streamed one, which breaks styles 2 and 3 elsewhere.
        Attach(name, c.bytes, COMPRESS_NONE);
        got = c.style == kBase64StyleJson ? ExtractToFile(name, c.style) : Extract(name, c.style);
        break;
      case kCompressed:
        // Checks that the attachment really was stored compressed, since otherwise this case would
        // test the direct route under the wrong label.
        EXPECT_EQ(Attach(name, c.bytes, COMPRESS_LZ1).header.CompressionType, COMPRESS_LZ1);
        got = Extract(name, c.style);
        break;
      case kEmit:
        Attach(name, c.bytes, COMPRESS_LZ1);
        got = Emit(name, c.style);
        break;
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(Base64Forms, StreamedTextEqualsDirectTextWhateverThePieces) {
  // The total of 43,001 bytes is 754 full lines of 57 and 23 bytes more, so the text ends in a
  // short line with one "=" of padding.
  const std::string bytes = testing::CompressibleBytes(40000) + testing::NoiseBytes(3001, 9);
  Attach("plain.bin", bytes, COMPRESS_NONE);
  ASSERT_EQ(Attach("packed.bin", bytes, COMPRESS_LZ1).header.CompressionType, COMPRESS_LZ1);
  // Styles 0 and 1 have the same width on both routes, so the direct text can serve as the
  // reference for the streamed one.
  for (WORD style : {kBase64StyleCrLf, kBase64StyleLf}) {
    SCOPED_TRACE(style);
    const std::string direct = Extract("plain.bin", style);
    EXPECT_EQ(direct, Encode(bytes, style, 1));
    // Sizes 1 and 2 cut inside groups, 3 holds a whole group and 57 a whole line. 16,384 is 3 *
    // 5,461 + 1, so it leaves one byte over and moves the cut from piece to piece.
    for (DWORD piece : {1u, 2u, 3u, 57u, 16384u}) {
      SCOPED_TRACE(piece);
      AttachSetPieceSize(piece);
      EXPECT_EQ(Extract("packed.bin", style), direct);
      EXPECT_EQ(Emit("packed.bin", style), direct);
    }
  }
  // Styles 2 and 3 break their lines at other widths when streamed than when extracted directly,
  // so the reference here is the stream fed in a single piece.
  for (WORD style : {kBase64StyleFolded, kBase64StyleJson}) {
    SCOPED_TRACE(style);
    const WORD finish = Base64StyleOf(style).extractWidth;
    const std::string whole = Stream(bytes, style, finish, bytes.size());
    for (size_t piece : {1u, 2u, 3u, 57u, 16384u})
      EXPECT_EQ(Stream(bytes, style, finish, piece), whole) << piece;
  }
}

// Collects the outputs of every style in files and has Python decode them in one run at the end. A
// mistake shared by the engine's encoder and decoder would still show, because neither checks the
// other here.
TEST_F(Base64Forms, PythonReadsEveryStyleBack) {
  // Every byte value, text that deflates and noise that does not.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += testing::CompressibleBytes(3000) + testing::NoiseBytes(700, 5);
  testing::WriteFile(data_.File("orig.bin"), bytes);
  Attach("plain.bin", bytes, COMPRESS_NONE);
  ASSERT_EQ(Attach("packed.bin", bytes, COMPRESS_LZ1).header.CompressionType, COMPRESS_LZ1);
  // The switch is on for damaged.bin alone, so the two attachments above are stored soundly.
  // Reading damaged.bin back covers the repair route as well.
  AttachSetDefectiveCompression(1);
  ASSERT_EQ(Attach("damaged.bin", bytes, COMPRESS_LZ1).header.CompressionType, COMPRESS_LZ1);
  AttachSetDefectiveCompression(0);

  // "<how to read>:<file>": 0-3 the line styles, f an unbroken text, j an
  // unbroken JSON-escaped one.
  std::vector<std::string> args;
  int k = 0;
  // Saves a text under a new number and adds "how:original:path" to the arguments. The numbers
  // must not repeat, as Python opens the files only after the last one is written.
  auto keep = [&](const std::string& how, const std::string& text) {
    const std::string path = data_.File("out" + std::to_string(k++));
    testing::WriteFile(path, text);
    args.push_back(how + ":" + data_.File("orig.bin") + ":" + path);
  };
  for (WORD style = 0; style <= 3; ++style) {
    const std::string how(1, static_cast<char>('0' + style));
    keep(how, Encode(bytes, style, 1));
    // Style 3 escapes its slashes even without line ends, so its unbroken text needs the JSON
    // reader and not the plain one.
    keep(style == 3 ? "j" : "f", Encode(bytes, style, 0));
    // 1,000 bytes are 333 groups and one byte, so every full piece leaves a different remainder
    // from the one before.
    keep(how, Stream(bytes, style, Base64StyleOf(style).extractWidth, 1000));
    keep(how, ExtractToFile("plain.bin", style));
    keep(how, ExtractToFile("packed.bin", style));
    keep(how, ExtractToFile("damaged.bin", style));
    keep(how, Emit("packed.bin", style));
  }
  keep("0", Appended(bytes, 0, 1));
  keep("1", Appended(bytes, 1, 1));
  keep("f", Appended(bytes, 1, 0));
  EXPECT_EQ(Python(media_testing::kBase64ReadBack, args), "\n");
}

TEST_F(Base64Forms, DecoderSkipsLineBreaksBlanksQuotesAndPadding) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  // In "Zm8=Zm8=" the six letters left after skipping "=" carry 36 bits: four bytes, 66 6F 19 9B
  // in hex, and four bits that are dropped. The second half therefore does not decode to "fo"
  // again, as it would if "=" restarted the groups.
  const Case cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {"Zm\r\n9vYm\r\nFy", "foobar"},  // breaks inside groups
      {" \"Zm9v YmFy\" ", "foobar"},
      {"Zm8=Zm8=", "fo\x19\x9B"},      // padding inside is skipped like the rest
      {"====", ""},
      {"\r\n", ""},
      {"Z", ""},                       // fewer than eight bits
  };
  for (const Case& c : cases) {
    // Four characters give at most three bytes; the extra one keeps the buffer from being empty
    // for a text such as "Z".
    std::string out(c.text.size() * 3 / 4 + 1, '\0');
    DWORD n = Base64Decode(c.text.data(), out.data(), static_cast<DWORD>(c.text.size()));
    EXPECT_EQ(out.substr(0, n), c.bytes) << c.text;
  }
  char out[4];
  // A null text yields 0 bytes even though a length of 4 is given.
  EXPECT_EQ(Base64Decode(nullptr, out, 4), 0u);
}

// The frame "=?UTF-8?B?" and "?=" takes 12 of the 75 characters, so 60 are left for whole groups.
// A word thus holds at most 45 bytes of text, fewer if the next character would be cut.
TEST_F(Base64Forms, HeaderWordsHoldWholeCharactersAndAtMost75Each) {
  char out[2048];
  ASSERT_NE(EncodeHeaderWord(&session_, "Grüße", out, sizeof out, 1, 0), nullptr);
  EXPECT_STREQ(out, "=?UTF-8?B?R3LDvMOfZQ==?=");

  // A 255-character name with characters of two, three and four bytes.
  const std::string piece = "Prüfbericht 日本語 €uro 𝄞 ";
  std::vector<std::string> chars;
  // Splits piece into characters: bytes whose top two bits are 10 continue the character before
  // them. Cutting name by bytes instead could end it inside a character.
  for (size_t i = 0; i < piece.size();) {
    size_t n = 1;
    while (i + n < piece.size() && (static_cast<unsigned char>(piece[i + n]) & 0xC0) == 0x80) ++n;
    chars.push_back(piece.substr(i, n));
    i += n;
  }
  std::string name;
  for (size_t i = 0; i < 251; ++i) name += chars[i % chars.size()];
  name += ".pdf";  // 255 characters
  ASSERT_NE(EncodeHeaderWord(&session_, name.c_str(), out, sizeof out, 1, 0), nullptr);
  const std::string words = out;
  size_t count = 0;
  // Walks the words between blanks. The last word has no blank after it, so end becomes size() and
  // at goes one past it, which ends the loop.
  for (size_t at = 0; at <= words.size();) {
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u);
    EXPECT_EQ(word.substr(word.size() - 2), "?=");
    ++count;
    at = end + 1;
  }
  // With a single word the test would say nothing about where words are cut.
  EXPECT_GT(count, 1u);
  const char* script = R"PY(
import sys
from email.header import decode_header
parts = decode_header(sys.argv[1])
whole = b''.join(p for p, _ in parts)
# Every word decodes on its own: no character is cut between two words.
for w in sys.argv[1].split(' '):
    decode_header(w)[0][0].decode('utf-8')
sys.stdout.write(whole.decode('utf-8'))
)PY";
  // The script writes the text without a newline, so its output must equal name exactly.
  EXPECT_EQ(Python(script, {words}), name);

  struct Case {
    const char* what;
    const char* text;
    DWORD capacity;
    int encode;
    int escape;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"escape only", "a/b\"c", 64, 0, 1, "a\\/b\\\"c"},
      {"neither", "a/b", 64, 0, 0, "a/b"},
      {"null text", nullptr, 64, 1, 1, ""},
      {"empty text", "", 64, 1, 0, "=?UTF-8?B?" "?="},
      {"encoded and escaped", "?>?", 64, 1, 1, "=?UTF-8?B?Pz4\\/?="},
      {"just fits", "abc", 17, 1, 0, "=?UTF-8?B?YWJj?="},
      {"one byte short", "abc", 16, 1, 0, nullptr},
      {"escaped does not fit", "////", 8, 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears away the previous result, so that the empty string expected after a refusal must come
    // from this call.
    std::memset(out, 'x', sizeof out);
    char* r = EncodeHeaderWord(&session_, c.text, out, c.capacity, c.encode, c.escape);
    if (c.want == nullptr) {
      EXPECT_EQ(r, nullptr);
      EXPECT_STREQ(out, "");
    } else {
      EXPECT_EQ(r, out);
      EXPECT_STREQ(out, c.want);
    }
  }
  EXPECT_EQ(EncodeHeaderWord(&session_, "x", nullptr, 10, 1, 0), nullptr);
}

// Escapes in place and lets Python's json module judge the result, which must equal the original
// text. The second half sets the sizes at which a buffer is refused or accepted.
TEST_F(Base64Forms, JsonEscapingIsReadBackByPythonAndNeverCut) {
  std::string long_text;
  // The literal has ten characters and the index runs round it, so each of them appears 100 times.
  for (int i = 0; i < 1000; ++i) long_text += "ab\t\"/\\\r\n\x01\x1F"[i % 10];
  struct Case {
    const char* what;
    std::string text;
    const char* want;  // null: only read back through Python
  };
  const Case cases[] = {
      {"tab", "a\tb", "a\\tb"},
      {"0x01", "\x01", "\\u0001"},
      {"quote", "\"", "\\\""},
      {"slash", "/", "\\/"},
      {"backslash", "\\", "\\\\"},
      {"CR and LF", "\r\n", "\\r\\n"},
      {"backspace, form feed, 0x1F", "\b\f\x1F", "\\b\\f\\u001f"},
      {"plain", "Grüße", "Grüße"},
      {"1000 characters", long_text, nullptr},
  };
  std::vector<std::string> args;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> buffer(c.text.size() * 6 + 1, 'x');
    std::memcpy(buffer.data(), c.text.c_str(), c.text.size() + 1);
    ASSERT_EQ(EscapeJsonString(buffer.data(), static_cast<DWORD>(buffer.size())), NOERROR);
    if (c.want != nullptr) {
      EXPECT_STREQ(buffer.data(), c.want);
    }
    const std::string orig = data_.File("orig" + std::to_string(k));
    const std::string escaped = data_.File("esc" + std::to_string(k++));
    testing::WriteFile(orig, c.text);
    testing::WriteFile(escaped, buffer.data());
    // The script reads its arguments in steps of two, original first, so both pushes must stay
    // together and in this order.
    args.push_back(orig);
    args.push_back(escaped);
  }
  // json.loads refuses raw control characters inside a string, so a tab or CR left unescaped fails
  // here too.
  const char* script = R"PY(
import json, sys
a = sys.argv[1:]
bad = []
for i in range(0, len(a), 2):
    orig = open(a[i], 'rb').read().decode('utf-8')
    esc = open(a[i + 1], 'rb').read().decode('utf-8')
    if json.loads('"' + esc + '"') != orig:
        bad.append(a[i])
print(' '.join(bad))
)PY";
  EXPECT_EQ(Python(script, args), "\n");

  // A buffer too small is reported and the text left as it was.
  char small[7] = "a/b\"c";
  // The escaped text has seven characters and needs eight bytes with its NUL, one more than small
  // has.
  EXPECT_EQ(EscapeJsonString(small, sizeof small), ERR_QV_BUFFER_TOO_SMALL);
  EXPECT_STREQ(small, "a/b\"c");
  // Six characters and a NUL take seven of the eight bytes.
  char fits[8] = "a/b\"";
  EXPECT_EQ(EscapeJsonString(fits, sizeof fits), NOERROR);
  EXPECT_STREQ(fits, "a\\/b\\\"");
  EXPECT_EQ(EscapeJsonString(nullptr, 10), NOERROR);
}

}  // namespace
}  // namespace qv
