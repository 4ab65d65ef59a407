// The header lines of a MIME message: Subject in every form (ASCII,
// encoded words folded within 76 characters, control characters made
// blanks, Title, the "Export of" line), MIME-Version, Message-ID, Date and
// the universal id line, read back by Python's email package.
#include <cmath>
#include <string>
#include <vector>

#include "export/mime_internal.h"
#include "mime_test_support.h"
#include "options/datetext.h"

namespace qv::mime_test {
namespace {

using MimeHeaders = MimeTest;

// The header block of a file message, unfolded lines kept as written.
std::vector<std::string> HeaderLines(const std::string& message) {
  // Only the block before the first empty line is taken, so a body line that happens to start with
  // "Subject:" is not counted. A folded header gives one entry for each physical line. Lines are
  // split at the line feed alone: a carriage return would stay in its entry, and a line holding
  // just that would not count as the empty one that ends the block.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < message.size()) {
    const size_t end = message.find('\n', at);
    // With no further line feed the count passed is npos, which substr takes as the rest of the
    // text, so a last line without a line end is still collected.
    const std::string line = message.substr(at, end == std::string::npos ? end : end - at);
    if (line.empty()) break;
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Searching backwards from position 0 can only match at the start of the line, so this is a
// case-sensitive starts-with test. Continuation lines begin with a blank and so never add to the
// count of a header name.
size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// The length is in characters, not bytes: each of the eight takes 3 bytes in UTF-8, so 1,000
// characters make 3,000 bytes. Neighbours differ, so a character lost or swapped at a fold shows
// in the decoded text.
std::string Japanese(size_t characters) {
  const std::vector<std::string> kana = {"あ", "い", "う", "え", "お", "漢", "字", "か"};
  std::string text;
  for (size_t i = 0; i < characters; ++i) text += kana[i % kana.size()];
  return text;
}

TEST_F(MimeHeaders, SubjectLinesAsATable) {
  FakeGenerator fake;
  struct Case {
    const char* name;
    const char* subject;   // UTF-8, null: no Subject item
    const char* title;     // UTF-8, null: no Title item
    std::string expected_line;  // the first Subject line, "" when not checked
    std::string decoded;        // what the reader decodes
  };
  const std::string japanese = Japanese(1000);
  // "Grüße" is 7 bytes in UTF-8, hence 12 Base64 characters ending in two padding signs. In the
  // line break case the carriage return and the line feed each become one blank, which is why two
  // blanks stand before "Bcc".
  const std::vector<Case> cases = {
      {"ASCII", "Quarterly report", nullptr, "Subject: Quarterly report", "Quarterly report"},
      {"umlauts", "Grüße", nullptr, "Subject: =?UTF-8?B?R3LDvMOfZQ==?=", "Grüße"},
      {"1,000 Japanese characters", japanese.c_str(), nullptr, "", japanese},
      {"line break and a header of its own", "a\r\nBcc: x", nullptr, "Subject: a  Bcc: x",
       "a  Bcc: x"},
      {"Title only", nullptr, "Grüße", "Subject: =?UTF-8?B?R3LDvMOfZQ==?=", "Grüße"},
      {"neither", nullptr, nullptr,
       std::string("Subject: Export of Body from ") + kUnidText,
       std::string("Export of Body from ") + kUnidText},
  };
  int index = 0;
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one note. Without both deletions the "Title only" case would still find the
    // Subject of the case before it, and "neither" would find that Title.
    ItemDelete(note_, "Subject", 0);
    ItemDelete(note_, "Title", 0);
    if (c.subject != nullptr) SetText("Subject", testing::Lmbcs(c.subject));
    if (c.title != nullptr) SetText("Title", testing::Lmbcs(c.title));
    SetBody({Paragraph(), Text("Hello")});
    // Each case needs a file name of its own, because the files are read together only after the
    // loop.
    const std::string name = "h" + std::to_string(index++) + ".eml";
    const std::string message = Export(name);
    const std::vector<std::string> lines = HeaderLines(message);
    EXPECT_EQ(CountPrefix(lines, "Subject:"), 1u);
    // The line break inside a Subject must not let the text after it start a header line.
    EXPECT_EQ(CountPrefix(lines, "Bcc:"), 0u);
    for (const std::string& l : lines) EXPECT_LE(l.size(), 76u) << l;
    if (!c.expected_line.empty()) {
      bool found = false;
      for (const std::string& l : lines) found = found || l == c.expected_line;
      EXPECT_TRUE(found) << message.substr(0, 400);
    }
    paths.push_back(data_.File(name));
  }
  const std::vector<Parsed> parsed = ParseMessages(paths);
  // Skipping comes after the loop on purpose: the checks on the raw lines have run by then, with
  // or without Python. The paths were added in case order, so result i belongs to case i.
  if (parsed.front().code == 77) {
    GTEST_SKIP() << "python3 email not available";
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(parsed[i].code, 0) << parsed[i].error;
    EXPECT_TRUE(parsed[i].Defects().empty()) << parsed[i].json.dump().substr(0, 400);
    EXPECT_EQ(parsed[i].json["subject"], cases[i].decoded);
  }
}

// An ASCII Subject too long for one line is folded at its blanks (a word
// longer than a line gets a fold of its own): no header line passes 998
// characters, and the reader unfolds the words back.
TEST_F(MimeHeaders, LongAsciiSubjectsAreFoldedWithinTheLineLimit) {
  FakeGenerator fake;
  std::string words;
  // 40 words of 71 letters and 39 blanks make 2,879 characters, well past the 998 allowed on one
  // line. The letter changes from word to word, so a dropped or repeated word shows when the text
  // is read back.
  for (int i = 0; i < 40; ++i) words += (i ? " " : "") + std::string(71, static_cast<char>('a' + i % 26));
  const struct {
    const char* name;
    std::string subject;
    bool decodes_back;  // a word cut by a fold comes back with a blank in it
  } cases[] = {
      {"40 words of 71 characters", words, true},
      {"one word of 1,200 characters", std::string(1200, 'x'), false},
  };
  std::vector<std::string> paths;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ItemDelete(note_, "Subject", 0);
    SetText("Subject", c.subject);
    SetBody({Paragraph(), Text("Hello")});
    const std::string name = "long" + std::to_string(index++) + ".eml";
    const std::string message = Export(name);
    const std::vector<std::string> lines = HeaderLines(message);
    EXPECT_EQ(CountPrefix(lines, "Subject:"), 1u);
    for (const std::string& l : lines) EXPECT_LE(l.size(), 998u) << l.substr(0, 80);
    paths.push_back(data_.File(name));
  }
  const std::vector<Parsed> parsed = ParseMessages(paths);
  if (parsed.front().code == 77) GTEST_SKIP() << "python3 email not available";
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(parsed[i].code, 0) << parsed[i].error;
    EXPECT_TRUE(parsed[i].Defects().empty()) << parsed[i].json.dump().substr(0, 400);
    // The 1,200 character word has to be cut to fit, which leaves a blank in what the reader
    // returns. For it only the line length and the absence of defects are checked.
    if (cases[i].decodes_back) EXPECT_EQ(parsed[i].json["subject"], cases[i].subject);
  }
}

