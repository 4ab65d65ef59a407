// Item references and chunk property calls filled into export texts: the
// value escape, the capacity of the caller's text, names that end early or
// run long, and the chunk-selection test. A chunk text holding quotes,
// backslashes and formula code enters a formula as one string literal: the
// formula gives the text back and none of its code runs.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "collection/export_substitution.h"
#include "collection_support.h"
#include "options/formula_text.h"
#include "platform/cset.h"
#include "platform/nsf.h"
#include "support/python.h"

namespace qv::collection_test {
namespace {

// The functions tested here replace references inside a text in place, within a capacity that
// counts the terminator, and return the new length. The fixture stores one document whose Body has
// a paragraph for each text in kPlainParagraphs, then opens the database, the note and the rich
// text item in that order. Item references read the note, and chunk calls read a paragraph
// obtained through Paragraph. Results are compared with tables of expected texts, with the formula
// engine and with a Python model. Buffers are filled with '#' beyond the text, so that a write
// past the capacity shows.
constexpr int kDb = 12;
// The paragraph texts of the body.
const char* const kPlainParagraphs[] = {
    "Hello",
    "say \"hi\" \\ @Do(\"x\"); a/b",
    "x\" | @True | \"",
    "\\",
};

// Holds the open handles for a test. A handle of 0 means not open, and TearDown relies on that.
class ExportSubstitutionTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    std::string cdt;
    for (const char* p : kPlainParagraphs) {
      // Quotes and backslashes are written as escapes of the record text.
      std::string text;
      // The text stands between quotes in the record, so a bare quote would end it early. The
      // fourth paragraph, a single backslash, is written as \x5C.
      for (const char* c = p; *c != '\0'; ++c)
        text += *c == '"' ? std::string("\\x22") : *c == '\\' ? std::string("\\x5C") : std::string(1, *c);
      // One PARAGRAPH record for each text, so "Paragraph n" counts from 1 and matches
      // kPlainParagraphs[n - 1].
      cdt += "PARAGRAPH\nTEXT FontID=0x0A000001 \"" + text + "\"\n";
    }
    // Written before MakeDb, because the Body item of the document names this file.
    testing::WriteFile(data_.File("sub.cdt"), cdt);
    // Both "$$Pre" and "Pre" exist with different values, so a test can tell which of them a
    // reference picks.
    MakeDb(kDb, json::array({Doc(kDb, 1,
                                 {TextItem("Form", "Memo"), TextItem("Name", "Ann"), TextItem("$$Pre", "a/b\"c"),
                                  TextItem("Pre", "zzz"), TextItem("Path", "a/b\\c\"d"),
                                  TextItem("Tabbed", "a\tb"), TextItem("Long", "0123456789ABCDEF"),
                                  TextItem("Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8 \"\xD0\xB2\xD0\xB5\xD1\x82\""),
                                  TextItem("Kanji", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"),
                                  TextItem("$$Quoted", "say \"\xCE\xB1\" \\ \x01x"),
                                  {{"name", "List"}, {"textlist", {"one", "two"}}},
                                  {{"name", "Body"}, {"cdtext", "sub.cdt"}}})}));
    ASSERT_EQ(DbOpen(("db" + std::to_string(kDb) + ".nsf").c_str(), &db_), NOERROR);
    const UNID u = Unid(kDb, 1);
    ASSERT_EQ(NoteOpenByUnid(db_, &u, 0, &note_), NOERROR);
    item_ = new VexilRTItem(session_.get());
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);
  }
  // SetUp may stop halfway at a failed ASSERT, so only handles that were opened are closed, the
  // note before its database.
  void TearDown() override {
    if (note_ != 0) NoteClose(note_);
    if (db_ != 0) DbClose(db_);
    CollectionTest::TearDown();
  }
  // Counts from 1.
  VexilRTChunk* Paragraph(int n) { return item_->DefineChunk(("Paragraph " + std::to_string(n)).c_str()); }

  DBHANDLE db_ = 0;
  NOTEHANDLE note_ = 0;
  VexilRTItem* item_ = nullptr;
};

const WORD kJson = kExportKindJSON;
// The added HTML bit turns the JSON escape off: values then enter the text as they are stored.
const WORD kHtml = kExportKindJSON | kExportKindHTML;

