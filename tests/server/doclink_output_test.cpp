// The doclink replacer's output side: every corpus body copied record by
// record into segments and written back as the Body of a memo (qvdb dump
// walks it whole, the renderer writes the same HTML); segments of at most
// 65,406 bytes with no record split; a failing append that leaves the old
// body as it was; records that no segment can hold; and the record
// builders' bytes, and their page read by html5lib and Pillow.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../export/mime_test_support.h"
#include "LSXLsiSession.h"
#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/errhook.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "export/python_checks.h"
#include "platform/cdtext.h"
#include "platform/memory.h"
#include "platform/nsf.h"
#include "platform/status.h"
#include "records/signatures.h"
#include "server/doclink_output.h"
#include "server/jobcontext.h"
#include "server/taskpool.h"
#include "doclink_records.h"
#include "support/host_records.h"
#include "support/qvdb/run_here.h"
#include "support/testing.h"

namespace qv {
namespace {

using nlohmann::json;
using doclink_test::ItemValues;

// A run of records as they stand in a segment: each padded to even.
std::string Padded(const std::vector<testing::HostRecord>& records) {
  // A 1,001-byte record takes 1,002 bytes here, while its own length field still says 1,001. A
  // comparison with this form therefore also checks the pad bytes.
  std::string out;
  for (const testing::HostRecord& r : records) {
    out.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
    if (r.bytes.size() & 1) out.push_back('\0');
  }
  return out;
}

// The signatures of the stored records of a run.
std::vector<WORD> Signatures(const std::string& run) {
  std::vector<WORD> out;
  for (const testing::HostRecord& r : testing::StoredRecords(run)) out.push_back(r.signature);
  return out;
}

// The HTML with the names of the item's pictures masked: a picture is
// named by the item segment that holds it and its offset there, which
// change when the same records are cut into other items.
std::string PictureNamesMasked(const std::string& html) {
  // The pattern needs a decimal number, a lower-case hexadecimal one and the dot, so
  // "Body_2_1f4.gif" becomes "Body_N_N.gif". The file extension stays and is still compared.
  static const std::regex name(R"(Body_[0-9]+_[0-9a-f]+\.)");
  return std::regex_replace(html, name, "Body_N_N.");
}

// The HTML of the note's Body as the renderer writes it (default options).
std::string BodyHtml(LSXLsiSession* session, NOTEHANDLE note, STATUS* status) {
  // A failed connect returns an empty string with the reason in *status, so callers compare the
  // status as well as the HTML.
  VexilRTItem item(session);
  if ((*status = item.ConnectBackend(note, "Body", 0)) != NOERROR) return "";
  VexilRTChunk* chunk = item.DefineChunk("Everything");
  std::FILE* f = std::tmpfile();
  char* rest = chunk->GenerateHTML("", "HTML", "", 0, nullptr, f, nullptr, nullptr);
  *status = chunk->status;
  std::string out;
  // The stream was just written; it has to be flushed and rewound before the same FILE can be read
  // from its start.
  std::fflush(f);
  std::rewind(f);
  char piece[8192];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) out.append(piece, n);
  std::fclose(f);
  // The returned text belongs to the session's allocator, so it is released through the session
  // and not with free().
  if (rest != nullptr) QV_FREE(session, rest);
  return out;
}

// Gives each test a stored memo, open as note_, whose Body is the plain text "Old body", and a
// replacer state bound to that note and to ctx_. Tests append records to state_, may write them
// over the Body, and look at the result through SegmentBytes() or ItemValues(). Segments still in
// state_ at the end are freed in TearDown.
class DocLinkOutputTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    // The state borrows ctx_ and, further down, note_. A test that closes and reopens the note for
    // more appends must set state_.note again.
    state_.ctx = &ctx_;
    std::string json_text =
        R"({"notes": [{"class": "document", "unid": "00000000000000000000000000000D01", "items": [
          {"name": "Form", "text": "Memo"}, {"name": "Subject", "text": "Links"},
          {"name": "Body", "text": "Old body"}]}]})";
    testing::WriteFile(data_.File("memo.json"), json_text);
    // qvdb gets the bare name while DbOpen below gets the full path; both have to lead to the same
    // file in the test's data directory.
    ASSERT_EQ(testing::RunQvdb({"create", "memo.nsf"}).code, 0);
    const testing::ProgramRun import = testing::RunQvdb({"import", "memo.nsf", data_.File("memo.json")});
    ASSERT_EQ(import.code, 0) << import.err;
    ASSERT_EQ(DbOpen(data_.File("memo.nsf").c_str(), &db_), NOERROR);
    const UNID unid = testing::UnidFromText("00000000000000000000000000000D01");
    ASSERT_EQ(NoteOpenByUnid(db_, &unid, 0, &note_), NOERROR);
    state_.note = note_;
  }
  // The order matters: the segments are freed first, then the pool is torn down with the log
  // captured, so a block still held by then shows up as a "Freeing item" line and fails the test.
  // The note is closed before its database.
  void TearDown() override {
    FreeBodySegments(&state_);
    // Every block the replacer took went back to the pool.
    testing::LogCapture log;
    VexilQVDeallocate(&ctx_);
    EXPECT_EQ(log.Text().find("Freeing item"), std::string::npos) << log.Text();
    if (note_ != NULLHANDLE) NoteClose(note_);
    if (db_ != NULLHANDLE) DbClose(db_);
  }
  // The stored bytes the segments hold now (type words left out).
  std::string SegmentBytes() const {
    std::string out;
    for (const BodySegment* s = state_.first_segment; s != nullptr; s = s->next) {
      // A locked segment is still being filled and its end is the cursor; in the other states the
      // used count gives the length. This lets tests read the records without closing the segment
      // first.
      const BYTE* end = s->state == kSegmentLocked ? s->cursor : s->base + s->used;
      // A finished segment is reached through its memory handle, which must be locked for the copy
      // and unlocked after it. Its used count includes the two bytes of the type word, hence used
      // - 2.
      if (s->state == kSegmentFinished) {
        const auto* base = static_cast<const char*>(MemLock(s->memory));
        out.append(base + 2, s->used - 2);
        MemUnlock(s->memory);
      } else {
        out.append(reinterpret_cast<const char*>(s->base) + 2, end - s->base - 2);
      }
    }
    return out;
  }

  QVJobContext ctx_{};
  DocLinkReplaceState state_{};
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

