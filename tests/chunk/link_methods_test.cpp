// Links, anchors, sections, layers, page breaks and image resources put in
// at the targets of a chunk: what each method stores, its refusals, and the
// size bounds that leave the body as it was.
#include <string>
#include <vector>

#include "builders/layer.h"
#include "chunk_test_support.h"
#include "options/fontspec.h"
#include "platform/formula.h"
#include "records/paragraphs.h"
#include <algorithm>
#include <optional>
#include <cstdlib>
#include <set>
#include <sys/mman.h>
#include <unistd.h>
#include <sstream>

namespace qv::chunk_test {
namespace {

// The text goes between the quotes as it stands, with nothing escaped. The newline ends the dump
// line, so results can be joined with + into a body of several records.
std::string Text(const char* t) { return std::string("TEXT FontID=0x0A000001 \"") + t + "\"\n"; }
const std::string kPar = "PARAGRAPH\n";
// The body of every case: text "a", a paragraph, text "b"; the target is "b".
const std::string kBody = Text("a") + kPar + Text("b");

// Sixteen hexadecimal digits. The corpus test reads them back as two halves: the first eight
// digits are the high double word, 0x01234567, the last eight the low one, 0x89ABCDEF.
constexpr char kReplica[] = "0123456789ABCDEF";
// Each group of eight digits differs, here and in kNote, so a swapped or misplaced half shows in
// the stored link: the last sixteen digits come back as low 0x44444444 and high 0x33333333.
constexpr char kView[] = "11111111222222223333333344444444";
constexpr char kNote[] = "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD";

// Short names for the expected signature lists, which are compared whole and in order. B and E are
// the BEGIN and END records that bracket a link.
constexpr WORD T = SIG_CD_TEXT, P = SIG_CD_PARAGRAPH, R = SIG_CD_PABREFERENCE,
               D = SIG_CD_PABDEFINITION, B = 0xDD, E = 0xDE;

std::vector<testing::HostRecord> Records(const std::string& stored) {
  return testing::StoredRecords(stored);
}

// The result points into the caller's vector, so that vector must stay alive and unchanged while
// the pointer is used; the tests keep it in a local for this reason. The first match wins, and
// null means that no record has the signature.
const testing::HostRecord* FindRecord(const std::vector<testing::HostRecord>& records,
                                      WORD signature) {
  for (const testing::HostRecord& r : records)
    if (r.signature == signature) return &r;
  return nullptr;
}

class LinkMethodsTest : public ChunkTest {
 protected:
  // Encodes the body again on each call, so every case starts from the same three records and no
  // case sees what another one stored. "Text 2" picks the second text run, which is "b".
  VexilRTChunk* Target() { return Chunk(ItemOver(Encode(kBody)), "Text 2"); }
};

// Two channels report the outcome, and the table pins both. A target that fails to parse returns 0
// and leaves the failure in the status word, while an empty target is refused through the return
// value with the status at 0.
TEST_F(LinkMethodsTest, LinkMethodsReturnZeroWithTheOutcomeInTheStatusWord) {
  struct Case {
    const char* name;
    const char* text;
    const char* target;
    WORD result;
    STATUS status;
    bool linkWritten;
  };
  const Case cases[] = {
      {"URL with text", "Example", "https://example.org/a?b=1", 0, 0, true},
      {"document link without text", nullptr, kReplica, 0, 0, true},
      {"15-character target", "x", "0123456789ABCDE", 0, kStatusGenericFailure, false},
      {"'.' target with text: a URL link", "x", ".", 0, 0, true},
      {"'.' target without text: no replica id", nullptr, ".", 0, kStatusGenericFailure, false},
      {"empty target", "x", "", kStatusBadArgument, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTChunk* chunk = Target();
    // Taken after the chunk is made and before the call, so that a refused link can be shown to
    // have left the stored bytes identical.
    const std::string before = StoredBody();
    EXPECT_EQ(chunk->AppendLink(c.text, 0, c.target, kView, kNote, nullptr, 0, nullptr, 0,
                                "top", 0),
              c.result);
    EXPECT_EQ(chunk->status, c.status);
    const std::vector<testing::HostRecord> after = Records(StoredBody());
    // A document link is stored as a 0xFF92 record, a URL link with a 0xFFF6 resource record.
    // Finding either one counts as written.
    const bool written = FindRecord(after, 0xFF92) != nullptr || FindRecord(after, 0xFFF6);
    EXPECT_EQ(written, c.linkWritten);
    if (!c.linkWritten) {
      EXPECT_EQ(StoredBody(), before);
    }
    // The held texts were borrowed for the call only.
    for (const char* slot : chunk->eventRetStrings) EXPECT_EQ(slot, nullptr);
  }
}

TEST_F(LinkMethodsTest, DocumentLinkWithoutTextIsALinkIcon) {
  VexilRTChunk* chunk = Target();
  EXPECT_EQ(chunk->AppendLink(nullptr, 0, kReplica, kView, kNote, nullptr, 0, nullptr, 0,
                              "top", 0),
            NOERROR);
  EXPECT_EQ(chunk->status, NOERROR);
  // The whole link sits behind "b" in one bracket, with no text record of its own.
  const std::vector<WORD> expected = {T, P, T, B, 0xFF92, E};
  EXPECT_EQ(Signatures(StoredBody()), expected);
  const std::vector<testing::HostRecord> records = Records(StoredBody());
  const testing::HostRecord* link = FindRecord(records, 0xFF92);
  ASSERT_NE(link, nullptr);
  // The first 44 bytes are the 4-byte record header and the 40 bytes of replica id, view and note.
  // The texts of the link follow them.
  const std::string data(link->bytes.begin() + 44, link->bytes.end());
  EXPECT_EQ(data.substr(0, 21), "Click here to view...");
  EXPECT_NE(data.find("top"), std::string::npos);  // a document link keeps its anchor
}

TEST_F(LinkMethodsTest, DocumentLinksBeforeAndBehindTheTarget) {
  for (bool insert : {true, false}) {
    SCOPED_TRACE(insert);
    VexilRTChunk* chunk = Target();
    const WORD result =
        insert ? chunk->InsertLink(nullptr, 0, kReplica, kView, kNote, nullptr, 0, nullptr, 0,
                                   nullptr, 0)
               : chunk->AppendLink(nullptr, 0, kReplica, kView, kNote, nullptr, 0, nullptr, 0,
                                   nullptr, 0);
    EXPECT_EQ(result, NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    // The same three records arrive either way; only their place differs. Inserted, they stand
    // between the paragraph and "b"; appended, they stand behind "b".
    const std::vector<WORD> expected =
        insert ? std::vector<WORD>{T, P, B, 0xFF92, E, T} : std::vector<WORD>{T, P, T, B, 0xFF92, E};
    EXPECT_EQ(Signatures(StoredBody()), expected);
  }
}

TEST_F(LinkMethodsTest, OversizedNamesAndCommentsAreRefusedWithNothingInserted) {
  // A length of 65530 still fits the WORD argument, but the name starts at offset 10 of an anchor
  // record, so the record would come to 65540 bytes, more than the 65535 a WORD can count.
  const std::string name(65530, 'n');
  const std::string comment(5000, 'c');
  {
    VexilRTChunk* chunk = Target();
    const std::string before = StoredBody();
    chunk->AppendAnchor(name.c_str(), 65530);
    EXPECT_EQ(chunk->status, kStatusBadArgument);
    EXPECT_EQ(StoredBody(), before);
  }
  {
    VexilRTChunk* chunk = Target();
    const std::string before = StoredBody();
    // The return value stays NOERROR although the link is refused: a caller who checks only the
    // result would miss it and has to read the status word.
    EXPECT_EQ(chunk->AppendLink("see", 0, kReplica, nullptr, nullptr, comment.c_str(), 0,
                                nullptr, 0, nullptr, 0),
              NOERROR);
    EXPECT_EQ(chunk->status, kStatusBadArgument);
    EXPECT_EQ(StoredBody(), before);
  }
}

// An anchor brings one more text record with it. Both text records behind the paragraph lie on the
// target's side of the anchor: behind it when inserted, ahead of it when appended.
TEST_F(LinkMethodsTest, AnchorsBeforeAndBehindTheTarget) {
  struct Case {
    bool insert;
    WORD length;
    std::vector<WORD> signatures;
    std::string name;
  };
  // A length of 0 means an empty name here, unlike the text length of AppendLink, where 0 stores
  // the whole text. A length beyond the terminator is cut, so 200 stores the 3 characters of
  // "top".
  const Case cases[] = {
      {true, 3, {T, P, 0xFFCB, T, T}, "top"},
      {false, 3, {T, P, T, T, 0xFFCB}, "top"},
      {false, 0, {T, P, T, T, 0xFFCB}, ""},
      {false, 200, {T, P, T, T, 0xFFCB}, "top"},  // ends at the terminator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.insert) + " " + std::to_string(c.length));
    VexilRTChunk* chunk = Target();
    EXPECT_EQ(c.insert ? chunk->InsertAnchor("top", c.length)
                       : chunk->AppendAnchor("top", c.length),
              NOERROR);
    const std::string stored = StoredBody();
    EXPECT_EQ(Signatures(stored), c.signatures);
    const std::vector<testing::HostRecord> records = Records(stored);
    const testing::HostRecord* anchor = FindRecord(records, 0xFFCB);
    ASSERT_NE(anchor, nullptr);
    // In an anchor record the word at offset 4 is the length of the name, and the name itself
    // starts at offset 10. The stored length has to be the cut one, not the one passed in.
    EXPECT_EQ(testing::GetWord(anchor->bytes.data(), 4), c.name.size());
    EXPECT_EQ(std::string(anchor->bytes.begin() + 10, anchor->bytes.begin() + 10 +
                                                          static_cast<long>(c.name.size())),
              c.name);
  }
}

TEST_F(LinkMethodsTest, PageBreaksDefineTheirParagraphBeforeReferringToIt) {
  for (int placement : {0, 1}) {
    SCOPED_TRACE(placement);
    VexilRTChunk* chunk = Target();
    // Placement 0 puts the break ahead of the target and 1 puts it behind.
    EXPECT_EQ(chunk->AppendPageBreakInternal(placement), NOERROR);
    const std::vector<testing::HostRecord> records = Records(StoredBody());
    std::vector<WORD> signatures;
    for (const testing::HostRecord& r : records) signatures.push_back(r.signature);
    // Five records are added as one block, P D R T P. With placement 1 the block follows the
    // body's T P T; with 0 it comes between the body's T P and its last T.
    const std::vector<WORD> expected =
        placement ? std::vector<WORD>{T, P, T, P, D, R, T, P}
                  : std::vector<WORD>{T, P, P, D, R, T, P, T};
    EXPECT_EQ(signatures, expected);
    const testing::HostRecord* def = FindRecord(records, D);
    const testing::HostRecord* ref = FindRecord(records, R);
    ASSERT_NE(def, nullptr);
    ASSERT_NE(ref, nullptr);
    // The definition keeps its id at offset 4 and the reference at offset 2, so the two reads
    // differ. Equal ids show that the reference names the very definition stored just ahead of it.
    EXPECT_EQ(testing::GetWord(def->bytes.data(), 4), testing::GetWord(ref->bytes.data(), 2));
    CDPABDEFEXT d;
    LoadParagraphDefinition(def->bytes.data(), static_cast<DWORD>(def->bytes.size()), &d);
    // The corpus test recognises page breaks in a dump by this same flags value, so the two tests
    // have to change together.
    EXPECT_EQ(d.flags, 0x0101);
    EXPECT_EQ(d.leftMargin, 1440);
  }
}

TEST_F(LinkMethodsTest, ResourceKinds) {
  struct Case {
    const char* kind;
    WORD result;
    bool written;
  };
  // The kind is compared without regard to case, and a null or empty kind counts as an image. Any
  // other word, as "FILE" shows, is refused through the return value.
  const Case cases[] = {
      {"image", 0, true}, {"IMAGE", 0, true}, {nullptr, 0, true}, {"", 0, true},
      {"FILE", kStatusBadArgument, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind != nullptr ? c.kind : "null");
    VexilRTChunk* chunk = Target();
    // The odd value tells two outcomes apart: an accepted kind must set the status to NOERROR,
    // while a refused one returns before it touches the status. Starting from 0 would hide the
    // difference.
    chunk->status = 77;  // untouched by a refused kind
    EXPECT_EQ(chunk->AppendResource(c.kind, "logo.gif?Open", "AltText=Logo", 0), c.result);
    EXPECT_EQ(chunk->status, c.written ? NOERROR : 77);
    const std::vector<testing::HostRecord> records = Records(StoredBody());
    const testing::HostRecord* resource = FindRecord(records, 0xFFF6);
    EXPECT_EQ(resource != nullptr, c.written);
    if (resource != nullptr) {
      const std::string bytes(resource->bytes.begin(), resource->bytes.end());
      // The name is the last thing in the record, so its 8 characters are compared from the end.
      // This also shows that "?Open" was cut off.
      EXPECT_EQ(bytes.substr(bytes.size() - 8), "logo.gif");
    }
  }
}

TEST_F(LinkMethodsTest, ReadOnlyResourceNameAndOptionsAreOnlyRead) {
  // Both texts on a page that cannot be written: any write into them faults.
  const long page = sysconf(_SC_PAGESIZE);
  // The page is mapped writable at first because the two texts still have to be copied into it;
  // the protection is dropped only after that.
  void* mem = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* name = static_cast<char*>(mem);
  std::strcpy(name, "logo.gif?Open!x");
  // The name takes 16 bytes with its terminator, so an offset of 64 on the same page keeps the two
  // texts apart.
  char* options = name + 64;
  // The two ImageHTML options are what make the 0xFF7A record appear; AltText alone does not stand
  // for it in the check below.
  std::strcpy(options, "AltText=Logo ImageHTMLClass=|big| ImageHTMLTitle=x");
  ASSERT_EQ(mprotect(mem, static_cast<size_t>(page), PROT_READ), 0);
  // Both placements read the same protected texts, so the second pass would also notice a name
  // that the first had altered.
  for (int placement : {0, 1}) {
    SCOPED_TRACE(placement);
    VexilRTChunk* chunk = Target();
    EXPECT_EQ(chunk->AppendResource("image", name, options, 0, placement), NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    const std::vector<testing::HostRecord> records = Records(StoredBody());
    const testing::HostRecord* resource = FindRecord(records, 0xFFF6);
    ASSERT_NE(resource, nullptr);
    const std::string bytes(resource->bytes.begin(), resource->bytes.end());
    EXPECT_EQ(bytes.substr(bytes.size() - 8), "logo.gif");  // cut at the last '?'
    EXPECT_NE(FindRecord(records, 0xFF7A), nullptr);         // the HTML attributes
  }
  EXPECT_STREQ(name, "logo.gif?Open!x");
  // Unmapped only after the last comparison, since name and options both point into the page.
  munmap(mem, static_cast<size_t>(page));
}

TEST_F(LinkMethodsTest, InlineImageCopiesTheResourcesOwnRecords) {
  VexilRTChunk* chunk = Target();
  // The shared image "logo.gif" of the note's database: one image header.
  NOTEHANDLE note = NULLHANDLE;
  // The resource has to be a stored note of the database before the call, because AppendResource
  // is given nothing but its name. Hence the update and the close come first.
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  ASSERT_EQ(ItemSetText(note, "$TITLE", "logo.gif", MAXWORD_LEN), NOERROR);
  ASSERT_EQ(ItemSetText(note, "$Flags", "34CiQP", MAXWORD_LEN), NOERROR);
  // All 28 bytes start as zero and only the low byte of each field is set below. That is enough
  // because each value is under 128 and the fields are stored low byte first.
  std::string header(28, '\0');
  header[0] = 0x7D;
  // Has to equal the size of the header, 28 bytes, since the record is all that the item holds.
  header[2] = 28;   // length, a double word
  header[6] = 1;    // GIF
  header[8] = 40;   // width
  header[10] = 30;  // height
  ASSERT_EQ(ItemAppend(note, 0, "$ImageData", 0, TYPE_COMPOSITE, header.data(),
                       static_cast<DWORD>(header.size())),
            NOERROR);
  const WORD note_class = NOTE_CLASS_FORM;
  NoteSetInfo(note, _NOTE_CLASS, &note_class);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NoteClose(note);

  EXPECT_EQ(chunk->AppendResource("image", "logo.gif?Open", "MakeInLine=Yes", 0), NOERROR);
  EXPECT_EQ(chunk->status, NOERROR);
  const std::vector<WORD> signatures = Signatures(StoredBody());
  // The image header itself, 0x7D, stands in the bracket. With MakeInLine=Yes there is no 0xFFF6
  // record that refers to the image by name, as there is in the cases above.
  const std::vector<WORD> expected = {T, P, T, B, 0x7D, E};
  EXPECT_EQ(signatures, expected);
}

TEST_F(LinkMethodsTest, LayerPositionsAndRefusals) {
  struct Case {
    const char* top;
    const char* width;
    WORD result;
    WORD errorCode;
    std::string message;
  };
  // The position is held as one text with semicolons between its parts, so a semicolon within a
  // value such as "3;px" would add a part. Top and width are tried in turn to show that the
  // message names the argument at fault.
  const Case cases[] = {
      {nullptr, "300px", 0, 0, ""},
      {"10 px", "300px", kCodeInvalidArgument, kCodeInvalidArgument,
       "ORSAN: Invalid 'top' for AppendLayer. No spaces or semicolons!"},
      {"1px", "3;px", kCodeInvalidArgument, kCodeInvalidArgument,
       "ORSAN: Invalid 'width' for AppendLayer. No spaces or semicolons!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Made anew for each case and before the call, so that the count of exactly one message covers
    // this call alone.
    testing::HostRoutineCapture host;
    VexilRTChunk* chunk = Target();
    const std::string before = StoredBody();
    EXPECT_EQ(chunk->AppendLayer(c.top, nullptr, nullptr, c.width, 0, nullptr, nullptr, nullptr,
                                 0),
              c.result);
    EXPECT_EQ(chunk->errorCode, c.errorCode);
    if (c.result != 0) {
      EXPECT_EQ(StoredBody(), before);
      const auto raised = host.Messages();
      ASSERT_EQ(raised.size(), 1u);
      EXPECT_EQ(raised[0].text, c.message);
      continue;
    }
    // The position text auto;auto;300px;150px; as stored: top automatic,
    // width 300 and height 150 pixels.
    const std::vector<testing::HostRecord> records = Records(StoredBody());
    const testing::HostRecord* position = FindRecord(records, 0x6B);
    const testing::HostRecord* box = FindRecord(records, 0x6A);
    ASSERT_NE(position, nullptr);
    ASSERT_NE(box, nullptr);
    // The word at offset 8 marks an automatic top, which is what a null top turns into.
    EXPECT_EQ(testing::GetWord(position->bytes.data(), 8), 1u);  // top: auto
    double width = 0, height = 0;
    // The two numbers are copied out because the doubles lie at arbitrary offsets in a byte
    // buffer, where reading them through a pointer would break alignment rules. The width fills
    // bytes 4 to 11, and its unit follows at 12.
    std::memcpy(&width, box->bytes.data() + 4, sizeof width);
    std::memcpy(&height, box->bytes.data() + 16, sizeof height);
    EXPECT_DOUBLE_EQ(width, 300);
    EXPECT_DOUBLE_EQ(height, 150);
    EXPECT_EQ(box->bytes[12], 2);  // pixels
  }
}

// A text literal whose compiled form is compiled_length bytes.
std::string LiteralCompilingTo(std::size_t compiled_length) {
  // The compiled form is the header, two more bytes and the characters; the quotes exist only in
  // the source. The length must be at least kFormulaHeaderSize + 2, or the unsigned subtraction
  // wraps to a huge count.
  return "\"" + std::string(compiled_length - kFormulaHeaderSize - 2, 'f') + "\"";
}

TEST_F(LinkMethodsTest, LayerHideFormulaThatCannotBeHeld) {
  struct Case {
    const char* name;
    std::string formula;
    std::optional<WORD> result;  // none: the compiler's own status
    WORD errorCode;
    STATUS status;
    bool layer;
    bool hideFormula;
  };
  // The last two cases lie one byte apart and end differently. At buffer size + 1 the formula
  // cannot be held, so the layer is written without it. At exactly the buffer size it is held but
  // is too long for a record, and then the layer is dropped as well.
  const Case cases[] = {
      {"compiles", "1", 0, 0, NOERROR, true, true},
      {"does not compile: layer without it", "1 +", std::nullopt, kCodeInvalidArgument,
       kStatusGenericFailure, true, false},
      {"one byte over the message buffer: as not compiling",
       LiteralCompilingTo(kMessageBufferSize + 1), kStatusGenericFailure, kCodeInvalidArgument,
       kStatusGenericFailure, true, false},
      {"fills the buffer, over a record: nothing written", LiteralCompilingTo(kMessageBufferSize),
       0, 0, kStatusBadArgument, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTChunk* chunk = Target();
    const std::string before = StoredBody();
    const WORD result = chunk->AppendLayer(nullptr, nullptr, nullptr, "300px", 0, nullptr,
                                           nullptr, c.formula.c_str(),
                                           static_cast<WORD>(c.formula.size()));
    // Tests whether the case names a result, not whether that result is nonzero: an expected 0
    // also takes this branch. Without one, the compiler's status only has to differ from 0.
    if (c.result) {
      EXPECT_EQ(result, *c.result);
    } else {
      EXPECT_NE(result, 0);
    }
    EXPECT_EQ(chunk->errorCode, c.errorCode);
    EXPECT_EQ(chunk->status, c.status);
    const std::vector<testing::HostRecord> records = Records(StoredBody());
    EXPECT_EQ(FindRecord(records, SIG_CD_LAYER) != nullptr, c.layer);
    const testing::HostRecord* hide = FindRecord(records, 0xFFBB);
    EXPECT_EQ(hide != nullptr, c.hideFormula);
    if (!c.layer) {
      EXPECT_EQ(StoredBody(), before);
    }
    // The buffer holds no formula after the call.
    EXPECT_EQ(session_->messageWord, 0u);
  }
}

TEST_F(LinkMethodsTest, LayerUnderPermanentPenKeepsTheItemsFontSize) {
  VexilRTItem* item = ItemOver(Encode(kBody));
  // The pen is set on the item before the chunk is made and used, so the layer and the later text
  // are both written under it.
  item->permanentPen = 1;
  item->permanentPenFont = "Bold";
  VexilRTChunk* chunk = Chunk(item, "Text 2");
  EXPECT_EQ(chunk->AppendLayer(nullptr, nullptr, nullptr, "300px", 0, nullptr, nullptr, nullptr,
                               0),
            NOERROR);
  EXPECT_EQ(chunk->status, NOERROR);
  // Text added after the layer shows whether the layer left the pen with another size; the loop
  // below then covers the body's own runs and the new ones alike.
  EXPECT_EQ(chunk->AppendText("after", 5, nullptr), NOERROR);
  for (const testing::HostRecord& r : Records(StoredBody())) {
    if (r.signature != T) continue;
    // Byte 7 is the top byte of the font id, which follows the 4-byte header with its low byte
    // first. For the body's 0x0A000001 it is 0x0A, a size of 10.
    EXPECT_EQ(r.bytes[7], 10) << "a text record in another size";
  }
}

TEST_F(LinkMethodsTest, SectionWithoutTitleOrFont) {
  VexilRTChunk* chunk = Target();
  EXPECT_EQ(chunk->MakeSection("", nullptr, nullptr), NOERROR);
  const std::vector<testing::HostRecord> records = Records(StoredBody());
  const testing::HostRecord* bar = FindRecord(records, 0xFFAC);
  ASSERT_NE(bar, nullptr);
  const std::string bytes(bar->bytes.begin(), bar->bytes.end());
  // An empty title is replaced, so the bar is never stored without a text.
  EXPECT_NE(bytes.find("Untitled section"), std::string::npos);
  EXPECT_EQ(Globals()->sectionOptions, nullptr);
}

TEST_F(LinkMethodsTest, SectionGetsAnEmptyTextRunAheadOnlyAfterOtherRecords) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<WORD> ahead;  // the records before the section's own definition
  };
  // The section's own paragraph record is the last entry in both lists. In the first case the body
  // gives T P and the empty run adds the third record; in the second the run "a" already stands
  // directly ahead, so only the paragraph is added.
  const Case cases[] = {
      {"after a paragraph: an empty run first", kBody, {T, P, T, P}},
      {"after a text run: none added", Text("a") + Text("b"), {T, P}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTChunk* chunk = Chunk(ItemOver(Encode(c.body)), "Text 2");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->MakeSection("S", nullptr, nullptr), NOERROR);
    const std::vector<WORD> signatures = Signatures(StoredBody());
    // Neither body has a paragraph definition of its own, so the first one found belongs to the
    // section and everything before it is what was put ahead.
    const auto definition = std::find(signatures.begin(), signatures.end(), D);
    EXPECT_EQ(std::vector<WORD>(signatures.begin(), definition), c.ahead);
    // Behind the section's hotspot end: its END, a paragraph and a reference.
    const auto end = std::find(definition, signatures.end(), WORD{0xAE});
    // Three records are read behind the hotspot end, so the third must still lie inside the list
    // before the range is built.
    ASSERT_LT(end + 3, signatures.end());
    EXPECT_EQ(std::vector<WORD>(end + 1, end + 4), (std::vector<WORD>{E, P, R}));
  }
}

TEST_F(LinkMethodsTest, PlainColourKeepsTheSecondBorderColour) {
  VexilRTChunk* chunk = Target();
  EXPECT_EQ(chunk->MakeSection("S", nullptr, "BorderColor=Red BorderColor2=Blue"), NOERROR);
  // The border colours live in the globals and outlast the chunk, which is why a second section on
  // a new target can still see them.
  const WORD second = Globals()->sectionBorderColor2;
  const DWORD second_rgb = Globals()->sectionBorderRgb2;
  // Were the blue stored as 0, the later comparison could not tell a kept colour from a cleared
  // one.
  EXPECT_NE(second_rgb, 0u);
  chunk = Target();
  // A bare colour with no key sets the first border colour only. The second must stay as the
  // earlier call left it, and the first must no longer match it.
  EXPECT_EQ(chunk->MakeSection("S", nullptr, "Green"), NOERROR);
  EXPECT_EQ(Globals()->sectionBorderColor2, second);
  EXPECT_EQ(Globals()->sectionBorderRgb2, second_rgb);
  EXPECT_NE(Globals()->sectionBorderRgb, second_rgb);
}

TEST_F(LinkMethodsTest, MakeLinkWrapsTheTargetsText) {
  VexilRTChunk* chunk = Target();
  EXPECT_EQ(chunk->MakeLink("https://example.org", nullptr, nullptr, nullptr, 0, nullptr, 0,
                            nullptr, 0),
            NOERROR);
  // The target's text record is kept and enclosed: the hotspot opens ahead of it with 0xFFAD and
  // closes behind it with 0xAE, all within one BEGIN and END pair.
  const std::vector<WORD> expected = {T, P, B, 0xFF7E, 0xFFF6, 0xFFAD, T, 0xAE, E};
  EXPECT_EQ(Signatures(StoredBody()), expected);
  EXPECT_EQ(chunk->eventWritePosition, 4);
}

TEST_F(LinkMethodsTest, MakeLinkDropsTheTextRunWrappersInsideTheTarget) {
  // A coloured run: BEGIN, text, colour, END around the text.
  const std::string wrapped = "BEGIN Signature=0xFF85\n" + Text("red") +
                              "COLOR Color.Flags=1 Color.Component1=255\nEND Signature=0xFF85\n";
  struct Case {
    const char* name;
    std::string body;
    std::vector<WORD> signatures;
  };
  // In the second case the coloured run is "Text 1" and "b" is the target, so the four wrapped
  // records must come through unchanged.
  const Case cases[] = {
      {"wrapped run: the link encloses the plain text", Text("a") + kPar + wrapped,
       {T, P, B, 0xFF7E, 0xFFF6, 0xFFAD, T, 0xAE, E}},
      {"wrappers ahead of the target stay", wrapped + kPar + Text("b"),
       {B, T, 0xD2, E, P, B, 0xFF7E, 0xFFF6, 0xFFAD, T, 0xAE, E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VexilRTChunk* chunk = Chunk(ItemOver(Encode(c.body)), "Text 2");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->MakeLink("https://example.org", nullptr, nullptr, nullptr, 0, nullptr, 0,
                              nullptr, 0),
              NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(Signatures(StoredBody()), c.signatures);
  }
}

}  // namespace
}  // namespace qv::chunk_test

namespace qv::chunk_test {
namespace {

// The value of "Key=" in a dump line (up to the next blank), or -1.
long Field(const std::string& line, const std::string& key) {
  // The leading blank keeps a short key from matching the tail of a longer one, and so a key at
  // the very start of a line is not found.
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return -1;
  // Skips the blank, the key and the equals sign. Base 0 takes both notations of the dump: in
  // "BEGIN Signature=0xFF85" the blank is at 5, the number starts at 5 + 9 + 2 = 16, and the
  // result is 65413.
  return std::strtol(line.c_str() + at + key.size() + 2, nullptr, 0);
}

bool Starts(const std::string& line, const char* word) {
  // The blank after the word keeps "END" from matching a longer record name that begins the same
  // way; a record without fields is the bare word, hence the second test.
  return line.rfind(std::string(word) + " ", 0) == 0 || line == word;
}

class LinkCorpusTest : public ChunkTest {};

TEST_F(LinkCorpusTest, CommentFormBodyTakesLinksAnchorsSectionsLayersAndImages) {
  const std::string path = data_.File("comment.nsf");
  if (!ImportCommentForm(path)) GTEST_SKIP() << "corpus absent";
  const NOTEID id = kCommentFormNote;
  // Dumped before any change, as the form may already hold links, anchors, layers or page breaks
  // of its own.
  const std::vector<std::string> before = DumpedRecords(path, id, "$Body");
  ASSERT_FALSE(before.empty());

  auto* item = new VexilRTItem(session_.get());
  ASSERT_EQ(item->Connect("", path.c_str(), id, "$Body", 0, nullptr), NOERROR);
  VexilRTChunk* all = Chunk(item, "Everything");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->AppendLink("Example", 0, "https://example.org/a?b=1", nullptr, nullptr,
                            nullptr, 0, nullptr, 0, nullptr, 0),
            NOERROR);
  EXPECT_EQ(all->status, NOERROR);
  EXPECT_EQ(all->AppendLink(nullptr, 0, kReplica, kView, kNote, nullptr, 0, nullptr, 0, nullptr,
                            0),
            NOERROR);
  EXPECT_EQ(all->status, NOERROR);
  EXPECT_EQ(all->InsertAnchor("top", 3), NOERROR);
  // The table and the first text are looked up only now, after links and an anchor have gone in
  // around the whole body, so the names must still resolve in the changed item.
  VexilRTChunk* table = Chunk(item, "Table 1");
  EXPECT_EQ(table->MakeSection("Part", "", "BorderColor=Red BorderColor2=Blue"), NOERROR);
  VexilRTChunk* text = Chunk(item, "Text 1");
  EXPECT_EQ(text->MakeLink("https://example.org/t", nullptr, nullptr, nullptr, 0, nullptr, 0,
                           nullptr, 0),
            NOERROR);
  EXPECT_EQ(all->AppendPageBreak(), NOERROR);
  EXPECT_EQ(all->AppendLayer(nullptr, nullptr, nullptr, "300px", 0, nullptr, nullptr, nullptr, 0),
            NOERROR);
  EXPECT_EQ(all->status, NOERROR);
  EXPECT_EQ(all->AppendResource("image", "logo.gif?Open", "AltText=Logo", 0), NOERROR);
  EXPECT_EQ(all->status, NOERROR);
  // The edits reach the note only here. The item is deleted before the body is dumped again, so
  // the checks below see what was saved and not what the item held in memory.
  EXPECT_EQ(item->Save(), NOERROR);
  delete item;

  // Read back through a database handle of its own.
  const std::vector<std::string> after = DumpedRecords(path, id, "$Body");
  ASSERT_GT(after.size(), before.size());
  std::vector<long> brackets;
  int hotspots = 0;
  std::set<long> defined;
  int links = 0, anchors = 0, layers = 0, resources = 0, breaks = 0;
  // What the form held already.
  for (const std::string& line : before) {
    // The counters go below zero by what the form had, and the second loop adds what it has now,
    // so each ends at the number added. With two anchors before and three after, the count runs
    // from -2 to 1.
    if (Starts(line, "LINKEXPORT2")) --links;
    if (Starts(line, "ANCHOR")) --anchors;
    if (Starts(line, "LAYER")) --layers;
    if (Starts(line, "PABDEFINITION") && (line.find("Flags=0x0101") != std::string::npos ||
                                          line.find("Flags=257") != std::string::npos))
      --breaks;
  }
  for (const std::string& line : after) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("records end early"), std::string::npos);
    EXPECT_EQ(line.find("short"), std::string::npos);
    // A stack of open brackets: each END must close the latest BEGIN, and nothing may be left open
    // at the end of the body.
    if (Starts(line, "BEGIN")) brackets.push_back(Field(line, "Signature"));
    if (Starts(line, "END")) {
      ASSERT_FALSE(brackets.empty());
      // A link hotspot's END names the hotspot end.
      const long closed = Field(line, "Signature");
      EXPECT_TRUE(brackets.back() == closed || (brackets.back() == 0xFFAD && closed == 0xAE))
          << brackets.back();
      brackets.pop_back();
    }
    // Links and sections both open hotspots, in two record forms, so one depth counter serves them
    // all. An end without an open begin stops the test.
    if (Starts(line, "V4HOTSPOTBEGIN") || Starts(line, "HOTSPOTBEGIN")) ++hotspots;
    if (Starts(line, "V4HOTSPOTEND") || Starts(line, "HOTSPOTEND")) {
      ASSERT_GT(hotspots, 0);
      --hotspots;
    }
    if (Starts(line, "PABDEFINITION")) {
      // Filled while the lines are read in order, so a reference passes only if its definition
      // stands earlier in the body.
      defined.insert(Field(line, "PABID"));
      if (line.find("Flags=0x0101") != std::string::npos ||
          line.find("Flags=257") != std::string::npos)
        ++breaks;
    }
    if (Starts(line, "PABREFERENCE")) {
      EXPECT_EQ(defined.count(Field(line, "PABID")), 1u);
    }
    if (Starts(line, "LINKEXPORT2")) {
      ++links;
      // Holds for each document link in the saved body, including those the form had before.
      EXPECT_NE(line.find("Click here to view..."), std::string::npos);
    }
    if (Starts(line, "ANCHOR")) ++anchors;
    if (Starts(line, "LAYER")) ++layers;
    // Unlike the other counters, this one is not lowered by the first loop: it expects the form to
    // have had no reference to logo.gif.
    if (Starts(line, "HREF") && line.find("logo.gif") != std::string::npos) ++resources;
  }
  EXPECT_TRUE(brackets.empty());
  EXPECT_EQ(hotspots, 0);
  EXPECT_EQ(links, 1);
  EXPECT_EQ(anchors, 1);
  EXPECT_EQ(layers, 1);
  EXPECT_EQ(resources, 1);
  EXPECT_EQ(breaks, 1);

  // What each call stored: the first line from `from` on that starts with
  // word and holds the text (the end when none).
  auto next = [&](size_t from, const char* word, const std::string& holds) {
    for (size_t i = from; i < after.size(); ++i)
      if (Starts(after[i], word) && after[i].find(holds) != std::string::npos) return i;
    return after.size();
  };
  // The dump prints both halves in decimal, low one first: for the replica id that is
  // "NoteLink.File.Innards=[2309737967,19088743]".
  auto innards = [](const char* name, DWORD low, DWORD high) {
    return std::string(name) + ".Innards=[" + std::to_string(low) + "," + std::to_string(high) +
           "]";
  };
  // The URL link: resource, hotspot, and its text in the URL font (blue,
  // underlined) before the hotspot ends.
  const size_t url = next(0, "HREF", "\"https://example.org/a?b=1\"");
  const size_t url_hotspot = next(url, "V4HOTSPOTBEGIN", "https://example.org/a?b=1");
  const size_t url_text = next(url_hotspot, "TEXT", "\"Example\"");
  ASSERT_LT(url_text, after.size());
  // Shows that the text lies inside the hotspot, since it comes before the first hotspot end that
  // follows the begin.
  EXPECT_LT(url_text, next(url_hotspot, "V4HOTSPOTEND", ""));
  const unsigned long font = static_cast<unsigned long>(Field(after[url_text], "FontID"));
  // The colour is the third byte of the font id, and the style bits tested next are the second.
  EXPECT_EQ((font >> 16) & 0xFF, 4u) << "palette blue";
  EXPECT_NE((font >> 8) & kFontUnderline, 0u);
  // The document link's 40 bytes: replica id, view and note.
  const size_t doclink = next(0, "LINKEXPORT2", innards("NoteLink.File", 0x89ABCDEF, 0x01234567));
  ASSERT_LT(doclink, after.size());
  EXPECT_NE(after[doclink].find(innards("NoteLink.View.Note", 0x44444444, 0x33333333)),
            std::string::npos);
  EXPECT_NE(after[doclink].find(innards("NoteLink.Note.Note", 0xDDDDDDDD, 0xCCCCCCCC)),
            std::string::npos);
  // The section's title bar, then its red border colour; the section holds
  // the table: it ends right behind the table's end.
  const size_t bar = next(0, "BAR", "Part");
  EXPECT_LT(next(bar, "COLOR", "Component1=255"), next(bar, "END", ""));
  EXPECT_LT(next(bar, "TABLEBEGIN", ""), after.size());
  // Also fails if both records are absent, because the left side would then be after.size() + 1
  // and the right side after.size().
  EXPECT_EQ(next(bar, "TABLEEND", "") + 1, next(bar, "V4HOTSPOTEND", ""));
  EXPECT_LT(next(0, "HREF", "\"https://example.org/t\""), after.size());
  EXPECT_LT(next(0, "BOXSIZE", "Width.Length=300 Width.Units=2 Height.Length=150 Height.Units=2"),
            after.size());
  EXPECT_LT(next(0, "ALTTEXT", "\"Logo\""), after.size());
}

}  // namespace
}  // namespace qv::chunk_test
