// Rich text copied between items: CopyBackend and CopyFromBackend (the
// item copier with its record callback) and AppendSourceRecords (the
// source copier of the chunk engine) driven with an action context of the
// test's own: records made to fit their new home, attachments brought along
// into unique work files, links made inline, paragraph ids renumbered, and
// the target left as it was when a copy fails.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VexilRTChunk.h"
#include "VexilRTItem.h"
#include "core/globals.h"
#include "core/status_codes.h"
#include "core/tracked.h"
#include "media/richtext_copy.h"
#include "media_fixture.h"
#include "options/design.h"
#include "platform/memory.h"
#include "records/actioncontext.h"
#include "records/emitter.h"
#include "records/fonttable.h"
#include "records/rtitemstate.h"
#include "support/host_records.h"

namespace qv::media_testing {
namespace {

using testing::HostBytes;
using testing::HostRecord;
using testing::PutWord;
using testing::WordRecord;

// A body whose link index reaches past the list fails to copy, so this count has to stay above the
// link indexes in the corpus bodies. PutLinks turns it into one value of 2 + 600 * 40 = 24002
// bytes.
constexpr WORD kLinkCount = 600;

// The 40-byte $Links entry i of the test's notes.
HostBytes LinkEntry(WORD i) {
  HostBytes e(40);
  // Entry 4 runs from 28 up to 67, entry 5 from 35 up to 74. Since 7 is odd, entries 0 to 255 all
  // start with a different byte, so a link taken from a neighbouring index shows in the
  // comparison.
  for (int b = 0; b < 40; ++b) e[b] = static_cast<std::uint8_t>((i * 7 + b) & 0xFF);
  return e;
}

// By convention note_ is the source and other_ the target, two notes of the same database. The put
// helpers only append items; a test that stores a second body under the same name has to call
// ItemDelete first, or Value would return both bodies joined.
class CopyTest : public MediaTest {
 public:
  CopyTest() {
    EXPECT_EQ(NoteCreate(db_, &other_), NOERROR);
    // Connected to no item: it serves only to turn records between host and stored form, so it has
    // no part in the copies under test.
    converter_ = new VexilRTItem(&session_);
  }
  ~CopyTest() override {
    delete converter_;
    NoteClose(other_);
  }

  // The stored form of host records, each padded to an even length.
  std::string Stored(const std::vector<HostRecord>& records) {
    std::string out;
    for (const HostRecord& r : records) {
      // The converter takes a writable buffer, so it works on a copy and the caller's record stays
      // as built. The length goes in as the host size and is read back as the stored size, which
      // is the one used for appending and padding below.
      HostBytes copy = r.bytes;
      unsigned long length = copy.size();
      char* stored = converter_->ConvertToCanonicalData(reinterpret_cast<char*>(copy.data()),
                                                        r.signature, &length);
      EXPECT_NE(stored, nullptr) << std::hex << r.signature;
      if (stored == nullptr) continue;
      out.append(stored, length);
      if (length & 1) out.push_back('\0');
    }
    return out;
  }
  void PutBody(NOTEHANDLE note, const char* name, const std::string& stored) {
    ASSERT_EQ(ItemAppend(note, 0, name, 0, TYPE_COMPOSITE, stored.data(),
                         static_cast<DWORD>(stored.size())),
              NOERROR);
  }
  // Every value of the item, type words left out, one after the other.
  std::string Value(NOTEHANDLE note, const char* name) {
    std::string out;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    STATUS s = NSFItemInfo(note, name, 0, &item, &type, &value, &length);
    while (s == NOERROR) {
      const auto* p = static_cast<const char*>(MemLock(value));
      // The length reported for a value includes its leading type word, so both the start and the
      // count move by 2.
      out.append(p + 2, length - 2);
      MemUnlock(value);
      // The next call writes its result into item while it still needs the old id to continue
      // from, hence the separate copy. If the item does not exist the loop is not entered and the
      // result is an empty string.
      const BLOCKID previous = item;
      s = NSFItemInfoNext(note, previous, name, 0, &item, &type, &value, &length);
    }
    return out;
  }
  std::vector<HostRecord> Body(NOTEHANDLE note, const char* name) {
    return testing::HostRecords(converter_, Value(note, name));
  }
  void PutLinks(NOTEHANDLE note, WORD count) {
    HostBytes v(2);
    // The value is a count word followed by that many 40-byte entries; for a count of 5 that makes
    // 202 bytes, with valid indexes 0 to 4.
    PutWord(v, 0, count);
    for (WORD i = 0; i < count; ++i) {
      const HostBytes e = LinkEntry(i);
      v.insert(v.end(), e.begin(), e.end());
    }
    ASSERT_EQ(ItemAppend(note, 0, "$Links", 0, TYPE_NOTEREF_LIST, v.data(),
                         static_cast<DWORD>(v.size())),
              NOERROR);
  }
  // A connected item on the note's item (the caller deletes it).
  VexilRTItem* Item(NOTEHANDLE note, const char* name) {
    auto* item = new VexilRTItem(&session_);
    EXPECT_EQ(item->ConnectBackend(note, name, 1), NOERROR);
    return item;
  }
  std::vector<std::string> NamesOf(NOTEHANDLE note) {
    std::vector<std::string> names;
    for (const testing::FileItem& f : testing::FileItems(note)) names.push_back(f.name);
    return names;
  }
  std::string AttachmentBytes(NOTEHANDLE note, const std::string& name) {
    for (const testing::FileItem& f : testing::FileItems(note))
      if (f.name == name) {
        // The counter gives every extraction a file name of its own, so a second call cannot read
        // back what the first one wrote. An attachment that is not found yields an empty string,
        // which fails a comparison with real contents.
        const std::string path = data_.File("out" + std::to_string(++files_));
        EXPECT_EQ(AttachExtractFile(note, f.item, path.c_str(), nullptr), NOERROR);
        return Read(path);
      }
    return "";
  }