// Runs each corpus body through the output side with no link handling: split into records, append
// them one by one, close, write, save, reopen. The result is checked in three ways: the item
// bytes, the rendered HTML, and the record lines that qvdb prints from the file.
TEST_F(DocLinkOutputTest, EveryCorpusBodyCopiedRecordByRecordComesBackWhole) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "the corpus is absent";
  const std::string path = data_.File("corpus.nsf");
  mime_test::ImportCorpusMemos(corpus, path);
  DBHANDLE db = NULLHANDLE;
  ASSERT_EQ(DbOpen(path.c_str(), &db), NOERROR);
  std::vector<std::string> html_before(corpus.size());
  std::vector<STATUS> status_before(corpus.size());
  bool long_body_seen = false;
  {
    // The session lives in its own block so that it is gone before the database is closed.
    LSXLsiSession session;
    for (size_t i = 0; i < corpus.size(); ++i) {
      SCOPED_TRACE(corpus[i].origin);
      const UNID unid = testing::UnidFromText(mime_test::CorpusMemoUnidText(i));
      NOTEHANDLE note = NULLHANDLE;
      ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);
      // Has to be rendered now, because WriteBodySegments below replaces the Body it comes from.
      html_before[i] = BodyHtml(&session, note, &status_before[i]);

      // A fresh state for each memo, since the fixture's state_ is bound to another note. The
      // context is shared, so blocks leaked here are also caught in TearDown.
      DocLinkReplaceState state{};
      state.ctx = &ctx_;
      state.note = note;
      // Starts the body explicitly. The other tests append straight away, so an append must also
      // cope with a state that has no segment yet.
      ASSERT_EQ(CreateBodyItemQV(&state), NOERROR);
      const std::vector<testing::HostRecord> records = testing::StoredRecords(corpus[i].bytes);
      for (const testing::HostRecord& r : records)
        ASSERT_EQ(AppendRecordBytes(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), &state), NOERROR);
      ASSERT_EQ(CloseBodySegment(&state), NOERROR);
      ASSERT_EQ(WriteBodySegments(&state, "Body"), NOERROR);
      // After a successful write the list is empty: the segments went to the note. The free that
      // follows must accept such an empty state.
      EXPECT_EQ(state.first_segment, nullptr);
      FreeBodySegments(&state);
      // Saving, closing and opening the note again makes the checks below read the stored items
      // rather than those held by the old handle.
      ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      NoteClose(note);
      ASSERT_EQ(NoteOpenByUnid(db, &unid, 0, &note), NOERROR);

      // Items of at most 65,406 bytes, each opening with the type word 1
      // and holding whole records; together the source's records in order.
      const std::vector<std::string> values = ItemValues(note, "Body");
      ASSERT_FALSE(values.empty());
      std::string joined;
      for (const std::string& v : values) {
        EXPECT_LE(v.size(), 65406u);
        ASSERT_GE(v.size(), 2u);
        EXPECT_EQ(v[0], 1);
        EXPECT_EQ(v[1], 0);
        const std::string records_of_item = v.substr(2);
        // Each item is parsed on its own. If a record ran on into the next item, parsing and
        // padding this one could not give back exactly its bytes.
        EXPECT_EQ(Padded(testing::StoredRecords(records_of_item)), records_of_item) << "a record split";
        joined += records_of_item;
      }
      EXPECT_EQ(joined, Padded(records));
      if (corpus[i].origin.find("run10") != std::string::npos) {
        long_body_seen = true;
        // Three items hold at most 3 * 65,404 = 196,212 bytes of records, too few for this body,
        // so there must be a fourth.
        EXPECT_GE(values.size(), 4u);  // 209 KB
      }
      STATUS status_after = NOERROR;
      const std::string html_after = BodyHtml(&session, note, &status_after);
      // Compared with the earlier status and not with NOERROR: the copy must not change the
      // outcome, whatever it was for the source body.
      EXPECT_EQ(status_after, status_before[i]);
      EXPECT_EQ(PictureNamesMasked(html_after), PictureNamesMasked(html_before[i]));
      NoteClose(note);
    }
  }
  DbClose(db);
  EXPECT_TRUE(long_body_seen) << "run10 is not in the corpus";

  // qvdb walks every rewritten body whole: its readable records are the
  // source's, in order.
  std::vector<std::string> args = {"dump", path};
  // The notes are named in corpus order, which is what lets dumped[i] be matched with corpus[i]
  // below.
  for (size_t i = 0; i < corpus.size(); ++i) args.push_back(mime_test::CorpusMemoUnidText(i));
  const testing::ProgramRun dump = testing::RunQvdb(args);
  ASSERT_EQ(dump.code, 0) << dump.err;
  EXPECT_EQ(dump.out.find("records end early"), std::string::npos);
  std::vector<std::string> dumped;  // per note, its Body's record lines
  // Tells whether the current line lies under a Body item; lines under other items are passed
  // over.
  bool in_body = false;
  size_t at = 0;
  while (at < dump.out.size()) {
    size_t end = dump.out.find('\n', at);
    if (end == std::string::npos) end = dump.out.size();
    const std::string line = dump.out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("note ", 0) == 0) {
      // One entry for each note, not for each item, so the lines of a Body cut into several items
      // run together and the cuts do not matter.
      dumped.emplace_back();
      in_body = false;
    } else if (line.rfind("item ", 0) == 0) {
      // The space after the name keeps out items whose names merely begin with "Body".
      in_body = line.rfind("item Body ", 0) == 0;
    } else if (in_body && !dumped.empty()) {
      // Record lines are indented by four characters, which the expected text does not have.
      dumped.back() += line.substr(4) + "\n";
    }
  }
  ASSERT_EQ(dumped.size(), corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) {
    std::string text;
    const std::string records = Padded(testing::StoredRecords(corpus[i].bytes));
    // The expected lines come from the source's records in padded form, the form in which they are
    // stored, and not from the rewritten note.
    CdRecordsToText(reinterpret_cast<const BYTE*>(records.data()), static_cast<DWORD>(records.size()), &text);
    EXPECT_EQ(dumped[i], text) << corpus[i].origin;
  }
}