TEST_F(ExportSubstitutionTest, ItemReferences) {
  // The limit of 63 characters includes the two dollar signs, so 61 of the 70 letters belong to
  // the name. No such item exists, the reference becomes empty and the other nine letters remain.
  const std::string long_name = "$$" + std::string(70, 'N');
  // Capacity 10 leaves room for nine characters of "$$Long" and the terminator. With capacity 8,
  // "$$Path" gives a\/b\\c, seven characters; the escaped quote that comes next needs two more and
  // is left out whole.
  struct Case {
    std::string text;
    WORD capacity;
    WORD kind;
    bool plain;
    std::string want;
  } cases[] = {
      {"Dear $$Name,", 200, kJson, false, "Dear Ann,"},
      {"$$Pre!", 200, kJson, false, "a/b\\\"c!"},  // the prepared item wins, its quote escaped
      {"$$Pre!", 200, kHtml, false, "a/b\"c!"},      // no escape: as it stands
      {"[$$Path]", 200, kJson, false, "[a\\/b\\\\c\\\"d]"},
      {"[$$Path]", 200, kHtml, false, "[a/b\\c\"d]"},
      {"$$Tabbed", 200, kJson, false, "a\\\\tb"},
      {"$$List", 200, kJson, false, "one;two"},
      {"end $$", 200, kJson, false, "end $$"},
      {"x $$Missing y", 200, kJson, false, "x  y"},
      {"$$Name$$Name", 200, kJson, false, "AnnAnn"},
      {"$$Long", 10, kJson, false, "012345678"},     // cut to the capacity
      {"$$Path", 8, kJson, false, "a\\/b\\\\c"},      // never half an escape
      {"abcde$$", 6, kJson, false, "abcde$$"},       // already at the capacity
      {long_name, 200, kJson, false, std::string(9, 'N')},  // 63 characters name the item
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The eight extra bytes also hold input that is longer than the capacity, such as "abcde$$"
    // with 6.
    std::vector<char> text(c.capacity + 8, '#');
    std::snprintf(text.data(), text.size(), "%s", c.text.c_str());
    const WORD n = ResolveItemReferences(session_.get(), note_, text.data(), c.capacity, c.kind, c.plain, 0);
    EXPECT_EQ(std::string(text.data()), c.want);
    EXPECT_EQ(n, c.want.size());
    // Checked only for input shorter than the capacity, since longer input has already overwritten
    // this byte before the call.
    if (c.text.size() < c.capacity) EXPECT_EQ(text[c.capacity], '#');  // nothing past the buffer
  }
  char none[] = "$$Name";
  // Without a note nothing can be looked up, and the length of the text as it stands, 6, comes
  // back. A null text gives 0.
  EXPECT_EQ(ResolveItemReferences(session_.get(), 0, none, 200, kJson, false, 0), 6);
  EXPECT_EQ(ResolveItemReferences(session_.get(), note_, nullptr, 200, kJson, false, 0), 0);
}

