// The README's set-up lines, taken from the README by tests/server/readme_lines.sh
// with this build's programs: a fresh account makes its data directory,
// builds a mail box, imports and converts the worked example of the cdtext
// form, holds its mail with qvdb and runs the task over it, then deposits
// the demo's memos through qvrouter with the mail hook.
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
  // The worked example of the cdtext form, the held memos converted by the
  // task, then the hook converting the demo's memos in qvrouter.
  const std::string pieces[] = {
      "Subject: March figures",
      "<strong>Figures for March</strong>",
      "href=\"http://example.com/a\"",
      "North", "1,234",
      "Content-Disposition: attachment; filename=\"report.pdf\"",
      "2 memos held, 1 left as it was",
      "QVDelvane: Message Processor: 1 mail box walked, 3 memos looked at, 2 held, 2 converted, 0 "
      "released unconverted, 0 failed, in ",
      "Subject: Lunch on Friday?",
      // QRVAInternetDomain of the set-up lines.
      "Bob_Stone@example.com>",
      "stored NT",
      "Subject: Quarterly figures",
      "Content-Type: application/pdf; name=\"report.pdf\"",
  };
  const std::string all = run.out + run.err;
  for (const std::string& piece : pieces) EXPECT_NE(all.find(piece), std::string::npos) << piece << "\n" << all;
}

}  // namespace
}  // namespace qv::mailbox_test