TEST_F(DocLinkOutputTest, SegmentsHoldWholeRecordsAndPadOddOnes) {
  // Records of 1,001 bytes (odd: a pad byte each) fill segments of at most
  // 65,406 bytes; the 66th starts the second segment.
  std::vector<testing::HostRecord> records;
  for (int i = 0; i < 130; ++i) {
    // 8 bytes of header and 993 letters make 1,001. The letter changes from record to record, so
    // swapped neighbours would show in the byte comparison.
    testing::HostRecord r = testing::TextRecord(std::string(993, static_cast<char>('a' + i % 26)));
    ASSERT_EQ(r.bytes.size(), 1001u);
    records.push_back(r);
  }
  for (const testing::HostRecord& r : records)
    ASSERT_EQ(AppendRecordBytes(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), &state_), NOERROR);
  // Without this the last segment would still be open, and the check for kSegmentFinished below
  // would fail on it.
  ASSERT_EQ(CloseBodySegment(&state_), NOERROR);
  std::vector<DWORD> used;
  for (const BodySegment* s = state_.first_segment; s != nullptr; s = s->next) {
    EXPECT_EQ(s->state, kSegmentFinished);
    // A finished segment is addressed as a whole memory block: the pool is its handle and the
    // offset is zero.
    EXPECT_EQ(s->block.pool, s->memory);
    EXPECT_EQ(s->block.block, 0u);
    used.push_back(s->used);
  }
  // 2 + 65 * 1,002 = 65,132: a 66th record would pass 65,406.
  EXPECT_EQ(used, (std::vector<DWORD>{65132, 65132}));
  EXPECT_EQ(SegmentBytes(), Padded(records));

  ASSERT_EQ(WriteBodySegments(&state_, "Body"), NOERROR);
  const std::vector<std::string> values = ItemValues(note_, "Body");
  ASSERT_EQ(values.size(), 2u);  // "Old body" is gone
  EXPECT_EQ(values[0].substr(2) + values[1].substr(2), Padded(records));
  // The length field keeps the odd value; the pad byte follows it.
  EXPECT_EQ(testing::GetWord(values[0].data(), 2 + 2), 1001u);
  EXPECT_EQ(values[0][2 + 1001], '\0');
}

