// The shape of a MIME message: the top-level header, the levels and their
// boundaries, the parts and the closings, for bodies made of a few records;
// every record kind the structure pre-scan looks at; the status of a body
// that needs a part no stage writes yet.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "mime_test_support.h"
#include "core/status_codes.h"
#include "platform/status.h"

namespace qv::mime_test {
namespace {

using MimeStructure = MimeTest;

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The header block: the lines before the first empty line.
std::string HeaderBlock(const std::string& message, const std::string& newline) {
  // The first newline of the pair ends the last header line and is kept; the second is the empty
  // line and is dropped. "A: 1\n\nbody" matches at 4 and gives "A: 1\n". A message without an
  // empty line comes back whole.
  const size_t end = message.find(newline + newline);
  return end == std::string::npos ? message : message.substr(0, end + newline.size());
}

// A plain body to a file is one alternative level: the HTML part alone, or
// after the plain-text alternative when a text part header asks for one
// (an export under QRVAIncludePlainText), as in a buffer.
TEST_F(MimeStructure, PlainBodyToAFileIsOneAlternativeLevel) {
  // The leaves are the part types in message order. Their number is also the number of opening
  // delimiters expected, as each leaf sits directly in the one alternative level.
  struct Case {
    const char* what;
    const char* text_part_header;
    std::vector<std::string> leaves;
  };
  const std::vector<Case> cases = {
      {"no text part header", nullptr, {"text/html"}},
      {"a text part header", "Content-type: text/plain; charset=\"us-ascii\"", {"text/plain", "text/html"}},
      {"a quoted-printable text part", "Content-type: text/plain; charset=\"iso-8859-1\" \nContent-Transfer-Encoding: quoted-printable",
       {"text/plain", "text/html"}},
  };
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each row, so the check after the export can't see a status left by the row before.
    item_->status = 0;
    const std::string message = Export("x.eml", "", c.text_part_header);
    EXPECT_EQ(item_->status, 0);
    EXPECT_EQ(item_->ownErrorCode, 0);
    const std::string header = HeaderBlock(message, "\n");
    // These must be the last lines of the header block, so the comparison is made from the end;
    // whatever header lines come before them don't matter here.
    const std::string last =
        "Content-type: multipart/alternative;\n\tboundary=\"=_alt1 0011223344556677_\";\n"
        " type=\"text/html\"\n";
    // Must stop the test on failure: the sizes are unsigned, so a shorter header would make the
    // subtraction below wrap round and substr throw.
    ASSERT_GE(header.size(), last.size());
    EXPECT_EQ(header.substr(header.size() - last.size()), last);
    // The newlines on both sides restrict the count to opening delimiters. The closing one goes on
    // with "--" before its line end, and the boundary parameter in the header has no "--" in
    // front.
    EXPECT_EQ(Count(message, "\n--=_alt1 0011223344556677_\n"), c.leaves.size());
    EXPECT_EQ(Count(message, "--=_alt1 0011223344556677_--"), 1u);
    EXPECT_EQ(Count(message, "=_rel0"), 0u);
    // A file gets bare line feeds, while the buffer output tested below has CRLF line ends.
    EXPECT_EQ(Count(message, "\r"), 0u);

    Parsed parsed = ParseMessage(data_.File("x.eml"));
    // Code 77 means the checker had no Python email package to work with. The skip leaves the
    // whole test, so the remaining rows are not run either.
    if (parsed.code == 77) GTEST_SKIP() << "python3 email not available";
    ASSERT_EQ(parsed.code, 0) << parsed.error;
    EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
    EXPECT_EQ(parsed.json["top"], "multipart/alternative");
    EXPECT_EQ(parsed.LeafTypes(), c.leaves);
    EXPECT_NE(parsed.LeafText("text/html").find("Stand-in body"), std::string::npos);
    if (c.text_part_header != nullptr)
      EXPECT_NE(parsed.LeafText("text/plain").find("Stand-in plain text"), std::string::npos);
  }
}

// The same message as the file export of a plain body with a text part, but with CRLF line ends.
// The plain text has to come before the HTML, because in multipart/alternative the later part is
// the preferred one.
TEST_F(MimeStructure, MemoryOutputOfTheWholeMessageCarriesTheTextPart) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  const std::string message = Buffer("", "Content-type: text/plain; charset=\"us-ascii\"");
  EXPECT_EQ(item_->status, 0);
  EXPECT_NE(message.find("Content-type: multipart/alternative;\r\n\tboundary=\"=_alt1 "
                         "0011223344556677_\";\r\n type=\"text/html\"\r\n\r\n"),
            std::string::npos);
  const size_t plain = message.find("Content-type: text/plain");
  const size_t html = message.find("Content-type: text/html");
  // Both positions have to be real before they are compared: npos is the largest value, so a
  // missing HTML part would otherwise pass the order check.
  ASSERT_NE(plain, std::string::npos);
  ASSERT_NE(html, std::string::npos);
  EXPECT_LT(plain, html);
  EXPECT_NE(message.find("Stand-in plain text\r\n\r\n"), std::string::npos);
  EXPECT_NE(message.find("\r\n--=_alt1 0011223344556677_--\r\n\r\n"), std::string::npos);

