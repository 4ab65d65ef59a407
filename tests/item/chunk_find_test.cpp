// The text-run and named-element finders of a chunk, over bodies written
// in the readable record form and over the corpus's embedded_view layers.
#include <filesystem>
#include <string>
#include <vector>

#include "builders/chunkdef.h"
#include "item/chunk_find.h"
#include "item_test_support.h"
#include "options/fontspec.h"
#include "platform/cdtext.h"
#include "records/rtitemstate.h"
#include "records/rtnotes.h"

namespace qv::item_test {
namespace {

// Runs the two finders over a chunk built from record bytes. Text turns the readable records into
// bytes and passes them to Body, which stores them in a new note, connects an item to it and
// leaves that item's default chunk in chunk_. The tests then call the finders on chunk_. A test
// calls Text or Body once at most, because the fixture holds a single note and item and TearDown
// releases just those.
class ChunkFind : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    ASSERT_EQ(DbCreate("find.nsf", "Find", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("find.nsf", &db_), NOERROR);
  }
  // Goes from the inside out: the item is connected to the note, and the note belongs to the
  // database. A test that skips before Body leaves item_ null, which delete accepts, and note_ at
  // NULLHANDLE, which is tested for.
  void TearDown() override {
    delete item_;
    if (note_ != NULLHANDLE) NoteClose(note_);
    DbClose(db_);
    ItemTest::TearDown();
  }
  // A note whose Body holds the records (stored bytes), loaded into an item
  // and a chunk on it.
  void Body(const std::string& stored) {
    // The ASSERT macros return from the enclosing function, so this helper has to be void and
    // hands its results over through note_, item_ and chunk_.
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, stored.data(),
                         static_cast<DWORD>(stored.size())),
              NOERROR);
    item_ = new VexilRTItem(session_.get());
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);
    // Connecting may already have loaded the records; they are loaded here only if it did not, so
    // an existing list is not replaced.
    if (item_->state->loadedRecords == nullptr)
      item_->state->loadedRecords = LoadItemRecords(item_, nullptr, 0, 0, nullptr, nullptr);
    ASSERT_NE(item_->state->loadedRecords, nullptr);
    chunk_ = item_->defaultChunk;
    ASSERT_NE(chunk_, nullptr);
  }
  void Text(const std::string& cd_text) {
    std::vector<BYTE> bytes;
    std::string error;
    ASSERT_EQ(CdTextToRecords(cd_text, &bytes, &error), NOERROR) << error;
    Body(std::string(bytes.begin(), bytes.end()));
  }

  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
  VexilRTItem* item_ = nullptr;
  VexilRTChunk* chunk_ = nullptr;
};

// Record numbers: 1 definition, 2 reference, 3 "Hello world" (run 1), 4
// paragraph, 5 BEGIN (run 2) with 6 "Red text" and 7 its red colour, 8 END,
// 9 "end" (run 3), 10 "" (run 4), 11 a bold text effect, 12 "bold word"
// (run 5).
constexpr const char* kRuns =
    "PABDEFINITION PABID=1\n"
    "PABREFERENCE PABID=1\n"
    "TEXT FontID=0x0A000001 \"Hello world\"\n"
    "PARAGRAPH\n"
    "BEGIN Signature=65413\n"
    "TEXT FontID=0x0A000001 \"Red text\"\n"
    "COLOR Color.Flags=1 Color.Component1=255\n"
    "END Signature=65413\n"
    "TEXT FontID=0x0A000001 \"end\"\n"
    "TEXT FontID=0x0A000001\n"
    "TEXTEFFECT FontEffectID=0x0A000101\n"
    "TEXT FontID=0x0A000001 \"bold word\"\n";

