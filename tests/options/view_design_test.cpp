// ReadViewDesign over views made by "qvdb import": the shown columns with
// their titles and widths, names by alias and with ";" tried as ",", the
// formulas flag, and $ViewFormat values that are missing, of another
// version or shorter than the columns they claim.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "options/view_design.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "platform/view.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv {
namespace {

// Relative name, given both to the qvdb runs and to DbOpen, so both have to resolve it against the
// same data directory.
constexpr const char* kDb = "views.nsf";

// The titles cover the name lookup: "($Inbox)|inbox" carries an alias after the bar, and "Year,
// Month" holds the comma that a ";" in the asked name has to match. The hidden, icon and
// response-only columns are there to be left out of the result.
const char* const kViewsJson = R"json({
  "database": {"title": "Embedded views"},
  "notes": [
    {"class": "view", "title": "($Inbox)|inbox",
     "view": {"columns": [{"item": "From", "title": "Who", "width": 20},
                          {"item": "Form", "title": "Form", "hidden": true},
                          {"item": "Subject", "title": "Subject <&>", "width": 40}]}},
    {"class": "view", "title": "People",
     "view": {"columns": [{"item": "Name", "title": "Name", "width": 10},
                          {"formula": "@Left(Name; 1)", "title": "Initial", "width": 2},
                          {"item": "Form", "title": "Icon", "icon": true},
                          {"constant": "x", "title": "Reply", "responseOnly": true}]}},
    {"class": "view", "title": "Year, Month",
     "view": {"columns": [{"item": "Year", "title": "Year"}]}}
  ]
})json";

// The database is built once for the suite, while each test opens its own handle. Notes that a
// test saves stay in the file for the tests after it, so their titles must not clash with the
// imported views.
class ViewDesign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_ = new testing::TempDataDir;
    testing::WriteFile(data_->File("views.json"), kViewsJson);
    // The order matters: the import needs the database that the first run creates. A failed run
    // ends the setup at its ASSERT and shows that program's error text.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"create", kDb}, {"import", kDb, data_->File("views.json")}}) {
      testing::ProgramRun r = testing::RunQvdb(args);
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(DbOpen(kDb, &db_), NOERROR); }
  void TearDown() override { DbClose(db_); }

  // The columns as "title/width" texts.
  std::vector<std::string> Columns(const char* name, int formulas = 0) {
    std::vector<std::string> out;
    // The head is kept apart from the loop's cursor because the whole list is freed from it. A
    // refused view gives a null list and so an empty vector.
    ViewColumnInfo* list = ReadViewDesign(&session_, db_, name, nullptr, formulas);
    for (const ViewColumnInfo* c = list; c != nullptr; c = c->next) {
      std::string t = std::string(c->title) + "/" + std::to_string(c->width);
      // A column without a formula adds nothing here, so asking for formulas leaves its text as
      // "title/width".
      if (formulas && c->formula != nullptr) t += "/" + std::string(c->formula);
      out.push_back(t);
    }
    FreeViewColumnList(&session_, list);
    return out;
  }

  // A view note whose $ViewFormat value is the bytes.
  void AddRawView(const std::string& title, const std::vector<BYTE>& value) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
    const WORD view_class = NOTE_CLASS_VIEW;
    NoteSetInfo(note, _NOTE_CLASS, &view_class);
    ASSERT_EQ(ItemSetText(note, "$TITLE", title.c_str(), MAXWORD_LEN), NOERROR);
    // An empty value leaves the item out altogether, which is a different case from an item that
    // is too short.
    if (!value.empty()) {
      // 11 is the length of "$ViewFormat", passed because the call takes the name with a count.
      ASSERT_EQ(ItemAppend(note, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, value.data(),
                           static_cast<DWORD>(value.size())),
                NOERROR);
    }
    // The note has to be saved before it is closed, or the lookup by title would not find it in
    // the database.
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  }

  static testing::TempDataDir* data_;
  LSXLsiSession session_;
  DBHANDLE db_ = NULLHANDLE;
};
testing::TempDataDir* ViewDesign::data_ = nullptr;

