// Mail goes out whole or not at all, through the real renderer: a body with
// an element the render leaves out fails the MIME conversion with a log line
// naming the first such element, every time; other generators keep their
// output; lists, rules and bordered paragraphs convert and Python's email
// finds them in the text/html part; so do form fields, without the memo's
// values.
#include <string>
#include <vector>

#include "core/tracked.h"
#include "mime_test_support.h"
#include "platform/status.h"

namespace qv::mime_test {
namespace {

using MimeLeftOut = MimeTest;

// A paragraph definition: its id, flags (0x0400 bulleted, 0x1000 numbered)
// and first-line and left margins in twips.
HostRecord Definition(WORD id, WORD flags, WORD first_line, WORD left) {
  return HostRecord(0xFF82, 72).Word(4, id).Word(14, left).Word(18, first_line).Word(62, flags);
}
HostRecord Reference(WORD id) { return HostRecord(0x0083, 4).Word(2, id); }
// A rule fitted to the window, height in twips.
HostRecord Rule(WORD height) { return HostRecord(0xFFC9, 16).Word(4, 4).Word(8, 100).Word(10, height); }
// A solid one-pixel border with 4-pixel paddings (host form: the widths
// from 10, the paddings from 28).
HostRecord Border() {
  HostRecord r(0xFFFC, 60);
  r.Word(8, 1);
  for (DWORD at = 10; at <= 16; at += 2) r.Word(at, 1);
  for (DWORD at = 28; at <= 34; at += 2) r.Word(at, 4);
  return r;
}

std::vector<HostRecord> Body(const std::vector<HostRecord>& middle) {
  std::vector<HostRecord> records = {Paragraph(), Text("Before")};
  records.insert(records.end(), middle.begin(), middle.end());
  records.push_back(Paragraph());
  records.push_back(Text("After"));
  return records;
}

TEST_F(MimeLeftOut, AnElementTheRenderLeavesOutFailsTheConversionNamingIt) {
  struct Case {
    const char* name;
    std::vector<HostRecord> records;  // between "Before" and "After"
    const char* line;                 // the failure line
  };
  const std::vector<Case> cases = {
      {"button", {HostRecord(0xFFAB, 16)}, "rendering of button at record 3: not implemented"},
      {"embedded view", {HostRecord(0xFFED, 32)},
       "rendering of embedded view at record 3: not implemented"},
      {"the first of two is named", {Text("x"), HostRecord(0xFFED, 32), HostRecord(0xFFAB, 16)},
       "rendering of embedded view at record 4: not implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetBody(Body(c.records));
    // Twice: each conversion has its own line.
    for (int round = 0; round < 2; ++round) {
      testing::LogCapture log;
      item_->status = 0;
      Export("left_out.eml");
      EXPECT_EQ(item_->status, ERR_QV_NOT_IMPLEMENTED);
      EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }
    // The HTML generator keeps what it rendered and its log line.
    testing::LogCapture log;
    VexilRTChunk* chunk = item_->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    char* html = chunk->GenerateHTML("", "HTML", "", 0);
    ASSERT_NE(html, nullptr);
    const std::string text = html;
    QV_FREE(session_.get(), html);
    EXPECT_NE(text.find("Before"), std::string::npos) << text;
    EXPECT_NE(text.find("After"), std::string::npos) << text;
    EXPECT_EQ(log.Text().find("rendering of"), std::string::npos) << log.Text();
  }
}

TEST_F(MimeLeftOut, ListsRulesAndBorderedParagraphsConvertWhole) {
  SetBody({Definition(1, 0x0400, 1440, 1800), Definition(2, 0x1000, 2160, 2520),
           Definition(3, 0, 1440, 1440), Reference(1), Text("First point"), Paragraph(),
           Reference(2), Text("Nested step"), Paragraph(), Reference(1), Text("Second point"),
           Paragraph(), Reference(3), Rule(105), Paragraph(), Reference(3), Border(),
           Text("In a box"), Paragraph()});
  testing::LogCapture log;
  item_->status = 0;
  Export("list.eml");
  EXPECT_EQ(item_->status, 0) << log.Text();
  EXPECT_EQ(log.Text().find("rendering of"), std::string::npos) << log.Text();
  const Parsed parsed = ParseMessage(data_.File("list.eml"));
  if (parsed.code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(parsed.code, 0) << parsed.error;
  EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
  const std::string html = parsed.LeafText("text/html");
  EXPECT_EQ(MissingInOrder(html, {"<ul", "<li", "First point", "<ol", "<li", "Nested step",
                                  "</li>", "</ol>", "</li>", "<li", "Second point", "</li>",
                                  "</ul>", "<hr", "height: 7px", "border-style:solid",
                                  "padding:4px;", "box</span>"}),
            std::vector<std::string>{})
      << html;
}

// Fields of a form pasted into a memo convert; they show no values: a
// field may name any item of the memo, such as its copies.
TEST_F(MimeLeftOut, FieldsConvertWithoutTheMemosValues) {
  // Flags at 4, type at 6, the name length at 32 and the choice list's at
  // 36, the name and the list from 40.
  const std::string list("\x02\x00\x05\x00\x03\x00Ann|aBob", 14);
  const std::vector<HostRecord> fields = {
      HostRecord(0xFF8A, 40).Word(4, 0x0200).Word(6, 0x0500).Word(32, 6).Word(36, 14)
          .Data("CopyTo" + list),
      HostRecord(0xFF8A, 40).Word(6, 0x0500).Word(32, 7).Data("Subject"),
      HostRecord(0xFF8A, 40)};
  ASSERT_EQ(ItemSetText(note_, "CopyTo", "secret@example.com", MAXWORD_LEN), NOERROR);
  SetBody(Body(fields));
  testing::LogCapture log;
  item_->status = 0;
  Export("fields.eml");
  EXPECT_EQ(item_->status, 0) << log.Text();
  EXPECT_EQ(log.Text().find("rendering of"), std::string::npos) << log.Text();
  const Parsed parsed = ParseMessage(data_.File("fields.eml"));
  if (parsed.code == 77) GTEST_SKIP() << "python3 email not available";
  ASSERT_EQ(parsed.code, 0) << parsed.error;
  EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
  const std::string html = parsed.LeafText("text/html");
  EXPECT_EQ(MissingInOrder(html, {"Before", "<select name=\"CopyTo\"", "<option", "</select>",
                                  "After"}),
            std::vector<std::string>{})
      << html;
  EXPECT_EQ(html.find("secret"), std::string::npos) << html;
  // No stored value: only the empty first option is selected.
  EXPECT_NE(html.find("<option value=\"\" selected=\"selected\"></option>"), std::string::npos) << html;
  EXPECT_EQ(html.find("selected=\"selected\""), html.rfind("selected=\"selected\"")) << html;
}

TEST_F(MimeLeftOut, SectionsConvertWhole) {
  // A section as the builder lays it out: its hotspot, the bar (single
  // border, colour word, title) with its colour, the content, the end.
  const std::vector<HostRecord> section = {
      HostRecord(0x00DD, 6).Word(4, 0xFFAD),
      HostRecord(0xFFAD, 16).Word(4, 12).Word(8, 8),
      HostRecord(0xFFAC, 12).Word(6, 0x2400).Word(8, 0x0001).Word(10, 0x0A00)
          .Data(std::string("\0\0Quarterly figures\0", 20)),
      HostRecord(0x00D2, 8).Word(2, 1).Word(4, 0x2010).Word(6, 0x0030),
      Paragraph(), Text("North did well"),
      HostRecord(0x00AE, 2), HostRecord(0x00DE, 6).Word(4, 0x00AE)};
  SetBody(Body(section));
  for (const char* options : {"", "UseJavaScript=Yes"}) {
    SCOPED_TRACE(options);
    testing::LogCapture log;
    item_->status = 0;
    Export("section.eml", "", nullptr, options);
    // The render leaves nothing of the section out.
    EXPECT_EQ(log.Text().find("rendering of"), std::string::npos) << log.Text();
    EXPECT_EQ(item_->status, 0) << log.Text();
    const Parsed parsed = ParseMessage(data_.File("section.eml"));
    if (parsed.code == 77) GTEST_SKIP() << "python3 email not available";
    ASSERT_EQ(parsed.code, 0) << parsed.error;
    EXPECT_TRUE(parsed.Defects().empty()) << parsed.json.dump();
    const std::string html = parsed.LeafText("text/html");
    EXPECT_EQ(MissingInOrder(html, {"Before", "class='RTSection2' id='sctn1'", "Quarterly figures",
                                    "id='sctn1c'", "North did well", "</div></div>", "After"}),
              std::vector<std::string>{})
        << html;
    // Mail programs run no script: the collapsed section is written
    // expanded and static, its content shown.
    EXPECT_EQ(html.find("display:none"), std::string::npos) << html;
    EXPECT_EQ(html.find("expandCollapseSection"), std::string::npos) << html;
  }
}

}  // namespace
}  // namespace qv::mime_test
