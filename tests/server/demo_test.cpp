// The README's demo (demo/run.sh) over the programs of this build: it holds
// the demo mail box's rich-text and plain-text memos, runs the task, and
// shows the task's lines and the converted memo as a message.
#include <string>

#include "mailbox_support.h"

namespace qv::mailbox_test {
namespace {

TEST(Demo, HoldsTheMemosRunsTheTaskAndShowsTheConvertedMemo) {
  const std::string task = QV_TASK_BIN;
  const std::string bin = task.substr(0, task.rfind('/'));
  const testing::ProgramRun demo =
      testing::RunProgram("bash", {std::string(QV_SOURCE_DIR) + "/demo/run.sh", bin});
  ASSERT_EQ(demo.code, 0) << demo.out << demo.err;
  const std::string pieces[] = {
      "Quorvanta Delvane: Processing rich text email 0F1E2D3C4B5A69788796A5B4C3D2E1F0 "
      "'Quarterly figures'...",
      "Quorvanta Delvane: Processing rich text email 00000000000000010000000000000002 "
      "'Lunch on Friday?'...",
      "2 held, 2 converted, 0 released unconverted, 0 failed",
      "QVDelvane: Monitor manager shutdown",
      // The memo with an attachment converts with its table and with its
      // report as a part.
      "== qvdb eml mail.box 0F1E2D3C4B5A69788796A5B4C3D2E1F0\nMIME-Version: 1.0",
      "Subject: Quarterly figures",
      // Its table, whole, in the HTML part.
      "<table", "Region", "Sales", "North", "1,234", "</table>",
      "Content-Type: application/pdf; name=\"report.pdf\"",
      "Content-Disposition: attachment; filename=\"report.pdf\"",
      "== qvdb eml mail.box 00000000000000010000000000000002\nMIME-Version: 1.0",
      "Subject: Lunch on Friday?",
      "Shall we meet at noon? Reply by",
  };
  size_t at = 0;
  for (const std::string& piece : pieces) {
    at = demo.out.find(piece, at);
    ASSERT_NE(at, std::string::npos) << piece << "\n" << demo.out;
  }
  EXPECT_EQ(demo.out.find("Processing MIME email"), std::string::npos);
  EXPECT_EQ(demo.out.find("not converted"), std::string::npos);
}

}  // namespace
}  // namespace qv::mailbox_test
