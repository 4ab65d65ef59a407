// Bodies loaded from notes into record lists, walked, stored and reloaded.
#include <cstring>

#include "platform/cset.h"
#include "records_support.h"

namespace qv::records_test {
namespace {


// A body of text paragraphs of about size bytes.
Bytes TextRun(std::size_t size, const std::string& tag) {
  // The loop appends whole pairs of a paragraph record and a text record, so the run ends at or a
  // little past size and never cuts a record.
  Bytes run;
  int n = 0;
  while (run.size() < size) {
    AppendRecord(run, StoredRecord('B', SIG_CD_PARAGRAPH, {}));
    // The 0 to 6 dots vary the record length so that both odd and even lengths occur. With tag
    // "one", n = 0 gives 8 + 15 = 23 bytes, which needs a pad, and n = 1 gives 8 + 16 = 24, which
    // needs none.
    AppendRecord(run, StoredText(tag + " paragraph " + std::to_string(n) +
                                 std::string(static_cast<std::size_t>(n % 7), '.')));
    ++n;
  }
  return run;
}

// Adds nothing of its own: the note, the item and the helpers that append, load, release and read
// back the Body come from RecordsTest.
class ListTest : public RecordsTest {};

// Follows one body through the whole cycle: three values loaded into one list, walked both ways,
// stored into new items and loaded again.
TEST_F(ListTest, ThreeItemsLoadAsOneNumberedListAndStoreBackWhole) {
  // Together the parts hold at least 90,000 bytes, more than one stored item may take, so the
  // store further down has to split them.
  const Bytes parts[] = {TextRun(30000, "one"), TextRun(40000, "two"), TextRun(20000, "three")};
  for (const Bytes& p : parts) AppendBody(p);

  // Starts as a value other than NOERROR, so a load that never wrote its status could not pass the
  // check below. The other tests use the same start value for this reason.
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(status, NOERROR);

  // Three segments numbered 0, 1, 2; their record ranges follow each other.
  std::vector<RTRecordSegment*> segments;
  for (RTRecordSegment* s = list->firstSegment; s != nullptr; s = s->next) segments.push_back(s);
  ASSERT_EQ(segments.size(), 3u);
  // Record numbers start at 1 and run on across segments; this holds the number the next segment
  // has to begin with.
  DWORD expected_first = 1;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(segments[i]->segmentNumber, i);
    // The two extra bytes are the type word that stands in front of the records in a segment.
    EXPECT_EQ(segments[i]->usedLength, parts[i].size() + 2);
    EXPECT_EQ(segments[i]->firstRecord, expected_first);
    // Both ends of the range are inclusive, hence the + 1. A segment holding records 5 to 9 has 9
    // - 5 + 1 = 5 of them.
    EXPECT_EQ(segments[i]->lastRecord - segments[i]->firstRecord + 1, WalkRun(parts[i]).size());
    expected_first = segments[i]->lastRecord + 1;
  }
  // After a load the current segment is the last one read, not the first.
  EXPECT_EQ(list->currentSegment, segments[2]);

  // Forward: numbers 1, 2, 3 ...; back from the last node to the first.
  std::vector<RTRecordNode*> forward;
  // A null node asks NextRecord for the first record; from there each call takes the node the last
  // one returned, across segment borders.
  for (RTRecordNode* n = NextRecord(list, nullptr); n != nullptr; n = NextRecord(list, n)) {
    EXPECT_EQ(n->recordNumber, forward.size() + 1);
    forward.push_back(n);
  }
  // After the loop over the segments, expected_first is one past the last record number, so one
  // less is the number of records in all three.
  ASSERT_EQ(forward.size(), expected_first - 1);
  // Counts down as the backward walk goes. It reaches 0 only if PrevRecord visits as many nodes as
  // the forward walk did, and each step is compared with the node found there.
  std::size_t back = forward.size();
  for (RTRecordNode* n = forward.back(); n != nullptr; n = PrevRecord(list, n))
    EXPECT_EQ(n, forward[--back]);
  EXPECT_EQ(back, 0u);
  // The two directions differ on a null node: NextRecord starts at the head, while PrevRecord does
  // not start at the tail but returns null.
  EXPECT_EQ(PrevRecord(list, nullptr), nullptr);
  EXPECT_EQ(NextRecord(nullptr, forward[0]), nullptr);
  EXPECT_EQ(PrevRecord(nullptr, forward[1]), nullptr);

