// The journal envelope: a multipart/mixed message whose first part is the
// journal report (the session's "JournalHeader" stream) and whose second
// part is the journaled message as a message/rfc822 part (the session's
// "ActOnText" stream, as the server task leaves it), read back by Python's
// email package.
#include <cstdio>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "mime_test_support.h"
#include "platform/status.h"

namespace qv::mime_test {
namespace {

// The task's text part header of the journal report (its blank before the
// line end is the task's own).
constexpr char kReportHeader[] =
    "Content-type: text/plain; charset=\"utf-8\" \nContent-Transfer-Encoding: 7bit";

class MimeEnvelope : public MimeTest {
 protected:
  void SetUp() override {
    MimeTest::SetUp();
    SetBody({Paragraph(), Text("Journaled body")});
    FixDates();
    SetText("From", "Anna Berg <anna@example.com>");
    SetText("SendTo", "bob@example.com");
    SetText("Subject", "Quarterly figures");
  }
  void TearDown() override {
    session_->CleanUpCachedStuff("ActOnText");
    session_->CleanUpCachedStuff("JournalHeader");
    MimeTest::TearDown();
  }
  // The journaled message, as the task prepares it: the note written into
  // a buffer (CR LF line ends, its separator line first) and put into the
  // "ActOnText" stream; the journal header collected at level.
  void PrepareJournaledMessage(int level) {
    char options[64];
    std::snprintf(options, sizeof options, "CacheJournalHeader=%d", level);
    const std::string message = Buffer(options);
    ASSERT_EQ(item_->status, NOERROR);
    ASSERT_EQ(message.compare(0, 5, "From "), 0);
    session_->CopyToCachedStuff(static_cast<DWORD>(message.size()), "ActOnText", message.data(),
                                0);
    Connect();
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

std::string HeaderValue(const Parsed& parsed, const std::string& name) {
  for (const auto& h : parsed.json["headers"])
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  return "<none>";
}

// Both levels in file output: the journal report, then the journaled
// message whole, under one envelope that Python reads without a defect.
TEST_F(MimeEnvelope, FileOutputWrapsTheJournalReportAndTheJournaledMessage) {
  FakeGenerator fake;
  struct Case {
    int level;
    const char* options;
    const char* top_type_line;
    const char* report_line;  // a line of the journal report
  };
  const Case cases[] = {
      {1, "Envelope=1 UseCachedFile='Email.eml'",
       "Content-type: multipart/mixed;\n\tboundary=\"=_mixenv 0011223344556677_\";\n"
       " type=\"message/rfc822\"\n\n",
       "Recipient: bob@example.com"},
      {2, "Envelope=2 UseCachedFile='Email.eml' UseHeaderCache='JournalHeader.txt'",
       "Content-type: multipart/mixed;\n\tboundary=\"=_mixenv 0011223344556677_\"\n\n",
       "To: bob@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    session_->CleanUpCachedStuff("ActOnText");
    session_->CleanUpCachedStuff("JournalHeader");
    PrepareJournaledMessage(c.level);
    const std::string name = "envelope" + std::to_string(c.level) + ".eml";
    const std::string message = Export(name, c.options, kReportHeader);
    EXPECT_EQ(item_->status, NOERROR);
    EXPECT_NE(message.find(c.top_type_line), std::string::npos) << message;
    EXPECT_NE(message.find("\nX-MS-Journal-Report:\nKeywords:\n"), std::string::npos);
    // The Sender that repeats From is left out of the envelope's header.
    // An .eml file begins with its first header line (no mbox separator).
    const std::string head = "\n" + message.substr(0, message.find("\n\n"));
    EXPECT_NE(head.find("\nFrom: Anna Berg <anna@example.com>\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\nSender:"), std::string::npos) << head;
    // One separator line: the journaled message's own is no header of it.
    EXPECT_EQ(message.find("\nFrom anna@example.com"), std::string::npos) << message;
    EXPECT_EQ(message.find('\r'), std::string::npos);
    for (const std::string& line : Lines(message)) {
      EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
      EXPECT_LE(line.size(), 998u);
    }

    const Parsed parsed = ParseMessage(data_.File(name));
    ASSERT_EQ(parsed.code, 0) << parsed.error;
    EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
    EXPECT_EQ(parsed.json["top"], "multipart/mixed");
    const std::vector<std::string> types = {"text/plain", "text/html"};
    EXPECT_EQ(parsed.LeafTypes(), types) << parsed.json.dump();
    std::vector<std::string> walked;
    for (const auto& p : parsed.json["parts"]) walked.push_back(p["type"].get<std::string>());
    const std::vector<std::string> tree = {"multipart/mixed", "text/plain", "message/rfc822",
                                           "multipart/alternative", "text/html"};
    EXPECT_EQ(walked, tree);
    const std::string report = parsed.LeafText("text/plain");
    EXPECT_NE(report.find("Sender: Anna Berg <anna@example.com>"), std::string::npos) << report;
    EXPECT_NE(report.find(c.report_line), std::string::npos) << report;
    EXPECT_NE(report.find("Subject: Quarterly figures"), std::string::npos) << report;
    EXPECT_NE(parsed.LeafText("text/html").find(FakeBody::Text()), std::string::npos);
    EXPECT_EQ(HeaderValue(parsed, "Subject"), "Quarterly figures");
  }
}

// The memory envelope: the same two parts with CR LF line ends, the
// preamble after the top-level header, read by Python without a defect.
TEST_F(MimeEnvelope, MemoryOutputWrapsTheJournaledMessage) {
  FakeGenerator fake;
  const struct {
    int level;
    const char* options;
    const char* top_end;  // the end of the top-level header, then the preamble
    const char* report_line;
  } cases[] = {
      {1, "Envelope=1 UseCachedFile='Email.eml'", "\r\n type=\"message/rfc822\"\r\n\r\n",
       "Recipient: bob@example.com"},
      {2, "Envelope=2 UseCachedFile='Email.eml' UseHeaderCache='JournalHeader.txt'",
       "0011223344556677_\"\r\n\r\n", "To: bob@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    session_->CleanUpCachedStuff("ActOnText");
    session_->CleanUpCachedStuff("JournalHeader");
    PrepareJournaledMessage(c.level);
    const std::string message = Buffer(c.options, kReportHeader);
    EXPECT_EQ(item_->status, NOERROR);
    EXPECT_NE(message.find(std::string(c.top_end) + "This is a multipart message in MIME format.\r\n"),
              std::string::npos)
        << message;
    // Every line of the header block and the parts ends in CR LF.
    const size_t closing = message.find("--=_mixenv 0011223344556677_--");
    ASSERT_NE(closing, std::string::npos);
    for (size_t at = message.find('\n'); at < closing; at = message.find('\n', at + 1))
      ASSERT_EQ(message[at - 1], '\r') << message.substr(0, at);
    const std::string path = data_.File("memory-envelope" + std::to_string(c.level) + ".eml");
    testing::WriteFile(path, message);
    const Parsed parsed = ParseMessage(path);
    ASSERT_EQ(parsed.code, 0) << parsed.error;
    EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
    std::vector<std::string> walked;
    for (const auto& p : parsed.json["parts"]) walked.push_back(p["type"].get<std::string>());
    const std::vector<std::string> tree = {"multipart/mixed", "text/plain", "message/rfc822",
                                           "multipart/alternative", "text/html"};
    EXPECT_EQ(walked, tree);
    EXPECT_NE(parsed.LeafText("text/plain").find(c.report_line), std::string::npos);
  }
}

// The journaled message may be an attachment of the note (UseAttachedFile=):
// in file and memory output its bytes become the message/rfc822 part, and
// the attachment is no part of its own. A name the note lacks fails the call.
TEST_F(MimeEnvelope, AnAttachedJournaledMessageIsCopiedWhole) {
  FakeGenerator fake;
  const std::string journaled =
      "From: Anna Berg <anna@example.com>\r\nTo: bob@example.com\r\nSubject: Journaled\r\n"
      "MIME-Version: 1.0\r\nContent-type: text/plain; charset=\"us-ascii\"\r\n\r\n"
      "The journaled body\r\n";
  testing::WriteFile(data_.File("Email.eml"), journaled);
  ASSERT_EQ(AttachFile(note_, "$FILE", data_.File("Email.eml").c_str(), "Email.eml", 0), NOERROR);
  Connect();
  const struct {
    const char* name;
    bool memory;
  } targets[] = {{"file", false}, {"memory", true}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    item_->status = 0;
    const char* options = "Envelope=1 UseAttachedFile='Email.eml'";
    std::string message;
    if (t.memory) {
      message = Buffer(options, kReportHeader);
      testing::WriteFile(data_.File("memory.eml"), message);
    } else {
      message = Export("file.eml", options, kReportHeader);
    }
    ASSERT_EQ(item_->status, NOERROR);
    const Parsed parsed = ParseMessage(data_.File(t.memory ? "memory.eml" : "file.eml"));
    ASSERT_EQ(parsed.code, 0) << parsed.error;
    EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
    std::vector<std::string> walked;
    for (const auto& p : parsed.json["parts"]) walked.push_back(p["type"].get<std::string>());
    const std::vector<std::string> tree = {"multipart/mixed", "text/plain", "message/rfc822",
                                           "text/plain"};
    EXPECT_EQ(walked, tree) << message;
    EXPECT_NE(message.find("Subject: Journaled"), std::string::npos) << message;
    EXPECT_NE(message.find("The journaled body"), std::string::npos) << message;
    EXPECT_EQ(message.find("Email.eml"), std::string::npos) << message;
  }

  item_->status = 0;
  item_->ownErrorCode = 0;
  Export("absent.eml", "Envelope=1 UseAttachedFile='Other.eml'", kReportHeader);
  EXPECT_NE(item_->status, NOERROR);
  EXPECT_EQ(item_->ownErrorCode, 20014);
}

// An envelope goes out whole or not at all: without the journaled message
// (no cached stream, or no body source) the call fails.
TEST_F(MimeEnvelope, WithoutTheJournaledMessageTheCallFails) {
  FakeGenerator fake;
  const struct {
    const char* name;
    const char* options;
  } cases[] = {
      {"an empty cached stream", "Envelope=1 UseCachedFile='Email.eml'"},
      {"no body source", "Envelope=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    item_->status = 0;
    item_->ownErrorCode = 0;
    Export("none.eml", c.options, kReportHeader);
    EXPECT_EQ(item_->status, kStatusNoInput);
    EXPECT_EQ(item_->ownErrorCode, 20014);
  }
}

}  // namespace
}  // namespace qv::mime_test
