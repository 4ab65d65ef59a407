// What an import context makes and frees: its defaults, the table levels
// made when a table first reaches them, everything it owns given back with
// it (the sanitizer's leak check at exit watches), the cleaner's option
// words put back between imports, and the design-note lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/tracked.h"
#include "htmlimport/import_test_support.h"
#include "platform/cset.h"
#include "platform/design.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "session/xmlprops.h"
#include "support/testing.h"

namespace qv {
namespace {

using testing::ImportRun;

TEST(ImportContextTest, DefaultsOfANewImport) {
  ImportRun r;
  ASSERT_NE(r.get(), nullptr);
  EXPECT_EQ(r->session, &r.session());
  EXPECT_EQ(r->documentCharset, CSET_UTF8);
  EXPECT_EQ(r->basePtSize, 10);
  // The point sizes of the seven HTML font sizes, smallest first.
  const BYTE sizes[7] = {8, 10, 12, 14, 18, 24, 32};
  EXPECT_EQ(std::memcmp(r->htmlSizes, sizes, 7), 0);
  EXPECT_EQ(r->queueHead, nullptr);
  EXPECT_EQ(r->queueCursor, nullptr);
  for (const ImportTableState* level : r->tableStack) EXPECT_EQ(level, nullptr);
  EXPECT_LT(sizeof(HTMLImport), 8192u) << "the table levels are not part of the record";
}

// Levels count from 1 up to and including kImportTableLevels. Index 0, anything above the top and
// a null import give null instead of a level.
TEST(ImportContextTest, TableLevelsAreMadeWhenFirstReached) {
  ImportRun r;
  EXPECT_EQ(ImportTableLevel(r.get(), 0), nullptr);
  EXPECT_EQ(ImportTableLevel(r.get(), kImportTableLevels + 1), nullptr);
  EXPECT_EQ(ImportTableLevel(nullptr, 1), nullptr);
  ImportTableState* one = ImportTableLevel(r.get(), 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(r->tableStack[1], one);
  EXPECT_EQ(r->tableStack[2], nullptr);
  // The far corner of the grid is zero, so a new level arrives cleared.
  EXPECT_EQ(one->cellFlags[kTableGridRows - 1][kTableGridColumns - 1], 0);
  EXPECT_EQ(one->columnSpans[0][0], 0);
  // Leaves a mark in the level before it is asked for again; the second call must return this same
  // block, not a new one.
  one->rowSpans[255][63] = 7;
  EXPECT_EQ(ImportTableLevel(r.get(), 1), one) << "made once";
  // The top level can be reached without making the ones in between first.
  ImportTableState* ten = ImportTableLevel(r.get(), kImportTableLevels);
  ASSERT_NE(ten, nullptr);
  EXPECT_NE(ten, one);
}

// Fills the import from several sides, with a cleaned page, a text run, a begin record, a table
// level, option texts and style rules, and then expects one call to free them all.
TEST(ImportContextTest, FreeingGivesBackWhatTheImportHolds) {
  LSXLsiSession session;
  DWORD blocks = 0, bytes = 0, in_use_before = 0, bytes_in_use = 0;
  // Taken before the import is made, so the import record itself is part of what must be given
  // back.
  VexilMemoryStats(&session, &blocks, &bytes, &in_use_before, &bytes_in_use);
  HTMLImport* import = NewHtmlImport(&session);
  ASSERT_NE(import, nullptr);
  ASSERT_EQ(CleanHTMLText("<p style='x'>text</p>", 0, "", nullptr, import, nullptr), 0);
  ASSERT_EQ(AppendTextRun("abc", 3, nullptr, import), 0);
  ASSERT_EQ(AddImportBeginRecord(153, 1, import), 0);
  ASSERT_NE(ImportTableLevel(import, 3), nullptr);
  import->blankAltString = QV_STRDUP(&session, "blank", 0);
  import->localResourcePrefix = QV_STRDUP(&session, "prefix", 0);
  import->resourceDbPath = QV_STRDUP(&session, "db.nsf", 0);
  import->paperColorRecord = QV_STRDUP(&session, "colour", 0);
  import->styleRules = new StyleSheet;
  import->styleRules->elementRules = new StyleRule;
  import->styleRules->elementRules->declarationText = new char[4]{'a', ':', 'b', '\0'};
  FreeHtmlImport(import);
  DWORD in_use_after = 0;
  VexilMemoryStats(&session, &blocks, &bytes, &in_use_after, &bytes_in_use);
  // The number of blocks in use is compared, so even one small text left behind fails the test.
  EXPECT_EQ(in_use_after, in_use_before);
  // A null import is accepted, so callers may free without asking first.
  FreeHtmlImport(nullptr);
}

// The cleaner's options are global and outlast the import that set them. Without the release, the
// words of one page would shape the next.
TEST(ImportContextTest, CleanerOptionWordsStartAfreshAfterRelease) {
  ImportRun r;
  ASSERT_EQ(r.Clean("<p>x</p>", "indent upper numeric slides raw Wrap=12 CharEncoding=latin1"), 0);
  EXPECT_EQ(CleanerOptions.indent, 1);
  EXPECT_EQ(CleanerOptions.numericEntities, 1);
  EXPECT_EQ(CleanerOptions.wrap, 12);
  ReleaseCleanerTables();
  const HtmlCleanerOptions fresh;
  // The whole record is compared, so an option added later is covered without being named here.
  EXPECT_EQ(std::memcmp(&CleanerOptions, &fresh, sizeof fresh), 0);
  // The next cleaning runs as a first one.
  ImportRun next;
  ASSERT_EQ(next.Clean("<p>y</p>"), 0);
  EXPECT_EQ(CleanerOptions.indent, 0);
  EXPECT_EQ(CleanerOptions.numericEntities, 0);
}

class DesignNoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("design.nsf", "Design", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("design.nsf", &db_), NOERROR);
  }
  void TearDown() override {
    // TearDown runs even when SetUp has failed, so the handle may still be null.
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  // Saves a form note and returns its id, which is read after the update and before the note is
  // closed.
  NOTEID MakeForm(const char* title, const char* flags) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &note), NOERROR);
    const WORD note_class = NOTE_CLASS_FORM;
    NoteSetInfo(note, _NOTE_CLASS, &note_class);
    ItemSetText(note, "$TITLE", title, static_cast<WORD>(std::strlen(title)));
    ItemSetText(note, "$Flags", flags, static_cast<WORD>(std::strlen(flags)));
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    NoteClose(note);
    return id;
  }
  testing::TempDataDir data_;
  DBHANDLE db_ = NULLHANDLE;
};