  // Stored back (after the old items are deleted) in items of at most
  // 49,022 bytes, holding the same records.
  const std::vector<Bytes> before = ListRecords(list);
  // The list has to outlive the item it was read from: after this the store can draw on nothing
  // but the list's own memory.
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  EXPECT_EQ(StoreItemRecords(list, item_), NOERROR);
  Release(list);
  const std::vector<Bytes> stored = ItemValues();
  // The number of items is left open, because it depends on where records end; 90,000 bytes cannot
  // fit in one item of 49,022.
  ASSERT_GE(stored.size(), 2u);
  for (const Bytes& v : stored) EXPECT_LE(v.size(), kStoreItemLimit);
  // Compared joined together, since the store chooses its own item borders and need not repeat the
  // three original ones.
  EXPECT_EQ(Concat(stored), Concat({parts[0], parts[1], parts[2]}));

  // Reloaded, record for record the same.
  list = Load(&status);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(status, NOERROR);
  EXPECT_EQ(ListRecords(list), before);
  Release(list);
}

// A missing item is not an error: the load gives a list without nodes or segments and NOERROR, and
// storing that list creates no item.
TEST_F(ListTest, AbsentItemLoadsEmptyAndStoresNothing) {
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(status, NOERROR);
  EXPECT_EQ(list->head, nullptr);
  EXPECT_EQ(list->firstSegment, nullptr);
  EXPECT_EQ(StoreItemRecords(list, item_), NOERROR);
  EXPECT_TRUE(ItemValues().empty());
  Release(list);

  // No item, no note, no name or an empty one: no list at all.
  EXPECT_EQ(LoadItemRecords(nullptr, nullptr, 0, note_, "Body"), nullptr);
  // A list pointer is returned for an item that is absent, but not for a call without a usable
  // name, so callers must check for null before they look at the list.
  EXPECT_EQ(LoadItemRecords(item_, nullptr, 0, note_, nullptr), nullptr);
  EXPECT_EQ(LoadItemRecords(item_, nullptr, 0, note_, ""), nullptr);
  // A name that merely starts with the digit 0 is an ordinary item name.
  RTRecordList* digit = LoadItemRecords(item_, nullptr, 0, note_, "0Body", &status);
  ASSERT_NE(digit, nullptr);
  EXPECT_EQ(status, NOERROR);
  EXPECT_EQ(digit->head, nullptr);
  Release(digit);
  // Here the item object exists but is tied to a session alone; with note handle 0 and no name
  // given there is nothing to load from.
  VexilRTItem unconnected(session_);
  EXPECT_EQ(LoadItemRecords(&unconnected, nullptr, 0, 0, nullptr), nullptr);
}

TEST_F(ListTest, OddRecordsArePaddedAndStoresSplitBefore49022) {
  // Odd-length records: the cursor moves past the pad, the node's buffer
  // carries a 0 after the record, and the store writes the pad back.
  Bytes run;
  AppendRecord(run, StoredText("odd"));    // 11 bytes
  AppendRecord(run, StoredText("even"));   // 12 bytes
  // A byte-length header of 2 bytes and 2 bytes of body make a stored record of 4 bytes, far
  // shorter than the buffer checked below.
  AppendRecord(run, StoredRecord('B', SIG_CD_PABREFERENCE, {7, 0}));
  AppendBody(run);
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  RTRecordNode* first = list->head;
  ASSERT_NE(first, nullptr);
  // The length leaves out the pad: 8 bytes in front of the text plus 3 letters. The pad is then at
  // index 11, just behind the record.
  EXPECT_EQ(first->length, 11u);
  EXPECT_EQ(first->data[11], 0);
  EXPECT_EQ(first->flags & kNodeOwnsData, kNodeOwnsData);
  ASSERT_NE(first->next, nullptr);
  // The second record is found intact only if the cursor skipped the pad; one byte off, its
  // signature and length would be read from the wrong place.
  EXPECT_EQ(first->next->length, 12u);
  RTRecordNode* pabref = first->next->next;
  ASSERT_NE(pabref, nullptr);
  EXPECT_EQ(pabref->signature, SIG_CD_PABREFERENCE);
  // The node keeps the stored length although its buffer is larger; the bytes from 4 up to 91 are
  // readable and zero.
  EXPECT_EQ(pabref->length, 4u);
  for (int i = 4; i < 92; ++i) EXPECT_EQ(pabref->data[i], 0) << i;  // a 92-byte buffer
  Release(list);

  // Records whose stored lengths add up to 60,000 bytes: two items.
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  Bytes big;
  // A word-length header takes 4 bytes, so each record is 996 + 4 = 1,000 bytes and 60 of them
  // make 60,000.
  for (int i = 0; i < 60; ++i) AppendRecord(big, StoredRecord('W', 0xFF53, Pattern(996)));
  AppendBody(big);
  list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  EXPECT_EQ(StoreItemRecords(list, item_), NOERROR);
  Release(list);
  const std::vector<Bytes> stored = ItemValues();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].size(), 49000u);  // 49 records; a 50th would pass 49,022
  // The remaining 60 - 49 = 11 records. A record is never divided between items, so the first item
  // stays 22 bytes short of the limit.
  EXPECT_EQ(stored[1].size(), 11000u);
  EXPECT_EQ(Concat(stored), big);
}

