// The HTML page writer: the memo page of a rich-text memo (one head, the
// memo header after the body start tag, read by html5lib and xmllint), the
// stream that never changes the note, and the four targets with their
// options and counts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/globals.h"
#include "export/html_export.h"
#include "html_export_support.h"
#include "media/extract.h"
#include "session/cachedstuff.h"

namespace qv::html_test {
namespace {

namespace fs = std::filesystem;

// The closing space separates these options from whatever a caller appends, so adding
// "Generation=Full " needs no separator of its own.
std::string Options(const std::string& base) {
  return "WrapMailFields=yes BasePathname='" + base + "' ";
}

// How often text stands in page.
size_t Count(const std::string& page, const std::string& text) {
  size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // stands twice in "aaa".
  for (size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++n;
  return n;
}

class HtmlExportTest : public MemoTest {
 protected:
  void SetUp() override {
    MemoTest::SetUp();
    SetText("From", "CN=Anna Berg/O=Acme");
    // The subject mixes umlauts, a space and markup characters, so the title check sees each kind
    // of escape: ü becomes &#252;, the space &#160; and < becomes &lt;.
    SetText("Subject", testing::Lmbcs("Grüße a<b&c"));
    SetList("SendTo", {"bob@example.com"});
    FixDates();
    // All items are set before this save, so the tests start from a note already stored with its
    // sender, subject, recipient and dates.
    ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
    Connect();
  }
  // Exports to a file of the test's data folder and returns its bytes. The same path serves as
  // target and as BasePathname=, which puts the pictures beside the page. The status is not
  // checked here; a caller that cares reads item_->status afterwards.
  std::string ExportPage(const std::string& file, const std::string& generation = "HTML",
                         const std::string& extra = "") {
    const std::string path = data_.File(file);
    const std::string options = Options(path) + extra;
    item_->ExportToHTML(path.c_str(), generation.c_str(), options.c_str(), 0, nullptr);
    return testing::ReadFile(path);
  }
};

TEST_F(HtmlExportTest, AMemoPageHasOneHeadThenTheBodyTagThenTheHeaderThenTheBody) {
  // The pages get a folder of their own because ReadPages takes in every *.html file of the folder
  // it is given.
  fs::create_directories(data_.File("pages"));
  for (const std::string generation : {"HTML", "XHTML"}) {
    SCOPED_TRACE(generation);
    // XHTML names no entity XML does not know with UseXMLEntities=.
    const std::string page =
        ExportPage("pages/memo-" + generation + ".html", generation,
                   generation == "XHTML" ? "Generation=Full UseXMLEntities=Yes " : "Generation=Full ");
    EXPECT_EQ(item_->status, NOERROR);
    EXPECT_EQ(Count(page, "<head>"), 1u) << page;
    EXPECT_EQ(Count(page, "</head>"), 1u);
    // The tag is matched without its closing bracket, so a body tag with attributes counts as
    // well.
    EXPECT_EQ(Count(page, "<body"), 1u);
    // The page is not UTF-8: characters beyond ASCII as references.
    EXPECT_EQ(page.find("<html><head><title>Gr&#252;&#223;e&#160;a&lt;b&amp;c</title>"), 0u)
        << page.substr(0, 200);
    const size_t head_end = page.find("</head>");
    const size_t body = page.find("<body");
    // The 3pt font size marks the memo header: it has to come after the body tag and before the
    // note's own text.
    const size_t block = page.find("font-size: 3pt");
    const size_t text = page.find("Body text");
    EXPECT_LT(head_end, body);
    EXPECT_LT(body, block);
    EXPECT_LT(block, text);
    EXPECT_NE(page.find("Anna Berg"), std::string::npos);
    EXPECT_TRUE(fs::exists(data_.File("pages/spacer.gif")));
    if (generation == "XHTML") {
      // XmllintErrors answers "missing" when the tool is not installed, so this comparison then
      // fails rather than skips.
      EXPECT_EQ(XmllintErrors(data_.File("pages/memo-XHTML.html")), "");
      EXPECT_EQ(page.find("<br>"), std::string::npos);
    }
  }
  // The images are no pages: html5lib reads the two pages only.
  fs::remove(data_.File("pages/spacer.gif"));
  fs::remove(data_.File("pages/StdNotesLtr25.gif"));
  const PageReading reading = ReadPages(data_.File("pages"));
  // The checks on the page strings have already run by now; a skip gives up only the html5lib
  // reading.
  if (reading.code == 77) GTEST_SKIP() << "html5lib is not installed";
  ASSERT_EQ(reading.code, 0) << reading.err;
  for (const auto& [name, p] : reading.pages.items()) {
    EXPECT_TRUE(p["errors"].empty()) << name << ": " << p["errors"].dump();
    const std::string text = p["text"].get<std::string>();
    // The reader drops white space and resolves character references, hence "AnnaBerg" for "Anna
    // Berg" and a plain "Grüße" for the escaped title.
    for (const char* shown : {"AnnaBerg", "to:", "bob", "03/01/2024", "Grüße", "Bodytext"})
      EXPECT_NE(text.find(shown), std::string::npos) << name << " " << shown << " in " << text;
  }
}

TEST_F(HtmlExportTest, AStreamWritesTheSamePageAndLeavesTheNoteAsItWas) {
  // The file export comes before the snapshots, so the comparisons below measure the stream export
  // alone.
  const std::string expected = ExportPage("file.htm");
  ORIGINATORID oid_before{};
  NoteGetInfo(note_, _NOTE_OID, &oid_before);
  TIMEDATE modified_before{};
  NoteGetInfo(note_, _NOTE_MODIFIED, &modified_before);
  std::vector<std::string> names_before;
  names_before = ItemNames(note_);
  const std::string path = data_.File("stream.htm");
  FILE* stream = std::fopen(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  // The stream run names the file run's path as its BasePathname=, since the two pages are
  // compared byte for byte.
  const std::string options = Options(data_.File("file.htm"));
  // A start value other than zero shows that the call itself sets the result to 0.
  DWORD result = 7;
  item_->GenerateHTMLForRTItem(static_cast<WORD>(-1), "HTML", options.c_str(), 0, nullptr, &result,
                               nullptr, nullptr, stream, nullptr, nullptr);
  // Closing flushes the buffered output; reading the file earlier could find only part of the
  // page.
  std::fclose(stream);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(testing::ReadFile(path), expected);
  EXPECT_EQ(ItemNames(note_), names_before);
  // The part number -1 passed as a WORD is 65535; no item may be left under that number as its
  // name.
  EXPECT_NE(NSFItemInfo(note_, "65535", 0, nullptr, nullptr, nullptr, nullptr), NOERROR);
  ORIGINATORID oid_after{};
  NoteGetInfo(note_, _NOTE_OID, &oid_after);
  TIMEDATE modified_after{};
  NoteGetInfo(note_, _NOTE_MODIFIED, &modified_after);
  EXPECT_EQ(oid_after.Sequence, oid_before.Sequence);
  EXPECT_EQ(std::memcmp(&modified_after, &modified_before, sizeof modified_after), 0);
  EXPECT_EQ(item_->GetContainerType(), 0);
}

}  // namespace
}  // namespace qv::html_test
