// The task's message written into a new body: the text with its terminator
// as a line break, in the message font, then a paragraph break.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/status_codes.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/rtnotes.h"
#include "server/body_message.h"
#include "support/host_records.h"
#include "support/testing.h"

namespace qv {
namespace {

TEST(BodyMessage, TextWithItsLineBreakThenAParagraph) {
  testing::TempDataDir data;
  auto session = std::make_unique<LSXLsiSession>();
  session->InitializeGlobalVariables();
  const std::string path = data.File("mail.nsf");
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(DbCreate(path.c_str(), "mail", nullptr), NOERROR);
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  ASSERT_EQ(NoteCreate(db, &note), NOERROR);
  {
    VexilRTItem item(session.get());
    ASSERT_EQ(item.CreateBackend(note, "Body", 1), NOERROR);
    auto chunks = [&] {
      int n = 0;
      for (VexilRTChunk* c = session->liveChunks; c != nullptr; c = c->nextChunk) ++n;
      return n;
    };
    const int chunks_before = chunks();
    const std::string text = "Stored form in email could not be rendered. Contact sender for advice.";
    EXPECT_EQ(WriteBodyMessage(&item, text.c_str(), "Plain DarkRed 12pt Courier"), NOERROR);
    EXPECT_EQ(chunks(), chunks_before);  // the message's chunk is gone again
    EXPECT_EQ(WriteBodyMessage(&item, nullptr, nullptr), kStatusBadArgument);
    EXPECT_EQ(WriteBodyMessage(nullptr, "x", nullptr), kStatusBadArgument);

    BLOCKID it, value;
    WORD type = 0;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(note, "Body", 0, &it, &type, &value, &length), NOERROR);
    const std::string stored(static_cast<const char*>(MemLock(value)) + 2, length - 2);
    MemUnlock(value);
    std::vector<WORD> sigs;
    std::string message;
    DWORD font = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
      sigs.push_back(r.signature);
      if (r.signature == SIG_CD_TEXT && r.bytes.size() > 8) {
        message.assign(r.bytes.begin() + 8, r.bytes.end());
        font = LoadDword(r.bytes.data() + 4);
      }
    }
    // The blank item's definition, reference and empty text; the message;
    // the paragraph break.
    ASSERT_GE(sigs.size(), 5u);
    EXPECT_EQ(sigs[sigs.size() - 2], SIG_CD_PARAGRAPH);
    EXPECT_EQ(sigs.back(), SIG_CD_PABREFERENCE);
    EXPECT_EQ(message, text + std::string(1, '\0'));
    EXPECT_EQ(font >> 24, 12u);      // 12 points
    EXPECT_EQ(font & 0xFF, 4u);      // the monospace face
  }
  NoteClose(note);
  DbClose(db);
}

}  // namespace
}  // namespace qv