TEST_F(ListTest, SingleShortRecordIsStored) {
  // A body of one 2-byte paragraph record still becomes an item.
  Bytes run;
  AppendRecord(run, StoredRecord('B', SIG_CD_PARAGRAPH, {}));
  AppendBody(run);
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  EXPECT_EQ(StoreItemRecords(list, item_), NOERROR);
  Release(list);
  // Comparing the whole vector also proves that there is exactly one item, with nothing added
  // before or behind the two bytes.
  EXPECT_EQ(ItemValues(), std::vector<Bytes>{run});
}

// A record that claims more than a record may hold is left out of the list and reported through
// the status, while the list itself is still returned.
TEST_F(ListTest, CutRecordIsReportedToTheCaller) {
  Bytes run;
  AppendRecord(run, StoredText("kept"));
  PutU16(run, SIG_CD_BITMAPHEADER);
  // The long header claims 70,000 bytes, but only 32 bytes of body follow it, so the length is
  // both over 64K and beyond the end of the value.
  PutU32(run, 70000);
  run.insert(run.end(), 32, 0);
  AppendBody(run);
  testing::LogCapture log;
  STATUS status = 0;
  RTRecordList* list = Load(&status);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(status, kStatusRecordCut);
  EXPECT_TRUE(log.Contains("Truncating record of type 149 greater than 64K in size to 64894 bytes "));
  ASSERT_NE(list->head, nullptr);
  EXPECT_EQ(list->head->next, nullptr);  // the records before it stay
  Release(list);
}

// Damage is confined to one value: reading gives up at the corrupt record, then goes on with the
// next value.
TEST_F(ListTest, CorruptRecordDropsTheRestOfItsItemOnly) {
  Bytes bad;
  AppendRecord(bad, StoredText("before"));
  PutU16(bad, SIG_CD_TEXT);
  // Only 4 header bytes and 10 letters are there, 14 in all, against the 400 claimed.
  PutU16(bad, 400);  // runs past the value
  bad.insert(bad.end(), 10, 'x');
  AppendBody(bad);
  Bytes good;
  AppendRecord(good, StoredText("after"));
  AppendBody(good);
  testing::LogCapture log;
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  EXPECT_EQ(status, kStatusGenericFailure);  // part of the body was lost: the caller hears of it
  // The corrupt record is the second of its value, so the number in the message counts from 0.
  EXPECT_TRUE(log.Contains("Corrupt rich text record #1 of length 400 in NoteID="));
  EXPECT_TRUE(log.Contains("[INF} Subject='Record lists'"));
  const std::vector<Bytes> records = ListRecords(list);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], StoredText("before"));
  EXPECT_EQ(records[1], StoredText("after"));
  Release(list);
}