  NOTEHANDLE other_ = NULLHANDLE;
  VexilRTItem* converter_ = nullptr;
};

HostRecord Text(const std::string& text, BYTE face = 1) {
  HostRecord r = testing::TextRecord(text);
  // Byte 4 holds the face id and the text starts at byte 8; the face test reads both back from
  // these positions.
  r.bytes[4] = face;
  return r;
}

// A file hotspot (0xFFAD, type 4) naming the attachment.
HostRecord FileHotspot(const std::string& name) {
  // The offsets here are those of the body; in the finished record they lie 4 bytes further on,
  // behind the header. The length word counts the closing zero: for report.txt it is 11, and the
  // body grows to 12 + 11 = 23 bytes.
  HostBytes body(12, 0);
  PutWord(body, 0, 4);
  PutWord(body, 8, static_cast<unsigned>(name.size() + 1));
  body.insert(body.end(), name.begin(), name.end());
  body.push_back(0);
  return WordRecord(SIG_CD_V4HOTSPOTBEGIN, body);
}

HostRecord LinkByIndex(WORD index, const std::string& tail = "") {
  // The index lands at byte 4 of the record and the tail at byte 6. In a copy the 40-byte entry
  // takes the place of the index, so the tail moves to byte 44.
  HostBytes body;
  PutWord(body, 0, index);
  body.insert(body.end(), tail.begin(), tail.end());
  return WordRecord(0xFF91, body);
}

std::vector<HostRecord> Paragraph(const std::string& text) {
  // Three records, so whatever a test adds next is record 3 of the body; the checks on out[3] and
  // out[4] depend on this count.
  return {testing::ParagraphRecord(), testing::ReferenceRecord(1), Text(text)};
}

// ---- CopyBackend and CopyFromBackend -------------------------------------

TEST_F(CopyTest, CorpusBodiesArriveWholeWithTheirLinksInline) {
  const std::vector<testing::CorpusRichTextItem> corpus = testing::CorpusRichText();
  if (corpus.empty()) GTEST_SKIP() << "corpus absent";
  int bodies = 0, links = 0;
  for (const testing::CorpusRichTextItem& c : corpus) {
    // PutBody stores the body as a single item value, so the larger ones are passed over.
    if (c.bytes.size() > 64000) continue;
    SCOPED_TRACE(c.origin);
    // PutBody and PutLinks append, so each round needs a fresh source note; otherwise the items of
    // the previous body would be read along with this one.
    NewNote();
    NOTEHANDLE target = NULLHANDLE;
    ASSERT_EQ(NoteCreate(db_, &target), NOERROR);
    PutBody(note_, "Body", c.bytes);
    PutLinks(note_, kLinkCount);
    VexilRTItem* source = Item(note_, "Body");
    const bool from = (bodies & 1) != 0;  // every other body the other way round
    VexilRTItem* dest = from ? Item(target, "Copy") : nullptr;
    const WORD status = from ? dest->CopyFromBackend(note_, "Body", 0)
                             : source->CopyBackend(target, "Copy", 1);
    ASSERT_EQ(status, NOERROR);
    delete dest;
    delete source;

    const std::vector<HostRecord> in = Body(note_, "Body");
    const std::vector<HostRecord> out = Body(target, "Copy");
    // j follows the output on its own because the input may hold more records. Of a run of empty
    // texts (8 bytes, a header and no text) only the first is expected: three of them and a
    // paragraph in the input match two records in the output.
    size_t j = 0;
    bool last_empty_text = false;
    for (const HostRecord& r : in) {
      const bool empty_text = r.signature == SIG_CD_TEXT && r.bytes.size() == 8;
      if (empty_text && last_empty_text) continue;  // the emitter keeps one of two
      last_empty_text = empty_text;
      ASSERT_LT(j, out.size());
      const HostRecord& o = out[j++];
      // Picks the records whose link is an index into $Links: 0xFF91 in every case, the other four
      // signatures only with word 8 equal to 2 and bit 0x02 of byte 4 clear. Where that bit is
      // already set the link is inline, and the record must arrive unchanged like any other.
      const bool by_index =
          r.signature == 0xFF91 ||
          ((r.signature == 0xFF5A || r.signature == 0xFF71 || r.signature == 0xFF78 ||
            r.signature == 0xFFF6) &&
           testing::GetWord(r.bytes.data(), 8) == 2 && (r.bytes[4] & 0x02) == 0);
      if (!by_index) {
        EXPECT_EQ(o.signature, r.signature);
        EXPECT_EQ(o.bytes, r.bytes);
        continue;
      }
      ++links;
      if (r.signature == 0xFF91) {
        EXPECT_EQ(o.signature, 0xFF92);
        const HostBytes e = LinkEntry(testing::GetWord(r.bytes.data(), 4));
        EXPECT_EQ(HostBytes(o.bytes.begin() + 4, o.bytes.begin() + 44), e);
      } else {
        EXPECT_EQ(o.signature, r.signature);
        EXPECT_EQ(o.bytes[4] & 0x02, 0x02);
        // The index stands behind 28 fixed bytes and two variable parts whose lengths are words 14
        // and 16. With lengths 6 and 10 it is at byte 44, and in the copy the 40-byte entry fills
        // bytes 44 to 83.
        const size_t at = 28 + testing::GetWord(r.bytes.data(), 14) +
                          testing::GetWord(r.bytes.data(), 16);
        const HostBytes e = LinkEntry(testing::GetWord(r.bytes.data(), at));
        // This has to stop the test before the next line, which builds an iterator range reaching
        // to at + 40.
        ASSERT_GE(o.bytes.size(), at + 40);
        EXPECT_EQ(HostBytes(o.bytes.begin() + at, o.bytes.begin() + at + 40), e);
      }
    }
    // The loop only proves that each expected record is there; this catches records the copy added
    // at the end.
    EXPECT_EQ(j, out.size());
    NoteClose(target);
    ++bodies;
  }
  // Without these two bounds the test would pass on a corpus whose bodies were all skipped or held
  // no link by index.
  EXPECT_GT(bodies, 50);
  EXPECT_GT(links, 0);
}

TEST_F(CopyTest, ReplaceZeroOntoAnExistingItemCopiesNothing) {
  PutBody(note_, "Body", Stored(Paragraph("new")));
  const std::string old = Stored(Paragraph("old"));
  PutBody(other_, "Body", old);
  VexilRTItem* source = Item(note_, "Body");
  // Zero as the last argument keeps an item that is already there and still reports NOERROR, so
  // the status alone does not tell whether anything was copied; the value has to be compared.
  EXPECT_EQ(source->CopyBackend(other_, "Body", 0), NOERROR);
  EXPECT_EQ(Value(other_, "Body"), old);
  EXPECT_EQ(source->CopyBackend(other_, "Body", 1), NOERROR);
  EXPECT_EQ(Value(other_, "Body"), Value(note_, "Body"));
  // A null note and an empty item name are refused with a status of their own.
  EXPECT_EQ(source->CopyBackend(0, "Body", 1), kStatusBadArgument);
  EXPECT_EQ(source->CopyBackend(other_, "", 1), kStatusBadArgument);
  delete source;
}

TEST_F(CopyTest, AFailedStoreLeavesTheOldItemAndItsAttachments) {
  PutBody(note_, "Body", Stored(Paragraph("new text")));
  // The target: a body naming its attachment.
  std::swap(note_, other_);
  // Attach works on note_, so the two handles are swapped around it to put the file on the target,
  // then swapped back before the bodies are stored.
  Attach("old.txt", "old bytes");
  std::swap(note_, other_);
  // (long enough for the removal walk, which passes over short values)
  std::vector<HostRecord> old_records = Paragraph("old " + std::string(150, 'o'));
  old_records.push_back(FileHotspot("old.txt"));
  old_records.push_back(testing::ByteRecord(SIG_CD_V4HOTSPOTEND, {}));
  const std::string old = Stored(old_records);
  PutBody(other_, "Body", old);
  VexilRTItem* source = Item(note_, "Body");
  // Armed only now because PutBody goes through ItemAppend as well: set any earlier, the failure
  // would hit the preparation and not the copy.
  PlatformFailNextItemAppends(1);
  EXPECT_NE(source->CopyBackend(other_, "Body", 1), NOERROR);
  // Disarms the failure, so that one left unused cannot spoil the second copy below.
  PlatformFailNextItemAppends(0);
  EXPECT_EQ(Value(other_, "Body"), old);
  EXPECT_EQ(NamesOf(other_), std::vector<std::string>{"old.txt"});
  // The same copy succeeding replaces the body and lets the old attachment go.
  EXPECT_EQ(source->CopyBackend(other_, "Body", 1), NOERROR);
  EXPECT_EQ(Value(other_, "Body"), Value(note_, "Body"));
  // Only the replaced body named old.txt and the new one names no file, so nothing refers to the
  // attachment any more.
  EXPECT_TRUE(NamesOf(other_).empty());
  delete source;
}

TEST_F(CopyTest, AFailedCopyIntoAnAbsentItemLeavesNoItem) {
  std::vector<HostRecord> records = Paragraph("x");
  records.push_back(LinkByIndex(3));  // no $Links in the source
  PutBody(note_, "Body", Stored(records));
  VexilRTItem* source = Item(note_, "Body");
  // The three paragraph records ahead of the link are good and come first, so this shows that a
  // failure late in the body does not leave the earlier part behind as an item.
  EXPECT_NE(source->CopyBackend(other_, "Body", 1), NOERROR);
  EXPECT_EQ(NSFItemInfo(other_, "Body", 0, nullptr, nullptr, nullptr, nullptr),
            ERR_ITEM_NOT_FOUND);
  delete source;
}

TEST_F(CopyTest, AttachmentsComeAlongIntoUniqueWorkFiles) {
  Attach("report.txt", "report bytes");
  // "../x" climbs out of the work directory into the test's own data
  // directory, so no file left by anything else can stand where it would land.
  Attach("../x", "escaping bytes");
  std::vector<HostRecord> records = Paragraph("see");
  for (const char* name : {"report.txt", "../x"}) {
    records.push_back(FileHotspot(name));
    records.push_back(testing::ByteRecord(SIG_CD_V4HOTSPOTEND, {}));
  }
  PutBody(note_, "Body", Stored(records));
  VexilRTItem* source = Item(note_, "Body");

  // Another note: the files arrive under their stored names.
  ASSERT_EQ(source->CopyBackend(other_, "Body", 1), NOERROR);
  EXPECT_EQ(NamesOf(other_), (std::vector<std::string>{"report.txt", "../x"}));
  EXPECT_EQ(AttachmentBytes(other_, "report.txt"), "report bytes");
  EXPECT_EQ(AttachmentBytes(other_, "../x"), "escaping bytes");
  EXPECT_TRUE(TempFiles().empty());
  // This is where the stored name would lead if it were joined to the work directory as it stands.
  // The work file therefore needs a name of its own, while the attachment on the target keeps the
  // stored one.
  const std::filesystem::path outside = std::filesystem::path(temp_dir_) / "../x";
  EXPECT_FALSE(std::filesystem::exists(outside));

  // The same note: nothing is attached again.
  ASSERT_EQ(source->CopyBackend(note_, "Body2", 1), NOERROR);
  EXPECT_EQ(Names(), (std::vector<std::string>{"report.txt", "../x"}));
  // Both bodies lie on the same note, so the hotspots can go on naming the same attachments and
  // the copy is equal byte for byte.
  EXPECT_EQ(Value(note_, "Body2"), Value(note_, "Body"));
  delete source;
}

TEST_F(CopyTest, LinkByIndexArrivesInlineAndAnIndexPastLinksFails) {
  // Five entries make 4 the last valid index and 5 the first one past the list; the test uses
  // exactly these two.
  PutLinks(note_, 5);
  std::vector<HostRecord> records = Paragraph("link");
  records.push_back(LinkByIndex(4, "comment"));
  PutBody(note_, "Body", Stored(records));
  VexilRTItem* source = Item(note_, "Body");
  ASSERT_EQ(source->CopyBackend(other_, "Body", 1), NOERROR);
  const std::vector<HostRecord> out = Body(other_, "Body");
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3].signature, 0xFF92);
  // The size is 4 header bytes, 40 of link, 7 of comment and 1 of padding, 52 in all; the text
  // check below ends at byte 51 to leave the padding out.
  EXPECT_EQ(out[3].bytes.size(), 44u + 8);  // link, comment and its pad byte
  EXPECT_EQ(HostBytes(out[3].bytes.begin() + 4, out[3].bytes.begin() + 44), LinkEntry(4));
  EXPECT_EQ(std::string(out[3].bytes.begin() + 44, out[3].bytes.begin() + 51), "comment");
  delete source;

