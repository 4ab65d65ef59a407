// Database search over the fixture mail box: selection rules, the match
// record, deletion stubs, incremental searches and the callback's stop.
#include "search_fixture.h"

#include <chrono>
#include <cstddef>
#include <set>
#include <thread>

namespace qv {
namespace {

using testing::BuildFixtureDb;
using testing::FixtureUnid;

// Runs DbSearch on a small mail box and checks the records its callback receives. SetUp builds the
// box before each test and keeps the note ids by universal id text in ids_. A test passes Collect
// as the callback with a Seen as its context, then compares the copied records, often through
// Matched, with ids from FixtureUnid. Formula handles from Compile belong to the test, which frees
// them after the last search that uses them. The expected counts rest on the fixture's ten
// documents.
struct Seen {
  std::vector<SEARCH_MATCH> matches;
  size_t stop_after = 0;  // 0: never stop
  STATUS stop_status = 0;
};

// Copies the record, so the tests can look at it after the search. The record that reaches
// stop_after is stored before the status is returned: a stop after 3 leaves exactly three in
// matches.
STATUS Collect(void* context, const SEARCH_MATCH* match, const void*) {
  auto* seen = static_cast<Seen*>(context);
  seen->matches.push_back(*match);
  if (seen->stop_after != 0 && seen->matches.size() == seen->stop_after) return seen->stop_status;
  return NOERROR;
}

// Writes the words in the order BuildFixtureDb reads them, high half first and in upper case, so
// the result works as a key into ids_.
std::string Unid(const SEARCH_MATCH& m) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", m.OriginatorID.File.Innards[1],
                m.OriginatorID.File.Innards[0], m.OriginatorID.Note.Innards[1],
                m.OriginatorID.Note.Innards[0]);
  return buf;
}

// Uses EXPECT because ASSERT needs a function returning void. A failed compile is thus reported,
// but the test goes on with whatever handle f holds.
DHANDLE Compile(const std::string& text) {
  DHANDLE f = NULLHANDLE;
  WORD offset = 0;
  STATUS s = FormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), &f, nullptr,
                            nullptr, nullptr, nullptr, &offset, nullptr);
  EXPECT_EQ(s, NOERROR) << text << " at " << offset;
  return f;
}

class SearchTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    BuildFixtureDb("mailbox.json", "mail.box", &ids_);
    // An ASSERT that fails inside BuildFixtureDb returns only from that function, so the failure
    // has to be asked for here to keep the test from running on a half-built box.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(DbOpen("mail.box", &db_), NOERROR);
  }
  void TearDown() override { DbClose(db_); }

  // Picks records by one flag bit: live matches by default, stubs with SEARCH_MATCH_DELETED. A set
  // hides order and duplicates, so tests check matches.size() as well.
  std::set<std::string> Matched(const Seen& seen, BYTE flag = SEARCH_MATCH_MATCHES) {
    std::set<std::string> r;
    for (const SEARCH_MATCH& m : seen.matches)
      if (m.MatchFlags & flag) r.insert(Unid(m));
    return r;
  }

  std::map<std::string, NOTEID> ids_;
  DBHANDLE db_ = NULLHANDLE;
};

// The record layout the callbacks read (instance id, originator id, class,
// flags, privileges, reserved word, summary length).
static_assert(offsetof(SEARCH_MATCH, NoteID) == 16);
static_assert(offsetof(SEARCH_MATCH, OriginatorID) == 20);
// The originator id takes 28 bytes: 20 + 28 = 48.
static_assert(offsetof(SEARCH_MATCH, NoteClass) == 48);
static_assert(offsetof(SEARCH_MATCH, MatchFlags) == 50);
// Flags, privileges and the reserved word fill bytes 50 to 53.
static_assert(offsetof(SEARCH_MATCH, SummaryLength) == 54);

