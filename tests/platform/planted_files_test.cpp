// Names the platform writes or looks at, with links planted under them and
// folders made under a wide umask: the stop file is a regular file of its
// own or nothing, whole-file writes replace a link and never write through
// it, and the folders a new database needs get the one folder mode.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/nnotes.h"
#include "platform/os.h"
#include "platform/task.h"
#include "support/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::PlatformTest;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

TEST_F(PlatformTest, AStopFilePlantedAsALinkIsNotFollowed) {
  const std::string victim = data_.File("victim");
  testing::WriteFile(victim, "kept");
  testing::LogCapture capture;
  fs::create_symlink(victim, TaskStopFilePath());
  EXPECT_FALSE(TaskShouldStop());
  EXPECT_FALSE(TaskShouldStop());
  EXPECT_EQ(testing::ReadFile(victim), "kept");
  const std::string line = TaskStopFilePath() + " is not a regular file (a symbolic link?): not taken as the stop file";
  EXPECT_NE(capture.Text().find(line), std::string::npos) << capture.Text();
  EXPECT_EQ(capture.Text().find(line), capture.Text().rfind(line)) << capture.Text();  // said once
  fs::remove(TaskStopFilePath());
  testing::WriteFile(TaskStopFilePath(), "");
  EXPECT_TRUE(TaskShouldStop());
  TaskClearStopRequest();
  fs::remove(TaskStopFilePath());
  EXPECT_FALSE(TaskShouldStop());
}

TEST_F(PlatformTest, AWholeFileWriteReplacesAPlantedLink) {
  const std::string victim = data_.File("victim");
  const std::string target = data_.File("written.txt");
  testing::WriteFile(victim, "kept");
  fs::create_symlink(victim, target);
  ASSERT_EQ(OSFileWriteAll(target.c_str(), "new text", 8), 0);
  EXPECT_EQ(testing::ReadFile(victim), "kept");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(testing::ReadFile(target), "new text");
  EXPECT_EQ(ModeOf(target), 0600u);
  for (const auto& e : fs::directory_iterator(data_.path()))
    EXPECT_EQ(e.path().filename().string().rfind("written.txt.", 0), std::string::npos) << e.path();
  // A folder that does not exist: nothing written, nothing left.
  EXPECT_EQ(OSFileWriteAll(data_.File("none/x.txt").c_str(), "x", 1), -1);
}

TEST_F(PlatformTest, FoldersOfANewDatabaseTakeTheFolderMode) {
  const mode_t old_mask = ::umask(022);
  struct Case {
    std::vector<std::string> ini;
    unsigned folder_mode;
  };
  const Case cases[] = {{{}, 0700u}, {{"QRVAFileMode=640"}, 0750u}};
  int n = 0;
  for (const Case& c : cases) {
    data_.WriteIni(c.ini);
    const std::string top = "made" + std::to_string(n++);
    ASSERT_EQ(DbCreate((top + "/deeper/box.nsf").c_str(), "Box", nullptr), NOERROR);
    EXPECT_EQ(ModeOf(data_.File(top)), c.folder_mode) << top;
    EXPECT_EQ(ModeOf(data_.File(top + "/deeper")), c.folder_mode) << top;
    EXPECT_EQ(ModeOf(data_.File(top + "/deeper/box.nsf")), c.folder_mode & 0666) << top;
  }
  ::umask(old_mask);
  data_.WriteIni({});
}

}  // namespace
}  // namespace qv
