// The output-cursor writers of the render-options record: what they write and
// that no write ever passes the end of its buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/status_codes.h"
#include "session/xmlprops.h"

namespace qv {
namespace {

// A record whose main buffer is exactly `size` bytes inside a larger block
// whose tail is filled with a guard byte, so any write past the end shows.
struct Fixture {
  explicit Fixture(DWORD size) : block(new char[size + 64]), size(size) {
    std::fill(block.get(), block.get() + size + 64, '#');
    block[0] = '\0';
    props = std::make_unique<XMLProperties>();
    props->output_buffer = block.get();
    props->output_capacity = size;
    props->output_cursor = block.get();
  }
  std::string Main() const { return std::string(props->output_buffer); }
  bool GuardIntact() const {
    for (DWORD i = size; i < size + 64; ++i)
      if (block[i] != '#') return false;
    return true;
  }
  std::unique_ptr<char[]> block;
  DWORD size;
  std::unique_ptr<XMLProperties> props;
};

TEST(OutputWriters, OpenTagForms) {
  struct Case {
    WORD markup;
    const char* tag;
    const char* attrs;
    const char* style;
    int self_closing;
    const char* expected;
  } cases[] = {
      {kMarkupXhtml, "br", nullptr, nullptr, 1, "<br/>"},
      {kMarkupHtml, "br", nullptr, nullptr, 1, "<br>"},
      {kMarkupPlain, "br", nullptr, nullptr, 1, "<br/>"},
      {kMarkupHtml, "td", "colspan=\"2\"", "color:red", 0, "<td colspan=\"2\" style=\"color:red\">"},
      {kMarkupHtml, "p", "", "", 0, "<p>"},  // empty texts are missing ones
      {kMarkupHtml, "p", nullptr, "x:1", 0, "<p style=\"x:1\">"},
      {kMarkupHtml, "", "a", "b", 1, ""},
  };
  for (const Case& c : cases) {
    Fixture f(256);
    f.props->markup_kind = c.markup;
    int n = PrintOpenTag(f.props.get(), c.tag, c.attrs, c.style, c.self_closing);
    EXPECT_EQ(f.Main(), c.expected) << c.tag;
    EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
    EXPECT_EQ(f.props->output_cursor, f.props->output_buffer + n);
  }
}

TEST(OutputWriters, CursorsAppendAndReset) {
  Fixture f(256);
  XMLProperties* p = f.props.get();
  EXPECT_EQ(PrintOpenTag(p, "b", nullptr, nullptr, 0), 3);
  EXPECT_EQ(AppendOutputRaw(p, kMainCursor, "bold"), 0);
  EXPECT_EQ(PrintCloseTag(p, "b"), 0);
  EXPECT_EQ(PrintOutputText(p, kMainCursor, " %d%s", 42, "px"), 0);
  EXPECT_EQ(f.Main(), "<b>bold</b> 42px");
  EXPECT_EQ(*p->output_cursor, '\0');

  // AppendOutputText appends to the text standing at the cursor; Raw overwrites it.
  ResetOutputBuffer(p, kSideCursor1, 0);
  std::strcpy(p->side_buffer1, "abc");
  EXPECT_EQ(AppendOutputText(p, kSideCursor1, "def"), 0);
  EXPECT_STREQ(p->side_buffer1, "abcdef");
  EXPECT_EQ(p->side_cursor1, p->side_buffer1 + 6);
  p->side_cursor1 = p->side_buffer1 + 1;
  EXPECT_EQ(AppendOutputRaw(p, kSideCursor1, "Z"), 0);
  EXPECT_STREQ(p->side_buffer1, "aZ");

  // A zero-filled record: null side cursors stand for the buffer start.
  EXPECT_EQ(PrintOutputText(p, kSideCursor2, "%s", "side"), 0);
  EXPECT_STREQ(p->side_buffer2, "side");

  // Null texts write nothing; an unknown cursor is an invalid argument.
  EXPECT_EQ(AppendOutputRaw(p, kMainCursor, nullptr), 0);
  EXPECT_EQ(AppendOutputText(p, 7, "x"), kStatusBadArgument);
  EXPECT_EQ(PrintOutputText(p, 0, "x"), kStatusBadArgument);
  EXPECT_EQ(PrintCloseTag(nullptr, "b"), kStatusBadArgument);

  // Reset with a count clears that many bytes; 0 or too many writes one NUL.
  EXPECT_EQ(ResetOutputBuffer(p, kMainCursor, 5), 0);
  EXPECT_EQ(p->output_cursor, p->output_buffer);
  EXPECT_EQ(std::string(p->output_buffer, 6), std::string("\0\0\0\0\0", 5) + "l");
  EXPECT_EQ(ResetOutputBuffer(p, kSideCursor2, kSideOutputSize + 1), 0);
  EXPECT_EQ(p->side_buffer2[0], '\0');
  EXPECT_EQ(p->side_buffer2[1], 'i');
  EXPECT_EQ(p->side_cursor2, p->side_buffer2);
}

// Every writer stops at the end of its buffer: the write that does not fit is
// not made at all, 263 is reported (and kept in output_status), the cursor
// stays, the text stays NUL-terminated and nothing past the end is touched.
TEST(OutputWriters, WritesStopAtTheEndOfTheBuffer) {
  const std::string big(100, 'x');
  struct Case {
    const char* name;
    STATUS (*write)(XMLProperties*, const std::string&);
  } cases[] = {
      {"open tag",
       [](XMLProperties* p, const std::string& s) -> STATUS {
         return PrintOpenTag(p, "div", s.c_str(), nullptr, 0) > 0 ? 0 : p->output_status;
       }},
      {"close tag", [](XMLProperties* p, const std::string& s) { return PrintCloseTag(p, s.c_str()); }},
      {"print",
       [](XMLProperties* p, const std::string& s) {
         return PrintOutputText(p, kMainCursor, "%s", s.c_str());
       }},
      {"raw", [](XMLProperties* p, const std::string& s) { return AppendOutputRaw(p, kMainCursor, s.c_str()); }},
      {"append",
       [](XMLProperties* p, const std::string& s) { return AppendOutputText(p, kMainCursor, s.c_str()); }},
  };
  for (const Case& c : cases) {
    Fixture f(64);
    XMLProperties* p = f.props.get();
    ASSERT_EQ(AppendOutputRaw(p, kMainCursor, "start"), 0);
    EXPECT_EQ(c.write(p, big), kStatusOutOfMemory) << c.name;
    EXPECT_EQ(f.Main(), "start") << c.name;
    EXPECT_EQ(p->output_cursor, p->output_buffer + 5) << c.name;
    EXPECT_EQ(p->output_status, kStatusOutOfMemory) << c.name;
    EXPECT_TRUE(f.GuardIntact()) << c.name;
    // A write that fits still goes through.
    EXPECT_EQ(c.write(p, std::string(1, 'y')), 0) << c.name;
    ResetOutputBuffer(p, kMainCursor, 0);
    EXPECT_EQ(p->output_status, 0);
    EXPECT_EQ(AppendOutputRaw(p, kMainCursor, std::string(63, 'z').c_str()), 0);
    EXPECT_EQ(AppendOutputRaw(p, kMainCursor, "!"), kStatusOutOfMemory);
    EXPECT_TRUE(f.GuardIntact()) << c.name;
  }

  // Side buffers are bounded the same way.
  auto props = std::make_unique<XMLProperties>();
  std::string side(kSideOutputSize - 1, 's');
  EXPECT_EQ(AppendOutputRaw(props.get(), kSideCursor1, side.c_str()), 0);
  EXPECT_EQ(AppendOutputText(props.get(), kSideCursor1, "t"), kStatusOutOfMemory);
  EXPECT_EQ(props->side_cursor1, props->side_buffer1 + kSideOutputSize - 1);
  EXPECT_EQ(PrintOutputText(props.get(), kSideCursor1, "%c", 'u'), kStatusOutOfMemory);
  // Text at the cursor that runs to the end without a NUL leaves no room.
  std::memset(props->side_buffer2, 'q', kSideOutputSize);
  props->side_cursor2 = props->side_buffer2;
  EXPECT_EQ(AppendOutputText(props.get(), kSideCursor2, "r"), kStatusOutOfMemory);

  // No main buffer at all, or a cursor outside it.
  auto empty = std::make_unique<XMLProperties>();
  EXPECT_EQ(AppendOutputRaw(empty.get(), kMainCursor, "a"), kStatusOutOfMemory);
  EXPECT_EQ(PrintOpenTag(empty.get(), "a", nullptr, nullptr, 0), 0);
  Fixture f(16);
  f.props->output_cursor = f.props->output_buffer + 16;
  EXPECT_EQ(AppendOutputRaw(f.props.get(), kMainCursor, "a"), kStatusBadArgument);
  EXPECT_TRUE(f.GuardIntact());
}

}  // namespace
}  // namespace qv