// Values leave in the output's character set: stored text translated into
// UTF-8 characters (never cut inside one), escaped after translation; the
// prepared "$$" item escaped for the string it enters.
TEST_F(ExportSubstitutionTest, ValuesInTheOutputSet) {
  const WORD kUtf8 = CSET_UTF8;
  // Each Kanji character takes three bytes. Capacity 15 leaves 14: "Ann " takes four and three
  // characters nine, 13 in all, and a fourth would need 16. In the JSON case of "$$Quoted" the
  // control character is dropped, while the HTML case keeps it.
  struct Case {
    std::string text;
    WORD capacity;
    WORD kind;
    WORD charset;
    std::string want;
  } cases[] = {
      {"<$$Cyrillic>", 200, kJson, kUtf8, "<\xD0\x9F\xD1\x80\xD0\xB8 \\\"\xD0\xB2\xD0\xB5\xD1\x82\\\">"},
      {"<$$Cyrillic>", 200, kHtml, kUtf8, "<\xD0\x9F\xD1\x80\xD0\xB8 \"\xD0\xB2\xD0\xB5\xD1\x82\">"},
      {"$$Kanji", 200, kJson, kUtf8, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"$$Kanji", 9, kJson, kUtf8, "\xE6\x97\xA5\xE6\x9C\xAC"},   // eight bytes of room: two characters whole
      {"$$Kanji", 12, kJson, kUtf8, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"$$Name $$Kanji", 15, kJson, kUtf8, "Ann \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"$$Quoted", 200, kJson, kUtf8, "say \\\"\xCE\xB1\\\" \\\\ x"},
      {"$$Quoted", 200, kHtml, kUtf8, "say \"\xCE\xB1\" \\ \x01x"},
      {"$$Name", 200, kJson, kUtf8, "Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.capacity));
    std::vector<char> text(c.capacity + 8, '#');
    std::snprintf(text.data(), text.size(), "%s", c.text.c_str());
    // The last argument names the output's character set; the test above passes 0 there.
    const WORD n = ResolveItemReferences(session_.get(), note_, text.data(), c.capacity, c.kind, false, c.charset);
    EXPECT_EQ(std::string(text.data()), c.want);
    EXPECT_EQ(n, c.want.size());
    if (c.text.size() < c.capacity) EXPECT_EQ(text[c.capacity], '#');
  }
}

TEST_F(ExportSubstitutionTest, TheEscapeTable) {
  // With escape set, a tab becomes two backslashes and t, and a line break becomes <br>, or two
  // backslashes and n when plain is set too. The control characters 1, 8, 12 and 13 are dropped
  // and 11 stays. A zero byte counts as a line break, escaped or not. With literal alone, quotes
  // and backslashes are escaped but a slash is not. The byte 0xFF, which is not valid UTF-8,
  // passes unchanged.
  struct Case {
    std::string value;
    bool escape;
    bool plain;
    bool literal;
    std::string want;
  } cases[] = {
      {"a\tb\nc", true, false, false, "a\\\\tb<br>c"},
      {"a\tb\nc", true, true, false, "a\\\\tb\\\\nc"},
      {std::string("x\0y", 3), true, true, false, "x\\\\ny"},
      {"\x01\x08\x0c\x0d\x0bz", true, false, false, "\x0bz"},
      {"\"/\\", true, false, false, "\\\"\\/\\\\"},
      {"\"/\\", false, false, false, "\"/\\"},
      {"\"/\\", false, false, true, "\\\"/\\\\"},
      {std::string("x\0y", 3), false, false, false, "x\ny"},
      {"\xc3\xa9\xff", true, false, false, "\xc3\xa9\xff"},
  };
  char cut[8];
  // Whole units only: three quotes in five bytes give two of them.
  EXPECT_EQ(EscapeSubstitutedValue("\"\"\"", 3, true, false, false, cut, 5), 4u);
  for (const Case& c : cases) {
    char out[64];
    const DWORD n = EscapeSubstitutedValue(c.value.data(), static_cast<DWORD>(c.value.size()), c.escape, c.plain,
                                           c.literal, out, sizeof out);
    // Built from the returned count, so the check does not depend on a terminator.
    EXPECT_EQ(std::string(out, n), c.want) << c.value;
  }
}

// @ChunkStr leaves a quoted literal and @ChunkNum a bare number; the names match in any case. An
// unknown property gives an empty literal, which keeps the formula around it well formed.
TEST_F(ExportSubstitutionTest, ChunkCalls) {
  // In the cut case of capacity 20, the opening quote, the escaped text up to @Do and the closing
  // quote make 19 characters, plus the terminator. Room for the closing quote is kept back, since
  // an open literal would swallow the rest of the formula. A name is read up to 63 characters, so
  // of 70 letters seven and the bracket are left behind the empty literal.
  struct Case {
    int paragraph;
    std::string text;
    WORD capacity;
    WORD kind;
    std::string want;
  } cases[] = {
      {1, "@ChunkNum(TextLen)", 200, kJson, "5"},
      {1, "@chunkstr(Text) + \"!\"", 200, kJson, "\"Hello\" + \"!\""},
      {1, "@ChunkStr(NoSuchProperty)", 200, kJson, "\"\""},
      {1, "@ChunkStr()x", 200, kJson, "@ChunkStr()x"},        // no name: left as it is
      {1, "@ChunkStr(Text", 200, kJson, "@ChunkStr(Text"},    // no end: left as it is
      {1, "@ChunkStr(", 200, kJson, "@ChunkStr("},
      {2, "@ChunkStr(Text)", 20, kJson, "\"say \\\"hi\\\" \\\\ @Do\""},  // cut, both quotes kept
      {1, "@ChunkNum(TextLen)@ChunkNum(TextLen)", 200, kJson, "55"},
      {2, "@ChunkStr(Text)", 200, kJson, "\"say \\\"hi\\\" \\\\ @Do(\\\"x\\\"); a\\/b\""},
      {2, "@ChunkStr(Text)", 200, kHtml, "\"say \\\"hi\\\" \\\\ @Do(\\\"x\\\"); a/b\""},
      {4, "@ChunkStr(Text)", 200, kHtml, "\"\\\\\""},
      {1, "@ChunkStr(" + std::string(70, 'T') + ")", 200, kJson, "\"\"" + std::string(7, 'T') + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VexilRTChunk* chunk = Paragraph(c.paragraph);
    ASSERT_NE(chunk, nullptr);
    std::vector<char> text(c.capacity + 8, '#');
    std::snprintf(text.data(), text.size(), "%s", c.text.c_str());
    const WORD n = ResolveChunkFunctions(session_.get(), chunk, note_, text.data(), c.capacity, c.kind, false);
    EXPECT_EQ(std::string(text.data()), c.want);
    EXPECT_EQ(n, c.want.size());
    EXPECT_EQ(text[c.capacity], '#');
  }
  char unchanged[] = "@ChunkStr(Text)";
  // Without a note the text stays untouched and its own length, 15, is returned.
  EXPECT_EQ(ResolveChunkFunctions(session_.get(), Paragraph(1), 0, unchanged, 200, kJson, false), 15);
  EXPECT_STREQ(unchanged, "@ChunkStr(Text)");
}

// Whatever a paragraph holds, the formula "@ChunkStr(Text)" gives it back:
// the value is one string literal.
TEST_F(ExportSubstitutionTest, AChunkTextStaysOneStringLiteral) {
  for (int p = 1; p <= 4; ++p) {
    SCOPED_TRACE(p);
    char text[512] = "@ChunkStr(Text)";
    // The HTML kind, so the slash in the second paragraph enters the formula without a backslash.
    ResolveChunkFunctions(session_.get(), Paragraph(p), note_, text, sizeof text, kHtml, false);
    char result[512] = "";
    WORD type = 0;
    ASSERT_EQ(EvaluateFormulaText(session_.get(), note_, text, static_cast<WORD>(std::strlen(text)), 0, &type, result,
                                  sizeof result, 0, 0, 0),
              NOERROR)
        << text;
    EXPECT_EQ(std::string(result), kPlainParagraphs[p - 1]);
  }
}

// The calls of every paragraph's chunk over texts, capacities and kinds
// give what a small Python model of the substitution gives.
TEST_F(ExportSubstitutionTest, ChunkCallsFollowTheModel) {
  // These texts cover calls in the middle of other text, names in any case, a missing bracket, an
  // empty name, several calls in a row, an unknown property and a name of 64 letters, one more
  // than is read.
  const std::string texts[] = {
      "@ChunkStr(Text)",
      "x @chunkstr(Text) y @ChunkNum(TextLen) z",
      "@ChunkStr(Text",
      "@ChunkStr()@ChunkNum(TextLen)",
      "@ChunkNum(TextLen)@ChunkStr(Nope)@CHUNKSTR(Text)",
      std::string(20, 'A') + "@ChunkStr(Text)" + std::string(5, 'B'),
      "@ChunkStr(" + std::string(64, 'T') + ")",
  };
  // 12 is shorter than every one of the texts, so there the input starts out beyond its capacity;
  // 200 leaves room to spare.
  const WORD capacities[] = {12, 19, 26, 40, 200};
  // Case i and result i belong together, so both lists must grow in the same loop. Four
  // paragraphs, seven texts, five capacities, two kinds and two plain settings make 560 cases, all
  // sent to Python in one run.
  json cases = json::array();
  std::vector<std::string> results;
  for (int p = 1; p <= 4; ++p) {
    VexilRTChunk* chunk = Paragraph(p);
    char value[256] = "";
    // Read straight from the chunk, so the model gets the raw property values and not ones that
    // already went through the substitution.
    chunk->GetPropertyText("Text", value, 200);
    const double length = chunk->GetPropertyNumber("TextLen");
    for (const std::string& text : texts)
      for (WORD capacity : capacities)
        for (WORD kind : {kJson, kHtml})
          for (bool plain : {false, true}) {
            // As large as the capacity or the whole input with its terminator, whichever is more,
            // because the input may exceed the capacity.
            std::vector<char> buffer(std::max<size_t>(capacity, text.size() + 1) + 8, '#');
            std::snprintf(buffer.data(), buffer.size(), "%s", text.c_str());
            ResolveChunkFunctions(session_.get(), chunk, note_, buffer.data(), capacity, kind, plain);
            results.push_back(buffer.data());
            cases.push_back({{"text", text},
                             {"capacity", capacity},
                             {"escape", kind == kJson},
                             {"plain", plain},
                             {"texts", {{"Text", value}}},
                             {"numbers", {{"TextLen", length}}}});
          }
  }
  const std::string file = data_.File("model.json");
  testing::WriteFile(file, cases.dump());
  const testing::ProgramRun r = testing::RunProgram(
      testing::Python(), {std::string(QV_SOURCE_DIR) + "/tests/collection/substitution_model.py", file});
  ASSERT_EQ(r.code, 0) << r.err;
  const json model = json::parse(r.out);
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(model.size(), results.size());
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], model[i].get<std::string>()) << cases[i].dump();
}

