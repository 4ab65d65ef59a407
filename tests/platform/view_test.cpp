// Views and folders: the stored view design, the index of a collection
// (selection, order, categories, responses, folders, the design
// collection), reads buffer by buffer with their navigations and masks, and
// finding by key. The 20,000-document view is built once per suite.
#include "platform/nnotes.h"
#include "support/testing.h"
#include "view_fixture.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing::AddDocument;
using testing::AddView;
using testing::ColumnDef;
using testing::List;
using testing::Num;
using testing::ReadAll;
using testing::ReadEntry;
using testing::Txt;

// The indent is two spaces for each level, so an expected list shows the hierarchy directly. The
// text is not split: with several columns it still holds the tabs between them.
std::vector<std::string> Texts(const std::vector<ReadEntry>& entries) {
  std::vector<std::string> out;
  for (const ReadEntry& e : entries) out.push_back(std::string(2u * e.level, ' ') + e.text);
  return out;
}

bool IsZero(const UNID& u) {
  static const UNID zero{};
  return std::memcmp(&u, &zero, sizeof u) == 0;
}

class ViewTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("v.nsf", "views", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("v.nsf", &db_), NOERROR);
  }
  void TearDown() override {
    // Collections were opened on db_, so they are closed before it. This runs after a failed
    // assertion as well, which is why Open records each handle.
    for (HCOLLECTION h : open_) ViewCloseCollection(h);
    DbClose(db_);
  }
  HCOLLECTION Open(NOTEID view) {
    HCOLLECTION h = 0;
    EXPECT_EQ(ViewOpenCollection(db_, db_, view, 0, &h), NOERROR);
    if (h != 0) open_.push_back(h);
    return h;
  }
  // The first column's text of every entry, indented by level.
  std::vector<std::string> Listing(NOTEID view) { return Texts(ReadAll(Open(view))); }

  DBHANDLE db_ = NULLHANDLE;
  std::vector<HCOLLECTION> open_;
};

// ---------------------------------------------------------------------------
// The stored design.

TEST_F(ViewTest, ViewFormatIsReadBackWithTheCanonicalDescriptors) {
  // The column spec below only points at these compiled bytes, so the string has to live until
  // ViewFormatBuild has run.
  const std::string formula = testing::CompiledFormula("Subject + \"!\"");
  ViewColumnSpec columns[2];
  columns[0].Flags1 = VIEW_COLUMN_SORT | VIEW_COLUMN_CATEGORY;
  columns[0].DisplayWidth = 12;
  columns[0].FontID = 0x0A000102;
  columns[0].ItemName = "Categories";
  columns[0].Title = "Category";
  columns[1].Flags1 = VIEW_COLUMN_HIDDEN | VIEW_COLUMN_RESPONSE_ONLY;
  columns[1].Flags2 = VIEW_COLUMN2_ICON;
  columns[1].Formula = formula.data();
  columns[1].FormulaSize = static_cast<WORD>(formula.size());
  columns[1].Constant = "k";
  columns[1].ConstantSize = 1;
  DHANDLE h = NULLHANDLE;
  DWORD length = 0;
  ASSERT_EQ(ViewFormatBuild(VIEW_TABLE_RESPONSES, columns, 2, &h, &length), NOERROR);
  const char* base = static_cast<const char*>(MemLock(h));
  const char* cursor = base;

  // The header is the first field of the table format.
  const char* at_header = base;
  VIEW_FORMAT_HEADER header;
  ASSERT_EQ(CanonRead(&at_header, CANON_VIEW_FORMAT_HEADER, &header, 1), NOERROR);
  EXPECT_EQ(header.Version, 1);
  EXPECT_EQ(header.Type & 0xF0, 0);
  VIEW_TABLE_FORMAT table;
  // The header was read through a cursor of its own, so this read starts at the base again and
  // takes the header in as part of the table format.
  ASSERT_EQ(CanonRead(&cursor, CANON_VIEW_TABLE_FORMAT, &table, 1), NOERROR);
  EXPECT_EQ(table.Header.Version, VIEW_FORMAT_VERSION);
  EXPECT_EQ(table.Columns, 2);
  EXPECT_EQ(table.Flags, VIEW_TABLE_RESPONSES);
  VIEW_COLUMN_FORMAT f[2];
  // Both fixed column formats stand together before any name or title, so they are read in one
  // call. Their sizes are what leads through the variable part behind them.
  ASSERT_EQ(CanonRead(&cursor, CANON_VIEW_COLUMN_FORMAT, f, 2), NOERROR);
  EXPECT_EQ(f[0].Flags1, VIEW_COLUMN_SORT | VIEW_COLUMN_CATEGORY);
  EXPECT_EQ(f[0].DisplayWidth, 12);
  EXPECT_EQ(f[0].FontID, 0x0A000102u);
  EXPECT_EQ(f[0].ItemNameSize, 10);
  EXPECT_EQ(f[0].TitleSize, 8);
  EXPECT_EQ(f[0].FormulaSize, 0);
  // Just the two flags that were asked for are compared here, so other bits in Flags1 would not
  // fail the check.
  EXPECT_EQ(f[1].Flags1 & (VIEW_COLUMN_HIDDEN | VIEW_COLUMN_RESPONSE_ONLY),
            VIEW_COLUMN_HIDDEN | VIEW_COLUMN_RESPONSE_ONLY);
  // The column was given as an icon and has to come back marked as not being text.
  EXPECT_NE(f[1].Flags2 & VIEW_COLUMN2_NOT_TEXT, 0);
  EXPECT_EQ(f[1].FormulaSize, formula.size());
  // Per column: name, title, formula, constant, after all column formats.
  EXPECT_EQ(std::string(cursor, 18), "CategoriesCategory");
  cursor += 18;
  DHANDLE text = NULLHANDLE;
  WORD text_length = 0;
  // The stored formula is turned back into text to show that its compiled bytes came through whole
  // and start right after the 18 bytes of the first column's name and title.
  ASSERT_EQ(FormulaToText(cursor, f[1].FormulaSize, &text, &text_length), NOERROR);
  EXPECT_EQ(std::string(static_cast<const char*>(MemLock(text)), text_length), "Subject + \"!\"");
  MemUnlock(text);
  MemFree(text);
  cursor += f[1].FormulaSize;
  EXPECT_EQ(*cursor++, 'k');
  // Every byte is accounted for: the texts have no NUL or padding between or after them.
  EXPECT_EQ(cursor, base + length);
  MemUnlock(h);
  MemFree(h);

  // A count of 1 without an array is refused before anything is built.
  EXPECT_EQ(ViewFormatBuild(0, nullptr, 1, &h, &length), ERR_QV_BAD_ARGUMENT);
  // The two titles come to 80,000 bytes, more than a format may hold. After the refusal the handle
  // must be NULLHANDLE and not the freed one from above.
  const std::string huge(40000, 'x');
  ViewColumnSpec big[2];
  big[0].Title = huge.c_str();
  big[1].Title = huge.c_str();
  EXPECT_EQ(ViewFormatBuild(0, big, 2, &h, &length), ERR_QV_TOO_LARGE);
  EXPECT_EQ(h, NULLHANDLE);
}