// A zero header ends a value. When only padding follows it nothing is
// lost; when records follow it they cannot be read, and the load says so
// (a rebuild from the list would drop them), in a later value as in the
// first.
TEST_F(ListTest, AZeroHeaderWithRecordsBehindItIsReported) {
  // Builds a value that opens with the given number of zero bytes; with an empty text nothing
  // follows, which makes it pure padding.
  const auto zero_then = [](std::size_t zeros, const std::string& text) {
    Bytes run(zeros, 0);
    if (!text.empty()) AppendRecord(run, StoredText(text));
    return run;
  };
  // Puts a readable record in front of the zeros. With 0 zeros and an empty text the result is
  // that one record, which serves as an ordinary value.
  const auto records_then = [&](const std::string& first, std::size_t zeros,
                                const std::string& text) {
    Bytes run;
    AppendRecord(run, StoredText(first));
    const Bytes rest = zero_then(zeros, text);
    run.insert(run.end(), rest.begin(), rest.end());
    return run;
  };
  struct Case {
    const char* what;
    std::vector<Bytes> values;
    STATUS status;
    // Where the zero header stands decides what is lost. In a later value only the rest of that
    // value goes, so "three" is still loaded in the first case; in the first value the load ends
    // there, so "two" is missing in the third case.
    std::vector<std::string> texts;  // of the records loaded
    bool logged;
  } cases[] = {
      {"a later value that starts with a zero header, a record behind it",
       {records_then("one", 0, ""), zero_then(6, "lost"), records_then("three", 0, "")},
       kStatusGenericFailure, {"one", "three"}, true},
      {"a zero header inside a later value, a record behind it",
       {records_then("one", 0, ""), records_then("two", 6, "lost")},
       kStatusGenericFailure, {"one", "two"}, true},
      {"a zero header inside the first value, a record behind it",
       {records_then("one", 6, "lost"), records_then("two", 0, "")},
       kStatusGenericFailure, {"one"}, true},
      {"padding behind the records of a later value",
       {records_then("one", 0, ""), records_then("two", 8, ""), records_then("three", 0, "")},
       NOERROR, {"one", "two", "three"}, false},
      {"a later value of padding only",
       {records_then("one", 0, ""), zero_then(8, "")},
       NOERROR, {"one"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is not checked because on the first round there is no Body to delete yet.
    ItemDelete(note_, "Body", 0);
    for (const Bytes& v : c.values) AppendBody(v);
    testing::LogCapture log;
    STATUS status = 0xFFFF;
    RTRecordList* list = Load(&status);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(status, c.status);
    // Compared with the flag rather than just expected, so the padding cases also fail if a
    // message appears where nothing was lost.
    EXPECT_EQ(log.Contains("Unreadable rich text record #"), c.logged);
    std::vector<Bytes> expected;
    for (const std::string& t : c.texts) expected.push_back(StoredText(t));
    EXPECT_EQ(ListRecords(list), expected);
    Release(list);
  }
}

// A value of plain text has no records to read, so the load builds a single text record from it,
// numbered 1 like the first record of any list.
TEST_F(ListTest, ItemThatIsNotRichTextBecomesOneTextRecord) {
  ASSERT_EQ(ItemSetText(note_, "Body", "plain words", MAXWORD_LEN), NOERROR);
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  ASSERT_NE(list->head, nullptr);
  EXPECT_EQ(list->head->next, nullptr);
  EXPECT_EQ(list->head->signature, SIG_CD_TEXT);
  EXPECT_EQ(list->head->recordNumber, 1u);
  EXPECT_EQ(ListRecords(list)[0], StoredText("plain words"));
  ASSERT_NE(list->firstSegment, nullptr);
  // 8 bytes in front of the text plus the 11 characters of "plain words". No type word is counted
  // here, unlike in the segments of rich text.
  EXPECT_EQ(list->firstSegment->usedLength, 19u);
  // The segment has no value copy, so code that walks segments must not take the buffer for
  // granted.
  EXPECT_EQ(list->firstSegment->buffer, nullptr);
  Release(list);
}

// Checks what the load attaches to particular records: offsets for graphics and bitmaps, sizes for
// tables, and links from cells to their table.
TEST_F(ListTest, ExtrasOfBitmapsGraphicsAndTables) {
  Bytes run;
  AppendRecord(run, StoredText("picture"));                                // 15 + pad
  AppendRecord(run, StoredRecord('L', SIG_CD_GRAPHIC, Pattern(22)));       // 28
  AppendRecord(run, StoredRecord('L', SIG_CD_BITMAPHEADER, Pattern(32)));  // 38
  AppendRecord(run, StoredRecord('W', SIG_CD_PRETABLEBEGIN, Pattern(40)));
  AppendRecord(run, StoredRecord('B', SIG_CD_TABLEBEGIN, Pattern(12)));
  // Row and column are the first two body bytes and count from 0, which is why a table's size is
  // its highest index plus one.
  auto cell = [](std::uint8_t row, std::uint8_t col, unsigned sig) {
    Bytes body(16, 0);
    body[0] = row;
    body[1] = col;
    return StoredRecord('B', sig, body);
  };
  AppendRecord(run, cell(0, 0, SIG_CD_TABLECELL));
  AppendRecord(run, StoredRecord('B', SIG_CD_NESTEDTABLEBEGIN, Pattern(12)));
  AppendRecord(run, cell(0, 4, SIG_CD_NESTEDTABLECELL));
  AppendRecord(run, cell(2, 1, SIG_CD_NESTEDTABLECELL));
  AppendRecord(run, StoredRecord('B', SIG_CD_NESTEDTABLEEND, Pattern(4)));
  // Comes after the nested table has ended, so it must count for the outer table again. If it did
  // not, the outer table would stay at 1 by 1 instead of 2 by 2.
  AppendRecord(run, cell(1, 1, SIG_CD_TABLECELL));
  AppendRecord(run, StoredRecord('B', SIG_CD_TABLEEND, Pattern(4)));
  AppendRecord(run, cell(5, 5, SIG_CD_NESTEDTABLECELL));  // outside any table
  AppendBody(run);

  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  std::vector<RTRecordNode*> n;
  for (RTRecordNode* p = list->head; p != nullptr; p = p->next) n.push_back(p);
  // One node for each record appended above, in the same order, so the indexes below can be read
  // off that list: 3 is the pre-table record, 4 the outer table, 6 the inner one, 12 the stray
  // cell.
  ASSERT_EQ(n.size(), 13u);

  auto* graphic = static_cast<RTGraphicExtra*>(n[1]->extra);
  ASSERT_NE(graphic, nullptr);
  // The offset points behind the graphic record, not at its start, and counts from the beginning
  // of the segment: 46 here.
  EXPECT_EQ(graphic->offset, 2u + 16 + 28);  // type word, text with pad, the graphic
  EXPECT_EQ(graphic->segment, 0);
  auto* bitmap = static_cast<RTBitmapExtra*>(n[2]->extra);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->offset, 2u + 16 + 28 + 38);  // just behind the bitmap header too
  EXPECT_EQ(bitmap->segment, 0);

  auto* outer = static_cast<RTTableExtra*>(n[4]->extra);
  auto* inner = static_cast<RTTableExtra*>(n[6]->extra);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(outer->rows, 2);
  EXPECT_EQ(outer->columns, 2);
  // The inner cells are (0, 4) and (2, 1). The highest row, 2, and the highest column, 4, come
  // from different cells, so each is tracked separately: 3 rows, 5 columns.
  EXPECT_EQ(inner->rows, 3);
  EXPECT_EQ(inner->columns, 5);
  auto* first_cell = static_cast<RTCellExtra*>(n[5]->extra);
  ASSERT_NE(first_cell, nullptr);
  EXPECT_EQ(first_cell->preTable, n[3]);
  EXPECT_EQ(first_cell->tableBegin, n[4]);
  auto* inner_cell = static_cast<RTCellExtra*>(n[7]->extra);
  ASSERT_NE(inner_cell, nullptr);
  // No pre-table record stands before the inner table, and the outer table's one is not passed
  // down to its cells.
  EXPECT_EQ(inner_cell->preTable, nullptr);
  EXPECT_EQ(inner_cell->tableBegin, n[6]);
  EXPECT_EQ(n[12]->signature, SIG_CD_TABLECELL);  // untracked cells are plain cells
  // A cell with no open table has nothing to link to. Code that reads a cell's extra has to allow
  // for null.
  EXPECT_EQ(n[12]->extra, nullptr);

  // Stored back byte for byte, the untracked nested cell included.
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  EXPECT_EQ(StoreItemRecords(list, item_), NOERROR);
  Release(list);
  // In the list the stray cell carries the plain cell signature, yet the stored bytes have the
  // nested one again, so the change made on loading must be undone by the store.
  EXPECT_EQ(Concat(ItemValues()), run);
}

// Runs the last depth that is accepted and the first that is refused, to pin the limit exactly.
TEST_F(ListTest, TablesNestedTenDeepLoadAndDeeperAreRefused) {
  for (int depth : {10, 11}) {
    SCOPED_TRACE(depth);
    ItemDelete(note_, "Body", 0);
    Bytes run;
    // Each level adds a table begin and one cell but no end record, so all levels are still open
    // when the last one is reached.
    for (int i = 0; i < depth; ++i) {
      AppendRecord(run, StoredRecord('B', i == 0 ? SIG_CD_TABLEBEGIN : SIG_CD_NESTEDTABLEBEGIN,
                                     Pattern(12)));
      Bytes cell(16, 0);
      // The column equals the level's index, which gives each table a different width: the tenth
      // level has i = 9 and so 10 columns.
      cell[1] = static_cast<std::uint8_t>(i);
      AppendRecord(run, StoredRecord('B', i == 0 ? SIG_CD_TABLECELL : SIG_CD_NESTEDTABLECELL,
                                     cell));
    }
    AppendBody(run);
    testing::LogCapture log;
    STATUS status = 0xFFFF;
    RTRecordList* list = Load(&status);
    ASSERT_NE(list, nullptr);
    std::vector<RTRecordNode*> n;
    for (RTRecordNode* p = list->head; p != nullptr; p = p->next) n.push_back(p);
    if (depth == 10) {
      EXPECT_EQ(status, NOERROR);
      ASSERT_EQ(n.size(), 20u);
      auto* deepest = static_cast<RTTableExtra*>(n[18]->extra);
      ASSERT_NE(deepest, nullptr);
      EXPECT_EQ(deepest->columns, 10);
      // The last cell must link to the innermost table, not to one of the nine around it.
      EXPECT_EQ(static_cast<RTCellExtra*>(n[19]->extra)->tableBegin, n[18]);
    } else {
      EXPECT_EQ(status, kStatusStructureRefused);
      EXPECT_TRUE(log.Contains("Tables nested deeper than 10 levels"));
      // Of the 22 records of this body, the eleventh table begin and its cell are dropped; 10
      // levels of 2 records remain.
      EXPECT_EQ(n.size(), 20u);  // the records before the eleventh level stay
    }
    Release(list);
  }
}

TEST_F(ListTest, TranslatedTextExtras) {
  // Single-byte text gets no extra; a multibyte character whose UTF-16 form
  // is one unit becomes a numeric reference.
  char lmbcs[16] = {};
  // The 4 input bytes are "a", the two UTF-8 bytes of alpha, and "z". The letter z is no hex
  // digit, so it ends the escape before it.
  const DWORD n = CsetTranslateMode(CSET_MODE_NATIVE_TO_LMBCS, "a\xCE\xB1z", 4, lmbcs, sizeof lmbcs);
  ASSERT_GT(n, 3u);  // alpha takes more than one LMBCS byte
  Bytes run;
  AppendRecord(run, StoredText("plain"));
  AppendRecord(run, StoredText(std::string(lmbcs, n)));
  AppendBody(run);
  STATUS status = 0xFFFF;
  // The second argument turns the translation on; the load at the end of this test passes 0 for
  // the same body.
  RTRecordList* list = Load(&status, 1);
  ASSERT_EQ(status, NOERROR);
  ASSERT_NE(list->head, nullptr);
  EXPECT_EQ(list->head->extra, nullptr);
  EXPECT_EQ(list->head->flags & kNodeOwnsText, 0);
  RTRecordNode* second = list->head->next;
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->extra, nullptr);
  EXPECT_EQ(second->flags & kNodeOwnsText, kNodeOwnsText);
  auto* text = static_cast<RTTextExtra*>(second->extra);
  // Alpha is U+03B1, which is 945 in decimal. The reference takes 6 characters, so with the two
  // letters the length is 8.
  EXPECT_STREQ(text->text, "a&#945;z");
  EXPECT_EQ(text->length, 8);
  Release(list);

  // Without translation no extra is made.
  list = Load(&status, 0);
  ASSERT_NE(list->head, nullptr);
  // This is the same record that got an extra above, so the difference comes from the argument
  // alone.
  EXPECT_EQ(list->head->next->extra, nullptr);
  Release(list);
}

}  // namespace
}  // namespace qv::records_test

