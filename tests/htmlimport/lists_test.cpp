// Lists of the HTML import: the list style of ul, ol and li, the spacing
// and indentation of a list level, the paragraph after a list, and lists
// that nest deeper than the level stack or are written unbalanced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_import_support.h"
#include "htmlimport/lists.h"
#include "records/list_box_images.h"
#include "records/paragraphs.h"
#include "support/host_records.h"

namespace qv::testing {
namespace {

// The body goes in as written, with nothing escaped or balanced, so a test can hand the importer
// stray or misnested tags just by putting them in the string.
std::string Page(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

class ListImportTest : public HtmlImportTest {
 protected:
  // Each call takes a fresh item, so one test can import several pages in a row and the helpers
  // below read back the latest page alone. The status is returned unchecked; callers assert it
  // before they look at the records.
  STATUS Import(const std::string& html, const std::string& options = "") {
    item_ = FreshItem();
    return ImportTextInto(item_, html, options, nullptr, kImportFull);
  }
  // The paragraph definitions by id.
  std::vector<CDPABDEFEXT> Definitions() {
    std::vector<CDPABDEFEXT> defs;
    for (const HostRecord& r : StoredRecords(StoredBody())) {
      // A definition is matched on the whole signature word, unlike the reference in
      // RunParagraphs, where the low byte alone identifies the record.
      if (r.signature != SIG_CD_PABDEFINITION) continue;
      defs.emplace_back();
      LoadParagraphDefinition(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), &defs.back());
    }
    return defs;
  }
  // Reads the stored body again and returns a pointer into defs_, or null when no definition has
  // the id. The next call replaces defs_, so a caller that needs two definitions at once must copy
  // the first.
  const CDPABDEFEXT* DefinitionOf(WORD id) {
    defs_ = Definitions();
    for (const CDPABDEFEXT& d : defs_)
      if (d.id == id) return &d;
    return nullptr;
  }
  // The definition in force for each text run with characters: "text=id".
  std::vector<std::pair<std::string, WORD>> RunParagraphs() {
    std::vector<std::pair<std::string, WORD>> runs;
    // The id carries over from run to run until another reference changes it; 0 means that no
    // reference has come yet.
    WORD id = 0;
    for (const HostRecord& r : StoredRecords(StoredBody())) {
      // This record has a one-byte signature with its length in the high byte, hence the mask. The
      // id follows, low byte first: bytes 05 01 give 0x0105, or 261.
      if ((r.signature & 0xFF) == SIG_CD_PABREFERENCE) id = r.bytes[2] | (r.bytes[3] << 8);
      // The characters start at byte 8, so a record of 8 bytes or fewer holds none and adds no
      // run.
      if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
        runs.emplace_back(std::string(r.bytes.begin() + 8, r.bytes.end()), id);
    }
    return runs;
  }
  // The list type of the paragraph each text run stands in.
  std::vector<std::string> RunTypes() {
    std::vector<std::string> types;
    for (const auto& [text, id] : RunParagraphs()) {
      const CDPABDEFEXT* d = DefinitionOf(id);
      // The pointer is used up before the next turn of the loop calls DefinitionOf again. A
      // missing definition counts as type 0, and a type that the switch doesn't list keeps the
      // name "none".
      const DWORD type = d != nullptr ? PabListType(d) : 0;
      const char* name = "none";
      switch (type) {
        case kListBullet: name = "bullet"; break;
        case kListCircle: name = "circle"; break;
        case kListSquare: name = "square"; break;
        case kListChecked: name = "checked"; break;
        case kListUnchecked: name = "unchecked"; break;
        case kListNumbered: name = "numbered"; break;
        case kListLowerRoman: name = "lower-roman"; break;
        case kListUpperRoman: name = "upper-roman"; break;
        case kListLowerAlpha: name = "lower-alpha"; break;
        case kListUpperAlpha: name = "upper-alpha"; break;
        default: break;
      }
      types.push_back(text + "=" + name);
    }
    return types;
  }
  // Counts the records of Body as dumped from the database file by note id, a second reading to
  // hold against the count from StoredRecords.
  size_t Dumped() {
    NOTEID note_id = 0;
    NoteGetInfo(note_, _NOTE_ID, &note_id);
    return chunk_test::DumpedRecords(data_.File("chunk.nsf"), note_id, "Body").size();
  }
  VexilRTItem* item_ = nullptr;
  std::vector<CDPABDEFEXT> defs_;
};

// An empty list gives an empty string, so an import that lost its text runs fails the comparison
// with the expected types.
std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST_F(ListImportTest, ListStyles) {
  struct Case {
    const char* what;
    std::string html;
    std::string types;
  };
  const std::string checked_image =
      std::string("<ul style=\"list-style-image:url('") + kCheckedBoxImage + "')\">";
  const std::string vga_image =
      std::string("<ul style=\"list-style-image:url('") + kCheckedBoxImageVga + "')\">";
  // The cases also settle precedence: a class on an li changes that item alone, an unchecked box
  // image wins over a circle type on the same ul, and the unstyled nesting starts over with bullet
  // at the fourth level.
  const Case cases[] = {
      {"a ul of class checked", Page("<ul class=\"checked\"><li>a</li><li>b</li></ul>"),
       "a=checked b=checked"},
      {"an li of class unchecked", Page("<ul><li class=\"unchecked\">a</li><li>b</li></ul>"),
       "a=unchecked b=bullet"},
      {"nested ul without CSS",
       Page("<ul><li>a<ul><li>b<ul><li>c<ul><li>d</li></ul></li></ul></li></ul></li></ul>"),
       "a=bullet b=circle c=square d=bullet"},
      {"ol type i", Page("<ol type=\"i\"><li>a</li><li>b</li></ol>"),
       "a=lower-roman b=lower-roman"},
      {"ol types", Page("<ol type=\"A\"><li>a</li></ol><ol style=\"list-style-type:lower-alpha\">"
                        "<li>b</li></ol><ol><li>c</li></ol>"),
       "a=upper-alpha b=lower-alpha c=numbered"},
      {"ul CSS types", Page("<ul style=\"list-style-type:square\"><li>a</li></ul>"
                            "<ul type=\"circle\"><li>b</li></ul>"),
       "a=square b=circle"},
      {"the renderer's checked box", Page(checked_image + "<li>a</li></ul>"), "a=checked"},
      {"the 16-colour checked box", Page(vga_image + "<li>a</li></ul>"), "a=checked"},
      {"the empty box",
       Page(std::string("<ul style=\"list-style-type:circle;list-style-image:url('") +
            kUncheckedBoxImage + "')\"><li>a</li></ul>"),
       "a=unchecked"},
      {"an icon name", Page("<ul style=\"list-style-image:url(/icons/vwicn201.gif)\"><li>a</li>"
                            "</ul>"),
       "a=checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed import ends the test, since the records would mean nothing; a wrong type is
    // reported and the remaining cases still run.
    ASSERT_EQ(Import(c.html), NOERROR);
    EXPECT_EQ(Join(RunTypes()), c.types);
  }
}

TEST_F(ListImportTest, SpacingOfAList) {
  struct Case {
    const char* style;
    WORD below;
  };
  // Below=DOUBLE is double spacing (2), Below='1.5' one and a half (1).
  const Case cases[] = {{"margin-bottom:1.5em", 2}, {"margin-bottom:0.5em", 1},
                        {"margin-bottom:0.05in", 0}, {"margin-bottom:0.3in", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    ASSERT_EQ(Import(Page(std::string("<ul style=\"") + c.style + "\"><li>a</li></ul>")),
              NOERROR);
    const auto runs = RunParagraphs();
    // Exactly one run is required before runs[0] is read.
    ASSERT_EQ(runs.size(), 1u);
    const CDPABDEFEXT* d = DefinitionOf(runs[0].second);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->spacingBelow, c.below);
  }
}

TEST_F(ListImportTest, ParagraphAfterAList) {
  ASSERT_EQ(Import(Page("<p class=\"k\" style=\"margin-left:2in\">a</p><ul><li>b</li></ul>c")),
            NOERROR);
  // The runs are held by value, so they stay valid while RunTypes below reads the body again.
  const auto runs = RunParagraphs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].first, "a");
  EXPECT_EQ(runs[2].first, "c");
  // Comparing ids demands the very same definition, where a new one with equal margins would fail.
  EXPECT_EQ(runs[2].second, runs[0].second) << "the paragraph before the list comes back";
  EXPECT_NE(runs[1].second, runs[0].second);
  EXPECT_EQ(Join(RunTypes()), "a=none b=bullet c=none");