TEST_F(ViewTest, NotesThatAreNoViewOrHoldADamagedFormatDoNotOpen) {
  const NOTEID doc = AddDocument(db_, {Txt("Subject", "x")});
  NOTEID damaged = AddView(db_, "Damaged", {{"Subject", VIEW_COLUMN_SORT}});
  {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db_, damaged, 0, &note), NOERROR);
    BLOCKID item, value;
    WORD type = 0;
    DWORD len = 0;
    ASSERT_EQ(NSFItemInfo(note, "$ViewFormat", 0, &item, &type, &value, &len), NOERROR);
    // The item value starts with its two-byte type word, so index 2 is the first byte of the
    // format itself. It is changed in place and the update below stores it.
    static_cast<BYTE*>(MemLock(value))[2] = 2;  // version byte
    MemUnlock(value);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  }
  struct Case {
    const char* what;
    NOTEID id;
    STATUS status;
  };
  const Case cases[] = {
      {"a document", doc, ERR_QV_BAD_ARGUMENT},
      {"a format of another version", damaged, ERR_QV_CORRUPT},
      {"no such note", 0x7FFC, ERR_QV_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // The handle starts at 9 so that the check for 0 shows that a failed open writes it.
    HCOLLECTION h = 9;
    EXPECT_EQ(ViewOpenCollection(db_, db_, c.id, 0, &h), c.status) << c.what;
    EXPECT_EQ(h, 0) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Order.

TEST_F(ViewTest, SortedColumnsGiveTheirOrder) {
  AddDocument(db_, {Txt("Subject", "banana"), Num("Priority", 2)});
  AddDocument(db_, {Txt("Subject", "Cherry"), Num("Priority", 1)});
  AddDocument(db_, {Txt("Subject", "apple"), Num("Priority", 2)});
  AddDocument(db_, {Txt("Subject", "Äpfel")});  // no priority: empty sorts first
  AddDocument(db_, {Txt("Subject", "apple"), Num("Priority", 10)});
  // Descending is a modifier and needs the sort flag beside it.
  const WORD up = VIEW_COLUMN_SORT, down = VIEW_COLUMN_SORT | VIEW_COLUMN_DESCENDING;
  struct Case {
    const char* what;
    std::vector<ColumnDef> columns;
    std::vector<std::string> order;  // the Subject column (the last)
  };
  // Äpfel stands before apple because accents do not count and f comes before p. Priority 10 after
  // 2 shows that numbers are compared as numbers, since as text 10 would come first. Equal entries
  // keep the order of their note ids, descending columns included.
  const Case cases[] = {
      {"text ascending, without regard to case or accents",
       {{"Subject", up}},
       {"Äpfel", "apple", "apple", "banana", "Cherry"}},
      {"text descending", {{"Subject", down}}, {"Cherry", "banana", "apple", "apple", "Äpfel"}},
      {"numbers ascending, then text",
       {{"Priority", up}, {"Subject", up}},
       {"Äpfel", "Cherry", "apple", "banana", "apple"}},
      {"numbers descending, then text",
       {{"Priority", down}, {"Subject", up}},
       {"apple", "apple", "banana", "Cherry", "Äpfel"}},
      {"no sorted column: note-id order", {{"Subject", 0}}, {"banana", "Cherry", "apple", "Äpfel", "apple"}},
  };
  for (const Case& c : cases) {
    std::vector<ColumnDef> columns = c.columns;
    const NOTEID view = AddView(db_, c.what, columns);
    std::vector<std::string> subjects;
    // Takes what follows the last tab, the Subject column. With a single column there is no tab:
    // rfind gives npos, adding 1 wraps it to 0, and the whole text is taken.
    for (const ReadEntry& e : ReadAll(Open(view))) subjects.push_back(e.text.substr(e.text.rfind('\t') + 1));
    EXPECT_EQ(subjects, c.order) << c.what;
  }
}

TEST_F(ViewTest, SelectionFormulaPicksTheDocumentsAndAnUpdateSeesNewOnes) {
  AddDocument(db_, {Txt("Form", "Memo"), Txt("Subject", "one")});
  AddDocument(db_, {Txt("Form", "Note"), Txt("Subject", "two")});
  const NOTEID view = AddView(db_, "Memos", {{"Subject", VIEW_COLUMN_SORT}}, 0, "SELECT Form = \"Memo\"");
  const HCOLLECTION h = Open(view);
  EXPECT_EQ(Texts(ReadAll(h)), (std::vector<std::string>{"one"}));
  AddDocument(db_, {Txt("Form", "Memo"), Txt("Subject", "three")});
  EXPECT_EQ(Texts(ReadAll(h)), (std::vector<std::string>{"one"}));  // the index as opened
  ASSERT_EQ(ViewUpdateCollection(h), NOERROR);
  EXPECT_EQ(Texts(ReadAll(h)), (std::vector<std::string>{"one", "three"}));
  // The open flags change nothing: the index is always built at open.
  HCOLLECTION flagged = 0;
  ASSERT_EQ(ViewOpenCollection(db_, db_, view, 4, &flagged), NOERROR);
  // This collection was not opened through Open, so it is recorded by hand for TearDown to close.
  open_.push_back(flagged);
  EXPECT_EQ(Texts(ReadAll(flagged)), (std::vector<std::string>{"one", "three"}));

  // A selection that cannot be evaluated fails the open: never an empty view.
  const NOTEID broken =
      AddView(db_, "Broken", {{"Subject", 0}}, 0, "SELECT @DbLookup(\"\":\"\"; \"x.nsf\"; \"v\"; \"k\"; 1) = \"a\"");
  HCOLLECTION none = 0;
  EXPECT_EQ(ViewOpenCollection(db_, db_, broken, 0, &none), ERR_QV_FORMULA_UNSUPPORTED);
  EXPECT_EQ(none, 0);
}

TEST_F(ViewTest, ColumnsComeFromFormulasItemsAndConstants) {
  AddDocument(db_, {Txt("Subject", "alpha"), List("Tags", {"x", "y"}), Num("Size", 2.5)});
  const NOTEID view =
      AddView(db_, "Mixed", {{"Subject", VIEW_COLUMN_SORT}, {"", 0, "Subject + \"!\""}, {"Tags"}, {"Size"}, {""}});
  // The last column has neither formula nor item: it shows nothing.
  const std::vector<ReadEntry> entries = ReadAll(Open(view));
  ASSERT_EQ(entries.size(), 1u);
  // Columns are joined by tabs and the entries of a list by a comma and a space. The fifth column
  // is empty but still has its tab, so the text ends in one.
  EXPECT_EQ(entries[0].text, "alpha\talpha!\tx, y\t2.5\t");
}

// ---------------------------------------------------------------------------
// Categories and responses.

TEST_F(ViewTest, CategorisedFirstColumnGivesCategoryEntries) {
  AddDocument(db_, {Txt("Subject", "Budget"), List("Cat", {"Finance"})});
  // A document with two categories is listed under both of them. The five documents therefore give
  // six document entries, and with four headings the listing has ten rows.
  const NOTEID both = AddDocument(db_, {Txt("Subject", "Trip costs"), List("Cat", {"Finance", "Travel"})});
  AddDocument(db_, {Txt("Subject", "Soup"), Txt("Cat", "Kitchen")});
  AddDocument(db_, {Txt("Subject", "Loose end")});
  AddDocument(db_, {Txt("Subject", "Taxes"), Txt("Cat", "finance")});
  const NOTEID view = AddView(db_, "By Category",
                              {{"Cat", VIEW_COLUMN_CATEGORY | VIEW_COLUMN_SORT}, {"Subject", VIEW_COLUMN_SORT}});
  const std::vector<ReadEntry> entries = ReadAll(Open(view));
  std::vector<std::string> shown;
  for (const ReadEntry& e : entries) shown.push_back(std::string(2u * e.level, ' ') + e.text);
  // The heading reads Finance although one member spells it finance. Each document row repeats its
  // own category value in full, so the trip shows both categories wherever it stands.
  EXPECT_EQ(shown, (std::vector<std::string>{"",                       // no category: empty first
                                             "  \tLoose end",          //
                                             "Finance",                //
                                             "  Finance\tBudget",      //
                                             "  finance\tTaxes",       // case does not part
                                             "  Finance, Travel\tTrip costs",
                                             "Kitchen",
                                             "  Kitchen\tSoup",
                                             "Travel",
                                             "  Finance, Travel\tTrip costs"}));
  std::vector<NOTEID> categories;
  for (const ReadEntry& e : entries) {
    if (e.level == 0) {
      // A category entry stands for no note: its id carries the VIEW_CATEGORY_ID bit, its
      // universal id is zero and its class is 0. Callers tell the two kinds of entry apart by that
      // bit.
      EXPECT_NE(e.id & VIEW_CATEGORY_ID, 0u);
      EXPECT_TRUE(IsZero(e.unid));
      EXPECT_EQ(e.note_class, 0);
      categories.push_back(e.id);
    } else {
      EXPECT_EQ(e.id & VIEW_CATEGORY_ID, 0u);
      EXPECT_FALSE(IsZero(e.unid));
      EXPECT_EQ(e.note_class, NOTE_CLASS_DOCUMENT);
    }
  }
  // unique finds equal neighbours only, so the ids are sorted first. Reaching the end means that
  // no two headings share an id.
  std::sort(categories.begin(), categories.end());
  EXPECT_EQ(std::unique(categories.begin(), categories.end()), categories.end());
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [&](const ReadEntry& e) { return e.id == both; }), 2);
}

