#include "platform/env.h"

#include "support/testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace qv {
namespace {

using testing::PlatformTest;

TEST_F(PlatformTest, IniFirstOccurrenceWinsWithoutRegardToCase) {
  data_.WriteIni({"QRVADebug=3", "qrvadebug=5", "  Spaced Key =  value with spaces", "Empty=",
                  "Text=hello world", "Neg=-12abc", "NoEquals"});
  EXPECT_EQ(EnvGetNumber("QRVADEBUG"), 3);
  EXPECT_EQ(EnvGetNumber("Neg"), -12);
  EXPECT_EQ(EnvGetNumber("Missing"), 0);
  char buf[6];
  EXPECT_EQ(EnvGetText("text", buf, sizeof buf), 5);  // cut at the buffer
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(EnvGetText("Missing", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(EnvGetText("Empty", buf, sizeof buf), 0);
  EXPECT_EQ(EnvGetString("spaced key"), "  value with spaces");
}

TEST_F(PlatformTest, IniIsReadAgainWhenItChanges) {
  data_.WriteIni({"Level=1"});
  EXPECT_EQ(EnvGetNumber("Level"), 1);
  data_.WriteIni({"Level=2"});
  // Same size: the modification time tells the change; force a distinct one.
  struct timespec times[2] = {{0, UTIME_NOW}, {time(nullptr) + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, data_.ini_path().c_str(), times, 0), 0);
  EXPECT_EQ(EnvGetNumber("Level"), 2);
  EnvSetNumber("Level", 42);
  EnvSetText("NewKey", "x");
  EXPECT_EQ(EnvGetNumber("level"), 42);
  EXPECT_EQ(EnvGetString("newkey"), "x");
}

TEST_F(PlatformTest, DataDirectoryFromIniOrItsFolder) {
  EXPECT_EQ(DataDirectory(), data_.path());
  char buf[512];
  EXPECT_EQ(PathGetDataDir(buf, sizeof buf), data_.path().size());
  data_.WriteIni({});
  testing::WriteFile(data_.ini_path(), "Other=1\n");  // no Directory=
  EXPECT_EQ(DataDirectory(), data_.path());
  testing::WriteFile(data_.ini_path(), "Directory=/srv/notes/data/\n");
  EXPECT_EQ(DataDirectory(), "/srv/notes/data");
}

TEST(PlatformInitTest, EqualsPathArgumentNamesTheIni) {
  testing::TempDataDir dir({"FromArg=9"});
  testing::TempDataDir other({"FromArg=1"});  // QV_NOTESINI points here now
  std::string arg(1, '=');
  arg += dir.ini_path();
  char prog[] = "prog";
  char* argv[] = {prog, arg.data(), nullptr};
  ASSERT_EQ(PlatformInit(2, argv), 0);
  EXPECT_EQ(NotesIniPath(), dir.ini_path());
  EXPECT_EQ(EnvGetNumber("FromArg"), 9);
  PlatformTerm();
}

}  // namespace
}  // namespace qv