// A Subject longer than any fixed buffer of the writer is read whole and
// folded, ASCII or encoded, with PrependSubject='s text before it, into a
// file and into a buffer: the reader decodes the whole text back.
TEST_F(MimeHeaders, LongSubjectsAreWrittenWhole) {
  FakeGenerator fake;
  // Numbered words make a lost stretch visible. The text grows to at least the wanted length, is
  // cut to one less and closed with "!", so words(10000) is 9,999 characters plus one and never
  // ends in a blank. The length must be at least 1, since 0 would wrap around in the subtraction.
  const auto words = [](size_t characters) {
    std::string text;
    for (int i = 0; text.size() < characters; ++i) text += "word" + std::to_string(i) + ' ';
    text.resize(characters - 1);
    return text + "!";
  };
  std::string umlauts;
  while (umlauts.size() < 2 * 10000) umlauts += "\xC3\xBC";  // 10,000 times "ü"
  const struct {
    const char* name;
    std::string subject;  // UTF-8
    const char* prefix;   // PrependSubject=, or null
  } cases[] = {
      {"10,000 ASCII characters", words(10000), nullptr},
      {"10,000 ASCII characters after a prefix", words(10000), "[DRAFT] "},
      {"60,000 ASCII characters", words(60000), nullptr},
      {"10,000 umlauts", umlauts, nullptr},
      {"10,000 Japanese characters", Japanese(10000), nullptr},
  };
  std::vector<std::string> paths;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetText("Subject", testing::Lmbcs(c.subject));
    SetBody({Paragraph(), Text("Hello")});
    // The quotes keep the blank at the end of "[DRAFT] " within the value; the expected text below
    // counts on it.
    const std::string options =
        c.prefix != nullptr ? std::string("PrependSubject='") + c.prefix + "'" : "";
    const std::string name = "whole" + std::to_string(index++) + ".eml";
    const std::string message = Export(name, options.c_str());
    EXPECT_EQ(item_->status, NOERROR);
    const std::vector<std::string> lines = HeaderLines(message);
    EXPECT_EQ(CountPrefix(lines, "Subject:"), 1u);
    for (const std::string& l : lines) EXPECT_LE(l.size(), 998u) << l.substr(0, 80);
    paths.push_back(data_.File(name));
    // Each case adds two paths, the exported file and then the buffer's content written to a file.
    // The reading loop relies on this order.
    const std::string buffered = data_.File("buffered" + name);
    testing::WriteFile(buffered, Buffer(options.c_str()));
    EXPECT_EQ(item_->status, NOERROR);
    paths.push_back(buffered);
  }
  const std::vector<Parsed> parsed = ParseMessages(paths);
  if (parsed.front().code == 77) GTEST_SKIP() << "python3 email not available";
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    // Two results belong to each case: index 2 is the file of case 1 and index 3 its buffer.
    const auto& c = cases[i / 2];
    ASSERT_EQ(parsed[i].code, 0) << parsed[i].error;
    EXPECT_TRUE(parsed[i].Defects().empty()) << parsed[i].json.dump().substr(0, 400);
    const std::string expected = std::string(c.prefix != nullptr ? c.prefix : "") + c.subject;
    const std::string subject = parsed[i].json["subject"].get<std::string>();
    // The sizes, in bytes, are compared separately so that a cut text shows how much is missing.
    // The next check compares with == inside EXPECT_TRUE, which prints 200 bytes on failure
    // instead of two texts of up to 60,000.
    EXPECT_EQ(subject.size(), expected.size());
    EXPECT_TRUE(subject == expected) << subject.substr(0, 200);
  }
}

