/*
 * Checks the Windows-style calls from platform/os.h on a POSIX system, comparing paths, files, the
 * program name, processes and mutexes with expected values or with what stat and readlink report.
 * The path test sets TMPDIR to the fixture's directory first, because the expected results under
 * c:\temp depend on it. In the process and mutex test the order matters: later checks rely on
 * handles that earlier steps opened, released or closed.
 */
#include "platform/os.h"
#include "support/testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qv {
namespace {

using testing::PlatformTest;

TEST_F(PlatformTest, FilePathsAndTempFiles) {
  std::string tmp = data_.path();
  setenv("TMPDIR", tmp.c_str(), 1);
  // The temp prefix matches in either case and with either slash, but only as a whole component:
  // c:\tempo\z keeps its drive and just has its slashes turned.
  struct { const char* in; std::string out; } cases[] = {
      {"c:\\temp\\x.txt", tmp + "/x.txt"},
      {"C:/TEMP/sub\\y.eml", tmp + "/sub/y.eml"},
      {"dir\\sub\\f.htm", "dir/sub/f.htm"},
      {"/abs/path", "/abs/path"},
      {"c:\\tempo\\z", "c:/tempo/z"},
  };
  for (const auto& c : cases) EXPECT_EQ(OSFilePath(c.in), c.out) << c.in;

  char path[MAX_PATH];
  // Success returns the length without the terminator, while a short buffer returns the size
  // including it: a 10-character directory gives 11, then 12.
  ASSERT_EQ(GetTempPathA(sizeof path, path), tmp.size() + 1);
  EXPECT_EQ(std::string(path), tmp + "/");
  EXPECT_EQ(GetTempPathA(3, path), tmp.size() + 2);  // too small: the size needed

  char a[MAX_PATH], b[MAX_PATH];
  UINT na = GetTempFileNameA(path, "QVX", 0, a);
  UINT nb = GetTempFileNameA(path, "QVX", 0, b);
  ASSERT_NE(na, 0u);
  ASSERT_NE(nb, 0u);
  EXPECT_STRNE(a, b);
  struct stat st {};
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // Passing na instead of 0 asks for the number a already uses.
  EXPECT_EQ(GetTempFileNameA(path, "QVX", na, b), 0u);  // exists: never reused

  // "w" writes bytes as they are: no CR before LF.
  std::FILE* f = OSFileOpen("c:\\temp\\lines.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("a\nb\r\n", f);
  std::fclose(f);
  EXPECT_EQ(testing::ReadFile(tmp + "/lines.txt"), "a\nb\r\n");
  EXPECT_EQ(OSFileSize("c:\\temp\\lines.txt"), 5);
  EXPECT_EQ(OSFileDelete("c:\\temp\\lines.txt"), 0);
  EXPECT_FALSE(OSFileExists("c:\\temp\\lines.txt"));
  unsetenv("TMPDIR");
}

TEST(Os, ModulePathIsTheRunningProgram) {
  char self[4096];
  // readlink adds no terminator, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  char buf[MAX_PATH * 4];
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), static_cast<DWORD>(n));
  EXPECT_STREQ(buf, self);
  char small[4];
  // Four bytes hold three characters and the terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 3u);
  EXPECT_EQ(std::string(small), std::string(self, 3));
}

TEST(Os, ProcessLooksAndMutexInOneProcess) {
  const char* argv[] = {"/bin/sh", "-c", "exit 3", nullptr};
  HANDLE p = ProcessStartNoWait("/bin/sh", argv);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(WaitForSingleObject(p, 10000), WAIT_OBJECT_0);
  // An exited process stays signalled, so a second wait succeeds at once.
  EXPECT_EQ(WaitForSingleObject(p, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ProcessExitCode(p), 3);
  EXPECT_TRUE(CloseHandle(p));
  EXPECT_EQ(ProcessStartNoWait("/nonexistent/program", nullptr), nullptr);
  EXPECT_EQ(WaitForSingleObject(p, 0), WAIT_FAILED);  // closed

  std::string name = "qvtest-" + std::to_string(getpid()) + "-own";
  HANDLE m = CreateMutexA(nullptr, 1, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE m2 = CreateMutexA(nullptr, 0, name.c_str());
  // Both creations return a handle; only the last error tells a new mutex from an existing one.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m2));  // this thread holds it no more
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_TRUE(CloseHandle(m2));
  // The last handle took the name with it.
  HANDLE m3 = CreateMutexA(nullptr, 0, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(m3);
}

}  // namespace
}  // namespace qv
