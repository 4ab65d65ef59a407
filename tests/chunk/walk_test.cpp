// Target enumeration over items made here: existence and range runs,
// table nesting, single-target chunks, the calling pattern's status and
// note updates, definitions the walk does not serve, invalid and damaged
// records.
#include <string>

#include "chunk_test_support.h"

namespace qv::chunk_test {
namespace {

// Three paragraphs of text: records 1 to 9.
const std::string kThreeParagraphs =
    "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"one\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"two\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"three\"\n";

// Two paragraphs of text: records 1 to 6.
const std::string kTwoParagraphs =
    "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"one\"\n"
    "PARAGRAPH\nPABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"two\"\n";

// A table of two cells: nine records.
const std::string kTable =
    "TABLEBEGIN LeftMargin=1440\n"
    "TABLECELL Row=0 Column=0 LeftMargin=1440 RightMargin=4320\n"
    "PABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"a\"\n"
    "TABLECELL Row=0 Column=1 LeftMargin=4320 RightMargin=7200\n"
    "PABREFERENCE PABID=1\nTEXT FontID=0x0A000001 \"b\"\n"
    "TEXT FontID=0x0A000001 \"c\"\n"
    "TABLEEND\n";

// Two records that add a paragraph after a table and no further table, so table counts stay the
// same while the item runs on past the table's end.
const std::string kClosingText = "PARAGRAPH\nTEXT FontID=0x0A000001 \"end\"\n";

// Ranges are pairs of record numbers counted from 1, both ends included. A table from kTable takes
// nine records, so it ends eight after its first: 12 + 8 = 20.
TEST_F(ChunkTest, RangeRunLeavesTheFirstAndLastRecordOfTheTarget) {
  // Eleven records, then the table at records 12 to 20.
  VexilRTItem* item =
      ItemOver(Encode(kThreeParagraphs + "PARAGRAPH\nTEXT FontID=0x0A000001 \"x\"\n" + kTable +
                      kClosingText));
  VexilRTChunk* chunk = Chunk(item, "Table 1");
  EXPECT_EQ(Enumerate(chunk, kSubActionRange), std::make_pair(DWORD{12}, DWORD{20}));
  EXPECT_EQ(chunk->status, 0);
  // The whole item is 11 records before the table, 9 in it and 2 of closing text, which puts the
  // last at 22.
  VexilRTChunk* everything = Chunk(item, "Everything");
  EXPECT_EQ(Enumerate(everything, kSubActionRange), std::make_pair(DWORD{1}, DWORD{22}));
}

// An existence run needs only one record of the target, so it leaves the last record at 0, where a
// range run would go on to the table's end at 15.
TEST_F(ChunkTest, ExistenceRunStopsAtTheFirstTargetRecord) {
  // Six records, then the table from record 7.
  VexilRTItem* item = ItemOver(Encode(kTwoParagraphs + kTable + kTable + kClosingText));
  VexilRTChunk* chunk = Chunk(item, "Table 2");
  // The first table fills records 7 to 15, so the second begins at 16. A result of 7 here would
  // mean that the walk took the first table for the second.
  EXPECT_EQ(Enumerate(chunk, kSubActionRange).first, 16u);
  VexilRTChunk* first = Chunk(item, "Table 1");
  EXPECT_EQ(Enumerate(first, kSubActionExists), std::make_pair(DWORD{7}, DWORD{0}));
  // Exists gives its answer as a return value, and neither the chunk nor the item is left with an
  // error status by it.
  EXPECT_EQ(first->Exists(), 1);
  EXPECT_EQ(first->status, 0);
  EXPECT_EQ(item->status, 0);
}

// The item holds three TABLEBEGIN records but two countable tables, since the one at record 6 lies
// inside the table that begins at 3. Table 3 is therefore absent, and Table 2 is the last table of
// the item.
TEST_F(ChunkTest, TablesAreCountedAtTheTopLevelOnly) {
  const std::string nested =
      "TABLEBEGIN\nTABLECELL Row=0 Column=0\nTEXT FontID=0x0A000001 \"outer\"\n"
      "TABLEBEGIN\nTABLECELL Row=0 Column=0\nTEXT FontID=0x0A000001 \"inner\"\nTABLEEND\n"
      "TEXT FontID=0x0A000001 \"after inner\"\nTABLEEND\n";
  VexilRTItem* item = ItemOver(Encode("PARAGRAPH\nTEXT FontID=0x0A000001 \"x\"\n" + nested +
                                      kClosingText + kTable));
  struct Case {
    const char* definition;
    int exists;
  };
  const Case cases[] = {{"Everything", 1}, {"Table 1", 1}, {"Table 2", 1},
                        {"Table 3", 0},    {"Table *", 1}, {"Graphic 1", 0}};
  for (const Case& c : cases) EXPECT_EQ(Chunk(item, c.definition)->Exists(), c.exists) << c.definition;
  // The first table runs over its nested table to its own end.
  EXPECT_EQ(Enumerate(Chunk(item, "Table 1"), kSubActionRange),
            std::make_pair(DWORD{3}, DWORD{11}));
  // Two records of closing text follow the outer table at 12 and 13, so the next top-level table
  // starts at 14.
  EXPECT_EQ(Enumerate(Chunk(item, "Table 2"), kSubActionRange),
            std::make_pair(DWORD{14}, DWORD{22}));
}

// The tables are at 1 to 9 and 12 to 20, with closing text after each. A definition of one table
// must end with that table, while one of several runs from the first target's first record to the
// last target's last record, so records 10 and 11 fall within the range though they belong to no
// table.
TEST_F(ChunkTest, SingleTargetChunkStopsAfterItsFirstTarget) {
  VexilRTItem* item = ItemOver(Encode(kTable + kClosingText + kTable + kClosingText));
  EXPECT_EQ(Enumerate(Chunk(item, "Table 1"), kSubActionRange),
            std::make_pair(DWORD{1}, DWORD{9}));
  EXPECT_EQ(Enumerate(Chunk(item, "Table *"), kSubActionRange),
            std::make_pair(DWORD{1}, DWORD{20}));
  EXPECT_EQ(Enumerate(Chunk(item, "Table 1-2"), kSubActionRange),
            std::make_pair(DWORD{1}, DWORD{20}));
  EXPECT_EQ(Enumerate(Chunk(item, "Table 2"), kSubActionRange),
            std::make_pair(DWORD{12}, DWORD{20}));
}

TEST_F(ChunkTest, SingleRecordAndHotspotTargets) {
  const std::string body =
      "PARAGRAPH\nTEXT FontID=0x0A000001 \"x\"\n"               // 1, 2
      "GRAPHIC\nTEXT FontID=0x0A000001 \"between\"\n"           // 3, 4
      "GRAPHIC\nPARAGRAPH\n"                                    // 5, 6
      "V4HOTSPOTBEGIN Type=3\nTEXT FontID=0x0A000001 \"press\"\nV4HOTSPOTEND\n"  // 7-9
      "LINKEXPORT2\nTEXT FontID=0x0A000001 \"last\"\n";         // 10, 11
  VexilRTItem* item = ItemOver(Encode(body));
  // The expected pair is the first and last record number of the target; 0, 0 stands for a target
  // that the walk does not find.
  struct Case {
    const char* definition;
    DWORD first, last;
  };
  // Text inside a hotspot counts with the rest: the text records are 2, 4, 8 and 11, which makes
  // Text 3 record 8. The hotspot of Type=3 answers to both Button and Hotspot but not to Section.
  const Case cases[] = {
      {"Graphic 1", 3, 3},  {"Graphic 2", 5, 5},   {"Graphic 3", 0, 0}, {"Doclink 1", 10, 10},
      {"Button 1", 7, 9},   {"Hotspot 1", 7, 9},   {"Section 1", 0, 0}, {"Text 3", 8, 8},
      {"Record 4", 4, 4},   {"NonBlankText 2", 4, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Enumerate(Chunk(item, c.definition), kSubActionRange), std::make_pair(c.first, c.last))
        << c.definition;
}

// A target can take in more than its main record. Image records after a GRAPHIC belong to it, a
// BEGIN and END pair around a target is part of it, and a TEXTEFFECT before a text starts that
// text's range.
TEST_F(ChunkTest, TargetsEndWhereTheirBracketOrTheirOwnRecordsEnd) {
  const std::string body =
      "PARAGRAPH\n"                                                          // 1
      "GRAPHIC\nIMAGEHEADER\nIMAGESEGMENT\nIMAGESEGMENT\n"                  // 2-5
      "TEXT FontID=0x0A000001 \"caption\"\n"                                 // 6
      "BEGIN Signature=0x0099\nGRAPHIC\nIMAGEHEADER\nIMAGESEGMENT\n"        // 7-10
      "END Signature=0x0099\nPARAGRAPH\n"                                    // 11, 12
      "BEGIN Signature=0xFFAD\nV4HOTSPOTBEGIN Type=3\n"                     // 13, 14
      "TEXT FontID=0x0A000001 \"press\"\nV4HOTSPOTEND\n"                     // 15, 16
      "END Signature=0x00AE\nTEXT FontID=0x0A000001 \"after\"\n"            // 17, 18
      "V4HOTSPOTBEGIN Type=12\nTEXT FontID=0x0A000001 \"title\"\n"          // 19, 20
      "V4HOTSPOTEND\nTEXT FontID=0x0A000001 \"body\"\n"                      // 21, 22
      "OLEBEGIN\nTEXT FontID=0x0A000001 \"inside\"\nOLEEND\nPARAGRAPH\n"     // 23-26
      "BEGIN Signature=0xFF85\nTEXT FontID=0x0A000001 \"red\"\nCOLOR\n"     // 27-29
      "END Signature=0xFF85\n"                                               // 30
      "TEXTEFFECT\nTEXT FontID=0x0A000001 \"bold\"\n"                         // 31, 32
      "TEXTEFFECT\nBEGIN Signature=0xFF85\nTEXT FontID=0x0A000001 \"x\"\n"    // 33-35
      "COLOR\nEND Signature=0xFF85\nPARAGRAPH\n";                            // 36-38
  VexilRTItem* item = ItemOver(Encode(body));
  struct Case {
    const char* definition;
    DWORD first, last;
  };
  // Graphic 1 ends at 5 because the caption text at 6 is no image record, while Graphic 2 runs
  // from its BEGIN at 7 to its END at 11. Button 1 closes at 17 although that END has another
  // signature than the BEGIN at 13. Text 9 joins both forms: the effect at 33, then the bracket
  // from 34 to 37. Button 1 is also the first hotspot, so the section is Hotspot 2.
  const Case cases[] = {
      {"Graphic 1", 2, 5},  {"Graphic 2", 7, 11},   {"Button 1", 13, 17},  {"Hotspot 2", 19, 21},
      {"Section 1", 19, 21}, {"OleObject 1", 23, 25}, {"Text 7", 27, 30},   {"Graphic *", 2, 11},
      {"Text 8", 31, 32},   {"Text 9", 33, 37},   {"Text 10", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Enumerate(Chunk(item, c.definition), kSubActionRange), std::make_pair(c.first, c.last))
        << c.definition;
}

TEST_F(ChunkTest, ReadOnlyRunReportsNoTargetAndNeverUpdatesTheNote) {
  VexilRTItem* item = ItemOver(Encode(kThreeParagraphs + kTable));
  // Auto save is on so that the count of 0 at the end comes from the run being read-only and not
  // from saving being switched off.
  item->autoSave = 1;
  VexilRTChunk* chunk = Chunk(item, "Table 1");
  EXPECT_EQ(ProcessRichText(chunk, item->noteHandle, item->itemName, kActionEnumerate,
                            kSubActionRange, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  // The table is there, at records 10 to 18, so this status does not mean that the definition
  // matched nothing. ProcessRichText still returns NOERROR, and the same run through
  // RunChunkAction leaves NOERROR in the chunk as well.
  EXPECT_EQ(chunk->status, kStatusNoTarget);
  EXPECT_EQ(RunChunkAction(chunk, kActionEnumerate, kSubActionRange, 0, 0, 0, nullptr, nullptr,
                           nullptr, nullptr),
            NOERROR);
  EXPECT_EQ(chunk->status, NOERROR);
  EXPECT_EQ(NoteUpdates(), 0);
}

// The same clean-up runs twice on one chunk, and autoSave is the one setting changed between the
// runs, so the single update belongs to the second.
TEST_F(ChunkTest, RebuildingCallUpdatesTheNoteOnceUnderAutoSave) {
  VexilRTItem* item = ItemOver(Encode(kThreeParagraphs + kTable));
  VexilRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(RunChunkAction(chunk, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr),
            NOERROR);
  EXPECT_EQ(NoteUpdates(), 0);
  item->autoSave = 1;
  EXPECT_EQ(RunChunkAction(chunk, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr),
            NOERROR);
  EXPECT_EQ(NoteUpdates(), 1);
}

TEST_F(ChunkTest, FailedCommitIsTheStatusOfTheCall) {
  const std::string before = Encode(kThreeParagraphs + kTable);
  VexilRTItem* item = ItemOver(before);
  item->autoSave = 1;
  VexilRTChunk* chunk = Chunk(item, "Everything");
  PlatformFailNextItemAppends(1);
  const STATUS result = RunChunkAction(chunk, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr);
  // The failure is switched off before the checks, because the Save further down has to be able to
  // append.
  PlatformFailNextItemAppends(0);
  EXPECT_NE(result, NOERROR);
  // The error must be readable in three places: the returned value, the item's status and the
  // chunk's status.
  EXPECT_EQ(result, item->status);
  EXPECT_EQ(chunk->status, result);
  EXPECT_EQ(NoteUpdates(), 0);  // no save after a failure
  // The rebuilt records wait; saving the item stores them.
  ASSERT_NE(item->state->loadedRecords, nullptr);
  EXPECT_EQ(item->Save(), NOERROR);
  EXPECT_EQ(Signatures(StoredBody()), Signatures(before));
}

// Row and column numbers in a definition count from 1 where the records count from 0, so Column 2
// is the cell with Column=1, at record 14.
TEST_F(ChunkTest, DefinitionsOfEveryScopeAreWalked) {
  // Paragraphs at 1, 4 and 7, the table at 10 to 18 (cells at 11 and 14),
  // a closing paragraph at 19 and 20.
  const std::string before = Encode(kThreeParagraphs + kTable + kClosingText);
  VexilRTItem* item = ItemOver(before);
  struct Case {
    const char* definition;
    DWORD first, last;
  };
  // Inside Table 1 leaves out the TABLEBEGIN, the first TABLECELL and the TABLEEND, which gives 12
  // to 17. Outside Table 1 has targets on both sides, so its range spans the table too. A count
  // after a semicolon starts afresh within the scope before it: Text 2 of Column 2 is record 17,
  // although it is the sixth text of the item.
  const Case cases[] = {
      {"Inside Table 1", 12, 17},        {"Table 1; Row 1", 11, 17},
      {"Table 1; Row 2", 0, 0},          {"Table 1; Column 2", 14, 17},
      {"Paragraph 3", 7, 9},             {"Text \"one\" 1", 3, 3},
      {"After Table 1", 19, 20},         {"Before Table 1", 1, 9},
      {"Table 1; Text 1", 13, 13},       {"StylizedText 1", 3, 3},
      {"HTML 1", 0, 0},                  {"Outside Table 1", 1, 20},
      {"Starts With Paragraph 3", 7, 20}, {"Ends With Paragraph 2", 1, 6},
      {"Before Paragraph 1", 0, 0},      {"Table 1; Column 2; Text 2", 17, 17},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Enumerate(Chunk(item, c.definition), kSubActionRange), std::make_pair(c.first, c.last))
        << c.definition;
  // A read-only walk and a clean-up with nothing to clean leave the item.
  item->autoSave = 1;
  EXPECT_EQ(RunChunkAction(Chunk(item, "Inside Table 1"), kActionCleanUpRecords, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  EXPECT_EQ(Signatures(StoredBody()), Signatures(before));
}

// The two cases bring in the bad record by different ways: one has it in the stored body, the
// other adds it to the list after loading, so there the stored body never holds it. A rebuild has
// to refuse both without changing the stored or the loaded records.
TEST_F(ChunkTest, InvalidRecordsFailARebuildAndAreWalkedWhenReading) {
  struct Case {
    const char* name;
    std::string body;
    DWORD added_length;  // a node of this length put into the loaded list, or 0
    const char* line;
  };
  const Case cases[] = {
      {"signature 65", Encode(kThreeParagraphs + "RAW 4102\n" + kClosingText), 0,
       "Invalid RT record type of 65"},
      {"length 70000", Encode(kThreeParagraphs + kClosingText), 70000,
       "Invalid RT record length of 70000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTItem* item = ItemOver(c.body);
    VexilRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(chunk->Exists(), 1);  // loads the records
    // Kept to compare with later: after the failed rebuild the item must still hold this very
    // list, not a copy or a fresh load. It can be read only once the Exists call above has loaded
    // the records.
    RTRecordList* list = item->state->loadedRecords;
    ASSERT_NE(list, nullptr);
    if (c.added_length != 0) {
      RTRecordNode* node = AppendRecordNode(session_.get(), list, SIG_CD_TEXT, c.added_length,
                                            c.added_length, 0);
      ASSERT_NE(node, nullptr);
    }
    // Counted after the extra node is appended, so in the second case the 11 encoded records
    // become 12.
    DWORD records = 0;
    for (RTRecordNode* n = list->head; n != nullptr; n = n->next) ++records;
    const std::string before = StoredBody();
    testing::LogCapture log;
    EXPECT_EQ(RunChunkAction(chunk, kActionCleanUpRecords, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr),
              kStatusGenericFailure);
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    ORIGINATORID oid;
    NoteGetInfo(note_, _NOTE_OID, &oid);
    char unid[64];
    // The note is named in the log by 32 hex digits: the File half before the Note half, and in
    // each half Innards[1] before Innards[0], with every part padded to eight digits.
    std::snprintf(unid, sizeof unid, "Error in note %08X%08X%08X%08X!", oid.File.Innards[1],
                  oid.File.Innards[0], oid.Note.Innards[1], oid.Note.Innards[0]);
    EXPECT_TRUE(log.Contains(unid)) << log.Text();
    EXPECT_EQ(item->status, kStatusGenericFailure);
    EXPECT_EQ(StoredBody(), before);
    EXPECT_EQ(item->state->loadedRecords, list);
    // No partly built output may remain, or a later save could store it in place of the loaded
    // records.
    EXPECT_EQ(item->state->outputRecords, nullptr);
    // A read-only call walks every record, the invalid one included.
    EXPECT_EQ(Enumerate(Chunk(item, "Record *"), kSubActionRange).second, records);
  }
}

}  // namespace
}  // namespace qv::chunk_test