  // An index past $Links: the copy fails and the target keeps its body.
  const std::string kept = Value(other_, "Body");
  std::vector<HostRecord> bad = Paragraph("bad");
  bad.push_back(LinkByIndex(5));
  ItemDelete(note_, "Body", 0);
  PutBody(note_, "Body", Stored(bad));
  source = Item(note_, "Body");
  EXPECT_NE(source->CopyBackend(other_, "Body", 1), NOERROR);
  EXPECT_EQ(Value(other_, "Body"), kept);
  delete source;
}

TEST_F(CopyTest, FacesTakeTheTargetsIdsAndFixedFacesStay) {
  // The source note names Verdana as face 5, the target as face 6.
  VexilRTItem* target = Item(other_, "Body");
  // Arial Narrow goes in first to push Verdana one id further than in the source. With equal ids
  // on both sides, a copier that left the faces untouched would pass as well.
  ASSERT_NE(target->AddToFontTable("Arial Narrow", 0), 0);
  ASSERT_NE(target->AddToFontTable("Verdana", 0), 0);
  BYTE verdana_target = 0;
  char name[40];
  for (BYTE id = 5; id < 20; ++id)
    if (target->FindFaceByID(id, name) && std::string(name) == "Verdana") verdana_target = id;
  ASSERT_NE(verdana_target, 0);
  VexilRTItem* source = Item(note_, "Body");
  const BYTE verdana_source = source->AddToFontTable("Verdana", 0);
  ASSERT_NE(verdana_source, verdana_target);
  std::vector<HostRecord> records = Paragraph("fixed");
  records.push_back(Text("verdana", verdana_source));
  records.push_back(Text("courier", 4));
  // The text record needs the id that AddToFontTable returned, so the body can only be written
  // after the source item is connected. The delete clears any Body already there, as PutBody would
  // add a second one.
  ItemDelete(note_, "Body", 0);
  PutBody(note_, "Body", Stored(records));
  // CopyBackend is given only the note handle, and this item is gone before the call, so the
  // target's face ids have to come from what the note itself holds.
  delete target;
  ASSERT_EQ(source->CopyBackend(other_, "Body", 1), NOERROR);
  const std::vector<HostRecord> out = Body(other_, "Body");
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[3].bytes[4], verdana_target);
  EXPECT_EQ(std::string(out[3].bytes.begin() + 8, out[3].bytes.end()), "verdana");
  EXPECT_EQ(out[4].bytes[4], 4);
  delete source;
}

