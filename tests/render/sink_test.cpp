// The output sink: encodings, the line cutter, destinations, spill files,
// pieces larger than the work area, and failures reported by the flush.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VexilCollection.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "platform/status.h"
#include "render/render_output.h"
#include "render/render_test_support.h"
#include "render/sink/sink.h"
#include "render/sink/sink_internal.h"

namespace qv {
namespace {

using testing::RenderContext;
using testing::RunReader;

// Puts the text (which may hold NUL bytes) into the buffer with its length.
void SetText(XMLProperties* p, const std::string& text) {
  std::memcpy(p->output_buffer, text.data(), text.size());
  p->output_buffer[text.size()] = '\0';
  p->output_length = static_cast<DWORD>(text.size());
  p->output_cursor = p->output_buffer + text.size();
}

// The buffer's text as the encoder left it.
std::string Encoded(RenderContext& rc) {
  return std::string(rc.p()->output_buffer, rc.p()->output_length);
}

std::string Letters(size_t n, char c = 'x') { return std::string(n, c); }

// ---------------------------------------------------------------------------
// Encodings

TEST(SinkEncoding, TableOfCases) {
  struct Case {
    const char* name;
    const char* options;
    std::string text;
    bool caller_stream;
    WORD tab_spaces;
    std::string expected;
  } cases[] = {
      {"qp From", "ContentTransferEncoding=quoted-printable", "From here", false, 3, "=46rom here"},
      {"qp From inside", "ContentTransferEncoding=quoted-printable", "x From y", false, 3,
       "x =46rom y"},
      {"qp From short", "ContentTransferEncoding=quoted-printable", "From", false, 3, "From"},
      {"qp equals", "ContentTransferEncoding=quoted-printable", "a=b", false, 3, "a=3Db"},
      {"qp an equals sign before a line end stays text", "ContentTransferEncoding=quoted-printable",
       "a=\r\nb", false, 3, "a=3D\r\nb"},
      {"qp two-byte character", "ContentTransferEncoding=quoted-printable",
       std::string("a\x06\x2E" "b"), false, 3, "a=06=2Eb"},
      {"qp CR LF", "ContentTransferEncoding=quoted-printable", "a\r\nb", false, 3, "a\r\nb"},
      {"qp lone LF", "ContentTransferEncoding=quoted-printable", "a\nb", false, 3, "a\r\nb"},
      {"qp LF LF", "ContentTransferEncoding=quoted-printable", "a\n\nb", false, 3, "a\r\n\r\nb"},
      {"qp lone CR to a stream", "ContentTransferEncoding=quoted-printable", "a\rb", true, 3,
       "ab"},
      {"qp NUL in memory", "ContentTransferEncoding=quoted-printable", std::string("a\0b", 3),
       false, 3, "a\r\nb"},
      {"qp NUL to a stream", "ContentTransferEncoding=quoted-printable", std::string("a\0b", 3),
       true, 3, "a\nb"},
      {"qp tab", "ContentTransferEncoding=quoted-printable", "a\tb", false, 3, "a   b"},
      {"qp tab as one blank", "ContentTransferEncoding=quoted-printable", "a\tb", false, 0,
       "a b"},
      {"qp blank before a line end", "ContentTransferEncoding=quoted-printable", "a \r\nb", false,
       3, "a=20\r\nb"},
      {"qp controls and high bytes", "ContentTransferEncoding=quoted-printable",
       "\x01\x7F\x82", false, 3, "=01=7F=82"},
      {"json slash", "JSON=Yes", "a/b", false, 3, "a\\/b"},
      {"json leading quote kept", "JSON=Yes", "\"x\"", false, 3, "\"x\\\""},
      // Control bytes are characters of their own in translated (UTF-8) text.
      {"json escapes", "JSON=Yes Translation=Yes CharsetNum=171", "\b\t\n\f\r\\", false, 3,
       "\\b\\t\\n\\f\\r\\\\"},
      {"json other controls", "JSON=Yes Translation=Yes CharsetNum=171", "a\x01" "b\x1F", false,
       3, "a\\u0001b\\u001F"},
      {"json multi-byte character", "JSON=Yes Translation=Yes CharsetNum=171", "\xC3\xA9/", false,
       3, "\xC3\xA9\\/"},
      {"formula quotes", "FormulaLanguage=Yes", "say \"hi\"", false, 3, "\"say \\\"hi\\\""},
      {"base64 one line", "ContentTransferEncoding=base64", "Man", false, 3, "TWFu"},
      {"plain copy", "", "a=b \"c\"", false, 3, "a=b \"c\""},
  };
  for (const Case& c : cases) {
    RenderContext rc(c.options);
    XMLProperties* p = rc.p();
    if (c.caller_stream) rc.OpenStream();
    p->tab_spaces = c.tab_spaces;
    SetText(p, c.text);  // as the translation (when on) left it
    EXPECT_EQ(WriteOutputBuffer(p), 0) << c.name;
    EXPECT_EQ(Encoded(rc), c.expected) << c.name;
    EXPECT_EQ(p->sink.deferred, 0) << c.name;
  }
}

TEST(SinkEncoding, JsonReadBackByPython) {
  RenderContext rc("JSON=Yes Translation=Yes CharsetNum=171 AddNewlines=No");
  XMLProperties* p = rc.p();
  // UTF-8 text as the translation leaves it, after the caller's own opening
  // quote.
  const std::string text = "caf\xC3\xA9 \x01 \"quoted\" a/b back\\slash\ttab\r\nline";
  SetText(p, "\"" + text);
  WriteOutputBuffer(p);
  const std::string encoded = Encoded(rc) + "\"";
  auto r = RunReader("json", encoded);
  if (r.code == 77) GTEST_SKIP() << "python3 is absent";
  ASSERT_EQ(r.code, 0) << r.err << encoded;
  EXPECT_EQ(r.out, "caf\xC3\xA9 \x01 \"quoted\" a/b back\\slash\ttab\r\nline");
}

TEST(SinkEncoding, JsonOpeningQuoteOfACollectionMakesEveryQuoteContent) {
  RenderContext rc("JSON=Yes AddNewlines=No");
  VexilCollection collection(&rc.session());
  XMLProperties* p = rc.p();
  p->collection = &collection;
  SetText(p, "\"hi\"");
  WriteOutputBuffer(p);
  EXPECT_EQ(Encoded(rc), "\"\\\"hi\\\"");
  EXPECT_EQ(p->quote_pending, 0);
  // Later pieces never write the opening quote again.
  SetText(p, "\"x");
  p->sink.output_done = 0;
  WriteOutputBuffer(p);
  EXPECT_EQ(Encoded(rc), "\\\"x");
  p->collection = nullptr;
}

TEST(SinkEncoding, CsvOfACollectionIsOneQuotedField) {
  struct Case {
    const char* options;
    std::vector<std::string> pieces;  // encoded one after another
    std::string expected;             // what the final flush leaves
    WORD code;                        // the collection's own code afterwards
  } cases[] = {
      {"CSV=Yes AddNewlines=No", {"a,\"b\""}, "\"a,\"\"b\"\"\"", 0},
      {"CSV=Yes AddNewlines=No", {"x\n", "\"y"}, "\"x\n\"\"y\"", 0},
      // The field limit cuts before the character that would pass it.
      {"CSV=Yes AddNewlines=No", {std::string(32666, 'a') + "\"b"}, "\"" + std::string(32666, 'a') + "\"", 20034},
      {"CSV=Yes AddNewlines=No", {std::string(20000, 'a'), std::string(20000, 'b')},
       "\"" + std::string(20000, 'a') + std::string(12667, 'b') + "\"", 20034},
      {"CSV=Yes CSVFieldSizeLimit=No AddNewlines=No", {std::string(40000, 'a')}, "\"" + std::string(40000, 'a') + "\"", 0},
  };
  for (const Case& k : cases) {
    RenderContext rc(k.options);
    VexilCollection collection(&rc.session());
    XMLProperties* p = rc.p();
    p->collection = &collection;
    std::string whole;
    for (const std::string& piece : k.pieces) {
      SetText(p, piece);
      p->sink.output_done = 0;
      EXPECT_EQ(WriteOutputBuffer(p), 0);
      whole += Encoded(rc);
    }
    SetText(p, "");
    EXPECT_EQ(FlushOutputBuffer(p, 1), 0);
    whole += rc.Buffer();
    EXPECT_EQ(whole.size(), k.expected.size());
    EXPECT_TRUE(whole == k.expected) << whole.substr(0, 80);
    EXPECT_EQ(collection.errorCode, k.code);
    p->collection = nullptr;
  }
}

TEST(SinkEncoding, FormulaLanguageGetsItsClosingQuoteAtTheFinalFlush) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a;b", "\"a;b\""},
      {"", "\"\""},  // markup kinds always get the closing quote
  };
  for (const Case& c : cases) {
    RenderContext rc("FormulaLanguage=Yes AddNewlines=No");
    XMLProperties* p = rc.p();
    SetText(p, c.text);
    WriteOutputBuffer(p);
    EXPECT_EQ(FlushOutputBuffer(p, 1), 0);
    EXPECT_EQ(rc.Buffer(), c.expected) << c.text;
  }
  // Plain text whose opening quote was never written gets none.
  RenderContext rc("FormulaLanguage=Yes AddNewlines=No", "Plain Text");
  SetText(rc.p(), "");
  EXPECT_EQ(FlushOutputBuffer(rc.p(), 1), 0);
  EXPECT_EQ(rc.Buffer(), "");
}