class Thread : public ViewTest {
 protected:
  // Builds three threads and one stray response: Alpha with Alpha 1, Alpha 1 1 below that, and
  // Alpha 2; Beta with Beta 1; Gamma alone; and Orphan. Parents are saved before their responses,
  // because a response stores the universal id that saving the parent gave back.
  void SetUp() override {
    ViewTest::SetUp();
    alpha_ = AddDocument(db_, {Txt("Subject", "Alpha")}, nullptr, &alpha_unid_);
    UNID r1, gone;
    AddDocument(db_, {Txt("Subject", "Alpha 1")}, &alpha_unid_, &r1);
    AddDocument(db_, {Txt("Subject", "Alpha 1 1")}, &r1);
    AddDocument(db_, {Txt("Subject", "Alpha 2")}, &alpha_unid_);
    UNID beta_unid;
    beta_ = AddDocument(db_, {Txt("Subject", "Beta")}, nullptr, &beta_unid);
    AddDocument(db_, {Txt("Subject", "Beta 1")}, &beta_unid);
    AddDocument(db_, {Txt("Subject", "Gamma")});
    gone = alpha_unid_;
    // Flipping some bits of a real id gives one that is sure to differ from Alpha's.
    gone.Note.Innards[0] ^= 0x5A5A;  // the parent of an orphan is in no view
    AddDocument(db_, {Txt("Subject", "Orphan")}, &gone);
    view_ = AddView(db_, "Threads", {{"Subject", VIEW_COLUMN_SORT}}, VIEW_TABLE_RESPONSES);
  }
  // The thread read: the root's index among the note ids read from the
  // start, the root alone, then its descendants with VIEW_NAV_NEXT_IN_THREAD,
  // count entries a read.
  std::vector<std::string> ReadThread(HCOLLECTION h, NOTEID root, DWORD count) {
    // Runs in three stages on two positions. pos walks the whole view to count the entries before
    // the root, at is then placed on the root with that count, and the thread is read onward from
    // at.
    COLLECTIONPOSITION pos;
    pos.Tumbler[0] = 1;
    DWORD index = 0;
    bool found = false;
    WORD signal = 0;
    // The first read starts on the current entry without a skip. Every later one skips 1, because
    // pos is left on the last entry already seen.
    for (WORD skip = VIEW_NAV_CURRENT; !found; skip = VIEW_NAV_NEXT) {
      DHANDLE buffer = NULLHANDLE;
      DWORD returned = 0;
      EXPECT_EQ(ViewReadEntries(h, &pos, skip, skip == VIEW_NAV_NEXT ? 1 : 0, VIEW_NAV_NEXT, 0xFFFFFFFF,
                                VIEW_READ_NOTEID, &buffer, nullptr, nullptr, &returned, &signal),
                NOERROR);
      if (buffer == NULLHANDLE) break;
      const auto* ids = static_cast<const NOTEID*>(MemLock(buffer));
      // The step of the loop also runs after the match, so index ends one past the root and is
      // taken back by one below. Beta is the fifth entry: the loop leaves 5, and the correction
      // makes it 4.
      for (DWORD i = 0; i < returned && !found; ++i, ++index)
        if ((ids[i] & VIEW_CATEGORY_ID) == 0 && ids[i] == root) found = true;
      MemUnlock(buffer);
      MemFree(buffer);
      if (!(signal & VIEW_SIGNAL_MORE)) break;
    }
    EXPECT_TRUE(found);
    --index;
    COLLECTIONPOSITION at;
    at.Tumbler[0] = 1;
    DHANDLE buffer = NULLHANDLE;
    DWORD returned = 0;
    // Skipping index entries from the first lands on the root: 0 for Alpha, 4 for Beta. Reading
    // one entry leaves at on it, which is where the thread read has to start.
    EXPECT_EQ(ViewReadEntries(h, &at, VIEW_NAV_NEXT, index, VIEW_NAV_NEXT, 1, VIEW_READ_NOTEID, &buffer,
                              nullptr, nullptr, &returned, nullptr),
              NOERROR);
    EXPECT_EQ(returned, 1u);
    if (buffer != NULLHANDLE) {
      EXPECT_EQ(*static_cast<const NOTEID*>(MemLock(buffer)), root);
      MemUnlock(buffer);
      MemFree(buffer);
    }
    std::vector<std::string> thread;
    do {
      buffer = NULLHANDLE;
      WORD length = 0;
      // Each read steps one on from the last entry returned. The step itself is a plain
      // VIEW_NAV_NEXT and would run on into the next thread, so the loop depends on the signal
      // being clear once the last descendant has been read.
      EXPECT_EQ(ViewReadEntries(h, &at, VIEW_NAV_NEXT, 1, VIEW_NAV_NEXT_IN_THREAD, count, testing::kAllFields,
                                &buffer, &length, nullptr, &returned, &signal),
                NOERROR);
      if (buffer == NULLHANDLE) break;
      for (const ReadEntry& e :
           testing::ParseEntries(static_cast<const BYTE*>(MemLock(buffer)), length, returned))
        thread.push_back(std::to_string(e.level) + " " + e.text);
      MemUnlock(buffer);
      MemFree(buffer);
    } while (signal & VIEW_SIGNAL_MORE);
    return thread;
  }