  // A nested list's continuation keeps its list's CSS style for the item
  // after it; text after it keeps the list's numbering, not its style.
  ASSERT_EQ(Import(Page("<ol style=\"list-style-type:upper-roman\"><li>a</li><ol><li>b</li></ol>"
                        "<li>c</li></ol>")),
            NOERROR);
  EXPECT_EQ(Join(RunTypes()), "a=upper-roman b=numbered c=upper-roman");
  ASSERT_EQ(Import(Page("<ol style=\"list-style-type:upper-roman\"><li>a<ol><li>b</li></ol>c</li>"
                        "</ol>")),
            NOERROR);
  EXPECT_EQ(Join(RunTypes()), "a=upper-roman b=numbered c=numbered");
  // In bulleted lists the loose text after the nested list has no list type, unlike the numbered c
  // above.
  ASSERT_EQ(Import(Page("<ul><li>a<ul><li>b</li></ul>c</li></ul>d")), NOERROR);
  EXPECT_EQ(Join(RunTypes()), "a=bullet b=circle c=none d=none");
}

TEST_F(ListImportTest, IndentationOfLevels) {
  ASSERT_EQ(Import(Page("<ul><li>a<ul><li>b</li></ul></li></ul>")), NOERROR);
  const auto runs = RunParagraphs();
  ASSERT_EQ(runs.size(), 2u);
  const CDPABDEFEXT* a = DefinitionOf(runs[0].second);
  ASSERT_NE(a, nullptr);
  // Copied because the lookup of b below rebuilds defs_ and leaves a dangling.
  const CDPABDEFEXT first = *a;
  const CDPABDEFEXT* b = DefinitionOf(runs[1].second);
  ASSERT_NE(b, nullptr);
  // 1.25 and 1.5 inches.
  EXPECT_EQ(first.leftMargin, 1800);
  // Margins are in twips, 1440 to the inch: 1800 / 1440 = 1.25 and 2160 / 1440 = 1.5, so the
  // nested level adds 360, a quarter inch.
  EXPECT_EQ(b->leftMargin, 2160);
}

TEST_F(ListImportTest, BadInputStaysWithinTheStack) {
  std::string deep;
  // Each level's text is its own number, which tells the runs apart in a failure message.
  for (int i = 0; i < 60; ++i) deep += "<ul><li>" + std::to_string(i);
  for (int i = 0; i < 60; ++i) deep += "</li></ul>";
  // Plain and checked items alternate, so the list style changes at each of the 200 items after
  // the first.
  std::string long_list;
  for (int i = 0; i < 200; ++i)
    long_list += std::string(i % 2 ? "<li class=\"checked\">" : "<li>") + "x</li>";
  const struct {
    std::string html;
    bool wellFormed;  // every reference then finds its definition
  } cases[] = {
      {Page(deep + "after"), true},
      {Page("<ul><li>a<ol><li>b</ul>c</ol></li>d"), true},
      // A stray li takes the paragraph in force (no list style).
      {Page("</ul></ol></li>a<li>b</li></ul>c"), false},
      {Page("<ul>" + long_list + "</ul>"), true},
      {Page("<table><tr><td><ul><li>a</li></ul></td></tr></table>b"), true},
      // Lists without an element child (their first child's class is asked).
      {Page("<ul>text only</ul>x<ul></ul><ol>y</ol>"), true},
  };
  for (const auto& c : cases) {
    // The nested page is long, so the trace is cut at 80 characters, 25 of them the wrapper from
    // Page.
    SCOPED_TRACE(c.html.substr(0, 80));
    ASSERT_EQ(Import(c.html), NOERROR);
    EXPECT_EQ(Dumped(), StoredRecords(StoredBody()).size()) << "qvdb dump walks the item whole";
    // The flag is about references, not tidy markup: the second case closes its lists in the wrong
    // order and must still resolve. Runs with id 0 are passed over below, having no reference to
    // look up.
    if (!c.wellFormed) continue;
    for (const auto& [text, id] : RunParagraphs())
      if (id != 0) EXPECT_NE(DefinitionOf(id), nullptr) << text << " " << id;
  }
}

}  // namespace
}  // namespace qv::testing
