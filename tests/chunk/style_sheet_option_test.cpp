// UseStyleSheet=: the file resource of that name in the item's database is
// the style sheet of a generated page (written out to ExportStylesheet=,
// byte for byte) and of an item rebuilt from HTML
// held in another item. A name the database does not hold is logged and
// the work goes on without a sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "htmlimport/html_import_support.h"
#include "support/testing.h"

namespace qv::testing {
namespace {

constexpr char kSheet[] = ".k{font-weight:bold}";

class StyleSheetOptionTest : public HtmlImportTest {
 protected:
  // The file resource "house.css" holding kSheet in the database of the
  // items made here.
  void AddSheet() {
    NOTEHANDLE sheet = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db_, &sheet), NOERROR);
    WORD form = NOTE_CLASS_FORM;
    NoteSetInfo(sheet, _NOTE_CLASS, &form);
    ItemSetText(sheet, "$TITLE", "house.css", MAXWORD_LEN);
    ItemSetText(sheet, "$Flags", "=", MAXWORD_LEN);
    const std::string data = chunk_test::Encode(
        "FILEHEADER FileExtLen=3 FileDataSize=20 SegCount=1 \"css\\x00\"\n"
        "FILESEGMENT DataSize=20 SegSize=20 \".k{font-weight:bold}\"\n");
    ASSERT_EQ(ItemAppend(sheet, 0, "$FileData", 0, TYPE_COMPOSITE, data.data(),
                         static_cast<DWORD>(data.size())),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(sheet, 0), NOERROR);
    NoteClose(sheet);
  }
};

TEST_F(StyleSheetOptionTest, GeneratedPageTakesTheSheetAndWritesItOut) {
  VexilRTItem* item = FreshItem();
  AddSheet();
  struct Case {
    const char* sheet;
    bool written;
    const char* line;  // in the log, or ""
  };
  const Case cases[] = {
      {"house.css", true, ""},
      {"gone.css", false, "Style sheet 'gone.css' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet);
    const std::string out = data_.File(std::string("out-") + c.sheet);
    LogCapture log;
    const std::string options =
        std::string("UseStyleSheet=") + c.sheet + " ExportStylesheet='" + out + "'";
    char* html = Chunk(item, "Everything")->GenerateHTML("", "HTML", options.c_str(), 0);
    ASSERT_NE(html, nullptr);
    QV_FREE(session_.get(), html);
    EXPECT_EQ(std::filesystem::exists(out), c.written);
    if (c.written) EXPECT_EQ(ReadFile(out), kSheet);
    if (c.line[0] != '\0') EXPECT_TRUE(log.Contains(c.line)) << log.Text();
  }
}

TEST_F(StyleSheetOptionTest, ItemRebuiltFromHtmlTakesTheSheet) {
  struct Case {
    const char* options;
    const char* run;  // the text run the span became
  };
  const Case cases[] = {
      {"UseStyleSheet=house.css", "T1.1.0.10:a"},
      {"UseStyleSheet=gone.css", "T1.0.0.10:a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    VexilRTItem* item = FreshItem();
    AddSheet();
    ASSERT_EQ(ItemSetText(note_, "Source", "<html><body><span class=\"k\">a</span></body></html>",
                          MAXWORD_LEN),
              NOERROR);
    ASSERT_EQ(item->ConvertFromHTMLBackend(0, "Source", c.options, 0, nullptr, 0), NOERROR);
    const std::vector<std::string> added = Added();
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.back(), c.run);
  }
}

}  // namespace
}  // namespace qv::testing