// The finder returns the number of the matching text run, or 0 for none. Runs count from the start
// of the chunk, not of the range: records 5 to 9 searched for "e" give run 2.
TEST_F(ChunkFind, TextRuns) {
  Text(kRuns);
  struct Case {
    const char* what;
    // 1 searches the records from first to last, both included; 0 searches the records after last.
    int within;
    // Record numbers count from 1, and a 0 in either gives no match.
    DWORD first, last;
    const char* search;
    // 1 compares the whole run, 2 its start, 3 its end, and 4 looks anywhere in it. The rows with
    // 0 and 7 ignore the text and go by style alone.
    WORD mode;
    const char* font;  // null: any style
    int run;
  };
  // The last two rows show that a run's style is more than its own FontID, which is the same in
  // each TEXT record: run 5 is bold through the text effect before it, and run 2 is red through
  // the colour record after it.
  const Case cases[] = {
      {"contains", 1, 1, 99, "world", 4, nullptr, 1},
      {"whole", 1, 1, 99, "Hello world", 1, nullptr, 1},
      {"whole, a part only", 1, 1, 99, "Hello", 1, nullptr, 0},
      {"starts", 1, 1, 99, "Red", 2, nullptr, 2},
      {"ends", 1, 1, 99, "text", 3, nullptr, 2},
      {"ends, empty: only empty runs", 1, 1, 99, "", 3, nullptr, 4},
      {"whole, empty: only empty runs", 1, 1, 99, "", 1, nullptr, 4},
      {"starts, empty: any", 1, 1, 99, "", 2, nullptr, 1},
      {"contains, empty: any", 1, 1, 99, "", 4, nullptr, 1},
      {"style alone", 1, 1, 99, "zzz", 0, nullptr, 1},
      {"mode above 4: style alone", 1, 1, 99, "zzz", 7, nullptr, 1},
      {"not found", 1, 1, 99, "absent", 4, nullptr, 0},
      {"within a range", 1, 5, 9, "e", 4, nullptr, 2},
      {"within a range, past its end", 1, 5, 8, "end", 1, nullptr, 0},
      {"after the range", 0, 1, 9, "word", 4, nullptr, 5},
      {"after the range, before it", 0, 4, 9, "world", 4, nullptr, 0},
      {"first 0", 1, 0, 99, "world", 4, nullptr, 0},
      {"last 0", 1, 1, 0, "world", 4, nullptr, 0},
      {"the text effect's font", 1, 1, 99, "", 0, "Bold", 5},
      {"the run's colour", 1, 1, 99, "", 0, "RED", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RTFontSpec spec;
    // The spec is declared inside the loop, so no setting carries over from one row to the next.
    // Rows without a font pass null for both arrays.
    if (c.font != nullptr) ASSERT_EQ(ParseFontSpec(c.font, nullptr, nullptr, &spec), NOERROR);
    const std::string search = c.search;
    EXPECT_EQ(FindTextChunkInternal(chunk_, c.within, c.first, c.last, search.c_str(),
                                    static_cast<WORD>(search.size()), c.mode,
                                    c.font ? &spec.font[0] : nullptr,
                                    c.font ? &spec.given[0] : nullptr),
              c.run);
  }
  // The chunk's case option.
  chunk_->caseSensitive = 1;
  // Lower-case "hello" starts run 1 only when case is ignored, so the same call gives 0 and then
  // 1. The rows above use the exact case of the body and do not depend on this option.
  EXPECT_EQ(FindTextChunkInternal(chunk_, 1, 1, 99, "hello", 5, 2, nullptr, nullptr), 0);
  chunk_->caseSensitive = 0;
  EXPECT_EQ(FindTextChunkInternal(chunk_, 1, 1, 99, "hello", 5, 2, nullptr, nullptr), 1);
}

// The result counts only elements of the type asked for: "Summary" is table 2 although two buttons
// and a layer stand before it.
TEST_F(ChunkFind, NamedElements) {
  // Some names end in a NUL and "Loose" does not; both kinds match a search text whose length
  // leaves the NUL out.
  Text("PABDEFINITION PABID=1\n"
       "BEGIN Signature=65531\n"                  // table 1
       "PRETABLEBEGIN Rows=1 Columns=1\n"
       "IDNAME Length=6 \"Totals\\x00\"\n"
       "END Signature=65531\n"
       "BEGIN Signature=65451\n"                  // button 1
       "BUTTON \"Send\\x00\"\n"
       "END Signature=65451\n"
       "BUTTON \"Loose\"\n"                       // button 2, outside a bracket
       "BEGIN Signature=108\n"                    // layer 1
       "LAYER\n"
       "IDNAME Length=5 \"Front\\x00\"\n"
       "IDNAME Length=6 \"Second\\x00\"\n"
       "END Signature=108\n"
       "BEGIN Signature=65531\n"                  // table 2
       "PRETABLEBEGIN Rows=1 Columns=1\n"
       "IDNAME Length=7 \"Summary\\x00\"\n"
       "END Signature=65531\n");
  struct Case {
    const char* what;
    WORD type;
    const char* search;
    WORD mode;
    DWORD first, last;
    int element;
  };
  // Table 2 begins at record 15, so the range 1 to 10 misses it. The section, field and popup rows
  // ask for types that the body does not hold.
  const Case cases[] = {
      {"table by its whole name", kTargetTable, "Summary", 1, 1, 99, 2},
      {"table, starts", kTargetTable, "Tot", 2, 1, 99, 1},
      {"button in a bracket", kTargetButton, "Send", 1, 1, 99, 1},
      {"button outside one", kTargetButton, "Loose", 1, 1, 99, 2},
      {"layer by its first id name", kTargetLayer, "Front", 1, 1, 99, 1},
      {"a layer's second id name is not its name", kTargetLayer, "Second", 1, 1, 99, 0},
      {"table out of range", kTargetTable, "Summary", 1, 1, 10, 0},
      {"section: 0", kTargetSection, "", 0, 1, 99, 0},
      {"field: 0", kTargetField, "", 0, 1, 99, 0},
      {"popup: 0", kTargetPopup, "", 0, 1, 99, 0},
      {"first 0", kTargetTable, "Summary", 1, 0, 99, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string search = c.search;
    EXPECT_EQ(FindNamedChunkInternal(chunk_, 1, c.first, c.last, search.c_str(),
                                     static_cast<WORD>(search.size()), c.mode, c.type),
              c.element);
  }
}

TEST_F(ChunkFind, CorpusLayers) {
  const std::string dir = testing::CorpusDir("notes-cd");
  if (dir.empty()) GTEST_SKIP() << "corpus not present";
  std::string body;
  // There is no break, so the last matching item wins.
  for (const testing::CorpusRichTextItem& i : testing::CorpusRichText())
    if (i.origin.find("embedded_view.xml:$Body") != std::string::npos) body = i.bytes;
  // An absent corpus skips the test, but a corpus without this item fails it.
  ASSERT_FALSE(body.empty());
  Body(body);
  // Here the number in a layer's name is also its position. The prefix "Layer_" fits several
  // layers and gives the first.
  EXPECT_EQ(FindNamedChunkInternal(chunk_, 1, 1, 0xFFFFFF, "Layer_2", 7, 1, kTargetLayer), 2);
  EXPECT_EQ(FindNamedChunkInternal(chunk_, 1, 1, 0xFFFFFF, "Layer_3", 7, 1, kTargetLayer), 3);
  EXPECT_EQ(FindNamedChunkInternal(chunk_, 1, 1, 0xFFFFFF, "Layer_", 6, 2, kTargetLayer), 1);
}

}  // namespace
}  // namespace qv::item_test