// Expected widths are four times those in the JSON: 20 gives 80, 40 gives 160 and 2 gives 8. A
// column without a width, such as Year, gives 0.
TEST_F(ViewDesign, ShownColumns) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
  } cases[] = {
      {"($Inbox)", {"Who/80", "Subject <&>/160"}},
      {"inbox", {"Who/80", "Subject <&>/160"}},
      {"People", {"Name/40", "Initial/8"}},
      {"Year; Month", {"Year/0"}},
      {"Year, Month", {"Year/0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    EXPECT_EQ(Columns(c.name), c.columns) << log.Text();
  }
  // With the flag set, the computed column alone gains a formula; Name is an item column and stays
  // as it was.
  EXPECT_EQ(Columns("People", 1), (std::vector<std::string>{"Name/40", "Initial/8/@Left(Name; 1)"}));
}

TEST_F(ViewDesign, Refusals) {
  // A table format claiming 1,000 columns in 100 bytes.
  std::vector<BYTE> claims(100, 0);
  // The column count lies low byte first in bytes 2 and 3: 1000 gives 232 and 3, and 3 * 256 + 232
  // is 1000 again.
  claims[0] = VIEW_FORMAT_VERSION;
  claims[1] = VIEW_FORMAT_TYPE_TABLE;
  claims[2] = 1000 & 0xFF;
  claims[3] = 1000 >> 8;
  std::vector<BYTE> version = claims;
  // The count is cleared too, so the claim of too many columns cannot be what gets this value
  // refused.
  version[0] = 2;
  version[2] = 0;
  version[3] = 0;
  std::vector<BYTE> reserved = version;
  // Starts from the zero-column value and puts the good version back, which leaves the second byte
  // as the difference under test.
  reserved[0] = VIEW_FORMAT_VERSION;
  reserved[1] = 0x11;
  AddRawView("Claims", claims);
  AddRawView("Version", version);
  AddRawView("Reserved", reserved);
  // Two bytes end before the column count.
  AddRawView("Short", {1, 1});
  AddRawView("Formatless", {});
  struct Case {
    const char* name;
    const char* log;
  } cases[] = {
      {"Missing", "ReadViewDesign: Unable to find specified view 'Missing' in database."},
      {"Miss;ing", "ReadViewDesign: Unable to find specified view 'Miss;ing' in database."},
      {"Claims", "ReadViewDesign: View format incompatible."},
      {"Version", "ReadViewDesign: View format incompatible."},
      {"Reserved", "ReadViewDesign: View format incompatible."},
      {"Short", "ReadViewDesign: View format incompatible."},
      {"Formatless", "ReadViewDesign: Unable to open specified view selection formula."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    // The log must quote a missing name as it was asked for: "Miss;ing" keeps its semicolon even
    // though the comma form is tried as well.
    EXPECT_EQ(ReadViewDesign(&session_, db_, c.name, nullptr, 1), nullptr);
    EXPECT_TRUE(log.Contains(c.log)) << log.Text();
  }
  // A name longer than the limit is looked up by its first 131 bytes.
  const std::string longer(300, 'v');
  testing::LogCapture log;
  EXPECT_EQ(ReadViewDesign(&session_, db_, longer.c_str(), nullptr, 0), nullptr);
  // The quotes on both sides make the match exact: a name logged at its full 300 bytes, or cut at
  // another length, would not contain this text.
  EXPECT_TRUE(log.Contains("'" + std::string(kViewNameLimit, 'v') + "'")) << log.Text();
  EXPECT_EQ(ReadViewDesign(&session_, db_, "", nullptr, 0), nullptr);
  EXPECT_EQ(ReadViewDesign(&session_, NULLHANDLE, "People", nullptr, 0), nullptr);
}

}  // namespace
}  // namespace qv
