// Id tables, the extension manager's registrations, CD files, numbers.
#include "platform/nnotes.h"
#include "support/testing.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv {
namespace {


// ---------------------------------------------------------------------------
// Id tables.

TEST(IdTable, InsertDeleteCountAndAscendingScan) {
  DHANDLE t = NULLHANDLE;
  ASSERT_EQ(IdTableCreate(4, &t), NOERROR);
  ASSERT_NE(t, NULLHANDLE);
  BOOL added = 0;
  // Each insert overwrites `added`, so after the loop it holds only the answer for the repeated
  // 0x8. A duplicate is no error: the call returns NOERROR, clears the flag and leaves the count
  // at 3.
  for (NOTEID id : {0x20u, 0x8u, 0x14u, 0x8u}) ASSERT_EQ(IdTableInsert(t, id, &added), NOERROR);
  EXPECT_EQ(added, 0);  // the second 0x8
  EXPECT_EQ(IdTableCount(t), 3u);

  // Ascending walk; an id inserted behind the cursor is not seen, one ahead is.
  std::vector<NOTEID> seen;
  NOTEID id = 0;
  // `first` is true for the opening call only, which starts the walk; the later calls carry it on
  // from the id reached.
  for (bool first = true; IdTableScan(t, first, &id); first = false) {
    seen.push_back(id);
    // The table changes in mid-walk, with 0x8 and 0x14 already seen: 0x2 lands behind the cursor,
    // 0x18 ahead of it, and 0x20 goes before it is reached. The next step therefore yields 0x18
    // and the one after ends the walk.
    if (id == 0x14) {
      IdTableInsert(t, 0x2, nullptr);
      IdTableInsert(t, 0x18, nullptr);
      BOOL gone = 0;
      IdTableDelete(t, 0x20, &gone);
      EXPECT_EQ(gone, 1);
    }
  }
  EXPECT_EQ(seen, (std::vector<NOTEID>{0x8, 0x14, 0x18}));
  ASSERT_TRUE(IdTableScan(t, true, &id));
  EXPECT_EQ(id, 0x2u);  // a new walk starts at the smallest

  // Starting at 1 shows that the delete itself writes the 0. An id that is absent is no error
  // either.
  BOOL gone = 1;
  EXPECT_EQ(IdTableDelete(t, 0x99, &gone), NOERROR);
  EXPECT_EQ(gone, 0);
  // From here the handle is stale. Count and scan return no status, so they answer 0 and false;
  // insert and a second free report ERR_QV_INVALID_HANDLE.
  EXPECT_EQ(IdTableFree(t), NOERROR);
  EXPECT_EQ(IdTableCount(t), 0u);
  EXPECT_FALSE(IdTableScan(t, true, &id));
  EXPECT_EQ(IdTableInsert(t, 1, nullptr), ERR_QV_INVALID_HANDLE);
  EXPECT_EQ(IdTableFree(t), ERR_QV_INVALID_HANDLE);
}

TEST(IdTable, EmptyTableMemFreeAndBadArguments) {
  DHANDLE t = NULLHANDLE;
  EXPECT_EQ(IdTableCreate(8, &t), ERR_QV_BAD_ARGUMENT);
  EXPECT_EQ(t, NULLHANDLE);
  // Handles are counted against this baseline, so tables left open elsewhere in the process do not
  // upset the test.
  std::size_t before = HandleCount(kHandleIdTable);
  ASSERT_EQ(IdTableCreate(4, &t), NOERROR);
  // The 77 must survive: a scan that finds nothing leaves the caller's id alone.
  NOTEID id = 77;
  EXPECT_FALSE(IdTableScan(t, true, &id));
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(HandleCount(kHandleIdTable), before + 1);
  EXPECT_EQ(MemFree(t), NOERROR);  // any handle goes back through MemFree
  EXPECT_EQ(HandleCount(kHandleIdTable), before);
}

// ---------------------------------------------------------------------------
// Extension manager.

struct HookLog {
  std::vector<std::string> calls;
};
// Hooks are plain functions that get only the event record, so they find their log through this
// global. It must point to a live HookLog before any dispatch that reaches them, and is cleared
// before the test's local log goes away.
HookLog* g_hooks = nullptr;

STATUS FirstHook(EMEventRecord* r) {
  g_hooks->calls.push_back("first:" + std::to_string(r->EventId) + ":" +
                           std::to_string(r->Args ? r->Args[0] : 0));
  // A hook that updates the note raises the event again on this thread: it
  // must not reach this hook a second time.
  HookDispatch(r->EventId, EM_BEFORE, 0, r->Args);
  // EM_CONTINUE lets the outer dispatch go on to the next hook. The result of the nested dispatch
  // is dropped, so it has no say in that.
  return EM_CONTINUE;
}
// Returning 0 instead of EM_CONTINUE makes 0 the result of the whole dispatch, which is how the
// test tells that a hook has answered.
STATUS SecondHook(EMEventRecord* r) {
  g_hooks->calls.push_back("second:" + std::to_string(r->NotificationType));
  return 0;
}

TEST(ExtensionManager, RegisterDispatchRecursionAndDeregister) {
  HookLog log;
  g_hooks = &log;
  // Each hook registers under a recursion id of its own, so the nested dispatch can pass over
  // FirstHook and still run SecondHook.
  WORD rid1 = 0, rid2 = 0;
  ASSERT_EQ(HookNewRecursionId(&rid1), NOERROR);
  ASSERT_EQ(HookNewRecursionId(&rid2), NOERROR);
  EXPECT_NE(rid1, rid2);
  DHANDLE h1 = NULLHANDLE, h2 = NULLHANDLE;
  ASSERT_EQ(HookRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, FirstHook, rid1, &h1), NOERROR);
  ASSERT_EQ(HookRegister(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, SecondHook, rid2, &h2), NOERROR);