TEST(SinkEncoding, ICalendarTextIsEscapedAndFoldedAt75Octets) {
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += e_acute;
  struct Case {
    const char* what;
    const char* options;
    const char* generation;
    std::string text;  // LMBCS, as the renderer writes it
    std::string expected;
  } cases[] = {
      {"an HTML description starts after its 29-octet label; a colon is no fold",
       "ICS=Yes AddNewlines=No", "HTML", Letters(50, 'a') + "b:c",
       Letters(46, 'a') + "\r\n " + Letters(4, 'a') + "b:c"},
      {"plain text starts after its 12-octet label", "ICS=Yes AddNewlines=No", "Plain Text",
       Letters(70, 'p'), Letters(63, 'p') + "\r\n " + Letters(7, 'p')},
      {"separators escaped in plain text", "ICS=Yes AddNewlines=No", "Plain Text",
       "a,b;c\\d\te\nf", "a\\,b\\;c\\\\d\te\\nf"},
      {"and in markup, which is a TEXT value too", "ICS=Yes AddNewlines=No", "HTML",
       "<p>x, y; z</p>", "<p>x\\, y\\; z</p>"},
      {"CR LF is one line end, CR alone is dropped", "ICS=Yes AddNewlines=No", "Plain Text",
       "a\r\nb\rc", "a\\nbc"},
      {"an escape is never split by a fold", "ICS=Yes AddNewlines=No", "Plain Text",
       Letters(62, 'q') + ",x", Letters(62, 'q') + "\r\n \\,x"},
      {"a UTF-8 character is never split and counts its octets",
       "ICS=Yes AddNewlines=No Translation=Yes CharsetNum=171", "HTML", testing::Lmbcs(accents),
       [&] {
         std::string first, rest;
         for (int i = 0; i < 23; ++i) first += e_acute;
         for (int i = 0; i < 17; ++i) rest += e_acute;
         return first + "\r\n " + rest;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderContext rc(c.options, c.generation);
    SetText(rc.p(), c.text);
    TranslateOutputBuffer(rc.p());
    WriteOutputBuffer(rc.p());
    EXPECT_EQ(Encoded(rc), c.expected);
  }
  // A later piece goes on with the line the first left open (12 + 15
  // octets).
  RenderContext plain("ICS=Yes AddNewlines=No", "Plain Text");
  SetText(plain.p(), "a,b;c\\d\te\nf");
  WriteOutputBuffer(plain.p());
  EXPECT_EQ(Encoded(plain), "a\\,b\\;c\\\\d\te\\nf");
  SetText(plain.p(), Letters(80, 'z'));
  WriteOutputBuffer(plain.p());
  EXPECT_EQ(Encoded(plain), Letters(48, 'z') + "\r\n " + Letters(32, 'z'));
}

TEST(SinkEncoding, TranslationOfCjkTextHappensOnce) {
  RenderContext rc("Translation=Yes CharsetNum=171 AddNewlines=No");
  XMLProperties* p = rc.p();
  SetText(p, testing::Lmbcs("<p>\xE6\x97\xA5\xE6\x9C\xAC</p>"));
  TranslateOutputBuffer(p);
  EXPECT_EQ(Encoded(rc), "<p>\xE6\x97\xA5\xE6\x9C\xAC</p>");
}

// ---------------------------------------------------------------------------
// The line cutter

TEST(SinkWrap, TableOfCases) {
  struct Case {
    const char* name;
    const char* options;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a paragraph of 300 letters", "", "<p>" + Letters(300) + "</p>",
       "<p>\r\n" + Letters(300) + "\r\n</p>\r\n"},
      {"600 letters", "", Letters(600), Letters(600) + "\r\n"},
      {"short text", "", "<b>x</b>", "<b>x</b>\r\n"},
      {"cut before the last blank of the second half", "",
       std::string(200, 'a') + " " + std::string(100, 'b'),
       std::string(200, 'a') + "\r\n " + std::string(100, 'b') + "\r\n"},
      {"AddNewlines=CRLF ends a line cut without a break point", "AddNewlines=CRLF",
       Letters(600), Letters(256) + "\r\n" + Letters(344) + "\r\n"},
      {"no wrapping", "AddNewlines=No", Letters(600), Letters(600)},
  };
  for (const Case& c : cases) {
    RenderContext rc(c.options);
    XMLProperties* p = rc.p();
    SetText(p, c.text);
    EXPECT_EQ(FlushOutputBuffer(p, 1), 0) << c.name;
    EXPECT_EQ(rc.Buffer(), c.expected) << c.name;
    EXPECT_EQ(p->output_length, c.expected.size()) << c.name;
    EXPECT_EQ(p->output_cursor, p->output_buffer + c.expected.size()) << c.name;
  }
}

// The cutter at its edges: lines exactly at the width and one byte past it,
// CR LF falling on the width or split between two flushes, line ends without
// their partner in a MIME part, and characters, entities and escapes under
// the cut. Each text is cut whole in one flush and, where splits are given, in
// flushes that end at those offsets: both give the same lines.
TEST(SinkWrap, EdgesOfTheCut) {
  const std::string day = testing::Lmbcs("\xE6\x97\xA5");  // one character, three bytes in UTF-8
  std::string days;
  for (int k = 0; k < 100; ++k) days += day;
  auto Utf8Days = [](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += "\xE6\x97\xA5";
    return s;
  };
  struct Case {
    const char* name;
    const char* options;
    int mime_part;
    std::string text;
    std::vector<size_t> splits;
    std::string expected;
  } cases[] = {
      {"a line exactly at the width", "", 0, Letters(256), {100}, Letters(256) + "\r\n"},
      {"a word ending one byte short of the width, then a blank",
       "",
       0,
       Letters(255) + " " + Letters(10, 'y'),
       {255, 256},
       Letters(255) + "\r\n " + Letters(10, 'y') + "\r\n"},
      {"a blank exactly at the width",
       "",
       0,
       Letters(256) + " tail",
       {256},
       Letters(256) + "\r\n tail\r\n"},
      {"one byte past the width without a break point",
       "AddNewlines=CRLF",
       0,
       Letters(257),
       {},
       Letters(257) + "\r\n"},
      {"twice the width without a break point",
       "AddNewlines=CRLF",
       0,
       Letters(512) + " end",
       {},
       Letters(256) + "\r\n" + Letters(256) + "\r\n end\r\n"},
      {"a MIME line whose CR falls on the width",
       "",
       1,
       Letters(255) + "\r\n" + Letters(20, 'y'),
       {255, 256},
       Letters(255) + "\r\n" + Letters(20, 'y') + "\r\n"},
      {"a MIME line whose LF falls on the width",
       "",
       1,
       Letters(254) + "\r\n" + Letters(20, 'y'),
       {255},
       Letters(254) + "\r\n" + Letters(20, 'y') + "\r\n"},
      {"CR LF split between two flushes",
       "",
       1,
       Letters(100) + "\r\n" + Letters(100, 'y'),
       {101},
       Letters(100) + "\r\n" + Letters(100, 'y') + "\r\n"},
      {"a bare LF first in a flush", "", 1, "abc\ndef", {3}, "abc\r\ndef\r\n"},
      {"a bare CR last in the text", "", 1, "abc\r", {}, "abc\r\n\r\n"},
      {"a bare CR then CR LF", "", 1, "a\r\r\nb", {2}, "a\r\n\r\nb\r\n"},
      {"UTF-8 characters across the width of a MIME line",
       "CharsetNum=171",
       1,
       "<p>" + days + "</p>",
       {3 + 3 * 33, 3 + 3 * 66},
       "<p>\r\n" + Utf8Days(85) + "\r\n" + Utf8Days(15) + "</p>\r\n"},
      {"an LMBCS character on the cut of a run without a break point",
       "AddNewlines=CRLF",
       0,
       Letters(254) + day + Letters(300, 'y'),
       {},
       Letters(254) + "\r\n" + day + Letters(300, 'y') + "\r\n"},
      {"an entity across the width of a MIME line",
       "",
       1,
       Letters(250) + "&nbsp;&nbsp;" + Letters(10, 'y'),
       {252},
       Letters(250) + "\r\n&nbsp;&nbsp;" + Letters(10, 'y') + "\r\n"},
      {"a quoted-printable escape on the width",
       "ContentTransferEncoding=quoted-printable",
       0,
       Letters(70) + "=" + Letters(10, 'y'),
       {},
       Letters(70) + "=\r\n=3D" + Letters(10, 'y') + "=\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is written and flushed as the writers do, whole and in
    // pieces.
    std::vector<std::vector<size_t>> forms = {{}};
    if (!c.splits.empty()) forms.push_back(c.splits);
    for (const auto& splits : forms) {
      RenderContext rc(c.options, "HTML", c.mime_part);
      XMLProperties* p = rc.p();
      p->mime_part_mode = c.mime_part;
      size_t from = 0;
      for (size_t to : splits) {
        rc.Write(c.text.substr(from, to - from));
        ASSERT_EQ(FlushOutputNow(p, 0), 0);
        from = to;
      }
      rc.Write(c.text.substr(from));
      ASSERT_EQ(FlushOutputNow(p, 1), 0);
      const std::string out(p->output_buffer, p->output_length);
      EXPECT_EQ(out, c.expected) << splits.size() << " splits";
      if (!c.mime_part) continue;
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r') EXPECT_EQ(out.substr(i + 1, 1), "\n") << "bare CR at " << i;
        if (out[i] == '\n') EXPECT_TRUE(i > 0 && out[i - 1] == '\r') << "bare LF at " << i;
      }
    }
  }
}

// Where the cutter put line ends into a text that holds none of its own:
// the offsets (in the text) of the bytes that start a new line.
std::vector<size_t> CutOffsets(const std::string& out, const std::string& text) {
  std::vector<size_t> cuts;
  size_t at = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') {
      if (out[i] == '\n' && at < text.size()) cuts.push_back(at);
      continue;
    }
    EXPECT_LT(at, text.size());
    if (at < text.size()) {
      EXPECT_EQ(out[i], text[at]) << "at " << at;
    }
    ++at;
  }
  EXPECT_EQ(at, text.size());
  return cuts;
}

