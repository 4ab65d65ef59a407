#include "platform/env.h"
#include "platform/status.h"
#include "platform/task.h"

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

// The settings version moves exactly when the values read may have.
TEST_F(PlatformTest, HeldSettingsChangeOnlyAtACheckOrBySetText) {
  data_.WriteIni({"Level=1"});
  EnvHoldSettings();
  EXPECT_EQ(EnvGetNumber("Level"), 1);
  DWORD version = EnvSettingsVersion();
  // Each step changes the file (or sets a value), then reads it.
  struct Step {
    const char* what;
    const char* file;  // the file's new text, or null
    const char* set;   // a value set through EnvSetText, or null
    bool check;        // EnvCheckSettings before the read
    long seen;
    bool version_moved;
  } steps[] = {
      {"the file changed, not yet checked", "Level=22\n", nullptr, false, 1, false},
      {"the change checked", nullptr, nullptr, true, 22, true},
      {"a check of the unchanged file", nullptr, nullptr, true, 22, false},
      {"a setting of this process", nullptr, "333", false, 333, true},
      {"another change, not checked", "Level=4444\n", nullptr, false, 333, false},
      {"the change checked", nullptr, nullptr, true, 4444, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.file != nullptr) testing::WriteFile(data_.ini_path(), s.file);
    if (s.set != nullptr) ASSERT_EQ(EnvSetText("Level", s.set), NOERROR);
    if (s.check) EnvCheckSettings();
    EXPECT_EQ(EnvGetNumber("Level"), s.seen);
    const DWORD now = EnvSettingsVersion();
    EXPECT_EQ(now != version, s.version_moved);
    version = now;
  }
  // Released, every read looks at the file again.
  EnvReleaseSettings();
  testing::WriteFile(data_.ini_path(), "Level=55555\n");
  EXPECT_EQ(EnvGetNumber("Level"), 55555);
}

// NOTES.INI rewritten in place (a shell redirect, an editor saving in
// place) and caught midway: empty, or cut inside a line, the settings read
// before stay, with one line for each such state of the file; the whole
// new file is taken.
TEST_F(PlatformTest, AnIniCaughtMidRewriteKeepsTheSettingsReadBefore) {
  testing::WriteFile(data_.ini_path(), "QRVAInternetDomain=acme.example\nQRVAJournaling=1\n");
  EXPECT_EQ(EnvGetNumber("QRVAJournaling"), 1);
  struct Step {
    const char* what;
    const char* file;
    const char* domain;  // the domain read after the step
    bool said;           // a line says the settings stay
  } steps[] = {
      {"caught empty", "", "acme.example", true},
      {"cut inside its last line", "QRVAInternetDomain=other.example\nQRVAJourn", "acme.example", true},
      {"cut after a whole line", "QRVAInternetDomain=other.example\n", "other.example", false},
      {"empty again", "", "other.example", true},
      {"whole again", "QRVAInternetDomain=third.example\nQRVAJournaling=1\n", "third.example", false},
  };
  int stamp = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    testing::WriteFile(data_.ini_path(), step.file);
    // A distinct modification time, so that the change shows whatever the size.
    struct timespec times[2] = {{0, UTIME_NOW}, {time(nullptr) + 10 + stamp++, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, data_.ini_path().c_str(), times, 0), 0);
    testing::LogCapture capture;
    EXPECT_EQ(EnvGetString("QRVAInternetDomain"), step.domain);
    EXPECT_EQ(EnvGetString("QRVAInternetDomain"), step.domain);  // the same state is not said twice
    const std::string said = capture.Text();
    EXPECT_EQ(said.find("the settings read before stay") != std::string::npos, step.said) << said;
    EXPECT_EQ(said.find("the settings read before stay"), said.rfind("the settings read before stay")) << said;
  }
  EXPECT_EQ(EnvGetNumber("QRVAJournaling"), 1);

  // Caught cut by the settings read a log line makes (the data directory):
  // said at the next read, and the line is written, not waited on forever.
  testing::WriteFile(data_.ini_path(), "QRVAInternetDomain=cut.exam");
  struct timespec times[2] = {{0, UTIME_NOW}, {time(nullptr) + 10 + stamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, data_.ini_path().c_str(), times, 0), 0);
  testing::LogCapture capture;
  TaskLogMessage("Quorvanta: a line while the file is cut", 0);
  EXPECT_EQ(EnvGetString("QRVAInternetDomain"), "third.example");
  EXPECT_TRUE(capture.Contains("the settings read before stay")) << capture.Text();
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