  NOTEID alpha_ = 0, beta_ = 0, view_ = 0;
  UNID alpha_unid_;
};

TEST_F(Thread, ResponsesStandUnderTheirParentOneLevelDeeper) {
  // Eight documents were saved and seven are listed: Orphan has no parent in this view and is left
  // out. Alpha 1 1 has four spaces for level 2.
  EXPECT_EQ(Listing(view_), (std::vector<std::string>{"Alpha", "  Alpha 1", "    Alpha 1 1", "  Alpha 2", "Beta",
                                                      "  Beta 1", "Gamma"}));
  // Without the hierarchy every document is a main document, the orphan too.
  const NOTEID flat = AddView(db_, "Flat", {{"Subject", VIEW_COLUMN_SORT}});
  EXPECT_EQ(Listing(flat), (std::vector<std::string>{"Alpha", "Alpha 1", "Alpha 1 1", "Alpha 2", "Beta",
                                                     "Beta 1", "Gamma", "Orphan"}));
}

TEST_F(Thread, ThreadReadReturnsExactlyTheThread) {
  const HCOLLECTION h = Open(view_);
  // The same thread is read in one go, entry by entry and in pairs. With pairs Alpha 1 and Alpha 1
  // 1 come first and Alpha 2 in a second read, so the thread must still be that of the root and
  // not of the entry the position stands on.
  for (DWORD count : {0xFFFFFFFFu, 1u, 2u}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(ReadThread(h, alpha_, count), (std::vector<std::string>{"1 Alpha 1", "2 Alpha 1 1", "1 Alpha 2"}));
    EXPECT_EQ(ReadThread(h, beta_, count), (std::vector<std::string>{"1 Beta 1"}));
  }
  const NOTEID gamma = AddDocument(db_, {Txt("Subject", "Gamma 2")});
  // The collection still has the index from when it was opened, and ReadThread would not find the
  // new note without this update.
  ASSERT_EQ(ViewUpdateCollection(h), NOERROR);
  EXPECT_EQ(ReadThread(h, gamma, 0xFFFFFFFF), std::vector<std::string>{});  // no responses: nothing
}