TEST(SinkWrap, ALineEndNeverFallsInsideAnEntityOrACharacter) {
  // Each text is a head followed by units of equal length (entities,
  // characters): past the head a line may only start at the start of a unit.
  // A stream receives LMBCS text as UTF-8.
  const std::string cjk = testing::Lmbcs("\xE6\x97\xA5");  // three LMBCS bytes
  const std::string cjk_utf8 = "\xE6\x97\xA5";
  std::string thirty_utf8;
  for (int k = 0; k < 30; ++k) thirty_utf8 += cjk_utf8;
  struct Case {
    const char* name;
    const char* options;
    bool mime_part;
    std::string head;
    std::string unit;
    std::string unit_on_a_stream;  // when it differs
  } cases[] = {
      // A MIME line ends before the width: with these heads a ";" falls at
      // width - 1, where such a line may not end.
      {"no-break spaces in a MIME part", "", true, "abcd", "&nbsp;", ""},
      {"numeric references in a MIME part", "", true, "<b>x", "&#8194;", ""},
      {"hexadecimal references in a MIME part", "", true, "<i>y", "&#x1F78F;", ""},
      {"a long entity in a MIME part", "", true, "<p>&nbsp;" + Letters(16),
       "&CounterClockwiseContourIntegral;", ""},
      {"LMBCS characters with CR LF line ends", "AddNewlines=CRLF", false, "<p>", cjk, cjk_utf8},
      // A MIME part is translated before the flush. Its line ending after
      // "</p>" is short of half the width and moves to width - 1.
      {"UTF-8 characters in a MIME part", "CharsetNum=171", true, "<p>" + thirty_utf8 + "</p>",
       cjk_utf8, ""},
      {"UTF-8 characters with CR LF line ends", "AddNewlines=CRLF CharsetNum=171", false, "<p>",
       cjk_utf8, ""},
      {"UTF-8 characters with line feeds", "AddNewlines=Yes CharsetNum=171", false, "<i>a",
       cjk_utf8, ""},
  };
  for (const Case& c : cases) {
    for (int flush_to_stream = 0; flush_to_stream < 2; ++flush_to_stream) {
      SCOPED_TRACE(std::string(c.name) + (flush_to_stream ? " to a stream" : " in memory"));
      RenderContext rc(c.options, "HTML", c.mime_part ? 1 : 0);
      XMLProperties* p = rc.p();
      if (flush_to_stream) rc.OpenStream();
      p->mime_part_mode = c.mime_part ? 1 : 0;
      const std::string& unit =
          flush_to_stream && !c.unit_on_a_stream.empty() ? c.unit_on_a_stream : c.unit;
      std::string text = c.head;
      std::string delivered = c.head;
      for (int k = 0; k < 300; ++k) {
        text += c.unit;
        delivered += unit;
      }
      SetText(p, text);
      ASSERT_EQ(FlushOutputBuffer(p, 1), 0);
      const std::vector<size_t> cuts =
          CutOffsets(flush_to_stream ? rc.StreamText() : rc.Buffer(), delivered);
      EXPECT_GE(cuts.size(), 1u);
      for (size_t at : cuts) {
        EXPECT_TRUE(at < c.head.size() || (at - c.head.size()) % unit.size() == 0)
            << "a line starts at " << at << ": " << delivered.substr(at, 12);
      }
    }
  }
}

// Whether offset at of the HTML text lies inside a quoted attribute value
// (after its opening quote, up to and with its closing one).
bool InsideValue(const std::string& html, size_t at) {
  bool tag = false;
  char quote = 0;
  for (size_t i = 0; i < at && i < html.size(); ++i) {
    const char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '<') {
      tag = true;
    } else if (c == '>') {
      tag = false;
    } else if (tag && (c == '"' || c == '\'')) {
      quote = c;
    }
  }
  return quote != 0;
}

// The cutter cuts between attributes, in text or at a blank, never inside
// an attribute value: a data: URL with its ";" and a value longer than a
// line stay whole, in a MIME part and elsewhere, in one flush or in
// flushes of 101 bytes.
// What a stream gets of an HTML text (in a MIME part or not) written in
// pieces of piece bytes, each flushed in the middle of the render, and
// flushed as the end.
std::string StreamedInPieces(const std::string& text, int mime, size_t piece) {
  RenderContext rc("", "HTML", mime);
  XMLProperties* p = rc.p();
  p->mime_part_mode = mime;
  rc.OpenStream();
  for (size_t at = 0; at < text.size(); at += piece) {
    rc.Write(text.substr(at, piece));
    EXPECT_EQ(FlushOutputNow(p, 0), 0);
  }
  EXPECT_EQ(FlushOutputNow(p, 1), 0);
  return rc.StreamText();
}

// A text whose lines are cut at the offsets given (cuts; mime_cuts in a
// MIME part), written in one piece and in flushes of 101 bytes.
struct CutCase {
  const char* name;
  std::string text;
  std::vector<size_t> cuts, mime_cuts;
};
template <size_t N>
void ExpectCuts(const CutCase (&cases)[N]) {
  for (const CutCase& c : cases) {
    for (int mime : {0, 1}) {
      for (bool split : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (mime ? " in a MIME part" : "") + (split ? ", flushes of 101" : ""));
        const std::string out = StreamedInPieces(c.text, mime, split ? 101 : c.text.size());
        EXPECT_EQ(CutOffsets(out, c.text), mime ? c.mime_cuts : c.cuts) << out;
      }
    }
  }
}

TEST(SinkWrap, ALineEndNeverFallsInsideAnAttributeValue) {
  const std::string data = "data:image/gif;base64," + Letters(40);
  const std::string long_data = "data:image/png;base64," + Letters(700);
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"a data: picture whose \";\" falls near the width",
       "<p>" + Letters(228) + " <img src=\"" + data + "\" width=\"16\" height=\"16\" alt=\"a b; c\"></p>"},
      {"a data: picture longer than a line, alone on it",
       "<img src=\"" + long_data + "\" alt=\"Doclink\">" + "<p>" + Letters(100) + "</p>"},
      {"a data: picture longer than a line after text",
       "<p>" + Letters(200) + "<a href=\"x\"><img border=\"0\" src=\"" + long_data + "\"></a></p>"},
      {"blanks and \">\" in single-quoted values",
       "<p>" + Letters(230) + "<span title='a > b; c d e f g h i j k l m n o p q r s t u v w x y z'>x</span></p>"},
      {"quotes and \">\" in text, \"<\" and the other quote in values, over many lines",
       "<p>" + Letters(150) + " it's \"so\" 5 > 3 " + Letters(60) +
           " <span title=\"a < b it's 'x' c d e f g h i j k l m n o p q r s t u v w x y z\" class='q \"r\" s t u v w "
           "x y z a b c d e f g h i j k l m'>x</span> don't " + Letters(100) +
           " <a href=\"" + data + "\" title='" + Letters(90) + " ' >y</a> 'z' " + Letters(120) + "</p>"},
  };
  for (const Case& c : cases) {
    for (int mime : {0, 1}) {
      for (bool split : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (mime ? " in a MIME part" : "") + (split ? ", flushes of 101" : ""));
        const std::string out = StreamedInPieces(c.text, mime, split ? 101 : c.text.size());
        const std::vector<size_t> cuts = CutOffsets(out, c.text);
        EXPECT_GE(cuts.size(), 1u);
        for (size_t at : cuts) EXPECT_FALSE(InsideValue(c.text, at)) << "cut at " << at << ": " << c.text.substr(at, 20) << "\n" << out;
      }
    }
  }
}