// Records too short for what the copier reads from them stop the copy.
TEST_F(CopyTest, ShortRecordsStopTheCopy) {
  struct Case {
    const char* what;
    HostRecord record;
  };
  HostRecord object = WordRecord(SIG_CD_OLEBEGIN, HostBytes(16, 0));
  // The record is 4 + 16 = 20 bytes long, far less than the 200 announced for the name.
  PutWord(object.bytes, 14, 200);  // a name longer than the record
  HostRecord hotspot = FileHotspot("name");
  hotspot.bytes.back() = 'x';  // no end of name inside the record
  HostRecord resource = WordRecord(0xFFF6, HostBytes(24, 0));
  PutWord(resource.bytes, 8, 2);
  // Word 8 and the clear flag byte mark a link by index, so the copier has to look for the index
  // at 28 + 100 = 128, in a record of only 28 bytes.
  PutWord(resource.bytes, 14, 100);  // a hint past the record
  const Case cases[] = {
      {"object name past the record", object},
      {"file name without its end", hotspot},
      {"link index past the record", resource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItemDelete(note_, "Body", 0);
    std::vector<HostRecord> records = Paragraph("short");
    records.push_back(c.record);
    PutBody(note_, "Body", Stored(records));
    VexilRTItem* source = Item(note_, "Body");
    EXPECT_EQ(source->CopyBackend(other_, "Body", 1), kStatusGenericFailure);
    EXPECT_EQ(NSFItemInfo(other_, "Body", 0, nullptr, nullptr, nullptr, nullptr),
              ERR_ITEM_NOT_FOUND);
    delete source;
  }
}

// ---- AppendSourceRecords with a context of the test's own ---------------

class SourceCopyTest : public CopyTest {
 public:
  // Copies the source note's Body into target's output with base.
  STATUS Append(VexilRTItem* target, WORD base, RTActionContext** out) {
    // The memory comes from the session's allocator and the object is built in place, so a plain
    // delete does not fit: Release runs the destructor by hand and then gives the memory back.
    void* memory = QV_ALLOC(&session_, sizeof(RTActionContext), 1);
    auto* ctx = new (memory) RTActionContext;
    InitActionContext(ctx, &session_, target);
    ctx->actionCode = 2357;
    ctx->emit.marginsByLevel = 0;  // as the driver has it for another item's rich text
    SessionGlobals* g = session_.globals;
    // No chunk is passed, so the source note and item name reach the copier through the session
    // globals, which must be set before the call.
    g->copySourceNote = note_;
    std::snprintf(g->copySourceItemName, sizeof g->copySourceItemName, "Body");
    EXPECT_EQ(InitRecordBuffer(&ctx->emit), NOERROR);
    const STATUS s = AppendSourceRecords(nullptr, ctx, base);
    *out = ctx;
    // The context is handed out on failure too, so the caller has to pass it to Release whatever
    // the status.
    return s;
  }
  void Release(RTActionContext* ctx, VexilRTItem* target) {
    FreeRecordBufferHandles(&ctx->emit, 0);
    // A reference to the target's own pointer, so that the null set below clears the target's
    // state and leaves no pointer to freed records. The target must still exist here: call Release
    // first and delete the target afterwards.
    RTRecordList*& list = target->state->outputRecords;
    if (list != nullptr) {
      FreeItemRecords(&session_, list);
      QV_FREE(&session_, list);
      list = nullptr;
    }
    ctx->~RTActionContext();
    QV_FREE(&session_, ctx);
  }
};

CDPABDEFEXT Definition(WORD id, WORD left) {
  CDPABDEFEXT d = testing::DefaultDefinition(id);
  // The margin serves as a mark: ids change during a copy, and the tests recognise a definition by
  // this number.
  d.leftMargin = d.firstLineLeftMargin = left;
  return d;
}

TEST_F(SourceCopyTest, ManyDefinitionsEachReferenceNamesAnEqualOneAndNoIdTwice) {
  // The target holds ids 1 to 3; its id 2 equals the source's definition 7.
  std::vector<HostRecord> existing;
  for (WORD id = 1; id <= 3; ++id) {
    existing.push_back(testing::DefinitionRecord(Definition(id, static_cast<WORD>(100 * id))));
    existing.push_back(testing::ReferenceRecord(id));
    existing.push_back(Text("t"));
  }
  PutBody(other_, "Body", Stored(existing));
  std::vector<HostRecord> records;
  std::map<WORD, CDPABDEFEXT> source_defs;
  for (WORD id = 1; id <= 150; ++id) {
    // Definition 7 gets the margin 200 of the target's id 2. The others run from 1001 to 1150 and
    // match none of the target's 100, 200 and 300, so exactly 149 have to be emitted.
    const CDPABDEFEXT d = Definition(id, id == 7 ? 200 : static_cast<WORD>(1000 + id));
    source_defs[id] = d;
    records.push_back(testing::DefinitionRecord(d));
  }
  // The references run against the order of the definitions, so each must be matched by id and not
  // by position. The unsigned counter ends the loop when it reaches 0.
  for (WORD id = 150; id >= 1; --id) {
    records.push_back(testing::ParagraphRecord());
    records.push_back(testing::ReferenceRecord(id));
    records.push_back(Text("p"));
  }
  PutBody(note_, "Body", Stored(records));

  VexilRTItem* target = Item(other_, "Body");
  RTActionContext* ctx = nullptr;
  // The base is the target's highest id, so new definitions have to be numbered from above 3.
  ASSERT_EQ(Append(target, 3, &ctx), NOERROR);
  std::map<WORD, const RTRecordNode*> defs;
  // The map starts with the target's own definitions and takes in the emitted ones below, so a
  // reference may resolve to either. It holds pointers into both lists, which stay usable until
  // Release and the delete at the end.
  for (const RTRecordNode* n = target->state->loadedRecords->head; n != nullptr; n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION) defs[testing::GetWord(n->data, 4)] = n;
  std::set<WORD> emitted;
  std::vector<WORD> references;
  for (const RTRecordNode* n = target->state->outputRecords->head; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_PABDEFINITION) {
      const WORD id = testing::GetWord(n->data, 4);
      EXPECT_TRUE(emitted.insert(id).second) << "id " << id << " twice";
      EXPECT_EQ(defs.count(id), 0u) << "id " << id << " of the target again";
      defs[id] = n;
    } else if (n->signature == SIG_CD_PABREFERENCE) {
      references.push_back(testing::GetWord(n->data, 2));
    }
  }
  EXPECT_EQ(emitted.size(), 149u);
  ASSERT_EQ(references.size(), 150u);
  for (size_t i = 0; i < references.size(); ++i) {
    // References arrive in source order: i = 0 belongs to source id 150, and i = 143 to id 7, the
    // one that must name the target's definition 2.
    const WORD source_id = static_cast<WORD>(150 - i);
    ASSERT_EQ(defs.count(references[i]), 1u) << references[i];
    const auto* d = reinterpret_cast<const CDPABDEFEXT*>(defs[references[i]]->data);
    EXPECT_EQ(d->leftMargin, source_defs[source_id].leftMargin) << source_id;
    if (source_id == 7) EXPECT_EQ(references[i], 2);
    else EXPECT_GT(references[i], 3);
  }
  Release(ctx, target);
  delete target;
}