TEST_F(ViewTest, FolderListsItsMembers) {
  const NOTEID a = AddDocument(db_, {Txt("Subject", "delta")});
  AddDocument(db_, {Txt("Subject", "bravo")});
  const NOTEID c = AddDocument(db_, {Txt("Subject", "alpha")});
  // The F in the design flags makes it a folder. Its members come from FolderDocAdd, so bravo,
  // which is never put in, must stay out of the listing.
  const NOTEID folder = AddView(db_, "Pinned", {{"Subject", VIEW_COLUMN_SORT}}, 0, "", "F");
  testing::PutInFolder(db_, folder, {a, c});
  testing::PutInFolder(db_, folder, {a});  // already there: once
  EXPECT_EQ(Listing(folder), (std::vector<std::string>{"alpha", "delta"}));

  // Refused additions change nothing.
  const NOTEID view = AddView(db_, "Not a folder", {{"Subject", 0}});
  DHANDLE table = NULLHANDLE;
  ASSERT_EQ(IdTableCreate(sizeof(NOTEID), &table), NOERROR);
  IdTableInsert(table, a, nullptr);
  // A view that is no folder is refused as a target, even though the table holds a good document.
  EXPECT_EQ(FolderDocAdd(db_, db_, view, table, 0), ERR_QV_BAD_ARGUMENT);
  // The table keeps the first id and gains one that belongs to no note. One such id is enough for
  // the call to report an error.
  IdTableInsert(table, 0x7FF8, nullptr);
  EXPECT_EQ(FolderDocAdd(db_, db_, folder, table, 0), ERR_QV_NOT_FOUND);
  IdTableInsert(table, folder, nullptr);  // a design note is no member
  EXPECT_EQ(FolderDocAdd(db_, db_, folder, table, 0), ERR_QV_NOT_FOUND);
  IdTableFree(table);
  EXPECT_EQ(Listing(folder), (std::vector<std::string>{"alpha", "delta"}));

  // A deleted member leaves the folder.
  ASSERT_EQ(NoteDelete(db_, a, 0), NOERROR);
  EXPECT_EQ(Listing(folder), (std::vector<std::string>{"alpha"}));
}

TEST_F(ViewTest, DesignCollectionListsEveryDesignNote) {
  AddDocument(db_, {Txt("Subject", "a document")});
  std::map<NOTEID, WORD> design;
  design[AddView(db_, "A view", {{"Subject", VIEW_COLUMN_SORT}})] = NOTE_CLASS_VIEW;
  design[AddView(db_, "A folder", {}, 0, "", "F")] = NOTE_CLASS_VIEW;
  // One note of each further design class. With the view and the folder above that makes five
  // entries to find, while the two documents saved around them must not appear.
  for (WORD cls : {NOTE_CLASS_FORM, NOTE_CLASS_FIELD, NOTE_CLASS_FILTER}) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
    NoteSetInfo(note, _NOTE_CLASS, &cls);
    ASSERT_EQ(ItemSetText(note, "$TITLE", "x", MAXWORD_LEN), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NoteGetInfo(note, _NOTE_ID, &id);
    design[id] = cls;
    NoteClose(note);
  }
  AddDocument(db_, {Txt("Subject", "another document")});
  std::map<NOTEID, WORD> listed;
  // VIEW_DESIGN_COLLECTION goes where a view's note id would, and no view note has to be saved for
  // it.
  for (const ReadEntry& e : ReadAll(Open(VIEW_DESIGN_COLLECTION))) {
    EXPECT_EQ(e.level, 0);
    // emplace reports false for an id already in the map, so a note listed twice fails here and
    // not just in the comparison at the end.
    EXPECT_TRUE(listed.emplace(e.id, e.note_class).second);
  }
  EXPECT_EQ(listed, design);
}