// The formula goes on after its SELECT statement, so the selection must come from SELECT and not
// from the formula's last value.
TEST_F(SearchTest, RuleWithEmptyEndingSelectsExactlyTheFigMemos) {
  // The job runner's form of a NOTES.INI rule: the rule, "; " and "".
  DHANDLE f = Compile("SELECT Form = \"Memo\" & @Contains(Subject; \"fig\"); \"\"");
  Seen seen;
  TIMEDATE until;
  ASSERT_EQ(DbSearch(db_, f, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &seen, &until), NOERROR);
  MemFree(f);
  // Case matters to @Contains (note 3 has "FIG"); note 4 is a Reply; a list
  // matches through any entry (note 7).
  EXPECT_EQ(Matched(seen), (std::set<std::string>{FixtureUnid(1), FixtureUnid(2), FixtureUnid(7),
                                                  FixtureUnid(10)}));
  EXPECT_EQ(seen.matches.size(), 4u);  // non-matching notes are not reported
  NOTEID previous = 0;
  for (const SEARCH_MATCH& m : seen.matches) {
    EXPECT_GT(m.NoteID, previous);  // note-id order
    previous = m.NoteID;
    // at() throws if a record carries an id the fixture does not have.
    EXPECT_EQ(m.NoteID, ids_.at(Unid(m)));
    EXPECT_EQ(m.NoteClass, NOTE_CLASS_DOCUMENT);
    EXPECT_EQ(m.MatchFlags, SEARCH_MATCH_MATCHES);
    EXPECT_EQ(m.SummaryLength, 0);
  }
  EXPECT_NE(until.Innards[1], 0u);
}

TEST_F(SearchTest, DeletionStubsWithClassMaskAndFlagsAndCallbackStop) {
  // Note 10 matches the rule used below and note 3 does not, so the stubs cover both cases.
  ASSERT_EQ(NoteDelete(db_, ids_.at(FixtureUnid(10)), 0), NOERROR);
  ASSERT_EQ(NoteDelete(db_, ids_.at(FixtureUnid(3)), 0), NOERROR);

  // Documents only: the stubs stay out.
  Seen plain;
  ASSERT_EQ(DbSearch(db_, NULLHANDLE, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &plain, nullptr), NOERROR);
  // Without a formula every document is selected: ten less the two deleted.
  EXPECT_EQ(plain.matches.size(), 8u);
  EXPECT_TRUE(Matched(plain, SEARCH_MATCH_DELETED).empty());

  // The task's search: mask 0x8001, flags 0x11.
  Seen all;
  ASSERT_EQ(DbSearch(db_, NULLHANDLE, SEARCH_ALL_VERSIONS | SEARCH_DELETION_NOTICES,
                     NOTE_CLASS_DOCUMENT | SEARCH_CLASS_DELETION_STUB, nullptr, Collect, &all, nullptr),
            NOERROR);
  // Eight live notes and two stubs.
  ASSERT_EQ(all.matches.size(), 10u);
  EXPECT_EQ(Matched(all, SEARCH_MATCH_DELETED), (std::set<std::string>{FixtureUnid(3), FixtureUnid(10)}));
  for (const SEARCH_MATCH& m : all.matches) {
    const bool stub = m.MatchFlags & SEARCH_MATCH_DELETED;
    // A stub keeps its old class bit beside the stub bit, so a deleted document has class 0x8001.
    EXPECT_EQ(m.NoteClass, stub ? (SEARCH_CLASS_DELETION_STUB | NOTE_CLASS_DOCUMENT) : NOTE_CLASS_DOCUMENT);
    EXPECT_EQ(m.MatchFlags & SEARCH_MATCH_MATCHES, stub ? 0 : SEARCH_MATCH_MATCHES);
  }

  // A formula is never run on a stub; it still comes with the live matches.
  DHANDLE f = Compile("SELECT Form = \"Memo\" & @Contains(Subject; \"fig\"); \"\"");
  Seen rule;
  ASSERT_EQ(DbSearch(db_, f, 0x11, 0x8001, nullptr, Collect, &rule, nullptr), NOERROR);
  EXPECT_EQ(Matched(rule), (std::set<std::string>{FixtureUnid(1), FixtureUnid(2), FixtureUnid(7)}));
  // Both stubs come, although note 3 did not match the rule while it was alive.
  EXPECT_EQ(Matched(rule, SEARCH_MATCH_DELETED).size(), 2u);

  // A callback status ends the search and is returned.
  constexpr STATUS kStop = 673;
  Seen stopped;
  // The full search would report five records, three matches and two stubs, so a stop at three
  // falls in the middle.
  stopped.stop_after = 3;
  stopped.stop_status = kStop;
  TIMEDATE until;
  until.Innards[0] = 7;
  EXPECT_EQ(DbSearch(db_, f, 0x11, 0x8001, nullptr, Collect, &stopped, &until), kStop);
  EXPECT_EQ(stopped.matches.size(), 3u);
  MemFree(f);
}

