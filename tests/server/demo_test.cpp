// The README's demo (demo/run.sh) over the programs of this build: it holds
// the demo mail box's rich-text and plain-text memos, runs the task, and
// shows the task's lines and the converted memo as a message.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mailbox_support.h"
#include "support/python.h"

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

  // Its last lines name the data directory it leaves and, in it, each
  // converted memo as a message and its HTML part as a page.
  const std::string stays = "== The demo's data directory stays: ";
  const size_t named = demo.out.rfind(stays);
  ASSERT_NE(named, std::string::npos) << demo.out;
  const size_t dir_end = demo.out.find('\n', named);
  const std::string dir = demo.out.substr(named + stays.size(), dir_end - named - stays.size());
  std::vector<std::string> files;
  std::istringstream last(demo.out.substr(demo.out.find('\n', dir_end + 1) + 1));
  for (std::string line; std::getline(last, line);) files.push_back(line);
  const std::string table = dir + "/0F1E2D3C4B5A69788796A5B4C3D2E1F0";
  EXPECT_EQ(files, (std::vector<std::string>{table + ".eml", table + ".html",
                                             dir + "/00000000000000010000000000000002.eml",
                                             dir + "/00000000000000010000000000000002.html"}));
  // Python's email reads each message without a defect; Chromium shows the
  // table's header cells, in a colour that is not the page's white.
  std::vector<std::string> args = {QV_SOURCE_DIR "/tests/server/check_demo.py"};
  args.insert(args.end(), files.begin(), files.end());
  args.insert(args.end(), {"--", "Region", "Sales", "North"});
  const testing::ProgramRun check = testing::RunProgram(testing::Python(), args);
  std::filesystem::remove_all(dir);
  if (check.code == 77) GTEST_SKIP() << "Chromium is not installed";
  ASSERT_EQ(check.code, 0) << check.err;
  const json found = json::parse(check.out, nullptr, false);
  ASSERT_FALSE(found.is_discarded()) << check.out;
  for (const auto& [file, eml] : found["eml"].items())
    EXPECT_EQ(eml["defects"], json::array()) << file;
  EXPECT_EQ(found["eml"][table + ".eml"]["subject"], "Quarterly figures");
  const json& page = found["html"][table + ".html"];
  EXPECT_EQ(page["errors"], json::array());
  ASSERT_EQ(page["words"].size(), 3u) << page;
  for (const json& word : page["words"]) {
    SCOPED_TRACE(word.dump());
    EXPECT_TRUE(word["found"].get<bool>());
    EXPECT_TRUE(word.value("shown", false));
    EXPECT_NE(word.value("color", ""), "rgb(255, 255, 255)");
  }
  // The header cells are bold, the others not.
  EXPECT_EQ(page["words"][0]["fontWeight"], "700");
  EXPECT_EQ(page["words"][2]["fontWeight"], "400");
}

}  // namespace
}  // namespace qv::mailbox_test