// ---------------------------------------------------------------------------
// Finding by key.

TEST_F(ViewTest, FindByNameFindsTheFirstKeyAndCountsItsMatches) {
  std::vector<NOTEID> apples;
  apples.push_back(AddDocument(db_, {Txt("Subject", "Apple"), Txt("Cat", "Fruit")}));
  AddDocument(db_, {Txt("Subject", "banana"), Txt("Cat", "Fruit")});
  apples.push_back(AddDocument(db_, {Txt("Subject", "APPLE"), Txt("Cat", "Tree")}));
  apples.push_back(AddDocument(db_, {Txt("Subject", "apple"), Txt("Cat", "fruit")}));
  AddDocument(db_, {Txt("Subject", "cherry")});
  const NOTEID sorted = AddView(db_, "Sorted", {{"Subject", VIEW_COLUMN_SORT}});
  const NOTEID down = AddView(db_, "Down", {{"Subject", VIEW_COLUMN_SORT | VIEW_COLUMN_DESCENDING}});
  const NOTEID categorised =
      AddView(db_, "Categorised", {{"Cat", VIEW_COLUMN_CATEGORY | VIEW_COLUMN_SORT}, {"Subject", VIEW_COLUMN_SORT}});
  const NOTEID unsorted = AddView(db_, "Unsorted", {{"Subject", 0}});
  struct Case {
    NOTEID view;
    const char* key;
    STATUS status;
    DWORD matches;
    std::vector<std::string> read;  // the matches read from the position
  };
  // Keys match without regard to case, and equal entries come in note-id order in the descending
  // view as well. In the categorised view the key is compared with the category: the position is
  // on the first document below the heading, and the 3 matches are documents, without the heading.
  // A view without a sorted column finds nothing.
  const Case cases[] = {
      {sorted, "aPPle", NOERROR, 3, {"Apple", "APPLE", "apple"}},
      {sorted, "cherry", NOERROR, 1, {"cherry"}},
      {down, "apple", NOERROR, 3, {"Apple", "APPLE", "apple"}},
      {sorted, "kiwi", ERR_NOT_FOUND_IN_VIEW, 0, {}},
      {sorted, "", ERR_NOT_FOUND_IN_VIEW, 0, {}},
      {categorised, "FRUIT", NOERROR, 3, {"Fruit\tApple", "fruit\tapple", "Fruit\tbanana"}},
      {unsorted, "apple", ERR_NOT_FOUND_IN_VIEW, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const HCOLLECTION h = Open(c.view);
    COLLECTIONPOSITION pos;
    // Starts at 77 to show that a failed search writes 0 matches.
    DWORD matches = 77;
    ASSERT_EQ(ViewFindByName(h, c.key, VIEW_FIND_FIRST_EQUAL, &pos, &matches), c.status);
    EXPECT_EQ(matches, c.matches);
    if (c.status != NOERROR) continue;
    DHANDLE buffer = NULLHANDLE;
    WORD length = 0;
    DWORD returned = 0;
    // Position and count from the search are passed on as they are. Reading that many entries from
    // the current one has to give exactly the matches.
    ASSERT_EQ(ViewReadEntries(h, &pos, VIEW_NAV_CURRENT, 0, VIEW_NAV_NEXT, matches, testing::kAllFields, &buffer,
                              &length, nullptr, &returned, nullptr),
              NOERROR);
    std::vector<std::string> read;
    for (const ReadEntry& e : testing::ParseEntries(static_cast<const BYTE*>(MemLock(buffer)), length, returned))
      read.push_back(e.text);
    MemUnlock(buffer);
    MemFree(buffer);
    EXPECT_EQ(read, c.read);
  }
  COLLECTIONPOSITION pos;
  // A search without VIEW_FIND_FIRST_EQUAL is refused, though the key is there. The match count
  // may be null.
  EXPECT_EQ(ViewFindByName(Open(sorted), "apple", 0, &pos, nullptr), ERR_QV_BAD_ARGUMENT);
}

// ---------------------------------------------------------------------------
// Reads.

TEST_F(ViewTest, ReadsFollowTheirNavigationsAndRefuseBadArguments) {
  // Saved in reverse, so that letters in sorted order cannot come from the note ids.
  for (const char* s : {"e", "d", "c", "b", "a"}) AddDocument(db_, {Txt("Subject", s)});
  const HCOLLECTION h = Open(AddView(db_, "Letters", {{"Subject", VIEW_COLUMN_SORT}}));
  struct Case {
    const char* what;
    HCOLLECTION collection;
    WORD level;
    DWORD tumbler0;
    WORD skip_nav;
    DWORD skip_count;
    WORD return_nav;
    DWORD count;
    DWORD mask;
    STATUS status;
    std::string read;  // the letters returned
    DWORD skipped;
    WORD signal;
    DWORD position;  // Tumbler[0] afterwards
  };
  const DWORD all = 0xFFFFFFFF;
  // A skip that runs past the end stops on the last entry and reports the steps really taken: from
  // 4, skipping 9 gives 1 skipped, position 5 and no entry. A position already past the end stays
  // as it is. A count of 0 returns nothing but still signals more, and an empty mask moves the
  // position and counts without a buffer. Refused calls report 0 for skipped, returned and signal.
  const Case cases[] = {
      {"all from the first", h, 0, 1, VIEW_NAV_CURRENT, 0, VIEW_NAV_NEXT, all, VIEW_READ_COLUMN_TEXT, NOERROR,
       "abcde", 0, 0, 5},
      {"two from the first", h, 0, 1, VIEW_NAV_CURRENT, 0, VIEW_NAV_NEXT, 2, VIEW_READ_COLUMN_TEXT, NOERROR,
       "ab", 0, VIEW_SIGNAL_MORE, 2},
      {"before the first, one on", h, 0, 0, VIEW_NAV_NEXT, 1, VIEW_NAV_NEXT, 1, VIEW_READ_COLUMN_TEXT, NOERROR,
       "a", 1, VIEW_SIGNAL_MORE, 1},
      {"the current entry only", h, 0, 3, VIEW_NAV_CURRENT, 0, VIEW_NAV_CURRENT, all, VIEW_READ_COLUMN_TEXT,
       NOERROR, "c", 0, 0, 3},
      {"skip two from the second", h, 0, 2, VIEW_NAV_NEXT, 2, VIEW_NAV_NEXT, all, VIEW_READ_COLUMN_TEXT, NOERROR,
       "de", 2, 0, 5},
      {"skip past the end", h, 0, 4, VIEW_NAV_NEXT, 9, VIEW_NAV_NEXT, all, VIEW_READ_COLUMN_TEXT, NOERROR, "", 1, 0,
       5},
      {"a position past the end", h, 0, 6, VIEW_NAV_CURRENT, 0, VIEW_NAV_NEXT, all, VIEW_READ_COLUMN_TEXT,
       NOERROR, "", 0, 0, 6},
      {"count 0 leaves more to read", h, 0, 1, VIEW_NAV_CURRENT, 0, VIEW_NAV_NEXT, 0, VIEW_READ_COLUMN_TEXT,
       NOERROR, "", 0, VIEW_SIGNAL_MORE, 1},
      {"an empty mask counts entries", h, 0, 1, VIEW_NAV_CURRENT, 0, VIEW_NAV_NEXT, 3, 0, NOERROR, "", 0,
       VIEW_SIGNAL_MORE, 3},
      {"no such collection", 0x7FF0, 0, 1, VIEW_NAV_CURRENT, 0, VIEW_NAV_NEXT, all, VIEW_READ_NOTEID,
       ERR_QV_INVALID_HANDLE, "", 0, 0, 1},
      {"another navigation", h, 0, 1, VIEW_NAV_CURRENT, 0, 0x05, all, VIEW_READ_NOTEID, ERR_QV_BAD_ARGUMENT, "",
       0, 0, 1},
      {"an unknown mask bit", h, 0, 1, VIEW_NAV_CURRENT, 0, VIEW_NAV_NEXT, all, 0x08, ERR_QV_BAD_ARGUMENT, "", 0,
       0, 1},
      {"a level without its ordinal", h, 1, 1, VIEW_NAV_CURRENT, 0, VIEW_NAV_NEXT, all, VIEW_READ_NOTEID,
       ERR_QV_BAD_ARGUMENT, "", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    COLLECTIONPOSITION pos;
    // In the last case Level is 1 but only Tumbler[0] is set, and a position at level 1 needs an
    // ordinal in Tumbler[1] too.
    pos.Level = c.level;
    pos.Tumbler[0] = c.tumbler0;
    // All outputs start with values that no case expects, so one that is left unwritten, also on
    // an error, is noticed.
    DHANDLE buffer = 5;
    WORD length = 5, signal = 0xFF;
    DWORD skipped = 55, returned = 55;
    ASSERT_EQ(ViewReadEntries(c.collection, &pos, c.skip_nav, c.skip_count, c.return_nav, c.count, c.mask,
                              &buffer, &length, &skipped, &returned, &signal),
              c.status);
    std::string read;
    if (buffer != NULLHANDLE) {
      const auto* p = static_cast<const BYTE*>(MemLock(buffer));
      // With only the column text in the mask an entry is a two-byte length and one letter, so
      // entries are 3 bytes apart and the letter is at offset 2.
      for (DWORD i = 0; i < returned; ++i, p += 3) read += static_cast<char>(p[2]);  // length word, one letter
      MemUnlock(buffer);
      MemFree(buffer);
    }
    EXPECT_EQ(read, c.read);
    // The case with the empty mask has no letters to count, so its 3 entries are expected by
    // number. Refused calls return 0, the size of the empty string.
    EXPECT_EQ(returned, c.status == NOERROR && c.mask == 0 ? 3u : read.size());
    EXPECT_EQ(skipped, c.skipped);
    // A caller looping "while more entries" must not loop forever.
    EXPECT_EQ(signal, c.signal);
    // After an error the position is not checked, so that column of the table has no effect for
    // refused calls.
    if (c.status == NOERROR) {
      EXPECT_EQ(pos.Tumbler[0], c.position);
    }
    if (c.mask == 0) {
      EXPECT_EQ(buffer, NULLHANDLE);
    }
  }
}

// ---------------------------------------------------------------------------
// A view of 20,000 documents, built once per suite.

class BigView : public ::testing::Test {
 protected:
  static constexpr int kDocuments = 20000;
  struct Doc {
    // What the tests need to predict the view without reading the database again: the id breaks
    // ties, the subject gives the order, and the universal id is compared with the entries read.
    NOTEID id;
    std::string subject;  // LMBCS
    UNID unid;
  };

  static void SetUpTestSuite() {
    // The directory has to exist before the database is created and has to last until the final
    // test, since tests open big.nsf again by name. The members are static pointers because the
    // fixture object is made anew for each test.
    dir_ = new testing::TempDataDir();
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(DbCreate("big.nsf", "big", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("big.nsf", &db), NOERROR);
    // Subjects from a few words in varied case and accents with numbers, so
    // that many compare equal and the note id decides between them.
    const char* words[] = {"report", "Report", "résumé", "resume", "Zebra", "apple", "Äpfel", "budget"};
    // A fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
    std::mt19937 rng(20240301);
    docs_ = new std::vector<Doc>();
    for (int i = 0; i < kDocuments; ++i) {
      const std::string subject =
          std::string(words[rng() % std::size(words)]) + " " + std::to_string(rng() % 3000);
      Doc d;
      // Kept in LMBCS because the model is sorted with CsetCompareText, which is given these bytes
      // directly.
      d.subject = testing::Lmbcs(subject);
      d.id = AddDocument(db, {Txt("Subject", subject), Txt("Form", "Memo")}, nullptr, &d.unid);
      docs_->push_back(d);
    }
    view_ = AddView(db, "By Subject", {{"Subject", VIEW_COLUMN_SORT}});
    DbClose(db);
  }
  static void TearDownTestSuite() {
    delete docs_;
    delete dir_;
  }

  static inline testing::TempDataDir* dir_ = nullptr;
  static inline std::vector<Doc>* docs_ = nullptr;
  static inline NOTEID view_ = 0;
};

TEST_F(BigView, EveryDocumentOnceInSortedOrderBufferAfterBuffer) {
  // The model: collation order of the subjects, then note ids.
  std::vector<Doc> model = *docs_;
  // Note ids differ, so the comparison never leaves two documents equal and the model has a single
  // valid order. Any other order among equal subjects in the view is an error.
  std::stable_sort(model.begin(), model.end(), [](const Doc& a, const Doc& b) {
    const int c = CsetCompareText(a.subject.data(), static_cast<WORD>(a.subject.size()), b.subject.data(),
                                  static_cast<WORD>(b.subject.size()), 0);
    return c != 0 ? c < 0 : a.id < b.id;
  });

  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("big.nsf", &db), NOERROR);
  HCOLLECTION h = 0;
  ASSERT_EQ(ViewOpenCollection(db, db, view_, 0, &h), NOERROR);
  struct Mask {
    DWORD mask;
    DWORD entry_size;
  };
  // Neither mask asks for text, so entries have a fixed size: 4 for the note id, and 16 + 2 + 2 =
  // 20 for universal id, class and level.
  for (const Mask m : {Mask{VIEW_READ_NOTEID, 4}, Mask{VIEW_READ_UNID | VIEW_READ_NOTECLASS | VIEW_READ_INDENTLEVEL, 20}}) {
    SCOPED_TRACE(m.mask);
    // From the first entry, then one entry on from where the last buffer
    // ended, while more entries are signalled.
    COLLECTIONPOSITION pos;
    pos.Tumbler[0] = 1;
    size_t at = 0, buffers = 0;
    WORD signal = 0;
    do {
      DHANDLE buffer = NULLHANDLE;
      WORD length = 0;
      DWORD returned = 0;
      ASSERT_EQ(ViewReadEntries(h, &pos, buffers == 0 ? VIEW_NAV_CURRENT : VIEW_NAV_NEXT, buffers == 0 ? 0 : 1,
                                VIEW_NAV_NEXT, 0xFFFFFFFF, m.mask, &buffer, &length, nullptr, &returned, &signal),
                NOERROR);
      ++buffers;
      ASSERT_NE(buffer, NULLHANDLE);
      EXPECT_LE(length, kMaxMemSize);
      // A buffer holds whole entries only. One that did not fit must come first in the next buffer
      // and not be cut in two.
      ASSERT_EQ(length, returned * m.entry_size);
      const auto* p = static_cast<const BYTE*>(MemLock(buffer));
      // The check against the model's size keeps model[at] in range if more entries come back than
      // there are documents. at runs on across buffers, so a gap or a repeat at a buffer's edge
      // shifts every later comparison and is caught.
      for (DWORD i = 0; i < returned && at < model.size(); ++i, ++at, p += m.entry_size) {
        if (m.entry_size == 4) {
          NOTEID id;
          std::memcpy(&id, p, 4);
          ASSERT_EQ(id, model[at].id) << "entry " << at;
        } else {
          // This mask brings no note id, so the entry is recognised by its universal id, which is
          // the first field.
          ASSERT_EQ(std::memcmp(p, &model[at].unid, 16), 0) << "entry " << at;
          WORD cls, indent;
          std::memcpy(&cls, p + 16, 2);
          std::memcpy(&indent, p + 18, 2);
          ASSERT_EQ(cls, NOTE_CLASS_DOCUMENT);
          // The view has neither categories nor a response hierarchy, so all entries stand at
          // level 0.
          ASSERT_EQ(indent, 0);
        }
      }
      MemUnlock(buffer);
      MemFree(buffer);
    } while (signal & VIEW_SIGNAL_MORE);
    EXPECT_EQ(at, model.size());
    // Even at 4 bytes an entry 20,000 entries take 80,000 bytes, and a WORD length can report at
    // most 65,535.
    EXPECT_GT(buffers, 1u);  // 20,000 entries do not fit one buffer
  }
  // The collection was opened on db and is closed before it.
  ViewCloseCollection(h);
  DbClose(db);
}

}  // namespace
}  // namespace qv
