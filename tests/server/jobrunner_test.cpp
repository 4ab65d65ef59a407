// The job runner's frame, run in-process: the database opened by name (a
// missing mail box is 11721 for the walk), the counters it starts from zero,
// the task-pool blocks it lends and gives back, the switch of a mail box to
// the Message Processor, the streams it closes; and the processing gate and
// the cleanup's report of pool blocks still held.
#include "server/jobrunner.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "core/errhook.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "server/jobcontext.h"
#include "server/settings.h"
#include "server/task.h"
#include "server/taskpool.h"
#include "support/testing.h"

namespace qv {
namespace {

class JobRunnerTest : public testing::PlatformTest {
 protected:
  JobRunnerTest() {
    for (const char* db : {"mail1.box", "convert.nsf", "archive.boxes.nsf"}) {
      EXPECT_EQ(DbCreate(db, "", nullptr), NOERROR) << db;
    }
  }
  std::FILE* OpenFile(const std::string& name) {
    return std::fopen(data_.File(name).c_str(), "wb");
  }
};

struct FrameCase {
  const char* what;
  const char* database;
  WORD kind;
  WORD format;
  STATUS status;
  WORD kind_after;
  std::vector<std::string> lines;  // logged, in this order
  bool stream_left_open;
  bool blocks_lent;  // the two pool blocks were taken (and given back)
};

TEST_F(JobRunnerTest, FrameOpensLendsAndGivesBack) {
  const std::vector<FrameCase> cases = {
      {"a missing mail box",
       "mail4.box",
       kQVKindMailMonitor,
       kQVFormatMbox,
       kQVMailBoxMissing,
       kQVKindMailMonitor,
       {},
       false,
       false},
      {"a missing database of a job",
       "nowhere.nsf",
       kQVKindConvert,
       kQVFormatMbox,
       ERR_NOEXIST,
       kQVKindConvert,
       {"QVDelvane: Failed to load nowhere.nsf.: "},
       false,
       false},
      {"an empty mail box",
       "mail1.box",
       kQVKindMailMonitor,
       kQVFormatMbox,
       NOERROR,
       kQVKindMailMonitor,
       {},
       false,
       true},
      {"a convert job",
       "convert.nsf",
       kQVKindConvert,
       kQVFormatMbox,
       NOERROR,
       kQVKindConvert,
       // Converted from rich text and skipped go on counting over the
       // calls of a process.
       {"QVDelvane: DB 'convert.nsf'. 0 documents processed in 0 seconds (0/minute). 5 converted "
        "from rich text. 3 were skipped.\n"},
       false,
       true},
      {"a name holding .box",
       "archive.boxes.nsf",
       kQVKindExport,
       kQVFormatIcs,
       NOERROR,
       kQVKindMailMonitor,
       {"Quorvanta Delvane: Switching off Load mode for 'archive.boxes.nsf' because it is a "
        "mail.box"},
       false,
       true},
      {"the stream of an iCalendar export stays open",
       "convert.nsf",
       kQVKindExport,
       kQVFormatIcs,
       NOERROR,
       kQVKindExport,
       {"QVDelvane: DB 'convert.nsf'. 0 documents exported in "},
       true,
       true},
      {"the stream of an mbox export is closed",
       "convert.nsf",
       kQVKindExport,
       kQVFormatMbox,
       NOERROR,
       kQVKindExport,
       {},
       false,
       true},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    LSXLsiSession session;
    QVJobContext ctx{};
    ctx.session = &session;
    ctx.process_kind = c.kind;
    ctx.output_format = c.format;
    ctx.scope = kQVScopeAll;
    ctx.output_stream = OpenFile("out");
    ctx.error_log = OpenFile("log");
    ctx.processed = 7;
    ctx.drafts = 1;
    ctx.errors = 2;
    ctx.skipped = 3;
    ctx.conversions = 4;
    ctx.converted_from_rich_text = 5;
    std::string log;
    STATUS status;
    {
      testing::LogCapture capture;
      status = ProcessDatabaseJob(&ctx, c.database, nullptr);
      log = capture.Text();
    }
    EXPECT_EQ(status, c.status) << log;
    EXPECT_EQ(ctx.process_kind, c.kind_after);
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    // Counters of the call start from zero; the others go on counting.
    EXPECT_EQ(ctx.processed, 0u);
    EXPECT_EQ(ctx.drafts, 0u);
    EXPECT_EQ(ctx.errors, 0u);
    EXPECT_EQ(ctx.skipped, 3u);
    EXPECT_EQ(ctx.conversions, 4u);
    EXPECT_EQ(ctx.converted_from_rich_text, 5u);
    // The error log is always closed; the output stream unless it belongs to
    // an iCalendar export.
    EXPECT_EQ(ctx.error_log, nullptr);
    EXPECT_EQ(ctx.output_stream != nullptr, c.stream_left_open);
    QVCloseStream(&ctx.output_stream);
    // The blocks are back in the pool, untagged; nothing stays attached.
    std::vector<DWORD> sizes;
    for (const QVMemBlock* b = ctx.pool_head; b != nullptr; b = b->next) {
      sizes.push_back(b->size);
      EXPECT_EQ(b->file_tag[0], '\0') << b->size;
    }
    EXPECT_EQ(sizes, c.blocks_lent ? std::vector<DWORD>({2048, 7396}) : std::vector<DWORD>());
    EXPECT_EQ(ctx.note_properties, nullptr);
    testing::LogCapture capture;
    VexilQVDeallocate(&ctx);
    EXPECT_EQ(capture.Text(), "");
  }
}

TEST_F(JobRunnerTest, CleanupReportsAPoolBlockStillHeld) {
  QVJobContext ctx{};
  QVRunState run{};
  ASSERT_TRUE(QVStartTask(&ctx, &run));
  ASSERT_NE(ctx.session, nullptr);
  ASSERT_NE(VexilQVAllocate(&ctx, 77, "leftover.cpp", 100), nullptr);  // never released
  testing::LogCapture capture;
  QVCleanup(&ctx);
  EXPECT_NE(
      capture.Text().find(
          "VexilQVDeallocate all: Freeing item of size 100 allocated at line 77 in file leftover."),
      std::string::npos)
      << capture.Text();
  EXPECT_EQ(ctx.pool_head, nullptr);
  EXPECT_EQ(ctx.session, nullptr);
  EXPECT_EQ(QVSession, nullptr);
  EXPECT_EQ(QVConfig, nullptr);
  QVShutdown(&ctx, &run);
  EXPECT_NE(capture.Text().find("QVDelvane: Monitor manager shutdown\n"), std::string::npos);
}

TEST_F(JobRunnerTest, GateLogsChangesOfTheProcessingLevel) {
  struct GateCase {
    const char* setting;  // QRVAEnabled (null: absent)
    WORD debug;
    WORD previous;
    bool runs;
    std::string line;  // the whole log
  };
  const GateCase cases[] = {
      {nullptr, 1, 1, true, ""},
      {"0", 1, 1, false, "QVDelvane: Processing disabled\n"},
      {"0", 0, 1, false, ""},
      {"0", 1, 0, false, ""},
      {"1", 1, 0, true, "QVDelvane: Processing enabled\n"},
      {"2", 1, 1, true, "QVDelvane: Processing level switched to 2\n"},
      {"2", 0, 1, true, ""},
      {"2", 1, 2, true, ""},
      {"12x", 1, 1, true, "QVDelvane: Processing level switched to 12\n"},
  };
  const WORD debug = DebugLevel();
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(absent)");
    data_.WriteIni(c.setting != nullptr
                       ? std::vector<std::string>{std::string("QRVAEnabled=") + c.setting}
                       : std::vector<std::string>{});
    SetDebugLevel(c.debug);
    QVProcessingLevel = c.previous;
    testing::LogCapture capture;
    EXPECT_EQ(QVProcessingGate(), c.runs);
    EXPECT_EQ(capture.Text(), c.line);
  }
  SetDebugLevel(debug);
  QVProcessingLevel = 1;
}

}  // namespace
}  // namespace qv
