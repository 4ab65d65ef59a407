// XML and JSON escaping: the forms written, the cut at the buffer size and the
// buffered file writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "options/text.h"

namespace qv {
namespace {

std::string Escaped(void (*escape)(char*, size_t), const std::string& text, size_t size) {
  std::vector<char> buffer(std::max(size, text.size() + 1) + 16, '#');
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  escape(buffer.data(), size);
  // Nothing at or beyond the buffer size is touched (except a text that was
  // already longer than its buffer).
  for (size_t i = std::max(size, text.size() + 1); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], '#') << "write past the buffer at " << i;
  }
  size_t end = strnlen(buffer.data(), size);
  EXPECT_LT(end, std::max<size_t>(size, 1)) << "not terminated inside the buffer";
  return std::string(buffer.data(), end);
}

TEST(EscapeXmlText, Cases) {
  struct Case {
    std::string text;
    size_t size;
    std::string expected;
  } cases[] = {
      {"a<b & 'c'", 64, "a&lt;b &amp; &apos;c&apos;"},
      {"\"q\" > x", 64, "&quot;q&quot; &gt; x"},
      {"<<<<", 10, "&lt;"},       // the second entity would start at 4: 4 + 6 is not below 10
      {"abcdefghij", 10, "abcd"},  // the same rule holds for plain characters
      {"<", 6, ""},               // no character fits
      {"<", 7, "&lt;"},
      {"tab\tnl\ncr\r", 64, "tab\tnl\ncr\r"},       // allowed in XML: kept
      {"bell\x07 esc\x1b", 64, "bell? esc?"},       // not allowed in XML at all
      {"caf\xc3\xa9 \xe2\x82\xac", 64, "caf\xc3\xa9 \xe2\x82\xac"},  // other bytes stay
      {"", 16, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escaped(EscapeXmlText, c.text, c.size), c.expected) << c.text << " in " << c.size;
  }
  EscapeXmlText(nullptr, 10);  // nothing happens
  char untouched[] = "a<b";
  EscapeXmlText(untouched, 0);
  EXPECT_STREQ(untouched, "a<b");
}

TEST(EscapeJsonText, Cases) {
  struct Case {
    std::string text;
    size_t size;
    std::string expected;
  } cases[] = {
      {"a/b", 64, "a\\/b"},
      {"say \"hi\"\\", 64, "say \\\"hi\\\"\\\\"},
      {"l1\nl2\r\n", 64, "l1\\nl2\\r\\n"},
      // Control characters are escaped too, so the result is valid JSON.
      {"a\tb", 64, "a\\tb"},
      {"\b\f", 64, "\\b\\f"},
      {"x\x01y\x1fz", 64, "x\\u0001y\\u001fz"},
      {"\xc3\xa9\x7f", 64, "\xc3\xa9\x7f"},
      // Cut at the size without splitting an escape.
      {"abc", 4, "ab"},    // 2 + 2 is not below 4
      {"a\"b", 5, "a\\\""},
      {"a\x01", 7, "a"},   // \u0001 at 1: 1 + 6 is not below 7
      {"a\x01", 8, "a\\u0001"},
      {"ab", 2, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escaped(EscapeJsonText, c.text, c.size), c.expected) << c.text << " in " << c.size;
  }
}

// A stream that records the size of every write it receives.
struct WriteLog {
  std::vector<size_t> writes;
  std::string data;
};
ssize_t RecordWrite(void* cookie, const char* buf, size_t size) {
  auto* log = static_cast<WriteLog*>(cookie);
  log->writes.push_back(size);
  log->data.append(buf, size);
  return static_cast<ssize_t>(size);
}

FILE* OpenRecorder(WriteLog* log) {
  cookie_io_functions_t io{};
  io.write = RecordWrite;
  FILE* f = fopencookie(log, "w", io);
  if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);  // every fwrite reaches the log as it is
  return f;
}

TEST(WriteJsonEscapedText, WritesThroughA512ByteBuffer) {
  struct Case {
    std::string text;
    std::vector<size_t> writes;
    std::string expected;
  } cases[] = {
      {std::string(1000, 'a'), {501, 499}, std::string(1000, 'a')},
      {std::string(500, 'a'), {500}, std::string(500, 'a')},
      // Escapes count as they are written: 499 letters and "\/" make 501.
      {std::string(499, 'a') + "/b", {501, 1}, std::string(499, 'a') + "\\/b"},
      {"tab\there \x02", {16}, "tab\\there \\u0002"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    WriteLog log;
    FILE* f = OpenRecorder(&log);
    ASSERT_NE(f, nullptr);
    WriteJsonEscapedText(c.text.c_str(), f);
    std::fclose(f);
    EXPECT_EQ(log.writes, c.writes);
    EXPECT_EQ(log.data, c.expected);
  }
  WriteJsonEscapedText(nullptr, stdout);
  WriteJsonEscapedText("x", nullptr);
}

}  // namespace
}  // namespace qv