  // FirstHook logs the first argument in decimal: 0x1234 appears as 4660, after the event id 164.
  const std::uint64_t args[] = {0x1234, 0};
  EXPECT_EQ(HookDispatch(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, 0, args), 0);
  // FirstHook's own dispatch reaches SecondHook only; then SecondHook's turn.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"first:164:4660", "second:0", "second:0"}));

  log.calls.clear();
  // Both hooks are registered for the BEFORE side of one event. The AFTER side and a different
  // event reach neither, and a dispatch that no hook answers returns EM_CONTINUE.
  EXPECT_EQ(HookDispatch(EM_NSFNOTEUPDATEMAILBOX, EM_AFTER, 0, args), EM_CONTINUE);
  EXPECT_EQ(HookDispatch(EM_MAILSENDNOTE, EM_BEFORE, 0, args), EM_CONTINUE);
  EXPECT_TRUE(log.calls.empty());

  EXPECT_EQ(HookDeregister(h1), NOERROR);
  EXPECT_EQ(HookDeregister(h1), ERR_QV_INVALID_HANDLE);
  EXPECT_EQ(HookDeregister(h2), NOERROR);
  EXPECT_EQ(HookDispatch(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, 0, args), EM_CONTINUE);
  EXPECT_TRUE(log.calls.empty());
  g_hooks = nullptr;
}

// ---------------------------------------------------------------------------
// CD files.

struct RecordCount {
  std::size_t records = 0;
  std::size_t stop_after = 0;  // 0: never stop
};

// The record is counted before the stop test, so the one that stops the walk is included: with
// stop_after 2, the second call returns 1298 and records stays 2.
STATUS CountStep(const BYTE* record, WORD signature, DWORD length, void* context) {
  auto* c = static_cast<RecordCount*>(context);
  if (length < 2 || record == nullptr) return ERR_QV_CORRUPT;
  ++c->records;
  return (c->stop_after != 0 && c->records == c->stop_after) ? STATUS{1298} : STATUS{0};
}

// Puts the two bytes 01 00 in front of the records. Binary mode keeps newline bytes as they are,
// and the stream closes on return, so the file is complete when the caller hands the returned path
// on.
std::string WriteCdFile(const std::string& path, const std::string& records) {
  std::ofstream f(path, std::ios::binary);
  f.write("\x01\x00", 2);
  f.write(records.data(), static_cast<std::streamsize>(records.size()));
  return path;
}

TEST(CdFile, EveryRecordOfTheCarvedRunsIsDelivered) {
  std::string dir = testing::CorpusDir("notes-cd/carved/apiug");
  if (dir.empty()) GTEST_SKIP() << "corpus absent";
  testing::TempDataDir tmp;
  auto manifest = nlohmann::json::parse(testing::ReadFile(dir + "/manifest.json"));
  std::size_t files = 0;
  // Each run overwrites the same run.cd, and the manifest says how many records it must deliver.
  for (const auto& run : manifest["runs"]) {
    std::string name = run["file"];
    SCOPED_TRACE(name);
    std::string path = WriteCdFile(tmp.File("run.cd"), testing::ReadFile(dir + "/" + name));
    RecordCount count;
    ASSERT_EQ(RichTextFromText(path.c_str(), CountStep, &count, 1440), NOERROR);
    EXPECT_EQ(count.records, run["records"].get<std::size_t>());
    ++files;
  }
  // Without this, a manifest with no runs would pass having checked nothing.
  EXPECT_GT(files, 0u);
}

