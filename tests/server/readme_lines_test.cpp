// The README's set-up lines, taken from the README by tests/server/readme_lines.sh
// with this build's programs: a fresh account makes its data directory,
// builds a mail box, holds its mail with qvdb and runs the task over it.
#include <string>

#include "mailbox_support.h"

namespace qv::mailbox_test {
namespace {

TEST(Readme, SetUpLinesRunOnAFreshAccount) {
  const std::string task = QV_TASK_BIN;
  const std::string bin = task.substr(0, task.rfind('/'));
  const testing::ProgramRun run = testing::RunProgram(
      "bash", {std::string(QV_SOURCE_DIR) + "/tests/server/readme_lines.sh", bin});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::string pieces[] = {
      "2 held, 1 left as they were",
      "QVDelvane: Message Processor: 1 mail box walked, 3 memos looked at, 2 held, 2 converted, 0 "
      "released unconverted, 0 failed, in ",
      "Subject: Lunch on Friday?",
      // QRVAInternetDomain of the set-up lines.
      "Bob_Stone@example.com>",
  };
  const std::string all = run.out + run.err;
  for (const std::string& piece : pieces) EXPECT_NE(all.find(piece), std::string::npos) << piece << "\n" << all;
}

}  // namespace
}  // namespace qv::mailbox_test