TEST_F(MimeHeaders, OptionValuesReplaceTheItemsAndAnEmptyValueDropsTheLine) {
  FakeGenerator fake;
  SetText("Subject", "From the item");
  SetBody({Paragraph(), Text("Hello")});
  struct Case {
    const char* options;
    const char* present;  // a line that must be there, or null
    const char* absent;   // a line start that must not be there, or null
  };
  // ExpSubject and ExpDate take only the value, while ExpMimeVer takes the whole line with its
  // header name. An empty value drops the Subject and MIME-Version lines, but an empty ExpDate
  // keeps the line and puts a fixed text in it.
  const std::vector<Case> cases = {
      {"ExpSubject='Given'", "Subject: Given", "Subject: From"},
      {"ExpSubject=''", nullptr, "Subject:"},
      {"ExpMimeVer='MIME-Version: 1.0 (given)'", "MIME-Version: 1.0 (given)", nullptr},
      {"ExpMimeVer=''", nullptr, "MIME-Version:"},
      {"ExpDate=''", "Date: <Not successfully retrieved>", nullptr},
      {"ExpDate='Mon, 1 Jan 2024 10:00:00 +0000'", "Date: Mon, 1 Jan 2024 10:00:00 +0000",
       nullptr},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::vector<std::string> lines =
        HeaderLines(Export("o" + std::to_string(index++) + ".eml", c.options));
    if (c.present != nullptr) {
      bool found = false;
      for (const std::string& l : lines) found = found || l == c.present;
      EXPECT_TRUE(found);
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(CountPrefix(lines, c.absent), 0u);
    }
  }
}