TEST_F(DocLinkOutputTest, RecordsNoSegmentCanHoldAreRefused) {
  // An empty segment holds 65,404 bytes behind its type word.
  struct Case {
    DWORD length;
    STATUS status;
  };
  // 65,404 is the largest record that fits: with the type word it makes 65,406. One byte more is
  // already refused, as is 65,407, which is longer than a whole segment.
  for (const Case& c : {Case{65404, NOERROR}, Case{65405, kStatusOutOfMemory}, Case{65407, kStatusOutOfMemory},
                        Case{70000, kStatusOutOfMemory}}) {
    SCOPED_TRACE(c.length);
    // The bytes form no valid record; the append works from the length it is given.
    std::vector<BYTE> record(c.length, 0x5A);
    testing::LogCapture log;
    // The level is raised so that the refusal is logged, and put back to 0 before the check. The
    // message must appear for the refused lengths and be absent for the one that fits.
    SetDebugLevel(2);
    EXPECT_EQ(AppendRecordBytes(record.data(), c.length, &state_), c.status);
    SetDebugLevel(0);
    EXPECT_EQ(log.Contains("Quorvanta: Record would exceed total allocated spaced at CDR1385"), c.status != NOERROR);
    FreeBodySegments(&state_);
  }
  // A segment whose memory cannot be had: the record is refused and the
  // body is not written.
  PlatformFailNextAllocations(1);
  const testing::HostRecord text = testing::TextRecord("x");
  EXPECT_EQ(AppendRecordBytes(text.bytes.data(), static_cast<DWORD>(text.bytes.size()), &state_),
            kStatusOutOfMemory);
  // The injected failure is switched off before the write, so the error from WriteBodySegments
  // stems from the refused append and not from a new allocation failure. A caller that ignores the
  // append's status still cannot replace the body with an incomplete one.
  PlatformFailNextAllocations(0);
  EXPECT_EQ(WriteBodySegments(&state_, "Body"), kStatusOutOfMemory);
  const std::vector<std::string> values = ItemValues(note_, "Body");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_NE(values[0].find("Old body"), std::string::npos);
}

