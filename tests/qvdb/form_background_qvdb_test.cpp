// The background colour of every form of the DXL corpus imported with
// "qvdb import-dxl": a "#rrggbb" text from the form's $Info, the form's own
// RGB colour where it has one, and white for notes without $Info.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "options/lengths.h"
#include "platform/nnotes.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "support/testing.h"

namespace qv {
namespace {

bool IsColourText(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i])) || std::isupper(static_cast<unsigned char>(s[i])))
      return false;
  return true;
}

class FormBackgroundQvdbTest : public testing::PlatformTest {};

TEST_F(FormBackgroundQvdbTest, EveryCorpusFormHasAColourText) {
  const std::string corpus = testing::CorpusDir("notes-cd");
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  ASSERT_EQ(testing::RunProgram(QVDB_BIN, {"create", "forms.nsf"}).code, 0);
  std::vector<std::string> args = {"import-dxl", "forms.nsf"};
  for (const std::string& file : testing::CorpusDxlFiles({".xml", ".form", ".page", ".subform"}))
    args.push_back(file);
  const testing::ProgramRun r = testing::RunProgram(QVDB_BIN, args);
  ASSERT_EQ(r.code, 0) << r.err;

  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen("forms.nsf", &db), NOERROR);
  std::vector<NOTEID> ids;
  DbEnumNotes(db, [](NOTEID id, WORD, BOOL, void* c) {
    static_cast<std::vector<NOTEID>*>(c)->push_back(id);
    return NOERROR;
  }, &ids);
  int forms = 0;
  int without_info = 0;
  bool saw_testls = false;
  for (NOTEID id : ids) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
    char title[256] = "";
    ItemGetText(note, "$TITLE", title, sizeof title);
    SCOPED_TRACE(title);
    char colour[8];
    GetFormBackgroundColor(note, colour);
    WORD index = 0;
    NotesColorValue value;
    const STATUS s = GetFormBackgroundInfo(note, &index, &value);
    if (NSFItemInfo(note, "$Info", 0, nullptr, nullptr, nullptr, nullptr) == NOERROR) {
      ++forms;
      EXPECT_TRUE(IsColourText(colour)) << colour;
      EXPECT_EQ(s, 0);
      EXPECT_LT(index, 240);
      if (std::string(title) == "Test LS Form") {
        saw_testls = true;
        EXPECT_STREQ(colour, "#e081ff");  // its own RGB colour
        EXPECT_EQ(index, 75);
        EXPECT_EQ(value.flags, 1);
      }
    } else {
      ++without_info;
      EXPECT_STREQ(colour, "#ffffff");
      EXPECT_EQ(s, ERR(ERR_ITEM_NOT_FOUND));
      EXPECT_EQ(index, 1);
    }
    NoteClose(note);
  }
  DbClose(db);
  EXPECT_GE(forms, 30);
  EXPECT_GT(without_info, 0);
  EXPECT_TRUE(saw_testls);
}

}  // namespace
}  // namespace qv