// A line is cut at its last blank outside attribute values. When the blanks
// of the second half of the width all lie inside a value that began in its
// first half, the line is cut by its tags instead (after the blank before
// the tag, or at the blank before the attribute in a MIME part); a value
// whose quote holds the other quote runs to its own. Blanks inside a value
// of the second half give way to the one before the value's attribute.
TEST(SinkWrap, ALineIsCutAtItsLastBlankOutsideValues) {
  std::string words;
  for (int k = 0; k < 60; ++k) words += "ab ";
  const CutCase cases[] = {
      {"a value across the middle of the width",
       "<p>" + Letters(100) + " <span title='" + words + "'>x</span></p>", {104}, {109}},
      {"a double-quoted value holding an apostrophe",
       "<p>" + Letters(100) + " <span title=\"it's " + words + "\">x</span></p>", {104}, {109}},
      {"blanks in a value of the second half",
       "<p>" + Letters(200) + " <a href='x' title='a b c d e f g h i j k l m n o p q r s t u v w x y z'>y</a> " +
           Letters(100) + "</p>",
       {215}, {215}},
  };
  ExpectCuts(cases);
}

TEST(SinkWrap, ALineWithNoBlankInItsSecondHalfIsCutAtItsLastTagOrEntity) {
  std::string spaces, broken, spans, trailed, opened, cells;
  for (int k = 0; k < 60; ++k) spaces += "&nbsp;&#8194;";
  for (int k = 0; k < 30; ++k) broken += "&nbsp;&nbsp;x<br>";
  for (int k = 0; k < 30; ++k) spans += "<span>x&nbsp;y</span><br>";
  for (int k = 0; k < 20; ++k) trailed += "<span>x</span><br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
  for (int k = 0; k < 20; ++k) opened += "<b><i>x&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;y";
  for (int k = 0; k < 8; ++k) {
    cells += "<td width='14%' style=\"vertical-align:top;border-top:1px solid #000000;border-left:1px solid "
             "#000000;\"><div><span>x</span></div></td>";
  }
  const CutCase cases[] = {
      {"a run of entities", "<p>" + Letters(100) + spaces + "</p>", {252, 506, 759}, {252, 506, 759}},
      {"entities between line breaks", "<p>" + Letters(100) + broken + "</p>", {256, 511}, {255, 510}},
      {"closing tags before line breaks", "<p>" + Letters(100) + spans + "</p>", {253, 503, 753}, {253, 503, 753}},
      {"entities after closing tags", "<p>" + Letters(100) + trailed + "</p>", {213, 453, 693, 933},
       {213, 453, 693, 933}},
      {"opening tags in a row", "<p>" + Letters(100) + opened + "</p>", {238, 458, 678, 898},
       {238, 458, 678, 898}},
      {"cells with long style values", "<table><tr>" + cells + "</tr></table>", {159, 413, 558, 812, 957},
       {159, 413, 558, 812, 957}},
      {"a line that starts inside a tag",
       "<p><span style=\"font-size:9pt; font-family: monospace;\">" + spaces + "</span></p>", {251, 504, 758},
       {251, 504, 758}},
  };
  ExpectCuts(cases);
}

TEST(SinkWrap, AddNewlinesYesEndsLinesWithALineFeed) {
  // In memory and on a stream alike: a line feed of the text stays one line
  // end, a cut line gets one, and nothing after a line feed is lost.
  struct Case {
    const char* name;
    std::string text;
    std::string in_memory;
    std::string on_a_stream;
  } cases[] = {
      {"a short line feed", "a\n.", "a\n.\n", "a\n.\n"},
      {"a line feed that ends the line", "first line\nsecond line", "first line\nsecond line\n",
       "first line\nsecond line\n"},
      {"CR LF of the writers", "<p>x</p>\r\n<p>y</p>", "<p>x</p>\r\n<p>y</p>\n",
       "<p>x</p>\n<p>y</p>\n"},
      {"a cut at a tag", "<p>" + Letters(300) + "</p>", "<p>\n" + Letters(300) + "\n</p>\n",
       "<p>\n" + Letters(300) + "\n</p>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderContext memory("AddNewlines=Yes");
    SetText(memory.p(), c.text);
    ASSERT_EQ(FlushOutputBuffer(memory.p(), 1), 0);
    EXPECT_EQ(Encoded(memory), c.in_memory);
    EXPECT_EQ(memory.Buffer(), c.in_memory);
    RenderContext streamed("AddNewlines=Yes");
    streamed.OpenStream();
    SetText(streamed.p(), c.text);
    ASSERT_EQ(FlushOutputBuffer(streamed.p(), 1), 0);
    EXPECT_EQ(streamed.StreamText(), c.on_a_stream);
  }
  // Text kept in memory by an earlier flush stays whole for the next one,
  // and the line it ended in goes on.
  RenderContext rc("AddNewlines=Yes");
  rc.Write("one\ntwo");
  ASSERT_EQ(FlushOutputNow(rc.p(), 0), 0);
  rc.Write("three");
  ASSERT_EQ(FlushOutputNow(rc.p(), 1), 0);
  EXPECT_EQ(rc.Buffer(), "one\ntwothree\n");
}

// Where a line end stands between two letters (a line end the cutter put
// inside a word), with the text around it.
std::vector<std::string> LineEndsInsideWords(const std::string& text) {
  auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  std::vector<std::string> found;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    const size_t before = at > 0 && text[at - 1] == '\r' ? at - 1 : at;
    if (before > 0 && at + 1 < text.size() && letter(text[before - 1]) && letter(text[at + 1])) {
      found.push_back(text.substr(before > 10 ? before - 10 : 0, 20));
    }
  }
  return found;
}

TEST(SinkWrap, AFlushInsideAWordPutsNoLineEndThere) {
  // As the text-run writer flushes: every 101 bytes, wherever that falls.
  std::string text = "<p>";
  for (int i = 0; i < 120; ++i) text += i % 9 ? "displayed words " : "entity&nbsp;and more ";
  text += "</p>";
  struct Case {
    const char* name;
    const char* options;
    int mime_part;  // 1: a MIME part (a spill file unless a stream is open)
    bool stream;
  } cases[] = {
      {"HTML to a stream", "", 0, true},
      {"HTML in memory", "", 0, false},
      {"us-ascii MIME part to a stream", "", 1, true},
      {"us-ascii MIME part to a spill file", "", 1, false},
      {"CRLF to a stream", "AddNewlines=CRLF", 0, true},
      {"Yes in memory", "AddNewlines=Yes", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text in one flush that is not final, then the final one.
    auto render = [&](size_t piece) {
      auto rc = std::make_unique<RenderContext>(c.options, "HTML", c.mime_part);
      XMLProperties* p = rc->p();
      p->mime_part_mode = c.mime_part;
      if (c.stream) rc->OpenStream();
      for (size_t at = 0; at < text.size(); at += piece) {
        rc->Write(text.substr(at, piece));
        EXPECT_EQ(FlushOutputNow(p, 0), 0);
      }
      EXPECT_EQ(FlushOutputNow(p, 1), 0);
      if (c.stream) return rc->StreamText();
      if (p->sink.spill_file == nullptr) return rc->Buffer();
      return rc->SpilledText();
    };
    const std::string whole = render(text.size());
    const std::string pieces = render(101);
    EXPECT_EQ(LineEndsInsideWords(pieces), std::vector<std::string>{});
    EXPECT_EQ(pieces, whole);
  }
}

// A flush in the middle of a render leaves the last line open, and the next
// flush cuts it with the text that followed; the cutter takes up the scan it
// made of that line where the bytes are the same. Each text is written in
// pieces, each followed by a flush: once alone, and once with a second
// render flushing its own open line between every two flushes of the first,
// so that no flush of the first finds its scan kept and each walks its open
// line from the start. Both give the same bytes, for every place a flush
// falls; with take_back the writer also takes back the last bytes of the
// open line after each flush and writes others in their place.
struct OpenLineCase {
  const char* name;
  DWORD width;
  std::string text;
};

std::vector<OpenLineCase> OpenLineCases() {
  const std::string day = testing::Lmbcs("\xE6\x97\xA5");
  std::string tags, after_tag, br, values, entities, feeds, days, wide, nested, long_values;
  for (int i = 0; i < 6; ++i) {
    tags += "<p><b>bold</b> word <i>it</i> more words here</p>";
    after_tag += "<b>" + Letters(14 + i) + "</b> " + Letters(3 + i, 'y') + " ";
    br += "<td>cell " + std::to_string(i) + "</td><br><td>x</td><br>";
    values += "<a href=\"http://host/a/b/" + std::to_string(i) +
              "/c/d\">link</a> <img alt='one two three'>";
    entities += "a&nbsp;b&amp;c&#160;d&lt;e ";
    feeds += "one\ntwo\r\nthree\n\nfour ";
    days += day + " " + day + day + " ";
    wide += "<div class=\"" + Letters(30 + 4 * i) + "\">" + Letters(45, 'z') + "</div>";
    nested += "<p><b><i>" + Letters(5 + i) + "</i></b></p><div><span>" + Letters(9 - i, 'y') +
              "</span><br></div> ";
    // Values longer than sixteen bytes holding blanks, the other quote, a
    // line feed and characters of several bytes, ending on either side of
    // the width.
    long_values += "<span title=\"" + Letters(3 + 7 * i) + " it's " + day + " a;b\nc " +
                   Letters(11 * i, 'y') + day + "\" style='x: \"y\"; " + Letters(17 + i) + "'>" +
                   Letters(4 + i) + "</span> ";
  }
  return {
      {"tags and blanks", 20, tags},
      {"a blank after a tag", 20, after_tag},
      {"<br> after a tag", 20, br},
      {"quoted values", 20, values},
      {"entities", 20, entities},
      {"line feeds", 20, feeds},
      {"a line feed first", 20, "\n\n" + feeds},
      {"tags without blanks", 20, nested},
      {"LMBCS characters", 20, days},
      {"values and runs without a break point", 20, wide},
      {"tags and blanks at the default width", 256, tags + tags + tags},
      {"values at the default width", 256, wide + values + wide},
      {"long values", 20, long_values},
      {"long values at the default width", 256, long_values + long_values + long_values},
  };
}

struct OpenLineForm {
  const char* name;
  const char* options;
  int mime_part;  // 1: a MIME part (kept in memory, or spilled, unless a stream is open)
  bool stream;
};
const OpenLineForm kOpenLineForms[] = {
    {"HTML to a stream", "", 0, true},
    {"a MIME part in memory", "", 1, false},
    {"CRLF to a stream", "AddNewlines=CRLF", 0, true},
    {"Yes in memory", "AddNewlines=Yes", 0, false},
};

// other: the second render (writing to a stream), or null.
std::string CutInPieces(const OpenLineForm& form, const OpenLineCase& c, size_t piece,
                        RenderContext* other, bool take_back) {
  RenderContext rc(form.options, "HTML", form.mime_part);
  XMLProperties* p = rc.p();
  p->mime_part_mode = form.mime_part;
  p->line_width = c.width;
  if (form.stream) rc.OpenStream();
  for (size_t at = 0; at < c.text.size(); at += piece) {
    rc.Write(c.text.substr(at, piece));
    EXPECT_EQ(FlushOutputNow(p, 0), 0);
    if (take_back && p->sink.output_open >= 4) {
      CutOutput(p, OutputTextLength(p) - 4);
      rc.Write("#@");
    }
    if (other != nullptr) {
      other->Write(" q");
      EXPECT_EQ(FlushOutputNow(other->p(), 0), 0);
    }
  }
  EXPECT_EQ(FlushOutputNow(p, 1), 0);
  if (form.stream) return rc.StreamText();
  return rc.SpilledText() + rc.Buffer();
}

TEST(SinkWrap, AnOpenLineIsCutAlikeWhetherItsScanIsTakenUpOrMadeAgain) {
  RenderContext other("");
  other.OpenStream();
  for (const OpenLineCase& c : OpenLineCases()) {
    for (const OpenLineForm& form : kOpenLineForms) {
      for (bool take_back : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + form.name + (take_back ? ", taken back" : ""));
        for (size_t piece : {1, 3, 64}) {
          EXPECT_EQ(CutInPieces(form, c, piece, nullptr, take_back),
                    CutInPieces(form, c, piece, &other, take_back))
              << "pieces of " << piece;
        }
      }
    }
  }
}

