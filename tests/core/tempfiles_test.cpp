// The engine's temporary files: every kind carries the id of its process,
// and a starting task removes the files of ended processes, only those.
#include "core/tempfiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "core/tempdir.h"
#include "support/testing.h"

namespace qv {
namespace {

// The id of a process that has ended (forked, exited and reaped).
std::string EndedPid() {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  int wstatus = 0;
  EXPECT_EQ(waitpid(ended, &wstatus, 0), ended);
  return std::to_string(ended);
}

// Every kind of temporary file the engine makes: a file of an ended
// process goes, one of a living process (this one, init) stays, and so does
// every name of another form.
TEST(TempFiles, OnlyTheFilesOfEndedProcessesAreRemoved) {
  const std::string dead = EndedPid();
  const std::string own = std::to_string(getpid());
  const char* const kinds[] = {"$MIME_PART_0000000100000000_12", "QVa1B2c3", "QVCOPYa1B2c3",
                               "$ICS_PART_a1B2c3", "qvmimea1B2c3", "new-a1B2c3", "att-a1B2c3",
                               "pic-a1B2c3"};
  struct Case {
    std::string name;
    bool stays;
  };
  std::vector<Case> cases;
  for (const char* kind : kinds) {
    cases.push_back({"qv-" + dead + "-" + kind, false});
    cases.push_back({"qv-" + own + "-" + kind, true});
    cases.push_back({std::string("qv-1-") + kind, true});  // init lives
    cases.push_back({kind, true});                          // no process id: not ours to judge
  }
  const std::vector<std::string> others = {"qv-" + dead + kinds[0], "qv--x", "qv-x" + dead + "-QVa1B2c3",
                                           "qv-" + dead, "qv-spill-" + dead + "-QV", "notes.txt"};
  for (const std::string& other : others) cases.push_back({other, true});
  testing::TempDataDir dir;
  for (const Case& c : cases) testing::WriteFile(dir.path() + "/" + c.name, "part");
  // A shared temporary directory: another user's file of the form, a link
  // and a folder of the form are not ours to remove.
  const std::string others_file = "qv-" + dead + "-other-user";
  testing::WriteFile(dir.path() + "/" + others_file, "theirs");
  const bool chowned = chown((dir.path() + "/" + others_file).c_str(), 65534, 65534) == 0;
  if (chowned) cases.push_back({others_file, true});
  else std::filesystem::remove(dir.path() + "/" + others_file);  // not root: no other user's file here
  testing::WriteFile(dir.path() + "/victim", "kept");
  std::filesystem::create_symlink(dir.path() + "/victim", dir.path() + "/qv-" + dead + "-link");
  std::filesystem::create_directory(dir.path() + "/qv-" + dead + "-folder");
  cases.push_back({"qv-" + dead + "-link", true});
  cases.push_back({"qv-" + dead + "-folder", true});
  EXPECT_EQ(RemoveStaleTempFiles((dir.path() + "/").c_str()), static_cast<int>(std::size(kinds)));
  EXPECT_EQ(testing::ReadFile(dir.path() + "/victim"), "kept");
  for (const Case& c : cases)
    EXPECT_EQ(access((dir.path() + "/" + c.name).c_str(), F_OK) == 0, c.stays) << c.name;
  EXPECT_EQ(RemoveStaleTempFiles("/no/such/folder/"), 0);
}

// A made file: new, private, in the engine's temporary directory under
// "qv-<pid>-" and its kind; its own name is what follows.
TEST(TempFiles, MadeFilesCarryTheProcessIdAndStayPrivate) {
  testing::TempDataDir data;
  const std::string folder = data.File("temp");
  std::filesystem::create_directories(folder);
  data.WriteIni({"QuorvantaTempDirectory=" + folder});
  std::string first, second;
  const int a = MakeTempFile("QVCOPY", &first);
  const int b = MakeTempFile("QVCOPY", &second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(first, second);
  const std::string prefix = folder + "/qv-" + std::to_string(getpid()) + "-QVCOPY";
  for (const std::string& path : {first, second}) {
    EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
    EXPECT_EQ(path.size(), prefix.size() + 6) << path;
    EXPECT_EQ(std::string(TempFileOwnName(path.c_str())).rfind("QVCOPY", 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_NE(fcntl(a, F_GETFD) & FD_CLOEXEC, 0);
  // This process lives: its files stay.
  EXPECT_EQ(RemoveStaleTempFiles(EngineTempDirectory()), 0);
  close(a);
  close(b);
  unlink(first.c_str());
  unlink(second.c_str());
  EXPECT_STREQ(TempFileOwnName("/tmp/other-name"), "other-name");
  data.WriteIni({"QuorvantaTempDirectory=" + data.File("missing/dir")});
  std::string none;
  EXPECT_LT(MakeTempFile("QV", &none), 0);
}

// A file made beside an output, in the output's own folder (or the working
// directory), under the same name form, so that a kill's leftover is found.
TEST(TempFiles, FilesBesideOutputsCarryTheProcessId) {
  testing::TempDataDir data;
  const std::string folder = data.path() + "/";
  const std::string prefix = "qv-" + std::to_string(getpid()) + "-pic-";
  std::string path;
  const int fd = MakeTempFileIn(folder, "pic-", &path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(path.rfind(folder + prefix, 0), 0u) << path;
  EXPECT_EQ(path.size(), folder.size() + prefix.size() + 6) << path;
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
  EXPECT_EQ(RemoveStaleTempFiles(folder.c_str()), 0);  // this process lives
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  unlink(path.c_str());
  EXPECT_LT(MakeTempFileIn(folder + "missing/", "pic-", &path), 0);
}

}  // namespace
}  // namespace qv