// The result is 1 only when the formula gives a true number. An empty or null formula selects the
// chunk, while a text result or a formula that does not compile rejects it.
TEST_F(ExportSubstitutionTest, ChunkSelection) {
  // The third paragraph contains @True as text. Compared with "x" it must give 0, which shows that
  // the @True inside the value was not run; @Contains then finds it as plain text.
  struct Case {
    int paragraph;
    const char* formula;
    int want;
  } cases[] = {
      {1, "", 1},
      {1, nullptr, 1},
      {1, "@ChunkStr(NoSuchProperty)", 0},  // a text, not a number
      {1, "@ChunkStr(Text) = \"Hello\"", 1},
      {1, "@ChunkStr(Text) = \"World\"", 0},
      {1, "@ChunkNum(TextLen) > 3", 1},
      {1, "@ChunkNum(TextLen) > 30", 0},
      {1, "1 +", 0},  // does not compile
      {3, "@ChunkStr(Text) = \"x\"", 0},
      {3, "@Contains(@ChunkStr(Text); \"@True\")", 1},
      {2, "@Contains(@ChunkStr(Text); \"@Do\")", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula != nullptr ? c.formula : "(null)");
    EXPECT_EQ(ResolveChunkFunctionsInFormula(session_.get(), Paragraph(c.paragraph), note_, c.formula, kJson, false),
              c.want);
  }
  // Without a chunk or a note nothing is selected, even by the formula "1".
  EXPECT_EQ(ResolveChunkFunctionsInFormula(session_.get(), nullptr, note_, "1", kJson, false), 0);
  EXPECT_EQ(ResolveChunkFunctionsInFormula(session_.get(), Paragraph(1), 0, "1", kJson, false), 0);
}

