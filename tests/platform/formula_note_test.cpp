// Formulas evaluated against notes of a real database (ComputeEvaluate).
#include "platform/nnotes.h"
#include "support/testing.h"

#include <cstring>
#include <string>

namespace qv {
namespace {

using testing::PlatformTest;

// Evaluates formulas against notes held in a real database, checking the result, the match flag
// and that the note stays as it was. Each test gets mail.nsf created and opened before it and
// closed after it. The helper compiles the text, starts a computation, evaluates it against a note
// handle and turns the stored result into a string the tests can compare.
class FormulaNoteTest : public PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("mail.nsf", "Mail", nullptr), NOERROR);
    ASSERT_EQ(DbOpen("mail.nsf", &db_), NOERROR);
  }
  void TearDown() override { DbClose(db_); }

  // Evaluates text against note: the text form of the result and the flag.
  std::string Evaluate(const char* text, NOTEHANDLE note, bool* matches = nullptr, STATUS* status = nullptr) {
    DHANDLE formula = NULLHANDLE;
    WORD len = 0;
    EXPECT_EQ(FormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &formula, &len, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    DHANDLE compute = NULLHANDLE;
    EXPECT_EQ(ComputeStart(0, MemLock(formula), &compute), NOERROR);
    // The compiled block is released before anything is evaluated, so the computation must have
    // taken what it needs from it in ComputeStart.
    MemUnlock(formula);
    MemFree(formula);
    DHANDLE result = NULLHANDLE;
    WORD result_len = 0;
    // These two start at 1 so that the checks for 0 prove they are written, also when evaluation
    // fails.
    BOOL match = 0, deleted = 1, modified = 1;
    const STATUS s = ComputeEvaluate(compute, note, &result, &result_len, &match, &deleted, &modified);
    if (status) *status = s;
    ComputeStop(compute);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(modified, 0);
    // A failed evaluation returns here, leaving the caller's match flag unchanged and the result
    // handle unread.
    if (s != NOERROR) return "status " + std::to_string(s);
    if (matches) *matches = match != 0;
    const char* p = static_cast<const char*>(MemLock(result));
    WORD type;
    std::memcpy(&type, p, 2);
    std::string out;
    if (type == TYPE_TEXT) {
      out = std::string(p + 2, result_len - 2);
    } else if (type == TYPE_NUMBER) {
      double d;
      std::memcpy(&d, p + 2, 8);
      // The cast drops any fraction, so this helper suits whole numbers only.
      out = std::to_string(static_cast<long long>(d));
    } else {
      out = "type " + std::to_string(type);
    }
    MemUnlock(result);
    MemFree(result);
    return out;
  }

  DBHANDLE db_ = NULLHANDLE;
};

TEST_F(FormulaNoteTest, ItemsAndIdentityOfANote) {
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  ASSERT_EQ(ItemSetText(note, "Form", "Memo", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetText(note, "Subject", "fresh figs", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetNumber(note, "Size", 12), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);

  bool matches = false;
  // The SELECT value sets the flag while the trailing "" is the result, so both calls return "".
  // @Contains respects case: "fresh figs" holds "fig" but not "Fig".
  EXPECT_EQ(Evaluate("SELECT Form = \"Memo\" & @Contains(Subject; \"fig\"); \"\"", note, &matches), "");
  EXPECT_TRUE(matches);
  EXPECT_EQ(Evaluate("SELECT Form = \"Memo\" & @Contains(Subject; \"Fig\"); \"\"", note, &matches), "");
  EXPECT_FALSE(matches);
  EXPECT_EQ(Evaluate("Size * 2", note), "24");
  EXPECT_EQ(Evaluate("@IsAvailable(Size) & !@IsAvailable(Nothing) & !@IsResponseDoc", note), "1");

  NOTEID id = 0;
  NoteGetInfo(note, _NOTE_ID, &id);
  char expected[16];
  std::snprintf(expected, sizeof expected, "NT%08X", id);
  EXPECT_EQ(Evaluate("@NoteID", note), expected);
  ORIGINATORID oid;
  NoteGetInfo(note, _NOTE_OID, &oid);
  // The file half comes before the note half, and within each half the second word comes first.
  char unid[40];
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  EXPECT_EQ(Evaluate("@DocumentUniqueID", note), unid);
  // Universal ids are kept unique by moving their time part on, so the
  // creation time may lie a moment ahead of the clock.
  EXPECT_EQ(Evaluate("@Text(@Modified) != \"\" & @Created <= @Adjust(@Now; 0; 0; 0; 0; 0; 5) &"
                     " @Created > @Adjust(@Now; 0; 0; 0; 0; -1; 0)",
                     note),
            "1");
  EXPECT_EQ(Evaluate("@Subset(@DbName; -1)", note), "mail.nsf");

  // The note is read, never written.
  EXPECT_EQ(Evaluate("FIELD Form := \"Changed\"; Form", note), "Changed");
  char form[32];
  ItemGetText(note, "Form", form, sizeof form);
  EXPECT_STREQ(form, "Memo");
  NoteClose(note);
}

TEST_F(FormulaNoteTest, NoNoteAndBadHandles) {
  // A null handle means evaluation without a note: @DbName still has two entries and Form is not
  // available, so the sum is 2.
  EXPECT_EQ(Evaluate("@Elements(@DbName) + @IsAvailable(Form)", NULLHANDLE), "2");
  STATUS s = NOERROR;
  // The bad handle is refused even though the formula "1" reads nothing from a note.
  Evaluate("1", 0x7FFFFFF0u, nullptr, &s);
  EXPECT_EQ(s, ERR_QV_INVALID_HANDLE);
}

}  // namespace
}  // namespace qv