TEST(SinkWrap, QuotedPrintableLinesStayWithinTheLimitAndDecodeBack) {
  RenderContext rc("ContentTransferEncoding=quoted-printable");
  rc.OpenStream();
  XMLProperties* p = rc.p();
  std::string text;
  for (int i = 0; i < 200; ++i) text += "word" + std::to_string(i) + (i % 7 ? " " : "=x ");
  text += "\r\nnext line \r\n" + Letters(300, 'q') + " <b>end</b>";
  SetText(p, text);
  WriteOutputBuffer(p);
  ASSERT_EQ(FlushOutputBuffer(p, 1), 0);
  const std::string out = rc.StreamText();
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    EXPECT_LE(end - start, 76u) << out.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_EQ(out.find('\0'), std::string::npos);
  auto r = RunReader("qp", out);
  if (r.code == 77) GTEST_SKIP();
  ASSERT_EQ(r.code, 0) << r.err;
  std::string expected = text;
  for (size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.erase(at, 1);
  EXPECT_EQ(r.out, expected);
}

// Line ends of the text itself in a MIME part held in memory: a CR or an LF
// without its partner becomes CR LF wherever it falls (first in a line, at
// a cut, inside a long line), so the part holds no bare line end.
TEST(SinkWrap, AMimePartInMemoryHasNoBareLineEnd) {
  const std::string long_line = Letters(150);
  const struct {
    const char* name;
    std::string text;
    std::string expected;  // the part's text with its line ends, cuts aside
  } cases[] = {
      {"a lone LF", "<br>\n</span>", "<br>\r\n</span>"},
      {"a lone CR", "a\rb", "a\r\nb"},
      {"CR LF kept", "a\r\nb", "a\r\nb"},
      {"LF CR", "a\n\rb", "a\r\n\r\nb"},
      {"an LF in a long line", long_line + "\n" + long_line, long_line + "\r\n" + long_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderContext rc("", "HTML", 1);
    XMLProperties* p = rc.p();
    p->mime_part_mode = 1;
    SetText(p, c.text);
    ASSERT_EQ(FlushOutputBuffer(p, 1), 0);
    const std::string out = rc.Buffer();
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\r') ASSERT_EQ(out.substr(i + 1, 1), "\n") << "bare CR at " << i;
      if (out[i] == '\n') ASSERT_TRUE(i > 0 && out[i - 1] == '\r') << "bare LF at " << i;
    }
    // The cutter's own line ends start with a blank or none: only the text's
    // remain once they are taken out.
    std::string text = out;
    for (size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 2);
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 &&
           c.expected.compare(c.expected.size() - 2, 2, "\r\n") != 0)
      text.resize(text.size() - 2);
    EXPECT_EQ(text, c.expected);
  }
}

// A line whose CR falls at the width: CR and LF stay together (a soft
// break between them left a bare CR and an empty line), in the buffer's
// CR LF and in a stream's LF line ends, for paragraphs around the width.
TEST(SinkWrap, QuotedPrintableNeverSeparatesCrFromLf) {
  for (bool stream : {false, true}) {
    for (size_t n = 66; n <= 78; ++n) {
      SCOPED_TRACE(std::string(stream ? "stream " : "buffer ") + std::to_string(n));
      RenderContext rc("ContentTransferEncoding=quoted-printable");
      if (stream) rc.OpenStream();
      XMLProperties* p = rc.p();
      const std::string text = Letters(n) + "\r\n" + Letters(n, 'y') + "\r\nend";
      SetText(p, text);
      if (stream) WriteOutputBuffer(p);
      ASSERT_EQ(FlushOutputBuffer(p, 1), 0);
      const std::string out = stream ? rc.StreamText() : rc.Buffer();
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r') EXPECT_EQ(out.substr(i + 1, 1), "\n") << "bare CR at " << i;
        if (out[i] == '\n' && !stream) EXPECT_TRUE(i > 0 && out[i - 1] == '\r') << "bare LF at " << i;
      }
      auto r = RunReader("qp", out);
      if (r.code == 77) GTEST_SKIP();
      ASSERT_EQ(r.code, 0) << r.err;
      std::string expected = text;
      if (stream)  // a stream's line ends are LF
        for (size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.erase(at, 1);
      EXPECT_EQ(r.out, expected) << out;
    }
  }
}

TEST(SinkWrap, QuotedPrintableFlushedInsideALineContinuesIt) {
  RenderContext rc("ContentTransferEncoding=quoted-printable");
  rc.OpenStream();
  XMLProperties* p = rc.p();
  SetText(p, "first half of a line ");
  WriteOutputBuffer(p);
  ASSERT_EQ(FlushOutputBuffer(p, 0), 0);
  EXPECT_EQ(rc.StreamText(), "first half of a line =\n");
  SetText(p, "and its end");
  WriteOutputBuffer(p);
  ASSERT_EQ(FlushOutputBuffer(p, 1), 0);
  auto r = RunReader("qp", rc.StreamText());
  if (r.code == 77) GTEST_SKIP();
  EXPECT_EQ(r.out, "first half of a line and its end");
}

// ---------------------------------------------------------------------------
// Destinations

TEST(SinkDestinations, StreamGetsLfLineEndsAndTheBufferIsEmptied) {
  RenderContext rc("");
  rc.OpenStream();
  XMLProperties* p = rc.p();
  SetText(p, "<p>one</p>\r\n<p>two</p>");
  ASSERT_EQ(FlushOutputBuffer(p, 1), 0);
  EXPECT_EQ(rc.StreamText(), "<p>one</p>\n<p>two</p>\n");
  EXPECT_EQ(rc.Buffer(), "");
  EXPECT_EQ(p->output_length, 0u);
  EXPECT_EQ(p->output_cursor, p->output_buffer);
}