TEST(CdFile, StopsOnStepStatusAndRefusesDamagedFiles) {
  testing::TempDataDir tmp;
  // A paragraph (byte header, 2 bytes), a text record (word header, odd length
  // 9, one pad byte) and a long-header record of 10 bytes.
  const std::string good = std::string("\x81\x02", 2) +
                           std::string("\x85\xFF\x09\x00\x00\x00\x00\x00\x41\x00", 10) +
                           std::string("\x95\x00\x0A\x00\x00\x00\x00\x00\x00\x00", 10);
  // The three records take 2 + 10 + 10 bytes. The text record says 9, so the reader has to step
  // over the pad byte to find the third.
  RecordCount all;
  EXPECT_EQ(RichTextFromText(WriteCdFile(tmp.File("a.cd"), good).c_str(), CountStep, &all, 0),
            NOERROR);
  EXPECT_EQ(all.records, 3u);

  // Reads the a.cd written above; the step's own status comes back unchanged and the third record
  // is not delivered.
  RecordCount stop{0, 2};
  EXPECT_EQ(RichTextFromText(tmp.File("a.cd").c_str(), CountStep, &stop, 0), 1298);
  EXPECT_EQ(stop.records, 2u);

  // Trailing zero bytes end the records; anything after them is damage.
  RecordCount padded;
  EXPECT_EQ(RichTextFromText(WriteCdFile(tmp.File("b.cd"), good + std::string(4, '\0')).c_str(),
                             CountStep, &padded, 0),
            NOERROR);
  EXPECT_EQ(padded.records, 3u);

  struct Bad {
    const char* what;
    std::string records;
  };
  // The first case loses 3 bytes, so the last record claims 10 where 7 remain. The second claims 2
  // bytes although its signature and length words alone take 4.
  const Bad bad[] = {
      {"record past the end", good.substr(0, good.size() - 3)},
      {"length below its header", std::string("\x85\xFF\x02\x00", 4)},
      {"bytes after the zero word", std::string("\x00\x00\x81\x02", 4)},
  };
  for (const Bad& b : bad) {
    RecordCount c;
    EXPECT_EQ(RichTextFromText(WriteCdFile(tmp.File("c.cd"), b.records).c_str(), CountStep, &c, 0),
              ERR_QV_CORRUPT)
        << b.what;
  }
  testing::WriteFile(tmp.File("d.cd"), std::string("\x05\x00\x81\x02", 4));  // not rich text
  RecordCount c;
  EXPECT_EQ(RichTextFromText(tmp.File("d.cd").c_str(), CountStep, &c, 0), ERR_QV_CORRUPT);
  EXPECT_EQ(RichTextFromText(tmp.File("missing.cd").c_str(), CountStep, &c, 0), ERR_NOEXIST);
}

// ---------------------------------------------------------------------------
// Numbers.

TEST(NumberText, ByFormat) {
  struct Case {
    BYTE format, digits;
    double value;
    const char* text;
  };
  // Two cases are exact ties and go to the even digit: -2.5 with no decimals gives -2, and 1.2345
  // with three gives 1.234.
  const Case cases[] = {
      {NUMBER_FORMAT_GENERAL, 0, 1234.5, "1234.5"},
      {NUMBER_FORMAT_GENERAL, 0, 0.1, "0.1"},
      {NUMBER_FORMAT_FIXED, 2, 3.14159, "3.14"},
      {NUMBER_FORMAT_FIXED, 0, -2.5, "-2"},
      {NUMBER_FORMAT_SCIENTIFIC, 3, 12345.0, "1.234E+04"},
  };
  for (const Case& c : cases) {
    NUMBERFORMAT f;
    f.Format = c.format;
    f.Digits = c.digits;
    char buf[64];
    WORD len = 0;
    // The length reported leaves out the terminating zero.
    ASSERT_EQ(NumberToText(&f, c.value, buf, sizeof buf, &len), NOERROR) << c.text;
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(len, std::strlen(c.text));
  }
  // "123456" needs 7 bytes with its terminator. A buffer too small is left as an empty string, not
  // with the first digits. Both the format and the length pointer may be null.
  char small[4];
  EXPECT_EQ(NumberToText(nullptr, 123456.0, small, sizeof small, nullptr), ERR_QV_BUFFER_TOO_SMALL);
  EXPECT_STREQ(small, "");
  NUMBERFORMAT currency;
  currency.Format = NUMBER_FORMAT_CURRENCY;
  char buf[16];
  EXPECT_EQ(NumberToText(&currency, 1.0, buf, sizeof buf, nullptr), ERR_QV_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace qv