  testing::WriteFile(data_.File("m.eml"), message);
  Parsed parsed = ParseMessage(data_.File("m.eml"));
  if (parsed.code == 77) {
      GTEST_SKIP() << "python3 email not available";
    }
  ASSERT_EQ(parsed.code, 0) << parsed.error;
  EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
  EXPECT_EQ(parsed.LeafTypes(), (std::vector<std::string>{"text/plain", "text/html"}));
}

TEST_F(MimeStructure, APartNumberAboveZeroWritesNoLevelsAndNoTextPart) {
  FakeGenerator fake;
  // The link raises the message to a related level, so the whole message has a delimiter whose
  // absence can be checked in the numbered part.
  SetBody({Paragraph(), Text("Hello"), HostRecord(0xFF91, 6)});  // a link: related
  // The last argument is the part number: 0 writes the message with its levels, 3 writes a later
  // piece that has just the HTML part's header. The text part header is passed both times, to show
  // that it is ignored above zero.
  const std::string whole = Buffer("", "Content-type: text/plain", 0);
  const std::string piece = Buffer("", "Content-type: text/plain", 3);
  EXPECT_NE(whole.find("--=_rel0 0011223344556677_\r\n"), std::string::npos);
  EXPECT_NE(whole.find("--=_rel0 0011223344556677_--\r\n\r\n"), std::string::npos);
  // Searched without a line end, so that neither an opening nor a closing delimiter gets past.
  EXPECT_EQ(piece.find("--=_rel0 0011223344556677_"), std::string::npos);
  EXPECT_EQ(piece.find("text/plain"), std::string::npos);
  EXPECT_NE(piece.find("Content-type: text/html"), std::string::npos);
}

// Every row of the structure pre-scan: the top-level type it gives and
// whether the message needs a stage not built yet.
struct PrescanCase {
  const char* name;
  // Appended after an opening paragraph record, which the test adds itself.
  std::vector<HostRecord> records;
  const char* top;
  STATUS status;
};

// The word at 12 holds the length of the data that follows and is taken from the data itself, so
// the two agree as long as the data fits a WORD. Empty data gives a length of 0, which one row
// depends on.
HostRecord Hotspot(WORD type, const std::string& data) {
  return HostRecord(0xFFA9, 16).Word(4, type).Word(12, static_cast<WORD>(data.size())).Data(data);
}
// The data is the server hint, eight zero bytes and then the name, with the lengths of hint and
// name stored at 14 and 12. A name of 4 and a hint of 2 give "ss", eight zeros and "nnnn", 14
// bytes in all.
HostRecord Resource(WORD type, WORD resource_class, WORD name_length, WORD server_hint) {
  std::string name(name_length, 'n');
  return HostRecord(0xFFF6, 28)
      .Word(8, type)
      .Word(10, resource_class)
      .Word(12, name_length)
      .Word(14, server_hint)
      .Data(std::string(server_hint, 's') + std::string(8, '\0') + name);
}
// The rows show how the two words combine. 0x0400 in flags together with 0x2000 or 0x0002 in
// flags2 asks for a picture; 0x1000 in flags (0x1400) or 0x0800 in flags2 (0x2800) cancels it.
HostRecord ParagraphDefinition(WORD flags, WORD flags2) {
  return HostRecord(0xFF82, 72).Word(62, flags).Word(68, flags2);
}
HostRecord ImageHeader() { return HostRecord(0x007D, 32).Word(8, 1); }