TEST_F(DocLinkOutputTest, AFailingAppendLeavesTheOldBodyAndReturnsTheStatus) {
  // The old body: two rich-text items.
  ItemDelete(note_, "Body", 0);
  const std::string old_a = std::string("\x01\x00", 2) + Padded({testing::TextRecord("old one")});
  const std::string old_b = std::string("\x01\x00", 2) + Padded({testing::TextRecord("old two")});
  // ItemAppend takes the data without the type word, as the type is a separate argument.
  // ItemValues returns the value with it, which is why old_a keeps the two bytes for the
  // comparison.
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, old_a.data() + 2, static_cast<DWORD>(old_a.size() - 2)),
            NOERROR);
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_COMPOSITE, old_b.data() + 2, static_cast<DWORD>(old_b.size() - 2)),
            NOERROR);
  // A bystander item: undoing the failed write must not remove anything but the new Body items.
  ItemSetText(note_, "After", "stays", 5);
  // Four segments' worth of records.
  const testing::HostRecord big = testing::TextRecord(std::string(30000, 'n'));
  // Each record takes 30,008 bytes, so two fit in a segment (2 + 60,016 = 60,018) and a third does
  // not. Seven records therefore give segments of 2, 2, 2 and 1.
  for (int i = 0; i < 7; ++i)
    ASSERT_EQ(AppendRecordBytes(big.bytes.data(), static_cast<DWORD>(big.bytes.size()), &state_), NOERROR);
  int segments = 0;
  for (const BodySegment* s = state_.first_segment; s != nullptr; s = s->next) ++segments;
  ASSERT_EQ(segments, 4);

  // Two segments are already in the note as new Body items when the third append fails, so the
  // write has to take them out again. The value -1 switches the injection off.
  PlatformFailItemAppendAfter(2);  // the third append fails
  EXPECT_EQ(WriteBodySegments(&state_, "Body"), ERR_QV_NO_MEMORY);
  PlatformFailItemAppendAfter(-1);
  // Exactly the two old items, in their old order: neither lost nor mixed with the two new ones
  // appended before the failure.
  EXPECT_EQ(ItemValues(note_, "Body"), (std::vector<std::string>{old_a, old_b}));
  EXPECT_EQ(ItemValues(note_, "After").size(), 1u);
  // The segments not appended are still the caller's, and freed by it.
  segments = 0;
  for (const BodySegment* s = state_.first_segment; s != nullptr; s = s->next) {
    EXPECT_EQ(s->state, kSegmentFinished);
    ++segments;
  }
  // Of the four segments, the first two were handed over before the failure; the third, whose
  // append failed, and the fourth remain.
  EXPECT_EQ(segments, 2);
  FreeBodySegments(&state_);
  // Saving after the failed write must store the old body too. note_ receives the new handle, so
  // TearDown closes the right one.
  ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
  NoteClose(note_);
  const UNID unid = testing::UnidFromText("00000000000000000000000000000D01");
  ASSERT_EQ(NoteOpenByUnid(db_, &unid, 0, &note_), NOERROR);
  EXPECT_EQ(ItemValues(note_, "Body"), (std::vector<std::string>{old_a, old_b}));
}

TEST_F(DocLinkOutputTest, SegmentsOfANoteWithoutTheItemBecomeNewItems) {
  ItemDelete(note_, "Body", 0);
  const testing::HostRecord text = testing::TextRecord("new");
  ASSERT_EQ(AppendRecordBytes(text.bytes.data(), static_cast<DWORD>(text.bytes.size()), &state_), NOERROR);
  // No CloseBodySegment here: the write must finish the open segment itself.
  ASSERT_EQ(WriteBodySegments(&state_, "Body"), NOERROR);
  EXPECT_EQ(ItemValues(note_, "Body"), (std::vector<std::string>{std::string("\x01\x00", 2) + Padded({text})}));
}

// The font id bytes of a stored text record.
std::vector<int> FontOf(const std::string& record) {
  // The font id follows the signature and length words, two bytes each. Its four bytes are face,
  // attributes, colour and size.
  return {record[4], record[5], record[6], record[7]};
}