namespace qv::records_test {
namespace {

// Builds one stored MIME part: a fixed header of 20 bytes, then the headers text, then the body.
// The fields must be written in exactly this order, because the bytes are appended as they come.
Bytes MimePart(const std::string& headers, const std::string& body) {
  Bytes v;
  PutU16(v, 2);  // version
  PutU32(v, 2);  // has headers
  v.push_back(2);  // body part
  v.push_back(0);
  // The length covers headers and body but not the 20 fixed bytes. For the plain part used below
  // it is 28 + 5 = 33, and the headers length of 28 tells where the body starts.
  PutU16(v, static_cast<unsigned>(headers.size() + body.size()));
  PutU16(v, 0);  // no boundary
  PutU16(v, static_cast<unsigned>(headers.size()));
  PutU16(v, 0);
  PutU32(v, 0);
  v.insert(v.end(), headers.begin(), headers.end());
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

class MimeContainerTest : public RecordsTest {};

TEST_F(MimeContainerTest, PartsAreKeptRawAndWrittenBack) {
  // Must be set before the load: with it the parts are kept raw, without it the same kind of value
  // is read as text, as the last test of this group shows.
  item_->state->containerType = kContainerMime;
  const Bytes plain = MimePart("Content-Type: text/plain\r\n\r\n", "hello");
  const Bytes image = MimePart("Content-Type: image/gif\r\n\r\n", "GIF89a");
  for (const Bytes& v : {plain, image})
    ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_MIME_PART, v.data(), static_cast<DWORD>(v.size())),
              NOERROR);
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  EXPECT_EQ(list->head, nullptr);  // no records are read from MIME parts
  ASSERT_NE(list->firstSegment, nullptr);
  // Each part has a segment of its own even though there are no nodes, so the segments are what
  // the store writes from.
  ASSERT_NE(list->firstSegment->next, nullptr);
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  EXPECT_EQ(StoreItemRecords(list, item_), NOERROR);
  Release(list);
  // Compared value by value, not joined, because each MIME part has to come back as a separate
  // item value.
  EXPECT_EQ(ItemValues(), (std::vector<Bytes>{plain, image}));
}

TEST_F(MimeContainerTest, HtmlPartWithoutADocumentGoesBackAsItWas) {
  item_->state->containerType = kContainerMime;
  const Bytes plain = MimePart("Content-Type: text/plain\r\n\r\n", "hello");
  // An HTML content type in capitals and with a parameter. Since no HTML document is handed to the
  // list, the store has nothing to print and must return the part unchanged.
  const Bytes html = MimePart("Content-Type: TEXT/HTML; charset=utf-8\r\n\r\n", "<p>hi</p>");
  for (const Bytes& v : {plain, html})
    ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_MIME_PART, v.data(), static_cast<DWORD>(v.size())),
              NOERROR);
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  ASSERT_EQ(ItemDelete(note_, "Body", 0), NOERROR);
  EXPECT_EQ(StoreItemRecords(list, item_), NOERROR);
  EXPECT_EQ(ItemValues(), (std::vector<Bytes>{plain, html}));
  Release(list);
}

// The container type is not set here, so the part is treated like any value that is not rich text
// and becomes a single text record.
TEST_F(MimeContainerTest, MimePartInRichTextContainerReadsAsText) {
  const Bytes plain = MimePart("Content-Type: text/plain\r\n\r\n", "hello");
  ASSERT_EQ(ItemAppend(note_, 0, "Body", 0, TYPE_MIME_PART, plain.data(),
                       static_cast<DWORD>(plain.size())),
            NOERROR);
  STATUS status = 0xFFFF;
  RTRecordList* list = Load(&status);
  ASSERT_EQ(status, NOERROR);
  ASSERT_NE(list->head, nullptr);
  EXPECT_EQ(list->head->signature, SIG_CD_TEXT);
  EXPECT_EQ(list->head->next, nullptr);
  Release(list);
}

}  // namespace
}  // namespace qv::records_test