// Works in two passes: the first exports each row to its own file and checks the status, the
// second reads the files back through a single ParseMessages call and compares the structure.
// Results are matched to rows by index, so the paths must stay in table order.
TEST_F(MimeStructure, PrescanRowsSetTheLevelsTheirRecordsNeed) {
  FakeGenerator fake;
  // Two null-terminated names, 12 bytes together. The nulls are added as characters because a
  // string literal would be cut at the first one.
  const std::string file_data = std::string("a.txt") + '\0' + "a.txt" + '\0';
  // Mixed outranks related, and related outranks alternative: an image next to a file hotspot
  // still gives mixed. Hotspot types 4 and 10 count as files, but type 7 does not, nor does type 4
  // without data.
  const std::vector<PrescanCase> cases = {
      {"text only", {Text("x")}, "multipart/alternative", 0},
      {"image", {ImageHeader()}, "multipart/related", 0},
      {"image inside a file hotspot",
       {Hotspot(4, file_data), ImageHeader(), HostRecord(0x00AA, 2)},
       "multipart/mixed",
       0},
      {"image after the file hotspot",
       {Hotspot(10, file_data), HostRecord(0x00AA, 2), ImageHeader()},
       "multipart/mixed",
       0},
      {"hotspot of another type", {Hotspot(7, file_data)}, "multipart/alternative", 0},
      {"file hotspot without data", {Hotspot(4, "")}, "multipart/alternative", 0},
      {"section bar", {HostRecord(0xFFAC, 12)}, "multipart/related", 0},
      {"table label with picture",
       {HostRecord(0xFFE3, 140).Word(138, 2)},
       "multipart/related",
       0},
      {"table label without", {HostRecord(0xFFE3, 140).Word(138, 1)}, "multipart/alternative", 0},
      {"paragraph picture, first form",
       {ParagraphDefinition(0x0400, 0x2000)},
       "multipart/related",
       0},
      {"paragraph picture, second form",
       {ParagraphDefinition(0x0400, 0x0002)},
       "multipart/related",
       0},
      {"paragraph without the flag", {ParagraphDefinition(0, 0x2000)}, "multipart/alternative", 0},
      {"paragraph with 0x1000", {ParagraphDefinition(0x1400, 0x2000)}, "multipart/alternative", 0},
      {"paragraph with 0x0800 in flags2",
       {ParagraphDefinition(0x0400, 0x2800)},
       "multipart/alternative",
       0},
      {"link", {HostRecord(0xFF91, 6)}, "multipart/related", 0},
      {"link export", {HostRecord(0xFF92, 44)}, "multipart/related", 0},
      {"attachment resource", {Resource(2, 0, 4, 0), ImageHeader()}, "multipart/mixed", 0},
      {"image resource", {Resource(3, 19, 4, 0)}, "multipart/related", 0},
      {"image resource with a server hint",
       {Resource(3, 19, 4, 2)},
       "multipart/alternative",
       0},
  };
  std::vector<std::string> paths;
  for (const PrescanCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HostRecord> records = {Paragraph()};
    records.insert(records.end(), c.records.begin(), c.records.end());
    SetBody(records);
    item_->status = 0;
    // The name is built before the path is added, so the first row gets p0.eml. After the push the
    // size is 1, and the export below subtracts one to reach the same name.
    paths.push_back(data_.File("p" + std::to_string(paths.size()) + ".eml"));
    Export("p" + std::to_string(paths.size() - 1) + ".eml");
    EXPECT_EQ(item_->status, c.status);
  }
  const std::vector<Parsed> parsed = ParseMessages(paths);
  if (parsed.front().code == 77) {
    GTEST_SKIP() << "python3 email not available";
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_EQ(parsed[i].code, 0) << parsed[i].error;
    EXPECT_EQ(parsed[i].json["top"], cases[i].top);
    EXPECT_TRUE(parsed[i].Defects().empty()) << parsed[i].json.dump();
    // Even the mixed and related rows hold a single HTML leaf: the records decide the levels,
    // whether or not another part ends up inside them.
    EXPECT_EQ(parsed[i].LeafTypes(), std::vector<std::string>{"text/html"});
  }
}