// Checks the builders byte by byte. The records are read from the still open segment, so nothing
// is written to the note.
TEST_F(DocLinkOutputTest, TextAndParagraphRecordsAsStored) {
  struct Case {
    const char* what;
    bool link;
    bool mono;
    std::vector<int> font;  // face, attributes, colour, size
  };
  const Case cases[] = {
      {"plain", false, false, {1, 0, 0, 10}},
      {"link style: underlined, blue", true, false, {1, 4, 4, 10}},
      {"monospace", false, true, {4, 0, 0, 10}},
      {"monospace wins over link style", true, true, {4, 0, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(AppendTextRecord("abc", &state_, 2, c.link, c.mono), NOERROR);
    // Each case frees its segments at the end, so offset 0 is the start of this case's own record.
    const std::string bytes = SegmentBytes();
    // 8 + 3 letters + 2 line breaks = 13, padded to 14.
    ASSERT_EQ(bytes.size(), 14u);
    EXPECT_EQ(testing::GetWord(bytes.data(), 0), SIG_CD_TEXT);
    EXPECT_EQ(testing::GetWord(bytes.data(), 2), 13u);
    EXPECT_EQ(FontOf(bytes), c.font);
    // The zeros after the letters are the two line breaks and the pad byte; the length of 13
    // counts the breaks but not the pad.
    EXPECT_EQ(bytes.substr(8), std::string("abc\0\0\0", 6));
    FreeBodySegments(&state_);
  }
  // A null text is accepted and gives a record of 8 bytes with the font id and no letters.
  ASSERT_EQ(AppendTextRecord(nullptr, &state_, 0, false, false), NOERROR);
  EXPECT_EQ(SegmentBytes(), std::string("\x85\xFF\x08\x00\x01\x00\x00\x0A", 8));
  FreeBodySegments(&state_);

  ASSERT_EQ(AppendParagraphRecords(&state_, 1, true), NOERROR);
  ASSERT_EQ(AppendParagraphRecords(&state_, 0x0102, false), NOERROR);
  // With true the two-byte paragraph record 81 02 comes before the style reference; with false
  // only the reference 83 04 is written. The style number is stored low byte first, so 0x0102
  // appears as 02 01.
  EXPECT_EQ(SegmentBytes(), std::string("\x81\x02\x83\x04\x01\x00\x83\x04\x02\x01", 10));
}

// Covers the choice between the two layouts. An icon is added when the text is empty or null, the
// URL is not empty and the kind is 1, 2 or 3; otherwise the hotspot holds just its text record,
// even if that is empty.
TEST_F(DocLinkOutputTest, UrlHotspotsCarryTheirUrlAndAnIconOnlyWithoutText) {
  struct Case {
    const char* what;
    const char* text;
    const char* url;
    // The kind picks the icon: 1 database, 2 view, 3 document. 0 is a link to an NDL file, which
    // gets none.
    WORD kind;
    std::vector<WORD> records;
    DWORD icon_bytes;  // the image header's data size; 0 without an icon
  };
  // The hotspot stands between two text records of its own, so even the plain layout has five
  // records.
  const std::vector<WORD> plain = {SIG_CD_TEXT, SIG_CD_V4HOTSPOTBEGIN, SIG_CD_TEXT, SIG_CD_V4HOTSPOTEND, SIG_CD_TEXT};
  const std::vector<WORD> icon = {SIG_CD_TEXT,         SIG_CD_V4HOTSPOTBEGIN, SIG_CD_TEXT,
                                  SIG_CD_GRAPHIC,      SIG_CD_IMAGEHEADER,    SIG_CD_IMAGESEGMENT,
                                  SIG_CD_ALTTEXT,      SIG_CD_V4HOTSPOTEND,   SIG_CD_TEXT};
  const Case cases[] = {
      {"with text", "Quarterly report", "http://hub.example.com/__85257A2B004F8E1C.nsf", 3, plain, 0},
      {"database link without text", "", "notes://Hub/85257A2B004F8E1C", 1, icon, 204},
      {"view link without text", nullptr, "notes://Hub/85257A2B004F8E1C/0F", 2, icon, 210},
      {"document link without text", "", "notes://Hub/85257A2B004F8E1C/0F/1E", 3, icon, 926},
      {"NDL file link: no icon", "", "file:Link1.ndl", 0, plain, 0},
      {"no URL: no icon", "", "", 3, plain, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(AppendURLHotspot(c.text, c.url, &state_, c.kind), NOERROR);
    const std::string bytes = SegmentBytes();
    EXPECT_EQ(Signatures(bytes), c.records);
    const std::vector<testing::HostRecord> records = testing::StoredRecords(bytes);
    ASSERT_EQ(records.size(), c.records.size());
    // The hotspot: 12 + URL + 3 bytes, type 11, flags 0x1008, the URL and
    // three zero bytes.
    const std::string url = c.url;
    const testing::HostRecord& hotspot = records[1];
    ASSERT_EQ(hotspot.bytes.size(), 12 + url.size() + 3);
    EXPECT_EQ(testing::GetWord(hotspot.bytes.data(), 2), 12 + url.size() + 3);
    EXPECT_EQ(testing::GetWord(hotspot.bytes.data(), 4), 11u);
    // The flags take four bytes and are read as two words, the low one first.
    EXPECT_EQ(testing::GetWord(hotspot.bytes.data(), 6) | testing::GetWord(hotspot.bytes.data(), 8) << 16, 0x1008u);
    EXPECT_EQ(testing::GetWord(hotspot.bytes.data(), 10), url.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hotspot.bytes.data()) + 12, url.size() + 3),
              url + std::string(3, '\0'));
    // The link text in link style; the end record is the byte record 0xAE.
    const std::string text = c.text != nullptr ? c.text : "";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[2].bytes.data()) + 8, records[2].bytes.size() - 8),
              text);
    EXPECT_EQ(records[2].bytes[5], 4);
    EXPECT_EQ(records[2].bytes[6], 4);
    // A text record closes both layouts, so the hotspot's end is the last but one in either.
    const testing::HostRecord& end = records[records.size() - 2];
    EXPECT_EQ(end.bytes, (testing::HostBytes{0xAE, 0x02}));
    if (c.icon_bytes != 0) {
      // In the icon layout the graphic record is number 3, followed by the image header and the
      // single segment that holds the whole picture.
      const testing::HostRecord& header = records[4];
      const testing::HostRecord& segment = records[5];
      EXPECT_EQ(testing::GetWord(header.bytes.data(), 6), 1u);    // GIF
      EXPECT_EQ(testing::GetWord(header.bytes.data(), 8), 12u);   // width
      EXPECT_EQ(testing::GetWord(header.bytes.data(), 10), 14u);  // height
      EXPECT_EQ(testing::GetWord(header.bytes.data(), 12), c.icon_bytes);
      EXPECT_EQ(testing::GetWord(segment.bytes.data(), 6), c.icon_bytes);
      // The second size is the data size rounded up to even; for 204, 210 and 926 the two are the
      // same.
      EXPECT_EQ(testing::GetWord(segment.bytes.data(), 8), c.icon_bytes + (c.icon_bytes & 1));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(segment.bytes.data()) + 10, 6), "GIF89a");
    }
    FreeBodySegments(&state_);
  }
}