// The stream's CR LF reduction finds its line ends in bulk: a line end at
// any place of an eight-byte word, a CR alone, a CR that ends the text and
// text with characters of several bytes come out as they did byte by byte.
TEST(SinkDestinations, StreamLineEndsAtEveryPlaceOfAWord) {
  const std::string line = "<td class='x'>0123456789</td>";
  for (size_t at = 0; at <= 17; ++at) {
    const std::string head = line.substr(0, at);
    const struct {
      std::string text;
      std::string stream;
    } cases[] = {
        {head + "\r\n" + line, head + "\n" + line},
        {head + "\r" + line, head + "\r" + line},
        {head + "\r\n\r\n", head + "\n\n"},
        {head + "\r", head + "\r"},
        {head + "\n\r\n\t" + line, head + "\n\n\t" + line},
    };
    for (const auto& c : cases) {
      RenderContext rc("");
      rc.OpenStream();
      XMLProperties* p = rc.p();
      p->line_width = 0;  // the text as it stands, not cut into lines
      SetText(p, c.text);
      ASSERT_EQ(FlushOutputBuffer(p, 1), 0);
      EXPECT_EQ(rc.StreamText(), c.stream) << at;
    }
  }
}

// The measure of the text's leading single-byte characters stops at the
// first byte that may begin a character of several bytes, wherever it
// stands in a group of sixty-four bytes, a block of sixteen, a word of
// eight or the bytes after them, whatever stop follows it, and whether or
// not a plain control (tab, LF, CR) comes before it in its group.
TEST(SinkDestinations, PlainPrefixStopsAtTheFirstByteThatIsNoCharacterOfItsOwn) {
  const unsigned char stops[] = {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x1F, 0x7F, 0x80, 0xA0, 0xC3, 0xFF};
  const unsigned char plain[] = {'\t', '\n', '\r', ' ', '~', '<', '0'};
  for (size_t length = 0; length <= 140; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (unsigned char b : stops) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(b);
        if (at + 3 < length) text[at + 3] = static_cast<char>(0x80);
        EXPECT_EQ(sink::PlainPrefix(text.data(), static_cast<DWORD>(length)), at)
            << length << " " << at << " " << int{b};
        if (at == 0) continue;
        text[at - 1] = '\r';
        EXPECT_EQ(sink::PlainPrefix(text.data(), static_cast<DWORD>(length)), at)
            << length << " " << at << " " << int{b} << " after CR";
      }
      for (unsigned char b : plain) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(b);
        EXPECT_EQ(sink::PlainPrefix(text.data(), static_cast<DWORD>(length)), length)
            << length << " " << at << " " << int{b};
      }
    }
  }
}

TEST(SinkDestinations, AStreamThatRefusesWritesFailsTheFlush) {
  RenderContext rc("");
  XMLProperties* p = rc.p();
  p->output_file = std::fopen("/dev/full", "w");
  if (p->output_file == nullptr) GTEST_SKIP() << "/dev/full is absent";
  // /dev/full refuses every write as a full disk does.
  SetText(p, "<p>" + Letters(100) + "</p>");
  EXPECT_EQ(FlushOutputBuffer(p, 0), ERR_QV_DISK_FULL);
  SetText(p, "<p>again</p>");
  EXPECT_EQ(FlushOutputNow(p, 1), ERR_QV_DISK_FULL);
  EXPECT_EQ(p->output_status, ERR_QV_DISK_FULL);
}

TEST(SinkDestinations, Base64OfAMimePartGoesStraightToItsStream) {
  RenderContext rc("ContentTransferEncoding=base64");
  rc.OpenStream();
  XMLProperties* p = rc.p();
  p->mime_part_mode = 1;
  SetText(p, "abcd");  // one byte is kept back for the next piece
  WriteOutputBuffer(p);
  EXPECT_EQ(rc.StreamText(), "YWJj\n");
  EXPECT_EQ(FlushOutputBuffer(p, 0), 0);
  EXPECT_EQ(rc.Buffer(), "");
  SetText(p, "e");
  WriteOutputBuffer(p);
  EXPECT_EQ(FlushOutputBuffer(p, 1), 0);
  const std::string out = rc.StreamText();
  auto r = RunReader("b64", out);
  if (r.code == 77) GTEST_SKIP();
  EXPECT_EQ(r.out, "abcde") << out;
}

TEST(SinkDestinations, NoDestinationKeepsTheTextForLaterWritesAndTheGenerator) {
  RenderContext rc("ContentTransferEncoding=quoted-printable");
  XMLProperties* p = rc.p();
  rc.Write("a=1 ");
  ASSERT_EQ(FlushOutputNow(p, 0), 0);
  EXPECT_EQ(rc.Buffer(), "a=3D1 =\r\n");
  // Later text is encoded behind what stayed, once.
  rc.Write("b=2");
  ASSERT_EQ(FlushOutputNow(p, 1), 0);
  EXPECT_EQ(rc.Buffer(), "a=3D1 =\r\nb=3D2=\r\n");
}

TEST(SinkDestinations, NoDestinationPastTheCapacityGives263) {
  RenderContext rc("AddNewlines=No", "HTML", 0, 1000);
  XMLProperties* p = rc.p();
  rc.Write(Letters(450));
  EXPECT_EQ(FlushOutputNow(p, 0), 0);
  rc.Write(Letters(100));
  EXPECT_EQ(FlushOutputNow(p, 0), kStatusOutOfMemory);  // 550 + 500 > 1000
  EXPECT_EQ(p->output_status, kStatusOutOfMemory);
  // Writes stay inside the buffer.
  for (int i = 0; i < 20; ++i) AppendOutputText(p, kMainCursor, Letters(100).c_str());
  EXPECT_LT(std::strlen(p->output_buffer), 1000u);
  EXPECT_EQ(FlushOutputNow(p, 1), 0);  // the final flush keeps what it has
}

// Text with no destination stays in the buffer for good: the writers'
// flush questions keep translating and cutting it a step at a time, so that
// when it outgrows the buffer the flush that meets it refuses it (263) and
// what the buffer holds is whole translated text, never a piece of one.
TEST(SinkDestinations, TextKeptForGoodThatOutgrowsTheBufferStaysWhole) {
  const std::string day = testing::Lmbcs("\xE6\x97\xA5");  // three UTF-8 bytes from three LMBCS bytes
  RenderContext rc("OutputToEvent=16000 Translation=Yes CharsetNum=171");
  XMLProperties* p = rc.p();
  ASSERT_EQ(p->sink.spill_file, nullptr);
  STATUS status = 0;
  for (int i = 0; i < 4000 && status == 0; ++i) {
    rc.Write("<p>" + day + " word " + day + day + " more words</p>\r\n");
    status = FlushOutputWhenDue(p);
  }
  EXPECT_EQ(status, kStatusOutOfMemory);
  const std::string kept = rc.Buffer();
  ASSERT_GT(kept.size(), 40000u);
  // Every line is whole markup around whole characters.
  size_t at = 0;
  while (at < kept.size()) {
    const size_t end = kept.find("\r\n", at);
    const std::string line = kept.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_EQ(line.find('\r'), std::string::npos) << "a bare CR at " << at;
    for (size_t k = 0; k < line.size(); ++k) {
      const unsigned char b = static_cast<unsigned char>(line[k]);
      if (b < 0x80) continue;
      ASSERT_LE(k + 3, line.size()) << "a cut character at " << at + k;
      EXPECT_EQ(line.substr(k, 3), "\xE6\x97\xA5") << "at " << at + k;
      k += 2;
    }
    if (end == std::string::npos) break;
    at = end + 2;
  }
}

TEST(SinkDestinations, AnEncodingThatCannotStayInTheBufferGives263) {
  RenderContext rc("ContentTransferEncoding=quoted-printable AddNewlines=No", "HTML", 0, 4000);
  XMLProperties* p = rc.p();
  const std::string text(3000, '=');
  SetText(p, text);
  WriteOutputBuffer(p);
  EXPECT_NE(p->sink.deferred, 0);
  EXPECT_EQ(FlushOutputBuffer(p, 1), kStatusOutOfMemory);
  EXPECT_EQ(rc.Buffer(), text);  // left as it was
}

std::string g_event_text;
int g_event_calls = 0;

WORD TakeEvent(VexilRTChunk*, const char* text, WORD length) {
  g_event_text.append(text, length);
  ++g_event_calls;
  return 0;
}