TEST_F(MimeStructure, JsonIntoAGivenStreamIsOneObject) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  item_->status = 0;
  item_->ownErrorCode = 0;
  const std::string path = data_.File("s0.json");
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // The open stream goes in as the last argument and stays the caller's to close.
  item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", "JSON='yes'", 0, "", 0, nullptr, 0, file);
  // Closed before the file is read, since buffered output may not have reached it yet.
  std::fclose(file);
  EXPECT_EQ(item_->status, NOERROR);
  // With exceptions turned off, bad JSON gives a discarded value that is not an object, so the
  // next check fails and prints the text.
  const nlohmann::json j = nlohmann::json::parse(testing::ReadFile(path), nullptr, false);
  ASSERT_TRUE(j.is_object()) << testing::ReadFile(path);
  EXPECT_EQ(j["type"], "multipart");
  // Guards the call to back() below, which is undefined on an empty array.
  ASSERT_FALSE(j["content"].empty());
  EXPECT_NE(j["content"].back()["data"].get<std::string>().find(FakeBody::Text()), std::string::npos);
}

TEST_F(MimeStructure, AnAttachmentListMakesAMixedMessage) {
  FakeGenerator fake;
  testing::WriteFile(data_.File("a.txt"), "attached");
  // The attachment hangs on the note as a $FILE item. The body has no record that refers to it, so
  // the mixed level comes from the note's attachment alone.
  ASSERT_EQ(AttachFile(note_, "$FILE", data_.File("a.txt").c_str(), "a.txt", 0), NOERROR);
  SetBody({Paragraph(), Text("Hello")});
  const std::string message = Export("a.eml");
  EXPECT_EQ(item_->status, 0);
  EXPECT_NE(message.find("Content-type: multipart/mixed;\n\tboundary=\"=_mix2 0011223344556677_\""),
            std::string::npos);
  // The levels nest mixed, related, alternative, and the related one is written although no body
  // record needs it. The search is case-sensitive: the innermost header is spelled "Content-Type",
  // the outer ones "Content-type".
  EXPECT_NE(message.find("--=_mix2 0011223344556677_\nContent-type: multipart/related;\n"
                         "\ttype=\"multipart/alternative\";\n\tboundary=\"=_rel0 "
                         "0011223344556677_\"\n\n"),
            std::string::npos);
  EXPECT_NE(message.find("--=_rel0 0011223344556677_\nContent-Type: multipart/alternative;\n"
                         "\tboundary=\"=_alt1 0011223344556677_\"\n\n"),
            std::string::npos);
  // Closings innermost first.
  const size_t alt = message.find("--=_alt1 0011223344556677_--");
  const size_t rel = message.find("--=_rel0 0011223344556677_--\n\n");
  const size_t mix = message.find("--=_mix2 0011223344556677_--\n\n");
  ASSERT_NE(alt, std::string::npos);
  ASSERT_NE(rel, std::string::npos);
  ASSERT_NE(mix, std::string::npos);
  EXPECT_LT(alt, rel);
  EXPECT_LT(rel, mix);
  Parsed parsed = ParseMessage(data_.File("a.eml"));
  if (parsed.code == 77) {
      GTEST_SKIP() << "python3 email not available";
    }
  ASSERT_EQ(parsed.code, 0) << parsed.error;
  EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
}

// Runs without a FakeGenerator, so the text looked for is the word from the body itself.
TEST_F(MimeStructure, TheChunksGeneratorWritesTheBody) {
  SetBody({Paragraph(), Text("Hello")});
  const std::string message = Export("n.eml");
  EXPECT_NE(message.find("--=_alt1 0011223344556677_--"), std::string::npos);
  EXPECT_EQ(item_->status, 0);
  EXPECT_NE(message.find("Hello"), std::string::npos);
}

TEST_F(MimeStructure, ABodyRequestWithoutAChunkRendersNothing) {
  char output[16] = "kept";
  char attachment[kAttachmentNameBufferSize] = "old name";
  // Goes in as the size of the output and comes back as the number of bytes written, which is 0
  // here.
  DWORD room = sizeof output;
  MimeBodyRequest request;
  request.kind = "HTML";
  request.output = output;
  request.room = &room;
  // Starts with an old name to show that it is cleared even when nothing is rendered.
  request.attachmentName = attachment;
  EXPECT_EQ(GenerateMimeBody(request), kStatusNoInput);
  EXPECT_EQ(room, 0u);
  EXPECT_STREQ(attachment, "");
}