// Tries URLs and texts on both sides of the size limits. A refusal must leave no partial output,
// since a hotspot's begin record without its end would spoil the body.
TEST_F(DocLinkOutputTest, LongUrlsFitTheirRecordOrAreRefusedWhole) {
  const std::string long_url = "https://example.com/" + std::string(2980, 'q');
  ASSERT_EQ(long_url.size(), 3000u);
  ASSERT_EQ(AppendURLHotspot("long", long_url.c_str(), &state_, 3), NOERROR);
  const std::vector<testing::HostRecord> records = testing::StoredRecords(SegmentBytes());
  ASSERT_EQ(records.size(), 5u);
  // 12 + 3,000 + 3 bytes, an odd length, so a pad byte follows it in the segment.
  EXPECT_EQ(records[1].bytes.size(), 3015u);
  FreeBodySegments(&state_);

  // A URL whose hotspot record no segment holds: nothing written.
  const std::string huge = "https://example.com/" + std::string(65400, 'q');
  // The record would take 12 + 65,420 + 3 = 65,435 bytes, more than the 65,404 a segment can hold.
  EXPECT_EQ(AppendURLHotspot("huge", huge.c_str(), &state_, 3), kStatusOutOfMemory);
  // The text record that precedes a hotspot must be missing too, not just the hotspot.
  EXPECT_EQ(SegmentBytes(), "");
  // A text run past a word record's length is refused the same way.
  const std::string text(65530, 't');
  // 8 + 65,530 = 65,538, beyond the 65,535 that a 16-bit length can express.
  EXPECT_EQ(AppendTextRecord(text.c_str(), &state_, 0, false, false), kStatusOutOfMemory);
  EXPECT_EQ(SegmentBytes(), "");
}