// A target whose own records do not load whole (records behind a zero
// header, a record running past its value) takes no copy: the call fails
// with the load's status and keeps no part of the target's records.
TEST_F(SourceCopyTest, ATargetThatDoesNotLoadWholeFailsTheCopy) {
  PutBody(note_, "Body", Stored(Paragraph("copied")));
  std::string past_its_value = Stored(Paragraph("before"));
  past_its_value += std::string("\x85\xFF\x90\x01", 4) + "xx";  // 400 bytes in a value of 6
  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"records behind a zero header",
       Stored(Paragraph("kept")) + std::string(6, '\0') + Stored(Paragraph("lost"))},
      {"a record running past its value", past_its_value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ItemDelete(other_, "Body", 0);
    PutBody(other_, "Body", c.stored);
    VexilRTItem* target = Item(other_, "Body");
    RTActionContext* ctx = nullptr;
    // The source body is a good one, so the failure can only stem from loading the target.
    EXPECT_EQ(Append(target, 0, &ctx), kStatusGenericFailure);
    EXPECT_EQ(target->state->loadedRecords, nullptr);
    Release(ctx, target);
    delete target;
  }
}

TEST_F(SourceCopyTest, CopiedDefinitionsTakeTheirIdAboveTheBase) {
  std::vector<HostRecord> records;
  records.push_back(testing::DefinitionRecord(Definition(4, 2000)));
  records.push_back(testing::ReferenceRecord(4));
  records.push_back(Text("moved"));
  PutBody(note_, "Body", Stored(records));
  VexilRTItem* target = Item(other_, "Body");
  RTActionContext* ctx = nullptr;
  ASSERT_EQ(Append(target, 50, &ctx), NOERROR);
  std::vector<WORD> ids;
  for (const RTRecordNode* n = target->state->outputRecords->head; n != nullptr; n = n->next) {
    if (n->signature == SIG_CD_PABDEFINITION) {
      ids.push_back(testing::GetWord(n->data, 4));
      EXPECT_EQ(n->length, 72u);
      EXPECT_EQ(reinterpret_cast<const CDPABDEFEXT*>(n->data)->leftMargin, 2000);
    } else if (n->signature == SIG_CD_PABREFERENCE) {
      ids.push_back(testing::GetWord(n->data, 2));
    }
  }
  // Definition first, then its reference, and nothing else of either kind: id 4 with base 50
  // becomes 55, and the reference follows the new number.
  EXPECT_EQ(ids, (std::vector<WORD>{55, 55}));
  Release(ctx, target);
  delete target;
}

