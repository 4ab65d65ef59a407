/*
 * Checks how a raised error text reaches a host routine and which engine traces the debug level
 * lets into the log. Capture objects stand at both ends, so a test raises or traces first and then
 * reads what arrived. The error tests need a host capture alive at the time of the raise, while
 * the trace test writes a setting, refreshes the level from it and only then traces.
 */
#include "core/errhook.h"

#include <gtest/gtest.h>

#include "LSXLsiSession.h"
#include "support/testing.h"

namespace qv {
namespace {

using qv::testing::HostRoutineCapture;
using qv::testing::LogCapture;
using qv::testing::TempDataDir;

TEST(ErrorHook, WithoutHostRoutineNothingHappens) {
  LogCapture log;
  RaiseErrorText("ORSAN: Invalid database name");
  EXPECT_EQ(log.Text(), "");
  // Nothing was kept for later either: a host routine installed afterwards
  // gets only what is raised from then on.
  HostRoutineCapture host;
  RaiseErrorText("ORSAN: Unable to open database.");
  const auto got = host.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "ORSAN: Unable to open database.");
}

TEST(ErrorHook, ReachesTheHostRoutineWithCodeSix) {
  HostRoutineCapture host;
  LogCapture log;
  RaiseErrorText("ORSAN: Unable to open database.");
  // A formatted text goes through the session's message buffer.
  LSXLsiSession session;
  FormatSessionMessage(session.messageBuffer, "%s: Unable to set read-only property '%s'",
                       session.displayName, "Version");
  RaiseErrorText(session.messageBuffer);

  auto got = host.Messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "ORSAN: Unable to open database.");
  EXPECT_EQ(got[0].code, kHostErrorTextCode);
  EXPECT_EQ(got[1].text, "Quorvanta Delvane: Unable to set read-only property 'Version'");
  EXPECT_EQ(log.Text(), "");  // raising logs nothing
}

TEST(DebugLevel, ReadFromNotesIniAndGatesTraces) {
  struct Case {
    const char* ini;
    WORD level;
    bool file_saving;
    bool steps;
  };
  // The key matches in any letter case and a negative setting counts as 0. Level 1 passes the
  // file-saving trace alone, levels 3 and 5 pass the step trace as well.
  const Case cases[] = {
      {nullptr, 0, false, false},
      {"QrvaDebug=1", 1, true, false},
      {"QRVADEBUG=3", 3, true, true},
      {"QrvaDebug=5", 5, true, true},
      {"QRVADebug=-1", 0, false, false},
  };
  for (const auto& c : cases) {
    TempDataDir dir(c.ini ? std::vector<std::string>{c.ini} : std::vector<std::string>{});
    EXPECT_EQ(RefreshDebugLevel(), c.level) << (c.ini ? c.ini : "absent");
    EXPECT_EQ(DebugLevel(), c.level);
    LogCapture log;
    EngineTrace(kTraceFileSaving, "DBG: Saving '%s' to '%s'.", "a", "b");
    EngineTrace(kTraceSteps, "PXMLGr - IN");
    EXPECT_EQ(log.Contains("DBG: Saving 'a' to 'b'."), c.file_saving) << c.level;
    EXPECT_EQ(log.Contains("PXMLGr - IN"), c.steps) << c.level;
  }
  // The level outlives the loop's data directories, so it is put back to 0 to keep traces out of
  // later tests.
  SetDebugLevel(0);
}

}  // namespace
}  // namespace qv