TEST_F(SearchTest, SinceSelectsOnlyNotesChangedAfterTheLastSearch) {
  // Puts the saves made by SetUp clearly before the time the first search returns in until.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Seen first;
  TIMEDATE until;
  ASSERT_EQ(DbSearch(db_, NULLHANDLE, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &first, &until), NOERROR);
  EXPECT_EQ(first.matches.size(), 10u);

  // Likewise puts the changes below clearly after until, so the two sides cannot share a clock
  // tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteOpen(db_, ids_.at(FixtureUnid(5)), 0, &note), NOERROR);
  ASSERT_EQ(ItemSetText(note, "Subject", "now with a subject", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  ASSERT_EQ(NoteDelete(db_, ids_.at(FixtureUnid(9)), 0), NOERROR);

  Seen later;
  // The end time of the first search is the start time of this one. Of ten notes, only the edited
  // one and the new stub are left.
  ASSERT_EQ(DbSearch(db_, NULLHANDLE, 0x11, 0x8001, &until, Collect, &later, nullptr), NOERROR);
  // ASSERT, because the lines below index both records.
  ASSERT_EQ(later.matches.size(), 2u);
  EXPECT_EQ(Unid(later.matches[0]), FixtureUnid(5));
  EXPECT_EQ(later.matches[0].MatchFlags, SEARCH_MATCH_MATCHES);
  EXPECT_EQ(Unid(later.matches[1]), FixtureUnid(9));
  EXPECT_EQ(later.matches[1].MatchFlags, SEARCH_MATCH_DELETED);
}

TEST_F(SearchTest, FormulaThatCannotBeEvaluatedFailsTheSearch) {
  // Compiles, but fails at evaluation: the search must not pass for one
  // that found nothing.
  DHANDLE f = Compile("SELECT @Command([FileSave])");
  Seen seen;
  EXPECT_EQ(DbSearch(db_, f, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &seen, nullptr),
            ERR_QV_FORMULA_UNSUPPORTED);
  // The error came before any record reached the callback.
  EXPECT_TRUE(seen.matches.empty());
  MemFree(f);

  EXPECT_EQ(DbSearch(db_, NULLHANDLE, 0, 1, nullptr, nullptr, nullptr, nullptr), ERR_QV_BAD_ARGUMENT);
  // NULLHANDLE means no formula, but a handle that names nothing is an error.
  EXPECT_EQ(DbSearch(db_, 0xFFFFFF, 0, 1, nullptr, Collect, &seen, nullptr), ERR_QV_INVALID_HANDLE);
  EXPECT_EQ(DbSearch(NULLHANDLE, NULLHANDLE, 0, 1, nullptr, Collect, &seen, nullptr), ERR_QV_INVALID_HANDLE);
}

// Adds a form to the ten documents and searches once for each class: neither search may report the
// other's notes.
TEST_F(SearchTest, ClassMaskKeepsDesignNotesApart) {
  NOTEHANDLE form = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db_, &form), NOERROR);
  // The class is set before the save, so the note is stored as a form.
  WORD cls = NOTE_CLASS_FORM;
  NoteSetInfo(form, _NOTE_CLASS, &cls);
  ASSERT_EQ(ItemSetText(form, "$TITLE", "Memo", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
  NOTEID form_id = 0;
  NoteGetInfo(form, _NOTE_ID, &form_id);
  NoteClose(form);

  Seen docs, forms;
  ASSERT_EQ(DbSearch(db_, NULLHANDLE, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &docs, nullptr), NOERROR);
  ASSERT_EQ(DbSearch(db_, NULLHANDLE, 0, NOTE_CLASS_FORM, nullptr, Collect, &forms, nullptr), NOERROR);
  EXPECT_EQ(docs.matches.size(), 10u);
  ASSERT_EQ(forms.matches.size(), 1u);
  EXPECT_EQ(forms.matches[0].NoteID, form_id);
  EXPECT_EQ(forms.matches[0].NoteClass, NOTE_CLASS_FORM);
}

}  // namespace
}  // namespace qv
