// WriteTextAsHtml, FormatTextAsHtml and Utf8ToNumericEntity: the character
// rules, computed text, the flush checks, translation and bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/status_codes.h"
#include "options/text.h"
#include "platform/formula.h"
#include "platform/memory.h"
#include "render/render_test_support.h"
#include "render/sink/sink.h"
#include "render/text_writers.h"

namespace qv {
namespace {

using testing::Lmbcs;
using testing::RenderContext;

// The tables fill this struct by position, so {0, 1} sets preserve_all and {0, 0, 0, 0, 1} sets
// raw. A field inserted before the last one silently shifts the meaning of the rows below.
struct Flags {
  // Only Format passes raw on; in a row run through Write it has no effect.
  int drop = 0, preserve_all = 0, markup = 0, refs = 0, raw = 0;
};

// Builds a new context for each call, so no text or status carries over from one table row to the
// next. The literal 0 after preserve_all is the computed-text switch; the tests of compiled
// formulas call the writer directly to set it to 1.
std::string Write(const char* options, const std::string& text, Flags f = {}) {
  RenderContext rc(options);
  WriteTextAsHtml(rc.p(), text.data(), static_cast<DWORD>(text.size()), f.drop, f.preserve_all, 0,
                  f.markup, f.refs);
  return rc.Buffer();
}

// Same arguments as Write plus raw, but the result is read from the caller's array and not from
// the context's buffer.
std::string Format(const char* options, const std::string& text, Flags f = {}) {
  RenderContext rc(options);
  // The size passed along bounds the output, so an expected text of 512 bytes or more would come
  // back cut and fail its comparison.
  char out[512];
  FormatTextAsHtml(rc.p(), text.data(), static_cast<DWORD>(text.size()), out, sizeof out, f.drop,
                   f.preserve_all, 0, f.raw, 0, f.markup, f.refs);
  return out;
}

// With PreserveSpaces= on, a blank turns into &nbsp; when it stands next to another blank or ends
// the text; a lone blank elsewhere, even a leading one, stays plain. As markup, two line feeds
// make one break, so three make two: the first pair, then the one left over. Rows with a NUL give
// std::string an explicit length, since the plain constructor would stop at the NUL.
TEST(TextWriters, CharacterRulesTableOfCases) {
  struct Case {
    const char* name;
    const char* options;
    std::string text;
    Flags flags;
    std::string expected;
  } cases[] = {
      {"markup characters", "", "a<b & \"c\"", {}, "a&lt;b &amp; &quot;c&quot;"},
      {"PreserveSpaces= two blanks", "PreserveSpaces=Yes", "a  b", {}, "a&nbsp;&nbsp;b"},
      {"PreserveSpaces= one blank", "PreserveSpaces=Yes", "a b", {}, "a b"},
      {"PreserveSpaces= trailing blank", "PreserveSpaces=Yes", "a ", {}, "a&nbsp;"},
      {"PreserveSpaces= lone blanks among pairs", "PreserveSpaces=Yes", " a b  c d e ", {},
       " a b&nbsp;&nbsp;c d e&nbsp;"},
      {"PreserveSpaces= lone blanks before markup and breaks", "PreserveSpaces=Yes",
       "a <b & c\n d", {}, "a &lt;b &amp; c\n d"},
      {"PreserveSpaces= only blanks", "PreserveSpaces=Yes", "   ", {}, "&nbsp;&nbsp;&nbsp;"},
      {"PreserveSpaces=No", "PreserveSpaces=No", "a  b ", {}, "a  b "},
      {"preserve all blanks", "PreserveSpaces=No", "a b", {0, 1}, "a&nbsp;b"},
      {"XML entities blank", "PreserveSpaces=No UseXMLEntities=Yes", "a b", {0, 1}, "a&#160;b"},
      {"CR LF as markup", "", "a\r\nb", {0, 0, 1}, "a<br />b"},
      {"LF LF as markup", "", "a\n\nb", {0, 0, 1}, "a<br />b"},
      {"LF LF LF as markup", "", "a\n\n\nb", {0, 0, 1}, "a<br /><br />b"},
      {"CR LF as references", "", "a\r\nb", {0, 0, 0, 1}, "a&#13;&#10;b"},
      {"line breaks dropped", "", "a\r\nb\n", {1}, "ab"},
      {"line breaks copied", "", "a\r\nb", {}, "a\r\nb"},
      {"NUL separator as markup", "", std::string("a\0b", 3), {0, 0, 1}, "a<br />b"},
      {"NUL separator copied as a line feed", "", std::string("a\0b", 3), {}, "a\nb"},
      {"a lone CR copied as a line feed", "", "one\rtwo", {}, "one\ntwo"},
      {"a CR at the end copied as a line feed", "", "one\r", {}, "one\n"},
      {"CR CR LF: the lone CR as a line feed", "", "a\r\r\nb", {}, "a\n\r\nb"},
      {"a lone CR as markup", "", "one\rtwo", {0, 0, 1}, "one<br />two"},
      {"tab as three nbsp", "", "a\tb", {}, "a&nbsp;&nbsp;&nbsp;b"},
      {"tab as one blank", "PreserveTabs=No", "a\tb", {}, "a b"},
      {"entity name, else a decimal reference", "", Lmbcs("caf\xC3\xA9 \xE2\x82\xAC"), {},
       "caf&eacute; &#8364;"},
      {"numeric form with XML entities", "UseXMLEntities=Yes", Lmbcs("\xE2\x82\xAC"), {},
       "&#8364;"},
      {"no entity name, not UTF-8 output", "", Lmbcs("\xC4\x80"), {}, "&#256;"},
      {"CJK, not UTF-8 output", "", Lmbcs("\xE6\x97\xA5"), {}, "&#26085;"},
      {"no entity name, UTF-8 output", "CharsetNum=171", Lmbcs("\xC4\x80"), {}, "\xC4\x80"},
      {"XML entities and UTF-8 output look up no names", "UseXMLEntities=Yes CharsetNum=171",
       Lmbcs("\xC3\xA9"), {}, "\xC3\xA9"},
      {"UTF-8 output with Translation= keeps LMBCS", "CharsetNum=171 Translation=Yes",
       Lmbcs("\xE6\x97\xA5"), {}, Lmbcs("\xE6\x97\xA5")},
      {"controls are copied", "", "a\x7F" "b", {}, "a\x7F" "b"},
      {"the ASCII range's edges: blank, '}', '~'", "PreserveSpaces=No", " !}~ ", {},
       " !}~ "},
      {"outside the BMP, UTF-8 output", "CharsetNum=171", Lmbcs("a\xF0\x9F\x98\x80z"), {},
       "a\xF0\x9F\x98\x80z"},
      {"outside the BMP, not UTF-8 output", "", Lmbcs("a\xF0\x9F\x98\x80z"), {}, "a&#128512;z"},
      {"a damaged character (NUL second byte), UTF-8 output", "CharsetNum=171",
       std::string("a\x08\0b", 4), {}, "a\xEF\xBF\xBD" "b"},
      {"a damaged character (NUL second byte)", "", std::string("a\x08\0b", 4), {}, "a?b"},
  };
  // The options differ from row to row, so the row's name in the message is what identifies a
  // failure.
  for (const Case& c : cases) EXPECT_EQ(Write(c.options, c.text, c.flags), c.expected) << c.name;
}

// Runs of plain bytes are scanned in blocks: a byte that is not plain is
// found wherever it stands in a long text, and so are its neighbours, also
// in a text longer than the stretch between two flush checks (whose runs end
// before the text does).
TEST(TextWriters, AStopByteIsFoundAnywhereInALongRun) {
  struct Case {
    const char* options;
    std::string bytes;
    std::string written;
    // Differs from written only where a blank ends the text: " } " stays as it is in the middle,
    // but at the end its last blank becomes &nbsp;.
    std::string written_last;  // when the bytes end the text
  } cases[] = {
      {"PreserveSpaces=Yes", "<", "&lt;", "&lt;"},
      {"PreserveSpaces=Yes", ">", "&gt;", "&gt;"},
      {"PreserveSpaces=Yes", "&", "&amp;", "&amp;"},
      {"PreserveSpaces=Yes", "\"", "&quot;", "&quot;"},
      {"PreserveSpaces=Yes", "\n", "\n", "\n"},
      {"PreserveSpaces=Yes", "\t", "&nbsp;&nbsp;&nbsp;", "&nbsp;&nbsp;&nbsp;"},
      {"PreserveSpaces=Yes", "~\x7F", "~\x7F", "~\x7F"},
      {"PreserveSpaces=Yes", " ", " ", "&nbsp;"},
      {"PreserveSpaces=Yes", "  ", "&nbsp;&nbsp;", "&nbsp;&nbsp;"},
      {"PreserveSpaces=Yes", " } ", " } ", " }&nbsp;"},
      {"PreserveSpaces=No", "  ", "  ", "  "},
      {"PreserveSpaces=No", "<", "&lt;", "&lt;"},
  };
  for (const Case& c : cases) {
    // The options are read once per case; sharing the context over all positions is sound only
    // because both the buffer and the cursor are reset before each write.
    RenderContext rc(c.options);  // one context per case, its buffer emptied per text
    XMLProperties* p = rc.p();
    // 40 stays below the hundred characters between two flush checks, and 130 goes beyond them, so
    // a stop byte also falls just before, on and after that boundary.
    for (const size_t length : {size_t{40}, size_t{130}}) {
      // The bound is inclusive so that the last round puts the bytes at the very end: one byte in
      // a text of 40 runs from 0 to 39, two bytes from 0 to 38.
      for (size_t at = 0; at + c.bytes.size() <= length; ++at) {
        std::string text(length, 'a');
        // Replaces as many bytes as it inserts, so the text keeps its length. With "<" at 3 of 40,
        // the expected text is three a's, &lt; and 36 a's.
        text.replace(at, c.bytes.size(), c.bytes);
        const bool last = at + c.bytes.size() == length;
        const std::string expected = std::string(at, 'a') + (last ? c.written_last : c.written) +
                                     std::string(length - at - c.bytes.size(), 'a');
        // The writer appends behind the text already in the buffer, so rewinding the cursor alone
        // would leave the previous round's text in front of this one.
        p->output_buffer[0] = '\0';
        p->output_cursor = p->output_buffer;
        WriteTextAsHtml(p, text.data(), static_cast<DWORD>(text.size()), 0, 0, 0, 0, 0);
        EXPECT_EQ(rc.Buffer(), expected) << c.options << " at " << at << " of " << length;
      }
    }
  }
}

// The raw flag leaves ampersands alone, as a URL query needs, while angle brackets and quotes are
// still escaped. It also overrides both PreserveSpaces=Yes and preserve_all: two blanks stay two
// blanks.
TEST(TextWriters, FormatWritesIntoTheCallerBufferWithItsOwnRules) {
  struct Case {
    const char* name;
    std::string text;
    Flags flags;
    std::string expected;
  } cases[] = {
      {"markup characters", "a<b & \"c\"", {}, "a&lt;b &amp; &quot;c&quot;"},
      {"raw ampersand", "a<b & \"c\"", {0, 0, 0, 0, 1}, "a&lt;b & &quot;c&quot;"},
      {"raw ampersand keeps single blanks", "a  b", {0, 1, 0, 0, 1}, "a  b"},
      {"URL query", "x?a=1&b=2", {0, 0, 0, 0, 1}, "x?a=1&b=2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format("PreserveSpaces=Yes", c.text, c.flags), c.expected) << c.name;
  }
  // The buffer bounds the text; a null buffer is left alone.
  RenderContext rc("");
  // "a&amp;b" takes seven bytes and the NUL the eighth. The next &amp; does not fit, and the
  // output ends there rather than with part of an entity or with the later letters.
  char small[8];
  FormatTextAsHtml(rc.p(), "a&b&c&d", 7, small, sizeof small, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_STREQ(small, "a&amp;b");
  // There is nothing to compare here; the check is that the call returns without touching the null
  // buffer.
  FormatTextAsHtml(rc.p(), "x", 1, nullptr, 0, 0, 0, 0, 0, 0, 0, 0);
}

TEST(TextWriters, SymbolFontRunsUseTheSymbolTables) {
  RenderContext rc("");
  XMLProperties* p = rc.p();
  // The symbol font is state of the stream, not an option or an argument, so it has to be set on
  // the properties before the write.
  p->stream.symbol_table = kSymbolWingdings;
  const std::string text = "J";
  WriteTextAsHtml(p, text.data(), 1, 0, 0, 0, 0, 0);
  // The expected name comes from the same lookup the tables offer, so the test checks that the
  // writer uses the table, not which entity the table holds.
  const char* entity = SymbolCharToEntity('J', kSymbolWingdings, 1);
  // Must stop the test: adding a null pointer to a std::string below would be undefined.
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(rc.Buffer(), std::string("&") + entity + ";");
}

TEST(TextWriters, Utf8ToNumericEntityTableOfCases) {
  struct Case {
    std::string bytes;
    // Given apart from the bytes so that a row can cut a character short: C3 A9 yields &#233; with
    // two bytes available (3 * 64 + 41) but "?" with one.
    DWORD available;
    const char* expected;
  } cases[] = {
      {"\xE2\x82\xAC", 3, "&#8364;"},
      {"\xE2\x82", 2, "?"},            // cut short
      {"\xC3\xA9", 1, "?"},
      {"\xC3\xA9", 2, "&#233;"},
      {"\xF0\x9F\x98\x80", 4, "&#128512;"},
      {"A", 1, "&#65;"},
      {"\x1F", 1, "?"},                // below 32
      {"\xF8\x88\x80\x80\x80", 5, "?"},  // five-byte lead
      {"", 0, "?"},
  };
  for (const Case& c : cases) {
    // The longest result here, &#128512;, needs nine characters and the NUL.
    char out[16];
    char* end = Utf8ToNumericEntity(reinterpret_cast<const BYTE*>(c.bytes.data()), c.available, out);
    EXPECT_STREQ(out, c.expected) << c.bytes;
    // The returned pointer stands on the terminating NUL, also after "?", so a caller can go on
    // writing there.
    EXPECT_EQ(end, out + std::strlen(c.expected));
  }
}

// With the computed switch on, the input is a compiled formula and its result is written. A text
// list is joined with semicolons, a number list gives its first value only, and the result is
// escaped like other text. The @DbLookup row comes out as its own source text, escaped too.
TEST(TextWriters, ComputedTextTableOfCases) {
  struct Case {
    const char* formula;
    std::string expected;
  } cases[] = {
      {"3.5", "3.5"},
      {"\"a\" : \"b\"", "a;b"},
      {"1 : 2 : 3", "1"},
      {"\"x<y\"", "x&lt;y"},
      {"@Text(2 * 21)", "42"},
      {"@DbLookup(\"\"; \"\"; \"v\"; \"k\"; 1)", "@DbLookup(&quot;&quot;; &quot;&quot;; &quot;v&quot;; &quot;k&quot;; 1)"},
  };
  for (const Case& c : cases) {
    const std::string compiled = testing::CompiledFormula(c.formula);
    RenderContext rc("");
    WriteTextAsHtml(rc.p(), compiled.data(), static_cast<DWORD>(compiled.size()), 0, 0, 1, 0, 0);
    EXPECT_EQ(rc.Buffer(), c.expected) << c.formula;
    char out[256];
    // Reusing the context is fine, since this call writes to out; both writers have to give the
    // same text for a formula.
    FormatTextAsHtml(rc.p(), compiled.data(), static_cast<DWORD>(compiled.size()), out,
                     sizeof out, 0, 0, 1, 0, 0, 0, 0);
    EXPECT_EQ(std::string(out), c.expected) << c.formula;
  }
}

// The same compiled formula is written under two contexts, so the difference can come only from
// the FormulaTrue= option: it makes the @IsNewDoc branch hold, and without it @If falls through to
// "old".
TEST(TextWriters, ComputedTextOfADocumentStateIsRewrittenFirst) {
  const std::string compiled = testing::CompiledFormula("@If(@IsNewDoc; \"new\"; \"old\")");
  RenderContext fresh("FormulaTrue=new");
  WriteTextAsHtml(fresh.p(), compiled.data(), static_cast<DWORD>(compiled.size()), 0, 0, 1, 0, 0);
  EXPECT_EQ(fresh.Buffer(), "new");
  RenderContext plain("");
  WriteTextAsHtml(plain.p(), compiled.data(), static_cast<DWORD>(compiled.size()), 0, 0, 1, 0, 0);
  EXPECT_EQ(plain.Buffer(), "old");
}

// With Translation= on, the writer leaves CJK characters as LMBCS in the buffer, and they become
// UTF-8 on the way to the stream. The result is therefore checked in the stream after a flush, not
// in the buffer.
TEST(TextWriters, CjkWithUtf8OutputAndTranslationComesOutOnceAndRight) {
  RenderContext rc("CharsetNum=171 Translation=Yes");
  rc.OpenStream();
  XMLProperties* p = rc.p();
  rc.Write("<p>");
  const std::string text = Lmbcs("\xE6\x97\xA5\xE6\x9C\xAC & caf\xC3\xA9");
  WriteTextAsHtml(p, text.data(), static_cast<DWORD>(text.size()), 0, 0, 0, 0, 0);
  rc.Write("</p>");
  ASSERT_EQ(FlushOutputNow(p, 1), 0);
  EXPECT_EQ(rc.StreamText(), "<p>\xE6\x97\xA5\xE6\x9C\xAC &amp; caf&eacute;</p>\n");
}

TEST(TextWriters, LongTextIsFlushedEveryHundredCharactersPastTheThreshold) {
  // AddNewlines=No keeps line breaks from being added at the flushes; they would break the
  // comparison with the text built below.
  RenderContext rc("OutputToEvent=200 AddNewlines=No");
  rc.OpenStream();
  XMLProperties* p = rc.p();
  std::string text;
  for (int i = 0; i < 400; ++i) text += "w" + std::to_string(i) + " & ";
  WriteTextAsHtml(p, text.data(), static_cast<DWORD>(text.size()), 0, 0, 0, 0, 0);
  // Read before the forced flush, so anything found here was sent while the text was still being
  // written.
  const std::string streamed = rc.StreamText();
  EXPECT_GT(streamed.size(), 0u);
  // A hundred characters of "w123 & " grow to about 157 bytes, so a buffer just short of the
  // threshold of 200 still ends below 400.
  EXPECT_LT(std::strlen(p->output_buffer), 400u);  // the buffer never grew past its chunk
  ASSERT_EQ(FlushOutputNow(p, 1), 0);
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "w" + std::to_string(i) + " &amp; ";
  expected.replace(expected.size() - 1, 1, "&nbsp;");  // PreserveSpaces= is on by default
  const std::string out = rc.StreamText();
  // Finds the first difference so that a failure prints a window of 60 bytes around it instead of
  // over 4000 bytes. Equal sizes and an equal window together mean equal texts, as the window
  // includes the first differing byte.
  size_t diff = 0;
  while (diff < out.size() && diff < expected.size() && out[diff] == expected[diff]) ++diff;
  EXPECT_EQ(out.size(), expected.size());
  // The test against 20 keeps the unsigned subtraction from wrapping when the difference lies near
  // the start.
  EXPECT_EQ(out.substr(diff > 20 ? diff - 20 : 0, 60), expected.substr(diff > 20 ? diff - 20 : 0, 60));
}

TEST(TextWriters, AFullBufferStopsTheTextAndReports263) {
  // The last argument is the buffer's capacity including the NUL: twelve &amp; take 60 bytes, and
  // a thirteenth would need 66 with the NUL.
  RenderContext rc("", "HTML", 0, 64);
  XMLProperties* p = rc.p();
  p->flush_threshold = 0;  // never flushed early
  const std::string text(200, '&');
  char* end = WriteTextAsHtml(p, text.data(), static_cast<DWORD>(text.size()), 0, 0, 0, 0, 0);
  EXPECT_EQ(p->output_status, kStatusOutOfMemory);
  EXPECT_LT(std::strlen(p->output_buffer), 64u);
  // Even when the text is cut, the returned pointer is the end of what was written.
  EXPECT_EQ(end, p->output_buffer + std::strlen(p->output_buffer));
  EXPECT_EQ(std::strlen(p->output_buffer) % 5, 0u);  // whole entities only
}

TEST(TextWriters, AFullBufferKeepsTheWordsAndLoneBlanksThatFit) {
  struct Case {
    const char* options;
    // Counts the NUL: 16 holds the 15 characters up to "jkl", while 14 has room for 13 and so ends
    // after "ghi ", because a word is written whole or not at all. With 3 not even "abc" fits.
    DWORD capacity;
    std::string expected;
  } cases[] = {
      {"PreserveSpaces=Yes", 16, "abc def ghi jkl"},
      {"PreserveSpaces=Yes", 14, "abc def ghi "},
      {"PreserveSpaces=Yes", 13, "abc def ghi "},
      {"PreserveSpaces=Yes", 12, "abc def ghi"},
      {"PreserveSpaces=Yes", 3, ""},
      {"PreserveSpaces=No", 14, ""},  // blanks plain: the text is one run
  };
  // 19 characters, more than any capacity above, so each row must end with the out-of-memory
  // status.
  const std::string text = "abc def ghi jkl mno";
  for (const Case& c : cases) {
    RenderContext rc(c.options, "HTML", 0, c.capacity);
    XMLProperties* p = rc.p();
    p->flush_threshold = 0;
    char* end = WriteTextAsHtml(p, text.data(), static_cast<DWORD>(text.size()), 0, 0, 0, 0, 0);
    EXPECT_EQ(rc.Buffer(), c.expected) << c.options << " " << c.capacity;
    EXPECT_EQ(p->output_status, kStatusOutOfMemory);
    EXPECT_EQ(end, p->output_buffer + c.expected.size());
  }
}

TEST(TextWriters, TextIsAppendedBehindTheTextAtTheCursor) {
  RenderContext rc("");
  XMLProperties* p = rc.p();
  // Fills the buffer behind the writer's back, which leaves the cursor to be set by hand.
  std::strcpy(p->output_buffer, "<b>x");
  p->output_cursor = p->output_buffer + 3;  // inside the text: the text's end counts
  char* end = WriteTextAsHtml(p, "y", 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(rc.Buffer(), "<b>xy");
  EXPECT_EQ(end, p->output_buffer + 5);
  // The writer has to move the cursor to the new end itself, so that a stale one is corrected by
  // the next write.
  EXPECT_EQ(p->output_cursor, end);
}

}  // namespace
}  // namespace qv
