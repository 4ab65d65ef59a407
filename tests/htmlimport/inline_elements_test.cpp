// The inline element actions of the HTML import: line breaks, font
// elements, the page colour of the body, passthrough and tab markers,
// horizontal rules, definition-list breaks and the title popups of abbr and
// acronym, seen in the records the import leaves in the item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "html_import_support.h"
#include "htmlimport/inline_elements.h"
#include "records/layouts.h"
#include "support/host_records.h"

namespace qv::testing {
namespace {

// The attributes are joined straight onto "<body", so a non-empty string has to begin with a
// blank, as in " bgcolor=\"#336699\"".
std::string Page(const std::string& body, const std::string& body_attributes = "") {
  return "<html><head></head><body" + body_attributes + ">" + body + "</body></html>";
}

// Fixture whose helpers read back the body stored by the latest Import, so a test imports first
// and checks afterwards. Count, Runs and Dumped start from the stored records, not from the
// import's own state.
class InlineImportTest : public HtmlImportTest {
 protected:
  // Imports into a fresh item kept in item_.
  STATUS Import(const std::string& html, const std::string& options = "") {
    // A new item for every call keeps the records of one table case out of the next, since the
    // tests import many times in one body.
    item_ = FreshItem();
    return ImportTextInto(item_, html, options, nullptr, kImportFull);
  }
  std::string Words() {
    std::string s;
    for (const std::string& w : Added()) s += (s.empty() ? "" : " ") + w;
    return s;
  }
  // Counts by exact signature, so begin and end records of a pair are counted separately and can
  // be compared.
  int Count(WORD signature) {
    int n = 0;
    for (const HostRecord& r : StoredRecords(StoredBody())) n += r.signature == signature ? 1 : 0;
    return n;
  }
  // The text runs of the body with their font ids, "face.size:text".
  std::vector<std::string> Runs() {
    std::vector<std::string> runs;
    for (const HostRecord& r : StoredRecords(StoredBody())) {
      // A text record holds its face id in byte 4, its point size in byte 7 and its characters
      // from byte 8 on. A record of 8 bytes or fewer has no characters and gives no run. Face 1 at
      // 10 points with the text "x" becomes "1.10:x".
      if (r.signature != SIG_CD_TEXT || r.bytes.size() <= 8) continue;
      runs.push_back(std::to_string(r.bytes[4]) + "." + std::to_string(r.bytes[7]) + ":" +
                     std::string(r.bytes.begin() + 8, r.bytes.end()));
    }
    return runs;
  }
  // Records qvdb dump prints for the item.
  size_t Dumped() {
    // The dump takes the database file and a note id rather than the open item, so the id is
    // fetched from the note first. Its record count is compared with StoredRecords to show that a
    // second reader finds the same record boundaries.
    NOTEID note_id = 0;
    NoteGetInfo(note_, _NOTE_ID, &note_id);
    return chunk_test::DumpedRecords(data_.File("chunk.nsf"), note_id, "Body").size();
  }
  // Null until the first Import, and replaced by each later one.
  VexilRTItem* item_ = nullptr;
};

TEST_F(InlineImportTest, LineBreaks) {
  struct Case {
    const char* what;
    std::string html;
    std::string text;  // the runs' text, a line break shown as '|'
  };
  // A br shows as "|" only when inline content follows it in the same block. One that ends a div,
  // even from within a span, or that stands before a p leaves nothing. A paragraph boundary has no
  // mark in the text, so "x<div>a<br></div>" reads "xa".
  const Case cases[] = {
      {"a break inside a paragraph", Page("a<br>b"), "a|b"},
      {"two breaks", Page("a<br><br>b"), "a||b"},
      {"a break ending a div after its text", Page("x<div>a<br></div>"), "xa"},
      {"a break ending a span that ends a div", Page("x<div><span>a<br></span></div>"), "xa"},
      {"a break before a paragraph-breaking block", Page("a<br><p>b</p>"), "ab"},
      {"a break before an inline element", Page("a<br><b>b</b>"), "a|b"},
      {"a definition list breaks before and after", Page("a<dl><dt>t</dt></dl>b"), "a|t|b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(c.html), NOERROR);
    EXPECT_EQ(StoredText(StoredBody()), "" + c.text) << Words();
  }
}

TEST_F(InlineImportTest, ALongParagraphEndsAtItsBreak) {
  // 15,981 bytes and 20 for the run: 16,001 before the first br, which ends
  // the paragraph; the second br, after a short run, is a line break.
  const std::string long_text(15981, 'a');
  ASSERT_EQ(Import(Page(long_text + "<br>b<br>c")), NOERROR);
  const std::vector<std::string> words = Added();
  int paragraphs = 0;
  // "x81" is the word of a paragraph record. Only the first br may give one; the second has just
  // the short run "b" before it and stays a line break.
  for (const std::string& w : words) paragraphs += w == "x81" ? 1 : 0;
  EXPECT_EQ(paragraphs, 1) << Words().substr(0, 200);
  // The first br leaves no "|" because it became a paragraph end, so "b" follows the long text
  // directly.
  EXPECT_EQ(StoredText(StoredBody()), long_text + "b|c");
  // One byte less: 16,000 is not more than the limit, a line break.
  ASSERT_EQ(Import(Page(std::string(15980, 'a') + "<br>b")), NOERROR);
  // 15,980 bytes and 20 for the run make exactly 16,000, which pins the comparison as strictly
  // greater.
  EXPECT_EQ(StoredText(StoredBody()), std::string(15980, 'a') + "|b");
}

TEST_F(InlineImportTest, FontElements) {
  // A quoted first face of a list is defined alone, without its quotes.
  ASSERT_EQ(Import(Page("<font face=\"'Fancy Face', Arial\">x</font>")), NOERROR);
  std::vector<std::string> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The id given to a newly defined face is not assumed. It is taken from the run, the digits
  // before the dot, and looked up in the item's font table.
  const int face = std::stoi(runs[0].substr(0, runs[0].find('.')));
  char name[64] = {};
  ASSERT_EQ(item_->FindFaceByID(static_cast<unsigned char>(face), name), 1) << runs[0];
  EXPECT_STREQ(name, "Fancy Face");
  char faces[4096] = {};
  item_->ListFontFaces(faces);
  EXPECT_EQ(std::string(faces).find("Arial"), std::string::npos) << faces;

  // "sans-serif" is face 1, nothing defined.
  ASSERT_EQ(Import(Page("<font face=\"sans-serif\">x</font>")), NOERROR);
  // Without a size attribute the run keeps the default of 10 points.
  EXPECT_EQ(Runs(), std::vector<std::string>{"1.10:x"});

  // Ten nested sizes: each closing element gives back the enclosing size;
  // the tenth level shares the stack's last entry.
  std::string nested, expected_text;
  std::vector<std::string> expected;
  const int sizes[10] = {1, 2, 3, 4, 5, 6, 7, 6, 5, 4};
  // Indexed by the HTML size 1 to 7; entry 0 only fills the unused place. Size 5, for example, is
  // 18 points.
  const int points[8] = {0, 8, 10, 12, 14, 18, 24, 32};
  for (int i = 0; i < 10; ++i)
    nested += "<font size=\"" + std::to_string(sizes[i]) + "\">" + std::string(1, 'a' + i);
  // Each capital stands just after a closing tag, so it shows the size in force once that level is
  // gone.
  for (int i = 9; i >= 0; --i) nested += "</font>" + std::string(1, 'A' + i);
  ASSERT_EQ(Import(Page(nested)), NOERROR);
  for (int i = 0; i < 10; ++i)
    expected.push_back("1." + std::to_string(points[sizes[i]]) + ":" + std::string(1, 'a' + i));
  // Capital i belongs to level i - 1. For i = 9, "J" follows the innermost closing tag and takes
  // sizes[8] = 5, hence "1.18:J", while "j" inside that element was size 4, "1.14:j".
  for (int i = 9; i >= 1; --i)
    expected.push_back("1." + std::to_string(points[sizes[i - 1]]) + ":" + std::string(1, 'A' + i));
  // After the outermost closing tag no font element is left, so "A" falls back to the default
  // size.
  expected.push_back("1.10:A");
  EXPECT_EQ(Runs(), expected);
}

TEST_F(InlineImportTest, MarkersAndRules) {
  // The content "x" of each kbd is a placeholder: it gives way to a tab when the marker is
  // recognised and stays as text when it is not.
  const std::string tabs =
      "a<kbd class=\"NotesTab\">x</kbd><kbd class=\"NotesTab\">x</kbd>"
      "<kbd class=\"NotesTab\">x</kbd>b";
  struct Case {
    const char* what;
    std::string html;
    std::string options;
    std::string text;
    int passthroughBegins;
    int passthroughEnds;
    int rules;
  };
  // Class names are matched with their case. Tab markers also need SupportRoundtrip=Yes, while
  // passthrough spans work without it. Within a passthrough, an inner passthrough span adds no
  // second pair of records and a tab marker remains ordinary text.
  const Case cases[] = {
      {"three NotesTab kbds: one run of three tabs", Page(tabs), "SupportRoundtrip=Yes",
       "a\t\t\tb", 0, 0, 0},
      {"without SupportRoundtrip= the kbds are text", Page(tabs), "", "axxxb", 0, 0, 0},
      {"another class is text", Page("a<kbd class=\"notestab\">x</kbd>b"),
       "SupportRoundtrip=Yes", "axb", 0, 0, 0},
      {"a passthrough span", Page("a<span class=\"NotesPassthruHTML\">p</span>b"), "", "apb", 1,
       1, 0},
      {"nested passthrough spans close once",
       Page("a<span class=\"NotesPassthruHTML\">p<span>q<span class=\"NotesPassthruHTML\">r"
            "</span></span>s</span>b"),
       "", "apqrsb", 1, 1, 0},
      {"no tabs inside a passthrough",
       Page("<span class=\"NotesPassthruHTML\"><kbd class=\"NotesTab\">x</kbd></span>"),
       "SupportRoundtrip=Yes", "x", 1, 1, 0},
      {"the class in another case is no passthrough",
       Page("a<span class=\"notespassthruhtml\">p</span>b"), "", "apb", 0, 0, 0},
      {"a rule", Page("a<hr>b"), "", "ab", 0, 0, 1},
      {"a section's rule is passed over", Page("a<hr class=\"RTSection1\">b"), "", "ab", 0, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(c.html, c.options), NOERROR);
    EXPECT_EQ(StoredText(StoredBody()), c.text) << Words();
    EXPECT_EQ(Count(SIG_CD_HTMLBEGIN), c.passthroughBegins) << Words();
    EXPECT_EQ(Count(SIG_CD_HTMLEND), c.passthroughEnds) << Words();
    EXPECT_EQ(Count(SIG_CD_HRULE), c.rules) << Words();
  }
  // The rule record's fields (stored form).
  ASSERT_EQ(Import(Page("a<hr>b")), NOERROR);
  // The table above already requires exactly one rule record for this same HTML, so the field
  // checks in this loop do run.
  for (const HostRecord& r : StoredRecords(StoredBody())) {
    if (r.signature != SIG_CD_HRULE) continue;
    ASSERT_EQ(r.bytes.size(), 16u);
    namespace R = layout::CDHRULE;
    DWORD flags = 0;
    WORD width = 0, height = 0, color = 0;
    // The fields are copied out at their stored offsets, since the bytes need not be aligned for a
    // DWORD or WORD.
    std::memcpy(&flags, r.bytes.data() + R::kStoredFlagsAt, 4);
    std::memcpy(&width, r.bytes.data() + R::kStoredWidthAt, 2);
    std::memcpy(&height, r.bytes.data() + R::kStoredHeightAt, 2);
    std::memcpy(&color, r.bytes.data() + R::kStoredColorAt, 2);
    EXPECT_EQ(flags, 13u);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 25);
    EXPECT_EQ(color, 0xFFFF);
  }
}

TEST_F(InlineImportTest, PageColour) {
  double number = 0;
  // The two values that give no colour are imported before the valid one, so no paper colour item
  // written by the valid case can be present when its absence is checked.
  ASSERT_EQ(Import(Page("a", " bgcolor=\"transparent\"")), NOERROR);
  EXPECT_FALSE(ItemGetNumber(note_, "$PaperColor", &number));
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  EXPECT_NE(NSFItemInfo(note_, "$PaperColorEx", 0, &item, &type, &value, &length), NOERROR);

  ASSERT_EQ(Import(Page("a", " bgcolor=\"not a colour\"")), NOERROR);
  EXPECT_FALSE(ItemGetNumber(note_, "$PaperColor", &number));

  ASSERT_EQ(Import(Page("a", " bgcolor=\"#336699\"")), NOERROR);
  EXPECT_TRUE(ItemGetNumber(note_, "$PaperColor", &number));
  ASSERT_EQ(NSFItemInfo(note_, "$PaperColorEx", 0, &item, &type, &value, &length), NOERROR);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  // Exporting again shows that the stored colour can be read back, not merely that an item exists.
  // The digits are searched without "#".
  const std::string page = data_.File("page.html");
  item_->ExportToHTML(page.c_str(), "HTML", "", 0, nullptr);
  ASSERT_EQ(item_->status, NOERROR);
  const std::string html = ReadFile(page);
  EXPECT_NE(html.find("336699"), std::string::npos) << html.substr(0, 600);
}

TEST_F(InlineImportTest, TitlePopups) {
  struct Case {
    const char* what;
    std::string html;
    std::string title;  // the popup's text
    DWORD flags;        // the border bits of the hotspot
  };
  // In "&amp;#10;" the HTML parser turns "&amp;" into "&", which leaves "&#10;" in the attribute.
  // The import decodes that once more into a line feed, and "&nbsp;" likewise into a blank. For
  // the border, a width of 2px leaves only bit 4 of the two tested bits, while 0.5px counts as no
  // border and leaves both, 12.
  const Case cases[] = {
      {"abbr", Page("a<abbr title=\"Full name\">FN</abbr>b"), "Full name", 12},
      {"acronym with a line feed",
       Page("a<acronym title=\"one&amp;#10;two&amp;nbsp;three\">X</acronym>b"),
       "one\ntwo three", 12},
      {"a bordered abbr", Page("a<abbr title=\"t\" style=\"border-left-width:2px\">B</abbr>b"),
       "t", 4},
      {"a border below one pixel", Page("a<abbr title=\"t\" style=\"border-left-width:0.5px\">B</abbr>b"),
       "t", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Import(c.html), NOERROR);
    int begins = 0, ends = 0;
    for (const HostRecord& r : StoredRecords(StoredBody())) {
      if (r.signature == SIG_CD_HOTSPOTBEGIN) {
        ++begins;
        namespace H = layout::CDHOTSPOTBEGIN;
        WORD type = 0, data_length = 0;
        DWORD flags = 0;
        std::memcpy(&type, r.bytes.data() + H::kStoredTypeAt, 2);
        std::memcpy(&flags, r.bytes.data() + H::kStoredFlagsAt, 4);
        std::memcpy(&data_length, r.bytes.data() + H::kStoredDataLengthAt, 2);
        EXPECT_EQ(type, 1);
        EXPECT_EQ(flags & 0xC, c.flags);
        // Checked before the text is built, because the range below trusts data_length and would
        // otherwise run past the record.
        ASSERT_LE(H::kStoredSize + data_length, r.bytes.size());
        // The popup's text follows the fixed part directly, and its length comes from the record,
        // not from a terminating zero.
        std::string text(r.bytes.begin() + H::kStoredSize,
                         r.bytes.begin() + H::kStoredSize + data_length);
        EXPECT_EQ(text, c.title);
      }
      // The end record belongs to the V4 family although the begin record does not, so the two
      // must be matched by these differing signatures.
      if (r.signature == SIG_CD_V4HOTSPOTEND) ++ends;
    }
    EXPECT_EQ(begins, 1) << Words();
    EXPECT_EQ(ends, 1) << Words();
    EXPECT_EQ(Dumped(), StoredRecords(StoredBody()).size());
  }
  // Without a title only the text.
  ASSERT_EQ(Import(Page("a<abbr>FN</abbr>b")), NOERROR);
  EXPECT_EQ(Count(SIG_CD_HOTSPOTBEGIN), 0);
  EXPECT_EQ(StoredText(StoredBody()), "aFNb");
}

TEST_F(InlineImportTest, BadInputStaysWithinBounds) {
  std::string kbds;
  for (int i = 0; i < 100000; ++i) kbds += "<kbd class=\"NotesTab\">x</kbd>";
  std::string fonts;
  // None of these elements is closed, so all 20 are open at once, twice the depth tried in
  // FontElements, each with a face of its own to define.
  for (int i = 0; i < 20; ++i) fonts += "<font size=\"+1\" face=\"Face" + std::to_string(i) + "\">f";
  std::string popups;
  for (int i = 0; i < 70; ++i) popups += "<abbr title=\"t" + std::to_string(i) + "\">p";
  const struct {
    const char* what;
    std::string html;
    std::string text;
  } cases[] = {
      {"100,000 NotesTab kbds", Page("a" + kbds + "b"), "a" + std::string(100000, '\t') + "b"},
      {"a 100 KB title", Page("<abbr title=\"" + std::string(100 * 1024, 'T') + "\">x</abbr>"),
       "x"},
      {"a 100 KB title of two-byte characters",
       Page("<abbr title=\"" + [] {
         // 51,200 characters of two bytes are 102,400 bytes, as long as the plain title above, but
         // a cut at an odd byte would split a character.
         std::string s;
         for (int i = 0; i < 50 * 1024; ++i) s += "\xC3\xA9";
         return s;
       }() + "\">x</abbr>"),
       "x"},
      {"20 nested fonts", Page(fonts + "z"), std::string(20, 'f') + "z"},
      {"a face of 200 characters",
       Page("<font face=\"" + std::string(200, 'F') + "\">x</font>"), "x"},
      {"unbalanced fonts", Page("<font size=7>a</font></font></font>b<font color=red>c"),
       "abc"},
      {"popups nested 70 deep", Page(popups), std::string(70, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The option is needed by the kbd case, whose markers would otherwise come back as "x"; the
    // other cases simply run with it too.
    ASSERT_EQ(Import(c.html, "SupportRoundtrip=Yes"), NOERROR);
    EXPECT_EQ(StoredText(StoredBody()), c.text);
    EXPECT_EQ(Dumped(), StoredRecords(StoredBody()).size()) << "qvdb dump walks the item whole";
    // A running balance rather than two totals: an end record ahead of its begin drops it below
    // zero at once, even if the totals agree.
    int open = 0;
    for (const HostRecord& r : StoredRecords(StoredBody())) {
      if (r.signature == SIG_CD_HOTSPOTBEGIN) ++open;
      if (r.signature == SIG_CD_V4HOTSPOTEND) --open;
      EXPECT_GE(open, 0);
    }
    EXPECT_EQ(open, 0) << "every popup is closed";
  }
}

}  // namespace
}  // namespace qv::testing