TEST_F(MimeHeaders, MimeVersionMessageIdDateAndUniversalId) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  std::vector<std::string> lines = HeaderLines(Export("a.eml"));
  EXPECT_EQ(CountPrefix(lines, "MIME-Version: 1.0"), 1u);
  EXPECT_EQ(CountPrefix(lines, "Message-ID:"), 0u);
  EXPECT_EQ(CountPrefix(lines, "Date: "), 1u);
  const std::string unid_line = std::string("X-Notes-Item: ") + kUnidText + ";";
  bool found = false;
  // The universal id header is folded, so two neighbouring entries must match. Writing the bound
  // as i + 1 keeps the look ahead inside the vector, also when it is empty.
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    found = found || (lines[i] == unid_line && lines[i + 1] == " name=UNID");
  EXPECT_TRUE(found);

  SetText("$MessageID", "<OF1234.5678@example.com>");
  SetText("MIME_Version", "1.0");
  TIMEDATE posted = testing::MakeTime(2023, 3, 14, 15, 9, 26, 0, 5);  // 5 hours west
  ASSERT_EQ(ItemSetTime(note_, "PostedDate", &posted), NOERROR);
  lines = HeaderLines(Export("b.eml"));
  EXPECT_EQ(CountPrefix(lines, "Message-ID: <OF1234.5678@example.com>"), 1u);
  // The MIME_Version item set above must not lead to a second line beside the standard one.
  EXPECT_EQ(CountPrefix(lines, "MIME-Version: 1.0"), 1u);
  char date[kDateTimeTextSize] = {};
  // The expected text comes from the project's own formatter, so this shows only that the export
  // agrees with it. The moment itself is pinned by the number at the end of the test.
  ASSERT_TRUE(FormatRFC822Date(&posted, date));
  EXPECT_EQ(CountPrefix(lines, std::string("Date: ") + date), 1u);

  Parsed parsed = ParseMessage(data_.File("b.eml"));
  if (parsed.code == 77) {
      GTEST_SKIP() << "python3 email not available";
    }
  ASSERT_EQ(parsed.code, 0) << parsed.error;
  EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
  // 2023-03-14 15:09:26 five hours west of Greenwich is 20:09:26 UTC.
  ASSERT_TRUE(parsed.json["date"].is_number());
  // 1678752000 is midnight UTC of 14 March 2023, and 20:09:26 adds 72,566 seconds. The reader's
  // number is rounded before the comparison because it may be a floating point value.
  EXPECT_EQ(std::llround(parsed.json["date"].get<double>()), 1678824566LL);
}

TEST_F(MimeHeaders, ControlCharactersBecomeBlanks) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The case with a NUL gives its length explicitly, since a string built from the bare literal
  // would end at the NUL. The two bytes C2 85 are one control character and become one blank, so
  // that text shrinks from 10 bytes to 9.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\r\nb", "a  b"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0x", 5), "nul x"},
      {"del\x7F", "del "},
      {"c1 \xC2\x85 next", "c1   next"},
      {"\xC3\xBC stays", "\xC3\xBC stays"},
  };
  for (const Case& c : cases) {
    std::string text = c.in + '\0';
    // The text is changed in place and may get shorter, so only the returned length is compared.
    // The added terminator lies outside the length passed in.
    const DWORD length = BlankControlCharacters(text.data(), static_cast<DWORD>(c.in.size()));
    EXPECT_EQ(std::string(text.data(), length), c.out);
  }
}

TEST_F(MimeHeaders, FoldedSubjectsKeepWholeCharactersInEveryWord) {
  // Texts whose characters are 1 to 4 bytes long, each many words long.
  for (const std::string& unit : {std::string("é"), std::string("€"), std::string("😀"),
                                  std::string("aé")}) {
    std::string text;
    while (text.size() < 400) text += unit;
    std::string value;
    ASSERT_TRUE(FoldedSubjectValue(session_.get(), text.c_str(), "\n", &value));
    size_t start = 0;
    bool first = true;
    while (start <= value.size()) {
      const size_t end = value.find('\n', start);
      const std::string line = value.substr(start, end == std::string::npos ? end : end - start);
      // The value comes without its header name, so the 9 characters of "Subject: " are added to
      // the first line, leaving it 67. Later lines are measured as they stand, with any blank that
      // opens them.
      EXPECT_LE(line.size() + (first ? 9 : 0), 76u) << line;
      first = false;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace qv::mime_test