// A name found in the note is flagged as looked up, and as rich text if the item is that. Missing
// and empty names keep no flag. The second "Body" already carries the flag and is passed over, so
// it does not gain the rich text mark.
TEST_F(ExportSubstitutionTest, RichTextItemsAreMarkedOnce) {
  auto owned = std::make_unique<ItemListTables>();
  ItemListTables& tables = *owned;
  const char* names[] = {"Missing", "Body", "Name", "", "Body"};
  for (const char* n : names) {
    ItemListEntry& e = tables.Main.entries[tables.Main.count++];
    // The entries only borrow these string literals, hence the cast.
    e.source = const_cast<char*>(n);
  }
  tables.Main.entries[4].flags = kEntryLookedUp;  // typed by an earlier document
  EXPECT_EQ(MarkRichTextListItems(note_, &tables), 0);
  EXPECT_EQ(tables.Main.entries[0].flags, 0u);
  EXPECT_EQ(tables.Main.entries[1].flags, kEntryLookedUp | kEntryRichText);
  EXPECT_EQ(tables.Main.entries[2].flags, kEntryLookedUp);
  EXPECT_EQ(tables.Main.entries[3].flags, 0u);
  EXPECT_EQ(tables.Main.entries[4].flags, kEntryLookedUp);
  // Has to happen before the tables are destroyed, so that they do not treat the borrowed literals
  // as memory of their own.
  for (ItemListEntry& e : tables.Main.entries) e.source = nullptr;  // not the tables' own
}

}  // namespace
}  // namespace qv::collection_test
