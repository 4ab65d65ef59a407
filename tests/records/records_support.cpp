/*
 * Builds stored record runs byte by byte, walks them back into records, and gives the tests a note
 * to load them from. StoredRecord lays down a header and body, AppendRecord pads odd records, and
 * StoredImage chains the two. WalkRun is the way back, and NormalisePads and SplitRun rest on it,
 * so they drop whatever follows the point where its walk stops. The fixture creates database,
 * note, session and item in that order; Load reads through the item, and a loaded list goes back
 * through Release while the session still exists.
 */
#include "records_support.h"

#include <algorithm>

#include "core/tracked.h"

namespace qv::records_test {

// The stored length counts the header too: 2, 4 or 6 bytes more than the body. A 'B' body may hold
// at most 252 bytes: 253 would make the length byte 0xFF and 254 would wrap it to 0, which WalkRun
// takes for a word and a long header.
Bytes StoredRecord(char kind, unsigned signature, const Bytes& body) {
  Bytes r;
  if (kind == 'B') {
    r.push_back(static_cast<std::uint8_t>(signature & 0xFF));
    r.push_back(static_cast<std::uint8_t>(body.size() + 2));
  } else if (kind == 'W') {
    PutU16(r, signature);
    PutU16(r, static_cast<unsigned>(body.size() + 4));
  } else {
    PutU16(r, signature);
    PutU32(r, static_cast<std::uint32_t>(body.size() + 6));
  }
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

Bytes StoredText(const std::string& text) {
  Bytes r;
  PutU16(r, SIG_CD_TEXT);
  // 8 is the 4-byte header plus the 4 font bytes, so "abc" is stored with length 11. The odd
  // record gets its pad only from AppendRecord.
  PutU16(r, static_cast<unsigned>(8 + text.size()));
  r.push_back(1);  // face
  r.push_back(0);  // attributes
  r.push_back(0);  // colour
  r.push_back(10);  // point size
  r.insert(r.end(), text.begin(), text.end());
  return r;
}

void AppendRecord(Bytes& run, const Bytes& record) {
  run.insert(run.end(), record.begin(), record.end());
  if (record.size() % 2 != 0) run.push_back(0);
}

Bytes StoredImage(const std::string& image, std::size_t piece, DWORD declared,
                  bool second_header) {
  Bytes header;
  PutU16(header, 1);  // GIF
  PutU16(header, 16);
  PutU16(header, 16);
  PutU32(header, second_header ? 7 : declared);
  // The segment count rounds up: 5001 bytes in pieces of 1999 give 6999 / 1999 = 3. piece must not
  // be 0.
  PutU32(header, static_cast<std::uint32_t>((image.size() + piece - 1) / piece));
  PutU32(header, 0);
  PutU32(header, 0);
  Bytes run;
  AppendRecord(run, StoredRecord('L', SIG_CD_IMAGEHEADER, header));
  if (second_header) {
    Bytes h2;
    PutU16(h2, 1);
    PutU32(h2, declared);
    PutU32(h2, 1);
    PutU32(h2, 0);
    PutU32(h2, 0);
    AppendRecord(run, StoredRecord('B', SIG_CD_IMAGEHEADER2, h2));
  }
  for (std::size_t at = 0; at < image.size(); at += piece) {
    const std::size_t n = std::min(piece, image.size() - at);
    Bytes seg;
    PutU16(seg, static_cast<unsigned>(n));
    // Data size, then the size with its pad: 999 is followed by 1000. The pad belongs to the body
    // here, so the record length counts it and only the first size tells where the image bytes
    // end.
    PutU16(seg, static_cast<unsigned>(n + (n & 1)));
    seg.insert(seg.end(), image.begin() + static_cast<long>(at),
               image.begin() + static_cast<long>(at + n));
    if (n & 1) seg.push_back(0);
    AppendRecord(run, StoredRecord('L', SIG_CD_IMAGESEGMENT, seg));
  }
  return run;
}

std::vector<RunRecord> WalkRun(const Bytes& run) {
  std::vector<RunRecord> out;
  std::size_t at = 0;
  while (at + 2 <= run.size()) {
    const unsigned w = GetU16(&run[at]);
    const unsigned high = w >> 8;
    std::size_t len = 0;
    unsigned sig = w;
    // The high byte of the first word picks the header form: 0 long, 0xFF word, and otherwise it
    // is itself the length, as in 0x0281, a 2-byte record of signature 0x81.
    if (high == 0) {
      if (at + 6 > run.size()) break;
      len = GetU32(&run[at + 2]);
    } else if (high == 0xFF) {
      if (at + 4 > run.size()) break;
      len = GetU16(&run[at + 2]);
    } else {
      sig = w & 0xFF;
      len = high;
    }
    // A length of 0 would keep the walk in place for ever, and one past the end would hand out
    // bytes the run lacks. The records found so far are still returned.
    if (len < 2 || at + len > run.size()) break;
    out.push_back({at, len, sig});
    at += len + (len & 1);
  }
  return out;
}

Bytes NormalisePads(const Bytes& run) {
  Bytes out;
  for (const RunRecord& r : WalkRun(run))
    AppendRecord(out, Bytes(run.begin() + static_cast<long>(r.offset),
                            run.begin() + static_cast<long>(r.offset + r.length)));
  return out;
}

void RecordsTest::SetUp() {
  // A failed ASSERT leaves SetUp at once with the later members still null. TearDown runs all the
  // same, hence its handle checks.
  ASSERT_EQ(DbCreate("records.nsf", "Records", nullptr), NOERROR);
  ASSERT_EQ(DbOpen("records.nsf", &db_), NOERROR);
  ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
  ASSERT_EQ(ItemSetText(note_, "Subject", "Record lists", MAXWORD_LEN), NOERROR);
  session_ = new LSXLsiSession();
  item_ = new VexilRTItem(session_);
  item_->noteHandle = note_;
  item_->state->callerOwnsHandles = 1;  // the note is the test's: never closed by the item
  item_->itemName = QV_STRDUP(session_, "Body", 0);
}

void RecordsTest::TearDown() {
  // The item goes first, since it was built on the session and its name was allocated there;
  // likewise the note is closed before its database.
  delete item_;
  delete session_;
  if (note_ != NULLHANDLE) NoteClose(note_);
  if (db_ != NULLHANDLE) DbClose(db_);
}

void RecordsTest::AppendBody(const Bytes& run, const char* name) {
  ASSERT_EQ(ItemAppend(note_, 0, name, 0, TYPE_COMPOSITE, run.data(),
                       static_cast<DWORD>(run.size())),
            NOERROR);
}

std::vector<Bytes> RecordsTest::ItemValues(const char* name) {
  std::vector<Bytes> out;
  BLOCKID item;
  BLOCKID value;
  WORD type = 0;
  DWORD len = 0;
  STATUS s = NSFItemInfo(note_, name, 0, &item, &type, &value, &len);
  while (s == NOERROR) {
    const auto* p = static_cast<const std::uint8_t*>(MemLock(value));
    // The value starts with its type word, which len counts, so the records are the len - 2 bytes
    // after it.
    out.emplace_back(p + 2, p + len);
    MemUnlock(value);
    BLOCKID prev = item;
    s = NSFItemInfoNext(note_, prev, name, 0, &item, &type, &value, &len);
  }
  return out;
}

RTRecordList* RecordsTest::Load(STATUS* status, int translate) {
  return LoadItemRecords(item_, nullptr, translate, 0, nullptr, status);
}

void RecordsTest::Release(RTRecordList* list) {
  FreeItemRecords(session_, list);
  QV_FREE(session_, list);
}

Bytes LargestCarvedRun() {
  std::string best;
  for (testing::CorpusRichTextItem& item : testing::CorpusRichText())
    if (item.origin.ends_with(".cd") && item.bytes.size() > best.size()) best = std::move(item.bytes);
  return ToBytes(best);
}

// A record is never cut: one larger than limit gets a piece of its own. The pad counts towards the
// limit, and an empty run gives no pieces.
std::vector<Bytes> SplitRun(const Bytes& run, std::size_t limit) {
  std::vector<Bytes> pieces(1);
  for (const RunRecord& r : WalkRun(run)) {
    const std::size_t size = r.length + (r.length & 1);
    if (!pieces.back().empty() && pieces.back().size() + size > limit) pieces.emplace_back();
    // The last odd record may stand without a pad, and its rounded size would then reach one byte
    // past the run.
    const std::size_t end = std::min(r.offset + size, run.size());
    pieces.back().insert(pieces.back().end(), run.begin() + static_cast<long>(r.offset),
                         run.begin() + static_cast<long>(end));
  }
  if (pieces.back().empty()) pieces.pop_back();
  return pieces;
}

std::vector<Bytes> ListRecords(RTRecordList* list) {
  std::vector<Bytes> out;
  for (RTRecordNode* n = NextRecord(list, nullptr); n != nullptr; n = NextRecord(list, n))
    out.emplace_back(n->data, n->data + n->length);
  return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace qv::records_test
