// Views and folders made by `qvdb import` from tests/fixtures/views: the
// stored design passes the checks its readers make, `qvdb view` prints the
// views in order, and bad view keys are refused before the database is
// touched.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <string>
#include <vector>

namespace qv {
namespace {

using testing::ProgramRun;

// Imports views.json into a new v.nsf before each test and then examines the result from three
// sides. One test compares the text qvdb view prints, one opens the database in this process and
// decodes the stored design items byte by byte, and one feeds further imports that must fail. Q
// runs qvdb as a separate process, so what the tests see has gone through the database file.
class QvdbViews : public testing::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Q({"create", "v.nsf"}).code, 0);
    // The result is kept so that a failed import shows the program's own error text.
    ProgramRun r = Q({"import", "v.nsf", std::string(QV_FIXTURES) + "/views/views.json"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  ProgramRun Q(const std::vector<std::string>& args) { return testing::RunProgram(QVDB_BIN, args); }
};

TEST_F(QvdbViews, ViewPrintsTheFixtureViewsInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Output is compared byte for byte, so order, indentation and padding all count. Álvaro, apple,
  // Budget, Zebra shows that sorting ignores case and accents; plain byte order would put Budget
  // first and Álvaro last. Replies are indented two spaces per level. Note 0x10C has two
  // categories and is listed under both Finance and Travel, while 0x110 has none and stands under
  // an empty category that sorts first. In the descending priority column the same empty value
  // comes last, after 3, 2 and 1.
  const Case cases[] = {
      {{"view", "v.nsf", "bysubject"},
       "0x110      0000000000000002000000000000000D\n"
       "0x108      0000000000000002000000000000000B\n"
       "0x104      0000000000000002000000000000000A\n"
       "  0x114      0000000000000002000000000000000E\n"
       "    0x118      0000000000000002000000000000000F\n"
       "0x10C      0000000000000002000000000000000C\n"},
      {{"view", "v.nsf", "By Category", "--keys"},
       "category  \n"
       "  0x110      0000000000000002000000000000000D   | Álvaro's notes\n"
       "category  Finance\n"
       "  0x104      0000000000000002000000000000000A  Finance | Budget review\n"
       "  0x10C      0000000000000002000000000000000C  Finance, Travel | Zebra crossing\n"
       "category  Kitchen\n"
       "  0x108      0000000000000002000000000000000B  Kitchen | apple pie recipe\n"
       "category  Travel\n"
       "  0x10C      0000000000000002000000000000000C  Finance, Travel | Zebra crossing\n"},
      {{"view", "v.nsf", "By Priority", "--keys"},
       "0x10C      0000000000000002000000000000000C  3 | Zebra crossing | Memo\n"
       "0x104      0000000000000002000000000000000A  2 | Budget review | Memo\n"
       "0x108      0000000000000002000000000000000B  1 | apple pie recipe | Memo\n"
       "0x110      0000000000000002000000000000000D   | Álvaro's notes | Memo\n"},
      {{"view", "v.nsf", "Pinned"},
       "0x110      0000000000000002000000000000000D\n"
       "0x108      0000000000000002000000000000000B\n"},
  };
  for (const Case& c : cases) {
    // The third argument is the view name, so each case needs at least three arguments.
    SCOPED_TRACE(c.args[2]);
    ProgramRun r = Q(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  ProgramRun missing = Q({"view", "v.nsf", "No Such View"});
  EXPECT_NE(missing.code, 0);
  EXPECT_NE(missing.err.find("no view or folder 'No Such View'"), std::string::npos) << missing.err;
}

// What a reader of a view's column list checks: $ViewFormat of type 5, the
// header's version byte 1 and a second byte without the bits 0xF0, the
// column count of the table format, and the flags of each column.
TEST_F(QvdbViews, ImportedDesignPassesTheChecksOfItsReaders) {
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("v.nsf", &db), NOERROR);
  struct Column {
    WORD flags1;
    WORD flags2;
    const char* item;
    const char* title;
    const char* formula;
  };
  // A null selection marks the folder, which is checked for the absence of a formula instead.
  struct Case {
    const char* view;
    WORD table_flags;
    std::vector<Column> columns;
    const char* selection;
  };
  // Columns are listed in stored order, because they are compared by index. An empty formula
  // string stands for a column whose FormulaSize is 0.
  const Case cases[] = {
      {"By Subject",
       VIEW_TABLE_RESPONSES,
       {{VIEW_COLUMN_SORT, 0, "Subject", "Subject", ""},
        {VIEW_COLUMN_HIDDEN, 0, "Form", "Form", ""},
        {VIEW_COLUMN_RESPONSE_ONLY, 0, "", "Reply", "\"Re: \" + Subject"}},
       "SELECT Form = \"Memo\" | Form = \"Reply\""},
      {"By Category",
       0,
       {{VIEW_COLUMN_SORT | VIEW_COLUMN_CATEGORY, 0, "Categories", "Category", ""},
        {VIEW_COLUMN_SORT, 0, "Subject", "Subject", ""}},
       "SELECT Form = \"Memo\""},
      {"By Priority",
       0,
       {{VIEW_COLUMN_SORT | VIEW_COLUMN_DESCENDING, 0, "Priority", "Priority", ""},
        {VIEW_COLUMN_SORT, 0, "Subject", "Subject", ""},
        {0, VIEW_COLUMN2_ICON, "Form", "Icon", ""}},
       "SELECT Form = \"Memo\""},
      {"Pinned", 0, {{VIEW_COLUMN_SORT, 0, "Subject", "Subject", ""}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    NOTEID id = 0;
    ASSERT_EQ(DesignFindNote(db, c.view, NOTE_CLASS_VIEW, "-G40n^", &id), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "$ViewFormat", 0, &item, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, 5);
    // The item value starts with a two-byte type word, which is skipped here; length still counts
    // it.
    const char* base = static_cast<const char*>(MemLock(value)) + 2;
    const char* cursor = base;
    VIEW_FORMAT_HEADER header;
    ASSERT_EQ(CanonRead(&cursor, CANON_VIEW_FORMAT_HEADER, &header, 1), NOERROR);
    EXPECT_EQ(header.Version, 1);
    EXPECT_EQ(header.Type & 0xF0, 0);
    // The header is also the start of the table format, so the second read begins at the same
    // byte. Without the rewind this read and the ones after it would be off by the size of the
    // header.
    cursor = base;
    VIEW_TABLE_FORMAT table;
    ASSERT_EQ(CanonRead(&cursor, CANON_VIEW_TABLE_FORMAT, &table, 1), NOERROR);
    // The count must match before the loop below, which indexes c.columns by the stored number of
    // columns.
    ASSERT_EQ(table.Columns, c.columns.size());
    EXPECT_EQ(table.Flags, c.table_flags);
    std::vector<VIEW_COLUMN_FORMAT> formats(table.Columns);
    // The fixed-size formats of all columns come first, and CanonRead leaves the cursor at the
    // variable data behind them.
    ASSERT_EQ(CanonRead(&cursor, CANON_VIEW_COLUMN_FORMAT, formats.data(), table.Columns), NOERROR);
    for (size_t i = 0; i < formats.size(); ++i) {
      const VIEW_COLUMN_FORMAT& f = formats[i];
      EXPECT_EQ(f.Flags1, c.columns[i].flags1) << i;
      EXPECT_EQ(f.Flags2, c.columns[i].flags2) << i;
      // The variable data runs column by column as item name, title, formula and constant value.
      // The strings are cut by their sizes in the format, as no terminator separates them; each
      // size must be added to the cursor or the later columns are read from the wrong place.
      EXPECT_EQ(std::string(cursor, f.ItemNameSize), c.columns[i].item);
      cursor += f.ItemNameSize;
      EXPECT_EQ(std::string(cursor, f.TitleSize), c.columns[i].title);
      cursor += f.TitleSize;
      std::string formula;
      if (f.FormulaSize > 0) {
        DHANDLE text = NULLHANDLE;
        WORD text_length = 0;
        // The stored formula is compiled, so it is turned back into text to be compared. The text
        // comes in a memory handle that is copied, unlocked and freed here.
        ASSERT_EQ(FormulaToText(cursor, f.FormulaSize, &text, &text_length), NOERROR);
        formula.assign(static_cast<const char*>(MemLock(text)), text_length);
        MemUnlock(text);
        MemFree(text);
      }
      EXPECT_EQ(formula, c.columns[i].formula);
      // The constant value is not compared, but its bytes must be passed over to reach the next
      // column's name.
      cursor += f.FormulaSize + f.ConstantValueSize;
    }
    // The walk must end exactly at the end of the value, with no bytes left over. As base is
    // already past the type word, a length of 102 would put the end at base + 100.
    EXPECT_EQ(cursor, base + length - 2);
    // The cursor points into the locked block, so the lock is held until the last comparison is
    // done.
    MemUnlock(value);
    if (c.selection != nullptr) {
      ASSERT_EQ(NSFItemInfo(note, "$FORMULA", 0, &item, &type, &value, &length), NOERROR);
      EXPECT_EQ(type, TYPE_FORMULA);
      DHANDLE text = NULLHANDLE;
      WORD text_length = 0;
      // As with $ViewFormat, the compiled formula lies behind a type word, so the pointer moves up
      // by 2 and the length drops by 2.
      ASSERT_EQ(FormulaToText(static_cast<const char*>(MemLock(value)) + 2, static_cast<WORD>(length - 2),
                              &text, &text_length),
                NOERROR);
      EXPECT_EQ(std::string(static_cast<const char*>(MemLock(text)), text_length), c.selection);
      MemUnlock(text);
      MemFree(text);
      MemUnlock(value);
    } else {
      // The folder has no selection formula at all, and its flags must be exactly "F", with no
      // further letters.
      EXPECT_EQ(NSFItemInfo(note, "$FORMULA", 0, &item, &type, &value, &length), ERR_ITEM_NOT_FOUND);
      char flags[8];
      ItemGetText(note, "$Flags", flags, sizeof flags);
      EXPECT_STREQ(flags, "F");
    }
    NoteClose(note);
  }
  DbClose(db);
}

TEST_F(QvdbViews, BadViewKeysAreRefusedBeforeTheDatabaseIsTouched) {
  // This valid document is put first in every file, which makes the bad note notes[1] in the
  // messages. Its id is also the marker that shows whether anything was written.
  const std::string doc = R"({"class": "document", "unid": "0000000000000003000000000000000A", "items": []})";
  struct Case {
    const char* what;
    std::string note;
    const char* message;
  };
  // The messages are matched as substrings and name the path of the offending key, with indexes
  // counted from 0. The member case uses an id ending in B, while the file's only document ends in
  // A.
  const Case cases[] = {
      {"a folder with a selection",
       R"({"class": "folder", "title": "F", "view": {"selection": "SELECT @All"}})",
       "notes[1].view.selection: a folder holds the documents put into it"},
      {"a categorised second column",
       R"({"class": "view", "title": "V", "view": {"columns": [{"item": "a"}, {"item": "b", "categorized": true}]}})",
       "notes[1].view.columns[1].categorized: only the first column is categorised"},
      {"a formula that does not compile",
       R"({"class": "view", "title": "V", "view": {"columns": [{"formula": "Subject +"}]}})",
       "notes[1].view.columns[0].formula: the formula does not compile"},
      {"a folder whose flags lack F",
       R"({"class": "folder", "title": "F", "designFlags": "G"})",
       "notes[1].designFlags: a folder's flags hold \"F\""},
      {"members of a view",
       R"({"class": "view", "title": "V", "members": ["0000000000000003000000000000000A"]})",
       "notes[1].members: only a folder has members"},
      {"a member that is no document of the file",
       R"({"class": "folder", "title": "F", "members": ["0000000000000003000000000000000B"]})",
       "notes[1].members: 0000000000000003000000000000000B is not a document of this file"},
      {"a view key on a document",
       R"({"class": "document", "view": {}})",
       "notes[1].view: only a view or a folder has one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(data_.File("bad.json"), "{\"notes\": [" + doc + ", " + c.note + "]}");
    ProgramRun r = Q({"import", "v.nsf", data_.File("bad.json")});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // One listing after the loop covers all the cases, since each file carried the same document.
  // The fixture's printed ids have a 2 where this one has a 3, so they cannot match by accident.
  ProgramRun list = Q({"list", "v.nsf"});
  EXPECT_EQ(list.out.find("0000000000000003000000000000000A"), std::string::npos);  // nothing was added
}

}  // namespace
}  // namespace qv