// Takes the builders' records through the renderer and has a real HTML parser read the page, to
// show that the records work together as links and pictures and are not merely right byte by byte.
TEST_F(DocLinkOutputTest, TheBuildersPageReadsAsLinksAndIcons) {
  ItemDelete(note_, "Body", 0);
  ASSERT_EQ(AppendParagraphRecords(&state_, 1, true), NOERROR);
  ASSERT_EQ(AppendTextRecord("Before the links.", &state_, 1, false, false), NOERROR);
  ASSERT_EQ(AppendTextRecord("[doclinks converted]", &state_, 1, false, true), NOERROR);
  // The ampersand has to be escaped in the page and come back unchanged when the parser reads the
  // href.
  ASSERT_EQ(AppendURLHotspot("Quarterly report", "https://hub.example.com/a?b=1&c=2", &state_, 3), NOERROR);
  ASSERT_EQ(AppendURLHotspot("", "notes://Hub/85257A2B004F8E1C", &state_, 1), NOERROR);
  ASSERT_EQ(AppendURLHotspot("", "notes://Hub/85257A2B004F8E1C/0F", &state_, 2), NOERROR);
  ASSERT_EQ(AppendURLHotspot("", "notes://Hub/85257A2B004F8E1C/0F/1E", &state_, 3), NOERROR);
  ASSERT_EQ(AppendURLHotspot("Link1", "file:Link1.ndl", &state_, 0), NOERROR);
  // Link style without a hotspot: this text looks like a link but must not be one, so the page has
  // five links and not six.
  ASSERT_EQ(AppendTextRecord("Excluded link text", &state_, 0, true, false), NOERROR);
  ASSERT_EQ(CloseBodySegment(&state_), NOERROR);
  ASSERT_EQ(WriteBodySegments(&state_, "Body"), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);

  const std::string page = data_.File("page/links.html");
  // The directory must exist before the export writes the page into it.
  std::filesystem::create_directories(data_.File("page"));
  {
    // The block ends the session and the item before the Python check opens the page.
    LSXLsiSession session;
    VexilRTItem item(&session);
    ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), NOERROR);
    const std::string options = "Generation=Full BasePathname='" + page + "'";
    item.ExportToHTML(page.c_str(), "HTML", options.c_str(), 0, nullptr);
    ASSERT_EQ(item.status, NOERROR);
  }
  const testing::ProgramRun run =
      testing::RunPythonCheck({std::string(QV_SOURCE_DIR) + "/tests/server/check_doclink.py", "page", page});
  // The check script exits with 77 when a library it needs is absent; that skips the test instead
  // of failing it.
  if (run.code == 77) GTEST_SKIP() << "html5lib or Pillow is not installed";
  ASSERT_EQ(run.code, 0) << run.err;
  const json found = json::parse(run.out);
  EXPECT_TRUE(found["errors"].empty()) << found["errors"].dump();
  const json& links = found["links"];
  ASSERT_EQ(links.size(), 5u) << links.dump();
  EXPECT_EQ(links[0]["href"], "https://hub.example.com/a?b=1&c=2");
  EXPECT_EQ(links[0]["text"], "Quarterly report");
  EXPECT_TRUE(links[0]["images"].empty());
  const char* const alts[] = {"Notes dblink", "Notes viewlink", "Notes doclink"};
  const char* const hrefs[] = {"notes://Hub/85257A2B004F8E1C", "notes://Hub/85257A2B004F8E1C/0F",
                               "notes://Hub/85257A2B004F8E1C/0F/1E"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(alts[i]);
    // links[0] is the hotspot with text, so the three icon links start at 1, in the order in which
    // they were appended.
    const json& link = links[1 + i];
    EXPECT_EQ(link["href"], hrefs[i]);
    ASSERT_EQ(link["images"].size(), 1u) << link.dump();
    EXPECT_EQ(link["images"][0]["alt"], alts[i]);
    EXPECT_EQ(link["images"][0]["size"], json::array({12, 14}));
    EXPECT_EQ(link["images"][0]["format"], "GIF");
  }
  // The relative file URL must reach the page as given, with its text and without a picture.
  EXPECT_EQ(links[4]["href"], "file:Link1.ndl");
  EXPECT_EQ(links[4]["text"], "Link1");
  EXPECT_TRUE(links[4]["images"].empty());
  const std::string text = found["text"];
  EXPECT_NE(text.find("Before the links."), std::string::npos) << text;
  EXPECT_NE(text.find("[doclinks converted]"), std::string::npos) << text;
  EXPECT_NE(text.find("Excluded link text"), std::string::npos) << text;
}

}  // namespace
}  // namespace qv