TEST_F(DesignNoteTest, FoundByNameWhenItsFlagsHoldGAndK) {
  LSXLsiSession session;
  // The title holds the name and, after the bar, an alias; g and K stand among other flags. The
  // two forms below hold one of the letters each and must not be found.
  const NOTEID both = MakeForm("Header|hdr", "34gK");
  MakeForm("Only g", "g");
  MakeForm("Only K", "K");
  NOTEID id = 0;
  EXPECT_EQ(FindDesignNoteByName(&session, db_, "Header", &id), 1);
  EXPECT_EQ(id, both);
  // Cleared so that the second lookup has to set the id itself.
  id = 0;
  EXPECT_EQ(FindDesignNoteByName(&session, db_, "HDR", &id), 1) << "by alias, any case";
  EXPECT_EQ(id, both);
  // The id is optional: a null pointer only asks whether the note exists.
  EXPECT_EQ(FindDesignNoteByName(&session, db_, "Header", nullptr), 1);
  EXPECT_EQ(FindDesignNoteByName(&session, db_, "Only g", &id), 0);
  EXPECT_EQ(FindDesignNoteByName(&session, db_, "Only K", &id), 0);
  EXPECT_EQ(FindDesignNoteByName(&session, db_, "Missing", &id), 0);
  EXPECT_EQ(FindDesignNoteByName(&session, db_, nullptr, &id), 0);
}

}  // namespace
}  // namespace qv
