// "CVTB=" in the MIME writer: without it, every old bitmap of the corpus
// bodies that the page shows goes out as the very GIF WriteBitmapAsGIF
// makes of it (Python's email reads each message and its image parts), and
// nothing logs "not implemented"; with "CVTB='No'" the body keeps its
// records as stored.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LSXLsiSession.h"
#include "VexilRTItem.h"
#include "media/graphic_files.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/rtnotes.h"
#include "support/host_records.h"
#include "support/testing.h"

namespace qv {
namespace {

class MimeConvertBitmaps : public testing::PlatformTest {
 protected:
  void SetUp() override {
    const std::string path = data_.File("bitmaps.nsf");
    ASSERT_EQ(DbCreate(path.c_str(), "bitmaps", nullptr), NOERROR);
    ASSERT_EQ(DbOpen(path.c_str(), &db_), NOERROR);
  }
  void TearDown() override {
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  // A new note whose Body items hold the stored records, split between
  // records into pieces of at most 30,000 bytes.
  NOTEHANDLE NoteOver(const std::string& stored) {
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NoteCreate(db_, &note), NOERROR);
    size_t start = 0, at = 0;
    for (const testing::HostRecord& r : testing::StoredRecords(stored)) {
      const size_t size = r.bytes.size() + (r.bytes.size() & 1);
      if (at - start + size > 30000 && at > start) {
        Append(note, stored.substr(start, at - start));
        start = at;
      }
      at += size;
    }
    Append(note, stored.substr(start, at - start));
    return note;
  }
  static void Append(NOTEHANDLE note, const std::string& piece) {
    EXPECT_EQ(ItemAppend(note, 0, "Body", 0, TYPE_COMPOSITE, piece.data(),
                         static_cast<DWORD>(piece.size())),
              NOERROR);
  }
  static std::string Body(NOTEHANDLE note) {
    std::string all;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    STATUS st = NSFItemInfo(note, "Body", 0, &item, &type, &value, &length);
    while (st == NOERROR) {
      const char* p = static_cast<const char*>(MemLock(value));
      if (length > 2) all.append(p + 2, length - 2);
      MemUnlock(value);
      st = NSFItemInfoNext(note, item, "Body", 0, &item, &type, &value, &length);
    }
    return all;
  }
  DBHANDLE db_ = NULLHANDLE;
};

// The GIF parts of each message, hex, one message a line (Python's email).
std::vector<std::set<std::string>> GifParts(const std::vector<std::string>& paths) {
  const char* reader = R"PY(
import email, sys
for path in sys.argv[1:]:
    msg = email.message_from_bytes(open(path, 'rb').read())
    gifs = [p.get_payload(decode=True).hex() for p in msg.walk()
            if p.get_content_type() == 'image/gif']
    print(' '.join(gifs) if gifs else '-')
)PY";
  std::vector<std::string> args = {"-c", reader};
  args.insert(args.end(), paths.begin(), paths.end());
  const testing::ProgramRun run = testing::RunProgram("/usr/bin/python3", args);
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::set<std::string>> out;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    std::set<std::string> parts;
    std::istringstream words(line);
    for (std::string w; words >> w;)
      if (w != "-") parts.insert(w);
    out.push_back(parts);
  }
  return out;
}

TEST_F(MimeConvertBitmaps, CorpusBitmapsGoOutAsTheirGifs) {
  if (testing::CorpusDir("notes-cd").empty()) GTEST_SKIP() << "no rich-text corpus";
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> expected;
  for (const testing::CorpusRichTextItem& body : testing::CorpusRichText()) {
    SCOPED_TRACE(body.origin);
    bool bitmaps = false;
    for (const testing::HostRecord& r : testing::StoredRecords(body.bytes))
      bitmaps = bitmaps || r.signature == SIG_CD_BITMAPHEADER;
    if (!bitmaps) continue;
    NOTEHANDLE note = NoteOver(body.bytes);
    LSXLsiSession session;
    std::vector<std::string> gifs;
    {
      VexilRTItem item(&session);
      ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
      RTRecordList* list = LoadItemRecords(&item, nullptr, 0, 0, nullptr);
      ASSERT_NE(list, nullptr);
      for (RTRecordNode* n = list->head; n != nullptr; n = n->next) {
        if (n->signature != SIG_CD_BITMAPHEADER) continue;
        const std::string gif = data_.File("expected.gif");
        if (WriteBitmapAsGIF(&item, gif.c_str(), n) == NOERROR) gifs.push_back(testing::ReadFile(gif));
      }
      FreeItemRecords(&session, list);
    }
    for (const char* cvtb : {"CVTB='No'", ""}) {
      const std::string before = Body(note);
      const std::string path = data_.File("m" + std::to_string(paths.size()) + ".eml");
      testing::LogCapture log;
      {
        VexilRTItem item(&session);
        ASSERT_EQ(item.ConnectBackend(note, "Body", 0), NOERROR);
        item.ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, cvtb, 0, nullptr);
        EXPECT_EQ(item.status, NOERROR);
      }
      EXPECT_FALSE(log.Contains("not implemented")) << log.Text();
      if (*cvtb != '\0') {
        EXPECT_TRUE(Body(note) == before);  // the records as stored
      } else {
        paths.push_back(path);
        expected.push_back(gifs);
      }
    }
    NoteClose(note);
  }
  ASSERT_FALSE(paths.empty());
  const std::vector<std::set<std::string>> parts = GifParts(paths);
  ASSERT_EQ(parts.size(), paths.size());
  // Each GIF part is the GIF of one of the body's bitmaps (the renderer
  // shows the pictures it reaches; some bodies show none).
  size_t shown = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::set<std::string> made;
    for (const std::string& gif : expected[i]) made.insert(testing::Hex(gif));
    for (const std::string& part : parts[i]) {
      EXPECT_EQ(made.count(part), 1u) << paths[i];
      ++shown;
    }
  }
  EXPECT_GT(shown, 0u);
}

}  // namespace
}  // namespace qv