// An image resource's records with the image options of the call: width
// and height of the image header, the resource and wrap marks of the
// graphic record.
TEST_F(SourceCopyTest, AnImageResourceTakesTheImageOptions) {
  auto put16 = [](std::string& b, unsigned v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
  };
  auto long_record = [&](WORD sig, const std::string& body) {
    std::string r;
    put16(r, sig);
    // The length counts the 6 header bytes but not the padding byte added below. The graphic's
    // body of 22 bytes gives 28.
    const unsigned length = static_cast<unsigned>(body.size() + 6);
    put16(r, length & 0xFFFF);
    put16(r, length >> 16);
    r += body;
    if (r.size() & 1) r.push_back('\0');
    return r;
  };
  std::string graphic;
  put16(graphic, 40);
  put16(graphic, 30);
  graphic += std::string(14, '\0');
  graphic += std::string(4, '\0');
  std::string header;
  put16(header, 1);
  put16(header, 40);
  put16(header, 30);
  header += std::string(16, '\0');
  std::string segment;
  put16(segment, 4);
  put16(segment, 4);
  segment += "GIF8";
  const std::string run = long_record(SIG_CD_GRAPHIC, graphic) +
                          long_record(SIG_CD_IMAGEHEADER, header) +
                          long_record(SIG_CD_IMAGESEGMENT, segment);
  testing::HostList list(testing::HostRecords(converter_, run));
  // Must hold before node(0) is used as the head of the list that is written as the resource.
  ASSERT_EQ(list.nodes().size(), 3u);
  ASSERT_EQ(WriteImageResourceItems("pic.gif", list.node(0), db_, 0), NOERROR);

  VexilRTItem* target = Item(other_, "Body");
  ASSERT_NE(target->defaultChunk, nullptr);
  // Append is not used here because this source is a resource found by the name in optionText,
  // with a chunk passed to the call and no source note set.
  void* memory = QV_ALLOC(&session_, sizeof(RTActionContext), 1);
  auto* ctx = new (memory) RTActionContext;
  InitActionContext(ctx, &session_, target);
  ctx->actionCode = 2424;
  ctx->optionText = "pic.gif";
  // The stored size is 40 by 30. Both numbers change, and to different values, so an option that
  // is ignored or a swapped width and height is noticed.
  ctx->imageOptionText = "ImageWidth=33 ImageHeight=44 WrapText=Wrap";
  ASSERT_EQ(InitRecordBuffer(&ctx->emit), NOERROR);
  ASSERT_EQ(AppendSourceRecords(target->defaultChunk, ctx, 0), NOERROR);
  std::vector<WORD> sigs;
  for (const RTRecordNode* n = target->state->outputRecords->head; n != nullptr; n = n->next) {
    sigs.push_back(n->signature);
    if (n->signature == SIG_CD_IMAGEHEADER) {
      // In a node the body starts at byte 8, against 6 in the run built above: the width written
      // at body offset 2 is read at 10. Likewise bytes 26 and 27 of the graphic are body offsets
      // 18 and 19, both zero in the run, so the copy must have set them.
      EXPECT_EQ(testing::GetWord(n->data, 10), 33u);
      EXPECT_EQ(testing::GetWord(n->data, 12), 44u);
    } else if (n->signature == SIG_CD_GRAPHIC) {
      EXPECT_EQ(n->data[26], 1);
      EXPECT_EQ(n->data[27] & 0x02, 0x02);
    }
  }
  // The checks in the loop run only for records that are present, so the presence of both kinds is
  // asserted separately.
  EXPECT_NE(std::find(sigs.begin(), sigs.end(), SIG_CD_IMAGEHEADER), sigs.end());
  EXPECT_NE(std::find(sigs.begin(), sigs.end(), SIG_CD_GRAPHIC), sigs.end());
  // A name that finds no resource: the look-up's status, also the chunk's.
  ctx->optionText = "absent.gif";
  const STATUS missing = AppendSourceRecords(target->defaultChunk, ctx, 0);
  EXPECT_NE(missing, NOERROR);
  // The status is returned and also left on the chunk, and the two must agree.
  EXPECT_EQ(target->defaultChunk->status, missing);
  Release(ctx, target);
  delete target;
}

}  // namespace
}  // namespace qv::media_testing