TEST_F(MimeStructure, AnUnconnectedItemLeavesAnEmptyBodyAndAFailedCall) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  // Gets the note's handle but is never connected to a body, so the call has nothing to load and
  // fails with the same own code as a body that does not load.
  VexilRTItem loose(session_.get());
  loose.evaluationNoteHandle = note_;
  const std::string path = data_.File("u.eml");
  loose.ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  EXPECT_NE(loose.status, 0);
  EXPECT_EQ(loose.ownErrorCode, 20014);
}

TEST_F(MimeStructure, TheBodyIsRenderedByTheItemsDefaultChunkWhichIsGoneAfterwards) {
  FakeGenerator fake;
  SetBody({Paragraph(), Text("Hello")});
  // The counter is shared and outlives a test, so it is set to zero before the calls are counted.
  FakeBody::Calls() = 0;
  Export("c.eml");
  EXPECT_EQ(FakeBody::Calls(), 1);
  EXPECT_EQ(item_->defaultChunk, nullptr);
  Export("c2.eml");  // a second call makes its chunk again
  EXPECT_EQ(FakeBody::Calls(), 2);
}

// A body that does not load whole (records behind a zero header, in the
// first value or a later one; a record that runs past its value; a record
// cut at 64 KB) writes no message to any target: the call fails with the
// load's status and own code 20014, no file is made, a buffer reports no
// byte and keeps what it held, a stream gets none, and the records that did
// load are not kept for a later call. A body without a record (padding
// only) is an empty body, written as a message.
TEST_F(MimeStructure, ABodyThatDoesNotLoadWholeWritesNoMessage) {
  // Gives each row a file name of its own, so a failing row can't read a message written by an
  // earlier one.
  int index = 0;
  for (const BodyLoad& c : BodyLoads()) {
    SCOPED_TRACE(c.what);
    SetBodyValues(c.values);
    const short code = c.status != NOERROR ? 20014 : 0;
    // Called after each of the three targets, as they must all report the same status and own code
    // for the same body.
    const auto expect_outcome = [&] {
      EXPECT_EQ(item_->status, c.status);
      EXPECT_EQ(item_->ownErrorCode, code);
      if (c.status != NOERROR) EXPECT_EQ(item_->state->loadedRecords, nullptr);
    };

    // A file.
    const std::string path = data_.File("w" + std::to_string(index++) + ".eml");
    item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    expect_outcome();
    // Comparing the two conditions checks both directions: a failed load must leave nothing to
    // read, and a good one must leave a message. The buffer and stream checks below work the same
    // way.
    EXPECT_EQ(testing::ReadFile(path).empty(), c.status != NOERROR);
    if (c.status == NOERROR) {
      const Parsed parsed = ParseMessage(path);
      ASSERT_EQ(parsed.code, 0) << parsed.error;
      EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
      // The empty body's page is whole: the frame any body gets, around
      // no content.
      std::string html;
      // White space is dropped so that the page's line breaks don't matter. The cast is needed
      // because isspace is undefined for negative char values.
      for (char ch : parsed.LeafText("text/html")) {
        if (!std::isspace(static_cast<unsigned char>(ch))) html += ch;
      }
      // rfind from position 0 is a prefix test. The body tag is left open, so attributes may
      // follow it.
      EXPECT_EQ(html.rfind("<html><body", 0), 0u) << html;
      // 14 is the length of "</body></html>". The size is tested first, as the unsigned
      // subtraction would wrap on a shorter page.
      EXPECT_TRUE(html.size() >= 14 && html.compare(html.size() - 14, 14, "</body></html>") == 0) << html;
    }

    // A buffer without callback.
    Connect();
    // Filled with '#' so that a write by a failed call shows up in the first byte.
    std::vector<char> buffer(1 << 16, '#');
    DWORD length = static_cast<DWORD>(buffer.size());
    item_->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length,
                              1, 0, nullptr, nullptr, nullptr, nullptr, 0);
    expect_outcome();
    EXPECT_EQ(length == 0, c.status != NOERROR);
    if (c.status != NOERROR) EXPECT_EQ(buffer[0], '#');

    // An open stream.
    Connect();
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    item_->GenerateMIMEForRTItem(-1, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr,
                                 nullptr, nullptr, stream, nullptr, nullptr);
    expect_outcome();
    // The stream starts empty at position 0, so a position still at 0 means that no byte was
    // written.
    EXPECT_EQ(std::ftell(stream) == 0, c.status != NOERROR);
    std::fclose(stream);
  }
}

}  // namespace
}  // namespace qv::mime_test