TEST(SinkDestinations, TheChunksEventTakesEveryFlushButTheFinalOne) {
  struct Case {
    const char* name;
    const char* options;
    int final;
    std::string to_event;
    std::string kept;
    bool listened = true;  // the chunk has an ActOnText callback
  } cases[] = {
      {"not final", "OutputToEvent=Yes", 0, "<p>x</p>\r\n", ""},
      {"final stays for the generator", "OutputToEvent=Yes", 1, "", "<p>x</p>\r\n"},
      {"final with OutputAllToEvent=", "OutputToEvent=Yes OutputAllToEvent=Yes", 1,
       "<p>x</p>\r\n", ""},
      {"unwrapped", "OutputToEvent=Yes AddNewlines=No", 0, "<p>x</p>", ""},
      // Text handed to an event nobody listens to was lost.
      {"nobody listening, not final", "OutputToEvent=Yes", 0, "", "<p>x</p>\r\n", false},
      {"nobody listening, OutputAllToEvent=", "OutputToEvent=Yes OutputAllToEvent=Yes", 1, "",
       "<p>x</p>\r\n", false},
  };
  for (const Case& c : cases) {
    RenderContext rc(c.options);
    auto* item = new VexilRTItem(&rc.session());  // the session owns both
    auto* chunk = new VexilRTChunk(&rc.session(), item);
    if (c.listened) chunk->SetActOnText(TakeEvent);
    XMLProperties* p = rc.p();
    p->chunk = chunk;
    g_event_text.clear();
    g_event_calls = 0;
    SetText(p, "<p>x</p>");
    EXPECT_EQ(FlushOutputBuffer(p, c.final), 0) << c.name;
    EXPECT_EQ(g_event_text, c.to_event) << c.name;
    EXPECT_EQ(g_event_calls, c.to_event.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(rc.Buffer(), c.kept) << c.name;
    p->chunk = nullptr;
  }
}

std::string g_collection_text;
WORD TakeCollectionEvent(VexilCollection*, const char* text, WORD length) {
  g_collection_text.append(text, length);
  return 0;
}

// A collection with a handler takes the text before the chunk; one without
// a handler is no destination (the chunk's event, else the buffer, keeps it).
TEST(SinkDestinations, TheCollectionsEventTakesTheTextWhenItHasAHandler) {
  struct Case {
    const char* name;
    bool collection_listens;
    bool chunk_listens;
    std::string to_collection;
    std::string to_chunk;
    std::string kept;
  } cases[] = {
      {"collection and chunk listen", true, true, "<p>y</p>\r\n", "", ""},
      {"collection alone", true, false, "<p>y</p>\r\n", "", ""},
      {"collection without a handler, chunk listens", false, true, "", "<p>y</p>\r\n", ""},
      {"nobody listens", false, false, "", "", "<p>y</p>\r\n"},
  };
  for (const Case& c : cases) {
    RenderContext rc("OutputToEvent=Yes");
    XMLProperties* p = rc.p();
    auto* item = new VexilRTItem(&rc.session());  // the session owns both
    auto* chunk = new VexilRTChunk(&rc.session(), item);
    if (c.chunk_listens) chunk->SetActOnText(TakeEvent);
    VexilCollection collection(&rc.session());
    if (c.collection_listens) collection.SetActOnText(TakeCollectionEvent);
    p->collection = &collection;
    p->chunk = chunk;
    g_event_text.clear();
    g_collection_text.clear();
    SetText(p, "<p>y</p>");
    EXPECT_EQ(FlushOutputBuffer(p, 0), 0) << c.name;
    EXPECT_EQ(g_collection_text, c.to_collection) << c.name;
    EXPECT_EQ(g_event_text, c.to_chunk) << c.name;
    EXPECT_EQ(rc.Buffer(), c.kept) << c.name;
    p->collection = nullptr;
    p->chunk = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Pieces larger than the work area

TEST(SinkPieces, A48000ByteChunkInQuotedPrintableIsDeliveredWhole) {
  RenderContext rc("ContentTransferEncoding=quoted-printable OutputToEvent=64382");
  rc.OpenStream();
  XMLProperties* p = rc.p();
  std::string text;
  for (int i = 0; text.size() < 48000; ++i) {
    text += "<p>" + std::to_string(i) + " a==\x82\x82 \xE1\x01v</p>\r\n";
  }
  text.resize(48000);
  text.back() = '.';
  SetText(p, text);
  WriteOutputBuffer(p);
  EXPECT_NE(p->sink.deferred, 0);  // three times the text does not fit the buffer
  ASSERT_EQ(FlushOutputBuffer(p, 1), 0);
  const std::string out = rc.StreamText();
  EXPECT_EQ(out.find('\0'), std::string::npos);
  auto r = RunReader("qp", out);
  if (r.code == 77) GTEST_SKIP();
  std::string expected = text;
  for (size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.erase(at, 1);
  EXPECT_EQ(r.out.size(), expected.size());
  EXPECT_TRUE(r.out == expected);
}

TEST(SinkPieces, ATranslationLongerThanTheBufferIsDeliveredWhole) {
  RenderContext rc("Translation=Yes CharsetNum=171");
  rc.OpenStream();
  XMLProperties* p = rc.p();
  const std::string cjk = testing::Lmbcs("\xE6\x97\xA5");  // 3 LMBCS bytes, 3 UTF-8 bytes
  const std::string accent = "\x82";                      // 1 LMBCS byte, 2 UTF-8 bytes
  std::string text;
  while (text.size() < 60000) text += "<b>" + accent + cjk + accent + "</b> ";
  SetText(p, text);
  TranslateOutputBuffer(p);
  EXPECT_NE(p->sink.deferred, 0);
  ASSERT_EQ(FlushOutputBuffer(p, 1), 0);
  std::string out = rc.StreamText();
  for (size_t at; (at = out.find('\n')) != std::string::npos;) out.erase(at, 1);
  std::string expected;
  const std::string unit = "<b>" + accent + cjk + accent + "</b> ";
  for (size_t n = 0; n < text.size(); n += unit.size()) {
    expected += "<b>\xC3\xA9\xE6\x97\xA5\xC3\xA9</b> ";
  }
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

// ---------------------------------------------------------------------------
// Spill streams

long FixedClock() { return 4321; }

class SpillFiles : public ::testing::Test {
 protected:
  void SetUp() override { SetSpillClock(FixedClock); }
  void TearDown() override { SetSpillClock(nullptr); }
};

// The part's text written in pieces, each flushed as a writer flushes
// when the text is due; the last flush is final. The bytes that would
// become the part's body: the spill stream's when one was opened, else the
// buffer's.
struct SpilledPart {
  bool spilled = false;
  std::string body;
};
SpilledPart RenderPart(RenderContext& rc, const std::vector<std::string>& pieces) {
  XMLProperties* p = rc.p();
  p->mime_part_mode = 1;
  for (size_t i = 0; i < pieces.size(); ++i) {
    rc.Write(pieces[i]);
    EXPECT_EQ(FlushOutputNow(p, i + 1 == pieces.size() ? 1 : 0), 0);
  }
  if (p->sink.spill_file == nullptr) return {false, rc.Buffer()};
  return {true, rc.SpilledText()};
}

TEST_F(SpillFiles, AMimePartSpillsOnlyWhenItOutgrowsTheBufferAndKeepsItsCrLfLines) {
  constexpr DWORD kRoomyBuffer = 1 << 20;
  std::vector<std::string> short_part = {"<p>first</p>", "<p>second</p>"};
  std::vector<std::string> long_part;
  for (int i = 0; i < 40; ++i)
    long_part.push_back("<p>paragraph " + std::to_string(i) + " " + Letters(180, 'w') + "</p>\r\n");
  // Held text several times the first block of memory the spill takes.
  std::vector<std::string> very_long_part;
  for (int i = 0; i < 400; ++i)
    very_long_part.push_back("<p>" + std::to_string(i) + " " + Letters(600, 'v') + "</p>\r\n");
  struct Case {
    const char* name;
    const char* options;
    const std::vector<std::string>* pieces;
    DWORD capacity;
    bool spills;
  } cases[] = {
      {"short quoted-printable part", "ContentTransferEncoding=quoted-printable", &short_part,
       kMainOutputSize, false},
      {"long part in a large buffer", "", &long_part, kMainOutputSize, false},
      {"long quoted-printable part in a large buffer", "ContentTransferEncoding=quoted-printable",
       &long_part, kMainOutputSize, false},
      {"long part outgrowing a small buffer", "", &long_part, 4096, true},
      {"long quoted-printable part outgrowing a small buffer",
       "ContentTransferEncoding=quoted-printable", &long_part, 4096, true},
      {"part whose held text grows again and again", "", &very_long_part, 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderContext rc(c.options, "HTML", 1, c.capacity);
    rc.p()->sink.spill_id = 7;
    const SpilledPart part = RenderPart(rc, *c.pieces);
    EXPECT_EQ(part.spilled, c.spills);
    // The spilled text is held in memory: nothing lands in the temporary
    // folder.
    EXPECT_TRUE(testing::FilesIn(rc.TempDir()).empty());
    // The spill stream holds what a buffer that holds the part whole would
    // have held.
    RenderContext roomy(c.options, "HTML", 1, kRoomyBuffer);
    const SpilledPart whole = RenderPart(roomy, *c.pieces);
    EXPECT_FALSE(whole.spilled);
    EXPECT_EQ(part.body, whole.body);
    for (size_t at = part.body.find('\n'); at != std::string::npos; at = part.body.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && part.body[at - 1] == '\r') << "a bare LF at " << at;
    if (!c.spills) continue;
    EXPECT_STREQ(rc.p()->sink.spill_name, "$MIME_PART_0000000700000000_4321");
  }
}

// Each spill of a generation gets a name of its own, and a temporary
// folder that takes no files does not keep a part from spilling.
TEST_F(SpillFiles, EachSpillIsNamedByItsCountAndNeedsNoTemporaryFolder) {
  RenderContext rc("", "HTML", 1, 1024);
  XMLProperties* p = rc.p();
  p->mime_part_mode = 1;
  std::filesystem::remove_all(rc.TempDir());
  testing::WriteFile(rc.TempDir(), "a plain file where the folder was");
  p->sink.spill_count = 1;
  rc.Write("<p>" + Letters(900, 'm') + "</p>");
  ASSERT_EQ(FlushOutputNow(p, 0), 0);
  EXPECT_STREQ(p->sink.spill_name, "$MIME_PART_0000000000000001_4321");
  EXPECT_EQ(p->sink.spill_count, 2);
  EXPECT_EQ(rc.SpilledText().substr(0, 3), "<p>");
  EXPECT_EQ(testing::ReadFile(rc.TempDir()), "a plain file where the folder was");
}

TEST_F(SpillFiles, NoSpillFileForAFinalFlushOrAnotherDestination) {
  RenderContext rc("", "HTML", 1);
  XMLProperties* p = rc.p();
  p->mime_part_mode = 1;
  rc.Write("<p>x</p>");
  ASSERT_EQ(FlushOutputNow(p, 1), 0);
  EXPECT_EQ(p->sink.spill_file, nullptr);
  RenderContext streamed("", "HTML", 1);
  streamed.OpenStream();
  streamed.p()->mime_part_mode = 1;
  streamed.Write("<p>x</p>");
  ASSERT_EQ(FlushOutputNow(streamed.p(), 0), 0);
  EXPECT_EQ(streamed.p()->sink.spill_file, nullptr);
  EXPECT_TRUE(testing::FilesIn(rc.TempDir()).empty());
}

TEST_F(SpillFiles, Base64SpillDecodesToTheWholeText) {
  RenderContext rc("ContentTransferEncoding=base64", "HTML", 1, 4096);
  XMLProperties* p = rc.p();
  p->mime_part_mode = 1;
  std::string all;
  for (int i = 0; i < 5; ++i) {
    const std::string piece = "<p>piece " + std::to_string(i) + " " + Letters(997 + i, 'k') + "</p>";
    all += piece;
    rc.Write(piece);
    ASSERT_EQ(FlushOutputNow(p, i == 4 ? 1 : 0), 0);
  }
  ASSERT_NE(p->sink.spill_file, nullptr);
  const std::string out = rc.SpilledText();
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    EXPECT_LE(end - start, 76u);
    EXPECT_EQ(out.find('\n', start), end + 1);
    start = end + 2;
  }
  auto r = RunReader("b64", out);
  if (r.code == 77) GTEST_SKIP();
  EXPECT_EQ(r.out, all);
}

// ---------------------------------------------------------------------------
// The flush protocol

TEST(SinkProtocol, FlushesOnlyPastThreeQuartersOfTheThreshold) {
  RenderContext rc("OutputToEvent=1000");
  rc.OpenStream();
  XMLProperties* p = rc.p();
  ASSERT_EQ(p->flush_threshold, 1000u);
  rc.Write(Letters(753));  // (1000 + 4) / 4 * 3
  EXPECT_EQ(FlushOutputWhenDue(p), 0);
  EXPECT_EQ(rc.StreamText(), "");
  rc.Write("y");
  EXPECT_EQ(FlushOutputWhenDue(p), 0);
  // The run's last line waits for the text that follows it.
  EXPECT_EQ(rc.StreamText(), Letters(256));
  EXPECT_EQ(rc.Buffer(), Letters(497) + "y");
  EXPECT_EQ(p->output_cursor, p->output_buffer + 498);
  EXPECT_EQ(FlushOutputNow(p, 1), 0);
  EXPECT_EQ(rc.StreamText(), Letters(256) + Letters(497) + "y\n");
  EXPECT_EQ(p->output_cursor, p->output_buffer);
}

// Text a flush finished and kept in the buffer for a MIME part that spills
// once it outgrows the buffer does not count towards the threshold; a line
// a flush left open does, text kept for good counts whole, and held text is
// due at half the buffer as before.
TEST(SinkProtocol, FinishedTextKeptInTheBufferDoesNotCountTowardsTheThreshold) {
  RenderContext rc("OutputToEvent=1000");
  XMLProperties* p = rc.p();
  ASSERT_EQ(p->flush_threshold, 1000u);
  const DWORD half = p->output_capacity / 2;
  const struct {
    const char* name;
    DWORD done, open, used;
    bool held_for_spill;
    WORD hold;
    bool due;
  } cases[] = {
      {"nothing kept", 0, 0, 753, true, 0, false},
      {"nothing kept, one byte more", 0, 0, 754, true, 0, true},
      {"finished text kept", 5000, 0, 5753, true, 0, false},
      {"finished text kept, one byte more", 5000, 0, 5754, true, 0, true},
      {"finished text and an open line", 5000, 300, 5453, true, 0, false},
      {"finished text and an open line, one byte more", 5000, 300, 5454, true, 0, true},
      {"only an open line", 498, 498, 754, true, 0, true},
      {"less text than was finished", 5000, 0, 4000, true, 0, false},
      {"finished text kept for good", 5000, 0, 5001, false, 0, true},
      {"text kept for good below the threshold", 700, 0, 753, false, 0, false},
      {"held text at half the buffer", 5000, 0, half, true, 1, false},
      {"held text past half the buffer", 5000, 0, half + 1, true, 1, true},
  };
  for (const auto& c : cases) {
    p->sink.output_done = c.done;
    p->sink.output_open = c.open;
    p->sink.held_for_spill = c.held_for_spill;
    p->sink.hold = c.hold;
    EXPECT_EQ(FlushDue(p, c.used), c.due) << c.name;
  }
  p->sink.output_done = p->sink.output_open = 0;
  p->sink.held_for_spill = false;
  p->sink.hold = 0;
}

TEST(SinkProtocol, AnOpenAutomaticLinkIsClosedBeforeAFlush) {
  testing::LogCapture log;
  RenderContext rc("OutputToEvent=100");
  rc.OpenStream();
  XMLProperties* p = rc.p();
  rc.Write(Letters(90));
  p->stream.auto_link_start = p->output_buffer + 10;
  EXPECT_EQ(FlushOutputWhenDue(p), 0);
  EXPECT_EQ(p->stream.auto_link_start, nullptr);
  // The link's text went out with it (its line at the final flush).
  EXPECT_EQ(FlushOutputNow(p, 1), 0);
  EXPECT_NE(rc.StreamText().find(Letters(90) + "\">" + Letters(80) + "</a>"), std::string::npos);
}


TEST(SinkProtocol, HowTheOutputEndsDoesNotDependOnWhereItWasFlushed) {
  // Each piece is written, then flushed (not final) when the case says so;
  // the answer reads the text still in the buffer behind the sink's tail of
  // what it delivered, as the writers wrote it (before any encoding).
  struct Case {
    const char* what;
    const char* options;
    bool stream;
    std::vector<std::string> pieces;
    bool flush_between;
    bool ends_with_break;
  };
  const std::string long_text = Letters(3000);
  const Case cases[] = {
      {"all in the buffer", "", true, {"text<br>"}, false, true},
      {"the break delivered whole", "", true, {"text<br>", ""}, true, true},
      {"the break cut by the flush", "", true, {"text<b", "r>"}, true, true},
      {"text after the delivered break", "", true, {"text<br>", "x"}, true, false},
      {"a break longer than what is left", "", true, {"<br", "r>"}, true, false},
      {"a long text before the break", "", true, {long_text + "<br>", ""}, true, true},
      {"quoted-printable encoded after the break",
       "ContentTransferEncoding=quoted-printable", true, {"a=b<br>", ""}, true, true},
      {"no destination: the text stays", "", false, {"text<br>", ""}, true, true},
      {"no destination, more text after it", "", false, {"text<br>", "y"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderContext rc(c.options);
    if (c.stream) rc.OpenStream();
    XMLProperties* p = rc.p();
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      if (!c.pieces[i].empty()) rc.Write(c.pieces[i]);
      if (c.flush_between && i + 1 < c.pieces.size()) {
        if (p->output_format & kOutputEncodedMask) WriteOutputBuffer(p);
        ASSERT_EQ(FlushOutputBuffer(p, 0), 0);
      }
    }
    EXPECT_EQ(OutputEndsWith(p, "<br>"), c.ends_with_break);
    EXPECT_FALSE(OutputEndsWith(p, "<br />"));
  }
}

// A writer that holds the text back keeps it in the buffer past the flush
// threshold (it may still take it back), and the end of the output reads the
// same whether or not a hold was in force when the text went out.
TEST(SinkProtocol, HeldTextAndTheKeptEndAgree) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "not held");
    RenderContext rc("OutputToEvent=1000");
    rc.OpenStream();
    XMLProperties* p = rc.p();
    if (held) HoldOutput(p);
    rc.Write(Letters(800) + "<br>");
    EXPECT_EQ(FlushOutputWhenDue(p), 0);
    EXPECT_EQ(rc.StreamText().empty(), held);
    EXPECT_TRUE(OutputEndsWith(p, "<br>"));
    if (held) ReleaseOutput(p);
    EXPECT_EQ(FlushOutputNow(p, 0), 0);
    EXPECT_TRUE(OutputEndsWith(p, "<br>"));
    rc.Write("z");
    EXPECT_FALSE(OutputEndsWith(p, "<br>"));
  }
}

}  // namespace
}  // namespace qv
